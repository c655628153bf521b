/*
 * Reads albums, the photo library and photo lists out of the catalogue's tables and builds their
 * objects. Each read opens its own connection, renders a condition and binds its values. The album
 * reads run one statement for the albums and one for their counts and cover, close the connection
 * and then fetch photos through a separate read. The full photo list goes out in batches through a
 * callback, all from one transaction. In the list reads a failed statement or step gives an unset
 * optional or the failure call, not a short list.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "catalogue_internal.h"
#include "fw_text.h"
#include "fw_bundle.h"
#include "photo_codes.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"

using fw::Value;
using fw::db::Database;
using fw::db::ResultSet;
using fw::db::Sql;

namespace catalogue_queries {
namespace {

// One list for both photo counts, pasted into them as adjacent string literals. FILE_FORMAT is
// compared in upper case, so an entry must be upper case too. A format outside the list, or a NULL
// one, is not counted as a photo and so ends up among the videos in setCounts.
#define VQL_PHOTO_FORMATS "('JPG', 'JPE', 'JPEG', 'BMP', 'BMPF', 'GIF', 'ICO', 'PNG', 'TIF', 'TIFF', 'XBM', 'MPO')"

// The counts of the library and of every album.
const Sql kCounts = "COUNT(OBJECT_ID) AS TOTAL_COUNT, "
                    "SUM(CASE DOWNLOAD_STATUS WHEN 3 THEN 1 ELSE 0 END) AS PINNED_COUNT, "
                    "SUM(CASE DOWNLOAD_STATUS WHEN 1 THEN 1 ELSE 0 END) AS DOWNLOADING_COUNT, "
                    "SUM(CASE WHEN UPPER(FILE_FORMAT) IN " VQL_PHOTO_FORMATS " THEN 1 ELSE 0 END) AS PHOTO_COUNT, "
                    "SUM(CASE WHEN DOWNLOAD_STATUS=3 AND UPPER(FILE_FORMAT) IN " VQL_PHOTO_FORMATS
                    " THEN 1 ELSE 0 END) AS PINNED_PHOTO_COUNT";
#undef VQL_PHOTO_FORMATS

// What an album's summary adds: its size, its multi-picture files and its
// cover, the first of its rows newest first.
const Sql kAlbumSummary = ", SUM(FILE_SIZE) AS COLLECTION_SIZE, "
                          "SUM(CASE WHEN UPPER(FILE_FORMAT) IN ('MPO') THEN 1 ELSE 0 END) AS MPO_COUNT, "
                          "MAX(CASE WHEN COVER_RANK = 1 THEN OBJECT_ID END) AS COVER_OBJECT_ID, "
                          "MAX(CASE WHEN COVER_RANK = 1 THEN THUMBNAIL_URL END) AS COVER_THUMBNAIL_URL, "
                          "MAX(CASE WHEN COVER_RANK = 1 THEN ORIENTATION END) AS COVER_ORIENTATION";

// Album rows, each with its relation rows and their photo rows.
const Sql kJoin =
    " FROM VQLPHOTOALBUM JOIN VQLPHOTOALBUM_RELATION ON VQLPHOTOALBUM_RELATION.COLLECTION_ID_REF = "
    "VQLPHOTOALBUM.COLLECTION_ID_REF JOIN VQLPHOTO ON VQLPHOTO.OBJECT_ID = VQLPHOTOALBUM_RELATION.OBJECT_ID";

// The joined rows with the photo columns a summary reads, ranked for the
// cover in the order "DATE_TIME DESC, TITLE COLLATE NOCASE DESC, OBJECT_ID
// DESC" (per album, or over all of them).
Sql summaryRows(bool perAlbum, const Sql& condition)
{
    // The inner select gives the photo columns unqualified names, which is why kCounts and
    // kAlbumSummary can use plain ones. ROW_NUMBER is worked out after the WHERE, so the row
    // ranked 1 is one that matches the condition: with offlineOnly the cover is a downloaded
    // photo.
    const Sql columns = "(SELECT VQLPHOTOALBUM.COLLECTION_ID_REF AS COLLECTION_ID_REF, "
                        "VQLPHOTOALBUM.ALBUM_NAME AS ALBUM_NAME, VQLPHOTO.OBJECT_ID AS OBJECT_ID, "
                        "VQLPHOTO.FILE_SIZE AS FILE_SIZE, VQLPHOTO.DOWNLOAD_STATUS AS DOWNLOAD_STATUS, "
                        "VQLPHOTO.FILE_FORMAT AS FILE_FORMAT, VQLPHOTO.THUMBNAIL_URL AS THUMBNAIL_URL, "
                        "VQLPHOTO.ORIENTATION AS ORIENTATION, ROW_NUMBER() OVER (";
    // Without the partition one ranking runs over all rows, so there is a single rank 1 to go with
    // the single summary row.
    const Sql partition = perAlbum ? Sql("PARTITION BY VQLPHOTOALBUM.COLLECTION_ID_REF ") : Sql("");
    return columns + partition + "ORDER BY " + photoOrderSql(PhotoOrder::AlbumNewest, CatalogueQualify::Qualified) +
           ") AS COVER_RANK" + kJoin + " WHERE " + condition + ")";
}

int32_t intOr0(const ResultSet& rs, const char* column)
{
    return rs.intForColumn(column); // NULL reads 0
}

// Counts and cover of a summary or library row.
void setCounts(VQLAlbum& album, const ResultSet& rs)
{
    album.itemCount = intOr0(rs, "TOTAL_COUNT");
    album.photoCount = intOr0(rs, "PHOTO_COUNT");
    // Videos are what is left over: 10 items with 7 photos give 3 videos. The downloaded ones are
    // split the same way.
    album.videoCount = album.itemCount - album.photoCount;
    album.downloadCount = intOr0(rs, "PINNED_COUNT");
    album.photoDownloadCount = intOr0(rs, "PINNED_PHOTO_COUNT");
    album.videoDownloadCount = album.downloadCount - album.photoDownloadCount;
    album.downloadingCount = intOr0(rs, "DOWNLOADING_COUNT");
}

void setCover(VQLAlbum& album, const std::optional<std::string>& objectId, const std::optional<std::string>& thumbnail,
              int32_t orientation)
{
    if (!objectId) {
        return; // no photo: no cover
    }
    album.thumbnailURL = thumbnail ? fw::URL::fromString(*thumbnail) : std::nullopt;
    album.albumThumbnailObjectId = photo_codes::getThumbnailObjectId(*objectId);
    album.albumThumbnailOrientation = photo_codes::getCloudImageOrientation(orientation);
}

void setSummary(VQLAlbum& album, const ResultSet& rs)
{
    album.albumType = AlbumTypeCloud;
    // A summary without GROUP BY returns a row even when no photo matched, with ALBUM_NAME NULL;
    // the name the album already has is then kept.
    if (auto name = rs.stringForColumn("ALBUM_NAME")) {
        album.setAlbumName(name);
    }
    setCounts(album, rs);
    album.mpoCount = intOr0(rs, "MPO_COUNT");
    album.itemTotalSize = rs.int64ForColumn("COLLECTION_SIZE");
    setCover(album, rs.stringForColumn("COVER_OBJECT_ID"), rs.stringForColumn("COVER_THUMBNAIL_URL"),
             rs.intForColumn("COVER_ORIENTATION"));
}

// A statement's rows with the condition whose id lists they read.
struct Query {
    // Declared before rs so that it is destroyed after it: members go in reverse order, and the
    // rows must not outlive the lists they are read through.
    RenderedCondition where;
    std::unique_ptr<ResultSet> rs;
};

// The album summary: counts and cover over the photo rows of the albums the
// condition selects that are not deleted (and downloaded, when asked), one
// row per album or one for all of them. No rows (logged) on failure.
Query summary(Database& db, const CatalogueCondition& albumCondition, bool offlineOnly, bool perAlbum)
{
    // A copy is extended, so the caller's condition is left alone. IsDeleted is the photo's flag
    // and stands next to the album's own flag in that condition; the qualified names keep the two
    // apart.
    CatalogueCondition rows = albumCondition;
    rows.add(CatalogueTerm::equal(CatalogueColumn::IsDeleted, Value(0)));
    if (offlineOnly) {
        rows.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3)));
    }
    Query q{renderCondition(rows, db, CatalogueQualify::Qualified), nullptr};
    // Only the inner WHERE holds placeholders, so q.where.values binds the whole statement. The
    // joins are inner, so an album with no matching photo gives no row when grouped; ungrouped
    // there is exactly one row, with a total of 0 if nothing matched.
    q.rs = db.executeQuery(Sql("SELECT COLLECTION_ID_REF, ALBUM_NAME, ") + kCounts + kAlbumSummary + " FROM " +
                               summaryRows(perAlbum, q.where.sql) +
                               (perAlbum ? Sql(" GROUP BY COLLECTION_ID_REF ORDER BY ALBUM_NAME COLLATE NOCASE, "
                                               "COLLECTION_ID_REF")
                                         : Sql("")),
                           q.where.values);
    if (!q.rs) {
        catalogue_internal::logDbError(db);
    }
    return q;
}

bool isExcluded(const VQLAlbum& album)
{
    auto name = album.albumName();
    // An unset name is not an empty one: such an album is kept unless its id is the excluded one.
    return (name && name->empty()) || album.collectionID == std::optional<std::string>("default collection");
}

// The album list's order: by name as the user's locale sorts, case
// ignored.
void sortByName(std::vector<VQLAlbumPtr>& albums, AlbumNameOrder order)
{
    // Each key is made once per album, not at every comparison. The sort is stable, so albums with
    // equal keys stay in the order they came in.
    std::vector<std::pair<std::string, VQLAlbumPtr>> keyed;
    keyed.reserve(albums.size());
    for (const VQLAlbumPtr& album : albums) {
        keyed.emplace_back(fw::localizedCaseInsensitiveSortKey(album->albumName().value_or("")), album);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [order](const auto& a, const auto& b) {
        // Descending swaps the operands instead of negating the result, because a comparison that
        // is true for equal keys breaks the strict ordering std::stable_sort needs.
        return order == AlbumNameOrder::Descending ? b.first < a.first : a.first < b.first;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        albums[i] = std::move(keyed[i].second);
    }
}

void dropExcluded(std::vector<VQLAlbumPtr>& albums)
{
    albums.erase(std::remove_if(albums.begin(), albums.end(), [](const VQLAlbumPtr& a) { return isExcluded(*a); }),
                 albums.end());
}

uint64_t unsignedOf(const std::optional<std::string>& text)
{
    return text ? std::strtoull(text->c_str(), nullptr, 10) : 0;
}

// The photo columns of a result, found by name once per result rather than
// once per row (a list reads tens of thousands of rows).
struct PhotoColumns {
    // The indexes hold only for results of the same select: SELECT * and the album join place
    // their columns differently.
    explicit PhotoColumns(const ResultSet& rs)
        : objectId(rs.columnIndexForName("OBJECT_ID")), collectionId(rs.columnIndexForName("COLLECTION_ID_REF")),
          title(rs.columnIndexForName("TITLE")), albumName(rs.columnIndexForName("ALBUM_NAME")),
          dateTime(rs.columnIndexForName("DATE_TIME")), dateTimeUpdated(rs.columnIndexForName("DATE_TIME_UPDATED")),
          dimensions(rs.columnIndexForName("DIMENSIONS")), fileSize(rs.columnIndexForName("FILE_SIZE")),
          fileFormat(rs.columnIndexForName("FILE_FORMAT")), thumbnailUrl(rs.columnIndexForName("THUMBNAIL_URL")),
          orientation(rs.columnIndexForName("ORIENTATION")), url(rs.columnIndexForName("URL")),
          lowResolutionUrl(rs.columnIndexForName("VT_LOW_RESOLUTION_URL")), compId(rs.columnIndexForName("COMP_ID")),
          identifier(rs.columnIndexForName("VT_IDENTIFIER")),
          originalDeviceId(rs.columnIndexForName("VT_ORIGINAL_DEVICE_ID")),
          specialFormatFlag(rs.columnIndexForName("SPECIAL_FORMAT_FLAG")), type(rs.columnIndexForName("TYPE")),
          downloadStatus(rs.columnIndexForName("DOWNLOAD_STATUS")), localUrl(rs.columnIndexForName("LOCAL_URL")),
          assetUrl(rs.columnIndexForName("ASSET_URL")), vistrelTitle(rs.columnIndexForName("VT_TITLE")),
          vistrelUrl(rs.columnIndexForName("VT_URL")), vistrelThumbnailUrl(rs.columnIndexForName("VT_THUMBNAIL_URL"))
    {
    }

    int objectId, collectionId, title, albumName, dateTime, dateTimeUpdated, dimensions, fileSize, fileFormat,
        thumbnailUrl, orientation, url, lowResolutionUrl, compId, identifier, originalDeviceId, specialFormatFlag, type,
        downloadStatus, localUrl, assetUrl, vistrelTitle, vistrelUrl, vistrelThumbnailUrl;
};

// The engine media item of the current row; a NULL text stays unset, a
// NULL number reads 0.
std::shared_ptr<VQPhoto> mediaItem(const ResultSet& rs, const PhotoColumns& c, int32_t row)
{
    auto photo = std::make_shared<VQPhoto>();
    photo->id = rs.stringForColumnIndex(c.objectId);
    photo->collection_id = rs.stringForColumnIndex(c.collectionId);
    photo->title = rs.stringForColumnIndex(c.title);
    // The place of the row in this read, from 0. It depends on the condition and the order used,
    // so it does not identify a photo across reads.
    photo->index = static_cast<uint64_t>(row);
    photo->albumID = std::string();
    photo->albumName = rs.stringForColumnIndex(c.albumName);
    photo->dateTime = rs.uint64ForColumnIndex(c.dateTime);
    photo->dateTimeUpdate = rs.uint64ForColumnIndex(c.dateTimeUpdated);
    photo->dimension = rs.stringForColumnIndex(c.dimensions);
    photo->fileSize = rs.uint64ForColumnIndex(c.fileSize);
    photo->fileFormat = rs.stringForColumnIndex(c.fileFormat);
    photo->thumbnailUrl = rs.stringForColumnIndex(c.thumbnailUrl);
    // Sign-extended on the way to 64 bits: a stored -1 becomes the largest uint64_t and is -1
    // again when cast back.
    photo->orientation = static_cast<uint64_t>(static_cast<int64_t>(rs.intForColumnIndex(c.orientation)));
    photo->url = rs.stringForColumnIndex(c.url);
    photo->lowResolutioinUrl = rs.stringForColumnIndex(c.lowResolutionUrl);
    photo->compId = rs.stringForColumnIndex(c.compId);
    photo->identifier = rs.stringForColumnIndex(c.identifier);
    // Read as text and parsed, which keeps values above the largest signed 64-bit number. NULL, or
    // text that does not start with a number, gives 0.
    photo->originalDeviceId = unsignedOf(rs.stringForColumnIndex(c.originalDeviceId));
    photo->specialFormatFlag = rs.intForColumnIndex(c.specialFormatFlag);
    return photo;
}

std::optional<fw::URL> urlOf(const std::optional<std::string>& text)
{
    return text ? fw::URL::fromString(*text) : std::nullopt;
}

// A cloud photo of a non-batched read.
VQLPhotoPtr cloudPhoto(const ResultSet& rs, const PhotoColumns& c, int32_t row)
{
    auto photo = VQLPhoto::init();
    photo->setVqPhoto(mediaItem(rs, c, row));
    // The source type is set to cloud whatever TYPE holds, unlike in the batched read, which takes
    // it from the row.
    photo->setSourceType(VQLSourceTypeCloud);
    photo->setDownloadStatus(rs.intForColumnIndex(c.downloadStatus));
    if (auto local = urlOf(rs.stringForColumnIndex(c.localUrl))) {
        photo->setLocalURL(local);
    }
    return photo;
}

// The cloud photos of a query's rows, in their order; none (logged) when the
// statement or one of its steps failed.
std::optional<std::vector<VQLPhotoPtr>> cloudPhotos(Database& db, const Sql& sql, const std::vector<Value>& values)
{
    auto rs = catalogue_internal::read(db, sql, values);
    if (!rs) {
        return std::nullopt;
    }
    std::vector<VQLPhotoPtr> photos;
    std::optional<PhotoColumns> columns;
    for (int32_t row = 0; rs->next(); ++row) {
        // Looked up at the first row, so an empty result costs no lookup.
        if (!columns) {
            columns.emplace(*rs);
        }
        photos.push_back(cloudPhoto(*rs, *columns, row));
    }
    // next() gives false both at the end of the rows and on a failed step. Only this check tells
    // them apart, so a list read halfway is dropped and not returned as complete.
    if (!catalogue_internal::readToEnd(db)) {
        return std::nullopt;
    }
    return photos;
}

} // namespace
} // namespace catalogue_queries

namespace cq = catalogue_queries;

std::shared_ptr<VQPhoto> VQLCloudPhotoManager2::getPhotoFromResultSet(const ResultSet* rs, int32_t row)
{
    if (rs == nullptr) {
        return nullptr;
    }
    // Looks the columns up by name again on every call, which suits a single row; lists go through
    // cloudPhotos, which looks them up once.
    return cq::mediaItem(*rs, cq::PhotoColumns(*rs), row);
}

std::optional<VQLCloudPhotoManager2::Albums>
VQLCloudPhotoManager2::getAllAlbumsIsContainPhotos(bool withPhotos, int32_t sortType, bool offlineOnly)
{
    // The empty condition selects every album that is not deleted, and the final true asks for
    // each album's photos newest first.
    return getAlbumsWithCondition(CatalogueCondition(), albumNameOrderForSortType(sortType), withPhotos, offlineOnly,
                                  true);
}

std::optional<VQLCloudPhotoManager2::Albums>
VQLCloudPhotoManager2::getAlbumsWithCondition(const CatalogueCondition& condition, AlbumNameOrder order,
                                              bool withPhotos, bool offlineOnly, bool newestFirst)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    // The album's own deleted flag leads, then the caller's terms. The caller's condition stays
    // unchanged for the photo reads below, which add this term themselves.
    CatalogueCondition albumCondition{CatalogueTerm::equal(CatalogueColumn::AlbumIsDeleted, Value(0))};
    albumCondition.append(condition);

    // Keyed by collection id so that the summary rows can find their album. An album without any
    // counted photo is still listed; it just gets no summary.
    std::map<std::string, VQLAlbumPtr> albums;
    {
        RenderedCondition where = renderCondition(albumCondition, *db, CatalogueQualify::Qualified);
        auto rs = catalogue_internal::read(*db, Sql("SELECT * FROM VQLPHOTOALBUM WHERE ") + where.sql, where.values);
        if (!rs) {
            return endRead(*db, std::optional<Albums>());
        }
        while (rs->next()) {
            auto album = std::make_shared<VQLAlbum>();
            album->collectionID = rs->stringForColumn("COLLECTION_ID_REF");
            album->setAlbumName(rs->stringForColumn("ALBUM_NAME"));
            album->albumType = AlbumTypeCloud;
            albums[album->collectionID.value_or("")] = album;
        }
        if (!catalogue_internal::readToEnd(*db)) {
            return endRead(*db, std::optional<Albums>());
        }
    }

    {
        // The block ends before the connection is closed, so after a good read the rows and the id
        // lists of the condition are gone by then.
        cq::Query counted = cq::summary(*db, albumCondition, offlineOnly, true);
        auto& rs = counted.rs;
        if (!rs) {
            return endRead(*db, std::optional<Albums>());
        }
        while (rs->next()) {
            auto it = albums.find(rs->stringForColumn("COLLECTION_ID_REF").value_or(""));
            // A summary row whose album was not in the first read is passed over.
            if (it != albums.end()) {
                cq::setSummary(*it->second, *rs);
            }
        }
        if (!catalogue_internal::readToEnd(*db)) {
            return endRead(*db, std::optional<Albums>());
        }
    }
    // Closed first because each photo read below opens a connection of its own.
    db->close();

    Albums list;
    for (auto& [collectionId, album] : albums) {
        // Excluded albums are dropped from the list below, so no photos are read for them.
        if (withPhotos && !cq::isExcluded(*album)) {
            CatalogueCondition photos = condition;
            photos.add(CatalogueTerm::equal(CatalogueColumn::AlbumCollectionId, Value(collectionId)));
            if (offlineOnly) {
                photos.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3)));
            }
            auto read = getPhotosInAlbumWithConditions(
                photos, newestFirst ? PhotoOrder::AlbumNewest : PhotoOrder::Oldest, std::nullopt);
            // One failed photo read fails the whole call, so no album is handed out with its
            // photos missing.
            if (!read) {
                return std::nullopt;
            }
            album->photos = std::move(*read);
        }
        list.push_back(album);
    }
    cq::dropExcluded(list);
    // Until here the list is in collection id order, from the map, and the stable sort keeps that
    // order among equal names.
    cq::sortByName(list, order);
    return list;
}

// Builds one album from what the condition selects. Name and id come from the first album row,
// while counts and cover run over all selected albums, so the two agree only when the condition
// selects a single album, as the one from getAlbumByCollectionIdRef does by its id.
std::optional<VQLCloudPhotoManager2::Albums>
VQLCloudPhotoManager2::getAlbumsWithCondition(const CatalogueCondition& condition, bool withPhotos, bool offlineOnly,
                                              bool newestFirst, const std::optional<std::string>& monthFilter)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    CatalogueCondition albumCondition{CatalogueTerm::equal(CatalogueColumn::AlbumIsDeleted, Value(0))};
    albumCondition.append(condition);

    // An album the condition does not find is no album: none of its summary
    // is made up.
    std::optional<VQLAlbum> found;
    {
        RenderedCondition where = renderCondition(albumCondition, *db, CatalogueQualify::Qualified);
        auto rs = catalogue_internal::read(*db, Sql("SELECT * FROM VQLPHOTOALBUM WHERE ") + where.sql, where.values);
        if (!rs) {
            return endRead(*db, std::optional<Albums>());
        }
        // No row means either no such album or a failed step; readToEnd decides, and only the
        // failure returns an unset optional.
        if (rs->next()) {
            found.emplace();
            found->collectionID = rs->stringForColumn("COLLECTION_ID_REF");
            found->setAlbumName(rs->stringForColumn("ALBUM_NAME"));
        } else if (!catalogue_internal::readToEnd(*db)) {
            return endRead(*db, std::optional<Albums>());
        }
    }
    // An empty list says that the read worked and found nothing.
    if (!found) {
        db->close();
        return Albums{};
    }

    auto album = std::make_shared<VQLAlbum>();
    album->collectionID = found->collectionID;
    album->id = found->collectionID;
    album->setAlbumName(found->albumName());
    album->albumType = AlbumTypeCloud;
    {
        // Deleted photos count no more here than in the list.
        cq::Query counted = cq::summary(*db, albumCondition, offlineOnly, false);
        auto& rs = counted.rs;
        if (!rs) {
            return endRead(*db, std::optional<Albums>());
        }
        if (rs->next()) {
            cq::setSummary(*album, *rs);
        } else if (!catalogue_internal::readToEnd(*db)) {
            return endRead(*db, std::optional<Albums>());
        }
    }
    db->close();

    if (withPhotos) {
        CatalogueCondition photos = condition;
        if (offlineOnly) {
            photos.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3)));
        }
        // The month narrows only these photos. The counts and the cover were taken without it, so
        // itemCount can be larger than the number of photos.
        auto read = getPhotosInAlbumWithConditions(photos, newestFirst ? PhotoOrder::AlbumNewest : PhotoOrder::Oldest,
                                                   monthFilter);
        if (!read) {
            return std::nullopt;
        }
        album->photos = std::move(*read);
    }
    Albums list{album};
    cq::dropExcluded(list);
    return list;
}

VQLAlbumPtr VQLCloudPhotoManager2::getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                             bool offlineOnly, bool newestFirst,
                                                             const std::optional<std::string>& monthFilter)
{
    auto albums = getAlbumsWithCondition(
        CatalogueCondition{CatalogueTerm::equal(CatalogueColumn::AlbumCollectionId, Value(collectionId))}, withPhotos,
        offlineOnly, newestFirst, monthFilter);
    // A failed read, an unknown id and an excluded album all come out as a null pointer, so a
    // caller cannot tell them apart here.
    if (!albums || albums->empty()) {
        return nullptr;
    }
    return albums->front();
}

VQLAlbumPtr VQLCloudPhotoManager2::getAlbumByCollectionIdRef(const std::string& collectionId, bool withPhotos,
                                                             bool offlineOnly, const fw::Value&)
{
    // The last argument has no effect: this form reads newest first and with no month.
    return getAlbumByCollectionIdRef(collectionId, withPhotos, offlineOnly, true, std::nullopt);
}

VQLAlbumPtr VQLCloudPhotoManager2::getPhotoLibrayIsOfflineOnly(bool offlineOnly)
{
    auto db = openForReading();
    if (!db) {
        return nullptr;
    }
    auto album = std::make_shared<VQLAlbum>();
    album->albumType = AlbumTypePhotoLibrary;
    album->collectionID = std::string(VQLPhotoLibraryCollectionId);
    album->setAlbumName(fw::Bundle::mainBundle()->localizedString("STRING_CLOUD_PHOTO_LIBRARY"));

    // Reads VQLPHOTO alone, without the album tables: a photo in two albums counts once, and one
    // in no album counts too.
    CatalogueCondition condition{CatalogueTerm::equal(CatalogueColumn::IsDeleted, Value(0))};
    if (offlineOnly) {
        condition.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3)));
    }
    // Rendered once and used for both statements, so it must live until the cover is read.
    RenderedCondition where = renderCondition(condition, *db, CatalogueQualify::Plain);
    // Always one row of counts; a missing one is a failed step.
    auto counts =
        catalogue_internal::read(*db, Sql("SELECT ") + cq::kCounts + " FROM VQLPHOTO WHERE " + where.sql, where.values);
    if (!counts || !counts->next()) {
        // Called only for its log line; the read has failed whatever it returns.
        if (counts) {
            catalogue_internal::readToEnd(*db);
        }
        return endRead(*db, VQLAlbumPtr());
    }
    cq::setCounts(*album, *counts);
    counts.reset();
    auto cover = catalogue_internal::read(
        *db,
        Sql("SELECT OBJECT_ID, THUMBNAIL_URL, ORIENTATION FROM VQLPHOTO WHERE ") + where.sql + " ORDER BY " +
            photoOrderSql(PhotoOrder::AllNewest, CatalogueQualify::Plain) + " LIMIT 1",
        where.values);
    if (!cover) {
        return endRead(*db, VQLAlbumPtr());
    }
    // An empty library has no cover row. That is no failure: the album is returned with counts of
    // 0 and no cover.
    if (cover->next()) {
        cq::setCover(*album, cover->stringForColumn("OBJECT_ID"), cover->stringForColumn("THUMBNAIL_URL"),
                     cover->intForColumn("ORIENTATION"));
    } else if (!catalogue_internal::readToEnd(*db)) {
        return endRead(*db, VQLAlbumPtr());
    }
    cover.reset();
    db->close();
    return album;
}

std::optional<VQLCloudPhotoManager2::Photos>
VQLCloudPhotoManager2::getPhotosInAlbumWithConditions(const CatalogueCondition& condition, PhotoOrder order,
                                                      const std::optional<std::string>& monthFilter)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    // Both deleted flags are tested, so a live photo is not found through a deleted album, nor a
    // deleted photo through a live one.
    CatalogueCondition rows{CatalogueTerm::equal(CatalogueColumn::AlbumIsDeleted, Value(0)),
                            CatalogueTerm::equal(CatalogueColumn::IsDeleted, Value(0))};
    rows.append(condition);
    // A filter that yields no term leaves the months unrestricted.
    if (auto month = getDateFilterSqlCommand(monthFilter)) {
        rows.add(*month);
    }
    RenderedCondition where = renderCondition(rows, *db, CatalogueQualify::Qualified);
    // The album's name and collection id come first, so they are the ones
    // read by name, not the photo row's own.
    return endRead(*db, cq::cloudPhotos(*db,
                                        Sql("SELECT VQLPHOTOALBUM.ALBUM_NAME AS ALBUM_NAME, "
                                            "VQLPHOTOALBUM.COLLECTION_ID_REF AS COLLECTION_ID_REF, VQLPHOTO.*") +
                                            cq::kJoin + " WHERE " + where.sql + " ORDER BY " +
                                            photoOrderSql(order, CatalogueQualify::Qualified),
                                        where.values));
}

std::optional<VQLCloudPhotoManager2::Photos>
VQLCloudPhotoManager2::getPhotosWithConditions(const CatalogueCondition& condition, PhotoOrder order)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    RenderedCondition where = renderCondition(condition, *db, CatalogueQualify::Plain);
    // No deleted term is added here, so deleted rows come back unless the condition rules them
    // out. An empty condition renders to no text, which is why the WHERE is left out with it.
    Sql sql = Sql("SELECT * from VQLPHOTO") + (condition.empty() ? Sql("") : Sql(" WHERE ") + where.sql) +
              " ORDER BY " + photoOrderSql(order, CatalogueQualify::Plain);
    return endRead(*db, cq::cloudPhotos(*db, sql, where.values));
}

// Hands the photos over in batches, the first of up to 300 and later ones of up to 10000, each
// with the number of its first photo counted from 1. With 12000 rows the calls carry 300 photos
// from 1, 10000 from 301 and 1700 from 10301. stop is already true when the last call is made; the
// callback can set it earlier to end the read.
void VQLCloudPhotoManager2::getAllPhotosWithConditions(const CatalogueCondition& condition, PhotoOrder order,
                                                       const PhotoBatchCallback& completion)
{
    // This read's own: another read running at the same time neither stops
    // it nor is stopped by it.
    bool stop = false;
    auto db = openForReading();
    if (!db) {
        stop = true;
        completion(nullptr, kBatchFailure, &stop);
        return;
    }
    constexpr size_t kFirstBatch = 300;
    constexpr size_t kLaterBatch = 10000;
    CatalogueCondition rows{CatalogueTerm::equal(CatalogueColumn::IsDeleted, Value(0))};
    rows.append(condition);
    // Two statements over one snapshot: the first batch's own, which SQLite
    // sorts keeping only its 300 rows, so the grid shows them without
    // waiting for the whole catalogue to be sorted; then the whole list past
    // them. Every order ends with the unique object id, so both statements
    // give one order.
    db->executeUpdate("BEGIN");
    RenderedCondition where = renderCondition(rows, *db, CatalogueQualify::Plain);
    const Sql select =
        Sql("SELECT * FROM VQLPHOTO WHERE ") + where.sql + " ORDER BY " + photoOrderSql(order, CatalogueQualify::Plain);
    // A statement or a step that failed, after the batches already handed
    // over: the failure call, never a short list taken for the whole.
    auto fail = [&] {
        db->executeUpdate("ROLLBACK");
        endRead(*db, false);
        stop = true;
        completion(nullptr, kBatchFailure, &stop);
    };
    // The 300 here must equal kFirstBatch: the test for a second statement and the stepping past
    // rows both count on it.
    auto rs = catalogue_internal::read(*db, select + " LIMIT 300", where.values);
    if (!rs) {
        fail();
        return;
    }
    size_t limit = kFirstBatch;
    Photos batch;
    int32_t row = 0;
    uint64_t photos = 0;
    uint64_t videos = 0;
    uint64_t multiPicture = 0;
    // False when the caller stopped the read.
    auto readAll = [&](ResultSet& result) {
        // The columns are looked up anew for each result, while row, batch and the counters are
        // shared by both runs, so the numbering goes on from 300 in the second.
        std::optional<cq::PhotoColumns> columns;
        while (result.next()) {
            if (!columns) {
                columns.emplace(result);
            }
            const cq::PhotoColumns& c = *columns;
            std::shared_ptr<VQPhoto> item = cq::mediaItem(result, c, row);
            auto photo = VQLPhoto::init();
            photo->setSourceType(result.intForColumnIndex(c.type));
            // For this source the stored DOWNLOAD_STATUS is not read; the photo gets 0.
            if (photo->sourceType() == VQLSourceTypeVistrel) {
                photo->setType(VQLPhotoTypeVistrel);
                photo->setDownloadStatus(0);
            } else {
                photo->setDownloadStatus(result.intForColumnIndex(c.downloadStatus));
            }
            photo->setVqPhoto(item);
            photo->setVistrelTitle(result.stringForColumnIndex(c.vistrelTitle));
            photo->setAssetUrl(cq::urlOf(result.stringForColumnIndex(c.assetUrl)));
            photo->setVistrelThumbnailURL(result.stringForColumnIndex(c.vistrelThumbnailUrl));
            photo->setVistrelFullResolutionURL(result.stringForColumnIndex(c.vistrelUrl));
            photo->setVistrelLowResolutionURL(result.stringForColumnIndex(c.lowResolutionUrl));
            photo->setLocalURL(cq::urlOf(result.stringForColumnIndex(c.localUrl)));
            batch.push_back(photo);
            if (photo->isVideo()) {
                ++videos;
            } else {
                ++photos;
            }
            if (item->specialFormatFlag == 2 || item->specialFormatFlag == 4) {
                ++multiPicture;
            }
            ++row;
            if (batch.size() == limit) {
                // row has already moved past the batch: at row 10300 with 10000 photos the number
                // is 10300 - 10000 + 1 = 301.
                completion(&batch, row - static_cast<int32_t>(batch.size()) + 1, &stop);
                limit = kLaterBatch;
                if (stop) {
                    return false;
                }
                // The callback was given a pointer to batch itself, so a callback that needs the
                // photos later must copy them during the call.
                batch = Photos{};
            }
        }
        return true;
    };
    bool reading = readAll(*rs);
    rs.reset();
    // A read the caller stopped is not checked for errors: it ended early by choice.
    if (reading && !catalogue_internal::readToEnd(*db)) {
        fail();
        return;
    }
    // Fewer than 300 rows are the whole list. Exactly 300 may have been cut off by the LIMIT, so
    // the full statement runs; if there were just 300, it adds nothing and the last call carries
    // an empty batch numbered from 301.
    if (reading && row == static_cast<int32_t>(kFirstBatch)) {
        // Without an OFFSET, which would make SQLite sort through its
        // bounded sorter, several times slower for the whole list: the rows
        // already handed over are stepped past.
        rs = catalogue_internal::read(*db, select, where.values);
        if (!rs) {
            fail();
            return;
        }
        size_t skipped = 0;
        // These rows went out in the first batch and are passed without building photos or
        // counting, so none is delivered or counted twice.
        while (skipped < kFirstBatch && rs->next()) {
            ++skipped;
        }
        // The same snapshot gives the same rows: fewer is a failed step.
        if (skipped < kFirstBatch) {
            catalogue_internal::readToEnd(*db);
            fail();
            return;
        }
        reading = readAll(*rs);
        rs.reset();
        if (reading && !catalogue_internal::readToEnd(*db)) {
            fail();
            return;
        }
    }
    db->executeUpdate("COMMIT");
    db->close();
    // A caller that stopped the read gets no further call, and the amounts, being partial, are not
    // reported.
    if (!reading) {
        return;
    }
    // Set before the call so that the callback can tell this batch is the last, even when it is
    // empty.
    stop = true;
    VQLEventReporter::setPhotoAmountCloud(photos);
    VQLEventReporter::setVideoAmountCloud(videos);
    VQLEventReporter::setPhotoAmountMPO(multiPicture);
    completion(&batch, row - static_cast<int32_t>(batch.size()) + 1, &stop);
}

void VQLCloudPhotoManager2::getAllPhotosWithFiltersIsOfflineOnly(bool offlineOnly, const PhotoBatchCallback& completion)
{
    getAllPhotosIsOfflineOnly(offlineOnly, PhotoOrder::AllNewest, completion);
}

void VQLCloudPhotoManager2::getAllPhotosIsOfflineOnly(bool offlineOnly, PhotoOrder order,
                                                      const PhotoBatchCallback& completion)
{
    getAllPhotosIsOfflineOnly(offlineOnly, std::nullopt, order, completion);
}

void VQLCloudPhotoManager2::getAllPhotosIsOfflineOnly(bool offlineOnly, const std::optional<std::string>& monthFilter,
                                                      PhotoOrder order, const PhotoBatchCallback& completion)
{
    // The term for deleted rows is not needed here, since getAllPhotosWithConditions puts it in
    // front. With offlineOnly false and no month the condition stays empty, and every photo that
    // is not deleted is read.
    CatalogueCondition condition;
    if (offlineOnly) {
        condition.add(CatalogueTerm::equal(CatalogueColumn::DownloadStatus, Value(3)));
    }
    if (auto month = getDateFilterSqlCommand(monthFilter)) {
        condition.add(*month);
    }
    getAllPhotosWithConditions(condition, order, completion);
}
