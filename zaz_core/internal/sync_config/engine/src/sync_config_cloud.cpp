// How every cloud-storage call of the sync engine is attempted.
#include "ccd_error.h"
#include "log.h"
#include "sync_config_impl.h"
#include "sync_config_listing_prefetch.h"
#include "vcs_ops.h"
#include "vpl_trace.h"
#include "vplhttp2.h"

bool isTransientError(int rc) {
    switch (rc) {
    case -14181: // archive storage device offline
    case -14179:
    case -35372:
    case -9601:
    case -9096: // time-out
    case -9003:
    case -9039:
    case -9034:
    case -9033: // network down
    case -9032: // network or host unreachable
    case -9031:
    case -9029:
    case -9028:
        return true;
    default:
        return (rc >= -35799 && rc <= -35750) || (rc >= -35999 && rc <= -35950);
    }
}

bool SyncConfigImpl::removeActiveRequestAndCheckClose(VPLHttp2* request) {
    MutexAutoLock lock(&mutex);
    removeActiveRequest(request);
    return closeRequested;
}

bool SyncConfigImpl::waitBeforeRetry(bool inTask) {
    // A pool thread never parks: a pause must not hold a shared thread.
    return checkForPauseStopHelper(true, SyncConfig_Timings().retryWait, false, inTask) != 0;
}

int SyncConfigImpl::callCloud(const void* task, bool anyFailureRetries, const std::function<int(VPLHttp2&)>& call,
                              const int* firstAttempt) {
    int rc = 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt == 0 && firstAttempt != nullptr) {
            rc = *firstAttempt;
            if (rc == CCD_ERROR_SYNC_STOPPING) {
                return rc; // its request could not be registered: closing
            }
            // Pages are read ahead only for the worker thread, which parks here.
            ASSERT_OR_DIE(task == nullptr);
            if (checkForPauseStop() != 0) {
                return CCD_ERROR_SYNC_STOPPING;
            }
        } else {
            VPLHttp2 request;
            if (addActiveRequest(&request) != 0) {
                return CCD_ERROR_SYNC_STOPPING;
            }
            VPLHttp2_CancelGroup::Scope closing(requestGroup.get());
            rc = call(request);
            bool stop = task == nullptr ? removeActiveRequestAndCheckForPauseStop(&request, false, 0) != 0
                                        : removeActiveRequestAndCheckClose(&request);
            if (stop) {
                return CCD_ERROR_SYNC_STOPPING;
            }
        }
        if (rc == 0 || !(anyFailureRetries || isTransientError(rc))) {
            return rc;
        }
        if (task != nullptr) {
            LOG_WARN("%p: task(%p): Transient Error:%d RetryIndex:%d", this, task, rc, attempt);
        } else {
            LOG_WARN("%p: Transient Error:%d RetryIndex:%d", this, rc, attempt);
        }
        if (attempt < 2 && waitBeforeRetry(task != nullptr)) {
            return CCD_ERROR_SYNC_STOPPING;
        }
    }
    return rc;
}

SyncConfigImpl::CloudListing SyncConfigImpl::readCloudFolder(
    const ServerPath& path, uint64_t compId, const std::function<bool(const VcsGetDirResponse&)>& onPage) {
    CloudListing out;
    VcsGetDirResponse listing;
    uint64_t read = 0;
    for (bool firstPage = true;; firstPage = false) {
        int ahead = 0;
        bool readAhead = firstPage && listingPrefetch != nullptr &&
                         listingPrefetch->take(path.str(), compId, ahead, listing);
        out.rc = callCloud(
            nullptr, false,
            [&](VPLHttp2& request) {
                return vcs_read_folder_paged(session, request, dataset, path.str(), compId, read + 1,
                                             kListingPageSize, vcsDebugLog, listing);
            },
            readAhead ? &ahead : nullptr);
        if (out.rc != 0) {
            return out;
        }
        out.version = listing.currentDirVersion;
        if (firstPage) {
            out.firstVersion = out.version;
        }
        if (!onPage(listing)) {
            out.aborted = true;
            return out;
        }
        uint64_t count = listing.files.size() + listing.dirs.size();
        read += count;
        if (count == 0 && read < listing.numOfFiles) {
            LOG_ERROR("%p: No entries in getDir(%s) response:%llu/%llu", this, path.str().c_str(),
                      (unsigned long long)read, (unsigned long long)listing.numOfFiles);
            out.complete = false;
            return out;
        }
        if (read >= listing.numOfFiles) {
            return out;
        }
    }
}

int SyncConfigImpl::readFirstListingPage(const std::string& path, uint64_t compId, VcsGetDirResponse& page) {
    {
        // Nothing is asked of the cloud while a pause holds the worker.
        MutexAutoLock lock(&mutex);
        if (!allowed_to_run && !closeRequested) {
            return CloudListingPrefetch::kNotRead;
        }
    }
    VPLHttp2 request;
    if (addActiveRequest(&request) != 0) {
        return CCD_ERROR_SYNC_STOPPING;
    }
    VPLHttp2_CancelGroup::Scope closing(requestGroup.get());
    int rc = vcs_read_folder_paged(session, request, dataset, path, compId, 1, kListingPageSize, vcsDebugLog, page);
    removeActiveRequest(&request);
    return rc;
}
