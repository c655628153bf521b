/*
 * Starts, cancels and reports downloads, drops offline copies, deletes photos, and reads device
 * assets into memory or into a file. Download requests go to the cloud catalogue or straight to
 * the download manager, and several methods set the photo's status themselves without waiting for
 * the outcome. Deletion runs in batches and drops the offline copies of what was really deleted.
 * The asset methods build on each other: a photo gives a URL, the URL gives an asset, and the
 * asset's bytes are then read piece by piece, with a missing asset or failed read reported as an
 * empty result.
 */
#include "vql_photo_manager.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <utility>

#include "app_log.h"
#include "fw_file.h"
#include "photo_manager_internal.h"
#include "vpl_fs.h"
#include "vql_photo_handler.h"

using photo_manager::downloadedPath;
using photo_manager::kLowPriority;
using photo_manager::readWhole;

namespace {

// Reads the photo without a null test, so callers must check the pointer first, as those below do.
bool isCloudType(const VQLPhotoPtr& photo)
{
    int32_t type = photo->type();
    return type == VQLPhotoTypeCloudPhoto || type == VQLPhotoTypeCloudVideo;
}

} // namespace

bool VQLPhotoManager::makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool highPriority)
{
    // A null photo or one that is not a cloud type is passed over, and the method still returns
    // true. Status 1 records that the download was asked for, not that it has begun.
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
    // Called as soon as the list has been handed to the catalogue; it does not signal that the
    // downloads are finished.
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
    // At this priority the item is among those that getDownloadStatus searches and
    // pauseAllDownload suspends.
    item.priority = kLowPriority;
    AppViews::downloadManager()->downloadVQDownloadRequestItems({item});
    return true;
}

void VQLPhotoManager::makeUnavailableOfflineForPhoto(const VQLPhotoPtr& photo)
{
    dropOfflineCopies({photo});
}

void VQLPhotoManager::dropOfflineCopies(const PhotoList& photos)
{
    PhotoList cloud;
    for (const VQLPhotoPtr& photo : photos) {
        if (photo && isCloudType(photo)) {
            cloud.push_back(photo);
        }
    }
    if (cloud.empty()) {
        return;
    }
    // The cached files go first, then the status is set to 0, and the store is updated last so
    // that it receives photos already carrying the new status. Photos of other types were filtered
    // out above and keep their status.
    cloudPhotoManager2()->removeCacheForPhotos(cloud);
    for (const VQLPhotoPtr& photo : cloud) {
        photo->setDownloadStatus(0);
    }
    photoStore().updatePhotos(cloud);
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
    // The photo's own status 3 settles the answer. Otherwise the download manager's item decides,
    // and its numbers are translated: item status 1 returns 3, and 3 returns 1. The photo itself
    // is not updated.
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
    // Downloads are cancelled before the caches are emptied, since one still running could put a
    // file back afterwards.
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

bool VQLPhotoManager::deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion,
                                   const DeleteProgress& progress)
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
    // Counts only the two sources handled here. With 3 cloud photos, 2 vistrels and 1 photo of
    // another source, total is 5 and the sixth is left alone.
    const auto total = static_cast<int32_t>(cloud.size() + vistrels.size());
    std::shared_ptr<CloudPhotoManagerView> catalogue = cloudPhotoManager2();
    int32_t deleted = 0;
    bool failed = false;
    auto run = [&](const PhotoList& group, bool items) {
        // Were kDeleteBatch 10, a group of 25 would go as 10, 10 and 5, with std::min keeping the
        // last batch inside the list. If the second batch deletes only 4, those 4 still lose their
        // offline copies and deleted reaches 14, but the third batch is not tried and progress is
        // not called for the second.
        for (size_t at = 0; at < group.size(); at += kDeleteBatch) {
            const auto end = group.begin() + static_cast<std::ptrdiff_t>(std::min(group.size(), at + kDeleteBatch));
            const PhotoList batch(group.begin() + static_cast<std::ptrdiff_t>(at), end);
            PhotoList done;
            fw::ErrorPtr error =
                items ? catalogue->deleteVistrels(batch, &done) : catalogue->deletePhotos(batch, &done);
            if (error) {
                VQLLOG("error=%@", error->localizedDescription());
            }
            dropOfflineCopies(done);
            deleted += static_cast<int32_t>(done.size());
            // The catalogue stops at the photo it could not delete; what
            // follows it, in this batch and the later ones, stays.
            if (error || done.size() < batch.size()) {
                failed = true;
                return;
            }
            if (progress) {
                progress(deleted, total);
            }
        }
    };
    run(cloud, false);
    run(vistrels, true);
    if (completion) {
        completion(deleted);
    }
    // The vistrels are tried even after the cloud group failed, and one failure in either makes
    // the result false. With nothing to delete the result is false too, though completion has been
    // called with 0.
    return total > 0 && !failed;
}

bool VQLPhotoManager::deletePhoto(const VQLPhotoPtr& photo, const std::function<void(bool deleted)>& completion)
{
    if (!photo) {
        return false;
    }
    // Holding completion by reference works because deletePhotos calls this block before it
    // returns. A null photo was turned away above without any callback.
    return deletePhotos({photo}, [&completion](int32_t deleted) {
        if (completion) {
            completion(deleted == 1);
        }
    });
}

namespace {

// readWhole enlarges its buffer by at most this much ahead of each read, so a large stated size is
// not allocated at once: an asset of 2.5 MiB takes it to 1, 2 and then 2.5 MiB.
constexpr size_t kReadPiece = 1024 * 1024;
constexpr size_t kWritePiece = 16384;

// Above it an allocation is refused as if the memory were not there (0:
// none); tests set it.
std::atomic<size_t> gBufferLimitForTesting{0};

// Grows the buffer to `size` bytes; false when the memory cannot be had.
bool growTo(std::string& buffer, size_t size)
{
    const size_t limit = gBufferLimitForTesting.load();
    if (limit != 0 && size > limit) {
        return false;
    }
    try {
        // resize() throws bad_alloc when memory runs out and length_error beyond max_size(); in
        // both cases the buffer keeps its former contents.
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Writes all `length` bytes at `offset`; false at the first failed write.
bool writeAllAt(VPLFile_handle_t fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than asked: if 10000 of 16384 go through, the next round
        // writes 6384 at offset + 10000. A result of 0 counts as failure, or the loop might never
        // end.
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
    // O_EXCL refuses a path that already exists and O_NOFOLLOW refuses a link, so the caller has
    // to clear the path first. Mode 0600 leaves access to the owner alone. A failed open returns
    // without deleting, as whatever is there was not made here.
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
        // An asset of 40000 bytes arrives as 16384, 16384 and 7232, then 0 with offset equal to
        // size(), which is success. An empty asset succeeds on the first round and leaves an empty
        // file.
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
    // Closed on failure as well. A write error can surface only at close, so a failed close also
    // condemns the copy.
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

namespace photo_manager {

// The whole representation, or none (logged) when it cannot be held or read.
std::optional<fw::Data> readWhole(const fw::assets::Representation& representation)
{
    static constexpr const char* kLogClass = "VQLPhotoManager";
    const uint64_t size = representation.size();
    // Checked before the size is narrowed to size_t in the loop, where a larger value could be cut
    // short.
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
        // Each piece lies within the stated size, so a short read means the data is incomplete,
        // and no partial result is returned. An asset of size 0 skips the loop and gives empty
        // data, not nullopt.
        if (got != piece) {
            VQLLOG("short read at %llu: %@", static_cast<unsigned long long>(offset),
                   error ? error->localizedDescription() : std::string("end of file"));
            return std::nullopt;
        }
        offset += got;
    }
    return fw::Data(std::move(buffer));
}

} // namespace photo_manager

void VQLPhotoManager::setAssetBufferLimitForTesting(size_t bytes)
{
    gBufferLimitForTesting.store(bytes);
}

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
    // The block is copied into the closure, so it stays valid even if the asset arrives after this
    // call has returned.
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
        // A missing asset and a failed read both reach the block as nullopt. The whole asset is
        // held in memory here, unlike in saveAssetByAssetUrl, which copies through a small buffer.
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
        // The path was cleared before the asset is tested, so a nullopt result does not leave an
        // earlier file there to be taken for the copy.
        bool copied = asset && copyToNewFile(asset->defaultRepresentation(), path);
        if (block) {
            block(copied ? std::optional<std::string>(path) : std::nullopt);
        }
    });
}
