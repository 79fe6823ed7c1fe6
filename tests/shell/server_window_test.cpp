#include "shell/server_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include "tests/shell/support/qt_application.h"

namespace {

class ServerWindowTest : public testing::Test {
  protected:
    void SetUp() override { Window = std::make_unique<TfmHTTPServerMain>(); }

    QStringList LogLines() const {
        QStringList lines;
        for (int i = 0; i < Window->LogLines->rowCount(); ++i) {
            lines << Window->LogLines->index(i).data().toString();
        }
        return lines;
    }

    std::unique_ptr<TfmHTTPServerMain> Window;
};

TEST_F(ServerWindowTest, PortFieldIgnoresTypedLetters) {
    Window->show();
    Window->edPort->setFocus();
    Window->edPort->selectAll();
    QTest::keyClicks(Window->edPort, "8x0a");
    EXPECT_EQ(Window->edPort->text(), "80");
    QTest::keyClick(Window->edPort, Qt::Key_Backspace);
    EXPECT_EQ(Window->edPort->text(), "8");

    QChar key = QLatin1Char('a');
    Window->edPortKeyPress(key);
    EXPECT_TRUE(key.isNull());
    key = QChar(8);
    Window->edPortKeyPress(key);
    EXPECT_EQ(key, QChar(8));
}

TEST_F(ServerWindowTest, PastedTextKeepsOnlyItsDigits) {
    Window->show();
    Window->edPort->clear();
    QApplication::clipboard()->setText("8a0");
    Window->edPort->paste();
    EXPECT_EQ(Window->edPort->text(), "80");

    Window->edPort->setText(" 1-2 3 ");
    EXPECT_EQ(Window->edPort->text(), "123");
}

TEST_F(ServerWindowTest, EmptiedPortFieldBecomes80OnLeaving) {
    Window->show();
    QApplication::setActiveWindow(Window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Window->edPort->setFocus();
    Window->edPort->clear();
    EXPECT_EQ(Window->edPort->text(), "");
    Window->edRoot->setFocus();
    EXPECT_EQ(Window->edPort->text(), "80");

    Window->edPort->setText("8080");
    Window->edPortExit();
    EXPECT_EQ(Window->edPort->text(), "8080");
}

TEST_F(ServerWindowTest, ControlsStartWithTheirTextsAndLayout) {
    EXPECT_EQ(Window->findChild<QLabel*>("Label1")->text(), "Port:");
    EXPECT_EQ(Window->findChild<QLineEdit*>("edPort")->text(), "80");
    EXPECT_EQ(Window->findChild<QCheckBox*>("cbActive")->text(), "&Activate");
    EXPECT_FALSE(Window->findChild<QCheckBox*>("cbActive")->isChecked());
    EXPECT_EQ(Window->findChild<QCheckBox*>("cbAuthentication")->text(), "Require authentication");
    EXPECT_FALSE(Window->findChild<QCheckBox*>("cbAuthentication")->isChecked());
    EXPECT_EQ(Window->findChild<QCheckBox*>("cbEnableLog")->text(), "Enable log");
    EXPECT_TRUE(Window->findChild<QCheckBox*>("cbEnableLog")->isChecked());
    EXPECT_EQ(Window->findChild<QPushButton*>("Button1")->text(), "About");
    EXPECT_EQ(Window->findChild<QPushButton*>("Button2")->text(), "Close");
    EXPECT_EQ(Window->findChild<QLabel*>("LabelRoot")->text(), "Root");
    EXPECT_NE(Window->findChild<QAction*>("acActivate"), nullptr);
    EXPECT_NE(Window->findChild<QObject*>("alGeneral"), nullptr);
    EXPECT_NE(Window->findChild<QStatusBar*>("StatusBar1"), nullptr);

    Window->show();
    auto* splitter = Window->findChild<QSplitter*>("Splitter1");
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->widget(0)->objectName(), "lbLog");
    EXPECT_EQ(splitter->widget(1)->objectName(), "lbSessionList");
    EXPECT_EQ(Window->lbSessionList->width(), 190);
    // The log takes what the window gains; the session list keeps its width.
    Window->resize(Window->width() + 200, Window->height());
    QApplication::sendPostedEvents();
    EXPECT_EQ(Window->lbSessionList->width(), 190);
}

TEST_F(ServerWindowTest, LinesFromManyThreadsArriveWholeInCallOrderPerThread) {
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                Window->AppendLogLine("thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // The writers never waited for this thread: all their lines are still queued.
    EXPECT_EQ(Window->LogLines->rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Window->LogLines->rowCount(), kThreads * kLines, 30000);

    std::vector<int> next(kThreads, 0);
    for (const QString& line : LogLines()) {
        const QStringList parts = line.split(' ');
        ASSERT_EQ(parts.size(), 4) << line.toStdString();
        const int t = parts[1].toInt();
        EXPECT_EQ(parts[3].toInt(), next[t]) << "thread " << t;
        next[t] = parts[3].toInt() + 1;
    }
    EXPECT_EQ(Window->lbLog->currentIndex().row(), kThreads * kLines - 1)
        << "the newest line is selected";
}

TEST_F(ServerWindowTest, SessionLinesAreAddedOnceRemovedAndCleared) {
    Window->AddSessionLine("A");
    Window->AddSessionLine("B");
    Window->AddSessionLine("A");
    Window->RemoveSessionLine("missing");
    Window->FlushPending();
    EXPECT_EQ(Window->SessionLines->stringList(), (QStringList{"A", "B"}));

    Window->RemoveSessionLine("A");
    Window->FlushPending();
    EXPECT_EQ(Window->SessionLines->stringList(), QStringList{"B"});

    Window->ClearSessionList();
    Window->AddSessionLine("C");
    Window->FlushPending();
    EXPECT_EQ(Window->SessionLines->stringList(), QStringList{"C"});
}

TEST_F(ServerWindowTest, DoubleClickOnASelectedSessionLineAsksToEndIt) {
    std::vector<std::string> closed;
    Window->OnCloseSession = [&](const std::string& key) { closed.push_back(key); };
    Window->AddSessionLine("KEY1");
    Window->AddSessionLine("KEY2");
    Window->FlushPending();

    Window->lbSessionListDblClick();
    EXPECT_TRUE(closed.empty()) << "no line selected";

    Window->lbSessionList->setCurrentIndex(Window->SessionLines->index(1));
    Window->lbSessionListDblClick();
    EXPECT_EQ(closed, std::vector<std::string>{"KEY2"});
}

TEST_F(ServerWindowTest, SwitchFollowsTheStateTheServerReached) {
    std::vector<bool> asked;
    bool startSucceeds = true;
    Window->OnActivate = [&](bool on) {
        asked.push_back(on);
        return on && startSucceeds;
    };
    Window->show();
    EXPECT_EQ(Window->windowTitle(), "inactive");
    Window->AddSessionLine("OLD");
    Window->FlushPending();

    Window->cbActive->click();
    Window->FlushPending();
    EXPECT_TRUE(Window->cbActive->isChecked());
    EXPECT_TRUE(Window->acActivate->isChecked());
    EXPECT_EQ(Window->windowTitle(), "Active");
    EXPECT_FALSE(Window->edPort->isEnabled());
    EXPECT_FALSE(Window->edRoot->isEnabled());
    EXPECT_FALSE(Window->cbAuthentication->isEnabled());
    EXPECT_FALSE(Window->cbEnableLog->isEnabled());
    EXPECT_TRUE(Window->SessionLines->stringList().isEmpty())
        << "the switch clears the session list";

    Window->cbActive->click();
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_EQ(Window->windowTitle(), "inactive");
    EXPECT_TRUE(Window->edPort->isEnabled());

    startSucceeds = false;
    Window->cbActive->click();
    EXPECT_FALSE(Window->cbActive->isChecked()) << "a failed start leaves the switch off";
    EXPECT_EQ(Window->windowTitle(), "inactive");
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true}));
}

TEST_F(ServerWindowTest, ClosingWithTheServerOnSwitchesItOffWithoutAsking) {
    std::vector<bool> asked;
    Window->OnActivate = [&](bool on) {
        asked.push_back(on);
        return on;
    };
    Window->show();
    Window->cbActive->click();
    ASSERT_TRUE(Window->cbActive->isChecked());

    Window->Button2->click();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));

    // Showing again runs the show step and names the state.
    int shows = 0;
    Window->OnFormShow = [&] { ++shows; };
    Window->show();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(Window->windowTitle(), "inactive");
    Window->close();
    EXPECT_EQ(asked.size(), 2u) << "closing a stopped server asks nothing";
}

TEST_F(ServerWindowTest, AboutShowsTheDescriptionWithTheServerVersion) {
    QString caption;
    QString text;
    Window->ShowInformation = [&](QWidget*, const QString& c, const QString& t) {
        caption = c;
        text = t;
    };
    Window->Button1->click();
    EXPECT_EQ(caption, "Description");
    const QStringList lines = text.split("\r\n");
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], "This version is beta.");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "SERVER-VERSION: Zelmar 1.03 beta");
}

}  // namespace
