// One process-wide slot per application singleton that other libraries
// call: the class's own issue installs it, and until then the getter answers
// a stand-in that logs "called before its manager is installed" once per member and answers a
// negative code, an error or an empty value. The same slots hold the ports
// to the client layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_ports.h"
#include "fw_date.h"
#include "fw_assets.h"
#include "fw_ui_geometry.h"
#include "fw_url.h"
#include "manager_views.h"
#include "photo_order.h"
#include "photo_page_views.h"
#include "play_to_manager_view.h"
#include "viewer_views.h"

namespace fw::ui {
class CollectionView;
class CollectionViewCell;
class ImageView;
class Label;
class ViewController;
struct IndexPath;
} // namespace fw::ui
class VQLAlbum;
class VQLPhoto;
class VQLShareGroup;
class VQLMultiPictureObject;

// Whoever receives the picture the system camera takes. There is no camera
// here: the picker is asked for and recorded, never shown.
class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
};

// The application delegate's state as the rest of the application reads it.
class AppShellView {
public:
    virtual ~AppShellView() = default;
    // 0 no network, 1 mobile only and not allowed, 2 mobile allowed, 3 Wi-Fi.
    virtual int32_t networkStatus() const = 0;
    // Status 2 or 3: transfers may run now.
    virtual bool canUseMobileNetwork() const = 0;
    // The PC's connection state: 1 offline or no PC, 2 online, 3 standby.
    virtual int32_t cloudPCConnectionStatus() const = 0;
    // The system version as a float (7.1 is 7.1).
    virtual float osVersion() const = 0;
    virtual bool debugFlag() const = 0;
    virtual void setDebugFlag(bool on) = 0;
    virtual void startMonitoringSignificantLocationChanges() = 0;
    virtual void stopMonitoringSignificantLocationChanges() = 0;

    // The family's modal alert with texts already localised: the cancel
    // button (when given) first, then the others; a tap only closes it.
    virtual void showAlertView(const std::optional<std::string>& title, const std::optional<std::string>& message,
                               const std::optional<std::string>& cancelButtonTitle,
                               const std::vector<std::string>& otherButtonTitles) = 0;
    // The error alerts every library shows the same way: no network, the PC
    // out of reach, no room for a camera picture, no access to the camera.
    virtual void showYourConnectionIsLost() = 0;
    virtual void showCannotConnectToYourCloudPc() = 0;
    virtual void showNoFreeSpace() = 0;
    virtual void showAccessCameraAlert() = 0;
    // Presents the system camera's picker from the controller, animated.
    virtual void presentCameraPicker(std::shared_ptr<ImagePickerControllerDelegate> delegate,
                                     std::shared_ptr<fw::ui::ViewController> controller) = 0;

    // The client layer has reported the end of its launch.
    virtual bool isYUBDidFinishLaunch() const = 0;
    // What the viewer plays: 1 a video (also on a cast target), 2 a
    // slideshow, 0 nothing. Until the delegate answers it: 0, and a set is
    // dropped.
    virtual int32_t currentPlayType() const;
    virtual void setCurrentPlayType(int32_t type);
    // The system output volume, 0.0 to 1.0, as the audio session last told;
    // 0 until the delegate answers.
    virtual float systemVolume() const;
};

// The automatic backup's manager, as the preference keys and the shell reach
// it.
class VistrelManagerView {
public:
    virtual ~VistrelManagerView() = default;
    // Stores the backup start time (none removes it).
    virtual void setVistrelInitialTime(std::optional<fw::Date> date) = 0;
    // Makes sure the manager exists (its queue and store start with it).
    virtual void defaultVistrelManager() = 0;
    // With backup on and the client launched: stamps the start time when
    // none is stored and scans for newer photos on the manager's queue.
    virtual std::optional<fw::Date> checkVistrelInitalTime() = 0;
    // Sign-out: counts, lists, start time, known assets and upload rows reset.
    virtual void resetUserDatebase() = 0;
    // Refuses new work, cancels the scan and the upload worker and waits for
    // both to end; startUploads() lets work start again.
    virtual void stopUploads() = 0;
    virtual void startUploads() = 0;
    // Photos still to back up: the engine's pending and failed counts and
    // both waiting lists.
    virtual int64_t getUploadingPhotosCount() = 0;
    // The last completed backup upload, or none.
    virtual std::optional<fw::Date> lastBackupDate() = 0;
    // Queues the photo for the backup's upload; whether it was queued.
    virtual bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo) = 0;
    // Wakes the upload worker when items wait.
    virtual void signalUploadQueue() = 0;

    // A library change: with backup running, marks that new photos may
    // exist and checks as checkVistrelInitalTime() does.
    virtual void updateUploadPhotos() = 0;
    // The moment the backup stamps as its start time.
    virtual fw::Date getCurrentDate() = 0;
};

// The photo facade, as the shell and the screens reach it: every list the
// screens show, whatever its source. Its queries answer on the caller's
// thread before they return.
class PhotoManagerView {
public:
    virtual ~PhotoManagerView() = default;
    using PhotoList = std::vector<std::shared_ptr<VQLPhoto>>;
    using AlbumList = std::vector<std::shared_ptr<VQLAlbum>>;
    // Called several times for one request, the last time with *stop set; a
    // callee that sets it receives no further call. Photos null and position
    // 2147483647 when the catalogue cannot be read.
    using PhotoBatchCallback = std::function<void(PhotoList* photos, int32_t position, bool* stop)>;
    // Called once, *finished holding true; items null when there are none to
    // tell (no album, the catalogue unreadable).
    using PhotoListCallback = std::function<void(bool* finished, PhotoList* items)>;
    using AlbumListCallback = std::function<void(bool* finished, AlbumList* items)>;

    // Empties the in-memory image caches.
    virtual void clearImageCache() = 0;

    // The Photos tab: the catalogue's photos in batches. "Online only" hands
    // the catalogue its offline-only switch: true lists only the photos whose
    // copy is on the device. The place filter is accepted and not applied.
    // The short form lists oldest first, unfiltered, whatever its sort value.
    virtual void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                                    const std::optional<std::string>& placeFilter,
                                    const PhotoBatchCallback& completion) = 0;
    virtual void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const PhotoBatchCallback& completion) = 0;
    // The album screens: the cloud albums of getAlbums(sortValue), whose
    // hide-online setting decides; the other arguments are not used (the
    // short form sorts by value 0).
    virtual void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                                    const std::optional<std::string>& placeFilter,
                                    const AlbumListCallback& completion) = 0;
    virtual void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const AlbumListCallback& completion) = 0;
    // The cloud albums without photos, offline only exactly when the user
    // hides online content; none when the catalogue answers none.
    virtual std::optional<AlbumList> getAlbums(int32_t sortValue) = 0;
    // One cloud album's photos: newest first for sort value 0, oldest first
    // for every other; the album-only form oldest first, unfiltered.
    virtual void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue, bool onlineOnly,
                                  const std::optional<std::string>& dateFilter,
                                  const std::optional<std::string>& placeFilter,
                                  const PhotoListCallback& completion) = 0;
    virtual void getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue, bool onlineOnly,
                                  const PhotoListCallback& completion) = 0;
    virtual std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) = 0;
    // One camera-roll group's photos, newest first, videos left out.
    virtual void getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>& album, const PhotoListCallback& completion) = 0;
    // The stamp of the last completed refresh of sync feature 1, 60, 81 or
    // 82; 0 when never, and for any other number.
    virtual double getRefreshTimeForSyncFeature(int32_t feature) = 0;
    // Month keys: of all photos newest first; of one cloud album, one
    // shared-with-me and one shared-by-me album oldest first.
    using DateFilterList = std::vector<std::string>;
    virtual std::optional<DateFilterList> getAllPhotoDateFilters() = 0;
    virtual std::optional<DateFilterList> getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId) = 0;
    virtual std::optional<DateFilterList> getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId,
                                                                             const std::string& shareAccount) = 0;
    virtual std::optional<DateFilterList> getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId) = 0;
    // Sets the photo's download status, progress and local URL from its
    // low-priority download.
    virtual void getDownloadStatus(const std::shared_ptr<VQLPhoto>& photo) = 0;

    // Handed on to the catalogue and the download queue. A null photo or
    // list answers false and hands nothing on.
    virtual bool downloadPhotos(const PhotoList& photos) = 0;
    virtual bool downloadPhotos(const PhotoList& photos, bool highPriority) = 0;
    virtual bool downloadPhoto(const std::shared_ptr<VQLPhoto>& photo) = 0;
    virtual bool downloadPhoto(const std::shared_ptr<VQLPhoto>& photo, bool highPriority) = 0;
    virtual void refreshAllPhotoPage() = 0;
    virtual void refreshSWMPage() = 0;
    virtual void refreshSBMPage() = 0;
    virtual void refreshPhotos() = 0;
    // Cancels the catalogue's downloading photos; the completion gets them.
    virtual void cancelDownloadingPhotos(const std::function<void(const PhotoList& photos)>& completion) = 0;
    // Suspends (true) or resumes the low-priority downloads.
    virtual void pauseAllDownload(bool pause) = 0;
    // Kept copies queued at high (4) or low (-4) priority; the photos get
    // status 1. Until the facade answers them: "called before its manager is installed", false.
    virtual bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority);
    // The kept copy of a cloud photo or video goes; status 0.
    virtual void makeUnavailableOfflineForPhoto(const std::shared_ptr<VQLPhoto>& photo);
    // Unless the photo is downloaded (status 3): cancelled, status 0.
    virtual void cancelDownloadPhoto(const std::shared_ptr<VQLPhoto>& photo);
    // The statuses are left to the caller.
    virtual void cancelDownloadPhotos(const PhotoList& photos);
    // Every downloading photo cancelled.
    virtual bool cancelAllDownloadPhotos();
    virtual bool addImportContent(const std::optional<PhotoList>& items) = 0;
    virtual bool removeImportContentByLocalFilePaths(const std::optional<std::vector<std::string>>& paths) = 0;
    // Blocks until done: cancels the photo downloads under way, marks every
    // downloaded cloud photo as not downloaded, deletes the offline copies
    // with their queue records and drops the catalogue's local photos.
    virtual void clearAllCache() = 0;
    // The device's camera roll as an album, handed to the block on the
    // photo library's delivery thread; the caller moves interface work to
    // the main queue.
    using CameraRollBlock = std::function<void(const std::shared_ptr<VQLAlbum>& album)>;
    virtual void getCameraRollAlbum(const CameraRollBlock& block) = 0;
    // The album's poster when it is in the cache, else none.
    virtual std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album) = 0;
    // The photo's thumbnail when it is in the cache already, else none (the
    // social share sheet's preview picture). None unless the photo manager
    // answers it.
    virtual std::shared_ptr<fw::ui::Image> getCachedThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo);
    // Loads or computes the album's poster and hands the album and it (none
    // when there is none) to the completion, possibly on a background
    // thread; the caller moves interface work to the main queue.
    using AlbumPosterBlock =
        std::function<void(const std::shared_ptr<VQLAlbum>& album, std::shared_ptr<fw::ui::Image> image)>;
    virtual void getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album, const AlbumPosterBlock& completion) = 0;

    // ---- Virtual albums, shares, read marks and copies to the PC ------------
    // The virtual-album edits wait for the PC's answer (up to 60 s per item),
    // so screens call them off the main queue. Each answers what the
    // catalogue answered: the new album's collection id or none; true only
    // when every item succeeded, `doneCount` (when given) receiving how many
    // albums or photos were handled.
    virtual std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) = 0;
    virtual bool addPhotos(const PhotoList& photos, const std::string& collectionId) = 0;
    virtual bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) = 0;
    virtual bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) = 0;
    virtual bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) = 0;
    // Queues each photo in the backup's upload queue, then wakes the upload
    // worker once (also for an empty list).
    virtual void saveToCloudPC(const PhotoList& photos) = 0;

    // Shared with me (an album is its sharing account and album id) and
    // shared by me (its album id alone): the groups of albums per sharing
    // account, without photos, offline only exactly when the user hides
    // online content; none when the catalogue cannot be read. The photo
    // lists are empty, never none, when it cannot; *finished holds true.
    using ShareGroupList = std::vector<std::shared_ptr<VQLShareGroup>>;
    using ShareGroupListCallback = std::function<void(bool* finished, ShareGroupList* groups)>;
    virtual std::optional<ShareGroupList> getSWMAlbums(int32_t sortValue) = 0;
    virtual void getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) = 0;
    // Sort value 0 newest first, any other oldest first; "show online only"
    // is the catalogue's offline-only switch. The short forms: newest first,
    // unfiltered, every photo.
    virtual void getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount, int32_t sortValue,
                                     bool showOnlineOnly, const std::optional<std::string>& dateFilter,
                                     const PhotoListCallback& completion) = 0;
    virtual PhotoList getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount) = 0;
    virtual std::optional<ShareGroupList> getSBMAlbums(int32_t sortValue) = 0;
    virtual void getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion) = 0;
    virtual void getPhotosInSBMAlbum(const std::string& albumId, int32_t sortValue, bool showOnlineOnly,
                                     const std::optional<std::string>& dateFilter,
                                     const PhotoListCallback& completion) = 0;
    virtual PhotoList getPhotosInSBMAlbum(const std::string& albumId) = 0;
    // Read marks of shared-with-me photos: one photo by component id, or a
    // whole album of one sharing account (other accounts' albums of the same
    // id keep theirs); the number still unread.
    virtual void setSWMPhotoReadedByCompID(const std::string& compId) = 0;
    virtual void setSWMAlbumReadedByShareAlbumID(const std::string& albumId, const std::string& shareAccount) = 0;
    virtual int32_t getSWMUnReadPhotos() = 0;

    // ---- Images and files of one photo -------------------------------------
    // Answers come on whichever thread they arrive (the caller's for a file
    // already on the device), never moved to the main queue; the request
    // code comes back unchanged so a screen can drop an answer for a row it
    // no longer shows. A request that has nowhere to ask answers nothing.
    // A still image, a multi-picture photo's pictures, or nothing.
    using ImageObject =
        std::variant<std::monostate, std::shared_ptr<fw::ui::Image>, std::shared_ptr<VQLMultiPictureObject>>;
    using ImageRequestCallback =
        std::function<void(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode, ImageObject image)>;
    using FileRequestCallback =
        std::function<void(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode, std::optional<fw::URL> file)>;
    using FileCallback = std::function<void(const std::shared_ptr<VQLPhoto>& photo, std::optional<fw::URL> file)>;
    // The viewer's full-size image.
    virtual void getImageByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                 const ImageRequestCallback& completion) = 0;
    // A local file of the photo to share; none when it cannot be had.
    virtual void getUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                               const FileRequestCallback& completion) = 0;
    // A PC photo's screen-sized rendition and its thumbnail as files (cast).
    virtual void getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>& photo, const FileRequestCallback& completion,
                                      int32_t requestCode) = 0;
    virtual void getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, const FileCallback& completion) = 0;
    // The grid's thumbnail request: the answer (none when there is no
    // thumbnail) comes on whichever thread it arrives, the request code
    // unchanged. Until the facade answers it: nothing, and "called before its manager is installed"
    // logged.
    using ThumbnailRequestCallback = std::function<void(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                                        std::shared_ptr<fw::ui::Image> image)>;
    virtual void getThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                     const ThumbnailRequestCallback& completion);

    // ---- Temporary copies for the upload queue --------------------------------
    // Writes the bytes (a photo drawn upright and re-encoded, any other file
    // unchanged) as `fileName` in the photo model's private upload folder;
    // the copy's path, or none when the name is refused or nothing was
    // written.
    virtual std::optional<std::string>
    saveTmpImageFileForUpload(const fw::Data& data, const std::optional<std::string>& fileName, bool isPhoto) = 0;
    // Removes the upload folder and everything in it; the error, or none.
    virtual fw::ErrorPtr removeTmpUploadFolder() = 0;

    // ---- Backup-stream and shared copies for the e-mail share -------------------
    // The file of the photo's full-resolution copy, or of its thumbnail, once
    // downloaded (none when the download failed); on the download's thread,
    // or at once when the file is held already.
    using PhotoFileBlock = std::function<void(const std::shared_ptr<VQLPhoto>& photo, std::optional<fw::URL> fileURL)>;
    virtual void getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) = 0;
    virtual void getVistrelThumbnailUrl(const std::shared_ptr<VQLPhoto>& photo, const PhotoFileBlock& block) = 0;
};

// The photo store, as the sign-out clean-up reaches it.
class PhotoStoreView {
public:
    virtual ~PhotoStoreView() = default;
    // Forgets every saved rotation and the backup's known assets.
    virtual void removeAllObjects() = 0;
};

// The photo catalogue, as the shell and the screens reach it; its other
// members come with their first callers.
class CloudPhotoManagerView {
public:
    virtual ~CloudPhotoManagerView() = default;
    // After sign-in: observes the engine and runs the first refreshes; again
    // after stopRefreshes() it lets refreshes start again.
    virtual void start() = 0;
    // Sign-out: refuses new refreshes until the next start(), asks running
    // ones to stop before they write and waits for them to end.
    virtual void stopRefreshes() = 0;
    // Sign-out clean-up, after stopRefreshes(): empties every catalogue
    // table and sets the refresh stamps to 0.
    virtual void resetAllData() = 0;
    // Cloud edits of the content screens: each is made on the PC or in the
    // backup stream first and mirrored in the catalogue once it succeeded.
    // 0 when the PC rotated the photo, else 1.
    virtual int32_t setPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t orientation) = 0;
    virtual bool deletePhoto(const std::shared_ptr<VQLPhoto>& photo) = 0;
    // The error of the first failed delete, or none; `deleted` receives what
    // was deleted.
    virtual fw::ErrorPtr deletePhotos(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                      std::vector<std::shared_ptr<VQLPhoto>>* deleted) = 0;
    virtual fw::ErrorPtr deleteVistrels(const std::vector<std::shared_ptr<VQLPhoto>>& items,
                                        std::vector<std::shared_ptr<VQLPhoto>>* deleted) = 0;
    virtual bool deleteAlbum(const std::shared_ptr<VQLAlbum>& album) = 0;
    // The stored refresh stamp of sync feature 1, 60, 81 or 82 (0 otherwise).
    virtual double getUpdateTimeForSyncFeature(int32_t feature) = 0;
    // Whether a screen that loaded at stamp `time` must load again.
    virtual bool hasUpdateSince(double time, int32_t feature) = 0;
    virtual void refreshMetadataAndVistrel() = 0;
    virtual void refreshMetadata() = 0;
    virtual void refreshVistrel() = 0;
    virtual void refreshShareWithMe() = 0;
    virtual void refreshShareByMe() = 0;

    // Shared with me (82) and shared by me (81): the albums grouped by
    // sharing account, the photos of one album (sort 0 newest first), the
    // user's hides, recipient removals and read marks, and the unread count.
    // Reads answer none when the catalogue cannot be opened.
    using ShareGroupList = std::vector<std::shared_ptr<VQLShareGroup>>;
    using PhotoList = std::vector<std::shared_ptr<VQLPhoto>>;
    virtual std::optional<ShareGroupList> getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                         bool offlineOnly) = 0;
    virtual std::optional<ShareGroupList> getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                         bool offlineOnly) = 0;
    virtual std::optional<PhotoList>
    getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId, const std::string& shareAccount,
                                      int32_t sortType, bool offlineOnly,
                                      const std::optional<std::string>& dateFilter) = 0;
    virtual std::optional<PhotoList>
    getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType, bool offlineOnly,
                                      const std::optional<std::string>& dateFilter) = 0;
    virtual void deleteOrvoShareWithMePhotos(const PhotoList& photos) = 0;
    virtual void deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>& photo,
                                          const std::vector<std::string>& recipients) = 0;
    virtual void setSWMPhotoReadedWithCompID(const std::string& compId) = 0;
    virtual void setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId,
                                                   const std::string& shareAccount) = 0;
    virtual int32_t getUnreadNewSharedPhotosCountFromSWM() = 0;

    // The photo facade's reads of the cloud catalogue, answered on the
    // caller's thread before they return.
    using AlbumList = std::vector<std::shared_ptr<VQLAlbum>>;
    // A batch of the photos not deleted: the photos (null when the catalogue
    // cannot be read), the 1-based position of the batch's first photo
    // (2147483647 on failure) and the read's stop flag, set before the last
    // call; a callback that sets it receives no further call.
    using PhotoBatchCallback = std::function<void(PhotoList* photos, int32_t start, bool* stop)>;
    // Offline only: photos with their copy on the device. The month filter
    // as getDateFilterSqlCommand makes it; none for no filter.
    virtual void getAllPhotosIsOfflineOnly(bool offlineOnly, const std::optional<std::string>& monthFilter,
                                           PhotoOrder order, const PhotoBatchCallback& completion) = 0;
    // The cloud albums with counts and cover, by name (sort type 3: Z to A);
    // none when the catalogue cannot be opened.
    virtual std::optional<AlbumList> getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType,
                                                                 bool offlineOnly) = 0;
    // The album of that collection id; none when there is none.
    virtual std::shared_ptr<VQLAlbum> getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                                bool offlineOnly, bool newestFirst,
                                                                const std::optional<std::string>& monthFilter) = 0;
    // The month keys of the photos not deleted (in that order), of one
    // album's and of one shared album's (oldest first); none when the
    // catalogue cannot be opened.
    using DateFilterList = std::vector<std::string>;
    virtual std::optional<DateFilterList> getAllPhotoDateFiltersSortBy(PhotoOrder order) = 0;
    virtual std::optional<DateFilterList> getDateFiltersInAlbum(const std::string& collectionId) = 0;
    virtual std::optional<DateFilterList> getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                                   const std::string& shareAccount) = 0;
    virtual std::optional<DateFilterList> getDateFiltersInSBMAlbum(const std::string& shareAlbumId) = 0;

    // Kept offline copies and imports, as the photo facade hands them on.
    virtual void downloadPhotos(const PhotoList& photos, bool highPriority) = 0;
    virtual void cancelDownloadForPhotos(const PhotoList& photos) = 0;
    // The photos of the low-priority downloads neither complete nor
    // cancelled.
    virtual PhotoList getDownloadingPhotos() = 0;
    virtual void addImportContent(const PhotoList& items) = 0;
    virtual void removeImportContent(const std::vector<std::string>& localUrls) = 0;
    // The photos' kept copies go: status 0, no local URL, the queue's files
    // deleted; the second form drops every kept copy.
    virtual void removeCacheForPhotos(const PhotoList& photos) = 0;
    virtual void removeAllCaches() = 0;
    // A camera-roll asset that has gone: the rows of its asset URL are
    // deleted, or keep their cloud data and lose the link.
    virtual void removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>& photo) = 0;
    virtual void removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>& photo) = 0;

    // Virtual albums, kept by the personal-storage PC: each change is a
    // command of the PC's album program, mirrored in the catalogue once the
    // PC carried it out. They block for the PC's answers (up to 60 s each),
    // so callers run them off the main queue. A name or id unfit for the
    // PC's command line fails its item without reaching the PC.
    // The new album's collection id; none when the PC did not make it.
    virtual std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) = 0;
    // True only when every photo was added; the first failure ends the list.
    virtual bool addPhotos(const PhotoList& photos, const std::string& collectionId) = 0;
    // True only when every item succeeded (an empty list: false);
    // `doneCount`, when given, receives how many were deleted or removed.
    virtual bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) = 0;
    virtual bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) = 0;
    // True when the PC renamed the album, which then has a new collection id.
    virtual bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) = 0;

    // The backup's freshly handed-over camera-roll photo, as a capture row
    // naming its upload file.
    virtual void insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath) = 0;
};

// The device photo library's wrapper, for the import screens. Albums and
// photos are the photo model's; answers arrive on the thread the library
// delivers on (the group's assets: on the default global queue).
class AssetsManagerView {
public:
    virtual ~AssetsManagerView() = default;
    virtual void
    enumAllAssetsCameraRoll(std::function<void(bool success, std::shared_ptr<VQLAlbum> album)> callback) = 0;
    virtual void getAllPhotosFromCameraRoll(
        std::function<void(bool* stop, std::vector<std::shared_ptr<VQLPhoto>> photos)> callback) = 0;
    virtual void enumAllAssetsGroup(std::function<void(std::vector<std::shared_ptr<VQLAlbum>>& albums)> callback) = 0;
    virtual void enumAssetsFromGroup(
        fw::assets::GroupPtr group, bool skipVideo, fw::assets::EnumerationOptions options,
        std::function<void(fw::assets::GroupPtr group, std::vector<fw::assets::AssetPtr> assets)> callback) = 0;
    virtual void getAssetByURL(const fw::URL& url, std::function<void(fw::assets::AssetPtr asset)> callback) = 0;
};

// The photo utilities the settings and import screens call.
class PhotoHandlerView {
public:
    virtual ~PhotoHandlerView() = default;
    // The device has an up mobile-network interface.
    virtual bool hasCellular() = 0;
    virtual std::optional<std::string> getAlbumCountStringFromAlbum(const std::shared_ptr<VQLAlbum>& album) = 0;
    // The album's name as the lists show it (decoded), for libraries that
    // cannot read the photo model's album themselves. Until the photo
    // model answers it: "called before its manager is installed" and none.
    virtual std::optional<std::string> getAlbumNameFromAlbum(const std::shared_ptr<VQLAlbum>& album);
};

// A tab's root screen as the shell drives it after the first-run pages
// (the shell asks with dynamic_cast; a placeholder screen is none).
class VQLContentScreen {
public:
    virtual ~VQLContentScreen() = default;
    // Lays the user guide over the root screen and marks the initial page
    // shown; closing it stores first-run step 3.
    virtual void showUserGuideView() = 0;
    virtual void refreshContent() = 0;
};

// The end of the import step, told by the import pages.
class VQLImportViewControllerDelegate {
public:
    virtual ~VQLImportViewControllerDelegate() = default;
    virtual void importPhotoComplete() = 0;
};

// The four tabs' root screens. Until a screen is built its tab holds a plain
// placeholder titled by the tab's key.
class ContentScreenFactory {
public:
    virtual ~ContentScreenFactory() = default;
    virtual std::shared_ptr<fw::ui::ViewController> makeAllPhotoScreen() = 0;
    virtual std::shared_ptr<fw::ui::ViewController> makeMyAlbumScreen() = 0;
    virtual std::shared_ptr<fw::ui::ViewController> makeSharedScreen() = 0;
    virtual std::shared_ptr<fw::ui::ViewController> makeSettingScreen() = 0;
    // The camera roll's picker of one album; the end of the import goes to
    // the delegate.
    virtual std::shared_ptr<fw::ui::ViewController>
    makeImportPhotosScreen(const std::shared_ptr<VQLAlbum>& album,
                           std::weak_ptr<VQLImportViewControllerDelegate> delegate) = 0;
    // A list cell of the collection ("VQLListCell"): a ListCell with a title,
    // a subtitle and a picture.
    virtual std::shared_ptr<fw::ui::CollectionViewCell>
    dequeueListCell(const std::shared_ptr<fw::ui::CollectionView>& collection, const fw::ui::IndexPath& indexPath) = 0;

    // ---- the content screens' add-to-album step
    // The picker that adds the photos to the album the user chooses,
    // offering the shared-by-me albums too when asked. Until the picker is
    // built: none, and "called before its manager is installed" logged.
    virtual std::shared_ptr<fw::ui::ViewController>
    makeAddAlbumPicker(const std::vector<std::shared_ptr<VQLPhoto>>& photos, bool showShareAlbums);
    // The Photos tab as the picker of the photos a new album of that name
    // starts with, and the page of one of the user's own albums. Until the
    // browse screens are installed: none, and "called before its manager is installed" logged.
    virtual std::shared_ptr<fw::ui::ViewController> makeAllPhotoAddToAlbum(const std::string& albumName);
    virtual std::shared_ptr<fw::ui::ViewController> makeMyAlbumsDetail(const std::shared_ptr<VQLAlbum>& album);
    // The pages of an album shared with the user and of one the user shared.
    // Until they are installed: none, and "called before its manager is installed" logged.
    virtual std::shared_ptr<fw::ui::ViewController> makeSWMDetail(const std::shared_ptr<VQLAlbum>& album);
    virtual std::shared_ptr<fw::ui::ViewController> makeSBMDetail(const std::shared_ptr<VQLAlbum>& album);
};

// What the album lists fill in a list cell.
class ListCell {
public:
    virtual ~ListCell() = default;
    virtual std::shared_ptr<fw::ui::Label> title() = 0;
    virtual std::shared_ptr<fw::ui::Label> subTitle() = 0;
    virtual std::shared_ptr<fw::ui::ImageView> imageView() = 0;
};
// A plain list cell (the picture, the title and the subtitle side by side)
// of the collection, until the browse screens' own one is installed.
std::shared_ptr<fw::ui::CollectionViewCell>
dequeuePlainListCell(const std::shared_ptr<fw::ui::CollectionView>& collection, const fw::ui::IndexPath& indexPath);

// What the first-run pages report back; the pages never apply the answers.
class VQLSetupCloudPCViewControllerDelegate {
public:
    virtual ~VQLSetupCloudPCViewControllerDelegate() = default;
    virtual void setupCloudPCDone() = 0;
};
class VQConnectDevicesViewControllerDelegate {
public:
    virtual ~VQConnectDevicesViewControllerDelegate() = default;
    virtual void setupLaterButtonClick() = 0;
};
class VQLEnableArchiveViewControllerDelegate {
public:
    virtual ~VQLEnableArchiveViewControllerDelegate() = default;
    virtual void enableAutoArchive(bool enableBackup, bool enableMobileNetwork) = 0;
};
// Every first-run page's delegate: the application delegate.
class FirstRunPageDelegate : public VQLImportViewControllerDelegate,
                             public VQLSetupCloudPCViewControllerDelegate,
                             public VQConnectDevicesViewControllerDelegate,
                             public VQLEnableArchiveViewControllerDelegate {};

// Markers the shell tests presented controllers against.
class ImportPage {
public:
    virtual ~ImportPage() = default;
};
class ConnectDevicesPage {
public:
    virtual ~ConnectDevicesPage() = default;
};

// The first-run pages. Until they are built each is a placeholder page with
// its marker.
class OnboardingPageFactory {
public:
    virtual ~OnboardingPageFactory() = default;
    virtual std::shared_ptr<fw::ui::ViewController> makeImportPage(std::weak_ptr<FirstRunPageDelegate> delegate) = 0;
    virtual std::shared_ptr<fw::ui::ViewController>
    makeEnableArchivePage(std::weak_ptr<FirstRunPageDelegate> delegate) = 0;
    virtual std::shared_ptr<fw::ui::ViewController>
    makeConnectDevicesPage(const std::string& setUpPC, const std::string& appName, const std::string& urlString,
                           const std::string& qrCodeImageName, std::weak_ptr<FirstRunPageDelegate> delegate) = 0;
};

// The sign-in-again dialog: asks the password of the remembered account.
class PasswordChangeDialogView {
public:
    virtual ~PasswordChangeDialogView() = default;
    virtual void setOrvoID(const std::string& accountId) = 0;
    virtual void clearPassword() = 0;
    virtual void show() = 0;
    // Main thread only.
    virtual bool isVisible() const = 0;
    virtual void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated) = 0;
};
class PasswordChangeDialogFactory {
public:
    virtual ~PasswordChangeDialogFactory() = default;
    virtual std::shared_ptr<PasswordChangeDialogView> makeDialog() = 0;
};

class AppViews {
public:
    AppViews() = delete;

    static std::shared_ptr<AppFacadePort> facade();
    static void installFacade(std::shared_ptr<AppFacadePort> facade);
    static std::shared_ptr<AppEngineManagerPort> engineManager();
    static void installEngineManager(std::shared_ptr<AppEngineManagerPort> manager);

    static std::shared_ptr<AppShellView> appShell();
    static void installAppShell(std::shared_ptr<AppShellView> view);
    static std::shared_ptr<VistrelManagerView> vistrelManager();
    static void installVistrelManager(std::shared_ptr<VistrelManagerView> view);

    static std::shared_ptr<PhotoStoreView> photoStore();
    static void installPhotoStore(std::shared_ptr<PhotoStoreView> view);
    static std::shared_ptr<CloudPhotoManagerView> cloudPhotoManager();
    static void installCloudPhotoManager(std::shared_ptr<CloudPhotoManagerView> view);

    static std::shared_ptr<PhotoManagerView> photoManager();
    static void installPhotoManager(std::shared_ptr<PhotoManagerView> view);
    static std::shared_ptr<ContentScreenFactory> contentScreens();
    static void installContentScreens(std::shared_ptr<ContentScreenFactory> factory);
    static std::shared_ptr<OnboardingPageFactory> onboardingPages();
    static void installOnboardingPages(std::shared_ptr<OnboardingPageFactory> factory);
    static std::shared_ptr<PasswordChangeDialogFactory> passwordChangeDialogs();
    static void installPasswordChangeDialogs(std::shared_ptr<PasswordChangeDialogFactory> factory);

    static std::shared_ptr<AssetsManagerView> assetsManager();
    static void installAssetsManager(std::shared_ptr<AssetsManagerView> view);
    static std::shared_ptr<PhotoHandlerView> photoHandler();
    static void installPhotoHandler(std::shared_ptr<PhotoHandlerView> view);

    static std::shared_ptr<DownloadManagerView> downloadManager();
    static void installDownloadManager(std::shared_ptr<DownloadManagerView> view);
    static std::shared_ptr<UploadManagerView> uploadManager();
    static void installUploadManager(std::shared_ptr<UploadManagerView> view);
    static std::shared_ptr<ShareManagerView> shareManager();
    static void installShareManager(std::shared_ptr<ShareManagerView> view);
    static std::shared_ptr<EmailShareManagerView> emailShareManager();
    static void installEmailShareManager(std::shared_ptr<EmailShareManagerView> view);
    static std::shared_ptr<CastManagerView> castManager();
    static void installCastManager(std::shared_ptr<CastManagerView> view);
    static std::shared_ptr<PlayToManagerView> playToManager();
    static void installPlayToManager(std::shared_ptr<PlayToManagerView> view);
    // The full-screen viewer and the slideshow coordinator (app/viewer).
    static std::shared_ptr<ViewerFactory> viewers();
    static void installViewers(std::shared_ptr<ViewerFactory> factory);
    static std::shared_ptr<SlideshowManagerView> slideshowManager();
    static void installSlideshowManager(std::shared_ptr<SlideshowManagerView> view);

    // Empties every slot and forgets which stand-in members were logged.
    static void resetForTesting();
};
