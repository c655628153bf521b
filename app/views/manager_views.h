// The application's narrow views of the download, upload, sharing and cast
// managers: what the shell calls of them. Each member is added by its first
// caller. Until a manager is installed (in tests, or a call early in the
// launch) its view answers as failed, through notInstalled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw_url.h"
#include "fw_value.h"

namespace fw::ui {
class ActionSheet;
class BarButtonItem;
class Button;
class View;
class ViewController;
} // namespace fw::ui

class VQLAlbum;
class VQLPhoto;

namespace app_views {
// The one answer of a view whose manager is not installed: it logs
// "<view>::<member>: called before its manager is installed; answered as
// failed" the first time this process asks that member, and the member then
// answers as failed (false, none, nothing done).
void notInstalled(const char* view, const char* member);
// Forgets which members were logged.
void resetNotInstalledForTesting();
} // namespace app_views

// Posted by the download queue (the manager as sender) when a download ends,
// on the download's own thread. User info: "objectId", "remoteURL",
// "filePath", "requestCode", "error" (only on failure), "priority" (-4, 0,
// 4), "offline" (the file lies in the queue's offline folder),
// "contentSize".
inline constexpr const char* QXNotificationOnComplete = "QXNotificationOnComplete";
// Posted at most once per tens step of a download's percentage, on the
// download's thread: "objectId", "remoteURL", "filePath", "requestCode",
// "progress" (decimal text), "priority".
inline constexpr const char* QXNotificationOnProgressUpdate = "QXNotificationOnProgressUpdate";
// A connection or file-write failure, before its completion: "objectId",
// "remoteURL", "filePath", "requestCode", "error".
inline constexpr const char* QXNotificationOnError = "QXNotificationOnError";

// One entry of the download queue, a copy taken when asked. Status: -1
// marked complete but its file is missing or short, 0 downloading, 1
// complete, 2 paused, 3 queued, 5 failed. The stored URL of a local-service
// file keeps no port.
struct VQDownloadItem {
    std::string objectId;
    int32_t status = 0;
    std::optional<std::string> filePath;
    int32_t priority = 0;
    int32_t progress = 0;
    std::string url = {};
    bool offline = false;
    int64_t contentSize = 0;
    std::optional<int64_t> primaryKey = std::nullopt;
};

// One download handed to the queue: the file's URL text, the object id, kept
// offline (not a cache entry) or not, priority -4, 0 or 4; without a file
// name the queue derives one from the URL; no extra header when none.
struct VQDownloadRequestItem {
    std::optional<std::string> url;
    std::string objectId;
    bool offline = false;
    int32_t priority = 0;
    std::optional<std::string> fileName;
    std::optional<std::vector<std::pair<std::string, std::string>>> extraHeader;
    uint64_t contentSize = 0;
    std::optional<std::string> requestCode;
};

// Called once when a download ends: the file's URL, or none when it failed.
// A cancelled download calls nothing.
using DownloadCompletion = std::function<void(std::optional<fw::URL> fileURL)>;

class DownloadManagerView {
public:
    virtual ~DownloadManagerView() = default;
    // Queues the request (its URL text, object id, file name, offline flag,
    // priority and request code) and answers through the completion: at
    // once on the caller's thread when a complete file of that object id is
    // already held, else on the download's thread. False, with no answer,
    // when the request was refused (no URL).
    virtual bool downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion) = 0;
    // The file of the complete download of that object id while it is on
    // the device; none.
    virtual std::optional<fw::URL> isFileDownloadedByObjectId(const std::string& objectId) = 0;
    // The entry of that object id in the high, normal or low queue; none.
    virtual std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string& objectId) = 0;
    // Removes the downloads and kept files of those object ids.
    virtual void deleteFileByObjectIds(const std::vector<std::string>& objectIds) = 0;
    // Priority -4 low, 0 normal, 4 high; the policy decides when the queue
    // resumes by itself.
    virtual void setDownloadPriorityQueue(int32_t priority, int32_t policy) = 0;
    virtual void resumeDownload() = 0;
    virtual void removeAllCache(bool offline) = 0;
    virtual void cleanAllData() = 0;
    // Queues the requests, in order.
    virtual void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items) = 0;
    // The entries of one priority, oldest first.
    virtual std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t priority) = 0;
    virtual void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds) = 0;
    virtual void deleteFileByObjectId(const std::string& objectId) = 0;
    // Suspends or resumes the downloads of one priority.
    virtual void setSuspended(bool suspended, int32_t priority) = 0;
    // The entries of one priority not complete yet (failed ones count).
    virtual uint32_t getActiveCountWithPriority(int32_t priority) = 0;
    // Cancels every queued or running download of that priority.
    virtual void cancelAllDownloadsWithPriority(int32_t /*priority*/) {}
};

// The cast (play-to) controller as the content screens and the viewer reach
// it. Main thread only. Until the controller is installed each member logs
// "called before its manager is installed" once: nothing is known, nothing plays, nothing is cast.
class CastManagerView {
public:
    using PhotoList = std::vector<std::shared_ptr<VQLPhoto>>;
    virtual ~CastManagerView() = default;
    // Starts looking for play-to targets and following their reports.
    virtual void startService();

    // ---- state
    // True while at least one play-to target is known.
    virtual bool connectStatus();
    // 0 stopped, 1 playing, 2 paused.
    virtual int32_t playbackStatus();
    // 0 nothing, 1 a photo, 2 a video, 3 a slideshow.
    virtual int32_t castStatus();
    // The photo now on the target; none.
    virtual std::shared_ptr<VQLPhoto> getNowPlayPhoto();
    // The photos being cast and the index of the one on the target.
    virtual PhotoList datasource();
    virtual void setDatasource(const PhotoList& photos);
    virtual int32_t currentIndex();
    virtual void setCurrentIndex(int32_t index);
    // The cast video's position and duration, seconds.
    virtual double streamPosition();
    virtual void setStreamPosition(double seconds);
    virtual double streamDuration();
    virtual void setStreamDuration(double seconds);
    // The friendly name of the cast device chosen in the play-to layer;
    // none while playing on this device.
    virtual std::optional<std::string> getCurrentDeviceName();

    // ---- the views
    // A new 32 x 32 play-to button, selected while a target is chosen; the
    // caller sets its action. None until the controller is built.
    virtual std::shared_ptr<fw::ui::Button> getCastButton();
    // While a target is chosen and plays: a new animated now-playing button.
    virtual std::shared_ptr<fw::ui::Button> getNowPlayToButton();
    // The target chooser; the caller sets its delegate and shows it.
    virtual std::shared_ptr<fw::ui::ActionSheet> getCastDevicesListActionSheet();
    // Handles a dismissed chooser; false for any other sheet.
    virtual bool handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex);
    // The same choice at the moment the button is tapped; false for any
    // other sheet.
    virtual bool handleCastActionSheetClickedButtonAtIndex(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                           int64_t buttonIndex);
    // While a target is chosen: a new "Now Playing on" strip.
    virtual std::shared_ptr<fw::ui::View> getIndicatorView();

    // ---- playing
    // Casts the photo from the current stream position (whole seconds), or
    // from the start.
    virtual void playPhoto(const std::shared_ptr<VQLPhoto>& photo);
    virtual void playPhoto(const std::shared_ptr<VQLPhoto>& photo, double position);
    virtual void stopPlay();
    virtual void pausePlay();
    virtual void resumePlay();
    virtual void setVideoPosition(double seconds);
    virtual void startPlaySlideShow();
    virtual void stopPlaySlideShow();
};

// Posted by the upload queue (the manager as sender) on the upload's own
// thread. Progress: "ZOBJECTID", "VQUploadPropertyLocalPath",
// "VQUploadPropertyProgress" (0-100). Error, before its completion:
// "ZOBJECTID", "ZLOCALFILEPATH", "VQUploadPropertyError". Completion:
// "ZOBJECTID", "VQUploadPropertyLocalPath", and "VQUploadPropertyError" on
// failure only. The database change carries nothing.
inline constexpr const char* VQNotificationOnUploadProgressUpdate = "VQNotificationOnUploadProgressUpdate";
inline constexpr const char* VQNotificationOnUploadError = "VQNotificationOnUploadError";
inline constexpr const char* VQNotificationOnUploadComplete = "VQNotificationOnUploadComplete";
inline constexpr const char* VQNotificationUploadDatabaseChange = "VQNotificationUploadDatabaseChange";
inline constexpr const char* kVQUploadKeyObjectId = "ZOBJECTID";
inline constexpr const char* kVQUploadKeyLocalFilePath = "ZLOCALFILEPATH";
inline constexpr const char* kVQUploadPropertyLocalPath = "VQUploadPropertyLocalPath";
inline constexpr const char* kVQUploadPropertyProgress = "VQUploadPropertyProgress";
inline constexpr const char* kVQUploadPropertyError = "VQUploadPropertyError";

class UploadManagerView {
public:
    virtual ~UploadManagerView() = default;
    // Queues one upload of the local file (its URL text) into the album on
    // the personal-storage PC; type 1 a photo, any other a file sent as it
    // is. It is followed through the progress, error and completion
    // notifications.
    virtual void uploadLocalPhotoPath(const std::string& localPath, const std::optional<std::string>& fileName,
                                      const std::optional<std::string>& albumName,
                                      const std::optional<std::string>& albumID, int32_t type) = 0;
    // Cancels the waiting or running uploads of those local paths only.
    virtual void cancelUploadItems(const std::vector<std::string>& localPaths) = 0;
    // Cancels and forgets every upload.
    virtual void cancelAllUploadItems() = 0;
};

class ShareManagerView {
public:
    virtual ~ShareManagerView() = default;
    // A URL other than a file that another application handed over: the
    // social kit's answer whether it took it.
    virtual bool handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                               const fw::Value& annotation) = 0;

    // Prepares the photos and presents the system share sheet on the screen
    // (anchored on the bar item on a tablet when one is given); the
    // completion is told whether a share was made. Until the share-sheet
    // coordinator is built: "called before its manager is installed", no completion.
    virtual void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                            const std::shared_ptr<fw::ui::ViewController>& presenter,
                            const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                            const std::function<void(bool shared)>& completion);
    // Dismisses the open mail, print or open-in pop-over, if any.
    virtual void dismissShareMenu();
};

class EmailShareManagerView {
public:
    virtual ~EmailShareManagerView() = default;
    // Removes e-mail-shared photos of one kind: photos shared with the user
    // are deleted, photos the user shared are unshared for the recipients
    // (none or an empty list refuses them). Blocks for the client's calls;
    // the completion runs once, before the call returns, with the number of
    // photos fully removed. True when every photo was removed.
    virtual bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                            const std::optional<std::vector<std::string>>& recipients,
                                            const std::function<void(int32_t removed)>& completion) = 0;

    // Every photo of every album removed: shared-by-me albums' photos are
    // unshared for their recipients, shared-with-me albums' photos deleted.
    // The completion gets the number of albums whose photos were all
    // removed; true when every album was. Until the manager is built: false
    // and no completion.
    virtual bool unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                    const std::function<void(int32_t removed)>& completion);
    virtual bool unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                    const std::function<void(int32_t removed)>& completion);

    // Empties the private share folder of the copies an earlier run left
    // behind (a cancel, a failure, a killed process); called once at launch.
    virtual void cleanShareFolderAtLaunch() = 0;

    // The e-mail album share screen over the photos: page type 0 shares them
    // with no preset recipients, 3 edits the share list of the recipients.
    // The caller pushes it. Until the screen is built: none.
    virtual std::shared_ptr<fw::ui::ViewController>
    makeShareScreen(const std::optional<std::vector<std::string>>& recipients,
                    const std::vector<std::shared_ptr<VQLPhoto>>& photos, int32_t pageType);
    // The e-mail share screen that shares whole albums (their photos filled).
    virtual std::shared_ptr<fw::ui::ViewController>
    makeShareAlbumScreen(const std::vector<std::shared_ptr<VQLAlbum>>& albums);

    // The share screen's runs. (stop flag, photo or none, status 0 failed,
    // 1 succeeded, 2 cancelled, 3 started); false, with no report, without
    // photos or recipients. Until the manager is built: false.
    using ShareReport =
        std::function<void(std::atomic<bool>* stop, const std::shared_ptr<VQLPhoto>& photo, int32_t status)>;
    virtual bool sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                             const std::optional<std::vector<std::string>>& emails, bool createAlbum,
                             const std::optional<std::string>& albumName, const std::optional<std::string>& albumId,
                             const ShareReport& callback);
    // Photos shared already, shared with more recipients: (stop flag, 1 or 0).
    using StoredShareReport = std::function<void(std::atomic<bool>* stop, int32_t status)>;
    virtual bool shareStoredPhotos(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                   const std::vector<std::string>& emails, const StoredShareReport& callback);
};
