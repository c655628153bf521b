// Sign-in at the engine's local service followed by the link of this device,
// the social-login and pairing-token forwarders, the activation and two
// state queries. The password lives only in the in-memory account: it is
// never logged, stored or archived.
#include <charconv>
#include <limits>

#include "client_log.h"
#include "fw_json.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "manager_keys.h"
#include "vq_ccd_manager.h"
#include "vq_utility.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"

namespace {

constexpr int32_t kErrorDeviceLimit = -32262;
constexpr int32_t kErrorFirstDeviceNotOrvo = -32239;
constexpr size_t kMaxUserNameLength = 320;

bool missing(const std::optional<std::string>& text)
{
    return !text || text->empty();
}

void setMessage(std::optional<std::string>* slot, std::string message)
{
    if (slot != nullptr) {
        *slot = std::move(message);
    }
}

// The device facts every login body carries.
fw::JSON::Object& addDevice(fw::JSON::Object& body)
{
    const auto& device = fw::ui::Device::currentDevice();
    body.add("deviceName", device.name());
    body.add("deviceClass", device.userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad ? "Tablet" : "Phone");
    return body;
}

// An unsigned 64-bit number, or its plain decimal text (the local service
// writes the id as text); anything else is no id (0).
uint64_t exactUserId(const fw::Value& value)
{
    if (const auto number = value.asUInt64()) {
        return *number;
    }
    const auto text = value.asString();
    if (!text || text->empty() || text->size() > 20) {
        return 0;
    }
    uint64_t id = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, id);
    return error == std::errc() && at == end ? id : 0;
}

// The reply's "userId", exact; 0 when it holds none.
uint64_t replyUserId(const std::optional<fw::Data>& reply)
{
    if (!reply) {
        return 0;
    }
    const auto parsed = fw::JSON::parse(*reply);
    const fw::Dictionary* object = parsed ? parsed->asDictionary() : nullptr;
    if (object == nullptr) {
        return 0;
    }
    const auto found = object->find("userId");
    return found != object->end() ? exactUserId(found->second) : 0;
}

// -code in the result's range (the service writes the engine's code
// negated; a value no engine code can have saturates).
int32_t negated(int64_t code)
{
    if (code <= -int64_t(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (code > -int64_t(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(-code);
}

int32_t clampCode(int64_t code)
{
    if (code > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (code < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(code);
}

} // namespace

int32_t VQCCDManager::signinWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                                     bool agreement, std::optional<std::string>* errorMessage)
{
    YUBLOG("signinWithName: %s", name.value_or("").c_str());
    if (!isCCDStarted()) {
        return kErrorNotStarted;
    }
    if (missing(name) || missing(password)) {
        setMessage(errorMessage, "User name and password are required for signin");
        return kErrorMissingArgument;
    }
    if (fw::utf16Length(*name) > kMaxUserNameLength) {
        setMessage(errorMessage, "User name should not over 320 length");
        return kErrorMissingArgument;
    }
    const auto account = userAccount();
    account->setUserName(name);
    account->setPassword(password);
    return signinAccountWithAgreement(agreement, errorMessage);
}

int32_t VQCCDManager::signinAccountWithAgreement(bool, std::optional<std::string>* errorMessage)
{
    const auto account = userAccount();
    const auto name = account->userName();
    const auto password = account->password();
    if (missing(name) || missing(password)) {
        setMessage(errorMessage, "Error: the user name and password are required.");
        return kErrorMissingArgument;
    }
    fw::JSON::Object body;
    body.add("username", *name).add("password", *password).add("partnerId", partnerId());
    addDevice(body).add("appId", titleId());
    return signinWithBody(body, errorMessage);
}

int32_t VQCCDManager::signinWithUserName(const std::optional<std::string>& name,
                                         const std::optional<std::string>& pairingToken)
{
    YUBLOG("signinWithUserName: %s", name.value_or("").c_str());
    if (!isCCDStarted()) {
        return kErrorNotStarted;
    }
    if (missing(name) || missing(pairingToken)) {
        YUBLOG("User name and token are required for signin");
        return kErrorMissingArgument;
    }
    fw::ErrorPtr error;
    const auto hardware = getHardwareInfoWithError(&error);
    if (!hardware) {
        // No answer at all must not read as success.
        const int64_t code = error ? error->code() : 0;
        return code == 0 ? static_cast<int32_t>(kHttpEngineUnreachableCode) : clampCode(code);
    }
    userAccount()->setUserName(name);
    fw::JSON::Object body;
    body.add("username", *name).add("provisioningToken", *pairingToken).add("partnerId", partnerId());
    body.add("deviceHardwareInfo", *hardware);
    addDevice(body).add("appId", titleId());
    return signinWithBody(body, nullptr);
}

int32_t VQCCDManager::signinWithBody(const fw::JSON::Object& body, std::optional<std::string>* errorMessage)
{
    int32_t linked = 0;
    uint64_t userId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(instanceLock_);
        // The engine's own login event for this sign-in is swallowed.
        setIsManualLogin(true, std::nullopt);
        const auto text = VQUtility::createJSONStringWithJSONObject(body, nullptr);
        if (!text) {
            setIsManualLogin(false, std::nullopt);
            setMessage(errorMessage, "Error: the user name and password are required.");
            return kErrorMissingArgument;
        }
        std::optional<fw::Data> reply;
        const int32_t code = loginWithBody(*text, &reply, errorMessage);
        if (code != 0) {
            setIsManualLogin(false, std::nullopt);
            return code;
        }
        userId = replyUserId(reply);
        if (userId != 0) {
            setIsManualLogin(true, userId);
        }
        linked = ccdiCommander_->linkDeviceForUser(userId);
        YUBLOG("link device result : %li", static_cast<long>(linked));
        if (linked != 0) {
            setIsManualLogin(false, std::nullopt);
            // The engine holds the user signed in: sign that user out again
            // (a device-limit answer does it through the whole sign-out below).
            if (userId != 0 && linked != kErrorDeviceLimit && linked != kErrorFirstDeviceNotOrvo) {
                setIsManualLogout(true);
                const int32_t out = ccdiCommander_->signoutForUser(userId);
                if (out != 0 && out != kErrorNotSignedIn) {
                    // The engine kept the user: no logout event comes.
                    setIsManualLogout(false);
                }
            }
        }
    }
    if (linked == kErrorDeviceLimit || linked == kErrorFirstDeviceNotOrvo) {
        if (linked == kErrorDeviceLimit) {
            YUBLOG("Error: %li, Exceeds devices limit. Need to signout.", static_cast<long>(linked));
        } else {
            YUBLOG("Error: %li, No Orvo Device linked before. Need to signout.", static_cast<long>(linked));
        }
        signOutUser(userId);
        return linked;
    }
    if (linked != 0) {
        return linked;
    }
    // The engine linked the user of the reply (a link without a user id
    // fails): the account, the command layer, the stored account info and the
    // notification all carry that user, not the one before (none after a
    // sign-out, or the previous user).
    const auto account = userAccount();
    account->setUserId(userId);
    ccdiCommander_->updateAccount(account);
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    fw::Dictionary info{{"userId", fw::Value(static_cast<unsigned long long>(account->userId()))}};
    if (const auto name = account->userName()) {
        info["userName"] = fw::Value(*name);
    }
    defaults->setObject(fw::Value(std::move(info)), manager_keys::kAccountInfo);
    defaults->setObject(fw::Value(true), manager_keys::kAppWasLaunched);
    defaults->setObject(fw::Value(false), manager_keys::kUsePassCode);
    defaults->synchronize();
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        VQNotificationUserLogin, nullptr,
        fw::Dictionary{{"userId", fw::Value(static_cast<unsigned long long>(account->userId()))}});
    return 0;
}

int32_t VQCCDManager::loginWithBody(const std::string& body, std::optional<fw::Data>* reply,
                                    std::optional<std::string>* errorMessage)
{
    const fw::ErrorPtr error = ccdlhCommander_->loginWithBody(body, reply);
    if (!error) {
        return 0;
    }
    YUBLOG("loginWithBody error: %s %lld", error->domain().c_str(), static_cast<long long>(error->code()));
    int32_t result = error->code() == 0 ? static_cast<int32_t>(kHttpEngineUnreachableCode) : clampCode(error->code());
    std::string message = error->localizedDescription();
    const auto description = error->userInfo().find(fw::kLocalizedDescriptionKey);
    if (description != error->userInfo().end()) {
        if (const auto text = description->second.asString()) {
            const auto parsed = fw::JSON::parse(*text);
            if (const fw::Dictionary* object = parsed ? parsed->asDictionary() : nullptr) {
                const auto errCode = object->find("errCode");
                // Only an integer is a code; anything else leaves the status.
                if (errCode != object->end() && errCode->second.isInteger()) {
                    if (const auto value = errCode->second.asInt64(); value && *value != 0) {
                        result = negated(*value);
                    } else if (const auto big = errCode->second.asUInt64(); big && *big != 0) {
                        result = std::numeric_limits<int32_t>::min();
                    }
                }
                const auto errStr = object->find("errStr");
                if (errStr != object->end()) {
                    if (const auto str = errStr->second.asString()) {
                        message = *str;
                    }
                }
            }
        }
    }
    setMessage(errorMessage, std::move(message));
    return result;
}

fw::Dictionary VQCCDManager::externalLoginWithAccessToken(const std::string& accessToken, const std::string& country,
                                                          const std::string& provider, int32_t* code)
{
    return ccdiCommander_->externalLoginRequestWithAccessToken(accessToken, country, provider, code);
}

std::optional<std::string> VQCCDManager::getPairingTokenOfIotDeviceWithHardwareInfo(
    const std::string& hardwareInfo, const std::optional<std::string>& password, int32_t* code)
{
    int32_t result = 0;
    auto token = ccdiCommander_->getPairingTokenOfIotDeviceWithHardwareInfo(hardwareInfo, password,
                                                                            userAccount()->userId(), &result);
    if (result != 0) {
        YUBLOG("Error! Fail to get pairing token. error code: %li", static_cast<long>(result));
    } else {
        YUBLOG("Got a pairing token.");
    }
    if (code != nullptr) {
        *code = result;
    }
    return token;
}

std::optional<std::string> VQCCDManager::getHardwareInfoWithError(fw::ErrorPtr* error)
{
    return ccdlhCommander_->getHardwareInfoWithError(error);
}

fw::ErrorPtr VQCCDManager::activate()
{
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    return ccdlhCommander_->activate();
}

bool VQCCDManager::isAccountExists()
{
    const bool exists = userAccount()->userId() != 0;
    YUBLOG("isAccountExists: %s", exists ? "YES" : "NO");
    return exists;
}

bool VQCCDManager::isAppFirstRun()
{
    return !fw::UserDefaults::standardUserDefaults()->boolForKey(manager_keys::kAppWasLaunched);
}
