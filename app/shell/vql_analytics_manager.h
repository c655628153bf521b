// Analytics: the manager every screen sends its events through, and the base
// of the application's full screens, whose views the tracker reports under
// the screen's class name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_analytics.h"

class VQLPopupToast;

// The events' category names the device family, this device and the user
// by salted hashes only ("zolia_phone_<d>_<u>", d and u the first 16 hex
// digits of HMAC-SHA1 of the id's decimal text under this install's salt):
// the tracker never sees a device or user id.
class VQLAnalyticsManager {
public:
    static constexpr const char* kLogClass = "VQLAnalyticsManager";
    // The per-install salt: 32 random bytes, in <preferences>/analytics-salt
    // (0600, written atomically).
    static constexpr const char* kSaltFileName = "analytics-salt";
    static constexpr size_t kSaltBytes = 32;

    // Made once per process; the making sends the launch event.
    static std::shared_ptr<VQLAnalyticsManager> sharedManager();
    // The next sharedManager() makes a new manager (and salt read).
    static void resetForTesting();

    void sendEventWithAction(const std::optional<std::string>& action, const std::optional<std::string>& label,
                             const std::optional<int64_t>& value);
    // Nothing reaches the tracker while the service domain names a
    // development, test or factory service.
    void sendByTrackerWithCategory(const std::string& category, const std::optional<std::string>& action,
                                   const std::optional<std::string>& label, const std::optional<int64_t>& value);
    bool isRunOnProductionServer();
    std::string eventCategory();
    // The first 16 hex digits of HMAC-SHA1 of the id's decimal text under
    // the salt; "0" when no salt could be had.
    std::string hashedId(uint64_t id);

    VQLAnalyticsManager() = default;

private:
    std::optional<std::string> salt();
    std::mutex mutex_;
    std::optional<std::string> salt_;
};

class VQLBaseViewController : public fw::analytics::TrackedViewController {
public:
    static constexpr const char* kLogClass = "VQLBaseViewController";

    // The screen's class name, under which its views are reported.
    virtual std::string screenClassName() const { return kLogClass; }
    void viewDidLoad() override;
    void setupAnalytics();
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    void showVQToast(const std::string& message);
    // Replaces the toast still shown; each stays 3 seconds.
    void showVQToast(const std::string& message, bool onParentView);
    std::shared_ptr<VQLPopupToast> popupToast() const { return popupToast_; }

private:
    std::shared_ptr<VQLPopupToast> popupToast_;
    bool statusBarHidden_ = false;
};
