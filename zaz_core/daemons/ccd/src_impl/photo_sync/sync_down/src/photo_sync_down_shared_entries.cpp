// Shared-file entries by component as the local HTTP service reaches them
// (apart from the listing, which the call interface's tests fake alone).
#include "ccd_error.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_globals.h"

using syncdown::engine;

int SyncDown_QuerySharedFilesEntryByCompId(uint64_t compId, uint64_t feature, uint64_t& revision, uint64_t& size,
                                           uint64_t& datasetId, std::string& name, bool& thumbDownloaded,
                                           std::string& relThumbPath)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->Jobs()->sharedFilesEntryGetByCompId(compId, feature, revision, size, datasetId, name,
                                                        thumbDownloaded, relThumbPath);
}

int SyncDown_UpdateSharedFilesItemByCompId(uint64_t compId, uint64_t datasetId, uint64_t size)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->UpdateSharedFilesItemByCompId(compId, datasetId, size);
}
