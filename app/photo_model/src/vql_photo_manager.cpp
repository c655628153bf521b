#include "vql_photo_manager.h"

#include <fcntl.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "vpl_fs.h"
#include "fw_imageio.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "vql_jpeg_parser.h"
#include "vql_photo_handler.h"
#include "vql_setting_view_controller.h"

namespace {

std::mutex gDefaultMutex;
std::shared_ptr<VQLPhotoManager> gDefault; // guarded by gDefaultMutex

// The download queue's priority of the photo downloads not asked for at
// once.
constexpr int32_t kLowPriority = -4;

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An extension of 1 to 8 ASCII letters or digits.
bool isSafeExtension(const std::string& extension)
{
    return !extension.empty() && extension.size() <= 8 &&
           std::all_of(extension.begin(), extension.end(), isAsciiAlnum);
}

// The text after the last ".", none without one.
std::optional<std::string> extensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

// One plain path component: not empty, "." or "..", without "/", "\", NUL
// or control characters.
bool isPlainComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '/' || c == '\\' || c < 0x20 || c == 0x7f;
    });
}

// The name when it is a plain component with a safe extension, else the
// object id with the name's extension when that one is safe; none when the
// object id is no plain component either.
std::optional<std::string> checkedFileName(const std::string& name, const std::string& objectId)
{
    static constexpr const char* kLogClass = "VQLPhotoManager";
    std::optional<std::string> extension = extensionOf(name);
    const bool safeExtension = extension && isSafeExtension(*extension);
    if (safeExtension && isPlainComponent(name)) {
        return name;
    }
    if (!isPlainComponent(objectId)) {
        VQLLOG("file name and object id refused");
        return std::nullopt;
    }
    std::string replacement = safeExtension ? objectId + "." + *extension : objectId;
    VQLLOG("file name refused, %@ used", replacement);
    return replacement;
}

// The file of the completed download of that id, in any queue.
std::optional<std::string> downloadedPath(const std::optional<std::string>& objectId)
{
    if (!objectId) {
        return std::nullopt;
    }
    std::shared_ptr<const VQDownloadItem> item = AppViews::downloadManager()->getVQDownloadItemByObjectID(*objectId);
    return item && item->status == 1 ? item->filePath : std::nullopt;
}

} // namespace

std::shared_ptr<VQLPhotoManager> VQLPhotoManager::defaultPhotoManager()
{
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
    if (std::shared_ptr<fw::Thread> running = downloadThumbnailThread()) {
        running->cancel();
        setDownloadThumbnailThread(nullptr);
    }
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
        if (current && current->isCancelled()) {
            VQLLOG("thread %llu cancelled: %d of %d queued", hash, queued, static_cast<int32_t>(photos.size()));
            return;
        }
        std::optional<std::string> id = photo ? photo->thumbnailObjectID() : std::nullopt;
        std::optional<fw::URL> url = photo ? photo->thumbnailURL() : std::nullopt;
        std::optional<std::string> fileName = id ? checkedFileName(*id + ".JPG", *id) : std::nullopt;
        if (!fileName || !url || downloads->getVQDownloadItemByObjectID(*id)) {
            continue;
        }
        VQDownloadRequestItem item;
        item.url = url->absoluteString();
        item.objectId = *id;
        item.fileName = fileName;
        item.offline = false;
        item.priority = 0;
        downloads->downloadVQDownloadRequestItems({item});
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
                                                    [&completion](PhotoList* photos, int32_t start, bool* stop) {
                                                        if (completion) {
                                                            completion(photos, start, stop);
                                                        }
                                                    });
}

void VQLPhotoManager::getAllPhotosSortBy(int32_t /*sortValue*/, bool onlineOnly, const PhotoBatchCallback& completion)
{
    getAllPhotosSortBy(1, onlineOnly, std::nullopt, std::nullopt, completion);
}

void VQLPhotoManager::getAllAlbumsSortBy(int32_t sortValue, bool /*onlineOnly*/,
                                         const std::optional<std::string>& /*dateFilter*/,
                                         const std::optional<std::string>& /*placeFilter*/,
                                         const AlbumListCallback& completion)
{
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
                                                              VQLSettingViewController::getHideOnlineContentValue());
}

void VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                                       const std::optional<std::string>& dateFilter,
                                       const std::optional<std::string>& /*placeFilter*/,
                                       const PhotoListCallback& completion)
{
    VQLAlbumPtr found;
    if (album && album->collectionID) {
        found = cloudPhotoManager2()->getAlbumByCollectionIdRef(*album->collectionID, true, onlineOnly, sortValue == 0,
                                                                dateFilter);
    }
    bool finished = true;
    if (completion) {
        completion(&finished, found ? &found->photos : nullptr);
    }
}

void VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album, int32_t sortValue, bool onlineOnly,
                                       const PhotoListCallback& completion)
{
    getPhotosInAlbum(album, sortValue, onlineOnly, std::nullopt, std::nullopt, completion);
}

std::optional<PhotoManagerView::PhotoList> VQLPhotoManager::getPhotosInAlbum(const VQLAlbumPtr& album)
{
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
    PhotoList photos = catalogue->getDownloadingPhotos();
    catalogue->cancelDownloadForPhotos(photos);
    if (completion) {
        completion(photos);
    }
}

void VQLPhotoManager::pauseAllDownload(bool pause)
{
    AppViews::downloadManager()->setSuspended(pause, kLowPriority);
}

bool VQLPhotoManager::addImportContent(const std::optional<PhotoList>& items)
{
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

namespace {

bool isCloudType(const VQLPhotoPtr& photo)
{
    int32_t type = photo->type();
    return type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo;
}

} // namespace

bool VQLPhotoManager::makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority)
{
    if (photo && isCloudType(photo)) {
        cloudPhotoManager2()->downloadPhotos({photo}, highPriority);
        photo->setDownloadStatus(1);
    }
    return true;
}

bool VQLPhotoManager::makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority)
{
    cloudPhotoManager2()->downloadPhotos(photos, highPriority);
    for (const VQLPhotoPtr& photo : photos) {
        if (photo) {
            photo->setDownloadStatus(1);
        }
    }
    return true;
}

bool VQLPhotoManager::downloadPhotos(const PhotoList& photos, const std::function<void()>& completion)
{
    downloadingPhotosCount_.fetch_add(static_cast<int32_t>(photos.size()));
    cloudPhotoManager2()->downloadPhotos(photos, false);
    if (completion) {
        completion();
    }
    return true;
}

bool VQLPhotoManager::downloadVideoForViewer(const VQLPhotoPtr& photo)
{
    if (!photo || !isCloudType(photo)) {
        return false;
    }
    photo->setDownloadStatus(1);
    std::optional<fw::URL> remote = photo->remoteURL();
    std::optional<std::string> objectId = photo->objectID();
    if (!remote || !objectId) {
        VQLLOG("no remote URL or object id for %@", photo->describe());
        return false;
    }
    VQDownloadRequestItem item;
    item.url = remote->absoluteString();
    item.objectId = *objectId;
    item.offline = true;
    item.priority = kLowPriority;
    AppViews::downloadManager()->downloadVQDownloadRequestItems({item});
    return true;
}

void VQLPhotoManager::makeUnavailableOfflineForPhoto(const VQLPhotoPtr& photo)
{
    if (!photo || !isCloudType(photo)) {
        return;
    }
    cloudPhotoManager2()->removeCacheForPhotos({photo});
    photo->setDownloadStatus(0);
    photoStore().updatePhoto(*photo);
}

void VQLPhotoManager::removeCacheForPhotos(const PhotoList& photos)
{
    cloudPhotoManager2()->removeCacheForPhotos(photos);
}

void VQLPhotoManager::cancelDownloadPhoto(const VQLPhotoPtr& photo)
{
    if (!photo || photo->downloadStatus() == 3) {
        return;
    }
    photo->setDownloadStatus(0);
    cloudPhotoManager2()->cancelDownloadForPhotos({photo});
}

void VQLPhotoManager::cancelDownloadPhotos(const PhotoList& photos)
{
    cloudPhotoManager2()->cancelDownloadForPhotos(photos);
}

bool VQLPhotoManager::cancelAllDownloadPhotos()
{
    downloadingPhotosCount_.store(0);
    std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
    catalogue->cancelDownloadForPhotos(catalogue->getDownloadingPhotos());
    return true;
}

PhotoManagerView::PhotoList VQLPhotoManager::getDownloadingPhotos()
{
    return cloudPhotoManager2()->getDownloadingPhotos();
}

int32_t VQLPhotoManager::isDownloadedPhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return 0;
    }
    if (photo->downloadStatus() == 3) {
        return 3;
    }
    std::optional<std::string> objectId = photo->objectID();
    std::shared_ptr<const VQDownloadItem> item =
        objectId ? AppViews::downloadManager()->getVQDownloadItemByObjectID(*objectId) : nullptr;
    if (!item) {
        return 0;
    }
    switch (item->status) {
    case 0:
    case 2:
        return 2;
    case 1:
        return 3;
    case 3:
        return 1;
    default:
        return 0;
    }
}

std::optional<fw::URL> VQLPhotoManager::getLocalURLbyObjectId(const std::optional<std::string>& objectId)
{
    std::optional<std::string> path = downloadedPath(objectId);
    return path ? std::optional<fw::URL>(fw::URL::fileURL(*path)) : std::nullopt;
}

void VQLPhotoManager::removeFullScreenCache(const std::optional<PhotoList>& photos)
{
    if (!photos || photos->empty()) {
        return;
    }
    std::vector<std::string> ids;
    for (const VQLPhotoPtr& photo : *photos) {
        if (std::optional<std::string> id = photo ? VQLPhotoHandler::getCacheObjectId(photo->objectID()) : std::nullopt) {
            ids.push_back(*id);
        }
    }
    if (!ids.empty()) {
        AppViews::downloadManager()->deleteFileByObjectIds(ids);
    }
}

void VQLPhotoManager::clearAllCache()
{
    cancelAllDownloadPhotos();
    cloudPhotoManager2()->removeAllCaches();
}

bool VQLPhotoManager::unpinAlbum(const VQLAlbumPtr& album)
{
    return cloudPhotoManager2()->deleteAlbum(album);
}

void VQLPhotoManager::removeLocalAssetFromDB(const VQLPhotoPtr& photo)
{
    cloudPhotoManager2()->removeLocalAssetFromDB(photo);
}

void VQLPhotoManager::removeAssetURLDataFromDB(const VQLPhotoPtr& photo)
{
    cloudPhotoManager2()->removeLocalAssetDataFromDB(photo);
}

bool VQLPhotoManager::deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion)
{
    // Grouped by source: a selection mixing kinds deletes each kind by its
    // own route, and a shared photo never reaches a delete of this account.
    PhotoList cloud;
    PhotoList vistrels;
    for (const VQLPhotoPtr& photo : photos) {
        if (!photo) {
            continue;
        }
        if (photo->sourceType() == VQLSourceTypeCloud) {
            cloud.push_back(photo);
        } else if (photo->sourceType() == VQLSourceTypeVistrel) {
            vistrels.push_back(photo);
        }
    }
    std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
    PhotoList deleted;
    bool ran = false;
    bool failed = false;
    auto run = [&](const PhotoList& group, bool items) {
        if (group.empty()) {
            return;
        }
        ran = true;
        PhotoList done;
        fw::ErrorPtr error = items ? catalogue->deleteVistrels(group, &done) : catalogue->deletePhotos(group, &done);
        if (error) {
            VQLLOG("error=%@", error->localizedDescription());
            failed = true;
        }
        deleted.insert(deleted.end(), done.begin(), done.end());
    };
    run(cloud, false);
    run(vistrels, true);
    for (const VQLPhotoPtr& photo : deleted) {
        makeUnavailableOfflineForPhoto(photo);
    }
    if (completion) {
        completion(static_cast<int32_t>(deleted.size()));
    }
    return ran && !failed;
}

bool VQLPhotoManager::deletePhoto(const VQLPhotoPtr& photo, const std::function<void(bool deleted)>& completion)
{
    if (!photo) {
        return false;
    }
    return deletePhotos({photo}, [&completion](int32_t deleted) {
        if (completion) {
            completion(deleted == 1);
        }
    });
}

namespace {

constexpr size_t kReadPiece = 1024 * 1024;
constexpr size_t kWritePiece = 16384;

// Grows the buffer to `size` bytes; false when the memory cannot be had.
bool growTo(std::string& buffer, size_t size)
{
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The whole representation, or none (logged) when it cannot be held or read.
std::optional<fw::Data> readWhole(const fw::assets::Representation& representation)
{
    static constexpr const char* kLogClass = "VQLPhotoManager";
    const uint64_t size = representation.size();
    if (size > std::string().max_size()) {
        VQLLOG("asset of %llu bytes cannot be held", static_cast<unsigned long long>(size));
        return std::nullopt;
    }
    std::string buffer;
    uint64_t offset = 0;
    while (offset < size) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadPiece, size - offset));
        if (!growTo(buffer, static_cast<size_t>(offset) + piece)) {
            VQLLOG("no memory for %llu bytes", static_cast<unsigned long long>(offset + piece));
            return std::nullopt;
        }
        fw::ErrorPtr error;
        const size_t got = representation.getBytes(reinterpret_cast<uint8_t*>(buffer.data()) + offset, offset, piece,
                                                   &error);
        if (got != piece) {
            VQLLOG("short read at %llu: %@", static_cast<unsigned long long>(offset),
                   error ? error->localizedDescription() : std::string("end of file"));
            return std::nullopt;
        }
        offset += got;
    }
    return fw::Data(std::move(buffer));
}

// Writes all `length` bytes at `offset`; false at the first failed write.
bool writeAllAt(VPLFile_handle_t fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = VPLFile_WriteAt(fd, bytes + done, length - done, VPLFile_offset_t(offset + done));
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The representation into a new file at `path`; false (the file removed)
// when a piece cannot be read or written.
bool copyToNewFile(const fw::assets::Representation& representation, const std::string& path)
{
    static constexpr const char* kLogClass = "VQLPhotoManager";
    const VPLFile_handle_t fd = VPLFile_Open(
        path.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        VQLLOG("cannot create %@: %d", path, static_cast<int>(fd));
        return false;
    }
    std::vector<uint8_t> buffer(kWritePiece);
    uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        fw::ErrorPtr error;
        const size_t got = representation.getBytes(buffer.data(), offset, buffer.size(), &error);
        if (got == 0) {
            // The end, unless the read failed or the file ended early.
            ok = !error && offset == representation.size();
            break;
        }
        if (!writeAllAt(fd, buffer.data(), got, offset)) {
            ok = false;
            break;
        }
        offset += got;
    }
    if (VPLFile_Close(fd) != VPL_OK) {
        ok = false;
    }
    if (!ok) {
        VQLLOG("copy to %@ failed at %llu", path, static_cast<unsigned long long>(offset));
        VPLFile_Delete(path.c_str());
    }
    return ok;
}

} // namespace

void VQLPhotoManager::getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block)
{
    std::optional<fw::URL> url = photo ? photo->assetUrl() : std::nullopt;
    if (!url) {
        if (block) {
            block(nullptr);
        }
        return;
    }
    getAssetByUrl(*url, block);
}

void VQLPhotoManager::getAssetByUrl(const fw::URL& url, const AssetBlock& block)
{
    assetManager()->getAssetByURL(url, [block](fw::assets::AssetPtr asset) {
        if (block) {
            block(std::move(asset));
        }
    });
}

void VQLPhotoManager::getNSDataByPhoto(const VQLPhotoPtr& photo,
                                       const std::function<void(std::optional<fw::Data> data)>& block)
{
    getAssetByPhoto(photo, [block](const fw::assets::AssetPtr& asset) {
        std::optional<fw::Data> data = asset ? readWhole(asset->defaultRepresentation()) : std::nullopt;
        if (block) {
            block(std::move(data));
        }
    });
}

void VQLPhotoManager::saveAssetByAssetUrl(const VQLPhotoPtr& photo, const std::string& path,
                                          const std::function<void(std::optional<std::string> path)>& block)
{
    getAssetByPhoto(photo, [path, block](const fw::assets::AssetPtr& asset) {
        // Whatever is at the path goes first (a link itself, never what it
        // points to), so the copy is a new file of this user's only.
        auto files = fw::FileManager::defaultManager();
        if (files->fileExists(path)) {
            files->removeItem(path);
        }
        bool copied = asset && copyToNewFile(asset->defaultRepresentation(), path);
        if (block) {
            block(copied ? std::optional<std::string>(path) : std::nullopt);
        }
    });
}

namespace {

// The long side of camera-roll pictures decoded for full screen.
constexpr uint32_t kTallScreenDecodeLimit = 1280;
constexpr uint32_t kLowScreenDecodeLimit = 640;
constexpr double kTallScreenPoints = 667;

// The screen's height as the interface is turned now.
double currentScreenHeight()
{
    const fw::ui::Rect bounds = fw::ui::Screen::main().bounds();
    const int statusBar = fw::ui::Application::sharedApplication()->statusBarOrientation();
    const bool landscape = statusBar == 3 || statusBar == 4;
    return landscape ? std::min(bounds.size.width, bounds.size.height)
                     : std::max(bounds.size.width, bounds.size.height);
}

// The side of the small thumbnails.
double smallThumbnailSide()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad ? 150 : 90;
}

// The image read from the completed download of that id, re-wrapped with
// its own scale and `orientation` when one is given.
std::optional<fw::ui::Image> downloadedImage(const std::optional<std::string>& objectId,
                                             std::optional<int32_t> orientation = std::nullopt)
{
    std::optional<std::string> path = downloadedPath(objectId);
    std::optional<fw::ui::Image> image = path ? fw::ui::Image::fromFile(*path) : std::nullopt;
    if (!image || !orientation) {
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, image->scale(), *orientation);
}

VQLCacheManager::Object imageObject(std::optional<fw::ui::Image> image)
{
    if (!image) {
        return std::monostate{};
    }
    return std::make_shared<fw::ui::Image>(std::move(*image));
}

VQLCacheManager::Object mpoObject(const std::optional<std::string>& path)
{
    std::shared_ptr<VQLMultiPictureObject> object = path ? VQLJPEGParser::getMPOfromFilePath(*path) : nullptr;
    if (!object) {
        return std::monostate{};
    }
    return object;
}

} // namespace

namespace {

// The asset's aspect-ratio thumbnail at scale 1 in that orientation.
std::optional<fw::ui::Image> aspectRatioThumbnail(const fw::assets::AssetPtr& asset, int orientation)
{
    std::optional<fw::ui::Image> thumbnail = asset ? asset->aspectRatioThumbnail() : std::nullopt;
    std::optional<fw::cg::Bitmap> bitmap = thumbnail ? thumbnail->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, 1.0, orientation);
}

} // namespace

std::optional<fw::ui::Image> VQLPhotoManager::getAssetAspectRatioThumbnail(const fw::assets::AssetPtr& asset)
{
    return aspectRatioThumbnail(asset, 0);
}

std::optional<fw::ui::Image> VQLPhotoManager::getAssetThumbnail(const VQLPhotoPtr& photo)
{
    fw::assets::AssetPtr asset = photo ? photo->asset() : nullptr;
    return asset ? aspectRatioThumbnail(asset, asset->defaultRepresentation().orientation()) : std::nullopt;
}

std::shared_ptr<fw::ui::Image> VQLPhotoManager::getCachedThumbnailByPhoto(const VQLPhotoPtr& photo)
{
    return getThumbnailFromCacheManagerByPhoto(photo);
}

std::optional<fw::ui::Image> VQLPhotoManager::getCachedThumbnailByAlbum(const VQLAlbumPtr& album)
{
    if (!album) {
        return std::nullopt;
    }
    switch (album->albumType) {
    case AlbumTypeShareWithMe:
    case AlbumTypeShareByMe:
        return downloadedImage(album->albumThumbnailObjectId,
                               VQLPhotoHandler::getCloudImageOrientation(album->albumThumbnailOrientation));
    case AlbumTypeCloud:
        // The catalogue stored the orientation already mapped.
        return downloadedImage(album->albumThumbnailObjectId, album->albumThumbnailOrientation);
    case AlbumTypeALAssetsGroup: {
        std::optional<fw::ui::Image> poster = album->alassetsGroup ? album->alassetsGroup->posterImage() : std::nullopt;
        if (!poster && album->posterImage) {
            poster = *album->posterImage;
        }
        return poster;
    }
    default:
        return std::nullopt;
    }
}

std::optional<fw::ui::Image> VQLPhotoManager::resizeImage(const fw::ui::Image& image, fw::ui::Size size)
{
    fw::ui::ImageContextScope scope(size, false, 0);
    if (!scope.began()) {
        return std::nullopt;
    }
    image.drawInRect(fw::ui::Rect::make(0, 0, size.width, size.height));
    return fw::ui::imageFromCurrentImageContext();
}

std::optional<fw::ui::Image> VQLPhotoManager::fullSizeImageForAssetRepresentation(
    const fw::assets::Representation& representation)
{
    std::optional<fw::Data> bytes = readWhole(representation);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    std::optional<fw::imageio::ImageSource> source = fw::imageio::ImageSource::fromData(*bytes);
    if (!source) {
        return std::nullopt;
    }
    fw::imageio::ThumbnailOptions options;
    options.createAlways = true;
    options.maxPixelSize = currentScreenHeight() >= kTallScreenPoints ? kTallScreenDecodeLimit : kLowScreenDecodeLimit;
    std::optional<fw::cg::Bitmap> bitmap = source->thumbnailAtIndex(0, options);
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, representation.scale(), representation.orientation());
}

std::optional<fw::ui::Image> VQLPhotoManager::applyLargeImageRule(const fw::ui::Image& image)
{
    // The stored bitmap's sides: the reported size turns with the
    // orientation.
    double w = image.size().width;
    double h = image.size().height;
    const int orientation = image.imageOrientation();
    if (orientation == 2 || orientation == 3) {
        std::swap(w, h);
    }
    if (w * h <= kLargeImagePixels) {
        return image;
    }
    const fw::ui::Rect bounds = fw::ui::Screen::main().bounds();
    const double scale = fw::ui::Screen::main().scale();
    const auto wi = static_cast<int64_t>(w);
    const auto hi = static_cast<int64_t>(h);
    fw::ui::Size size;
    if (h > w) {
        const auto d = static_cast<int64_t>(scale * bounds.size.height);
        size = fw::ui::Size{static_cast<double>(d * wi / hi), static_cast<double>(d)};
    } else {
        const auto d = static_cast<int64_t>(scale * bounds.size.width);
        size = fw::ui::Size{static_cast<double>(d), static_cast<double>(d * hi / wi)};
    }
    std::optional<fw::cg::Bitmap> bitmap = image.cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    return resizeImage(fw::ui::Image::withBitmap(*bitmap, 1.0, 0), size);
}

VQLCacheManager::Object VQLPhotoManager::getCachedImageByPhoto(const VQLPhotoPtr& photo)
{
    if (!photo) {
        return std::monostate{};
    }
    auto fromFile = [](const std::optional<std::string>& objectId) -> VQLCacheManager::Object {
        std::optional<fw::ui::Image> image = downloadedImage(objectId);
        return imageObject(image ? applyLargeImageRule(*image) : std::nullopt);
    };
    auto fromAsset = [&photo]() -> VQLCacheManager::Object {
        fw::assets::AssetPtr asset = photo->asset();
        return imageObject(asset ? fullSizeImageForAssetRepresentation(asset->defaultRepresentation()) : std::nullopt);
    };
    const int32_t type = photo->type();
    const int32_t source = photo->sourceType();
    if (type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo) {
        if (source == VQLSourceTypeCloud) {
            const int32_t media = photo->mediaType();
            if (media == VQLMediaTypeFreeFocus || media == VQLMediaTypeMultiAngle || photo->isMPO()) {
                return mpoObject(downloadedPath(photo->objectID()));
            }
            return fromFile(photo->objectID());
        }
        if (source == VQLSourceTypeVistrel) {
            return fromFile(photo->objectID());
        }
        return fromAsset();
    }
    if (type == VQLPhotoTypeVistrel) {
        if (photo->isMPO()) {
            std::optional<fw::URL> local = photo->localURL();
            return mpoObject(local ? std::optional<std::string>(local->path()) : std::nullopt);
        }
        std::optional<std::string> compId = photo->compId();
        if (!compId) {
            return std::monostate{};
        }
        const bool shared = source == VQLSourceTypeSWM || source == VQLSourceTypeSBM;
        return fromFile((shared ? "full-" : "low-") + *compId);
    }
    return fromAsset();
}

std::optional<fw::ui::Image> VQLPhotoManager::rotateImage(const fw::ui::Image& image, int32_t orientation)
{
    return VQLPhotoHandler::scaleAndRotateImage(
        image, fw::ui::Size{static_cast<double>(image.pixelWidth()), static_cast<double>(image.pixelHeight())},
        orientation);
}

bool VQLPhotoManager::saveRotation(int32_t rotation, const VQLPhotoPtr& photo)
{
    if (photo) {
        if (std::shared_ptr<VQLCacheManager> cache = thumbnailCacheManager()) {
            cache->removeCacheByKey(photo->thumbnailObjectID());
        }
    }
    if (!photo) {
        return false;
    }
    switch (photo->type()) {
    case VQLPhotoTypeAssetsVideo:
        return false;
    case VQLPhotoTypeCloudPhoto: {
        if (cloudPhotoManager2()->setPhoto(photo, rotation) != 0) {
            return false;
        }
        if (std::shared_ptr<VQPhoto> item = photo->vqPhoto()) {
            item->orientation = static_cast<uint64_t>(rotation);
        }
        return true;
    }
    default:
        return photoStore().updatePhotoRotation(*photo, rotation);
    }
}

fw::ui::Image VQLPhotoManager::resizeThumbnailWithData(const fw::ui::Image& image)
{
    const double side = smallThumbnailSide();
    const fw::ui::Size size = image.size();
    if (size.width <= side && size.height <= side) {
        return image;
    }
    fw::ui::Size target = size.width > size.height
                              ? fw::ui::Size{std::trunc(side * size.width / size.height), side}
                              : fw::ui::Size{side, std::trunc(side * size.height / size.width)};
    return resizeImage(image, target).value_or(image);
}

std::optional<fw::ui::Image> VQLPhotoManager::thumbnailWithContentsOfFile(const std::string& path)
{
    std::optional<fw::ui::Image> image = fw::ui::Image::fromFile(path);
    if (!image) {
        return std::nullopt;
    }
    const double side = smallThumbnailSide();
    if (image->size().width <= side && image->size().height <= side) {
        return image;
    }
    std::optional<fw::cg::Bitmap> bitmap = image->cgImage();
    if (!bitmap) {
        return std::nullopt;
    }
    fw::ui::ImageContextScope scope(fw::ui::Size{side, side}, false, 0);
    fw::cg::Context* context = scope.began() ? fw::ui::currentContext() : nullptr;
    if (!context) {
        return std::nullopt;
    }
    context->setInterpolationQuality(fw::cg::InterpolationQuality::low);
    // The bitmap's rows run bottom up in the context's space.
    context->scaleBy(1, -1);
    context->translate(0, -side);
    context->drawImage(*bitmap, fw::ui::Rect::make(0, 0, side, side));
    return fw::ui::imageFromCurrentImageContext();
}

std::optional<fw::ui::Image> VQLPhotoManager::getImageFromURL(const std::optional<fw::URL>& url)
{
    if (!url || url->scheme() != "file") {
        return std::nullopt;
    }
    std::optional<fw::ui::Image> image = fw::ui::Image::fromFile(url->path());
    std::optional<fw::cg::Bitmap> bitmap = image ? image->cgImage() : std::nullopt;
    if (!bitmap) {
        return std::nullopt;
    }
    return fw::ui::Image::withBitmap(*bitmap, image->scale(), image->imageOrientation());
}

std::optional<VQDownloadRequestItem> VQLPhotoManager::vistrelCopyRequest(const VQLPhotoPtr& photo, VistrelCopy copy)
{
    if (!photo) {
        return std::nullopt;
    }
    const bool shared = photo->sourceType() == VQLSourceTypeSWM || photo->sourceType() == VQLSourceTypeSBM;
    VQDownloadRequestItem item;
    item.offline = false;
    if (copy == VistrelCopy::Thumbnail) {
        std::optional<std::string> id = photo->thumbnailObjectID();
        if (!id) {
            return std::nullopt;
        }
        std::optional<fw::URL> url =
            shared ? photo->thumbnailURL() : VQLPhotoHandler::getEncodingURL(photo->vistrelThumbnailURL());
        if (url) {
            item.url = url->absoluteString();
        }
        item.objectId = *id;
        item.fileName = checkedFileName(*id + ".JPG", *id);
        item.priority = 0;
        return item.fileName ? std::optional<VQDownloadRequestItem>(item) : std::nullopt;
    }
    std::optional<std::string> compId = photo->compId();
    if (!compId) {
        return std::nullopt;
    }
    const bool full = copy == VistrelCopy::FullResolution || shared;
    item.objectId = (full ? "full-" : "low-") + *compId;
    item.priority = 4;
    if (shared) {
        std::optional<fw::URL> url = photo->remoteURL();
        if (url) {
            item.url = url->absoluteString();
        }
        item.fileName =
            checkedFileName(photo->title().value_or("") + "." + photo->fileFormat().value_or(""), item.objectId);
    } else {
        item.url = copy == VistrelCopy::FullResolution ? photo->vistrelFullResolutionURL()
                                                        : photo->vistrelLowResolutionURL();
        item.fileName = checkedFileName((copy == VistrelCopy::FullResolution ? "full-" : "low-") +
                                            photo->vistrelTitle().value_or(""),
                                        item.objectId);
    }
    return item.fileName ? std::optional<VQDownloadRequestItem>(item) : std::nullopt;
}

std::string VQLPhotoManager::getVistrelThumbnailFileName(const std::string& fileName, const std::string& folder)
{
    const size_t dot = fileName.rfind('.');
    return folder + "/thumbnail-" + (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".JPG";
}
