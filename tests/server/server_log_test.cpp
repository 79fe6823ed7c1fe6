#include "server/server_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/base/exceptions.h"
#include "server/server_limits.h"

namespace {

// Records what the log hands over, as a window's queue would.
class RecordingSink : public TServerLogSink {
  public:
    void LogLineAdded(const std::string& line) override { Events.push_back("log " + line); }
    void SessionLineAdded(const std::string& id) override { Events.push_back("+" + id); }
    void SessionLineRemoved(const std::string& id) override { Events.push_back("-" + id); }
    void SessionLinesCleared() override { Events.push_back("clear"); }
    void LogFileFailing(const TLogFileState& state) override {
        FileStates.push_back("failing: " + state.Reason + ", " + std::to_string(state.LinesLost));
    }
    void LogFileWorksAgain(const TLogFileState& ended) override {
        FileStates.push_back("works again, " + std::to_string(ended.LinesLost));
    }
    // Filled under LogLock, so the log itself keeps this safe across threads.
    std::vector<std::string> Events;
    std::vector<std::string> FileStates;
};

class ServerLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veskara-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        std::filesystem::create_directory(Folder + "/logs");
        LogPath = Folder + "/logs/server.log";
        Log.SetSink(&Sink);
        Log.SetLogFilePath(LogPath);
        Log.LogEnabled = true;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    std::string FileText() const {
        std::ifstream in(LogPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string Folder;
    std::string LogPath;
    RecordingSink Sink;
    TServerLog Log;
};

}  // namespace

TEST_F(ServerLogTest, LineGoesToSinkAndFileWithCrLf) {
    Log.LogMessage("Server started");
    Log.LogMessage("GET /index.html from 127.0.0.1:5000");
    EXPECT_EQ(Sink.Events, (std::vector<std::string>{"log Server started",
                                                     "log GET /index.html from 127.0.0.1:5000"}));
    EXPECT_EQ(FileText(), "Server started\r\nGET /index.html from 127.0.0.1:5000\r\n");
}

TEST_F(ServerLogTest, ThreadsLoggingAtOnceGiveWholeLinesInTheSameOrder) {
    constexpr int kThreads = 2;
    constexpr int kLines = 500;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                Log.LogMessage("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               std::string(200, 'a' + t));
            }
        });
    }
    for (auto& th : threads) th.join();

    std::string expected;
    std::vector<int> next(kThreads, 0);
    ASSERT_EQ(Sink.Events.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& event : Sink.Events) {
        std::string line = event.substr(4);
        int t = line[7] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(next[t]++) + " " +
                            std::string(200, 'a' + t));
        expected += line + "\r\n";
    }
    EXPECT_EQ(FileText(), expected);
}

// Lines logged at once are written in groups; every caller must still find
// its own line in the file when it returns, or get the failure of its write.
TEST_F(ServerLogTest, CallersLoggingAtOnceReturnWithTheirLineWrittenOrTheirOwnFailure) {
    constexpr int kThreads = 8;
    constexpr int kLines = 20;
    for (bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere ? "logs folder present" : "logs folder missing");
        if (!folderThere) std::filesystem::remove_all(Folder + "/logs");
        Sink.Events.clear();
        std::atomic<int> missing{0}, failures{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kLines; ++i) {
                    const std::string line = "t" + std::to_string(t) + " n" + std::to_string(i);
                    try {
                        Log.LogMessage(line);
                        if (FileText().find(line + "\r\n") == std::string::npos) ++missing;
                    } catch (const EInOutError& e) {
                        if (e.Message() == "Invalid filename") ++failures;
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(missing.load(), 0);
        EXPECT_EQ(failures.load(), folderThere ? 0 : kThreads * kLines);
        EXPECT_EQ(Sink.Events.size(), static_cast<std::size_t>(kThreads * kLines));
    }
}

// Sixteen callers at once, each line checked on return: it is in the file
// already (the file reaches at least the end of that line in the sink's
// order), and at the end every line is in the file once, whole, in the
// sink's order.
TEST_F(ServerLogTest, SixteenCallersAtOnceKeepEveryPromiseOfTheLog) {
    constexpr int kThreads = 16;
    constexpr int kLines = 10000;
    // Where each line ends in the file, in the sink's order; kept under LogLock.
    class OffsetSink : public TServerLogSink {
      public:
        void LogLineAdded(const std::string& line) override {
            Bytes += line.size() + 2;
            Ends.emplace(line, Bytes);
            Order.push_back(line);
        }
        void SessionLineAdded(const std::string&) override {}
        void SessionLineRemoved(const std::string&) override {}
        void SessionLinesCleared() override {}
        std::size_t Bytes = 0;
        std::unordered_map<std::string, std::size_t> Ends;
        std::vector<std::string> Order;
    } sink;
    Log.SetSink(&sink);
    std::atomic<int> late{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "t" + std::to_string(t) + " n" + std::to_string(i);
                Log.LogMessage(line);
                std::size_t end;
                {
                    std::lock_guard<std::mutex> guard(Log.LogLock());
                    end = sink.Ends.at(line);
                }
                if (std::filesystem::file_size(LogPath) < end) ++late;
            }
        });
    }
    for (auto& th : threads) th.join();
    Log.SetSink(nullptr);

    EXPECT_EQ(late.load(), 0);
    ASSERT_EQ(sink.Order.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(sink.Ends.size(), sink.Order.size()) << "a line reached the sink twice";
    std::string expected;
    expected.reserve(sink.Bytes);
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : sink.Order) {
        const int t = std::stoi(line.substr(1));
        // Each caller's lines keep its own order.
        ASSERT_EQ(line, "t" + std::to_string(t) + " n" + std::to_string(next[t]++));
        expected += line + "\r\n";
    }
    EXPECT_TRUE(FileText() == expected) << "the file differs from the sink's order";
}

// Session line changes are queued with the lines and their callers do not
// wait; each thread's changes still reach the sink in its call order, after
// its earlier lines, and none is lost.
TEST_F(ServerLogTest, SessionLineChangesFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                Log.LogMessage("start " + id);
                Log.AddSessionLine(id);
                if (i % 2 == 0) Log.RemoveSessionLine(id);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The last writer has left: every queued change is made.
    EXPECT_EQ(Log.SessionLineCount(), static_cast<std::size_t>(kThreads * kRounds / 2));
    std::unordered_map<std::string, std::string> seen;  // id -> its events in order
    for (const std::string& event : Sink.Events) {
        if (event.rfind("log start ", 0) == 0)
            seen[event.substr(10)] += "L";
        else if (event[0] == '+')
            seen[event.substr(1)] += "+";
        else if (event[0] == '-')
            seen[event.substr(1)] += "-";
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRounds));
    for (const auto& [id, events] : seen) {
        const int i = std::stoi(id.substr(id.find('-') + 1));
        ASSERT_EQ(events, i % 2 == 0 ? "L+-" : "L+") << id;
    }
}

TEST_F(ServerLogTest, MissingLogsFolderIsInvalidFilenameAfterTheSinkHasTheLine) {
    std::filesystem::remove_all(Folder + "/logs");
    for (const char* text : {"first", "second"}) {
        try {
            Log.LogMessage(text);
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Invalid filename");
        }
    }
    // The second call shows that the failure left LogLock free.
    EXPECT_EQ(Sink.Events, (std::vector<std::string>{"log first", "log second"}));
    EXPECT_FALSE(std::filesystem::exists(Folder + "/logs"));
}

// A full disk: every refused line is counted in one episode, told to the sink
// after the line itself, and the first line the file takes again ends it.
TEST_F(ServerLogTest, AFullDiskIsAnEpisodeWithItsReasonAndTheLinesItLost) {
    namespace fs = std::filesystem;
    Log.LogMessage("before");
    EXPECT_FALSE(Log.FileState().Failing);
    fs::remove(LogPath);
    fs::create_symlink("/dev/full", LogPath);
    for (const char* text : {"lost one", "lost two"}) {
        try {
            Log.LogMessage(text);
            ADD_FAILURE() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Disk full");
        }
    }
    const TLogFileState failing = Log.FileState();
    EXPECT_TRUE(failing.Failing);
    EXPECT_EQ(failing.Reason, "No space left on device");
    EXPECT_EQ(failing.LinesLost, 2u);
    EXPECT_EQ(failing.Path, LogPath);
    EXPECT_FALSE(failing.Since.empty());
    EXPECT_EQ(LogFileStateText(failing), "The log file " + LogPath +
                                             " is failing: No space left on device (since " +
                                             failing.Since + ", 2 lines lost)");
    EXPECT_EQ(Sink.FileStates, (std::vector<std::string>{"failing: No space left on device, 1",
                                                         "failing: No space left on device, 2"}));
    EXPECT_EQ(Sink.Events.back(), "log lost two");

    fs::remove(LogPath);
    Log.LogMessage("after");
    Log.LogMessage("and on");
    EXPECT_FALSE(Log.FileState().Failing);
    EXPECT_EQ(Sink.FileStates.back(), "works again, 2");
    EXPECT_EQ(Sink.FileStates.size(), 3u) << "only the first line taken again ends the episode";
    EXPECT_EQ(FileText(), "after\r\nand on\r\n");
}

// The file stays open between lines, so each of these changes to the path must
// still be seen at the next line, exactly as if the file were opened afresh.
TEST_F(ServerLogTest, EachLineFollowsTheLogPathWhenItsFileOrFolderChanges) {
    namespace fs = std::filesystem;
    Log.LogMessage("one");

    fs::rename(LogPath, Folder + "/logs/old.log");
    Log.LogMessage("two");
    EXPECT_EQ(FileText(), "two\r\n") << "a renamed log file is followed by a new one";

    fs::remove(LogPath);
    Log.LogMessage("three");
    EXPECT_EQ(FileText(), "three\r\n") << "a removed log file is created again";

    {
        std::ofstream replaced(Folder + "/logs/other.log", std::ios::binary);
        replaced << "kept\r\n";
    }
    fs::rename(Folder + "/logs/other.log", LogPath);
    Log.LogMessage("four");
    EXPECT_EQ(FileText(), "kept\r\nfour\r\n") << "a file put in its place is appended to";

    fs::rename(Folder + "/logs", Folder + "/moved");
    EXPECT_THROW(Log.LogMessage("five"), EInOutError) << "a moved logs folder is missing";
    fs::create_directory(Folder + "/logs");
    Log.LogMessage("six");
    EXPECT_EQ(FileText(), "six\r\n");

    std::ifstream old(Folder + "/moved/old.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "one\r\n");
    std::ifstream moved(Folder + "/moved/server.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "kept\r\nfour\r\n");
}

TEST_F(ServerLogTest, DisabledLogWritesNothingAndKeepsNoSessionLines) {
    Log.LogEnabled = false;
    Log.LogMessage("hidden");
    Log.AddSessionLine("ABC");
    EXPECT_TRUE(Sink.Events.empty());
    EXPECT_EQ(Log.SessionLineCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(LogPath));
}

TEST_F(ServerLogTest, ControlBytesAreEscapedInSinkAndFile) {
    const char raw[] = "GET /a\r\nServing file /etc/passwd\x7f\x01\x1f\0end";
    Log.LogMessage(std::string(raw, sizeof raw - 1));
    const std::string escaped = "GET /a\\x0D\\x0AServing file /etc/passwd\\x7F\\x01\\x1F\\x00end";
    EXPECT_EQ(Sink.Events, std::vector<std::string>{"log " + escaped});
    EXPECT_EQ(FileText(), escaped + "\r\n");
}

TEST(EscapeLogText, C1ControlsAndInvalidUtf8AreEscapedOtherTextStays) {
    struct Case {
        const char* name;
        std::string text, escaped;
    };
    const Case kCases[] = {
        {"CSI as UTF-8",
         "a\xc2\x9b"
         "31m",
         "a\\xC2\\x9B31m"},
        {"OSC and U+0080",
         "\xc2\x9d"
         "0;t\xc2\x80",
         "\\xC2\\x9D0;t\\xC2\\x80"},
        {"lone CSI byte",
         "\x9b"
         "2J",
         "\\x9B2J"},
        {"Latin-1 byte", "caf\xe9", "caf\\xE9"},
        {"U+00A0 and later stay", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"cut sequence", "\xe2\x82", "\\xE2\\x82"},
        {"continuation alone", "\x80x", "\\x80x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeLogText(c.text), c.escaped);
    }
}

TEST_F(ServerLogTest, LongLinesAreCutWithTheRestCounted) {
    Log.LogMessage(std::string(limits::LogLineMaxBytes, 'a'));
    Log.LogMessage(std::string(limits::LogLineMaxBytes + 1000, 'b'));
    // Not cut inside a character.
    Log.LogMessage(std::string(limits::LogLineMaxBytes - 1, 'c') + "\xe2\x82\xac" + "d");
    EXPECT_EQ(FileText(),
              std::string(limits::LogLineMaxBytes, 'a') + "\r\n" +
                  std::string(limits::LogLineMaxBytes, 'b') + " [... 1000 more bytes]\r\n" +
                  std::string(limits::LogLineMaxBytes - 1, 'c') + " [... 4 more bytes]\r\n");
}

TEST_F(ServerLogTest, SessionLinesTellTheSinkOnlyRealChanges) {
    Log.AddSessionLine("A");
    Log.AddSessionLine("A");
    Log.AddSessionLine("B");
    Log.RemoveSessionLine("C");
    Log.RemoveSessionLine("A");
    Log.AddSessionLine("A");
    EXPECT_EQ(Log.SessionLineCount(), 2u);
    Log.ClearSessionLines();
    EXPECT_EQ(Log.SessionLineCount(), 0u);
    EXPECT_EQ(Sink.Events, (std::vector<std::string>{"+A", "+B", "-A", "+A", "clear"}));
    EXPECT_FALSE(std::filesystem::exists(LogPath));
}

TEST_F(ServerLogTest, DefaultLogFileIsBelowTheWorkingFolder) {
    TServerLog log;
    log.LogEnabled = true;
    std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(Folder.c_str()), 0);
    log.LogMessage("here");
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(FileText(), "here\r\n");
}
