#include "app_views.h"

#include "app_log.h"
#include "fw_ui_bars.h"
#include "fw_ui_collection.h"
#include "fw_ui_controller.h"
#include "manager_views.h"

// Photo managers that keep no thumbnail cache answer none.
std::shared_ptr<fw::ui::Image> PhotoManagerView::getCachedThumbnailByPhoto(const std::shared_ptr<VQLPhoto>&)
{
    // No report is made here, unlike the other default bodies of PhotoManagerView in this file:
    // null is an ordinary answer, meaning that the caller has to fetch the picture another way.
    return nullptr;
}

namespace {

// Code of a call answered before its port or manager is installed.
constexpr int64_t kNotInstalledCode = -50008;

fw::ErrorPtr notInstalledError()
{
    // The code is held as 64 bits for the error and narrowed with a cast where a member answers
    // int32_t. -50008 fits in 32 bits, so both forms carry the same number.
    return fw::Error::make("AppViews", kNotInstalledCode, std::string("not installed"));
}

// Stands in for the client facade. Members that return an ErrorPtr answer the not-installed error,
// those with an error out parameter fill it when the pointer is given, and plain getters answer an
// empty value. It keeps no state, so any number of threads may share the one object as far as this
// class is concerned.
class UninstalledFacade final : public AppFacadePort {
public:
    // The delegate is not kept: the parameter is unnamed and goes away on return, so no callback
    // reaches it from here. A caller learns of the refusal from the false answer and the error,
    // not from its delegate.
    bool launchYubClientWithTitleId(const std::string&, const std::string&, const std::string&, const std::string&,
                                    std::shared_ptr<AppFacadeDelegate>, fw::ErrorPtr* error) override
    {
        app_views::notInstalled("AppFacadePort", "launchYubClientWithTitleId");
        // The error pointer is optional for callers. It is written only after the null test, and
        // the return value tells the refusal even to a caller that passed none.
        if (error) {
            *error = notInstalledError();
        }
        return false;
    }
    void stopYubClient() override { app_views::notInstalled("AppFacadePort", "stopYubClient"); }
    bool isLoggedIn() override
    {
        app_views::notInstalled("AppFacadePort", "isLoggedIn");
        return false;
    }
    // The return type has no room for "unknown", so 0 is what a caller sees while isLoggedIn
    // answers false. getUserName and getInfraDomain can say it outright and answer none.
    uint64_t getUserId() override
    {
        app_views::notInstalled("AppFacadePort", "getUserId");
        return 0;
    }
    std::optional<std::string> getUserName() override
    {
        app_views::notInstalled("AppFacadePort", "getUserName");
        return std::nullopt;
    }
    std::optional<std::string> getInfraDomain() override
    {
        app_views::notInstalled("AppFacadePort", "getInfraDomain");
        return std::nullopt;
    }
    // The status is a plain number, so the refusal is told by the error alone. A caller that
    // passes no error pointer sees just the 0.
    int32_t getSyncStatusForFeature(int32_t, fw::ErrorPtr* error) override
    {
        app_views::notInstalled("AppFacadePort", "getSyncStatusForFeature");
        if (error) {
            *error = notInstalledError();
        }
        return 0;
    }
    // The result is a code rather than an ErrorPtr, so the error's own number is handed back.
    // UninstalledEngineManager answers its member of the same name in the same way.
    int32_t setUseMobileNetwork(bool) override
    {
        app_views::notInstalled("AppFacadePort", "setUseMobileNetwork");
        return static_cast<int32_t>(kNotInstalledCode);
    }
    // Nothing is put on the given controller. The refusal is in the returned error, so a caller
    // that goes on only after the pages close has to look at that error first.
    fw::ErrorPtr presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>&,
                                                const AppWelcomePages&) override
    {
        app_views::notInstalled("AppFacadePort", "presentWelcomeOnViewController");
        return notInstalledError();
    }
    fw::ErrorPtr photoSharingSetEnabled(bool) override
    {
        app_views::notInstalled("AppFacadePort", "photoSharingSetEnabled");
        return notInstalledError();
    }
    std::shared_ptr<const VQDevice> getMediaServer() override
    {
        app_views::notInstalled("AppFacadePort", "getMediaServer");
        return nullptr;
    }
    fw::ErrorPtr sendEventWithEventType(const std::string&, const std::string&,
                                        const std::optional<fw::Dictionary>&) override
    {
        app_views::notInstalled("AppFacadePort", "sendEventWithEventType");
        return notInstalledError();
    }
    // An absent list and an empty list are different answers: none here means that the read did
    // not happen, and the error says why. Treating it as an empty library would make a caller drop
    // what it already shows.
    std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error) override
    {
        return refuse("readPhotoAlbumsFromCCDWithError", error, std::optional<MediaList>());
    }
    std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error) override
    {
        return refuse("readPhotosFromCCDWithError", error, std::optional<MediaList>());
    }
    std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error) override
    {
        return refuse("readVistrelPhotosByIndexWithError", error, std::optional<PhotoList>());
    }
    std::optional<SharingList> photoSharingQuerySharedWithMeWithSelection(const std::optional<std::string>&,
                                                                          const std::optional<std::string>&,
                                                                          fw::ErrorPtr* error) override
    {
        return refuse("photoSharingQuerySharedWithMeWithSelection", error, std::optional<SharingList>());
    }
    std::optional<SharingList> photoSharingQuerySharedByMeWithSelection(const std::optional<std::string>&,
                                                                        const std::optional<std::string>&,
                                                                        fw::ErrorPtr* error) override
    {
        return refuse("photoSharingQuerySharedByMeWithSelection", error, std::optional<SharingList>());
    }
    fw::ErrorPtr rotateImage(const std::string&, const std::string&, int32_t, const std::string&) override
    {
        return refuseEdit("rotateImage");
    }
    fw::ErrorPtr deleteMedia(const std::string&, const std::string&) override { return refuseEdit("deleteMedia"); }
    fw::ErrorPtr deleteFolder(const std::string&, const std::string&, const std::string&) override
    {
        return refuseEdit("deleteFolder");
    }
    fw::ErrorPtr deleteVistrelItemByTitle(const std::string&, const std::string&) override
    {
        return refuseEdit("deleteVistrelItemByTitle");
    }
    fw::ErrorPtr sendFileToVistrel(const std::string&) override { return refuseEdit("sendFileToVistrel"); }
    // The out flag is written before the refusal is returned, so a caller that looks at it without
    // checking the error reads false, "not held", rather than whatever its variable contained.
    fw::ErrorPtr vistrelHoldsSentFile(const std::string&, uint64_t, bool* held) override
    {
        if (held != nullptr) {
            *held = false;
        }
        return refuseEdit("vistrelHoldsSentFile");
    }
    // There is no error to return with the path, so an empty string is the refusal. Callers have
    // to test for it before they join a file name to it.
    std::string getVistrelUploadPath() override
    {
        app_views::notInstalled("AppFacadePort", "getVistrelUploadPath");
        return {};
    }
    bool handleURL(const fw::URL&, const std::string&, const fw::Value&) override
    {
        app_views::notInstalled("AppFacadePort", "handleURL");
        return false;
    }
    fw::ErrorPtr loginWithName(const std::string&, const std::string&, bool) override
    {
        return refuseEdit("loginWithName");
    }
    fw::ErrorPtr pushAccountViewControllerOnNavigationController(const std::shared_ptr<fw::ui::NavigationController>&,
                                                                 bool) override
    {
        return refuseEdit("pushAccountViewControllerOnNavigationController");
    }
    fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(const std::shared_ptr<fw::ui::NavigationController>&,
                                                                  bool) override
    {
        return refuseEdit("pushFeedbackViewControllerOnNavigationController");
    }
    fw::ErrorPtr pushHelpViewControllerOnNavigationController(const std::shared_ptr<fw::ui::NavigationController>&,
                                                              bool) override
    {
        return refuseEdit("pushHelpViewControllerOnNavigationController");
    }
    fw::ErrorPtr checkAppUpdate() override { return refuseEdit("checkAppUpdate"); }
    // The request id behind the int32_t pointer is left as the caller set it. It may be used for
    // progress or cancel calls only when the returned error is null.
    fw::ErrorPtr uploadPhotoAtPath(const std::string&, const std::optional<std::string>&, const std::string&,
                                   int32_t*) override
    {
        return refuseEdit("uploadPhotoAtPath");
    }
    // The progress dictionary is not touched, so entries from an earlier call stay in it. The
    // returned error is what tells that they are not new.
    fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t, fw::Dictionary*) override
    {
        return refuseEdit("getMediaAsyncUploadProgressByRequestId");
    }
    fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t) override
    {
        return refuseEdit("cancelMediaAsyncUploadByRequestId");
    }
    // Neither the id nor the optional string behind the two out pointers is written. The follow-up
    // calls that take an id, such as photoSharingShareFileByCompId, have nothing to work with
    // after this refusal.
    fw::ErrorPtr photoSharingStoreFile(const std::optional<std::string>&, const std::optional<std::string>&,
                                       const std::optional<std::string>&, uint64_t*,
                                       std::optional<std::string>*) override
    {
        return refuseEdit("photoSharingStoreFile");
    }
    fw::ErrorPtr photoSharingShareFileByCompId(uint64_t, const std::optional<std::string>&,
                                               const std::optional<std::string>&, bool) override
    {
        return refuseEdit("photoSharingShareFileByCompId");
    }
    fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t, const std::optional<std::string>&,
                                                 const std::optional<std::string>&) override
    {
        return refuseEdit("photoSharingUnshareFileByCompId");
    }
    fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t, const std::optional<std::string>&) override
    {
        return refuseEdit("photoSharingDeleteFileByCompId");
    }

private:
    // Shared by the members whose whole answer is an ErrorPtr. The member's name is passed by hand
    // as text, so renaming a method means changing the text at its call as well, or the report
    // keeps the old name.
    static fw::ErrorPtr refuseEdit(const char* member)
    {
        app_views::notInstalled("AppFacadePort", member);
        return notInstalledError();
    }
    // Does the same for reads that return a value and take an error pointer. T is deduced from the
    // last argument, so the caller fixes both the type and the refused value in one go: passing
    // std::optional<MediaList>() makes the call return an absent MediaList.
    template <typename T>
    static T refuse(const char* member, fw::ErrorPtr* error, T none)
    {
        app_views::notInstalled("AppFacadePort", member);
        if (error != nullptr) {
            *error = notInstalledError();
        }
        return none;
    }
};

// Stands in for the engine manager. The two members that answer a number as their result code give
// the not-installed code, the lookups answer none or null, and the yes/no questions answer false,
// so setup looks unfinished and automatic sync looks off.
class UninstalledEngineManager final : public AppEngineManagerPort {
public:
    std::optional<fw::URL> getLocalHostUrl() override
    {
        app_views::notInstalled("AppEngineManagerPort", "getLocalHostUrl");
        return std::nullopt;
    }
    // Empty headers go with the absent URL of getLocalHostUrl: without a host there is no local
    // request to put them on.
    fw::HTTPHeaderFields getLocalHttpHeaders() override
    {
        app_views::notInstalled("AppEngineManagerPort", "getLocalHttpHeaders");
        return {};
    }
    // The application's own title until the engine manager exists.
    int32_t serviceType() override
    {
        app_views::notInstalled("AppEngineManagerPort", "serviceType");
        return 1;
    }
    std::shared_ptr<const VQDevice> localDevice() override
    {
        app_views::notInstalled("AppEngineManagerPort", "localDevice");
        return nullptr;
    }
    std::optional<AppEngineAccount> userAccount() override
    {
        app_views::notInstalled("AppEngineManagerPort", "userAccount");
        return std::nullopt;
    }
    void updateNetworkStatus() override { app_views::notInstalled("AppEngineManagerPort", "updateNetworkStatus"); }
    int32_t setUseMobileNetwork(bool) override
    {
        app_views::notInstalled("AppEngineManagerPort", "setUseMobileNetwork");
        return static_cast<int32_t>(kNotInstalledCode);
    }
    // The same code comes back whether or not the cache was asked for, since the flag is not read.
    int32_t setupConfigWithCache(bool) override
    {
        app_views::notInstalled("AppEngineManagerPort", "setupConfigWithCache");
        return static_cast<int32_t>(kNotInstalledCode);
    }
    bool logUpload(const std::string&, bool, bool, const std::string&, bool) override
    {
        app_views::notInstalled("AppEngineManagerPort", "logUpload");
        return false;
    }
    // The output behind the std::optional<fw::Data> pointer stays as it was; the false answer and
    // the error tell that no process ran. Read the output only after a true answer.
    bool executeRemoteProcessInDevice(const VQDevice&, const std::string&, const std::string&, const std::string&,
                                      const std::optional<std::string>&, std::optional<fw::Data>*,
                                      fw::ErrorPtr* error) override
    {
        app_views::notInstalled("AppEngineManagerPort", "executeRemoteProcessInDevice");
        if (error) {
            *error = notInstalledError();
        }
        return false;
    }
    // None rather than an empty string, so that a caller can tell "no command line could be built"
    // from a command line without text.
    std::optional<std::string> pcCommandLine(const std::string&, const std::vector<std::string>&) override
    {
        app_views::notInstalled("AppEngineManagerPort", "pcCommandLine");
        return std::nullopt;
    }
    bool isCCDSetupComplete() override
    {
        app_views::notInstalled("AppEngineManagerPort", "isCCDSetupComplete");
        return false;
    }
    bool isAutoSyncEnabled() override
    {
        app_views::notInstalled("AppEngineManagerPort", "isAutoSyncEnabled");
        return false;
    }
    std::shared_ptr<const VQDevice> mediaServer() override
    {
        app_views::notInstalled("AppEngineManagerPort", "mediaServer");
        return nullptr;
    }
    // The original URL is not handed back as a fallback. A caller that can do with the unscaled
    // picture has to choose the URL it passed in by itself.
    std::optional<fw::URL> readPhotoURL(const fw::URL&, const std::string&, int64_t, int64_t) override
    {
        app_views::notInstalled("AppEngineManagerPort", "readPhotoURL");
        return std::nullopt;
    }
};

// Until the delegate exists: no network, the PC offline, nothing monitored.
class UninstalledAppShell final : public AppShellView {
public:
    int32_t networkStatus() const override { return answer("networkStatus", 0); }
    bool canUseMobileNetwork() const override { return answer("canUseMobileNetwork", false); }
    int32_t cloudPCConnectionStatus() const override { return answer("cloudPCConnectionStatus", 1); }
    // 0.0 lies below every real system version, so a test such as "at least 6.0" fails and the
    // caller takes the branch for older systems. A caller that stores the outcome of such a test
    // early keeps it after the real shell is installed.
    float osVersion() const override { return answer("osVersion", 0.0f); }
    bool debugFlag() const override { return answer("debugFlag", false); }
    // The value is dropped, so debugFlag goes on answering false after setDebugFlag(true).
    void setDebugFlag(bool) override { app_views::notInstalled("AppShellView", "setDebugFlag"); }
    void startMonitoringSignificantLocationChanges() override
    {
        app_views::notInstalled("AppShellView", "startMonitoringSignificantLocationChanges");
    }
    void stopMonitoringSignificantLocationChanges() override
    {
        app_views::notInstalled("AppShellView", "stopMonitoringSignificantLocationChanges");
    }
    // The alert is not shown and not held back for later: a message sent before the shell is
    // installed is lost, apart from the report.
    void showAlertView(const std::optional<std::string>&, const std::optional<std::string>&,
                       const std::optional<std::string>&, const std::vector<std::string>&) override
    {
        app_views::notInstalled("AppShellView", "showAlertView");
    }
    void showYourConnectionIsLost() override { app_views::notInstalled("AppShellView", "showYourConnectionIsLost"); }
    void showCannotConnectToYourCloudPc() override
    {
        app_views::notInstalled("AppShellView", "showCannotConnectToYourCloudPc");
    }
    void showNoFreeSpace() override { app_views::notInstalled("AppShellView", "showNoFreeSpace"); }
    void showAccessCameraAlert() override { app_views::notInstalled("AppShellView", "showAccessCameraAlert"); }
    // Both pointers are released on return and no picker appears, so the delegate gets neither a
    // picture nor a cancel from this call.
    void presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate>,
                             std::shared_ptr<fw::ui::ViewController>) override
    {
        app_views::notInstalled("AppShellView", "presentCameraPicker");
    }

    bool isYUBDidFinishLaunch() const override { return answer("isYUBDidFinishLaunch", false); }

private:
    // Reports the call and passes the value through. It is static so that the const getters and
    // the others can share it, and T follows the argument: 0.0f gives a float and false a bool,
    // which matches the return types without casts.
    template <class T>
    static T answer(const char* member, T value)
    {
        app_views::notInstalled("AppShellView", member);
        return value;
    }
};

// Stands in for the upload side of the camera pictures. Starting, stopping and signalling have no
// effect and leave nothing pending, so a start asked for now has to be asked for again after
// installVistrelManager.
class UninstalledVistrelManager final : public VistrelManagerView {
public:
    // The time is not stored, and checkVistrelInitalTime answers none afterwards, however often it
    // was set.
    void setVistrelInitialTime(std::optional<fw::Date>) override
    {
        app_views::notInstalled("VistrelManagerView", "setVistrelInitialTime");
    }
    void defaultVistrelManager() override { app_views::notInstalled("VistrelManagerView", "defaultVistrelManager"); }
    std::optional<fw::Date> checkVistrelInitalTime() override
    {
        app_views::notInstalled("VistrelManagerView", "checkVistrelInitalTime");
        return std::nullopt;
    }
    void resetUserDatebase() override { app_views::notInstalled("VistrelManagerView", "resetUserDatebase"); }
    void stopUploads() override { app_views::notInstalled("VistrelManagerView", "stopUploads"); }
    void startUploads() override { app_views::notInstalled("VistrelManagerView", "startUploads"); }
    int64_t getUploadingPhotosCount() override
    {
        app_views::notInstalled("VistrelManagerView", "getUploadingPhotosCount");
        return 0;
    }
    std::optional<fw::Date> lastBackupDate() override
    {
        app_views::notInstalled("VistrelManagerView", "lastBackupDate");
        return std::nullopt;
    }
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>&) override
    {
        app_views::notInstalled("VistrelManagerView", "importPhotoByVistrel");
        return false;
    }
    void signalUploadQueue() override { app_views::notInstalled("VistrelManagerView", "signalUploadQueue"); }

    void updateUploadPhotos() override { app_views::notInstalled("VistrelManagerView", "updateUploadPhotos"); }
    // The return type is not optional, so the call needs a real date, and the current time is
    // given. Two calls in a row can differ, so a caller that compares or stores the date should
    // read it once.
    fw::Date getCurrentDate() override
    {
        app_views::notInstalled("VistrelManagerView", "getCurrentDate");
        return fw::Date::now();
    }
};

// The photo lists end at once as failed reads do: no photos, and the last
// call.
void failBatch(const char* member, const PhotoManagerView::PhotoBatchCallback& completion)
{
    // The report comes before the callback, so that reports stay in call order when the completion
    // itself asks another view that is not installed.
    app_views::notInstalled("PhotoManagerView", member);
    // The flag is a local variable and its address is good only until the completion returns; a
    // completion must not keep the pointer. What the completion writes into it is not read here.
    bool stop = true;
    if (completion) {
        // The completion runs inside the request, on the caller's thread, before the request
        // returns. Whatever it uses has to be ready before the request is made, and a lock held
        // around the request is still held here. A completion that asks again at once comes back
        // in on the same stack.
        completion(nullptr, 2147483647, &stop);
    }
}

// A template because the album, photo and share-group lists each have their own callback type,
// while all of them can be called with a bool pointer and null. As in failBatch, the flag lives
// only for the length of the call and an empty completion is skipped.
template <class Callback>
void failList(const char* member, const Callback& completion)
{
    app_views::notInstalled("PhotoManagerView", member);
    bool finished = true;
    if (completion) {
        // Null in the second place means "no list", which differs from a list with nothing in it.
        // A completion has to test the pointer before it reads through it.
        completion(&finished, nullptr);
    }
}

// Stands in for the photo facade. The list requests that take a completion end it at once through
// failBatch or failList, because a screen may be waiting for the end of its load. The picture and
// file requests drop their callback instead, and the yes/no actions go through refused. Members
// not overridden here, such as getThumbnailByPhoto, use the default bodies of PhotoManagerView.
class UninstalledPhotoManager final : public PhotoManagerView {
public:
    void clearImageCache() override { app_views::notInstalled("PhotoManagerView", "clearImageCache"); }
    void getAllPhotosSortBy(int32_t, bool, const std::optional<std::string>&, const std::optional<std::string>&,
                            const PhotoBatchCallback& completion) override
    {
        failBatch("getAllPhotosSortBy", completion);
    }
    // Overloads share one reported name, so a report of "getAllPhotosSortBy" does not tell which
    // of the two was called. The album and photo list overloads below do the same.
    void getAllPhotosSortBy(int32_t, bool, const PhotoBatchCallback& completion) override
    {
        failBatch("getAllPhotosSortBy", completion);
    }
    void getAllAlbumsSortBy(int32_t, bool, const std::optional<std::string>&, const std::optional<std::string>&,
                            const AlbumListCallback& completion) override
    {
        failList("getAllAlbumsSortBy", completion);
    }
    void getAllAlbumsSortBy(int32_t, bool, const AlbumListCallback& completion) override
    {
        failList("getAllAlbumsSortBy", completion);
    }
    std::optional<AlbumList> getAlbums(int32_t) override
    {
        app_views::notInstalled("PhotoManagerView", "getAlbums");
        return std::nullopt;
    }
    void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>&, int32_t, bool, const std::optional<std::string>&,
                          const std::optional<std::string>&, const PhotoListCallback& completion) override
    {
        failList("getPhotosInAlbum", completion);
    }
    void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>&, int32_t, bool, const PhotoListCallback& completion) override
    {
        failList("getPhotosInAlbum", completion);
    }
    // This overload answers directly instead of through a completion, so none takes the place of
    // the null list that failList would pass.
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        app_views::notInstalled("PhotoManagerView", "getPhotosInAlbum");
        return std::nullopt;
    }
    void getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>&, const PhotoListCallback& completion) override
    {
        failList("getPhotosInLocalAlbum", completion);
    }
    double getRefreshTimeForSyncFeature(int32_t) override
    {
        app_views::notInstalled("PhotoManagerView", "getRefreshTimeForSyncFeature");
        return 0;
    }
    std::optional<DateFilterList> getAllPhotoDateFilters() override
    {
        app_views::notInstalled("PhotoManagerView", "getAllPhotoDateFilters");
        return std::nullopt;
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersWithCollectionId(const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "getAllPhotoDateFiltersWithCollectionId");
        return std::nullopt;
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersInShareAlbum(const std::string&, const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "getAllPhotoDateFiltersInShareAlbum");
        return std::nullopt;
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersInSBMAlbum(const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "getAllPhotoDateFiltersInSBMAlbum");
        return std::nullopt;
    }
    void getDownloadStatus(const std::shared_ptr<VQLPhoto>&) override
    {
        app_views::notInstalled("PhotoManagerView", "getDownloadStatus");
    }
    // A refused download is told by the false answer alone; the photos are not remembered, and
    // nothing starts by itself once the real manager is there.
    bool downloadPhotos(const PhotoList&) override { return refused("downloadPhotos"); }
    bool downloadPhotos(const PhotoList&, bool) override { return refused("downloadPhotos"); }
    bool downloadPhoto(const std::shared_ptr<VQLPhoto>&) override { return refused("downloadPhoto"); }
    bool downloadPhoto(const std::shared_ptr<VQLPhoto>&, bool) override { return refused("downloadPhoto"); }
    void refreshAllPhotoPage() override { app_views::notInstalled("PhotoManagerView", "refreshAllPhotoPage"); }
    void refreshSWMPage() override { app_views::notInstalled("PhotoManagerView", "refreshSWMPage"); }
    void refreshSBMPage() override { app_views::notInstalled("PhotoManagerView", "refreshSBMPage"); }
    void refreshPhotos() override { app_views::notInstalled("PhotoManagerView", "refreshPhotos"); }
    // The callback, which would receive the cancelled photos, is not run. Work that has to happen
    // in either case must not be put in it.
    void cancelDownloadingPhotos(const std::function<void(const PhotoList&)>&) override
    {
        app_views::notInstalled("PhotoManagerView", "cancelDownloadingPhotos");
    }
    void pauseAllDownload(bool) override { app_views::notInstalled("PhotoManagerView", "pauseAllDownload"); }
    bool addImportContent(const std::optional<PhotoList>&) override { return refused("addImportContent"); }
    bool removeImportContentByLocalFilePaths(const std::optional<std::vector<std::string>>&) override
    {
        return refused("removeImportContentByLocalFilePaths");
    }

    void clearAllCache() override { app_views::notInstalled("PhotoManagerView", "clearAllCache"); }
    // Unlike the other single-object requests of this class, this one does end its block, with a
    // null album, so a caller can go on and show its screen without a camera roll.
    void getCameraRollAlbum(const CameraRollBlock& block) override
    {
        app_views::notInstalled("PhotoManagerView", "getCameraRollAlbum");
        if (block) {
            // The block runs before getCameraRollAlbum returns, so its caller must be able to take
            // the answer in the middle of its own call.
            block(nullptr);
        }
    }
    std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        app_views::notInstalled("PhotoManagerView", "getCachedThumbnailByAlbum");
        return std::nullopt;
    }
    void getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&, const AlbumPosterBlock&) override
    {
        app_views::notInstalled("PhotoManagerView", "getThumbnailByAlbum");
    }
    // The callback is released without being run, so the place for the picture keeps what it
    // shows. The same holds for the URL requests that follow; a caller must not block until one of
    // them answers.
    void getImageByPhoto(const std::shared_ptr<VQLPhoto>&, int32_t, const ImageRequestCallback&) override
    {
        app_views::notInstalled("PhotoManagerView", "getImageByPhoto");
    }
    void getUrlByPhoto(const std::shared_ptr<VQLPhoto>&, int32_t, const FileRequestCallback&) override
    {
        app_views::notInstalled("PhotoManagerView", "getUrlByPhoto");
    }
    void getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>&, const FileRequestCallback&, int32_t) override
    {
        app_views::notInstalled("PhotoManagerView", "getFullScreenSizeUrl");
    }
    void getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>&, const FileCallback&) override
    {
        app_views::notInstalled("PhotoManagerView", "getThumbnailUrlByPhoto");
    }

    std::optional<std::string> createNewVirtualAlbum(const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "createNewVirtualAlbum");
        return std::nullopt;
    }
    bool addPhotos(const PhotoList&, const std::string&) override { return refused("addPhotos"); }
    // False and a count of 0 go together: the albums in the list are all still there, so a caller
    // that removes the finished ones from its screen removes none.
    bool deleteVirtualAlbum(const AlbumList&, int32_t* doneCount) override
    {
        return refusedWithCount("deleteVirtualAlbum", doneCount);
    }
    bool removePhoto(const PhotoList&, const std::string&, int32_t* doneCount) override
    {
        return refusedWithCount("removePhoto", doneCount);
    }
    bool renameVirtualAlbum(const std::string&, const std::string&) override { return refused("renameVirtualAlbum"); }
    void saveToCloudPC(const PhotoList&) override { app_views::notInstalled("PhotoManagerView", "saveToCloudPC"); }
    std::optional<ShareGroupList> getSWMAlbums(int32_t) override
    {
        app_views::notInstalled("PhotoManagerView", "getSWMAlbums");
        return std::nullopt;
    }
    void getAllSWMAlbumsSortBy(int32_t, const ShareGroupListCallback& completion) override
    {
        failList("getAllSWMAlbumsSortBy", completion);
    }
    void getPhotosInSWMAlbum(const std::string&, const std::string&, int32_t, bool, const std::optional<std::string>&,
                             const PhotoListCallback& completion) override
    {
        failList("getPhotosInSWMAlbum", completion);
    }
    // The return type cannot tell "not read" from "no photos", so this overload answers an empty
    // list, while the overload with a completion passes null.
    PhotoList getPhotosInSWMAlbum(const std::string&, const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "getPhotosInSWMAlbum");
        return {};
    }
    std::optional<ShareGroupList> getSBMAlbums(int32_t) override
    {
        app_views::notInstalled("PhotoManagerView", "getSBMAlbums");
        return std::nullopt;
    }
    void getAllSBMAlbumsSortBy(int32_t, const ShareGroupListCallback& completion) override
    {
        failList("getAllSBMAlbumsSortBy", completion);
    }
    void getPhotosInSBMAlbum(const std::string&, int32_t, bool, const std::optional<std::string>&,
                             const PhotoListCallback& completion) override
    {
        failList("getPhotosInSBMAlbum", completion);
    }
    PhotoList getPhotosInSBMAlbum(const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "getPhotosInSBMAlbum");
        return {};
    }
    void setSWMPhotoReadedByCompID(const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "setSWMPhotoReadedByCompID");
    }
    void setSWMAlbumReadedByShareAlbumID(const std::string&, const std::string&) override
    {
        app_views::notInstalled("PhotoManagerView", "setSWMAlbumReadedByShareAlbumID");
    }
    int32_t getSWMUnReadPhotos() override
    {
        app_views::notInstalled("PhotoManagerView", "getSWMUnReadPhotos");
        return 0;
    }

private:
    // Clears the count before the refusal, because callers may read it without looking at the
    // answer first. A null pointer means that the caller does not want the count.
    static bool refusedWithCount(const char* member, int32_t* doneCount)
    {
        if (doneCount) {
            *doneCount = 0;
        }
        return refused(member);
    }
    // Turns any yes/no action into a report and false. Being static, it can be used by
    // refusedWithCount too, which gives both kinds of action one common end.
    static bool refused(const char* member)
    {
        app_views::notInstalled("PhotoManagerView", member);
        return false;
    }
    std::optional<std::string> saveTmpImageFileForUpload(const fw::Data&, const std::optional<std::string>&,
                                                         bool) override
    {
        app_views::notInstalled("PhotoManagerView", "saveTmpImageFileForUpload");
        // No file is written, so there is no path to give. An upload that starts from the returned
        // path has to stop at none.
        return std::nullopt;
    }
    fw::ErrorPtr removeTmpUploadFolder() override
    {
        app_views::notInstalled("PhotoManagerView", "removeTmpUploadFolder");
        return nullptr;
    }
    void getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>&, const PhotoFileBlock&) override
    {
        app_views::notInstalled("PhotoManagerView", "getVistrelFullResolutionUrl");
    }
    void getVistrelThumbnailUrl(const std::shared_ptr<VQLPhoto>&, const PhotoFileBlock&) override
    {
        app_views::notInstalled("PhotoManagerView", "getVistrelThumbnailUrl");
    }
};

// A plain screen titled by its key, standing in for a page or tab whose
// factory is not installed.
std::shared_ptr<fw::ui::ViewController> placeholder(const std::string& title)
{
    // The title is set on the navigation item, so it shows where the screen sits under a
    // navigation bar. The text is the key exactly as it was passed.
    auto controller = std::make_shared<fw::ui::ViewController>();
    controller->navigationItem()->setTitle(title);
    return controller;
}

// Registering and dequeuing in dequeuePlainListCell must use the same identifier, since the
// collection view finds the cell kind by it. One constant keeps the two from drifting apart.
constexpr const char* kListCellId = "VQLListCell";

// The list cell until the browse screens' own one comes: the picture on the
// left, the title and the subtitle beside it.
class PlainListCell final : public fw::ui::CollectionViewCell, public ListCell {
public:
    // Labels are built at the first ask, so a cell that was just created holds none. The font
    // sizes of 16 and 13 count only at that first ask; a caller may change the font later without
    // part setting it back.
    std::shared_ptr<fw::ui::Label> title() override { return part(title_, 16); }
    std::shared_ptr<fw::ui::Label> subTitle() override { return part(subTitle_, 13); }
    // The picture view goes into the content view once, and later calls answer the same object. A
    // reused cell therefore still holds the picture of its previous row until the caller sets a
    // new one.
    std::shared_ptr<fw::ui::ImageView> imageView() override
    {
        if (!imageView_) {
            imageView_ = fw::ui::create<fw::ui::ImageView>();
            contentView()->addSubview(imageView_);
        }
        return imageView_;
    }
    // Places the three parts from the current size. Going through the accessors rather than the
    // members means that parts nobody has asked for are created here, so after the first layout
    // the cell has all three, empty where nothing was set.
    void layoutSubviews() override
    {
        fw::ui::CollectionViewCell::layoutSubviews();
        // Read after the base class has laid itself out, so the frames below rest on the size that
        // is in force now.
        const fw::ui::Rect b = bounds();
        // Leaves 5 points above and below the square picture. A cell 60 high gives 50; a cell
        // lower than 10 would give a negative side, which is raised to 0.
        const double side = std::max(0.0, b.size.height - 10);
        imageView()->setFrame(fw::ui::Rect::make(5, 5, side, side));
        // Text starts 10 points right of the picture and ends 5 before the cell's edge. For a cell
        // of 320 by 60 the side is 50, so the title gets x 65, y 5, width 320 - 50 - 20 = 250 and
        // height 25, and the subtitle follows at y 30. In a cell too narrow for text the width
        // becomes 0 instead of negative.
        title()->setFrame(fw::ui::Rect::make(side + 15, 5, std::max(0.0, b.size.width - side - 20), side / 2));
        subTitle()->setFrame(
            fw::ui::Rect::make(side + 15, 5 + side / 2, std::max(0.0, b.size.width - side - 20), side / 2));
    }

private:
    // Takes the member by reference, so the label made here is stored in title_ or subTitle_ and
    // found again at the next call. Passed by value, each ask would add one more label to the
    // content view.
    std::shared_ptr<fw::ui::Label> part(std::shared_ptr<fw::ui::Label>& slot, double size)
    {
        if (!slot) {
            slot = fw::ui::create<fw::ui::Label>();
            slot->setFont(fw::ui::Font::systemFont(size));
            contentView()->addSubview(slot);
        }
        return slot;
    }
    // These are held beside the content view's own hold on its subviews. Null means "not built
    // yet", which is what the accessors test.
    std::shared_ptr<fw::ui::Label> title_, subTitle_;
    std::shared_ptr<fw::ui::ImageView> imageView_;
};

// Stands in for the browse screens. The main tabs and the import screen come back as real but
// empty controllers, so a tab bar can be put together from them. The detail screens are not
// overridden here, and their default bodies answer null instead.
class UninstalledContentScreens final : public ContentScreenFactory {
public:
    std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() override
    {
        return made("makeAllPhotoScreen", "STRING_PHOTOS");
    }
    std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() override
    {
        return made("makeMyAlbumScreen", "STRING_ALBUMS");
    }
    std::shared_ptr<fw::ui::ViewController> makeSharedScreen() override
    {
        return made("makeSharedScreen", "STRING_SHARED");
    }
    std::shared_ptr<fw::ui::ViewController> makeSettingScreen() override
    {
        return made("makeSettingScreen", "STRING_SETTINGS");
    }
    // The album and the delegate are ignored, so the placeholder picks no photos and reports none
    // to the delegate.
    std::shared_ptr<fw::ui::ViewController>
    makeImportPhotosScreen(const std::shared_ptr<VQLAlbum>&, std::weak_ptr<VQLImportViewControllerDelegate>) override
    {
        return made("makeImportPhotosScreen", "STRING_CAMERA_ROLL");
    }
    // This member works fully and makes no report: lists can be shown with the plain cell while no
    // browse screens are installed.
    std::shared_ptr<fw::ui::CollectionViewCell>
    dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection,
                    const fw::ui::IndexPath& indexPath) override
    {
        return dequeuePlainListCell(collection, indexPath);
    }

private:
    // Reports the member, then builds a new screen at each ask. A placeholder already on display
    // stays there after the real factory is installed, so screens have to be made again to change.
    static std::shared_ptr<fw::ui::ViewController> made(const char* member, const char* key)
    {
        app_views::notInstalled("ContentScreenFactory", member);
        return placeholder(key);
    }
};

// Both a controller and an ImportPage, so code that casts the page it got to ImportPage finds that
// side also on the placeholder. The empty body is enough because ImportPage leaves no pure virtual
// member to fill in.
class PlaceholderImportPage final : public fw::ui::ViewController, public ImportPage {};
class PlaceholderConnectDevicesPage final : public fw::ui::ViewController, public ConnectDevicesPage {};

// Stands in for the first-run pages. The pages it makes are blank and do not hold the delegate
// they were made for, so they cannot tell it to move on; going forward has to come from somewhere
// else.
class UninstalledOnboardingPages final : public OnboardingPageFactory {
public:
    std::shared_ptr<fw::ui::ViewController> makeImportPage(std::weak_ptr<FirstRunPageDelegate>) override
    {
        app_views::notInstalled("OnboardingPageFactory", "makeImportPage");
        return std::make_shared<PlaceholderImportPage>();
    }
    // A plain controller does here, with no class of its own as for the import and connect pages.
    // A cast to a page interface fails on it, so callers must allow for null from such a cast.
    std::shared_ptr<fw::ui::ViewController> makeEnableArchivePage(std::weak_ptr<FirstRunPageDelegate>) override
    {
        app_views::notInstalled("OnboardingPageFactory", "makeEnableArchivePage");
        return std::make_shared<fw::ui::ViewController>();
    }
    std::shared_ptr<fw::ui::ViewController> makeConnectDevicesPage(const std::string&, const std::string&,
                                                                   const std::string&, const std::string&,
                                                                   std::weak_ptr<FirstRunPageDelegate>) override
    {
        app_views::notInstalled("OnboardingPageFactory", "makeConnectDevicesPage");
        return std::make_shared<PlaceholderConnectDevicesPage>();
    }
};

// A dialog that does not appear. The ID and the password calls are dropped, so nothing the user
// typed or was given is kept in this object.
class UninstalledPasswordChangeDialog final : public PasswordChangeDialogView {
public:
    void setOrvoID(const std::string&) override { app_views::notInstalled("PasswordChangeDialogView", "setOrvoID"); }
    void clearPassword() override { app_views::notInstalled("PasswordChangeDialogView", "clearPassword"); }
    void show() override { app_views::notInstalled("PasswordChangeDialogView", "show"); }
    // Stays false after show(), because nothing is put on the screen, and makes no report, so code
    // may ask it repeatedly without filling the record of refused calls.
    bool isVisible() const override { return false; }
    void dismissWithClickedButtonIndex(int64_t, bool) override
    {
        app_views::notInstalled("PasswordChangeDialogView", "dismissWithClickedButtonIndex");
    }
};

class UninstalledPasswordChangeDialogs final : public PasswordChangeDialogFactory {
public:
    std::shared_ptr<PasswordChangeDialogView> makeDialog() override
    {
        return std::make_shared<UninstalledPasswordChangeDialog>();
    }
};

class UninstalledPhotoStore final : public PhotoStoreView {
public:
    void removeAllObjects() override { app_views::notInstalled("PhotoStoreView", "removeAllObjects"); }
};

// Stands in for the photo catalogue. Reads answer none, null, an empty list or 0 depending on
// their type, changes answer false or an error, and refreshes have no effect. Since no refresh
// starts, a screen that waits for the end of one must not count on this object for it.
class UninstalledCloudPhotoManager final : public CloudPhotoManagerView {
public:
    void start() override { app_views::notInstalled("CloudPhotoManagerView", "start"); }
    void stopRefreshes() override { app_views::notInstalled("CloudPhotoManagerView", "stopRefreshes"); }
    void resetAllData() override { app_views::notInstalled("CloudPhotoManagerView", "resetAllData"); }
    int32_t setPhoto(const std::shared_ptr<VQLPhoto>&, int32_t) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "setPhoto");
        return 1;
    }
    bool deletePhoto(const std::shared_ptr<VQLPhoto>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deletePhoto");
        return false;
    }
    // The list behind the second pointer is left untouched, so it holds whatever the caller put
    // there. The returned error is the one sign that nothing was deleted.
    fw::ErrorPtr deletePhotos(const PhotoList&, PhotoList*) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deletePhotos");
        return notInstalledError();
    }
    fw::ErrorPtr deleteVistrels(const PhotoList&, PhotoList*) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deleteVistrels");
        return notInstalledError();
    }
    bool deleteAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deleteAlbum");
        return false;
    }
    double getUpdateTimeForSyncFeature(int32_t) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getUpdateTimeForSyncFeature");
        return 0;
    }
    // False for any stamp, so a screen that polls for changes keeps what it shows and does not
    // reload from a catalogue that cannot answer.
    bool hasUpdateSince(double, int32_t) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "hasUpdateSince");
        return false;
    }
    void refreshMetadataAndVistrel() override
    {
        app_views::notInstalled("CloudPhotoManagerView", "refreshMetadataAndVistrel");
    }
    void refreshMetadata() override { app_views::notInstalled("CloudPhotoManagerView", "refreshMetadata"); }
    void refreshVistrel() override { app_views::notInstalled("CloudPhotoManagerView", "refreshVistrel"); }
    void refreshShareWithMe() override { app_views::notInstalled("CloudPhotoManagerView", "refreshShareWithMe"); }
    void refreshShareByMe() override { app_views::notInstalled("CloudPhotoManagerView", "refreshShareByMe"); }
    std::optional<ShareGroupList> getAllSWMAlbumsIsContainPhotos(bool, int32_t, bool) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAllSWMAlbumsIsContainPhotos");
        return std::nullopt;
    }
    std::optional<ShareGroupList> getAllSBMAlbumsIsContainPhotos(bool, int32_t, bool) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAllSBMAlbumsIsContainPhotos");
        return std::nullopt;
    }
    std::optional<PhotoList> getPhotosInSWMAlbumByIDAndAccount(const std::string&, const std::string&, int32_t, bool,
                                                               const std::optional<std::string>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getPhotosInSWMAlbumByIDAndAccount");
        return std::nullopt;
    }
    std::optional<PhotoList> getPhotosInSBMAlbumByIDAndAccount(const std::string&, int32_t, bool,
                                                               const std::optional<std::string>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getPhotosInSBMAlbumByIDAndAccount");
        return std::nullopt;
    }
    void deleteOrvoShareWithMePhotos(const PhotoList&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deleteOrvoShareWithMePhotos");
    }
    void deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>&, const std::vector<std::string>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deleteOrvoShareByMePhoto");
    }
    void setSWMPhotoReadedWithCompID(const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "setSWMPhotoReadedWithCompID");
    }
    void setSWMAlbumReadedWithShareAlbumID(const std::string&, const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "setSWMAlbumReadedWithShareAlbumID");
    }
    int32_t getUnreadNewSharedPhotosCountFromSWM() override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getUnreadNewSharedPhotosCountFromSWM");
        return 0;
    }
    // Ends the batch read as failBatch does, but written out, because failBatch reports under the
    // name PhotoManagerView. A change to how refused batch reads end has to be made in both
    // places.
    void getAllPhotosIsOfflineOnly(bool, const std::optional<std::string>&, PhotoOrder,
                                   const PhotoBatchCallback& completion) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAllPhotosIsOfflineOnly");
        bool stop = true;
        // An empty completion is allowed. A set one is called once, before this member returns,
        // with no photos and the stop flag raised, so a loop that reads batch after batch comes to
        // its end.
        if (completion) {
            completion(nullptr, 2147483647, &stop);
        }
    }
    std::optional<AlbumList> getAllAlbumsIsContainPhotos(bool, int32_t, bool) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAllAlbumsIsContainPhotos");
        return std::nullopt;
    }
    // Null stands for "no such album" as well, so a caller cannot tell a missing album from a
    // missing catalogue by the answer.
    std::shared_ptr<VQLAlbum> getAlbumByCollectionIdRef(const std::string&, bool, bool, bool,
                                                        const std::optional<std::string>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAlbumByCollectionIdRef");
        return nullptr;
    }
    std::optional<DateFilterList> getAllPhotoDateFiltersSortBy(PhotoOrder) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getAllPhotoDateFiltersSortBy");
        return std::nullopt;
    }
    std::optional<DateFilterList> getDateFiltersInAlbum(const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getDateFiltersInAlbum");
        return std::nullopt;
    }
    std::optional<DateFilterList> getDateFiltersInSWMAlbum(const std::string&, const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getDateFiltersInSWMAlbum");
        return std::nullopt;
    }
    std::optional<DateFilterList> getDateFiltersInSBMAlbum(const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getDateFiltersInSBMAlbum");
        return std::nullopt;
    }
    void downloadPhotos(const PhotoList&, bool) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "downloadPhotos");
    }
    void cancelDownloadForPhotos(const PhotoList&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "cancelDownloadForPhotos");
    }
    PhotoList getDownloadingPhotos() override
    {
        app_views::notInstalled("CloudPhotoManagerView", "getDownloadingPhotos");
        return {};
    }
    void addImportContent(const PhotoList&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "addImportContent");
    }
    void removeImportContent(const std::vector<std::string>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "removeImportContent");
    }
    void removeCacheForPhotos(const PhotoList&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "removeCacheForPhotos");
    }
    void removeAllCaches() override { app_views::notInstalled("CloudPhotoManagerView", "removeAllCaches"); }
    void removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "removeLocalAssetFromDB");
    }
    void removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "removeLocalAssetDataFromDB");
    }

    // No id is made up for the refused album. addPhotos takes an album id as text, so a caller has
    // to check for none before it goes on to fill the new album.
    std::optional<std::string> createNewVirtualAlbum(const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "createNewVirtualAlbum");
        return std::nullopt;
    }
    bool addPhotos(const PhotoList&, const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "addPhotos");
        return false;
    }
    // The two out-count members here write the 0 themselves, while UninstalledPhotoManager does it
    // in refusedWithCount. The result is the same: false, and a count that is valid when the
    // pointer was given.
    bool deleteVirtualAlbum(const AlbumList&, int32_t* doneCount) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "deleteVirtualAlbum");
        if (doneCount) {
            *doneCount = 0;
        }
        return false;
    }
    bool removePhoto(const PhotoList&, const std::string&, int32_t* doneCount) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "removePhoto");
        if (doneCount) {
            *doneCount = 0;
        }
        return false;
    }
    bool renameVirtualAlbum(const std::string&, const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "renameVirtualAlbum");
        return false;
    }

    // The captured picture is not entered and there is no return value to tell so. A picture taken
    // before the catalogue is installed has to be found again by other means.
    void insertCaptureItemToDb(const VQPhoto&, const std::string&) override
    {
        app_views::notInstalled("CloudPhotoManagerView", "insertCaptureItemToDb");
    }
};

// Until the play-to manager is installed the PC's changes go nowhere.
class UninstalledPlayToManager final : public PlayToManagerView {
public:
    // The change is not kept for later. A manager installed afterwards has to read the PC's state
    // by itself instead of expecting the notice it missed.
    void cloudPCDeviceChange() override { app_views::notInstalled("PlayToManagerView", "cloudPCDeviceChange"); }
};

// Until the wrapper is installed the library answers nothing.
class UninstalledAssetsManager final : public AssetsManagerView {
public:
    // The callback is not run, here or in the members below, not even once with an empty result.
    // Code that counts outstanding enumerations must not count this call.
    void enumAllAssetsCameraRoll(std::function<void(bool, std::shared_ptr<VQLAlbum>)>) override
    {
        app_views::notInstalled("AssetsManagerView", "enumAllAssetsCameraRoll");
    }
    void getAllPhotosFromCameraRoll(std::function<void(bool*, std::vector<std::shared_ptr<VQLPhoto>>)>) override
    {
        app_views::notInstalled("AssetsManagerView", "getAllPhotosFromCameraRoll");
    }
    void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>&)>) override
    {
        app_views::notInstalled("AssetsManagerView", "enumAllAssetsGroup");
    }
    void enumAssetsFromGroup(fw::assets::GroupPtr, bool, fw::assets::EnumerationOptions,
                             std::function<void(fw::assets::GroupPtr, std::vector<fw::assets::AssetPtr>)>) override
    {
        app_views::notInstalled("AssetsManagerView", "enumAssetsFromGroup");
    }
    void getAssetByURL(const fw::URL&, std::function<void(fw::assets::AssetPtr)>) override
    {
        app_views::notInstalled("AssetsManagerView", "getAssetByURL");
    }
};

class UninstalledPhotoHandler final : public PhotoHandlerView {
public:
    bool hasCellular() override
    {
        app_views::notInstalled("PhotoHandlerView", "hasCellular");
        return false;
    }
    std::optional<std::string> getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>&) override
    {
        app_views::notInstalled("PhotoHandlerView", "getAlbumCountStringFromAlbum");
        return std::nullopt;
    }
};

// Until the upload queue installs itself: nothing is queued.
class UninstalledUploadManager final : public UploadManagerView {
public:
    void uploadLocalPhotoPath(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                              const std::optional<std::string>&, int32_t) override
    {
        app_views::notInstalled("UploadManagerView", "uploadLocalPhotoPath");
    }
    void cancelUploadItems(const std::vector<std::string>&) override
    {
        app_views::notInstalled("UploadManagerView", "cancelUploadItems");
    }
    void cancelAllUploadItems() override { app_views::notInstalled("UploadManagerView", "cancelAllUploadItems"); }
};

// Until the share managers install their view: nothing handled.
class UninstalledShareManager final : public ShareManagerView {
public:
    // False means "not mine", so a caller that asks several handlers in turn can go on to the next
    // one.
    bool handleOpenURL(const fw::URL&, const std::optional<std::string>&, const fw::Value&) override
    {
        app_views::notInstalled("ShareManagerView", "handleOpenURL");
        return false;
    }
};

// Until the e-mail share manager installs itself.
class UninstalledEmailShareManager final : public EmailShareManagerView {
public:
    void cleanShareFolderAtLaunch() override
    {
        app_views::notInstalled("EmailShareManagerView", "cleanShareFolderAtLaunch");
    }
    // Removes nothing: the completion gets 0 and the answer is false.
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>&,
                                    const std::optional<std::vector<std::string>>&,
                                    const std::function<void(int32_t removed)>& completion) override
    {
        app_views::notInstalled("EmailShareManagerView", "photoSharingDeleteFileList");
        // The completion runs before the function returns false. A caller that reacts both to the
        // completion and to the answer sees the refusal twice, first as 0 removed and then as
        // false.
        if (completion) {
            completion(0);
        }
        return false;
    }
};

// Until the download queue installs itself: nothing is queued or known.
class UninstalledDownloadManager final : public DownloadManagerView {
public:
    // The completion is dropped without a call and false is the entire answer. Clean-up for a
    // download that did not start therefore belongs at the call and not in the completion.
    bool downloadURL(const VQDownloadRequestItem&, DownloadCompletion) override
    {
        app_views::notInstalled("DownloadManagerView", "downloadURL");
        return false;
    }
    std::optional<fw::URL> isFileDownloadedByObjectId(const std::string&) override
    {
        app_views::notInstalled("DownloadManagerView", "isFileDownloadedByObjectId");
        return std::nullopt;
    }
    // Null and the empty lists of this class mean "nothing known about this object"; they do not
    // say that a file is absent from the disk.
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string&) override
    {
        app_views::notInstalled("DownloadManagerView", "getVQDownloadItemByObjectID");
        return nullptr;
    }
    void deleteFileByObjectIds(const std::vector<std::string>&) override
    {
        app_views::notInstalled("DownloadManagerView", "deleteFileByObjectIds");
    }
    void setDownloadPriorityQueue(int32_t, int32_t) override
    {
        app_views::notInstalled("DownloadManagerView", "setDownloadPriorityQueue");
    }
    void resumeDownload() override { app_views::notInstalled("DownloadManagerView", "resumeDownload"); }
    void removeAllCache(bool) override { app_views::notInstalled("DownloadManagerView", "removeAllCache"); }
    void cleanAllData() override { app_views::notInstalled("DownloadManagerView", "cleanAllData"); }
    void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>&) override
    {
        app_views::notInstalled("DownloadManagerView", "downloadVQDownloadRequestItems");
    }
    std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t) override
    {
        app_views::notInstalled("DownloadManagerView", "getVQDownloadItemsByPriority");
        return {};
    }
    void cancelDownloadForObjectIds(const std::vector<std::string>&) override
    {
        app_views::notInstalled("DownloadManagerView", "cancelDownloadForObjectIds");
    }
    void deleteFileByObjectId(const std::string&) override
    {
        app_views::notInstalled("DownloadManagerView", "deleteFileByObjectId");
    }
    void setSuspended(bool, int32_t) override { app_views::notInstalled("DownloadManagerView", "setSuspended"); }
    // Matches getVQDownloadItemsByPriority, which lists no items: for any priority the count is 0,
    // so a caller that waits for the queue to drain is done at once.
    uint32_t getActiveCountWithPriority(int32_t) override
    {
        app_views::notInstalled("DownloadManagerView", "getActiveCountWithPriority");
        return 0;
    }
};

// One view's slot: the installed object, else the one stand-in. The slot
// holds both and is never destroyed: screens and singletons of every library
// still ask their views in destructors that run after main returned, in
// whatever order the statics end.
template <class View, class StandIn>
class Slot {
public:
    std::shared_ptr<View> get()
    {
        // The slot is read once into a local pointer, and that same pointer is tested and
        // returned. If it were read a second time for the return, an install of null on another
        // thread in between could make the answer null.
        if (std::shared_ptr<View> view = installed_.get()) {
            return view;
        }
        return standIn_;
    }
    void install(std::shared_ptr<View> view) { installed_.set(std::move(view)); }

private:
    // Install and get may run on different threads, so the pointer is exchanged as a whole through
    // the atomic holder. The lock-step ends there: the calls on the object itself are not ordered
    // by the slot.
    fw::Atomic<std::shared_ptr<View>> installed_;
    const std::shared_ptr<View> standIn_ = std::make_shared<StandIn>();
};

// There is one slot per pair of View and StandIn. Asking with the same View but another StandIn
// would give a second, separate slot, in which an installed object would not be found.
template <class View, class StandIn>
Slot<View, StandIn>& slot()
{
    // The language runs this once, at the first use, even when threads arrive together, so it does
    // not matter which library asks first. Just the pointer is a static; the object made with new
    // has no destructor run at exit, and get keeps working while other statics end.
    static Slot<View, StandIn>* const instance = new Slot<View, StandIn>();
    return *instance;
}

} // namespace

#define APP_VIEW_SLOT(View, StandIn, getter, installer)                                                                \
    std::shared_ptr<View> AppViews::getter()                                                                           \
    {                                                                                                                  \
        return slot<View, StandIn>().get();                                                                            \
    }                                                                                                                  \
    void AppViews::installer(std::shared_ptr<View> view)                                                               \
    {                                                                                                                  \
        slot<View, StandIn>().install(std::move(view));                                                                \
    }

bool PhotoManagerView::makeAvailableOfflineForPhotos(const PhotoList&, bool)
{
    app_views::notInstalled("PhotoManagerView", "makeAvailableOfflineForPhotos");
    return false;
}

void PhotoManagerView::makeUnavailableOfflineForPhoto(const std::shared_ptr<VQLPhoto>&)
{
    app_views::notInstalled("PhotoManagerView", "makeUnavailableOfflineForPhoto");
}

void PhotoManagerView::cancelDownloadPhoto(const std::shared_ptr<VQLPhoto>&)
{
    app_views::notInstalled("PhotoManagerView", "cancelDownloadPhoto");
}

void PhotoManagerView::cancelDownloadPhotos(const PhotoList&)
{
    app_views::notInstalled("PhotoManagerView", "cancelDownloadPhotos");
}

// False says that nothing was cancelled. The two cancel members above have no answer, so for them
// the report is the only trace.
bool PhotoManagerView::cancelAllDownloadPhotos()
{
    app_views::notInstalled("PhotoManagerView", "cancelAllDownloadPhotos");
    return false;
}

int32_t AppShellView::currentPlayType() const
{
    app_views::notInstalled("AppShellView", "currentPlayType");
    return 0;
}

void AppShellView::setCurrentPlayType(int32_t)
{
    app_views::notInstalled("AppShellView", "setCurrentPlayType");
}

// None leaves the choice of a text to the caller; the album is not looked at, even if it has a
// name of its own.
std::optional<std::string> PhotoHandlerView::getAlbumNameFromAlbum(const std::shared_ptr<VQLAlbum>&)
{
    app_views::notInstalled("PhotoHandlerView", "getAlbumNameFromAlbum");
    return std::nullopt;
}

std::shared_ptr<fw::ui::CollectionViewCell>
dequeuePlainListCell(const std::shared_ptr<fw::ui::CollectionView>& collection, const fw::ui::IndexPath& indexPath)
{
    // Without a collection view there is nothing to register with or to dequeue from. The null
    // goes back to the caller, which has to check it before it fills the cell.
    if (!collection) {
        return nullptr;
    }
    // Registered at every ask: the same cell kind each time.
    collection->registerClass([] { return fw::ui::create<PlainListCell>(); }, kListCellId);
    // Must come after the registration, as a collection view can only hand out cells of a
    // registered identifier. The cell may be a new one or one scrolled out of view, and is typed
    // as the base class; the caller casts it to ListCell to reach the labels and the picture, and
    // sets them anew.
    return collection->dequeueReusableCell(kListCellId, indexPath);
}

APP_VIEW_SLOT(AppFacadePort, UninstalledFacade, facade, installFacade)
APP_VIEW_SLOT(AppEngineManagerPort, UninstalledEngineManager, engineManager, installEngineManager)
APP_VIEW_SLOT(AppShellView, UninstalledAppShell, appShell, installAppShell)
APP_VIEW_SLOT(VistrelManagerView, UninstalledVistrelManager, vistrelManager, installVistrelManager)
APP_VIEW_SLOT(PhotoStoreView, UninstalledPhotoStore, photoStore, installPhotoStore)
APP_VIEW_SLOT(CloudPhotoManagerView, UninstalledCloudPhotoManager, cloudPhotoManager, installCloudPhotoManager)
APP_VIEW_SLOT(PhotoManagerView, UninstalledPhotoManager, photoManager, installPhotoManager)
APP_VIEW_SLOT(ContentScreenFactory, UninstalledContentScreens, contentScreens, installContentScreens)
APP_VIEW_SLOT(OnboardingPageFactory, UninstalledOnboardingPages, onboardingPages, installOnboardingPages)
APP_VIEW_SLOT(PasswordChangeDialogFactory, UninstalledPasswordChangeDialogs, passwordChangeDialogs,
              installPasswordChangeDialogs)
APP_VIEW_SLOT(AssetsManagerView, UninstalledAssetsManager, assetsManager, installAssetsManager)
APP_VIEW_SLOT(PhotoHandlerView, UninstalledPhotoHandler, photoHandler, installPhotoHandler)
APP_VIEW_SLOT(DownloadManagerView, UninstalledDownloadManager, downloadManager, installDownloadManager)
APP_VIEW_SLOT(UploadManagerView, UninstalledUploadManager, uploadManager, installUploadManager)
APP_VIEW_SLOT(ShareManagerView, UninstalledShareManager, shareManager, installShareManager)
APP_VIEW_SLOT(EmailShareManagerView, UninstalledEmailShareManager, emailShareManager, installEmailShareManager)
APP_VIEW_SLOT(CastManagerView, CastManagerView, castManager, installCastManager)
APP_VIEW_SLOT(PlayToManagerView, UninstalledPlayToManager, playToManager, installPlayToManager)
APP_VIEW_SLOT(ViewerFactory, ViewerFactory, viewers, installViewers)
APP_VIEW_SLOT(SlideshowManagerView, SlideshowManagerView, slideshowManager, installSlideshowManager)

#undef APP_VIEW_SLOT

void AppViews::resetForTesting()
{
    installFacade(nullptr);
    installEngineManager(nullptr);
    installAppShell(nullptr);
    installVistrelManager(nullptr);
    installPhotoStore(nullptr);
    installCloudPhotoManager(nullptr);
    installPhotoManager(nullptr);
    installContentScreens(nullptr);
    installOnboardingPages(nullptr);
    installPasswordChangeDialogs(nullptr);
    installAssetsManager(nullptr);
    installPhotoHandler(nullptr);
    installDownloadManager(nullptr);
    installUploadManager(nullptr);
    installShareManager(nullptr);
    installEmailShareManager(nullptr);
    installCastManager(nullptr);
    installPlayToManager(nullptr);
    installViewers(nullptr);
    installSlideshowManager(nullptr);
    // Comes last: an object that loses its final owner above may ask other views in its
    // destructor, and a report raised by that has to come before this reset, not after it.
    app_views::resetNotInstalledForTesting();
}

// Null instead of an empty placeholder as for the main tabs, so the caller must test the answer
// before it presents it. The photos passed in are not kept.
std::shared_ptr<fw::ui::ViewController>
ContentScreenFactory::makeAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>&, bool)
{
    app_views::notInstalled("ContentScreenFactory", "makeAddAlbumPicker");
    return nullptr;
}

// Volume 0 is also a real setting, so the answer cannot be told from a muted device. An installed
// shell that does not override this member gives the same 0.
float AppShellView::systemVolume() const
{
    app_views::notInstalled("AppShellView", "systemVolume");
    return 0.0f;
}
// False means that no wake-up was sent, so a caller need not start waiting for the PC to come
// online.
bool AppEngineManagerPort::remoteWakeUpCloudPC(const VQDevice&)
{
    app_views::notInstalled("AppEngineManagerPort", "remoteWakeUpCloudPC");
    return false;
}

// None also when a content URL was passed: the input is not returned as its own public form, so
// the caller cannot mistake a local address for one that works elsewhere.
std::optional<std::string> AppEngineManagerPort::getPublicUrlWithContentUrl(const std::optional<std::string>&,
                                                                            const std::optional<std::string>&,
                                                                            const std::optional<std::string>&)
{
    app_views::notInstalled("AppEngineManagerPort", "getPublicUrlWithContentUrl");
    return std::nullopt;
}

// Like the detail screens that follow, this one answers null from its default body. Pushing the
// result without a test would hand a null controller to the navigation stack.
std::shared_ptr<fw::ui::ViewController> ContentScreenFactory::makeAllPhotoAddToAlbum(const std::string&)
{
    app_views::notInstalled("ContentScreenFactory", "makeAllPhotoAddToAlbum");
    return nullptr;
}

std::shared_ptr<fw::ui::ViewController> ContentScreenFactory::makeMyAlbumsDetail(const std::shared_ptr<VQLAlbum>&)
{
    app_views::notInstalled("ContentScreenFactory", "makeMyAlbumsDetail");
    return nullptr;
}

std::shared_ptr<fw::ui::ViewController> ContentScreenFactory::makeSWMDetail(const std::shared_ptr<VQLAlbum>&)
{
    app_views::notInstalled("ContentScreenFactory", "makeSWMDetail");
    return nullptr;
}

std::shared_ptr<fw::ui::ViewController> ContentScreenFactory::makeSBMDetail(const std::shared_ptr<VQLAlbum>&)
{
    app_views::notInstalled("ContentScreenFactory", "makeSBMDetail");
    return nullptr;
}

// The thumbnail callback is dropped, so a grid cell keeps its placeholder picture. As
// getCachedThumbnailByPhoto answers null too, a manager that overrides neither shows no thumbnails
// at all.
void PhotoManagerView::getThumbnailByPhoto(const std::shared_ptr<VQLPhoto>&, int32_t, const ThumbnailRequestCallback&)
{
    app_views::notInstalled("PhotoManagerView", "getThumbnailByPhoto");
}

// ---- The viewer and the slideshow coordinator until they are installed -------

std::shared_ptr<PhotoViewerScreen> ViewerFactory::makeViewer(const std::shared_ptr<VQLPhotoDataSource>&, int32_t)
{
    // Neither the data source nor the start position is used, and no reference to the source is
    // kept. Null tells the caller to stay on the grid.
    app_views::notInstalled("ViewerFactory", "makeViewer");
    return nullptr;
}

namespace {
// Keeps the class name of the reports in one place for the members below. Those that return
// something add their own empty answer after the call.
void slideshowUninstalled(const char* member)
{
    app_views::notInstalled("SlideshowManagerView", member);
}
} // namespace

// The observer is not recorded, so it hears of no slideshow, and removing it later is harmless.
// Observers added before installSlideshowManager have to be added again to the installed object.
void SlideshowManagerView::addSlideshowRegister(const std::shared_ptr<SlideshowObserver>&)
{
    slideshowUninstalled("addSlideshowRegister");
}
void SlideshowManagerView::removeSlideshowRegister(const std::shared_ptr<SlideshowObserver>&)
{
    slideshowUninstalled("removeSlideshowRegister");
}
// The signal is not counted or passed on, so a slideshow that moves ahead once its observers are
// done does not move from here.
void SlideshowManagerView::slideshowRegisterActionIsDone(const std::shared_ptr<SlideshowObserver>&)
{
    slideshowUninstalled("slideshowRegisterActionIsDone");
}
void SlideshowManagerView::startTimerOnce()
{
    slideshowUninstalled("startTimerOnce");
}
void SlideshowManagerView::stop()
{
    slideshowUninstalled("stop");
}
void SlideshowManagerView::removeAllObservers()
{
    slideshowUninstalled("removeAllObservers");
}
// None in every case, also right after setPlaylist, since the default bodies store nothing. None
// means "no playlist", as opposed to a playlist without photos.
std::optional<SlideshowManagerView::Playlist> SlideshowManagerView::playlist()
{
    slideshowUninstalled("playlist");
    return std::nullopt;
}
void SlideshowManagerView::setPlaylist(const std::optional<Playlist>&)
{
    slideshowUninstalled("setPlaylist");
}
// Stays 0 whatever setIndex was given. As 0 is also the first position of a list, check playlist()
// before using the index to pick a photo.
int32_t SlideshowManagerView::index()
{
    slideshowUninstalled("index");
    return 0;
}
void SlideshowManagerView::setIndex(int32_t)
{
    slideshowUninstalled("setIndex");
}
// False even after startTimerOnce, because no timer is started. Screens that hide their controls
// during a slideshow therefore keep them visible.
bool SlideshowManagerView::isSlideshowing()
{
    slideshowUninstalled("isSlideshowing");
    return false;
}
