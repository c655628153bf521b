// The agent over the real catalogue database and collection files: a refresh
// killed at any write leaves a catalogue that the next refresh brings to the
// same state as one built from scratch.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "ccd_storage.h"
#include "collection_file_writer.h"
#include "faults.h"
#include "log.h"
#include "mca.h"
#include "media_catalog.h"
#include "sqlite_faults.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace mm = media_metadata;

// In hexadecimal this is the "abc" that DbPath and CopyCatalogue use in the file name; change them
// together.
constexpr uint64_t kUser = 0xabc;
// Object ids and expected rows use these numbers in decimal: 26, 43 and 60.
constexpr uint64_t kServers[] = {0x1a, 0x2b, 0x3c};

// Builds an object of type 1 (music), 2 (photo) or, for anything else, video. The album argument
// counts only for photos; when empty, album_id stays unset rather than being set to an empty text,
// which is the case the collection fallback depends on.
mm::ContentDirectoryObject Object(int type, const std::string& id, const std::string& album = "")
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    o.set_media_source(mm::MEDIA_SOURCE_1);
    if (type == MCA_CATALOG_PHOTO) {
        auto* p = o.mutable_image_item();
        p->set_absolute_path("/p/" + id);
        p->set_title(id);
        p->set_album_name("holiday");
        p->set_date_time(1);
        p->set_thumbnail("t/" + id);
        if (!album.empty()) {
            p->set_album_id(album);
        }
    } else if (type == MCA_CATALOG_MUSIC) {
        auto* t = o.mutable_music_track();
        t->set_absolute_path("/m/" + id);
        t->set_title(id);
        t->set_artist("a");
        t->set_album_id("al");
    } else {
        auto* v = o.mutable_video_item();
        v->set_absolute_path("/v/" + id);
        v->set_title(id);
        v->set_album_name("clips");
    }
    return o;
}

mm::ContentDirectoryObject Album(const std::string& id)
{
    mm::ContentDirectoryObject o;
    o.set_object_id(id);
    o.set_media_source(mm::MEDIA_SOURCE_1);
    o.mutable_image_album()->set_album_name("album " + id);
    return o;
}

class McaCatalogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Deliberately never deleted, so the log folder outlasts every test of the suite.
        static zaz::test::TempDir* logs = new zaz::test::TempDir();
        LOGInit("mca_catalogue_tests", logs->path().c_str());
        zaz::faults::InstallSqliteFaultVfs();
    }

    void SetUp() override
    {
        // Must come first, as the two folder look-ups below ask the storage for paths under this
        // test's own temporary root. The path buffer is reused, so each result is copied into its
        // string before the next call.
        CCDStorage_Init(root_.path().c_str());
        char path[1024];
        CCDStorage_GetUserMmDir(kUser, sizeof(path), path);
        mmDir_ = path;
        CCDStorage_GetMcaUserDir(kUser, sizeof(path), path);
        dbDir_ = path;
        ASSERT_EQ(0, MCASetUser(kUser));
    }

    void TearDown() override { MCALogout(); }

    // Every server's collection files of one generation: generation 2
    // changes each type's collection (objects gone, added and moved between
    // albums) and drops one collection per server.
    void WriteGeneration(int generation)
    {
        // Starting from an empty folder is what makes "old" and other files of the previous
        // generation disappear.
        fs::remove_all(mmDir_);
        for (uint64_t server : kServers) {
            const std::string s = std::to_string(server);
            // 101 or 102, so the collections present in both generations carry a new timestamp in
            // the second. "old" exists only in the first and has a fixed 7.
            const uint64_t stamp = 100 + generation;
            if (generation == 1) {
                mm_testing::PutCollectionFile(
                    mmDir_, MCA_CATALOG_PHOTO, server, "trip", stamp,
                    mm_testing::CollectionFileBytes({Object(2, "p1" + s, "a1"), Object(2, "p2" + s, "a1"),
                                                     Object(2, "p3" + s, "a2"), Album("a1"), Album("a2")}));
                mm_testing::PutCollectionFile(mmDir_, MCA_CATALOG_PHOTO, server, "old", 7,
                                              mm_testing::CollectionFileBytes({Object(2, "o1" + s)}));
            } else {
                // Against the first generation, p2 and album a2 are gone, p3 has moved from a2 to
                // a1, and p4 is new without an album id.
                mm_testing::PutCollectionFile(
                    mmDir_, MCA_CATALOG_PHOTO, server, "trip", stamp,
                    mm_testing::CollectionFileBytes({Object(2, "p1" + s, "a1"), Object(2, "p3" + s, "a1"),
                                                     Object(2, "p4" + s), Album("a1")}));
            }
            // t1 goes, t2 stays and t3 arrives. These ids and the video ids carry no server
            // number, so the same id exists on all three servers and rows must be kept apart by
            // device.
            mm_testing::PutCollectionFile(
                mmDir_, MCA_CATALOG_MUSIC, server, "songs", stamp,
                mm_testing::CollectionFileBytes(generation == 1
                                                    ? std::vector<mm::ContentDirectoryObject>{Object(1, "t1"),
                                                                                              Object(1, "t2")}
                                                    : std::vector<mm::ContentDirectoryObject>{Object(1, "t2"),
                                                                                              Object(1, "t3")}));
            mm_testing::PutCollectionFile(
                mmDir_, MCA_CATALOG_VIDEO, server, "clips", stamp,
                mm_testing::CollectionFileBytes({Object(3, generation == 1 ? "v1" : "v2")}));
        }
    }

    // The agent's start and a refresh of all three types, as at sign-in.
    static void Refresh()
    {
        // Both results are accepted and the updates run after either. The expectations do not
        // abort, so the logout below is reached even when an update fails.
        int rc = MCAInit(kUser);
        EXPECT_TRUE(rc == 0 || rc == -14402) << rc;
        for (int type : {MCA_CATALOG_MUSIC, MCA_CATALOG_PHOTO, MCA_CATALOG_VIDEO}) {
            EXPECT_EQ(MCAUpdateMetadataDB(type), 0);
        }
        // The tests dump, save and restore the database files only after this logout.
        MCALogout();
    }

    std::string DbPath() const { return dbDir_ + "/abc.metadb2"; }

    // Every table's rows in key order (the order rows were written in does
    // not matter), and the file's integrity.
    std::string Dump() const
    {
        sqlite3* db = nullptr;
        // Read-only, so taking a dump cannot create a missing database or alter the one being
        // compared.
        EXPECT_EQ(sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string out;
        auto rows = [&](const std::string& sql) {
            sqlite3_stmt* st = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(st); i++) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    // A missing value is written as NULL to keep it distinct from an empty text.
                    // Every value ends with a bar, so a clean integrity check appears as "ok|" on
                    // its own line.
                    out += t ? reinterpret_cast<const char*>(t) : "NULL";
                    out += "|";
                }
                out += "\n";
            }
            sqlite3_finalize(st);
        };
        std::vector<std::string> tables;
        sqlite3_stmt* st = nullptr;
        // Table names are read from the schema, so a table added later joins the comparison
        // without a change here.
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        for (const auto& t : tables) {
            out += "[" + t + "]\n";
            // Sorting by position needs at least three columns in every table; SQLite rejects the
            // statement for a narrower one and the expectation in rows fails.
            rows("SELECT * FROM " + t + " ORDER BY 1,2,3");
        }
        rows("PRAGMA integrity_check");
        sqlite3_close(db);
        return out;
    }

    // The catalogue's files alone (the user's folder also holds the cache).
    void SaveCatalogue(const fs::path& to) const
    {
        // Emptied first because copy_file, as called in CopyCatalogue, throws when the target
        // already exists.
        fs::remove_all(to);
        fs::create_directories(to);
        CopyCatalogue(dbDir_, to);
    }
    void RestoreCatalogue(const fs::path& from) const
    {
        // The side files go as well: a -wal left by a killed refresh does not belong to the
        // restored database and could be replayed into it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(DbPath() + suffix);
        }
        CopyCatalogue(from, dbDir_);
    }
    static void CopyCatalogue(const fs::path& from, const fs::path& to)
    {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path f = from / (std::string("abc.metadb2") + suffix);
            // The side files need not exist, so a missing one is skipped.
            if (fs::exists(f)) {
                fs::copy_file(f, to / f.filename());
            }
        }
    }

    zaz::test::TempDir root_;
    std::string mmDir_;
    std::string dbDir_;
};

// Takes a catalogue built directly from generation 2 as the reference, then updates a generation 1
// catalogue to generation 2, once without interruption and then with a kill at each chosen write
// point. Every path has to end in the same dump.
TEST_F(McaCatalogueTest, RefreshKilledAtAnyWriteEndsLikeOneBuiltFromScratch)
{
    const fs::path saved = root_.path() + "/saved";

    // What a catalogue built from the second generation's files holds.
    WriteGeneration(2);
    Refresh();
    const std::string scratch = Dump();
    // These checks guard the reference itself: two empty or equally damaged dumps would otherwise
    // compare as equal.
    ASSERT_NE(scratch.find("p4"), std::string::npos);
    ASSERT_NE(scratch.find("\nok|"), std::string::npos);
    // A photo without an album id belongs to its collection.
    ASSERT_NE(scratch.find("p426|trip|26|"), std::string::npos) << scratch;

    // The first generation's catalogue, then the files change.
    fs::remove_all(dbDir_);
    WriteGeneration(1);
    Refresh();
    // Every cut below starts again from this copy.
    SaveCatalogue(saved);
    WriteGeneration(2);

    // Counts the write points of an uninterrupted refresh from generation 1 to 2. The same run
    // shows that an incremental update matches the reference before any kill is tried.
    const int points = zaz::faults::CountPoints([&] { Refresh(); });
    EXPECT_EQ(Dump(), scratch);
    ASSERT_GT(points, 0);

    // A refresh passes hundreds of write points: the suite visits a seeded
    // sample of them (ZAZ_CRASH_POINTS=all visits every one).
    std::set<bool> finishedInChild;
    for (const zaz::faults::CrashPoint& cut : zaz::faults::WritePointCuts(points, 24)) {
        SCOPED_TRACE(cut.Name());
        // Brings back the generation 1 rows, as the previous turn left a finished catalogue. The
        // collection files stay at generation 2.
        RestoreCatalogue(saved);
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            // Set up inside the child, so the recovering refresh in the parent runs without
            // faults.
            faults.CrashAt(cut);
            Refresh();
            // Reached only if the refresh ended before the cut took effect. _exit leaves without
            // running the exit handlers and static destructors inherited from the test process.
            _exit(2);
        });
        ASSERT_TRUE(status == zaz::faults::kCrashStatus || status == 2) << status;
        finishedInChild.insert(status == 2);
        // The recovery under test: it starts from whatever the child left on disk.
        Refresh();
        ASSERT_EQ(Dump(), scratch);
    }
    // At least one child must really have been killed; if all had finished, the loop would have
    // shown nothing about recovery.
    EXPECT_TRUE(finishedInChild.count(false));
}

// The agent's query reads what a refresh stored, narrowed and ordered by the
// caller's texts; a text outside the accepted forms reads nothing.
TEST_F(McaCatalogueTest, QueriesReadTheRefreshedCatalogue)
{
    WriteGeneration(2);
    Refresh();
    // Server 0x2b is 43 in decimal, so the photos of this server are p143, p343 and p443.
    const std::string s = std::to_string(kServers[1]);
    google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject> out;
    // p443 names no album and belongs to "trip", so the filter on a1 leaves two photos. Titles
    // equal the ids, and the descending order puts p343 before p143.
    ASSERT_EQ(0, MCAQueryMetadataObjects(kServers[1], mm::DB_FILTER_PHOTO_ITEM,
                                         "photos_albums_relation.album_id_ref='a1'", "title DESC", &out));
    std::vector<std::string> rows;
    for (const auto& o : out) {
        rows.push_back(o.cdo().object_id() + "@" + o.cdo().image_item().album_id());
    }
    EXPECT_EQ((std::vector<std::string>{"p3" + s + "@a1", "p1" + s + "@a1"}), rows);
    // out still holds the two rows of the query before, so the empty check after this shows that a
    // refused query also clears its output.
    EXPECT_EQ(CCD_ERROR_PARAMETER, MCAQueryMetadataObjects(kServers[1], mm::DB_FILTER_PHOTO_ITEM,
                                                           "title='x' OR 1=1; DROP TABLE photos", "", &out));
    EXPECT_TRUE(out.empty());
    // Empty texts mean no filter: all three photos of this one server, without the album object
    // and without the other servers' photos.
    ASSERT_EQ(0, MCAQueryMetadataObjects(kServers[1], mm::DB_FILTER_PHOTO_ITEM, "", "", &out));
    EXPECT_EQ(3, out.size());
    MCALogout();
}

} // namespace
