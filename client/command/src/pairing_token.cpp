// Accepted pairing tokens for the user's devices. The token and the password
// are credentials: they stand in the log as kYUBLogMask.
#include <string>

#include "client_log.h"
#include "command_text.h"
#include "fw_security.h"
#include "yub_ccdi_commander.h"

std::optional<std::string> YUBCCDICommander::getPairingTokenOfIotDeviceWithHardwareInfo(
    const std::string& hardwareInfo, std::optional<std::string> password, uint64_t userId, int32_t* code)
{
    YUBLOG("getPairingTokenOfIotDeviceWithHardwareInfo: %s, password: %s", hardwareInfo.c_str(),
           password ? kYUBLogMask : "(null)");
    ccd::CreateAcceptedPairingTokenInput input;
    input.set_user_id(userId);
    input.set_hardware_info(hardwareInfo);
    if (password) {
        input.set_password(*password);
        fw::security::WipeSecret(*password);
    }
    ccd::CreateAcceptedPairingTokenOutput output;
    const int32_t result = port_->CCDICreateAcceptedPairingToken(input, &output);
    fw::security::WipeSecret(*input.mutable_password());
    std::optional<std::string> token;
    if (result != 0) {
        YUBLOG("Error: CCDIGetApprovedPairingToken: %li", static_cast<long>(result));
    } else {
        // A token that is no valid UTF-8 text reads as none given.
        token = command_text::fromEngine(output.pairing_token()).value_or(std::string());
        YUBLOG("Get pairing token success! token: %s", kYUBLogMask);
    }
    if (code != nullptr) {
        *code = result;
    }
    return token;
}
