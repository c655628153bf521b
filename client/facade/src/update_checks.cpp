// The layer's and the application's update checks, their alerts and the
// answers to them, the check thread, and the layer's error alert.
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "client_log.h"
#include "facade_errors.h"
#include "fw_bundle.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "vq_reachability.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"
#include "yub_event_report_manager.h"
#include "yub_utility.h"

namespace {

using facade_errors::kErrorNotStarted;
// The layer asks about itself under this partner id.
constexpr const char* kLayerPartnerId = "orvo";

constexpr const char* kStringTable = "YubSdk";

// Alert buttons are created with these strings, and clickedButtonAtIndex recognises a press by
// looking the same keys up again and comparing titles. Two buttons of one alert must therefore
// never share a translation, or their answers could not be told apart.
std::string localized(const char* key)
{
    return YUBBundle::bundle()->localizedString(key, kStringTable);
}

// A strings-table format with one "%@" slot filled with `text`.
std::string formatted(const char* key, const std::string& text)
{
    std::string format = localized(key);
    // Just the first slot is filled, and a string without one comes back unchanged, so a
    // translation that omits it still displays. With "No updates for %@" and "Demo", the slot is
    // found at 15 and its two characters give way to the name: "No updates for Demo".
    if (const size_t slot = format.find("%@"); slot != std::string::npos) {
        format.replace(slot, 2, text);
    }
    return format;
}

// The delegate is a weak pointer, so passing it in adds no ownership of the manager. The progress
// alert passes neither a cancel title nor other titles; having no button, it has to be dismissed
// by code.
std::shared_ptr<fw::ui::AlertView> makeAlert(std::string title, std::string message,
                                              std::weak_ptr<fw::ui::AlertViewDelegate> delegate,
                                              std::optional<std::string> cancel, std::vector<std::string> others)
{
    return std::make_shared<fw::ui::AlertView>(std::move(title), std::move(message), std::move(delegate),
                                               std::move(cancel), std::move(others));
}

std::shared_ptr<fw::ui::AlertView> invalidIdAlert()
{
    return makeAlert("Error", "The id is invalid.", {}, localized("STRING_EXIT"), {});
}

} // namespace

// Mobile and wifi give the same answer and differ in the log alone. A null reachability object
// counts as no network, which makes callers put their update checks off instead of trying them.
int32_t YUBClientManager::getNetworkStatus()
{
    const auto reach = VQReachability::reachabilityForInternetConnection();
    if (reach && reach->is3GNetworkReachability()) {
        YUBLOG("Use mobile network");
        return kNetworkAvailable;
    }
    if (reach && reach->isWifiReachability()) {
        YUBLOG("use wifi");
        return kNetworkAvailable;
    }
    YUBLOG("no network");
    return 0;
}

int32_t YUBClientManager::checkUpdate(const std::string& guid, const std::string& version, bool updateCache,
                                      const std::string& sdkVersion, const std::string& partnerId,
                                      const std::string& password, bool isCheckingSdk,
                                      std::optional<std::string>* latest, fw::ErrorPtr* error)
{
    // Starts at 0 so that a code reaching the default branch yields 0 if the engine wrote no mask.
    int32_t bitmask = 0;
    const int32_t code = VQCCDManager::sharedCCDManager()->checkSoftwareUpdateForGUID(
        guid, version, &bitmask, latest, updateCache, sdkVersion, partnerId, password, isCheckingSdk);
    // Set before the code is mapped, because the result alone does not tell a failure from a quiet
    // answer: -9032 returns kUpdateNone, and the caller learns of the failure from `error`.
    fw::setError(error, YUBErrorManager::errorWithErrorCode(code));
    // The code decides whether the mask counts at all. Three codes mean an invalid id whatever the
    // mask holds, and the two that showErrorByErrorCode treats as unreachable become kUpdateNone,
    // so a network failure is not taken for an update.
    switch (code) {
    case -31399:
    case -30013:
    case -14325:
        return kUpdateInvalidId;
    case -9096:
    case -9032:
        return kUpdateNone;
    default:
        return bitmask;
    }
}

// The flag is inverted on its way to the engine: the launch and automatic checks pass true, which
// becomes updateCache false, while the user's own check passes false, which becomes updateCache
// true.
int32_t YUBClientManager::checkAppUpdateInfoWithCache(bool cache, fw::ErrorPtr* error)
{
    const auto version = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString");
    std::optional<std::string> latest;
    const int32_t result =
        checkUpdate(guid_.get().value_or(""), version ? version->stringValue() : std::string(), !cache, kVersion,
                    partnerId_.get().value_or(""), password_.get().value_or(""), false, &latest, error);
    // Stored whatever the result was, and before the caller goes on to
    // showAlertViewForUpdateByError, which compares this version with the skipped one.
    setAppLatestVersion(latest);
    return result;
}

// Asks with the layer's own guid, partner id and password, not those given at launch. The version
// found is dropped on return: appLatestVersion must go on describing the application, since the
// skip logic relies on it.
int32_t YUBClientManager::checkSdkUpdateInfoWithError(fw::ErrorPtr* error)
{
    const auto engineVersion = VQCCDManager::sharedCCDManager()->getCcdSdkVersion();
    std::optional<std::string> latest;
    return checkUpdate(ClientSettings::get(kLayerUpdateGuid), kVersion, false, engineVersion.value_or(""),
                       kLayerPartnerId, ClientSettings::get(kLayerUpdatePartnerPassword), true, &latest, error);
}

// More than a query: a true return has already stopped the module and cleared isStarted_, so
// callers must end their work. Fatal are an invalid id that comes with an error and a critical
// update that comes without one. An unreachable service, with an error and kUpdateNone, is not
// fatal.
bool YUBClientManager::updateCheckIsFatal(const fw::ErrorPtr& error, int32_t result, const char* criticalLine,
                                          bool recheckAfterAnError)
{
    if (error && result == kUpdateInvalidId) {
        YUBLOG("The id is invalid.");
    } else if (!error && result == kUpdateCritical) {
        YUBLOG("%s", criticalLine);
    } else {
        if (error && recheckAfterAnError) {
            // Lets checkAppAndSdkUpdatesThenUpdateUserAccount try the checks again. Without this,
            // one failed check would suppress them until another launch resets the flag.
            hasChecked_.store(false);
        }
        return false;
    }
    VQCCDManager::sharedCCDManager()->stopModule();
    isStarted_.store(false);
    return true;
}

void YUBClientManager::presentUpdateAlert(std::shared_ptr<fw::ui::AlertView> alert, int64_t tag)
{
    // Taking the old alert out in one exchange means it is dismissed once, and that a single
    // update alert is on record at a time. The index -1 names no button, and removing the delegate
    // keeps the replaced alert from reporting to the manager later.
    if (const auto shown = alertViewOfAppUpdate_.exchange(nullptr)) {
        shown->dismissWithClickedButtonIndex(-1, false);
        shown->setDelegate({});
    }
    // Has to be in place before the alert shows, because clickedButtonAtIndex reads the meaning of
    // a press from the tag.
    alert->setTag(tag);
    alertViewOfAppUpdate_.set(alert);
    alert->show();
}

// The tag decides how much is said. The user's own check ends in an alert on every path, even for
// an error or when nothing is new; an automatic check stays quiet in both cases and also for an
// optional version already skipped.
void YUBClientManager::showAlertViewForUpdateByError(const fw::ErrorPtr& error, int32_t result, int64_t tag)
{
    // Alerts belong on the main thread, so other callers queue the same call there and return at
    // once, before anything is displayed. The captured shared pointer keeps the manager alive
    // until the queued call has run.
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this(), error, result, tag] {
            self->showAlertViewForUpdateByError(error, result, tag);
        });
        return;
    }
    const std::weak_ptr<fw::ui::AlertViewDelegate> self = weak_from_this();
    std::shared_ptr<fw::ui::AlertView> alert;
    if (error) {
        if (tag != kTagUserCheck) {
            return;
        }
        // The general error alert is not recorded in alertViewOfAppUpdate_, so a later update
        // alert does not replace it.
        if (error->code() != -14325) {
            showErrorByErrorCode(error->code());
            return;
        }
        alert = invalidIdAlert();
    } else if (result == kUpdateInvalidId) {
        alert = invalidIdAlert();
    } else if (result == kUpdateCritical) {
        alert = makeAlert(localized("STRING_NEW_UPDATES_FOUND"), localized("STRING_CRITICAL_UPDATE_MSG"), self,
                          localized("STRING_EXIT"), {localized("STRING_INSTALL")});
    } else if (result == kUpdateOptional) {
        // With "2.1" skipped and "2.1" found, an automatic check stays silent; once "2.2" is found
        // the alert returns. The user's own check ignores the skip.
        if (tag != kTagUserCheck &&
            fw::UserDefaults::standardUserDefaults()->stringForKey(kSkippedVersionKey) == appLatestVersion()) {
            return;
        }
        alert = makeAlert(localized("STRING_NEW_UPDATES_FOUND"), localized("STRING_OPTIONAL_UPDATE_MSG"), self,
                          localized("STRING_SKIP"), {localized("STRING_INSTALL")});
    } else if (tag == kTagUserCheck) {
        alert = makeAlert("", formatted("STRING_NO_UPDATES_MSG", YUBUtility::getBundleDisplayNameOrBundleNameFromPlist()),
                          self, localized("STRING_OK"), {});
    } else {
        return;
    }
    presentUpdateAlert(std::move(alert), tag);
}

// The idle test and the start share one lock, so two callers cannot both start a check. A finished
// thread is simply replaced. On false neither callback has run. `beforeStart` runs with
// threadLock_ held and must not take that lock itself.
bool YUBClientManager::startUpdateThreadIfIdle(std::function<void()> body, double priority,
                                               const std::function<void()>& beforeStart)
{
    std::lock_guard lock(threadLock_);
    if (thread_ && !thread_->isFinished()) {
        return false;
    }
    if (beforeStart) {
        beforeStart();
    }
    thread_ = std::make_shared<fw::Thread>(std::move(body), "YUBClientManager update check");
    thread_->setThreadPriority(priority);
    thread_->start();
    return true;
}

// Does not wait for the thread to end. With thread_ null, startUpdateThreadIfIdle accepts a new
// check straight away.
void YUBClientManager::cancelUpdateThread()
{
    std::lock_guard lock(threadLock_);
    if (thread_) {
        thread_->cancel();
        thread_ = nullptr;
    }
}

// The returned error covers only a client that is not started. Null means that a check is under
// way, perhaps an earlier one, and its outcome arrives as an alert.
fw::ErrorPtr YUBClientManager::checkAppUpdate()
{
    if (!isStarted_.load()) {
        return YUBErrorManager::errorWithErrorCode(kErrorNotStarted);
    }
    auto self = shared_from_this();
    // The thread body owns a shared pointer because it outlives this call; the preparation step
    // can use plain `this` because it runs before the call returns.
    startUpdateThreadIfIdle([self] { self->checkAppUpdates(); }, kUserCheckPriority, [this] {
        auto progress = progressView_.get();
        if (!progress) {
            progress = makeAlert("", localized("STRING_CHECKING_FOR_UPDATES"), {}, std::nullopt, {});
            progressView_.set(progress);
        }
        // Queued before the thread starts, so always ahead of its dismissal.
        fw::dispatch::async(fw::dispatch::mainQueue(), [progress] { progress->show(); });
    });
    return nullptr;
}

void YUBClientManager::checkAppUpdates()
{
    fw::ErrorPtr error;
    const int32_t result = checkAppUpdateInfoWithCache(false, &error);
    // Queued ahead of the result alert, which showAlertViewForUpdateByError sends to the same
    // queue from this thread, so the progress alert closes before the answer appears.
    fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this()] {
        if (const auto progress = self->progressView_.exchange(nullptr)) {
            progress->dismissWithClickedButtonIndex(-1, false);
        }
    });
    showAlertViewForUpdateByError(error, result, kTagUserCheck);
    // The user's own check says nothing about the automatic ones: a failure
    // here leaves their state as it was.
    updateCheckIsFatal(error, result, "Found App critical update.", false);
}

// Catches up on what the launch could not finish: update checks missed offline or ended by an
// error, and an activation that failed. Both flags make repeated calls cheap, since completed
// parts are skipped.
void YUBClientManager::checkAppAndSdkUpdatesThenUpdateUserAccount()
{
    const auto manager = VQCCDManager::sharedCCDManager();
    if (!hasChecked_.load() && getNetworkStatus() == kNetworkAvailable) {
        // Set before the checks because updateCheckIsFatal clears it again on an error; setting it
        // afterwards would overwrite that and lose the retry.
        hasChecked_.store(true);
        if (!infraDomainIs(*manager, kDeveloperServiceDomain)) {
            fw::ErrorPtr sdkError;
            const int32_t sdkResult = checkSdkUpdateInfoWithError(&sdkError);
            // The launch is over by now, so this outcome goes out as its own notification and
            // delegate call instead of through reportLaunch.
            if (updateCheckIsFatal(sdkError, sdkResult, "Found AppSdk critical update.")) {
                fw::NotificationCenter::defaultCenter()->postNotificationName(
                    YUBDidFindSdkUpdate, nullptr, fw::Dictionary{{YUBUpdateInfoKey, fw::Value(sdkResult)}});
                if (const auto delegate = delegate_.get()) {
                    delegate->didFindSdkUpdate(*this, sdkResult);
                }
                return;
            }
            fw::ErrorPtr appError;
            const int32_t appResult = checkAppUpdateInfoWithCache(true, &appError);
            showAlertViewForUpdateByError(appError, appResult, kTagAutomaticCheck);
            if (updateCheckIsFatal(appError, appResult, "Found App critical update.")) {
                return;
            }
        }
    }
    if (hasActivated_.load() || !manager->isCCDStarted()) {
        return;
    }
    publishActivation(activate());
    manager->updateUserAccount();
    if (manager->isAccountExists()) {
        manager->updateLocalDevice();
        manager->updateHttpInfo();
    }
}

// The tag picks the group of answers and the localized title picks the answer within it. A tag
// outside the three alert tags is an error code placed there by showErrorByErrorCode.
void YUBClientManager::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    const std::string title = alert.buttonTitleAtIndex(buttonIndex).value_or("");
    const int64_t tag = alert.tag();
    const auto skip = [this] {
        cancelUpdateThread();
        eventReportManager()->sendEventWithEventType("appEventTracking", "log in_skip", std::nullopt);
    };
    if (tag == kTagUserCheck || tag == kTagAutomaticCheck) {
        if (title == localized("STRING_INSTALL")) {
            installAppUpdate();
        } else if (title == localized("STRING_EXIT")) {
            // The shutdown hooks stop the engine and flush the defaults first.
            fw::ui::Application::sharedApplication()->terminate(0);
        } else if (title == localized("STRING_SKIP")) {
            // The question is put only after an automatic check, the kind a stored version can
            // silence, and only if this version is not stored yet. The skip itself is carried out
            // without waiting for the answer.
            if (tag == kTagAutomaticCheck &&
                fw::UserDefaults::standardUserDefaults()->stringForKey(kSkippedVersionKey) != appLatestVersion()) {
                // The pressed alert is closing already: nothing to dismiss.
                auto question = makeAlert(localized("STRING_DONT_REMIND_ME"), "", weak_from_this(),
                                          localized("STRING_NO"), {localized("STRING_YES")});
                question->setTag(kTagRemindQuestion);
                alertViewOfAppUpdate_.set(question);
                question->show();
            }
            skip();
        }
    } else if (tag == kTagRemindQuestion) {
        if (title == localized("STRING_YES")) {
            const auto defaults = fw::UserDefaults::standardUserDefaults();
            // Without a known version the old entry is removed, so no outdated version stays
            // behind as the skipped one.
            if (const auto latest = appLatestVersion()) {
                defaults->setObject(fw::Value(*latest), kSkippedVersionKey);
            } else {
                defaults->removeObjectForKey(kSkippedVersionKey);
            }
            defaults->synchronize();
        }
    } else if (title == localized("STRING_REPORT")) {
        // Large enough for any tag: a 64-bit number takes at most 20 characters with its sign, and
        // the brackets and the terminator bring that to 23. A tag of -9100 gives "<-9100>".
        char description[32];
        std::snprintf(description, sizeof description, "<%" PRId64 ">", tag);
        // The upload runs on a background queue so that the main thread, which handles the press,
        // is not held up.
        fw::dispatch::async(fw::dispatch::globalQueue(), [description = std::string(description)] {
            const auto manager = VQCCDManager::sharedCCDManager();
            const auto account = manager->userAccount();
            manager->logUpload(description, true, true, account ? account->userName() : std::nullopt, true);
        });
    }
}

void YUBClientManager::showErrorByErrorCode(int64_t code)
{
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this(), code] {
            self->showErrorByErrorCode(code);
        });
        return;
    }
    const std::string name = YUBUtility::getBundleDisplayNameOrBundleNameFromPlist();
    std::shared_ptr<fw::ui::AlertView> alert;
    if (code == -9601 || code == -9096) {
        YUBLOG("Fail: unreachable http engine");
        alert = makeAlert(localized("STRING_INCORRECT"), localized("STRING_ERROR_UNREACHABLE"), {},
                          localized("STRING_OK"), {});
    } else if (code == -9032) {
        YUBLOG("Fail: VQ_ERROR_UNREACH");
        alert = makeAlert("", formatted("STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK", name), {},
                          localized("STRING_OK"), {});
    } else {
        YUBLOG("Unkonw Error: %li", static_cast<long>(code));
        alert = makeAlert(formatted("STRING_REPORT_ISSUE_TITLE", name), localized("STRING_REPORT_ISSUE"),
                          weak_from_this(), localized("STRING_REPORT"), {localized("STRING_CLOSE")});
        // Carries the code to clickedButtonAtIndex for the report. This works as long as no code
        // equals one of the update alert tags, which are tested first there.
        alert->setTag(code);
    }
    alert->show();
}
