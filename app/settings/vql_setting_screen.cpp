// The Settings tab's screen (the preference keys of the same class are in
// vql_setting_view_controller.cpp).
#include <mutex>

#include "app_log.h"
#include "settings_support.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_log.h"
#include "fw_queue.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vq_connect_devices_view_controller.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_scene_handler.h"
#include "vql_setting_backup_view_controller.h"
#include "vql_setting_view_controller.h"

namespace {

using settings_support::outletInto;
using settings_support::settingsText;

// Turns an error into one log line, so callers can log the result of a facade call without testing
// it first. A null pointer, which the page-opening methods below treat as an ordinary result,
// gives "(null)". An error with domain D, code 5 and description text gives: Error Domain=D Code=5
// "text".
std::string errorLine(const fw::ErrorPtr& error)
{
    // The cast makes the argument match %lld whatever integer type code() returns.
    return error ? fw::format("Error Domain=%s Code=%lld \"%s\"", error->domain(), static_cast<long long>(error->code()),
                              error->localizedDescription())
                 : std::string("(null)");
}

// One height for all rows, set on the table itself in the builder below.
constexpr double kSettingRowHeight = 44;

// The interface file: the grouped table as the root view and its nine cells,
// each label, and the switch with its action.
void registerSettingNib()
{
    // The constructor calls this for each new screen; the once flag keeps the registration to a
    // single run per process, even if two threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            VQLSettingViewController::kNibName, [](fw::ui::NibConnector& connector) {
                // The builder only creates and connects views. Texts are filled in viewDidLoad,
                // and the place of each cell in the table is decided by cellAt, not by the order
                // of creation here.
                auto table = fw::ui::create<fw::ui::TableView>(fw::ui::TableViewStyle::grouped);
                table->setAccessibilityIdentifier("tableView");
                table->setRowHeight(kSettingRowHeight);
                table->setAutoresizingMask(fw::ui::AutoresizingFlexibleWidth | fw::ui::AutoresizingFlexibleHeight);
                connector.connectOutlet("tableView", table);
                // Makes one cell and connects it under the outlet name, which also serves as its
                // reuse and accessibility identifier. A non-null detail selects the value1 style
                // and connects the second label as well; with nullptr the cell gets the default
                // style and no detail outlet. The names must match those registered in the
                // constructor, letter for letter, odd capitals included.
                const auto cell = [&](const char* outlet, const char* label, const char* detail) {
                    auto made = fw::ui::create<fw::ui::TableViewCell>(
                        detail ? fw::ui::TableViewCellStyle::value1 : fw::ui::TableViewCellStyle::defaultStyle,
                        std::string(outlet));
                    made->setAccessibilityIdentifier(outlet);
                    connector.connectOutlet(outlet, made);
                    connector.connectOutlet(label, made->textLabel());
                    if (detail) {
                        connector.connectOutlet(detail, made->detailTextLabel());
                    }
                    return made;
                };
                cell("OrvoCloudAccountCell", "accountLabel", "emailLabel")
                    ->setAccessoryType(fw::ui::TableViewCellAccessoryType::disclosureIndicator);
                cell("connectDevicesCell", "connectDevicesLabel", nullptr)
                    ->setAccessoryType(fw::ui::TableViewCellAccessoryType::disclosureIndicator);
                cell("backupCell", "backupLabel", nullptr)
                    ->setAccessoryType(fw::ui::TableViewCellAccessoryType::disclosureIndicator);
                // Kept in a variable because this cell gets a switch as its accessory view. It has
                // no selection highlight: the change comes through the switch's valueChanged
                // action, not through a tap on the row.
                auto mobile = cell("MobileNetworkDownloadingCell", "MobileNetworkDownloadingLabel", nullptr);
                mobile->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
                auto toggle = fw::ui::create<fw::ui::Switch>();
                toggle->setAccessibilityIdentifier("mobileNetworkDownloadingSwitch");
                toggle->sizeToFit();
                mobile->setAccessoryView(toggle);
                connector.connectOutlet("mobileNetworkDownloadingSwitch", toggle);
                // The action name is the link to the handler registered in the constructor;
                // changing one string without the other breaks the connection.
                connector.connectAction(*toggle, fw::ui::ControlEvent::valueChanged,
                                        "mobileNetworkDownloadingValueChange:");
                cell("clearCacheCell", "clearCacheLabel", nullptr);
                cell("seenFeedbackCell", "sendFeedbackLabel", nullptr);
                cell("CheckForUpdateCell", "checkUpdateLabel", nullptr);
                // Takes no highlight, yet the cell is still listed in the actions of
                // didSelectRowAtIndexPath, where its taps are counted.
                cell("VersionCell", "VersionLabel", "VersionNumberLabel")
                    ->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
                cell("helpCell", "helpLabel", nullptr)
                    ->setAccessoryType(fw::ui::TableViewCellAccessoryType::disclosureIndicator);
                return table;
            });
    });
}

} // namespace

VQLSettingViewController::VQLSettingViewController()
{
    // Must come before the nib name is used, so that a builder is registered under that name.
    registerSettingNib();
    initWithNibName(std::string(kNibName), fw::Bundle::mainBundle());
    // Each outlet name ties a member to the view that the builder connects under the same string.
    // A new row needs a cell in the builder, its registrations here, a place in cellAt with a
    // matching row count, and an action if it reacts to taps.
    registerOutlet("tableView", outletInto(tableView_));
    registerOutlet("OrvoCloudAccountCell", outletInto(OrvoCloudAccountCell_));
    registerOutlet("connectDevicesCell", outletInto(connectDevicesCell_));
    registerOutlet("backupCell", outletInto(backupCell_));
    registerOutlet("MobileNetworkDownloadingCell", outletInto(MobileNetworkDownloadingCell_));
    registerOutlet("clearCacheCell", outletInto(clearCacheCell_));
    registerOutlet("seenFeedbackCell", outletInto(seenFeedbackCell_));
    registerOutlet("CheckForUpdateCell", outletInto(CheckForUpdateCell_));
    registerOutlet("VersionCell", outletInto(VersionCell_));
    registerOutlet("helpCell", outletInto(helpCell_));
    registerOutlet("accountLabel", outletInto(accountLabel_));
    registerOutlet("emailLabel", outletInto(emailLabel_));
    registerOutlet("connectDevicesLabel", outletInto(connectDevicesLabel_));
    registerOutlet("backupLabel", outletInto(backupLabel_));
    registerOutlet("MobileNetworkDownloadingLabel", outletInto(MobileNetworkDownloadingLabel_));
    registerOutlet("clearCacheLabel", outletInto(clearCacheLabel_));
    registerOutlet("sendFeedbackLabel", outletInto(sendFeedbackLabel_));
    registerOutlet("checkUpdateLabel", outletInto(checkUpdateLabel_));
    registerOutlet("VersionLabel", outletInto(VersionLabel_));
    registerOutlet("VersionNumberLabel", outletInto(VersionNumberLabel_));
    registerOutlet("helpLabel", outletInto(helpLabel_));
    registerOutlet("mobileNetworkDownloadingSwitch", outletInto(mobileNetworkDownloadingSwitch_));
    // Captures the raw pointer because shared_from_this() cannot be used while the object is still
    // being constructed.
    registerAction("mobileNetworkDownloadingValueChange:", [this](fw::ui::Control& control) {
        // The cast holds because the builder connects this action to the switch alone; connecting
        // another kind of control to the same name would make it invalid.
        mobileNetworkDownloadingValueChange(static_cast<fw::ui::Switch&>(control).isOn());
    });
}

void VQLSettingViewController::viewDidLoad()
{
    VQLBaseViewController::viewDidLoad();
    VQLLOG("");
    // The outlets are tested before use here and in viewWillAppear, so an unconnected view is
    // skipped instead of dereferenced. shared_from_this() requires the controller to be owned by a
    // shared_ptr by the time its view loads.
    if (tableView_) {
        tableView_->setDataSource(std::dynamic_pointer_cast<fw::ui::TableViewDataSource>(shared_from_this()));
        tableView_->setDelegate(std::dynamic_pointer_cast<fw::ui::TableViewDelegate>(shared_from_this()));
    }
    navigationItem()->setTitle(settingsText("STRING_SETTINGS"));
    VQLSceneHandler::setNavigationColor(navigationController());
    if (mobileNetworkDownloadingSwitch_) {
        mobileNetworkDownloadingSwitch_->setOnTintColor(VQLSceneHandler::orange());
    }
    const auto set = [](const std::shared_ptr<fw::ui::Label>& label, const std::string& value) {
        if (label) {
            label->setText(value);
        }
    };
    set(accountLabel_, settingsText("STRING_ACCOUNT"));
    set(connectDevicesLabel_, settingsText("STRING_CONNECT_DEVICES"));
    set(backupLabel_, settingsText("STRING_BACKUP"));
    set(MobileNetworkDownloadingLabel_, settingsText("STRING_USE_MOBILE_NETWORK"));
    set(clearCacheLabel_, settingsText("STRING_CLEAR_CACHE"));
    set(sendFeedbackLabel_, settingsText("STRING_SEND_FEEDBACK"));
    set(checkUpdateLabel_, settingsText("STRING_CHECK_UPDATE "));
    set(VersionLabel_, settingsText("STRING_VERSION"));
    // A bundle without the version key yields an empty string, so the substitution still has its
    // one argument and the label ends up blank.
    std::optional<fw::Value> version = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString");
    set(VersionNumberLabel_, fw::substitute("%@", {version ? *version : fw::Value(std::string())}));
    set(helpLabel_, settingsText("STRING_HELP"));
    // Must be set before reloadData, because both numberOfRowsInSection and cellAt read it to
    // decide whether the mobile-network row exists.
    showUseMobileNetwork_ = AppViews::photoHandler()->hasCellular();
    if (tableView_) {
        tableView_->reloadData();
    }
}

// Refreshes what may have changed while another page was on top: the row left selected, the
// mobile-network preference and the account name.
void VQLSettingViewController::viewWillAppear(bool animated)
{
    VQLBaseViewController::viewWillAppear(animated);
    if (tableView_) {
        if (std::optional<fw::ui::IndexPath> selected = tableView_->indexPathForSelectedRow()) {
            tableView_->deselectRow(*selected, animated);
        }
    }
    // Read once, so the switch and the facade are given the same value. The stored preference is
    // the source; whatever the switch showed before is overwritten.
    const bool useMobile = getUseMobileNetworkValue();
    if (mobileNetworkDownloadingSwitch_) {
        mobileNetworkDownloadingSwitch_->setOn(useMobile);
    }
    AppViews::facade()->setUseMobileNetwork(useMobile);
    if (emailLabel_) {
        // Without a user name the label is emptied, which also clears a name shown earlier.
        emailLabel_->setText(AppViews::facade()->getUserName().value_or(""));
    }
    if (VQLIsSystem7OrLater() && tableView_) {
        settings_support::replaceHeader(*tableView_);
    }
}

// Has to agree with the section cases in numberOfRowsInSection and cellAt.
size_t VQLSettingViewController::numberOfSectionsInTableView(fw::ui::TableView&)
{
    return 4;
}

size_t VQLSettingViewController::numberOfRowsInSection(fw::ui::TableView&, size_t section)
{
    switch (section) {
    case 0:
        return 2;
    case 1:
        // The third row is the mobile-network one, present only when viewDidLoad found cellular
        // support. A count larger than cellAt can serve would hand the table a null cell.
        return showUseMobileNetwork_ ? 3 : 2;
    case 2:
        return 3;
    case 3:
        return 1;
    default:
        return 0;
    }
}

// The single mapping from position to cell, used both for display and for taps. Positions outside
// the layout give nullptr.
std::shared_ptr<fw::ui::TableViewCell> VQLSettingViewController::cellAt(const fw::ui::IndexPath& indexPath) const
{
    switch (indexPath.section) {
    case 0:
        return indexPath.row == 0 ? OrvoCloudAccountCell_ : indexPath.row == 1 ? connectDevicesCell_ : nullptr;
    case 1:
        if (indexPath.row == 0) {
            return backupCell_;
        }
        // The optional row shifts the one after it. With cellular, row 1 is the mobile-network
        // cell and row 2 is the cache cell; without it, row 1 is the cache cell and row 2 gives
        // nullptr.
        if (showUseMobileNetwork_) {
            return indexPath.row == 1 ? MobileNetworkDownloadingCell_ : indexPath.row == 2 ? clearCacheCell_ : nullptr;
        }
        return indexPath.row == 1 ? clearCacheCell_ : nullptr;
    case 2:
        return indexPath.row == 0   ? seenFeedbackCell_
               : indexPath.row == 1 ? CheckForUpdateCell_
               : indexPath.row == 2 ? VersionCell_
                                    : nullptr;
    case 3:
        return indexPath.row == 0 ? helpCell_ : nullptr;
    default:
        return nullptr;
    }
}

std::shared_ptr<fw::ui::TableViewCell> VQLSettingViewController::cellForRowAtIndexPath(fw::ui::TableView&,
                                                                                       const fw::ui::IndexPath& indexPath)
{
    return cellAt(indexPath);
}

// Finds the tapped cell through cellAt and runs the first action listed for it. Comparing cells
// instead of index paths keeps the list right whether or not the optional row moves the cache row.
void VQLSettingViewController::didSelectRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath)
{
    const std::shared_ptr<fw::ui::TableViewCell> cell = cellAt(indexPath);
    // By cell identity, in this order; the mobile-network row only
    // deselects.
    const std::pair<std::shared_ptr<fw::ui::TableViewCell>, void (VQLSettingViewController::*)()> actions[] = {
        {OrvoCloudAccountCell_, &VQLSettingViewController::callAccountPage},
        {CheckForUpdateCell_, &VQLSettingViewController::checkForUpdate},
        {seenFeedbackCell_, &VQLSettingViewController::callSendFeedback},
        {clearCacheCell_, &VQLSettingViewController::doClearCache},
        {VersionCell_, &VQLSettingViewController::versionClicked},
        {connectDevicesCell_, &VQLSettingViewController::callConnectDevices},
        {helpCell_, &VQLSettingViewController::callHelp},
        {backupCell_, &VQLSettingViewController::callBackup},
    };
    // The test is needed beyond the lookup itself: a null cell would compare equal to a candidate
    // whose outlet was never connected, and run its action.
    if (cell) {
        for (const auto& [candidate, action] : actions) {
            if (candidate == cell) {
                (this->*action)();
                break;
            }
        }
    }
    // Runs after the action, and also for rows without one, so no row stays selected.
    table.deselectRow(indexPath, true);
}

// Every tenth tap sets the debug flag from the count, alternating on and off.
void VQLSettingViewController::versionClicked()
{
    versionClickCount_ += 1;
    if (versionClickCount_ >= 2 && versionClickCount_ % 10 == 0) {
        // Debug mode changes only the debug rows and the log's verbosity.
        VQLSetDebugFlag((versionClickCount_ / 10) % 2 == 1);
    }
}

// Gate for the actions that need a connection. Statuses 0 and 1 show the alert and return false, 2
// and above return true. The user has already been told on false, so callers just return.
bool VQLSettingViewController::checkNetworkStatus()
{
    if (VQLGetNetworkStatus() < 2) {
        VQAlertView::initWithTitle(settingsText("STRING_NETWROK_LOST_TITLE"), settingsText("STRING_YOU_HAVE_USE_MOBILE_NETWORK"), {},
                                   settingsText("STRING_OK"), {})
            ->show();
        return false;
    }
    VQLLOG("Network reachable");
    return true;
}

void VQLSettingViewController::callAccountPage()
{
    fw::ErrorPtr error =
        AppViews::facade()->pushAccountViewControllerOnNavigationController(navigationController(), true);
    // The error is only logged; the user sees no message from here. The temporary string lives
    // until the end of the full expression, so its c_str() is valid for the call.
    fw::SystemLog("callAccountPage:%s", errorLine(error).c_str());
}

void VQLSettingViewController::callConnectDevices()
{
    VQLLOG("callConnectDevices");
    auto page = std::make_shared<VQConnectDevicesViewController>(
        settingsText("STRING_SETUP_UP_YOUR_WINDOWS_PC_AS_YOUR_PERSONAL_STORAGE"), settingsText("STRING_ZOLIA"),
        settingsText("STRING_ON_YOUR_PC_PLEASE_GO_TO"), "qrcode-apple-photo.png");
    // Without a navigation controller the page just built is dropped and nothing is shown.
    if (auto nav = navigationController()) {
        nav->pushViewController(page, true);
    }
}

void VQLSettingViewController::callBackup()
{
    if (auto nav = navigationController()) {
        // A new page is created on each visit, so no view state carries over from an earlier one.
        nav->pushViewController(std::make_shared<VQLSettingBackupViewController>(), true);
    }
}

// Clears on a background queue and returns at once, with the alert covering the wait. Control then
// goes from the global queue to the main queue, and from there to a delayed main-queue block that
// closes the alert.
void VQLSettingViewController::doClearCache()
{
    VQLLOG("");
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("settings_clear_cache"), std::nullopt,
                                                              std::nullopt);
    VQLLoadingActivityAlert::showLoadingAlert(settingsText("STRING_CLEAR_CACHE"));
    // The clearing blocks on files and the catalogue: off the main thread,
    // with the alert up until a second after it returned.
    std::weak_ptr<VQLSettingViewController> weak =
        std::static_pointer_cast<VQLSettingViewController>(shared_from_this());
    // Raised before the work is queued, so the block that lowers it cannot run first.
    clearingCache_ = true;
    fw::dispatch::globalQueue().async([weak] {
        AppViews::photoManager()->clearAllCache();
        // The flag and the alert are touched only back on the main queue.
        fw::dispatch::mainQueue().async([weak] {
            fw::dispatch::after(kClearCacheDialogDelay, fw::dispatch::mainQueue(), [weak] {
                if (auto screen = weak.lock()) {
                    screen->closeDialog();
                } else {
                    // The alert does not belong to the screen, so it has to be dismissed even when
                    // the screen is gone; otherwise it would stay up.
                    VQLLoadingActivityAlert::dismiss();
                }
            });
            // Lowered as soon as the clearing is done, while the alert still waits out its delay.
            // If clearing takes 3 seconds, the flag falls at about 3 and the alert closes at about
            // 4.
            if (auto screen = weak.lock()) {
                screen->clearingCache_ = false;
            }
        });
    });
}

void VQLSettingViewController::closeDialog()
{
    VQLLoadingActivityAlert::dismiss();
}

void VQLSettingViewController::callSendFeedback()
{
    // Reported even when the network check then stops the page.
    VQLEventReporter::sendReport("feedback", std::nullopt);
    if (!checkNetworkStatus()) {
        return;
    }
    fw::ErrorPtr error =
        AppViews::facade()->pushFeedbackViewControllerOnNavigationController(navigationController(), true);
    fw::SystemLog("SendFeedback:%s", errorLine(error).c_str());
}

void VQLSettingViewController::checkForUpdate()
{
    if (!checkNetworkStatus()) {
        return;
    }
    fw::ErrorPtr error = AppViews::facade()->checkAppUpdate();
    VQLLOG("error = %s", errorLine(error).c_str());
}

// Unlike feedback and the update check, this does not ask for a connection first: the help page is
// requested whatever the network status.
void VQLSettingViewController::callHelp()
{
    VQLEventReporter::sendReport("faq_main", std::nullopt);
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("settings_help"), std::nullopt,
                                                              std::nullopt);
    fw::ErrorPtr error = AppViews::facade()->pushHelpViewControllerOnNavigationController(navigationController(), true);
    fw::SystemLog("callHelp:%s", errorLine(error).c_str());
}

// Handles a change made by the user on the switch. The event carries 1 for on and 0 for off.
void VQLSettingViewController::mobileNetworkDownloadingValueChange(bool on)
{
    VQLLOG("sender=%i", on ? 1 : 0);
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("settings_use_mobile_network_click"),
                                                              std::nullopt, on ? 1 : 0);
    // Both calls are needed: the first stores the choice, the second applies it to the running
    // facade. Without the store, the next viewWillAppear would read the old value and put both the
    // switch and the facade back.
    setMobileNetworkDownloadingValue(on);
    AppViews::facade()->setUseMobileNetwork(on);
}
