/*
 * Decides whether the network may be used: Wi-Fi is enough, mobile needs the user's setting when
 * the caller asks for it, and any other status, or no reachability object, counts as no network.
 */
#include "account_network.h"

#include "fw_user_defaults.h"
#include "vq_reachability.h"

namespace {
constexpr int kReachableViaWiFi = 1;
constexpr int kReachableViaMobile = 2;
} // namespace

bool AccountNetwork::usable(bool mobileNeedsSetting)
{
    const auto reachability = VQReachability::reachabilityForInternetConnection();
    const int status = reachability ? reachability->currentReachabilityStatus() : 0;
    if (status == kReachableViaWiFi) {
        return true;
    }
    if (status != kReachableViaMobile) {
        return false;
    }
    return !mobileNeedsSetting || fw::UserDefaults::standardUserDefaults()->boolForKey(kUseMobileNetworkKey);
}
