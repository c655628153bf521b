// The catalogue's read side: one media server's objects of one kind, narrowed
// by a caller's filter and ordered by its sort, each row turned into one query
// object. A filter or sort names only columns of the query's own tables and
// every value is bound, so caller text never becomes statement text.
#include <cinttypes>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mca_control_db_internal.h"

namespace {

using mca_db::sqliteError;
using mca_db::Statement;
namespace mm = media_metadata;
using Obj = mm::MCAMetadataQueryObject;

// How a column's storage class is taken.
enum class Handling {
    // A NULL or a value of any other storage class makes fillRow return CCD_ERROR_DB_COLUMN_TYPE,
    // which ends the whole query, not just the row.
    RequiredText, // must be TEXT
    RequiredInt,  // must be INTEGER
    OptionalText, // NULL leaves the field unset
    // Optional covers NULL only: a TEXT or REAL value here still fails the row, as it does for the
    // required kinds.
    OptionalInt,
    ZeroWhenNull, // NULL sets 0
};

// One result column's rule and its setter. Only one of the two pointers is set, and it must match
// how: fillRow calls text for the two text handlings and integer for the rest without testing for
// null.
struct Column {
    Handling how;
    void (*text)(Obj&, const char*, size_t);
    void (*integer)(Obj&, int64_t);
};

// The setter macros expand to lambdas without captures, which convert to the plain function
// pointers Column holds. The length is passed along, so the text is not cut at an embedded zero
// byte.
#define CDO_TEXT(field) [](Obj& o, const char* s, size_t n) { o.mutable_cdo()->set_##field(s, n); }
#define TOP_TEXT(field) [](Obj& o, const char* s, size_t n) { o.set_##field(s, n); }
// mutable_ creates the nested message on first use, so setting one column is enough to mark the
// object as being of that kind.
#define SUB_TEXT(sub, field) [](Obj& o, const char* s, size_t n) { o.mutable_cdo()->mutable_##sub()->set_##field(s, n); }
// T has to be the type of the target field. The cast makes no range check; for uint64_t it keeps
// the 64 bits of the signed column value as they are.
#define SUB_INT(sub, field, T)                                                                                         \
    [](Obj& o, int64_t v) { o.mutable_cdo()->mutable_##sub()->set_##field(static_cast<T>(v)); }
#define GROUP_TEXT(msg, field) [](Obj& o, const char* s, size_t n) { o.mutable_##msg()->set_##field(s, n); }
#define GROUP_INT(msg, field, T) [](Obj& o, int64_t v) { o.mutable_##msg()->set_##field(static_cast<T>(v)); }

// These pair each handling with the setter slot fillRow will use for it and leave the other slot
// null. Building a Column by hand has to keep the same pairing.
#define REQ_TEXT(setter) Column{Handling::RequiredText, setter, nullptr}
#define OPT_TEXT(setter) Column{Handling::OptionalText, setter, nullptr}
#define OPT_INT(setter) Column{Handling::OptionalInt, nullptr, setter}
#define ZERO_INT(setter) Column{Handling::ZeroWhenNull, nullptr, setter}

// A stored media source outside the enumeration leaves the field unset.
void setMediaSource(Obj& o, int64_t v)
{
    // The range test comes before the cast to int because the cast would drop the high bits:
    // 4294967297 would become 1 and could then pass as a valid source.
    if (v >= INT32_MIN && v <= INT32_MAX && mm::MediaSource_t_IsValid(static_cast<int>(v))) {
        o.mutable_cdo()->set_media_source(static_cast<mm::MediaSource_t>(v));
    } else {
        // The object id can be logged here because COMMON_HEAD puts object_id first, so fillRow
        // has already set it. The row goes on; this is no error.
        LOG_WARN("Object %s: media_source %" PRId64 " out of range, left unset", o.cdo().object_id().c_str(), v);
    }
}

// The three columns every object kind begins with.
#define COMMON_HEAD                                                                                                    \
    REQ_TEXT(CDO_TEXT(object_id)), OPT_TEXT(TOP_TEXT(collection_id)),                                                  \
        Column{Handling::RequiredInt, nullptr, setMediaSource}

// Entry i describes result column i, so the order and number must follow the SELECT list of
// kTracks exactly, 21 of each. disk_number and year are taken as text; an INTEGER stored there is
// refused.
const Column kTrackColumns[] = {
    COMMON_HEAD,
    REQ_TEXT(SUB_TEXT(music_track, absolute_path)),
    REQ_TEXT(SUB_TEXT(music_track, title)),
    REQ_TEXT(SUB_TEXT(music_track, artist)),
    REQ_TEXT(SUB_TEXT(music_track, album_id)),
    OPT_TEXT(SUB_TEXT(music_track, album_name)),
    OPT_TEXT(SUB_TEXT(music_track, album_artist)),
    OPT_INT(SUB_INT(music_track, track_number, int32_t)),
    OPT_TEXT(SUB_TEXT(music_track, genre)),
    OPT_INT(SUB_INT(music_track, duration_sec, uint64_t)),
    OPT_INT(SUB_INT(music_track, file_size, uint64_t)),
    OPT_INT(SUB_INT(music_track, date_time, uint64_t)),
    OPT_TEXT(SUB_TEXT(music_track, file_format)),
    OPT_INT(SUB_INT(music_track, date_time_updated, uint64_t)),
    OPT_TEXT(SUB_TEXT(music_track, checksum)),
    OPT_INT(SUB_INT(music_track, length, uint64_t)),
    OPT_TEXT(SUB_TEXT(music_track, composer)),
    OPT_TEXT(SUB_TEXT(music_track, disk_number)),
    OPT_TEXT(SUB_TEXT(music_track, year)),
};

// The track count and total size of an album are not among its columns; getMusicAlbums adds them
// from a second statement.
const Column kMusicAlbumColumns[] = {
    COMMON_HEAD,
    REQ_TEXT(SUB_TEXT(music_album, album_name)),
    OPT_TEXT(SUB_TEXT(music_album, album_artist)),
    OPT_TEXT(SUB_TEXT(music_album, album_thumbnail)),
};

// date_time is required here, while tracks and videos may leave it NULL. The last entry, album_id,
// comes from the relation table and not from photos.
const Column kPhotoColumns[] = {
    COMMON_HEAD,
    REQ_TEXT(SUB_TEXT(image_item, absolute_path)),
    REQ_TEXT(SUB_TEXT(image_item, title)),
    OPT_TEXT(SUB_TEXT(image_item, thumbnail)),
    REQ_TEXT(SUB_TEXT(image_item, album_name)),
    OPT_INT(SUB_INT(image_item, file_size, uint64_t)),
    Column{Handling::RequiredInt, nullptr, SUB_INT(image_item, date_time, uint64_t)},
    OPT_TEXT(SUB_TEXT(image_item, file_format)),
    OPT_INT(SUB_INT(image_item, date_time_updated, uint64_t)),
    OPT_TEXT(SUB_TEXT(image_item, dimensions)),
    ZERO_INT(SUB_INT(image_item, orientation, uint32_t)),
    OPT_TEXT(SUB_TEXT(image_item, comp_id)),
    ZERO_INT(SUB_INT(image_item, special_format_flag, uint32_t)),
    OPT_TEXT(SUB_TEXT(image_item, album_id)),
};

// The photo count and total size are added by getPhotoAlbums once these columns are read.
const Column kPhotoAlbumColumns[] = {
    COMMON_HEAD,
    REQ_TEXT(SUB_TEXT(image_album, album_name)),
    OPT_TEXT(SUB_TEXT(image_album, album_thumbnail)),
    OPT_INT(SUB_INT(image_album, timestamp, uint64_t)),
};

const Column kVideoColumns[] = {
    COMMON_HEAD,
    REQ_TEXT(SUB_TEXT(video_item, absolute_path)),
    REQ_TEXT(SUB_TEXT(video_item, title)),
    OPT_TEXT(SUB_TEXT(video_item, thumbnail)),
    REQ_TEXT(SUB_TEXT(video_item, album_name)),
    OPT_INT(SUB_INT(video_item, duration_sec, uint64_t)),
    OPT_INT(SUB_INT(video_item, file_size, uint64_t)),
    OPT_INT(SUB_INT(video_item, date_time, uint64_t)),
    OPT_TEXT(SUB_TEXT(video_item, file_format)),
    OPT_INT(SUB_INT(video_item, date_time_updated, uint64_t)),
};

// A grouped row stands for many objects, so it has no COMMON_HEAD and fills a message beside cdo
// instead of one inside it. SUM gives NULL when every file_size in the group is NULL, hence the
// zero handling.
const Column kArtistColumns[] = {
    REQ_TEXT(GROUP_TEXT(music_artist, artist)),
    ZERO_INT(GROUP_INT(music_artist, album_count, uint32_t)),
    ZERO_INT(GROUP_INT(music_artist, track_count, uint32_t)),
    ZERO_INT(GROUP_INT(music_artist, total_size, uint64_t)),
};

// The track count comes before the album count here, the reverse of kArtistColumns, because the
// two SELECT lists differ in the same way. Swapping the entries would exchange the numbers without
// any type error.
const Column kGenreColumns[] = {
    REQ_TEXT(GROUP_TEXT(music_genre, genre)),
    ZERO_INT(GROUP_INT(music_genre, track_count, uint32_t)),
    ZERO_INT(GROUP_INT(music_genre, album_count, uint32_t)),
    ZERO_INT(GROUP_INT(music_genre, total_size, uint64_t)),
};

const Column kVideoAlbumColumns[] = {
    REQ_TEXT(GROUP_TEXT(video_album, collection_id)),
    REQ_TEXT(GROUP_TEXT(video_album, album_name)),
    ZERO_INT(GROUP_INT(video_album, video_count, uint32_t)),
    ZERO_INT(GROUP_INT(video_album, total_size, uint64_t)),
};

// The columns a filter or sort may name: those of the tables a query reads.
const DbQueryColumns kTrackTable = {
    "object_id", "cloud_pc_id_ref", "collection_id_ref", "media_source", "absolute_path", "title",
    "artist", "album_id_ref", "album_name", "album_artist", "track_number", "genre",
    "duration_sec", "file_size", "date_time", "file_format", "date_time_updated", "checksum",
    "length", "composer", "disk_number", "year"};
const DbQueryColumns kMusicAlbumTable = {"object_id",  "cloud_pc_id_ref", "collection_id_ref", "media_source",
                                         "album_name", "album_artist",    "album_thumbnail"};
// Serves both kVideos and kVideoAlbums. The computed count and sum are not listed, so a sort
// cannot name them.
const DbQueryColumns kVideoTable = {"object_id",    "cloud_pc_id_ref", "collection_id_ref", "media_source",
                                    "absolute_path", "title",          "thumbnail",         "album_name",
                                    "duration_sec", "file_size",       "date_time",         "file_format",
                                    "date_time_updated"};
const DbQueryColumns kPhotoAlbumTable = {"object_id",  "cloud_pc_id_ref", "collection_id_ref", "media_source",
                                         "album_name", "album_thumbnail", "timestamp"};
// Photos read two tables: every column with its table, and without it the
// columns only one of them has.
const DbQueryColumns kPhotoTables = {
    "photos.object_id", "photos.cloud_pc_id_ref", "photos.collection_id_ref", "photos.media_source",
    "photos.absolute_path", "photos.title", "photos.thumbnail", "photos.album_name", "photos.file_size",
    "photos.date_time", "photos.file_format", "photos.date_time_updated", "photos.dimensions",
    "photos.orientation", "photos.comp_id", "photos.special_format_flag", "photos_albums_relation.object_id",
    "photos_albums_relation.album_id_ref", "photos_albums_relation.cloud_pc_id_ref", "collection_id_ref",
    "media_source", "absolute_path", "title", "thumbnail", "album_name", "file_size", "date_time", "file_format",
    "date_time_updated", "dimensions", "orientation", "comp_id", "special_format_flag", "album_id_ref"};

// The fixed parts of one query. The base text already holds the WHERE and has a single
// placeholder, the media server's id, which must stay ahead of those the filter adds, since
// runQuery binds by position.
struct Query {
    const char* op;
    const char* base; // ends with a blank
    const DbQueryColumns& table;
    const char* groupBy; // null for the object kinds
    const Column* columns;
    size_t columnCount;
};

// Gives two initialisers, the array and its length, for the last two members of Query. It needs
// the array itself; with a pointer sizeof would yield a wrong count.
#define QUERY_COLUMNS(c) c, sizeof(c) / sizeof((c)[0])

const Query kTracks{"getMusicTracks",
                    "SELECT object_id, collection_id_ref, media_source, absolute_path, title, artist, album_id_ref, "
                    "album_name, album_artist, track_number, genre, duration_sec, file_size, date_time, file_format, "
                    "date_time_updated, checksum, length, composer, disk_number, year FROM music_tracks WHERE "
                    "cloud_pc_id_ref=? ",
                    kTrackTable, nullptr, QUERY_COLUMNS(kTrackColumns)};
const Query kMusicAlbums{"getMusicAlbums",
                         "SELECT object_id, collection_id_ref, media_source, album_name, album_artist, album_thumbnail "
                         "FROM music_albums WHERE cloud_pc_id_ref=? ",
                         kMusicAlbumTable, nullptr, QUERY_COLUMNS(kMusicAlbumColumns)};
// An album is counted as a distinct collection: an artist with three tracks in two collections
// gets album_count 2 and track_count 3.
const Query kArtists{"getMusicArtist",
                     "SELECT artist, COUNT(DISTINCT collection_id_ref), COUNT(DISTINCT object_id), SUM(file_size) FROM "
                     "music_tracks WHERE cloud_pc_id_ref=? ",
                     kTrackTable, "GROUP BY artist ", QUERY_COLUMNS(kArtistColumns)};
const Query kGenres{"getMusicGenre",
                    "SELECT genre, COUNT(DISTINCT object_id), COUNT(DISTINCT collection_id_ref), SUM(file_size) FROM "
                    "music_tracks WHERE cloud_pc_id_ref=? ",
                    kTrackTable, "GROUP BY genre ", QUERY_COLUMNS(kGenreColumns)};
// The join yields one row per photo and album: a photo related to two albums appears twice, each
// time with another album_id, and one related to none does not appear. Both the object id and the
// server id must match.
const Query kPhotos{"getPhotos",
                    "SELECT photos.object_id as object_id , collection_id_ref, media_source, absolute_path, title, "
                    "thumbnail, album_name, file_size,  date_time, file_format, date_time_updated, dimensions, "
                    "orientation, comp_id, special_format_flag,  photos_albums_relation.album_id_ref as album_id_ref  "
                    "FROM photos, photos_albums_relation  WHERE photos.object_id=photos_albums_relation.object_id AND "
                    " photos.cloud_pc_id_ref = photos_albums_relation.cloud_pc_id_ref AND  "
                    "photos_albums_relation.cloud_pc_id_ref=? ",
                    kPhotoTables, nullptr, QUERY_COLUMNS(kPhotoColumns)};
const Query kPhotoAlbums{"getPhotoAlbums",
                         "SELECT object_id, collection_id_ref, media_source, album_name, album_thumbnail, timestamp "
                         "FROM photo_albums WHERE cloud_pc_id_ref=? ",
                         kPhotoAlbumTable, nullptr, QUERY_COLUMNS(kPhotoAlbumColumns)};
const Query kVideos{"getVideos",
                    "SELECT object_id, collection_id_ref, media_source, absolute_path, title, thumbnail, album_name, "
                    "duration_sec, file_size, date_time, file_format, date_time_updated FROM videos WHERE "
                    "cloud_pc_id_ref=? ",
                    kVideoTable, nullptr, QUERY_COLUMNS(kVideoColumns)};
// album_name is neither grouped nor aggregated, so SQLite takes it from one of the collection's
// rows.
const Query kVideoAlbums{"getVideoAlbums",
                         "SELECT collection_id_ref, album_name, COUNT(DISTINCT object_id), SUM(file_size)FROM videos "
                         "WHERE cloud_pc_id_ref=? ",
                         kVideoTable, "GROUP BY collection_id_ref ", QUERY_COLUMNS(kVideoAlbumColumns)};

// Logs the zero-based column and returns the error code, so that a caller can report and leave in
// one expression.
int badColumn(int index)
{
    LOG_ERROR("Bad column type index:%d", index);
    return CCD_ERROR_DB_COLUMN_TYPE;
}

// Fills one element from the current row, column by column; a column of a
// class its handling does not allow stops the row there. Each column is one
// call into the statement.
int fillRow(const Statement& s, const Query& q, Obj& o)
{
    for (size_t i = 0; i < q.columnCount; i++) {
        const Column& c = q.columns[i];
        const int index = static_cast<int>(i);
        sqlite3_value* value = s.columnValue(index);
        // The class is read before the value, since reading a value as text may convert it and
        // leave its type undefined.
        const int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL) {
            // The setter is called with 0, so the field counts as set; the optional kinds below
            // skip the setter and leave the field absent.
            if (c.how == Handling::ZeroWhenNull) {
                c.integer(o, 0);
                continue;
            }
            if (c.how == Handling::OptionalText || c.how == Handling::OptionalInt) {
                continue;
            }
            return badColumn(index);
        }
        const bool wantsText = c.how == Handling::RequiredText || c.how == Handling::OptionalText;
        // The class must match exactly, with no conversion between numbers and text. A SUM over a
        // REAL file_size is itself REAL, for example, and is refused here.
        if (type != (wantsText ? SQLITE_TEXT : SQLITE_INTEGER)) {
            return badColumn(index);
        }
        if (wantsText) {
            // The text is fetched before its byte count, so that the count measures the UTF-8 form
            // just returned.
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            c.text(o, text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(value)));
        } else {
            c.integer(o, sqlite3_value_int64(value));
        }
    }
    return 0;
}

// A count or sum column of a follow-up statement: NULL is 0, INTEGER its
// value, anything else is logged and gives nothing.
bool countColumn(const Statement& s, int index, int64_t& value)
{
    // Unlike fillRow, an unexpected class does not end the query. On false the value is left
    // untouched and the caller decides what the field gets.
    switch (s.columnType(index)) {
    case SQLITE_NULL:
        value = 0;
        return true;
    case SQLITE_INTEGER:
        value = s.columnInt(index);
        return true;
    default:
        LOG_ERROR("Bad column type index:%d", index);
        return false;
    }
}

// Runs one query: out cleared, statement built from the query's own text,
// the parsed filter and the parsed sort, rows appended in order. A sink is
// told of the objects in runs as they are filled, so that it works on them
// while the statement reads on.
int runQuery(sqlite3* db, const Query& q, uint64_t deviceId, const std::string& search, const std::string& sort,
             McaQueryObjects* out, McaRowSink* sink, bool logStatement = false)
{
    if (out == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    // Cleared before the texts are parsed, so a refused filter or sort leaves the caller with an
    // empty list and not with earlier results.
    out->Clear();
    DbQueryCondition filter;
    std::string order;
    // The log line gives only the length of the refused text, not the text itself.
    if (DbQueryText_ParseEqualities(search, q.table, filter) != 0) {
        LOG_ERROR("%s: refused filter text (%zu bytes)", q.op, search.size());
        return CCD_ERROR_PARAMETER;
    }
    if (DbQueryText_ParseOrder(sort, q.table, order) != 0) {
        LOG_ERROR("%s: refused sort text (%zu bytes)", q.op, sort.size());
        return CCD_ERROR_PARAMETER;
    }
    // The clauses must follow SQL order. With all parts present, kArtists reads: base, AND filter,
    // GROUP BY artist, ORDER BY sort. The filter therefore acts before grouping, and the counts
    // and sums cover only the rows it lets through.
    std::string sql = q.base;
    if (!filter.sql.empty()) {
        sql.append("AND ").append(filter.sql).append(" ");
    }
    if (q.groupBy != nullptr) {
        sql += q.groupBy;
    }
    // With no sort given there is no ORDER BY, and the row order is whatever SQLite produces.
    if (!order.empty()) {
        sql.append("ORDER BY ").append(order).append(" ");
    }
    // filter is declared before the statement and so destroyed after it. That order matters: its
    // strings are bound without a copy and must exist while the statement steps.
    Statement s(db, sql.c_str(), q.op);
    // The server id goes first, to match the placeholder in the base text. If preparing failed,
    // the binds change nothing, step returns false at once and finalize hands back the first
    // error.
    s.bind(deviceId).bind(filter.values);
    if (logStatement && s.result() == 0) {
        LOG_DEBUG("SQL:%s", sql.c_str());
    }
    constexpr size_t kRun = 512;
    Obj* run[kRun];
    size_t filled = 0;
    while (s.step()) {
        // run keeps the addresses of these elements, which relies on them not moving as out grows.
        Obj& o = *out->Add();
        int rc = fillRow(s, q, o);
        if (rc != 0) {
            // Storing the code in the statement makes finalize return it. The rows read so far
            // stay in out, the last of them partly filled; that one is not passed to the sink.
            s.fail(rc);
            break;
        }
        if (sink != nullptr) {
            run[filled++] = &o;
            // 1200 rows reach the sink as runs of 512, 512 and 176, the last one sent after the
            // loop.
            if (filled == kRun) {
                sink->objectsRead(run, filled);
                filled = 0;
            }
        }
    }
    // filled grows only when there is a sink, so no null test is needed. This also sends the
    // complete objects read before a failure; after exactly 1024 rows there is nothing left to
    // send.
    if (filled > 0) {
        sink->objectsRead(run, filled);
    }
    return s.finalize();
}

} // namespace

// Only the pointer is kept, so the sink must exist for as long as queries may use it. Null turns
// the notices off.
void McaControlDB::setRowSink(McaRowSink* sink)
{
    impl_->sink = sink;
}

int McaControlDB::getMusicTracks(uint64_t deviceId, const std::string& search, const std::string& sort,
                                 McaQueryObjects* out)
{
    return runQuery(impl_->db, kTracks, deviceId, search, sort, out, impl_->sink);
}

// Each album gets the number of distinct tracks and their total size over
// every track of its collection; albums sharing a collection share them.
int McaControlDB::getMusicAlbums(uint64_t deviceId, const std::string& search, const std::string& sort,
                                 McaQueryObjects* out)
{
    // No sink is passed, because the albums are still without their count and size when runQuery
    // reads them.
    int rc = runQuery(impl_->db, kMusicAlbums, deviceId, search, sort, out, nullptr);
    if (rc != 0) {
        return rc;
    }
    // The keys are views into the objects' own collection ids, so out must not change while the
    // map is in use.
    std::unordered_map<std::string_view, std::vector<Obj*>> byCollection;
    for (Obj& o : *out) {
        byCollection[o.collection_id()].push_back(&o);
    }
    // One grouped statement covers every collection of the server, in place of one per album. The
    // caller's filter applies to albums only, not to the tracks counted here. An album whose
    // collection has no tracks gets no row and keeps both fields unset.
    Statement s(impl_->db,
                "SELECT collection_id_ref, COUNT(DISTINCT object_id), SUM(file_size) FROM music_tracks WHERE "
                "cloud_pc_id_ref=? GROUP BY collection_id_ref ",
                "getMusicAlbums");
    s.bind(deviceId);
    while (s.step()) {
        const int keyType = s.columnType(0);
        if (keyType != SQLITE_NULL && keyType != SQLITE_TEXT) {
            s.fail(badColumn(0));
            break;
        }
        // A NULL key is looked up as an empty view, which is also what an album has when its
        // collection id was left unset. The view into the column is used up before the next step
        // invalidates it.
        auto albums = byCollection.find(keyType == SQLITE_NULL ? std::string_view()
                                                               : std::string_view(s.columnTextData(0),
                                                                                  s.columnBytes(0)));
        // Collections with tracks but no album in out are normal, for instance when the filter
        // left the album out.
        if (albums == byCollection.end()) {
            continue;
        }
        int64_t count = 0;
        int64_t size = 0;
        const bool haveCount = countColumn(s, 1, count);
        const bool haveSize = countColumn(s, 2, size);
        // Two albums sharing a collection of 12 tracks each get 12, not a share of it. A value of
        // unexpected class leaves its field unset.
        for (Obj* o : albums->second) {
            auto* album = o->mutable_cdo()->mutable_music_album();
            if (haveCount) {
                album->set_track_count(static_cast<uint32_t>(count));
            }
            if (haveSize) {
                album->set_total_size(static_cast<uint64_t>(size));
            }
        }
    }
    return s.finalize();
}

int McaControlDB::getMusicArtist(uint64_t deviceId, const std::string& search, const std::string& sort,
                                 McaQueryObjects* out)
{
    return runQuery(impl_->db, kArtists, deviceId, search, sort, out, impl_->sink);
}

int McaControlDB::getMusicGenre(uint64_t deviceId, const std::string& search, const std::string& sort,
                                McaQueryObjects* out)
{
    return runQuery(impl_->db, kGenres, deviceId, search, sort, out, impl_->sink);
}

// A photo comes once for each album it is related to, so the number of objects can exceed the
// number of photos.
int McaControlDB::getPhotos(uint64_t deviceId, const std::string& search, const std::string& sort,
                            McaQueryObjects* out)
{
    return runQuery(impl_->db, kPhotos, deviceId, search, sort, out, impl_->sink);
}

// Each album gets the number and total size of its photos. A relation row
// counts only with the photo of the same media server: object ids are the
// server's own and repeat across servers.
int McaControlDB::getPhotoAlbums(uint64_t deviceId, const std::string& search, const std::string& sort,
                                 McaQueryObjects* out)
{
    // Read without a sink for the same reason as the music albums: the objects are complete only
    // after the loop below.
    int rc = runQuery(impl_->db, kPhotoAlbums, deviceId, search, sort, out, nullptr, true);
    if (rc != 0 || out->empty()) {
        return rc;
    }
    // An aggregate without GROUP BY gives one row even when nothing matches, so an album without
    // photos reads as count 0 and a NULL sum, which countColumn turns into 0.
    static const char* kCount =
        "SELECT COUNT(photos.object_id), SUM(photos.file_size) FROM photos, photos_albums_relation WHERE "
        "photos.object_id=photos_albums_relation.object_id AND "
        "photos.cloud_pc_id_ref=photos_albums_relation.cloud_pc_id_ref AND "
        "photos_albums_relation.cloud_pc_id_ref=? AND photos_albums_relation.album_id_ref=?";
    Statement s(impl_->db, kCount, "getPhotoAlbums");
    LOG_DEBUG("SQL:%s", kCount);
    for (Obj& o : *out) {
        // The one prepared statement serves every album. SQLite refuses new bindings on a
        // statement that has been stepped and not reset, and the position must return to 0 so that
        // the two values land on placeholders 1 and 2 again.
        s.reset();
        // The album id is bound without a copy; it belongs to the object, which stays unchanged
        // until the step is done.
        s.bind(deviceId).bind(o.cdo().object_id());
        if (!s.step()) {
            // A false step without an error means the statement ended with no row. That is made a
            // failure of its own, SQLITE_DONE in the engine's code range: -(17100 + 101) = -17201.
            if (s.result() == 0) {
                LOG_ERROR("%s: Failed to execute prepared stmt: %d, %s", "getPhotoAlbums", sqliteError(SQLITE_DONE),
                          "no row");
                s.fail(sqliteError(SQLITE_DONE));
            }
            // The albums after this one keep their count and size unset, and the error is
            // returned.
            break;
        }
        int64_t count = 0;
        int64_t size = 0;
        auto* album = o.mutable_cdo()->mutable_image_album();
        // Both fields are set for each row read, with 0 for an unexpected class, whereas
        // getMusicAlbums leaves the field unset in that case.
        album->set_photo_count(countColumn(s, 0, count) ? static_cast<uint32_t>(count) : 0);
        album->set_total_size(countColumn(s, 1, size) ? static_cast<uint64_t>(size) : 0);
    }
    return s.finalize();
}

int McaControlDB::getVideos(uint64_t deviceId, const std::string& search, const std::string& sort,
                            McaQueryObjects* out)
{
    return runQuery(impl_->db, kVideos, deviceId, search, sort, out, impl_->sink);
}

// The filter narrows the videos before they are grouped, so an album's count and size cover only
// the matching ones, and a collection with no match is absent.
int McaControlDB::getVideoAlbums(uint64_t deviceId, const std::string& search, const std::string& sort,
                                 McaQueryObjects* out)
{
    return runQuery(impl_->db, kVideoAlbums, deviceId, search, sort, out, impl_->sink);
}
