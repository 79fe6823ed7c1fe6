// Ranges and revalidation of file answers, over the wire through the dispatcher.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "live_server.h"
#include "raw_client.h"

namespace {

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// Dates the file two minutes back (and half a second), so its date is strong.
void DateBack(const std::string& path) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[0].tv_nsec = 500000000;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileAnswerWire : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = Tmp.Path() + "/www";
        File = Tmp.Write("www/clip.bin", Pattern(1000));
        DateBack(File);
        std::filesystem::create_directories(Tmp.Path() + "/logs");
        Server = std::make_unique<LiveServer>(Root, Tmp.Path() + "/logs");
        Server->Start();
    }
    HttpAnswer Ask(const std::string& method, const std::string& lines) {
        return ParseAnswer(
            Exchange(Server->Port(), method + " /clip.bin HTTP/1.0\r\n" + lines + "\r\n"));
    }

    TempFolder Tmp;
    std::string Root, File;
    std::unique_ptr<LiveServer> Server;
};

TEST_F(FileAnswerWire, AFileAnswerCarriesItsValidatorsAfterTheUsualLines) {
    const HttpAnswer plain = Ask("GET", "");
    EXPECT_EQ(plain.Status, 200);
    EXPECT_EQ(plain.Body, Pattern(1000));
    const std::string etag = HeaderValue(plain, "ETag");
    EXPECT_EQ(etag.front(), '"') << plain.Head;
    EXPECT_EQ(etag.back(), '"');
    EXPECT_NE(HeaderValue(plain, "Last-Modified"), "");
    // The usual lines stand first, in their order; the new ones follow them.
    const std::size_t server = plain.Head.find("\r\nServer: ");
    const std::size_t ranges = plain.Head.find("\r\nAccept-Ranges: bytes\r\nLast-Modified: ");
    ASSERT_NE(server, std::string::npos) << plain.Head;
    ASSERT_NE(ranges, std::string::npos) << plain.Head;
    EXPECT_LT(server, ranges);
    EXPECT_NE(plain.Head.find("\r\nETag: " + etag + "\r\nCache-Control: no-cache\r\n"),
              std::string::npos)
        << plain.Head;
}

TEST_F(FileAnswerWire, RangesAndRevalidationAnswerTheirStatusAndBytes) {
    const HttpAnswer plain = Ask("GET", "");
    const std::string etag = HeaderValue(plain, "ETag");
    const std::string date = HeaderValue(plain, "Last-Modified");
    const std::string all = Pattern(1000);
    struct Case {
        const char* name;
        std::string method, lines;
        int status;
        std::string contentLength, contentRange, body;
    };
    const Case kCases[] = {
        {"first-last", "GET", "Range: bytes=10-19\r\n", 206, "10", "bytes 10-19/1000",
         all.substr(10, 10)},
        {"first-", "GET", "Range: bytes=995-\r\n", 206, "5", "bytes 995-999/1000", all.substr(995)},
        {"-suffix", "GET", "Range: bytes=-3\r\n", 206, "3", "bytes 997-999/1000", all.substr(997)},
        {"unsatisfiable", "GET", "Range: bytes=1000-\r\n", 416, "0", "bytes */1000", ""},
        {"two ranges: the whole file", "GET", "Range: bytes=0-1,5-6\r\n", 200, "1000", "", all},
        {"If-Range with the tag", "GET", "Range: bytes=0-4\r\nIf-Range: " + etag + "\r\n", 206, "5",
         "bytes 0-4/1000", all.substr(0, 5)},
        {"If-Range with another tag", "GET", "Range: bytes=0-4\r\nIf-Range: \"old\"\r\n", 200,
         "1000", "", all},
        {"If-Range with the date", "GET", "Range: bytes=0-4\r\nIf-Range: " + date + "\r\n", 206,
         "5", "bytes 0-4/1000", all.substr(0, 5)},
        {"HEAD ignores the range", "HEAD", "Range: bytes=0-4\r\n", 200, "1000", "", ""},
        {"the same tag", "GET", "If-None-Match: " + etag + "\r\n", 304, "", "", ""},
        {"the same tag on HEAD", "HEAD", "If-None-Match: " + etag + "\r\n", 304, "", "", ""},
        {"the same date", "GET", "If-Modified-Since: " + date + "\r\n", 304, "", "", ""},
        {"another tag, the same date", "GET",
         "If-None-Match: \"old\"\r\nIf-Modified-Since: " + date + "\r\n", 200, "1000", "", all},
        {"not modified before the range", "GET",
         "If-None-Match: " + etag + "\r\nRange: bytes=0-4\r\n", 304, "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = Ask(c.method, c.lines);
        EXPECT_EQ(answer.Status, c.status) << answer.Head;
        EXPECT_EQ(HeaderValue(answer, "Content-Length"), c.contentLength);
        EXPECT_EQ(HeaderValue(answer, "Content-Range"), c.contentRange);
        EXPECT_EQ(answer.Body, c.body);
        EXPECT_EQ(HeaderValue(answer, "ETag"), etag);
        EXPECT_EQ(HeaderValue(answer, "Cache-Control"), "no-cache");
    }
    EXPECT_EQ(Ask("GET", "Range: bytes=1000-\r\n").Head.rfind("HTTP/1.1 416 ", 0), 0u);
}

TEST_F(FileAnswerWire, AnEditedFileIsNeverServedStale) {
    const HttpAnswer before = Ask("GET", "");
    const std::string etag = HeaderValue(before, "ETag");
    const std::string date = HeaderValue(before, "Last-Modified");
    // The same size, rewritten in place: only the time tells the versions apart.
    std::string edited = Pattern(1000);
    edited[0] = 'Z';
    Tmp.Write("www/clip.bin", edited);
    const HttpAnswer byTag = Ask("GET", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(byTag.Status, 200) << byTag.Head;
    EXPECT_EQ(byTag.Body, edited);
    EXPECT_NE(HeaderValue(byTag, "ETag"), etag);
    const HttpAnswer byDate = Ask("GET", "If-Modified-Since: " + date + "\r\n");
    EXPECT_EQ(byDate.Status, 200) << byDate.Head;
    EXPECT_EQ(byDate.Body, edited);
    const HttpAnswer resumed = Ask("GET", "Range: bytes=500-\r\nIf-Range: " + etag + "\r\n");
    EXPECT_EQ(resumed.Status, 200) << resumed.Head;
    EXPECT_EQ(resumed.Body, edited);
}

TEST_F(FileAnswerWire, PartsOfAFileBeyondFourGibibytesAreSentFromTheirOffset) {
    // Sparse: no disk space; the last bytes are written so the part has content.
    const std::string big = Tmp.Write("www/big.bin", "");
    const int64_t size = 5000000000LL;
    {
        std::FILE* f = std::fopen(big.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, size - 4, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("tail", 1, 4, f), 4u);
        std::fclose(f);
    }
    const HttpAnswer answer = ParseAnswer(
        Exchange(Server->Port(), "GET /big.bin HTTP/1.0\r\nRange: bytes=4999999996-\r\n\r\n"));
    EXPECT_EQ(answer.Status, 206) << answer.Head;
    EXPECT_EQ(HeaderValue(answer, "Content-Range"), "bytes 4999999996-4999999999/5000000000");
    EXPECT_EQ(answer.Body, "tail");
}

}  // namespace
