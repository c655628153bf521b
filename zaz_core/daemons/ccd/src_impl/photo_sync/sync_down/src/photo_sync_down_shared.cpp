// The shared-files table as the call interface and the local HTTP service
// reach it (a file of its own, so that a test program can fake these alone).
#include "ccd_error.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_globals.h"

using syncdown::engine;

int SyncDown_QuerySharedFilesItems(ccd::SyncFeature_t feature, const std::string& selection, const std::string& sort,
                                   google::protobuf::RepeatedPtrField<ccd::SharedFilesQueryObject>* objects)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    if (objects == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    return current->Jobs()->querySharedFilesItems((uint64_t)feature, selection, sort, *objects);
}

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
