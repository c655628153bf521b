#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "catalogue_test_support.h"
#include "manual_clock.h"

namespace database_errors_test {
namespace {

using fw::Value;

const RefreshKind kAllKinds[] = {RefreshKind::MetadataAndVistrel, RefreshKind::Metadata, RefreshKind::Vistrel,
                                 RefreshKind::ShareWithMe, RefreshKind::ShareByMe};

class DatabaseErrorsTest : public catalogue_test::CatalogueFixture {
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        // Every key made before the bodies' threads count into the map.
        for (RefreshKind kind : kAllKinds) {
            runs_[kind] = 0;
        }
        stampAll(1000);
    }
    void stampAll(double time)
    {
        for (int32_t feature : {1, 60, 81, 82}) {
            catalogue()->setUpdateTime(time, feature);
        }
    }
    std::vector<double> stamps()
    {
        std::vector<double> out;
        for (int32_t feature : {1, 60, 81, 82}) {
            out.push_back(catalogue()->getUpdateTimeForSyncFeature(feature));
        }
        return out;
    }
    // The bodies only count their runs.
    void countRuns()
    {
        for (RefreshKind kind : kAllKinds) {
            catalogue()->setRefreshBodyForTesting(kind, [this, kind](VQLCloudPhotoManager2&) { ++runs_[kind]; });
        }
    }
    ino_t inode()
    {
        struct stat st {};
        return ::stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // A writer as the merges are: the lock, one transaction running the
    // statement (the handler called on its failure), then the rebuild if due.
    bool write(const fw::db::Sql& statement, const std::vector<Value>& values = {})
    {
        auto c = catalogue();
        std::lock_guard<std::mutex> lock(c->metadataLock());
        if (auto q = c->queue()) {
            q->inTransaction([&](fw::db::Database& db, bool* rollback) {
                if (!db.executeUpdate(statement, values)) {
                    c->dbErrorHandleWithDB(db);
                    *rollback = true;
                }
            });
        }
        return c->rebuildIfDue();
    }
    // Damages VQLPHOTO's first page with every connection closed, then makes
    // the catalogue again on the damaged file.
    void damagePhotoTable()
    {
        int root = 0;
        int pageSize = 0;
        {
            auto db = fw::db::Database::databaseWithPath(path());
            ASSERT_TRUE(db->open());
            auto rs = db->executeQuery("SELECT rootpage FROM sqlite_master WHERE name = 'VQLPHOTO'");
            ASSERT_TRUE(rs && rs->next());
            root = rs->intForColumnIndex(0);
            rs = db->executeQuery("PRAGMA page_size");
            ASSERT_TRUE(rs && rs->next());
            pageSize = rs->intForColumnIndex(0);
            rs.reset();
            db->close();
        }
        VQLCloudPhotoManager2::resetForTesting();
        ASSERT_EQ(fw::db::openConnectionCount(path()), 0);
        {
            std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(file);
            file.seekp(std::streamoff(root - 1) * pageSize);
            std::string garbage(64, '\xff');
            file.write(garbage.data(), std::streamsize(garbage.size()));
        }
        catalogue(); // a damaged page still opens: the schema is elsewhere
    }
    // A new file (the old rows gone) with every table, the stamps reset and
    // the refreshes announced.
    void expectRebuilt(const fw::testing::NotificationRecorder& recorder, const std::vector<int64_t>& starts)
    {
        ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshStart, starts.size()));
        EXPECT_TRUE(logged("rebuild database"));
        struct stat st {};
        EXPECT_NE(::stat((path() + "-journal").c_str(), &st), 0);
        auto db = fw::db::Database::databaseWithPath(path());
        ASSERT_TRUE(db->open());
        EXPECT_EQ(db->userVersion(), 302);
        for (const char* table : {"VQLPHOTOALBUM", "VQLPHOTOALBUM_RELATION", "VQLPHOTO", "VQLSHAREWITHME",
                                  "VQLSHAREBYME", "VQLSHAREWITHMEALBUM", "VQLSHAREBYMEALBUM"}) {
            EXPECT_TRUE(db->tableExists(table)) << table;
        }
        auto rs = db->executeQuery("SELECT COUNT(*) FROM VQLPHOTO");
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->intForColumnIndex(0), 0);
        rs.reset();
        db->close();
        EXPECT_EQ(stamps(), (std::vector<double>{0, 0, 0, 0}));
        std::vector<int64_t> features;
        for (const auto& entry : recorder.entries(VQLNotificationRefreshStart)) {
            features.push_back(entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue());
        }
        EXPECT_EQ(features, starts);
    }
    // Empty, so SQLite never takes it for a journal to roll back.
    void touch(const std::string& file) { std::ofstream{file}; }

    std::map<RefreshKind, std::atomic<int>> runs_;
};

TEST_F(DatabaseErrorsTest, AnotherErrorIsOnlyLogged)
{
    catalogue_test::PhotoRow row;
    row.objectId = "dup";
    insertPhoto(row);
    auto c = catalogue();
    auto queue = c->queue();
    ino_t before = inode();
    EXPECT_FALSE(write("INSERT INTO VQLPHOTO (OBJECT_ID) VALUES (?)", {Value("dup")}));
    EXPECT_TRUE(logged("DB Error 19: "));
    EXPECT_FALSE(logged("rebuild database"));
    EXPECT_EQ(c->queue(), queue);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(stamps(), (std::vector<double>{1000, 1000, 1000, 1000}));
    auto photos = c->getPhotosWithConditions({}, PhotoOrder::AllNewest);
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->size(), 1u);
}

// The damaged file goes only once the reader has closed its connection, and
// its journal files go with it.
TEST_F(DatabaseErrorsTest, ADamagedFileIsRebuiltAfterEveryConnectionClosed)
{
    zaz::faults::ManualClock clock;
    insertPhotos(400);
    damagePhotoTable();
    countRuns();
    catalogue()->start();
    touch(path() + "-journal");
    auto reader = fw::db::Database::databaseWithPath(path());
    ASSERT_TRUE(reader->open());
    ino_t before = inode();
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart});

    std::atomic<bool> rebuilt{false};
    std::thread writer([&] { rebuilt = write("DELETE FROM VQLPHOTO WHERE OBJECT_ID = ?", {Value("p00001")}); });
    // The writer waits for the reader's connection, on the platform clock.
    while (clock.Waits() == 0 && !rebuilt.load()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(rebuilt.load());
    EXPECT_EQ(inode(), before);
    EXPECT_TRUE(logged("DB Error 11: "));
    reader->close();
    writer.join();
    EXPECT_TRUE(rebuilt.load());
    expectRebuilt(recorder, {1, 81, 82});
    VQLCloudPhotoManager2::resetForTesting(); // joins the refreshes
    EXPECT_EQ(runs_[RefreshKind::Metadata].load(), 1);
    EXPECT_EQ(runs_[RefreshKind::ShareByMe].load(), 1);
    EXPECT_EQ(runs_[RefreshKind::ShareWithMe].load(), 1);
    EXPECT_EQ(runs_[RefreshKind::MetadataAndVistrel].load(), 0);
    EXPECT_EQ(runs_[RefreshKind::Vistrel].load(), 0);
}

// A read that meets the damage is a failed read, never an empty or short
// list, and the file is rebuilt then, before any write: after a restart on
// the damaged file too, where only reads may come. Any writer's statement
// that meets it rebuilds as well.
TEST_F(DatabaseErrorsTest, AReadMeetingTheDamageFailsAndRebuildsTheFile)
{
    struct Read {
        const char* name;
        std::function<bool(VQLCloudPhotoManager2&)> failed;
    };
    const Read reads[] = {
        {"batched list",
         [](VQLCloudPhotoManager2& c) {
             std::vector<std::pair<bool, int32_t>> calls; // (had a batch, start)
             c.getAllPhotosIsOfflineOnly(false, PhotoOrder::AllNewest,
                                         [&](const VQLCloudPhotoManager2::Photos* batch, int32_t start, bool*) {
                                             calls.emplace_back(batch != nullptr, start);
                                         });
             return !calls.empty() && calls.back() == std::make_pair(false, VQLCloudPhotoManager2::kBatchFailure);
         }},
        {"photo list", [](VQLCloudPhotoManager2& c) { return !c.getPhotosWithConditions({}, PhotoOrder::AllNewest); }},
        {"album list", [](VQLCloudPhotoManager2& c) { return !c.getAllAlbumsIsContainPhotos(false, 0, false); }},
        {"one album",
         [](VQLCloudPhotoManager2& c) { return !c.getAlbumByCollectionIdRef("c1", true, false, true, std::nullopt); }},
        {"library summary", [](VQLCloudPhotoManager2& c) { return !c.getPhotoLibrayIsOfflineOnly(false); }},
        {"month list", [](VQLCloudPhotoManager2& c) { return !c.getAllPhotoDateFiltersSortBy(PhotoOrder::AllNewest); }},
        // A user's write, not a merge, meets the damage too.
        {"download status write",
         [](VQLCloudPhotoManager2& c) {
             c.setPhotosByObjectIDs({"p00001"}, 3);
             return true;
         }},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        app_log::resetForTesting();
        insertPhotos(400);
        insertAlbum("c1", "Trip");
        relate("p00007", "c1");
        stampAll(1000);
        damagePhotoTable();
        countRuns();
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart});
        EXPECT_TRUE(read.failed(*catalogue()));
        EXPECT_TRUE(logged("DB Error 11: "));
        expectRebuilt(recorder, {1, 81, 82});
        VQLCloudPhotoManager2::resetForTesting(); // joins the refreshes
    }
}

TEST_F(DatabaseErrorsTest, AFileThatIsNoDatabaseIsReplaced)
{
    countRuns();
    catalogue()->start();
    catalogue()->setQueue(nullptr);
    {
        std::ofstream file(path(), std::ios::trunc);
        file << std::string(8192, 'x');
    }
    touch(path() + "-journal");
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart});
    EXPECT_TRUE(write("DELETE FROM VQLPHOTO"));
    EXPECT_TRUE(logged("failed: 26"));
    expectRebuilt(recorder, {1, 81, 82});

    // Found when the catalogue is made: replaced at once, and the refreshes
    // wait for start(), which then runs them all (every stamp is 0).
    VQLCloudPhotoManager2::resetForTesting();
    {
        std::ofstream file(path(), std::ios::trunc);
        file << std::string(8192, 'y');
    }
    recorder.clear();
    countRuns();
    EXPECT_EQ(catalogue()->getAllAlbumsIsContainPhotos(false, 0, false), std::vector<VQLAlbumPtr>{});
    auto db = fw::db::Database::databaseWithPath(path());
    ASSERT_TRUE(db->open());
    EXPECT_EQ(db->userVersion(), 302);
    db->close();
    EXPECT_TRUE(recorder.entries().empty());
}

TEST_F(DatabaseErrorsTest, TheMetadataRefreshMeetingTheDamageLeavesItsOwnStart)
{
    insertPhotos(400);
    damagePhotoTable();
    for (RefreshKind kind : kAllKinds) {
        catalogue()->setRefreshBodyForTesting(kind, [this, kind](VQLCloudPhotoManager2&) { ++runs_[kind]; });
    }
    catalogue()->setRefreshBodyForTesting(RefreshKind::Metadata, [this](VQLCloudPhotoManager2& c) {
        ++runs_[RefreshKind::Metadata];
        std::lock_guard<std::mutex> lock(c.metadataLock());
        c.queue()->inTransaction([&](fw::db::Database& db, bool* rollback) {
            if (!db.executeUpdate("UPDATE VQLPHOTO SET TITLE = 'x'")) {
                c.dbErrorHandleWithDB(db);
                *rollback = true;
            }
        });
        c.rebuildIfDue();
    });
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart});
    catalogue()->refreshMetadata();
    // The rebuild asks for every refresh; the metadata's own, asked while it
    // runs, comes once it has ended and fills the new file.
    expectRebuilt(recorder, {1, 81, 82, 1});
    VQLCloudPhotoManager2::resetForTesting();
    EXPECT_TRUE(logged("refreshMetadataThread is runnig, skip!"));
    EXPECT_EQ(runs_[RefreshKind::Metadata].load(), 2);
    EXPECT_EQ(runs_[RefreshKind::ShareByMe].load(), 1);
    EXPECT_EQ(runs_[RefreshKind::ShareWithMe].load(), 1);
}

} // namespace
} // namespace database_errors_test
