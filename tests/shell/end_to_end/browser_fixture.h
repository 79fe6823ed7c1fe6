// The program's windows with the real browser engine, on a display of their
// own: the internal server over a small web root, the three windows as at
// program start, and the helpers the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <utility>

#include "server/server_config.h"
#include "shell/config_dialog.h"
#include "shell/login_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"
#include "tests/shell/support/qt_application.h"

class BrowserEndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/index.html",
                     "<html><head><title>First page</title></head><body>"
                     "<p>first</p><a id=\"next\" href=\"second.html\">Second page</a>"
                     "</body></html>");
        Folder.Write("www/second.html",
                     "<html><head><title>Second page</title></head><body>"
                     "<p>second</p><a href=\"index.html\">Back to the first</a>"
                     "</body></html>");
        Folder.Write("logs/.keep", "");
        FSavedErrorBox = TVeskaraApplication::ShowWindowError;
        TVeskaraApplication::ShowWindowError = [this](const QString& message) {
            ErrorBoxes << message;
        };

        // As at program start: the main window shown, the other two hidden.
        MainForm = std::make_unique<TMainForm>();
        ServerWindow = std::make_unique<TfmHTTPServerMain>(Folder.Path());
        ConfigDialog = std::make_unique<TForm1>(Folder.Path());
        ConfigDialog->setModal(true);
        MainForm->SetServerWindow(ServerWindow.get());
        MainForm->SetConfigDialog(ConfigDialog.get());
        ServerWindow->Controller().Log().SetLogFilePath(Folder.File("logs/server.log"));
        MainForm->resize(800, 600);
        QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadStarted,
                         [this] { Loading = true; });
        QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadFinished,
                         [this](bool) { Loading = false; });
        MainForm->show();
    }
    void TearDown() override {
        MainForm.reset();
        ServerWindow.reset();
        ConfigDialog.reset();
        FLoginTimer.stop();
        TVeskaraApplication::ShowWindowError = FSavedErrorBox;
    }

    // "Internal Server", a port the system picks, "Activate".
    int SwitchServerOn() {
        MainForm->ToolButton2->click();
        EXPECT_TRUE(ServerWindow->isVisible());
        ServerWindow->edPort->setText("0");
        ServerWindow->cbActive->click();
        EXPECT_TRUE(ServerWindow->Controller().Active());
        return ServerWindow->Controller().HTTPServer().Bindings[0].Port;
    }

    // Types the address into the address box and presses Enter there.
    void EnterAddress(const QString& address) {
        QLineEdit* edit = MainForm->URLs->lineEdit();
        edit->setFocus();
        edit->setText(address);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Runs a script in the page and waits for its answer.
    QVariant RunScript(const QString& script) {
        bool done = false;
        QVariant result;
        MainForm->WebBrowser1->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }, 60000)) << script.toStdString();
        return result;
    }

    QString PageText() {
        bool done = false;
        QString text;
        MainForm->WebBrowser1->page()->toPlainText([&](const QString& value) {
            text = value;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }, 60000));
        return text;
    }

    QStringList DropDownList() const {
        QStringList items;
        for (int i = 0; i < MainForm->URLs->count(); ++i) {
            items << MainForm->URLs->itemText(i);
        }
        return items;
    }

    QImage ViewPicture() const { return MainForm->WebBrowser1->grab().toImage(); }

    // Lines of the server window's log that start with the text.
    int LogLinesStartingWith(const QString& start) const {
        ServerWindow->FlushPending();
        int count = 0;
        for (int i = 0; i < ServerWindow->LogLines->rowCount(); ++i) {
            count += ServerWindow->LogLines->index(i).data().toString().startsWith(start) ? 1 : 0;
        }
        return count;
    }

    // Answers each login dialog, as it comes up, with the next step; counts
    // the dialogs.
    void AnswerLoginDialogs(std::vector<std::function<void(TLoginDialog&)>> steps) {
        FLoginSteps = std::move(steps);
        FLoginTimer.setInterval(20);
        QObject::connect(&FLoginTimer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() ||
                dialog->property("answered").toBool()) {
                return;
            }
            dialog->setProperty("answered", true);
            ++LoginDialogs;
            if (FLoginSteps.empty()) {
                dialog->reject();
                return;
            }
            auto step = FLoginSteps.front();
            FLoginSteps.erase(FLoginSteps.begin());
            step(*dialog);
        });
        FLoginTimer.start();
    }

    static QString ArtifactsFolder() {
        const QString folder = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
        QDir().mkpath(folder);
        return folder;
    }

    bool WaitForTitle(const QString& title) {
        return WaitFor([&] { return MainForm->WebBrowser1->title() == title && !Loading; }, 60000);
    }

    TTempFolder Folder;
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TfmHTTPServerMain> ServerWindow;
    std::unique_ptr<TForm1> ConfigDialog;
    QStringList ErrorBoxes;
    bool Loading = false;
    int LoginDialogs = 0;

  private:
    std::vector<std::function<void(TLoginDialog&)>> FLoginSteps;
    QTimer FLoginTimer;
    std::function<void(const QString&)> FSavedErrorBox;
};
