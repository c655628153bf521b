/*
 * Takes the client from creation through launch to stop. A launch call checks and stores its
 * parameters, claims launching_ and queues the actual sequence on a serial queue; the sequence
 * starts the engine, runs the update checks, activates, sets up the account and reports its
 * outcome once, by notification and delegate. The flags isStarted_ and launching_ refuse
 * overlapping launches, while a stop counter and a running flag under launchRunLock_ settle the
 * order between a launch and a stop. The instance is shared and created on first use.
 */
#include "yub_client_manager.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <utility>

#include "client_log.h"
#include "facade_errors.h"
#include "fw_json.h"
#include "fw_notification.h"
#include "fw_user_defaults.h"
#include "vq_ccd_manager.h"
#include "yub_cloud_file_access.h"
#include "yub_error_manager.h"
#include "yub_file_share.h"
#include "yub_http_service.h"
#include "yub_social_sign_in_manager.h"

namespace {

using facade_errors::kErrorCriticalUpdate;
using facade_errors::kErrorIdInvalid;
using facade_errors::kErrorInvalidParameter;
using facade_errors::kErrorStarted;

// A function-local static is built on first use and thread-safely, so the lock is ready even for a
// caller that runs during static initialisation.
std::mutex& instanceLock()
{
    static std::mutex lock;
    return lock;
}

// Read and replaced only while instanceLock is held; callers receive their own shared pointer.
std::shared_ptr<YUBClientManager>& instanceSlot()
{
    static std::shared_ptr<YUBClientManager> instance;
    return instance;
}

std::string lowercase(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF: a byte 0xC3 in a signed char would arrive as -61.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Compares without regard to case. An empty setting or an unknown engine domain gives false, which
// means that the update checks run and a test title is not refused.
bool YUBClientManager::infraDomainIs(VQCCDManager& manager, const ClientSetting<std::string>& setting)
{
    const std::string domain = lowercase(ClientSettings::get(setting));
    const auto infra = manager.getInfraDomain();
    return !domain.empty() && infra && lowercase(*infra) == domain;
}

std::shared_ptr<YUBClientManager> YUBClientManager::sharedInstance()
{
    std::shared_ptr<YUBClientManager> created;
    {
        std::lock_guard lock(instanceLock());
        auto& slot = instanceSlot();
        if (slot) {
            return slot;
        }
        slot = std::shared_ptr<YUBClientManager>(new YUBClientManager());
        created = slot;
    }
    // Called after the lock is released: a call back into sharedInstance from in there would
    // otherwise wait for a lock this thread already holds.
    ClientViews::installFacade(created);
    return created;
}

// The instance leaves the slot first, so a later sharedInstance call builds a new one. Then
// everything that may still use the old instance is ended in order: a source of new work before
// the queue that would receive it.
void YUBClientManager::resetForTesting()
{
    std::shared_ptr<YUBClientManager> old;
    {
        std::lock_guard lock(instanceLock());
        old = std::exchange(instanceSlot(), nullptr);
    }
    ClientViews::installFacade(nullptr);
    if (!old) {
        return;
    }
    // The check thread first: it may still queue work.
    std::shared_ptr<fw::Thread> thread;
    {
        // The thread is taken out under the lock but joined after its release, so code that needs
        // threadLock_ in the meantime cannot be blocked by the join.
        std::lock_guard lock(old->threadLock_);
        thread = std::exchange(old->thread_, nullptr);
    }
    if (thread) {
        thread->cancel();
        thread->join();
    }
    // Then the update downloads: cancelled, and the running ones ended (a
    // download watches for its cancel, so the wait ends with it).
    constexpr double kNoDeadline = 365.0 * 86400;
    old->asyncAppUpdateQueue_.cancelAllOperations();
    old->asyncAppUpdateQueue_.waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(kNoDeadline));
    // Let the queue's work end before the instance goes.
    struct Drained {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
    };
    // Shared between this function and the queued block, because the block may still be releasing
    // the mutex when the wait here returns; on the stack it could be gone by then.
    auto drained = std::make_shared<Drained>();
    // The queue is serial, so by the time this block runs, all work queued earlier has ended.
    old->queue().async([drained] {
        std::lock_guard lock(drained->lock);
        drained->done = true;
        drained->signal.notify_all();
    });
    std::unique_lock lock(drained->lock);
    // The predicate covers both a block that finished before the wait began and a wake-up without
    // a signal.
    drained->signal.wait(lock, [&] { return drained->done; });
}

YUBClientManager::YUBClientManager()
    : httpService_(std::make_shared<YUBHttpService>()),
      httpServiceIOStream_(std::make_shared<YUBHttpServiceIOStream>()),
      fileShare_(std::make_shared<YUBFileShare>()),
      cloudFileAccess_(std::make_shared<YUBCloudFileAccess>())
{
}

YUBClientManager::~YUBClientManager() = default;

// Created on first use under a lock, so that concurrent first callers get the same queue. It must
// stay serial: resetForTesting relies on that order to drain it.
fw::dispatch::Queue YUBClientManager::queue()
{
    std::lock_guard lock(queueLock_);
    if (!queue_.valid()) {
        queue_ = fw::dispatch::createSerial(kQueueLabel);
    }
    return queue_;
}

// The table applies to partner "orvo" alone. Title "0000000604000005" gives 4 for that partner and
// 7 for another one, and 7 is also the answer for an "orvo" title that is not listed.
int32_t YUBClientManager::getServiceTypeWithPartnerId(const std::string& partnerId, const std::string& titleId)
{
    static const std::pair<const char*, int32_t> kTitles[] = {
        {"6254532821138854", 1}, {"0000000604000003", 2}, {"0000000604000004", 0},
        {"0000000604000005", 4}, {"0000000604000006", 5}, {"0000000604000007", 6},
    };
    if (partnerId == "orvo") {
        for (const auto& [title, type] : kTitles) {
            if (titleId == title) {
                return type;
            }
        }
    }
    return 7;
}

// Short form that launches with single sign-on enabled and no brand.
bool YUBClientManager::launchYubClientWithTitleId(const std::optional<std::string>& titleId,
                                                  const std::optional<std::string>& partnerId,
                                                  const std::optional<std::string>& guid,
                                                  const std::optional<std::string>& password,
                                                  std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error)
{
    return launchYubClientWithTitleId(titleId, partnerId, guid, password, true, std::nullopt, std::move(delegate),
                                      error);
}

bool YUBClientManager::launchYubClientWithOption(const YUBLaunchOption& option,
                                                 std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error)
{
    return launchYubClientWithTitleId(option.titleId(), option.partnerId(), option.guid(), option.password(),
                                      option.singleSignOn(), option.brandId(), std::move(delegate), error);
}

// True means only that the sequence is queued; its outcome comes later through reportLaunch. On
// false, `error` is set and the stored parameters are untouched. Title, partner id and delegate
// are required, while guid, password and brand may be absent.
bool YUBClientManager::launchYubClientWithTitleId(const std::optional<std::string>& titleId,
                                                  const std::optional<std::string>& partnerId,
                                                  const std::optional<std::string>& guid,
                                                  const std::optional<std::string>& password, bool singleSignOn,
                                                  const std::optional<std::string>& brandId,
                                                  std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error)
{
    YUBLOG("launchSdkWithTitleId: %s, delegate: %s", titleId.value_or("(null)").c_str(),
           delegate ? "set" : "(null)");
    YUBLOG("YUB SDK version: %s", kVersion);
    YUBLOG("%s", socialSignInManager()->kitVersions().c_str());
    const auto refuseStarted = [error] {
        YUBLOG("YUB client has been started");
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kErrorStarted));
        return false;
    };
    // Tested ahead of the parameters, so a second launch is told that the client has started even
    // if its arguments are invalid too.
    if (isStarted_.load() || launching_.load()) {
        return refuseStarted();
    }
    if (!titleId || !partnerId || !delegate) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kErrorInvalidParameter));
        return false;
    }
    // One launch at a time: the claim is released at the sequence's end.
    bool idle = false;
    // Of several callers that passed the first test together, just one turns the flag from false
    // to true; the others are refused.
    if (!launching_.compare_exchange_strong(idle, true)) {
        return refuseStarted();
    }
    // Needed again after the claim: another launch may have finished between the first test and
    // this point. The sequence sets isStarted_ before launching_ is released, so holding the claim
    // makes that result visible here.
    if (isStarted_.load()) {
        launching_.store(false);
        return refuseStarted();
    }
    delegate_.set(std::move(delegate));
    guid_.set(guid);
    partnerId_.set(partnerId);
    password_.set(password);
    serviceType_.store(getServiceTypeWithPartnerId(*partnerId, *titleId));
    registerObserver();
    auto self = shared_from_this();
    uint64_t stopsBefore = 0;
    {
        std::lock_guard lock(launchRunLock_);
        // Remembers how many stops came before this launch. If the count is 3 here and 4 when the
        // queued block begins, a stop came in between and the launch is dropped.
        stopsBefore = stops_;
    }
    queue().async([self, titleId = *titleId, brandId, singleSignOn, stopsBefore] {
        {
            std::lock_guard lock(self->launchRunLock_);
            if (self->stops_ != stopsBefore) {
                YUBLOG("The client was stopped before its launch began; the launch is dropped");
                self->launching_.store(false);
                return;
            }
            // Set under the same lock as the comparison, which leaves two orders: either the stop
            // counts first and the launch gives up, or the launch is marked as running first and
            // the stop waits for its end.
            self->launchRunning_ = true;
        }
        self->launchSequence(titleId, brandId, singleSignOn);
        {
            std::lock_guard lock(self->launchRunLock_);
            self->launchRunning_ = false;
            self->launching_.store(false);
        }
        self->launchRunEnded_.notify_all();
    });
    return true;
}

// A null error means success, and the notification then carries no YUBErrorKey entry at all.
// Observers are told before the delegate.
void YUBClientManager::reportLaunch(const fw::ErrorPtr& error)
{
    fw::Dictionary info;
    if (error) {
        // The cast is needed because ErrorPtr refers to a const error, while the dictionary value
        // takes a non-const one.
        info.emplace(YUBErrorKey, fw::Value::object(std::const_pointer_cast<fw::Error>(error)));
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(YUBDidFinishLaunchingWithError, nullptr, info);
    if (const auto delegate = delegate_.get()) {
        delegate->didFinishLaunchingWithError(*this, error);
    }
}

// Turns a fatal check into the launch's result. The presence of an error is enough to choose the
// code, because updateCheckIsFatal accepts an error only together with an invalid id.
bool YUBClientManager::updateCheckEndsLaunch(const fw::ErrorPtr& error, int32_t result, const char* criticalLine)
{
    if (!updateCheckIsFatal(error, result, criticalLine)) {
        return false;
    }
    reportLaunch(YUBErrorManager::errorWithErrorCode(error ? kErrorIdInvalid : kErrorCriticalUpdate));
    return true;
}

// Runs on the serial queue. Every way out calls reportLaunch exactly once, so a new early return
// must do so too, or the application would wait for a result that never comes.
void YUBClientManager::launchSequence(const std::string& titleId, const std::optional<std::string>& brandId,
                                      bool singleSignOn)
{
    // 1. The engine manager.
    YUBLOG("Starting CCD ......");
    const auto manager = VQCCDManager::sharedCCDManager();
    ccdManager_.set(manager);
    manager->setBrandId(brandId);

    // 2. The engine.
    const std::string partnerId = partnerId_.get().value_or("");
    if (const int32_t code = manager->startService(serviceType_.load(), titleId, partnerId,
                                                   password_.get().value_or(""), singleSignOn);
        code != 0) {
        YUBLOG("startService fail! error code: %li", static_cast<long>(code));
        reportLaunch(YUBErrorManager::errorWithErrorCode(code));
        return;
    }

    // 3. Titles that must not run against the production service.
    static const char* const kTestTitles[] = {"0000000604000008", "000000060400000A", "000000060400000B",
                                              "000000060400000C"};
    if (partnerId == "orvo" && std::find(std::begin(kTestTitles), std::end(kTestTitles), titleId) !=
                                   std::end(kTestTitles)) {
        // The engine is already running at this point, so a refused title has to stop it before
        // the failure is reported.
        if (infraDomainIs(*manager, kProductionServiceDomain)) {
            manager->stopCCD();
            reportLaunch(fw::Error::make(kYubErrorDomain, kErrorIdInvalid,
                                         std::string("This title id is invalid in production server.")));
            return;
        }
    }

    // 4, 5. The update checks.
    hasChecked_.store(false);
    hasActivated_.store(false);
    if (getNetworkStatus() == kNetworkAvailable) {
        hasChecked_.store(true);
        if (!infraDomainIs(*manager, kDeveloperServiceDomain)) {
            fw::ErrorPtr sdkError;
            const int32_t sdkResult = checkSdkUpdateInfoWithError(&sdkError);
            if (updateCheckEndsLaunch(sdkError, sdkResult, "Found AppSdk critical update.")) {
                return;
            }
            fw::ErrorPtr appError;
            const int32_t appResult = checkAppUpdateInfoWithCache(true, &appError);
            showAlertViewForUpdateByError(appError, appResult, 12);
            if (updateCheckEndsLaunch(appError, appResult, "Found App critical update.")) {
                return;
            }
        }
    } else {
        YUBLOG("It's NO_SYNC mode now. Skip checking for YubSdk updates.");
    }

    // 6. Activation (its failure is published after the result).
    const auto session = activate();

    // 7. Foreground mode.
    if (const int32_t code = manager->setForegroundMode(true); code != 0) {
        YUBLOG("setForegroundMode fail! error code: %li", static_cast<long>(code));
        reportLaunch(YUBErrorManager::errorWithErrorCode(code));
        return;
    }
    // 8. The account.
    if (const int32_t code = manager->updateUserAccount(); code != 0) {
        YUBLOG("updateUserAccount fail! error code: %li", static_cast<long>(code));
        reportLaunch(YUBErrorManager::errorWithErrorCode(code));
        return;
    }
    // 9. Set-up of a signed-in account; started either way.
    if (manager->isAccountExists()) {
        manager->updateNetworkStatus();
        manager->setUseMobileNetwork(fw::UserDefaults::standardUserDefaults()->boolForKey("keyUseMobileNetwork"));
        const int32_t setup = manager->setupConfigWithCache(true);
        // Set before the report, so that a delegate calling checkAppUpdate from its callback is
        // not turned away as not started. A failing set-up is still reported, but does not undo
        // the start.
        isStarted_.store(true);
        reportLaunch(YUBErrorManager::errorWithErrorCode(setup));
    } else {
        isStarted_.store(true);
        reportLaunch(nullptr);
    }
    // 10. The activation's outcome.
    publishActivation(session);
}

// The argument describes a failure: null means that the activation succeeded. The flag is lowered
// before the session goes out, so whoever receives it already sees the client as not activated.
void YUBClientManager::publishActivation(const std::shared_ptr<YUBUserSession>& session)
{
    if (session) {
        hasActivated_.store(false);
        publishUserSession(session);
    } else {
        hasActivated_.store(true);
    }
}

// The engine's error text is expected to be JSON. A description such as {"errStr": "code -9601"}
// gives kReasonServiceUnreachable; text that does not parse, a missing key or a value that is not
// a string falls through to the general reason.
int32_t YUBClientManager::activationFailureReason(const fw::ErrorPtr& error)
{
    if (!error) {
        return YUBUserSession::kReasonActivationOther;
    }
    const auto json = fw::JSON::parse(error->localizedDescription());
    const fw::Value* text = json ? json->find("errStr") : nullptr;
    if (text != nullptr && text->kind() == fw::Value::Kind::String && text->stringValue().find("-9601") != std::string::npos) {
        return YUBUserSession::kReasonServiceUnreachable;
    }
    return YUBUserSession::kReasonActivationOther;
}

// Returns null on success and a filled session on failure, which the caller passes to
// publishActivation at the moment that suits it. Without an account the session carries user id 0.
std::shared_ptr<YUBUserSession> YUBClientManager::activate()
{
    const auto manager = VQCCDManager::sharedCCDManager();
    const fw::ErrorPtr error = manager->activate();
    if (!error) {
        return nullptr;
    }
    auto session = std::make_shared<YUBUserSession>();
    const auto account = manager->userAccount();
    session->setUserId(account ? account->userId() : 0);
    session->setStatus(YUBUserSession::kStatusActivationFailed);
    session->setReason(activationFailureReason(error));
    return session;
}

// Counting and waiting share one lock. A launch still queued finds the changed count and gives up;
// one already running is waited for, since it could otherwise set isStarted_ again after it is
// cleared below.
void YUBClientManager::stopYubClient()
{
    {
        std::unique_lock lock(launchRunLock_);
        ++stops_;
        launchRunEnded_.wait(lock, [this] { return !launchRunning_; });
    }
    VQCCDManager::sharedCCDManager()->stopCCD();
    isStarted_.store(false);
    removeUnclaimedPackageFolders();
}

bool YUBClientManager::isLoggedIn() const
{
    return VQCCDManager::sharedCCDManager()->isAccountExists();
}

// Returns 0 when there is no account.
uint64_t YUBClientManager::getUserId() const
{
    const auto account = VQCCDManager::sharedCCDManager()->userAccount();
    return account ? account->userId() : 0;
}

std::shared_ptr<YUBSocialSignInManager> YUBClientManager::socialSignInManager()
{
    return YUBSocialSignInManager::sharedInstance();
}

bool YUBClientManager::handleURL(const std::shared_ptr<fw::ui::Application>& application, const fw::URL& url,
                                 const std::string& sourceApplication, const fw::Value& annotation)
{
    const auto social = socialSignInManager();
    // Both handlers are called and their answers kept before they are combined; writing the calls
    // directly around || would skip the second kit whenever the first one accepts the URL.
    const bool kitOne = social->handleKitOneURL(url, sourceApplication, annotation);
    const bool kitTwo = social->handleKitTwoURL(application, url, sourceApplication, annotation);
    YUBLOG("kit one handled: %s, kit two handled: %s", kitOne ? "YES" : "NO", kitTwo ? "YES" : "NO");
    return kitOne || kitTwo;
}
