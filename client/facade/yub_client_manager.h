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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_views.h"
#include "fw_error.h"
#include "fw_operation.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_alert.h"
#include "fw_ui_view.h"
#include "fw_url.h"
#include "fw_value.h"
#include "facade_settings.h"
#include "fw_notification.h"
#include "yub_app_update.h"
#include "yub_banner_item.h"
#include "yub_data_classes.h"
#include "yub_event_report.h"
#include "yub_data_access_service.h"
#include "yub_javascript_bridge.h"
#include "yub_remote_control.h"
#include "yub_messaging_api.h"
#include "yub_notifications.h"

namespace fw::ui {
class Application;
class NavigationController;
class ViewController;
}

class VQCCDManager;
class YUBSocialSignInManager;
class YUBMediator;
class YUBAccountViewController;
class YUBClientManager;
class YUBEventReportManager;
class YUBHttpService;
class YUBHttpServiceIOStream;
class VQDevice;
class VQMediaObject;
class VQPhoto;
class VQPhotoSharingObject;

// Posted (no sender) when a launch sequence ends; user info {"YUBError":
// the error} on failure, none on success.
inline constexpr const char* YUBDidFinishLaunchingWithError = "YUBDidFinishLaunchingWithError";
// Posted (no sender) when the sign-in state changed or activation failed;
// user info {"YUBUserSession": the session}.
inline constexpr const char* YUBDidChangeUserSession = "YUBDidChangeUserSession";
// Posted (no sender) when a re-check finds the layer itself unusable; user
// info {"YUBUpdateInfo": 2 (critical update) or 3 (invalid id)}.
inline constexpr const char* YUBDidFindSdkUpdate = "YUBDidFindSdkUpdate";
inline constexpr const char* YUBUpdateInfoKey = "YUBUpdateInfo";
inline constexpr const char* YUBErrorKey = "YUBError";
inline constexpr const char* YUBUserSessionKey = "YUBUserSession";

// The account's shared keychain items (group "<bundle seed id>.sharePreference",
// value under the account attribute) and its cached profile picture.
inline constexpr const char* kKeychainSharePreferenceGroup = ".sharePreference";
inline constexpr const char* kKeychainAccountFullName = "userAccountFullName";
inline constexpr const char* kKeychainAccountEmail = "userAccountEmail";
inline constexpr const char* kKeychainAccountCountry = "userAccountCountry";
inline constexpr const char* kKeychainProfileUrl = "userProfileUrl";
inline constexpr const char* kProfileImageFileName = "profileImage.jpg";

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

class YUBClientManager final : public ClientFacadeView,
                               public fw::ui::AlertViewDelegate,
                               public YUBAppUpdateDelegate,
                               public std::enable_shared_from_this<YUBClientManager> {
public:
    static constexpr const char* kLogClass = "YUBClientManager";
    static constexpr const char* kVersion = "3.10.1.2000";
    static constexpr const char* kQueueLabel = "VQClientManager Queue";
    // The first application-update download gets the next id.
    static constexpr int32_t kFirstAppUpdateRequestId = 0x20000;
    // The result of the network check when the internet is reachable.
    static constexpr int32_t kNetworkAvailable = 2;
    // Update info, the result of both update checks.
    static constexpr int32_t kUpdateNone = 0;
    static constexpr int32_t kUpdateOptional = 1;
    static constexpr int32_t kUpdateCritical = 2;
    static constexpr int32_t kUpdateInvalidId = 3;
    // Alert tags: the user's check, the launch check and re-check, the
    // question after Skip. Error alerts carry their code.
    static constexpr int64_t kTagUserCheck = 11;
    static constexpr int64_t kTagAutomaticCheck = 12;
    static constexpr int64_t kTagRemindQuestion = 13;
    // The user-defaults key of the optional version the user skipped.
    static constexpr const char* kSkippedVersionKey = "VQSUM_SKIPPED_VERSION";
    static constexpr double kUserCheckPriority = 0.4;

    // The process-wide instance, created on the first call; it installs
    // itself as the facade view.
    static std::shared_ptr<YUBClientManager> sharedInstance();
    // Ends the check thread, cancels the update downloads and waits for
    // them, waits for the facade queue's work, forgets the instance and
    // empties the facade view (the next call creates a fresh one).
    static void resetForTesting();

    ~YUBClientManager() override;
    YUBClientManager(const YUBClientManager&) = delete;
    YUBClientManager& operator=(const YUBClientManager&) = delete;

    // ---- services ------------------------------------------------------------
    std::shared_ptr<YUBHttpService> getHttpService() const { return httpService_; }
    std::shared_ptr<YUBHttpServiceIOStream> getHttpServiceIOStream() const { return httpServiceIOStream_; }
    std::shared_ptr<YUBCloudFileAccess> getCloudFileAccess() const override { return cloudFileAccess_; }
    std::shared_ptr<YUBFileShare> getFileShare() const override { return fileShare_; }
    std::shared_ptr<YUBDataAccessService> getDataAccessService() const override { return dataAccessService_; }
    std::shared_ptr<YUBMessagingApi> getMessagingApi() const { return messagingApi_; }
    std::shared_ptr<YUBRemoteControl> getRemoteControl() const { return remoteControl_; }
    std::shared_ptr<YUBEventReport> getEventReport() const { return eventReport_; }
    std::shared_ptr<YUBJavaScriptBridge> getJavaScriptBridge() const { return javaScriptBridge_; }
    // The queue of the application-update downloads, at most 5 at a time.
    fw::OperationQueue& asyncAppUpdateQueue() { return asyncAppUpdateQueue_; }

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
    // 2 when the internet is reachable over the mobile network or Wi-Fi, 0
    // otherwise.
    int32_t getNetworkStatus();
    // The layer's own check; update info (see kUpdate*), the engine's code
    // as an error.
    int32_t checkSdkUpdateInfoWithError(fw::ErrorPtr* error);
    // The application's check; `cache` lets the engine answer from its
    // cached update information. Keeps the latest version it was told.
    int32_t checkAppUpdateInfoWithCache(bool cache, fw::ErrorPtr* error);
    // The update alert for a check's outcome (at most one on screen); runs
    // on the main thread, called elsewhere it moves itself there.
    void showAlertViewForUpdateByError(const fw::ErrorPtr& error, int32_t result, int64_t tag);
    // The user's check: -50003 when not started; nil otherwise, also when a
    // check thread still runs (no second one starts).
    fw::ErrorPtr checkAppUpdate();
    // The body of the user's check thread.
    void checkAppUpdates();
    // The body of the re-check thread (return to the foreground, network
    // back): the checks when not done yet, then activation and the account.
    void checkAppAndSdkUpdatesThenUpdateUserAccount();
    // Starts `body` on a new check thread with that priority when no check
    // thread is stored or the stored one has finished; `beforeStart` runs
    // under the check-thread lock just before the start. False when a check
    // thread still runs.
    bool startUpdateThreadIfIdle(std::function<void()> body, double priority,
                                 const std::function<void()>& beforeStart = {});
    // Cancels the stored check thread, if any, and clears the slot.
    void cancelUpdateThread();
    // The layer's error alert for a code; runs on the main thread, called
    // elsewhere it moves itself there.
    void showErrorByErrorCode(int64_t code);
    // The answers of the update, question and error alerts.
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;
    std::shared_ptr<fw::ui::AlertView> alertViewOfAppUpdate() const { return alertViewOfAppUpdate_.get(); }
    std::shared_ptr<fw::ui::AlertView> progressView() const { return progressView_.get(); }

    // ---- account calls ---------------------------------------------------------------
    // Creates a user and its account through the engine (started, signed
    // out); the password is handed on and never kept or logged.
    fw::ErrorPtr createAccountWithFirstName(const std::string& firstName, const std::string& lastName,
                                            const std::string& email, const std::string& password,
                                            const std::string& countryCode, const std::string& language);
    // Signs in with name and password (started, signed out, both given); the
    // password is handed on and never kept or logged. On success the account
    // type "0" is stored.
    fw::ErrorPtr loginWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                               bool eulaAgreement);
    // Started, signed in, both given; not offered under the maker's own
    // partner id (-50012).
    fw::ErrorPtr changePassword(const std::optional<std::string>& oldPassword,
                                const std::optional<std::string>& newPassword);
    // Signs the user out through the engine (started, signed in); once the
    // engine agreed, the social kits are signed out, the account's keychain
    // items reset and the cached profile picture removed. A failed sign-out
    // leaves all of them as they were.
    fw::ErrorPtr logout() override;
    // The signed-in user's profile from the infrastructure service; none
    // with the call's code or the HTTP status as the error.
    std::shared_ptr<YUBUserProfile> getUserProfileWithError(fw::ErrorPtr* error) override;
    // The reset-password web page's address: the partner id, user name (only
    // an e-mail address) and language as a Base64 JSON fragment.
    std::string getResetPasswordUrlWithLocale(const std::optional<std::string>& locale,
                                              const std::optional<std::string>& username) override;
    std::shared_ptr<YUBEventReportManager> eventReports() const override { return eventReportManager(); }
    std::optional<std::string> getPairingTokenOfIotDeviceWithHardwareInfo(const std::string& hardwareInfo,
                                                                          const std::optional<std::string>& password,
                                                                          fw::ErrorPtr* error);
    // The top-most visible view controller from the key window's root.
    static std::shared_ptr<fw::ui::ViewController> topViewController();

    // ---- account screens -----------------------------------------------------------
    // Presentations need nobody signed in (-50006) and a view controller
    // (-50009); each opens its screen through a new mediator made on the
    // view controller. Pushes of the account, help and feedback screens need
    // a started facade, a signed-in user and a navigation controller.
    using ViewControllerPtr = std::shared_ptr<fw::ui::ViewController>;
    using Image = std::optional<fw::ui::Image>;
    using Color = std::optional<fw::ui::Color>;
    fw::ErrorPtr presentWelcomeOnViewController(const ViewControllerPtr& viewController, const Image& backgroundImage,
                                                const std::optional<std::vector<std::shared_ptr<YUBBannerItem>>>& bannerItem,
                                                const Color& textColor, const Image& loginButtonImage,
                                                bool isFixedBackground, const std::optional<std::string>& clientID,
                                                bool animated);
    // One icon page when `appIcon` is given, then a page per title with the
    // text of the same index (if any).
    fw::ErrorPtr presentWelcomeOnViewController(const ViewControllerPtr& viewController, const Image& appIcon,
                                                const Image& backgroundImage, const std::vector<std::string>& title,
                                                const std::vector<std::string>& text, const Color& textColor,
                                                const std::optional<std::string>& clientID, bool animated);
    fw::ErrorPtr presentLoginViewControllerOnViewController(const ViewControllerPtr& viewController, bool animated);
    fw::ErrorPtr presentLoginViewControllerOnViewController(const ViewControllerPtr& viewController, bool animated,
                                                            const Image& background);
    fw::ErrorPtr presentLoginOnViewController(const ViewControllerPtr& viewController, bool animated);
    fw::ErrorPtr presentLoginOnViewController(const ViewControllerPtr& viewController, const Image& backgroundImage,
                                              const Color& textColor, bool animated);
    fw::ErrorPtr presentSignupViewControllerOnViewController(const ViewControllerPtr& viewController, bool animated);
    fw::ErrorPtr presentCreateAccountOnViewController(const ViewControllerPtr& viewController, bool animated);
    fw::ErrorPtr presentCreateAccountOnViewController(const ViewControllerPtr& viewController,
                                                      const Image& backgroundImage, const Color& textColor,
                                                      bool animated);
    fw::ErrorPtr pushAccountViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated);
    fw::ErrorPtr pushHelpViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated);
    fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated);
    // The developer tool exists only in developer builds; -50007 elsewhere.
    fw::ErrorPtr pushToolViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated);
    std::shared_ptr<YUBMediator> mediator() const { return mediator_.get(); }
    std::shared_ptr<YUBAccountViewController> accountVC() const { return accountVC_.get(); }

    // ---- engine notifications and the account summary ------------------------------
    // Each writes one shared keychain item of the signed-in account.
    void setAccountFullNameString(const std::string& text);
    void setAccountEmailString(const std::string& text);
    void setAccountCountryString(const std::string& text);

    // ---- devices and push registration ---------------------------------------------
    // Each checks: started (-50003), signed in (-50005), its arguments (-50009).
    using DeviceInfoList = std::vector<std::shared_ptr<YUBDeviceInfo>>;
    // The linked devices after a refresh; none when a check fails.
    std::optional<DeviceInfoList> getDevicesError(fw::ErrorPtr* error) override;
    std::optional<std::vector<uint64_t>> getDeviceIdsError(fw::ErrorPtr* error) override
    {
        std::optional<DeviceInfoList> devices = getDevicesError(error);
        if (!devices) {
            return std::nullopt;
        }
        std::vector<uint64_t> ids;
        for (const auto& device : *devices) {
            if (device) {
                ids.push_back(device->deviceId());
            }
        }
        return ids;
    }
    // 1 (offline), 2 (online) and 3 (standby) stay; anything else is 0.
    static int32_t mapVQDeviceConnectionStateToYUBDeviceStatus(int32_t state);
    uint64_t getDeviceIdWithError(fw::ErrorPtr* error);
    // The local service's error unchanged.
    fw::ErrorPtr updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName);
    // Hands the token to the engine, then registers it with the push service
    // (once more under a new id when the registration is gone, 410).
    fw::ErrorPtr updateRegisterToken(const std::optional<std::string>& token,
                                     const std::optional<std::string>& appName);
    // To the registrations tagged with the account and the application.
    fw::ErrorPtr pushNotificationToAppName(const std::optional<std::string>& appName,
                                           const std::optional<std::string>& account,
                                           const std::optional<std::string>& message);

    // ---- engine-manager forwarders ---------------------------------------------------
    // The guarded ones check: started (-50003), signed in (-50005), their
    // required arguments (-50009); the engine's codes come back as the
    // layer's errors. A list read returns what the engine manager added, also
    // with an error, and none only when a check fails.
    using Text = std::optional<std::string>;
    using MediaList = std::vector<std::shared_ptr<VQMediaObject>>;
    using PhotoList = std::vector<std::shared_ptr<VQPhoto>>;
    using SharingList = std::vector<std::shared_ptr<VQPhotoSharingObject>>;
    using DocumentList = std::vector<std::shared_ptr<VQDocument>>;
    fw::ErrorPtr syncPelna();
    fw::ErrorPtr deleteVistrelItemByTitle(const std::string& title, const std::string& compId);
    fw::ErrorPtr triggerVistrelUpload();
    fw::ErrorPtr sendFileToVistrel(const std::string& path);
    // Whether the engine holds the picture of `size` bytes sent from path:
    // queued for upload, or in the backup stream from this device.
    fw::ErrorPtr vistrelHoldsSentFile(const std::string& path, uint64_t size, bool* held);
    fw::ErrorPtr clearCrUploadFolder();
    fw::ErrorPtr deleteMedia(const std::string& media, const std::string& objectId);
    fw::ErrorPtr deleteFolder(const std::string& folder, const std::string& collection, const std::string& objectId);
    fw::ErrorPtr rotateImage(const std::string& image, const std::string& objectId, int32_t orientation,
                             const std::string& format);
    fw::ErrorPtr removePhoto(const std::string& photo, const std::string& fromVirtualAlbum);
    fw::ErrorPtr addPhoto(const std::string& photo, const std::string& toNewVirtualAlbum,
                          const std::string& albumName);
    fw::ErrorPtr addPhoto(const std::string& photo, const std::string& toExistingVirtualAlbum);
    fw::ErrorPtr createNewVirtualAlbum(const std::string& destination, const std::string& albumName);
    fw::ErrorPtr deleteVirtualAlbum(const std::string& album);
    fw::ErrorPtr photoSharingSetEnabled(bool enabled);
    fw::ErrorPtr photoSharingStoreFile(const Text& file, const Text& metadata, const Text& previewFile,
                                       uint64_t* returningCompId, Text* name);
    fw::ErrorPtr photoSharingShareFileByCompId(uint64_t compId, const Text& name, const Text& recipient,
                                               bool isSendMail);
    fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t compId, const Text& name, const Text& recipient);
    fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t compId, const Text& name);
    // For the signed-in user.
    fw::ErrorPtr unlinkDevice(uint64_t deviceId);
    // The engine's setting, kept under "keyUseMobileNetwork" once accepted.
    fw::ErrorPtr updateUseMobileNetwork(bool use);
    std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error);
    std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error);
    std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error);
    std::optional<MediaList> readPhotosInAlbum(const std::string& album, fw::ErrorPtr* error);
    std::optional<MediaList> readSongsWithError(fw::ErrorPtr* error);
    fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const Text& collectionId, const std::string& albumName,
                                   int32_t* requestId);
    fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const std::string& albumName, int32_t* requestId);
    fw::ErrorPtr uploadMusicAtPath(const std::string& path, int32_t* requestId);
    fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress);
    fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t requestId);
    // From the engine's cache.
    int32_t getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error);
    std::optional<SharingList> photoSharingQuerySharedByMeWithSelection(const Text& selection, const Text& sort,
                                                                        fw::ErrorPtr* error);
    std::optional<SharingList> photoSharingQuerySharedWithMeWithSelection(const Text& selection, const Text& sort,
                                                                          fw::ErrorPtr* error);
    // The response text; the HTTP status through `returningresponseCode`.
    Text sendInfraHttpRequest(const Text& path, int32_t method, const Text& postData, int32_t* returningresponseCode,
                              fw::ErrorPtr* error);
    // The error slot is set by the checks only.
    Text getObjectIdForPhoto(const std::string& photo, const Text& collectionId, const std::string& albumName,
                             fw::ErrorPtr* error);
    Text getObjectIdForPhoto(const std::string& photo, const std::string& albumName, fw::ErrorPtr* error);
    // Unguarded: they do not look at the facade's state.
    Text getUserName() const override;
    Text getAccountId() const;
    Text getDeviceName() const;
    std::shared_ptr<const VQDevice> getMediaServer() const;
    std::shared_ptr<const VQDevice> getLocalDevice() const;
    Text getInfraDomain() const;
    std::string getVistrelUploadPath() const;
    Text getPlaylistPath() const;
    bool isAutoSyncEnabled() const;
    // The engine's code itself; no user default is written.
    int32_t setUseMobileNetwork(bool use);
    bool getIsOldDocsApi() const;
    fw::ErrorPtr refreshDocs();
    DocumentList readConflictsForDocs(const VQDocument& document, fw::ErrorPtr* error);
    fw::ErrorPtr moveDocument(const VQDocument& document, const std::string& toNewDocName);
    fw::ErrorPtr deleteDocument(const VQDocument& document);
    std::optional<DocumentList> readDocsWithError(fw::ErrorPtr* error);
    void restorePowerMode();
    // Always reported as "appEventTracking" (the one type the application uses).
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters);
    // An unsigned 32-bit hexadecimal number ("0x" allowed) up to the first
    // other character; a larger number saturates, no digit gives 0.
    static uint64_t convertHexString(const std::string& text);

    // ---- application update download ------------------------------------------------
    // Queues one download (at most 5 run at once) and answers its request id
    // ("131073" first); the delegate is held weakly.
    std::string downloadAppUpdateToDestinationPath(const std::string& destinationPath, const std::string& partnerId,
                                                   const std::string& password, const std::string& sdkVersion,
                                                   const std::shared_ptr<YUBAppUpdateDelegate>& delegate,
                                                   fw::ErrorPtr* error);
    YUBAppUpdateRequestStatus checkAppUpdateRequestStatusByRequestId(const std::string& requestId,
                                                                     fw::ErrorPtr* error);
    // Marks every queued or running download of that id cancelled; true.
    bool cancelAppUpdateRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error);
    // "<folder>/package.zip" in a new private folder of the application's
    // temporary directory ("SW_UPDATE." and a random name, 0700), removed by
    // the completion of the download that uses it; empty when no folder
    // could be made.
    std::string getZipPackageFile();
    void didStartWithRequestId(YUBClientManager& client, const std::string& requestId, uint64_t totalSize) override;
    void didProgressWithRequestId(YUBClientManager& client, const std::string& requestId,
                                  uint64_t transferredSize) override;
    // A finished download's package: its install link is opened (main
    // queue) when it is https on an allowed host; the request's folder goes.
    void didFinishWithRequestId(YUBClientManager& client, const std::string& requestId,
                                YUBAppUpdateStatus result) override;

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
    // ---- sign-out steps (the account's traces on this device) --------------------
    void signOutKitOne();
    void signOutKitTwo();
    // Resets the shared keychain items of the signed-out account: name,
    // e-mail, country and profile picture address.
    void resetKeychain();
    // Removes "profileImage.jpg" from the layer's directory.
    void removeProfileImageCache();
    // The sign-out's traces of the account: kit sign-outs, keychain items,
    // profile picture (counted, so a sign-out does them once).
    void removeAccountTraces();
    // "<bundle seed id>.sharePreference"; none without a seed.
    static std::optional<std::string> sharePreferenceGroup();
    void setSharePreference(const char* identifier, const std::string& value);
    // ---- engine and application notifications ----------------------------------------
    void appDidEnterBackground(const fw::Notification& notification);
    void appWillEnterForeground(const fw::Notification& notification);
    void handleNetworkChange(const fw::Notification& notification);
    void handleCCDUserLogin(const fw::Notification& notification);
    void handleCCDUserLogout(const fw::Notification& notification);
    void handleAllDeviceChange(const fw::Notification& notification);
    void handleDeviceChange(const fw::Notification& notification);
    void handleAllDeviceStatusChange(const fw::Notification& notification);
    void handleDeviceStatusChange(const fw::Notification& notification);
    void handleSyncFeatureStatusChange(const fw::Notification& notification);
    void handleDatasetContentChange(const fw::Notification& notification);
    void handleCloudFilesContentChange(const fw::Notification& notification);
    void handleEndpointMessageReceived(const fw::Notification& notification);
    // Whether the engine runs; logs why not.
    bool engineIsStarted() const;
    // The re-check thread, unless a check thread still runs.
    void startRecheckThread();
    // Posts YUBDidChangeUserSession and tells the delegate.
    void publishUserSession(const std::shared_ptr<YUBUserSession>& session);
    // Whether the sign-in that took `change` is still the latest sign-in or
    // sign-out; `action` (when given) runs while it is, under the session
    // lock. Logs the drop of `step` when not.
    bool whileSignInIsCurrent(uint64_t change, const char* step, const std::function<void()>& action = {});
    // The installed event-report manager, else the stand-in.
    static std::shared_ptr<YUBEventReportManager> eventReportManager();
    // The download's package folder, forgotten; none for a request that
    // uses no folder of the facade.
    std::optional<std::string> takePackageFolder(const std::string& requestId);
    // The folders of getZipPackageFile that no download claimed go with the
    // stop: nothing would ever remove them otherwise.
    void removeUnclaimedPackageFolders();
    void launchSequence(const std::string& titleId, const std::optional<std::string>& brandId, bool singleSignOn);
    // An activation's outcome: a failure's session is posted and given to
    // the delegate (hasActivated NO); none sets hasActivated.
    void publishActivation(const std::shared_ptr<YUBUserSession>& session);
    // Posts YUBDidFinishLaunchingWithError and tells the delegate.
    void reportLaunch(const fw::ErrorPtr& error);
    // The account calls' guards, in order: started (-50003), signed out
    // (-50006) or signed in (-50005) as needed, arguments given (-50009).
    enum class Needs { anyone, signedOut, signedIn };
    fw::ErrorPtr guard(Needs needs, bool argumentsGiven, bool needsStarted = true) const;
    // A presentation's guards, a new mediator and its request.
    fw::ErrorPtr presentWithTag(const ViewControllerPtr& viewController, int64_t tag, bool animated,
                                const fw::Dictionary& data);
    // A push's guards and the push.
    fw::ErrorPtr pushScreen(const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                            const ViewControllerPtr& screen, bool animated);
    // Whether the engine's infrastructure domain is the setting's domain (an
    // empty setting names no domain).
    static bool infraDomainIs(VQCCDManager& manager, const ClientSetting<std::string>& setting);
    // An update check's answer: true when it ends the launch.
    bool updateCheckEndsLaunch(const fw::ErrorPtr& error, int32_t result, const char* criticalLine);
    // True for an invalid id (with an error) or a critical update (without):
    // the engine's modules stop and the facade is no longer started. Any
    // other error clears hasChecked when asked (the launch check and the
    // re-check), so that the next occasion checks again.
    bool updateCheckIsFatal(const fw::ErrorPtr& error, int32_t result, const char* criticalLine,
                            bool recheckAfterAnError = true);
    // Both checks of the engine manager: update info from the code and mask.
    int32_t checkUpdate(const std::string& guid, const std::string& version, bool updateCache,
                        const std::string& sdkVersion, const std::string& partnerId, const std::string& password,
                        bool isCheckingSdk, std::optional<std::string>* latest, fw::ErrorPtr* error);
    // Replaces the update alert on screen (main thread).
    void presentUpdateAlert(std::shared_ptr<fw::ui::AlertView> alert, int64_t tag);
    // "STRING_INSTALL": the application-update download.
    void installAppUpdate();

    std::shared_ptr<YUBHttpService> httpService_;
    std::shared_ptr<YUBHttpServiceIOStream> httpServiceIOStream_;
    std::shared_ptr<YUBFileShare> fileShare_;
    std::shared_ptr<YUBCloudFileAccess> cloudFileAccess_;
    const std::shared_ptr<YUBDataAccessService> dataAccessService_ = std::make_shared<YUBDataAccessService>();
    const std::shared_ptr<YUBMessagingApi> messagingApi_ = std::make_shared<YUBMessagingApi>();
    const std::shared_ptr<YUBRemoteControl> remoteControl_ = std::make_shared<YUBRemoteControl>();
    const std::shared_ptr<YUBEventReport> eventReport_ = std::make_shared<YUBEventReport>(&eventReportManager);
    const std::shared_ptr<YUBJavaScriptBridge> javaScriptBridge_ = std::make_shared<YUBJavaScriptBridge>(remoteControl_);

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

    // A stop waits for the launch sequence under way, and drops a launch
    // still queued: no launch goes on, nor unwinds a failed engine start,
    // after the stop returned (the process may be ending).
    std::mutex launchRunLock_;
    std::condition_variable launchRunEnded_;
    bool launchRunning_ = false; // under launchRunLock_
    uint64_t stops_ = 0;         // under launchRunLock_

    // The check thread; every read-test-replace of the slot holds the lock.
    std::mutex threadLock_;
    std::shared_ptr<fw::Thread> thread_; // under threadLock_
    // The "checking" alert and the update alert on screen (main thread).
    fw::Atomic<std::shared_ptr<fw::ui::AlertView>> progressView_;
    fw::Atomic<std::shared_ptr<fw::ui::AlertView>> alertViewOfAppUpdate_;
    fw::Atomic<std::shared_ptr<YUBMediator>> mediator_;
    fw::Atomic<std::shared_ptr<YUBAccountViewController>> accountVC_;
    // Sign-outs whose traces were removed.
    std::atomic<uint64_t> accountTraceRemovals_{0};
    // Counts the engine's sign-ins and sign-outs. A sign-in stores the
    // account info and profile, posts the first-run notice and publishes its
    // session only while no later sign-in or sign-out has come: its steps
    // run after its slow set-up, and a signed-in notice behind the
    // sign-out's would tell the application that the signed-out user is
    // back, as a stored profile would keep the account a sign-out removed.
    // Each step is taken with the count checked under the lock, which a
    // sign-out holds to move the count on before its clean-up; the steps
    // take only the user defaults', keychain's and notification centre's
    // own locks under it (recursive: an observer of the first-run notice
    // may be told of a sign-out on the same thread).
    std::recursive_mutex sessionLock_;
    uint64_t sessionChanges_ = 0; // under sessionLock_
    // The application-update downloads; the package folders made by
    // getZipPackageFile, until a download claims one, and then by request id.
    YUBAppUpdateQueue asyncAppUpdateQueue_;
    std::mutex packageFoldersLock_;
    std::set<std::string> unclaimedPackageFolders_;        // under packageFoldersLock_
    std::map<std::string, std::string> packageFolders_; // under packageFoldersLock_
};
