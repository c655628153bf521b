// The application delegate's life-cycle handlers, the files and URLs other
// applications hand over, the memory report, the background task and the
// location wake-ups that extend the backup's time, and the audio session.
#include <sys/types.h>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_media.h"
#include "fw_process.h"
#include "fw_queue.h"
#include "fw_ui_controller.h"
#include "manager_views.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_analytics_manager.h"
#include "vql_app_delegate.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_inbox.h"
#include "vql_preferences.h"

namespace {

std::string localized(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "Localizable");
}

std::string describeError(const fw::ErrorPtr& error)
{
    return error ? error->domain() + " " + std::to_string(error->code()) + " " + error->localizedDescription()
                 : std::string("(null)");
}

// Button indexes of the two alerts this delegate answers: the cancel button
// first, the other after it.
constexpr int64_t kEnableVistrelIndex = 1;
constexpr int64_t kAllowBackgroundUploadingIndex = 1;

// The alerts' delegate: forwards to the application delegate while it lives.
class AlertResponder final : public VQAlertViewDelegate {
public:
    explicit AlertResponder(std::weak_ptr<VQLAppDelegate> owner) : owner_(std::move(owner)) {}
    uint32_t optionalMethods() const override { return kClickedButtonAtIndex; }
    void alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex) override
    {
        if (auto owner = owner_.lock()) {
            owner->alertViewClickedButtonAtIndex(alert, buttonIndex);
        }
    }

private:
    std::weak_ptr<VQLAppDelegate> owner_;
};

// The location manager's delegate: forwards to the application delegate.
class LocationResponder final : public fw::location::LocationManagerDelegate {
public:
    explicit LocationResponder(std::weak_ptr<VQLAppDelegate> owner) : owner_(std::move(owner)) {}
    uint32_t optionalMethods() const override
    {
        return kDidUpdateLocations | kDidFailWithError | kDidChangeAuthorizationStatus | kDidPauseLocationUpdates |
               kDidResumeLocationUpdates;
    }
    void didUpdateLocations(fw::location::LocationManager& manager,
                            const std::vector<fw::location::Location>& locations) override
    {
        if (auto owner = owner_.lock()) {
            owner->didUpdateLocations(manager, locations);
        }
    }
    void didFailWithError(fw::location::LocationManager& manager, const fw::ErrorPtr& error) override
    {
        if (auto owner = owner_.lock()) {
            owner->didFailWithError(manager, error);
        }
    }
    void didChangeAuthorizationStatus(fw::location::LocationManager& manager,
                                      fw::location::AuthorizationStatus status) override
    {
        if (auto owner = owner_.lock()) {
            owner->didChangeAuthorizationStatus(manager, status);
        }
    }
    void didPauseLocationUpdates(fw::location::LocationManager& manager) override
    {
        if (auto owner = owner_.lock()) {
            owner->locationManagerDidPauseLocationUpdates(manager);
        }
    }
    void didResumeLocationUpdates(fw::location::LocationManager& manager) override
    {
        if (auto owner = owner_.lock()) {
            owner->locationManagerDidResumeLocationUpdates(manager);
        }
    }

private:
    std::weak_ptr<VQLAppDelegate> owner_;
};

std::string managerName(const fw::location::LocationManager& manager)
{
    return fw::format("<LocationManager: %llu>",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&manager)));
}

} // namespace

// ---- life cycle ---------------------------------------------------------------------

void VQLAppDelegate::makeResponders()
{
    alertResponder_ = std::make_shared<AlertResponder>(weak_from_this());
    locationResponder_ = std::make_shared<LocationResponder>(weak_from_this());
}

void VQLAppDelegate::initAnalytics()
{
    // The tracking id is a setting of the build and is never logged.
    auto& analytics = fw::analytics::Analytics::shared();
    analytics.setTrackUncaughtExceptions(true);
    analytics.setLogLevel(fw::analytics::kLogLevelVerbose);
    analytics.trackerWithTrackingId(ClientSettings::get(kAnalyticsTrackingId));
}

void VQLAppDelegate::registerLifeCycleHandlers()
{
    backgroundTask_.store(0);
    if (lifeCycleRegistered_.exchange(true)) {
        return;
    }
    auto application = fw::ui::Application::sharedApplication();
    application->setDelegate(std::weak_ptr<fw::ui::ApplicationDelegate>(shared_from_this()));
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    struct Handler {
        const char* name;
        void (VQLAppDelegate::*method)();
    };
    const Handler handlers[] = {
        {fw::ui::ApplicationWillResignActiveNotification, &VQLAppDelegate::applicationWillResignActive},
        {fw::ui::ApplicationDidEnterBackgroundNotification, &VQLAppDelegate::applicationDidEnterBackground},
        {fw::ui::ApplicationWillEnterForegroundNotification, &VQLAppDelegate::applicationWillEnterForeground},
        {fw::ui::ApplicationDidBecomeActiveNotification, &VQLAppDelegate::applicationDidBecomeActive},
        {fw::ui::ApplicationWillTerminateNotification, &VQLAppDelegate::applicationWillTerminate},
    };
    auto center = fw::NotificationCenter::defaultCenter();
    for (const Handler& handler : handlers) {
        auto method = handler.method;
        center->addObserver(this, handler.name, nullptr, [weak, method](const fw::Notification&) {
            if (auto self = weak.lock()) {
                (self.get()->*method)();
            }
        });
    }
}

void VQLAppDelegate::applicationWillResignActive()
{
    VQLLOG("=====applicationWillResignActive");
}

void VQLAppDelegate::applicationDidEnterBackground()
{
    VQLLOG("=====applicationDidEnterBackground=====");
    startBackgroundTask();
}

void VQLAppDelegate::applicationWillEnterForeground()
{
    VQLLOG("=====applicationWillEnterForeground=====");
    stopBackgroundTask();
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault).async([] {
        AppViews::vistrelManager()->checkVistrelInitalTime();
    });
}

void VQLAppDelegate::applicationDidBecomeActive()
{
    VQLLOG("=====applicationDidBecomeActive=====");
}

void VQLAppDelegate::applicationWillTerminate()
{
    VQLLOG("=====applicationWillTerminate=====");
    AppViews::facade()->stopYubClient();
}

void VQLAppDelegate::applicationDidReceiveMemoryWarning(fw::ui::Application&)
{
    VQLLOG("=====applicationDidReceiveMemoryWarning=====");
    report_memory();
    AppViews::photoManager()->clearImageCache();
}

void VQLAppDelegate::report_memory()
{
    std::string why;
    std::optional<uint64_t> resident = fw::ProcessInfo::residentMemoryBytes(&why);
    if (resident) {
        VQLLOG("Memory in use (in bytes): %zd", static_cast<ssize_t>(*resident));
    } else {
        VQLLOG("Error with the memory query: %@", why);
    }
}

// ---- opened URLs -------------------------------------------------------------------

bool VQLAppDelegate::openURL(fw::ui::Application&, const fw::URL& url,
                             const std::optional<std::string>& sourceApplication)
{
    return openURL(url, sourceApplication, fw::Value());
}

bool VQLAppDelegate::openURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                             const fw::Value& annotation)
{
    VQLLOG("=====oepnURL=====");
    VQLEventReporter::sendReport("share_in", std::nullopt);
    if (sourceApplication) {
        AppViews::facade()->handleURL(url, *sourceApplication, annotation);
    }
    if (!AppViews::facade()->isLoggedIn()) {
        return false;
    }
    if (url.isFileURL()) {
        // Another program names the file: only what was handed over into the
        // Inbox may reach the backup stream, never another file of the user.
        if (!VQLIsInboxFile(url.path())) {
            VQLLOG("[senf to event], refused: not a file of the Inbox: %@", url.absoluteString());
            return false;
        }
        sendToUrl_.set(url);
        VQLLOG("[senf to event], get url=%@", url.absoluteString());
        VQLLOG("[senf to event], sourceApplication=%@", sourceApplication.value_or("(null)"));
        if (VQLPreferences::getVistrelValue()) {
            doSendToEvent();
        } else {
            auto alert = VQAlertView::initWithTitle(localized("STRING_VISTREL_NOT_ENABLED"),
                                                    localized("STRING_YOU_HAVENT_ENABLE_VISTREL_CONTENT"), alertResponder_,
                                                    localized("STRING_CANCEL"), {localized("STRING_ENABLE_VISTREL")});
            notEnabledAlert_ = alert;
            alert->show();
        }
        return true;
    }
    return AppViews::shareManager()->handleOpenURL(url, sourceApplication, annotation);
}

std::optional<fw::URL> VQLAppDelegate::sendToUrl() const
{
    return sendToUrl_.get();
}

void VQLAppDelegate::doSendToEvent()
{
    VQLAnalyticsManager::sharedManager()->sendEventWithAction(std::string("send_To_Event"), std::nullopt,
                                                             std::nullopt);
    VQLLOG("=== start doSendToEvent ===");
    std::optional<fw::URL> url = sendToUrl_.get();
    fw::ErrorPtr error;
    if (!url || !VQLIsInboxFile(url->path())) {
        error = fw::Error::make(kLogClass, -1, std::string("no file of the Inbox to send"));
    } else {
        error = AppViews::facade()->sendFileToVistrel(url->path());
    }
    if (error) {
        VQLLOG("error=%@", describeError(error));
    }
    if (auto tabs = tabBarController()) {
        tabs->setSelectedIndex(0);
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationUpdateVistrelCount,
                                                                  shared_from_this());
    if (error) {
        // A failed hand-over is never confirmed as sent.
        VQLErrorAlertHandler::showUnexpectedError();
        return;
    }
    VQAlertView::initWithTitle(std::nullopt, localized("STRING_SEND_TO_VISTREL_TITLE"), {}, localized("STRING_OK"), {})->show();
}

void VQLAppDelegate::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // Each alert is known by the object itself and its buttons by index:
    // with a text missing from the strings table two buttons would read the
    // same, and Cancel must never switch anything on.
    if (&alert == notEnabledAlert_.lock().get()) {
        if (buttonIndex != kEnableVistrelIndex) {
            return;
        }
        VQLPreferences::setVistrelValue(true);
        VQAlertView::initWithTitle(localized("STRING_YOU_JUST_ENABLE_VISTREL"),
                                   localized("STRING_YOU_JUST_ENABLE_VISTREL_CONTENT"), {}, localized("STRING_OK"), {})
            ->show();
        auto uploading = VQAlertView::initWithTitle(localized("STRING_BACKGROUND_UPLOADING"),
                                                    localized("STRING_BACKGROUND_UPLOADING_MESSAGE"), alertResponder_,
                                                    localized("STRING_DONT_ALLOW"), {localized("STRING_OK")});
        backgroundUploadingAlert_ = uploading;
        uploading->show();
        return;
    }
    if (&alert == backgroundUploadingAlert_.lock().get()) {
        if (buttonIndex != kAllowBackgroundUploadingIndex) {
            return;
        }
        if (fw::location::LocationManager::authorizationStatus() == fw::location::AuthorizationStatus::denied) {
            // Uploading in the background needs the location wake-ups: with
            // location denied it stays off and the user is told why.
            VQLErrorAlertHandler::showLocationServiceDenied();
            return;
        }
        VQLPreferences::handleBackgroundUploadingValueChange(true);
    }
}

// ---- background task and location wake-ups --------------------------------------------

void VQLAppDelegate::startBackgroundTask()
{
    VQLLOG("");
    stopBackgroundTask();
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    backgroundTask_.store(fw::ui::Application::sharedApplication()->beginBackgroundTask([weak] {
        if (auto self = weak.lock()) {
            self->stopBackgroundTask();
        }
    }));
    AppViews::vistrelManager()->checkVistrelInitalTime();
}

void VQLAppDelegate::stopBackgroundTask()
{
    VQLLOG("");
    const uint64_t task = backgroundTask_.exchange(0);
    if (task == 0) {
        return;
    }
    VQLLOG("");
    fw::ui::Application::sharedApplication()->endBackgroundTask(task);
}

std::shared_ptr<fw::location::LocationManager> VQLAppDelegate::locMgr() const
{
    return locMgr_.get();
}

void VQLAppDelegate::startMonitoringSignificantLocationChanges()
{
    VQLLOG("");
    std::shared_ptr<fw::location::LocationManager> manager = locMgr_.get();
    if (!manager) {
        manager = fw::location::LocationManager::create();
        locMgr_.set(manager);
        manager->requestAlwaysAuthorization();
        manager->setDelegate(locationResponder_);
    }
    manager->startMonitoringSignificantLocationChanges();
}

void VQLAppDelegate::stopMonitoringSignificantLocationChanges()
{
    if (auto manager = locMgr_.get()) {
        manager->stopMonitoringSignificantLocationChanges();
    }
}

// Where a location lies is never written down: the log is uploaded with
// feedback, so the lines carry how many locations came and nothing else.
void VQLAppDelegate::didUpdateLocations(fw::location::LocationManager&,
                                        const std::vector<fw::location::Location>& locations)
{
    VQLLOG("[locations count] = %zd", static_cast<ssize_t>(locations.size()));
    startBackgroundTask();
}

void VQLAppDelegate::didUpdateToLocation(fw::location::LocationManager&, const fw::location::Location&,
                                         const std::optional<fw::location::Location>&)
{
    VQLLOG("[locations count] = %zd", static_cast<ssize_t>(1));
    startBackgroundTask();
}

void VQLAppDelegate::didFailWithError(fw::location::LocationManager&, const fw::ErrorPtr& error)
{
    VQLLOG("[error description] = %@", describeError(error));
}

void VQLAppDelegate::didChangeAuthorizationStatus(fw::location::LocationManager&,
                                                  fw::location::AuthorizationStatus status)
{
    const int value = static_cast<int>(status);
    static const char* const kNames[] = {"kCLAuthorizationStatusNotDetermined", "kCLAuthorizationStatusRestricted",
                                         "kCLAuthorizationStatusDenied", "kCLAuthorizationStatusAuthorized"};
    if (value >= 0 && value <= 3) {
        VQLLOG("[AuthorizationStatus] = %@", std::string(kNames[value]));
    } else {
        VQLLOG("[AuthorizationStatus] = %@", fw::format("unknown (%d)", value));
    }
}

void VQLAppDelegate::locationManagerDidPauseLocationUpdates(fw::location::LocationManager& manager)
{
    VQLLOG("locationManager =[%@]", managerName(manager));
}

void VQLAppDelegate::locationManagerDidResumeLocationUpdates(fw::location::LocationManager& manager)
{
    VQLLOG("locationManager =[%@]", managerName(manager));
}

// ---- audio session and volume -------------------------------------------------------------

void VQLAppDelegate::initAudioSession()
{
    addVolumeChangeListener();
    setIgnoreMuteKey();
}

void VQLAppDelegate::setIgnoreMuteKey()
{
    fw::ErrorPtr error;
    if (!fw::media::AudioSession::shared().setCategory(fw::media::AudioSessionCategoryPlayback, 0, &error)) {
        VQLLOG("error=%@", error ? error->localizedDescription() : std::string("(null)"));
    }
}

void VQLAppDelegate::addVolumeChangeListener()
{
    systemVolume_.store(fw::media::AudioSession::shared().outputVolume());
    if (volumeObserved_.exchange(true)) {
        return;
    }
    std::weak_ptr<VQLAppDelegate> weak = weak_from_this();
    fw::NotificationCenter::defaultCenter()->addObserver(
        this, fw::media::SystemVolumeDidChangeNotification, nullptr, [weak](const fw::Notification& note) {
            if (auto self = weak.lock()) {
                self->volumeChanged(note);
            }
        });
}

void VQLAppDelegate::removeVolumeChangeListener()
{
    // Nothing registers a property listener here: the volume notification
    // is the one source followed.
    VQLLOG("no volume property listener to remove");
}

void VQLAppDelegate::volumeChanged(const fw::Notification& notification)
{
    auto found = notification.userInfo.find(fw::media::SystemVolumeNotificationParameter);
    if (found == notification.userInfo.end() || !found->second.isNumber()) {
        // Reading a missing value as 0 would mute the play-to target.
        VQLLOG("volume notification without its value, ignored");
        return;
    }
    const float volume = static_cast<float>(found->second.doubleValue());
    VQLLOG("volume=[%f]", static_cast<double>(volume));
    storeAndPostVolume(volume);
}

void VQLAppDelegate::volumeListenerCallback(float volume)
{
    VQLLOG("volumeListenerCallback");
    VQLLOG("current=%f old=%f", static_cast<double>(volume), static_cast<double>(systemVolume_.load()));
    storeAndPostVolume(volume);
}

void VQLAppDelegate::storeAndPostVolume(float volume)
{
    systemVolume_.store(volume);
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationVolumeChange, nullptr,
                                                                  {{KeyVolume, fw::Value(static_cast<double>(volume))}});
}
