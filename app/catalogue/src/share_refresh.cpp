#include <map>
#include <set>
#include <string>

#include "catalogue_internal.h"
#include "share_metadata.h"
#include "vql_cloud_photo_manager2.h"

using catalogue_internal::read;
using catalogue_internal::readToEnd;
using catalogue_internal::textOrNull;
using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;
using fw::db::Sql;

namespace share_refresh {
namespace {

// What differs between the two share tables.
struct ShareTable {
    bool withMe;
    int32_t feature;
    const char* separator; // between recipients in RECIPIENT_LIST
    Sql countStale;
    Sql deleteStale;
    Sql readAll;
    Sql readWithoutThumbnail;
    Sql readWithoutTitle;
    Sql fillThumbnail;
    Sql fillTitle;
    Sql updateRecipients;
    Sql insert;
};

#define VQL_SHARE_INSERT_COLUMNS                                                                                       \
    "COMP_ID, SHARE_ACCOUNT, TITLE, FILE_NAME, ALBUM_NAME, SHARE_ALBUM_ID, CLOUD_OBJECT_ID, CLOUD_ALBUM_ID, "          \
    "FILE_FORMAT, MEDIA_TYPE, DATE_TIME, DIMENSIONS, FILE_SIZE, VIDEO_DURAION, ORIENTATION, RECIPIENT_LIST, "          \
    "RECIPIENT_COUNT, THUMBNAIL_URL, URL, STORED_NAME, IS_DELETED, DATE_FILTER"
#define VQL_SHARE_INSERT_VALUES "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?"

// Rows without a comp id are never counted stale (NOT IN an empty list
// would hold for them).
#define VQL_STALE " WHERE COMP_ID IS NOT NULL AND COMP_ID NOT IN "

const ShareTable kWithMe = {
    true,
    VQLSyncFeatureShareWithMe,
    "', '",
    "SELECT COUNT(*) FROM VQLSHAREWITHME" VQL_STALE,
    "DELETE FROM VQLSHAREWITHME" VQL_STALE,
    "SELECT COMP_ID, THUMBNAIL_URL FROM VQLSHAREWITHME",
    "SELECT COMP_ID FROM VQLSHAREWITHME WHERE THUMBNAIL_URL IS NULL",
    "SELECT COMP_ID FROM VQLSHAREWITHME WHERE TITLE IS NULL",
    "UPDATE VQLSHAREWITHME SET THUMBNAIL_URL=? WHERE COMP_ID=?",
    "UPDATE VQLSHAREWITHME SET TITLE=? WHERE COMP_ID=?",
    "UPDATE VQLSHAREWITHME SET RECIPIENT_LIST=?, RECIPIENT_COUNT=? WHERE COMP_ID=?",
    "INSERT INTO VQLSHAREWITHME (" VQL_SHARE_INSERT_COLUMNS ", IS_UNREAD) VALUES (" VQL_SHARE_INSERT_VALUES ", ?)",
};

const ShareTable kByMe = {
    false,
    VQLSyncFeatureShareByMe,
    ",",
    "SELECT COUNT(*) FROM VQLSHAREBYME" VQL_STALE,
    "DELETE FROM VQLSHAREBYME" VQL_STALE,
    "SELECT COMP_ID, THUMBNAIL_URL FROM VQLSHAREBYME",
    "SELECT COMP_ID FROM VQLSHAREBYME WHERE THUMBNAIL_URL IS NULL",
    "SELECT COMP_ID FROM VQLSHAREBYME WHERE TITLE IS NULL",
    "UPDATE VQLSHAREBYME SET THUMBNAIL_URL=? WHERE COMP_ID=?",
    "UPDATE VQLSHAREBYME SET TITLE=? WHERE COMP_ID=?",
    "UPDATE VQLSHAREBYME SET RECIPIENT_LIST=?, RECIPIENT_COUNT=? WHERE COMP_ID=?",
    "INSERT INTO VQLSHAREBYME (" VQL_SHARE_INSERT_COLUMNS ") VALUES (" VQL_SHARE_INSERT_VALUES ")",
};

#undef VQL_STALE
#undef VQL_SHARE_INSERT_VALUES
#undef VQL_SHARE_INSERT_COLUMNS

// A comp id as the tables store it: its unsigned decimal text.
std::string compIdText(uint64_t compId)
{
    return std::to_string(compId);
}

// A stored comp id back as the number; none for a text that is not one.
std::optional<uint64_t> compIdOf(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The recipients joined, or none for no recipients.
std::optional<std::string> recipientList(const std::optional<std::vector<std::string>>& recipients,
                                         const char* separator)
{
    if (!recipients || recipients->empty()) {
        return std::nullopt;
    }
    std::string joined = recipients->front();
    for (size_t i = 1; i < recipients->size(); ++i) {
        joined.append(separator).append((*recipients)[i]);
    }
    return joined;
}

size_t recipientCount(const std::optional<std::vector<std::string>>& recipients)
{
    return recipients ? recipients->size() : 0;
}

bool readCompIds(Database& db, const Sql& sql, std::set<uint64_t>* out)
{
    auto rs = read(db, sql);
    if (!rs) {
        return false;
    }
    while (rs->next()) {
        if (auto compId = compIdOf(rs->stringForColumnIndex(0))) {
            out->insert(*compId);
        }
    }
    return readToEnd(db);
}

} // namespace
} // namespace share_refresh

namespace sr = share_refresh;

namespace {

bool mergeShares(VQLCloudPhotoManager2& catalogue, const sr::ShareTable& table,
                 const VQLCloudPhotoManager2::SharingList& items, Database& db, bool* hasUpdated)
{
    constexpr const char* kLogClass = VQLCloudPhotoManager2::kLogClass;
    std::vector<Value> keys;
    for (const auto& item : items) {
        if (item) {
            keys.emplace_back(sr::compIdText(item->compId));
        }
    }
    IdList kept(db, keys);
    if (!catalogue_internal::filled(kept, db)) {
        return false;
    }
    {
        auto rs = read(db, table.countStale + kept.sql());
        if (!rs || !rs->next()) {
            if (rs) {
                catalogue_internal::logDbError(db);
            }
            return false;
        }
    }
    if (!db.executeUpdate(table.deleteStale + kept.sql()) || db.hadError()) {
        catalogue.dbErrorHandleWithDB(db);
        return false;
    }
    *hasUpdated = true;

    std::set<uint64_t> stored;
    std::set<uint64_t> withoutThumbnail;
    std::set<uint64_t> withoutTitle;
    if (!sr::readCompIds(db, table.readAll, &stored) ||
        !sr::readCompIds(db, table.readWithoutThumbnail, &withoutThumbnail) ||
        !sr::readCompIds(db, table.readWithoutTitle, &withoutTitle)) {
        return false;
    }

    std::set<uint64_t> merged;
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        const std::string compId = sr::compIdText(item->compId);
        if (!table.withMe) {
            // The addresses and details stay out of the uploaded logs.
            VQLLOG("SBM: compId=%@, recipients=%lu, metadata length=%lu", compId,
                   static_cast<unsigned long>(sr::recipientCount(item->recipients)),
                   static_cast<unsigned long>(item->metadata ? item->metadata->size() : 0));
        }
        if (!merged.insert(item->compId).second) {
            // A second insert would fail the whole merge at every refresh.
            VQLLOG("compId %@ listed twice, skipped", compId);
            continue;
        }
        if (stored.count(item->compId) == 0) {
            auto metadata = parseShareMetadata(item->metadata);
            if (!metadata) {
                continue; // inserted once its metadata can be read
            }
            auto recipients = sr::recipientList(item->recipients, table.separator);
            std::vector<Value> values = {
                Value(compId),
                textOrNull(metadata->sharerAccount),
                textOrNull(metadata->title),
                textOrNull(item->name),
                textOrNull(metadata->albumName),
                textOrNull(metadata->shareAlbumId),
                textOrNull(metadata->cloudObjectId),
                textOrNull(metadata->cloudAlbumId),
                textOrNull(metadata->format),
                Value(metadata->mediaType),
                Value(metadata->dateTime),
                textOrNull(metadata->resolution),
                Value(metadata->fileSize),
                Value(metadata->duration),
                Value(metadata->orientation),
                textOrNull(recipients),
                Value(static_cast<uint64_t>(recipients ? sr::recipientCount(item->recipients) : 0)),
                textOrNull(item->previewUrl),
                textOrNull(item->contentUrl),
                textOrNull(item->name),
                Value(0),
                Value(metadata->dateFilter),
            };
            if (table.withMe) {
                values.emplace_back(1); // IS_UNREAD
            }
            if (!write(db, table.insert, values)) {
                return false;
            }
            *hasUpdated = true;
            continue;
        }

        // An existing row: the user's hidden and unread marks stay.
        if (withoutThumbnail.count(item->compId) != 0 && item->previewUrl) {
            if (!table.withMe) {
                VQLLOG("Update Thumb:%@", compId);
            }
            if (!write(db, table.fillThumbnail, {Value(*item->previewUrl), Value(compId)})) {
                if (table.withMe) {
                    return false;
                }
                continue;
            }
            withoutThumbnail.erase(item->compId);
            *hasUpdated = true;
        }
        if (!table.withMe && sr::recipientCount(item->recipients) > 0) {
            VQLLOG("Update Recipient: compId=%@, recipients=%lu", compId,
                   static_cast<unsigned long>(sr::recipientCount(item->recipients)));
            if (!write(db, table.updateRecipients,
                       {textOrNull(sr::recipientList(item->recipients, table.separator)),
                        Value(static_cast<uint64_t>(sr::recipientCount(item->recipients))), Value(compId)})) {
                continue;
            }
            *hasUpdated = true;
        }
        if (withoutTitle.count(item->compId) != 0) {
            auto metadata = parseShareMetadata(item->metadata);
            if (!metadata) {
                continue;
            }
            if (!write(db, table.fillTitle, {textOrNull(metadata->title), Value(compId)})) {
                return false;
            }
            if (metadata->title) {
                withoutTitle.erase(item->compId);
            }
        }
        *hasUpdated = true;
    }
    if (table.withMe) {
        VQLLOG("[ShareWithMe]New Size:%tu", items.size());
    } else {
        VQLLOG("[SHARE BY ME]New Size:%tu", items.size());
    }
    return true;
}

} // namespace

bool VQLCloudPhotoManager2::updateShareWithMe(const SharingList& items, Database& db, bool* hasUpdated)
{
    return mergeShares(*this, sr::kWithMe, items, db, hasUpdated);
}

bool VQLCloudPhotoManager2::updateShareByMe(const SharingList& items, Database& db, bool* hasUpdated)
{
    return mergeShares(*this, sr::kByMe, items, db, hasUpdated);
}

void VQLCloudPhotoManager2::refreshSharesLocked(bool withMe)
{
    const sr::ShareTable& table = withMe ? sr::kWithMe : sr::kByMe;
    auto facade = AppViews::facade();
    fw::ErrorPtr error;
    auto items = withMe ? facade->photoSharingQuerySharedWithMeWithSelection(std::nullopt, std::nullopt, &error)
                        : facade->photoSharingQuerySharedByMeWithSelection(std::nullopt, std::nullopt, &error);
    auto count = static_cast<unsigned long>(items ? items->size() : 0);
    if (withMe) {
        VQLLOG("SWM photos count = %lu", count);
    } else {
        VQLLOG("SBM photos count = %lu", count);
    }
    if (error || !items) {
        VQLLOG("errorPhotos=%@", error ? error->localizedDescription() : std::string("(null)"));
        return;
    }
    commitMerge(table.feature, [&](Database& db, bool* updated) {
        return withMe ? updateShareWithMe(*items, db, updated) : updateShareByMe(*items, db, updated);
    });
}

void VQLCloudPhotoManager2::updateShareWithMe()
{
    std::lock_guard<std::mutex> lock(metadataLock_);
    refreshSharesLocked(true);
}

void VQLCloudPhotoManager2::updateShareByMe()
{
    std::lock_guard<std::mutex> lock(metadataLock_);
    refreshSharesLocked(false);
}
