/*
 * Stands in for the cloud photo catalogue: calls are written to the inherited call log and
 * answered with fixed or test-set values, with no store behind them. An edit therefore never shows
 * up in a later read. Scalar answers are atomics, while the downloading list and the failing id
 * share `listsMutex_`, so a test can change them while other threads call in. The two bulk deletes
 * are the calls with real logic, and both go through `deleteUntilFailure`.
 */
#include "recording_cloud_photo_manager_view.h"

#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

namespace {
// A null photo or one without a component id gives a default value instead of being dropped, so
// array entries keep the positions of the photos passed in.
fw::Value compIdOf(const std::shared_ptr<VQLPhoto>& photo)
{
    auto compId = photo ? photo->compId() : std::nullopt;
    return compId ? fw::Value(*compId) : fw::Value();
}

fw::Value orderOf(PhotoOrder order)
{
    return fw::Value(static_cast<int32_t>(order));
}
} // namespace

void RecordingCloudPhotoManagerView::start()
{
    record("start");
}

void RecordingCloudPhotoManagerView::resetAllData()
{
    record("resetAllData");
}

int32_t RecordingCloudPhotoManagerView::setPhoto(const std::shared_ptr<VQLPhoto>&, int32_t orientation)
{
    // The photo is left out of the log, so a test can check the orientation but not which photo
    // was edited.
    record("setPhoto", {fw::Value(orientation)});
    return setPhotoAnswer_.load();
}

bool RecordingCloudPhotoManagerView::deletePhoto(const std::shared_ptr<VQLPhoto>&)
{
    record("deletePhoto");
    return true;
}

fw::ErrorPtr RecordingCloudPhotoManagerView::deletePhotos(const PhotoList& photos, PhotoList* deleted)
{
    // The count is logged before the walk, so it is the number asked for, not the number deleted.
    // With three photos and a failure at the second, the log says 3 and `deleted` gains one.
    record("deletePhotos", {fw::Value(static_cast<int64_t>(photos.size()))});
    return deleteUntilFailure(photos, deleted, false);
}

fw::ErrorPtr RecordingCloudPhotoManagerView::deleteVistrels(const PhotoList& items, PhotoList* deleted)
{
    record("deleteVistrels", {fw::Value(static_cast<int64_t>(items.size()))});
    // Items are matched by component id here, while `deletePhotos` matches by object id; the one
    // `failAt_` serves both.
    return deleteUntilFailure(items, deleted, true);
}

void RecordingCloudPhotoManagerView::failDeletesAt(std::optional<std::string> id)
{
    std::lock_guard<std::mutex> lock(listsMutex_);
    // The id stays set after a failure, so later deletes that contain it fail too until this is
    // called again with none.
    failAt_ = std::move(id);
}

// Walks the photos in order and stops at the first match, returning null when it reaches the end.
// For ids a, b, c with `failAt_` b, `deleted` receives a, the error is returned and c is not
// visited.
fw::ErrorPtr RecordingCloudPhotoManagerView::deleteUntilFailure(const PhotoList& photos, PhotoList* deleted,
                                                                bool byCompId)
{
    std::optional<std::string> failAt;
    {
        std::lock_guard<std::mutex> lock(listsMutex_);
        // Copied so that the mutex is free during the walk; a change made meanwhile takes effect
        // from the next delete.
        failAt = failAt_;
    }
    for (const auto& photo : photos) {
        // A null photo has no id, so it can't match and counts as deleted.
        std::optional<std::string> id = photo ? (byCompId ? photo->compId() : photo->objectID()) : std::nullopt;
        // `failAt` must be tested first: two empty optionals compare equal, so without it a photo
        // with no id would fail even when no failure was asked for.
        if (failAt && id == failAt) {
            return fw::Error::make("YubErrorDomain", -1, std::string("refused"));
        }
        // The list may be null when the caller doesn't need it. Photos are appended without
        // clearing it, so earlier entries stay.
        if (deleted) {
            deleted->push_back(photo);
        }
    }
    return nullptr;
}

bool RecordingCloudPhotoManagerView::deleteAlbum(const std::shared_ptr<VQLAlbum>&)
{
    record("deleteAlbum");
    return true;
}

void RecordingCloudPhotoManagerView::stopRefreshes()
{
    record("stopRefreshes");
}

double RecordingCloudPhotoManagerView::getUpdateTimeForSyncFeature(int32_t feature)
{
    record("getUpdateTimeForSyncFeature", {fw::Value(feature)});
    // One stamp serves all features; the feature number reaches the log but does not affect the
    // answer.
    return updateTime_.load();
}

bool RecordingCloudPhotoManagerView::hasUpdateSince(double time, int32_t feature)
{
    record("hasUpdateSince", {fw::Value(time), fw::Value(feature)});
    // The flag is answered as set, without comparing `time` with `updateTime_`, so a test that
    // changes the stamp must set the flag as well.
    return hasUpdate_.load();
}

void RecordingCloudPhotoManagerView::refreshMetadataAndVistrel()
{
    record("refreshMetadataAndVistrel");
}

void RecordingCloudPhotoManagerView::refreshMetadata()
{
    record("refreshMetadata");
}

void RecordingCloudPhotoManagerView::refreshVistrel()
{
    record("refreshVistrel");
}

void RecordingCloudPhotoManagerView::refreshShareWithMe()
{
    record("refreshShareWithMe");
}

void RecordingCloudPhotoManagerView::refreshShareByMe()
{
    record("refreshShareByMe");
}

std::optional<CloudPhotoManagerView::ShareGroupList>
RecordingCloudPhotoManagerView::getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllSWMAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    // An engaged optional holding an empty list, which a caller can tell apart from
    // `std::nullopt`. The other list reads answer the same way.
    return ShareGroupList{};
}

std::optional<CloudPhotoManagerView::ShareGroupList>
RecordingCloudPhotoManagerView::getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllSBMAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    return ShareGroupList{};
}

std::optional<CloudPhotoManagerView::PhotoList> RecordingCloudPhotoManagerView::getPhotosInSWMAlbumByIDAndAccount(
    const std::string& shareAlbumId, const std::string& shareAccount, int32_t sortType, bool offlineOnly,
    const std::optional<std::string>& dateFilter)
{
    record("getPhotosInSWMAlbumByIDAndAccount", {fw::Value(shareAlbumId), fw::Value(shareAccount), fw::Value(sortType),
                                                 fw::Value(offlineOnly), textOrNull(dateFilter)});
    return PhotoList{};
}

std::optional<CloudPhotoManagerView::PhotoList> RecordingCloudPhotoManagerView::getPhotosInSBMAlbumByIDAndAccount(
    const std::string& shareAlbumId, int32_t sortType, bool offlineOnly, const std::optional<std::string>& dateFilter)
{
    record("getPhotosInSBMAlbumByIDAndAccount",
           {fw::Value(shareAlbumId), fw::Value(sortType), fw::Value(offlineOnly), textOrNull(dateFilter)});
    return PhotoList{};
}

void RecordingCloudPhotoManagerView::deleteOrvoShareWithMePhotos(const PhotoList& photos)
{
    fw::Array compIds;
    for (const auto& photo : photos) {
        compIds.push_back(compIdOf(photo));
    }
    // Logged after the loop because the array has to be complete before it is moved into the
    // argument.
    record("deleteOrvoShareWithMePhotos", {fw::Value(std::move(compIds))});
}

void RecordingCloudPhotoManagerView::deleteOrvoShareByMePhoto(const std::shared_ptr<VQLPhoto>& photo,
                                                              const std::vector<std::string>& recipients)
{
    fw::Array list;
    for (const std::string& recipient : recipients) {
        list.push_back(fw::Value(recipient));
    }
    // Two arguments: the photo's component id, then the recipients as one nested array. With no
    // recipients the array is empty but still present, so the argument positions don't shift.
    record("deleteOrvoShareByMePhoto", {compIdOf(photo), fw::Value(std::move(list))});
}

void RecordingCloudPhotoManagerView::setSWMPhotoReadedWithCompID(const std::string& compId)
{
    record("setSWMPhotoReadedWithCompID", {fw::Value(compId)});
}

void RecordingCloudPhotoManagerView::setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId,
                                                                       const std::string& shareAccount)
{
    record("setSWMAlbumReadedWithShareAlbumID", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
}

int32_t RecordingCloudPhotoManagerView::getUnreadNewSharedPhotosCountFromSWM()
{
    record("getUnreadNewSharedPhotosCountFromSWM");
    return unreadCount_.load();
}

void RecordingCloudPhotoManagerView::getAllPhotosIsOfflineOnly(bool offlineOnly,
                                                               const std::optional<std::string>& monthFilter,
                                                               PhotoOrder order, const PhotoBatchCallback& completion)
{
    record("getAllPhotosIsOfflineOnly", {fw::Value(offlineOnly), textOrNull(monthFilter), orderOf(order)});
    PhotoList none;
    // `stop` only gives the callback something to write to; there is a single batch, so its value
    // is not read afterwards.
    bool stop = true;
    // Runs before this method returns, on the caller's thread. Both pointers refer to locals, so
    // the callback must not keep them.
    completion(&none, 1, &stop);
}

std::optional<CloudPhotoManagerView::AlbumList>
RecordingCloudPhotoManagerView::getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    record("getAllAlbumsIsContainPhotos", {fw::Value(withPhotos), fw::Value(sortType), fw::Value(offlineOnly)});
    return AlbumList{};
}

std::shared_ptr<VQLAlbum> RecordingCloudPhotoManagerView::getAlbumByCollectionIdRef(
    const std::string& collectionId, bool withPhotos, bool offlineOnly, bool newestFirst,
    const std::optional<std::string>& monthFilter)
{
    record("getAlbumByCollectionIdRef", {fw::Value(collectionId), fw::Value(withPhotos), fw::Value(offlineOnly),
                                         fw::Value(newestFirst), textOrNull(monthFilter)});
    // Answers null, unlike the list reads, so callers take their path for an album that was not
    // found. A test that needs an album overrides this in a derived class.
    return nullptr;
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getAllPhotoDateFiltersSortBy(PhotoOrder order)
{
    record("getAllPhotoDateFiltersSortBy", {orderOf(order)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInAlbum(const std::string& collectionId)
{
    record("getDateFiltersInAlbum", {fw::Value(collectionId)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                         const std::string& shareAccount)
{
    record("getDateFiltersInSWMAlbum", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
    return DateFilterList{};
}

std::optional<CloudPhotoManagerView::DateFilterList>
RecordingCloudPhotoManagerView::getDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    record("getDateFiltersInSBMAlbum", {fw::Value(shareAlbumId)});
    return DateFilterList{};
}

void RecordingCloudPhotoManagerView::downloadPhotos(const PhotoList& photos, bool highPriority)
{
    record("downloadPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
}

void RecordingCloudPhotoManagerView::cancelDownloadForPhotos(const PhotoList& photos)
{
    record("cancelDownloadForPhotos", {objectIdsOf(photos)});
}

CloudPhotoManagerView::PhotoList RecordingCloudPhotoManagerView::getDownloadingPhotos()
{
    // Recorded before the lock is taken, so `listsMutex_` is not held while the log is written.
    record("getDownloadingPhotos");
    std::lock_guard<std::mutex> lock(listsMutex_);
    // Returns a copy made under the lock, so the caller can walk it while a test replaces the
    // list.
    return downloading_;
}

void RecordingCloudPhotoManagerView::setDownloadingPhotos(PhotoList photos)
{
    // Part of the test's setup, so it is not recorded. Downloads and cancels don't touch this list
    // either: it changes only here.
    std::lock_guard<std::mutex> lock(listsMutex_);
    downloading_ = std::move(photos);
}

void RecordingCloudPhotoManagerView::addImportContent(const PhotoList& items)
{
    record("addImportContent", {objectIdsOf(items)});
}

void RecordingCloudPhotoManagerView::removeCacheForPhotos(const PhotoList& photos)
{
    record("removeCacheForPhotos", {objectIdsOf(photos)});
}

void RecordingCloudPhotoManagerView::removeLocalAssetFromDB(const std::shared_ptr<VQLPhoto>& photo)
{
    // The single photo is wrapped in a list, so the logged argument is built the same way as for
    // the calls that take many photos.
    record("removeLocalAssetFromDB", {objectIdsOf({photo})});
}

void RecordingCloudPhotoManagerView::removeLocalAssetDataFromDB(const std::shared_ptr<VQLPhoto>& photo)
{
    record("removeLocalAssetDataFromDB", {objectIdsOf({photo})});
}

void RecordingCloudPhotoManagerView::removeImportContent(const std::vector<std::string>& localUrls)
{
    fw::Array urls;
    for (const std::string& url : localUrls) {
        urls.push_back(fw::Value(url));
    }
    record("removeImportContent", {fw::Value(std::move(urls))});
}

std::optional<std::string> RecordingCloudPhotoManagerView::createNewVirtualAlbum(const std::string& albumName)
{
    record("createNewVirtualAlbum", {fw::Value(albumName)});
    // The same id for any name, so two albums created in one test can't be told apart by id.
    return std::string("new-album");
}

bool RecordingCloudPhotoManagerView::addPhotos(const PhotoList& photos, const std::string& collectionId)
{
    record("addPhotos", {objectIdsOf(photos), fw::Value(collectionId)});
    // An empty list answers false; otherwise the add succeeds, whatever the collection id.
    return !photos.empty();
}

bool RecordingCloudPhotoManagerView::deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount)
{
    fw::Array ids;
    for (const auto& album : albums) {
        // A null album, or one without a collection id, still takes a slot in the array, so the
        // logged ids line up with `albums`.
        ids.push_back(album && album->collectionID ? fw::Value(*album->collectionID) : fw::Value());
    }
    record("deleteVirtualAlbum", {fw::Value(std::move(ids))});
    // The count is optional for the caller. An empty list writes 0 and then answers false; three
    // albums write 3 and answer true.
    if (doneCount) {
        *doneCount = static_cast<int32_t>(albums.size());
    }
    return !albums.empty();
}

bool RecordingCloudPhotoManagerView::removePhoto(const PhotoList& photos, const std::string& collectionId,
                                                 int32_t* doneCount)
{
    record("removePhoto", {objectIdsOf(photos), fw::Value(collectionId)});
    if (doneCount) {
        *doneCount = static_cast<int32_t>(photos.size());
    }
    // False for an empty list, as in `addPhotos`, though the count has already been written as 0.
    return !photos.empty();
}

bool RecordingCloudPhotoManagerView::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    record("renameVirtualAlbum", {fw::Value(collectionId), fw::Value(newName)});
    return true;
}

void RecordingCloudPhotoManagerView::insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath)
{
    // Absent texts become default values, so the record has five arguments whichever fields are
    // filled in.
    auto text = [](const VQText& t) { return t ? fw::Value(*t) : fw::Value(); };
    record("insertCaptureItemToDb", {text(photo.id), text(photo.title), text(photo.url),
                                     fw::Value(photo.dateTime), fw::Value(localPath)});
}

} // namespace app_testing
