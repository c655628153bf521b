/*
 * Checks that the catalogue makes its SQLite file, brings older files to version 302 and recovers
 * from a crash, an unopenable path or a dropped queue. A typical test writes a file in an old
 * state, starts the catalogue through its shared instance, and reads the result over a connection
 * of its own, so it judges what is on disk. The shared instance, the path manager and the log are
 * process-wide, so the fixture resets them around each test. Old files have to be written while no
 * catalogue object has them open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "catalogue_fixtures.h"
#include "faults.h"
#include "fw_db.h"
#include "sqlite_faults.h"
#include "fw_testing.h"
#include "vq_file_path_manager.h"
#include "vql_cloud_photo_manager2.h"

namespace vql_cloud_photo_manager2_test {
namespace {

using fw::db::Database;
using fw::db::Sql;
using fw::Value;

// What a separate connection finds in the file. Tables are a set because their order does not
// matter; columns are lists because some tests check their order. A userVersion of -1 means it was
// never read.
struct Schema {
    int userVersion = -1;
    std::set<std::string> tables;
    std::vector<std::string> photo, shareWithMe, shareByMe, album;
};

std::vector<std::string> columns(Database& db, const char* table) {
    std::vector<std::string> names;
    auto rs = db.executeQuery("SELECT name FROM pragma_table_info(?)", {Value(std::string(table))});
    while (rs && rs->next()) {
        names.push_back(rs->stringForColumnIndex(0).value_or(""));
    }
    return names;
}

Schema readSchema(const std::string& path) {
    Schema s;
    auto db = Database::databaseWithPath(path);
    EXPECT_TRUE(db->open());
    s.userVersion = db->userVersion();
    auto rs = db->executeQuery("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (rs && rs->next()) {
        s.tables.insert(rs->stringForColumnIndex(0).value_or(""));
    }
    // Lets go of the finished statement before further queries and the close, since an open
    // statement can keep SQLite from closing the connection.
    rs.reset();
    s.photo = columns(*db, "VQLPHOTO");
    s.shareWithMe = columns(*db, "VQLSHAREWITHME");
    s.shareByMe = columns(*db, "VQLSHAREBYME");
    s.album = columns(*db, "VQLPHOTOALBUM");
    db->close();
    return s;
}

// The ASSERT lines end only this helper, not the calling test, which carries on with a file that
// is partly written.
void writeFixture(const std::string& path, const std::vector<Sql>& statements) {
    auto db = Database::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    for (const auto& statement : statements) {
        ASSERT_TRUE(db->executeUpdate(statement)) << db->lastErrorMessage();
    }
    db->close();
}

// The side files must go with the database: a -wal or -journal left behind could be applied to the
// next file made under the same name. Files that do not exist are no problem, as the result of
// remove is ignored.
void removeCatalogue(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
        std::remove((path + suffix).c_str());
    }
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A connection takes its VFS when it opens, so the fault layer has to be installed before
        // the catalogue opens its file.
        zaz::faults::InstallSqliteFaultVfs();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }
    void TearDown() override {
        // The catalogue is dropped while root_ still exists, because members are destroyed only
        // after TearDown.
        VQLCloudPhotoManager2::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }
    // True when a statement of the catalogue failed since the test began.
    bool failureLogged() { return app_log::textForTesting().find("DB Error") != std::string::npos; }
    // Built here independently of the catalogue; start() asserts that both name the same file.
    std::string path() { return VQFilePathManager::getCachesDirectory() + "/PhotoData.db"; }
    // One start of the application: a fresh catalogue object on the file.
    void start() {
        // Without the reset, sharedInstance would hand back the object already made and its
        // start-up steps would not run again.
        VQLCloudPhotoManager2::resetForTesting();
        ASSERT_EQ(VQLCloudPhotoManager2::sharedInstance()->databaePath(), path());
    }

    fw::testing::TempAppRoot root_;
};

const std::set<std::string> kCurrentTables = {"VQLPHOTOALBUM", "VQLPHOTOALBUM_RELATION", "VQLPHOTO",
                                              "VQLSHAREWITHME", "VQLSHAREBYME", "VQLSHAREWITHMEALBUM",
                                              "VQLSHAREBYMEALBUM"};
// The order of a newly made table. An upgraded table may hold the same 28 names in another order,
// so the upgrade test compares them as sets.
const std::vector<std::string> kPhotoColumns = {
    "OBJECT_ID", "FILE_SIZE", "ORIENTATION", "FILE_FORMAT", "DATE_TIME", "DATE_TIME_UPDATED", "TITLE",
    "ALBUM_NAME", "COLLECTION_ID_REF", "DIMENSIONS", "THUMBNAIL_URL", "URL", "DOWNLOAD_STATUS", "IS_DELETED",
    "LOCAL_URL", "COMP_ID", "SPECIAL_FORMAT_FLAG", "UPLOAD_STATUS", "TYPE", "FAVORITE", "DATE_FILTER",
    "VT_TITLE", "VT_URL", "VT_THUMBNAIL_URL", "VT_LOW_RESOLUTION_URL", "VT_ORIGINAL_DEVICE_ID", "VT_IDENTIFIER",
    "ASSET_URL"};
const std::vector<std::string> kAlbumColumns = {"COLLECTION_ID_REF", "ALBUM_OBJECT_ID", "ALBUM_NAME", "IS_DELETED",
                                                "IS_WAITUPDATE"};

TEST_F(CatalogueTest, NewFileGetsTheCurrentSchema) {
    start();
    start(); // a second start changes nothing
    auto s = readSchema(path());
    EXPECT_EQ(s.userVersion, 302);
    EXPECT_EQ(s.tables, kCurrentTables);
    EXPECT_EQ(s.photo, kPhotoColumns);
    EXPECT_EQ(s.album, kAlbumColumns);
    ASSERT_EQ(s.shareWithMe.size(), 23u);
    EXPECT_EQ(s.shareWithMe.back(), "IS_UNREAD");
    // Matched letter for letter as it is stored in the file, along with its place at index 13.
    EXPECT_EQ(s.shareWithMe[13], "VIDEO_DURAION");
    EXPECT_EQ(s.shareWithMe[2], "TITLE");
    ASSERT_EQ(s.shareByMe.size(), 22u);
    EXPECT_EQ(s.shareByMe.back(), "DATE_FILTER");
}

// The album columns a pre-3.0 album table ends with: the added ones last.
const std::vector<std::string> kUpgradedAlbumColumns = {"COLLECTION_ID_REF", "ALBUM_OBJECT_ID", "IS_DELETED",
                                                        "ALBUM_NAME", "IS_WAITUPDATE"};

TEST_F(CatalogueTest, OlderCataloguesReachTheCurrentSchema) {
    // The last column of each share table tells what the upgrade appended. For the 3.0 files that
    // is TITLE, even where IS_UNREAD was already there.
    struct Case {
        const char* name;
        std::vector<Sql> fixture;
        std::vector<std::string> album;
        const char* lastShareWithMe;
        const char* lastShareByMe;
    };
    // The variants put an extra ALTER in the middle of the fixture, after its first five or three
    // statements. The table concerned must be created among those, so reordering the fixture's
    // statements means moving these offsets as well.
    auto v30 = app_testing::catalogueV30();
    auto v30Title = v30;
    v30Title.insert(v30Title.begin() + 5, "ALTER TABLE VQLSHAREBYME ADD COLUMN TITLE VARCHAR");
    auto v30Unread = v30;
    v30Unread.insert(v30Unread.begin() + 5, "ALTER TABLE VQLSHAREWITHME ADD COLUMN IS_UNREAD BOOLEAN DEFAULT 0");
    auto v30PhotoDone = v30;
    v30PhotoDone.insert(v30PhotoDone.begin() + 3, "ALTER TABLE VQLPHOTO ADD COLUMN VT_TITLE VARCHAR");
    auto v0Partial = app_testing::catalogueV0();
    // Two of the new columns are already there although the upgrade never ended, as after an
    // interrupted start.
    v0Partial.push_back("ALTER TABLE VQLPHOTO ADD COLUMN COMP_ID VARCHAR");
    v0Partial.push_back("ALTER TABLE VQLPHOTOALBUM ADD COLUMN ALBUM_NAME VARCHAR");
    const Case cases[] = {
        {"before 3.0", app_testing::catalogueV0(), kUpgradedAlbumColumns, "IS_UNREAD", "DATE_FILTER"},
        // Columns an interrupted earlier start added are found, not added again.
        {"before 3.0, partly upgraded", v0Partial, kUpgradedAlbumColumns, "IS_UNREAD", "DATE_FILTER"},
        {"3.0", v30, kAlbumColumns, "TITLE", "TITLE"},
        {"3.0 with the title in the shared-by-me table", v30Title, kAlbumColumns, "TITLE", "TITLE"},
        {"3.0 with the unread column", v30Unread, kAlbumColumns, "TITLE", "TITLE"},
        {"3.0 with a 3.01 photo column", v30PhotoDone, kAlbumColumns, "TITLE", "TITLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old object has to go before its file is deleted, or it would keep a connection to a
        // file that no longer has a name.
        VQLCloudPhotoManager2::resetForTesting();
        removeCatalogue(path());
        writeFixture(path(), c.fixture);
        // Clears the failures of the previous case, so the check below speaks only of the two
        // starts that follow.
        app_log::resetForTesting();
        start();
        start(); // the next start finds nothing to do
        // Adding a column twice is an error in SQLite and would be logged, so a clean log shows
        // that existing columns were found.
        EXPECT_FALSE(failureLogged()) << app_log::textForTesting();
        auto s = readSchema(path());
        EXPECT_EQ(s.userVersion, 302);
        EXPECT_EQ(s.tables, kCurrentTables); // VQLVISTREL gone
        EXPECT_EQ(s.album, c.album);
        // The set comparison below would hide a name that occurs twice; the size catches it.
        EXPECT_EQ(s.photo.size(), 28u);
        EXPECT_EQ(std::set<std::string>(s.photo.begin(), s.photo.end()),
                  std::set<std::string>(kPhotoColumns.begin(), kPhotoColumns.end()));
        ASSERT_EQ(s.shareWithMe.size(), 23u);
        ASSERT_EQ(s.shareByMe.size(), 22u);
        EXPECT_EQ(s.shareWithMe.back(), c.lastShareWithMe);
        EXPECT_EQ(s.shareByMe.back(), c.lastShareByMe);
        // The rows stay.
        auto db = Database::databaseWithPath(path());
        ASSERT_TRUE(db->open());
        auto rs = db->executeQuery("SELECT OBJECT_ID FROM VQLPHOTO");
        // Stops here on a missing row, because the next line reads from the result set.
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), "o1");
        rs.reset();
        db->close();
    }
    // The pre-3.0 photo table keeps its order and gains the rest after it.
    EXPECT_EQ(readSchema(path()).photo.size(), 28u);
}

// A current catalogue whose shared-with-me table is empty already has the
// unread column: a start finds it there instead of failing to add it again.
TEST_F(CatalogueTest, AnEmptySharedWithMeTableIsLeftAlone) {
    start();
    // The first start made the tables; only the two after it are judged by the log.
    app_log::resetForTesting();
    start();
    start();
    EXPECT_FALSE(failureLogged()) << app_log::textForTesting();
    auto s = readSchema(path());
    EXPECT_EQ(s.userVersion, 302);
    EXPECT_EQ(s.shareWithMe.size(), 23u);
}

// A crash at any write of an upgrade leaves the old schema or an upgraded
// one, and the next start ends at the current schema with every column.
TEST_F(CatalogueTest, ACrashDuringAnUpgradeIsFinishedByTheNextStart) {
    const std::pair<const char*, std::vector<Sql>> fixtures[] = {
        {"before 3.0", app_testing::catalogueV0()},
        {"3.0", app_testing::catalogueV30()},
    };
    for (const auto& entry : fixtures) {
        SCOPED_TRACE(entry.first);
        const std::vector<Sql>& fixture = entry.second;
        // Puts the old file back, so that each cut begins from the same state and not from what
        // the last one left.
        auto prepare = [&] {
            VQLCloudPhotoManager2::resetForTesting();
            removeCatalogue(path());
            writeFixture(path(), fixture);
        };
        auto scenario = [&] {
            VQLCloudPhotoManager2::sharedInstance();
            return true;
        };
        auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
            SCOPED_TRACE(cut.Name());
            // Opening the file lets SQLite undo a transaction the crash cut short, so what is read
            // here is the last committed state.
            auto before = readSchema(path());
            EXPECT_TRUE(before.userVersion == 0 || before.userVersion == 30 || before.userVersion == 302)
                << before.userVersion;
            // The version must not run ahead of the schema: a file that says 302 is not upgraded
            // again, so its columns have to be complete by then.
            if (before.userVersion == 302) {
                EXPECT_EQ(before.photo.size(), 28u);
                EXPECT_EQ(before.shareWithMe.size(), 23u);
            }
            start();
            auto after = readSchema(path());
            EXPECT_EQ(after.userVersion, 302);
            EXPECT_EQ(after.tables, kCurrentTables);
            EXPECT_EQ(after.photo.size(), 28u);
            EXPECT_EQ(after.album.size(), 5u);
            EXPECT_EQ(after.shareWithMe.size(), 23u);
            EXPECT_EQ(after.shareByMe.size(), 22u);
            // Leaves no connection open on the file when the next cut is prepared.
            VQLCloudPhotoManager2::resetForTesting();
        });
        // Without this, a run in which no crash took place would pass with an empty list of
        // failures.
        EXPECT_GT(result.crashes, 0);
        // front() is evaluated only when the check fails, and then the list is not empty.
        EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    }
}

// A file that cannot be opened makes no queue and the steps do nothing; the
// next use opens it, and the tables are made then.
TEST_F(CatalogueTest, AnUnopenableFileIsTriedAgainAtTheNextUse) {
    // SQLite cannot open a folder as a database, so the open fails until the folder is removed.
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0); // a folder where the file goes
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    EXPECT_EQ(catalogue->queue(), nullptr);
    EXPECT_NE(app_log::textForTesting().find("open " + path() + " failed"), std::string::npos);
    ASSERT_EQ(::rmdir(path().c_str()), 0);
    // The same catalogue object tries again; a failed open is not remembered.
    ASSERT_NE(catalogue->queue(), nullptr);
    // Opening the queue does not make the tables, so the steps are run again by hand.
    catalogue->createTable();
    auto s = readSchema(path());
    EXPECT_EQ(s.userVersion, 302);
    EXPECT_EQ(s.tables, kCurrentTables);
}

// Run again from inside a transaction of the queue after the damaged file
// was removed and the queue dropped (a rebuild), the steps use the newly
// opened queue, never the one running the caller's block.
TEST_F(CatalogueTest, CreateTableUsesTheQueueOfTheMoment) {
    auto catalogue = VQLCloudPhotoManager2::sharedInstance();
    // This reference keeps the old queue alive while its block runs, since setQueue(nullptr) below
    // drops the catalogue's own.
    auto old = catalogue->queue();
    ASSERT_NE(old, nullptr);
    fw::db::DatabaseQueuePtr during;
    old->inTransaction([&](Database&, bool*) {
        removeCatalogue(path());
        catalogue->setQueue(nullptr);
        catalogue->createTable();
        // Read inside the block, so it is the queue that createTable opened while the old one was
        // still busy.
        during = catalogue->queue();
    });
    EXPECT_NE(during, old);
    auto s = readSchema(path());
    EXPECT_EQ(s.userVersion, 302);
    EXPECT_EQ(s.tables, kCurrentTables);
}

TEST_F(CatalogueTest, ConcurrentFirstCallersShareOneFinishedCatalogue) {
    // Drops any earlier instance, so the sixteen threads compete for the first creation.
    VQLCloudPhotoManager2::resetForTesting();
    std::vector<std::shared_ptr<VQLCloudPhotoManager2>> seen(16);
    // Each thread writes only its own element, so the vectors need no lock; they are read after
    // the joins.
    std::vector<int> versions(16, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = VQLCloudPhotoManager2::sharedInstance();
            seen[i]->queue()->inDatabase([&](Database& db) { versions[i] = db.userVersion(); });
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Every thread must get the same object and already read version 302, so no caller is handed a
    // catalogue whose tables are still being made.
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(versions[i], 302);
    }
}

} // namespace
} // namespace vql_cloud_photo_manager2_test
