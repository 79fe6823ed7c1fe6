#include "server/run_settings.h"

TIdMimeTable& TActiveSettings::EnsureMimeTable() {
    if (!FMimeTable) FMimeTable = std::make_unique<TIdMimeTable>(true, MimeTypesPath);
    return *FMimeTable;
}
