// The application delegate: the one holder of the application's state. This
// part keeps the network status, the PC connection status, the system
// version and the debug flag, and follows reachability and the two observed
// preferences. The fields are written on the reachability, defaults and
// facade threads and read from any thread, so they are atomic; the
// notifications go out on the thread that saw the change.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_notification.h"
#include "fw_user_defaults.h"
#include "fw_value.h"
#include "vq_reachability.h"

class VQLAppDelegate final : public AppShellView, public std::enable_shared_from_this<VQLAppDelegate> {
public:
    static constexpr const char* kLogClass = "VQLAppDelegate";

    // Made once per process; installs itself as AppViews::appShell(). The
    // system version is read now.
    static std::shared_ptr<VQLAppDelegate> create();
    ~VQLAppDelegate() override;
    VQLAppDelegate(const VQLAppDelegate&) = delete;
    VQLAppDelegate& operator=(const VQLAppDelegate&) = delete;

    // ---- state -------------------------------------------------------------
    int32_t networkStatus() const override { return networkStatus_.load(); }
    void setNetworkStatus(int32_t status) { networkStatus_.store(status); }
    bool isCheckedUseMobileNetwork() const { return isCheckedUseMobileNetwork_.load(); }
    void setIsCheckedUseMobileNetwork(bool checked) { isCheckedUseMobileNetwork_.store(checked); }
    bool canUseMobileNetwork() const override { return canUseMobileNetwork_.load(); }
    void setCanUseMobileNetwork(bool can) { canUseMobileNetwork_.store(can); }
    int32_t cloudPCConnectionStatus() const override { return cloudPCConnectionStatus_.load(); }
    float osVersion() const override { return osVersion_.load(); }
    bool debugFlag() const override { return debugFlag_.load(); }
    void setDebugFlag(bool on) override { debugFlag_.store(on); }
    // The observed Internet-connection reachability (after addObserver).
    std::shared_ptr<VQReachability> reachability() const;

    // ---- network and PC status ---------------------------------------------
    // The status now (0 none, 1 mobile not allowed, 2 mobile allowed, 3 Wi-Fi),
    // not stored.
    int32_t getNetworkUsable();
    // Stores the status; posts the network notification when
    // canUseMobileNetwork flips.
    void checkNetworkStatus();
    // Re-reads the PC's connection state from the facade (1 without a PC),
    // stores and posts it.
    void getCloudPCConnectionStatus();
    void handleReachabilityChanged(const fw::Notification& notification);
    // Registers the observers, once, at launch.
    void addObserver();
    // The user-defaults observer of keyUseMobileNetwork and
    // AccessPhotoPermission.
    void observeValueForKeyPath(const std::string& keyPath, const fw::Value& newValue);

    // ---- handlers built with the session handling ---------------------------
    void showWelcomePage() {}
    void handlePelnaRefreshStart(const fw::Notification&) {}
    void handlePelnaRefreshComplete(const fw::Notification&) {}

    // ---- background uploading, built later ----------------------------------
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;

    // ---- alerts: the family's modal alert and the common error alerts ------
    void showAlertView(const std::optional<std::string>& title, const std::optional<std::string>& message,
                       const std::optional<std::string>& cancelButtonTitle,
                       const std::vector<std::string>& otherButtonTitles) override;
    void showYourConnectionIsLost() override;
    void showCannotConnectToYourCloudPc() override;
    void showNoFreeSpace() override;
    void showAccessCameraAlert() override;
    // There is no camera: logs "no camera" and presents nothing.
    void presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                             std::shared_ptr<fw::ui::ViewController> controller) override;

private:
    VQLAppDelegate();

    std::atomic<int32_t> networkStatus_{0};
    std::atomic<bool> isCheckedUseMobileNetwork_{false};
    std::atomic<bool> canUseMobileNetwork_{false};
    std::atomic<int32_t> cloudPCConnectionStatus_{1};
    std::atomic<float> osVersion_{0};
    std::atomic<bool> debugFlag_{false};
    fw::Atomic<std::shared_ptr<VQReachability>> reachability_;
    std::shared_ptr<fw::UserDefaults> observedDefaults_;
    std::vector<fw::ObserverToken> defaultsTokens_;
};
