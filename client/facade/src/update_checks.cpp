// The layer's and the application's update checks and their alerts.
#include "client_log.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"

namespace {
// "Operation is not implemented."
constexpr int64_t kNotBuiltYetCode = -50008;
} // namespace

int32_t YUBClientManager::getNetworkStatus()
{
    YUBLOG("not built yet");
    return 0;
}

int32_t YUBClientManager::checkSdkUpdateInfoWithError(fw::ErrorPtr* error)
{
    YUBLOG("not built yet");
    if (error != nullptr) {
        *error = YUBErrorManager::errorWithErrorCode(kNotBuiltYetCode);
    }
    return 0;
}

int32_t YUBClientManager::checkAppUpdateInfoWithCache(bool /*cache*/, fw::ErrorPtr* error)
{
    YUBLOG("not built yet");
    if (error != nullptr) {
        *error = YUBErrorManager::errorWithErrorCode(kNotBuiltYetCode);
    }
    return 0;
}

void YUBClientManager::showAlertViewForUpdateByError(const fw::ErrorPtr& /*error*/, int32_t /*result*/,
                                                     int64_t /*tag*/)
{
    YUBLOG("not built yet");
}
