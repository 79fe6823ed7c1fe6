#include "upload/cgi_layer.h"

#include <gtest/gtest.h>

#include <map>

#include "upload/upload_module.h"

namespace {

using upload::TEnvironment;
using upload::TReader;

TEnvironment EnvironmentOf(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const std::string& name) {
        const auto it = variables.find(name);
        return it == variables.end() ? std::string() : it->second;
    };
}

// Hands out input in pieces of at most piece bytes and remembers how much was taken.
struct TFakeInput {
    std::string Bytes;
    std::size_t Piece = 1 << 20;
    std::size_t Position = 0;
    TReader Reader() {
        return [this](char* buffer, std::size_t count) -> std::int64_t {
            const std::size_t n = std::min({count, Piece, Bytes.size() - Position});
            Bytes.copy(buffer, n, Position);
            Position += n;
            return static_cast<std::int64_t>(n);
        };
    }
};

TEST(CgiRequest, TakesContentTypeAndLengthFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string type;
        std::int64_t length;
    };
    const Case kCases[] = {
        {"plain names",
         {{"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "12"}},
         "text/plain",
         12},
        {"HTTP_ names win",
         {{"HTTP_CONTENT_TYPE", "a/b"},
          {"CONTENT_TYPE", "c/d"},
          {"HTTP_CONTENT_LENGTH", "7"},
          {"CONTENT_LENGTH", "9"}},
         "a/b",
         7},
        {"empty HTTP_ names fall back",
         {{"HTTP_CONTENT_TYPE", ""},
          {"CONTENT_TYPE", "c/d"},
          {"HTTP_CONTENT_LENGTH", ""},
          {"CONTENT_LENGTH", "9"}},
         "c/d",
         9},
        {"no length", {}, "", -1},
        {"length not a number", {{"CONTENT_LENGTH", "abc"}}, "", -1},
        {"length with trailing text", {{"CONTENT_LENGTH", "12x"}}, "", -1},
        {"length beyond 64 bits", {{"CONTENT_LENGTH", "99999999999999999999"}}, "", -1},
        {"negative length", {{"CONTENT_LENGTH", "-5"}}, "", -5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TFakeInput input;
        upload::TWebRequest request(EnvironmentOf(c.variables), input.Reader());
        EXPECT_EQ(request.ContentType(), c.type);
        EXPECT_EQ(request.ContentLength(), c.length);
        EXPECT_EQ(input.Position, 0u);
    }
}

TEST(CgiRequest, ReadsContentUpToContentLengthFromPiecewiseInput) {
    struct Case {
        const char* name;
        std::string length;
        std::string content;
        std::size_t taken;
    };
    const Case kCases[] = {
        {"stops at the length", "5", "abcde", 5},
        {"input ends first", "20", "abcdefgh", 8},
        {"no length reads nothing", "", "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TFakeInput input{"abcdefgh", 3};
        upload::TWebRequest request(EnvironmentOf({{"CONTENT_LENGTH", c.length}}), input.Reader());
        EXPECT_EQ(request.Content(), c.content);
        EXPECT_EQ(input.Position, c.taken);
    }
}

TEST(HeaderFieldSplitter, SplitsSkipsBlanksAndKeepsQuotedStretches) {
    struct Case {
        const char* name;
        std::string text;
        bool decode;
        bool strip;
        std::vector<std::string> fields;
    };
    const Case kCases[] = {
        {"content type",
         "multipart/form-data; boundary=abc",
         false,
         false,
         {"multipart/form-data", "boundary=abc"}},
        {"quotes kept", "form-data; name=\"a;b\"", false, false, {"form-data", "name=\"a;b\""}},
        {"quotes stripped",
         "form-data; name=\"a;b\"; filename=\"x y.txt\"",
         false,
         true,
         {"form-data", "name=a;b", "filename=x y.txt"}},
        {"line breaks separate", "a=1\r\n  b=2\nc=3", false, false, {"a=1", "b=2", "c=3"}},
        {"empty fields dropped", ";;  ; a ;", false, false, {"a "}},
        {"decoding on request", "name=a%20b%3B", true, false, {"name=a b;"}},
        {"no decoding by default", "name=a%20b", false, false, {"name=a%20b"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> fields;
        upload::ExtractHeaderFields(";", " ", c.text, fields, c.decode, c.strip);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(CgiResponse, WritesStatusBlockOnlyWhenTheProtocolIsSet) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string output;
    };
    const std::string message = "Content-type is not \"multipart/form-data\".";
    const std::string block = "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(message.size()) + "\r\nContent:\r\n\r\n";
    const Case kCases[] = {
        {"GET with protocol",
         {{"REQUEST_METHOD", "GET"}, {"SERVER_PROTOCOL", "HTTP/1.1"}},
         block + message},
        {"protocol from HTTP_SERVER_PROTOCOL",
         {{"HTTP_SERVER_PROTOCOL", "HTTP/1.0"}},
         block + message},
        {"no protocol", {{"REQUEST_METHOD", "GET"}}, message},
        {"url-encoded form",
         {{"REQUEST_METHOD", "POST"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", "3"}},
         block + message},
        {"multipart without boundary",
         {{"CONTENT_TYPE", "multipart/form-data"}, {"CONTENT_LENGTH", "3"}},
         message},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TFakeInput input{"a=b"};
        std::string output;
        upload::TwmUpload module;
        const int code =
            upload::RunCGIApplication(module, EnvironmentOf(c.variables), input.Reader(),
                                      [&output](const char* data, std::size_t count) {
                                          output.append(data, count);
                                          return true;
                                      });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(output, c.output);
    }
}

TEST(CgiResponse, FailedWriteGivesFailingExitCode) {
    TFakeInput input;
    upload::TwmUpload module;
    EXPECT_NE(upload::RunCGIApplication(module, EnvironmentOf({}), input.Reader(),
                                        [](const char*, std::size_t) { return false; }),
              0);
}

}  // namespace
