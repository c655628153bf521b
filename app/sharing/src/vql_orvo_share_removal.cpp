// Taking e-mail shares back: photos others shared with the user are deleted
// from the shared files, photos the user shared are unshared recipient by
// recipient, and the catalogue is kept in step with what the engine removed.
#include <charconv>

#include "app_log.h"
#include "vql_orvo_share_manager.h"
#include "vql_photo.h"

// Removes shares in three layers. The album calls fetch the photos of one album after another and
// pass them to the photo list call, which sorts them by source type: photos shared with the user
// are deleted, photos shared by the user are unshared from each recipient. The engine is asked
// first and the catalogue follows, for just the entries the engine confirmed. An engine error
// stops the rest of its group, but not the other group or the next album. Everything runs on the
// calling thread, and completions are called before the return.
uint64_t VQLOrvoShareManager::compIdNumber(const std::optional<std::string>& text)
{
    if (!text || text->empty()) {
        return 0;
    }
    uint64_t value = 0;
    const char* end = text->data() + text->size();
    // from_chars takes no sign or blank here and reports overflow, and the stop test demands that
    // the whole text was read: "42" gives 42, while "42x", " 42", "-42" and a number above 64 bits
    // give 0. Callers pass the 0 on to the engine together with the name.
    auto [stop, ec] = std::from_chars(text->data(), end, value);
    return ec == std::errc() && stop == end ? value : 0;
}

bool VQLOrvoShareManager::photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                     const std::optional<std::vector<std::string>>& recipients,
                                                     const std::function<void(int32_t removed)>& completion)
{
    // Each exit passes through here, so the completion is called exactly once and before the
    // return; unshareAlbums relies on that.
    auto finish = [&completion](size_t removed, bool result) {
        if (completion) {
            completion(static_cast<int32_t>(removed));
        }
        return result;
    };
    if (photos.empty()) {
        return finish(0, false);
    }
    // A mixed list is split by each photo's own source, so a shared-by-me
    // photo is never deleted as if it had been shared with the user.
    PhotoList sharedWithMe;
    PhotoList sharedByMe;
    size_t others = 0;
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        const int32_t source = photo ? photo->sourceType() : -1;
        if (source == VQLSourceTypeSWM) {
            sharedWithMe.push_back(photo);
        } else if (source == VQLSourceTypeSBM) {
            sharedByMe.push_back(photo);
        } else {
            ++others;
        }
    }
    // Checked before any engine call: one shared-by-me photo without recipients refuses the whole
    // list, shared-with-me photos included.
    if (!sharedByMe.empty() && (!recipients || recipients->empty())) {
        VQLLOG("recipientList is empty!!");
        return finish(0, false);
    }
    if (others > 0) {
        VQLLOG("%u photos are not e-mail shares and stay", static_cast<unsigned>(others));
    }

    PhotoList removed;
    if (!sharedWithMe.empty()) {
        if (fw::ErrorPtr error = photoShareWithMeDeleteFiles(sharedWithMe, &removed)) {
            VQLLOG("delete SWM photo error=%@", error->localizedDescription());
        }
        // At this point removed holds shared-with-me photos only, also after an error that stopped
        // partway. The by-me call appends to the same list, so moving this line below it would
        // hand the catalogue photos of the wrong kind.
        AppViews::cloudPhotoManager()->deleteOrvoShareWithMePhotos(removed);
    }
    if (!sharedByMe.empty()) {
        if (fw::ErrorPtr error = photoShareByMeUnshareFiles(sharedByMe, *recipients, &removed)) {
            VQLLOG("delete SBM photo error=%@", error->localizedDescription());
        }
    }
    // Photos of other sources count as not removed: 2 removed out of 3 gives a count of 2 and the
    // result false.
    return finish(removed.size(), removed.size() == photos.size());
}

fw::ErrorPtr VQLOrvoShareManager::photoShareByMeUnshareFiles(const PhotoList& photos,
                                                             const std::vector<std::string>& recipients,
                                                             PhotoList* deleted)
{
    std::shared_ptr<AppFacadePort> facade = AppViews::facade();
    std::shared_ptr<CloudPhotoManagerView> catalogue = AppViews::cloudPhotoManager();
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        const uint64_t compId = compIdNumber(photo->compId());
        const std::optional<std::string> name = photo->shareFileName();
        std::vector<std::string> unshared;
        fw::ErrorPtr failure;
        for (size_t index = 0; index < recipients.size(); ++index) {
            fw::ErrorPtr error = facade->photoSharingUnshareFileByCompId(compId, name, recipients[index]);
            // The recipient is named by its place in the list only.
            VQLLOG("photoSharingUnshareFileByCompId:%llu, name:%@, recipient %u, Result:%@",
                   static_cast<unsigned long long>(compId), name.value_or("(null)"), static_cast<unsigned>(index),
                   error ? error->localizedDescription() : std::string("(null)"));
            if (error) {
                failure = error;
                break;
            }
            unshared.push_back(recipients[index]);
        }
        // The engine has dropped every recipient unshared so far, also when a
        // later one failed: the catalogue drops the same ones.
        if (!unshared.empty()) {
            catalogue->deleteOrvoShareByMePhoto(photo, unshared);
        }
        // With recipients A, B and C and a failure at C, the catalogue loses A and B, the photo is
        // not put in deleted, and the photos after it are not tried.
        if (failure) {
            return failure;
        }
        if (deleted) {
            deleted->push_back(photo);
        }
    }
    return nullptr;
}

// Stops at the first error, with deleted holding the photos before it. Unlike the by-me call it
// leaves the catalogue to its caller.
fw::ErrorPtr VQLOrvoShareManager::photoShareWithMeDeleteFiles(const PhotoList& photos, PhotoList* deleted)
{
    std::shared_ptr<AppFacadePort> facade = AppViews::facade();
    for (const std::shared_ptr<VQLPhoto>& photo : photos) {
        const uint64_t compId = compIdNumber(photo->compId());
        const std::optional<std::string> name = photo->shareFileName();
        fw::ErrorPtr error = facade->photoSharingDeleteFileByCompId(compId, name);
        VQLLOG("photoSharingDeleteFileByCompId:%llu, name:%@, Result:%@", static_cast<unsigned long long>(compId),
               name.value_or("(null)"), error ? error->localizedDescription() : std::string("(null)"));
        if (error) {
            return error;
        }
        if (deleted) {
            deleted->push_back(photo);
        }
    }
    return nullptr;
}

bool VQLOrvoShareManager::unshareAlbums(const AlbumList& albums,
                                        const std::function<PhotoList(const VQLAlbum& album)>& photosOf,
                                        const CountCompletion& completion)
{
    // One answer after the last album, with the albums fully handled: a
    // caller comparing it with the albums it passed sees every failure.
    int32_t handled = 0;
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        if (!album) {
            // A null album is not counted as handled, so the final comparison comes out false.
            continue;
        }
        const PhotoList photos = photosOf(*album);
        int32_t removed = 0;
        photoSharingDeleteFileList(photos, album->recipientList, [&removed](int32_t count) { removed = count; });
        // The count decides and not the returned bool, because an album without photos returns
        // false with 0 removed; 0 equals its size, so it counts as handled.
        if (static_cast<size_t>(removed) == photos.size()) {
            ++handled;
        } else {
            VQLLOG("album %u: %d of %u photos removed", static_cast<unsigned>(&album - albums.data()), removed,
                   static_cast<unsigned>(photos.size()));
        }
    }
    if (completion) {
        completion(handled);
    }
    return !albums.empty() && static_cast<size_t>(handled) == albums.size();
}

bool VQLOrvoShareManager::unshareSBMByAlbums(const AlbumList& albums, const CountCompletion& completion)
{
    std::shared_ptr<PhotoManagerView> photoManager = AppViews::photoManager();
    // photoManager can be captured by reference, as unshareAlbums calls the function only while it
    // runs and does not keep it.
    return unshareAlbums(
        albums,
        [&photoManager](const VQLAlbum& album) { return photoManager->getPhotosInSBMAlbum(album.collectionID.value_or("")); },
        completion);
}

bool VQLOrvoShareManager::unshareSWMByAlbums(const AlbumList& albums, const CountCompletion& completion)
{
    std::shared_ptr<PhotoManagerView> photoManager = AppViews::photoManager();
    return unshareAlbums(
        albums,
        [&photoManager](const VQLAlbum& album) {
            // A shared-with-me album is looked up by its collection id together with the sharer's
            // account; the by-me lookup takes the id alone.
            return photoManager->getPhotosInSWMAlbum(album.collectionID.value_or(""), album.shareAccount.value_or(""));
        },
        completion);
}
