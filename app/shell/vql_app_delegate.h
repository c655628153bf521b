// The application delegate: the one holder of the application's state. This
// part keeps the network status, the PC connection status, the system
// version and the debug flag, and follows reachability and the two observed
// preferences. The fields are written on the reachability, defaults and
// facade threads and read from any thread, so they are atomic; the
// notifications go out on the thread that saw the change.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_views.h"
#include "client_settings.h"
#include "fw_location.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "fw_value.h"
#include "vq_reachability.h"

namespace fw::ui {
class NavigationController;
class TabBarController;
class ViewController;
class Window;
} // namespace fw::ui
class VQAlertView;
class VQAlertViewDelegate;

// The launch identity, and the build's settings the launch reads (never
// logged).
inline constexpr const char* kAppTitleId = "6254532821138854";
inline constexpr const char* kAppPartnerId = "orvo";
inline const ClientSetting<std::string> kAppClientGuid{"appClientGuid", ""};
inline const ClientSetting<std::string> kAppClientPassword{"appClientPassword", "", true};
inline const ClientSetting<std::string> kAnalyticsTrackingId{"analyticsTrackingId", ""};
inline const ClientSetting<std::string> kSocialSignInClientId{"socialSignInClientId", ""};

class VQLAppDelegate final : public AppShellView,
                             public AppFacadeDelegate,
                             public FirstRunPageDelegate,
                             public fw::ui::ApplicationDelegate,
                             public std::enable_shared_from_this<VQLAppDelegate> {
public:
    static constexpr const char* kLogClass = "VQLAppDelegate";
    // The stored first-run step and the first-launch flag.
    static constexpr const char* kKeyIsAppFirstRun = "isAppFirstRun";
    static constexpr const char* kKeyFirstLaunch = "zoliaFirstLaunch";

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

    std::shared_ptr<fw::ui::Window> window() const;
    std::shared_ptr<fw::ui::TabBarController> tabBarController() const;
    std::vector<std::shared_ptr<fw::ui::NavigationController>> viewControllers() const;
    bool isYUBDidFinishLaunch() const override { return isYUBDidFinishLaunch_.load(); }
    bool isShowInitialPage() const { return isShowInitialPage_.load(); }
    void setIsShowInitialPage(bool shown) { isShowInitialPage_.store(shown); }
    int32_t currentPlayType() const override { return currentPlayType_.load(); }
    void setCurrentPlayType(int32_t type) override { currentPlayType_.store(type); }

    // ---- launch ---------------------------------------------------------------
    // The launch sequence on the main thread; always true.
    bool applicationDidFinishLaunchingWithOptions();
    void applicationWillChangeStatusBarOrientation();
    // Engine-dependent start-up on the calling (facade) thread; view work in
    // one main-queue block.
    void handleCCDSetupComplete(int64_t code);
    // A set-up of the engine manager after the launch (each sign-in runs
    // one): the must-update alert for -104 and the PC's status read again,
    // since the PC's connection reports of the sign-in came before the
    // client layer listened to them.
    void handleCCDSetupCompleteNotification(const fw::Notification& notification);
    // The first-start report, once per application version while signed in.
    void checkFirstAppStart();
    void initAnalytics();
    void initAudioSession();

    // ---- facade callbacks -------------------------------------------------------
    void didFinishLaunchingWithError(const fw::ErrorPtr& error) override;
    void didChangeUserSession(const AppUserSession& session) override;
    void didFindSdkUpdate(int32_t result) override;
    void didChangeDriveConnectionState(int32_t state, uint64_t deviceId) override;
    void didChangeDriveStatus(uint64_t deviceId, int32_t changeType) override;
    uint32_t optionalMethods() const override { return kDidChangeDriveConnectionState | kDidChangeDriveStatus; }
    void handleUserLogin(uint64_t userId);
    void handleUserLogout(int32_t reason);
    void showWelcomePage();
    void handlePelnaRefreshStart(const fw::Notification& notification);
    void handlePelnaRefreshComplete(const fw::Notification& notification);
    // The device-unlinked alert, once made.
    std::shared_ptr<VQAlertView> deviceUnlinkedAlertview() const;

    // ---- tab bar and first-run pages -----------------------------------------
    void createMainView();
    void showInitialPage();
    // The stored step (0 when absent) into `step`; true unless it is 3.
    bool isAppFirstRun(int32_t* step);
    void setIsAppFirstRun(int32_t step);
    bool getFirstLaunchValue();
    void setFirstLaunchValue(bool value);
    void showImportPage();
    void showEnableAutoArchivePage();
    void showSetupCloudPCPage();
    void showSetupCloudPCPageNoDeletgate();
    void enterMainView(bool showUserGuide);
    void doUserIsSignInProcess();
    void importPhotoComplete() override;
    void setupCloudPCDone() override;
    void setupLaterButtonClick() override;
    void enableAutoArchive(bool enableBackup, bool enableMobileNetwork) override;

    // ---- life cycle, opened files and the memory report ----------------------
    // Made the application's delegate and the observer of its state changes;
    // the launch calls it first.
    void registerLifeCycleHandlers();
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    void applicationDidReceiveMemoryWarning(fw::ui::Application& application) override;
    // The platform's open-URL call, without an annotation.
    bool openURL(fw::ui::Application& application, const fw::URL& url,
                 const std::optional<std::string>& sourceApplication) override;
    // A URL another application hands over: a file from the Inbox goes to
    // the backup stream (YES), another URL to the social kit (its answer).
    bool openURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                 const fw::Value& annotation);
    // Sends the last opened file to the backup stream and confirms it.
    void doSendToEvent();
    void report_memory();
    // The delegate entry of the alerts this delegate shows: each alert's
    // buttons by index.
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex);
    std::optional<fw::URL> sendToUrl() const;

    // ---- background uploading and location wake-ups ---------------------------
    void startBackgroundTask();
    void stopBackgroundTask();
    // The running task's id; 0 when none runs.
    uint64_t backgroundTask() const { return backgroundTask_.load(); }
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;
    std::shared_ptr<fw::location::LocationManager> locMgr() const;
    void didUpdateLocations(fw::location::LocationManager& manager,
                            const std::vector<fw::location::Location>& locations);
    // The older systems' single-update call.
    void didUpdateToLocation(fw::location::LocationManager& manager, const fw::location::Location& newLocation,
                             const std::optional<fw::location::Location>& oldLocation);
    void didFailWithError(fw::location::LocationManager& manager, const fw::ErrorPtr& error);
    void didChangeAuthorizationStatus(fw::location::LocationManager& manager,
                                      fw::location::AuthorizationStatus status);
    void locationManagerDidPauseLocationUpdates(fw::location::LocationManager& manager);
    void locationManagerDidResumeLocationUpdates(fw::location::LocationManager& manager);

    // ---- audio session and volume ------------------------------------------------
    float systemVolume() const override { return systemVolume_.load(); }
    void setIgnoreMuteKey();
    void addVolumeChangeListener();
    void removeVolumeChangeListener();
    void volumeChanged(const fw::Notification& notification);
    // The audio session's property-listener form; nothing registers it.
    void volumeListenerCallback(float volume);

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
    // Starts the catalogue and lets the backup work, once per signed-in user.
    void startWriters();
    // Runs `block` from the main queue while this delegate lives.
    void onMainWithSelf(std::function<void(const std::shared_ptr<VQLAppDelegate>& self)> block);

    std::atomic<int32_t> networkStatus_{0};
    std::atomic<bool> isCheckedUseMobileNetwork_{false};
    std::atomic<bool> canUseMobileNetwork_{false};
    std::atomic<int32_t> cloudPCConnectionStatus_{1};
    std::atomic<float> osVersion_{0};
    std::atomic<bool> debugFlag_{false};
    fw::Atomic<std::shared_ptr<VQReachability>> reachability_;
    std::shared_ptr<fw::UserDefaults> observedDefaults_;
    std::atomic<bool> isYUBDidFinishLaunch_{false};
    std::atomic<bool> isShowInitialPage_{false};
    std::atomic<int32_t> currentPlayType_{0};
    // The catalogue and the backup worker run for the signed-in user.
    std::atomic<bool> writersStarted_{false};
    // Main-thread state: the window, its tab bar and the two dialogs.
    mutable std::mutex viewsMutex_;
    std::shared_ptr<fw::ui::Window> window_;
    std::shared_ptr<fw::ui::TabBarController> tabBarController_;
    std::vector<std::shared_ptr<fw::ui::NavigationController>> viewControllers_;
    std::shared_ptr<VQAlertView> deviceUnlinkedAlertview_;
    std::shared_ptr<PasswordChangeDialogView> passwordChangeAlertview_;
    // One must-update alert, reused: several set-ups (the sign-in screen's
    // and the facade's) may each report -104.
    std::shared_ptr<VQAlertView> mustUpdateAlertview_;
    void showMustUpdateAlert();
    std::vector<fw::ObserverToken> defaultsTokens_;

    // Life cycle, opened files, background uploading, audio (main thread,
    // but for the volume, which the posting thread writes).
    void makeResponders();
    void storeAndPostVolume(float volume);
    fw::Atomic<std::optional<fw::URL>> sendToUrl_;
    std::shared_ptr<VQAlertViewDelegate> alertResponder_;
    std::weak_ptr<VQAlertView> notEnabledAlert_;
    std::weak_ptr<VQAlertView> backgroundUploadingAlert_;
    std::atomic<uint64_t> backgroundTask_{0};
    std::shared_ptr<fw::location::LocationManagerDelegate> locationResponder_;
    fw::Atomic<std::shared_ptr<fw::location::LocationManager>> locMgr_;
    std::atomic<float> systemVolume_{0};
    std::atomic<bool> lifeCycleRegistered_{false};
    std::atomic<bool> volumeObserved_{false};
};
