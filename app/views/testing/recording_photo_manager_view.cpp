#include "recording_photo_manager_view.h"

#include "fw_file.h"
#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

namespace {
void emptyBatch(const PhotoManagerView::PhotoBatchCallback& completion)
{
    PhotoManagerView::PhotoList none;
    bool stop = true;
    if (completion) {
        completion(&none, 1, &stop);
    }
}

template <class List, class Callback>
void emptyList(const Callback& completion)
{
    List none;
    bool finished = true;
    if (completion) {
        completion(&finished, &none);
    }
}

void setDone(int32_t* doneCount, size_t done)
{
    if (doneCount) {
        *doneCount = static_cast<int32_t>(done);
    }
}

void answerFile(const std::map<std::string, std::string>& files, const std::shared_ptr<VQLPhoto>& photo,
                const PhotoManagerView::PhotoFileBlock& block)
{
    const std::string id = photo ? photo->objectID().value_or("") : std::string();
    auto it = files.find(id);
    if (block) {
        block(photo, it == files.end() ? std::nullopt : std::optional<fw::URL>(fw::URL::fileURL(it->second)));
    }
}
} // namespace

void RecordingPhotoManagerView::getAllPhotosSortBy(int32_t sortValue, bool onlineOnly,
                                                   const std::optional<std::string>& dateFilter,
                                                   const std::optional<std::string>& placeFilter,
                                                   const PhotoBatchCallback& completion)
{
    record("getAllPhotosSortBy", {fw::Value(sortValue), fw::Value(onlineOnly), textOrNull(dateFilter), textOrNull(placeFilter)});
    emptyBatch(completion);
}

void RecordingPhotoManagerView::getAllPhotosSortBy(int32_t sortValue, bool onlineOnly,
                                                   const PhotoBatchCallback& completion)
{
    record("getAllPhotosSortBy", {fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyBatch(completion);
}

void RecordingPhotoManagerView::getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly,
                                                   const std::optional<std::string>& dateFilter,
                                                   const std::optional<std::string>& placeFilter,
                                                   const AlbumListCallback& completion)
{
    record("getAllAlbumsSortBy", {fw::Value(sortValue), fw::Value(onlineOnly), textOrNull(dateFilter), textOrNull(placeFilter)});
    emptyList<AlbumList>(completion);
}

void RecordingPhotoManagerView::getAllAlbumsSortBy(int32_t sortValue, bool onlineOnly,
                                                   const AlbumListCallback& completion)
{
    record("getAllAlbumsSortBy", {fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyList<AlbumList>(completion);
}

std::optional<PhotoManagerView::AlbumList> RecordingPhotoManagerView::getAlbums(int32_t sortValue)
{
    record("getAlbums", {fw::Value(sortValue)});
    return AlbumList{};
}

void RecordingPhotoManagerView::getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue,
                                                 bool onlineOnly, const std::optional<std::string>& dateFilter,
                                                 const std::optional<std::string>& placeFilter,
                                                 const PhotoListCallback& completion)
{
    record("getPhotosInAlbum", {collectionIdOf(album), fw::Value(sortValue), fw::Value(onlineOnly),
                                textOrNull(dateFilter), textOrNull(placeFilter)});
    emptyList<PhotoList>(completion);
}

void RecordingPhotoManagerView::getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album, int32_t sortValue,
                                                 bool onlineOnly, const PhotoListCallback& completion)
{
    record("getPhotosInAlbum", {collectionIdOf(album), fw::Value(sortValue), fw::Value(onlineOnly)});
    emptyList<PhotoList>(completion);
}

std::optional<PhotoManagerView::PhotoList> RecordingPhotoManagerView::getPhotosInAlbum(
    const std::shared_ptr<VQLAlbum>& album)
{
    record("getPhotosInAlbum", {collectionIdOf(album)});
    return PhotoList{};
}

void RecordingPhotoManagerView::getPhotosInLocalAlbum(const std::shared_ptr<VQLAlbum>& album,
                                                      const PhotoListCallback& completion)
{
    record("getPhotosInLocalAlbum", {collectionIdOf(album)});
    emptyList<PhotoList>(completion);
}

double RecordingPhotoManagerView::getRefreshTimeForSyncFeature(int32_t feature)
{
    record("getRefreshTimeForSyncFeature", {fw::Value(feature)});
    return 0;
}

std::optional<PhotoManagerView::DateFilterList> RecordingPhotoManagerView::getAllPhotoDateFilters()
{
    record("getAllPhotoDateFilters");
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersWithCollectionId(const std::string& collectionId)
{
    record("getAllPhotoDateFiltersWithCollectionId", {fw::Value(collectionId)});
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersInShareAlbum(const std::string& shareAlbumId,
                                                              const std::string& shareAccount)
{
    record("getAllPhotoDateFiltersInShareAlbum", {fw::Value(shareAlbumId), fw::Value(shareAccount)});
    return DateFilterList{};
}

std::optional<PhotoManagerView::DateFilterList>
RecordingPhotoManagerView::getAllPhotoDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    record("getAllPhotoDateFiltersInSBMAlbum", {fw::Value(shareAlbumId)});
    return DateFilterList{};
}

void RecordingPhotoManagerView::getDownloadStatus(const std::shared_ptr<VQLPhoto>& photo)
{
    record("getDownloadStatus", {objectIdOf(photo)});
}

bool RecordingPhotoManagerView::downloadPhotos(const PhotoList& photos)
{
    record("downloadPhotos", {objectIdsOf(photos)});
    return true;
}

bool RecordingPhotoManagerView::downloadPhotos(const PhotoList& photos, bool highPriority)
{
    record("downloadPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
    return true;
}

bool RecordingPhotoManagerView::downloadPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("downloadPhoto", {objectIdOf(photo)});
    return photo != nullptr;
}

bool RecordingPhotoManagerView::downloadPhoto(const std::shared_ptr<VQLPhoto>& photo, bool highPriority)
{
    record("downloadPhoto", {objectIdOf(photo), fw::Value(highPriority)});
    return photo != nullptr;
}

void RecordingPhotoManagerView::cancelDownloadingPhotos(const std::function<void(const PhotoList&)>& completion)
{
    record("cancelDownloadingPhotos");
    if (completion) {
        completion(PhotoList{});
    }
}

bool RecordingPhotoManagerView::makeAvailableOfflineForPhotos(const PhotoList& photos, bool highPriority)
{
    record("makeAvailableOfflineForPhotos", {objectIdsOf(photos), fw::Value(highPriority)});
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        if (photo) {
            photo->setDownloadStatus(1);
        }
    }
    return true;
}

void RecordingPhotoManagerView::makeUnavailableOfflineForPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("makeUnavailableOfflineForPhoto", {objectIdOf(photo)});
    if (photo) {
        photo->setDownloadStatus(0);
    }
}

void RecordingPhotoManagerView::cancelDownloadPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("cancelDownloadPhoto", {objectIdOf(photo)});
    if (photo && photo->downloadStatus() != 3) {
        photo->setDownloadStatus(0);
    }
}

void RecordingPhotoManagerView::cancelDownloadPhotos(const PhotoList& photos)
{
    record("cancelDownloadPhotos", {objectIdsOf(photos)});
}

bool RecordingPhotoManagerView::cancelAllDownloadPhotos()
{
    record("cancelAllDownloadPhotos");
    return true;
}

bool RecordingPhotoManagerView::addImportContent(const std::optional<PhotoList>& items)
{
    record("addImportContent", {items ? objectIdsOf(*items) : fw::Value()});
    return items.has_value();
}

bool RecordingPhotoManagerView::removeImportContentByLocalFilePaths(
    const std::optional<std::vector<std::string>>& paths)
{
    fw::Array list;
    for (const std::string& path : paths.value_or(std::vector<std::string>{})) {
        list.push_back(fw::Value(path));
    }
    record("removeImportContentByLocalFilePaths", {paths ? fw::Value(std::move(list)) : fw::Value()});
    return paths.has_value();
}

void RecordingPhotoManagerView::clearAllCache()
{
    record("clearAllCache");
    if (onClearAllCache) {
        onClearAllCache();
    }
}

void RecordingPhotoManagerView::getCameraRollAlbum(const CameraRollBlock& block)
{
    record("getCameraRollAlbum");
    if (block) {
        block(cameraRoll);
    }
}

std::optional<fw::ui::Image> RecordingPhotoManagerView::getCachedThumbnailByAlbum(const std::shared_ptr<VQLAlbum>&)
{
    record("getCachedThumbnailByAlbum");
    return std::nullopt;
}

void RecordingPhotoManagerView::getThumbnailByAlbum(const std::shared_ptr<VQLAlbum>& album,
                                                    const AlbumPosterBlock& completion)
{
    record("getThumbnailByAlbum");
    if (onGetThumbnail) {
        onGetThumbnail();
    }
    std::optional<fw::ui::Image> poster = thumbnailFor ? thumbnailFor(album) : thumbnail;
    if (completion) {
        completion(album, poster ? std::make_shared<fw::ui::Image>(*poster) : nullptr);
    }
}

void RecordingPhotoManagerView::getImageByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                                const ImageRequestCallback& completion)
{
    record("getImageByPhoto", {objectIdOf(photo), fw::Value(requestCode)});
    if (imageAnswer && completion) {
        completion(photo, requestCode, *imageAnswer);
    }
}

void RecordingPhotoManagerView::getUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                                              const FileRequestCallback& completion)
{
    record("getUrlByPhoto", {objectIdOf(photo), fw::Value(requestCode)});
    if (fileAnswer && completion) {
        completion(photo, requestCode, fileAnswer);
    }
}

void RecordingPhotoManagerView::getFullScreenSizeUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                     const FileRequestCallback& completion, int32_t requestCode)
{
    record("getFullScreenSizeUrl", {objectIdOf(photo), fw::Value(requestCode)});
    if (fileAnswer && completion) {
        completion(photo, requestCode, fileAnswer);
    }
}

void RecordingPhotoManagerView::getThumbnailUrlByPhoto(const std::shared_ptr<VQLPhoto>& photo,
                                                       const FileCallback& completion)
{
    record("getThumbnailUrlByPhoto", {objectIdOf(photo)});
    if (fileAnswer && completion) {
        completion(photo, fileAnswer);
    }
}

std::optional<std::string> RecordingPhotoManagerView::createNewVirtualAlbum(const std::string& albumName)
{
    record("createNewVirtualAlbum", {fw::Value(albumName)});
    return std::string("new-album");
}

bool RecordingPhotoManagerView::addPhotos(const PhotoList& photos, const std::string& collectionId)
{
    record("addPhotos", {objectIdsOf(photos), fw::Value(collectionId)});
    return true;
}

bool RecordingPhotoManagerView::deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount)
{
    record("deleteVirtualAlbum", {collectionIdsOf(albums)});
    setDone(doneCount, albums.size());
    return true;
}

bool RecordingPhotoManagerView::removePhoto(const PhotoList& photos, const std::string& collectionId,
                                            int32_t* doneCount)
{
    record("removePhoto", {objectIdsOf(photos), fw::Value(collectionId)});
    setDone(doneCount, photos.size());
    return true;
}

bool RecordingPhotoManagerView::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    record("renameVirtualAlbum", {fw::Value(collectionId), fw::Value(newName)});
    return true;
}

void RecordingPhotoManagerView::saveToCloudPC(const PhotoList& photos)
{
    record("saveToCloudPC", {objectIdsOf(photos)});
}

std::optional<PhotoManagerView::ShareGroupList> RecordingPhotoManagerView::getSWMAlbums(int32_t sortValue)
{
    record("getSWMAlbums", {fw::Value(sortValue)});
    return ShareGroupList{};
}

void RecordingPhotoManagerView::getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    record("getAllSWMAlbumsSortBy", {fw::Value(sortValue)});
    emptyList<ShareGroupList>(completion);
}

void RecordingPhotoManagerView::getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount,
                                                    int32_t sortValue, bool showOnlineOnly,
                                                    const std::optional<std::string>& dateFilter,
                                                    const PhotoListCallback& completion)
{
    record("getPhotosInSWMAlbum", {fw::Value(albumId), fw::Value(shareAccount), fw::Value(sortValue),
                                   fw::Value(showOnlineOnly), textOrNull(dateFilter)});
    emptyList<PhotoList>(completion);
}

PhotoManagerView::PhotoList RecordingPhotoManagerView::getPhotosInSWMAlbum(const std::string& albumId,
                                                                           const std::string& shareAccount)
{
    record("getPhotosInSWMAlbum", {fw::Value(albumId), fw::Value(shareAccount)});
    auto it = sharedAlbumPhotos.find(albumId);
    return it == sharedAlbumPhotos.end() ? PhotoList{} : it->second;
}

std::optional<PhotoManagerView::ShareGroupList> RecordingPhotoManagerView::getSBMAlbums(int32_t sortValue)
{
    record("getSBMAlbums", {fw::Value(sortValue)});
    return ShareGroupList{};
}

void RecordingPhotoManagerView::getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    record("getAllSBMAlbumsSortBy", {fw::Value(sortValue)});
    emptyList<ShareGroupList>(completion);
}

void RecordingPhotoManagerView::getPhotosInSBMAlbum(const std::string& albumId, int32_t sortValue, bool showOnlineOnly,
                                                    const std::optional<std::string>& dateFilter,
                                                    const PhotoListCallback& completion)
{
    record("getPhotosInSBMAlbum",
           {fw::Value(albumId), fw::Value(sortValue), fw::Value(showOnlineOnly), textOrNull(dateFilter)});
    emptyList<PhotoList>(completion);
}

PhotoManagerView::PhotoList RecordingPhotoManagerView::getPhotosInSBMAlbum(const std::string& albumId)
{
    record("getPhotosInSBMAlbum", {fw::Value(albumId)});
    auto it = sharedAlbumPhotos.find(albumId);
    return it == sharedAlbumPhotos.end() ? PhotoList{} : it->second;
}

void RecordingPhotoManagerView::setSWMPhotoReadedByCompID(const std::string& compId)
{
    record("setSWMPhotoReadedByCompID", {fw::Value(compId)});
}

void RecordingPhotoManagerView::setSWMAlbumReadedByShareAlbumID(const std::string& albumId,
                                                                const std::string& shareAccount)
{
    record("setSWMAlbumReadedByShareAlbumID", {fw::Value(albumId), fw::Value(shareAccount)});
}

int32_t RecordingPhotoManagerView::getSWMUnReadPhotos()
{
    record("getSWMUnReadPhotos");
    return unreadCount_.load();
}

std::optional<std::string>
RecordingPhotoManagerView::saveTmpImageFileForUpload(const fw::Data& data, const std::optional<std::string>& fileName,
                                                     bool isPhoto)
{
    record("saveTmpImageFileForUpload", {fileName ? fw::Value(*fileName) : fw::Value(), fw::Value(isPhoto),
                                         fw::Value(static_cast<uint64_t>(data.length()))});
    if (uploadFolder.empty() || !fileName || fileName->empty() || refuseUploadCopy.load()) {
        return std::nullopt;
    }
    fw::FileManager::defaultManager()->createDirectory(uploadFolder, true);
    const std::string path = fw::path::appendingPathComponent(uploadFolder, *fileName);
    if (!fw::writeFileAtomically(path, data)) {
        return std::nullopt;
    }
    return path;
}

void RecordingPhotoManagerView::getVistrelFullResolutionUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                            const PhotoFileBlock& block)
{
    record("getVistrelFullResolutionUrl", {fw::Value(photo ? photo->objectID().value_or("") : std::string())});
    answerFile(vistrelFiles, photo, block);
}

void RecordingPhotoManagerView::getVistrelThumbnailUrl(const std::shared_ptr<VQLPhoto>& photo,
                                                       const PhotoFileBlock& block)
{
    record("getVistrelThumbnailUrl", {fw::Value(photo ? photo->objectID().value_or("") : std::string())});
    answerFile(vistrelThumbnails, photo, block);
}

fw::ErrorPtr RecordingPhotoManagerView::removeTmpUploadFolder()
{
    record("removeTmpUploadFolder");
    if (!uploadFolder.empty()) {
        fw::FileManager::defaultManager()->removeItem(uploadFolder);
    }
    return nullptr;
}

} // namespace app_testing
