// Whether the account screens may use the network: the internet connection
// is reachable over Wi-Fi, or over the mobile network (where a screen asks,
// only when the user allowed the mobile network).
#pragma once

class AccountNetwork {
public:
    AccountNetwork() = delete;

    // The user default under which the user allows the mobile network.
    static constexpr const char* kUseMobileNetworkKey = "keyUseMobileNetwork";

    // Wi-Fi: true; mobile network: true unless `mobileNeedsSetting` and the
    // user has not allowed it; no connection: false.
    static bool usable(bool mobileNeedsSetting);
};
