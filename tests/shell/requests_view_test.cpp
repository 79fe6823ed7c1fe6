#include "shell/requests_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPixmap>
#include <QTextDocument>
#include <memory>

#include "shell/server_window.h"
#include "tests/engine/support/raw_client.h"
#include "tests/shell/support/qt_application.h"
#include "tests/shell/support/server_window_on.h"

namespace {

// A server window over a folder of its own with a PHP page that does not
// parse, switched on at a port the system picks.
class RequestsViewTest : public testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/index.html", "<html><body>index</body></html>");
        Folder.Write("www/bad.php", "<?php\necho 'a'\necho 'b';\n");
        Folder.Write("server.conf", "[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\n");
        Window = ServerWindowOver(Folder);
        Port = SwitchOnAtAFreePort(*Window, 900, 640);
        ASSERT_NE(Port, 0);
        View = Window->findChild<TRequestsView*>("RequestsView");
        ASSERT_NE(View, nullptr);
        Window->findChild<QTabWidget*>("pcViews")->setCurrentWidget(View);
    }
    void TearDown() override { Window.reset(); }

    void Get(const std::string& target, const std::string& headers = "") {
        Exchange(Port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
    }
    QTableView* Table() const { return View->findChild<QTableView*>("tvRequests"); }
    bool RowsShown(int count) const {
        return WaitFor([&] { return Table()->model()->rowCount() == count; });
    }
    QString Cell(int row, int column) const {
        return Table()->model()->index(row, column).data().toString();
    }
    void Select(int row) { Table()->selectRow(row); }

    TTempFolder Folder;
    std::unique_ptr<TfmHTTPServerMain> Window;
    TRequestsView* View = nullptr;
    int Port = 0;
};

}  // namespace

TEST_F(RequestsViewTest, FailedPhpPageShowsMarkedAndItsSectionsTellWhy) {
    if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    Get("/bad.php");
    Get("/index.html");
    ASSERT_TRUE(RowsShown(2));

    // Newest on top.
    EXPECT_EQ(Cell(0, TRequestsModel::ColPath), "/index.html");
    EXPECT_EQ(Cell(1, TRequestsModel::ColPath), "/bad.php");
    EXPECT_EQ(Cell(1, TRequestsModel::ColMethod), "GET");
    EXPECT_EQ(Cell(1, TRequestsModel::ColStatus), "500");
    EXPECT_EQ(Cell(1, TRequestsModel::ColRoute), "PHP");
    const QAbstractItemModel* rows = Table()->model();
    EXPECT_FALSE(rows->index(0, 0).data(TRequestsModel::FailedRole).toBool());
    EXPECT_TRUE(rows->index(1, 0).data(TRequestsModel::FailedRole).toBool());
    EXPECT_TRUE(rows->index(1, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(rows->index(1, 0).data(Qt::DecorationRole).isNull());

    Select(1);
    const QString details = View->findChild<QPlainTextEdit*>("teRequestDetails")->toPlainText();
    EXPECT_TRUE(details.contains("Program: standard error\n  PHP Parse error:"))
        << details.toStdString();
    EXPECT_TRUE(details.contains("PHP stopped at a parse error in " + Folder.QPath() +
                                 "/www/bad.php on line 3"))
        << details.toStdString();
    for (const char* section :
         {"Explanation\n", "Request\n", "Response\n", "Program: environment\n", "Program: input\n",
          "Program: header block\n"})
        EXPECT_TRUE(details.contains(section)) << section;
    EXPECT_TRUE(details.contains("how the route was chosen:\n  PHP script /bad.php\n"))
        << details.toStdString();

    // Kept for the closing note: the view with the failed request selected.
    const QString shot = QStringLiteral(VESKARA_BINARY_DIR "/requests-view-failed-request.png");
    EXPECT_TRUE(Window->grab().save(shot));
}

TEST_F(RequestsViewTest, AMissingIconAndTheFirstChallengeOfALoginThatPassedAreNoFailures) {
    Window->cbActive->click();
    Folder.Write("server.conf",
                 "[CONFIG]\r\nAUTH_USER=admin\r\nAUTH_PASSWORD=pw\r\nREQ_AUTH=1\r\n");
    Window->hide();
    Window->show();
    Window->edPort->setText("0");
    Window->cbActive->click();
    ASSERT_TRUE(Window->Controller().Active());
    ASSERT_TRUE(Window->cbAuthentication->isChecked());
    Port = Window->Controller().HTTPServer().Bindings[0].Port;
    const std::string right = "Authorization: Basic YWRtaW46cHc=\r\n";      // admin:pw
    const std::string wrong = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";  // admin:wrong
    Get("/favicon.ico", right);
    Get("/missing.html", right);
    Get("/index.html");
    Get("/index.html", wrong);
    Get("/index.html", right);
    Get("/cancelled.html");
    ASSERT_TRUE(RowsShown(6));
    const struct {
        int row;
        const char* path;
        const char* status;
        bool failed;
    } kRows[] = {
        {0, "/cancelled.html", "401", true},  // the user gave up: a failure
        {1, "/index.html", "200", false},    {2, "/index.html", "401", true},  // a wrong password
        {3, "/index.html", "401", false},  // the login's first step
        {4, "/missing.html", "404", true},   {5, "/favicon.ico", "404", false},
    };
    const QAbstractItemModel* rows = Table()->model();
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(Cell(r.row, TRequestsModel::ColPath), r.path);
        EXPECT_EQ(Cell(r.row, TRequestsModel::ColStatus), r.status);
        EXPECT_EQ(rows->index(r.row, 0).data(TRequestsModel::FailedRole).toBool(), r.failed);
        EXPECT_EQ(rows->index(r.row, 0).data(Qt::ForegroundRole).isValid(), r.failed);
    }
}

TEST_F(RequestsViewTest, ShortColumnsFitTheirLongestTextAndThePathTakesTheRest) {
    QTableView* table = Table();
    const QFontMetrics text = table->fontMetrics();
    const struct {
        int column;
        const char* longest;
    } kColumns[] = {{TRequestsModel::ColMethod, "OPTIONS"},
                    {TRequestsModel::ColRoute, "method not allowed"},
                    {TRequestsModel::ColStatus, "Status"},
                    {TRequestsModel::ColBytes, "0000000000"}};
    for (const auto& c : kColumns) {
        SCOPED_TRACE(c.longest);
        const int width = table->columnWidth(c.column);
        EXPECT_GE(width, text.horizontalAdvance(c.longest) + 8);
        EXPECT_LE(width, text.horizontalAdvance(c.longest) + 48) << "no room wasted";
    }
    int others = 0;
    for (int c = 0; c < TRequestsModel::ColumnCount; ++c)
        if (c != TRequestsModel::ColPath) others += table->columnWidth(c);
    EXPECT_GE(table->columnWidth(TRequestsModel::ColPath), table->viewport()->width() - others - 2);
}

TEST_F(RequestsViewTest, TooltipOfAFailureShowsTheClientsPathAsText) {
    Get("/%3Ch1%3Ehacked%3C/h1%3E.php");
    ASSERT_TRUE(RowsShown(1));
    const QString tip = Table()->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_TRUE(shown.toPlainText().contains("/<h1>hacked</h1>.php")) << tip.toStdString();
}

TEST_F(RequestsViewTest, FilterNarrowsTheTableByAnyColumnOrCause) {
    Get("/index.html");
    Get("/missing.html");
    Get("/also-missing.txt");
    ASSERT_TRUE(RowsShown(3));
    QLineEdit* filter = View->findChild<QLineEdit*>("edRequestFilter");
    struct Case {
        const char* text;
        int rows;
    };
    const Case kCases[] = {
        {"missing", 2}, {"MISSING.HTML", 1},    {"not-found", 2}, {"failed", 2},
        {"file", 1},    {"nothing like it", 0}, {"", 3},
    };
    for (const Case& c : kCases) {
        filter->setText(c.text);
        EXPECT_EQ(Table()->model()->rowCount(), c.rows) << c.text;
    }
    // Asked for by id, a request hidden by the filter is shown again.
    filter->setText("missing");
    const uint64_t index = Window->Controller().Requests().Records().front()->Id;
    EXPECT_TRUE(Window->ShowRequest(index));
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_EQ(Table()
                  ->model()
                  ->index(Table()->currentIndex().row(), TRequestsModel::ColPath)
                  .data()
                  .toString(),
              "/index.html");
}

TEST_F(RequestsViewTest, CopyAsCurlQuotesEveryValueAndLeavesCredentialsOut) {
    Get("/it's/$(touch x).html?q=`id`", "Authorization: Basic YW5uOnMzY3IzdA==\r\nX-Say: 'hi'\r\n");
    ASSERT_TRUE(RowsShown(1));
    Select(0);
    QPushButton* copy = View->findChild<QPushButton*>("btCopyAsCurl");
    ASSERT_TRUE(copy->isEnabled());
    QApplication::clipboard()->clear();
    copy->click();
    const QString command = QApplication::clipboard()->text();
    const QString base = QString("http://localhost:%1").arg(Port);
    EXPECT_TRUE(command.startsWith("curl --path-as-is -g --http1.0 ")) << command.toStdString();
    EXPECT_TRUE(command.endsWith(" '" + base + "/it'\\''s/$(touch x).html?q=`id`'" +
                                 " # PASSWORD stands for the password, which was masked"))
        << command.toStdString();
    EXPECT_TRUE(command.contains(" -u 'ann:PASSWORD' ")) << command.toStdString();
    EXPECT_TRUE(command.contains(" -H 'X-Say: '\\''hi'\\'''")) << command.toStdString();
    EXPECT_FALSE(command.contains("Authorization")) << command.toStdString();
    EXPECT_FALSE(command.contains("YW5uOnMzY3IzdA")) << command.toStdString();
}

TEST_F(RequestsViewTest, ViewLetsGoOfWhatTheRingDropped) {
    TRequestRecordRing ring(3);
    TRequestsModel model(ring);
    for (int i = 0; i < 5; ++i) ring.Add(std::make_shared<TRequestRecord>());
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.RecordAt(0)->Id, 5u);
    EXPECT_EQ(model.RecordAt(2)->Id, 3u);
    for (int i = 0; i < 2; ++i) ring.Add(std::make_shared<TRequestRecord>());
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.RecordAt(0)->Id, 7u);
    EXPECT_EQ(model.RowOf(5), 2);
    EXPECT_EQ(model.RowOf(4), -1);
}

TEST_F(RequestsViewTest, AHiddenViewHoldsNoRecordsAndTakesTheRingAgainWhenShown) {
    Get("/index.html");
    Get("/missing.html");
    ASSERT_TRUE(RowsShown(2));
    auto* views = Window->findChild<QTabWidget*>("pcViews");
    views->setCurrentIndex(0);
    EXPECT_EQ(View->RequestRows->rowCount(), 0);
    Get("/third.html");
    views->setCurrentWidget(View);
    EXPECT_EQ(View->RequestRows->rowCount(), 3);
    EXPECT_EQ(Cell(0, TRequestsModel::ColPath), "/third.html");
}

TEST(RequestDetails, NameTheMailTheRequestSent) {
    TRequestRecord r;
    r.Method = "GET";
    r.Target = "/send.php";
    r.HasProgram = true;
    r.Program.Path = "/usr/bin/php-cgi";
    r.Program.Mail = {"1798215012327-9n1-12.eml"};
    const QString details = RequestDetailsText(r, ExplainRequest(r));
    EXPECT_TRUE(details.contains("caught mail")) << details.toStdString();
    EXPECT_TRUE(details.contains("1798215012327-9n1-12.eml"));
    r.Program.Mail.clear();
    EXPECT_FALSE(RequestDetailsText(r, ExplainRequest(r)).contains("caught mail"));
}

// A request that sent several messages offers each; one that sent none offers
// nothing.
TEST(RequestsViewMail, TheButtonOpensEachMessageTheRequestSent) {
    TRequestRecordRing ring;
    auto sent = std::make_shared<TRequestRecord>();
    sent->Method = "POST";
    sent->Target = "/notify.php";
    sent->HasProgram = true;
    sent->Program.Mail = {"1798215012327-9n1-12.eml", "1798215012400-9n1-12.eml"};
    ring.Add(sent);
    auto quiet = std::make_shared<TRequestRecord>();
    quiet->Method = "GET";
    quiet->Target = "/";
    ring.Add(quiet);
    TRequestsView view(ring);
    view.show();
    QStringList asked;
    QObject::connect(&view, &TRequestsView::ShowMailRequested,
                     [&](const QString& name) { asked << name; });

    ASSERT_TRUE(view.SelectRequest(sent->Id));
    ASSERT_TRUE(view.btShowMail->isVisible());
    EXPECT_EQ(view.btShowMail->text(), "Show caught mail (2)");
    ASSERT_NE(view.btShowMail->menu(), nullptr);
    const auto actions = view.btShowMail->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    actions[1]->trigger();
    EXPECT_EQ(asked, QStringList{"1798215012400-9n1-12.eml"});

    ASSERT_TRUE(view.SelectRequest(quiet->Id));
    EXPECT_FALSE(view.btShowMail->isVisible());
    EXPECT_EQ(view.btShowMail->menu(), nullptr);
}

TEST(RequestsModel, ADebuggedRunIsMarkedInItsRouteAndDetails) {
    TRequestRecordRing ring;
    for (bool debugged : {false, true}) {
        auto r = std::make_shared<TRequestRecord>();
        r->Method = "GET";
        r->Target = "/d.php";
        r->Route = TRouteKind::PHP;
        r->Status = 200;
        r->HasProgram = true;
        r->Program.Path = "/usr/bin/php-cgi";
        r->Program.Debugged = debugged;
        ring.Add(r);
    }
    TRequestsModel model(ring);
    model.Refresh();
    ASSERT_EQ(model.rowCount(), 2);
    // Newest first.
    const auto route = [&](int row) {
        return model.index(row, TRequestsModel::ColRoute).data().toString();
    };
    EXPECT_TRUE(route(0).endsWith(" (debugged)")) << route(0).toStdString();
    EXPECT_FALSE(route(1).contains("debugged")) << route(1).toStdString();
    EXPECT_TRUE(model.index(0, 0).data(TRequestsModel::SearchRole).toString().contains("debugged"));
    const auto details = [&](int row) {
        return RequestDetailsText(*model.RecordAt(row), *model.ExplanationAt(row));
    };
    EXPECT_TRUE(details(0).contains("run under the debugger"));
    EXPECT_FALSE(details(1).contains("debugger"));
}
