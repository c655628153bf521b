/*
 * Builds the month key of a photo from its date text, turns a chosen key into a query term, and
 * lists the keys in use for all photos, one album or one shared album. The list methods only
 * supply SQL and values; readDateFilters runs them on a connection of its own and keeps a failed
 * read (nullopt) apart from a catalogue without months (an empty list). The last method fills in
 * keys that stored photos lack, on the connection its caller passes in.
 */
#include "catalogue_internal.h"
#include "vql_cloud_photo_manager2.h"

using fw::Value;
using fw::db::Sql;

// The key is the first six characters: "20230714" gives "202307", while "2023" is too short and
// gives "unknown".
std::string VQLCloudPhotoManager2::dateFilterForDateTime(const std::string& dateTimeText)
{
    return dateTimeText.size() > 5 ? dateTimeText.substr(0, 6) : std::string("unknown");
}

// No filter gives no term. Six characters or more must match the whole key, which covers "unknown"
// as well as "202307"; a shorter text such as "2023" matches each key that begins with it.
std::optional<CatalogueTerm> VQLCloudPhotoManager2::getDateFilterSqlCommand(const std::optional<std::string>& filter)
{
    if (!filter) {
        return std::nullopt;
    }
    if (filter->size() > 5) {
        return CatalogueTerm::equal(CatalogueColumn::DateFilter, Value(*filter));
    }
    // A prefix of its own: "%" or "_" in it stand for themselves, so "20%_"
    // matches no month of another year.
    return CatalogueTerm::like(CatalogueColumn::DateFilter, likePrefixPattern(*filter));
}

std::optional<std::vector<std::string>> VQLCloudPhotoManager2::readDateFilters(const Sql& sql,
                                                                               const std::vector<Value>& values)
{
    auto db = openForReading();
    if (!db) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    auto rs = catalogue_internal::read(*db, sql, values);
    if (!rs) {
        return endRead(*db, std::optional<std::vector<std::string>>());
    }
    while (rs->next()) {
        // Photos with a NULL key form one group of their own, which is left out of the list.
        if (auto key = rs->stringForColumnIndex(0)) {
            keys.push_back(*key);
        }
    }
    rs.reset();
    // The loop also ends when a step fails, so this check keeps a partial list from passing as a
    // complete one.
    if (!catalogue_internal::readToEnd(*db)) {
        return endRead(*db, std::optional<std::vector<std::string>>());
    }
    db->close();
    return keys;
}

// The grouping leaves one row for each key. The sort columns can stay unqualified because a single
// table is read, unlike in the album join below.
std::optional<std::vector<std::string>> VQLCloudPhotoManager2::getAllPhotoDateFiltersSortBy(PhotoOrder order)
{
    return readDateFilters(Sql("SELECT DATE_FILTER FROM VQLPHOTO WHERE IS_DELETED = 0 GROUP BY DATE_FILTER ORDER BY ") +
                               photoOrderSql(order, CatalogueQualify::Plain),
                           {});
}

// An album that is unknown or marked deleted gives an empty list, not nullopt: the join then
// simply has no rows.
std::optional<std::vector<std::string>> VQLCloudPhotoManager2::getDateFiltersInAlbum(const std::string& collectionId)
{
    // The photos' own mark counts too: a month whose only photo in the album
    // is deleted is not offered, since choosing it would show nothing.
    return readDateFilters("SELECT VQLPHOTO.DATE_FILTER FROM VQLPHOTOALBUM "
                           "JOIN VQLPHOTOALBUM_RELATION ON VQLPHOTOALBUM_RELATION.COLLECTION_ID_REF = "
                           "VQLPHOTOALBUM.COLLECTION_ID_REF "
                           "JOIN VQLPHOTO ON VQLPHOTO.OBJECT_ID = VQLPHOTOALBUM_RELATION.OBJECT_ID "
                           "WHERE VQLPHOTOALBUM.COLLECTION_ID_REF = ? AND VQLPHOTOALBUM.IS_DELETED = 0 "
                           "AND VQLPHOTO.IS_DELETED = 0 GROUP BY VQLPHOTO.DATE_FILTER "
                           "ORDER BY VQLPHOTO.DATE_TIME, VQLPHOTO.TITLE COLLATE NOCASE, VQLPHOTO.OBJECT_ID",
                           {Value(collectionId)});
}

std::optional<std::vector<std::string>> VQLCloudPhotoManager2::getDateFiltersInSWMAlbum(const std::string& shareAlbumId,
                                                                                        const std::string& shareAccount)
{
    return readDateFilters(
        "SELECT DATE_FILTER FROM VQLSHAREWITHME WHERE SHARE_ALBUM_ID = ? AND SHARE_ACCOUNT = ? "
        "AND IS_DELETED = 0 GROUP BY DATE_FILTER ORDER BY DATE_TIME, FILE_NAME COLLATE NOCASE, COMP_ID",
        {Value(shareAlbumId), Value(shareAccount)});
}

std::optional<std::vector<std::string>> VQLCloudPhotoManager2::getDateFiltersInSBMAlbum(const std::string& shareAlbumId)
{
    return readDateFilters("SELECT DATE_FILTER FROM VQLSHAREBYME WHERE SHARE_ALBUM_ID = ? AND IS_DELETED = 0 "
                           "GROUP BY DATE_FILTER ORDER BY DATE_TIME, FILE_NAME COLLATE NOCASE, COMP_ID",
                           {Value(shareAlbumId)});
}

bool VQLCloudPhotoManager2::updatePhotoDateFiltersFromDB(fw::db::Database& db)
{
    struct Missing {
        std::string objectId;
        std::string key;
    };
    std::vector<Missing> missing;
    auto rs = db.executeQuery("SELECT OBJECT_ID, DATE_TIME, DATE_FILTER FROM VQLPHOTO");
    if (!rs) {
        catalogue_internal::logDbError(db);
        return false;
    }
    while (rs->next()) {
        if (!rs->columnIsNull("DATE_FILTER")) {
            continue;
        }
        // A photo without a date is given "unknown", so its key is no longer NULL and a later call
        // passes it over.
        missing.push_back({rs->stringForColumn("OBJECT_ID").value_or(""),
                           dateFilterForDateTime(rs->stringForColumn("DATE_TIME").value_or(""))});
    }
    rs.reset();
    // Written after the read has ended, so no update runs under the open scan.
    bool last = false;
    for (const Missing& row : missing) {
        last = db.executeUpdate("UPDATE VQLPHOTO SET DATE_FILTER=?, TYPE=? WHERE OBJECT_ID=?",
                                {Value(row.key), Value(1), Value(row.objectId)});
        if (!last) {
            catalogue_internal::logDbError(db);
        }
    }
    return last;
}
