// Fakes of the application's ports and recorders of its views. Each records
// every call with its arguments and the calling thread; the fakes answer the
// values the test scripted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "fw_queue.h"
#include "fw_ui_controller.h"

namespace app_testing {

struct Call {
    std::string name;
    std::vector<fw::Value> arguments;
    std::thread::id thread;
};

// The calls one object received, in order.
class CallLog {
public:
    void record(std::string name, std::vector<fw::Value> arguments = {});
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& name) const;
    size_t count(const std::string& name) const;
    // Waits (real time, for calls made on other threads) until count(name)
    // reaches `count`; false when `realLimitMs` passed first (a bound for a
    // hang that a loaded machine never reaches, not a measure of speed).
    bool waitFor(const std::string& name, size_t count, int realLimitMs = 60000) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

class FakeAppFacade final : public AppFacadePort, public CallLog {
public:
    struct SentEvent {
        std::string eventType;
        std::string action;
        std::optional<fw::Dictionary> parameters;
        std::thread::id thread;
    };

    // Recorded as "launch" with the title and partner ids (never the
    // password). Refused with the scripted refusal; else, when a finishing
    // queue is scripted, the launch-finished callback and (signed in) the
    // session of status 0 follow on that queue.
    bool launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                    const std::string& guid, const std::string& password,
                                    std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error) override;
    void stopYubClient() override;
    bool isLoggedIn() override { return loggedIn_.load(); }
    uint64_t getUserId() override { return loggedIn_.load() ? userId_.load() : 0; }
    std::optional<std::string> getUserName() override;
    std::optional<std::string> getInfraDomain() override;
    // Not recorded (asked at every refresh); the scripted status, else 0.
    int32_t getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error) override;
    int32_t setUseMobileNetwork(bool use) override;
    // Recorded with the controller, the titles and texts and the client id.
    fw::ErrorPtr presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                const AppWelcomePages& pages) override;

    std::shared_ptr<const VQDevice> getMediaServer() override;
    // Recorded with the flag; answers no error.
    fw::ErrorPtr photoSharingSetEnabled(bool enabled) override;
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;

    // The lists read for the catalogue: each answers what the test set
    // (empty and no error until then) and records its call; the two share
    // queries record their selection and sort (null for none).
    std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedWithMeWithSelection(const std::optional<std::string>& selection,
                                                                          const std::optional<std::string>& sort,
                                                                          fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedByMeWithSelection(const std::optional<std::string>& selection,
                                                                        const std::optional<std::string>& sort,
                                                                        fw::ErrorPtr* error) override;

    // The PC and backup-stream edits: recorded with their arguments; each
    // answers the error the test set for its call and id (the object id,
    // the collection or the component id), none until then.
    fw::ErrorPtr rotateImage(const std::string& mediaType, const std::string& objectId, int32_t orientation,
                             const std::string& format) override;
    fw::ErrorPtr deleteMedia(const std::string& mediaType, const std::string& objectId) override;
    fw::ErrorPtr deleteFolder(const std::string& mediaType, const std::string& collection,
                              const std::string& objectId) override;
    fw::ErrorPtr deleteVistrelItemByTitle(const std::string& title, const std::string& compId) override;
    void setEditError(const std::string& call, const std::string& id, fw::ErrorPtr error);
    // Recorded with the path; answers the error set with
    // setEditError("sendFileToVistrel", "", error), none until then.
    fw::ErrorPtr sendFileToVistrel(const std::string& path) override;
    // Runs inside every sendFileToVistrel before it answers (to see the
    // file as handed over, or to act while a hand-over is in progress).
    std::function<void(const std::string& path)> onSendFileToVistrel;
    // Not recorded: "<documents>/CR_UPLOAD" of the application root, made
    // on each call, or the folder the test set (empty: none).
    std::string getVistrelUploadPath() override;
    void setVistrelUploadPath(std::optional<std::string> path);
    // Recorded with the URL and the source; answers setHandlesURL's answer.
    bool handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value& annotation) override;
    void setHandlesURL(bool handles) { handlesURL_ = handles; }

    // Recorded as "loginWithName" with the name, the password and the
    // terms flag; answers the scripted code (0: no error). While held, the
    // call waits on its thread until released.
    fw::ErrorPtr loginWithName(const std::string& name, const std::string& password, bool eulaAgreement) override;
    void setLoginCode(int64_t code);
    // The three pushes are recorded with the animated flag; each answers
    // the error set with setEditError(<call>, "", error), else pushes a
    // plain page titled by the call's name. checkAppUpdate is recorded and
    // answers its set error the same way.
    fw::ErrorPtr pushAccountViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushHelpViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr checkAppUpdate() override;
    void holdLogin();
    void releaseLogin();

    // ---- Manual uploads ------------------------------------------------------
    // One answer of a progress poll: the status (none leaves it out), the
    // sizes, or the error the call answers instead.
    struct UploadPoll {
        std::optional<std::string> status;
        uint64_t totalSize = 0;
        uint64_t uploadSize = 0;
        fw::ErrorPtr error = nullptr;
    };
    // Recorded with the path, the collection id (null for none) and the
    // album; answers setEditError("uploadPhotoAtPath", "", error), else the
    // next request id from 1.
    fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                   const std::string& albumName, int32_t* requestId) override;
    // Recorded with the request id; runs the poll hook, then answers the
    // next scripted poll of that request (the last one again once they are
    // used up; "done" 0 of 0 when none was scripted).
    fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress) override;
    // Recorded with the request id; answers none.
    fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t requestId) override;
    // ---- The e-mail album share ------------------------------------------------
    // Recorded with the file, the metadata and the preview (null for none);
    // answers setEditError("photoSharingStoreFile", <file's last path
    // component>, error), else component ids from 1001 and names
    // "stored-<id>". The files named are read at the call (onStoreFile sees
    // them before the caller removes them).
    fw::ErrorPtr photoSharingStoreFile(const std::optional<std::string>& file,
                                       const std::optional<std::string>& metadata,
                                       const std::optional<std::string>& previewFile, uint64_t* returningCompId,
                                       std::optional<std::string>* name) override;
    // Recorded with the component id, name, recipient and mail flag;
    // answers setEditError("photoSharingShareFileByCompId", <recipient>,
    // error), none until then.
    fw::ErrorPtr photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                               const std::optional<std::string>& recipient, bool isSendMail) override;
    // Recorded with the component id, name and recipient; a zero component
    // id is refused with -50009 as the client does, else answers
    // setEditError("photoSharingUnshareFileByCompId", "<compId> <recipient>",
    // error), none until then.
    fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                 const std::optional<std::string>& recipient) override;
    // Recorded with the component id and name; a zero component id is
    // refused with -50009, else answers
    // setEditError("photoSharingDeleteFileByCompId", "<compId>", error).
    fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name) override;
    // Runs inside every store and every share, on the caller's thread.
    void setOnShareCall(std::function<void(const std::string& call)> hook);
    void scriptUploadPolls(int32_t requestId, std::vector<UploadPoll> polls);
    // Runs on the polling thread before each answer (a test holds or
    // cancels an upload there).
    void setOnUploadPoll(std::function<void(int32_t requestId)> hook);

    void setMediaServer(std::shared_ptr<const VQDevice> device);
    void setLoggedIn(bool loggedIn, uint64_t userId = 42) { userId_ = userId, loggedIn_ = loggedIn; }
    void setLaunchRefusal(fw::ErrorPtr refusal);
    // The queue the launch's callbacks come on and the launch's error.
    void setFinishLaunchOn(fw::dispatch::Queue queue, fw::ErrorPtr error = nullptr);
    void setSyncStatus(int32_t feature, int32_t status);
    void setInfraDomain(std::optional<std::string> domain);
    void setWelcomeError(fw::ErrorPtr error);
    // The delegate the last launch was given.
    std::shared_ptr<AppFacadeDelegate> launchDelegate() const;
    // Calls the launch delegate on `queue`, as the facade's handlers do.
    void callDelegate(const fw::dispatch::Queue& queue, std::function<void(AppFacadeDelegate&)> call);
    void setSendEventError(fw::ErrorPtr error);
    void setPhotoAlbums(std::optional<MediaList> albums, fw::ErrorPtr error = nullptr);
    void setPhotos(std::optional<MediaList> photos, fw::ErrorPtr error = nullptr);
    void setVistrelPhotos(std::optional<PhotoList> photos, fw::ErrorPtr error = nullptr);
    void setSharedWithMe(std::optional<SharingList> items, fw::ErrorPtr error = nullptr);
    void setSharedByMe(std::optional<SharingList> items, fw::ErrorPtr error = nullptr);
    // Runs at the start of every sendEventWithEventType, on the caller's
    // thread (a test holds the call there).
    void setOnSendEvent(std::function<void()> hook);
    std::vector<SentEvent> sentEvents() const;

private:
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> handlesURL_{false};
    std::atomic<uint64_t> userId_{0};
    mutable std::mutex fakeMutex_;
    fw::ErrorPtr launchRefusal_;
    fw::dispatch::Queue finishQueue_;
    fw::ErrorPtr launchError_;
    std::shared_ptr<AppFacadeDelegate> delegate_;
    std::map<int32_t, int32_t> syncStatus_;
    std::optional<std::string> infraDomain_;
    fw::ErrorPtr welcomeError_;
    std::shared_ptr<const VQDevice> mediaServer_;
    fw::ErrorPtr sendEventError_;
    std::function<void()> onSendEvent_;
    std::vector<SentEvent> sentEvents_;
    template <typename List>
    struct Scripted {
        std::optional<List> list = List{};
        fw::ErrorPtr error;
    };
    template <typename List>
    std::optional<List> answer(const Scripted<List>& scripted, fw::ErrorPtr* error);
    Scripted<MediaList> albums_;
    Scripted<MediaList> photos_;
    Scripted<PhotoList> vistrelPhotos_;
    Scripted<SharingList> sharedWithMe_;
    Scripted<SharingList> sharedByMe_;
    fw::ErrorPtr editError(const std::string& call, const std::string& id) const;
    fw::ErrorPtr push(const char* call, const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                      bool animated);
    std::map<std::string, fw::ErrorPtr> editErrors_;
    std::optional<std::string> uploadPath_;
    int64_t loginCode_ = 0;
    bool loginHeld_ = false;
    std::condition_variable loginReleased_;
    int32_t lastRequestId_ = 0;
    std::map<int32_t, std::vector<UploadPoll>> uploadPolls_;
    std::map<int32_t, size_t> uploadPollsTaken_;
    std::function<void(int32_t)> onUploadPoll_;
    uint64_t lastCompId_ = 1000;
    std::function<void(const std::string&)> onShareCall_;
};

class FakeAppEngineManager final : public AppEngineManagerPort, public CallLog {
public:
    std::optional<fw::URL> getLocalHostUrl() override;
    fw::HTTPHeaderFields getLocalHttpHeaders() override;
    // Not recorded: the alerts read it at every layout and drawing.
    int32_t serviceType() override { return serviceType_.load(); }
    std::shared_ptr<const VQDevice> localDevice() override;
    void setLocalDevice(std::shared_ptr<const VQDevice> device);

    // Recorded as "executeRemoteProcessInDevice" with the device id, program
    // name, key, minimum version and parameters (null when none); answers
    // what the scripted answerer gives for the parameters, on the caller's
    // thread (an answerer may block there to hold the call), as the engine
    // manager would: the error's code is the status (its description the
    // body) or, for a transport failure, 0 with the failure's text.
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName, const std::string& appKey,
                                      const std::string& minVersion, const std::optional<std::string>& parameters,
                                      std::optional<fw::Data>* result, fw::ErrorPtr* error) override;
    // Not recorded. The engine manager's quoting rules in short: a value
    // with a control character or a leading "--" is refused; one with a
    // blank, tab or double quote, or empty, is wrapped in double quotes.
    std::optional<std::string> pcCommandLine(const std::string& pattern,
                                             const std::vector<std::string>& values) override;

    struct RemoteAnswer {
        bool transportFailed = false;
        // The local request's whole 60 s pass on the platform clock (a
        // sleep, so a ManualClock moves by it at once) before the call fails
        // as a time-out, as a PC that never answers would leave it.
        bool timedOut = false;
        int64_t status = 200;
        std::string body = R"({"ErrorCode":0})";
        // The result data when it differs from the body.
        std::optional<std::string> resultData;
    };
    // Without one every call answers 200 {"ErrorCode":0}.
    void setRemoteProcessAnswerer(std::function<RemoteAnswer(const std::string& parameters)> answerer);
    // The parameters of every remote process run so far, in order.
    std::vector<std::string> remoteCommandLines() const;

    void setLocalHostUrl(std::optional<fw::URL> url);
    void setLocalHttpHeaders(fw::HTTPHeaderFields headers);
    void setServiceType(int32_t type) { serviceType_ = type; }
    // Set-up and media server: not recorded.
    bool isCCDSetupComplete() override { return setupComplete_.load(); }
    // Recorded: each policy resume that asks is seen.
    bool isAutoSyncEnabled() override;
    std::shared_ptr<const VQDevice> mediaServer() override;
    void setCCDSetupComplete(bool complete) { setupComplete_ = complete; }
    void setAutoSyncEnabled(bool enabled) { autoSync_ = enabled; }
    void setMediaServer(std::shared_ptr<const VQDevice> device);
    // Recorded as "remoteWakeUpCloudPC" with the device id; answers what the
    // scripted waker gives on the caller's thread (it may block there to
    // hold the wake-up), false without one.
    bool remoteWakeUpCloudPC(const VQDevice& device) override;
    std::function<bool(const VQDevice&)> wakeUp;

    // Recorded as "readPhotoURL" with the URL text, format, width and
    // height; answers the URL with the rendition query appended.
    std::optional<fw::URL> readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                        int64_t height) override;
    // Recorded as "getPublicUrlWithContentUrl" with the content URL, the
    // local path and the content id (null for none); answers publicUrlFor
    // when set, else "http://192.168.0.2:8080" + the local path, else the
    // content URL, else none.
    std::optional<std::string> getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                          const std::optional<std::string>& localPath,
                                                          const std::optional<std::string>& contentId) override;
    std::function<std::optional<std::string>(const std::optional<std::string>& contentUrl,
                                             const std::optional<std::string>& localPath,
                                             const std::optional<std::string>& contentId)>
        publicUrlFor;

    // Not recorded; the account the test set (none at first).
    std::optional<AppEngineAccount> userAccount() override;
    void setUserAccount(std::optional<AppEngineAccount> account);
    // Recorded with their arguments; the set-up and the upload answer 0
    // and true.
    void updateNetworkStatus() override;
    int32_t setUseMobileNetwork(bool use) override;
    int32_t setupConfigWithCache(bool cache) override;
    bool logUpload(const std::string& description, bool shareData, bool notifyByMail, const std::string& email,
                   bool errorReport) override;

private:
    std::optional<AppEngineAccount> account_;
    std::atomic<int32_t> serviceType_{1};
    fw::Atomic<std::shared_ptr<const VQDevice>> localDevice_;
    std::atomic<bool> setupComplete_{true};
    std::atomic<bool> autoSync_{false};
    std::shared_ptr<const VQDevice> mediaServer_;
    mutable std::mutex fakeMutex_;
    std::optional<fw::URL> localHostUrl_;
    fw::HTTPHeaderFields localHttpHeaders_;
    std::function<RemoteAnswer(const std::string&)> answerer_;
};

// Answers the status values the test sets.
class RecordingAppShellView final : public AppShellView, public CallLog {
public:
    int32_t networkStatus() const override { return networkStatus_; }
    bool canUseMobileNetwork() const override { return canUseMobileNetwork_; }
    int32_t cloudPCConnectionStatus() const override { return cloudPCConnectionStatus_; }
    float osVersion() const override { return osVersion_; }
    bool debugFlag() const override { return debugFlag_; }
    void setDebugFlag(bool on) override;
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;
    // Recorded as "showAlertView" with title, message, cancel title and the
    // other titles (an array); null for an absent text.
    void showAlertView(const std::optional<std::string>& title, const std::optional<std::string>& message,
                       const std::optional<std::string>& cancelButtonTitle,
                       const std::vector<std::string>& otherButtonTitles) override;
    void showYourConnectionIsLost() override;
    void showCannotConnectToYourCloudPc() override;
    void showNoFreeSpace() override;
    void showAccessCameraAlert() override;
    // Recorded as "presentCameraPicker" with the two objects.
    void presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                             std::shared_ptr<fw::ui::ViewController> controller) override;

    // Not recorded: the scripted flag.
    bool isYUBDidFinishLaunch() const override { return yubDidFinishLaunch_.load(); }
    std::atomic<bool> yubDidFinishLaunch_{false};
    // The play type last set (0 at first); each set is recorded with the
    // type. The volume is not recorded (systemVolume_).
    int32_t currentPlayType() const override { return currentPlayType_.load(); }
    void setCurrentPlayType(int32_t type) override;
    std::atomic<int32_t> currentPlayType_{0};
    float systemVolume() const override { return systemVolume_.load(); }
    std::atomic<float> systemVolume_{0.5f};

    std::atomic<int32_t> networkStatus_{0};
    std::atomic<bool> canUseMobileNetwork_{false};
    std::atomic<int32_t> cloudPCConnectionStatus_{1};
    std::atomic<float> osVersion_{8.0f};
    std::atomic<bool> debugFlag_{false};
};

class RecordingVistrelManagerView final : public VistrelManagerView, public CallLog {
public:
    // The argument: the date's seconds since 1970, or null.
    void setVistrelInitialTime(std::optional<fw::Date> date) override;
    void defaultVistrelManager() override { record("defaultVistrelManager"); }
    std::optional<fw::Date> checkVistrelInitalTime() override;
    void resetUserDatebase() override { record("resetUserDatebase"); }
    void stopUploads() override { record("stopUploads"); }
    void startUploads() override { record("startUploads"); }
    // Not recorded: the scripted count and date.
    int64_t getUploadingPhotosCount() override { return uploadingCount_.load(); }
    std::optional<fw::Date> lastBackupDate() override;
    // Recorded with the photo's title; answers true.
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo) override;
    void signalUploadQueue() override { record("signalUploadQueue"); }
    void updateUploadPhotos() override { record("updateUploadPhotos"); }
    // Not recorded: now.
    fw::Date getCurrentDate() override { return fw::Date::now(); }
    std::atomic<int64_t> uploadingCount_{0};
    void setLastBackupDate(std::optional<fw::Date> date);
    // Runs inside every setVistrelInitialTime (to see what was stored then).
    std::function<void()> onSetVistrelInitialTime;

private:
    mutable std::mutex dateMutex_;
    std::optional<fw::Date> lastBackupDate_;
};

// Records every call; the stamps it answers are the test's. A test's own
// catalogue derives from it to change a member or two.
class RecordingCloudPhotoManagerView : public CloudPhotoManagerView, public CallLog {
public:
    void start() override;
    void stopRefreshes() override;
    void resetAllData() override;
    // The edits answer success (0, true, none); the deletes are recorded with
    // the number of photos.
    int32_t setPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t orientation) override;
    bool deletePhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    fw::ErrorPtr deletePhotos(const PhotoList& photos, PhotoList* deleted) override;
    fw::ErrorPtr deleteVistrels(const PhotoList& items, PhotoList* deleted) override;
    bool deleteAlbum(const std::shared_ptr<VQLAlbum>& album) override;
    double getUpdateTimeForSyncFeature(int32_t feature) override;
    bool hasUpdateSince(double time, int32_t feature) override;
    void refreshMetadataAndVistrel() override;
    void refreshMetadata() override;
    void refreshVistrel() override;
    void refreshShareWithMe() override;
    void refreshShareByMe() override;
    // The reads are recorded with their arguments and answer empty lists
    // and an unread count of unreadCount_; the changes are recorded (photos
    // by comp id, recipients as an array).
    std::optional<ShareGroupList> getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override;
    std::optional<ShareGroupList> getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) override;
    std::optional<PhotoList> getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId,
                                                               const std::string& shareAccount, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override;
    std::optional<PhotoList> getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType,
                                                               bool offlineOnly,
                                                               const std::optional<std::string>& dateFilter) override;
    void deleteOrvoShareWithMePhotos(const PhotoList& photos) override;
    void deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>& photo,
                                  const std::vector<std::string>& recipients) override;
    void setSWMPhotoReadedWithCompID(const std::string& compId) override;
    void setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId, const std::string& shareAccount) override;
    int32_t getUnreadNewSharedPhotosCountFromSWM() override;
    // The facade's reads are recorded with their arguments (an order as its
    // number) and answer one empty batch or empty lists; the changes are
    // recorded with the photos' object ids as an array.
    void getAllPhotosIsOfflineOnly(bool offlineOnly, const std::optional<std::string>& monthFilter, PhotoOrder order,
                                   const PhotoBatchCallback& completion) override;
    std::optional<AlbumList> getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly) override;
    std::shared_ptr<VQLAlbum> getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                        bool offlineOnly, bool newestFirst,
                                                        const std::optional<std::string>& monthFilter) override;
    std::optional<DateFilterList> getAllPhotoDateFiltersSortBy(PhotoOrder order) override;
    std::optional<DateFilterList> getDateFiltersInAlbum(const std::string& collectionId) override;
    std::optional<DateFilterList> getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                           const std::string& shareAccount) override;
    std::optional<DateFilterList> getDateFiltersInSBMAlbum(const std::string& shareAlbumId) override;
    void downloadPhotos(const PhotoList& photos, bool highPriority) override;
    void cancelDownloadForPhotos(const PhotoList& photos) override;
    // Answers the list the test set.
    PhotoList getDownloadingPhotos() override;
    void setDownloadingPhotos(PhotoList photos);
    void addImportContent(const PhotoList& items) override;
    void removeImportContent(const std::vector<std::string>& localUrls) override;
    void removeCacheForPhotos(const PhotoList& photos) override;
    void removeAllCaches() override { record("removeAllCaches"); }
    void removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>& photo) override;
    void removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>& photo) override;
    // What setPhoto answers (0: the PC rotated the photo).
    std::atomic<int32_t> setPhotoAnswer_{0};
    // deletePhotos and deleteVistrels delete (into their list) the photos
    // before the first whose object id, or component id for items, is `id`,
    // and answer an error there; none: they delete every photo.
    void failDeletesAt(std::optional<std::string> id);

    // Virtual albums: recorded with their arguments (photos by object id,
    // albums by collection id). They answer success for every item: the id
    // "new-album" for a create, and the whole count done.
    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override;
    bool addPhotos(const PhotoList& photos, const std::string& collectionId) override;
    bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) override;
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) override;
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override;

    // Recorded with the record's id, title, url and date and the local path.
    void insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath) override;

    std::atomic<int32_t> unreadCount_{0};
    std::atomic<double> updateTime_{0};
    std::atomic<bool> hasUpdate_{false};

private:
    fw::ErrorPtr deleteUntilFailure(const PhotoList& photos, PhotoList* deleted, bool byCompId);

    mutable std::mutex listsMutex_;
    PhotoList downloading_;
    std::optional<std::string> failAt_;
};

class RecordingDownloadManagerView final : public DownloadManagerView, public CallLog {
public:
    // Recorded as "downloadURL" with the URL text (null for none), object
    // id, file name (null for none), offline flag and priority. Without a
    // URL it is refused: false, no answer. A held item of status 1 with a
    // file answers at once on the caller's thread; any other request waits
    // for answerDownload, and one never answered stands for a cancelled
    // download.
    bool downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion) override;
    // Ends the waiting downloads of that object id on the calling thread:
    // with a file the item becomes complete (status 1) and the completions
    // get its URL; without one they get none (failed). How many answered.
    size_t answerDownload(const std::string& objectId, const std::optional<std::string>& filePath);
    // From the held items: the file of one of status 1; not recorded.
    std::optional<fw::URL> isFileDownloadedByObjectId(const std::string& objectId) override;
    // The item the test set for the object id, or none; not recorded.
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string& objectId) override;
    // Recorded with the ids as an array of texts.
    void deleteFileByObjectIds(const std::vector<std::string>& objectIds) override;
    void setItem(std::shared_ptr<const VQDownloadItem> item);
    // Runs inside every deleteFileByObjectIds (to see what was stored then).
    std::function<void()> onDeleteFileByObjectIds;

    void setDownloadPriorityQueue(int32_t priority, int32_t policy) override;
    void resumeDownload() override;
    void removeAllCache(bool offline) override;
    void cleanAllData() override;
    // Recorded with the object ids as an array; the requests are kept whole.
    void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items) override;
    // Runs inside every downloadVQDownloadRequestItems, after the requests
    // were kept (to hold the caller there).
    std::function<void()> onDownloadRequests;
    // The queued entries (queueItem) of that priority, in the order queued.
    std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t priority) override;
    // The queued entries of that priority whose status is not 1.
    uint32_t getActiveCountWithPriority(int32_t priority) override;
    // Recorded with the priority.
    void cancelAllDownloadsWithPriority(int32_t priority) override { record("cancelAllDownloadsWithPriority", {fw::Value(priority)}); }
    void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds) override;
    void deleteFileByObjectId(const std::string& objectId) override;
    void setSuspended(bool suspended, int32_t priority) override;
    void queueItem(std::shared_ptr<const VQDownloadItem> item);
    std::vector<VQDownloadRequestItem> requests() const;

private:
    mutable std::mutex itemsMutex_;
    std::map<std::string, std::shared_ptr<const VQDownloadItem>> items_;
    std::vector<std::shared_ptr<const VQDownloadItem>> queue_;
    std::vector<VQDownloadRequestItem> requests_;
    std::multimap<std::string, DownloadCompletion> waiting_;
};

// Records every call (photos by object id); the state members answer the
// public fields, which a test sets, and the setters change them. The button,
// the now-playing button (both 32 x 32) and the strip are plain ones while `connectStatus_`
// is set (the now-playing one also needs `playbackStatus_` 1); the chooser
// is a sheet titled "cast" with one button per entry of `deviceNames_` and
// a cancel button, and `handleCastActionSheet` answers true for it only.
class RecordingCastManagerView final : public CastManagerView, public CallLog {
public:
    void startService() override;
    bool connectStatus() override { return connectStatus_; }
    int32_t playbackStatus() override { return playbackStatus_; }
    int32_t castStatus() override { return castStatus_; }
    std::shared_ptr<VQLPhoto> getNowPlayPhoto() override { return nowPlayPhoto_; }
    PhotoList datasource() override { return datasource_; }
    void setDatasource(const PhotoList& photos) override;
    int32_t currentIndex() override { return currentIndex_; }
    void setCurrentIndex(int32_t index) override;
    double streamPosition() override { return streamPosition_; }
    void setStreamPosition(double seconds) override;
    double streamDuration() override { return streamDuration_; }
    void setStreamDuration(double seconds) override;
    std::optional<std::string> getCurrentDeviceName() override { return currentDevice_; }
    std::shared_ptr<fw::ui::Button> getCastButton() override;
    std::shared_ptr<fw::ui::Button> getNowPlayToButton() override;
    std::shared_ptr<fw::ui::ActionSheet> getCastDevicesListActionSheet() override;
    bool handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex) override;
    std::shared_ptr<fw::ui::View> getIndicatorView() override;
    void playPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    void playPhoto(const std::shared_ptr<VQLPhoto>& photo, double position) override;
    void stopPlay() override;
    void pausePlay() override { record("pausePlay"); }
    void resumePlay() override { record("resumePlay"); }
    void setVideoPosition(double seconds) override;
    void startPlaySlideShow() override { record("startPlaySlideShow"); }
    void stopPlaySlideShow() override { record("stopPlaySlideShow"); }

    bool connectStatus_ = false;
    int32_t playbackStatus_ = 0;
    int32_t castStatus_ = 0;
    std::shared_ptr<VQLPhoto> nowPlayPhoto_;
    PhotoList datasource_;
    int32_t currentIndex_ = 0;
    double streamPosition_ = 0.0;
    double streamDuration_ = 0.0;
    std::vector<std::string> deviceNames_;
    // The cast device chosen; none while playing on this device.
    std::optional<std::string> currentDevice_;
    // The chooser made last.
    std::weak_ptr<fw::ui::ActionSheet> chooser_;
};

// A viewer made by the recording factory: its setters are kept, and its
// controller is a plain screen.
class RecordingViewerScreen final : public PhotoViewerScreen {
public:
    RecordingViewerScreen(std::shared_ptr<VQLPhotoDataSource> dataSource, int32_t startIndex);
    std::shared_ptr<fw::ui::ViewController> viewController() override { return controller_; }
    void setCurrentStatus(int32_t status) override { status_ = status; }
    void setIsReplay(bool replay) override { replay_ = replay; }
    void setIsNeedToCastFirstPhoto(bool castFirst) override { castFirst_ = castFirst; }
    void setSeekBarCurrentTime(float seconds) override { seekBarTime_ = seconds; }
    void setCurrentIndex(int32_t index) override { currentIndex_ = index; }

    std::shared_ptr<VQLPhotoDataSource> dataSource_;
    int32_t startIndex_ = 0;
    int32_t status_ = 0;
    bool replay_ = false;
    bool castFirst_ = false;
    std::optional<float> seekBarTime_;
    std::optional<int32_t> currentIndex_;
    std::shared_ptr<fw::ui::ViewController> controller_;
};

// Records "makeViewer" with the data source's photo count and the start
// index, and keeps every viewer it made.
class RecordingViewerFactory final : public ViewerFactory, public CallLog {
public:
    std::shared_ptr<PhotoViewerScreen> makeViewer(const std::shared_ptr<VQLPhotoDataSource>& dataSource,
                                                  int32_t startIndex) override;
    std::vector<std::shared_ptr<RecordingViewerScreen>> viewers() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordingViewerScreen>> viewers_;
};

// Records every call (the playlist by object ids); keeps the playlist, the
// index and the running flag (startTimerOnce sets it with a playlist, stop
// clears it) and the registered observers, without any timer.
class RecordingSlideshowManagerView final : public SlideshowManagerView, public CallLog {
public:
    void addSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    void removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>& observer) override;
    void slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>& observer) override;
    void startTimerOnce() override;
    void stop() override;
    void removeAllObservers() override;
    std::optional<Playlist> playlist() override;
    void setPlaylist(const std::optional<Playlist>& playlist) override;
    int32_t index() override;
    void setIndex(int32_t index) override;
    bool isSlideshowing() override;
    std::vector<std::shared_ptr<SlideshowObserver>> observers() const;

private:
    mutable std::mutex stateMutex_;
    std::optional<Playlist> playlist_;
    int32_t index_ = 0;
    bool running_ = false;
    std::vector<std::shared_ptr<SlideshowObserver>> observers_;
};

class RecordingPlayToManagerView final : public PlayToManagerView, public CallLog {
public:
    void cloudPCDeviceChange() override;
};

// Records each call with its arguments (the paths as an array).
class RecordingUploadManagerView final : public UploadManagerView, public CallLog {
public:
    void uploadLocalPhotoPath(const std::string& localPath, const std::optional<std::string>& fileName,
                              const std::optional<std::string>& albumName, const std::optional<std::string>& albumID,
                              int32_t type) override;
    void cancelUploadItems(const std::vector<std::string>& localPaths) override;
    void cancelAllUploadItems() override { record("cancelAllUploadItems"); }
};
class RecordingShareManagerView final : public ShareManagerView, public CallLog {
public:
    // Recorded with the URL and the source (null for none); answers
    // `answer_`.
    bool handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                       const fw::Value& annotation) override;
    std::atomic<bool> answer_{false};
    // Recorded with the photos' object ids and whether a bar item anchors
    // the sheet; the completion is kept (last one) for the test to call.
    void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                    const std::shared_ptr<fw::ui::ViewController>& presenter,
                    const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                    const std::function<void(bool shared)>& completion) override;
    void dismissShareMenu() override { record("dismissShareMenu"); }
    std::function<void(bool shared)> shareCompletion_;
};
class RecordingEmailShareManagerView final : public EmailShareManagerView, public CallLog {
public:
    // Recorded with the photos' object ids (an array) and the recipients (an
    // array, null for none); the completion gets the whole count and the
    // answer is true, unless refuseNext_ is set: then 0 and false.
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                    const std::optional<std::vector<std::string>>& recipients,
                                    const std::function<void(int32_t removed)>& completion) override;
    std::atomic<bool> refuseNext_{false};
    // Recorded with the albums' collection ids (and, for shared with me,
    // their accounts); the completion gets the number of albums and the
    // answer is true.
    bool unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                            const std::function<void(int32_t removed)>& completion) override;
    bool unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                            const std::function<void(int32_t removed)>& completion) override;
    // The removals above (photoSharingDeleteFileList after refuseNext_)
    // take the next scripted answer when there is one instead: the counts
    // its completion is called with, in order (none for an empty list); the
    // answer is true when the last count is the whole.
    void scriptCounts(std::vector<int32_t> counts);
    void cleanShareFolderAtLaunch() override { record("cleanShareFolderAtLaunch"); }
    // Recorded with the recipients (null for none), the photos' object ids
    // and the page type; a plain screen.
    std::shared_ptr<fw::ui::ViewController> makeShareScreen(const std::optional<std::vector<std::string>>& recipients,
                                                            const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                            int32_t pageType) override;
    // Recorded with the albums' collection ids and their photos' count; a
    // plain screen.
    std::shared_ptr<fw::ui::ViewController> makeShareAlbumScreen(
        const std::vector<std::shared_ptr<VQLAlbum>>& albums) override;
    // Recorded with the photos' object ids, the recipients (null for none),
    // the create flag, the album's name and id. Without photos or
    // recipients: false and no report. Otherwise reports status 3, then 1
    // per photo (afterPhoto_, when set, runs after each), and at the end,
    // with the stop flag set, shareFinal_ (2 when the flag was set before).
    bool sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                     const std::optional<std::vector<std::string>>& emails, bool createAlbum,
                     const std::optional<std::string>& albumName, const std::optional<std::string>& albumId,
                     const ShareReport& callback) override;
    std::atomic<int32_t> shareFinal_{1};
    std::function<void(const std::shared_ptr<VQLPhoto>& shared)> afterPhoto_;

private:
    // Runs the completion with the next scripted counts, or once with
    // `whole`; true when the last count given is the whole.
    bool answerRemoval(size_t whole, const std::function<void(int32_t removed)>& completion);
    std::mutex scriptedMutex_;
    std::deque<std::vector<int32_t>> scriptedCounts_;
};

class RecordingPhotoStoreView final : public PhotoStoreView, public CallLog {
public:
    void removeAllObjects() override { record("removeAllObjects"); }
};

// Records every call with its arguments (photos and albums by object and
// collection id); the lists answer empty and the requests succeed. A test's
// own facade derives from it to change a member or two.
class RecordingPhotoManagerView : public PhotoManagerView, public CallLog {
public:
    void clearImageCache() override { record("clearImageCache"); }
    void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                            const std::optional<std::string>& placeFilter,
                            const PhotoBatchCallback& completion) override;
    void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const PhotoBatchCallback& completion) override;
    void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                            const std::optional<std::string>& placeFilter,
                            const AlbumListCallback& completion) override;
    void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const AlbumListCallback& completion) override;
    std::optional<AlbumList> getAlbums(int32_t sortValue) override;
    void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue, bool onlineOnly,
                          const std::optional<std::string>& dateFilter, const std::optional<std::string>& placeFilter,
                          const PhotoListCallback& completion) override;
    void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue, bool onlineOnly,
                          const PhotoListCallback& completion) override;
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) override;
    // The shared-album reads that answer at once answer the lists the test
    // set under the album id (empty when unset).
    std::map<std::string, PhotoList> sharedAlbumPhotos;
    void getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>& album, const PhotoListCallback& completion) override;
    double getRefreshTimeForSyncFeature(int32_t feature) override;
    std::optional<DateFilterList> getAllPhotoDateFilters() override;
    std::optional<DateFilterList> getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId) override;
    std::optional<DateFilterList> getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId,
                                                                     const std::string& shareAccount) override;
    std::optional<DateFilterList> getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId) override;
    void getDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) override;
    bool downloadPhotos(const PhotoList& photos) override;
    bool downloadPhotos(const PhotoList& photos, bool highPriority) override;
    bool downloadPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    bool downloadPhoto(const std::shared_ptr<VQLPhoto>& photo, bool highPriority) override;
    void refreshAllPhotoPage() override { record("refreshAllPhotoPage"); }
    void refreshSWMPage() override { record("refreshSWMPage"); }
    void refreshSBMPage() override { record("refreshSBMPage"); }
    void refreshPhotos() override { record("refreshPhotos"); }
    void cancelDownloadingPhotos(const std::function<void(const PhotoList& photos)>& completion) override;
    void pauseAllDownload(bool pause) override { record("pauseAllDownload", {fw::Value(pause)}); }
    // Recorded with the photos' object ids (and the priority flag); the
    // queued photos get status 1 as the facade marks them, the cancelled
    // and dropped ones status 0 unless downloaded (status 3).
    bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority) override;
    void makeUnavailableOfflineForPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    void cancelDownloadPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    void cancelDownloadPhotos(const PhotoList& photos) override;
    bool cancelAllDownloadPhotos() override;
    bool addImportContent(const std::optional<PhotoList>& items) override;
    bool removeImportContentByLocalFilePaths(const std::optional<std::vector<std::string>>& paths) override;
    // Recorded (with the calling thread), then runs onClearAllCache.
    void clearAllCache() override;
    std::function<void()> onClearAllCache;
    // Recorded; the camera roll, posters and thumbnails the test set.
    // Recorded; hands cameraRoll to the block on the caller's thread.
    void getCameraRollAlbum(const CameraRollBlock& block) override;
    std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album) override;
    // Recorded, then runs onGetThumbnail, then hands the completion
    // thumbnailFor's answer when set, else thumbnail (all on the caller's
    // thread).
    void getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album, const AlbumPosterBlock& completion) override;
    std::shared_ptr<VQLAlbum> cameraRoll;
    std::optional<fw::ui::Image> thumbnail;
    std::function<void()> onGetThumbnail;
    std::function<std::optional<fw::ui::Image>(const std::shared_ptr<VQLAlbum>&)> thumbnailFor;

    // Recorded with the photo's object id (and the request code); the file
    // requests answer `fileAnswer` at once when set, the image request
    // `imageAnswer` when set, else nothing, as a request with nowhere to ask.
    void getImageByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                         const ImageRequestCallback& completion) override;
    void getUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                       const FileRequestCallback& completion) override;
    void getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>& photo, const FileRequestCallback& completion,
                              int32_t requestCode) override;
    void getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, const FileCallback& completion) override;
    std::optional<ImageObject> imageAnswer;
    std::optional<fw::URL> fileAnswer;

    // Recorded with their arguments (photos by object id, albums by
    // collection id, none as null); the edits succeed ("new-album" for a
    // create, the whole count done), the reads answer empty lists and the
    // unread count unreadCount_.
    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override;
    bool addPhotos(const PhotoList& photos, const std::string& collectionId) override;
    bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) override;
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) override;
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override;
    void saveToCloudPC(const PhotoList& photos) override;
    std::optional<ShareGroupList> getSWMAlbums(int32_t sortValue) override;
    void getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override;
    void getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount, int32_t sortValue,
                             bool showOnlineOnly, const std::optional<std::string>& dateFilter,
                             const PhotoListCallback& completion) override;
    PhotoList getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount) override;
    std::optional<ShareGroupList> getSBMAlbums(int32_t sortValue) override;
    void getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) override;
    void getPhotosInSBMAlbum(const std::string& albumId, int32_t sortValue, bool showOnlineOnly,
                             const std::optional<std::string>& dateFilter,
                             const PhotoListCallback& completion) override;
    PhotoList getPhotosInSBMAlbum(const std::string& albumId) override;
    void setSWMPhotoReadedByCompID(const std::string& compId) override;
    void setSWMAlbumReadedByShareAlbumID(const std::string& albumId, const std::string& shareAccount) override;
    int32_t getSWMUnReadPhotos() override;
    std::atomic<int32_t> unreadCount_{0};
    // Recorded with the name, the photo flag and the byte count; writes the
    // bytes unchanged as the name in `uploadFolder` (a test's folder) and
    // answers its path, or none without a folder or a name, or when
    // refuseUploadCopy is set.
    std::optional<std::string>
    saveTmpImageFileForUpload(const fw::Data& data, const std::optional<std::string>& fileName, bool isPhoto) override;
    // Recorded; removes `uploadFolder` when set.
    fw::ErrorPtr removeTmpUploadFolder() override;
    std::string uploadFolder;
    std::atomic<bool> refuseUploadCopy{false};
    // Recorded with the photo's object id; answer with the file the test
    // set for that object id (none when unset), on the caller's thread.
    void getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) override;
    void getVistrelThumbnailUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) override;
    std::map<std::string, std::string> vistrelFiles;
    std::map<std::string, std::string> vistrelThumbnails;
};

// A grid cell's thumbnail view recording every call (with its thread): an
// image as [pixel width, pixel height, orientation] (null for none), a photo
// by object id. `tag_` is the row it claims to show.
class RecordingPhotoThumbnailView final : public PhotoThumbnailView, public CallLog {
public:
    int64_t tag() const override { return tag_.load(); }
    void setAlpha(double alpha) override;
    void setStatusButtonEnabled(bool enabled) override;
    void setStatusButtonHidden(bool hidden) override;
    void setPhoto(const std::shared_ptr<VQLPhoto>& photo) override;
    // Recorded with the photo's download status.
    void setDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) override;
    void resetDefaultImage() override { record("resetDefaultImage"); }
    void showMPOIcon() override { record("showMPOIcon"); }
    void showVideoIcon() override { record("showVideoIcon"); }
    void hideVideoIcon() override { record("hideVideoIcon"); }
    void setImageLayoutStyle(int32_t style) override;
    void setDispalyThumbnail(const std::optional<fw::ui::Image>& image) override;
    void setImageViewContentMode(int32_t mode) override;
    std::atomic<int64_t> tag_{0};
};

// A viewer page recording "setImage" with the image as above and the media
// code.
class RecordingPhotoPageView final : public PhotoPageView, public CallLog {
public:
    void setImage(const std::optional<fw::ui::Image>& image, int32_t mediaCode) override;
};

// An image as the recorders above record it.
fw::Value imageValue(const std::optional<fw::ui::Image>& image);

// A tab's root screen that records the shell's calls (into `log`, shared by
// the factory's screens).
class RecordingContentScreen final : public fw::ui::ViewController, public VQLContentScreen {
public:
    RecordingContentScreen(std::string name, std::shared_ptr<CallLog> log) : name_(std::move(name)), log_(std::move(log)) {}
    void showUserGuideView() override { log_->record("showUserGuideView", {fw::Value(name_)}); }
    void refreshContent() override { log_->record("refreshContent", {fw::Value(name_)}); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
};

// Screens named "photos", "albums", "shared", "settings"; each made one is
// recorded ("make" with the name).
class RecordingContentScreenFactory final : public ContentScreenFactory {
public:
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override { return make("photos"); }
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override { return make("albums"); }
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override { return make("shared"); }
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override { return make("settings"); }
    // A plain screen titled "import <album name>", recorded as "make".
    std::shared_ptr<fw::ui::ViewController> makeImportPhotosScreen(
        const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate> delegate) override;
    // The stand-in's plain list cell.
    std::shared_ptr<fw::ui::CollectionViewCell> dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                                                                const fw::ui::IndexPath& indexPath) override;
    // A plain screen titled "add to album", recorded as "makeAddAlbumPicker"
    // with the number of photos and the flag.
    std::shared_ptr<fw::ui::ViewController> makeAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                               bool showShareAlbums) override
    {
        log->record("makeAddAlbumPicker", {fw::Value(static_cast<uint64_t>(photos.size())), fw::Value(showShareAlbums)});
        auto screen = std::make_shared<fw::ui::ViewController>();
        screen->navigationItem()->setTitle(std::string("add to album"));
        return screen;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

private:
    std::shared_ptr<fw::ui::ViewController> make(const std::string& name);
};

// A first-run page of one kind ("import", "enableArchive", "connectDevices")
// holding the delegate it was made for.
class RecordingPage : public fw::ui::ViewController {
public:
    RecordingPage(std::string kind, std::weak_ptr<FirstRunPageDelegate> delegate)
        : kind(std::move(kind)), delegate(std::move(delegate)) {}
    std::string kind;
    std::weak_ptr<FirstRunPageDelegate> delegate;
};
class RecordingImportPage final : public RecordingPage, public ImportPage {
public:
    using RecordingPage::RecordingPage;
};
class RecordingConnectDevicesPage final : public RecordingPage, public ConnectDevicesPage {
public:
    using RecordingPage::RecordingPage;
};

// Records "make" with the kind (and the connect page's four texts).
class RecordingOnboardingPageFactory final : public OnboardingPageFactory, public CallLog {
public:
    std::shared_ptr<fw::ui::ViewController> makeImportPage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeEnableArchivePage(std::weak_ptr<FirstRunPageDelegate> delegate) override;
    std::shared_ptr<fw::ui::ViewController> makeConnectDevicesPage(const std::string& setUpPC,
                                                                   const std::string& appName,
                                                                   const std::string& urlString,
                                                                   const std::string& qrCodeImageName,
                                                                   std::weak_ptr<FirstRunPageDelegate> delegate) override;
};

// Records every call with the calling thread; visible after show() until
// dismissed.
class RecordingPasswordChangeDialog final : public PasswordChangeDialogView, public CallLog {
public:
    void setOrvoID(const std::string& accountId) override { record("setOrvoID", {fw::Value(accountId)}); }
    void clearPassword() override { record("clearPassword"); }
    void show() override;
    bool isVisible() const override;
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated) override;

private:
    std::atomic<bool> visible_{false};
};

class RecordingPasswordChangeDialogFactory final : public PasswordChangeDialogFactory, public CallLog {
public:
    std::shared_ptr<PasswordChangeDialogView> makeDialog() override;
    std::vector<std::shared_ptr<RecordingPasswordChangeDialog>> made;
};

} // namespace app_testing
