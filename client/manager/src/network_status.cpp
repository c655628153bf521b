// The network and mobile-network facts the engine needs to decide whether
// it may sync, the foreground and stream power modes, the feedback log
// upload and the automatic-sync check.
#include <cinttypes>

#include "client_log.h"
#include "fw_notification.h"
#include "fw_user_defaults.h"
#include "manager_keys.h"
#include "vq_ccd_manager.h"
#include "vq_reachability.h"
#include "yub_ccdi_commander.h"
#include "yub_ops_commander.h"

namespace {

constexpr int kNotReachable = 0;
constexpr int kReachableViaWWAN = 2;

} // namespace

void VQCCDManager::updateNetworkStatus()
{
    fw::dispatch::async(dispatchQueue_, [self = shared_from_this()] {
        if (self->retired_.load()) {
            return;
        }
        const auto reach = VQReachability::reachabilityForInternetConnection();
        const int status = reach ? reach->currentReachabilityStatus() : kNotReachable;
        YUBLOG("isNetworkReachability: %i, is3GNetworkReachability: %i, isWifiReachability: %i, status: %i",
               status != kNotReachable ? 1 : 0, status == kReachableViaWWAN ? 1 : 0,
               status != kNotReachable && status != kReachableViaWWAN ? 1 : 0, status);
        if (status == kNotReachable) {
            YUBLOG("Network is unavailable.");
            self->ccdiCommander_->setOnlyUseMobileNetwork(true);
            return;
        }
        const bool mobile = status == kReachableViaWWAN;
        if (mobile) {
            YUBLOG("Use 3G Network");
        } else {
            YUBLOG("Use wifi Network");
        }
        self->restorePowerMode();
        self->ccdiCommander_->setOnlyUseMobileNetwork(mobile);
        self->ccdiCommander_->reportNetworkChangesToCCD();
    });
}

void VQCCDManager::restorePowerMode()
{
    // First the state in which the engine does not transfer, then the
    // user's choice.
    ccdiCommander_->setUseMobileNetwork(false);
    ccdiCommander_->setOnlyUseMobileNetwork(true);
    setUseMobileNetwork(fw::UserDefaults::standardUserDefaults()->boolForKey(manager_keys::kUseMobileNetwork));
}

int32_t VQCCDManager::setUseMobileNetwork(bool use)
{
    const int32_t code = ccdiCommander_->setUseMobileNetwork(use);
    if (code != 0) {
        YUBLOG("ERROR. Fail to setUseMobileNetwork. Error Code: %li", static_cast<long>(code));
    }
    return code;
}

int32_t VQCCDManager::setForegroundMode(bool foreground)
{
    std::lock_guard<std::recursive_mutex> guard(instanceLock_);
    return ccdiCommander_->setForegroundMode(foreground);
}

int32_t VQCCDManager::setStreamPowerMode(bool on)
{
    return ccdiCommander_->setStreamPowerMode(on);
}

bool VQCCDManager::logUpload(const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                             const std::optional<std::string>& email, bool errorReport)
{
    fw::Dictionary userInfo;
    if (notifyByMail && email && !email->empty()) {
        userInfo["email"] = fw::Value(*email);
    }
    if (description && !description->empty()) {
        userInfo["description"] = fw::Value(*description);
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationSendFeedbackClicked, nullptr,
                                                                  userInfo);
    char userId[24];
    std::snprintf(userId, sizeof userId, "%" PRIu64, userAccount()->userId());
    return opsCommander_->logUpload(userId, email, description, shareData, notifyByMail, errorReport);
}

bool VQCCDManager::isAutoSyncEnabled()
{
    const auto reach = VQReachability::reachabilityForInternetConnection();
    if (!reach || !reach->isNetworkReachability()) {
        YUBLOG("Network is unavailable, return NO.");
        return false;
    }
    updateLocalDevice();
    return localDevice()->powerMode() != 1;
}

void VQCCDManager::forcePowerModeToNoSync()
{
    fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this()] {
        if (const auto reach = self->internetReach_.exchange(nullptr)) {
            reach->stopNotifier();
        }
    });
    ccdiCommander_->setUseMobileNetwork(false);
    ccdiCommander_->setOnlyUseMobileNetwork(true);
}
