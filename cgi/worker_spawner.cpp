#include "cgi/worker_spawner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>

TWorkerSpawner::TWorkerSpawner() : FThread([this] { Loop(); }) {}

TWorkerSpawner::~TWorkerSpawner() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TWorkerSpawner::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
            if (FJobs.empty()) return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        job();
    }
}

namespace {

// Enough for the few calls the child makes before its exec.
constexpr std::size_t kChildStackSize = 64 * 1024;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What the child needs, made before it starts: it shares the server's memory
// until its exec, so it only reads this and writes nothing but its own stack.
struct TChildPlan {
    const char* Program;
    char** Argv;
    char** Envp;
    int StandardInput;
    int DevNull;
    int Report;  // write end of the pipe that reports a failed exec
    pid_t Parent;
};

int ChildMain(void* argument) {
    const auto& plan = *static_cast<const TChildPlan*>(argument);
    // Only async-signal-safe calls from here to the exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.Parent) _exit(127);  // the server ended before the request took hold
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    dup2(plan.StandardInput, 0);
    dup2(plan.DevNull, 1);
    dup2(plan.DevNull, 2);
    // dup2 onto the same number keeps close-on-exec; these three must stay.
    for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
    // Whatever another thread opened without close-on-exec stays behind at
    // the exec too; only the report pipe is used before it.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.Program, plan.Argv, plan.Envp);
    const int error = errno;
    (void)!write(plan.Report, &error, sizeof(error));
    _exit(127);
}

TWorkerSpawner::TResult ForkAndExec(const std::string& program, std::vector<std::string> arguments,
                                    std::vector<std::string> environment, int standardInput) {
    TWorkerSpawner::TResult result;
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The child reports a failed exec through this pipe; a successful exec
    // closes it, and the parent reads nothing.
    int report[2];
    if (devNull < 0 || pipe2(report, O_CLOEXEC) != 0) {
        result.Error = errno;
        if (devNull >= 0) ::close(devNull);
        return result;
    }
    TChildPlan plan{program.c_str(), argv.data(), envp.data(), standardInput,
                    devNull,         report[1],   getpid()};
    // The child shares this memory until its exec instead of copying the
    // server's page tables, which a busy server would then pay for again in
    // copy-on-write faults; this thread waits meanwhile.
    std::vector<char> stack(kChildStackSize);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer keeps this thread's state in memory that a child
    // sharing it would change under it; a copied child leaves it alone.
    const pid_t pid = ::fork();
    if (pid == 0) ChildMain(&plan);
#else
    const pid_t pid =
        ::clone(ChildMain, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
#endif
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        result.Error = cloneError;
        return result;
    }
    // The group is set by the parent too, so a kill sent at once finds it.
    setpgid(pid, pid);
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result.Error = error;
        return result;
    }
    result.Pid = pid;
    return result;
}

}  // namespace

void EndWorker(pid_t pid) {
    if (pid <= 0) return;
    KillWorkerGroup(pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void KillWorkerGroup(pid_t pid) {
    if (pid <= 0) return;
    // A script's own children are in the worker's group and end with it.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

bool WorkerEnded(pid_t pid, int graceMs, std::string& how) {
    if (pid <= 0) {
        how = "not running";
        return true;
    }
    if (graceMs > 0) {
        // A broken connection comes a moment before its process can be reaped.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, graceMs) < 0 && errno == EINTR) {
            }
            ::close(fd);
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    how = "pid " + std::to_string(pid);
    if (WIFSIGNALED(status))
        how += " ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    else if (WIFEXITED(status))
        how += " exited with status " + std::to_string(WEXITSTATUS(status));
    else
        how += " ended";
    return true;
}

TWorkerSpawner::TResult TWorkerSpawner::Spawn(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              int standardInput) {
    // Shared with the job, so that neither side outlives what the other still touches.
    struct TDone {
        std::mutex Lock;
        std::condition_variable Ready;
        bool Set = false;
        TResult Result;
    };
    auto done = std::make_shared<TDone>();
    {
        std::lock_guard lock(FLock);
        FJobs.emplace_back([done, &program, &arguments, &environment, standardInput] {
            TResult result = ForkAndExec(program, arguments, environment, standardInput);
            std::lock_guard guard(done->Lock);
            done->Result = result;
            done->Set = true;
            done->Ready.notify_one();
        });
    }
    FWake.notify_one();
    std::unique_lock lock(done->Lock);
    done->Ready.wait(lock, [&] { return done->Set; });
    return done->Result;
}
