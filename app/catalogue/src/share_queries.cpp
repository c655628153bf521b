#include <algorithm>
#include <map>
#include <string>

#include "catalogue_internal.h"
#include "photo_codes.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_share_group.h"

using catalogue_internal::read;
using catalogue_internal::readToEnd;
using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;
using fw::db::ResultSet;
using fw::db::Sql;

namespace share_queries {
namespace {

// The album that collects what was shared without an album of its own.
constexpr const char* kScrapBook = "ScrapBook";

std::optional<fw::URL> urlOf(const std::optional<std::string>& text)
{
    return text ? fw::URL::fromString(*text) : std::nullopt;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

std::string join(const std::vector<std::string>& pieces, const char* separator)
{
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            joined += separator;
        }
        joined += pieces[i];
    }
    return joined;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

VQLAlbumPtr sharedAlbum(const ResultSet& rs, bool withMe)
{
    auto album = std::make_shared<VQLAlbum>();
    album->albumType = withMe ? AlbumTypeShareWithMe : AlbumTypeShareByMe;
    album->collectionID = rs.stringForColumn("SHARE_ALBUM_ID");
    album->setAlbumName(album->collectionID == kScrapBook ? std::optional<std::string>(kScrapBook)
                                                          : rs.stringForColumn("ALBUM_NAME"));
    album->itemCount = rs.intForColumn("TOTAL_COUNT");
    album->photoCount = rs.intForColumn("PHOTO_COUNT");
    album->videoCount = album->itemCount - album->photoCount;
    album->thumbnailURL = urlOf(rs.stringForColumn("THUMBNAIL_URL"));
    if (auto compId = rs.stringForColumn("COMP_ID")) {
        album->albumThumbnailObjectId = photo_codes::getThumbnailObjectId(*compId);
    }
    album->albumThumbnailOrientation = rs.intForColumn("ORIENTATION");
    album->shareAccount = rs.stringForColumn("SHARE_ACCOUNT");
    if (withMe) {
        album->unreadCount = rs.intForColumn("UNREAD_COUNT");
    } else if (auto recipients = rs.stringForColumn("RECIPIENT_LIST")) {
        album->recipientList = split(*recipients, ',');
    }
    return album;
}

VQLPhotoPtr sharedPhoto(const ResultSet& rs, bool withMe)
{
    static const fw::DateFormatter kDateTime("yyyyMMddHHmmss");
    auto photo = VQLPhoto::init();
    photo->setSourceType(withMe ? VQLSourceTypeSWM : VQLSourceTypeSBM);
    photo->setType(VQLPhotoTypeVistrel);
    photo->setCompId(rs.stringForColumn("COMP_ID"));
    photo->setShareAccount(rs.stringForColumn("SHARE_ACCOUNT"));
    photo->setTitle(rs.stringForColumn("TITLE"));
    photo->setShareFileName(rs.stringForColumn("FILE_NAME"));
    photo->setAlbumName(rs.stringForColumn("ALBUM_NAME"));
    photo->setAlbumObjectId(rs.stringForColumn("SHARE_ALBUM_ID"));
    photo->setSharesCloudObjId(rs.stringForColumn("CLOUD_OBJECT_ID"));
    photo->setSharesCloudAlbumId(rs.stringForColumn("CLOUD_ALBUM_ID"));
    photo->setFileFormat(rs.stringForColumn("FILE_FORMAT"));
    photo->setMediaType(rs.intForColumn("MEDIA_TYPE"));
    photo->setDimensions(rs.stringForColumn("DIMENSIONS"));
    photo->setDateTime(kDateTime.fromString(std::to_string(rs.uint64ForColumn("DATE_TIME"))));
    photo->setFileSize(rs.uint64ForColumn("FILE_SIZE"));
    photo->setRotation(rs.intForColumn("ORIENTATION"));
    photo->setDurationSec(rs.intForColumn("VIDEO_DURAION"));
    photo->setThumbnailURL(urlOf(rs.stringForColumn("THUMBNAIL_URL")));
    photo->setRemoteURL(urlOf(rs.stringForColumn("URL")));
    if (withMe) {
        photo->setIsUnread(rs.boolForColumn("IS_UNREAD"));
    } else {
        photo->setRecipientList(rs.stringForColumn("RECIPIENT_LIST"));
    }
    return photo;
}

} // namespace
} // namespace share_queries

namespace sq = share_queries;

std::optional<VQLCloudPhotoManager2::ShareGroups>
VQLCloudPhotoManager2::shareAlbums(bool withMe, const CatalogueCondition& condition, int32_t sortType)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    RenderedCondition caller = renderCondition(condition, *db, CatalogueQualify::Plain);
    const Sql base = withMe ? Sql("IS_DELETED=0") : Sql("IS_DELETED=0 AND RECIPIENT_COUNT!=0");
    const Sql where = condition.empty() ? base : base + " AND " + caller.sql;
    const Sql direction = sortType == 3 ? Sql("DESC") : Sql("ASC");
    const Sql sql =
        withMe
            ? Sql("SELECT COMP_ID, SHARE_ALBUM_ID, SHARE_ACCOUNT, ALBUM_NAME, COUNT(COMP_ID) AS TOTAL_COUNT, "
                  "SUM(CASE MEDIA_TYPE WHEN 0 THEN 1 ELSE 0 END) AS VIDEO_COUNT, SUM(CASE MEDIA_TYPE WHEN 0 THEN 0 "
                  "ELSE 1 END) AS PHOTO_COUNT, THUMBNAIL_URL, ORIENTATION, CLOUD_OBJECT_ID, SUM(CASE IS_UNREAD "
                  "WHEN 0 THEN 0 ELSE 1 END) AS UNREAD_COUNT FROM (SELECT * FROM VQLSHAREWITHME WHERE ") +
                  where + " ORDER BY DATE_TIME ASC) GROUP BY SHARE_ACCOUNT, SHARE_ALBUM_ID  ORDER BY SHARE_ACCOUNT " +
                  direction + ", ALBUM_NAME COLLATE NOCASE " + direction
            : Sql("SELECT COMP_ID, SHARE_ALBUM_ID, SHARE_ACCOUNT, ALBUM_NAME, RECIPIENT_LIST, COUNT(COMP_ID) AS "
                  "TOTAL_COUNT, SUM(CASE MEDIA_TYPE WHEN 0 THEN 1 ELSE 0 END) AS VIDEO_COUNT, SUM(CASE MEDIA_TYPE "
                  "WHEN 0 THEN 0 ELSE 1 END) AS PHOTO_COUNT, THUMBNAIL_URL, ORIENTATION, CLOUD_OBJECT_ID FROM  "
                  "(SELECT * FROM VQLSHAREBYME WHERE ") +
                  where + " ORDER BY DATE_TIME ASC) GROUP BY SHARE_ALBUM_ID ORDER BY ALBUM_NAME COLLATE NOCASE " +
                  direction;
    ShareGroups groups;
    std::map<std::string, VQLShareGroupPtr> byAccount; // a NULL account under ""
    auto rs = caller.valid ? read(*db, sql, caller.values) : nullptr;
    while (rs && rs->next()) {
        auto account = rs->stringForColumn("SHARE_ACCOUNT");
        VQLShareGroupPtr& group = byAccount[account.value_or("")];
        if (!group) {
            group = std::make_shared<VQLShareGroup>();
            group->shareAccount = account;
            groups.push_back(group);
        }
        group->albums.push_back(sq::sharedAlbum(*rs, withMe));
    }
    if (!rs || !readToEnd(*db)) {
        return endRead(*db, std::optional<ShareGroups>());
    }
    rs.reset();
    db->close();
    return groups;
}

std::optional<VQLCloudPhotoManager2::ShareGroups>
VQLCloudPhotoManager2::getSWMAlbumsWithCondition(const CatalogueCondition& condition, int32_t sortType, bool, bool,
                                                 bool)
{
    return shareAlbums(true, condition, sortType);
}

std::optional<VQLCloudPhotoManager2::ShareGroups>
VQLCloudPhotoManager2::getAllSWMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    return getSWMAlbumsWithCondition(CatalogueCondition(), sortType, withPhotos, offlineOnly, true);
}

std::optional<VQLCloudPhotoManager2::ShareGroups>
VQLCloudPhotoManager2::getSBMAlbumsWithCondition(const CatalogueCondition& condition, int32_t sortType, bool, bool,
                                                 bool)
{
    return shareAlbums(false, condition, sortType);
}

std::optional<VQLCloudPhotoManager2::ShareGroups>
VQLCloudPhotoManager2::getAllSBMAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    return getSBMAlbumsWithCondition(CatalogueCondition(), sortType, withPhotos, offlineOnly, true);
}

std::optional<VQLCloudPhotoManager2::Photos>
VQLCloudPhotoManager2::sharePhotos(bool withMe, const CatalogueCondition& album, int32_t sortType,
                                   const std::optional<std::string>& filter)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    CatalogueCondition condition = album;
    if (auto term = getDateFilterSqlCommand(filter)) {
        condition.add(*term);
    }
    RenderedCondition rendered = renderCondition(condition, *db, CatalogueQualify::Plain);
    const Sql direction = sortType == 0 ? Sql("DESC") : Sql("ASC");
    const Sql sql = withMe ? Sql("SELECT * FROM VQLSHAREWITHME WHERE IS_DELETED=0 AND ") + rendered.sql +
                                 " ORDER BY DATE_TIME " + direction
                           : Sql("SELECT * FROM VQLSHAREBYME WHERE IS_DELETED=0 AND RECIPIENT_COUNT!=0 AND ") +
                                 rendered.sql + " ORDER BY DATE_TIME " + direction;
    Photos photos;
    auto rs = rendered.valid ? read(*db, sql, rendered.values) : nullptr;
    while (rs && rs->next()) {
        photos.push_back(sq::sharedPhoto(*rs, withMe));
    }
    if (!rs || !readToEnd(*db)) {
        return endRead(*db, std::optional<Photos>());
    }
    rs.reset();
    db->close();
    return photos;
}

std::optional<VQLCloudPhotoManager2::Photos>
VQLCloudPhotoManager2::getPhotosInSWMAlbumByIDAndAccount(const std::string& shareAlbumId,
                                                         const std::string& shareAccount, int32_t sortType, bool,
                                                         const std::optional<std::string>& dateFilter)
{
    return sharePhotos(true,
                       {CatalogueTerm::equal(CatalogueColumn::ShareAccount, Value(shareAccount)),
                        CatalogueTerm::equal(CatalogueColumn::ShareAlbumId, Value(shareAlbumId))},
                       sortType, dateFilter);
}

std::optional<VQLCloudPhotoManager2::Photos>
VQLCloudPhotoManager2::getPhotosInSBMAlbumByIDAndAccount(const std::string& shareAlbumId, int32_t sortType, bool,
                                                         const std::optional<std::string>& dateFilter)
{
    std::optional<std::string> filter;
    if (dateFilter) {
        filter = sq::trimmed(*dateFilter);
    }
    return sharePhotos(false, {CatalogueTerm::equal(CatalogueColumn::ShareAlbumId, Value(shareAlbumId))}, sortType,
                       filter);
}

void VQLCloudPhotoManager2::changeShares(int32_t feature,
                                         const std::function<bool(Database& db, bool* changed)>& change)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        bool committed = transaction([&](Database& db, bool* rollback) {
            if (!change(db, &changed) || !changed) {
                *rollback = true;
            }
        });
        changed = changed && committed;
        rebuildIfDue();
    }
    // After the commit and with the lock released: an observer may write
    // the catalogue itself.
    if (changed) {
        updateRefreshTimeForFeature(feature);
        postRefreshcompleteForFeature(feature);
    }
}

void VQLCloudPhotoManager2::deleteOrvoShareWithMePhotos(const std::vector<VQLPhotoPtr>& photos)
{
    std::vector<Value> compIds;
    for (const auto& photo : photos) {
        if (auto compId = photo ? photo->compId() : std::nullopt) {
            compIds.emplace_back(*compId);
        }
    }
    if (compIds.empty()) {
        return;
    }
    changeShares(VQLSyncFeatureShareWithMe, [&](Database& db, bool* changed) {
        IdList ids(db, compIds);
        if (!catalogue_internal::filled(ids, db)) {
            return false;
        }
        *changed = write(db, "UPDATE VQLSHAREWITHME SET IS_DELETED=1 WHERE COMP_ID IN " + ids.sql(), {});
        return *changed;
    });
}

void VQLCloudPhotoManager2::deleteOrvoShareByMePhoto(const VQLPhotoPtr& photo,
                                                     const std::vector<std::string>& recipients)
{
    auto compId = photo ? photo->compId() : std::nullopt;
    if (!compId) {
        return;
    }
    changeShares(VQLSyncFeatureShareByMe, [&](Database& db, bool* changed) {
        std::vector<std::string> entries;
        {
            auto rs = read(db, "SELECT RECIPIENT_LIST FROM VQLSHAREBYME WHERE COMP_ID=?", {Value(*compId)});
            if (!rs) {
                return false;
            }
            if (rs->next()) {
                if (auto list = rs->stringForColumnIndex(0)) {
                    entries = sq::split(*list, ',');
                }
            }
            if (!readToEnd(db)) {
                return false;
            }
        }
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& entry) {
                                         return std::find(recipients.begin(), recipients.end(), entry) !=
                                                recipients.end();
                                     }),
                      entries.end());
        *changed = entries.empty()
                       ? write(db, "UPDATE VQLSHAREBYME SET IS_DELETED=1, RECIPIENT_LIST=NULL WHERE COMP_ID=?",
                               {Value(*compId)})
                       : write(db, "UPDATE VQLSHAREBYME SET RECIPIENT_LIST=? WHERE COMP_ID=?",
                               {Value(sq::join(entries, ",")), Value(*compId)});
        return *changed;
    });
}

void VQLCloudPhotoManager2::setSWMPhotoReadedWithCompID(const std::string& compId)
{
    changeShares(VQLSyncFeatureShareWithMe, [&](Database& db, bool* changed) {
        *changed = write(db, "UPDATE VQLSHAREWITHME SET IS_UNREAD=0 WHERE COMP_ID=?", {Value(compId)});
        return *changed;
    });
}

void VQLCloudPhotoManager2::setSWMAlbumReadedWithShareAlbumID(const std::string& shareAlbumId,
                                                              const std::string& shareAccount)
{
    // Keyed by the sharing account too: every sharer has a "ScrapBook".
    changeShares(VQLSyncFeatureShareWithMe, [&](Database& db, bool* changed) {
        auto rs = read(db,
                       "SELECT COUNT(*) FROM VQLSHAREWITHME WHERE IS_UNREAD=1 AND SHARE_ALBUM_ID=? AND "
                       "SHARE_ACCOUNT=?",
                       {Value(shareAlbumId), Value(shareAccount)});
        if (!rs || !rs->next()) {
            if (rs) {
                readToEnd(db);
            }
            return false;
        }
        int64_t unread = rs->int64ForColumnIndex(0);
        rs.reset();
        if (unread == 0) {
            return true; // nothing to mark, nothing announced
        }
        *changed = write(db, "UPDATE VQLSHAREWITHME SET IS_UNREAD=0 WHERE SHARE_ALBUM_ID=? AND SHARE_ACCOUNT=?",
                         {Value(shareAlbumId), Value(shareAccount)});
        return *changed;
    });
}

int32_t VQLCloudPhotoManager2::getUnreadNewSharedPhotosCountFromSWM()
{
    auto db = openForReading();
    if (!db) {
        return 0;
    }
    int32_t count = 0;
    auto rs = read(*db, "SELECT COUNT(*) AS CNT FROM VQLSHAREWITHME WHERE IS_UNREAD=1");
    bool counted = rs && rs->next();
    if (counted) {
        count = rs->intForColumn("CNT");
    } else if (rs) {
        readToEnd(*db);
    }
    rs.reset();
    // A badge: 0 when the count could not be read.
    endRead(*db, counted);
    return count;
}
