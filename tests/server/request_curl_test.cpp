#include "server/request_curl.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "live_server.h"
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

// An interactive bash on a pseudo-terminal, pasted into as a terminal does:
// the text inside bracketed-paste marks, then Enter.
class PastedShell {
  public:
    explicit PastedShell(const std::string& folder) : FFolder(folder) {
        FPid = ::forkpty(&FMaster, nullptr, nullptr, nullptr);
        if (FPid == 0) {
            ::setenv("TERM", "xterm", 1);
            ::setenv("PS1", "ready> ", 1);
            ::setenv("HOME", folder.c_str(), 1);
            ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr);
            ::_exit(127);
        }
    }
    ~PastedShell() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FMaster >= 0) ::close(FMaster);
    }

    // Types a line and waits for the prompt that follows it.
    bool Type(const std::string& line) {
        Write(line + "\r");
        return WaitFor([&] { return FOutput.size() >= 2 * 7 && Prompted(); });
    }
    void Paste(const std::string& text) { Write("\033[200~" + text + "\033[201~\r"); }

    // Reads the terminal until done() holds; false after a generous time-out.
    template <typename Done>
    bool WaitFor(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{FMaster, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(FMaster, buffer, sizeof(buffer));
                if (n <= 0) return done();
                FOutput.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    bool Prompted() {
        const std::size_t at = FOutput.rfind("ready> ");
        if (at == std::string::npos || at < FSeen) return false;
        FSeen = at + 1;
        return true;
    }

  private:
    void Write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(FMaster, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string FFolder;
    int FMaster = -1;
    pid_t FPid = -1;
    std::string FOutput;
    std::size_t FSeen = 0;
};

struct PasteOutcome {
    bool plantedRan = false;
    bool curlRan = false;
    std::vector<std::string> curlArguments;
};

// Pastes command into an interactive shell in which curl only writes down its
// arguments, and tells what ran: curl, or the command planted in the request.
PasteOutcome PasteIntoTerminal(const std::string& command, const std::string& folder) {
    PasteOutcome outcome;
    const std::string planted = folder + "/planted";
    const std::string called = folder + "/curl-arguments";
    std::filesystem::remove(planted);
    std::filesystem::remove(called);
    PastedShell shell(folder);
    if (!shell.WaitFor([&] { return shell.Prompted(); })) return outcome;
    if (!shell.Type("curl() { for a in \"$@\"; do printf '%s\\036' \"$a\"; done > " + called +
                    "; }"))
        return outcome;
    shell.Paste(command);
    shell.WaitFor(
        [&] { return std::filesystem::exists(planted) || std::filesystem::exists(called); });
    // Whatever comes after curl in the same paste would run now.
    if (std::filesystem::exists(called)) shell.Type("true");
    outcome.plantedRan = std::filesystem::exists(planted);
    outcome.curlRan = std::filesystem::exists(called);
    if (outcome.curlRan) {
        FILE* f = std::fopen(called.c_str(), "rb");
        std::string out;
        char buffer[4096];
        for (std::size_t n; f && (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;)
            out.append(buffer, n);
        if (f) std::fclose(f);
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\036', start)) != std::string::npos; start = end + 1)
            outcome.curlArguments.push_back(out.substr(start, end - start));
    }
    return outcome;
}

// The quoting of old: plain single quotes around every byte.
std::string SingleQuotedOnly(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

TEST(RequestCurl, ControlBytesPastedIntoATerminalRunNothing) {
    // Ctrl-C drops the line typed so far, whatever the quotes; ESC [201~ ends the
    // bracketed paste early, and Ctrl-U then clears the line the same way. The
    // rest of the text then runs as a command of its own.
    struct Case {
        const char* name;
        std::string header, body;
    };
    TempFolder tmp;
    const std::string touch = "touch " + tmp.Path() + "/planted\r";
    const Case kCases[] = {
        // The shell drops the first byte after Ctrl-C; the spaces give it one.
        {"Ctrl-C in the body", "X-A: 1", "a=1\x03  " + touch},
        {"end of paste in a header", "X-A: \x1b[201~\x15" + touch, "a=1"},
        {"C1 and invalid UTF-8 beside them", "X-A: \xc2\x9b\xff\xe2\x82\xac",
         "a=\x1b]0;t\x07\x03  " + touch},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TRequestRecord r;
        r.Method = "POST";
        r.Version = "HTTP/1.1";
        r.Target = "/p";
        r.RequestHeaders.Lines = {c.header};
        r.RequestBody.Text = c.body;
        const std::string command = CurlCommand(r, "http://h");
        for (unsigned char b : command) EXPECT_TRUE(b >= 0x20 && b < 0x7f) << command;

        const PasteOutcome pasted = PasteIntoTerminal(command, tmp.Path());
        EXPECT_FALSE(pasted.plantedRan) << command;
        ASSERT_TRUE(pasted.curlRan) << command;
        const std::vector<std::string> expected = {
            "--path-as-is", "-g", "-X", "POST", "-H", c.header, "--data-raw", c.body, "http://h/p"};
        EXPECT_EQ(pasted.curlArguments, expected);

        // The same harness with the bytes as they were: the planted command runs.
        if (c.body.find('\x03') != std::string::npos ||
            c.header.find('\x15') != std::string::npos) {
            const std::string raw = "curl -X 'POST' -H " + SingleQuotedOnly(c.header) +
                                    " --data-raw " + SingleQuotedOnly(c.body) + " 'http://h/p'";
            EXPECT_TRUE(PasteIntoTerminal(raw, tmp.Path()).plantedRan) << raw;
        }
    }
}

TEST(RequestCurl, MaskedCredentialsBecomeAPlaceholderThatSaysSo) {
    TRequestRecord r;
    r.Method = "GET";
    r.Version = "HTTP/1.1";
    r.Target = "/a[1-2]{x,y}";
    r.RequestHeaders.Lines = {"Host: h", "Authorization: Basic ********"};
    r.HasCredentials = true;
    r.CredentialUser = "admin";
    EXPECT_EQ(CurlCommand(r, "http://h"),
              "curl --path-as-is -g -H 'Host: h' -u 'admin:PASSWORD' 'http://h/a[1-2]{x,y}'"
              " # PASSWORD stands for the password, which was masked");
    r.CredentialUser.clear();
    r.RequestHeaders.Lines = {"Authorization: Basic ********", "Proxy-Authorization: Bearer x"};
    EXPECT_EQ(CurlCommand(r, "http://h"),
              "curl --path-as-is -g -u 'USER:PASSWORD' 'http://h/a[1-2]{x,y}'"
              " # PASSWORD stands for the password, which was masked;"
              " the credentials header was masked and left out");
}

TEST(RequestCurl, EveryValueReachesCurlUnchangedAndNoCredentialsGoAlong) {
    TRequestRecord r;
    r.Method = "POST";
    r.Version = "HTTP/1.1";
    r.Target = "/it's/$(touch /tmp/pwned)/../a.php?q=`id`&x='y'";
    r.RequestHeaders.Lines = {"Host: localhost:8080", "Authorization: Basic ********",
                              "X-Note: \"$HOME\" and 'quotes'", "Content-Length: 11"};
    r.RequestBody.Text = "a=1&b='$(x)'";
    const std::string command = CurlCommand(r, "http://localhost:8080");
    EXPECT_EQ(command.find("Basic"), std::string::npos);

    const std::vector<std::string> expected = {
        "--path-as-is",
        "-g",
        "-X",
        "POST",
        "-H",
        "Host: localhost:8080",
        "-H",
        "X-Note: \"$HOME\" and 'quotes'",
        "-u",
        "USER:PASSWORD",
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
        "-g",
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
        {"plain GET", "GET", "HTTP/1.1", "", 0, "curl --path-as-is -g 'http://h/p'"},
        {"HEAD", "HEAD", "HTTP/1.1", "", 0, "curl --path-as-is -g --head 'http://h/p'"},
        {"HTTP/1.0", "GET", "HTTP/1.0", "", 0, "curl --path-as-is -g --http1.0 'http://h/p'"},
        {"cut body", "POST", "HTTP/1.1", "abc", 5,
         "curl --path-as-is -g -X 'POST' 'http://h/p' # the body (8 bytes) cannot be given here"},
        {"body with a NUL", "POST", "HTTP/1.1", std::string("a\0b", 3), 0,
         "curl --path-as-is -g -X 'POST' 'http://h/p' # the body (3 bytes) cannot be given here"},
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
