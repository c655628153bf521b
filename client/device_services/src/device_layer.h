// What the device services share: the layer's precondition on the facade.
#pragma once

#include "client_views.h"
#include "yub_error_manager.h"

namespace device_layer {

inline constexpr int64_t kNotStarted = -50003;
inline constexpr int64_t kNotLoggedIn = -50005;
inline constexpr int64_t kInvalidParameter = -50009;

// -50003 before the facade's launch, -50005 without an account; else none.
inline fw::ErrorPtr checkLayer()
{
    const auto facade = ClientViews::facade();
    if (!facade || !facade->isStarted()) {
        return YUBErrorManager::errorWithErrorCode(kNotStarted);
    }
    if (!facade->isLoggedIn()) {
        return YUBErrorManager::errorWithErrorCode(kNotLoggedIn);
    }
    return nullptr;
}

} // namespace device_layer
