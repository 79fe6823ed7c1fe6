#include "server/request_curl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/request_explanation.h"

namespace {

// What the shell hands curl for the command: each argument on a line of its
// own, printed by a stand-in for curl.
std::vector<std::string> ArgumentsAsTheShellReadsThem(const std::string& command) {
    const std::string script =
        "curl() { for a in \"$@\"; do printf '%s\\036' \"$a\"; done; }; " + command;
    const std::string run = "bash -c " + ShellQuoted(script);
    std::vector<std::string> args;
    FILE* pipe = ::popen(run.c_str(), "r");
    if (!pipe) return args;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\036', start)) != std::string::npos; start = end + 1)
        args.push_back(out.substr(start, end - start));
    return args;
}

}  // namespace

TEST(RequestCurl, EveryValueReachesCurlUnchangedAndNoCredentialsGoAlong) {
    TRequestRecord r;
    r.Method = "POST";
    r.Version = "HTTP/1.1";
    r.Target = "/it's/$(touch /tmp/pwned)/../a.php?q=`id`&x='y'";
    r.RequestHeaders.Lines = {"Host: localhost:8080", "Authorization: Basic ********",
                              "X-Note: \"$HOME\" and 'quotes'", "Content-Length: 11"};
    r.RequestBody.Text = "a=1&b='$(x)'";
    const std::string command = CurlCommand(r, "http://localhost:8080");
    EXPECT_EQ(command.find("Authorization"), std::string::npos);

    const std::vector<std::string> expected = {
        "--path-as-is",
        "-X",
        "POST",
        "-H",
        "Host: localhost:8080",
        "-H",
        "X-Note: \"$HOME\" and 'quotes'",
        "--data-raw",
        "a=1&b='$(x)'",
        "http://localhost:8080/it's/$(touch /tmp/pwned)/../a.php?q=`id`&x='y'",
    };
    EXPECT_EQ(ArgumentsAsTheShellReadsThem(command), expected) << command;
}

TEST(RequestCurl, NoRecordedTextMakesCurlReadAFileOrAskAnotherHost) {
    // curl reads a file for a header or data value that begins with "@", and
    // takes what stands before an "@" in the URL's authority as a user name.
    TRequestRecord r;
    r.Method = "POST";
    r.Version = "HTTP/1.1";
    r.Target = "@evil.example/x";
    r.RequestHeaders.Lines = {"Host: localhost", "@/etc/passwd"};
    r.RequestBody.Text = "@/etc/shadow";
    const std::vector<std::string> expected = {
        "--path-as-is",
        "-X",
        "POST",
        "-H",
        "Host: localhost",
        "--data-raw",
        "@/etc/shadow",
        "--request-target",
        "@evil.example/x",
        "http://localhost/",
    };
    EXPECT_EQ(ArgumentsAsTheShellReadsThem(CurlCommand(r, "http://localhost")), expected);
}

TEST(RequestCurl, MethodsVersionsAndBodiesThatCannotBeGiven) {
    struct Case {
        const char* name;
        std::string method, version, body;
        uint64_t cut;
        std::string expected;
    };
    const Case kCases[] = {
        {"plain GET", "GET", "HTTP/1.1", "", 0, "curl --path-as-is 'http://h/p'"},
        {"HEAD", "HEAD", "HTTP/1.1", "", 0, "curl --path-as-is --head 'http://h/p'"},
        {"HTTP/1.0", "GET", "HTTP/1.0", "", 0, "curl --path-as-is --http1.0 'http://h/p'"},
        {"cut body", "POST", "HTTP/1.1", "abc", 5,
         "curl --path-as-is -X 'POST' 'http://h/p' # the body (8 bytes) cannot be given here"},
        {"body with a NUL", "POST", "HTTP/1.1", std::string("a\0b", 3), 0,
         "curl --path-as-is -X 'POST' 'http://h/p' # the body (3 bytes) cannot be given here"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TRequestRecord r;
        r.Method = c.method;
        r.Version = c.version;
        r.Target = "/p";
        r.RequestBody.Text = c.body;
        r.RequestBody.CutBytes = c.cut;
        EXPECT_EQ(CurlCommand(r, "http://h"), c.expected);
    }
}

TEST(FailedRequestLookup, FindsTheLastRequestOfThatTargetSinceTheLoadBeganWhenItFailed) {
    TRequestRecordRing ring;
    const auto add = [&](const char* target, int status, int64_t time) {
        auto r = std::make_shared<TRequestRecord>();
        r->Target = target;
        r->Status = status;
        r->TimeUnixMs = time;
        r->Route = TRouteKind::File;
        ring.Add(r);
    };
    add("/bad.php", 500, 1000);    // id 1, before the load
    add("/bad.php", 500, 2500);    // id 2
    add("/slow.php", 500, 1500);   // id 3, began before id 2 and ended after it
    add("/other.php", 404, 2700);  // id 4
    EXPECT_EQ(FindFailedRequest(ring, "/bad.php", 2000), 2u);
    EXPECT_EQ(FindFailedRequest(ring, "/bad.php", 3000), 0u);
    EXPECT_EQ(FindFailedRequest(ring, "/slow.php", 1400), 3u);
    EXPECT_EQ(FindFailedRequest(ring, "/nothing", 0), 0u);
    // Refused first, then answered once the credentials came: nothing to explain.
    add("/bad.php", 200, 2600);  // id 5
    EXPECT_EQ(FindFailedRequest(ring, "/bad.php", 2000), 0u);
}
