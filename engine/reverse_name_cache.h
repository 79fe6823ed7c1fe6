#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/limits.h"

struct TReverseNameBounds {
    int WaitMs = limits::NameLookupWaitMs;
    int KeepMs = limits::NameLookupKeepMs;
    std::size_t Entries = limits::NameLookupEntries;
    std::size_t Running = limits::NameLookupsRunning;
};

// The peer's host name for CGI's REMOTE_HOST without letting the name service
// stall a request: answers are kept for a short time (a bounded number of
// them), and a look-up that takes longer than the wait gives the address
// itself while it goes on in the background and fills the cache when done;
// once a look-up has run past the wait, later requests do not wait for it.
// Look-ups of one address are not repeated while one runs, and at most a few
// run at once; past that the address stands in at once. Callable from any
// thread.
class TReverseNameCache {
  public:
    using TLookup = std::function<std::string(const std::string& address)>;

    // lookup gives the name or, when there is none, the address (the system's
    // reverse look-up by default).
    TReverseNameCache();
    TReverseNameCache(TLookup lookup, TReverseNameBounds bounds);
    // Look-ups still running finish on their own and find the cache gone.
    ~TReverseNameCache();
    TReverseNameCache(const TReverseNameCache&) = delete;
    TReverseNameCache& operator=(const TReverseNameCache&) = delete;

    std::string NameOf(const std::string& address);

  private:
    struct TShared;
    std::shared_ptr<TShared> FShared;
};
