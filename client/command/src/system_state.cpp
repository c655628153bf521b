// The engine's view of this device and of its users.
#include <string>

#include "client_log.h"
#include "yub_ccdi_commander.h"

namespace {

unsigned long long ull(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

std::string describeDevice(const std::shared_ptr<VQDevice>& device)
{
    if (!device) {
        return "(null)";
    }
    return "<VQDevice deviceId=" + std::to_string(device->deviceId()) + " deviceName=" + device->deviceName() + ">";
}

// Asks the engine for its system state; a failure is logged as a line of
// `function`.
int32_t querySystemState(EnginePort& port, const char* function, const ccd::GetSystemStateInput& input,
                         ccd::GetSystemStateOutput* output)
{
    const int32_t code = port.CCDIGetSystemState(input, output);
    if (code != 0) {
        ::client_log::write(YUBCCDICommander::kLogClass, function, __LINE__,
                            "getSystemState Failed!! Error code: %li", static_cast<long>(code));
    }
    return code;
}

std::string describeAccount(const std::shared_ptr<VQCCDAccount>& account)
{
    return account ? account->describe() : "(null)";
}

} // namespace

int32_t YUBCCDICommander::getPersonalCloudState(const std::shared_ptr<VQDevice>& device, int32_t* state)
{
    const uint64_t deviceId = device ? device->deviceId() : 0;
    YUBLOG("getPersonalCloudState: %s(%llu)", device ? device->deviceName().c_str() : "(null)", ull(deviceId));
    ccd::GetPersonalCloudStateInput input;
    input.set_user_id(currentUserId());
    input.add_device_ids(deviceId);
    input.set_only_use_cache(false);
    ccd::GetPersonalCloudStateOutput output;
    const int32_t code = port_->CCDIGetPersonalCloudState(input, &output);
    if (code == 0 && output.device_statuses_size() > 0 && output.device_statuses(0).has_state()) {
        if (state != nullptr) {
            *state = output.device_statuses(0).state();
        }
        return 0;
    }
    YUBLOG("nerib! result: %li", static_cast<long>(code));
    // An answer without a state reads as offline; a failure says nothing
    // about the device, so the caller's state stays as it was.
    if (code == 0 && state != nullptr) {
        *state = ccd::DEVICE_CONNECTION_STATE_OFFLINE;
    }
    return code;
}

int32_t YUBCCDICommander::getSystemState(const std::shared_ptr<VQDevice>& device)
{
    YUBLOG("getSystemState: %s", describeDevice(device).c_str());
    if (!device) {
        YUBLOG("'device' must not be nil.");
        return kErrorMissingObject;
    }
    ccd::GetSystemStateInput input;
    input.set_get_device_id(true);
    input.set_get_disk_info(true);
    input.set_get_device_locale(true);
    input.set_get_network_info(true);
    input.set_get_power_mode_status(true);
    input.set_get_players(false);
    input.set_get_tovu_status(false);
    ccd::GetSystemStateOutput output;
    const int32_t code = querySystemState(*port_, __func__, input, &output);
    if (code != 0) {
        return code;
    }
    YUBLOG("getSystemState Pass!");
    if (output.has_device_id()) {
        YUBLOG("getSystemState has_device_id(): %llu", ull(output.device_id()));
        device->setDeviceId(output.device_id());
    }
    if (output.has_device_locale()) {
        YUBLOG("getSystemState has_device_locale(): %s", output.device_locale().c_str());
        device->setDeviceLocale(output.device_locale());
    }
    if (output.has_power_mode_status()) {
        const int32_t powerMode = output.power_mode_status().power_mode();
        YUBLOG("getSystemState has_power_mode_status(): %i", powerMode);
        device->setPowerMode(powerMode);
    }
    return 0;
}

int32_t YUBCCDICommander::getCcdSdkVersion(std::optional<std::string>* version)
{
    ccd::GetSystemInfoInput input;
    input.set_get_sdk_version(true);
    ccd::GetSystemInfoOutput output;
    const int32_t code = port_->CCDIGetSystemInfo(input, &output);
    if (code == 0 && output.has_sdk_version() && version != nullptr) {
        *version = output.sdk_version();
    }
    return code;
}

int32_t YUBCCDICommander::getCurrentAccount(const std::shared_ptr<VQCCDAccount>& account)
{
    YUBLOG("getCurrentAccount : %s", describeAccount(account).c_str());
    ccd::GetSystemStateInput input;
    input.set_get_players(true);
    ccd::GetSystemStateOutput output;
    const int32_t code = querySystemState(*port_, __func__, input, &output);
    if (code != 0) {
        return code;
    }
    YUBLOG("getSystemState Pass!");
    if (output.has_players()) {
        YUBLOG("has_players");
    }
    const auto& players = output.players().player();
    if (players.empty() || players[0].user_id() == 0) {
        // Nobody is signed in: none of the previous user's values stay.
        if (account) {
            account->setUserId(0);
            account->setAccountId(std::nullopt);
            account->setUserName(std::nullopt);
        }
    } else {
        const ccd::CurrentPlayer& first = players[0];
        if (first.has_user_id()) {
            YUBLOG("has user id: %llu", ull(first.user_id()));
            if (account) {
                account->setUserId(first.user_id());
            }
        }
        if (first.has_account_id()) {
            YUBLOG("has account id %s", first.account_id().c_str());
            if (account) {
                account->setAccountId(first.account_id());
            }
        }
        if (first.has_username()) {
            YUBLOG("has username: %s", first.username().c_str());
            if (account) {
                account->setUserName(first.username());
            }
        }
    }
    for (int32_t i = 0; i < players.size(); ++i) {
        const ccd::CurrentPlayer& player = players[i];
        YUBLOG("player[%i] %s, user_id: %llu, account_id: %s, elevated_privileges: %i", i, player.username().c_str(),
               ull(player.user_id()), player.account_id().c_str(), player.elevated_privileges() ? 1 : 0);
    }
    return 0;
}

int32_t YUBCCDICommander::getLoggedOutAccount(const std::shared_ptr<VQCCDAccount>& account,
                                              std::optional<int32_t>* reason)
{
    YUBLOG("getLoggedOutAccount : %s", describeAccount(account).c_str());
    ccd::GetSystemStateInput input;
    input.set_get_logged_out_users(true);
    ccd::GetSystemStateOutput output;
    const int32_t code = querySystemState(*port_, __func__, input, &output);
    if (code != 0) {
        return code;
    }
    const auto& users = output.logged_out_users();
    YUBLOG("getSystemState Pass! logged_out_users_size : %i", users.size());
    if (!users.empty()) {
        // The first record's values as they read, present or not.
        const ccd::LoggedOutUser& first = users[0];
        if (reason != nullptr) {
            *reason = static_cast<int32_t>(first.reason());
        }
        if (account) {
            account->setUserId(first.user_id());
            account->setUserName(first.username());
        }
    }
    for (int32_t i = 0; i < users.size(); ++i) {
        const ccd::LoggedOutUser& user = users[i];
        YUBLOG("logged out user[%i] %s, user_id: %llu, reason: %i", i, user.username().c_str(), ull(user.user_id()),
               static_cast<int>(user.reason()));
    }
    return 0;
}

int32_t YUBCCDICommander::ownershiipSync()
{
    YUBLOG("ownershipSync");
    return port_->CCDIOwnershipSync({}, nullptr);
}
