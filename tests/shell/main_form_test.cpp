#include "shell/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHostInfo>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "server/server_config.h"
#include "shell/off_server_page.h"
#include "tests/shell/support/qt_application.h"

namespace {

// The main window with a stand-in for the browser engine: it announces
// every navigation at once, as the engine does before loading, and keeps its
// history as the engine does, an address visited twice in two entries.
class MainFormTest : public testing::Test {
  protected:
    void SetUp() override {
        Form = std::make_unique<TMainForm>();
        Form->BrowserNavigate = [this](const QString& url) {
            Requested.append(url);
            Load(url);
        };
        Form->BrowserStop = [this] { ++Stops; };
        Form->BrowserBack = [this] { Move(-1); };
        Form->BrowserForward = [this] { Move(1); };
        Form->BrowserReload = [this] {
            ++Reloads;
            Requested.append(Entries[Index]);
            Form->WebBrowser1BeforeNavigate2(Entries[Index]);
        };
        Form->BrowserCanGoBack = [this] { return Index > 0; };
        Form->BrowserCanGoForward = [this] { return Index + 1 < Entries.size(); };
    }

    // The engine: announces, then the page comes as a new entry.
    void Load(const QString& url) {
        Form->WebBrowser1BeforeNavigate2(url);
        Entries.erase(Entries.begin() + Index + 1, Entries.end());
        Entries.append(url);
        Index = Entries.size() - 1;
        Form->BackActionUpdate();
        Form->ForwardActionUpdate();
    }
    void Move(int by) {
        Requested.append(Entries[Index + by]);
        Form->WebBrowser1BeforeNavigate2(Entries[Index + by]);
        Index += by;
        Form->BackActionUpdate();
        Form->ForwardActionUpdate();
    }

    // Typing an address and pressing Enter.
    void Enter(const QString& url) {
        Form->URLs->setEditText(url);
        QTest::keyClick(Form->URLs, Qt::Key_Return);
    }
    // A link followed inside the page: the engine announces it on its own.
    void FollowLink(const QString& url) { Load(url); }

    QStringList DropDown() const {
        QStringList items;
        for (int i = 0; i < Form->URLs->count(); ++i) {
            items << Form->URLs->itemText(i);
        }
        return items;
    }
    bool BackEnabled() const { return Form->BackAction->isEnabled(); }
    bool ForwardEnabled() const { return Form->ForwardAction->isEnabled(); }

    std::unique_ptr<TMainForm> Form;
    QStringList Requested;
    QStringList Entries;
    int Index = -1;
    int Stops = 0;
    int Reloads = 0;
};

TEST_F(MainFormTest, StartRequestsTheDefaultAddressOnceTheLoopRuns) {
    EXPECT_FALSE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());
    EXPECT_TRUE(Requested.isEmpty()) << "the first page waits for the message loop";

    TTempFolder folder;
    folder.Write("server.conf", "[CONFIG]\r\nPORT=80\r\n");
    Form->ConfigPath = folder.File("server.conf");
    QApplication::sendPostedEvents(Form.get());

    EXPECT_EQ(Requested, QStringList{"http://localhost"});
    EXPECT_FALSE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());
    EXPECT_EQ(Form->URLs->currentText(), "http://localhost");
    EXPECT_EQ(Form->StatusBar1Panel->text(), "http://localhost");
}

TEST(MainFormStartTest, StartAddressFollowsThePortOfServerConf) {
    EXPECT_EQ(DefaultAddress(0), "http://localhost") << "the system picks: no port to name";
    EXPECT_EQ(DefaultAddress(80), "http://localhost");
    EXPECT_EQ(DefaultAddress(8080), "http://localhost:8080");

    TTempFolder folder;
    const struct {
        const char* conf;
        QString start;
    } cases[] = {
        {"[CONFIG]\r\nPORT=8080\r\n", "http://localhost:8080"},
        {"[CONFIG]\r\nPORT=0\r\n", "http://localhost"},
        {"[CONFIG]\r\nPORT=80\r\n", "http://localhost"},
        {"[CONFIG]\r\n", DefaultAddress(DefaultServerPort())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        folder.Write("server.conf", c.conf);
        TMainForm form;
        QStringList requested;
        form.BrowserNavigate = [&](const QString& url) { requested << url; };
        form.ConfigPath = folder.File("server.conf");
        QApplication::sendPostedEvents(&form);
        EXPECT_EQ(requested, QStringList{c.start});
    }
}

TEST_F(MainFormTest, BackAndForwardFollowTheEnginesHistoryAfterAnAddressVisitedTwice) {
    Enter("http://a/");
    Enter("http://b/");
    Enter("http://a/");
    EXPECT_TRUE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());

    // Back goes where the user came from, not to the address's first place.
    Form->BackBtn->click();
    EXPECT_EQ(Requested.last(), "http://b/");
    EXPECT_EQ(Form->URLs->currentText(), "http://b/");
    EXPECT_TRUE(BackEnabled());
    EXPECT_TRUE(ForwardEnabled());
    Form->BackBtn->click();
    EXPECT_EQ(Requested.last(), "http://a/");
    EXPECT_FALSE(BackEnabled());
    Form->ForwardBtn->click();
    Form->ForwardBtn->click();
    EXPECT_EQ(Requested.last(), "http://a/");
    EXPECT_EQ(Index, 2);
    EXPECT_FALSE(ForwardEnabled());

    // A click that arrives while the action is disabled goes nowhere.
    const int before = Requested.size();
    Form->ForwardClick();
    EXPECT_EQ(Requested.size(), before);
}

TEST_F(MainFormTest, RefreshReloadsThePageShownNotTheTypedText) {
    Enter("http://a/page");
    Form->URLs->setEditText("http://half-typ");
    Form->RefreshBtn->click();
    EXPECT_EQ(Reloads, 1);
    EXPECT_EQ(Requested.last(), "http://a/page");
    EXPECT_EQ(Form->URLs->currentText(), "http://a/page");
    EXPECT_EQ(Entries.size(), 1) << "a reload is no new entry";
}

TEST_F(MainFormTest, AddressesDifferingOnlyInLetterCaseAreOneEntry) {
    Enter("http://Host/Page");
    Enter("http://other/");
    Enter("HTTP://HOST/PAGE");

    // The drop-down list keeps the first spelling and moves it to the top.
    EXPECT_EQ(DropDown(), (QStringList{"http://Host/Page", "http://other/"}));
    EXPECT_EQ(Form->URLs->currentText(), "HTTP://HOST/PAGE");
}

TEST_F(MainFormTest, LinksUpdateHistoryAndStatusButNotTheDropDownList) {
    Enter("http://a/");
    FollowLink("http://a/next");

    EXPECT_EQ(Form->URLs->currentText(), "http://a/next");
    EXPECT_EQ(Form->StatusBar1Panel->text(), "http://a/next");
    EXPECT_EQ(DropDown(), QStringList{"http://a/"});

    // Back, Forward and Refresh are navigations of the window: their
    // address goes to the top of the list.
    Enter("http://z/");
    Form->BackBtn->click();
    EXPECT_EQ(DropDown(), (QStringList{"http://a/next", "http://z/", "http://a/"}));
    Form->ForwardBtn->click();
    EXPECT_EQ(DropDown(), (QStringList{"http://z/", "http://a/next", "http://a/"}));
    Form->BackBtn->click();
    // Refresh reloads the page shown, whatever was typed since.
    Form->URLs->setEditText("http://a/");
    Form->RefreshBtn->click();
    EXPECT_EQ(Requested.last(), "http://a/next");
    EXPECT_EQ(DropDown(), (QStringList{"http://a/next", "http://z/", "http://a/"}));
}

TEST_F(MainFormTest, ChoosingAnEntryOfTheDropDownListNavigatesToIt) {
    Enter("http://a/");
    Enter("http://b/");
    ASSERT_EQ(DropDown(), (QStringList{"http://b/", "http://a/"}));

    Form->URLs->setCurrentIndex(1);
    emit Form->URLs->activated(1);

    EXPECT_EQ(Requested.last(), "http://a/");
    EXPECT_EQ(Entries, (QStringList{"http://a/", "http://b/", "http://a/"}));
    EXPECT_EQ(DropDown(), (QStringList{"http://a/", "http://b/"}));
}

TEST_F(MainFormTest, AltArrowsPressBackAndForwardOnlyWhenEnabled) {
    Enter("http://a/");
    Enter("http://b/");

    Form->FormKeyDown(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Index, 1) << "Forward is disabled at the end";
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(Index, 1) << "only Alt alone counts";
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Index, 0);
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Index, 0);
    Form->FormKeyDown(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Index, 1);
    EXPECT_EQ(Requested.size(), 4);
}

TEST_F(MainFormTest, ViewMenuHidesAndShowsTheBarsWithTheirMarks) {
    Form->show();
    ASSERT_TRUE(Form->Toolbar3->isChecked());
    ASSERT_TRUE(Form->Statusbar2->isChecked());

    Form->Toolbar3->trigger();
    EXPECT_FALSE(Form->Toolbar3->isChecked());
    EXPECT_FALSE(Form->CoolBar1->isVisible());
    EXPECT_FALSE(Form->URLs->isVisible()) << "the address box goes with the tool bar";
    Form->Toolbar3->trigger();
    EXPECT_TRUE(Form->Toolbar3->isChecked());
    EXPECT_TRUE(Form->URLs->isVisible());

    Form->Statusbar2->trigger();
    EXPECT_FALSE(Form->Statusbar2->isChecked());
    EXPECT_FALSE(Form->StatusBar1->isVisible());
    Form->Statusbar2->trigger();
    EXPECT_TRUE(Form->StatusBar1->isVisible());
}

TEST_F(MainFormTest, StopButtonShowsTheLoadingPictureWhileAPageLoads) {
    EXPECT_EQ(Form->StopBtn->property("ImageIndex").toInt(), 2);
    Form->WebBrowser1DownloadBegin();
    EXPECT_EQ(Form->StopBtn->property("ImageIndex").toInt(), 4);
    Form->WebBrowser1DownloadComplete();
    EXPECT_EQ(Form->StopBtn->property("ImageIndex").toInt(), 2);

    Form->StopBtn->click();
    EXPECT_EQ(Stops, 1);
}

TEST_F(MainFormTest, ControlsCarryTheirNamesTextsAndOrder) {
    auto* toolBar = Form->findChild<QToolBar*>("ToolBar1");
    ASSERT_NE(toolBar, nullptr);
    QStringList order;
    for (QObject* child : toolBar->children()) {
        if (auto* button = qobject_cast<QToolButton*>(child);
            button && !button->objectName().startsWith("qt_")) {
            order << button->objectName();
        }
    }
    EXPECT_EQ(order, (QStringList{"BackBtn", "ForwardBtn", "StopBtn", "RefreshBtn", "ToolButton2",
                                  "ToolButton3"}));
    auto* server = Form->findChild<QToolButton*>("ToolButton2");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->text(), "Internal Server");
    // A picture of its own, not Refresh's.
    EXPECT_EQ(server->property("ImageIndex").toInt(), 6);
    EXPECT_EQ(server->size(), QSize(76, 40));
    EXPECT_EQ(server->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(Form->findChild<QToolButton*>("ToolButton3")->text(), "Config Server");
    EXPECT_EQ(Form->findChild<QLabel*>("AddressBand")->text(), "Address");
    EXPECT_EQ(Form->findChild<QComboBox*>("URLs")->toolTip(), "URL");
    EXPECT_NE(Form->findChild<QWebEngineView*>("WebBrowser1"), nullptr);
    for (const char* name : {"BackAction", "ForwardAction", "StopAction", "RefreshAction"}) {
        EXPECT_NE(Form->findChild<QAction*>(name), nullptr) << name;
    }
    const auto* images = Form->findChild<TImageList*>("NavigatorImages");
    const auto* hot = Form->findChild<TImageList*>("NavigatorHotImages");
    ASSERT_NE(images, nullptr);
    ASSERT_NE(hot, nullptr);
    ASSERT_EQ(images->Count(), 7);
    ASSERT_EQ(hot->Count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(images->Image(i).size(), QSize(30, 20)) << i;
        EXPECT_NE(images->Image(i).toImage(), hot->Image(i).toImage()) << i;
    }
    QStringList menus;
    for (QAction* menu : Form->MainMenu1->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&View", "&Go", "&Help"}));
}

TEST_F(MainFormTest, ClosingTheWindowAnnouncesTheEndOfTheProgram) {
    int closed = 0;
    QObject::connect(Form.get(), &TMainForm::Closed, [&] { ++closed; });
    Form->show();
    Form->Exit1->trigger();
    EXPECT_EQ(closed, 1);
}

TEST_F(MainFormTest, FocusLeavingTheAddressBoxNeverNavigates) {
    Enter("http://a/");
    Enter("http://b/");
    const int requests = Requested.size();
    // The typed text names an entry of the list other than the current one:
    // the combo box itself would take that as a choice.
    const QString other = Form->URLs->itemText(Form->URLs->currentIndex() == 0 ? 1 : 0);
    Form->URLs->lineEdit()->selectAll();
    QTest::keyClicks(Form->URLs, other);
    ASSERT_EQ(Form->URLs->currentText(), other);
    for (Qt::FocusReason reason :
         {Qt::MouseFocusReason, Qt::TabFocusReason, Qt::ActiveWindowFocusReason}) {
        QFocusEvent leaving(QEvent::FocusOut, reason);
        QApplication::sendEvent(Form->URLs, &leaving);
    }
    EXPECT_EQ(Requested.size(), requests);
    EXPECT_EQ(Index, 1);

    // Enter still navigates, and so does a choice from the list.
    QTest::keyClick(Form->URLs, Qt::Key_Return);
    EXPECT_EQ(Requested.last(), other);
    emit Form->URLs->activated(1);
    EXPECT_EQ(Requested.size(), requests + 2);
}

// The login question replaced by one that counts and answers from a list.
struct LoginAnswer {
    bool ok;
    QString user;
    QString password;
};

class MainFormLoginTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        Form->AskLogin = [this](const QString& host, const QString& realm, QString& user,
                                QString& password) {
            Asked << host + " " + realm + " " + user;
            if (Answers.empty()) {
                return false;
            }
            const LoginAnswer answer = Answers.front();
            Answers.erase(Answers.begin());
            user = answer.user;
            password = answer.password;
            return answer.ok;
        };
    }
    // What the window answers to a challenge: "user:password" or "cancel".
    QString Challenge(const QString& url, const QString& realm = "Zelmar") {
        QString user;
        QString password;
        return Form->CredentialsFor(QUrl(url), realm, user, password) ? user + ":" + password
                                                                      : QString("cancel");
    }

    std::vector<LoginAnswer> Answers;
    QStringList Asked;
};

TEST_F(MainFormLoginTest, RightCredentialsAreAskedOnceAndKeptForThatServerAndRealm) {
    Answers = {{true, "admin", "secret"}};
    Enter("http://localhost:8080/info.php");
    EXPECT_EQ(Challenge("http://localhost:8080/info.php"), "admin:secret");
    EXPECT_EQ(Asked, QStringList{"localhost:8080 Zelmar "});

    // The engine's icon request after the load, and the next page, use them.
    EXPECT_EQ(Challenge("http://localhost:8080/favicon.ico"), "admin:secret");
    Enter("http://LOCALHOST:8080/other.php");
    EXPECT_EQ(Challenge("http://LOCALHOST:8080/other.php"), "admin:secret");
    EXPECT_EQ(Asked.size(), 1);

    // Another realm or another server is asked for on its own.
    EXPECT_EQ(Challenge("http://LOCALHOST:8080/other.php", "Other"), "cancel");
    Enter("http://localhost:8081/info.php");
    EXPECT_EQ(Challenge("http://localhost:8081/info.php"), "cancel");
    EXPECT_EQ(Asked.size(), 3);
}

TEST_F(MainFormLoginTest, TurnedDownCredentialsBringTheDialogBackWithTheName) {
    Answers = {{true, "admin", "wrong"}, {true, "admin", "right"}};
    Enter("http://localhost/info.php");
    EXPECT_EQ(Challenge("http://localhost/info.php"), "admin:wrong");
    EXPECT_EQ(Challenge("http://localhost/info.php"), "admin:right");
    EXPECT_EQ(Asked, (QStringList{"localhost Zelmar ", "localhost Zelmar admin"}));

    // Kept ones that the server turns down later are asked for again, once.
    Enter("http://localhost/next.php");
    EXPECT_EQ(Challenge("http://localhost/next.php"), "admin:right");
    EXPECT_EQ(Challenge("http://localhost/next.php"), "cancel");
    EXPECT_EQ(Asked.size(), 3);
    EXPECT_EQ(Challenge("http://localhost/next.php"), "cancel") << "nothing kept after a cancel";
    EXPECT_EQ(Asked.size(), 4);
}

TEST_F(MainFormLoginTest, PartsOfAPageNeverAskOnTheirOwn) {
    Enter("http://localhost/page.html");
    EXPECT_EQ(Challenge("http://localhost/favicon.ico"), "cancel");
    EXPECT_EQ(Challenge("http://localhost/picture.png"), "cancel");
    EXPECT_TRUE(Asked.isEmpty());

    Answers = {{false, "", ""}};
    EXPECT_EQ(Challenge("http://localhost/page.html"), "cancel");
    EXPECT_EQ(Asked.size(), 1);
}

// Pixels of the loading picture's ring colour in the ring around the
// octagon, out of all pixels of that ring.
double RingShare(const QImage& picture) {
    int ring = 0;
    int orange = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const double distance = std::hypot(x + 0.5 - 15.0, y + 0.5 - 10.0);
            if (distance < 7.8 || distance > 9.2) {
                continue;
            }
            ++ring;
            const QColor c = picture.pixelColor(x, y);
            orange += c.alpha() > 128 && c.red() > 150 && c.green() > 80 && c.blue() < 90 ? 1 : 0;
        }
    }
    return ring == 0 ? 0.0 : static_cast<double>(orange) / ring;
}

TEST_F(MainFormTest, LoadingPictureShowsItsRingAroundTheStopSign) {
    const auto* images = Form->findChild<TImageList*>("NavigatorImages");
    const auto* hot = Form->findChild<TImageList*>("NavigatorHotImages");
    for (const TImageList* list : {images, hot}) {
        const QImage loading = list->Image(4).toImage();
        EXPECT_GT(RingShare(loading), 0.4) << list->objectName().toStdString();
        EXPECT_LT(RingShare(list->Image(2).toImage()), 0.05);
    }
}

TEST_F(MainFormTest, StatusBarShowsTheLoadProgressAtItsRightEndWhileLoading) {
    Form->show();
    EXPECT_FALSE(Form->LoadProgress->isVisible());
    Form->WebBrowser1DownloadBegin();
    EXPECT_TRUE(Form->LoadProgress->isVisible());
    EXPECT_EQ(Form->LoadProgress->value(), 0);
    emit Form->WebBrowser1->loadProgress(60);
    EXPECT_EQ(Form->LoadProgress->value(), 60);
    QApplication::processEvents();
    EXPECT_LT(Form->StatusBar1Panel->geometry().right(), Form->LoadProgress->geometry().left())
        << "the address panel stays on the left";
    Form->WebBrowser1DownloadComplete();
    EXPECT_FALSE(Form->LoadProgress->isVisible());
}

TEST_F(MainFormTest, StandardKeysRefreshStopQuitAndFocusTheAddressBox) {
    int closed = 0;
    QObject::connect(Form.get(), &TMainForm::Closed, [&] { ++closed; });
    Form->show();
    QApplication::setActiveWindow(Form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Enter("http://a/");
    Form->WebBrowser1->setFocus();

    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        const int before = Requested.size();
        QTest::keySequence(Form.get(), keys);
        EXPECT_EQ(Requested.size(), before + 1) << keys.toString().toStdString();
    }
    QTest::keySequence(Form.get(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(Stops, 1);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::ALT | Qt::Key_D)}) {
        Form->WebBrowser1->setFocus();
        QTest::keySequence(Form.get(), keys);
        EXPECT_TRUE(Form->URLs->hasFocus()) << keys.toString().toStdString();
        EXPECT_EQ(Form->URLs->lineEdit()->selectedText(), "http://a/");
    }
    // The tool bar hidden, the keys still work.
    Form->Toolbar3->trigger();
    const int before = Requested.size();
    QTest::keySequence(Form.get(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(Requested.size(), before + 1);
    QTest::keySequence(Form.get(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(closed, 1);
}

}  // namespace

namespace {

TEST(MainFormPlaceTest, PlaceAndSizeAreKeptInWindowsConf) {
    TTempFolder folder;
    const QString settings = folder.QPath() + "/windows.conf";
    {
        TMainForm form;
        form.SettingsPath = settings;
        form.LoadWindowSettings();
        form.show();
        form.resize(700, 520);
        form.move(40, 60);
        QApplication::processEvents();
        form.close();
    }
    ASSERT_TRUE(QFile::exists(settings));
    TMainForm again;
    again.SettingsPath = settings;
    again.LoadWindowSettings();
    EXPECT_EQ(again.size(), QSize(700, 520));
}

TEST(MainFormZoomTest, ZoomStepsGoThroughTheUsualFactorsAndStopAtTheEnds) {
    const struct {
        double from;
        int direction;
        double to;
    } kSteps[] = {{1.0, 1, 1.1},   {1.1, -1, 1.0}, {1.0, -1, 0.9},   {1.05, 1, 1.1},
                  {1.05, -1, 1.0}, {5.0, 1, 5.0},  {0.25, -1, 0.25}, {0.33, 1, 0.5}};
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.from);
        EXPECT_DOUBLE_EQ(NextZoomFactor(s.from, s.direction), s.to);
    }
}

TEST(OffServerPageTest, OnlyAddressesOfThisMachineCanBeServedByTheInternalServer) {
    const struct {
        const char* url;
        bool local;
    } kUrls[] = {
        {"http://localhost/", true},     {"http://LOCALHOST:8080/x.php", true},
        {"http://app.localhost/", true}, {"http://127.0.0.1:81/", true},
        {"http://127.8.9.10/", true},    {"http://[::1]:8080/", true},
        {"https://localhost/", true},    {"http://example.org/", false},
        {"http://192.0.2.7/", false},    {"file:///tmp/x.html", false},
        {"ftp://localhost/", false},     {"about:blank", false},
    };
    for (const auto& u : kUrls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(IsThisMachine(QUrl(u.url)), u.local);
    }
    EXPECT_TRUE(IsThisMachine(QUrl("http://" + QHostInfo::localHostName() + "/")));
}

}  // namespace
