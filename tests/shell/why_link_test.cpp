#include "shell/why_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QStatusBar>
#include <memory>

#include "server/request_record.h"
#include "shell/main_form.h"
#include "tests/shell/support/qt_application.h"

namespace {

class WhyLinkTest : public testing::Test {
  protected:
    void SetUp() override {
        Link.Requests = [this] { return &Ring; };
        Link.OpenRequest = [this](uint64_t id) { Opened.push_back(id); };
    }
    uint64_t Add(const char* target, int status, int64_t time) {
        auto r = std::make_shared<TRequestRecord>();
        r->Target = target;
        r->Status = status;
        r->Route = TRouteKind::PHP;
        r->TimeUnixMs = time;
        Ring.Add(r);
        return Ring.Records().back()->Id;
    }
    static int64_t Now() { return QDateTime::currentMSecsSinceEpoch(); }

    TRequestRecordRing Ring;
    TWhyLink Link;
    std::vector<uint64_t> Opened;
};

}  // namespace

TEST_F(WhyLinkTest, ShowsAfterAFailedLoadOpensItsRequestAndGoesWithTheNextNavigation) {
    Link.NavigationStarted();
    const uint64_t failed = Add("/bad.php?x=1", 500, Now());
    Link.LoadFinished(QUrl("http://localhost:8080/bad.php?x=1#top"));
    EXPECT_FALSE(Link.isHidden());
    EXPECT_EQ(Link.RequestId(), failed);
    EXPECT_EQ(Link.text(), "<a href=\"why\">Why?</a>");
    emit Link.linkActivated("why");
    EXPECT_EQ(Opened, std::vector<uint64_t>{failed});

    Link.NavigationStarted();
    EXPECT_TRUE(Link.isHidden());
    EXPECT_EQ(Link.RequestId(), 0u);
}

TEST_F(WhyLinkTest, FindsTheRequestWhenTheBrowserEscapedItsTargetOtherwise) {
    Link.NavigationStarted();
    auto r = std::make_shared<TRequestRecord>();
    r->Target = "/it%27s%20here.php";  // as the engine sent it
    r->Path = "/it's here.php";
    r->Status = 500;
    r->TimeUnixMs = Now();
    Ring.Add(r);
    Link.LoadFinished(QUrl("http://localhost/it's here.php"));
    EXPECT_FALSE(Link.isHidden());
}

TEST_F(WhyLinkTest, StaysHiddenForPagesThatWentWellOrFailedBefore) {
    Add("/old.php", 500, Now() - 60000);  // a failure of an earlier visit
    Link.NavigationStarted();
    Add("/fine.php", 200, Now());
    Link.LoadFinished(QUrl("http://localhost/fine.php"));
    EXPECT_TRUE(Link.isHidden());
    Link.NavigationStarted();
    Link.LoadFinished(QUrl("http://localhost/old.php"));
    ASSERT_TRUE(WaitFor([&] { return !Link.Looking(); }, 5000));
    EXPECT_TRUE(Link.isHidden());
}

TEST_F(WhyLinkTest, ARecordKeptJustAfterTheLoadStillShowsTheLink) {
    Link.NavigationStarted();
    Link.LoadFinished(QUrl("http://localhost/"));
    EXPECT_TRUE(Link.isHidden());
    const uint64_t failed = Add("/", 404, Now());
    ASSERT_TRUE(WaitFor([&] { return !Link.isHidden(); }, 5000));
    EXPECT_EQ(Link.RequestId(), failed);
}

TEST(MainFormWhyLink, SitsInTheStatusBarBetweenTheAddressPanelAndTheLoadProgress) {
    TMainForm form;
    QStatusBar* bar = form.findChild<QStatusBar*>("StatusBar1");
    ASSERT_NE(bar, nullptr);
    TWhyLink* why = bar->findChild<TWhyLink*>("lbWhy");
    ASSERT_NE(why, nullptr);
    form.show();
    EXPECT_TRUE(why->isHidden());
    QWidget* progress = bar->findChild<QWidget*>("LoadProgress");
    ASSERT_NE(progress, nullptr);
    why->show();
    progress->show();
    QApplication::processEvents();
    QLabel* panel = bar->findChild<QLabel*>("StatusBar1Panel");
    EXPECT_LT(panel->geometry().left(), why->geometry().left());
    EXPECT_LE(panel->geometry().right(), why->geometry().left());
    EXPECT_LE(why->geometry().right(), progress->geometry().left());
}
