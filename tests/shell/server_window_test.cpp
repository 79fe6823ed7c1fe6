#include "shell/server_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "server/server_config.h"
#include "shell/veskara_application.h"
#include "tests/engine/support/raw_client.h"
#include "tests/shell/support/qt_application.h"

namespace {

bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

TAddressLookup FixedLookup() {
    TAddressLookup lookup;
    lookup.ListInterfaces = [] { return std::vector<TInterfaceAddress>{}; };
    lookup.HostName = [](std::string& name) {
        name = "testhost";
        return true;
    };
    lookup.ResolveIPv4 = [](const std::string&) { return std::vector<std::string>{"192.168.1.5"}; };
    return lookup;
}

// A window over a program folder of its own: a web root "www", a logs folder
// and no server.conf unless a test writes one.
class ServerWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/index.html", "<html><body>index</body></html>");
        Folder.Write("logs/.keep", "");
        Window = std::make_unique<TfmHTTPServerMain>(Folder.Path());
        Window->Controller().AddressLookup = FixedLookup();
        Window->Controller().Log().SetLogFilePath(Folder.File("logs/server.log"));
        FSavedErrorBox = TVeskaraApplication::ShowWindowError;
        TVeskaraApplication::ShowWindowError = [this](const QString& message) {
            ErrorBoxes << message;
        };
    }
    void TearDown() override {
        Window.reset();
        TVeskaraApplication::ShowWindowError = FSavedErrorBox;
    }

    // Shows the window and switches the server on at a port the system picks.
    void ShowAndActivate() {
        Window->show();
        Window->edPort->setText("0");
        Window->cbActive->click();
        ASSERT_TRUE(Window->Controller().Active());
    }
    int BoundPort() { return Window->Controller().HTTPServer().Bindings[0].Port; }
    QString LastLogLine() const {
        const int rows = Window->LogLines->rowCount();
        return rows == 0 ? QString() : Window->LogLines->index(rows - 1).data().toString();
    }

    QStringList LogLines() const {
        QStringList lines;
        for (int i = 0; i < Window->LogLines->rowCount(); ++i) {
            lines << Window->LogLines->index(i).data().toString();
        }
        return lines;
    }

    TTempFolder Folder;
    std::unique_ptr<TfmHTTPServerMain> Window;
    QStringList ErrorBoxes;

  private:
    std::function<void(const QString&)> FSavedErrorBox;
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
    EXPECT_EQ(Window->edPort->text(), QString::number(DefaultServerPort()));

    Window->edPort->setText("8080");
    Window->edPortExit();
    EXPECT_EQ(Window->edPort->text(), "8080");
}

TEST_F(ServerWindowTest, ControlsStartWithTheirTextsAndLayout) {
    EXPECT_EQ(Window->findChild<QLabel*>("Label1")->text(), "Port:");
    EXPECT_EQ(Window->findChild<QLineEdit*>("edPort")->text(),
              QString::number(DefaultServerPort()));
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
    ASSERT_TRUE(WaitFor([&] { return Window->LogLines->rowCount() == kThreads * kLines; }));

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

TEST_F(ServerWindowTest, ShowFillsTheFieldsStatusBarAndCaptionFromServerConf) {
    Folder.Write("site/index.html", "site");
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPORT=8123\r\nROOT=" + Folder.File("site") + "\r\nREQ_AUTH=1\r\n");
    Window->show();
    EXPECT_EQ(Window->findChild<QLineEdit*>("edPort")->text(), "8123");
    EXPECT_EQ(Window->findChild<QLineEdit*>("edRoot")->text(),
              QString::fromStdString(Folder.File("site")));
    EXPECT_TRUE(Window->findChild<QCheckBox*>("cbAuthentication")->isChecked());
    EXPECT_EQ(Window->findChild<QLabel*>("StatusBar1Panel")->text(), "Your IP -> 192.168.1.5");
    EXPECT_EQ(Window->windowTitle(), "inactive - port 8123 - Internal Server");
    // The port it will serve follows the field until it is on.
    Window->edPort->setText("8124");
    EXPECT_EQ(Window->windowTitle(), "inactive - port 8124 - Internal Server");
}

TEST_F(ServerWindowTest, ActivationOnPortZeroLogsTheListeningLineAndLocksTheFields) {
    Window->AddSessionLine("OLD");
    Window->FlushPending();
    ShowAndActivate();
    EXPECT_EQ(Window->windowTitle(), QString("Active - port %1 - Internal Server")
                                         .arg(Window->Controller().HTTPServer().Bindings[0].Port));
    EXPECT_TRUE(Window->findChild<QCheckBox*>("cbActive")->isChecked());
    EXPECT_TRUE(Window->acActivate->isChecked());
    for (const char* name : {"edPort", "edRoot"}) {
        EXPECT_FALSE(Window->findChild<QLineEdit*>(name)->isEnabled()) << name;
    }
    for (const char* name : {"cbAuthentication", "cbEnableLog"}) {
        EXPECT_FALSE(Window->findChild<QCheckBox*>(name)->isEnabled()) << name;
    }
    const int port = BoundPort();
    ASSERT_GT(port, 0);
    const QString listening = QString("Listening for HTTP connections on 0.0.0.0:%1.").arg(port);
    ASSERT_TRUE(WaitFor([&] { return LastLogLine() == listening; }));
    EXPECT_EQ(Window->lbLog->currentIndex().row(), Window->LogLines->rowCount() - 1)
        << "the newest line is selected";
    EXPECT_TRUE(Window->SessionLines->stringList().isEmpty()) << "the switch clears the sessions";
    EXPECT_TRUE(CanConnect(port));

    Window->cbActive->click();
    EXPECT_FALSE(Window->Controller().Active());
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_TRUE(Window->windowTitle().startsWith("inactive - port "));
    EXPECT_TRUE(Window->edPort->isEnabled());
    EXPECT_TRUE(Window->cbEnableLog->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return LastLogLine() == QString("Stop listening."); }));
    EXPECT_TRUE(ErrorBoxes.isEmpty());
}

TEST_F(ServerWindowTest, MissingRootClearsTheSwitch) {
    const QString missing = QString::fromStdString(Folder.File("missing"));
    Window->show();
    Window->edPort->setText("0");
    Window->edRoot->setText(missing);
    Window->cbActive->click();
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_FALSE(Window->Controller().Active());
    EXPECT_TRUE(Window->windowTitle().startsWith("inactive - port "));
    EXPECT_TRUE(Window->edRoot->isEnabled());
    QApplication::processEvents();
    EXPECT_EQ(Window->LogLines->rowCount(), 0) << "logging is still off at the first activation";

    // Once a start has switched logging on, the line shows.
    Window->edRoot->setText(QString::fromStdString(Folder.File("www")));
    Window->cbActive->click();
    ASSERT_TRUE(Window->Controller().Active());
    Window->cbActive->click();
    Window->edRoot->setText(missing);
    Window->cbActive->click();
    EXPECT_FALSE(Window->cbActive->isChecked());
    ASSERT_TRUE(WaitFor(
        [&] { return LastLogLine() == QString("Web root folder (%1) not found.").arg(missing); }));
}

TEST_F(ServerWindowTest, LogFileFailingForItsOwnLineGoesToTheErrorBoxAndStopsTheServer) {
    Window->Controller().Log().SetLogFilePath(Folder.File("no-such-folder/server.log"));
    Window->show();
    Window->edPort->setText("0");
    Window->cbActive->click();
    EXPECT_EQ(ErrorBoxes, QStringList{"Invalid filename"});
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_FALSE(Window->Controller().Active()) << "the switch and the server agree";
    EXPECT_TRUE(Window->windowTitle().startsWith("inactive - port "));
    EXPECT_TRUE(Window->edPort->isEnabled());
    // The lines reached the list before the file failed.
    ASSERT_TRUE(
        WaitFor([&] { return LastLogLine().startsWith("Exception EInOutError in Activate."); }));
}

// A full disk under the running server: the answers stay the 500 with the
// error text, and the window says at once, in its own line, why the log is
// failing; the line goes once the file takes lines again.
TEST_F(ServerWindowTest, AFailingLogFileIsShownWithItsReasonUntilItWorksAgain) {
    ShowAndActivate();
    EXPECT_FALSE(Window->lbLogFailing->isVisible());
    const std::string logFile = Folder.File("logs/server.log");
    std::filesystem::remove(logFile);
    std::filesystem::create_symlink("/dev/full", logFile);
    const std::string refused = Exchange(BoundPort(), "GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 500 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("\r\n\r\nDisk full"), std::string::npos) << refused;
    ASSERT_TRUE(WaitFor([&] { return Window->lbLogFailing->isVisible(); }));
    const QString text = Window->lbLogFailing->text();
    EXPECT_TRUE(text.startsWith(
        QString::fromStdString("The log file " + logFile + " is failing: No space left on device")))
        << text.toStdString();
    EXPECT_EQ(Window->lbLogFailing->palette().color(QPalette::WindowText),
              Window->lbActivateStatus->palette().color(QPalette::WindowText));

    std::filesystem::remove(logFile);
    const std::string taken = Exchange(BoundPort(), "GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(taken.find(" 200 OK"), std::string::npos) << taken;
    ASSERT_TRUE(WaitFor([&] { return !Window->lbLogFailing->isVisible(); }));
}

TEST_F(ServerWindowTest, DoubleClickOnASessionLineEndsThatSession) {
    ShowAndActivate();
    ASSERT_NE(Exchange(BoundPort(), "GET /index.html HTTP/1.0\r\n\r\n").find("200 OK"),
              std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return Window->SessionLines->rowCount() == 1; }));
    const QString key = Window->SessionLines->index(0).data().toString();

    Window->lbSessionListDblClick();
    QApplication::processEvents();
    EXPECT_EQ(Window->SessionLines->rowCount(), 1) << "no line selected: nothing ends";

    auto* list = Window->findChild<QListView*>("lbSessionList");
    const QModelIndex line = Window->SessionLines->index(0);
    // The view lays its items out from the event loop.
    ASSERT_TRUE(WaitFor([&] { return list->visualRect(line).isValid(); }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(line).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(line).center());
    ASSERT_TRUE(WaitFor([&] { return Window->SessionLines->rowCount() == 0; }));
    // The connection's "User logged out" may come after the session's lines,
    // so the wait is for this session's own end and a duration line after it.
    ASSERT_TRUE(WaitFor([&] {
        const QStringList lines = LogLines();
        bool ended = false;
        for (const QString& line : lines) {
            if (ended && line.startsWith("Session duration was: ")) {
                return true;
            }
            ended = ended || line.startsWith("Ending session " + key);
        }
        return false;
    }));
}

TEST_F(ServerWindowTest, ClosingWithTheServerOnStopsItWithoutAsking) {
    ShowAndActivate();
    int port = BoundPort();
    Window->Button2->click();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->Controller().Active());
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_FALSE(CanConnect(port));

    // Showing again runs the show step; closing the window itself stops too.
    Window->show();
    EXPECT_TRUE(Window->windowTitle().startsWith("inactive - port "));
    ShowAndActivate();
    port = BoundPort();
    Window->close();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->Controller().Active());
    EXPECT_FALSE(CanConnect(port));
    ASSERT_TRUE(WaitFor([&] { return LastLogLine() == QString("Stop listening."); }));

    // Closing a stopped window leaves the switch alone.
    Window->show();
    Window->close();
    EXPECT_FALSE(Window->cbActive->isChecked());
    EXPECT_TRUE(ErrorBoxes.isEmpty());
}

TEST_F(ServerWindowTest, WindowGoingAwayStopsItsServer) {
    ShowAndActivate();
    const int port = BoundPort();
    Window.reset();
    EXPECT_FALSE(CanConnect(port));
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

// A socket listening on all addresses at a port the system picks, as another
// program holding the port would.
class THeldPort {
  public:
    THeldPort() {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(addr);
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::listen(FFd, 1) == 0 &&
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            Port = ntohs(addr.sin_port);
        }
    }
    ~THeldPort() { ::close(FFd); }
    int Port = 0;

  private:
    int FFd = -1;
};

TEST_F(ServerWindowTest, FailedActivationShowsItsReasonUntilTheNextGoodOne) {
    THeldPort held;
    ASSERT_GT(held.Port, 0);
    const QString missing = QString::fromStdString(Folder.File("missing"));
    const QString www = QString::fromStdString(Folder.File("www"));
    struct Case {
        const char* name;
        QString port;
        QString root;
        QString reason;
    };
    // The port is held by this very process, which /proc shows to its user.
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    const Case cases[] = {
        {"missing root, logging still off", "0", missing,
         QString("The web root folder %1 is not there: create it, or choose another in Config "
                 "Server.")
             .arg(missing)},
        // Only an old server.conf can bring such a port.
        {"port out of range", "99999", www,
         "Port 99999 is no port number: choose one from 1 to 65535 in Config Server."},
        {"port in use", QString::number(held.Port), www,
         QString("Port %1 is in use by another program (%2, process %3): choose another port or "
                 "stop it.")
             .arg(held.Port)
             .arg(QString::fromStdString(self))
             .arg(getpid())},
    };
    Window->show();
    EXPECT_FALSE(Window->lbActivateStatus->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window->edPort->setText(c.port);
        Window->edRoot->setText(c.root);
        Window->cbActive->click();
        ASSERT_FALSE(Window->Controller().Active());
        EXPECT_TRUE(Window->lbActivateStatus->isVisible());
        EXPECT_EQ(Window->lbActivateStatus->text(), c.reason);
        // Shown whole: the line wraps rather than being cut.
        EXPECT_TRUE(Window->lbActivateStatus->wordWrap());

        Window->edPort->setText("0");
        Window->edRoot->setText(www);
        Window->cbActive->click();
        ASSERT_TRUE(Window->Controller().Active());
        EXPECT_FALSE(Window->lbActivateStatus->isVisible());
        EXPECT_EQ(Window->lbActivateStatus->text(), "");
        Window->cbActive->click();
    }
    EXPECT_TRUE(ErrorBoxes.isEmpty());
}

TEST_F(ServerWindowTest, ReasonsShowLineBreaksAndControlCharactersAsSpaces) {
    const struct {
        QString text;
        QString line;
    } cases[] = {
        {"a\r\nb", "a b"},
        {"a\nb\rc", "a b c"},
        {"tab\there", "tab here"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneLineText(c.text), c.line) << c.text.toStdString();
    }
}

TEST_F(ServerWindowTest, PortFieldRefusesNumbersAbove65535) {
    Window->show();
    Window->edPort->clear();
    QTest::keyClicks(Window->edPort, "70000");
    EXPECT_EQ(Window->edPort->text(), "7000") << "the last digit would make it 70000";
    Window->edPort->clear();
    QTest::keyClicks(Window->edPort, "65535");
    EXPECT_EQ(Window->edPort->text(), "65535");

    Window->edPort->setText("8080");
    Window->edPort->selectAll();
    QApplication::clipboard()->setText("70000");
    Window->edPort->paste();
    EXPECT_EQ(Window->edPort->text(), "8080") << "a pasted 70000 is refused whole";
    Window->edPort->selectAll();
    QApplication::clipboard()->setText("0");
    Window->edPort->paste();
    EXPECT_EQ(Window->edPort->text(), "0");
}

TEST_F(ServerWindowTest, LongLogLinesCanBeReadWholeAndCopied) {
    const std::string error =
        "PHP Parse error:  syntax error, unexpected end of file, expecting \"function\" or "
        "\"const\" in /home/learner/projects/first-steps/www/lessons/forms/contact_form.php "
        "on line 42";
    Window->show();
    Window->AppendLogLine("first");
    Window->AppendLogLine(error);
    Window->AppendLogLine("third");
    Window->FlushPending();
    ASSERT_EQ(Window->LogLines->rowCount(), 3);
    QApplication::processEvents();

    const QModelIndex errorLine = Window->LogLines->index(1);
    EXPECT_EQ(errorLine.data(Qt::ToolTipRole).toString(), QString::fromStdString(error));
    // Wider than the view, the line is scrolled to rather than cut.
    auto* log = Window->lbLog;
    EXPECT_GE(log->columnWidth(0),
              log->fontMetrics().horizontalAdvance(QString::fromStdString(error)));
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->textElideMode(), Qt::ElideNone);

    // Ctrl+C and the context menu copy the selected lines in their order.
    log->setFocus();
    log->selectionModel()->clearSelection();
    log->selectionModel()->select(Window->LogLines->index(2),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    log->selectionModel()->select(Window->LogLines->index(0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::clipboard()->clear();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first\nthird");

    log->selectionModel()->select(errorLine,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(log->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* copy = nullptr;
    for (QAction* action : log->actions()) {
        copy = action->text() == "Copy" ? action : copy;
    }
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(error));
}

TEST_F(ServerWindowTest, LogListKeepsTheNewestLinesWithinItsBound) {
    // Clients choose how long and how many their request lines are; the list
    // must not grow with them for as long as the window is open.
    Window->LogLines->MaxChars = 100;
    for (int i = 0; i < 30; ++i) Window->AppendLogLine("line " + std::to_string(i) + " xxxxx");
    Window->FlushPending();
    TLogListModel& lines = *Window->LogLines;
    ASSERT_GT(lines.rowCount(), 0);
    int chars = 0;
    for (int row = 0; row < lines.rowCount(); ++row)
        chars += static_cast<int>(lines.index(row).data().toString().size());
    EXPECT_LE(chars, 100);
    EXPECT_EQ(lines.index(lines.rowCount() - 1).data().toString(), "line 29 xxxxx");
    EXPECT_EQ(lines.index(0).data().toString(),
              "line " + QString::number(30 - lines.rowCount()) + " xxxxx");
    // A line longer than the bound is still shown, alone.
    Window->AppendLogLine(std::string(500, 'y'));
    Window->FlushPending();
    ASSERT_EQ(lines.rowCount(), 1);
    EXPECT_EQ(lines.index(0).data().toString().size(), 500);
}

TEST_F(ServerWindowTest, LogLineThatLooksLikeMarkupShowsAsItsTextInItsTooltip) {
    // A client chooses the path it sends; Qt renders a tooltip that looks like markup.
    const QString line =
        "Command GET /<h1>Server hacked</h1><img src=x>&amp; received from 10.0.0.9:4444";
    Window->AppendLogLine(line.toStdString());
    Window->FlushPending();
    const QString tip = Window->LogLines->index(0).data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), line);
}

TEST_F(ServerWindowTest, PlaceAndSizeAreKeptBetweenShowingsAndRuns) {
    TTempFolder settings;
    const std::string testRunSettings = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", settings.Path().c_str(), 1);
    auto window = std::make_unique<TfmHTTPServerMain>(Folder.Path());
    EXPECT_EQ(window->SettingsPath, settings.QPath() + "/veskara/windows.conf");
    window->show();
    const QRect placed(QPoint(123, 77), QSize(700, 480));
    window->setGeometry(placed);
    QApplication::processEvents();
    window->close();

    window->show();
    EXPECT_EQ(window->geometry(), placed) << "the next showing";
    window->close();
    window.reset();

    window = std::make_unique<TfmHTTPServerMain>(Folder.Path());
    window->show();
    EXPECT_EQ(window->geometry(), placed) << "the next run";
    EXPECT_TRUE(std::filesystem::exists(settings.File("veskara/windows.conf")));
    window.reset();
    setenv("XDG_CONFIG_HOME", testRunSettings.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(ServerWindowTest, SavedSettingsApplyAtOnceWhenStoppedAndAfterARestartWhenRunning) {
    Folder.Write("site/index.html", "site");
    Folder.Write("other/index.html", "other");
    Window->show();
    Folder.Write("server.conf",
                 "[CONFIG]\r\nPORT=0\r\nROOT=" + Folder.File("site") + "\r\nREQ_AUTH=1\r\n");
    Window->SettingsSaved();
    EXPECT_EQ(Window->edRoot->text().toStdString(), Folder.File("site"));
    EXPECT_EQ(Window->edPort->text(), "0");
    EXPECT_TRUE(Window->cbAuthentication->isChecked());
    EXPECT_TRUE(Window->pnSettingsWaiting->isHidden());

    Window->cbAuthentication->setChecked(false);
    Window->cbActive->click();
    ASSERT_TRUE(Window->Controller().Active());
    Folder.Write("server.conf", "[CONFIG]\r\nPORT=0\r\nROOT=" + Folder.File("other") +
                                    "\r\nSCRIPT_TIMEOUT=30\r\n");
    Window->SettingsSaved();
    // The running server keeps its values and says which saved ones wait.
    EXPECT_TRUE(Window->Controller().Active());
    EXPECT_EQ(Window->edRoot->text().toStdString(), Folder.File("site"));
    ASSERT_FALSE(Window->pnSettingsWaiting->isHidden());
    EXPECT_EQ(Window->lbSettingsWaiting->text(),
              "Saved settings wait for a restart of the server: ROOT, SCRIPT_TIMEOUT.");
    EXPECT_EQ(Window->btRestartNow->text(), "Restart now");
    EXPECT_EQ(Window->Controller().RunSettings().Current()->Root, Folder.File("site"));

    Window->btRestartNow->click();
    ASSERT_TRUE(Window->Controller().Active());
    EXPECT_TRUE(Window->pnSettingsWaiting->isHidden());
    EXPECT_EQ(Window->edRoot->text().toStdString(), Folder.File("other"));
    const auto running = Window->Controller().RunSettings().Current();
    EXPECT_EQ(running->Root, Folder.File("other"));
    EXPECT_EQ(running->ScriptTimeout, 30);
    EXPECT_TRUE(ErrorBoxes.isEmpty());

    // Saved while running, then switched off: the stopped window takes them.
    Folder.Write("server.conf", "[CONFIG]\r\nPORT=0\r\nROOT=" + Folder.File("site") + "\r\n");
    Window->SettingsSaved();
    EXPECT_FALSE(Window->pnSettingsWaiting->isHidden());
    Window->cbActive->click();
    EXPECT_EQ(Window->edRoot->text().toStdString(), Folder.File("site"));
    EXPECT_TRUE(Window->pnSettingsWaiting->isHidden());
}

}  // namespace
