#include "vql_app_delegate.h"

#include <charconv>
#include <exception>

#include "app_log.h"
#include "fw_ui_application.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_error_alert_handler.h"
#include "vql_setting_view_controller.h"

namespace {

// "7.1.2" reads 7.1; text without a leading number reads 0.
float versionNumber(const std::string& text)
{
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

VQLAppDelegate::VQLAppDelegate()
{
    osVersion_.store(versionNumber(fw::ui::Device::currentDevice().systemVersion()));
}

std::shared_ptr<VQLAppDelegate> VQLAppDelegate::create()
{
    std::shared_ptr<VQLAppDelegate> delegate(new VQLAppDelegate());
    delegate->makeResponders();
    AppViews::installAppShell(delegate);
    return delegate;
}

VQLAppDelegate::~VQLAppDelegate()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    if (observedDefaults_) {
        for (const fw::ObserverToken& token : defaultsTokens_) {
            observedDefaults_->removeObserver(token);
        }
    }
}

std::shared_ptr<VQReachability> VQLAppDelegate::reachability() const
{
    return reachability_.get();
}

int32_t VQLAppDelegate::getNetworkUsable()
{
    // A fresh object, not the observed one: its status is read now.
    std::shared_ptr<VQReachability> reachability = VQReachability::reachabilityForInternetConnection();
    const bool wifi = reachability && reachability->isWifiReachability();
    const bool mobile = reachability && reachability->is3GNetworkReachability();
    const bool checked = isCheckedUseMobileNetwork();
    VQLLOG("isWifiReachability=%i, is3GReachability=%i, isCheckedUseMobileNetwork=%i", wifi ? 1 : 0, mobile ? 1 : 0,
           checked ? 1 : 0);
    if (mobile) {
        if (checked) {
            VQLLOG("Use mobile network");
            return 2;
        }
        VQLLOG("can not use mobile network");
        return 1;
    }
    if (wifi) {
        VQLLOG("use wifi");
        return 3;
    }
    VQLLOG("no network");
    return 0;
}

void VQLAppDelegate::checkNetworkStatus()
{
    const int32_t status = getNetworkUsable();
    networkStatus_.store(status);
    const bool flag = status == 3 || status == 2;
    // One exchange, so two threads that see the same flip post it once.
    if (canUseMobileNetwork_.exchange(flag) != flag) {
        VQLPostNetworkStatusChangeNotification();
    }
}

void VQLAppDelegate::getCloudPCConnectionStatus()
{
    std::shared_ptr<const VQDevice> server = AppViews::facade()->getMediaServer();
    const int32_t status = server ? server->connectionState() : 1;
    cloudPCConnectionStatus_.store(status);
    VQLLOG("cloudPCConnectionStatus=%i", status);
    VQLPostCloudPCConnectionStatusChangeNotification();
}

void VQLAppDelegate::handleReachabilityChanged(const fw::Notification&)
{
    checkNetworkStatus();
}

void VQLAppDelegate::addObserver()
{
    std::shared_ptr<VQReachability> reachability = VQReachability::reachabilityForInternetConnection();
    reachability_.set(reachability);
    if (reachability) {
        reachability->startNotifier();
    }
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    auto center = fw::NotificationCenter::defaultCenter();
    if (reachability) {
        center->addObserver(this, kVQNetworkReachabilityChangedNotification, reachability,
                            [weak](const fw::Notification& note) {
                                if (auto self = weak.lock()) {
                                    self->handleReachabilityChanged(note);
                                }
                            });
    }
    center->addObserver(this, VQNotificationShowSignInPage, nullptr, [weak](const fw::Notification&) {
        if (auto self = weak.lock()) {
            self->showWelcomePage();
        }
    });
    center->addObserver(this, VQLNotificationRefreshStart, nullptr, [weak](const fw::Notification& note) {
        if (auto self = weak.lock()) {
            self->handlePelnaRefreshStart(note);
        }
    });
    center->addObserver(this, VQLNotificationRefreshComplete, nullptr, [weak](const fw::Notification& note) {
        if (auto self = weak.lock()) {
            self->handlePelnaRefreshComplete(note);
        }
    });
    center->addObserver(this, app_engine_notifications::kCCDSetupComplete, nullptr,
                        [weak](const fw::Notification& note) {
                            if (auto self = weak.lock()) {
                                self->handleCCDSetupCompleteNotification(note);
                            }
                        });
    observedDefaults_ = fw::UserDefaults::standardUserDefaults();
    for (const char* key : {keyUseMobileNetwork, AccessPhotoPermission}) {
        const std::string keyPath = key;
        defaultsTokens_.push_back(
            observedDefaults_->addObserverForKey(keyPath, [weak, keyPath](const fw::Value& value) {
                if (auto self = weak.lock()) {
                    self->observeValueForKeyPath(keyPath, value);
                }
            }));
    }
}

void VQLAppDelegate::observeValueForKeyPath(const std::string& keyPath, const fw::Value& newValue)
{
    if (keyPath == keyUseMobileNetwork) {
        if (newValue.isNull()) {
            return; // the key was removed: the setting as last seen stands
        }
        try {
            isCheckedUseMobileNetwork_.store(newValue.boolValue());
            VQLLOG("[%@] change: %i", keyPath, isCheckedUseMobileNetwork() ? 1 : 0);
            checkNetworkStatus();
        } catch (const std::exception& exception) {
            VQLLOG("exception=%@", std::string(exception.what()));
        }
    } else if (keyPath == AccessPhotoPermission) {
        VQLLOG("");
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshCameraRoll);
    }
}

void VQLAppDelegate::showAlertView(const std::optional<std::string>& title, const std::optional<std::string>& message,
                                   const std::optional<std::string>& cancelButtonTitle,
                                   const std::vector<std::string>& otherButtonTitles)
{
    // Informs only: no delegate, so a tap just closes it. show() moves to
    // the main queue when called elsewhere.
    VQAlertView::initWithTitle(title, message, {}, cancelButtonTitle, otherButtonTitles)->show();
}

void VQLAppDelegate::showYourConnectionIsLost()
{
    VQLErrorAlertHandler::showYourConnectionIsLost();
}

void VQLAppDelegate::showCannotConnectToYourCloudPc()
{
    VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
}

void VQLAppDelegate::showNoFreeSpace()
{
    VQLErrorAlertHandler::showNoFreeSpace();
}

void VQLAppDelegate::showAccessCameraAlert()
{
    VQLErrorAlertHandler::showAccessCameraAlert();
}

void VQLAppDelegate::presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate>,
                                         std::shared_ptr<fw::ui::ViewController>)
{
    VQLLOG("no camera");
}
