#include "shell/request_replay_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <iostream>
#include <memory>
#include <optional>

#include "shell/login_dialog.h"
#include "shell/requests_view.h"
#include "shell/server_window.h"
#include "tests/engine/support/raw_client.h"
#include "tests/shell/support/qt_application.h"
#include "tests/shell/support/server_window_on.h"

namespace {

const char* const kPhp = "/usr/bin/php-cgi";

// The pid on the body line of the answers' text: the left side's or the right's.
QString BodyPid(const QString& text, bool right) {
    const QString line = text.section(QStringLiteral("Body\n"), 1).section('\n', 0, 0);
    return (right ? line.section('|', 1) : line.mid(2).section('|', 0, 0)).trimmed();
}

// A server window over a folder of its own with a page that prints its
// process id and says so on standard error, switched on at a port the
// system picks, with the Requests page shown.
class RequestReplayBarTest : public testing::Test {
  protected:
    void SetUp() override {
        Folder.Write("www/index.html", "<html><body>index</body></html>");
        Folder.Write("www/pid.php",
                     "<?php error_log('answered by ' . getmypid()); echo getmypid(), \"\\n\";\n");
        Folder.Write("server.conf", std::string("[CONFIG]\r\nPHP_EXE=") + kPhp + "\r\n");
        Window = ServerWindowOver(Folder);
        Port = SwitchOnAtAFreePort(*Window, 900, 640);
        ASSERT_NE(Port, 0);
        View = Window->findChild<TRequestsView*>("RequestsView");
        ASSERT_NE(View, nullptr);
        Window->findChild<QTabWidget*>("pcViews")->setCurrentWidget(View);
        Bar = View->findChild<TRequestReplayBar*>("RequestReplayBar");
        ASSERT_NE(Bar, nullptr);
    }
    void TearDown() override { Window.reset(); }

    // Sends the request and selects its row, the newest.
    void SendAndSelect(const std::string& request) {
        const std::size_t before = Window->Controller().Requests().Count();
        Exchange(Port, request);
        ASSERT_TRUE(WaitFor([&] { return Window->Controller().Requests().Count() > before; }));
        View->SelectRequest(Window->Controller().Requests().Records().back()->Id);
    }
    // Runs the event loop until the answers of the send just started are shown.
    QString AnswersOf(const std::function<void()>& send) {
        bool shown = false;
        const auto connection =
            QObject::connect(Bar, &TRequestReplayBar::AnswersShown, [&] { shown = true; });
        send();
        const bool done = WaitFor([&] { return shown; });
        QObject::disconnect(connection);
        return done ? Bar->teReplayAnswers->toPlainText() : QString();
    }

    TTempFolder Folder;
    std::unique_ptr<TfmHTTPServerMain> Window;
    TRequestsView* View = nullptr;
    TRequestReplayBar* Bar = nullptr;
    int Port = 0;
};

}  // namespace

TEST_F(RequestReplayBarTest, SendAgainAndCompareWithShowTheAnswersSideBySide) {
    if (access(kPhp, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    EXPECT_FALSE(Bar->btSendAgain->isEnabled()) << "nothing selected yet";
    SendAndSelect("GET /pid.php?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(Bar->btSendAgain->isEnabled());

    // The click comes back at once: the answer arrives later, from the
    // sending thread, while the window goes on.
    const QString again = AnswersOf([&] {
        Bar->btSendAgain->click();
        EXPECT_FALSE(Bar->btSendAgain->isEnabled());
        EXPECT_TRUE(Bar->lbReplay->text().startsWith("Sending GET /pid.php?x=1 again"));
    });
    std::cout << again.toStdString();
    ASSERT_TRUE(again.contains("as recorded") &&
                again.contains("sent again (one php-cgi per request)"))
        << again.toStdString();
    EXPECT_NE(BodyPid(again, false), BodyPid(again, true));
    EXPECT_TRUE(again.contains("answered by " + BodyPid(again, false))) << "recorded stderr";
    EXPECT_TRUE(again.contains("answered by " + BodyPid(again, true))) << "stderr sent again";
    EXPECT_EQ(Bar->lbReplay->text(), "Sent again: 200");
    EXPECT_TRUE(Bar->btSendAgain->isEnabled());

    emit Bar->mnCompareWith->aboutToShow();
    const QList<QAction*> choices = Bar->mnCompareWith->actions();
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0]->text(), "the worker pool");
    const QString first = AnswersOf([&] { choices[0]->trigger(); });
    const QString second = AnswersOf([&] { Bar->CompareWith(TPhpBackendKind::WorkerPool); });
    std::cout << first.toStdString() << second.toStdString();
    EXPECT_TRUE(first.startsWith("  one php-cgi per request") &&
                first.contains("| the worker pool"))
        << first.toStdString();
    EXPECT_EQ(Bar->fmReplayAnswers->windowTitle(),
              "GET /pid.php?x=1 through one php-cgi per request and the worker pool");
    // The same worker answers both compares; each request gets a php-cgi of its own.
    EXPECT_EQ(BodyPid(first, true), BodyPid(second, true));
    EXPECT_NE(BodyPid(first, false), BodyPid(second, false));
    EXPECT_TRUE(first.contains("! answered by " + BodyPid(first, false))) << first.toStdString();
    EXPECT_TRUE(first.contains("| answered by " + BodyPid(first, true))) << first.toStdString();
    // The pool's requests stay off the page: the first, one sent again and
    // one for each compare through the running server.
    EXPECT_EQ(Window->Controller().Requests().Count(), 4u);

    // Kept for the closing note: the page and the answers of a compare.
    View->Refresh();
    EXPECT_TRUE(
        Window->grab().save(QStringLiteral(VESKARA_BINARY_DIR "/replay-requests-page.png")));
    EXPECT_TRUE(Bar->fmReplayAnswers->grab().save(
        QStringLiteral(VESKARA_BINARY_DIR "/replay-compare-answers.png")));
}

TEST_F(RequestReplayBarTest,
       ARequestGoesAgainOnlyWholeWithItsCredentialsGivenAndItsMethodConfirmed) {
    std::vector<std::string> asked;
    std::optional<std::string> credential;
    bool confirm = false;
    int confirmations = 0;
    Bar->AskCredential = [&](const TRequestRecord&, const std::string& maskedLine) {
        asked.push_back(maskedLine);
        return credential;
    };
    Bar->AskConfirmation = [&](const TRequestRecord&) {
        ++confirmations;
        return confirm;
    };
    const auto sentSince = [&](std::size_t before) {
        return Window->Controller().Requests().Count() - before;
    };

    // A body the record cut is never sent, nor asked about.
    SendAndSelect("POST /index.html HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" +
                  std::string(70000, 'a'));
    std::size_t before = Window->Controller().Requests().Count();
    Bar->btSendAgain->click();
    EXPECT_TRUE(
        Bar->lbReplay->text().startsWith("Not sent again: The record kept only 65536 of "
                                         "the body's 70000 bytes"))
        << Bar->lbReplay->text().toStdString();
    EXPECT_EQ(confirmations, 0);

    // Another method than GET and HEAD asks first; a no sends nothing.
    SendAndSelect("POST /index.html HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1");
    before = Window->Controller().Requests().Count();
    Bar->btSendAgain->click();
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(Bar->lbReplay->text(), "Not sent again.");
    confirm = true;
    EXPECT_FALSE(AnswersOf([&] { Bar->btSendAgain->click(); }).isEmpty());
    EXPECT_EQ(confirmations, 2);
    EXPECT_EQ(Window->Controller().Requests().Records().back()->RequestBody.Text, "a=1");
    EXPECT_EQ(sentSince(before), 1u);

    // Masked credentials are asked for, never guessed, and the scheme is offered.
    SendAndSelect("GET /index.html HTTP/1.0\r\nAuthorization: Basic YW5uOm9sZA==\r\n\r\n");
    before = Window->Controller().Requests().Count();
    Bar->btSendAgain->click();
    ASSERT_EQ(asked, std::vector<std::string>{"Authorization: Basic ********"});
    EXPECT_EQ(Bar->lbReplay->text(),
              "Not sent again: the record masked its Authorization, and none was given.");
    EXPECT_EQ(sentSince(before), 0u);
    credential = "Basic " + QByteArray("bob:pw").toBase64().toStdString();
    EXPECT_FALSE(AnswersOf([&] { Bar->btSendAgain->click(); }).isEmpty());
    EXPECT_EQ(Window->Controller().Requests().Records().back()->CredentialUser, "bob");
    EXPECT_EQ(confirmations, 2) << "a GET goes without asking";
}

TEST_F(RequestReplayBarTest, TheCredentialDialogTurnsAUserAndPasswordIntoBasicCredentials) {
    TRequestRecord record;
    record.Method = "GET";
    record.Target = "/private/";
    record.CredentialUser = "ann";
    record.RequestHeaders.Lines = {"Host: localhost:8123", "Authorization: Basic ********"};
    QString host;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TLoginDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        host = dialog->lbHost->text();
        EXPECT_EQ(dialog->edUser->text(), "ann") << "the recorded user is offered";
        dialog->edPassword->setText("secret");
        dialog->OKButton->click();
    });
    const std::optional<std::string> value =
        Bar->AskCredential(record, "Authorization: Basic ********");
    EXPECT_TRUE(host.contains("localhost:8123")) << host.toStdString();
    EXPECT_EQ(value, "Basic " + QByteArray("ann:secret").toBase64().toStdString());
}
