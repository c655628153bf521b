/*
 * Merges the album and photo lists read from the engine into the album, photo and membership
 * tables. updateMetadata takes metadataLock_, mergeMetadataLocked reads both lists, and
 * commitMerge runs the three update steps in one transaction, so a step that returns false undoes
 * them all. Each step first deletes rows whose key the list lacks, then loads what is left into
 * maps and sets, and writes only the differences it finds while walking the list. Rows marked
 * IS_WAITUPDATE were written locally and outlive a list that does not name them yet. The kept
 * copies of removed photos are deleted last, after the commit and outside the lock.
 */
#include <map>
#include <set>
#include <string>
#include <utility>

#include "catalogue_codes.h"
#include "catalogue_internal.h"
#include "manager_views.h"
#include "vq_file_format.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"

using catalogue_internal::numberOrNull;
using catalogue_internal::read;
using catalogue_internal::readToEnd;
using catalogue_internal::textOrNull;
using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;
using fw::db::Sql;

namespace metadata_refresh {
namespace {

// The collection that holds the photos of no album; not counted as an album.
constexpr const char* kDefaultCollection = "default collection";

// Objects of another type are left out and added to *skipped, which the caller must have set to a
// start value.
template <typename T>
std::vector<std::shared_ptr<T>> itemsOf(const VQLCloudPhotoManager2::MediaList& list, int* skipped)
{
    std::vector<std::shared_ptr<T>> items;
    items.reserve(list.size());
    for (const auto& object : list) {
        if (auto item = std::dynamic_pointer_cast<T>(object)) {
            items.push_back(std::move(item));
        } else {
            ++*skipped;
        }
    }
    return items;
}

// The keys the items carry, for the id list of a delete.
template <typename T>
std::vector<Value> keysOf(const std::vector<std::shared_ptr<T>>& items, std::optional<std::string> T::*key)
{
    std::vector<Value> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        // An item without a key adds nothing here, so it cannot protect a row from the delete; the
        // merge loops count such items as skipped.
        if (const auto& value = (*item).*key) {
            keys.emplace_back(*value);
        }
    }
    return keys;
}

// The text for a null error lets the caller log both results when only one of the two reads
// failed.
std::string errorText(const fw::ErrorPtr& error)
{
    return error ? error->localizedDescription() : std::string("(null)");
}

void logSkipped(const char* what, int items, int rows)
{
    constexpr const char* kLogClass = VQLCloudPhotoManager2::kLogClass;
    if (items != 0 || rows != 0) {
        VQLLOG("%@: skipped %d engine items without key and %d rows without key", std::string(what), items, rows);
    }
}

// The special formats of a photo: sound photo, free focus, multi-angle.
bool isSpecialFormat(int32_t flag)
{
    return flag == 1 || flag == 2 || flag == 4;
}

// The number is read as decimal text: 20230714101500 gives "202307", and 0 gives "unknown" because
// "0" is too short.
std::string dateFilterOf(uint64_t dateTime)
{
    return VQLCloudPhotoManager2::dateFilterForDateTime(std::to_string(dateTime));
}

// What the photo merge knows of a stored row.
struct StoredPhoto {
    // Decides alone whether a listed photo is newer than its row.
    uint64_t dateTimeUpdated = 0;
};

} // namespace
} // namespace metadata_refresh

namespace mr = metadata_refresh;

// Returns false at the first read or write that fails, which makes commitMerge roll back.
// *hasUpdated is set once the delete has run, even if it removed nothing.
bool VQLCloudPhotoManager2::updateAlbums(const MediaList& list, Database& db, bool* hasUpdated)
{
    int skippedItems = 0;
    int skippedRows = 0;
    auto albums = mr::itemsOf<VQPhotoAlbum>(list, &skippedItems);
    IdList kept(db, mr::keysOf(albums, &VQPhotoAlbum::collection_id));
    // With an incomplete id list, NOT IN would also hold for albums the engine still lists and
    // delete them, so the merge stops here.
    if (!catalogue_internal::filled(kept, db)) {
        return false;
    }
    // An album missing from the list goes only if its mark is 0; with mark 1 it stays until the
    // engine lists it. A row without a name goes whatever its mark. An empty list therefore
    // removes each row that has a key and is not waiting.
    if (!write(db,
               "DELETE FROM VQLPHOTOALBUM WHERE (IS_WAITUPDATE = 0 AND COLLECTION_ID_REF IS NOT NULL AND "
               "COLLECTION_ID_REF NOT IN " +
                   kept.sql() + ") OR ALBUM_NAME IS NULL",
               {})) {
        return false;
    }
    *hasUpdated = true;

    // The object id is optional because the column may be NULL; a NULL equals a listed album that
    // has no id.
    std::map<std::string, std::optional<std::string>> objectIdByCollection;
    {
        // The block closes the result set before the writes below begin.
        auto rs = read(db, "SELECT COLLECTION_ID_REF, ALBUM_OBJECT_ID FROM VQLPHOTOALBUM");
        if (!rs) {
            return false;
        }
        while (rs->next()) {
            auto collection = rs->stringForColumnIndex(0);
            if (!collection) {
                ++skippedRows;
                continue;
            }
            objectIdByCollection[*collection] = rs->stringForColumnIndex(1);
        }
        if (!readToEnd(db)) {
            return false;
        }
    }
    std::set<std::string> waiting;
    if (!catalogue_internal::readTexts(db, "SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM WHERE IS_WAITUPDATE = 1",
                                       &waiting)) {
        return false;
    }

    uint64_t albumCount = 0;
    for (const auto& album : albums) {
        // Counted before the key check, so an album without a collection id counts too.
        if (album->collection_id != mr::kDefaultCollection) {
            ++albumCount;
        }
        if (!album->collection_id) {
            ++skippedItems;
            continue;
        }
        const std::string& collection = *album->collection_id;
        // The erase makes this branch run once for an album. The id and name the engine gives are
        // not written here; a later merge compares the id and takes both if it differs.
        if (waiting.erase(collection) != 0) {
            // Written locally before the engine listed it: only the mark goes.
            if (!write(db, "UPDATE VQLPHOTOALBUM SET IS_WAITUPDATE=? WHERE COLLECTION_ID_REF=?",
                       {Value(0), Value(collection)})) {
                return false;
            }
            *hasUpdated = true;
            continue;
        }
        auto stored = objectIdByCollection.find(collection);
        if (stored != objectIdByCollection.end()) {
            // The object id alone tells whether an album changed: if "a1" is stored and listed,
            // nothing is written, whatever the name.
            if (stored->second == album->id) {
                continue;
            }
            if (!write(db,
                       "UPDATE VQLPHOTOALBUM SET ALBUM_OBJECT_ID=?, ALBUM_NAME=?, IS_WAITUPDATE=? WHERE "
                       "COLLECTION_ID_REF=?",
                       {textOrNull(album->id), textOrNull(album->name), Value(0), Value(collection)})) {
                return false;
            }
            // A second listing in the same merge is then compared with the id just written.
            stored->second = album->id;
            *hasUpdated = true;
            continue;
        }
        if (!write(db, "INSERT INTO VQLPHOTOALBUM(COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME) VALUES(?, ?, ?)",
                   {Value(collection), textOrNull(album->id), textOrNull(album->name)})) {
            return false;
        }
        // An album listed twice is then known, never inserted a second time.
        objectIdByCollection[collection] = album->id;
        *hasUpdated = true;
    }
    mr::logSkipped("albums", skippedItems, skippedRows);
    VQLEventReporter::setAlbumAmount(albumCount);
    return true;
}

// TYPE 1 marks cloud rows and TYPE 2 backup-stream rows; the deletes touch only the former. The
// removed ids are handed over at the very end, so a failed merge adds none, and the pointer may be
// null if the caller has no use for them.
bool VQLCloudPhotoManager2::updatePhotos(const MediaList& list, Database& db, bool* hasUpdated,
                                         std::vector<std::string>* removedObjectIds)
{
    int skippedItems = 0;
    int skippedRows = 0;
    auto photos = mr::itemsOf<VQPhoto>(list, &skippedItems);
    IdList kept(db, mr::keysOf(photos, &VQPhoto::id));
    if (!catalogue_internal::filled(kept, db)) {
        return false;
    }
    // The cloud rows about to go: their kept copies go too, but only once
    // this transaction has committed.
    std::vector<std::string> removed;
    // Must run before the delete and with the same condition: afterwards the ids are gone, and a
    // wider condition would delete the copies of photos that stay.
    if (!catalogue_internal::readTexts(
            db,
            "SELECT OBJECT_ID FROM VQLPHOTO WHERE TYPE = 1 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT IN " +
                kept.sql(),
            &removed)) {
        return false;
    }
    // Rows without their key are left alone (NOT IN an empty list would
    // hold for them).
    if (!db.executeUpdate("DELETE FROM VQLPHOTO WHERE TYPE = 1 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT IN " +
                          kept.sql()) ||
        db.hadError()) {
        // Only reports the error. A rebuild has to wait until the transaction has returned, and
        // commitMerge sees to that.
        dbErrorHandleWithDB(db);
        return false;
    }
    *hasUpdated = true;

    std::map<std::string, mr::StoredPhoto> stored;
    std::set<std::string> withoutCompId;
    std::set<std::string> withoutDateFilter;
    std::set<std::string> backupStreamCompIds;
    {
        auto rs = read(db, "SELECT OBJECT_ID, COMP_ID, DATE_TIME_UPDATED, DATE_FILTER, TYPE FROM VQLPHOTO");
        if (!rs) {
            return false;
        }
        while (rs->next()) {
            auto objectId = rs->stringForColumnIndex(0);
            auto compId = rs->stringForColumnIndex(1);
            // Tested before the object id, so a backup-stream row that has no object id yet can
            // still be found by its component id.
            if (compId && rs->intForColumnIndex(4) == 2) {
                backupStreamCompIds.insert(*compId);
            }
            if (!objectId) {
                ++skippedRows;
                continue;
            }
            // This map tells an update from an insert: an object id found here has a row already.
            stored[*objectId].dateTimeUpdated = rs->uint64ForColumnIndex(2);
            if (!compId) {
                withoutCompId.insert(*objectId);
            }
            if (rs->columnIsNullIndex(3)) {
                withoutDateFilter.insert(*objectId);
            }
        }
        if (!readToEnd(db)) {
            return false;
        }
    }

    uint64_t photoCount = 0;
    uint64_t specialCount = 0;
    uint64_t videoCount = 0;
    std::set<std::string> inserted;
    auto downloads = AppViews::downloadManager();
    for (const auto& photo : photos) {
        // Each photo adds to exactly one count. The special formats are tested first, so a video
        // with such a flag counts as special and not as a video.
        if (mr::isSpecialFormat(photo->specialFormatFlag)) {
            ++specialCount;
        } else if (VQFileFormat::isVideoForFormat(photo->fileFormat)) {
            ++videoCount;
        } else {
            ++photoCount;
        }
        if (!photo->id) {
            ++skippedItems;
            continue;
        }
        const std::string& objectId = *photo->id;
        const std::string dateFilter = mr::dateFilterOf(photo->dateTime);

        // For example, a TYPE 2 row with COMP_ID "c7" and a listed photo "p3" of component "c7":
        // any TYPE 1 row of "c7" is deleted, then the TYPE 2 row receives OBJECT_ID "p3" and TYPE
        // 1. No second row appears for the photo.
        if (photo->compId && backupStreamCompIds.count(*photo->compId) != 0) {
            // The backup-stream row becomes this item's cloud row in place;
            // another cloud row of the component goes first. Its failure
            // leaves the conversion to find out.
            write(db, "DELETE FROM VQLPHOTO WHERE TYPE = 1 AND COMP_ID = ?", {Value(*photo->compId)});
            *hasUpdated = true;
            // Selects by COMP_ID alone, so a cloud row of the same component that was still there
            // would be rewritten as well. The download columns are not named and keep their
            // values.
            if (!write(db,
                       "UPDATE VQLPHOTO SET OBJECT_ID=?, FILE_SIZE=?, ORIENTATION=?, DATE_TIME=?, "
                       "DATE_TIME_UPDATED=?, FILE_FORMAT=?, TITLE=?, ALBUM_NAME=?, COLLECTION_ID_REF=?, "
                       "DIMENSIONS=?, THUMBNAIL_URL=?, URL=?, TYPE=?, DATE_FILTER=?, SPECIAL_FORMAT_FLAG=? "
                       "WHERE COMP_ID=?",
                       {Value(objectId), numberOrNull(photo->fileSize), numberOrNull(photo->orientation),
                        Value(photo->dateTime), Value(photo->dateTimeUpdate), textOrNull(photo->fileFormat),
                        textOrNull(photo->title), textOrNull(photo->albumName), textOrNull(photo->collection_id),
                        textOrNull(photo->dimension), textOrNull(photo->thumbnailUrl), textOrNull(photo->url), Value(1),
                        Value(dateFilter), Value(photo->specialFormatFlag), Value(*photo->compId)})) {
                return false;
            }
            *hasUpdated = true;
            // A second listing of the item now finds the cloud row, so the
            // duplicate delete never removes the row just converted.
            backupStreamCompIds.erase(*photo->compId);
            // Brings the loaded state in line with the converted row. A second listing with the
            // same update time then finds nothing newer and no missing column, and writes nothing.
            stored[objectId].dateTimeUpdated = photo->dateTimeUpdate;
            withoutCompId.erase(objectId);
            withoutDateFilter.erase(objectId);
            continue;
        }

        auto row = stored.find(objectId);
        if (row != stored.end()) {
            // Only a strictly newer photo rewrites its row: with 100 stored, a listed 100 changes
            // nothing and 101 does. DOWNLOAD_STATUS and LOCAL_URL are left out on purpose of the
            // merge, since the engine's list does not carry them.
            if (photo->dateTimeUpdate > row->second.dateTimeUpdated) {
                if (!write(db,
                           "UPDATE VQLPHOTO SET FILE_SIZE=?, ORIENTATION=?, DATE_TIME=?, DATE_TIME_UPDATED=?, "
                           "FILE_FORMAT=?, TITLE=?, ALBUM_NAME=?, COLLECTION_ID_REF=?, DIMENSIONS=?, "
                           "THUMBNAIL_URL=?, URL=?, TYPE=?, DATE_FILTER=?, COMP_ID=? WHERE OBJECT_ID=?",
                           {numberOrNull(photo->fileSize), numberOrNull(photo->orientation), Value(photo->dateTime),
                            Value(photo->dateTimeUpdate), textOrNull(photo->fileFormat), textOrNull(photo->title),
                            textOrNull(photo->albumName), textOrNull(photo->collection_id),
                            textOrNull(photo->dimension), textOrNull(photo->thumbnailUrl), textOrNull(photo->url),
                            Value(1), Value(dateFilter), textOrNull(photo->compId), Value(objectId)})) {
                    return false;
                }
                *hasUpdated = true;
            }
            // Fills the gap even when the photo is not newer; without this, an unchanged photo
            // would keep a NULL key and be missing from the month lists.
            if (withoutDateFilter.erase(objectId) != 0) {
                if (!write(db, "UPDATE VQLPHOTO SET DATE_FILTER=? WHERE OBJECT_ID=?",
                           {Value(dateFilter), Value(objectId)})) {
                    return false;
                }
                *hasUpdated = true;
            }
            // The erase stands last in the condition, so an entry without a component id leaves
            // the mark in place, and a later entry for the same photo can still supply one.
            if (photo->compId && !photo->compId->empty() && withoutCompId.erase(objectId) != 0) {
                VQLLOG("update missing photo.compId = %@", *photo->compId);
                if (!write(db, "UPDATE VQLPHOTO SET COMP_ID=? WHERE OBJECT_ID=?",
                           {Value(*photo->compId), Value(objectId)})) {
                    return false;
                }
                *hasUpdated = true;
            }
            continue;
        }

        // New rows are not added to the map of stored rows, so this set is what keeps a photo
        // listed twice from being inserted twice.
        if (inserted.count(objectId) != 0) {
            continue;
        }
        // The download manager may already know a photo that has no row. Its status and file are
        // taken over, so the new row does not start as if nothing had been downloaded.
        auto item = downloads->getVQDownloadItemByObjectID(objectId);
        int32_t downloadStatus =
            catalogue_codes::downloadStatusForItemStatus(item ? std::optional<int32_t>(item->status) : std::nullopt);
        // Stored as a file URL, not as a plain path; NULL when there is no download item or it has
        // no path.
        Value localUrl = item && item->filePath ? Value(fw::URL::fileURL(*item->filePath).absoluteString()) : Value();
        if (!write(db,
                   "INSERT INTO VQLPHOTO(OBJECT_ID, FILE_SIZE, ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, "
                   "FILE_FORMAT, TITLE, ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, THUMBNAIL_URL, URL, "
                   "DOWNLOAD_STATUS, LOCAL_URL, TYPE, DATE_FILTER, COMP_ID, SPECIAL_FORMAT_FLAG) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {Value(objectId), numberOrNull(photo->fileSize), numberOrNull(photo->orientation),
                    Value(photo->dateTime), Value(photo->dateTimeUpdate), textOrNull(photo->fileFormat),
                    textOrNull(photo->title), textOrNull(photo->albumName), textOrNull(photo->collection_id),
                    textOrNull(photo->dimension), textOrNull(photo->thumbnailUrl), textOrNull(photo->url),
                    Value(downloadStatus), localUrl, Value(1), Value(dateFilter), textOrNull(photo->compId),
                    Value(photo->specialFormatFlag)})) {
            return false;
        }
        inserted.insert(objectId);
        *hasUpdated = true;
    }
    mr::logSkipped("photos", skippedItems, skippedRows);
    VQLEventReporter::setPhotoAmountCloud(photoCount);
    VQLEventReporter::setPhotoAmountMPO(specialCount);
    VQLEventReporter::setVideoAmountCloud(videoCount);
    // Appends and does not clear, so the caller has to empty the list before each run.
    if (removedObjectIds != nullptr) {
        removedObjectIds->insert(removedObjectIds->end(), removed.begin(), removed.end());
    }
    return true;
}

// A row pairs a photo with an album. If "p1" is stored in albums A and B but listed only in A, the
// first delete keeps both rows because "p1" is still listed; the loop then strikes off A, and the
// row for B is deleted at the end unless it is waiting.
bool VQLCloudPhotoManager2::updatePhotoAlbumRelation(const MediaList& list, Database& db, bool* hasUpdated)
{
    int skippedItems = 0;
    int skippedRows = 0;
    auto photos = mr::itemsOf<VQPhoto>(list, &skippedItems);
    IdList kept(db, mr::keysOf(photos, &VQPhoto::id));
    if (!catalogue_internal::filled(kept, db)) {
        return false;
    }
    // Removes the memberships of photos that are no longer listed at all. Those of listed photos
    // need the comparison by album below.
    if (!write(db,
               "DELETE FROM VQLPHOTOALBUM_RELATION WHERE IS_WAITUPDATE = 0 AND OBJECT_ID IS NOT NULL AND OBJECT_ID NOT "
               "IN " +
                   kept.sql(),
               {})) {
        return false;
    }
    *hasUpdated = true;

    // Both maps go from album to photo ids; waiting holds the part of members whose mark is set.
    std::map<std::string, std::set<std::string>> members;
    std::map<std::string, std::set<std::string>> waiting;
    {
        auto rs = read(db, "SELECT OBJECT_ID, COLLECTION_ID_REF, IS_WAITUPDATE FROM VQLPHOTOALBUM_RELATION");
        if (!rs) {
            return false;
        }
        while (rs->next()) {
            auto objectId = rs->stringForColumnIndex(0);
            auto collection = rs->stringForColumnIndex(1);
            if (!objectId || !collection) {
                ++skippedRows;
                continue;
            }
            members[*collection].insert(*objectId);
            if (rs->boolForColumnIndex(2)) {
                waiting[*collection].insert(*objectId);
            }
        }
        if (!readToEnd(db)) {
            return false;
        }
    }

    std::set<std::pair<std::string, std::string>> inserted;
    for (const auto& photo : photos) {
        if (!photo->id) {
            ++skippedItems;
            continue;
        }
        if (!photo->albumID) {
            // Without an album the row could never be read back, and every
            // refresh would insert it again.
            continue;
        }
        const std::string& objectId = *photo->id;
        const std::string& album = *photo->albumID;
        // Strikes the membership off, so what remains in members after the loop is what the engine
        // no longer lists.
        if (members[album].erase(objectId) != 0) {
            if (waiting[album].count(objectId) != 0) {
                // Unlike the other writes, a failure here is only logged: the row itself is right,
                // and its mark stays set for the next refresh to clear.
                if (db.executeUpdate("UPDATE VQLPHOTOALBUM_RELATION SET IS_WAITUPDATE = 0 WHERE OBJECT_ID = ? AND "
                                     "COLLECTION_ID_REF = ?",
                                     {Value(objectId), Value(album)}) &&
                    !db.hadError()) {
                    waiting[album].erase(objectId);
                } else {
                    VQLLOG("DB Error %d: %@ when update IS_WAITUPDATE column", db.lastErrorCode(),
                           db.lastErrorMessage());
                }
            }
            continue;
        }
        // The table has no key: a membership listed twice is written once.
        if (!inserted.emplace(album, objectId).second) {
            continue;
        }
        if (!write(db, "INSERT INTO VQLPHOTOALBUM_RELATION(OBJECT_ID, COLLECTION_ID_REF) VALUES(?, ?)",
                   {Value(objectId), Value(album)})) {
            return false;
        }
        *hasUpdated = true;
    }

    std::vector<std::pair<std::string, std::string>> gone;
    for (const auto& [album, objectIds] : members) {
        for (const std::string& objectId : objectIds) {
            // A membership written locally that the engine has not listed yet is kept, otherwise a
            // refresh would undo the local change.
            if (waiting[album].count(objectId) != 0) {
                VQLLOG("wait for update, objectId=%@, album id=%@", objectId, album);
            } else {
                gone.emplace_back(objectId, album);
            }
        }
    }
    for (const auto& [objectId, album] : gone) {
        if (!write(db,
                   "DELETE FROM VQLPHOTOALBUM_RELATION WHERE OBJECT_ID = ? AND COLLECTION_ID_REF = ? AND "
                   "IS_WAITUPDATE = 0",
                   {Value(objectId), Value(album)})) {
            return false;
        }
    }
    mr::logSkipped("relations", skippedItems, skippedRows);
    return true;
}

// Runs a merge in a transaction and returns whether it was committed. The merge returns false to
// have all its writes rolled back, and sets its second argument if the refresh time of the feature
// should move on.
bool VQLCloudPhotoManager2::commitMerge(int32_t feature, const std::function<bool(Database&, bool*)>& merge)
{
    // Checked once, before the transaction opens; a merge that has begun is not interrupted by it.
    if (refreshesStopping()) {
        VQLLOG("refreshes are stopping: nothing merged");
        return false;
    }
    bool hasUpdated = false;
    bool committed = transaction([&](Database& db, bool* rollback) {
        if (!merge(db, &hasUpdated)) {
            *rollback = true;
        }
    });
    // The stamp follows the commit: a crash before it leaves the old stamp,
    // and the next start refreshes again.
    if (committed && hasUpdated) {
        updateRefreshTimeForFeature(feature);
    }
    // Runs after a failed merge too, since that is when damage may have been noted. It must come
    // after the transaction has returned, because the files can go only once their connections are
    // closed.
    rebuildIfDue();
    return committed;
}

// The caller must hold metadataLock_. Returns the object ids of the cloud photos removed; an empty
// list can mean that none went or that the merge failed.
std::vector<std::string> VQLCloudPhotoManager2::mergeMetadataLocked()
{
    auto facade = AppViews::facade();
    fw::ErrorPtr albumsError;
    fw::ErrorPtr photosError;
    // Both lists are read before the transaction opens, so the database is not held while the
    // engine answers.
    auto albums = facade->readPhotoAlbumsFromCCDWithError(&albumsError);
    auto photos = facade->readPhotosFromCCDWithError(&photosError);
    // One failed read stops the whole merge. Treating a missing list as an empty one would delete
    // the stored albums or photos.
    if (albumsError || photosError || !albums || !photos) {
        VQLLOG("errorAlbums = %@", mr::errorText(albumsError));
        VQLLOG("errorPhotos = %@", mr::errorText(photosError));
        return {};
    }
    std::vector<std::string> removed;
    bool committed = commitMerge(VQLSyncFeatureMetadata, [&](Database& db, bool* updated) {
        bool albumsUpdated = false;
        bool photosUpdated = false;
        bool relationsUpdated = false;
        removed.clear();
        // The photos and memberships are reached only if the step before them succeeded. Each step
        // has its own flag, and one set flag is enough for a new refresh time.
        bool merged = updateAlbums(*albums, db, &albumsUpdated) &&
                      updatePhotos(*photos, db, &photosUpdated, &removed) &&
                      updatePhotoAlbumRelation(*photos, db, &relationsUpdated);
        *updated = albumsUpdated || photosUpdated || relationsUpdated;
        return merged;
    });
    // After a rollback the rows are still there, so their ids are dropped; passing them on would
    // delete the copies of photos the catalogue still holds.
    return committed ? removed : std::vector<std::string>{};
}

void VQLCloudPhotoManager2::deleteKeptCopies(const std::vector<std::string>& objectIds)
{
    if (!objectIds.empty()) {
        AppViews::downloadManager()->deleteFileByObjectIds(objectIds);
    }
}

void VQLCloudPhotoManager2::updateMetadata()
{
    std::vector<std::string> removed;
    {
        // The block ends before the copies are deleted, so the file work does not keep another
        // merge waiting for the lock.
        std::lock_guard<std::mutex> lock(metadataLock_);
        removed = mergeMetadataLocked();
    }
    deleteKeptCopies(removed);
}
