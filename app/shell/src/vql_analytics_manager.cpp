#include "vql_analytics_manager.h"

#include <charconv>

#include "app_log.h"
#include "app_views.h"
#include "client_settings.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "vql_app_delegate.h"
#include "vql_toasts.h"

namespace {

std::mutex sharedMutex;
std::shared_ptr<VQLAnalyticsManager> shared;

constexpr size_t kHashedIdDigits = 16;
constexpr double kToastSeconds = 3;

std::string orNull(const std::optional<std::string>& text)
{
    return text ? *text : std::string("(null)");
}

std::string orNull(const std::optional<int64_t>& value)
{
    return value ? std::to_string(*value) : std::string("(null)");
}

} // namespace

std::shared_ptr<VQLAnalyticsManager> VQLAnalyticsManager::sharedManager()
{
    std::shared_ptr<VQLAnalyticsManager> made;
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        if (shared) {
            return shared;
        }
        shared = std::make_shared<VQLAnalyticsManager>();
        made = shared;
    }
    // The launch event goes out once, with the manager's making; outside the
    // lock, so that sending may ask for the manager again.
    made->sendByTrackerWithCategory(made->eventCategory(), std::string("launch_ap"), std::string("launch_ap"),
                                    std::nullopt);
    return made;
}

void VQLAnalyticsManager::resetForTesting()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    shared.reset();
}

void VQLAnalyticsManager::sendEventWithAction(const std::optional<std::string>& action,
                                              const std::optional<std::string>& label,
                                              const std::optional<int64_t>& value)
{
    fw::SystemLog("VQLAnalyticsManager sendEventWithAction:%s", orNull(action).c_str());
    sendByTrackerWithCategory(eventCategory(), action, label, value);
}

void VQLAnalyticsManager::sendByTrackerWithCategory(const std::string& category,
                                                    const std::optional<std::string>& action,
                                                    const std::optional<std::string>& label,
                                                    const std::optional<int64_t>& value)
{
    if (!isRunOnProductionServer()) {
        VQLLOG("Not run on production server, skip analytics (category=%@, action=%@, label=%@, value=%@)", category,
               orNull(action), orNull(label), orNull(value));
        return;
    }
    if (auto tracker = fw::analytics::Analytics::shared().defaultTracker()) {
        tracker->sendEvent(category, action.value_or(std::string()), label, value);
    }
}

bool VQLAnalyticsManager::isRunOnProductionServer()
{
    std::optional<std::string> domain = AppViews::facade()->getInfraDomain();
    if (!domain) {
        return true;
    }
    for (const char* marker : {"dev", "test", "odm"}) {
        if (domain->find(marker) != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string VQLAnalyticsManager::eventCategory()
{
    const bool phone = fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::phone;
    std::shared_ptr<const VQDevice> device = AppViews::engineManager()->localDevice();
    const uint64_t deviceId = device ? device->deviceId() : 0;
    const uint64_t userId = AppViews::facade()->getUserId();
    return std::string(phone ? "zolia_phone_" : "zolia_tablet_") + hashedId(deviceId) + "_" + hashedId(userId);
}

std::string VQLAnalyticsManager::hashedId(uint64_t id)
{
    std::optional<std::string> key = salt();
    if (!key) {
        return "0";
    }
    return fw::crypto::hmacSha1Hex(*key, std::to_string(id)).substr(0, kHashedIdDigits);
}

std::optional<std::string> VQLAnalyticsManager::salt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (salt_) {
        return salt_;
    }
    auto files = fw::FileManager::defaultManager();
    const std::string folder = fw::FileManager::preferencesDirectory();
    const std::string path = folder + "/" + kSaltFileName;
    std::optional<fw::Data> stored = fw::readFile(path, kSaltBytes);
    if (stored && stored->length() == kSaltBytes) {
        salt_ = stored->bytes();
        return salt_;
    }
    std::optional<fw::Data> made = fw::crypto::randomBytes(kSaltBytes);
    fw::ErrorPtr error;
    if (!made || !files->createDirectory(folder, true, 0700, &error) ||
        !fw::writeFileAtomically(path, *made, 0600, &error)) {
        VQLLOG("no analytics salt: %@", error ? error->localizedDescription() : std::string("no random bytes"));
        return std::nullopt;
    }
    salt_ = made->bytes();
    return salt_;
}

// ---- the base of the full screens ------------------------------------------------

void VQLBaseViewController::viewDidLoad()
{
    fw::analytics::TrackedViewController::viewDidLoad();
    setupAnalytics();
}

void VQLBaseViewController::setupAnalytics()
{
    const std::string name = screenClassName();
    setScreenName(name);
    fw::SystemLog("setupAnalytics : %s", name.c_str());
}

void VQLBaseViewController::willRotateToInterfaceOrientation(int orientation, double duration)
{
    fw::analytics::TrackedViewController::willRotateToInterfaceOrientation(orientation, duration);
    fw::SystemLog("willRotateToInterfaceOrientation!!!");
    float version = 0;
    const std::string text = fw::ui::Device::currentDevice().systemVersion();
    std::from_chars(text.data(), text.data() + text.size(), version);
    if (version < 8.0f) {
        return;
    }
    statusBarHidden_ = orientation == 3 || orientation == 4;
    fw::ui::Application::sharedApplication()->setStatusBarHidden(statusBarHidden_, 0);
    setNeedsStatusBarAppearanceUpdate();
}

void VQLBaseViewController::showVQToast(const std::string& message)
{
    showVQToast(message, false);
}

void VQLBaseViewController::showVQToast(const std::string& message, bool onParentView)
{
    VQLLOG("message = %@", message);
    if (popupToast_) {
        popupToast_->dismiss();
        popupToast_.reset();
    }
    popupToast_ = VQLPopupToast::init();
    if (popupToast_) {
        popupToast_->showWithText(message, onParentView, static_cast<int64_t>(kToastSeconds));
    }
}
