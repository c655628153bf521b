// The account calls the account screens and the application use, and the
// walk to the top-most view controller.
#include <cinttypes>
#include <cstdio>

#include "client_log.h"
#include "facade_errors.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"
#include "yub_keychain.h"
#include "yub_social_sign_in_manager.h"
#include "yub_utility.h"

namespace {

using facade_errors::kErrorInvalidParameter;
using facade_errors::kErrorLoggedIn;
using facade_errors::kErrorNotLoggedIn;
using facade_errors::kErrorNotStarted;
using facade_errors::kErrorNotSupported;
constexpr int32_t kMethodPost = 2;
// The layer's own account kind.
constexpr const char* kAccountTypeOwn = "0";

} // namespace

fw::ErrorPtr YUBClientManager::guard(Needs needs, bool argumentsGiven, bool needsStarted) const
{
    int64_t code = 0;
    if (needsStarted && !isStarted_.load()) {
        code = kErrorNotStarted;
    } else if (needs == Needs::signedOut && isLoggedIn()) {
        code = kErrorLoggedIn;
    } else if (needs == Needs::signedIn && !isLoggedIn()) {
        code = kErrorNotLoggedIn;
    } else if (!argumentsGiven) {
        code = kErrorInvalidParameter;
    }
    return YUBErrorManager::errorWithErrorCode(code);
}

fw::ErrorPtr YUBClientManager::createAccountWithFirstName(const std::string& firstName, const std::string& lastName,
                                                          const std::string& email, const std::string& password,
                                                          const std::string& countryCode,
                                                          const std::string& language)
{
    if (auto refused = guard(Needs::signedOut, true)) {
        return refused;
    }
    return YUBErrorManager::errorWithErrorCode(VQCCDManager::sharedCCDManager()->createAccountWithFirstName(
        firstName, lastName, email, password, countryCode, language));
}

fw::ErrorPtr YUBClientManager::loginWithName(const std::optional<std::string>& name,
                                             const std::optional<std::string>& password, bool eulaAgreement)
{
    if (auto refused = guard(Needs::signedOut, name && password)) {
        return refused;
    }
    std::optional<std::string> errorMessage;
    const int32_t code =
        VQCCDManager::sharedCCDManager()->signinWithName(name, password, eulaAgreement, &errorMessage);
    YUBLOG("errorMessage = %s", errorMessage.value_or("(null)").c_str());
    if (code == 0) {
        socialSignInManager()->setAccountType(kAccountTypeOwn);
    }
    return YUBErrorManager::errorWithErrorCode(code);
}

fw::ErrorPtr YUBClientManager::changePassword(const std::optional<std::string>& oldPassword,
                                              const std::optional<std::string>& newPassword)
{
    if (auto refused = guard(Needs::signedIn, oldPassword && newPassword)) {
        return refused;
    }
    if (partnerId_.get() == "orvo") {
        return YUBErrorManager::errorWithErrorCode(kErrorNotSupported);
    }
    const auto answer = VQCCDManager::sharedCCDManager()->updateUserAttributeFieldsWithEmail(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, oldPassword, newPassword);
    // The answer's code is the HTTP status.
    if (answer && answer->code() == 200) {
        return nullptr;
    }
    return YUBErrorManager::errorWithError(answer);
}

fw::ErrorPtr YUBClientManager::logout()
{
    if (auto refused = guard(Needs::signedIn, true)) {
        return refused;
    }
    // The engine's sign-out notification usually removes the traces already.
    const uint64_t removals = accountTraceRemovals_.load();
    const int32_t code = VQCCDManager::sharedCCDManager()->signOut();
    if (code == 0 && accountTraceRemovals_.load() == removals) {
        removeAccountTraces();
    }
    return YUBErrorManager::errorWithErrorCode(code);
}

void YUBClientManager::removeAccountTraces()
{
    signOutKitOne();
    signOutKitTwo();
    resetKeychain();
    removeProfileImageCache();
    accountTraceRemovals_.fetch_add(1);
}

std::optional<std::string> YUBClientManager::sharePreferenceGroup()
{
    const auto seed = YUBSystemInfo::bundleSeedID();
    if (!seed) {
        return std::nullopt;
    }
    return *seed + kKeychainSharePreferenceGroup;
}

void YUBClientManager::signOutKitOne()
{
    socialSignInManager()->signOutKitOne();
    YUBLOG("signOutKitOne");
}

void YUBClientManager::signOutKitTwo()
{
    socialSignInManager()->signOutKitTwo();
    YUBLOG("signOutKitTwo");
}

void YUBClientManager::resetKeychain()
{
    const auto group = sharePreferenceGroup();
    if (!group) {
        // Without the seed no group name can be formed: nothing to reach.
        YUBLOG("resetKeychain: no bundle seed id, keychain left alone");
        return;
    }
    // The name and e-mail go too, or the next user would be shown the
    // previous user's.
    for (const char* identifier :
         {kKeychainProfileUrl, kKeychainAccountCountry, kKeychainAccountFullName, kKeychainAccountEmail}) {
        YUBKeychainItemWrapper(identifier, *group).resetKeychainItem();
    }
}

void YUBClientManager::removeProfileImageCache()
{
    const std::string path = VQFilePathManager::getYubDirectory() + "/" + kProfileImageFileName;
    YUBLOG("profileCachePath = %s", path.c_str());
    const auto files = fw::FileManager::defaultManager();
    if (!files->fileExists(path)) {
        return;
    }
    fw::ErrorPtr error;
    files->removeItem(path, &error);
    YUBLOG("remove profile image error = %s", error ? error->localizedDescription().c_str() : "(null)");
}

std::shared_ptr<YUBUserProfile> YUBClientManager::getUserProfileWithError(fw::ErrorPtr* error)
{
    if (auto refused = guard(Needs::signedIn, true)) {
        fw::setError(error, refused);
        return nullptr;
    }
    const auto manager = VQCCDManager::sharedCCDManager();
    const auto account = manager->userAccount();
    char body[40];
    std::snprintf(body, sizeof body, "userId=%" PRIu64, account ? account->userId() : 0);
    int32_t status = 0;
    std::optional<std::string> response;
    if (const int32_t code = manager->sendInfraHttpRequest("json/getuserprofile", kMethodPost, std::string(body),
                                                           &status, &response);
        code != 0) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(code));
        return nullptr;
    }
    if (status != 200) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(status));
        return nullptr;
    }
    auto profile = std::make_shared<YUBUserProfile>();
    const auto json = fw::JSON::parse(response.value_or(""));
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const fw::Value* value = json ? json->find(key) : nullptr;
        if (value == nullptr || value->kind() != fw::Value::Kind::String) {
            return std::nullopt;
        }
        return value->stringValue();
    };
    if (auto value = text("firstName")) {
        profile->setFirstName(value);
    }
    if (auto value = text("lastName")) {
        profile->setLastName(value);
    }
    if (auto value = text("countryCode")) {
        profile->setCountryCode(value);
    }
    if (auto value = text("language")) {
        profile->setLanguage(value);
    }
    if (auto value = text("userEmail")) {
        profile->setUserEmail(value);
    }
    return profile;
}

std::string YUBClientManager::getResetPasswordUrlWithLocale(const std::optional<std::string>& locale,
                                                            const std::optional<std::string>& username)
{
    const auto manager = VQCCDManager::sharedCCDManager();
    const std::string user = username && YUBUtility::isValidEmail(*username) ? *username : std::string();
    std::string domain = manager->getInfraDomain().value_or("");
    for (size_t at = domain.find("www."); at != std::string::npos; at = domain.find("www.", at)) {
        domain.erase(at, 4);
    }
    // Written by the JSON writer: a quote in a value cannot end its string.
    fw::JSON::Object fields;
    fields.add("partnerId", fw::Value(manager->partnerId()))
        .add("username", fw::Value(user))
        .add("locale", fw::Value(VQUtility::getLangCodeFromNonOrvoResetPasswordTableWithLocale(locale)));
    const std::string json = fw::JSON::write(fields).value_or("{}");
    const std::string encoded = fw::Data(json).base64EncodedString();
    const std::string url = "https://" + ClientSettings::get(kResetPasswordHostLabel) + "." + domain +
                            "/resetPassword/welcome/#/" + encoded;
    YUBLOG("domain: %s", domain.c_str());
    YUBLOG("json: %s", json.c_str());
    YUBLOG("base64: %s", encoded.c_str());
    YUBLOG("url: %s", url.c_str());
    return url;
}

std::optional<std::string> YUBClientManager::getPairingTokenOfIotDeviceWithHardwareInfo(
    const std::string& hardwareInfo, const std::optional<std::string>& password, fw::ErrorPtr* error)
{
    if (auto refused = guard(Needs::signedIn, true)) {
        fw::setError(error, refused);
        return std::nullopt;
    }
    int32_t code = 0;
    auto token = VQCCDManager::sharedCCDManager()->getPairingTokenOfIotDeviceWithHardwareInfo(hardwareInfo,
                                                                                            password, &code);
    if (code != 0) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(code));
        return std::nullopt;
    }
    return token;
}

std::shared_ptr<fw::ui::ViewController> YUBClientManager::topViewController()
{
    const auto window = fw::ui::Application::sharedApplication()->keyWindow();
    auto controller = window ? window->rootViewController() : nullptr;
    while (controller) {
        std::shared_ptr<fw::ui::ViewController> next;
        if (const auto tabs = std::dynamic_pointer_cast<fw::ui::TabBarController>(controller)) {
            next = tabs->selectedViewController();
        } else if (const auto navigation = std::dynamic_pointer_cast<fw::ui::NavigationController>(controller)) {
            next = navigation->visibleViewController();
        } else {
            next = controller->presentedViewController();
        }
        if (!next) {
            return controller;
        }
        controller = next;
    }
    return controller;
}
