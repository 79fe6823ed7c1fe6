#include "headless/request_log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/base/exceptions.h"
#include "live_server.h"

namespace {

std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::shared_ptr<TRequestRecord> FailedPhpRecord() {
    auto r = std::make_shared<TRequestRecord>();
    r->Id = 7;
    r->TimeUnixMs = 1798093519123;  // 2026-12-24T06:25:19.123Z
    r->Method = "GET";
    r->Target = "/bad.php";
    r->Path = "/bad.php";
    r->Route = TRouteKind::PHP;
    r->Status = 500;
    r->HasProgram = true;
    r->Program.Path = "/usr/bin/php-cgi";
    r->Program.HeaderFound = true;
    r->Program.ExitCode = 255;
    r->Program.ErrorLines.Lines = {
        "PHP Parse error:  syntax error, unexpected end of file in /srv/www/bad.php on line 4"};
    return r;
}

}  // namespace

TEST(RequestJsonLine, HoldsTheRecordAndItsExplanation) {
    const nlohmann::json line = nlohmann::json::parse(RequestRecordJsonLine(*FailedPhpRecord()));
    EXPECT_EQ(line["id"], 7);
    EXPECT_EQ(line["time"], "2026-12-24T06:25:19.123Z");
    EXPECT_EQ(line["route"], "PHP");
    EXPECT_EQ(line["status"], 500);
    EXPECT_EQ(line["program"]["exit_code"], 255);
    EXPECT_EQ(line["failed"], true);
    EXPECT_EQ(line["cause"], "php-error");
    EXPECT_EQ(line["facts"]["file"], "/srv/www/bad.php");
    EXPECT_EQ(line["facts"]["line"], "4");
    EXPECT_NE(line["explanation"].get<std::string>().find("on line 4"), std::string::npos);
}

TEST(RequestJsonLine, BytesThatAreNotUtf8AreReplacedAndTheLineStaysJson) {
    auto r = FailedPhpRecord();
    r->Target = "/caf\xe9.php";                                          // Latin-1
    r->RequestBody.Text = std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10);  // binary
    r->RequestHeaders.Lines = {"X-Name: \xc3\x28"};                      // a broken sequence
    r->Program.ErrorLines.Lines.push_back("caf\xc3\xa9");                // valid UTF-8 stays
    const std::string text = RequestRecordJsonLine(*r);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const nlohmann::json line = nlohmann::json::parse(text);  // strict: throws on bad UTF-8
    EXPECT_EQ(line["target"], "/caf\xef\xbf\xbd.php");
    EXPECT_EQ(line["request_body"].get<std::string>().substr(0, 6), "\xef\xbf\xbdPNG");
    EXPECT_EQ(line["program"]["stderr"][1], "caf\xc3\xa9");
}

TEST(RequestLogFile, AppendsOneLinePerRecordToAFileOnlyItsOwnerReads) {
    TempFolder folder;
    const std::string path = folder.Path() + "/requests.jsonl";
    {
        // A queue smaller than one record: each Add waits for the writer.
        TRequestLogFile file(path, 1);
        for (int i = 0; i < 50; ++i) {
            auto r = FailedPhpRecord();
            r->Id = static_cast<uint64_t>(i + 1);
            file.Add(r);
        }
        file.Flush();
        EXPECT_EQ(ReadJsonLines(path).size(), 50u);
        file.Add(FailedPhpRecord());
    }
    const auto lines = ReadJsonLines(path);
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[49]["id"], 50);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second run appends.
    {
        TRequestLogFile again(path);
        again.Add(FailedPhpRecord());
    }
    EXPECT_EQ(ReadJsonLines(path).size(), 52u);
}

TEST(RequestLogFile, AFileThatCannotBeMadeIsRefusedAtOnce) {
    EXPECT_THROW(TRequestLogFile("/nonexistent-folder/requests.jsonl"), EFCreateError);
}

TEST(RequestLogFile, AnExistingFileBecomesPrivateAndNoLinkOrFifoIsFollowed) {
    TempFolder folder;
    const std::string target = folder.Write("target.txt", "kept\n");
    const std::string link = folder.Path() + "/link.jsonl";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_THROW(TRequestLogFile{link}, EFCreateError);
    const std::string fifo = folder.Path() + "/fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(TRequestLogFile{fifo}, EFCreateError);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0777, 0600u);

    // A file that exists keeps its records and loses the others' access.
    const std::string existing = folder.Write("old.jsonl", "");
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    {
        TRequestLogFile file(existing);
        file.Add(FailedPhpRecord());
    }
    ASSERT_EQ(::stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadJsonLines(existing).size(), 1u);
}

TEST(RequestLogFile, EachLineHoldsOnlyItsOwnRecordThoughTheWriterRefillsOneObject) {
    TempFolder folder;
    const std::string path = folder.Path() + "/requests.jsonl";
    {
        TRequestLogFile file(path);
        file.Add(FailedPhpRecord());
        auto plain = std::make_shared<TRequestRecord>();
        plain->Id = 8;
        plain->Target = "/a.html";
        plain->Route = TRouteKind::File;
        plain->Status = 200;
        file.Add(plain);
        auto refused = std::make_shared<TRequestRecord>();
        refused->Id = 9;
        refused->Route = TRouteKind::BadRequest;
        refused->Status = 411;
        refused->RejectRule = "POST without a length.";
        file.Add(refused);
    }
    const auto lines = ReadJsonLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0]["program"].is_object());
    EXPECT_TRUE(lines[1]["program"].is_null());
    EXPECT_EQ(lines[1]["cause"], "none");
    EXPECT_TRUE(lines[1]["facts"].empty());
    EXPECT_EQ(lines[1]["explanation"], "");
    EXPECT_EQ(lines[1]["rule"], "");
    EXPECT_EQ(lines[2]["rule"], "POST without a length.");
    EXPECT_EQ(lines[2]["cause"], "bad-request");
    // The same keys on every line.
    std::vector<std::string> first, second;
    for (const auto& item : lines[0].items()) first.push_back(item.key());
    for (const auto& item : lines[1].items()) second.push_back(item.key());
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
              std::set<std::string>(second.begin(), second.end()));
}
