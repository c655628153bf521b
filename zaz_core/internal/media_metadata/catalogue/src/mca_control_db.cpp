// The user's media catalogue database: one SQLite file per user holding the
// objects of every media server's collections, the collections loaded and a
// one-row version table.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

#include "ccd_error.h"
#include "db_utils.h"
#include "log.h"
#include "media_catalog.h"
#include "mca_control_db_internal.h"

namespace {

using mca_db::sqliteError;
using mca_db::Statement;

// Opens, upgrades or rebuilds a user's catalogue file, then writes, lists and deletes its rows
// through short-lived prepared statements. createOrOpenMetadataDB has to succeed first, since it
// sets the one connection in impl_ that the other methods use. It keeps files of schema version 10
// and up, altering 10 and 11 in place, and replaces older or unreadable ones. Objects go to a
// table chosen by their payload, and a photo also gets a row relating it to an album. Methods that
// run several statements start no transaction of their own, so a caller who needs all or nothing
// wraps them in beginTransaction and commitTransaction.
constexpr uint64_t kSchemaVersion = 12;

// Object keys pair object_id with the server's id, so two servers may use the same object id. The
// relation key also holds the album id, so a photo can have several rows there, one per album. The
// key of collections leaves out catalog_type: storing the same collection id under another type
// replaces the row.
const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS version (id INTEGER PRIMARY KEY,user_id INTEGER,mca_schema_version INTEGER,"
    "initialized INTEGER);"
    "CREATE TABLE IF NOT EXISTS collections (cloud_pc_id INTEGER,collection_id TEXT,catalog_type INTEGER,"
    "timestamp INTEGER,PRIMARY KEY(cloud_pc_id, collection_id));"
    "CREATE TABLE IF NOT EXISTS music_tracks (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,absolute_path TEXT,title TEXT,artist TEXT,album_id_ref TEXT,album_name TEXT,"
    "album_artist TEXT,track_number INTEGER,genre TEXT,duration_sec INTEGER,file_size INTEGER,date_time INTEGER,"
    "file_format TEXT,date_time_updated INTEGER,checksum TEXT,length INTEGER,composer TEXT,disk_number TEXT,"
    "year TEXT,PRIMARY KEY(object_id, cloud_pc_id_ref));"
    "CREATE INDEX IF NOT EXISTS music_tracks_index ON music_tracks(title, track_number);"
    "CREATE TABLE IF NOT EXISTS music_albums (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,album_name TEXT,album_artist TEXT,album_thumbnail TEXT,"
    "PRIMARY KEY(object_id, cloud_pc_id_ref));"
    "CREATE INDEX IF NOT EXISTS music_albums_index ON music_albums(album_name);"
    "CREATE TABLE IF NOT EXISTS videos (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,absolute_path TEXT,title TEXT,thumbnail TEXT,album_name TEXT,duration_sec INTEGER,"
    "file_size INTEGER,date_time INTEGER,file_format TEXT,date_time_updated INTEGER,"
    "PRIMARY KEY(object_id, cloud_pc_id_ref));"
    "CREATE INDEX IF NOT EXISTS videos_index ON videos(title);"
    "CREATE TABLE IF NOT EXISTS photos (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,absolute_path TEXT,title TEXT,thumbnail TEXT,album_name TEXT,file_size INTEGER,"
    "date_time INTEGER,file_format TEXT,date_time_updated INTEGER,dimensions TEXT,orientation INTEGER,"
    "comp_id TEXT,special_format_flag INTEGER,PRIMARY KEY(object_id, cloud_pc_id_ref));"
    "CREATE INDEX IF NOT EXISTS photos_index ON photos(title);"
    "CREATE TABLE IF NOT EXISTS photo_albums (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,album_name TEXT,album_thumbnail TEXT,timestamp INTEGER,"
    "PRIMARY KEY(object_id, cloud_pc_id_ref));"
    "CREATE TABLE IF NOT EXISTS photos_albums_relation (object_id TEXT,album_id_ref TEXT,cloud_pc_id_ref INTEGER,"
    "PRIMARY KEY(object_id, album_id_ref, cloud_pc_id_ref));"
    "CREATE INDEX IF NOT EXISTS relation_index ON photos_albums_relation(album_id_ref);";

// Repeats the photo_albums definition in kCreateTables so that upgraded files get the same table
// as new ones; a change to one belongs in the other.
const char* kCreatePhotoAlbums =
    "CREATE TABLE IF NOT EXISTS photo_albums (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,"
    "media_source INTEGER,album_name TEXT,album_thumbnail TEXT,timestamp INTEGER,"
    "PRIMARY KEY(object_id, cloud_pc_id_ref));";
const char* kCreateRelationV12 =
    "CREATE TABLE IF NOT EXISTS photos_albums_relation (object_id TEXT,album_id_ref TEXT,cloud_pc_id_ref INTEGER,"
    "PRIMARY KEY(object_id, album_id_ref));"
    "CREATE INDEX IF NOT EXISTS relation_index ON photos_albums_relation(album_id_ref);";


// Relies on the catalogue types being consecutive numbers with music lowest and video highest. For
// an unknown type getCollections and updateCollection bind the -1 as it is, while deleteCollection
// stops on it.
int catalogTypeToInt(int type)
{
    if (type >= MCA_CATALOG_MUSIC && type <= MCA_CATALOG_VIDEO) {
        return type;
    }
    LOG_ERROR("Should never happen:%d", type);
    return -1;
}

// The object tables of a catalogue type: the items, then their albums.
struct TypeTables {
    const char* items;
    const char* albums; // null: the type has none
};

// Table names can't be bound as SQL parameters, so callers splice these into their statements.
// They come from this fixed list only, and an unknown type gives nullopt, which callers turn into
// an error.
std::optional<TypeTables> tablesOf(int type)
{
    switch (type) {
    case MCA_CATALOG_MUSIC:
        return TypeTables{"music_tracks", "music_albums"};
    case MCA_CATALOG_PHOTO:
        return TypeTables{"photos", "photo_albums"};
    case MCA_CATALOG_VIDEO:
        return TypeTables{"videos", nullptr};
    default:
        return std::nullopt;
    }
}

std::string dbFileName(const std::string& directory, uint64_t userId)
{
    // The longest name is 16 hex digits, 8 characters of suffix and the terminator, 25 bytes in
    // all. User 0x2a gives "2a.metadb2".
    char name[32];
    std::snprintf(name, sizeof name, "%" PRIx64 ".metadb2", userId);
    return directory + "/" + name;
}

} // namespace


// Asking for the path already open changes nothing and returns CCD_ERROR_DB_ALREADY_OPEN, which
// createOrOpenMetadataDB accepts as usable. Another path closes the current database first.
int McaControlDB::Impl::openDB(const std::string& newPath)
{
    if (db != nullptr) {
        if (newPath == path) {
            return CCD_ERROR_DB_ALREADY_OPEN;
        }
        LOG_WARN("Db still open:%s.  Closing and opening %s instead.", path.c_str(), newPath.c_str());
        int rc = sqlite3_close(db);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Error closing db:%d", rc);
        }
        db = nullptr;
    }
    // The path is recorded before the open is tried and stays set if it fails, so a null db, not
    // an empty path, tells that nothing is open.
    path = newPath;
    // The catalogue is the user's own: a new file is made private before
    // SQLite opens it, and its -wal and -shm files take its mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // A failure here is not reported, as the SQLite open below decides the result. Without O_TRUNC
    // an existing file keeps its contents, and an empty new one is a valid empty database to
    // SQLite. The descriptor is closed before SQLite opens the file because closing any descriptor
    // of a file drops the POSIX locks the process holds on it.
    if (fd >= 0) {
        ::close(fd);
    }
    // One thread at a time uses the catalogue (its owner serialises every
    // call), so the connection takes no lock of its own at each step and
    // each column read.
    int rc = Util_OpenDbHandleUnderOwnersLock(path, 1, 1, &db);
    if (rc != 0) {
        LOG_ERROR("Failed to create/open db at %s: %d", path.c_str(), rc);
        db = nullptr;
        return CCD_ERROR_DB_OPEN;
    }
    return 0;
}

int McaControlDB::Impl::exec(const char* sql, const char* op)
{
    if (db == nullptr) {
        return CCD_ERROR_DB_NOT_OPEN;
    }
    // sqlite3_exec allocates the message only on failure and the caller must free it, hence the
    // free after it has been logged. op serves only to name the operation in the log.
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        LOG_ERROR("%s: Failed to execute prepared stmt: %d, %s", op, sqliteError(rc), msg ? msg : "");
        sqlite3_free(msg);
        return sqliteError(rc);
    }
    return 0;
}

int McaControlDB::Impl::initTables()
{
    if (db == nullptr) {
        return CCD_ERROR_DB_NOT_OPEN;
    }
    char* msg = nullptr;
    // The script stops at the first statement that fails and earlier tables stay.
    // createOrOpenMetadataDB writes the version row only after this succeeds, so a half-made file
    // has no version and is replaced at the next open.
    int rc = sqlite3_exec(db, kCreateTables, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        LOG_ERROR("Failed to create tables: %d: %s", rc, msg ? msg : "");
        sqlite3_free(msg);
        return CCD_ERROR_DB_INIT_TABLES;
    }
    return 0;
}

int McaControlDB::Impl::getMcaDbVersion(uint64_t userId, uint64_t& version)
{
    version = 0;
    // The user id is part of the condition, so a file whose version row names another user counts
    // as having no version, and createOrOpenMetadataDB replaces it.
    Statement s(db, "SELECT mca_schema_version FROM version WHERE id=1 and user_id=?", "getMcaDbVersion");
    s.bind(userId);
    if (s.step()) {
        if (s.columnType(0) != SQLITE_INTEGER) {
            LOG_ERROR("Bad column type index:%d", 0);
            s.fail(CCD_ERROR_DB_COLUMN_TYPE);
        } else {
            version = static_cast<uint64_t>(s.columnInt(0));
        }
    } else if (s.result() == 0) {
        s.fail(CCD_ERROR_DB_NO_VERSION);
    }
    return s.finalize();
}

int McaControlDB::Impl::getMcaDbInitialized(bool& initialized)
{
    initialized = false;
    // A missing row and a NULL both leave initialized false and count as success. NULL is the
    // normal state after insertMcaDbVersion, which doesn't name this column. Other non-integer
    // types fail.
    Statement s(db, "SELECT initialized FROM version WHERE id=1", "getMcaDbInitialized");
    if (s.step()) {
        if (s.columnType(0) == SQLITE_INTEGER) {
            initialized = s.columnInt(0) != 0;
        } else if (s.columnType(0) != SQLITE_NULL) {
            LOG_ERROR("Bad column type %d.  Expected type %d at index:%d", s.columnType(0), SQLITE_INTEGER, 0);
            s.fail(-1);
        }
    }
    return s.finalize();
}

// One migration step: a column or table that is already there (an upgrade
// interrupted before the new version was written) is silent.
void McaControlDB::Impl::migrate(const char* sql, const char* done, const char* failed, const char* silentPrefix)
{
    // The outcome is only logged; the caller gets no result. The search from position 0 tests just
    // the start of the message, so the prefix "duplicate column name:" silences "duplicate column
    // name: comp_id" but no other error.
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) {
        LOG_INFO("%s", done);
    } else if (silentPrefix == nullptr || msg == nullptr ||
               std::string(msg).rfind(silentPrefix, 0) != 0) {
        LOG_ERROR("%s: %d(%d): %s", failed, rc, sqlite3_extended_errcode(db), msg ? msg : "");
    }
    // Freeing a null pointer does nothing, so this one call serves both success and failure.
    sqlite3_free(msg);
}

McaControlDB::McaControlDB() : impl_(new Impl) {}

McaControlDB::~McaControlDB()
{
    // Must come before the delete, as closeDB works through impl_.
    closeDB();
    delete impl_;
}

int McaControlDB::closeDB()
{
    // Clearing the handle makes a second call harmless, such as the destructor's after an explicit
    // close. A failed close is logged and the method still returns 0.
    if (impl_->db != nullptr) {
        int rc = sqlite3_close(impl_->db);
        if (rc != SQLITE_OK) {
            LOG_ERROR("Error closing db:%d", rc);
        }
        impl_->db = nullptr;
    }
    return 0;
}

// Tries the existing file first and falls through to building a new one if it is missing, can't be
// opened, or has no usable version. The flags tell the caller what to load. An initialized version
// 12 file sets none, an initialized version 11 file sets needAlbumUpdate, and an existing file not
// yet marked initialized sets all three. A version 10 file ends with all three as well, because
// its newly added initialized column is NULL. A new file sets populate alone.
int McaControlDB::createOrOpenMetadataDB(const std::string& directory, uint64_t userId, bool& populate,
                                         bool& needPhotoUpdate, bool& needAlbumUpdate)
{
    populate = needPhotoUpdate = needAlbumUpdate = false;
    const std::string path = dbFileName(directory, userId);
    bool remove = true;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        LOG_INFO("Missing manifest file.  Starting replace for %s.", path.c_str());
        // With no file there is nothing to unlink, so the rebuild below goes straight to creating
        // one.
        remove = false;
    } else {
        int rc = impl_->openDB(path);
        uint64_t version = 0;
        // Starts as true so that each failing branch below leads to the rebuild by doing nothing;
        // only a version of 10 or more clears it.
        bool replace = true;
        // An already open database at this path is as good as a newly opened one, so the version
        // check goes on with the existing connection.
        if (rc != 0 && rc != CCD_ERROR_DB_ALREADY_OPEN) {
            LOG_WARN("Opening manifest db %s, %d", path.c_str(), rc);
        } else if ((rc = impl_->getMcaDbVersion(userId, version)) != 0) {
            LOG_WARN("Unable to get manifestVersion %d", rc);
        } else if (version < 10) {
            LOG_ERROR("Manifest version %" PRIu64 " does not match %" PRIu64, version, kSchemaVersion);
        } else {
            replace = false;
            if (version < kSchemaVersion) {
                LOG_INFO("Manifest version %" PRIu64 " does not match %" PRIu64 ". Upgrade!", version, kSchemaVersion);
                // Steps build on each other: version 10 gets the columns here and then the album
                // tables below, while version 11 needs only the tables. The new version number is
                // not written here, so the file keeps its old one and each open repeats these
                // steps until insertMcaDbVersion is called.
                if (version == 10) {
                    needPhotoUpdate = true;
                    // This column has to exist before getMcaDbInitialized runs further down, since
                    // its SELECT names the column and would fail without it.
                    impl_->migrate("ALTER TABLE version ADD COLUMN initialized INTEGER;",
                                   "Version 10 table altered, initialized added to version table", "ALTER TABLE",
                                   "duplicate column name: initialized");
                    impl_->migrate("ALTER TABLE photos ADD COLUMN comp_id TEXT;"
                                   "ALTER TABLE photos ADD COLUMN special_format_flag INTEGER;",
                                   "Version 11 table altered, comp_id and special_format_flag added to photos table.",
                                   "ALTER TABLE", "duplicate column name:");
                }
                needAlbumUpdate = true;
                impl_->migrate(kCreatePhotoAlbums, "Version 12: create table photo_albums successfully.",
                               "Create photo_albums TABLE", nullptr);
                impl_->migrate(kCreateRelationV12, "Version 12: create table photos_albums_relation successfully.",
                               "Create photos_albums_relation TABLE", nullptr);
            } else {
                LOG_INFO("Opened local manifest file: %s of version:%" PRIu64, path.c_str(), version);
            }
        }
        if (!replace) {
            bool initialized = false;
            // A failure here is returned as it is: the file is kept and stays open rather than
            // being replaced.
            rc = impl_->getMcaDbInitialized(initialized);
            if (rc != 0) {
                LOG_ERROR("getMcaDbInitialized:%d", rc);
                return rc;
            }
            if (!initialized) {
                populate = needPhotoUpdate = needAlbumUpdate = true;
            }
            return 0;
        }
    }

    LOG_INFO("Replacing corrupt/outdated mcaDB file %s", path.c_str());
    // The connection must go before its files are unlinked. Left open, it would also make openDB
    // below answer that this path is already open instead of creating the new file.
    closeDB();
    if (remove) {
        // The write-ahead log and its shared-memory index belong to the file
        // they replace. A process that still has the old file open keeps
        // using that index: left behind, it would be shared by two different
        // databases and break the reads of one.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            // The empty suffix stands for the database file itself. The other two often don't
            // exist, so ENOENT is no failure.
            const std::string p = path + suffix;
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
                LOG_WARN("Failure to unlink %s, %d", p.c_str(), -errno);
            }
        }
    }
    int rc = impl_->openDB(path);
    if (rc != 0) {
        LOG_ERROR("Opening DB %s, %d", path.c_str(), rc);
        closeDB();
        return rc;
    }
    rc = impl_->initTables();
    if (rc != 0) {
        LOG_ERROR("Init Tables for %s, %d", path.c_str(), rc);
        return rc;
    }
    // Written last, as the mark that the tables are complete. It leaves initialized NULL, so later
    // opens go on asking for a full load until setMcaDbInitialized is called with a nonzero value.
    rc = insertMcaDbVersion(userId, kSchemaVersion);
    if (rc != 0) {
        LOG_ERROR("Cannot set manifest file format version: %s to version %" PRIu64 ", err:%d", path.c_str(),
                  kSchemaVersion, rc);
        return rc;
    }
    populate = true;
    needPhotoUpdate = needAlbumUpdate = false;
    return 0;
}

// IMMEDIATE takes the write lock at once, so a competing writer makes this call fail rather than a
// store halfway through. SQLite doesn't nest transactions: a second call before a commit or
// rollback is an error.
int McaControlDB::beginTransaction()
{
    return impl_->exec("BEGIN IMMEDIATE", "beginTransaction");
}

int McaControlDB::commitTransaction()
{
    return impl_->exec("COMMIT", "commitTransaction");
}

int McaControlDB::rollbackTransaction()
{
    return impl_->exec("ROLLBACK", "rollbackTransaction");
}

int McaControlDB::insertMcaDbVersion(uint64_t userId, uint64_t version)
{
    // The version table has one row, with id 1. Replacing it removes the old row, so initialized,
    // which isn't listed here, goes back to NULL; setMcaDbInitialized therefore has to come after
    // this call.
    Statement s(impl_->db, "INSERT OR REPLACE INTO version (id,user_id,mca_schema_version) VALUES (?, ?, ?)",
                "insertMcaDbVersion");
    return s.bind(int64_t{1}).bind(userId).bind(version).run();
}

int McaControlDB::setMcaDbInitialized(int initialized)
{
    // An UPDATE that matches no row still succeeds, so this needs the row from insertMcaDbVersion
    // to have an effect. Any nonzero argument is stored as 1.
    Statement s(impl_->db, "UPDATE version SET initialized=? WHERE id=1", "setMcaDbInitialized");
    return s.bind(int64_t{initialized ? 1 : 0}).run();
}

int McaControlDB::getCloudPcIds(std::vector<uint64_t>& deviceIds)
{
    deviceIds.clear();
    // Servers are found through their collection rows, so one whose objects were stored without an
    // updateCollection call isn't listed.
    Statement s(impl_->db, "SELECT DISTINCT cloud_pc_id FROM collections", "getCloudPcIds");
    while (s.step()) {
        if (s.columnType(0) != SQLITE_INTEGER) {
            LOG_ERROR("Bad column type index:%d", 0);
            // Ids read before the bad row stay in the vector, so callers should look at the result
            // before using it.
            s.fail(CCD_ERROR_DB_COLUMN_TYPE);
            break;
        }
        deviceIds.push_back(static_cast<uint64_t>(s.columnInt(0)));
    }
    return s.finalize();
}

int McaControlDB::getCollections(uint64_t deviceId, int catalogType, std::map<std::string, uint64_t>& collections)
{
    collections.clear();
    Statement s(impl_->db, "SELECT collection_id, timestamp FROM collections WHERE cloud_pc_id=? AND catalog_type=?",
                "getCollections");
    s.bind(deviceId).bind(int64_t{catalogTypeToInt(catalogType)});
    while (s.step()) {
        // bad is the index of the first column with the wrong type, or -1 if both are right: a
        // text id with a text timestamp gives 1.
        int bad = s.columnType(0) != SQLITE_TEXT ? 0 : s.columnType(1) != SQLITE_INTEGER ? 1 : -1;
        if (bad >= 0) {
            LOG_ERROR("Bad column type index:%d", bad);
            s.fail(CCD_ERROR_DB_COLUMN_TYPE);
            break;
        }
        collections[s.columnText(0)] = static_cast<uint64_t>(s.columnInt(1));
    }
    return s.finalize();
}

int McaControlDB::updateCollection(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                   uint64_t timestamp)
{
    // The row is keyed by server and collection id, so a second call for the same pair replaces
    // timestamp and type instead of adding a row. The placeholders follow the column list here,
    // which is not the order of the method's parameters.
    Statement s(impl_->db,
                "INSERT OR REPLACE INTO collections (collection_id,timestamp,cloud_pc_id,catalog_type) VALUES (?,?,?,?)",
                "updateCollection");
    return s.bind(collectionId).bind(timestamp).bind(deviceId).bind(int64_t{catalogTypeToInt(catalogType)}).run();
}

// Deletes the rows of one collection of one media server from its type's
// tables, with the photo relations of its photos and albums.
int McaControlDB::deleteCollection(uint64_t deviceId, int catalogType, const std::string& collectionId)
{
    int type = catalogTypeToInt(catalogType);
    // An unknown type has no tables to clear, so nothing is deleted, not even the collection row,
    // and the call reports success.
    if (type < 0) {
        return 0;
    }
    // Unused slots stay null and end the loop below, so statements must fill the array from the
    // front without gaps.
    const char* ops[4] = {};
    switch (type) {
    case MCA_CATALOG_MUSIC:
        ops[0] = "DELETE FROM music_tracks WHERE cloud_pc_id_ref=? AND collection_id_ref=?";
        ops[1] = "DELETE FROM music_albums WHERE cloud_pc_id_ref=? AND collection_id_ref=?";
        break;
    case MCA_CATALOG_PHOTO:
        // Has to run first: its subqueries find the collection's photos and albums in the tables
        // that the next two statements empty. The numbered parameters let one value serve in
        // several places, so the two binds in the loop fit this statement as well as the plain
        // ones.
        ops[0] = "DELETE FROM photos_albums_relation WHERE cloud_pc_id_ref=?1 AND (object_id IN (SELECT object_id "
                 "FROM photos WHERE cloud_pc_id_ref=?1 AND collection_id_ref=?2) OR album_id_ref IN (SELECT "
                 "object_id FROM photo_albums WHERE cloud_pc_id_ref=?1 AND collection_id_ref=?2))";
        ops[1] = "DELETE FROM photos WHERE cloud_pc_id_ref=? AND collection_id_ref=?";
        ops[2] = "DELETE FROM photo_albums WHERE cloud_pc_id_ref=? AND collection_id_ref=?";
        break;
    // Only video can get here, as catalogTypeToInt has already turned away unknown types.
    default:
        ops[0] = "DELETE FROM videos WHERE cloud_pc_id_ref=? AND collection_id_ref=?";
        break;
    }
    int err = 0;
    for (const char* sql : ops) {
        if (sql == nullptr) {
            break;
        }
        Statement s(impl_->db, sql, "deleteCollection");
        int rc = s.bind(deviceId).bind(collectionId).run();
        if (rc != 0) {
            LOG_ERROR("delete objects for %s @ %" PRIx64 " error:%d", collectionId.c_str(), deviceId, rc);
            // One failure doesn't stop the rest; the last error is kept. The collection row is
            // deleted in any case, and an error from that takes precedence, so a caller who wants
            // the rows back after an error needs a transaction to roll back.
            err = rc;
        }
    }
    Statement s(impl_->db, "DELETE FROM collections WHERE cloud_pc_id=? AND collection_id=? AND catalog_type=?",
                "deleteCollection");
    int rc = s.bind(deviceId).bind(collectionId).bind(int64_t{type}).run();
    return rc != 0 ? rc : err;
}

int McaControlDB::getCollectionEntriesKey(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                          std::vector<McaCollectionEntryKey>& entries)
{
    entries.clear();
    auto tables = tablesOf(catalogType);
    if (!tables) {
        LOG_ERROR("Should never happen:%d", catalogType);
        return sqliteError(SQLITE_ERROR);
    }
    // Albums are entries too, so that albums gone from the file go with it;
    // a photo collection's album derived from the collection itself is
    // rewritten on every load and stays.
    std::string sql = std::string("SELECT object_id FROM ") + tables->items +
                      " WHERE cloud_pc_id_ref=?1 AND collection_id_ref=?2";
    if (tables->albums != nullptr) {
        // UNION drops duplicates, so an id found in both tables is listed once. The last condition
        // leaves out the album whose id equals the collection's: for collection c1000 that is the
        // album c1000 written by generatePhotoAlbum2Db.
        sql += std::string(" UNION SELECT object_id FROM ") + tables->albums +
               " WHERE cloud_pc_id_ref=?1 AND collection_id_ref=?2 AND object_id<>?2";
    }
    Statement s(impl_->db, sql.c_str(), "getCollectionEntriesKey");
    s.bind(deviceId).bind(collectionId);
    while (s.step()) {
        if (s.columnType(0) != SQLITE_TEXT) {
            continue; // the stores never write one; a damaged row is skipped
        }
        entries.push_back(McaCollectionEntryKey{s.columnText(0), deviceId, collectionId});
    }
    return s.finalize();
}

int McaControlDB::deleteCollectionEntries(uint64_t deviceId, const std::string& collectionId,
                                          const std::string& objectId, int catalogType)
{
    auto tables = tablesOf(catalogType);
    if (!tables) {
        LOG_ERROR("Should never happen:%d", catalogType);
        return sqliteError(SQLITE_ERROR);
    }
    std::vector<std::string> statements;
    if (catalogType == MCA_CATALOG_PHOTO) {
        // Comes first because the subquery needs the album's row, which the loop below then
        // deletes. The entry may be a photo or an album, so relations are matched on either side.
        statements.push_back("DELETE FROM photos_albums_relation WHERE cloud_pc_id_ref=?1 AND (object_id=?3 OR "
                             "album_id_ref IN (SELECT object_id FROM photo_albums WHERE cloud_pc_id_ref=?1 AND "
                             "collection_id_ref=?2 AND object_id=?3))");
    }
    // The caller doesn't say whether the id is an item or an album, so both tables are tried;
    // deleting where nothing matches is not an error.
    for (const char* table : {tables->items, tables->albums}) {
        if (table != nullptr) {
            statements.push_back(std::string("DELETE FROM ") + table +
                                 " WHERE cloud_pc_id_ref=?1 AND collection_id_ref=?2 AND object_id=?3");
        }
    }
    for (const auto& sql : statements) {
        Statement s(impl_->db, sql.c_str(), "deleteCollectionEntries");
        int rc = s.bind(deviceId).bind(collectionId).bind(objectId).run();
        // Stops at the first failure, unlike deleteCollection and deleteCatalog, which carry on.
        // Statements already run are undone only if the caller rolls back.
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int McaControlDB::deleteCatalog(uint64_t deviceId)
{
    int err = 0;
    // No order matters among these, as each table, the relations included, carries the server's id
    // and needs no subquery. A failed statement is logged and the rest still run.
    for (const char* sql : {"DELETE FROM music_tracks WHERE cloud_pc_id_ref=?",
                            "DELETE FROM music_albums WHERE cloud_pc_id_ref=?",
                            "DELETE FROM videos WHERE cloud_pc_id_ref=?", "DELETE FROM photos WHERE cloud_pc_id_ref=?",
                            "DELETE FROM photo_albums WHERE cloud_pc_id_ref=?",
                            "DELETE FROM photos_albums_relation WHERE cloud_pc_id_ref=?"}) {
        Statement s(impl_->db, sql, "deleteCatalog");
        int rc = s.bind(deviceId).run();
        if (rc != 0) {
            LOG_ERROR("deleteCatalog %s:%d", sql, rc);
            err = rc;
        }
    }
    Statement s(impl_->db, "DELETE FROM collections WHERE cloud_pc_id=?", "deleteCatalog");
    int rc = s.bind(deviceId).run();
    return rc != 0 ? rc : err;
}

// The payload that is set picks the table; the first match in the order below wins. The row is
// keyed by object id and server, so storing an object again replaces it, even if it came from
// another collection. Columns not set in the new object don't keep their old values.
int McaControlDB::updateContentDirectoryObject(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                               const media_metadata::ContentDirectoryObject& o)
{
    (void)catalogType;
    const int64_t source = o.media_source();
    if (o.has_music_track()) {
        const auto& t = o.music_track();
        Statement s(impl_->db,
                    "INSERT OR REPLACE INTO music_tracks (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                    "absolute_path,title,artist,album_id_ref,album_name,album_artist,track_number,genre,duration_sec,"
                    "file_size,file_format,date_time,date_time_updated,checksum,length,composer,disk_number,year) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                    "updateMusicTrack");
        // Values are bound by position, so these chains must follow the column list above, where
        // file_format stands before date_time, and not the order in the table definition. Adding a
        // column means changing the list, the question marks and the chain together.
        s.bind(o.object_id()).bind(deviceId).bind(collectionId).bind(source);
        // These four are bound without asking whether they are set, so an unset one is stored as
        // the field's default. The fields passed through bindIf end up NULL when absent.
        s.bind(t.absolute_path()).bind(t.title()).bind(t.artist()).bind(t.album_id());
        s.bindIf(t.has_album_name(), t.album_name()).bindIf(t.has_album_artist(), t.album_artist());
        s.bindIf(t.has_track_number(), int64_t{t.track_number()}).bindIf(t.has_genre(), t.genre());
        s.bindIf(t.has_duration_sec(), t.duration_sec()).bindIf(t.has_file_size(), t.file_size());
        s.bindIf(t.has_file_format(), t.file_format()).bindIf(t.has_date_time(), t.date_time());
        s.bindIf(t.has_date_time_updated(), t.date_time_updated()).bindIf(t.has_checksum(), t.checksum());
        s.bindIf(t.has_length(), t.length()).bindIf(t.has_composer(), t.composer());
        s.bindIf(t.has_disk_number(), t.disk_number()).bindIf(t.has_year(), t.year());
        return s.run();
    }
    if (o.has_music_album()) {
        const auto& a = o.music_album();
        Statement s(impl_->db,
                    "INSERT OR REPLACE INTO music_albums (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                    "album_name,album_artist,album_thumbnail) VALUES (?,?,?,?,?,?,?)",
                    "updateMusicAlbum");
        s.bind(o.object_id()).bind(deviceId).bind(collectionId).bind(source).bind(a.album_name());
        s.bindIf(a.has_album_artist(), a.album_artist()).bindIf(a.has_album_thumbnail(), a.album_thumbnail());
        return s.run();
    }
    if (o.has_video_item()) {
        const auto& v = o.video_item();
        Statement s(impl_->db,
                    "INSERT OR REPLACE INTO videos (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                    "absolute_path,title,thumbnail,album_name,duration_sec,file_size,date_time,file_format,"
                    "date_time_updated) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                    "updateVideo");
        s.bind(o.object_id()).bind(deviceId).bind(collectionId).bind(source);
        s.bind(v.absolute_path()).bind(v.title()).bindIf(v.has_thumbnail(), v.thumbnail()).bind(v.album_name());
        s.bindIf(v.has_duration_sec(), v.duration_sec()).bindIf(v.has_file_size(), v.file_size());
        s.bindIf(v.has_date_time(), v.date_time()).bindIf(v.has_file_format(), v.file_format());
        s.bindIf(v.has_date_time_updated(), v.date_time_updated());
        return s.run();
    }
    if (o.has_image_item()) {
        // Photos have a method of their own because they write two tables: the photo row and its
        // album relation.
        return impl_->updatePhoto(deviceId, collectionId, o);
    }
    if (o.has_image_album()) {
        return updatePhotoAlbum(deviceId, collectionId, o);
    }
    // Reached when none of the five payloads is set; nothing has been written by then.
    LOG_ERROR("Not a valid CDO");
    return CCD_ERROR_MCA_BAD_OBJECT;
}

int McaControlDB::Impl::updatePhoto(uint64_t deviceId, const std::string& collectionId,
                                    const media_metadata::ContentDirectoryObject& o)
{
    const auto& p = o.image_item();
    Statement s(db,
                "INSERT OR REPLACE INTO photos (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                "absolute_path,title,thumbnail,album_name,file_size,date_time,file_format,date_time_updated,"
                "dimensions,orientation,comp_id,special_format_flag) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                "updatePhoto");
    s.bind(o.object_id()).bind(deviceId).bind(collectionId).bind(int64_t{o.media_source()});
    s.bind(p.absolute_path()).bind(p.title()).bindIf(p.has_thumbnail(), p.thumbnail()).bind(p.album_name());
    s.bindIf(p.has_file_size(), p.file_size()).bindIf(p.has_date_time(), p.date_time());
    s.bindIf(p.has_file_format(), p.file_format()).bindIf(p.has_date_time_updated(), p.date_time_updated());
    s.bindIf(p.has_dimensions(), p.dimensions());
    // Whole turns are dropped, so 450 is stored as 90 and 360 as 0. An absent orientation stays
    // NULL, which keeps it apart from 0.
    s.bindIf(p.has_orientation(), int64_t{p.orientation() % 360u});
    s.bindIf(p.has_comp_id(), p.comp_id());
    // Unlike the other optional fields, an absent flag is stored as 0, so rows written here never
    // hold NULL in this column.
    s.bind(int64_t{p.has_special_format_flag() ? p.special_format_flag() : 0u});
    int rc = s.run();
    if (rc != 0) {
        return rc;
    }
    // A photo that names no album goes to the one derived from its collection, whose object id is
    // the collection id: a photo in c1000 is related to album c1000. That album's row is written
    // separately, by generatePhotoAlbum2Db. If this step fails, the photo row is already stored.
    return replacePhotoRelation(deviceId, o.object_id(), p.has_album_id() ? p.album_id() : collectionId);
}

// A photo written again belongs to the album it names now, not to its
// earlier ones as well.
int McaControlDB::Impl::replacePhotoRelation(uint64_t deviceId, const std::string& objectId,
                                             const std::string& albumId)
{
    // The delete is needed because the album id is part of the key: replacing alone would add a
    // second row when the album changes. A photo moved from c1000 to c1001 loses its c1000 row
    // here and gets the c1001 row below.
    Statement d(db, "DELETE FROM photos_albums_relation WHERE cloud_pc_id_ref=? AND object_id=?", "updatePhoto");
    int rc = d.bind(deviceId).bind(objectId).run();
    if (rc != 0) {
        return rc;
    }
    Statement s(db, "INSERT OR REPLACE INTO photos_albums_relation(object_id, album_id_ref, cloud_pc_id_ref) VALUES "
                    "(?,?,?)",
                "updatePhotoAlbumRelation");
    return s.bind(objectId).bind(albumId).bind(deviceId).run();
}

// Adds a relation and leaves the photo's others in place, so it can put one photo in several
// albums. Storing the photo again through updateContentDirectoryObject reduces them to one.
int McaControlDB::updatePhotoAlbumRelation(uint64_t deviceId, const std::string& objectId, const std::string& albumId)
{
    Statement s(impl_->db,
                "INSERT OR REPLACE INTO photos_albums_relation(object_id, album_id_ref, cloud_pc_id_ref) VALUES (?,?,?)",
                "updatePhotoAlbumRelation");
    return s.bind(objectId).bind(albumId).bind(deviceId).run();
}

int McaControlDB::updatePhotoAlbum(uint64_t deviceId, const std::string& collectionId,
                                   const media_metadata::ContentDirectoryObject& album)
{
    // updateContentDirectoryObject has made this check already; it matters for callers who come
    // here directly.
    if (!album.has_image_album()) {
        LOG_ERROR("Not a photo album:%s", album.object_id().c_str());
        return CCD_ERROR_MCA_BAD_OBJECT;
    }
    const auto& a = album.image_album();
    Statement s(impl_->db,
                "INSERT OR REPLACE INTO photo_albums (object_id,cloud_pc_id_ref,collection_id_ref,media_source,"
                "album_name,timestamp,album_thumbnail) VALUES (?,?,?,?,?,?,?)",
                "updatePhotoAlbum");
    s.bind(album.object_id()).bind(deviceId).bind(collectionId).bind(int64_t{album.media_source()});
    // The timestamp is bound before the thumbnail, as in the statement's column list; the table
    // definition has them the other way round.
    s.bind(a.album_name()).bind(a.timestamp()).bindIf(a.has_album_thumbnail(), a.album_thumbnail());
    return s.run();
}

int McaControlDB::generatePhotoAlbum2Db(uint64_t deviceId, int catalogType, const std::string& collectionId,
                                        const std::string& albumName, const std::string& thumbnail,
                                        uint64_t timestamp)
{
    (void)catalogType;
    media_metadata::ContentDirectoryObject album;
    // Using the collection id as the album's id ties the two together: photos without an album id
    // already point to it, a repeated call replaces the same row, and getCollectionEntriesKey can
    // recognise the album and leave it out.
    album.set_object_id(collectionId);
    album.set_media_source(media_metadata::MEDIA_SOURCE_1);
    auto* a = album.mutable_image_album();
    a->set_album_name(albumName);
    a->set_album_thumbnail(thumbnail);
    a->set_timestamp(timestamp);
    LOG_INFO("add album:%s oid:%s collectionId:%s ", albumName.c_str(), collectionId.c_str(), collectionId.c_str());
    int rc = updatePhotoAlbum(deviceId, collectionId, album);
    if (rc != 0) {
        LOG_ERROR("Add photo album failed! collectinId: %s", collectionId.c_str());
    }
    return rc;
}
