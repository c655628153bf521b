// The three kinds of configuration. Until a kind's own loop is in place its
// worker only parks, answers control calls and keeps the status current.
// The one-way loops are in sync_config_download_*.cpp and sync_config_upload_*.cpp,
// the two-way loop in sync_config_two_way_*.cpp.
#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "vpl_trace.h"

// The loop every kind shares until its own scans arrive: park while paused,
// stop when asked, otherwise wait for a report or the retry time.
void SyncConfigImpl_WaitingLoop(SyncConfigImpl* config) {
    while (config->checkForPauseStop() == 0) {
        MutexAutoLock lock(&config->mutex);
        if (config->closeRequested) {
            break;
        }
        if (!config->allowed_to_run) {
            continue;
        }
        config->checkForWorkToDo();
        VPLCond_TimedWait(&config->cond, &config->mutex, config->getTimeoutUntilNextRetryErrors());
    }
}

int SyncConfigOneWayDownImpl::GetSyncStateForPath(const std::string&, int&, uint64_t&, bool&) {
    return CCD_ERROR_NOT_IMPLEMENTED;
}

void SyncConfigOneWayDownImpl::setDownloadScanRequested(bool requested) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanRequested = requested;
}

void SyncConfigOneWayDownImpl::setDownloadScanError(bool error) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanError = error;
}

int SyncConfigOneWayUpImpl::GetSyncStateForPath(const std::string&, int&, uint64_t&, bool&) {
    return CCD_ERROR_NOT_IMPLEMENTED;
}

int SyncConfigOneWayUpImpl::LookupComponentByPath(const std::string&, uint64_t&, uint64_t&, bool&) {
    return CCD_ERROR_NOT_IMPLEMENTED;
}

void SyncConfigOneWayUpImpl::setDownloadScanRequested(bool requested) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanRequested = requested;
}

void SyncConfigOneWayUpImpl::setDownloadScanError(bool error) {
    ASSERT_OR_DIE(VPLMutex_LockedSelf(&mutex));
    downloadScanError = error;
}
