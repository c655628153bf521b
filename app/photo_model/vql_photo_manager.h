// The photo facade: every screen asks it for photos and albums, whatever
// their source. Camera-roll groups come from the device's photo library
// through the assets wrapper, everything else from the photo catalogue,
// reached through its view; the two are never merged. The facade's queries
// answer on the caller's thread before they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "photo_order.h"
#include "vql_assets_manager.h"
#include "vql_cache_manager.h"
#include "vql_database_manager.h"
#include "vql_photo.h"

class VQLPhotoManager : public PhotoManagerView, public std::enable_shared_from_this<VQLPhotoManager> {
public:
    static constexpr const char* kLogClass = "VQLPhotoManager";
    // Slots of each of the two thumbnail ring caches.
    static constexpr int32_t kThumbnailCacheSlots = 72;

    // The process's facade, made at the first call.
    static std::shared_ptr<VQLPhotoManager> defaultPhotoManager();
    // Installs the process's facade into AppViews.
    static void installAppView();
    // The next defaultPhotoManager() makes a new facade.
    static void resetForTesting();

    // Made by defaultPhotoManager(); public for make_shared. Builds the
    // queue, the count and the two ring caches.
    VQLPhotoManager();
    VQLPhotoManager(const VQLPhotoManager&) = delete;
    VQLPhotoManager& operator=(const VQLPhotoManager&) = delete;

    // The collaborators, fetched at their first read and kept.
    std::shared_ptr<VQLAssetsManager> assetManager();
    void setAssetManager(std::shared_ptr<VQLAssetsManager> manager);
    std::shared_ptr<CloudPhotoManagerView> cloudPhotoManager2();
    void setCloudPhotoManager2(std::shared_ptr<CloudPhotoManagerView> catalogue);
    // The store the camera-roll photos' saved rotations are read from: the
    // process's unless another is set (the caller keeps it alive).
    VQLDatabaseManager& photoStore();
    void setPhotoStore(VQLDatabaseManager* store);

    // Serial, labelled with the bundle identifier and ".vql.thumbnail".
    const fw::dispatch::Queue& queue() const { return queue_; }
    std::shared_ptr<VQLCacheManager> vistrelCacheManager() const;
    void setVistrelCacheManager(std::shared_ptr<VQLCacheManager> cache);
    std::shared_ptr<VQLCacheManager> thumbnailCacheManager() const;
    void setThumbnailCacheManager(std::shared_ptr<VQLCacheManager> cache);
    int32_t downloadingPhotosCount() const { return downloadingPhotosCount_.load(); }
    void setDownloadingPhotosCount(int32_t count) { downloadingPhotosCount_.store(count); }
    // True once a camera-roll group listing has finished; never false again.
    bool blockStop() const { return blockStop_.load(); }

    // The screens' sort values: 1 oldest first, 2 title A to Z, 3 title Z
    // to A, every other value newest first.
    static PhotoOrder getSortByCommand(int32_t sortValue);

    // Empties the backup-stream thumbnails, then the others.
    void clearImageCache() override;

    void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                            const std::optional<std::string>& placeFilter,
                            const PhotoBatchCallback& completion) override;
    void getAllPhotosSortBy(int32_t sortValue, bool onlineOnly, const PhotoBatchCallback& completion) override;
    void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const std::optional<std::string>& dateFilter,
                            const std::optional<std::string>& placeFilter,
                            const AlbumListCallback& completion) override;
    void getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly, const AlbumListCallback& completion) override;
    std::optional<AlbumList> getAlbums(int32_t sortValue) override;
    void getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                          const std::optional<std::string>& dateFilter, const std::optional<std::string>& placeFilter,
                          const PhotoListCallback& completion) override;
    void getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                          const PhotoListCallback& completion) override;
    std::optional<PhotoList> getPhotosInAlbum(const VQLAlbumPtr& album) override;
    // The completion receives a flag of its own holding true, not the shared
    // field, which other listings may be setting at the same time.
    void getPhotosInLocalAlbum(const VQLAlbumPtr& album, const PhotoListCallback& completion) override;
    double getRefreshTimeForSyncFeature(int32_t feature) override;
    std::optional<DateFilterList> getAllPhotoDateFilters() override;
    std::optional<DateFilterList> getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId) override;
    std::optional<DateFilterList> getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId,
                                                                     const std::string& shareAccount) override;
    std::optional<DateFilterList> getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId) override;
    // From the low-priority download of the photo's object id: its progress,
    // and for item status 1 status 3 with the file's URL; 2 or 3: 1; 0 or 5:
    // 2; any other status, or no item: 0.
    void getDownloadStatus(const VQLPhotoPtr& photo) override;

    bool downloadPhotos(const PhotoList& photos) override;
    bool downloadPhotos(const PhotoList& photos, bool highPriority) override;
    bool downloadPhoto(const VQLPhotoPtr& photo) override;
    bool downloadPhoto(const VQLPhotoPtr& photo, bool highPriority) override;
    void refreshAllPhotoPage() override;
    void refreshSWMPage() override;
    void refreshSBMPage() override;
    void refreshPhotos() override;
    void cancelDownloadingPhotos(const std::function<void(const PhotoList& photos)>& completion) override;
    void pauseAllDownload(bool pause) override;
    bool addImportContent(const std::optional<PhotoList>& items) override;
    bool removeImportContentByLocalFilePaths(const std::optional<std::vector<std::string>>& paths) override;

    // ---- Offline copies, downloads and deletion ---------------------------
    // Kept copies are the full files of cloud photos and videos (types 3 and
    // 4), queued by the catalogue at priority 4 (high) or -4 and marked 1
    // until it hears they finished.
    // Only for types 3 and 4; YES whatever the type.
    bool makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority);
    // Every photo given, without a type filter.
    bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority) override;
    // Counts the photos, queues them at low priority, then calls the
    // completion (when given).
    bool downloadPhotos(const PhotoList& photos, const std::function<void()>& completion);
    // Types 3 and 4: the full file as an offline download at low priority;
    // true when a request was handed to the download queue.
    bool downloadVideoForViewer(const VQLPhotoPtr& photo);
    // Types 3 and 4: the kept copy goes, status 0 and the photo store's
    // record rewritten.
    void makeUnavailableOfflineForPhoto(const VQLPhotoPtr& photo) override;
    void removeCacheForPhotos(const PhotoList& photos);
    // Unless the photo is downloaded (status 3): status 0 and cancelled.
    void cancelDownloadPhoto(const VQLPhotoPtr& photo) override;
    // The in-memory statuses are left to the caller.
    void cancelDownloadPhotos(const PhotoList& photos) override;
    // The count back to 0 and every downloading photo cancelled.
    bool cancelAllDownloadPhotos() override;
    PhotoList getDownloadingPhotos();
    // 3 for a downloaded photo; else by its download item's status: 0 and 2
    // give 2, 1 gives 3, 3 gives 1, every other (4 cancelled, 5 failed) and
    // no item 0, so a failed copy never looks active and can be asked for
    // again.
    int32_t isDownloadedPhoto(const VQLPhotoPtr& photo);
    // The file of the completed download of that id; none for none.
    std::optional<fw::URL> getLocalURLbyObjectId(const std::optional<std::string>& objectId);
    // The screen-sized renditions ("cache-" + object id) of the photos.
    void removeFullScreenCache(const std::optional<PhotoList>& photos);
    // Cancels the downloads first, then every kept copy goes.
    void clearAllCache() override;
    bool unpinAlbum(const VQLAlbumPtr& album);
    // A camera-roll asset that has gone: the catalogue drops its rows, or
    // only their link to it.
    void removeLocalAssetFromDB(const VQLPhotoPtr& photo);
    void removeAssetURLDataFromDB(const VQLPhotoPtr& photo);
    // How far a delete has come: the photos deleted so far of the total it
    // deletes, told after each batch on the deleting thread.
    using DeleteProgress = std::function<void(int32_t deleted, int32_t total)>;
    // At most this many photos go to the catalogue in one call: it holds
    // its lock for the whole of a call, while the PC deletes each photo, so
    // the refreshes wait for a batch, not for the whole selection, and the
    // batch's kept copies go in one write.
    static constexpr size_t kDeleteBatch = 200;
    // The selection by source: cloud photos through the catalogue's photo
    // delete, backup-stream items through its backup-stream delete, camera-
    // roll and shared photos never, each source in batches of kDeleteBatch.
    // A failed batch ends its source's delete there: what comes after it is
    // left as it was. The deleted photos lose their kept copies; the
    // completion gets how many were deleted. True only when a delete ran
    // and none failed.
    bool deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion,
                      const DeleteProgress& progress = nullptr);
    // False for none (no completion); the completion learns whether the one
    // photo was deleted.
    bool deletePhoto(const VQLPhotoPtr& photo, const std::function<void(bool deleted)>& completion);

    // ---- Virtual albums, shares, read marks and copies to the PC ------------
    // Each hands the request to the catalogue on the caller's thread and
    // passes its answer on; the virtual-album edits wait for the PC.
    std::optional<std::string> createNewVirtualAlbum(const std::string& albumName) override;
    bool addPhotos(const PhotoList& photos, const std::string& collectionId) override;
    bool deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount) override;
    bool removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount) override;
    bool renameVirtualAlbum(const std::string& collectionId, const std::string& newName) override;
    // Through the backup's manager: every photo queued, then one wake-up.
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

    // ---- Thumbnail prefetch and cached thumbnails --------------------------
    // The running prefetch thread, or the last one, or none.
    std::shared_ptr<fw::Thread> downloadThumbnailThread() const;
    void setDownloadThumbnailThread(std::shared_ptr<fw::Thread> thread);
    // Cancels the recorded prefetch (it stops before its next photo) and
    // starts one over a copy of the list.
    void downloadThumbnailsWithThread(const PhotoList& photos);
    // The prefetch body: queues, at normal priority into the download cache,
    // the thumbnail of each photo whose thumbnail object id has no download
    // item yet; ends early when its thread is cancelled.
    void cachedThumbnailForPhoto(const PhotoList& photos);
    // The thumbnail cached under the photo's thumbnail object id, or none.
    std::shared_ptr<fw::ui::Image> getThumbnailFromCacheManagerByPhoto(const VQLPhotoPtr& photo);
    void removeThumbnailCache();
    void removeVistrelThumbnailCache();

    // ---- Thumbnails of photos and albums -----------------------------------
    // Downloaded answers arrive on the download's thread, library answers on
    // the library's delivery thread, cached ones on the caller's thread before
    // the call returns; none of them is moved to the main queue. A cancelled
    // download answers nothing.
    using ThumbnailBlock = std::function<void(const VQLPhotoPtr& photo, std::shared_ptr<fw::ui::Image> image)>;
    using RequestThumbnailBlock =
        std::function<void(const VQLPhotoPtr& photo, int32_t requestCode, std::shared_ptr<fw::ui::Image> image)>;
    using AlbumThumbnailBlock = std::function<void(const VQLAlbumPtr& album, std::shared_ptr<fw::ui::Image> image)>;
    using RequestImageBlock = std::function<void(int32_t requestCode, std::shared_ptr<fw::ui::Image> image)>;
    using FileBlock = std::function<void(const VQLPhotoPtr& photo, std::optional<fw::URL> fileURL)>;
    // From the thumbnail cache, else the photo library (camera roll, and
    // backup-stream items still on the device: one gone has its asset link
    // cleared in the catalogue), else the backup stream's thumbnail, else a
    // download of the thumbnail URL at normal priority into the download
    // cache; cloud thumbnails take the photo's rotation as orientation,
    // shared ones its mapped rotation. What is found is cached.
    void getThumbnailByPhoto(const VQLPhotoPtr& photo, const ThumbnailBlock& block);
    // The same; the request code comes back unchanged, never interpreted.
    void getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const RequestThumbnailBlock& block) override;
    void getThumbnailByAlbum(const VQLAlbumPtr& album, const AlbumThumbnailBlock& block) override;
    // Camera-roll photos from their asset at once; cloud photos through the
    // thumbnail cache, backup-stream items through the backup-stream cache,
    // a miss downloaded from the global queue and cached; other types and
    // none: nothing.
    void cachedThumbnailByPhoto(const VQLPhotoPtr& photo, const ThumbnailBlock& block);
    // On the request queue (made at the first call): a camera-roll album's
    // poster, any other album's downloaded thumbnail turned by its stored
    // orientation (a cloud album's as stored, others' mapped).
    void cachedThumbnailByAlbum(const VQLAlbumPtr& album, const AlbumThumbnailBlock& completion);

    // ---- Images held on the device, rotation -------------------------------
    // Images whose width times height is above this are redrawn at the
    // screen's pixel size before the viewer gets them.
    static constexpr double kLargeImagePixels = 6000000;
    // The asset's aspect-ratio thumbnail at scale 1, orientation up.
    static std::optional<fw::ui::Image> getAssetAspectRatioThumbnail(const fw::assets::AssetPtr& asset);
    // The photo's asset's aspect-ratio thumbnail at scale 1, turned as its
    // default representation; none without an asset.
    static std::optional<fw::ui::Image> getAssetThumbnail(const VQLPhotoPtr& photo);
    std::shared_ptr<fw::ui::Image> getCachedThumbnailByPhoto(const VQLPhotoPtr& photo) override;
    // At once: a shared or cloud album's downloaded thumbnail (turned by its
    // stored orientation), a camera-roll group's poster; none otherwise.
    std::optional<fw::ui::Image> getCachedThumbnailByAlbum(const VQLAlbumPtr& album) override;
    // The camera roll's album from the assets wrapper's enumeration, with its
    // photo and video counts, on the library's delivery thread; when the
    // library refuses access, the wrapper's album named by STRING_CAMERA_ROLL.
    using AlbumBlock = CameraRollBlock;
    void getCameraRollAlbum(const AlbumBlock& block) override;
    // The photo handler's upload copy and folder, for the upload queue.
    std::optional<std::string>
    saveTmpImageFileForUpload(const fw::Data& data, const std::optional<std::string>& fileName, bool isPhoto) override;
    fw::ErrorPtr removeTmpUploadFolder() override;
    // The image stretched over a new bitmap of that size in points (not
    // opaque, the screen's scale).
    static std::optional<fw::ui::Image> resizeImage(const fw::ui::Image& image, fw::ui::Size size);
    // A camera-roll picture for full screen, decoded with its long side at
    // most 1280 pixels (640 on screens lower than 667 points), with the
    // representation's scale and orientation; none when its bytes cannot be
    // held or read or it is no picture.
    static std::optional<fw::ui::Image> fullSizeImageForAssetRepresentation(
        const fw::assets::Representation& representation);
    // The full-screen picture the device already holds: a downloaded file
    // (kept copy, or backup-stream "full-"/"low-" copy), a multi-picture
    // object for multi-angle, free-focus and MPO photos, or the camera-roll
    // asset; nothing is fetched. Empty when none is held.
    VQLCacheManager::Object getCachedImageByPhoto(const VQLPhotoPtr& photo);
    // A read image over kLargeImagePixels redrawn at the screen's pixel size,
    // orientation up; any other returned as it is.
    static std::optional<fw::ui::Image> applyLargeImageRule(const fw::ui::Image& image);
    // The size (points) that rule redraws a picture of w x h pixels to.
    static fw::ui::Size largeImageSize(double w, double h);
    // The bitmap redrawn upright for an orientation 0-7 at its full pixel
    // size; none (logged "Invalid image orientation") for any other.
    static std::optional<fw::ui::Image> rotateImage(const fw::ui::Image& image, int32_t orientation);
    // Drops the cached thumbnail, then: a cloud photo's rotation goes to the
    // PC through the catalogue (its engine item follows only when that
    // succeeded); a camera-roll video's is refused; any other's is stored in
    // the photo store. True when stored.
    bool saveRotation(int32_t rotation, const VQLPhotoPtr& photo);
    // Thumbnails of a side T (150 points on a pad, else 90): the shorter
    // side made T, or, from a file, stretched over a T by T square; an
    // image no larger than T either way is returned as it is.
    static fw::ui::Image resizeThumbnailWithData(const fw::ui::Image& image);
    static std::optional<fw::ui::Image> thumbnailWithContentsOfFile(const std::string& path);
    // The image of a file URL with its bitmap, scale and orientation; none
    // for no URL or another scheme.
    static std::optional<fw::ui::Image> getImageFromURL(const std::optional<fw::URL>& url);

    // ---- Backup-stream and shared copies ------------------------------------
    // The three copies kept in the download cache of a backup-stream item
    // or a shared photo.
    enum class VistrelCopy { Thumbnail, LowResolution, FullResolution };
    // The download of one copy: its URL (a shared photo's thumbnail and full
    // file, else the backup stream's), object id ("low-"/"full-" + component
    // id, the thumbnail object id), file name, not offline, priority 0 for
    // thumbnails and 4 for the others; none without the ids it needs. Names
    // built from titles and shared file names come from another account: a
    // name that is not one plain path component with an extension of 1 to 8
    // ASCII letters or digits is replaced by the object id and the checked
    // extension (none when it fails too); an object id that is no plain
    // path component itself gives no request.
    static std::optional<VQDownloadRequestItem> vistrelCopyRequest(const VQLPhotoPtr& photo, VistrelCopy copy);
    // The backup stream's thumbnail (also for shared photos): none at once
    // without its URL.
    void getVistrelThumbnailImage(const VQLPhotoPtr& photo, const ThumbnailBlock& block);
    // The thumbnail's file; no answer without a URL.
    void getVistrelThumbnailUrl(const VQLPhotoPtr& photo, const FileBlock& block) override;
    // The low- or full-resolution copy read as an image; a null block only
    // queues the download.
    void getVistrelLowResolutionImage(const VQLPhotoPtr& photo, const RequestImageBlock& block, int32_t requestCode);
    void getVistrelLowResolutionUrl(const VQLPhotoPtr& photo, const FileBlock& block);
    void getVistrelFullResolutionImage(const VQLPhotoPtr& photo, const RequestImageBlock& block, int32_t requestCode);
    // A photo shared by the user first answers with its own kept full file
    // when there is one; its localURL is set to that file, or none.
    void getVistrelFullResolutionUrl(const VQLPhotoPtr& photo, const FileBlock& block) override;
    // "<folder>/thumbnail-<file name without its extension>.JPG".
    static std::string getVistrelThumbnailFileName(const std::string& fileName, const std::string& folder);

    // ---- Images and files of one photo --------------------------------------
    // Answers come from the camera roll, a file the download queue already
    // holds, the PC's screen-sized rendition, the PC's full file or the
    // backup stream's copies, on whichever thread they arrive: the caller's
    // for a file already held, a download's or the photo library's
    // otherwise. A request with no URL to fetch answers nothing.
    // A camera-roll asset first: one that has gone takes the photo's
    // catalogue rows (camera-roll source) or only their link to it (any
    // other) with it, and the answer comes from the other places.
    void getImageByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ImageRequestCallback& block) override;
    // A file already held, else the PC's rendition while the PC is online,
    // else the backup stream's low-resolution copy.
    void getFullSizeImageWithPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const ImageRequestCallback& block);
    // The image of the first held copy of "low-" + component id, "cache-" +
    // object id, "full-" + component id; none when none is held or the
    // first held one cannot be decoded.
    std::shared_ptr<fw::ui::Image> checkFromDownloadCacheWithPhoto(const VQLPhotoPtr& photo);
    // The PC's rendition in a square of the screen's height in pixels, kept
    // as "cache-" + object id at high priority; a multi-picture photo
    // answers its pictures (its localURL set to the file), a failed
    // download the backup stream's low-resolution copy.
    void getFullScreenSizeImageFromCloudPC(const VQLPhotoPtr& photo, const ImageRequestCallback& block,
                                           int32_t requestCode);
    // The same rendition's file; none when its download failed.
    void getFullScreenSizeUrl(const VQLPhotoPtr& photo, const FileRequestCallback& block,
                              int32_t requestCode) override;
    void getThumbnailUrlByPhoto(const VQLPhotoPtr& photo, const FileCallback& block) override;
    // A file to share: a camera-roll asset's bytes written to the private
    // share folder (named by title and format when that is a plain name,
    // else by object id); backup-stream and shared photos' full copies; a
    // cloud photo's full file from the PC while it is online, else its
    // backup-stream copy.
    void getUrlByPhoto(const VQLPhotoPtr& photo, int32_t requestCode, const FileRequestCallback& block) override;
    // The PC's full file, kept offline under the object id at high priority.
    void getPhotoUrlFromCloudPC(const VQLPhotoPtr& photo, int32_t requestCode, const FileRequestCallback& block);
    // The side of the PC's screen-sized renditions: the screen's height in
    // pixels.
    static int64_t fullScreenRenditionSide();

    // ---- Camera-roll assets -------------------------------------------------
    // The blocks run on the photo library's delivery thread; a library that
    // refuses access calls none of them.
    using AssetBlock = std::function<void(fw::assets::AssetPtr asset)>;
    // The asset of the photo's asset URL; none when the library has no such
    // asset (or the photo no asset URL).
    void getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block);
    void getAssetByUrl(const fw::URL& url, const AssetBlock& block);
    // The asset's bytes, read in pieces of at most 1 MiB; none when the
    // asset is gone, the buffer cannot grow or a piece reads short.
    void getNSDataByPhoto(const VQLPhotoPtr& photo, const std::function<void(std::optional<fw::Data> data)>& block);
    // Buffers for asset bytes larger than this are refused as a failed
    // allocation would be (0: no limit).
    static void setAssetBufferLimitForTesting(size_t bytes);
    // Writes the asset to a new file at the path (whatever was there goes;
    // 0600, never through a link) in pieces of 16,384 bytes and hands back
    // the path; when the asset is gone or a read or write fails, no file is
    // left and the block gets none.
    void saveAssetByAssetUrl(const VQLPhotoPtr& photo, const std::string& path,
                             const std::function<void(std::optional<std::string> path)>& block);

private:
    // makeUnavailableOfflineForPhoto for each cloud photo or video of the
    // list, in one catalogue call and one photo-store save.
    void dropOfflineCopies(const PhotoList& photos);

    mutable std::mutex mutex_; // the collaborators and the caches
    std::shared_ptr<VQLAssetsManager> assetManager_;
    std::shared_ptr<CloudPhotoManagerView> cloudPhotoManager2_;
    VQLDatabaseManager* photoStore_ = nullptr;
    fw::dispatch::Queue queue_;
    std::atomic<bool> blockStop_{false};
    std::shared_ptr<VQLCacheManager> vistrelCacheManager_;
    std::shared_ptr<VQLCacheManager> thumbnailCacheManager_;
    std::atomic<int32_t> downloadingPhotosCount_{0};
    std::shared_ptr<fw::Thread> downloadThumbnailThread_;
    std::optional<fw::dispatch::Queue> requestQueue_;
};
