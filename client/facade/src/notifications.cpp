// The facade's observers: the application's background and foreground
// transitions, the network's changes, and the engine's notifications, which
// become the layer's public notifications and delegate calls; the account
// summary an engine sign-in stores and a sign-out removes.
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "client_log.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "vq_ccd_manager.h"
#include "vq_reachability.h"
#include "yub_account_screens.h"
#include "yub_ccdi_notifications.h"
#include "yub_client_manager.h"
#include "yub_keychain.h"
#include "yub_mediator.h"

namespace {

constexpr const char* kAccountInfoKey = "VQUserDefaultKeyAccountInfo";
constexpr int32_t kLogoutReasonRefreshAccount = 6;
constexpr int64_t kMediatorTagRoot = 3;
constexpr double kRecheckPriority = 0.5;

// A missing entry, or one that is no number, reads as 0.
int32_t intEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? 0 : found->second.intValue();
}

uint64_t idEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found == info.end() ? 0 : found->second.unsignedLongLongValue();
}

// "name {key: value, ...}" with objects shown by kind only.
std::string describe(const fw::Notification& notification)
{
    std::string text = notification.name + " {";
    bool first = true;
    for (const auto& [key, value] : notification.userInfo) {
        text += (first ? "" : ", ") + key + ": ";
        first = false;
        switch (value.kind()) {
        case fw::Value::Kind::String:
        case fw::Value::Kind::Int64:
        case fw::Value::Kind::UInt64:
        case fw::Value::Kind::Double:
        case fw::Value::Kind::Bool:
            text += value.stringValue();
            break;
        default:
            text += "<object>";
            break;
        }
    }
    return text + "}";
}

// Posts the public notification, then calls the delegate when it implements
// the optional method.
template <class Call>
void forward(const std::shared_ptr<YUBClientDelegate>& delegate, const char* name, fw::Dictionary info,
             uint32_t method, Call call)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, std::move(info));
    if (delegate && (delegate->optionalMethods() & method) != 0) {
        call(*delegate);
    }
}

struct Connection {
    int32_t state = 0;
    uint64_t deviceId = 0;
};

// The device record of a connection change; 0 and 0 without one.
Connection connectionOf(const fw::Dictionary& info)
{
    const auto found = info.find("device");
    const auto device = found == info.end() ? nullptr : found->second.asObject<VQDevice>();
    if (!device) {
        return {};
    }
    return {device->connectionState(), device->deviceId()};
}

// A connection change: {state, device id} of the record, 0 and 0 without one.
void forwardConnection(YUBClientManager& client, const fw::Notification& notification, const char* name,
                       uint32_t method, void (YUBClientDelegate::*call)(YUBClientManager&, int32_t, uint64_t))
{
    const Connection c = connectionOf(notification.userInfo);
    forward(client.delegate(), name,
            {{YUBDeviceConnectionStateKey, fw::Value(c.state)}, {YUBDeviceIdKey, fw::Value(c.deviceId)}}, method,
            [&](YUBClientDelegate& d) { (d.*call)(client, c.state, c.deviceId); });
}

// A status change: {device id, change type}.
void forwardStatus(YUBClientManager& client, const fw::Notification& notification, const char* name,
                   uint32_t method, void (YUBClientDelegate::*call)(YUBClientManager&, uint64_t, int32_t))
{
    const uint64_t deviceId = idEntry(notification.userInfo, "deviceId");
    const int32_t changeType = intEntry(notification.userInfo, "changeType");
    forward(client.delegate(), name,
            {{YUBDeviceIdKey, fw::Value(deviceId)}, {YUBDeviceStatuChangeTypeKey, fw::Value(changeType)}}, method,
            [&](YUBClientDelegate& d) { (d.*call)(client, deviceId, changeType); });
}

// A content change of a dataset: {dataset id}.
void forwardDataset(YUBClientManager& client, const fw::Notification& notification, const char* name,
                    uint32_t method, void (YUBClientDelegate::*call)(YUBClientManager&, uint64_t))
{
    const uint64_t datasetId = idEntry(notification.userInfo, "datasetId");
    forward(client.delegate(), name, {{YUBDatasetIdKey, fw::Value(datasetId)}}, method,
            [&](YUBClientDelegate& d) { (d.*call)(client, datasetId); });
}

} // namespace

void YUBClientManager::registerObserver()
{
    // Once for the process: a second set would run every handler twice.
    if (observersRegistered_.exchange(true)) {
        return;
    }
    const std::weak_ptr<YUBClientManager> weak = weak_from_this();
    const auto observe = [weak](const char* name, void (YUBClientManager::*handler)(const fw::Notification&),
                                const std::shared_ptr<void>& sender) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        fw::NotificationCenter::defaultCenter()->addObserver(
            self.get(), name, sender, [weak, handler](const fw::Notification& notification) {
                if (const auto observer = weak.lock()) {
                    ((*observer).*handler)(notification);
                }
            });
    };
    // The sender is the engine manager's monitor as it is when this runs.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, observe] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto manager = self->ccdManager_.get();
        observe(kVQNetworkReachabilityChangedNotification, &YUBClientManager::handleNetworkChange,
                manager ? manager->internetReach() : nullptr);
    });
    const std::pair<const char*, void (YUBClientManager::*)(const fw::Notification&)> handlers[] = {
        {fw::ui::ApplicationDidEnterBackgroundNotification, &YUBClientManager::appDidEnterBackground},
        {fw::ui::ApplicationWillEnterForegroundNotification, &YUBClientManager::appWillEnterForeground},
        {VQNotificationUserLogin, &YUBClientManager::handleCCDUserLogin},
        {VQNotificationUserLogout, &YUBClientManager::handleCCDUserLogout},
        {VQNotificationDeviceChange, &YUBClientManager::handleDeviceChange},
        {VQNotificationAllDeviceChange, &YUBClientManager::handleAllDeviceChange},
        {VQNotificationDeviceStatusChange, &YUBClientManager::handleDeviceStatusChange},
        {VQNotificationAllDeviceStatusChange, &YUBClientManager::handleAllDeviceStatusChange},
        {VQNotificationSyncFeatureStatusChange, &YUBClientManager::handleSyncFeatureStatusChange},
        {VQNotificationDatasetContentChange, &YUBClientManager::handleDatasetContentChange},
        {VQNotificationCloudFilesContentChange, &YUBClientManager::handleCloudFilesContentChange},
        {VQNotificationEndpointMessageReceived, &YUBClientManager::handleEndpointMessageReceived},
    };
    for (const auto& [name, handler] : handlers) {
        observe(name, handler, nullptr);
    }
}

bool YUBClientManager::engineIsStarted() const
{
    if (VQCCDManager::sharedCCDManager()->isCCDStarted()) {
        return true;
    }
    YUBLOG("CCD is not setup complete. Not to update.");
    return false;
}

void YUBClientManager::startRecheckThread()
{
    const std::weak_ptr<YUBClientManager> weak = weak_from_this();
    startUpdateThreadIfIdle(
        [weak] {
            if (const auto self = weak.lock()) {
                self->checkAppAndSdkUpdatesThenUpdateUserAccount();
            }
        },
        kRecheckPriority);
}

void YUBClientManager::publishUserSession(const std::shared_ptr<YUBUserSession>& session)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        YUBDidChangeUserSession, nullptr, fw::Dictionary{{YUBUserSessionKey, fw::Value::object(session)}});
    if (const auto delegate = delegate_.get()) {
        delegate->didChangeUserSession(*this, session);
    }
}

bool YUBClientManager::whileSignInIsCurrent(uint64_t change, const char* step, const std::function<void()>& action)
{
    std::lock_guard<std::recursive_mutex> guard(sessionLock_);
    if (sessionChanges_ != change) {
        YUBLOG("a later sign-in or sign-out came: %s of this sign-in dropped", step);
        return false;
    }
    if (action) {
        action();
    }
    return true;
}

// ---- the application and the network ---------------------------------------------------

void YUBClientManager::appDidEnterBackground(const fw::Notification&)
{
    if (!VQCCDManager::sharedCCDManager()->isCCDStarted()) {
        return;
    }
    queue().async([] { VQCCDManager::sharedCCDManager()->setForegroundMode(false); });
}

void YUBClientManager::appWillEnterForeground(const fw::Notification&)
{
    const auto manager = VQCCDManager::sharedCCDManager();
    if (manager->isCCDStarted()) {
        manager->setIsManualLogout(false);
        hasActivated_.store(false);
    }
    hasChecked_.store(false);
    startRecheckThread();
}

void YUBClientManager::handleNetworkChange(const fw::Notification&)
{
    if (fw::ui::Application::sharedApplication()->applicationState() == fw::ui::ApplicationState::background) {
        return;
    }
    if (getNetworkStatus() == kNetworkAvailable) {
        startRecheckThread();
    }
}

// ---- sign-in and sign-out ---------------------------------------------------------------------

void YUBClientManager::handleCCDUserLogin(const fw::Notification& notification)
{
    YUBLOG("handleCCDUserLogin: %s", describe(notification).c_str());
    if (!engineIsStarted()) {
        return;
    }
    uint64_t change = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(sessionLock_);
        change = ++sessionChanges_;
    }
    const uint64_t userId = idEntry(notification.userInfo, "userId");
    const auto manager = VQCCDManager::sharedCCDManager();
    manager->updateUserAccount();
    if (manager->isAccountExists()) {
        manager->updateNetworkStatus();
        manager->setupConfigWithCache(false);
        const auto account = manager->userAccount();
        fw::Dictionary summary{{"userId", fw::Value(account ? account->userId() : 0)}};
        if (const auto name = account ? account->userName() : std::nullopt) {
            summary.emplace("userName", fw::Value(*name));
        }
        // What the sign-in stores and announces from here on would outlive a
        // sign-out that came during its set-up: each step is taken only while
        // no later sign-in or sign-out has come, under the lock the sign-out
        // moves the count under before it clears the account.
        const bool stored = whileSignInIsCurrent(change, "the account info and first-run notice", [&summary] {
            fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(std::move(summary)), kAccountInfoKey);
            fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationShowFirstRunPage);
        });
        // A sign-in that is already stale fetches no profile either.
        if (stored) {
            if (const auto profile = getUserProfileWithError(nullptr)) {
                const std::string firstName = profile->firstName().value_or("");
                const std::string lastName = profile->lastName().value_or("");
                const std::string email = profile->userEmail() ? *profile->userEmail() : getUserName().value_or("");
                const std::string country = profile->countryCode().value_or("");
                YUBLOG("profile.firstName = %s", firstName.c_str());
                YUBLOG("profile.lastName = %s", lastName.c_str());
                YUBLOG("profile.userEmail = %s", email.c_str());
                YUBLOG("profile.countryCode = %s", country.c_str());
                whileSignInIsCurrent(change, "the profile in the keychain", [&] {
                    setAccountFullNameString(firstName + " " + lastName);
                    setAccountEmailString(email);
                    setAccountCountryString(country);
                });
            }
        }
    }
    // The session is published from the main queue, after the account
    // screens (if showing) are back at their root; each hop gives up when a
    // sign-out or another sign-in came after this one.
    const std::weak_ptr<YUBClientManager> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, userId, change] {
        const auto self = weak.lock();
        if (!self || !self->whileSignInIsCurrent(change, "the session")) {
            return;
        }
        auto publish = [weak, userId, change] {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, userId, change] {
                const auto client = weak.lock();
                if (!client || !client->whileSignInIsCurrent(change, "the session")) {
                    return;
                }
                client->mediator_.set(nullptr);
                auto session = std::make_shared<YUBUserSession>();
                session->setUserId(userId);
                session->setStatus(YUBUserSession::kStatusSignedIn);
                session->setReason(0);
                client->publishUserSession(session);
            });
        };
        if (const auto mediator = self->mediator_.get()) {
            mediator->requestNavigationWithTag(kMediatorTagRoot, false, fw::Dictionary(), std::move(publish));
        } else {
            publish();
        }
    });
}

void YUBClientManager::handleCCDUserLogout(const fw::Notification& notification)
{
    YUBLOG("handleCCDUserLogout: %s", describe(notification).c_str());
    if (!engineIsStarted()) {
        return;
    }
    // From here on, an earlier sign-in stores and publishes nothing: it
    // stored its account before this count moved, or not at all.
    {
        std::lock_guard<std::recursive_mutex> guard(sessionLock_);
        ++sessionChanges_;
    }
    const auto manager = VQCCDManager::sharedCCDManager();
    manager->clearUserData();
    if (const auto registration = pushRegistrationId()) {
        manager->deleteRegistrationId(*registration, pushRegistrationAppName().value_or(""));
        setPushRegistrationId(std::nullopt);
    }
    removeAccountTraces();
    const int32_t reason = intEntry(notification.userInfo, "reason");
    if (reason == kLogoutReasonRefreshAccount) {
        manager->updateUserAccount();
    }
    const uint64_t userId = idEntry(notification.userInfo, "userId");
    const std::weak_ptr<YUBClientManager> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, userId, reason] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (const auto account = self->accountVC_.exchange(nullptr)) {
            account->removeLoadingView();
            account->popSelfAnimated(true);
        }
        auto session = std::make_shared<YUBUserSession>();
        session->setUserId(userId);
        session->setStatus(YUBUserSession::kStatusSignedOut);
        session->setReason(reason);
        self->publishUserSession(session);
    });
}

// ---- the account summary in the shared keychain -----------------------------------------

void YUBClientManager::setSharePreference(const char* identifier, const std::string& value)
{
    const auto group = sharePreferenceGroup();
    if (!group) {
        YUBLOG("no bundle seed id, %s not stored", identifier);
        return;
    }
    YUBKeychainItemWrapper(identifier, *group).setObject(fw::Value(value), kSecAttrAccount);
}

void YUBClientManager::setAccountFullNameString(const std::string& text)
{
    setSharePreference(kKeychainAccountFullName, text);
}

void YUBClientManager::setAccountEmailString(const std::string& text)
{
    setSharePreference(kKeychainAccountEmail, text);
}

void YUBClientManager::setAccountCountryString(const std::string& text)
{
    setSharePreference(kKeychainAccountCountry, text);
}

// ---- forwarding ---------------------------------------------------------------------------------

void YUBClientManager::handleAllDeviceChange(const fw::Notification& notification)
{
    YUBLOG("handleAllDeviceConnectionChange: %s", describe(notification).c_str());
    if (engineIsStarted()) {
        forwardConnection(*this, notification, YUBDidChangeDeviceConnectionState,
                          YUBClientDelegate::kDidChangeDeviceConnectionState,
                          &YUBClientDelegate::didChangeDeviceConnectionState);
    }
}

void YUBClientManager::handleDeviceChange(const fw::Notification& notification)
{
    YUBLOG("handleDeviceConnectionChange: %s", describe(notification).c_str());
    if (engineIsStarted()) {
        forwardConnection(*this, notification, YUBDidChangeDriveConnectionState,
                          YUBClientDelegate::kDidChangeDriveConnectionState,
                          &YUBClientDelegate::didChangeDriveConnectionState);
    }
}

void YUBClientManager::handleAllDeviceStatusChange(const fw::Notification& notification)
{
    YUBLOG("handleAllDeviceStatusChange: %s", describe(notification).c_str());
    if (engineIsStarted()) {
        forwardStatus(*this, notification, YUBDidChangeDeviceStatus, YUBClientDelegate::kDidChangeDeviceStatus,
                      &YUBClientDelegate::didChangeDeviceStatus);
    }
}

void YUBClientManager::handleDeviceStatusChange(const fw::Notification& notification)
{
    YUBLOG("handleDeviceInfoChange: %s", describe(notification).c_str());
    if (engineIsStarted()) {
        forwardStatus(*this, notification, YUBDidChangeDriveStatus, YUBClientDelegate::kDidChangeDriveStatus,
                      &YUBClientDelegate::didChangeDriveStatus);
    }
}

void YUBClientManager::handleSyncFeatureStatusChange(const fw::Notification& notification)
{
    YUBLOG("handleSyncFeatureStatusChange: %s", describe(notification).c_str());
    if (!engineIsStarted()) {
        return;
    }
    const int32_t feature = intEntry(notification.userInfo, "syncFeature");
    const int32_t status = intEntry(notification.userInfo, "VQFieldFeatureSyncStatus");
    YUBLOG("syncFeature : %i, syncStatus: %li", feature, static_cast<long>(status));
    // Posted for every feature; the delegate hears only of the service type's.
    const bool inUse = VQCCDManager::sharedCCDManager()->isSyncFeatureInUsed(feature);
    forward(delegate_.get(), YUBDidChangeSyncStatus,
            {{YUBSyncStatusKey, fw::Value(status)}, {YUBSyncFeatureKey, fw::Value(feature)}},
            inUse ? YUBClientDelegate::kDidChangeSyncStatus : 0u,
            [&](YUBClientDelegate& d) { d.didChangeSyncStatus(*this, status, feature); });
}

void YUBClientManager::handleDatasetContentChange(const fw::Notification& notification)
{
    YUBLOG("handleDatasetContentChange");
    if (engineIsStarted()) {
        forwardDataset(*this, notification, YUBDidChangeDatesetContent, YUBClientDelegate::kDidChangeDatesetContent,
                       &YUBClientDelegate::didChangeDatesetContent);
    }
}

void YUBClientManager::handleCloudFilesContentChange(const fw::Notification& notification)
{
    YUBLOG("handleCloudFilesContentChange");
    if (engineIsStarted()) {
        forwardDataset(*this, notification, YUBDidChangeCloudFilesContent,
                       YUBClientDelegate::kDidChangeCloudFilesContent, &YUBClientDelegate::didChangeCloudFilesContent);
    }
}

void YUBClientManager::handleEndpointMessageReceived(const fw::Notification& notification)
{
    YUBLOG("handleEndpointMessageReceived");
    if (!engineIsStarted()) {
        return;
    }
    const auto found = notification.userInfo.find("data");
    const std::string* message = found == notification.userInfo.end() ? nullptr : found->second.stringPtr();
    if (message == nullptr) {
        YUBLOG("endpoint message without a data text: not forwarded");
        return;
    }
    forward(delegate_.get(), YUBDidReceiveEndpointMessage, {{YUBMessageKey, fw::Value(*message)}},
            YUBClientDelegate::kDidReceiveEndpointMessage,
            [&](YUBClientDelegate& d) { d.didReceiveEndpointMessage(*this, *message); });
}
