// The Settings tab's screen. Its class methods read and write the
// application's preferences (they forward to VQLPreferences, where every
// other part of the application reads them).
#pragma once

#include <optional>
#include <string>

#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_table.h"
#include "vql_analytics_manager.h"
#include "vql_preferences.h"

// The Settings tab's screen: a table of fixed rows (account, connect
// devices; backup, mobile network, clear cache; feedback, update check,
// version; help) whose cells come from the interface file named after the
// class. The mobile-network row is there only on a device with a mobile
// interface, decided once when the view loads.
class VQLSettingViewController : public VQLBaseViewController,
                                 public fw::ui::TableViewDataSource,
                                 public fw::ui::TableViewDelegate {
public:
    static constexpr const char* kLogClass = "VQLSettingViewController";
    static constexpr const char* kNibName = "VQLSettingViewController";
    // The clearing's alert stays this long after the clearing returned.
    static constexpr double kClearCacheDialogDelay = 1.0;
    static constexpr double kHeaderHeight = 32;
    std::string screenClassName() const override { return kLogClass; }

    VQLSettingViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override { return fw::ui::InterfaceOrientationMaskAll; }

    size_t numberOfSectionsInTableView(fw::ui::TableView& table) override;
    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;

    void callAccountPage();
    void callConnectDevices();
    void callBackup();
    void doClearCache();
    void closeDialog();
    void callSendFeedback();
    void checkForUpdate();
    void callHelp();
    void versionClicked();
    // Whether the network may be used now; else the network-lost alert.
    bool checkNetworkStatus();
    void mobileNetworkDownloadingValueChange(bool on);

    std::shared_ptr<fw::ui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<fw::ui::Switch> mobileNetworkDownloadingSwitch() const { return mobileNetworkDownloadingSwitch_; }
    std::shared_ptr<fw::ui::Label> emailLabel() const { return emailLabel_; }
    std::shared_ptr<fw::ui::Label> versionNumberLabel() const { return VersionNumberLabel_; }
    int32_t versionClickCount() const { return versionClickCount_; }
    bool showUseMobileNetwork() const { return showUseMobileNetwork_; }
    // From the clear-cache tap until the clearing returned and its alert's
    // close was scheduled.
    bool isClearingCache() const { return clearingCache_; }

    static bool getUseMobileNetworkValue();
    static void setMobileNetworkDownloadingValue(bool value);
    static bool getVistrelValue();
    // Stamps the backup start time (now, for YES and NO alike), then stores
    // the flag.
    static void setVistrelValue(bool value);
    static bool getBackgroundUploadingValue();
    static void setBackgroundUploadingValue(bool value);
    static double getVistrelRefreshTime();
    static void setVistrelRefreshTime(double value);
    static bool getAccessPhotoPermissionValue();
    static void setAccessPhotoPermissionValue(bool value);
    static bool getHideOnlineContentValue();
    static void setHideOnlineContentValue(bool value);
    static bool getShowHintValue();
    static void setShowHintValue(bool value);
    static bool getVistrelShowHintValue();
    static void setVistrelShowHintValue(bool value);
    static bool getAccessAssetsOnce();
    static void setAccessAssetsOnceValue(bool value);
    static bool getShowMPOIndicatorMAV();
    static void setShowMPOIndicatorMAV(bool value);
    static bool getShowMPOIndicatorFF();
    static void setShowMPOIndicatorFF(bool value);
    static std::optional<std::string> getAppVersion();
    static void setAppVersionValue(const std::string& value);
    static bool getHasShowedSWMUserGuideValue();
    static void setHasShowedSWMUserGuideValue(bool value);

    // Stores the value, then asks the application delegate to start (YES) or
    // stop (NO) significant-location monitoring.
    static void handleBackgroundUploadingValueChange(bool value);
    // The reset at sign-out: the mobile network NO (stored, so observers see
    // it), then the user's preferences and shown-once flags removed and the
    // removals synchronised; the viewer's two hint flags and the version stay.
    static void removeUserDefault();

private:
    // The cell of a row of the table, none outside it.
    std::shared_ptr<fw::ui::TableViewCell> cellAt(const fw::ui::IndexPath& indexPath) const;

    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::TableViewCell> OrvoCloudAccountCell_, connectDevicesCell_, backupCell_,
        MobileNetworkDownloadingCell_, clearCacheCell_, seenFeedbackCell_, CheckForUpdateCell_, VersionCell_,
        helpCell_;
    std::shared_ptr<fw::ui::Label> accountLabel_, emailLabel_, connectDevicesLabel_, backupLabel_,
        MobileNetworkDownloadingLabel_, clearCacheLabel_, sendFeedbackLabel_, checkUpdateLabel_, VersionLabel_,
        VersionNumberLabel_, helpLabel_;
    std::shared_ptr<fw::ui::Switch> mobileNetworkDownloadingSwitch_;
    int32_t versionClickCount_ = 0;
    bool showUseMobileNetwork_ = false;
    bool clearingCache_ = false;
};
