// The application's two ports to the client layer: the facade and the engine
// manager, one virtual per call the application makes, named as the client
// layer names it. The program installs forwarders to the real objects; tests
// install fakes (AppViews::installFacade, installEngineManager).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "fw_value.h"
#include "vq_media_records.h"
#include "vq_records.h"

// The engine manager's notifications the application observes, spelled as
// the manager posts them (the client link checks that they agree).
namespace app_engine_notifications {
// User info "ResultErrorCode".
inline constexpr const char* kCCDSetupComplete = "VQNotificationCCDSetupComplete";
// User info "syncFeature" (absent for the backup stream's) and "RefreshTime".
inline constexpr const char* kPelnaRefreshComplete = "VQNotificationPelnaRefreshComplete";
} // namespace app_engine_notifications

namespace fw::ui {
class NavigationController;
class ViewController;
} // namespace fw::ui

// One sign-in state change. Status 0 signed in, 1 signed out (reason: the
// engine's), 2 activation failed (reason 8 or 9).
struct AppUserSession {
    uint64_t userId = 0;
    int32_t status = 0;
    int32_t reason = 0;
};

// The facade's delegate as the application sees it, method for method; the
// optional ones are called only when optionalMethods() names them.
class AppFacadeDelegate {
public:
    enum OptionalMethod : uint32_t {
        kDidChangeDriveConnectionState = 1u << 0,
        kDidChangeDriveStatus = 1u << 2,
    };
    virtual ~AppFacadeDelegate() = default;
    // Error none on success.
    virtual void didFinishLaunchingWithError(const fw::ErrorPtr& error) = 0;
    virtual void didChangeUserSession(const AppUserSession& session) = 0;
    virtual void didFindSdkUpdate(int32_t result) = 0;
    virtual void didChangeDriveConnectionState(int32_t /*state*/, uint64_t /*deviceId*/) {}
    virtual void didChangeDriveStatus(uint64_t /*deviceId*/, int32_t /*changeType*/) {}
    virtual uint32_t optionalMethods() const { return 0; }
};

// The welcome screens' content.
struct AppWelcomePages {
    std::optional<std::string> appIconName;
    std::optional<std::string> backgroundImageName;
    std::vector<std::string> titles;
    std::vector<std::string> texts;
    bool whiteText = true;
    std::optional<std::string> clientID;
    bool animated = false;
};

class AppFacadePort {
public:
    virtual ~AppFacadePort() = default;
    // True when the launch was queued: its outcome reaches the delegate on
    // the facade's queue. Else false with the refusal in `error`, and no
    // callback comes.
    virtual bool launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                            const std::string& guid, const std::string& password,
                                            std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error) = 0;
    virtual void stopYubClient() = 0;
    virtual bool isLoggedIn() = 0;
    virtual uint64_t getUserId() = 0;
    virtual std::optional<std::string> getUserName() = 0;
    virtual std::optional<std::string> getInfraDomain() = 0;
    // 2 while a sync of the feature runs.
    virtual int32_t getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error) = 0;
    virtual int32_t setUseMobileNetwork(bool use) = 0;
    // Refused (the error) when the facade is not started or somebody is
    // signed in.
    virtual fw::ErrorPtr presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                        const AppWelcomePages& pages) = 0;
    // The user's personal-storage PC; none when the account has none.
    virtual std::shared_ptr<const VQDevice> getMediaServer() = 0;
    // Turns the engine's photo sharing on or off; the error, or none.
    virtual fw::ErrorPtr photoSharingSetEnabled(bool enabled) = 0;
    // Sent (or kept to send later) by the facade's event reports; the error,
    // or none.
    virtual fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                const std::optional<fw::Dictionary>& parameters) = 0;

    // The engine's whole lists for the catalogue's refreshes. Each answers
    // what it read, also with an error, and none only when the facade's
    // checks refused the call; `error` receives the error or none.
    using MediaList = std::vector<std::shared_ptr<VQMediaObject>>;
    using PhotoList = std::vector<std::shared_ptr<VQPhoto>>;
    using SharingList = std::vector<std::shared_ptr<VQPhotoSharingObject>>;
    virtual std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error) = 0;
    virtual std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error) = 0;
    virtual std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error) = 0;
    virtual std::optional<SharingList>
    photoSharingQuerySharedWithMeWithSelection(const std::optional<std::string>& selection,
                                               const std::optional<std::string>& sort, fw::ErrorPtr* error) = 0;
    virtual std::optional<SharingList>
    photoSharingQuerySharedByMeWithSelection(const std::optional<std::string>& selection,
                                             const std::optional<std::string>& sort, fw::ErrorPtr* error) = 0;

    // Edits carried out on the personal-storage PC (rotation, photo and
    // album deletes) and in the backup stream; none on success, else the
    // error.
    virtual fw::ErrorPtr rotateImage(const std::string& mediaType, const std::string& objectId, int32_t orientation,
                                     const std::string& format) = 0;
    virtual fw::ErrorPtr deleteMedia(const std::string& mediaType, const std::string& objectId) = 0;
    virtual fw::ErrorPtr deleteFolder(const std::string& mediaType, const std::string& collection,
                                      const std::string& objectId) = 0;
    virtual fw::ErrorPtr deleteVistrelItemByTitle(const std::string& title, const std::string& compId) = 0;

    // A file another application handed over, uploaded to the backup
    // stream; none on success, else the error.
    virtual fw::ErrorPtr sendFileToVistrel(const std::string& path) = 0;
    // Whether the engine holds the picture of `size` bytes sent from that
    // path (queued for upload, or in the backup stream from this device):
    // none with `held` set, else the error with `held` false.
    virtual fw::ErrorPtr vistrelHoldsSentFile(const std::string& path, uint64_t size, bool* held) = 0;
    // The camera-roll backup's upload folder ("CR_UPLOAD" of the client
    // layer's documents), made when missing; empty when it cannot be had.
    virtual std::string getVistrelUploadPath() = 0;
    // Offers an opened URL to both sign-in kits; true when either took it.
    virtual bool handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value& annotation) = 0;
    // Signs the account in and links this device; blocks until the engine
    // answers. None on success, else the error whose code tells why. The
    // password is handed on and never kept or logged.
    virtual fw::ErrorPtr loginWithName(const std::string& name, const std::string& password, bool eulaAgreement) = 0;

    // The client layer's own pages pushed on the navigation controller:
    // none when pushed, else the refusal (client not started, nobody signed
    // in, no navigation controller).
    virtual fw::ErrorPtr pushAccountViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) = 0;
    virtual fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) = 0;
    virtual fw::ErrorPtr pushHelpViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) = 0;
    // Asks the service for a newer application, showing the layer's own
    // progress and update alerts; the error, or none.
    virtual fw::ErrorPtr checkAppUpdate() = 0;

    // ---- Manual uploads to the personal-storage PC --------------------------
    // Starts the engine's asynchronous upload of the local file into the
    // album of that collection id; fills `requestId` and answers none, else
    // the error (-50003 not started, -50005 nobody signed in, -50000 the
    // engine's failure underneath).
    virtual fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                           const std::string& albumName, int32_t* requestId) = 0;
    // Fills "uploadStatus" ("wait", "active", "done", "error"), "totalSize"
    // and "uploadSize" of that request; the error, or none.
    virtual fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress) = 0;
    virtual fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t requestId) = 0;

    // ---- The e-mail album share -----------------------------------------------
    // Puts the file with its metadata and preview into the engine's shared
    // files; fills the stored file's component id and name and answers
    // none, else the error.
    virtual fw::ErrorPtr photoSharingStoreFile(const std::optional<std::string>& file,
                                               const std::optional<std::string>& metadata,
                                               const std::optional<std::string>& previewFile, uint64_t* returningCompId,
                                               std::optional<std::string>* name) = 0;
    // Shares a stored file with one recipient, with a notification mail
    // when asked; the error, or none.
    virtual fw::ErrorPtr photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                       const std::optional<std::string>& recipient,
                                                       bool isSendMail) = 0;
    // Stops sharing a stored file with one recipient; the error (a zero
    // component id is refused), or none.
    virtual fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                         const std::optional<std::string>& recipient) = 0;
    // Deletes a file others shared with the user; the error (a zero
    // component id is refused), or none.
    virtual fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name) = 0;
};

// The engine's current account as the application reads it.
struct AppEngineAccount {
    std::optional<std::string> userName;
};

class AppEngineManagerPort {
public:
    virtual ~AppEngineManagerPort() = default;
    // "http://127.0.0.1:<port>" of the local service; none while the port is
    // unknown.
    virtual std::optional<fw::URL> getLocalHostUrl() = 0;
    // The standing headers and the local service's credential header.
    virtual fw::HTTPHeaderFields getLocalHttpHeaders() = 0;
    // Set once at launch from the partner and title: 1 for the application's
    // own title, 0, 2, 4, 5 or 6 for the family's others, 7 for any other.
    virtual int32_t serviceType() = 0;
    // This device's record; none before the engine has read it.
    virtual std::shared_ptr<const VQDevice> localDevice() = 0;

    // The current engine account; none before there is one.
    virtual std::optional<AppEngineAccount> userAccount() = 0;
    // Queues a new look at the network; returns at once.
    virtual void updateNetworkStatus() = 0;
    // Whether transfers may use the mobile network; the engine's result.
    virtual int32_t setUseMobileNetwork(bool use) = 0;
    // Blocks on the caller's thread: the manager's view of the signed-in
    // user prepared; the result code (0 success).
    virtual int32_t setupConfigWithCache(bool cache) = 0;
    // Blocks on the caller's thread: the diagnostic logs uploaded with the
    // description and the address.
    virtual bool logUpload(const std::string& description, bool shareData, bool notifyByMail, const std::string& email,
                           bool errorReport) = 0;
    // Runs the program on the device through the engine's local service and
    // waits for its answer (up to the local request's 60 s): true for HTTP
    // 200 or 201, with the body as `result`; `error` carries the HTTP status
    // as its code and the body as its description, or the transport's
    // failure.
    virtual bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName,
                                              const std::string& appKey, const std::string& minVersion,
                                              const std::optional<std::string>& parameters,
                                              std::optional<fw::Data>* result, fw::ErrorPtr* error) = 0;
    // A command line for a program on the PC: `pattern`'s "%@" slots filled
    // with `values` in order, each one argument of the PC's parser (quoted
    // by the engine manager's one helper); none when a value is refused
    // (control characters, a leading "--") or the count does not match.
    virtual std::optional<std::string> pcCommandLine(const std::string& pattern,
                                                     const std::vector<std::string>& values) = 0;
    // The engine's set-up after sign-in has succeeded.
    virtual bool isCCDSetupComplete() = 0;
    // The network is reachable and the phone's power mode allows sync.
    virtual bool isAutoSyncEnabled() = 0;
    // The linked device that serves media (the user's PC); none without one.
    virtual std::shared_ptr<const VQDevice> mediaServer() = 0;
    // Blocks on the caller's thread: wakes the PC in standby and waits (up
    // to a minute) for it to come online; whether it did. Until the engine
    // manager answers it: "called before its manager is installed" and false.
    virtual bool remoteWakeUpCloudPC(const VQDevice& device);

    // The URL at which the local service renders the photo of `url` at that
    // size and format ("<url>?fmt=<format>&height=<h>&width=<w>"); no
    // network work is done until it is fetched.
    virtual std::optional<fw::URL> readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                                int64_t height) = 0;

    // A URL another device on this network can fetch: the content URL
    // through the PC when the PC is near (content URL and id given), else
    // the local file or the content URL through this phone's local service;
    // none when no URL can be formed. Until the engine manager answers it:
    // "called before its manager is installed" and none.
    virtual std::optional<std::string> getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                                  const std::optional<std::string>& localPath,
                                                                  const std::optional<std::string>& contentId);
};

// A request for `url` carrying the local service's headers, when the URL's
// scheme, host and port are exactly the local service's; none otherwise (and
// while the service's port is unknown), so the credential never reaches
// another host.
std::optional<fw::URLRequest> localServiceRequest(const fw::URL& url);
