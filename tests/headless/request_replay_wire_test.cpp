// A recorded request sent again, through the back end that ran it and
// through another, with the two answers side by side.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "cgi/php_worker_pool.h"
#include "engine/strings.h"
#include "live_server.h"
#include "raw_client.h"
#include "server/request_record.h"
#include "server/request_replay.h"

namespace {

const std::string kPhp = "/usr/bin/php-cgi";

}  // namespace

TEST(RequestReplay, APidPageAnswersTheSameUnderThePoolAndAnewUnderOnePhpCgiPerRequest) {
    if (access(kPhp.c_str(), X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    TempFolder tmp;
    tmp.Write("www/pid.php", "<?php echo getmypid(), \"\\n\";\n");
    std::filesystem::create_directories(tmp.Path() + "/logs");
    const std::string root = tmp.Path() + "/www";

    LiveServer pooled(root, tmp.Path() + "/logs");
    TPhpWorkerPoolSettings settings;
    settings.PhpCgiPath = kPhp;
    auto pool = std::make_shared<TPhpWorkerPool>(settings, [](const std::string&) {});
    pool->Start();
    pooled.Runner.SetFastCGI(pool, kPhp);
    TRequestRecordRing ring;
    pooled.Server->RequestTracer = std::make_shared<TRequestRecorder>(ring);
    pooled.Start();
    LiveServer perRequest(root, tmp.Path() + "/logs");
    perRequest.Start();

    Exchange(pooled.Port(), "GET /pid.php?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(ring.Count(), 1u);
    const TReplayPlan plan = PlanReplay(*ring.Records().back());
    ASSERT_TRUE(plan.Ready()) << plan.Refusal;

    const TReplayAnswer pool1 = SendReplay(plan, "127.0.0.1", pooled.Port(), 5000);
    const TReplayAnswer pool2 = SendReplay(plan, "127.0.0.1", pooled.Port(), 5000);
    const TReplayAnswer cgi1 = SendReplay(plan, "127.0.0.1", perRequest.Port(), 5000);
    const TReplayAnswer cgi2 = SendReplay(plan, "127.0.0.1", perRequest.Port(), 5000);
    pooled.Server->SetActive(false);
    perRequest.Server->SetActive(false);
    pooled.Runner.SetFastCGI(nullptr, "");
    pool->Stop();

    for (const TReplayAnswer* a : {&pool1, &pool2, &cgi1, &cgi2}) {
        EXPECT_EQ(a->Error, "");
        EXPECT_EQ(a->Status, 200);
        EXPECT_GT(StrToIntDef(Trim(a->Body), 0), 0) << a->Body;
    }
    const std::string first = CompareAnswers("worker pool", pool1, "one php-cgi per request", cgi1);
    const std::string second =
        CompareAnswers("worker pool", pool2, "one php-cgi per request", cgi2);
    std::cout << first << second;
    EXPECT_EQ(pool1.Body, pool2.Body);
    EXPECT_NE(cgi1.Body, cgi2.Body);
    EXPECT_NE(pool1.Body, cgi1.Body);
    // The differing body line is marked, with both pids on it.
    const std::string pid = Trim(pool1.Body.substr(0, pool1.Body.find('\n')));
    EXPECT_NE(first.find("! " + pid), std::string::npos) << first;
    EXPECT_NE(first.find("| " + Trim(cgi1.Body.substr(0, cgi1.Body.find('\n')))),
              std::string::npos);
}

TEST(RequestReplay, CutBodiesAreRefusedMaskedCredentialsAskedAndOtherMethodsConfirmed) {
    TRequestRecord record;
    record.Method = "POST";
    record.Target = "/form.php";
    record.RequestHeaders.Lines = {"Host: localhost", "Authorization: Basic ********",
                                   "Connection: keep-alive"};
    record.RequestBody.Text = "a=1";

    TReplayPlan plan = PlanReplay(record);
    EXPECT_FALSE(plan.Ready());
    EXPECT_EQ(plan.MissingCredentials, std::vector<std::string>{"Authorization"});
    EXPECT_TRUE(plan.NeedsConfirmation);
    EXPECT_EQ(plan.Raw, "");

    plan = PlanReplay(record, {{"authorization", "Basic YW5uOnB3"}}, true);
    ASSERT_TRUE(plan.Ready());
    EXPECT_EQ(plan.Raw,
              "POST /form.php HTTP/1.0\r\nHost: localhost\r\nAuthorization: Basic YW5uOnB3\r\n"
              "Connection: close\r\n\r\na=1");

    record.Method = "GET";
    record.RequestHeaders.Lines = {"Host: localhost"};
    EXPECT_TRUE(PlanReplay(record).Ready());
    record.RequestBody.CutBytes = 10;
    plan = PlanReplay(record, {}, true);
    EXPECT_FALSE(plan.Ready());
    EXPECT_NE(plan.Refusal.find("kept only 3 of the body's 13 bytes"), std::string::npos)
        << plan.Refusal;
    EXPECT_NE(SendReplay(plan, "127.0.0.1", 1, 100).Error, "");
}

TEST(RequestReplay, HeaderLinesArePairedByNameSoALineOnlyOneAnswerHasMarksItselfAlone) {
    TReplayAnswer left, right;
    left.Status = right.Status = 200;
    left.HeaderLines = {"Content-Type: text/html", "X-Powered-By: PHP/8.2", "Server: Zelmar",
                        "Set-Cookie: a=1", "Set-Cookie: b=2"};
    right.HeaderLines = {"content-type: text/html", "Server: Zelmar", "Set-Cookie: a=1",
                         "Set-Cookie: b=3", "Vary: Accept"};
    const std::string text = CompareAnswers("left", left, "right", right);
    const std::string headers =
        text.substr(text.find("Header lines\n"), text.find("Body\n") - text.find("Header lines\n"));
    std::cout << headers;
    const auto row = [](const std::string& mark, const std::string& a, const std::string& b) {
        std::string cell = a;
        cell.resize(38, ' ');
        return mark + cell + " | " + b + "\n";
    };
    EXPECT_EQ(headers,
              "Header lines\n" + row("! ", "Content-Type: text/html", "content-type: text/html") +
                  row("! ", "X-Powered-By: PHP/8.2", "") +
                  row("  ", "Server: Zelmar", "Server: Zelmar") +
                  row("  ", "Set-Cookie: a=1", "Set-Cookie: a=1") +
                  row("! ", "Set-Cookie: b=2", "Set-Cookie: b=3") + row("! ", "", "Vary: Accept"));
}
