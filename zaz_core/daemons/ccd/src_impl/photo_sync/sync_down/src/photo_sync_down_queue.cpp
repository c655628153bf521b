// The engine's queue of datasets to examine and the jobs of a dataset (a
// file of its own, so that a test program can fake these alone).
#include "ccd_error.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_globals.h"

using syncdown::engine;
using syncdown::GlobalLock;
using syncdown::runningEngine;

int SyncDown_AddJobs(uint64_t datasetId, int kind)
{
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        return CCD_ERROR_NOT_RUNNING;
    }
    return current->AddSyncDownJobs(datasetId, kind);
}

int SyncDown_NotifyDatasetContentChange(uint64_t datasetId, int flag)
{
    GlobalLock lock;
    std::shared_ptr<SyncDown> current = runningEngine();
    if (!current) {
        LOG_WARN("SyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = current->NotifyDatasetContentChange(datasetId, flag != 0);
    if (rv != 0) {
        LOG_ERROR("Failed to notify SyncDown of dataset content change: %d", rv);
    }
    return rv;
}

int SyncDown_RemoveJobsByDataset(uint64_t datasetId)
{
    GlobalLock lock;
    std::shared_ptr<SyncDown> current = engine();
    if (!current) {
        LOG_WARN("SyncDown not available yet - ignore");
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_DEBUG("did %llu", (unsigned long long)datasetId);
    int rv = current->RemoveJobsByDatasetId(datasetId);
    if (rv != 0) {
        LOG_ERROR("Failed to remove jobs for dataset %llu: %d", (unsigned long long)datasetId, rv);
    }
    return rv;
}

bool SyncDown_IsActive(void)
{
    std::shared_ptr<SyncDown> current = engine();
    return current && current->VistrelRecheckNeeded();
}
