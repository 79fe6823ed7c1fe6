#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Starts long-running children that must never outlive this process, even
// when it is killed: each child asks for SIGKILL when its parent ends. The
// kernel ties that request to the thread that forked, not to the process, so
// every fork happens on this object's own thread, which lives until the
// object goes (after its children have been ended).
class TWorkerSpawner {
  public:
    TWorkerSpawner();
    ~TWorkerSpawner();
    TWorkerSpawner(const TWorkerSpawner&) = delete;
    TWorkerSpawner& operator=(const TWorkerSpawner&) = delete;

    struct TResult {
        pid_t Pid = -1;  // also its process group; -1 when it could not start
        int Error = 0;   // errno of the failed start
    };

    // Executes program directly (argument 0 is its path) with exactly the given
    // arguments and environment, in a process group of its own, with
    // standardInput as descriptor 0 and /dev/null as 1 and 2. Waits only for the
    // exec to have happened or failed.
    TResult Spawn(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, int standardInput);

  private:
    void Loop();

    // Guards the job queue and the stop flag.
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;
    std::thread FThread;
};

// Ends the worker and everything in its process group, and reaps it.
void EndWorker(pid_t pid);
// Sends the whole group SIGKILL without reaping, so that a request still
// talking to the worker ends at once.
void KillWorkerGroup(pid_t pid);
// Whether the worker has ended, given up to graceMs to do so; an ended worker
// is reaped and how it ended described ("pid 12 ended by signal 9 (Killed)").
bool WorkerEnded(pid_t pid, int graceMs, std::string& how);
