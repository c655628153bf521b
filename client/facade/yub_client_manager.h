// The client layer's facade: the one object through which the application
// launches the engine (start, update checks, activation, foreground mode,
// account), stops it, and reaches the layer's services.
//
// Threads: the launch call runs on the caller's thread and only stores,
// checks and queues; the launch sequence runs on the facade's serial queue
// "VQClientManager Queue", which also delivers its results. The flags read
// from the main thread, the queue, the engine's event thread and the update
// thread are atomics; a launch claims `launching` by compare-exchange, so at
// most one sequence is queued or running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client_views.h"
#include "fw_error.h"
#include "fw_queue.h"
#include "fw_url.h"
#include "fw_value.h"
#include "facade_settings.h"
#include "yub_data_classes.h"

namespace fw::ui {
class Application;
}

class VQCCDManager;
class YUBSocialSignInManager;
class YUBClientManager;
class YUBHttpService;
class YUBHttpServiceIOStream;

// Posted (no sender) when a launch sequence ends; user info {"YUBError":
// the error} on failure, none on success.
inline constexpr const char* YUBDidFinishLaunchingWithError = "YUBDidFinishLaunchingWithError";
// Posted (no sender) when the sign-in state changed or activation failed;
// user info {"YUBUserSession": the session}.
inline constexpr const char* YUBDidChangeUserSession = "YUBDidChangeUserSession";
inline constexpr const char* YUBErrorKey = "YUBError";
inline constexpr const char* YUBUserSessionKey = "YUBUserSession";

// The launch arguments as one object.
class YUBLaunchOption {
public:
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, titleId, TitleId)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, partnerId, PartnerId)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, guid, Guid)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, password, Password)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, brandId, BrandId)
public:
    bool singleSignOn() const { return singleSignOn_.load(); }
    void setSingleSignOn(bool value) { singleSignOn_.store(value); }

private:
    std::atomic<bool> singleSignOn_{true};
};

// One sign-in state change. Status 0: signed in (reason 0); 1: signed out
// (the engine's reason); 2: activation failed (8: the engine's HTTP service
// unreachable, 9: anything else).
class YUBUserSession {
public:
    static constexpr int32_t kStatusSignedIn = 0;
    static constexpr int32_t kStatusSignedOut = 1;
    static constexpr int32_t kStatusActivationFailed = 2;
    static constexpr int32_t kReasonServiceUnreachable = 8;
    static constexpr int32_t kReasonActivationOther = 9;

    uint64_t userId() const { return userId_.load(); }
    void setUserId(uint64_t value) { userId_.store(value); }
    int32_t status() const { return status_.load(); }
    void setStatus(int32_t value) { status_.store(value); }
    int32_t reason() const { return reason_.load(); }
    void setReason(int32_t value) { reason_.store(value); }

private:
    std::atomic<uint64_t> userId_{0};
    std::atomic<int32_t> status_{0};
    std::atomic<int32_t> reason_{0};
};

// The application's delegate. The three required methods are always
// called; an optional one only when optionalMethods() names it.
class YUBClientDelegate {
public:
    enum OptionalMethod : uint32_t {
        kDidChangeDriveConnectionState = 1u << 0,
        kDidChangeDeviceConnectionState = 1u << 1,
        kDidChangeDriveStatus = 1u << 2,
        kDidChangeDeviceStatus = 1u << 3,
        kDidChangeSyncStatus = 1u << 4,
        kDidChangeDatesetContent = 1u << 5,
        kDidChangeCloudFilesContent = 1u << 6,
        kDidReceiveEndpointMessage = 1u << 7,
    };

    virtual ~YUBClientDelegate() = default;

    virtual void didFinishLaunchingWithError(YUBClientManager& client, const fw::ErrorPtr& error) = 0;
    virtual void didChangeUserSession(YUBClientManager& client, const std::shared_ptr<YUBUserSession>& session) = 0;
    virtual void didFindSdkUpdate(YUBClientManager& client, int32_t result) = 0;

    virtual void didChangeDriveConnectionState(YUBClientManager&, int32_t /*state*/, uint64_t /*deviceId*/) {}
    virtual void didChangeDeviceConnectionState(YUBClientManager&, int32_t /*state*/, uint64_t /*deviceId*/) {}
    virtual void didChangeDriveStatus(YUBClientManager&, uint64_t /*deviceId*/, int32_t /*changeType*/) {}
    virtual void didChangeDeviceStatus(YUBClientManager&, uint64_t /*deviceId*/, int32_t /*changeType*/) {}
    virtual void didChangeSyncStatus(YUBClientManager&, int32_t /*status*/, int32_t /*feature*/) {}
    virtual void didChangeDatesetContent(YUBClientManager&, uint64_t /*datasetId*/) {}
    virtual void didChangeCloudFilesContent(YUBClientManager&, uint64_t /*datasetId*/) {}
    virtual void didReceiveEndpointMessage(YUBClientManager&, const std::string& /*message*/) {}
    // The optional methods this delegate implements (OptionalMethod bits).
    virtual uint32_t optionalMethods() const { return 0; }
};

class YUBClientManager final : public ClientFacadeView, public std::enable_shared_from_this<YUBClientManager> {
public:
    static constexpr const char* kLogClass = "YUBClientManager";
    static constexpr const char* kVersion = "3.10.1.2000";
    static constexpr const char* kQueueLabel = "VQClientManager Queue";
    // The first application-update download gets the next id.
    static constexpr int32_t kFirstAppUpdateRequestId = 0x20000;
    // The result of the network check when the internet is reachable.
    static constexpr int32_t kNetworkAvailable = 2;

    // The process-wide instance, created on the first call; it installs
    // itself as the facade view.
    static std::shared_ptr<YUBClientManager> sharedInstance();
    // Waits for the facade queue's work, forgets the instance and empties
    // the facade view (the next call creates a fresh one).
    static void resetForTesting();

    ~YUBClientManager() override;
    YUBClientManager(const YUBClientManager&) = delete;
    YUBClientManager& operator=(const YUBClientManager&) = delete;

    // ---- services ------------------------------------------------------------
    std::shared_ptr<YUBHttpService> getHttpService() const { return httpService_; }
    std::shared_ptr<YUBHttpServiceIOStream> getHttpServiceIOStream() const { return httpServiceIOStream_; }
    std::shared_ptr<YUBCloudFileAccess> getCloudFileAccess() const override { return cloudFileAccess_; }
    std::shared_ptr<YUBFileShare> getFileShare() const override { return fileShare_; }

    // ---- launch, stop and state ----------------------------------------------------
    // True when the launch sequence was queued; its outcome reaches the
    // delegate and YUBDidFinishLaunchingWithError later, on the facade queue.
    // Else false with -50004 (started, or a launch queued or running) or
    // -50009 (title id, partner id or delegate missing) in `error`.
    bool launchYubClientWithTitleId(const std::optional<std::string>& titleId,
                                    const std::optional<std::string>& partnerId,
                                    const std::optional<std::string>& guid,
                                    const std::optional<std::string>& password, bool singleSignOn,
                                    const std::optional<std::string>& brandId,
                                    std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error);
    // Single sign-on on, no brand id.
    bool launchYubClientWithTitleId(const std::optional<std::string>& titleId,
                                    const std::optional<std::string>& partnerId,
                                    const std::optional<std::string>& guid,
                                    const std::optional<std::string>& password,
                                    std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error);
    bool launchYubClientWithOption(const YUBLaunchOption& option, std::shared_ptr<YUBClientDelegate> delegate,
                                   fw::ErrorPtr* error);
    void stopYubClient();
    // None when the application's activation on the local service succeeded;
    // else the session that reports the failure.
    std::shared_ptr<YUBUserSession> activate();
    bool isLoggedIn() const override;
    uint64_t getUserId() const;
    std::string version() const { return kVersion; }
    // The application's open-URL callback: offers the URL to both social
    // sign-in kits (always both); true when either handled it.
    bool handleURL(const std::shared_ptr<fw::ui::Application>& application, const fw::URL& url,
                   const std::string& sourceApplication, const fw::Value& annotation);
    static int32_t getServiceTypeWithPartnerId(const std::string& partnerId, const std::string& titleId);
    // The reason of an activation failure from the error's description.
    static int32_t activationFailureReason(const fw::ErrorPtr& error);

    // ---- update checks (the layer's and the application's) ------------------------
    // 2 when the internet is reachable, 0 otherwise.
    int32_t getNetworkStatus();
    int32_t checkSdkUpdateInfoWithError(fw::ErrorPtr* error);
    int32_t checkAppUpdateInfoWithCache(bool cache, fw::ErrorPtr* error);
    void showAlertViewForUpdateByError(const fw::ErrorPtr& error, int32_t result, int64_t tag);

    // ---- flags and values ----------------------------------------------------------
    bool isStarted() const override { return isStarted_.load(); }
    bool hasChecked() const { return hasChecked_.load(); }
    void setHasChecked(bool value) { hasChecked_.store(value); }
    bool hasActivated() const { return hasActivated_.load(); }
    void setHasActivated(bool value) { hasActivated_.store(value); }
    // True while a launch sequence is queued or running.
    bool isLaunching() const { return launching_.load(); }
    int32_t serviceType() const { return serviceType_.load(); }
    // The next application-update download's request id.
    int32_t nextAppUpdateRequestId() { return appUpdateRequestId_.fetch_add(1) + 1; }
    std::shared_ptr<VQCCDManager> ccdManager() const { return ccdManager_.get(); }
    std::shared_ptr<YUBClientDelegate> delegate() const { return delegate_.get(); }
    std::optional<std::string> guid() const { return guid_.get(); }
    std::optional<std::string> partnerId() const { return partnerId_.get(); }
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, pushRegistrationId, PushRegistrationId)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, pushRegistrationAppName, PushRegistrationAppName)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, appLatestVersion, AppLatestVersion)
public:
    // The facade's serial queue.
    fw::dispatch::Queue queue();

private:
    YUBClientManager();
    // The installed social sign-in manager, else the stand-in.
    static std::shared_ptr<YUBSocialSignInManager> socialSignInManager();
    // Observes the application's and the engine's notifications (once).
    void registerObserver();
    void launchSequence(const std::string& titleId, const std::optional<std::string>& brandId, bool singleSignOn);
    // Posts YUBDidFinishLaunchingWithError and tells the delegate.
    void reportLaunch(const fw::ErrorPtr& error);
    // An update check's answer: true when it ends the launch.
    bool updateCheckEndsLaunch(const fw::ErrorPtr& error, int32_t result, const char* criticalLine);

    std::shared_ptr<YUBHttpService> httpService_;
    std::shared_ptr<YUBHttpServiceIOStream> httpServiceIOStream_;
    std::shared_ptr<YUBFileShare> fileShare_;
    std::shared_ptr<YUBCloudFileAccess> cloudFileAccess_;

    std::atomic<bool> isStarted_{false};
    std::atomic<bool> hasChecked_{false};
    std::atomic<bool> hasActivated_{false};
    std::atomic<bool> launching_{false};
    std::atomic<bool> observersRegistered_{false};
    std::atomic<int32_t> serviceType_{0};
    std::atomic<int32_t> appUpdateRequestId_{kFirstAppUpdateRequestId};

    fw::Atomic<std::shared_ptr<VQCCDManager>> ccdManager_;
    fw::Atomic<std::shared_ptr<YUBClientDelegate>> delegate_;
    fw::Atomic<std::optional<std::string>> guid_;
    fw::Atomic<std::optional<std::string>> partnerId_;
    // Kept for the engine start only; never logged.
    fw::Atomic<std::optional<std::string>> password_;

    std::mutex queueLock_;
    fw::dispatch::Queue queue_;
};
