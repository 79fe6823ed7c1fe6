#include "engine/reverse_name_cache.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/platform/name_lookup.h"

namespace {
using TClock = std::chrono::steady_clock;
}  // namespace

// Held by the cache and by every look-up thread, so a thread that outlives
// the cache still has somewhere to put its answer.
struct TReverseNameCache::TShared {
    struct TEntry {
        std::string Name;
        bool Running = true;
        TClock::time_point Started = TClock::now();
        TClock::time_point Expires;
        std::list<std::string>::iterator Age;
    };

    TLookup Lookup;
    TReverseNameBounds Bounds;

    std::mutex Lock;
    std::condition_variable Done;
    std::unordered_map<std::string, TEntry> Entries;
    // Addresses oldest first, for making room.
    std::list<std::string> Ages;
    std::size_t Running = 0;

    // Drops the oldest finished entries until one more fits. Lock held.
    void MakeRoom() {
        for (auto it = Ages.begin(); it != Ages.end() && Entries.size() >= Bounds.Entries;) {
            const auto entry = Entries.find(*it);
            if (entry->second.Running) {
                ++it;
                continue;
            }
            Entries.erase(entry);
            it = Ages.erase(it);
        }
    }

    void Finish(const std::string& address, std::string name) {
        std::lock_guard guard(Lock);
        --Running;
        const auto entry = Entries.find(address);
        if (entry != Entries.end()) {
            entry->second.Name = std::move(name);
            entry->second.Running = false;
            entry->second.Expires = TClock::now() + std::chrono::milliseconds(Bounds.KeepMs);
        }
        Done.notify_all();
    }
};

TReverseNameCache::TReverseNameCache() : TReverseNameCache({}, TReverseNameBounds()) {}

TReverseNameCache::TReverseNameCache(TLookup lookup, TReverseNameBounds bounds)
    : FShared(std::make_shared<TShared>()) {
    if (!lookup)
        lookup = [](const std::string& address) { return ReverseLookupOrAddress(address); };
    FShared->Lookup = std::move(lookup);
    FShared->Bounds = bounds;
    if (FShared->Bounds.Entries == 0) FShared->Bounds.Entries = 1;
}

TReverseNameCache::~TReverseNameCache() = default;

std::string TReverseNameCache::NameOf(const std::string& address) {
    TShared& s = *FShared;
    const TClock::time_point now = TClock::now();
    const TClock::time_point until = now + std::chrono::milliseconds(s.Bounds.WaitMs);
    std::unique_lock lock(s.Lock);
    auto entry = s.Entries.find(address);
    if (entry != s.Entries.end() && !entry->second.Running && entry->second.Expires <= now) {
        s.Ages.erase(entry->second.Age);
        s.Entries.erase(entry);
        entry = s.Entries.end();
    }
    if (entry == s.Entries.end()) {
        if (s.Running >= s.Bounds.Running) return address;
        s.MakeRoom();
        // Every entry may be a look-up still running: the address stands in.
        if (s.Entries.size() >= s.Bounds.Entries) return address;
        s.Ages.push_back(address);
        TShared::TEntry fresh;
        fresh.Age = std::prev(s.Ages.end());
        entry = s.Entries.emplace(address, std::move(fresh)).first;
        ++s.Running;
        try {
            std::thread([shared = FShared, address] {
                std::string name;
                try {
                    name = shared->Lookup(address);
                } catch (...) {
                    name = address;
                }
                shared->Finish(address, std::move(name));
            }).detach();
        } catch (...) {
            --s.Running;
            s.Ages.erase(entry->second.Age);
            s.Entries.erase(entry);
            return address;
        }
    }
    // A look-up that already ran past the wait is not waited for again by
    // each further request of that client.
    if (entry->second.Running &&
        entry->second.Started + std::chrono::milliseconds(s.Bounds.WaitMs) <= now)
        return address;
    const bool done = s.Done.wait_until(lock, until, [&] {
        const auto found = s.Entries.find(address);
        return found == s.Entries.end() || !found->second.Running;
    });
    const auto found = s.Entries.find(address);
    if (!done || found == s.Entries.end()) return address;
    return found->second.Name;
}
