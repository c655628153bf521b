/*
 * Tests McaControlDB against real SQLite files in a temporary directory: opening, replacing and
 * upgrading them, keeping rows consistent on update and delete, rejecting badly typed rows, and
 * surviving a crash during a load. The fixture owns the directory and offers sql(), a separate
 * connection that seeds files and reads back what McaControlDB wrote, so results are judged from
 * the file itself. Two of the tests run tables of cases and wipe the directory before each case.
 * Helpers imitate files of older schema versions, logs left by a crash and a second process that
 * still has the file open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ccd_error.h"
#include "faults.h"
#include "media_catalog.h"
#include "sqlite_faults.h"

namespace fs = std::filesystem;
using media_metadata::ContentDirectoryObject;

namespace {

// 42 in decimal: the hex form gives the file name 2a.metadb2 that path() returns, and the decimal
// form appears in the expected version row.
constexpr uint64_t kUser = 0x2a;
// 170 in decimal, which the SQL texts below write out as a literal; the 171 in expected results is
// kPc + 1. Change them together.
constexpr uint64_t kPc = 0xaa;

class McaControlDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test, but the VFS is installed once per process. It has to be
        // there before the first open, because SQLite binds a connection to its VFS at that
        // moment.
        static bool installed = false;
        if (!installed) {
            zaz::faults::InstallSqliteFaultVfs();
            installed = true;
        }
        // The process id and the test name keep concurrent runs apart; remove_all then clears what
        // an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("mca_db_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Fits a catalogue opened for kUser only. A test that opens one for another user, such as 31,
    // cannot check it through path() or sql().
    std::string path() const { return (dir_ / "2a.metadb2").string(); }

    // Runs statements on the file through a connection of its own; the
    // first column of every row, joined by ",".
    std::string sql(const std::string& text) const
    {
        sqlite3* db = nullptr;
        // EXPECT and not ASSERT here and below: a fatal assertion returns void, which a function
        // returning a string cannot do.
        EXPECT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        std::string out;
        char* msg = nullptr;
        // The callback runs for the rows of each statement in the text and appends them all to one
        // string: columns are joined by ",", a row ends with "|", and a null value becomes the
        // word NULL. Two rows (p1, a1) and (p2, null) give "p1,a1|p2,NULL|" before the trim below.
        int rc = sqlite3_exec(
            db, text.c_str(),
            [](void* o, int n, char** v, char**) {
                auto* s = static_cast<std::string*>(o);
                for (int i = 0; i < n; i++) {
                    *s += (s->empty() || s->back() == '|' ? "" : ",");
                    *s += v[i] ? v[i] : "NULL";
                }
                *s += "|";
                // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
                return 0;
            },
            &out, &msg);
        EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << text;
        sqlite3_free(msg);
        sqlite3_close(db);
        // Drops the "|" after the last row. Statements that return no rows leave the string empty,
        // and pop_back on an empty string is undefined.
        if (!out.empty()) {
            out.pop_back();
        }
        return out;
    }

    // Two more collections, committed to the file's write-ahead log alone:
    // the files are copied while the writer still has them open (before any
    // checkpoint) and put back after it closed, as a killed engine leaves them.
    void leaveLogOfAnEngineThatStopped() const
    {
        // Needs a file made by olderFile: its row c1 and the two inserted here make the three
        // collections counted below. With automatic checkpoints off, the new rows stay in the log
        // until the connection closes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "INSERT INTO collections VALUES (170,'c2',2,6),(170,'c3',2,7);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const fs::path kept = dir_ / "kept";
        fs::create_directories(kept);
        // The three files belong together: the log holds the rows and the -shm file is its index.
        // They must be copied before the close, since the last connection to close checkpoints the
        // log and deletes it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::copy_file(path() + suffix, kept / (std::string("2a.metadb2") + suffix));
        }
        ASSERT_GT(fs::file_size(path() + "-wal"), 0u);
        // This close folds c2 and c3 into the file at path(), which is why the kept copies have to
        // replace it afterwards.
        sqlite3_close(db);
        // The copies read as the file with its log: three collections.
        ASSERT_EQ(sqlite3_open((kept / "2a.metadb2").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM collections", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 3);
        // A statement that is still open would make sqlite3_close fail with SQLITE_BUSY.
        sqlite3_finalize(count);
        // Copied again before that connection closes and folds the log in.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            // The main file still exists, now with the log folded in, so it has to be overwritten;
            // without that option copy_file reports an error.
            fs::copy_file(kept / (std::string("2a.metadb2") + suffix), path() + suffix,
                          fs::copy_options::overwrite_existing);
        }
        sqlite3_close(db);
        fs::remove_all(kept);
        // Proves that the case starts with a log that has content. An ASSERT here ends this helper
        // only, not the test that called it.
        ASSERT_GT(fs::file_size(path() + "-wal"), 0u);
    }

    fs::path dir_;
};

// The three outputs of createOrOpenMetadataDB in the order of its parameters, so that a case can
// state them as one value such as {true, false, false}.
struct Flags {
    bool populate, photo, album;
    bool operator==(const Flags&) const = default;
};

// A file in the shape an older engine left: its version row and the tables
// of that version (10: no initialized column, no photo columns of 11, no
// album tables).
std::string olderFile(int version, uint64_t user)
{
    // Versions below 11 all get the same shape, so 9 and 10 differ only in the number stored in
    // the version row.
    std::string s = "CREATE TABLE version (id INTEGER PRIMARY KEY,user_id INTEGER,mca_schema_version INTEGER";
    s += version >= 11 ? ",initialized INTEGER);" : ");";
    s += "CREATE TABLE collections (cloud_pc_id INTEGER,collection_id TEXT,catalog_type INTEGER,timestamp INTEGER,"
         "PRIMARY KEY(cloud_pc_id, collection_id));"
         "CREATE TABLE photos (object_id TEXT,cloud_pc_id_ref INTEGER,collection_id_ref TEXT,media_source INTEGER,"
         "absolute_path TEXT,title TEXT,thumbnail TEXT,album_name TEXT,file_size INTEGER,date_time INTEGER,"
         "file_format TEXT,date_time_updated INTEGER,dimensions TEXT,orientation INTEGER";
    // These two columns come last in photos, so the name of the table's last column tells whether
    // a file has them: orientation before version 11, special_format_flag from 11 on.
    s += version >= 11 ? ",comp_id TEXT,special_format_flag INTEGER" : "";
    s += ",PRIMARY KEY(object_id, cloud_pc_id_ref));";
    s += "INSERT INTO collections VALUES (170,'c1',2,5);";
    // The columns are named because the table has three or four of them. Where initialized exists
    // it stays NULL until a case sets it.
    s += "INSERT INTO version (id,user_id,mca_schema_version) VALUES (1," + std::to_string(user) + "," +
         std::to_string(version) + ");";
    return s;
}

enum class Logs {
    None,
    Garbage, // -wal and -shm files beside the file that SQLite cannot read
    Crashed, // the real log of the file, rows committed only in it, left as a crash leaves it
    Held,    // the same log, still open in another process (an engine that has not yet ended)
};

// Another process with the catalogue open in WAL mode and rows in its log,
// until the object ends. It reads its rows again before it ends: the file
// it has open must stay whole whatever the replacing process did.
class OtherProcessHolding {
public:
    explicit OtherProcessHolding(const std::string& path)
    {
        // Two pipes set the order: the child writes to ready once its rows are in the log, then
        // blocks on done until the destructor writes there.
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // Flushed before the fork so that the child does not inherit buffered output of the
        // parent.
        fflush(stdout);
        fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            sqlite3* db = nullptr;
            char c = 'r';
            // A failure here is kept in ok and not reported at once: the child still sends its
            // ready byte, so the parent goes on, and the failure shows in the exit status.
            int ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                     sqlite3_exec(db,
                                  "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                  "INSERT INTO collections VALUES (170,'c2',2,6),(170,'c3',2,7);",
                                  nullptr, nullptr, nullptr) == SQLITE_OK;
            if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) {
                // _exit skips the exit handlers and static destructors, which belong to the
                // parent's test run. Status 2 means a pipe failed, 1 that SQLite failed or the
                // rows were not the expected three.
                _exit(2);
            }
            sqlite3_stmt* count = nullptr;
            ok = ok && sqlite3_prepare_v2(db, "SELECT count(*) FROM collections", -1, &count, nullptr) == SQLITE_OK &&
                 sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == 3;
            sqlite3_finalize(count);
            sqlite3_close(db);
            _exit(ok ? 0 : 1);
        }
        // With the parent's copy of the write end closed, a child that dies before it is ready
        // makes the read below return 0 instead of blocking for ever.
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1) << "the other process did not start";
        close(ready[0]);
    }
    ~OtherProcessHolding()
    {
        // Still -1 when a pipe or the fork failed; there is then no child to wake or wait for.
        if (pid_ <= 0) {
            return;
        }
        char c = 'd';
        EXPECT_EQ(write(done_, &c, 1), 1);
        close(done_);
        int status = -1;
        // Waiting reaps the child and makes sure its connection has ended before the next case
        // wipes the directory.
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process lost its rows: " << status;
    }
    // The object owns a process and a descriptor; a copy would signal and wait for the same child
    // twice.
    OtherProcessHolding(const OtherProcessHolding&) = delete;
    OtherProcessHolding& operator=(const OtherProcessHolding&) = delete;

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

TEST_F(McaControlDbTest, OpensCreatesReplacesAndUpgrades)
{
    struct Case {
        const char* name;
        std::string setup; // statements on a file made before the open; empty: no file
        Logs logs;
        Flags flags;
        // Whether the open ends with a fresh, empty catalogue. It is also true for "none", where
        // there was no file to replace, because the same checks apply.
        bool replaced;
        std::string columnsAfter; // photos' last column
        // Five unless a case says otherwise. Version 13 is newer than the 12 written here and is
        // left alone, so it keeps the three tables olderFile made and gets no album tables.
        const char* tables = "5";  // of the five the test looks for
    };
    using enum Logs;
    // populate is false just in the two cases whose row has initialized=1. photo is true for
    // version 10 alone, which lacks the two photo columns, and album is true for 10 and 11, which
    // lack the album tables.
    const Case cases[] = {
        {"none", "", None, {true, false, false}, true, "special_format_flag"},
        {"version 9", olderFile(9, kUser), Garbage, {true, false, false}, true, "special_format_flag"},
        {"another user", olderFile(11, 7), Garbage, {true, false, false}, true, "special_format_flag"},
        {"no version row", olderFile(11, kUser) + "DELETE FROM version;", Garbage, {true, false, false}, true,
         "special_format_flag"},
        {"version 9 with its log", olderFile(9, kUser), Crashed, {true, false, false}, true, "special_format_flag"},
        {"version 9 held open elsewhere", olderFile(9, kUser), Held, {true, false, false}, true, "special_format_flag"},
        {"version 10", olderFile(10, kUser), None, {true, true, true}, false, "special_format_flag"},
        {"version 11", olderFile(11, kUser) + "UPDATE version SET initialized=1;", None, {false, false, true}, false,
         "special_format_flag"},
        {"version 13", olderFile(11, kUser) + "UPDATE version SET mca_schema_version=13, initialized=1;", None,
         {false, false, false}, false, "special_format_flag", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (!c.setup.empty()) {
            // The connection in sql() creates the file. With no setup it is not called, and the
            // open below finds an empty directory.
            sql(c.setup);
        }
        if (c.logs == Garbage) {
            for (const char* suffix : {"-wal", "-shm"}) {
                std::FILE* f = std::fopen((path() + suffix).c_str(), "w");
                std::fputs("old", f);
                std::fclose(f);
            }
        } else if (c.logs == Crashed) {
            leaveLogOfAnEngineThatStopped();
        }
        // Declared before db, so it is destroyed after it: the other process counts its rows again
        // once both opens below are done.
        std::unique_ptr<OtherProcessHolding> holder;
        if (c.logs == Held) {
            holder = std::make_unique<OtherProcessHolding>(path());
        }
        McaControlDB db;
        Flags f{};
        ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, f.populate, f.photo, f.album), 0);
        EXPECT_EQ(f, c.flags);
        EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('version','collections',"
                      "'photos','photo_albums','photos_albums_relation')"),
                  c.tables);
        EXPECT_EQ(sql("SELECT name FROM pragma_table_info('photos') ORDER BY cid DESC LIMIT 1"), c.columnsAfter);
        // olderFile puts one collection in the file, so 1 shows that the old content was kept and
        // 0 that a new file took its place.
        EXPECT_EQ(sql("SELECT count(*) FROM collections"), c.replaced ? "0" : "1");
        if (c.replaced) {
            EXPECT_EQ(sql("SELECT id,user_id,mca_schema_version,initialized FROM version"), "1,42,12,NULL");
            // The name filter leaves out the indexes SQLite makes itself for primary keys, which
            // are called sqlite_autoindex_ and so on.
            EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                          "'sqlite_%'"),
                      "13");
            struct stat st;
            ASSERT_EQ(::stat(path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // Opening again is quiet: the migration steps find their work done.
        db.closeDB();
        Flags again{};
        ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, again.populate, again.photo, again.album), 0);
        EXPECT_EQ(sql("SELECT count(*) FROM collections"), c.replaced ? "0" : "1");
    }
}

TEST_F(McaControlDbTest, OpenOfTheOpenPathIsRefusedAndFileNameIsShortHex)
{
    McaControlDB db;
    bool p, ph, a;
    ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), 31, p, ph, a), 0);
    // The name is the user id in lower-case hex without padding: 31 gives 1f.
    EXPECT_TRUE(fs::exists(dir_ / "1f.metadb2"));
    ASSERT_EQ(db.setMcaDbInitialized(1), 0);
    // The second open reuses the connection; the file is initialised now.
    ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), 31, p, ph, a), 0);
    EXPECT_FALSE(p);
    // Writing the version again clears the flag.
    ASSERT_EQ(db.insertMcaDbVersion(31, 12), 0);
    ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), 31, p, ph, a), 0);
    EXPECT_TRUE(p);
}

ContentDirectoryObject photo(const std::string& id, const char* albumId = nullptr, uint32_t orientation = 0)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    auto* p = o.mutable_image_item();
    p->set_absolute_path("/p/" + id);
    p->set_title(id);
    p->set_album_name("Album");
    p->set_date_time(1);
    // A null id leaves the field unset, which is not the same as an empty id; the first update
    // case depends on it.
    if (albumId) {
        p->set_album_id(albumId);
    }
    // The value is passed on unreduced: the case that gives 450 expects 90 in the table, which is
    // 450 - 360.
    if (orientation) {
        p->set_orientation(orientation);
    }
    return o;
}

ContentDirectoryObject album(const std::string& id)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    o.mutable_image_album()->set_album_name("A " + id);
    return o;
}

ContentDirectoryObject track(const std::string& id)
{
    ContentDirectoryObject o;
    o.set_object_id(id);
    auto* t = o.mutable_music_track();
    t->set_absolute_path("/m/" + id);
    t->set_title(id);
    t->set_artist("x");
    t->set_album_id("al");
    // Negative on purpose of the check: the track case expects -3 back, so the sign has to survive
    // storage. Genre is left unset and is expected as NULL.
    t->set_track_number(-3);
    return o;
}

TEST_F(McaControlDbTest, UpdatesAndDeletesKeepTheCatalogueConsistent)
{
    struct Case {
        const char* name;
        // Gets a newly created catalogue, so a case sees no rows but its own.
        std::function<void(McaControlDB&)> run;
        const char* query;
        // In the format of sql(): "," between columns, "|" between rows, and the rows of several
        // statements in a row.
        const char* expected;
    };
    const Case cases[] = {
        {"photo without album id relates to its collection and derived album",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1")), 0);
             // The derived album takes the collection id as its object id. The photo has no album
             // id, so its relation points to c1 too, and the two rows meet.
             EXPECT_EQ(db.generatePhotoAlbum2Db(kPc, 2, "c1", "Album", "t.jpg", 9), 0);
         },
         "SELECT 'r',object_id,album_id_ref FROM photos_albums_relation; SELECT 'a',object_id,media_source,"
         "album_name,album_thumbnail,timestamp FROM photo_albums; SELECT 'p',special_format_flag FROM photos",
         "r,p1,c1|a,c1,1,Album,t.jpg,9|p,0"},
        {"album id that changes keeps one relation row",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a1")), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a2")), 0);
         },
         "SELECT object_id,album_id_ref FROM photos_albums_relation", "p1,a2"},
        {"orientation is kept below 360",
         [](McaControlDB& db) { EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a", 450)), 0); },
         "SELECT orientation FROM photos", "90"},
        {"a track and an image in one object is a track",
         [](McaControlDB& db) {
             ContentDirectoryObject o = track("t1");
             // Both items are now set. The expected 0 photos and one row t1 show that the track
             // wins and the image is not stored as well.
             o.mutable_image_item()->CopyFrom(photo("t1").image_item());
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 1, "m", o), 0);
         },
         "SELECT (SELECT count(*) FROM photos),object_id,track_number,genre FROM music_tracks", "0,t1,-3,NULL"},
        {"an object moving between collections is listed by the later one only",
         [](McaControlDB& db) {
             ContentDirectoryObject o;
             o.set_object_id("v");
             o.mutable_video_item()->set_absolute_path("/v");
             o.mutable_video_item()->set_title("v");
             o.mutable_video_item()->set_album_name("n");
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 3, "v1", o), 0);
             // The same object id again under v2: the row moves instead of doubling, so v1 lists
             // nothing and v2 lists one entry.
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 3, "v2", o), 0);
             std::vector<McaCollectionEntryKey> e1, e2;
             EXPECT_EQ(db.getCollectionEntriesKey(kPc, 3, "v1", e1), 0);
             EXPECT_EQ(db.getCollectionEntriesKey(kPc, 3, "v2", e2), 0);
             EXPECT_TRUE(e1.empty());
             // Guards the index below. It leaves the lambda only; the query of the case is still
             // checked.
             ASSERT_EQ(e2.size(), 1u);
             EXPECT_EQ(e2[0].objectId, "v");
         },
         "SELECT collection_id_ref FROM videos", "v2"},
        {"deleted collection without album rows loses its photos",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateCollection(kPc, 2, "c1", 5), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a1")), 0);
             // c2 never gets a row in collections, so the expected count is 0 once c1 is deleted,
             // while photo p2 and its relation to a2 remain.
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c2", photo("p2", "a2")), 0);
             EXPECT_EQ(db.deleteCollection(kPc, 2, "c1"), 0);
         },
         "SELECT object_id FROM photos UNION ALL SELECT album_id_ref FROM photos_albums_relation UNION ALL SELECT "
         "count(*) FROM collections",
         "p2|a2|0"},
        {"deleted collection with album rows loses photos, albums and relations",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a1")), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", album("a1")), 0);
             // The same ids under another cloud PC. These rows must survive, which shows that the
             // deletion is limited by PC and not just by collection and object id.
             EXPECT_EQ(db.updateContentDirectoryObject(kPc + 1, 2, "c1", photo("p1", "a1")), 0);
             EXPECT_EQ(db.deleteCollection(kPc, 2, "c1"), 0);
         },
         "SELECT 'p',cloud_pc_id_ref FROM photos UNION ALL SELECT 'r',cloud_pc_id_ref FROM photos_albums_relation "
         "UNION ALL SELECT 'a',count(*) FROM photo_albums",
         "p,171|r,171|a,0"},
        {"deleted cloud PC leaves no album or relation rows",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateCollection(kPc, 2, "c1", 5), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a1")), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", album("a1")), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 1, "m", track("t")), 0);
             // The query adds up the row counts of five tables; counts cannot be negative, so 0
             // means that each of them is empty.
             EXPECT_EQ(db.deleteCatalog(kPc), 0);
         },
         "SELECT (SELECT count(*) FROM photos)+(SELECT count(*) FROM photo_albums)+(SELECT count(*) FROM "
         "photos_albums_relation)+(SELECT count(*) FROM music_tracks)+(SELECT count(*) FROM collections)",
         "0"},
        {"stale album of a changed collection is listed and deleted with its relations",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", album("a1")), 0);
             EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p1", "a1")), 0);
             // Adds an album row c1 beside a1. The listing below returns a1 and p1, and after both
             // are deleted c1 is the one album left, with no relations.
             EXPECT_EQ(db.generatePhotoAlbum2Db(kPc, 2, "c1", "n", "", 1), 0);
             std::vector<McaCollectionEntryKey> e;
             EXPECT_EQ(db.getCollectionEntriesKey(kPc, 2, "c1", e), 0);
             ASSERT_EQ(e.size(), 2u); // the derived album is not an entry
             for (const auto& k : e) {
                 EXPECT_EQ(db.deleteCollectionEntries(kPc, "c1", k.objectId, 2), 0);
             }
         },
         "SELECT object_id FROM photo_albums UNION ALL SELECT count(*) FROM photos_albums_relation", "c1|0"},
        {"catalogue type 4 deletes nothing",
         [](McaControlDB& db) {
             EXPECT_EQ(db.updateCollection(kPc, 2, "c1", 5), 0);
             // The deletion reports success though it removes nothing, whereas listing the same
             // type returns an error.
             EXPECT_EQ(db.deleteCollection(kPc, 4, "c1"), 0);
             std::vector<McaCollectionEntryKey> e;
             EXPECT_EQ(db.getCollectionEntriesKey(kPc, 4, "c1", e), -17101);
         },
         "SELECT collection_id,timestamp FROM collections", "c1,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        McaControlDB db;
        bool p, ph, a;
        ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, p, ph, a), 0);
        c.run(db);
        // Read through a second connection while db is still open, so it sees what has been
        // committed and nothing held in an open transaction.
        EXPECT_EQ(sql(c.query), c.expected);
    }
}

TEST_F(McaControlDbTest, ReadsCollectionsAndRejectsBadRows)
{
    McaControlDB db;
    bool p, ph, a;
    ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, p, ph, a), 0);
    ASSERT_EQ(db.updateCollection(kPc, 2, "c1", 5), 0);
    ASSERT_EQ(db.updateCollection(kPc, 2, "c2", 6), 0);
    // Differs in both PC and type, so it must be missing from the listing for kPc and type 2, yet
    // its PC must appear among the ids.
    ASSERT_EQ(db.updateCollection(kPc + 1, 1, "m", 7), 0);
    std::map<std::string, uint64_t> cols;
    ASSERT_EQ(db.getCollections(kPc, 2, cols), 0);
    EXPECT_EQ(cols, (std::map<std::string, uint64_t>{{"c1", 5}, {"c2", 6}}));
    std::vector<uint64_t> pcs;
    ASSERT_EQ(db.getCloudPcIds(pcs), 0);
    // Compared as sets: the order of the ids, and whether one is repeated, is not checked.
    EXPECT_EQ(std::set<uint64_t>(pcs.begin(), pcs.end()), (std::set<uint64_t>{kPc, kPc + 1}));
    // SQLite stores text in an integer column when it does not look like a number, so the reader
    // has to check the type of the value; the error is expected instead of a timestamp of 0.
    sql("UPDATE collections SET timestamp='x' WHERE collection_id='c2'");
    EXPECT_EQ(db.getCollections(kPc, 2, cols), CCD_ERROR_DB_COLUMN_TYPE);
    sql("UPDATE collections SET cloud_pc_id='x' WHERE collection_id='m'");
    EXPECT_EQ(db.getCloudPcIds(pcs), CCD_ERROR_DB_COLUMN_TYPE);
}

// A collection's load is one transaction: a run killed at any write leaves
// the catalogue as before the load or with all of it, and a rollback leaves
// it as before.
TEST_F(McaControlDbTest, CollectionLoadIsWhollyThereOrAbsentAtEveryWritePoint)
{
    // Opens the catalogue itself, so it can run in this process or in a child. It writes 20
    // photos, a derived album and the collection's row between begin and commit or rollback.
    auto load = [&](bool commit) {
        McaControlDB db;
        bool p, ph, a;
        EXPECT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, p, ph, a), 0);
        EXPECT_EQ(db.beginTransaction(), 0);
        for (int i = 0; i < 20; i++) {
            EXPECT_EQ(db.updateContentDirectoryObject(kPc, 2, "c1", photo("p" + std::to_string(i))), 0);
        }
        EXPECT_EQ(db.generatePhotoAlbum2Db(kPc, 2, "c1", "Album", "", 3), 0);
        EXPECT_EQ(db.updateCollection(kPc, 2, "c1", 3), 0);
        EXPECT_EQ(commit ? db.commitTransaction() : db.rollbackTransaction(), 0);
    };
    auto state = [&] {
        // Checked first because opening would create the file and hide that it was missing.
        if (!fs::exists(path())) {
            return std::string("absent");
        }
        McaControlDB db; // recovers the log as the agent's next open does
        bool p, ph, a;
        EXPECT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, p, ph, a), 0);
        db.closeDB();
        // Photos, relations and collections, so a full load reads "20/20/1": the photos carry no
        // album id, and each still gets one relation. The album row is not counted.
        return sql("SELECT count(*) FROM photos") + "/" + sql("SELECT count(*) FROM photos_albums_relation") + "/" +
               sql("SELECT count(*) FROM collections");
    };
    {
        // Creates the catalogue beforehand, so that the cuts below fall in a load into an existing
        // file and not in the making of its tables.
        McaControlDB db;
        bool p, ph, a;
        ASSERT_EQ(db.createOrOpenMetadataDB(dir_.string(), kUser, p, ph, a), 0);
    }
    const std::string empty = state();
    load(false);
    EXPECT_EQ(state(), empty);
    // A sibling of dir_, not a child, because dir_ is deleted in each round. It is copied after
    // the rollback and before the committed load, so each round starts from the empty state.
    const fs::path base = dir_.string() + "_base";
    fs::remove_all(base);
    fs::copy(dir_, base);
    // Runs the load once to its end to count the points, which also leaves the full state in dir_
    // for the next line to read.
    const int points = zaz::faults::CountPoints([&] { load(true); });
    const std::string full = state();
    EXPECT_EQ(full, "20/20/1");
    ASSERT_GT(points, 0);
    std::set<std::string> seen;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        fs::remove_all(dir_);
        fs::copy(base, dir_);
        // The crash ends the process it happens in, so each cut load runs in a child. Reaching
        // _exit(2) means the load finished without meeting its cut, and the status check below
        // then fails.
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            load(true);
            _exit(2);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        const std::string left = state();
        EXPECT_TRUE(left == empty || left == full) << left;
        seen.insert(left);
    }
    // Both outcomes must occur. If just one were seen, the cuts would not have covered both sides
    // of the commit, and the check in the loop would prove little.
    EXPECT_EQ(seen, (std::set<std::string>{empty, full}));
    // TearDown removes dir_ alone, so the sibling copy is deleted here.
    fs::remove_all(base);
}

} // namespace
