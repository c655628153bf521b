// The shared-files table as the call interface reaches it (a file of its
// own, so that a test program can fake this alone).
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
