// The device-side writes of the catalogue: camera-roll assets that went
// away, the local copies it records, captured and imported items and the
// download state of a selection. Each is one transaction of VQLPHOTO under
// metadataLock; the stamp of feature 1 follows the commit and the
// completion is posted once the lock is released, so an observer may write
// the catalogue itself.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "catalogue_internal.h"
#include "vql_cloud_photo_manager2.h"

using catalogue_internal::logDbError;
using catalogue_internal::textOrNull;
using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;

namespace {

using catalogue_internal::kLogClass;

std::vector<Value> valuesOf(const std::vector<std::string>& texts)
{
    return std::vector<Value>(texts.begin(), texts.end());
}

// "UPDATE/DELETE ... WHERE <column> IN (list)": an empty list matches no row
// and still succeeds.
bool writeIn(Database& db, const fw::db::Sql& head, const std::vector<Value>& values)
{
    // ids is a local here so that it outlives the write, whose text refers to the list through
    // ids.sql(). The head has to end right before the list, as in "... IN ".
    IdList ids(db, values);
    if (!catalogue_internal::filled(ids, db)) {
        return false;
    }
    return write(db, head + ids.sql(), {});
}

std::string dateFilterOf(const std::string& dateText)
{
    // 20240315101530 gives 202403, the year and month. Text of five characters or fewer, such as
    // the empty text of a missing date or a plain 0, gives unknown.
    return dateText.size() > 5 ? dateText.substr(0, 6) : std::string("unknown");
}

} // namespace

// Runs the statements in one transaction under metadataLock_ and returns whether it committed; a
// false from the callback rolls everything back. The callback must not call a method that takes
// metadataLock_ itself, since std::mutex is not recursive. With postAlways the completion is
// posted after a failure too, so whoever waits for it hears of the end either way.
bool VQLCloudPhotoManager2::changePhotos(const std::function<bool(Database&)>& statements, bool postAlways)
{
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        committed = transaction([&](Database& db, bool* rollback) {
            if (!statements(db)) {
                *rollback = true;
            }
        });
        if (committed) {
            // Stamped inside the lock and only for a commit, so a change that was rolled back does
            // not look like a new state of the catalogue.
            updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
        }
        rebuildIfDue();
    }
    if (committed || postAlways) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
    return committed;
}

void VQLCloudPhotoManager2::removeLocalAssetFromDB(const VQLPhotoPtr& photo)
{
    auto asset = photo ? photo->assetUrl() : std::nullopt;
    // Without an asset address the callback succeeds with no statement, so the empty transaction
    // can still commit, be stamped and be posted.
    changePhotos(
        [&](Database& db) {
            return !asset || write(db, "DELETE FROM VQLPHOTO WHERE ASSET_URL=?", {Value(asset->absoluteString())});
        },
        true);
}

// Keeps the row and empties its ASSET_URL, where removeLocalAssetFromDB deletes the row itself.
void VQLCloudPhotoManager2::removeLocalAssetDataFromDB(const VQLPhotoPtr& photo)
{
    auto asset = photo ? photo->assetUrl() : std::nullopt;
    changePhotos(
        [&](Database& db) {
            return !asset ||
                   write(db, "UPDATE VQLPHOTO SET ASSET_URL='' WHERE ASSET_URL=?", {Value(asset->absoluteString())});
        },
        true);
}

// Finds the row by COMP_ID, not by an address, and resets DOWNLOAD_STATUS and LOCAL_URL in one
// statement, so the two columns change together.
void VQLCloudPhotoManager2::removeLocalAssetDownloadStatusFromDB(const VQLPhotoPtr& photo)
{
    auto compId = photo ? photo->compId() : std::nullopt;
    changePhotos(
        [&](Database& db) {
            return !compId ||
                   write(db, "UPDATE VQLPHOTO SET DOWNLOAD_STATUS=0, LOCAL_URL='' WHERE COMP_ID=?", {Value(*compId)});
        },
        true);
}

void VQLCloudPhotoManager2::removeLocalAssetCache()
{
    // Read before the lock, on the read's own connection.
    auto photos = getPhotosWithConditions({CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3))},
                                          PhotoOrder::Downloads);
    std::vector<Value> localUrls;
    std::vector<Value> compIds;
    // A failed read counts as no photos: both lists stay empty, and the transaction below changes
    // no row but still posts.
    for (const auto& photo : photos.value_or(Photos{})) {
        auto compId = photo->compId();
        // Without a COMP_ID the row is deleted, found by its LOCAL_URL; with one the row stays and
        // only its download state is cleared. With neither there is no key to find the row by, so
        // the photo is just logged.
        if (!compId || compId->empty()) {
            if (auto local = photo->localURL()) {
                localUrls.emplace_back(local->absoluteString());
            } else {
                VQLLOG("photo=%@, photo.localURL = nil", photo->describe());
            }
        } else {
            compIds.emplace_back(*compId);
        }
    }
    changePhotos(
        [&](Database& db) {
            // Both writes share one transaction: if the second fails, the deletes of the first are
            // undone.
            return writeIn(db, "DELETE FROM VQLPHOTO WHERE LOCAL_URL IN ", localUrls) &&
                   writeIn(db, "UPDATE VQLPHOTO SET DOWNLOAD_STATUS=0, LOCAL_URL='' WHERE COMP_ID IN ", compIds);
        },
        true);
}

// Stamps the change but posts no completion, unlike changePhotos, so a caller that needs observers
// told has to post by itself. An empty list changes no row and still counts as a success.
void VQLCloudPhotoManager2::setPhotosByObjectIDs(const std::vector<std::string>& objectIds, int32_t downloadStatus)
{
    std::lock_guard<std::mutex> lock(metadataLock_);
    bool committed = transaction([&](Database& db, bool* rollback) {
        IdList ids(db, valuesOf(objectIds));
        if (!catalogue_internal::filled(ids, db) ||
            !write(db, "UPDATE VQLPHOTO SET DOWNLOAD_STATUS=? WHERE OBJECT_ID IN " + ids.sql(),
                   {Value(downloadStatus)})) {
            *rollback = true;
        }
    });
    if (committed) {
        updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
    }
    rebuildIfDue();
}

void VQLCloudPhotoManager2::addImportContent(const std::vector<VQLPhotoPtr>& items)
{
    // All or none: the first failed insert rolls back the whole list, and
    // nothing is posted for it.
    changePhotos(
        [&](Database& db) {
            // The flag is not used here: the return value alone decides between commit and
            // rollback. An empty list succeeds as well, and its commit is then stamped and posted.
            bool hasUpdated = false;
            return updateImportContents(items, db, &hasUpdated);
        },
        false);
}

// Runs inside the caller's transaction and stops at the first failed insert, leaving the rollback
// to the caller. hasUpdated may be null; it can be true even when the result is false, because
// earlier items had gone in by then.
bool VQLCloudPhotoManager2::updateImportContents(const std::vector<VQLPhotoPtr>& items, Database& db, bool* hasUpdated)
{
    const fw::DateFormatter formatter("yyyyMMddHHmmss");
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        auto date = item->dateTime();
        std::string dateText = date ? formatter.toString(*date) : std::string();
        // A date becomes a number such as 20240315101530, which needs 64 bits. With no date the
        // text is empty, strtoull gives 0 and the date filter is unknown.
        uint64_t dateNumber = std::strtoull(dateText.c_str(), nullptr, 10);
        auto local = item->localURL();
        if (!write(db,
                   "INSERT INTO VQLPHOTO(OBJECT_ID, FILE_SIZE, ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, "
                   "FILE_FORMAT, TITLE, ALBUM_NAME, DIMENSIONS, THUMBNAIL_URL, DOWNLOAD_STATUS, LOCAL_URL, TYPE, "
                   "DATE_FILTER) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {textOrNull(item->objectID()), Value(item->fileSize()), Value(item->rotation()), Value(dateNumber),
                    Value(dateNumber), textOrNull(item->fileFormat()), textOrNull(item->title()),
                    textOrNull(item->albumName()), textOrNull(item->dimensions()),
                    item->thumbnailURL() ? Value(item->thumbnailURL()->absoluteString()) : Value(), Value(3),
                    local ? Value(local->absoluteString()) : Value(), Value(0), Value(dateFilterOf(dateText))})) {
            return false;
        }
        if (hasUpdated) {
            *hasUpdated = true;
        }
    }
    return true;
}

void VQLCloudPhotoManager2::removeImportContent(const std::vector<std::string>& localUrls)
{
    // Returning here spares an empty list the stamp and the completion that changePhotos would
    // give it, as a statement that matches no row still succeeds.
    if (localUrls.empty()) {
        return;
    }
    changePhotos(
        [&](Database& db) { return writeIn(db, "DELETE FROM VQLPHOTO WHERE LOCAL_URL IN ", valuesOf(localUrls)); },
        false);
}

void VQLCloudPhotoManager2::insertCaptureItemToDb(const VQPhoto& photo, const std::string& localPath)
{
    char dateText[32];
    std::snprintf(dateText, sizeof dateText, "%" PRId64, static_cast<int64_t>(photo.dateTime));
    std::string dateFilter = dateFilterOf(dateText);
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        VQLLOG("photo.id=%@, dateTime=%@", photo.id.value_or(""), std::string(dateText));
        // A failed insert (most often an id already catalogued) leaves the
        // table as it was; it is logged and the empty transaction commits.
        transaction([&](Database& db, bool*) {
            inserted = write(db,
                             "INSERT INTO VQLPHOTO(OBJECT_ID, FILE_SIZE, ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, "
                             "FILE_FORMAT, TITLE, ALBUM_NAME, COLLECTION_ID_REF, DIMENSIONS, ASSET_URL, "
                             "DOWNLOAD_STATUS, LOCAL_URL, TYPE, DATE_FILTER, COMP_ID, SPECIAL_FORMAT_FLAG) "
                             "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             {textOrNull(photo.id), catalogue_internal::numberOrNull(photo.fileSize),
                              catalogue_internal::numberOrNull(photo.orientation), Value(photo.dateTime),
                              Value(photo.dateTimeUpdate), textOrNull(photo.fileFormat), textOrNull(photo.title),
                              textOrNull(photo.albumName), textOrNull(photo.collection_id), textOrNull(photo.dimension),
                              textOrNull(photo.url), Value(3), Value(localPath), Value(0), Value(dateFilter),
                              textOrNull(photo.compId), Value(photo.specialFormatFlag)});
        });
        // The commit does not tell whether the row went in, so the insert's own result decides on
        // the stamp. The completion below is posted in both cases.
        if (inserted) {
            updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
        }
        rebuildIfDue();
    }
    postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
}
