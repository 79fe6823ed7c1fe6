#include "cgi/php_worker_pool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cgi/cgi_output.h"
#include "cgi/php_scan_folder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool ProcessExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// A pool over the real php-cgi with scripts in a folder of the test's own.
class PhpWorkerPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/veskara-pool-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        FSettings.SocketParent = FDir.string();
        WriteFile(FDir / "hello.php", "<?php echo 'hello ', getmypid();");
    }
    void TearDown() override {
        FPool.reset();
        fs::remove_all(FDir);
    }
    void Start(int workers) {
        FSettings.Workers = workers;
        FPool = std::make_unique<TPhpWorkerPool>(
            FSettings, [this](const std::string& line) { FLog.push_back(line); });
        FPool->Start();
    }
    TFastCGIResult Get(const std::string& script, int timeOutMs = 10000,
                       const std::string& method = "GET", std::string_view input = {}) {
        TFastCGIRequest request;
        const std::string file = (FDir / script).string();
        request.Environment = {"GATEWAY_INTERFACE=CGI/1.1",
                               "REQUEST_METHOD=" + method,
                               "SCRIPT_FILENAME=" + file,
                               "SCRIPT_NAME=/" + script,
                               "QUERY_STRING=",
                               "REDIRECT_STATUS=200",
                               "SERVER_PROTOCOL=HTTP/1.1"};
        request.Input = input;
        request.TimeOutMs = timeOutMs;
        return FPool->Run(request);
    }
    std::string Body(const std::string& script) {
        TFastCGIResult result = Get(script);
        EXPECT_EQ(result.Outcome, TFastCGIOutcome::Finished) << result.Reason;
        return SplitCGIOutput(std::move(result.Output)).Body;
    }
    bool Logged(const std::string& part) const {
        for (const auto& line : FLog)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    fs::path FDir;
    TPhpWorkerPoolSettings FSettings;
    std::unique_ptr<TPhpWorkerPool> FPool;
    std::vector<std::string> FLog;
};

}  // namespace

TEST_F(PhpWorkerPoolTest, WorkersServeOnKeptConnectionsAndStopLeavesNoProcessNorSocket) {
    Start(2);
    const std::vector<pid_t> pids = FPool->WorkerPids();
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(ProcessExists(pid));
    const std::string folder = FPool->SocketFolder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Logged("PHP worker pool started: 2 php-cgi worker(s)"));

    // The same process answers again: nothing is started per request.
    const std::string first = Body("hello.php");
    EXPECT_EQ(first.rfind("hello ", 0), 0u);
    const pid_t served = std::stoi(first.substr(6));
    EXPECT_NE(std::find(pids.begin(), pids.end(), served), pids.end());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Body("hello.php").rfind("hello ", 0), 0u);
    EXPECT_EQ(FPool->WorkerPids(), pids);

    FPool->Stop();
    for (pid_t pid : pids) EXPECT_FALSE(ProcessExists(pid)) << pid;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(Logged("PHP worker pool stopped"));
    EXPECT_EQ(Get("hello.php").Outcome, TFastCGIOutcome::Failed);
}

TEST_F(PhpWorkerPoolTest, WorkersSeeNoneOfTheServersEnvironment) {
    setenv("VESKARA_POOL_SECRET", "leaked", 1);
    Start(1);
    unsetenv("VESKARA_POOL_SECRET");
    WriteFile(FDir / "env.php",
              "<?php echo json_encode(getenv()), ' ', getenv('PHP_FCGI_CHILDREN'), ' ', "
              "isset($_SERVER['VESKARA_POOL_SECRET']) ? 'seen' : 'unseen';");
    const std::string body = Body("env.php");
    EXPECT_EQ(body.find("leaked"), std::string::npos) << body;
    EXPECT_NE(body.find(" 0 unseen"), std::string::npos) << body;
}

TEST_F(PhpWorkerPoolTest, AWorkerRunningPastTheTimeOutIsKilledAndReplaced) {
    Start(1);
    WriteFile(FDir / "sleep.php", "<?php sleep(60); echo 'woke';");
    const pid_t before = FPool->WorkerPids()[0];
    const auto start = std::chrono::steady_clock::now();
    const TFastCGIResult result = Get("sleep.php", 300);
    EXPECT_EQ(result.Outcome, TFastCGIOutcome::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(ProcessExists(before));
    EXPECT_NE(FPool->WorkerPids()[0], before);
    EXPECT_TRUE(Logged("replaced (ran past the time-out of 300 ms)"));
    EXPECT_EQ(Body("hello.php").rfind("hello ", 0), 0u);
}

TEST_F(PhpWorkerPoolTest, AWorkerKilledFromOutsideIsReplacedAndTheRequestServed) {
    Start(1);
    const pid_t before = FPool->WorkerPids()[0];
    ASSERT_EQ(Body("hello.php").substr(6), std::to_string(before));
    ASSERT_EQ(kill(before, SIGKILL), 0);
    // Waiting on the pid is not possible here (the pool reaps it), so the test
    // waits until the process is a zombie or gone.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(before) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") break;
        usleep(1000);
    }
    const std::string body = Body("hello.php");
    const pid_t after = FPool->WorkerPids()[0];
    EXPECT_NE(after, before);
    EXPECT_EQ(body, "hello " + std::to_string(after));
    EXPECT_TRUE(Logged("replaced (found gone before its request: pid " + std::to_string(before) +
                       " ended by signal 9"));
}

TEST_F(PhpWorkerPoolTest, AWorkerDyingDuringARequestFailsItWithTheReason) {
    Start(1);
    WriteFile(FDir / "die.php", "<?php echo 'x'; flush(); posix_kill(getmypid(), 9);");
    const pid_t before = FPool->WorkerPids()[0];
    const TFastCGIResult result = Get("die.php");
    EXPECT_EQ(result.Outcome, TFastCGIOutcome::Failed);
    EXPECT_NE(result.Reason.find("pid " + std::to_string(before) + " ended by signal 9"),
              std::string::npos)
        << result.Reason;
    EXPECT_NE(FPool->WorkerPids()[0], before);
    EXPECT_EQ(Body("hello.php").rfind("hello ", 0), 0u);
}

TEST_F(PhpWorkerPoolTest, ARequestFindingNoFreeWorkerInTheWaitingTimeIsBusy) {
    FSettings.WaitMs = 200;
    Start(1);
    // The script says when it runs, so the next request is sent only once the
    // only worker is held: sent earlier, it could take the worker first and
    // leave the sleeping one to give up instead.
    WriteFile(FDir / "sleep.php", "<?php file_put_contents(__DIR__ . '/asleep', '1'); sleep(60);");
    std::thread busy(
        [this] { EXPECT_EQ(Get("sleep.php", 5000).Outcome, TFastCGIOutcome::TimedOut); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(FDir / "asleep") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(FDir / "asleep")) << "the sleeping script never ran";
    // Until its time-out the sleeping request holds the worker, so the next
    // one waits and gives up.
    const TFastCGIResult waited = Get("hello.php");
    EXPECT_EQ(waited.Outcome, TFastCGIOutcome::Busy);
    EXPECT_EQ(waited.Reason, "no PHP worker free within 200 ms");
    busy.join();
    // The time-out clock ran from the moment the worker took the request.
    EXPECT_EQ(Body("hello.php").rfind("hello ", 0), 0u);
}

TEST_F(PhpWorkerPoolTest, AWorkerIsReplacedAfterItsRequestCount) {
    Start(1);
    // The start check was the first request of the first worker.
    const pid_t first = FPool->WorkerPids()[0];
    for (int i = 2; i <= 500; ++i) ASSERT_EQ(Body("hello.php"), "hello " + std::to_string(first));
    const pid_t second = FPool->WorkerPids()[0];
    EXPECT_NE(second, first);
    EXPECT_TRUE(Logged("replaced (served 500 requests)"));
    EXPECT_EQ(Body("hello.php"), "hello " + std::to_string(second));
}

TEST_F(PhpWorkerPoolTest, AnEditedScriptAndAChangedPhpIniAreServedFresh) {
    fs::create_directory(FDir / "ini");
    WriteFile(FDir / "ini" / "php.ini", "memory_limit=17M\n");
    FSettings.PHPIniPath = (FDir / "ini").string();
    Start(1);
    EXPECT_NE(std::find(FPool->WatchedFiles().begin(), FPool->WatchedFiles().end(),
                        (FDir / "ini" / "php.ini").string()),
              FPool->WatchedFiles().end());
    WriteFile(FDir / "page.php", "<?php echo 'one ', ini_get('memory_limit');");
    EXPECT_EQ(Body("page.php"), "one 17M");
    WriteFile(FDir / "page.php", "<?php echo 'two ', ini_get('memory_limit');");
    EXPECT_EQ(Body("page.php"), "two 17M");
    const pid_t before = FPool->WorkerPids()[0];
    WriteFile(FDir / "ini" / "php.ini", "memory_limit=18M\n");
    EXPECT_EQ(Body("page.php"), "two 18M");
    EXPECT_NE(FPool->WorkerPids()[0], before);
    EXPECT_TRUE(Logged("replaced (php.ini changed)"));
}

TEST_F(PhpWorkerPoolTest, ScriptsThatLeaveTheirInputUnreadNeverCostAWorkerNorAnAnswer) {
    // php-cgi ends a kept connection right after a request whose input went
    // past its CONTENT_LENGTH (a query text sent as the input of a GET); a
    // pool that reused it sent the next request into a reset.
    Start(4);
    // Freeing a large array after the answer keeps the worker busy a while
    // before it closes, as a real application's shutdown does.
    WriteFile(FDir / "big.php", "<?php $a = range(1, 300000); echo 'big';");
    const std::vector<pid_t> workers = FPool->WorkerPids();
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                TFastCGIResult result =
                    i % 2 ? Get("hello.php") : Get("big.php", 10000, "GET", "id=7");
                if (result.Outcome != TFastCGIOutcome::Finished) ++failures;
            }
        });
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(FPool->WorkerPids(), workers);
    EXPECT_FALSE(Logged("replaced"));
}

TEST_F(PhpWorkerPoolTest, OnlyFilesPhpReadsReplaceTheWorkers) {
    fs::create_directory(FDir / "ini");
    fs::create_directory(FDir / "conf.d");
    WriteFile(FDir / "ini" / "php.ini", "memory_limit=17M\n");
    WriteFile(FDir / "conf.d" / "10-a.ini", "precision=7\n");
    FSettings.PHPIniPath = (FDir / "ini").string();
    FSettings.ScanFolder =
        std::make_shared<TPhpScanFolder>((FDir / "mirror").string(), (FDir / "conf.d").string());
    Start(1);
    WriteFile(FDir / "page.php", "<?php echo ini_get('memory_limit');");
    ASSERT_EQ(Body("page.php"), "17M");
    // In order: each change stays for the rows after it.
    struct Case {
        const char* name;
        fs::path file;
        const char* text;
        bool replaces;
        const char* served;
    };
    const Case cases[] = {
        {"an editor's backup beside php.ini", "ini/php.ini~", "memory_limit=30M\n", false, "17M"},
        {"a note beside php.ini", "ini/notes.txt", "why 17M\n", false, "17M"},
        {"a note in the scan folder", "conf.d/notes.txt", "memory_limit=31M\n", false, "17M"},
        {"a backup in the scan folder", "conf.d/10-a.ini~", "memory_limit=32M\n", false, "17M"},
        {"a package's leftover in the scan folder", "conf.d/10-a.ini.dpkg-old",
         "memory_limit=33M\n", false, "17M"},
        // Named after php-cgi's interface, read before php.ini.
        {"php-cgi-fcgi.ini", "ini/php-cgi-fcgi.ini", "memory_limit=19M\n", true, "19M"},
        {"a scanned file edited", "conf.d/10-a.ini", "memory_limit=20M\n", true, "20M"},
        {"a new .ini file in the scan folder", "conf.d/30-b.ini", "memory_limit=21M\n", true,
         "21M"},
        {"a file that came to the scan folder edited", "conf.d/30-b.ini", "memory_limit=22M\n",
         true, "22M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t before = FPool->WorkerPids()[0];
        WriteFile(FDir / c.file, c.text);
        EXPECT_EQ(Body("page.php"), c.served);
        EXPECT_EQ(FPool->WorkerPids()[0] != before, c.replaces);
    }
    EXPECT_TRUE(Logged("replaced (php.ini changed)"));
}

TEST_F(PhpWorkerPoolTest, APoolThatCannotStartSaysWhyAndLeavesNothing) {
    FSettings.PhpCgiPath = (FDir / "no-php-cgi").string();
    try {
        Start(2);
        FAIL() << "started";
    } catch (const EPhpWorkerPoolError& e) {
        EXPECT_NE(std::string(e.what()).find("no-php-cgi: No such file or directory"),
                  std::string::npos)
            << e.what();
    }
    // Only the scripts of the test remain: no socket folder.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(FDir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // A program that is no FastCGI responder fails the start check.
    FSettings.PhpCgiPath = "/bin/true";
    EXPECT_THROW(Start(1), EPhpWorkerPoolError);
}
