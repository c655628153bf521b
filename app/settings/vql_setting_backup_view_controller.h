// The backup settings page of the Settings tab: automatic camera-roll backup
// and background uploading switched on or off, and the backup's status. Its
// cells, switches and labels come from the interface file named after the
// class. Main thread only; the status text is always filled from the main
// queue, whichever thread posted the count's change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_date.h"
#include "fw_location.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_table.h"
#include "vql_analytics_manager.h"

class VQLSettingBackupViewController final : public VQLBaseViewController,
                                             public fw::ui::TableViewDataSource,
                                             public fw::ui::TableViewDelegate,
                                             public fw::location::LocationManagerDelegate {
public:
    static constexpr const char* kLogClass = "VQLSettingBackupViewController";
    static constexpr const char* kNibName = "VQLSettingBackupViewController";
    static constexpr double kHeaderHeight = 32;
    std::string screenClassName() const override { return kLogClass; }

    VQLSettingBackupViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;

    void autoBackupSwtichValueChanged(bool on);
    void backgroundUploadSwitchValueChanged(bool on);
    // Fills the status text, later, on the main queue.
    void updateUploadPhotoCount();
    // "STRING_BACKED_UP_ON" with every "%Date%" replaced by the date in the
    // long style of the current locale; none for no date.
    static std::optional<std::string> getDateString(const std::optional<fw::Date>& date);

    uint32_t optionalMethods() const override { return kDidChangeAuthorizationStatus; }
    void didChangeAuthorizationStatus(fw::location::LocationManager& manager,
                                      fw::location::AuthorizationStatus status) override;

    std::shared_ptr<fw::ui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<fw::ui::Switch> autoBackupSwitch() const { return autoBackupSwitch_.lock(); }
    std::shared_ptr<fw::ui::Switch> backgroundUploadSwitch() const { return backgroundUploadSwitch_.lock(); }
    std::shared_ptr<fw::ui::Label> autoBackupPCLabel() const { return autoBackupPCLabel_.lock(); }
    std::shared_ptr<fw::ui::Label> statusLabel() const { return backStatusUpdateStatusLabel_.lock(); }
    std::shared_ptr<fw::location::LocationManager> lcManager() const { return lcManager_; }

private:
    void fillStatus();

    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::TableViewCell> autoBackupCell_, backgroundUploadCell_, backupStatusCell_;
    std::weak_ptr<fw::ui::Switch> autoBackupSwitch_, backgroundUploadSwitch_;
    std::weak_ptr<fw::ui::Label> autoBackupLabel_, autoBackupPCLabel_, backgroundUploadLabel_, backupStatusLabel_,
        backStatusUpdateStatusLabel_;
    std::shared_ptr<fw::location::LocationManager> lcManager_;
    bool observing_ = false;
};
