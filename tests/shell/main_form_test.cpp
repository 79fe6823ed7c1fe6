#include "shell/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "tests/shell/support/qt_application.h"

namespace {

// The main window with a stand-in for the browser engine that announces
// every navigation at once, as the engine does before loading.
class MainFormTest : public testing::Test {
  protected:
    void SetUp() override {
        Form = std::make_unique<TMainForm>();
        Form->BrowserNavigate = [this](const QString& url) {
            Requested.append(url);
            Form->WebBrowser1BeforeNavigate2(url);
        };
        Form->BrowserStop = [this] { ++Stops; };
    }

    // Typing an address and pressing Enter.
    void Enter(const QString& url) {
        Form->URLs->setEditText(url);
        QTest::keyClick(Form->URLs, Qt::Key_Return);
    }
    // A link followed inside the page: the engine announces it on its own.
    void FollowLink(const QString& url) { Form->WebBrowser1BeforeNavigate2(url); }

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
    int Stops = 0;
};

TEST_F(MainFormTest, StartRequestsTheDefaultAddressOnceTheLoopRuns) {
    EXPECT_TRUE(Form->History().isEmpty());
    EXPECT_EQ(Form->HistoryIndex(), -1);
    EXPECT_FALSE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());
    EXPECT_TRUE(Requested.isEmpty()) << "the first page waits for the message loop";

    QApplication::sendPostedEvents(Form.get());

    EXPECT_EQ(Requested, QStringList{"http://localhost"});
    EXPECT_EQ(Form->History(), QStringList{"http://localhost"});
    EXPECT_EQ(Form->HistoryIndex(), 0);
    EXPECT_FALSE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());
    EXPECT_EQ(Form->URLs->currentText(), "http://localhost");
    EXPECT_EQ(Form->StatusBar1Panel->text(), "http://localhost");
}

TEST_F(MainFormTest, LoadingAfterGoingBackDropsTheEntriesAhead) {
    Enter("http://a/");
    Enter("http://b/");
    Enter("http://c/");
    EXPECT_TRUE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());

    Form->BackBtn->click();
    EXPECT_EQ(Form->HistoryIndex(), 1);
    EXPECT_TRUE(BackEnabled());
    EXPECT_TRUE(ForwardEnabled());
    Form->BackBtn->click();
    EXPECT_EQ(Form->HistoryIndex(), 0);
    EXPECT_EQ(Form->URLs->currentText(), "http://a/");
    EXPECT_FALSE(BackEnabled());
    EXPECT_TRUE(ForwardEnabled());

    Enter("http://d/");
    EXPECT_EQ(Form->History(), (QStringList{"http://a/", "http://d/"}));
    EXPECT_EQ(Form->HistoryIndex(), 1);
    EXPECT_TRUE(BackEnabled());
    EXPECT_FALSE(ForwardEnabled());
}

TEST_F(MainFormTest, LoadingAKnownAddressMovesToItWithoutDeleting) {
    Enter("http://a/");
    Enter("http://b/");
    Form->BackBtn->click();
    ASSERT_EQ(Form->HistoryIndex(), 0);

    Enter("http://b/");
    EXPECT_EQ(Form->History(), (QStringList{"http://a/", "http://b/"}));
    EXPECT_EQ(Form->HistoryIndex(), 1);

    Form->BackBtn->click();
    Form->ForwardBtn->click();
    EXPECT_EQ(Form->HistoryIndex(), 1);
    EXPECT_EQ(Requested.last(), "http://b/");
}

TEST_F(MainFormTest, AddressesDifferingOnlyInLetterCaseAreOneEntry) {
    Enter("http://Host/Page");
    Enter("http://other/");
    Enter("HTTP://HOST/PAGE");

    EXPECT_EQ(Form->History(), (QStringList{"http://Host/Page", "http://other/"}));
    EXPECT_EQ(Form->HistoryIndex(), 0);
    // The drop-down list keeps the first spelling and moves it to the top.
    EXPECT_EQ(DropDown(), (QStringList{"http://Host/Page", "http://other/"}));
    EXPECT_EQ(Form->URLs->currentText(), "HTTP://HOST/PAGE");
}

TEST_F(MainFormTest, LinksUpdateHistoryAndStatusButNotTheDropDownList) {
    Enter("http://a/");
    FollowLink("http://a/next");

    EXPECT_EQ(Form->History(), (QStringList{"http://a/", "http://a/next"}));
    EXPECT_EQ(Form->URLs->currentText(), "http://a/next");
    EXPECT_EQ(Form->StatusBar1Panel->text(), "http://a/next");
    EXPECT_EQ(DropDown(), QStringList{"http://a/"});

    // Back, Forward and Refresh are navigations of the window: their
    // address goes to the top of the list.
    Enter("http://z/");
    Form->BackBtn->click();
    EXPECT_EQ(DropDown(), (QStringList{"http://a/next", "http://z/", "http://a/"}));
    Form->URLs->setEditText("http://a/");
    Form->RefreshBtn->click();
    EXPECT_EQ(DropDown(), (QStringList{"http://a/", "http://a/next", "http://z/"}));
}

TEST_F(MainFormTest, ChoosingAnEntryOfTheDropDownListNavigatesToIt) {
    Enter("http://a/");
    Enter("http://b/");
    ASSERT_EQ(DropDown(), (QStringList{"http://b/", "http://a/"}));

    Form->URLs->setCurrentIndex(1);
    emit Form->URLs->activated(1);

    EXPECT_EQ(Requested.last(), "http://a/");
    EXPECT_EQ(Form->HistoryIndex(), 0);
    EXPECT_EQ(DropDown(), (QStringList{"http://a/", "http://b/"}));
}

TEST_F(MainFormTest, AltArrowsPressBackAndForwardOnlyWhenEnabled) {
    Enter("http://a/");
    Enter("http://b/");

    Form->FormKeyDown(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Form->HistoryIndex(), 1) << "Forward is disabled at the end";
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(Form->HistoryIndex(), 1) << "only Alt alone counts";
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Form->HistoryIndex(), 0);
    Form->FormKeyDown(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Form->HistoryIndex(), 0);
    Form->FormKeyDown(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Form->HistoryIndex(), 1);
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
    ASSERT_EQ(images->Count(), 6);
    ASSERT_EQ(hot->Count(), 6);
    for (int i = 0; i < 6; ++i) {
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

}  // namespace
