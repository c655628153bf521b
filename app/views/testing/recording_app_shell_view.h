#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "call_log.h"
#include "fw_ui_controller.h"

namespace app_testing {

// Answers the status values the test sets.
class RecordingAppShellView final : public AppShellView, public CallLog {
public:
    int32_t networkStatus() const override { return networkStatus_; }
    bool canUseMobileNetwork() const override { return canUseMobileNetwork_; }
    int32_t cloudPCConnectionStatus() const override { return cloudPCConnectionStatus_; }
    float osVersion() const override { return osVersion_; }
    bool debugFlag() const override { return debugFlag_; }
    void setDebugFlag(bool on) override;
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;
    // Recorded as "showAlertView" with title, message, cancel title and the
    // other titles (an array); null for an absent text.
    void showAlertView(const std::optional<std::string>& title, const std::optional<std::string>& message,
                       const std::optional<std::string>& cancelButtonTitle,
                       const std::vector<std::string>& otherButtonTitles) override;
    void showYourConnectionIsLost() override;
    void showCannotConnectToYourCloudPc() override;
    void showNoFreeSpace() override;
    void showAccessCameraAlert() override;
    // Recorded as "presentCameraPicker" with the two objects.
    void presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                             std::shared_ptr<fw::ui::ViewController> controller) override;

    // Not recorded: the scripted flag.
    bool isYUBDidFinishLaunch() const override { return yubDidFinishLaunch_.load(); }
    std::atomic<bool> yubDidFinishLaunch_{false};
    // The play type last set (0 at first); each set is recorded with the
    // type. The volume is not recorded (systemVolume_).
    int32_t currentPlayType() const override { return currentPlayType_.load(); }
    void setCurrentPlayType(int32_t type) override;
    std::atomic<int32_t> currentPlayType_{0};
    float systemVolume() const override { return systemVolume_.load(); }
    std::atomic<float> systemVolume_{0.5f};

    std::atomic<int32_t> networkStatus_{0};
    std::atomic<bool> canUseMobileNetwork_{false};
    std::atomic<int32_t> cloudPCConnectionStatus_{1};
    std::atomic<float> osVersion_{8.0f};
    std::atomic<bool> debugFlag_{false};
};

} // namespace app_testing
