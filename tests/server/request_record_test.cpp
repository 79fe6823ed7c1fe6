#include "server/request_record.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/http_request_info.h"
#include "engine/http_response_info.h"
#include "server/server_limits.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

std::shared_ptr<TRequestRecord> RecordWithBody(std::size_t bytes) {
    auto record = std::make_shared<TRequestRecord>();
    record->RequestBody.Assign(std::string(bytes, 'b'), bytes);
    return record;
}

// Every text a record keeps, for looking for what must not be there.
std::string EverythingKept(const TRequestRecord& r) {
    std::string all = r.Target + r.Path + r.CredentialUser + r.RequestBody.Text +
                      r.Program.Input.Text + r.Program.HeaderBlock.Text + r.Program.Output.Text;
    for (const TKeptLines* lines :
         {&r.RequestHeaders, &r.ResponseHeaders, &r.Program.Environment, &r.Program.ErrorLines})
        for (const std::string& line : lines->Lines) all += line + "\n";
    return all;
}

}  // namespace

TEST(RequestRecord, KeptTextsAndLinesStopAtTheirBoundAndCountTheRest) {
    TKeptText text;
    text.Assign("abcdef", 4);
    EXPECT_EQ(text.Text, "abcd");
    EXPECT_EQ(text.CutBytes, 2u);
    EXPECT_EQ(text.TotalBytes(), 6u);

    TKeptLines lines;
    for (const char* line : {"one", "two", "three", "four"}) lines.Add(line, 8);
    // "three" only fits in part; "four" finds no room at all.
    EXPECT_EQ(lines.Lines, (std::vector<std::string>{"one", "two", "th"}));
    EXPECT_EQ(lines.CutLines, 1u);
    EXPECT_EQ(lines.CutBytes, 3u + 4u);
}

TEST(RequestRecord, CredentialsAreMaskedInHeaderLinesAndTheEnvironment) {
    struct Case {
        const char* given;
        const char* masked;
    };
    const Case kHeaders[] = {
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ********"},
        {"authorization:Bearer abc.def", "authorization: Bearer ********"},
        {"Authorization: dXNlcjpwYXNz", "Authorization: ********"},
        {"Proxy-Authorization: Basic eDp5", "Proxy-Authorization: Basic ********"},
        {"X-Authorization-Hint: Basic eDp5", "X-Authorization-Hint: Basic eDp5"},
        {"Host: localhost", "Host: localhost"},
    };
    for (const Case& c : kHeaders) EXPECT_EQ(MaskedHeaderLine(c.given), c.masked) << c.given;

    const Case kEnvironment[] = {
        {"HTTP_AUTHORIZATION=Basic dXNlcjpwYXNz", "HTTP_AUTHORIZATION=Basic ********"},
        {"PHP_AUTH_PW=pass word", "PHP_AUTH_PW=********"},
        {"PHP_AUTH_USER=user", "PHP_AUTH_USER=user"},
        {"XPHP_AUTH_PW=1", "XPHP_AUTH_PW=1"},
    };
    for (const Case& c : kEnvironment)
        EXPECT_EQ(MaskedEnvironmentEntry(c.given), c.masked) << c.given;
}

TEST(RequestRecorder, TraceKeepsWhatTheRequestWentThroughWithoutTheSecrets) {
    TRequestRecordRing ring;
    TRequestRecorder recorder(ring, 64);
    const std::string token = "dXNlcjpzM2NyM3Q=";  // user:s3cr3t
    {
        auto trace = recorder.BeginRequest();
        TIdHTTPRequestInfo request;
        request.ClientAddress = "127.0.0.1";
        request.RequestMethod = "POST";
        request.ProtocolVersion = "HTTP/1.1";
        request.RequestPath = "/form.php";
        request.HeaderLines.Add("Host: localhost");
        request.HeaderLines.Add("Authorization: Basic " + token);
        request.FormText = std::string(100, 'x');
        request.HasCredentials = true;
        request.CredentialUser = "user";
        request.CredentialPassword = "s3cr3t";
        trace->RequestRead(request, "/form.php?a=1", 40000);

        TRequestRoute route;
        route.Kind = TRouteKind::PHP;
        route.Note = TRouteNote::FrontController;
        route.Path = "/srv/www/form.php";
        route.Detail = "/form.php";
        route.Steps = {"no file /form", "no folder", "front controller /form.php (FALLBACK)"};
        TraceRoute(trace.get(), route, "/srv/www");

        const std::vector<std::string> environment = {"HTTP_AUTHORIZATION=Basic " + token,
                                                      "PHP_AUTH_PW=s3cr3t", "QUERY_STRING=a=1"};
        const std::vector<std::string> errors = {"PHP Warning:  something"};
        TIdProgramRun run;
        run.Program = "/usr/bin/php-cgi";
        run.Environment = &environment;
        run.Input = "a=1";
        run.Output = "Status: 201 Created\r\nContent-Type: text/plain\r\n\r\nbody";
        run.ErrorLines = &errors;
        run.StartUs = 1;  // before the trace began: counted as its start
        trace->ProgramRan(run);

        TIdHTTPResponseInfo response;
        response.SetStatus(201);
        response.HeaderSent = true;
        response.HeaderLines.Add("Content-Type: text/plain");
        trace->Answered(response, 123);
    }
    ASSERT_EQ(ring.Count(), 1u);
    const auto r = ring.Records().front();
    EXPECT_EQ(r->Id, 1u);
    EXPECT_EQ(r->ClientPort, 40000);
    EXPECT_EQ(r->Target, "/form.php?a=1");
    EXPECT_EQ(r->RequestBody.Text.size(), 64u);
    EXPECT_EQ(r->RequestBody.CutBytes, 36u);
    EXPECT_EQ(r->Route, TRouteKind::PHP);
    EXPECT_EQ(r->Note, TRouteNote::FrontController);
    EXPECT_EQ(r->File, "/srv/www/form.php");
    EXPECT_EQ(r->RouteDetail, "/form.php");
    EXPECT_EQ(r->RouteSteps.Lines,
              (std::vector<std::string>{"no file /form", "no folder",
                                        "front controller /form.php (FALLBACK)"}));
    EXPECT_EQ(r->Status, 201);
    EXPECT_EQ(r->BytesSent, 123);
    EXPECT_TRUE(r->HasProgram);
    EXPECT_TRUE(r->Program.HeaderFound);
    EXPECT_EQ(r->Program.HeaderBlock.Text, "Status: 201 Created\r\nContent-Type: text/plain");
    EXPECT_EQ(r->Program.Output.Text, "body");
    EXPECT_EQ(r->Program.FirstByteUs, -1);
    EXPECT_EQ(r->Program.StartUs, 0);
    EXPECT_EQ(r->CredentialUser, "user");

    const std::string all = EverythingKept(*r);
    EXPECT_EQ(all.find(token), std::string::npos);
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
    EXPECT_NE(all.find("Authorization: Basic ********"), std::string::npos);
    EXPECT_NE(all.find("PHP_AUTH_PW=********"), std::string::npos);
}

TEST(RequestRecorder, ABodyKeptInAStreamIsReadFromItsStartAndTheStreamLeftWhereItWas) {
    TRequestRecordRing ring;
    TRequestRecorder recorder(ring, 8);
    TIdHTTPRequestInfo request;
    request.BodyStream = std::make_unique<TMemoryStream>(std::string("0123456789abc"));
    request.BodyStream->SetPosition(5);
    recorder.BeginRequest()->RequestRead(request, "/", 1);
    ASSERT_EQ(ring.Count(), 1u);
    EXPECT_EQ(ring.Records()[0]->RequestBody.Text, "01234567");
    EXPECT_EQ(ring.Records()[0]->RequestBody.CutBytes, 5u);
    EXPECT_EQ(request.BodyStream->Position(), 5);
}

TEST(RequestRecorder, ConnectionThatSentNoRequestLeavesNoRecord) {
    TRequestRecordRing ring;
    TRequestRecorder recorder(ring);
    recorder.BeginRequest().reset();
    EXPECT_EQ(ring.Count(), 0u);
    // A request refused before it was read whole is still one to show.
    recorder.BeginRequest()->Rejected(400, "a malformed request line", "GET /a b HTTP/1.1");
    ASSERT_EQ(ring.Count(), 1u);
    const auto r = ring.Records()[0];
    EXPECT_EQ(r->Route, TRouteKind::BadRequest);
    EXPECT_EQ(r->Method, "GET");
    EXPECT_EQ(r->Target, "/a b");
    EXPECT_EQ(r->Version, "HTTP/1.1");
}

TEST(RequestRecordRing, DropsTheOldestBeyondItsCountOrItsMemory) {
    TRequestRecordRing byCount(3, 1024 * MiB);
    for (int i = 0; i < 5; ++i) byCount.Add(RecordWithBody(10));
    const auto kept = byCount.Records();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front()->Id, 3u);
    EXPECT_EQ(kept.back()->Id, 5u);
    EXPECT_EQ(byCount.OldestId(), 3u);
    ASSERT_EQ(byCount.RecordsAfter(3).size(), 2u);
    EXPECT_EQ(byCount.RecordsAfter(3).front()->Id, 4u);
    EXPECT_TRUE(byCount.RecordsAfter(5).empty());
    EXPECT_EQ(byCount.Find(2), nullptr);
    ASSERT_NE(byCount.Find(4), nullptr);
    EXPECT_EQ(byCount.Find(4)->Id, 4u);

    const std::size_t one = RecordWithBody(100000)->MemoryUsage();
    TRequestRecordRing byMemory(1000, 3 * one + one / 2);
    for (int i = 0; i < 10; ++i) byMemory.Add(RecordWithBody(100000));
    EXPECT_EQ(byMemory.Count(), 3u);
    EXPECT_LE(byMemory.MemoryUsage(), 3 * one + one / 2);
    EXPECT_EQ(byMemory.OldestId(), 8u);
}

// Requests far larger than what a record keeps, from several threads at once:
// the ring stays within its memory bound by its own count and by the heap's.
TEST(RequestRecordRing, ThousandsOfLargeRequestsStayWithinTheMemoryBound) {
    TIdHTTPRequestInfo request;
    request.ClientAddress = "127.0.0.1";
    request.RequestMethod = "POST";
    request.RequestPath = "/upload.php";
    request.FormText = std::string(MiB, 'b');
    // A 1 MiB header block: 256 lines of 4 KiB.
    for (int i = 0; i < 256; ++i)
        request.HeaderLines.Add("X-Filler-" + std::to_string(i) + ": " + std::string(4080, 'h'));
    const std::string output =
        "Content-Type: text/html\r\n" + std::string(MiB, 'o') + "\r\n\r\n" + std::string(MiB, 'p');
    const std::vector<std::string> environment(64, "HTTP_X_FILLER=" + std::string(4096, 'e'));
    const std::vector<std::string> errors(64, std::string(4096, 'w'));
    TIdHTTPResponseInfo response;
    response.HeaderSent = true;
    for (int i = 0; i < 256; ++i)
        response.HeaderLines.Add("X-Back-" + std::to_string(i) + ": " + std::string(4080, 'r'));

    TRequestRecordRing ring;
    TRequestRecorder recorder(ring);
    const auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t heapBefore = heapInUse();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                auto trace = recorder.BeginRequest();
                trace->RequestRead(request, "/upload.php", 1);
                TIdProgramRun run;
                run.Program = "/usr/bin/php-cgi";
                run.Environment = &environment;
                run.Input = request.FormText;
                run.Output = output;
                run.ErrorLines = &errors;
                trace->ProgramRan(run);
                trace->Answered(response, 0);
            }
        });
    for (std::thread& thread : threads) thread.join();
    const std::size_t heapAfter = heapInUse();

    EXPECT_EQ(ring.Records().back()->Id, static_cast<uint64_t>(kThreads * kPerThread));
    EXPECT_GT(ring.Count(), 0u);
    EXPECT_LT(ring.Count(), limits::RequestRecordCount);
    EXPECT_LE(ring.MemoryUsage(), limits::RequestRecordBytes);
    // The ring's own count must not hide memory it does not count.
    EXPECT_LT(heapAfter - heapBefore, limits::RequestRecordBytes)
        << ring.MemoryUsage() << " counted, " << ring.Count() << " records";
    const auto newest = ring.Records().back();
    EXPECT_EQ(newest->RequestBody.Text.size(), limits::RequestRecordFieldBytes);
    EXPECT_EQ(newest->RequestBody.CutBytes, MiB - limits::RequestRecordFieldBytes);
    EXPECT_LE(newest->RequestHeaders.KeptBytes, limits::RequestRecordFieldBytes);
    EXPECT_GT(newest->RequestHeaders.CutLines, 0u);
}
