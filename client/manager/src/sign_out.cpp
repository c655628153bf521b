// The end of a signed-in session, the clearing of every per-user state, the
// account refresh and the small account facts kept in the user defaults.
#include "client_log.h"
#include "fw_notification.h"
#include "fw_user_defaults.h"
#include "inside_folder.h"
#include "manager_keys.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"
#include "yub_ops_commander.h"

namespace {

constexpr int32_t kLogoutReasonUser = 2;

// The user-defaults key of a dataset type's update time (none: not kept).
const char* updatedTimeKey(int32_t datasetType)
{
    switch (datasetType) {
    case 0:
        return manager_keys::kPelnaUpdatedTime;
    case 1:
        return manager_keys::kDocsUpdatedTime;
    case 2:
        return manager_keys::kVistrelUpdatedTime;
    default:
        return nullptr;
    }
}

} // namespace

int32_t VQCCDManager::signOut()
{
    return signOutUser(userAccount()->userId());
}

int32_t VQCCDManager::signOutUser(uint64_t userId)
{
    YUBLOG("signOut");
    ccdiCommander_->setUseMobileNetwork(false);
    int32_t code = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(instanceLock_);
        // The engine signs the user out already while it unlinks its own
        // device, and the loop may handle that logout event before the unlink
        // answers: the flag is up before the first step that can sign out, so
        // that event is swallowed and this sign-out announces the logout once.
        // Raised once only: the engine reports one logout, which clears it;
        // lowered again below when no such event can follow.
        setIsManualLogout(true);
        if (unlinkDevice(0, userId) != 0) {
            YUBLOG("Error! Fail to unlink device.");
        }
        code = ccdiCommander_->signoutForUser(userId);
        if (code == kErrorNotSignedIn) {
            YUBLOG("The user is signed out already (%li): taken as success.", static_cast<long>(code));
            code = 0;
        } else if (code != 0) {
            YUBLOG("Error! Fail to logout");
        }
        // Nobody was signed in, or the engine kept the user: no logout event
        // comes to use the flag up, and a raised flag would swallow the next
        // logout the engine reports.
        if (code != 0 || userId == 0) {
            setIsManualLogout(false);
        }
    }
    YUBLOG("signOut userId: %llu", static_cast<unsigned long long>(userId));
    if (code != 0) {
        // The engine keeps the user: nobody may be told of a logout.
        return code;
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(
        VQNotificationUserLogout, nullptr,
        fw::Dictionary{{"userId", fw::Value(static_cast<unsigned long long>(userId))},
                       {"reason", fw::Value(kLogoutReasonUser)}});
    return code;
}

int32_t VQCCDManager::unlinkDevice(uint64_t deviceId, uint64_t userId)
{
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    return ccdiCommander_->unlinkDevice(deviceId, userId);
}

void VQCCDManager::clearUserData()
{
    YUBLOG("clearUserData()");
    // A refresh running now finishes before the clear, and one that started
    // before it (or runs around it on this thread) sees the new generation
    // and installs nothing: the signed-out user's model never comes back.
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    sessionGeneration_.fetch_add(1);
    opsCommander_->reset();
    setYubCredential(std::nullopt);
    ccdlhCommander_->setHttpHeaders({});
    setRemoteDevicesList(nullptr);
    mediaServer_.set(nullptr);
    quilletServer_.set(nullptr);
    devices_.set(std::make_shared<const DeviceList>());
    auto local = std::make_shared<VQDevice>();
    local->reset();
    setLocalDevice(std::move(local));
    isCCDSetupComplete_.store(false);
    setDocsDevices(nullptr);
    userAccount()->reset();
    clearUserDefaults();
    // Only the two folders themselves, inside the document directory; a
    // link in their place is removed, never what it points to.
    const std::string documents = VQFilePathManager::getDocumentDirectory();
    for (const std::string& folder : {ccdiCommander_->getVistrelUploadPath(), ccdiCommander_->getVistrelThumbnailPath()}) {
        const int32_t removed = removeInsideFolder(documents, folder);
        if (removed != 0) {
            YUBLOG("Could not remove %s: %li", folder.c_str(), static_cast<long>(removed));
        }
    }
}

int32_t VQCCDManager::updateUserAccount()
{
    YUBLOG("updateUserAccount");
    int32_t code = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(instanceLock_);
        code = ccdiCommander_->updateAppState();
    }
    if (code != 0) {
        YUBLOG("updateAppState fail! error code: %li", static_cast<long>(code));
        return code;
    }
    const auto account = userAccount();
    const int32_t result = ccdiCommander_->getCurrentAccount(account);
    ccdiCommander_->updateAccount(account);
    YUBLOG("updateUserAccount: %li, %s", static_cast<long>(result), account->describe().c_str());
    return result;
}

int32_t VQCCDManager::getLoggedOutAccount(const std::shared_ptr<VQCCDAccount>& account,
                                          std::optional<int32_t>* reason)
{
    return ccdiCommander_->getLoggedOutAccount(account, reason);
}

void VQCCDManager::setDataUpdatedTime(double time, int32_t datasetType)
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    if (const char* key = updatedTimeKey(datasetType)) {
        defaults->setObject(fw::Value(time), key);
    }
    defaults->synchronize();
}

double VQCCDManager::getUpdatedTime(int32_t datasetType)
{
    const char* key = updatedTimeKey(datasetType);
    return key != nullptr ? fw::UserDefaults::standardUserDefaults()->doubleForKey(key) : 0;
}

bool VQCCDManager::hasUpdatedDataSince(double time, int32_t datasetType)
{
    const double updated = getUpdatedTime(datasetType);
    const bool later = updated > time;
    YUBLOG("hasUpdatedDataSince: %f, updated: %f, answer: %i", time, updated, later ? 1 : 0);
    return later;
}

std::optional<std::string> VQCCDManager::getPlaylistPath()
{
    return fw::UserDefaults::standardUserDefaults()->stringForKey(manager_keys::kMusicPlaylist);
}
