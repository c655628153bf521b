#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "call_log.h"

namespace app_testing {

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

} // namespace app_testing
