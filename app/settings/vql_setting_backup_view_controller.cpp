#include "vql_setting_backup_view_controller.h"

#include <mutex>

#include "app_log.h"
#include "settings_support.h"
#include "app_views.h"
#include "fw_assets.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_error_alert_handler.h"
#include "vql_scene_handler.h"
#include "vql_setting_view_controller.h"

namespace {

using settings_support::outletInto;
using settings_support::settingsText;

constexpr double kBackupRowHeight = 44;
constexpr double kPCLabelHeight = 18;

// The interface file: the grouped table as the root view, the three cells
// with their captions, the two switches (with their actions) and the status
// text.
void registerBackupNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQLSettingBackupViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto table = fw::ui::create<fw::ui::TableView>(fw::ui::TableViewStyle::grouped);
                table->setAccessibilityIdentifier("tableView");
                table->setRowHeight(kBackupRowHeight + kPCLabelHeight);
                table->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
                connector.connectOutlet("tableView", table);
                const auto cell = [&](const char* outlet, fw::ui::TableViewCellStyle style) {
                    auto made = fw::ui::create<fw::ui::TableViewCell>(style, std::string(outlet));
                    made->setAccessibilityIdentifier(outlet);
                    made->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
                    connector.connectOutlet(outlet, made);
                    return made;
                };
                const auto toggle = [&](const std::shared_ptr<fw::ui::TableViewCell>& owner, const char* outlet,
                                        const char* action) {
                    auto made = fw::ui::create<fw::ui::Switch>();
                    made->setAccessibilityIdentifier(outlet);
                    made->sizeToFit();
                    owner->setAccessoryView(made);
                    connector.connectOutlet(outlet, made);
                    connector.connectAction(*made, fw::ui::ControlEvent::valueChanged, action);
                };
                auto autoBackup = cell("autoBackupCell", fw::ui::TableViewCellStyle::subtitle);
                connector.connectOutlet("autoBackupLabel", autoBackup->textLabel());
                connector.connectOutlet("autoBackupPCLabel", autoBackup->detailTextLabel());
                toggle(autoBackup, "autoBackupSwitch", "autoBackupSwtichValueChanged:");
                auto background = cell("backgroundUploadCell", fw::ui::TableViewCellStyle::defaultStyle);
                connector.connectOutlet("backgroundUploadLabel", background->textLabel());
                toggle(background, "backgroundUploadSwitch", "backgroundUploadSwitchValueChanged:");
                auto status = cell("backupStatusCell", fw::ui::TableViewCellStyle::subtitle);
                connector.connectOutlet("backupStatusLabel", status->textLabel());
                connector.connectOutlet("backStatusUpdateStatusLabel", status->detailTextLabel());
                return table;
            });
    });
}

void setLabelText(const std::weak_ptr<fw::ui::Label>& weak, const std::string& value)
{
    if (auto label = weak.lock()) {
        label->setText(value);
    }
}

void setSwitchOn(const std::weak_ptr<fw::ui::Switch>& weak, bool on)
{
    if (auto toggle = weak.lock()) {
        toggle->setOn(on);
    }
}

} // namespace

VQLSettingBackupViewController::VQLSettingBackupViewController()
{
    registerBackupNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    registerOutlet("tableView", outletInto(tableView_));
    registerOutlet("autoBackupCell", outletInto(autoBackupCell_));
    registerOutlet("backgroundUploadCell", outletInto(backgroundUploadCell_));
    registerOutlet("backupStatusCell", outletInto(backupStatusCell_));
    registerOutlet("autoBackupSwitch", outletInto(autoBackupSwitch_));
    registerOutlet("backgroundUploadSwitch", outletInto(backgroundUploadSwitch_));
    registerOutlet("autoBackupLabel", outletInto(autoBackupLabel_));
    registerOutlet("autoBackupPCLabel", outletInto(autoBackupPCLabel_));
    registerOutlet("backgroundUploadLabel", outletInto(backgroundUploadLabel_));
    registerOutlet("backupStatusLabel", outletInto(backupStatusLabel_));
    registerOutlet("backStatusUpdateStatusLabel", outletInto(backStatusUpdateStatusLabel_));
    registerAction("autoBackupSwtichValueChanged:", [this](fw::ui::Control& control) {
        autoBackupSwtichValueChanged(static_cast<fw::ui::Switch&>(control).isOn());
    });
    registerAction("backgroundUploadSwitchValueChanged:", [this](fw::ui::Control& control) {
        backgroundUploadSwitchValueChanged(static_cast<fw::ui::Switch&>(control).isOn());
    });
}

void VQLSettingBackupViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    if (tableView_) {
        tableView_->setDataSource(std::dynamic_pointer_cast<fw::ui::TableViewDataSource>(shared_from_this()));
        tableView_->setDelegate(std::dynamic_pointer_cast<fw::ui::TableViewDelegate>(shared_from_this()));
    }
    setLabelText(autoBackupLabel_, settingsText("STRING_AUTO_ARCHIVE"));
    setLabelText(backupStatusLabel_, settingsText("STRING_BACKUP_STATUS"));
    setLabelText(backgroundUploadLabel_, settingsText("STRING_BACKGROUND_UPLOAD"));
    for (const auto& weak : {autoBackupSwitch_, backgroundUploadSwitch_}) {
        if (auto toggle = weak.lock()) {
            toggle->setOnTintColor(VQLSceneHandler::orange());
        }
    }
    if (VQLIsSystem7OrLater() && tableView_) {
        settings_support::replaceHeader(*tableView_);
    }
}

void VQLSettingBackupViewController::viewWillAppear(bool animated)
{
    VQLBaseViewController::viewWillAppear(animated);
    const std::shared_ptr<AppFacadePort> facade = AppViews::facade();
    if (std::shared_ptr<const VQDevice> server = facade->getMediaServer()) {
        setLabelText(autoBackupPCLabel_, fw::substitute("%@'s %@", {fw::Value(facade->getUserName().value_or("")),
                                                               fw::Value(server->deviceName())}));
    } else {
        setLabelText(autoBackupPCLabel_, "");
    }
    setSwitchOn(autoBackupSwitch_, VQLSettingViewController::getVistrelValue());
    setSwitchOn(backgroundUploadSwitch_, VQLSettingViewController::getBackgroundUploadingValue());
    updateUploadPhotoCount();
    if (!observing_) {
        observing_ = true;
        std::weak_ptr<VQLSettingBackupViewController> weak =
            std::static_pointer_cast<VQLSettingBackupViewController>(shared_from_this());
        fw::NotificationCenter::defaultCenter()->addObserver(this, VQLNotificationUpdateVistrelCount, nullptr,
                                                             [weak](const fw::Notification&) {
                                                                 if (auto screen = weak.lock()) {
                                                                     screen->updateUploadPhotoCount();
                                                                 }
                                                             });
    }
}

void VQLSettingBackupViewController::viewWillDisappear(bool animated)
{
    VQLBaseViewController::viewWillDisappear(animated);
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    observing_ = false;
}

size_t VQLSettingBackupViewController::numberOfRowsInSection(fw::ui::TableView&, size_t)
{
    return 3;
}

std::shared_ptr<fw::ui::TableViewCell> VQLSettingBackupViewController::cellForRowAtIndexPath(
    fw::ui::TableView&, const fw::ui::IndexPath& indexPath)
{
    switch (indexPath.row) {
    case 0:
        return autoBackupCell_;
    case 1:
        return backgroundUploadCell_;
    case 2:
        return backupStatusCell_;
    default:
        return nullptr;
    }
}

void VQLSettingBackupViewController::autoBackupSwtichValueChanged(bool on)
{
    VQLLOG("sender=%i", on ? 1 : 0);
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("settings_auto_backup"), std::nullopt,
                                                              on ? 1 : 0);
    if (on) {
        const int32_t status = VQLGetNetworkStatus();
        if (status == 2 || status == 3) {
            VQLSettingViewController::setVistrelValue(true);
            // The first look at the saved photos is what asks the user for
            // access; the answers come on the library's queue.
            std::weak_ptr<VQLSettingBackupViewController> weak =
                std::static_pointer_cast<VQLSettingBackupViewController>(shared_from_this());
            auto library = fw::assets::PhotoLibrary::create();
            library->enumerateGroups(
                fw::assets::kGroupSavedPhotos,
                [library](const fw::assets::GroupPtr& group, bool*) {
                    if (group) {
                        fw::dispatch::mainQueue().async([] {
                            VQLLOG("access camera success");
                            AppViews::vistrelManager()->defaultVistrelManager();
                        });
                    }
                },
                [weak, library](const fw::ErrorPtr&) {
                    fw::dispatch::mainQueue().async([weak] {
                        if (auto screen = weak.lock()) {
                            setSwitchOn(screen->autoBackupSwitch_, false);
                        }
                        VQLSettingViewController::setVistrelValue(false);
                        VQLErrorAlertHandler::showAccessPhotoAlert();
                    });
                });
        } else {
            VQAlertView::initWithTitle(settingsText("STRING_NETWROK_LOST_TITLE"), settingsText("STRING_YOU_HAVE_USE_MOBILE_NETWORK"),
                                       {}, settingsText("STRING_OK"), {})
                ->show();
            setSwitchOn(autoBackupSwitch_, false);
        }
    } else {
        VQLSettingViewController::setVistrelValue(false);
        AppViews::vistrelManager()->setVistrelInitialTime(std::nullopt);
        VQLSettingViewController::setVistrelRefreshTime(0);
        // The page's background switch keeps its position until the page is
        // shown again.
        VQLSettingViewController::handleBackgroundUploadingValueChange(false);
    }
    if (tableView_) {
        tableView_->reloadData();
    }
}

void VQLSettingBackupViewController::backgroundUploadSwitchValueChanged(bool on)
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("settings_background_uploading"),
                                                              std::nullopt, on ? 1 : 0);
    VQLSettingViewController::handleBackgroundUploadingValueChange(on);
    using fw::location::AuthorizationStatus;
    const AuthorizationStatus status = fw::location::LocationManager::authorizationStatus();
    if (on && status == AuthorizationStatus::denied) {
        setSwitchOn(backgroundUploadSwitch_, false);
        VQLSettingViewController::handleBackgroundUploadingValueChange(false);
        VQLErrorAlertHandler::showLocationServiceDenied();
    }
    if (status != AuthorizationStatus::notDetermined) {
        if (lcManager_) {
            lcManager_->setDelegate(nullptr);
        }
        lcManager_.reset();
    } else {
        lcManager_ = fw::location::LocationManager::create();
        lcManager_->setDelegate(std::dynamic_pointer_cast<fw::location::LocationManagerDelegate>(shared_from_this()));
    }
}

void VQLSettingBackupViewController::didChangeAuthorizationStatus(fw::location::LocationManager&,
                                                                  fw::location::AuthorizationStatus status)
{
    VQLLOG("status=%d", static_cast<int>(status));
    if (status == fw::location::AuthorizationStatus::denied) {
        setSwitchOn(backgroundUploadSwitch_, false);
        VQLSettingViewController::handleBackgroundUploadingValueChange(false);
        VQLErrorAlertHandler::showLocationServiceDenied();
        return;
    }
    // A report after the user switched background uploading off leaves it
    // off: only a switch that is on now is confirmed.
    std::shared_ptr<fw::ui::Switch> toggle = backgroundUploadSwitch_.lock();
    if (toggle && toggle->isOn()) {
        VQLSettingViewController::handleBackgroundUploadingValueChange(true);
    }
}

void VQLSettingBackupViewController::updateUploadPhotoCount()
{
    std::shared_ptr<VQLSettingBackupViewController> self =
        std::static_pointer_cast<VQLSettingBackupViewController>(shared_from_this());
    fw::dispatch::mainQueue().async([self] { self->fillStatus(); });
}

void VQLSettingBackupViewController::fillStatus()
{
    const int64_t count = AppViews::vistrelManager()->getUploadingPhotosCount();
    std::string status;
    if (count > 0) {
        status = fw::substitute(settingsText("STRING_UPLOADING_N_PHOTOS_LEFT"), {fw::Value(std::to_string(count))});
    } else if (VQLSettingViewController::getVistrelValue()) {
        status = getDateString(AppViews::vistrelManager()->lastBackupDate()).value_or("");
    } else {
        status = settingsText("STRING_NO_BACKED_UP_PHOTO");
    }
    setLabelText(backStatusUpdateStatusLabel_, status);
}

std::optional<std::string> VQLSettingBackupViewController::getDateString(const std::optional<fw::Date>& date)
{
    if (!date) {
        return std::nullopt;
    }
    const std::string formatted =
        fw::DateFormatter::withDateStyle(fw::DateStyle::kLong, fw::DateStyle::kNone, fw::Locale::current())
            .toString(*date);
    std::string result = settingsText("STRING_BACKED_UP_ON");
    const std::string token = "%Date%";
    for (size_t at = result.find(token); at != std::string::npos; at = result.find(token, at + formatted.size())) {
        result.replace(at, token.size(), formatted);
    }
    return result;
}
