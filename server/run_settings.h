#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/mime_table.h"
#include "server/server_config.h"
#include "server/site_list.h"

// The settings request handling reads while the server runs: one value that
// never changes, swapped whole (at each activation), so a request that took
// it sees one set of values from its start to its end, never half of an old
// and half of a new one.
class TActiveSettings {
  public:
    TActiveSettings() : FCurrent(std::make_shared<const TServerSettings>()) {}

    std::shared_ptr<const TServerSettings> Current() const { return FCurrent.load(); }
    void Replace(std::shared_ptr<const TServerSettings> settings);
    // The same value for a request's own thread, without touching the shared
    // pointer: a loaded shared pointer costs every connection thread a
    // contended lock and count, this one look at a counter that changes only
    // with Replace. The value stays valid for the request that took it, also
    // across one Replace (the thread keeps the value it had before as well).
    const TServerSettings& ForRequest() const;
    // The named sites the running server serves, each with its settings;
    // replaced with the settings, at each activation.
    std::shared_ptr<const TSiteTable> Sites() const { return FSites.load(); }
    void ReplaceSites(std::shared_ptr<const TSiteTable> sites) { FSites.store(std::move(sites)); }

    // The mime.types file that MimeTable is filled from; set before the table is
    // made. Empty: the built-in list only.
    std::string MimeTypesPath = kSystemMimeTypesPath;

    // Makes and fills the table the first time (when the server window is first
    // shown); later calls return the same table, so the types file is read once.
    TIdMimeTable& EnsureMimeTable();
    // nullptr until EnsureMimeTable has made it.
    TIdMimeTable* MimeTable() const { return FMimeTable.get(); }

  private:
    std::atomic<std::shared_ptr<const TServerSettings>> FCurrent;
    // Which value is current, unique across every holder of the process.
    std::atomic<uint64_t> FGeneration{0};
    std::atomic<std::shared_ptr<const TSiteTable>> FSites{std::make_shared<const TSiteTable>()};
    std::unique_ptr<TIdMimeTable> FMimeTable;
};
