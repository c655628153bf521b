/*
 * Answers requests for photos, albums, date filters and thumbnails, largely by adapting the
 * arguments and passing them to the cloud catalogue, the download manager or the photo store. One
 * shared instance is created on first use and published through AppViews. Its collaborators are
 * fetched on demand and can be replaced through setters; mutex_ guards those pointers and is
 * released before the collaborator is put to work. The callback forms of the album queries hand
 * out pointers to local lists, so a callback must copy what it wants to keep. Thumbnail
 * prefetching runs on a thread of its own, and a new request cancels the one before it.
 */
#include "vql_photo_manager.h"

#include <algorithm>
#include <utility>

#include "app_log.h"
#include "manager_views.h"
#include "fw_bundle.h"
#include "photo_manager_internal.h"
#include "vql_photo_handler.h"
#include "vql_preferences.h"

using photo_manager::kLowPriority;

namespace {

std::mutex gDefaultMutex;
std::shared_ptr<VQLPhotoManager> gDefault; // guarded by gDefaultMutex

} // namespace

namespace photo_manager {

std::optional<std::string> downloadedPath(const std::optional<std::string>& objectId)
{
    if (!objectId) {
        return std::nullopt;
    }
    std::optional<fw::URL> file = AppViews::downloadManager()->isFileDownloadedByObjectId(*objectId);
    return file ? std::optional<std::string>(file->path()) : std::nullopt;
}

} // namespace photo_manager

std::shared_ptr<VQLPhotoManager> VQLPhotoManager::defaultPhotoManager()
{
    // The lock covers both the test and the creation, so two threads making the first call get the
    // same instance. The mutex is not recursive, so the constructor must not reach this method
    // again.
    std::lock_guard<std::mutex> lock(gDefaultMutex);
    if (!gDefault) {
        gDefault = std::make_shared<VQLPhotoManager>();
    }
    return gDefault;
}

void VQLPhotoManager::installAppView()
{
    AppViews::installPhotoManager(defaultPhotoManager());
}

void VQLPhotoManager::resetForTesting()
{
    // Declared outside the locked block, so an instance that loses its last owner here is
    // destroyed after gDefaultMutex is released; a destructor that called defaultPhotoManager()
    // under the lock would deadlock. Anyone still holding the old instance keeps it, and the next
    // defaultPhotoManager() call builds a new one.
    std::shared_ptr<VQLPhotoManager> old;
    {
        std::lock_guard<std::mutex> lock(gDefaultMutex);
        old = std::move(gDefault);
    }
}

VQLPhotoManager::VQLPhotoManager()
    : queue_(fw::dispatch::createSerial(fw::Bundle::mainBundle()->bundleIdentifier() + ".vql.thumbnail")),
      vistrelCacheManager_(VQLCacheManager::initWithSize(kThumbnailCacheSlots)),
      thumbnailCacheManager_(VQLCacheManager::initWithSize(kThumbnailCacheSlots))
{
}

std::shared_ptr<VQLAssetsManager> VQLPhotoManager::assetManager()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting a null manager restores the first state: the next call here fetches the default one
    // again.
    if (!assetManager_) {
        assetManager_ = VQLAssetsManager::defaultAssetsManager();
    }
    return assetManager_;
}

void VQLPhotoManager::setAssetManager(std::shared_ptr<VQLAssetsManager> manager)
{
    std::lock_guard<std::mutex> lock(mutex_);
    assetManager_ = std::move(manager);
}

std::shared_ptr<CloudPhotoManagerView> VQLPhotoManager::cloudPhotoManager2()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Resolved on first use and then kept, so a catalogue installed in AppViews later is not
    // picked up until setCloudPhotoManager2(nullptr) clears this one.
    if (!cloudPhotoManager2_) {
        cloudPhotoManager2_ = AppViews::cloudPhotoManager();
    }
    return cloudPhotoManager2_;
}

void VQLPhotoManager::setCloudPhotoManager2(std::shared_ptr<CloudPhotoManagerView> catalogue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cloudPhotoManager2_ = std::move(catalogue);
}

VQLDatabaseManager& VQLPhotoManager::photoStore()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // photoStore_ is a borrowed pointer: whoever sets it must keep the store alive for as long as
    // the returned reference may be in use. Null selects the default store, which is looked up on
    // each call and not kept.
    return photoStore_ ? *photoStore_ : VQLDatabaseManager::defaultManager();
}

void VQLPhotoManager::setPhotoStore(VQLDatabaseManager* store)
{
    std::lock_guard<std::mutex> lock(mutex_);
    photoStore_ = store;
}

std::shared_ptr<VQLCacheManager> VQLPhotoManager::vistrelCacheManager() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return vistrelCacheManager_;
}

void VQLPhotoManager::setVistrelCacheManager(std::shared_ptr<VQLCacheManager> cache)
{
    std::lock_guard<std::mutex> lock(mutex_);
    vistrelCacheManager_ = std::move(cache);
}

std::shared_ptr<VQLCacheManager> VQLPhotoManager::thumbnailCacheManager() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return thumbnailCacheManager_;
}

void VQLPhotoManager::setThumbnailCacheManager(std::shared_ptr<VQLCacheManager> cache)
{
    std::lock_guard<std::mutex> lock(mutex_);
    thumbnailCacheManager_ = std::move(cache);
}

PhotoOrder VQLPhotoManager::getSortByCommand(int32_t sortValue)
{
    return photoOrderForSortValue(sortValue);
}

void VQLPhotoManager::clearImageCache()
{
    removeVistrelThumbnailCache();
    removeThumbnailCache();
}

void VQLPhotoManager::removeThumbnailCache()
{
    // Works on the getter's own shared_ptr copy, with mutex_ free again, so a cache swapped out
    // meanwhile stays alive until it is emptied. A null cache, possible through the setter, is
    // skipped.
    if (auto cache = thumbnailCacheManager()) {
        cache->removeAllCache();
    }
}

void VQLPhotoManager::removeVistrelThumbnailCache()
{
    if (auto cache = vistrelCacheManager()) {
        cache->removeAllCache();
    }
}

std::shared_ptr<fw::ui::Image> VQLPhotoManager::getThumbnailFromCacheManagerByPhoto(const VQLPhotoPtr& photo)
{
    std::shared_ptr<VQLCacheManager> cache = thumbnailCacheManager();
    return photo && cache ? cache->getCache(photo->thumbnailObjectID()) : nullptr;
}

std::shared_ptr<fw::Thread> VQLPhotoManager::downloadThumbnailThread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadThumbnailThread_;
}

void VQLPhotoManager::setDownloadThumbnailThread(std::shared_ptr<fw::Thread> thread)
{
    std::lock_guard<std::mutex> lock(mutex_);
    downloadThumbnailThread_ = std::move(thread);
}

void VQLPhotoManager::downloadThumbnailsWithThread(const PhotoList& photos)
{
    // One prefetch is tracked at a time. Cancelling relies on cachedThumbnailForPhoto testing for
    // it before each photo; nothing here waits for that, so the old thread may still be busy with
    // one photo when the new one starts.
    if (std::shared_ptr<fw::Thread> running = downloadThumbnailThread()) {
        running->cancel();
        setDownloadThumbnailThread(nullptr);
    }
    // A weak pointer keeps a prefetch that has not begun from holding the manager alive: if the
    // manager is gone by then, the thread does nothing. Once lock() succeeds, the manager lives
    // until the loop ends. The list is copied into the closure because the caller's own list may
    // be gone before the thread reads it.
    std::weak_ptr<VQLPhotoManager> weak = weak_from_this();
    auto thread = std::make_shared<fw::Thread>(
        [weak, list = photos] {
            if (std::shared_ptr<VQLPhotoManager> self = weak.lock()) {
                self->cachedThumbnailForPhoto(list);
            }
        },
        "thumbnail prefetch");
    setDownloadThumbnailThread(thread);
    if (!thread->start()) {
        VQLLOG("the prefetch thread could not start");
    }
}

void VQLPhotoManager::cachedThumbnailForPhoto(const PhotoList& photos)
{
    std::shared_ptr<fw::Thread> current = fw::Thread::currentThread();
    const auto hash = static_cast<unsigned long long>(std::hash<const void*>()(current.get()));
    std::shared_ptr<DownloadManagerView> downloads = AppViews::downloadManager();
    int32_t queued = 0;
    for (const VQLPhotoPtr& photo : photos) {
        // Tested before each photo, so a long list stops soon after cancel(). Requests already
        // made are not taken back: if the cancel comes after 5 of 40, those 5 stay with the
        // download manager.
        if (current && current->isCancelled()) {
            VQLLOG("thread %llu cancelled: %d of %d queued", hash, queued, static_cast<int32_t>(photos.size()));
            return;
        }
        std::optional<fw::URL> url = photo ? photo->thumbnailURL() : std::nullopt;
        std::optional<VQDownloadRequestItem> item =
            url ? photo_manager::thumbnailRequest(url, photo->thumbnailObjectID()) : std::nullopt;
        // Passes over a null photo, one without a thumbnail URL, one that thumbnailRequest() makes
        // no item for, and an object the download manager already knows. That last test keeps a
        // repeated prefetch from asking twice. So queued can end below the list size without any
        // cancel.
        if (!item || downloads->getVQDownloadItemByObjectID(item->objectId)) {
            continue;
        }
        downloads->downloadVQDownloadRequestItems({*item});
        ++queued;
    }
    VQLLOG("thread %llu done: %d of %d queued", hash, queued, static_cast<int32_t>(photos.size()));
}

void VQLPhotoManager::getAllPhotosSortBy(int32_t sortValue, bool onlineOnly,
                                         const std::optional<std::string>& dateFilter,
                                         const std::optional<std::string>& /*placeFilter*/,
                                         const PhotoBatchCallback& completion)
{
    // The catalogue calls back synchronously; each call is handed on as it
    // came, so a caller's stop ends the catalogue's read.
    cloudPhotoManager2()->getAllPhotosIsOfflineOnly(onlineOnly, dateFilter, getSortByCommand(sortValue),
                                                    [completion](PhotoList* photos, int32_t start, bool* stop) {
                                                        if (completion) {
                                                            completion(photos, start, stop);
                                                        }
                                                    });
}

void VQLPhotoManager::getAllPhotosSortBy(int32_t /*sortValue*/, bool onlineOnly, const PhotoBatchCallback& completion)
{
    // The caller's sort value has no effect in this short form: it asks for 1, with no filters.
    getAllPhotosSortBy(1, onlineOnly, std::nullopt, std::nullopt, completion);
}

void VQLPhotoManager::getAllAlbumsSortBy(int32_t sortValue, bool /*onlineOnly*/,
                                         const std::optional<std::string>& /*dateFilter*/,
                                         const std::optional<std::string>& /*placeFilter*/,
                                         const AlbumListCallback& completion)
{
    // The list lives in this call's frame, so the pointer given to the callback is valid only
    // while the callback runs. A null pointer means the catalogue gave no list, which is different
    // from an empty one.
    std::optional<AlbumList> albums = getAlbums(sortValue);
    bool finished = true;
    if (completion) {
        completion(&finished, albums ? &*albums : nullptr);
    }
}

void VQLPhotoManager::getAllAlbumsSortBy(int32_t /*sortValue*/, bool onlineOnly, const AlbumListCallback& completion)
{
    getAllAlbumsSortBy(0, onlineOnly, std::nullopt, std::nullopt, completion);
}

std::optional<PhotoManagerView::AlbumList> VQLPhotoManager::getAlbums(int32_t sortValue)
{
    return cloudPhotoManager2()->getAllAlbumsIsContainPhotos(false, sortValue,
                                                             VQLPreferences::getHideOnlineContentValue());
}

void VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                                       const std::optional<std::string>& dateFilter,
                                       const std::optional<std::string>& /*placeFilter*/,
                                       const PhotoListCallback& completion)
{
    // The callback gets one of three results: the album's photos if it is found; an empty list for
    // a null album, one without a collection id, or one the catalogue does not list; null for a
    // failed read. If the lookup finds nothing but the album list still holds the same collection
    // id, read turns false and the callback gets null.
    VQLAlbumPtr found;
    bool read = true;
    if (album && album->collectionID) {
        std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
        found =
            catalogue->getAlbumByCollectionIdRef(*album->collectionID, true, onlineOnly, sortValue == 0, dateFilter);
        if (!found) {
            // The catalogue answers no album both for one it does not hold
            // and for a read that failed. Its album list tells them apart:
            // an album it still lists, or a list it cannot read either, is a
            // failed read, which the screens must not show as an album
            // emptied.
            std::optional<AlbumList> listed = catalogue->getAllAlbumsIsContainPhotos(false, 0, false);
            read = listed && std::none_of(listed->begin(), listed->end(), [&album](const VQLAlbumPtr& entry) {
                       return entry && entry->collectionID == album->collectionID;
                   });
        }
    }
    // No list is a catalogue that could not be read; an album it does not
    // hold has no photos.
    PhotoList none;
    bool finished = true;
    if (completion) {
        completion(&finished, found ? &found->photos : read ? &none : nullptr);
    }
}

void VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                                       const PhotoListCallback& completion)
{
    getPhotosInAlbum(album, sortValue, onlineOnly, std::nullopt, std::nullopt, completion);
}

std::optional<PhotoManagerView::PhotoList> VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album)
{
    // This form returns nullopt for a missing id, an unknown album and a failed read alike. A
    // caller that has to tell an absent album from a failed read needs the callback form.
    if (!album || !album->collectionID) {
        return std::nullopt;
    }
    VQLAlbumPtr found = cloudPhotoManager2()->getAlbumByCollectionIdRef(*album->collectionID, true, false, false,
                                                                        std::nullopt);
    if (!found) {
        return std::nullopt;
    }
    return found->photos;
}

void VQLPhotoManager::getPhotosInLocalAlbum(const VQLAlbumPtr& album, const PhotoListCallback& completion)
{
    PhotoListCallback callback = completion;
    auto photos = std::make_shared<PhotoList>();
    // Runs at once when the album has no assets group, otherwise when the enumeration delivers a
    // null asset as its end mark. blockStop_ is set before the callback, which can therefore rely
    // on it. An album without photos reports an empty list, not null.
    auto finish = [this, callback, photos] {
        blockStop_.store(true);
        bool finished = true;
        if (callback) {
            callback(&finished, photos.get());
        }
    };
    if (!album || !album->alassetsGroup) {
        finish();
        return;
    }
    VQLDatabaseManager& store = photoStore();
    // The block holds store and finish by reference, so the enumeration has to be over before this
    // method returns. Assets are asked for in reverse and appended as they come, which makes the
    // list run against the group's own order.
    album->alassetsGroup->enumerateAssets(
        fw::assets::EnumerationOptions{.reverse = true},
        [&store, photos, &finish](const fw::assets::AssetPtr& asset, size_t, bool*) {
            if (!asset) {
                finish();
                return;
            }
            if (asset->type() != fw::assets::AssetType::photo) {
                return;
            }
            VQLPhotoPtr photo = VQLPhoto::init();
            photo->setSourceType(VQLSourceTypeCameraRoll);
            // 3 is the status that getDownloadStatus pairs with a local URL. With it,
            // isDownloadedPhoto answers without asking the download manager, and
            // cancelDownloadPhoto leaves the photo alone.
            photo->setDownloadStatus(3);
            photo->setType(VQLPhotoTypeAssetsPhoto);
            fw::assets::Representation representation = asset->defaultRepresentation();
            std::string name = representation.filename();
            if (!name.empty()) {
                photo->setTitle(name);
            }
            photo->setLocalURL(representation.url());
            photo->setAsset(asset);
            photo->setRotation(store.getPhotoRotation(*photo));
            photos->push_back(std::move(photo));
        });
}

double VQLPhotoManager::getRefreshTimeForSyncFeature(int32_t feature)
{
    return cloudPhotoManager2()->getUpdateTimeForSyncFeature(feature);
}

std::optional<PhotoManagerView::DateFilterList> VQLPhotoManager::getAllPhotoDateFilters()
{
    return cloudPhotoManager2()->getAllPhotoDateFiltersSortBy(getSortByCommand(0));
}

std::optional<PhotoManagerView::DateFilterList>
VQLPhotoManager::getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId)
{
    return cloudPhotoManager2()->getDateFiltersInAlbum(collectionId);
}

std::optional<PhotoManagerView::DateFilterList>
VQLPhotoManager::getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId, const std::string& shareAccount)
{
    return cloudPhotoManager2()->getDateFiltersInSWMAlbum(shareAlbumId, shareAccount);
}

std::optional<PhotoManagerView::DateFilterList>
VQLPhotoManager::getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    return cloudPhotoManager2()->getDateFiltersInSBMAlbum(shareAlbumId);
}

void VQLPhotoManager::getDownloadStatus(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return;
    }
    // The first low-priority item with the photo's object id is used. Without an object id or a
    // matching item the photo gets status 0, while its progress and local URL keep their former
    // values.
    std::shared_ptr<const VQDownloadItem> item;
    if (std::optional<std::string> objectId = photo->objectID()) {
        for (const auto& entry : AppViews::downloadManager()->getVQDownloadItemsByPriority(kLowPriority)) {
            if (entry && entry->objectId == *objectId) {
                item = entry;
                break;
            }
        }
    }
    if (!item) {
        photo->setDownloadStatus(0);
        return;
    }
    photo->setDownloadProgress(item->progress);
    // Translates the item's status into the photo's: 1 becomes 3, 2 and 3 become 1, 0 and 5 become
    // 2, and the rest become 0. Only item status 1 touches the local URL: it takes the item's file
    // path, or is cleared when the item has none.
    switch (item->status) {
    case 1:
        photo->setDownloadStatus(3);
        photo->setLocalURL(item->filePath ? std::optional<fw::URL>(fw::URL::fileURL(*item->filePath)) : std::nullopt);
        break;
    case 2:
    case 3:
        photo->setDownloadStatus(1);
        break;
    case 0:
    case 5:
        photo->setDownloadStatus(2);
        break;
    default:
        photo->setDownloadStatus(0);
        break;
    }
}

bool VQLPhotoManager::downloadPhotos(const PhotoList& photos)
{
    return downloadPhotos(photos, false);
}

bool VQLPhotoManager::downloadPhotos(const PhotoList& photos, bool highPriority)
{
    cloudPhotoManager2()->downloadPhotos(photos, highPriority);
    return true;
}

bool VQLPhotoManager::downloadPhoto(const VQLPhotoPtr& photo)
{
    return downloadPhoto(photo, false);
}

bool VQLPhotoManager::downloadPhoto(const VQLPhotoPtr& photo, bool highPriority)
{
    if (!photo) {
        return false;
    }
    return downloadPhotos(PhotoList{photo}, highPriority);
}

void VQLPhotoManager::refreshAllPhotoPage()
{
    cloudPhotoManager2()->refreshMetadataAndVistrel();
}

void VQLPhotoManager::refreshSWMPage()
{
    cloudPhotoManager2()->refreshShareWithMe();
}

void VQLPhotoManager::refreshSBMPage()
{
    cloudPhotoManager2()->refreshShareByMe();
}

void VQLPhotoManager::refreshPhotos()
{
    std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
    catalogue->refreshMetadata();
    catalogue->refreshVistrel();
    catalogue->refreshShareWithMe();
    catalogue->refreshShareByMe();
}

void VQLPhotoManager::cancelDownloadingPhotos(const std::function<void(const PhotoList& photos)>& completion)
{
    std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
    // Taken before the cancel, because the callback reports the photos that were downloading and
    // the catalogue may not list them afterwards.
    PhotoList photos = catalogue->getDownloadingPhotos();
    catalogue->cancelDownloadForPhotos(photos);
    if (completion) {
        completion(photos);
    }
}

void VQLPhotoManager::pauseAllDownload(bool pause)
{
    // Reaches only the low-priority downloads, the same ones getDownloadStatus searches and
    // downloadVideoForViewer adds to.
    AppViews::downloadManager()->setSuspended(pause, kLowPriority);
}

bool VQLPhotoManager::addImportContent(const std::optional<PhotoList>& items)
{
    // An absent list is refused, while an empty one is passed on and counts as success.
    if (!items) {
        return false;
    }
    cloudPhotoManager2()->addImportContent(*items);
    return true;
}

bool VQLPhotoManager::removeImportContentByLocalFilePaths(const std::optional<std::vector<std::string>>& paths)
{
    if (!paths) {
        return false;
    }
    cloudPhotoManager2()->removeImportContent(*paths);
    return true;
}

std::optional<std::string> VQLPhotoManager::saveTmpImageFileForUpload(const fw::Data& data,
                                                                      const std::optional<std::string>& fileName,
                                                                      bool isPhoto)
{
    return VQLPhotoHandler::saveTmpImageFileForUpload(data, fileName, isPhoto);
}

fw::ErrorPtr VQLPhotoManager::removeTmpUploadFolder()
{
    fw::ErrorPtr error;
    VQLPhotoHandler::removeTmpUploadFolderWithError(&error);
    return error;
}
