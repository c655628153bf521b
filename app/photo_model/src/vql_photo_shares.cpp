// The facade's album edits, shared albums and read marks: requests handed to
// the catalogue as they are, answers passed on in the shapes the screens
// expect; and the copies of photos to the PC through the backup's queue.
#include "vql_photo_manager.h"

#include "app_log.h"
#include "vql_preferences.h"

namespace {

// A photo list the catalogue could not read reaches the short forms' callers
// empty.
PhotoManagerView::PhotoList orEmpty(std::optional<PhotoManagerView::PhotoList> photos)
{
    return photos ? std::move(*photos) : PhotoManagerView::PhotoList{};
}

template <class List, class Callback>
void answerList(std::optional<List> items, const Callback& completion)
{
    bool finished = true;
    if (completion) {
        completion(&finished, items ? &*items : nullptr);
    }
}

// The newest-first order of the photo lists' short forms.
constexpr int32_t kNewestFirst = 0;

} // namespace

void VQLPhotoManager::getCameraRollAlbum(const AlbumBlock& block)
{
    assetManager()->enumAllAssetsCameraRoll([block](bool, VQLAlbumPtr album) {
        if (block) {
            block(album);
        }
    });
}


std::optional<std::string> VQLPhotoManager::createNewVirtualAlbum(const std::string& albumName)
{
    return cloudPhotoManager2()->createNewVirtualAlbum(albumName);
}

bool VQLPhotoManager::addPhotos(const PhotoList& photos, const std::string& collectionId)
{
    return cloudPhotoManager2()->addPhotos(photos, collectionId);
}

bool VQLPhotoManager::deleteVirtualAlbum(const AlbumList& albums, int32_t* doneCount)
{
    return cloudPhotoManager2()->deleteVirtualAlbum(albums, doneCount);
}

bool VQLPhotoManager::removePhoto(const PhotoList& photos, const std::string& collectionId, int32_t* doneCount)
{
    return cloudPhotoManager2()->removePhoto(photos, collectionId, doneCount);
}

bool VQLPhotoManager::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    return cloudPhotoManager2()->renameVirtualAlbum(collectionId, newName);
}

void VQLPhotoManager::saveToCloudPC(const PhotoList& photos)
{
    std::shared_ptr<VistrelManagerView> backup = AppViews::vistrelManager();
    for (const VQLPhotoPtr& photo : photos) {
        if (photo) {
            backup->importPhotoByVistrel(photo);
        }
    }
    // Also for no photos: the worker may have items of earlier calls.
    backup->signalUploadQueue();
}

std::optional<PhotoManagerView::ShareGroupList> VQLPhotoManager::getSWMAlbums(int32_t sortValue)
{
    return cloudPhotoManager2()->getAllSWMAlbumsIsContainPhotos(false, sortValue,
                                                                VQLPreferences::getHideOnlineContentValue());
}

void VQLPhotoManager::getAllSWMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    answerList(getSWMAlbums(sortValue), completion);
}

void VQLPhotoManager::getPhotosInSWMAlbum(const std::string& albumId, const std::string& shareAccount,
                                          int32_t sortValue, bool showOnlineOnly,
                                          const std::optional<std::string>& dateFilter,
                                          const PhotoListCallback& completion)
{
    // No list is a catalogue that could not be read: the page keeps what it
    // shows instead of taking its album for one emptied.
    answerList(cloudPhotoManager2()->getPhotosInSWMAlbumByIDAndAccount(albumId, shareAccount, sortValue, showOnlineOnly,
                                                                       dateFilter),
               completion);
}

PhotoManagerView::PhotoList VQLPhotoManager::getPhotosInSWMAlbum(const std::string& albumId,
                                                                 const std::string& shareAccount)
{
    return orEmpty(cloudPhotoManager2()->getPhotosInSWMAlbumByIDAndAccount(albumId, shareAccount, kNewestFirst, false,
                                                                           std::nullopt));
}

std::optional<PhotoManagerView::ShareGroupList> VQLPhotoManager::getSBMAlbums(int32_t sortValue)
{
    return cloudPhotoManager2()->getAllSBMAlbumsIsContainPhotos(false, sortValue,
                                                                VQLPreferences::getHideOnlineContentValue());
}

void VQLPhotoManager::getAllSBMAlbumsSortBy(int32_t sortValue, const ShareGroupListCallback& completion)
{
    answerList(getSBMAlbums(sortValue), completion);
}

void VQLPhotoManager::getPhotosInSBMAlbum(const std::string& albumId, int32_t sortValue, bool showOnlineOnly,
                                          const std::optional<std::string>& dateFilter,
                                          const PhotoListCallback& completion)
{
    answerList(cloudPhotoManager2()->getPhotosInSBMAlbumByIDAndAccount(albumId, sortValue, showOnlineOnly, dateFilter),
               completion);
}

PhotoManagerView::PhotoList VQLPhotoManager::getPhotosInSBMAlbum(const std::string& albumId)
{
    return orEmpty(cloudPhotoManager2()->getPhotosInSBMAlbumByIDAndAccount(albumId, kNewestFirst, false, std::nullopt));
}

void VQLPhotoManager::setSWMPhotoReadedByCompID(const std::string& compId)
{
    cloudPhotoManager2()->setSWMPhotoReadedWithCompID(compId);
}

void VQLPhotoManager::setSWMAlbumReadedByShareAlbumID(const std::string& albumId, const std::string& shareAccount)
{
    // Album ids repeat across sharers ("ScrapBook"): the account says whose.
    cloudPhotoManager2()->setSWMAlbumReadedWithShareAlbumID(albumId, shareAccount);
}

int32_t VQLPhotoManager::getSWMUnReadPhotos()
{
    return cloudPhotoManager2()->getUnreadNewSharedPhotosCountFromSWM();
}
