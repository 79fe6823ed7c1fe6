#include "cgi/cgi_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/platform/file_system.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const std::string kProbe = VESKARA_BINARY_DIR "/tests/probe.exe";

TCGIProcessRequest ProbeRun(const std::string& query, std::string input = "") {
    TCGIProcessRequest r;
    r.Program = kProbe;
    r.Environment = {"QUERY_STRING=" + query, "PATH=/usr/bin:/bin"};
    r.Input = std::move(input);
    return r;
}

std::vector<std::string> LinesWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// Every process of the group that is still running, zombies left out (a killed
// grandchild lingers as one until whoever inherited it reaps it).
int LiveMembersOfGroup(pid_t group) {
    int live = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) continue;
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid, pgrp;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') ++live;
    }
    return live;
}

bool GroupEmptiesWithin(pid_t group, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (LiveMembersOfGroup(group) > 0) {
        if (steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// The run reaps its child; nothing else here starts children.
void ExpectNoChildLeft() {
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/veskara-cgi-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(FPath); }
    const fs::path& Path() const { return FPath; }

  private:
    fs::path FPath;
};

}  // namespace

TEST(CGIProcess, ChildSeesExactlyItsEnvironmentOneArgumentAndOnlyDescriptorsZeroToTwo) {
    auto request = ProbeRun("stderr=first%20warning");
    request.Environment.push_back("ONLY_THIS=1");
    const auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    EXPECT_EQ(r.Output.rfind("Content-Type: text/plain\r\n\r\n", 0), 0u);
    EXPECT_EQ(LinesWith(r.Output, "ARGC "), std::vector<std::string>{"1"});
    EXPECT_EQ(LinesWith(r.Output, "ARG "), std::vector<std::string>{kProbe});
    EXPECT_EQ(LinesWith(r.Output, "ENV "),
              (std::vector<std::string>{"QUERY_STRING=stderr=first%20warning", "PATH=/usr/bin:/bin",
                                        "ONLY_THIS=1"}));
    EXPECT_EQ(LinesWith(r.Output, "FD "), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(r.ErrorLines, std::vector<std::string>{"first warning"});
    EXPECT_EQ(r.Output.find("first warning"), std::string::npos);
    EXPECT_TRUE(WIFEXITED(r.WaitStatus));
    ExpectNoChildLeft();
}

TEST(CGIProcess, LargeInputReachesChildWholeWhileItFloodsOutput) {
    std::string input(20u << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    auto request = ProbeRun("flood=8", input);
    // Headerless flood and echo, all kept in memory to be compared here.
    request.OutputMemoryBound = 64u << 20;
    const auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    const std::size_t at = r.Output.find("INPUT\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(LinesWith(r.Output, "INPUT-LENGTH "),
              std::vector<std::string>{std::to_string(input.size())});
    EXPECT_TRUE(r.Output.compare(at + 6, std::string::npos, input) == 0);
    EXPECT_EQ(r.Output.find_first_not_of('f'), 8u << 20);
    ExpectNoChildLeft();
}

TEST(CGIProcess, BodyFromAFileReachesTheChildWholeBeforeTheText) {
    std::string body(20u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13) >> 2);
    const int fd = CreateUnlinkedTempFile();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteWhole(fd, body), 0);
    TFileStream file(fd, static_cast<int64_t>(body.size()));
    auto request = ProbeRun("", "&q=1");
    request.InputBody = &file;
    request.OutputMemoryBound = 64u << 20;
    const auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    const std::size_t at = r.Output.find("INPUT\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(LinesWith(r.Output, "INPUT-LENGTH "),
              std::vector<std::string>{std::to_string(body.size() + 4)});
    EXPECT_TRUE(r.Output.compare(at + 6, std::string::npos, body + "&q=1") == 0);
}

TEST(CGIProcess, BinaryOutputArrivesByteForByte) {
    const auto r =
        RunCGIProcess(ProbeRun("binary=70000&header=Content-Type:%20image/png%0D%0A%0D%0A"));
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    const std::string head = "Content-Type: image/png\r\n\r\n";
    ASSERT_EQ(r.Output.size(), head.size() + 70000);
    EXPECT_EQ(r.Output.substr(0, head.size()), head);
    for (std::size_t i = 0; i < 70000; ++i)
        ASSERT_EQ(static_cast<unsigned char>(r.Output[head.size() + i]), i & 0xff) << i;
}

std::string ReadWhole(TStream& stream) {
    std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    std::size_t have = 0;
    while (have < bytes.size()) {
        const std::size_t n = stream.Read(bytes.data() + have, bytes.size() - have);
        if (n == 0) break;
        have += n;
    }
    bytes.resize(have);
    return bytes;
}

TEST(CGIProcess, OutputPastTheMemoryBoundKeepsItsHeaderAndGoesOnInAFile) {
    auto request =
        ProbeRun("binary=300000&header=Content-Type:%20image/png%0D%0AX-A:%201%0D%0A%0D%0A");
    request.OutputMemoryBound = 65536;
    const auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    const std::string head = "Content-Type: image/png\r\nX-A: 1\r\n\r\n";
    EXPECT_EQ(r.Output, head);
    EXPECT_EQ(r.OutputBytes, head.size() + 300000);
    ASSERT_TRUE(r.OutputFile);
    const std::string body = ReadWhole(*r.OutputFile);
    ASSERT_EQ(body.size(), 300000u);
    for (std::size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), i & 0xff) << i;

    // A header block that alone outgrows the bound is no header block.
    request = ProbeRun("flood=1");
    request.OutputMemoryBound = 65536;
    const auto flood = RunCGIProcess(request);
    ASSERT_EQ(flood.Outcome, TCGIProcessOutcome::Finished);
    EXPECT_EQ(flood.Output, "");
    EXPECT_FALSE(flood.OutputFile);
    EXPECT_GT(flood.OutputBytes, 1u << 20);
    ExpectNoChildLeft();
}

TEST(CGIProcess, AnEndlessWriterIsStoppedAtTheFirstBoundItPassesAndItsRoomComesBack) {
    struct Case {
        const char* name;
        uint64_t budgetBound, answerBound;
        int error;  // what OverBound stands for
        const char* reason;
    };
    const Case kCases[] = {
        {"the server's spool bound", 1u << 20, uint64_t(1) << 40, ENOSPC,
         "the server's temporary space is full"},
        {"the answer's own bound", UINT64_MAX, 3u << 20, EFBIG,
         "it wrote more than 3145728 bytes, the most one answer may hold"},
        {"an answer bound below the memory bound", UINT64_MAX, 1000, EFBIG,
         "it wrote more than 1000 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<TIdSpoolBudget>(c.budgetBound);
        // Far more than either bound, with a time-out that never comes first.
        auto request = ProbeRun("endless=1");
        request.TimeOutMs = 600000;
        request.OutputMemoryBound = 65536;
        request.SpoolBudget = budget;
        request.OutputMaxBytes = c.answerBound;
        const auto r = RunCGIProcess(request);
        ASSERT_EQ(r.Outcome, TCGIProcessOutcome::OverBound);
        EXPECT_EQ(r.SpawnError, c.error);
        EXPECT_NE(r.BoundReason.find(c.reason), std::string::npos) << r.BoundReason;
        EXPECT_FALSE(r.OutputFile);
        EXPECT_LE(budget->Peak(), c.budgetBound);
        EXPECT_EQ(budget->InUse(), 0u);
        EXPECT_TRUE(WIFSIGNALED(r.WaitStatus));
        EXPECT_TRUE(GroupEmptiesWithin(r.ProcessId, milliseconds(10000)));
    }
    ExpectNoChildLeft();

    // Below both bounds the output's file holds its charge until it goes.
    auto budget = std::make_shared<TIdSpoolBudget>(1u << 20);
    auto request = ProbeRun("binary=300000");
    request.OutputMemoryBound = 65536;
    request.SpoolBudget = budget;
    auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    ASSERT_TRUE(r.OutputFile);
    EXPECT_EQ(budget->InUse(), 300000u);
    r.OutputFile.reset();
    EXPECT_EQ(budget->InUse(), 0u);
}

TEST(CGIProcess, StandardErrorIsKeptUpToItsBoundsAndTheRestCounted) {
    struct Case {
        const char* name;
        std::string text;  // written to standard error, percent-encoded for the query
        std::size_t maxLines, maxBytes;
        std::vector<std::string> kept;
        std::size_t dropped;
    };
    const Case kCases[] = {
        {"within both bounds", "a%0Ab%0D%0Ac", 5, 100, {"a", "b", "c"}, 0},
        {"past the line bound", "a%0Ab%0Ac%0Ad", 2, 100, {"a", "b"}, 2},
        {"past the byte bound", "aaaa%0Abbbb%0Acccc", 5, 6, {"aaaa"}, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto request = ProbeRun("stderr=" + c.text);
        request.ErrorLinesKept = c.maxLines;
        request.ErrorBytesKept = c.maxBytes;
        const auto r = RunCGIProcess(request);
        ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
        EXPECT_EQ(r.ErrorLines, c.kept);
        EXPECT_EQ(r.ErrorLinesDropped, c.dropped);
    }
}

TEST(CGIProcess, SleepingChildIsTimedOutWithItsWholeGroupAndItsOutputDiscarded) {
    auto request = ProbeRun("flood=1&grandchild=60000&sleep=60000");
    request.TimeOutMs = 300;
    const auto start = steady_clock::now();
    const auto r = RunCGIProcess(request);
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(r.Outcome, TCGIProcessOutcome::TimedOut);
    EXPECT_TRUE(r.Output.empty());
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(40000));
    EXPECT_TRUE(WIFSIGNALED(r.WaitStatus));
    EXPECT_TRUE(GroupEmptiesWithin(r.ProcessId, milliseconds(10000)));
    ExpectNoChildLeft();
}

TEST(CGIProcess, ChildThatIgnoresLargeInputAndEndsIsAnswered) {
    const auto r = RunCGIProcess(ProbeRun("ignoreinput=1", std::string(4u << 20, 'x')));
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    EXPECT_EQ(LinesWith(r.Output, "INPUT-LENGTH "), std::vector<std::string>{"0"});
    ExpectNoChildLeft();
}

TEST(CGIProcess, ChildThatNeitherReadsNorEndsIsTimedOutDuringTheWrite) {
    auto request = ProbeRun("ignoreinput=1&sleep=60000", std::string(4u << 20, 'x'));
    request.TimeOutMs = 1000;
    const auto start = steady_clock::now();
    const auto r = RunCGIProcess(request);
    EXPECT_EQ(r.Outcome, TCGIProcessOutcome::TimedOut);
    EXPECT_TRUE(r.InputLeft);
    EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
    ExpectNoChildLeft();
}

TEST(CGIProcess, ChildTakingLargeInputSlowerThanTheTimeOutButNeverStallingIsAnswered) {
    // Ten pieces of 32 KiB a fifth of the time-out apart: the hand-over takes
    // twice the time-out, every wait within it a fraction of it.
    const std::string input(10 * 32768, 'u');
    auto request = ProbeRun("slowread=100", input);
    request.TimeOutMs = 500;
    const auto r = RunCGIProcess(request);
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    EXPECT_EQ(LinesWith(r.Output, "INPUT-LENGTH "),
              std::vector<std::string>{std::to_string(input.size())});
    ExpectNoChildLeft();
}

TEST(CGIProcess, GrandchildHoldingTheOutputIsCutOffAfterTheGrace) {
    auto request = ProbeRun("grandchild=60000");
    request.OutputGraceMs = 300;
    const auto start = steady_clock::now();
    const auto r = RunCGIProcess(request);
    const auto took = steady_clock::now() - start;
    ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
    EXPECT_TRUE(r.OutputCut);
    EXPECT_NE(r.Output.find("INPUT-LENGTH 0"), std::string::npos);
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(40000));
    EXPECT_TRUE(GroupEmptiesWithin(r.ProcessId, milliseconds(10000)));
    ExpectNoChildLeft();
}

TEST(CGIProcess, FileNamesWithShellCharactersRunAsTheFileTheyName) {
    TempFolder folder;
    // A shell would create the marker in the working folder, which the child shares.
    const std::string marker = "veskara-pwned-" + std::to_string(getpid());
    const std::vector<std::string> kNames = {"a;touch " + marker + ";.exe", "my probe.exe",
                                             "$(touch " + marker + ").exe",
                                             "`touch " + marker + "`|x&.exe"};
    for (const auto& name : kNames) {
        SCOPED_TRACE(name);
        const fs::path program = folder.Path() / name;
        fs::copy_file(kProbe, program);
        auto request = ProbeRun("");
        request.Program = program.string();
        const auto r = RunCGIProcess(request);
        ASSERT_EQ(r.Outcome, TCGIProcessOutcome::Finished);
        EXPECT_EQ(LinesWith(r.Output, "ARG "), std::vector<std::string>{program.string()});
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(folder.Path() / marker));
    }
    ExpectNoChildLeft();
}

TEST(CGIProcess, ProgramThatCannotStartIsReportedWithItsError) {
    TempFolder folder;
    const fs::path plain = folder.Path() / "plain.exe";
    std::ofstream(plain) << "echo hi\n";
    chmod(plain.c_str(), 0755);
    const fs::path notExecutable = folder.Path() / "data.exe";
    std::ofstream(notExecutable) << "x";
    struct Case {
        std::string program;
        int error;
    };
    const Case kCases[] = {
        {(folder.Path() / "missing.exe").string(), ENOENT},
        {notExecutable.string(), EACCES},
        {folder.Path().string(), EACCES},
        // Without an interpreter line the kernel cannot run it, and no shell
        // is tried in its place.
        {plain.string(), ENOEXEC},
        {std::string(kProbe + std::string("\0x", 2)), ENOENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.program);
        auto request = ProbeRun("");
        request.Program = c.program;
        const auto r = RunCGIProcess(request);
        EXPECT_EQ(r.Outcome, TCGIProcessOutcome::SpawnFailed);
        EXPECT_EQ(r.SpawnError, c.error);
    }
    ExpectNoChildLeft();
}

TEST(CGIProcess, ManyConcurrentRunsAllFinishAndLeaveNothingBehind) {
    const auto countFds = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto fdsBefore = countFds();
    constexpr int kThreads = 16, kRunsEach = 12;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRunsEach; ++i) {
                const std::string input =
                    "thread=" + std::to_string(t) + "&run=" + std::to_string(i);
                const auto r = RunCGIProcess(ProbeRun("stderr=w", input));
                if (r.Outcome == TCGIProcessOutcome::Finished &&
                    LinesWith(r.Output, "FD ") == std::vector<std::string>{"0", "1", "2"} &&
                    r.Output.find("INPUT\n" + input) != std::string::npos &&
                    r.ErrorLines.size() == 1)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads * kRunsEach);
    EXPECT_EQ(countFds(), fdsBefore);
    ExpectNoChildLeft();
}
