// How the server window keeps up with a busy log: writer threads log through
// the controller's log at a fixed rate while a short timer on the GUI thread
// measures the longest pause of the window's event loop. Beside the log, a
// thread records requests at a fixed rate (a PHP run with its environment and
// standard error, one in four failed) while the Requests view is the page
// shown, so its refreshes are measured under the same load.
//
// Usage: log_window_bench [lines per second] [seconds] [writer threads] [requests per second]
//        (defaults 20000 10 4 1000; 0 requests leaves the log page shown)
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/request_record.h"
#include "server/server_limits.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"

namespace {

// A scratch folder on tmpfs when the machine has one, so that the log file's
// writes cost memory copies rather than disk time.
std::string MakeScratchFolder() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/veskara-log-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    std::filesystem::create_directories(pattern + "/www");
    std::filesystem::create_directories(pattern + "/logs");
    return pattern;
}

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Argument(int argc, char** argv, int index, int fallback, int least = 1) {
    return argc > index ? std::max(least, std::atoi(argv[index])) : fallback;
}

// A request as a PHP page leaves it: header lines, a run with its environment
// and, for a failed one, PHP's error line.
std::shared_ptr<TRequestRecord> BenchRecord(long i) {
    auto r = std::make_shared<TRequestRecord>();
    const bool failed = i % 4 == 0;
    r->TimeUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    r->Method = "GET";
    r->Target = "/bench/page" + std::to_string(i) + ".php?x=1";
    r->Path = "/bench/page" + std::to_string(i) + ".php";
    for (const char* line : {"Host: localhost", "User-Agent: bench", "Accept: text/html",
                             "Accept-Language: en", "Connection: close"})
        r->RequestHeaders.Add(line, limits::RequestRecordFieldBytes);
    r->Route = TRouteKind::PHP;
    r->File = "/srv/www" + r->Path;
    r->Status = failed ? 500 : 200;
    r->HasProgram = true;
    r->Program.Path = "/usr/bin/php-cgi";
    for (int e = 0; e < 30; ++e)
        r->Program.Environment.Add("VARIABLE_" + std::to_string(e) + "=value of some length",
                                   limits::RequestRecordFieldBytes);
    r->Program.HeaderFound = true;
    r->Program.HeaderBlock.Text = "Content-type: text/html; charset=UTF-8";
    if (failed)
        r->Program.ErrorLines.Add("PHP Parse error:  syntax error in " + r->File + " on line 3",
                                  limits::RequestRecordFieldBytes);
    r->DurationUs = 12000;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int rate = Argument(argc, argv, 1, 20000);
    const int seconds = Argument(argc, argv, 2, 10);
    const int writers = Argument(argc, argv, 3, 4);
    const int requestRate = Argument(argc, argv, 4, 1000, 0);

    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    PrepareBrowserEngineEnvironment();
    TVeskaraApplication application(argc, argv);

    const std::string folder = MakeScratchFolder();
    int exitCode = 0;
    {
        TfmHTTPServerMain window(folder);
        TServerLog& log = window.Controller().Log();
        log.SetLogFilePath(folder + "/logs/server.log");
        log.LogEnabled = true;
        window.resize(900, 600);
        if (requestRate > 0) window.pcViews->setCurrentWidget(window.RequestsView);
        window.show();
        application.processEvents();

        // The event loop's pulse: a 1 ms timer; its longest gap is the
        // longest time the window could not react.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = clock.nsecsElapsed();
        qint64 longestPause = 0;
        long ticks = 0;
        QTimer pulse;
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.setInterval(1);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestPause = std::max(longestPause, now - lastTick);
            lastTick = now;
            ++ticks;
        });
        pulse.start();

        const long total = static_cast<long>(rate) * seconds;
        std::atomic<long> delivered{0};
        std::atomic<long> failed{0};
        std::atomic<int> running{writers};
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                const long mine = total / writers + (w < total % writers ? 1 : 0);
                const auto step = std::chrono::nanoseconds(1000000000LL * writers / rate);
                auto due = start + step * w / writers;
                for (long i = 0; i < mine; ++i) {
                    std::this_thread::sleep_until(due);
                    due += step;
                    try {
                        log.LogMessage("GET /bench/page" + std::to_string(i) +
                                       ".html from writer " + std::to_string(w));
                        ++delivered;
                    } catch (...) {
                        ++failed;
                    }
                }
                --running;
            });
        }

        std::atomic<long> recorded{0};
        if (requestRate > 0) {
            threads.emplace_back([&] {
                TRequestRecordRing& ring = window.Controller().Requests();
                const long count = static_cast<long>(requestRate) * seconds;
                const auto step = std::chrono::nanoseconds(1000000000LL / requestRate);
                auto due = start;
                for (long i = 0; i < count; ++i) {
                    std::this_thread::sleep_until(due);
                    due += step;
                    ring.Add(BenchRecord(i));
                    ++recorded;
                }
            });
        }

        // The loop runs while the writers write, and until every line is in
        // the list (or a generous time is up).
        QTimer watch;
        watch.setInterval(20);
        QElapsedTimer drain;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (running > 0) return;
            if (!drain.isValid()) drain.start();
            if (window.LogLines->rowCount() >= delivered || drain.elapsed() > 30000) {
                application.quit();
            }
        });
        watch.start();
        const double cpuBefore = ThreadCpuSeconds();
        application.exec();
        const double guiCpu = ThreadCpuSeconds() - cpuBefore;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pulse.stop();
        for (std::thread& thread : threads) thread.join();

        const long shown = window.LogLines->rowCount();
        std::printf("log window: %d lines/s from %d threads for %d s (%.1f s with draining)\n",
                    rate, writers, seconds, elapsed);
        std::printf("  lines delivered  %ld (%ld failed)\n", delivered.load(), failed.load());
        std::printf("  lines shown      %ld\n", shown);
        if (requestRate > 0) {
            window.RequestsView->Refresh();
            std::printf(
                "  requests         %ld recorded at %d/s, %d rows shown (the ring keeps %zu)\n",
                recorded.load(), requestRate, window.RequestsView->RequestRows->rowCount(),
                window.Controller().Requests().Count());
        }
        std::printf("  newest selected  %s\n",
                    window.lbLog->currentIndex().row() == shown - 1 ? "yes" : "no");
        std::printf("  timer ticks      %ld (1 ms timer)\n", ticks);
        std::printf("  longest pause    %.1f ms\n", static_cast<double>(longestPause) / 1e6);
        std::printf("  GUI thread busy  %.1f s of CPU (%.0f%%)\n", guiCpu,
                    100.0 * guiCpu / elapsed);
        if (shown != delivered || failed > 0) exitCode = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return exitCode;
}
