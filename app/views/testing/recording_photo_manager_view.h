#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "call_log.h"

namespace app_testing {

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

} // namespace app_testing
