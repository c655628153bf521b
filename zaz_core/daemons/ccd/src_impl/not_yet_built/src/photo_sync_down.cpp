#include "not_yet_built.h"
#include "photo_sync_down_engine.h"

// The download engine's change detection.

int SyncDown::getChanges(uint64_t, uint64_t)
{
    CCD_NOT_YET_BUILT("SyncDown::getChanges");
    return CCD_ERROR_NOT_RUNNING;
}

int SyncDown::applyChanges()
{
    CCD_NOT_YET_BUILT("SyncDown::applyChanges");
    return CCD_ERROR_NOT_RUNNING;
}
