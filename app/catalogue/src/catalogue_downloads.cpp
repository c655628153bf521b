// The kept offline copies of cloud photos: queueing and cancelling their
// downloads, dropping copies, and the downloaded and downloading photos with
// the live state of their queue entries. The table's DOWNLOAD_STATUS follows
// the queue through setPhotosByObjectIDs.
#include "catalogue_codes.h"
#include "catalogue_internal.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "manager_views.h"
#include "vq_file_path_manager.h"
#include "vql_cloud_photo_manager2.h"

#include <map>

using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;

namespace {

std::vector<std::string> objectIdsOf(const std::vector<VQLPhotoPtr>& photos)
{
    std::vector<std::string> ids;
    for (const auto& photo : photos) {
        // Null photos and photos without an id are left out, so the result can be shorter than the
        // input and the two must not be matched by position.
        if (auto id = photo ? photo->objectID() : std::nullopt) {
            ids.push_back(*id);
        }
    }
    return ids;
}

} // namespace

uint64_t VQLCloudPhotoManager2::getFreeDiskSpace()
{
    fw::ErrorPtr error;
    auto free =
        fw::FileManager::defaultManager()->freeSpaceOfFileSystem(VQFilePathManager::getDocumentDirectory(), &error);
    if (!free) {
        VQLLOG("Error Obtaining System Size Info: Domain = %@, Code = %zd", error ? error->domain() : std::string(),
               error ? error->code() : 0);
        // A failed lookup reads as no space at all, which makes downloadPhotos refuse a photo
        // whose size is not 0.
        return 0;
    }
    return *free;
}

int32_t VQLCloudPhotoManager2::getVQPhotoDownloadStatusFromVQDownloadItemStatus(int32_t status)
{
    return catalogue_codes::downloadStatusForItemStatus(status);
}

void VQLCloudPhotoManager2::downloadPhotos(const std::vector<VQLPhotoPtr>& photos, bool highPriority)
{
    if (photos.empty()) {
        return;
    }
    std::vector<VQDownloadRequestItem> requests;
    std::vector<std::string> ids;
    for (const auto& photo : photos) {
        // A photo already at status 3 is skipped, so it is neither set back to 1 nor queued again.
        if (!photo || photo->downloadStatus() == 3) {
            continue;
        }
        // Each photo alone against the space free now, not the sum queued.
        uint64_t size = photo->fileSize();
        // A size of 0 skips the check. The first photo that does not fit ends the loop, but the
        // photos gathered before it are still queued below: with sizes 10, 500 and 10 and 100
        // free, only the first is queued.
        if (size != 0 && size > getFreeDiskSpace()) {
            fw::dispatch::mainQueue().async([] { AppViews::appShell()->showNoFreeSpace(); });
            break;
        }
        photo->setDownloadStatus(1);
        VQDownloadRequestItem request;
        if (auto url = photo->remoteURL()) {
            request.url = url->absoluteString();
        }
        request.objectId = photo->objectID().value_or("");
        request.offline = true;
        // 4 and -4 are also the values by which listDownloads asks the queue for its entries, so
        // both places must change together.
        request.priority = highPriority ? 4 : -4;
        requests.push_back(std::move(request));
        // Read back from the vector because request was moved from on the line before.
        ids.push_back(requests.back().objectId);
    }
    // The table gets its 1 before the queue is given the requests, so a status that comes back
    // from the queue is not overwritten by it.
    setPhotosByObjectIDs(ids, 1);
    AppViews::downloadManager()->downloadVQDownloadRequestItems(requests);
}

void VQLCloudPhotoManager2::cancelDownloadForPhotos(const std::vector<VQLPhotoPtr>& photos)
{
    if (photos.empty()) {
        return;
    }
    auto ids = objectIdsOf(photos);
    // The literal 0 picks the int32_t overload, an exact match, and not the one that takes a
    // std::string link.
    setPhotosByObjectIDs(ids, 0);
    AppViews::downloadManager()->cancelDownloadForObjectIds(ids);
}

void VQLCloudPhotoManager2::removeCacheForPhotos(const std::vector<VQLPhotoPtr>& photos)
{
    if (photos.empty()) {
        return;
    }
    auto objectIds = objectIdsOf(photos);
    {
        // The count and the link go in one transaction and one stamp, so a
        // row never keeps the link of a copy it no longer counts.
        std::lock_guard<std::mutex> lock(metadataLock_);
        commitEdit([&](Database& db) {
            IdList ids(db, std::vector<Value>(objectIds.begin(), objectIds.end()));
            return catalogue_internal::filled(ids, db) &&
                   write(db, "UPDATE VQLPHOTO SET DOWNLOAD_STATUS=0, LOCAL_URL='' WHERE OBJECT_ID IN " + ids.sql(), {});
        });
    }
    // Called after the lock is released, so the work on the files does not hold up other writers
    // of the catalogue.
    AppViews::downloadManager()->deleteFileByObjectIds(objectIds);
}

// Sets only the link; DOWNLOAD_STATUS belongs to the overload that takes a number. Every row of
// the list gets the same link, and the change is stamped without a completion being posted.
void VQLCloudPhotoManager2::setPhotosByObjectIDs(const std::vector<std::string>& objectIds, const std::string& localUrl)
{
    std::lock_guard<std::mutex> lock(metadataLock_);
    bool committed = transaction([&](Database& db, bool* rollback) {
        IdList ids(db, std::vector<Value>(objectIds.begin(), objectIds.end()));
        if (!catalogue_internal::filled(ids, db) ||
            !write(db, "UPDATE VQLPHOTO SET LOCAL_URL=? WHERE OBJECT_ID IN " + ids.sql(), {Value(localUrl)})) {
            *rollback = true;
        }
    });
    if (committed) {
        updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
    }
    rebuildIfDue();
}

void VQLCloudPhotoManager2::removeAllCaches()
{
    // This list also holds photos still downloading, since getDownloadedPhotos reads rows of both
    // states, so they are reset as well.
    auto photos = getDownloadedPhotos();
    std::vector<std::string> ids;
    for (const auto& photo : photos) {
        photo->setDownloadStatus(0);
        if (auto media = photo->vqPhoto(); media && media->id) {
            ids.push_back(*media->id);
        }
    }
    VQLLOG("downloaded=%d, removed=%d", static_cast<int>(photos.size()), static_cast<int>(ids.size()));
    setPhotosByObjectIDs(ids, 0);
    AppViews::downloadManager()->removeAllCache(true);
    // Runs last and reads the table afresh, so it handles the rows still at status 3 after the
    // queue's photos were set to 0.
    removeLocalAssetCache();
}

VQLCloudPhotoManager2::Photos VQLCloudPhotoManager2::listDownloads(bool downloadingOnly)
{
    auto queue = AppViews::downloadManager();
    auto items = queue->getVQDownloadItemsByPriority(-4);
    if (!downloadingOnly) {
        auto high = queue->getVQDownloadItemsByPriority(4);
        items.insert(items.end(), high.begin(), high.end());
    }
    VQLLOG("items=%d", static_cast<int>(items.size()));
    CatalogueCondition condition;
    if (downloadingOnly) {
        condition.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(1)));
    } else {
        condition.add(CatalogueTerm::in(CatalogueColumn::DownloadStatus, {Value(3), Value(1)}));
    }
    // Joins two sources: the queue decides which photos are listed and in what order, and the
    // table supplies the photo objects by id. A failed read leaves the map empty, so the result is
    // empty too.
    std::map<std::string, VQLPhotoPtr> byId;
    for (const auto& photo : getPhotosWithConditions(condition, PhotoOrder::Downloads).value_or(Photos{})) {
        if (auto id = photo->objectID()) {
            byId[*id] = photo;
        }
    }
    Photos out;
    for (const auto& item : items) {
        // 4 marks a cancelled download; the queue drops such items, so this
        // only guards against one that kept it.
        if (!item || item->status == 4 || (downloadingOnly && item->status == 1)) {
            continue;
        }
        auto found = byId.find(item->objectId);
        // An entry with no row in the wanted state has no photo object to return.
        if (found == byId.end()) {
            continue;
        }
        // The queue's status replaces the one read from the table, on the object only; nothing is
        // written back.
        found->second->setDownloadStatus(getVQPhotoDownloadStatusFromVQDownloadItemStatus(item->status));
        found->second->setDownloadProgress(item->progress);
        out.push_back(found->second);
    }
    return out;
}

VQLCloudPhotoManager2::Photos VQLCloudPhotoManager2::getDownloadedPhotos()
{
    return listDownloads(false);
}

VQLCloudPhotoManager2::Photos VQLCloudPhotoManager2::getDownloadingPhotos()
{
    return listDownloads(true);
}
