#include "engine/accept_pool.h"

#include <algorithm>
#include <chrono>
#include <iterator>

void TIdAcceptPool::Start(std::size_t sources) {
    TMutexLock lock(FLock);
    FAcceptStopped = false;
    ++FGeneration;
    FAccepting.assign(sources, 0);
    FAcceptingTotal = 0;
    FSourceGone.assign(sources, false);
    for (std::size_t i = 0; i < sources; ++i) StartWorker(i);
}

void TIdAcceptPool::StopAccepting(const std::function<void()>& wake) {
    {
        TMutexLock lock(FLock);
        FAcceptStopped = true;
    }
    if (wake) wake();
    TMutexLock lock(FLock);
    while (FAcceptingTotal != 0) lock.Wait(FChanged);
    FAccepting.clear();
    FSourceGone.clear();
}

void TIdAcceptPool::Stop() {
    TMutexLock lock(FLock);
    FAcceptStopped = true;
    FStopping = true;
    for (TWorker* worker : FParked) worker->Wake.notify_one();
    // Each ending worker joins the one that ended before it; the last is joined here.
    while (FLive != 0) lock.Wait(FChanged);
    std::thread last = std::move(FEnded);
    FStopping = false;
    lock.Unlock();
    if (last.joinable()) last.join();
}

std::size_t TIdAcceptPool::ThreadCount() const {
    TMutexLock lock(FLock);
    return FLive;
}

std::size_t TIdAcceptPool::ServingCount() const {
    TMutexLock lock(FLock);
    return FServing;
}

bool TIdAcceptPool::Obsolete(const TWorker* self) const {
    return FAcceptStopped || FStopping || self->Generation != FGeneration;
}

bool TIdAcceptPool::HasRoomToAccept() const {
    // A thread in accept may bring one more connection, so it counts as one.
    return FServing + FAcceptingTotal < MaxServing;
}

void TIdAcceptPool::StartWorker(std::size_t source) {
    FWorkers.emplace_back();
    TWorker& worker = FWorkers.back();
    worker.Self = std::prev(FWorkers.end());
    worker.Generation = FGeneration;
    try {
        worker.Thread = std::thread(&TIdAcceptPool::WorkerLoop, this, &worker, source);
    } catch (...) {
        FWorkers.pop_back();
        throw;
    }
    ++FAccepting[source];
    ++FAcceptingTotal;
    ++FLive;
}

void TIdAcceptPool::EnsureAcceptor(std::size_t source) {
    if (FSourceGone[source] || !HasRoomToAccept()) return;
    if (!FParked.empty()) {
        TWorker* worker = FParked.back();
        FParked.pop_back();
        worker->Woken = true;
        worker->Source = source;
        worker->Generation = FGeneration;
        ++FAccepting[source];
        ++FAcceptingTotal;
        worker->Wake.notify_one();
        return;
    }
    try {
        StartWorker(source);
    } catch (...) {
        // No thread to spare: the one that took the connection serves it and
        // comes back to accept afterwards, so the source is not left alone.
    }
}

bool TIdAcceptPool::TakeAcceptPlace(std::size_t& source) {
    if (!HasRoomToAccept()) return false;
    // The source with the fewest acceptors, this thread's own one on a tie.
    std::size_t best = source;
    for (std::size_t i = 0; i < FAccepting.size(); ++i) {
        if (FSourceGone[i]) continue;
        if (FSourceGone[best] || FAccepting[i] < FAccepting[best]) best = i;
    }
    if (best >= FAccepting.size() || FSourceGone[best] || FAccepting[best] >= AcceptorsPerSource)
        return false;
    source = best;
    ++FAccepting[source];
    ++FAcceptingTotal;
    return true;
}

void TIdAcceptPool::LeaveAccept(std::size_t source) {
    --FAccepting[source];
    if (--FAcceptingTotal == 0 && FAcceptStopped) FChanged.notify_all();
}

void TIdAcceptPool::WorkerLoop(TWorker* self, std::size_t source) {
    TMutexLock lock(FLock);
    while (true) {
        // This thread is counted in FAccepting[source] here.
        if (Obsolete(self)) {
            LeaveAccept(source);
            break;
        }
        lock.Unlock();
        std::unique_ptr<TIdPoolJob> job;
        const TAcceptResult result = FAccept(source, job);
        lock.Lock();
        if (result == TAcceptResult::TimedOut) {
            // The last acceptor of a source stays, whatever the reserve.
            if (FLive > Reserve && FAccepting[source] > 1) {
                LeaveAccept(source);
                break;
            }
            continue;
        }
        if (result == TAcceptResult::SourceGone) {
            if (!FAcceptStopped) FSourceGone[source] = true;
            LeaveAccept(source);
            break;
        }
        if (!job) continue;
        ++FServing;
        LeaveAccept(source);
        if (FAccepting[source] == 0) EnsureAcceptor(source);
        lock.Unlock();

        job->Run();
        job.reset();

        lock.Lock();
        --FServing;
        if (Obsolete(self)) break;
        if (TakeAcceptPlace(source)) continue;
        if (!Park(self, lock, source)) break;
    }
    std::thread previous = Retire(self);
    lock.Unlock();
    // That thread has left its last lock already; this join only waits for it to return.
    if (previous.joinable()) previous.join();
}

bool TIdAcceptPool::Park(TWorker* self, TMutexLock& lock, std::size_t& source) {
    FParked.push_back(self);
    const auto idle = std::chrono::milliseconds(std::max(IdleTime, 1));
    auto deadline = std::chrono::steady_clock::now() + idle;
    while (true) {
        if (self->Woken) {
            // The waker took it off FParked and counted it as an acceptor.
            self->Woken = false;
            source = self->Source;
            return true;
        }
        if (FStopping) break;
        if (lock.WaitUntil(self->Wake, deadline) == std::cv_status::timeout && !self->Woken) {
            if (FLive > Reserve) break;
            deadline = std::chrono::steady_clock::now() + idle;
        }
    }
    FParked.erase(std::find(FParked.begin(), FParked.end(), self));
    return false;
}

std::thread TIdAcceptPool::Retire(TWorker* self) {
    std::thread own = std::move(self->Thread);
    FWorkers.erase(self->Self);
    std::thread previous = std::move(FEnded);
    FEnded = std::move(own);
    --FLive;
    FChanged.notify_all();
    return previous;
}
