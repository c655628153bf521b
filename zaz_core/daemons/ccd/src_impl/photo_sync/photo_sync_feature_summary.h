// A feature's sync summary as the photo download and upload engines report
// it: the query must be the engine's user's, the feature one the engine
// keeps a state of, and the engine running; then the state and the counts.
#pragma once

#include <cstdint>
#include <map>

#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "log.h"

// Called with the engine's mutex held. count(pending, failed) reads the
// feature's job counts and logs its own failure, after which both counts
// are 0 and its code is the result.
template <typename Count>
int PhotoSync_FeatureSummary(uint64_t userId, uint64_t engineUserId, int feature,
                             const std::map<int, int>& featureStates, bool running,
                             ccd::FeatureSyncStateSummary& summary, Count count)
{
    if (userId != engineUserId) {
        LOG_ERROR("query (uid:%llu,feat:%d) does not match userId(%llu).", (unsigned long long)userId, feature,
                  (unsigned long long)engineUserId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    auto it = featureStates.find(feature);
    if (it == featureStates.end()) {
        LOG_ERROR("Cannot find feature: %d", feature);
        return CCD_ERROR_NOT_FOUND;
    }
    if (!running) {
        return CCD_ERROR_NOT_RUNNING;
    }
    summary.set_status(static_cast<ccd::FeatureSyncStateType_t>(it->second));
    uint32_t pending = 0;
    uint32_t failed = 0;
    int rv = count(pending, failed);
    if (rv != 0) {
        summary.set_pending_files(0);
        summary.set_failed_files(0);
        return rv;
    }
    summary.set_pending_files(pending);
    summary.set_failed_files(failed);
    return 0;
}
