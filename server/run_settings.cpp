#include "server/run_settings.h"

TIdMimeTable& TActiveSettings::EnsureMimeTable() {
    if (!FMimeTable) FMimeTable = std::make_unique<TIdMimeTable>(true, MimeTypesPath);
    return *FMimeTable;
}

namespace {

std::atomic<uint64_t> gNextGeneration{1};

// What a thread last took, and the value before it, so that a request that
// began before a Replace keeps its value to its end.
struct TThreadSettings {
    uint64_t Generation = 0;
    std::shared_ptr<const TServerSettings> Value;
    std::shared_ptr<const TServerSettings> Before;
};
thread_local TThreadSettings tThreadSettings;

}  // namespace

void TActiveSettings::Replace(std::shared_ptr<const TServerSettings> settings) {
    FCurrent.store(std::move(settings));
    // After the store: a thread that sees the new number loads the new value.
    FGeneration.store(gNextGeneration.fetch_add(1), std::memory_order_release);
}

const TServerSettings& TActiveSettings::ForRequest() const {
    const uint64_t generation = FGeneration.load(std::memory_order_acquire);
    TThreadSettings& mine = tThreadSettings;
    if (mine.Generation != generation || !mine.Value) {
        mine.Before = std::move(mine.Value);
        mine.Value = FCurrent.load();
        mine.Generation = generation;
    }
    return *mine.Value;
}
