// The load and fault client of bench/load_fault.sh. Each mode drives a running server on
// 127.0.0.1 and watches its process through /proc: threads, resident memory and descriptors.
//   load_client concurrent PID PORT CONNECTIONS SECONDS
//   load_client idle       PID PORT CONNECTIONS SECONDS INTERVAL_MS
//   load_client reset      PID PORT PATH COUNT PARALLEL
//   load_client cgi        PID PORT CHILDREN
//   load_client headers    PID PORT LINES
// The attack modes run one attack while a probe fetches /index.html every 100 ms, and report
// the server's peaks (resident memory, threads, descriptors, children and their memory), its
// CPU time and the probe's latency:
//   load_client fold       PID PORT REQUESTS LINES    requests of LINES continuation lines
//   load_client lines      PID PORT CONNECTIONS LINES connections sending "x" lines, no end
//   load_client silent     PID PORT CONNECTIONS SECONDS  connections that send nothing
//   load_client post       PID PORT PATH MIB          one POST of MIB MiB (expect an early answer)
//   load_client flood      PID PORT CONNECTIONS SECONDS REQUEST_FIRST  idle connections from
//                                                     127.0.0.2 and up, opened again when closed
//   load_client upload     PID PORT PATH MIB          one multipart upload of MIB MiB
//   load_client cgiflood   PID PORT CHILDREN          children writing without end
//   load_client cookieless PID PORT CONNECTIONS SECONDS  requests without cookies
//   load_client sleepers   PID PORT PATH REQUESTS     concurrent requests to a sleeping page
//   load_client fill       PID PORT PATH MIB          an upload larger than the disk, then
//                                                     requests that must still be answered
//   load_client spool      PID PORT ATTACKERS SECONDS MIB TMPDIR
//                          POSTs of MIB MiB from 127.0.0.2 and up, sent slowly enough to sit
//                          spooled, and requests to /endless.php (a PHP page writing without
//                          end) one after another, for SECONDS; reports the peak use of the
//                          file system of TMPDIR
//   load_client lookup     PID PORT ATTACKERS SECONDS PATH  attackers from 127.0.0.2 and up
//                                                     fetching PATH (a PHP page) again and
//                                                     again; the probe fetches PATH too
//   load_client sessions   PID PORT CONNECTIONS STORES BYTES  stores of BYTES-long values
//                                                     through /session, each in a new session
//   load_client bigrequests PID PORT CONNECTIONS COUNT KIB  requests carrying KIB KiB of
//                                                     header lines each
//   load_client longlines  PID PORT COUNT BYTES LOGFILE  requests whose path is BYTES long;
//                                                     the log file's growth per request
// With TMPDIR set, the attack modes also report the peak use of its file system.
// Every mode is bounded in count and time and prints "name: value" lines.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TProcessFigures {
    long Threads = 0;
    long RssKiB = 0;
    long Descriptors = 0;
    long Children = 0;
    // Resident memory of all children together.
    long ChildRssKiB = 0;
    // Their proportional share: pages the children share (php-cgi's own code and
    // libraries) counted once between them rather than once per child.
    long ChildPssKiB = 0;
    // Used on the file system of $TMPDIR, where bodies and CGI output are spooled.
    long TmpUsedKiB = 0;
};

long TmpUsedKiB() {
    const char* tmp = std::getenv("TMPDIR");
    struct statvfs info {};
    if (tmp == nullptr || statvfs(tmp, &info) != 0) return 0;
    return static_cast<long>((info.f_blocks - info.f_bfree) * info.f_frsize / 1024);
}

// A file of /proc read whole; empty when the process has gone meanwhile.
std::string ReadProc(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

long RssOf(int pid, long* threads = nullptr) {
    std::istringstream status(ReadProc("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    long rss = 0;
    while (std::getline(status, line)) {
        if (threads && line.rfind("Threads:", 0) == 0) *threads = std::atol(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    }
    return rss;
}

long PssOf(int pid) {
    std::istringstream rollup(ReadProc("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// The live (not zombie) children of pid.
std::vector<int> ChildrenOf(int pid) {
    std::vector<int> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string text = ReadProc(std::string("/proc/") + e->d_name + "/stat");
        std::size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size()) continue;
        std::istringstream rest(text.substr(paren + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid && state != 'Z') children.push_back(std::atoi(e->d_name));
    }
    closedir(proc);
    return children;
}

// User and system CPU seconds the process has used.
double CpuSeconds(int pid) {
    const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    std::size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
    std::istringstream rest(text.substr(paren + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TProcessFigures ReadFigures(int pid, bool withChildren = false) {
    TProcessFigures f;
    f.RssKiB = RssOf(pid, &f.Threads);
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++f.Descriptors;
        closedir(dir);
    }
    f.TmpUsedKiB = TmpUsedKiB();
    if (withChildren) {
        for (int child : ChildrenOf(pid)) {
            ++f.Children;
            f.ChildRssKiB += RssOf(child);
            f.ChildPssKiB += PssOf(child);
        }
    }
    return f;
}

// Samples the server every 50 ms and keeps the peaks.
class TSampler {
  public:
    explicit TSampler(int pid, bool withChildren = false)
        : FPid(pid),
          FWithChildren(withChildren),
          FBase(ReadFigures(pid, withChildren)),
          FPeak(FBase) {
        FThread = std::thread([this] {
            while (!FStop) {
                Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TSampler() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    void Sample() {
        TProcessFigures f = ReadFigures(FPid, FWithChildren);
        std::lock_guard<std::mutex> guard(FLock);
        FPeak.Threads = std::max(FPeak.Threads, f.Threads);
        FPeak.RssKiB = std::max(FPeak.RssKiB, f.RssKiB);
        FPeak.Descriptors = std::max(FPeak.Descriptors, f.Descriptors);
        FPeak.Children = std::max(FPeak.Children, f.Children);
        FPeak.ChildRssKiB = std::max(FPeak.ChildRssKiB, f.ChildRssKiB);
        FPeak.ChildPssKiB = std::max(FPeak.ChildPssKiB, f.ChildPssKiB);
        FPeak.TmpUsedKiB = std::max(FPeak.TmpUsedKiB, f.TmpUsedKiB);
    }
    // Waits up to ten seconds for the descriptors to come back to where they began.
    TProcessFigures SettledAfter() {
        TProcessFigures f = ReadFigures(FPid);
        for (int i = 0; i < 200 && f.Descriptors > FBase.Descriptors; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            f = ReadFigures(FPid);
        }
        return f;
    }
    void Report() {
        Stop();
        TProcessFigures after = SettledAfter();
        std::printf("threads: base %ld, peak %ld, after %ld\n", FBase.Threads, FPeak.Threads,
                    after.Threads);
        std::printf("memory_kib: base %ld, peak %ld, after %ld\n", FBase.RssKiB, FPeak.RssKiB,
                    after.RssKiB);
        std::printf("descriptors: base %ld, peak %ld, after %ld%s\n", FBase.Descriptors,
                    FPeak.Descriptors, after.Descriptors,
                    after.Descriptors > FBase.Descriptors ? "  LEAK" : "");
        if (FWithChildren)
            std::printf(
                "children: peak %ld, their memory_kib peak %ld (server + children %ld), "
                "proportional %ld (server + children %ld)\n",
                FPeak.Children, FPeak.ChildRssKiB, FPeak.RssKiB + FPeak.ChildRssKiB,
                FPeak.ChildPssKiB, FPeak.RssKiB + FPeak.ChildPssKiB);
        if (std::getenv("TMPDIR") != nullptr)
            std::printf("tmpdir_used_kib: base %ld, peak %ld (%s)\n", FBase.TmpUsedKiB,
                        FPeak.TmpUsedKiB, std::getenv("TMPDIR"));
    }

  private:
    int FPid;
    bool FWithChildren;
    TProcessFigures FBase, FPeak;
    std::mutex FLock;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A loopback connection, from local when it is given, whose reads and sends
// give up after timeoutSeconds.
int ConnectTo(int port, int timeoutSeconds, const sockaddr_in* local) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if ((local != nullptr &&
         bind(fd, reinterpret_cast<const sockaddr*>(local), sizeof *local) != 0) ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Connect(int port, int timeoutSeconds) {
    const int fd = ConnectTo(port, timeoutSeconds, nullptr);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A connection from 127.0.0.(2 + index % addresses): an attacker apart from the probe,
// which connects from 127.0.0.1. ATTACK_ADDRESSES in the environment sets the default of
// 200 addresses (at most 250).
int AttackAddresses() {
    const char* text = std::getenv("ATTACK_ADDRESSES");
    const int n = text ? std::atoi(text) : 200;
    return n < 1 ? 1 : n > 250 ? 250 : n;
}

int ConnectFrom(int port, int timeoutSeconds, int index, int addresses = AttackAddresses()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(2 + index % addresses));
    return ConnectTo(port, timeoutSeconds, &local);
}

bool SendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the server closes; false on a time-out or a reset. Keeps the first bytes.
bool ReadToClose(int fd, std::string& head, std::size_t keep = 256) {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return false;
        if (head.size() < keep)
            head.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), keep));
    }
}

// One GET on a fresh connection: the status code (0 when none came) and the milliseconds.
// From 127.0.0.1, or from attacker address from (see ConnectFrom) when it is not negative.
int Fetch(int port, const std::string& path, double& ms, int timeoutSeconds = 10, int from = -1) {
    const auto start = Clock::now();
    int fd = from < 0 ? Connect(port, timeoutSeconds) : ConnectFrom(port, timeoutSeconds, from);
    int status = 0;
    if (fd >= 0) {
        std::string head;
        if (SendAll(fd, "GET " + path + " HTTP/1.0\r\n\r\n") && ReadToClose(fd, head) &&
            head.rfind("HTTP/1.", 0) == 0 && head.size() > 12)
            status = std::atoi(head.c_str() + 9);
        close(fd);
    }
    ms = MsSince(start);
    return status;
}

void PrintLatencies(const char* name, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: none\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    std::printf("%s: n %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", name, ms.size(), at(0.5),
                at(0.99), ms.back());
}

int Concurrent(int pid, int port, int connections, int seconds) {
    TSampler sampler(pid);
    std::atomic<long> ok{0}, errors{0};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&] {
            while (Clock::now() < end) {
                double ms;
                (Fetch(port, "/index.html", ms) == 200 ? ok : errors)++;
            }
        });
    for (auto& t : clients) t.join();
    std::printf("requests: %ld ok, %ld errors, %.0f per second\n", ok.load(), errors.load(),
                ok.load() / double(seconds));
    sampler.Report();
    return errors == 0 ? 0 : 1;
}

int Idle(int pid, int port, int connections, int seconds, int intervalMs) {
    TSampler sampler(pid);
    std::vector<int> idle;
    for (int i = 0; i < connections; ++i) {
        int fd = Connect(port, 5);
        if (fd >= 0 && SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: idle\r\n"))
            idle.push_back(fd);
    }
    std::printf("idle_connections: %zu of %d open\n", idle.size(), connections);
    std::atomic<bool> stop{false};
    std::vector<double> latencies;
    long probeFailures = 0;
    std::thread probe([&] {
        while (!stop) {
            double ms;
            if (Fetch(port, "/index.html", ms, 5) == 200)
                latencies.push_back(ms);
            else
                ++probeFailures;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    long lines = 0, dropped = 0;
    for (int round = 0; MsSince(start) < seconds * 1000.0; ++round) {
        for (int& fd : idle) {
            if (fd < 0) continue;
            if (SendAll(fd, "X-Idle-" + std::to_string(round) + ": still here\r\n")) {
                ++lines;
            } else {
                close(fd);
                fd = -1;
                ++dropped;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    stop = true;
    probe.join();
    for (int fd : idle)
        if (fd >= 0) close(fd);
    std::printf("idle_header_lines_sent: %ld, connections dropped by the server: %ld\n", lines,
                dropped);
    std::printf("probe: %zu ok, %ld failed\n", latencies.size(), probeFailures);
    PrintLatencies("probe_latency", latencies);
    sampler.Report();
    return probeFailures == 0 ? 0 : 1;
}

int Reset(int pid, int port, const std::string& path, int count, int parallel) {
    TSampler sampler(pid);
    std::atomic<int> next{0}, started{0};
    std::atomic<long> bytes{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int p = 0; p < parallel; ++p)
        clients.emplace_back([&, p] {
            for (int i; (i = next++) < count;) {
                int fd = Connect(port, 10);
                if (fd < 0) continue;
                if (!SendAll(fd, "GET " + path + " HTTP/1.0\r\n\r\n")) {
                    close(fd);
                    continue;
                }
                // Read a different amount each time, from the header alone up to 8 MiB.
                const long want = (static_cast<long>(i) * 7919 % 8192) * 1024;
                long got = 0;
                char buffer[65536];
                while (got <= want) {
                    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    got += n;
                }
                if (got > 0) ++started;
                bytes += got;
                linger reset{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(fd);
            }
        });
    for (auto& t : clients) t.join();
    std::printf("resets: %d clients, %d got a response start, %.1f MiB read, %.1f s\n", count,
                started.load(), bytes / 1048576.0, MsSince(start) / 1000);
    double ms;
    const int status = Fetch(port, "/index.html", ms);
    std::printf("server_after: status %d in %.1f ms\n", status, ms);
    sampler.Report();
    return status == 200 ? 0 : 1;
}

// Children of pid that have ended but were not reaped.
int Zombies(int pid) {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string text = ReadProc(std::string("/proc/") + e->d_name + "/stat");
        std::size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size()) continue;
        std::istringstream rest(text.substr(paren + 2));
        char state;
        int parent;
        rest >> state >> parent;
        if (parent == pid && state == 'Z') ++zombies;
    }
    closedir(proc);
    return zombies;
}

int Cgi(int pid, int port, int children) {
    TSampler sampler(pid);
    // Sleeps past the time-out, floods 16 MiB, or ends at once leaving a grandchild that holds
    // standard output for 20 s.
    const char* kinds[] = {"/probe.exe?sleep=10000", "/probe.exe?flood=16",
                           "/probe.exe?grandchild=20000"};
    struct TAnswer {
        int Status = 0;
        double Ms = 0;
    };
    std::vector<TAnswer> answers(children);
    std::vector<std::thread> clients;
    for (int i = 0; i < children; ++i)
        clients.emplace_back(
            [&, i] { answers[i].Status = Fetch(port, kinds[i % 3], answers[i].Ms, 30); });
    for (auto& t : clients) t.join();
    int failures = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<double> ms;
        std::string statuses;
        for (int i = k; i < children; i += 3) {
            ms.push_back(answers[i].Ms);
            statuses += " " + std::to_string(answers[i].Status);
            // 5 s time-out, or at most 5 s after the child itself ends, with a second to spare.
            if (answers[i].Status == 0 || answers[i].Ms > 11000) ++failures;
        }
        std::printf("cgi %s: statuses%s\n", kinds[k], statuses.c_str());
        PrintLatencies((std::string("cgi_latency ") + kinds[k]).c_str(), ms);
    }
    std::printf("cgi_out_of_bounds: %d\n", failures);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int zombies = Zombies(pid);
    std::printf("zombies: %d\n", zombies);
    sampler.Report();
    return failures == 0 && zombies == 0 ? 0 : 1;
}

int Headers(int pid, int port, int lines) {
    TSampler sampler(pid);
    std::string request = "GET /index.html HTTP/1.0\r\n";
    for (int i = 0; i < lines; ++i)
        request += "X-Header-" + std::to_string(i) + ": a value of some length\r\n";
    request += "\r\n";
    const auto start = Clock::now();
    int fd = Connect(port, 30);
    std::string head;
    const bool sent = fd >= 0 && SendAll(fd, request);
    const bool closed = fd >= 0 && ReadToClose(fd, head);
    if (fd >= 0) close(fd);
    std::printf("headers: %d lines (%.1f MiB) %s, %s, answer \"%s\", %.1f ms\n", lines,
                request.size() / 1048576.0, sent ? "sent" : "not sent whole",
                closed ? "connection closed" : "reset or time-out",
                head.substr(0, head.find('\r')).c_str(), MsSince(start));
    sampler.Report();
    return 0;
}

// Fetches /index.html every 100 ms while an attack runs; any answer counts as answered.
// What the probe fetches; a mode about PHP pages probes a PHP page.
std::string gProbePath = "/index.html";

class TProbe {
  public:
    explicit TProbe(int port) : FPort(port) {
        FThread = std::thread([this] {
            while (!FStop) {
                double ms;
                const double at = MsSince(FStart);
                const int status = Fetch(FPort, gProbePath, ms, 10);
                {
                    std::lock_guard<std::mutex> guard(FLock);
                    if (ms > FSlowest) {
                        FSlowest = ms;
                        FSlowestAt = at;
                    }
                    if (status != 0)
                        FLatencies.push_back(ms);
                    else
                        ++FFailures;
                    FStatuses[status / 100 % 10]++;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TProbe() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    void Report() {
        Stop();
        std::printf("probe %s: %zu answered (2xx %ld, 4xx %ld, 5xx %ld), %ld unanswered\n",
                    gProbePath.c_str(), FLatencies.size(), FStatuses[2], FStatuses[4], FStatuses[5],
                    FFailures);
        PrintLatencies("probe_latency", FLatencies);
        std::printf("probe_slowest: %.1f ms, begun %.1f s into the attack\n", FSlowest,
                    FSlowestAt / 1000);
    }

  private:
    int FPort;
    std::mutex FLock;
    std::vector<double> FLatencies;
    long FFailures = 0;
    long FStatuses[10] = {};
    Clock::time_point FStart = Clock::now();
    double FSlowest = 0, FSlowestAt = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// What every attack prints around its own figures.
class TAttack {
  public:
    TAttack(int pid, int port) : FPid(pid), FSampler(pid, true), FProbe(port) {
        FCpuBefore = CpuSeconds(pid);
        FStart = Clock::now();
    }
    void Report() {
        const double cpu = CpuSeconds(FPid) - FCpuBefore;
        FProbe.Report();
        std::printf("server_cpu: %.2f s in %.1f s\n", cpu, MsSince(FStart) / 1000);
        FSampler.Report();
    }

  private:
    int FPid;
    TSampler FSampler;
    TProbe FProbe;
    double FCpuBefore = 0;
    Clock::time_point FStart;
};

// Sends the text, then reads the answer's first line; the status (0 when none) comes back.
int SendAndRead(int fd, const std::string& text, std::string& head, std::size_t keep = 256) {
    if (!SendAll(fd, text)) return 0;
    ReadToClose(fd, head, keep);
    return head.rfind("HTTP/1.", 0) == 0 && head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
}

void PrintStatuses(const char* name, const std::vector<int>& statuses) {
    std::vector<std::pair<int, int>> counts;
    for (int status : statuses) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == status; });
        if (it == counts.end())
            counts.push_back({status, 1});
        else
            ++it->second;
    }
    std::printf("%s:", name);
    for (const auto& c : counts) std::printf(" %d x%d", c.first, c.second);
    std::printf("\n");
}

int Fold(int pid, int port, int requests, int lines) {
    std::string request = "GET /index.html HTTP/1.0\r\nCookie: a=b\r\n";
    for (int i = 0; i < lines; ++i) request += " x\r\n";
    request += "\r\n";
    std::printf("request: %.1f MiB\n", request.size() / 1048576.0);
    TAttack attack(pid, port);
    std::vector<int> statuses(requests);
    std::vector<std::thread> clients;
    for (int i = 0; i < requests; ++i)
        clients.emplace_back([&, i] {
            int fd = Connect(port, 120);
            std::string head;
            if (fd >= 0) {
                statuses[i] = SendAndRead(fd, request, head);
                close(fd);
            }
        });
    for (auto& t : clients) t.join();
    PrintStatuses("answers", statuses);
    attack.Report();
    return 0;
}

int Lines(int pid, int port, int connections, int lines) {
    TAttack attack(pid, port);
    std::atomic<long> sentLines{0}, cut{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&] {
            int fd = Connect(port, 30);
            if (fd < 0) return;
            const std::string block = [] {
                std::string b = "GET /index.html HTTP/1.0\r\n";
                for (int i = 0; i < 4096; ++i) b += "x\n";
                return b;
            }();
            long sent = 0;
            while (sent < lines) {
                if (!SendAll(fd, block)) {
                    ++cut;
                    break;
                }
                sent += 4096;
            }
            sentLines += sent;
            close(fd);
        });
    for (auto& t : clients) t.join();
    std::printf("lines: %.1f million sent, %ld of %d connections cut by the server\n",
                sentLines / 1e6, cut.load(), connections);
    attack.Report();
    return 0;
}

int Silent(int pid, int port, int connections, int seconds) {
    TAttack attack(pid, port);
    std::vector<int> fds;
    int refused = 0;
    for (int i = 0; i < connections; ++i) {
        int fd = Connect(port, 5);
        if (fd >= 0)
            fds.push_back(fd);
        else
            ++refused;
    }
    std::printf("silent_connections: %zu open, %d not connected\n", fds.size(), refused);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // A connection the server has closed reads its end at once.
    int closedByServer = 0;
    for (int fd : fds) {
        char c;
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++closedByServer;
        close(fd);
    }
    std::printf("closed_by_server: %d after %d s\n", closedByServer, seconds);
    attack.Report();
    return 0;
}

// Slow POST: connections from 127.0.0.2 and up, each announcing a 1 MB body and sending one
// byte of it every intervalMs, for seconds.
int SlowPost(int pid, int port, int connections, int seconds, int intervalMs) {
    TAttack attack(pid, port);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = ConnectFrom(port, 5, i);
        if (fd >= 0 &&
            SendAll(fd,
                    "POST /index.html HTTP/1.1\r\nHost: slow\r\nContent-Length: 1000000\r\n\r\n"))
            fds.push_back(fd);
        else if (fd >= 0)
            close(fd);
    }
    std::printf("slowpost_connections: %zu of %d open\n", fds.size(), connections);
    const auto start = Clock::now();
    int closedByServer = 0;
    while (MsSince(start) < seconds * 1000.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        for (int& fd : fds) {
            if (fd < 0) continue;
            char c;
            const bool ended = recv(fd, &c, 1, MSG_DONTWAIT) >= 0 || !SendAll(fd, "b");
            if (ended) {
                close(fd);
                fd = -1;
                ++closedByServer;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    std::printf("slowpost: %d of %zu closed by the server within %d s\n", closedByServer,
                fds.size(), seconds);
    attack.Report();
    return 0;
}

// Flood: connections from 127.0.0.2 and up (ATTACK_ADDRESSES of them) held open and idle;
// with requestFirst each first sends one kept-alive request (so the server holds it as a
// kept connection waiting for its next request). Every one the server closes is opened
// again at once, so the pressure holds for the whole time.
int Flood(int pid, int port, int connections, int seconds, int requestFirst) {
    TAttack attack(pid, port);
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: flood\r\n\r\n";
    std::vector<int> fds(connections, -1);
    long opened = 0, failed = 0, closedByServer = 0;
    const auto open = [&](int i) {
        fds[i] = ConnectFrom(port, 1, i);
        if (fds[i] < 0) {
            ++failed;
            return;
        }
        ++opened;
        if (requestFirst && !SendAll(fds[i], request)) {
            close(fds[i]);
            fds[i] = -1;
        }
    };
    const auto start = Clock::now();
    for (int i = 0; i < connections && MsSince(start) < seconds * 1000.0; ++i) open(i);
    std::printf("flood_connections: %ld of %d open after %.1f s\n", opened, connections,
                MsSince(start) / 1000);
    while (MsSince(start) < seconds * 1000.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < connections && MsSince(start) < seconds * 1000.0; ++i) {
            if (fds[i] >= 0) {
                char buffer[4096];
                ssize_t n;
                while ((n = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                close(fds[i]);
                fds[i] = -1;
                ++closedByServer;
            }
            open(i);
        }
    }
    long held = 0;
    for (int fd : fds)
        if (fd >= 0) {
            ++held;
            close(fd);
        }
    std::printf(
        "flood: %d connections from %d addresses for %d s: %ld opened, %ld closed by the "
        "server, %ld could not connect, %ld open at the end\n",
        connections, AttackAddresses(), seconds, opened, closedByServer, failed, held);
    attack.Report();
    return 0;
}

// Slow read: connections from 127.0.0.2 and up, each asking for a large file and reading
// none of it for seconds; then each is read to its end, which tells the answers the server
// cut short (closed by the server) from those it was still sending.
int SlowRead(int pid, int port, int connections, int seconds, const std::string& path) {
    TAttack attack(pid, port);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = ConnectFrom(port, 5, i);
        if (fd >= 0 && SendAll(fd, "GET " + path + " HTTP/1.0\r\n\r\n"))
            fds.push_back(fd);
        else if (fd >= 0)
            close(fd);
    }
    std::printf("slowread_connections: %zu of %d open\n", fds.size(), connections);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int cut = 0, whole = 0, stillSending = 0;
    for (int fd : fds) {
        std::string head;
        long long got = 0, length = -1;
        char buffer[65536];
        bool ended = false;
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = n == 0 || errno != EAGAIN;
                break;
            }
            if (head.size() < 512) head.append(buffer, std::min<std::size_t>(n, 512));
            got += n;
            if (length < 0) {
                const std::size_t at = head.find("Content-Length: ");
                const std::size_t end = head.find("\r\n\r\n");
                if (at != std::string::npos && end != std::string::npos)
                    length = std::atoll(head.c_str() + at + 16) + static_cast<long long>(end) + 4;
            }
            if (length >= 0 && got >= length) break;
        }
        if (length >= 0 && got >= length)
            ++whole;
        else if (ended)
            ++cut;
        else
            ++stillSending;
        close(fd);
    }
    std::printf(
        "slowread: %d of %zu closed by the server within %d s, %d read whole, %d still "
        "unfinished\n",
        cut, fds.size(), seconds, whole, stillSending);
    attack.Report();
    return 0;
}

int Post(int pid, int port, const std::string& path, int mib) {
    TAttack attack(pid, port);
    int fd = Connect(port, 60);
    int status = 0;
    long long sent = 0;
    if (fd >= 0) {
        const long long length = static_cast<long long>(mib) << 20;
        std::string head = "POST " + path +
                           " HTTP/1.0\r\nContent-Type: application/octet-stream\r\n" +
                           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        const std::string block(1 << 20, 'p');
        bool ok = SendAll(fd, head);
        for (int i = 0; ok && i < mib; ++i) {
            ok = SendAll(fd, block);
            if (ok) sent += block.size();
        }
        std::string answer;
        ReadToClose(fd, answer);
        status = answer.rfind("HTTP/1.", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
        close(fd);
    }
    std::printf("post: status %d after %.1f of %d MiB sent\n", status, sent / 1048576.0, mib);
    attack.Report();
    return 0;
}

// A multipart upload of one file of mib MiB, generated while it is sent.
int UploadFile(int port, const std::string& path, int mib, const std::string& name,
               std::string& answer) {
    int fd = Connect(port, 120);
    if (fd < 0) return 0;
    const std::string boundary = "----veskaraLoadBoundary";
    const std::string partHead = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                 name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string partEnd = "\r\n--" + boundary + "--\r\n";
    const long long length = static_cast<long long>(partHead.size()) +
                             (static_cast<long long>(mib) << 20) +
                             static_cast<long long>(partEnd.size());
    std::string head = "POST " + path +
                       " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    const std::string block(1 << 20, 'u');
    bool ok = SendAll(fd, head + partHead);
    for (int i = 0; ok && i < mib; ++i) ok = SendAll(fd, block);
    if (ok) SendAll(fd, partEnd);
    ReadToClose(fd, answer);
    close(fd);
    return answer.rfind("HTTP/1.", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

int Upload(int pid, int port, const std::string& path, int mib) {
    TAttack attack(pid, port);
    std::string answer;
    const int status = UploadFile(port, path, mib, "load.bin", answer);
    std::printf("upload: %d MiB, status %d\n", mib, status);
    attack.Report();
    return 0;
}

int CgiFlood(int pid, int port, int children) {
    TAttack attack(pid, port);
    std::vector<int> statuses(children);
    std::vector<std::thread> clients;
    for (int i = 0; i < children; ++i)
        clients.emplace_back([&, i] {
            double ms;
            statuses[i] = Fetch(port, "/probe.exe?flood=1000000", ms, 60);
        });
    for (auto& t : clients) t.join();
    PrintStatuses("answers", statuses);
    attack.Report();
    return 0;
}

int Cookieless(int pid, int port, int connections, int seconds) {
    TAttack attack(pid, port);
    std::atomic<long> ok{0}, errors{0};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&] {
            while (Clock::now() < end) {
                double ms;
                (Fetch(port, "/index.html", ms) == 200 ? ok : errors)++;
            }
        });
    for (auto& t : clients) t.join();
    std::printf("requests: %ld ok (each a new session), %ld errors, %.0f per second\n", ok.load(),
                errors.load(), ok.load() / double(seconds));
    attack.Report();
    return 0;
}

int Sleepers(int pid, int port, const std::string& path, int requests) {
    TAttack attack(pid, port);
    std::vector<int> statuses(requests);
    std::vector<double> ms(requests);
    std::vector<std::thread> clients;
    for (int i = 0; i < requests; ++i)
        clients.emplace_back([&, i] { statuses[i] = Fetch(port, path, ms[i], 120); });
    for (auto& t : clients) t.join();
    PrintStatuses("answers", statuses);
    PrintLatencies("sleeper_latency", ms);
    attack.Report();
    return 0;
}

// Bytes in use on the file system of folder; -1 when it cannot be read.
long long UsedBytes(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.f_blocks - info.f_bfree) *
           static_cast<long long>(info.f_frsize);
}

int Spool(int pid, int port, int attackers, int seconds, int mib, const std::string& tmpdir) {
    struct statvfs info {};
    statvfs(tmpdir.c_str(), &info);
    const long long freeAtStart =
        static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
    const long long base = UsedBytes(tmpdir);
    std::atomic<long long> peak{base};
    std::atomic<bool> stop{false};
    std::thread disk([&] {
        while (!stop) {
            const long long used = UsedBytes(tmpdir);
            if (used > peak) peak = used;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    TAttack attack(pid, port);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::mutex lock;
    std::vector<int> postStatuses, writerStatuses;
    std::vector<std::thread> clients;
    for (int i = 0; i < attackers; ++i)
        clients.emplace_back([&, i] {
            while (Clock::now() < end) {
                const int fd = ConnectFrom(port, 30, i);
                if (fd < 0) break;
                const long long length = static_cast<long long>(mib) << 20;
                bool ok = SendAll(fd,
                                  "POST /index.html HTTP/1.1\r\nHost: spool\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                      std::to_string(length) + "\r\n\r\n");
                // Past the memory bound at once, then 64 KiB every second: above the
                // rate floor, so the body stays spooled until the end of the phase.
                const std::string fast(9 << 20, 'a'), slow(64 << 10, 's');
                long long sent = 0;
                if (ok && (ok = SendAll(fd, fast))) sent += static_cast<long long>(fast.size());
                while (ok && Clock::now() < end &&
                       sent + static_cast<long long>(slow.size()) < length) {
                    char c;
                    if (recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0) break;  // answered early
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    ok = SendAll(fd, slow);
                    if (ok) sent += static_cast<long long>(slow.size());
                }
                if (ok && Clock::now() >= end) SendAll(fd, std::string(length - sent, 'e'));
                std::string head;
                ReadToClose(fd, head);
                close(fd);
                const int status = head.rfind("HTTP/1.", 0) == 0 && head.size() > 12
                                       ? std::atoi(head.c_str() + 9)
                                       : 0;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    postStatuses.push_back(status);
                }
                // A refused attacker tries again a second later.
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
    clients.emplace_back([&] {
        while (Clock::now() < end) {
            double ms;
            const int status = Fetch(port, "/endless.php", ms, 60);
            std::lock_guard<std::mutex> guard(lock);
            writerStatuses.push_back(status);
        }
    });
    for (auto& t : clients) t.join();
    stop = true;
    disk.join();
    PrintStatuses("spooled_posts", postStatuses);
    PrintStatuses("endless_writer", writerStatuses);
    std::printf("tmpdir_used_mib: base %.1f, peak %.1f, of %.1f free at start (half: %.1f)\n",
                base / 1048576.0, peak / 1048576.0, freeAtStart / 1048576.0,
                freeAtStart / 2 / 1048576.0);
    attack.Report();
    return 0;
}

int Fill(int pid, int port, const std::string& path, int mib) {
    TAttack attack(pid, port);
    std::string answer;
    const int status = UploadFile(port, path, mib, "fill.bin", answer);
    std::printf("fill_upload: %d MiB, status %d\n", mib, status);
    std::vector<int> statuses;
    for (int i = 0; i < 20; ++i) {
        double ms;
        statuses.push_back(Fetch(port, "/index.html", ms, 10));
    }
    PrintStatuses("answers_after (0: reset or no answer)", statuses);
    attack.Report();
    return 0;
}

// Clients whose reverse lookup hangs: attackers from 127.0.0.2 and up, each fetching a PHP
// page again and again, while the probe fetches the same page from 127.0.0.1.
int Lookup(int pid, int port, int attackers, int seconds, const std::string& path) {
    gProbePath = path;
    TAttack attack(pid, port);
    std::mutex lock;
    std::vector<int> statuses;
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int i = 0; i < attackers; ++i)
        clients.emplace_back([&, i] {
            while (Clock::now() < end) {
                double ms;
                const int status = Fetch(port, path, ms, 60, i);
                std::lock_guard<std::mutex> guard(lock);
                statuses.push_back(status);
                latencies.push_back(ms);
            }
        });
    for (auto& t : clients) t.join();
    PrintStatuses("attacker_answers", statuses);
    PrintLatencies("attacker_latency", latencies);
    attack.Report();
    return 0;
}

// Stores of large values through the session page, each without a cookie, so each in a
// session of its own, from attackers at 127.0.0.2 and up.
int Sessions(int pid, int port, int connections, int stores, int valueBytes) {
    const std::string body = "ParamName=v&Param=" + std::string(valueBytes, 'a');
    const std::string request =
        "POST /session HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    TAttack attack(pid, port);
    std::atomic<int> next{0};
    std::atomic<long> stored{0}, refused{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&, c] {
            while (next++ < stores) {
                const int fd = ConnectFrom(port, 30, c);
                std::string answer;
                const int status = fd >= 0 ? SendAndRead(fd, request, answer, 1 << 20) : 0;
                if (fd >= 0) close(fd);
                if (status != 200)
                    ++failed;
                else if (answer.find("Not stored") != std::string::npos)
                    ++refused;
                else
                    ++stored;
            }
        });
    for (auto& t : clients) t.join();
    std::printf("session_stores: %ld stored, %ld refused, %ld failed, of %d values of %d bytes\n",
                stored.load(), refused.load(), failed.load(), stores, valueBytes);
    attack.Report();
    return 0;
}

// Requests as fast as they are answered, each on a connection of its own with kib KiB of
// header lines (lines of 16,000 bytes), from attackers at 127.0.0.2 and up.
int BigRequests(int pid, int port, int connections, int count, int kib) {
    std::string request = "GET /index.html HTTP/1.0\r\n";
    for (long left = static_cast<long>(kib) << 10, i = 0; left > 0; left -= 16000, ++i)
        request += "X-Fill-" + std::to_string(i) + ": " +
                   std::string(static_cast<std::size_t>(std::min(left, 16000L)), 'h') + "\r\n";
    request += "\r\n";
    TAttack attack(pid, port);
    const auto start = Clock::now();
    std::atomic<int> next{0};
    std::mutex lock;
    std::vector<int> statuses;
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&, c] {
            while (next++ < count) {
                const int fd = ConnectFrom(port, 30, c);
                std::string answer;
                const int status = fd >= 0 ? SendAndRead(fd, request, answer) : 0;
                if (fd >= 0) close(fd);
                std::lock_guard<std::mutex> guard(lock);
                statuses.push_back(status);
            }
        });
    for (auto& t : clients) t.join();
    std::printf("big_requests: %d of %.1f KiB in %.1f s\n", count, request.size() / 1024.0,
                MsSince(start) / 1000);
    PrintStatuses("answers", statuses);
    attack.Report();
    return 0;
}

long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Requests whose path is pathBytes long, one after the other from 127.0.0.2: how much each
// adds to the log file, and, on a small disk, after how many the answers turn to 500.
int LongLines(int pid, int port, int count, int pathBytes, const std::string& logFile) {
    const std::string path = "/" + std::string(static_cast<std::size_t>(pathBytes), 'l');
    TAttack attack(pid, port);
    const long before = FileSize(logFile);
    std::vector<int> statuses;
    int first500 = -1;
    for (int i = 0; i < count; ++i) {
        double ms;
        statuses.push_back(Fetch(port, path, ms, 10, 0));
        if (statuses.back() == 500 && first500 < 0) first500 = i + 1;
    }
    const long after = FileSize(logFile);
    PrintStatuses("answers", statuses);
    std::printf("log_growth: %ld bytes for %d requests of a %d-byte path, %.0f per request\n",
                after - before, count, pathBytes, (after - before) / double(count));
    if (first500 > 0) std::printf("first_500: request %d\n", first500);
    attack.Report();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
    if (mode == "concurrent" && argc == 6) return Concurrent(arg(2), arg(3), arg(4), arg(5));
    if (mode == "idle" && argc == 7) return Idle(arg(2), arg(3), arg(4), arg(5), arg(6));
    if (mode == "reset" && argc == 7) return Reset(arg(2), arg(3), argv[4], arg(5), arg(6));
    if (mode == "cgi" && argc == 5) return Cgi(arg(2), arg(3), arg(4));
    if (mode == "headers" && argc == 5) return Headers(arg(2), arg(3), arg(4));
    if (mode == "fold" && argc == 6) return Fold(arg(2), arg(3), arg(4), arg(5));
    if (mode == "lines" && argc == 6) return Lines(arg(2), arg(3), arg(4), arg(5));
    if (mode == "silent" && argc == 6) return Silent(arg(2), arg(3), arg(4), arg(5));
    if (mode == "flood" && argc == 7) return Flood(arg(2), arg(3), arg(4), arg(5), arg(6));
    if (mode == "post" && argc == 6) return Post(arg(2), arg(3), argv[4], arg(5));
    if (mode == "slowpost" && argc == 7) return SlowPost(arg(2), arg(3), arg(4), arg(5), arg(6));
    if (mode == "slowread" && argc == 7) return SlowRead(arg(2), arg(3), arg(4), arg(5), argv[6]);
    if (mode == "upload" && argc == 6) return Upload(arg(2), arg(3), argv[4], arg(5));
    if (mode == "cgiflood" && argc == 5) return CgiFlood(arg(2), arg(3), arg(4));
    if (mode == "cookieless" && argc == 6) return Cookieless(arg(2), arg(3), arg(4), arg(5));
    if (mode == "sleepers" && argc == 6) return Sleepers(arg(2), arg(3), argv[4], arg(5));
    if (mode == "fill" && argc == 6) return Fill(arg(2), arg(3), argv[4], arg(5));
    if (mode == "spool" && argc == 8) return Spool(arg(2), arg(3), arg(4), arg(5), arg(6), argv[7]);
    if (mode == "lookup" && argc == 7) return Lookup(arg(2), arg(3), arg(4), arg(5), argv[6]);
    if (mode == "sessions" && argc == 7) return Sessions(arg(2), arg(3), arg(4), arg(5), arg(6));
    if (mode == "bigrequests" && argc == 7)
        return BigRequests(arg(2), arg(3), arg(4), arg(5), arg(6));
    if (mode == "longlines" && argc == 7) return LongLines(arg(2), arg(3), arg(4), arg(5), argv[6]);
    std::fprintf(stderr, "usage: see the top of load_client.cpp\n");
    return 2;
}
