#include <array>
#include <map>
#include <set>
#include <string>

#include "catalogue_internal.h"
#include "vql_cloud_photo_manager2.h"

using catalogue_internal::numberOrNull;
using catalogue_internal::read;
using catalogue_internal::readToEnd;
using catalogue_internal::textOrNull;
using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;
using fw::db::Sql;

namespace vistrel_refresh {
namespace {

bool hasText(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

// A backup-stream column the merge fills when the stored row lacks it.
struct Fill {
    const Sql sql;
    std::optional<std::string> VQPhoto::*value;
};

const Fill kFills[] = {
    {"UPDATE VQLPHOTO SET VT_TITLE=? WHERE COMP_ID=?", &VQPhoto::title},
    {"UPDATE VQLPHOTO SET VT_THUMBNAIL_URL=? WHERE COMP_ID=?", &VQPhoto::thumbnailUrl},
    {"UPDATE VQLPHOTO SET VT_LOW_RESOLUTION_URL=? WHERE COMP_ID=?", &VQPhoto::lowResolutioinUrl},
    {"UPDATE VQLPHOTO SET VT_URL=? WHERE COMP_ID=?", &VQPhoto::url},
};

} // namespace
} // namespace vistrel_refresh

namespace vr = vistrel_refresh;

bool VQLCloudPhotoManager2::updateVistrels(const PhotoList& items, Database& db, bool* hasUpdated)
{
    int skippedItems = 0;
    std::vector<Value> keys;
    for (const auto& item : items) {
        if (item && vr::hasText(item->compId)) {
            keys.emplace_back(*item->compId);
        }
    }
    IdList kept(db, keys);
    if (!catalogue_internal::filled(kept, db)) {
        return false;
    }
    // A row without component id is never removed or emptied (NOT IN an
    // empty list would hold for it).
    if (!db.executeUpdate("DELETE FROM VQLPHOTO WHERE TYPE = 2 AND COMP_ID IS NOT NULL AND COMP_ID NOT IN " +
                          kept.sql()) ||
        db.hadError()) {
        dbErrorHandleWithDB(db);
        return false;
    }
    *hasUpdated = true;
    if (!write(db,
               "UPDATE VQLPHOTO SET VT_TITLE=?, VT_THUMBNAIL_URL=?, VT_LOW_RESOLUTION_URL=?, VT_URL=?, "
               "VT_IDENTIFIER=?, VT_ORIGINAL_DEVICE_ID=? WHERE TYPE = 1 AND COMP_ID IS NOT NULL AND COMP_ID NOT IN " +
                   kept.sql(),
               {Value(""), Value(""), Value(""), Value(""), Value(""), Value("")})) {
        return false;
    }
    *hasUpdated = true;

    std::map<std::string, uint64_t> storedTimes;
    std::array<std::set<std::string>, 4> missing; // in the order of kFills
    {
        auto rs = read(db, "SELECT COMP_ID, DATE_TIME_UPDATED, VT_TITLE, VT_IDENTIFIER, VT_THUMBNAIL_URL, "
                           "VT_LOW_RESOLUTION_URL, VT_URL FROM VQLPHOTO WHERE COMP_ID IS NOT NULL AND COMP_ID != ''");
        if (!rs) {
            return false;
        }
        while (rs->next()) {
            std::string compId = rs->stringForColumnIndex(0).value_or("");
            storedTimes[compId] = rs->uint64ForColumnIndex(1);
            const int columns[4] = {2, 4, 5, 6};
            for (size_t i = 0; i < missing.size(); ++i) {
                if (!vr::hasText(rs->stringForColumnIndex(columns[i]))) {
                    missing[i].insert(compId);
                }
            }
        }
        if (!readToEnd(db)) {
            return false;
        }
    }
    std::set<std::string> captures; // the files of the capture rows
    if (!catalogue_internal::readTexts(db, "SELECT LOCAL_URL FROM VQLPHOTO WHERE TYPE = 0", &captures)) {
        return false;
    }

    std::set<std::string> merged;
    for (const auto& item : items) {
        if (!item || !vr::hasText(item->compId)) {
            ++skippedItems;
            continue;
        }
        const std::string& compId = *item->compId;
        if (!merged.insert(compId).second) {
            // Merged once already: a second insert would fail the whole
            // merge at every refresh.
            VQLLOG("compId %@ listed twice, skipped", compId);
            continue;
        }
        const std::string dateFilter = dateFilterForDateTime(std::to_string(item->dateTime));

        if (item->identifier && captures.count(*item->identifier) != 0) {
            // The capture row of this upload keeps its object id, title,
            // local copy and download state.
            if (!write(db,
                       "UPDATE VQLPHOTO SET COMP_ID=?, VT_TITLE=?, ALBUM_NAME=?, FILE_SIZE=?, FILE_FORMAT=?, "
                       "ORIENTATION=?, DATE_TIME=?, DATE_TIME_UPDATED=?, TYPE=?, DATE_FILTER=?, VT_THUMBNAIL_URL=?, "
                       "VT_LOW_RESOLUTION_URL=?, VT_URL=?, VT_ORIGINAL_DEVICE_ID=?, VT_IDENTIFIER=? WHERE LOCAL_URL=?",
                       {Value(compId), textOrNull(item->title), textOrNull(item->albumName),
                        numberOrNull(item->fileSize), textOrNull(item->fileFormat), numberOrNull(item->orientation),
                        Value(item->dateTime), Value(item->dateTimeUpdate), Value(2), Value(dateFilter),
                        textOrNull(item->thumbnailUrl), textOrNull(item->lowResolutioinUrl), textOrNull(item->url),
                        Value(item->originalDeviceId), textOrNull(item->identifier), Value(*item->identifier)})) {
                return false;
            }
            *hasUpdated = true;
            continue;
        }

        auto stored = storedTimes.find(compId);
        if (stored == storedTimes.end()) {
            if (!write(db,
                       "INSERT INTO VQLPHOTO(COMP_ID, OBJECT_ID, VT_TITLE, ALBUM_NAME, FILE_SIZE, FILE_FORMAT, "
                       "ORIENTATION, DATE_TIME, DATE_TIME_UPDATED, DOWNLOAD_STATUS, TYPE, DATE_FILTER, "
                       "VT_THUMBNAIL_URL, VT_LOW_RESOLUTION_URL, VT_URL, VT_ORIGINAL_DEVICE_ID, VT_IDENTIFIER) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {Value(compId), Value(compId), textOrNull(item->title), textOrNull(item->albumName),
                        numberOrNull(item->fileSize), textOrNull(item->fileFormat), numberOrNull(item->orientation),
                        Value(item->dateTime), Value(item->dateTimeUpdate), Value(0), Value(2), Value(dateFilter),
                        textOrNull(item->thumbnailUrl), textOrNull(item->lowResolutioinUrl), textOrNull(item->url),
                        Value(item->originalDeviceId), textOrNull(item->identifier)})) {
                return false;
            }
            *hasUpdated = true;
            continue;
        }

        if (item->dateTimeUpdate > stored->second) {
            if (!write(db,
                       "UPDATE VQLPHOTO SET VT_TITLE=?, ALBUM_NAME=?, FILE_SIZE=?, FILE_FORMAT=?, VT_THUMBNAIL_URL=?, "
                       "VT_LOW_RESOLUTION_URL=?, VT_URL=?, DATE_TIME=?, DATE_TIME_UPDATED=?, VT_ORIGINAL_DEVICE_ID=?, "
                       "DATE_FILTER=? WHERE COMP_ID=?",
                       {textOrNull(item->title), textOrNull(item->albumName), numberOrNull(item->fileSize),
                        textOrNull(item->fileFormat), textOrNull(item->thumbnailUrl),
                        textOrNull(item->lowResolutioinUrl), textOrNull(item->url), Value(item->dateTime),
                        Value(item->dateTimeUpdate), Value(item->originalDeviceId), Value(dateFilter),
                        Value(compId)})) {
                return false;
            }
            *hasUpdated = true;
        }
        for (size_t i = 0; i < missing.size(); ++i) {
            const auto& value = (*item).*(vr::kFills[i].value);
            if (!value || missing[i].count(compId) == 0) {
                continue;
            }
            if (!write(db, vr::kFills[i].sql, {Value(*value), Value(compId)})) {
                return false;
            }
            *hasUpdated = true;
            missing[i].erase(compId);
        }
    }
    if (skippedItems != 0) {
        VQLLOG("backup stream: skipped %d items without compId", skippedItems);
    }
    return true;
}

void VQLCloudPhotoManager2::mergeVistrelsLocked(int32_t feature)
{
    fw::ErrorPtr error;
    auto items = AppViews::facade()->readVistrelPhotosByIndexWithError(&error);
    if (error || !items) {
        VQLLOG("errorVistrels=%@", error ? error->localizedDescription() : std::string("(null)"));
        return;
    }
    commitMerge(feature, [&](Database& db, bool* updated) { return updateVistrels(*items, db, updated); });
}

void VQLCloudPhotoManager2::updateVistrelIndex()
{
    std::lock_guard<std::mutex> lock(metadataLock_);
    mergeVistrelsLocked(VQLSyncFeatureMetadata);
}

void VQLCloudPhotoManager2::updateMetadataAndVistrel()
{
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        mergeVistrelsLocked(VQLSyncFeatureVistrelDownload);
    }
    // Writers waiting for the lock (a capture insert of the backup) run
    // between the two halves.
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        removed = mergeMetadataLocked();
    }
    deleteKeptCopies(removed);
}
