// The checks and error forms the file facades share.
#pragma once

#include <cstdint>
#include <memory>

#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_error.h"
#include "yub_ccdlh_commander.h"
#include "yub_error_manager.h"

namespace file_access {

inline constexpr int64_t kNotStarted = -50003;
inline constexpr int64_t kNotLoggedIn = -50005;
inline constexpr int64_t kBadArgument = -50009;
inline constexpr int64_t kFileNotExist = -50011;
// The domain of the local service's status errors.
inline constexpr const char* kStatusDomain = "VQCCDManager";

inline void setErrorCode(fw::ErrorPtr* slot, int64_t code)
{
    if (slot != nullptr) {
        *slot = YUBErrorManager::errorWithErrorCode(code);
    }
}

// Launched and signed in, with an engine manager and its local-service
// client to ask; else the slot gets the reason.
inline bool guard(fw::ErrorPtr* error)
{
    const std::shared_ptr<ClientFacadeView> facade = ClientViews::facade();
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    if (!facade || !facade->isStarted() || !manager || !manager->ccdlhCommander()) {
        setErrorCode(error, kNotStarted);
        return false;
    }
    if (!facade->isLoggedIn()) {
        setErrorCode(error, kNotLoggedIn);
        return false;
    }
    return true;
}

// The outcome of a local-service call: true for a 200 answer that the call
// read whole (`result` 0). Otherwise -50000 wrapping the status error, or,
// for a 200 answer the call could not read, an error with the call's result
// as its code: an answer that was not understood is never an empty success.
inline bool settle(const fw::ErrorPtr& status, int64_t result, fw::ErrorPtr* error)
{
    const int64_t code = YUBCCDLHCommander::statusCode(status);
    if (code == 200 && result == 0) {
        setErrorCode(error, 0);
        return true;
    }
    if (error != nullptr) {
        const fw::ErrorPtr cause = code == 200 || !status ? fw::Error::make(kStatusDomain, code == 200 ? result : 0)
                                                          : status;
        *error = YUBErrorManager::errorWithError(cause);
    }
    return false;
}

} // namespace file_access
