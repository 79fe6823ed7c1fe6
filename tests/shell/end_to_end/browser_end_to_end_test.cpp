// The program's windows with the real browser engine, on a display of their
// own (CTest runs this program under xvfb-run): the internal server switched on
// over a small web root, pages loaded from the address box, a link followed and
// the session page's form sent from inside the page.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "shell/config_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"
#include "tests/shell/support/qt_application.h"

namespace {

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
        MainForm->show();
    }
    void TearDown() override {
        MainForm.reset();
        ServerWindow.reset();
        ConfigDialog.reset();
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

    bool WaitForTitle(const QString& title) {
        return WaitFor([&] { return MainForm->WebBrowser1->title() == title && !Loading; }, 60000);
    }

    TTempFolder Folder;
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TfmHTTPServerMain> ServerWindow;
    std::unique_ptr<TForm1> ConfigDialog;
    QStringList ErrorBoxes;
    bool Loading = false;

  private:
    std::function<void(const QString&)> FSavedErrorBox;
};

TEST_F(BrowserEndToEndTest, PagesLinksAndTheSessionFormThroughTheInternalServer) {
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadStarted,
                     [this] { Loading = true; });
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadFinished,
                     [this](bool) { Loading = false; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    // The start page is asked for once the loop runs, whether or not a server answers.
    ASSERT_TRUE(WaitFor([&] { return MainForm->History().size() == 1; }));
    EXPECT_EQ(MainForm->History().first(), "http://localhost/");

    const int port = SwitchServerOn();
    ASSERT_GT(port, 0);
    // The server window stays open: closing it would stop the server.
    MainForm->activateWindow();
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page")) << MainForm->WebBrowser1->title().toStdString() << "\n"
                                            << PageText().toStdString() << "\n"
                                            << Folder.Read("logs/server.log");
    EXPECT_EQ(MainForm->WebBrowser1->url().toString(), root);
    EXPECT_EQ(MainForm->URLs->currentText(), root);
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), root);
    ASSERT_FALSE(DropDownList().isEmpty());
    EXPECT_EQ(DropDownList().first(), root) << "an entered address goes to the top";
    const QStringList listBeforeLink = DropDownList();

    RunScript("document.getElementById('next').click(); true");
    ASSERT_TRUE(WaitForTitle("Second page"));
    const QString second = root + "second.html";
    EXPECT_EQ(MainForm->URLs->currentText(), second);
    EXPECT_EQ(MainForm->StatusBar1Panel->text(), second);
    EXPECT_EQ(MainForm->History().last(), second);
    EXPECT_EQ(MainForm->HistoryIndex(), MainForm->History().size() - 1);
    EXPECT_TRUE(MainForm->BackAction->isEnabled());
    EXPECT_EQ(DropDownList(), listBeforeLink) << "a followed link stays out of the list";

    // The session page: its form filled and sent by the page's own script.
    EnterAddress(root + "session");
    ASSERT_TRUE(WaitForTitle("Virtual folder"));
    EXPECT_TRUE(PageText().contains("Session informations"));
    // The engine hands its frames to the window on its own, so each step
    // waits for the view's picture to change before it goes on.
    const QImage emptyForm = ViewPicture();
    RunScript(
        "document.querySelector('input[name=ParamName]').value = 'colour';"
        "document.querySelector('input[name=Param]').value = 'teal'; true");
    ASSERT_TRUE(WaitFor([&] { return ViewPicture() != emptyForm; }, 60000));
    const QImage filledForm = ViewPicture();
    RunScript("document.forms[0].submit(); true");
    ASSERT_TRUE(WaitFor([&] { return !Loading && PageText().contains("colour=teal"); }, 60000))
        << PageText().toStdString();
    EXPECT_EQ(MainForm->URLs->currentText(), root + "session");
    EXPECT_EQ(MainForm->History().last(), root + "session");
    ASSERT_TRUE(WaitFor([&] { return ViewPicture() != filledForm; }, 60000));

    const QImage picture = MainForm->grab().toImage();
    const QString artifacts = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(picture.save(artifacts + "/main_window.png"));
    // The server window with the requests' lines and the open session.
    ASSERT_TRUE(WaitFor([&] { return ServerWindow->SessionLines->rowCount() == 1; }));
    EXPECT_TRUE(ServerWindow->grab().save(artifacts + "/server_window_active.png"));
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

TEST_F(BrowserEndToEndTest, PhpPageWithAParseErrorShowsWhyWhichOpensItsRequest) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Folder.Write("www/broken.php", "<?php\necho 'a'\necho 'b';\n");
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadStarted,
                     [this] { Loading = true; });
    QObject::connect(MainForm->WebBrowser1, &QWebEngineView::loadFinished,
                     [this](bool) { Loading = false; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    const int port = SwitchServerOn();
    ASSERT_GT(port, 0);
    // Hidden, not closed: the server goes on, and the link must show the window again.
    ServerWindow->hide();
    ASSERT_TRUE(ServerWindow->Controller().Active());
    const QString root = QString("http://127.0.0.1:%1/").arg(port);

    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page"));
    EXPECT_TRUE(MainForm->lbWhy->isHidden()) << "a page that loaded well has no Why?";

    EnterAddress(root + "broken.php");
    ASSERT_TRUE(WaitFor([&] { return !MainForm->lbWhy->isHidden(); }, 60000))
        << PageText().toStdString();
    const uint64_t id = MainForm->lbWhy->RequestId();
    const auto record = ServerWindow->Controller().Requests().Find(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Target, "/broken.php");
    EXPECT_EQ(record->Status, 500);
    const QString artifacts = QStringLiteral(VESKARA_BINARY_DIR "/tests/artifacts");
    QDir().mkpath(artifacts);
    EXPECT_TRUE(MainForm->grab().save(artifacts + "/main_window_why.png"));

    emit MainForm->lbWhy->linkActivated("why");
    ASSERT_TRUE(ServerWindow->isVisible());
    auto* views = ServerWindow->findChild<QTabWidget*>("pcViews");
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->currentWidget()->objectName(), "RequestsView");
    auto* table = ServerWindow->findChild<QTableView*>("tvRequests");
    const QModelIndex current = table->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(table->model()->index(current.row(), 2).data().toString(), "/broken.php");
    const QString details =
        ServerWindow->findChild<QPlainTextEdit*>("teRequestDetails")->toPlainText();
    EXPECT_TRUE(details.contains("PHP stopped at a parse error in " + Folder.QPath() +
                                 "/www/broken.php on line 3"))
        << details.toStdString();

    // The next navigation takes the link away.
    MainForm->activateWindow();
    EnterAddress(root);
    ASSERT_TRUE(WaitForTitle("First page"));
    EXPECT_TRUE(MainForm->lbWhy->isHidden());
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
}

}  // namespace
