// Telling the engine whether the application is in the foreground.
#include "command_result.h"
#include "yub_ccdi_commander.h"

namespace {

// Fills the request for this application; false when its app type is no
// value of the engine's enum.
bool fillAppState(ccd::UpdateAppStateInput& input, const std::optional<std::string>& appId, int32_t appType,
                  bool foreground)
{
    if (!ccd::CcdApp_t_IsValid(appType)) {
        return false;
    }
    // Before the service type is known the app id is sent empty (the engine
    // refuses it).
    input.set_app_id(appId.value_or(""));
    input.set_app_type(static_cast<ccd::CcdApp_t>(appType));
    input.set_foreground_mode(foreground);
    return true;
}

} // namespace

int32_t YUBCCDICommander::updateAppState()
{
    YUBLOG("updateAppState");
    ccd::UpdateAppStateInput input;
    ccd::UpdateAppStateOutput output;
    if (!fillAppState(input, appId(), appType(), true)) {
        return YUB_COMMAND_RESULT("updateAppState", kErrorParameter);
    }
    return YUB_COMMAND_RESULT("updateAppState", port_->CCDIUpdateAppState(input, &output));
}

int32_t YUBCCDICommander::setForegroundMode(bool foreground)
{
    YUBLOG("setForgroundMode: %s", foreground ? "YES" : "NO");
    ccd::UpdateAppStateInput input;
    ccd::UpdateAppStateOutput output;
    if (!fillAppState(input, appId(), appType(), foreground)) {
        return YUB_COMMAND_RESULT("setForgroundMode", kErrorParameter);
    }
    return YUB_COMMAND_RESULT("setForgroundMode", port_->CCDIUpdateAppState(input, &output));
}
