/*
 * Tests the photo store on a real database file in a temporary root: records and rotations are
 * written, read back, removed and reopened with a new manager. Further tests make commits fail,
 * write from a worker thread and empty the store through its app view. Most open their own
 * manager; the last uses the process-wide one, because a photo's rotation() depends on it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "faults.h"
#include "fw_testing.h"
#include "fw_thread.h"
#include "photo_fixtures.h"
#include "sqlite_faults.h"
#include "vq_file_path_manager.h"
#include "vql_database_manager.h"

namespace vql_database_manager_test {
namespace {

using app_testing::EngineItem;

VQLPhotoPtr cloudPhoto(const std::string& id, uint64_t dateTime = 20240101120000) {
    EngineItem item;
    item.id = id;
    item.dateTime = dateTime;
    return app_testing::cloudPhoto(item);
}

// Runs the block on a thread of its own and returns after it has ended, so the block may capture
// the caller's locals by reference. A failed start leaves just this helper, not the calling test.
void onThread(const std::function<void()>& block) {
    auto thread = std::make_shared<fw::Thread>(block, "store user");
    ASSERT_TRUE(thread->start());
    thread->join();
}

class PhotoStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        zaz::faults::InstallSqliteFaultVfs();
        fw::MainThread::adopt();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
        // The store's model has to be in the temporary bundle before open() is called.
        std::filesystem::copy_file(APP_BUNDLE_DIR "/Photo.momd", root_.bundlePath() + "/Photo.momd");
    }
    void TearDown() override {
        // Lets go of the process-wide store before the file paths it was opened under are reset.
        VQLDatabaseManager::resetForTesting();
        VQFilePathManager::resetForTesting();
        app_log::resetForTesting();
    }
    std::unique_ptr<VQLDatabaseManager> open() {
        auto store = std::make_unique<VQLDatabaseManager>();
        store->init();
        return store;
    }

    fw::testing::TempAppRoot root_;
};

TEST_F(PhotoStoreTest, RotationsAndRecordsRoundTrip) {
    auto store = open();
    EXPECT_EQ(store->storePath(), VQFilePathManager::getCachesDirectory() + "/Photo.sqlite");
    auto photo = cloudPhoto("a");
    EXPECT_EQ(store->getPhotoRotation(*photo), 0);
    EXPECT_TRUE(store->updatePhotoRotation(*photo, 3));
    EXPECT_EQ(store->getPhotoRotation(*photo), 3);
    EXPECT_TRUE(store->updatePhotoRotation(*photo, 1));
    EXPECT_EQ(store->getPhotoRotation(*photo), 1);

    auto big = cloudPhoto("big", 20240301120000);
    // Larger than 2147483647, so a size squeezed into a signed 32-bit column would not come back
    // intact.
    big->setFileSize(3000000000ull);
    big->setAlbumItemCount(9);
    EXPECT_TRUE(store->updatePhoto(*big));
    big->setTitle("renamed.jpg");
    EXPECT_TRUE(store->updatePhoto(*big)); // rewrites the one record
    // Two records: "big", written twice, and "a", which came into being when its rotation was
    // saved.
    EXPECT_EQ(store->getPhotos().size(), 2u);

    // Read back by a new manager from the file.
    store.reset();
    // The first manager is gone by now, so what follows can come only from the file.
    store = open();
    // Type 0 returns both records, just as the cloud type does further down, while the assets type
    // finds none.
    auto all = store->getPhotosByType(0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->objectID(), "big"); // newest first
    EXPECT_EQ(all[0]->fileSize(), 3000000000ull);
    EXPECT_EQ(all[0]->title(), "renamed.jpg");
    EXPECT_EQ(all[0]->albumItemCount(), 9);
    EXPECT_EQ(all[0]->dateTime(), big->dateTime());
    EXPECT_EQ(all[0]->remoteURL(), big->remoteURL());
    EXPECT_EQ(all[1]->rotation(), 1);
    EXPECT_EQ(store->getPhotosByType(VQLPhotoTypeAssetsPhoto).size(), 0u);
    EXPECT_EQ(store->getPhotosByType(VQLPhotoTypeCloudPhoto).size(), 2u);
}

TEST_F(PhotoStoreTest, SortCodes) {
    struct Case {
        int32_t code;
        const char* column;
    };
    // Codes 17 and -1 get the same column as 7, which shows albumTrackCount to be the fallback
    // too.
    const Case cases[] = {{0, "objectId"}, {5, "dateTime"}, {7, "albumTrackCount"}, {16, "rotation"},
                          {17, "albumTrackCount"}, {-1, "albumTrackCount"}};
    for (const auto& c : cases) {
        EXPECT_EQ(VQLDatabaseManager::getPhotoColumnName(c.code), c.column) << c.code;
    }
}

// The viewer reports a rotation as saved only when it was.
TEST_F(PhotoStoreTest, AFailedCommitIsNotASavedRotation) {
    auto store = open();
    auto photo = cloudPhoto("a");
    // The record exists beforehand, so the update under the fault only has to change its rotation.
    ASSERT_TRUE(store->addPhoto(*photo));
    {
        // The fault lasts until the end of this block, so the commit after it can succeed.
        zaz::faults::Faults faults;
        faults.FailNth("fsync", 1, ENOSPC, 1000);
        EXPECT_FALSE(store->updatePhotoRotation(*photo, 3));
    }
    // The failed update left its change pending: this commit writes it, and the reopened store
    // answers 3.
    EXPECT_TRUE(store->commit());
    store.reset();
    store = open();
    EXPECT_EQ(store->getPhotoRotation(*photo), 3);

    // The same for a whole record.
    photo->setTitle("renamed.jpg");
    {
        zaz::faults::Faults faults;
        faults.FailNth("fsync", 1, ENOSPC, 1000);
        EXPECT_FALSE(store->updatePhoto(*photo));
    }
    EXPECT_TRUE(store->commit());
}

// Removed records leave the lookups at once, also after sign-out's clean-up.
TEST_F(PhotoStoreTest, RemovedRotationsAreForgotten) {
    auto store = open();
    auto a = cloudPhoto("a");
    auto b = cloudPhoto("b");
    ASSERT_TRUE(store->updatePhotoRotation(*a, 3));
    ASSERT_TRUE(store->updatePhotoRotation(*b, 2));
    EXPECT_EQ(store->removePhoto(*a), nullptr);
    // A removed record answers 0, the same as a photo that never had a rotation saved.
    EXPECT_EQ(store->getPhotoRotation(*a), 0);
    EXPECT_EQ(store->getPhotoRotation(*b), 2);
    store->removeAllObjects();
    EXPECT_EQ(store->getPhotoRotation(*b), 0);
    EXPECT_TRUE(store->getPhotos().empty());
    store.reset();
    // Reopening shows that the removal reached the file and not just the objects in memory.
    EXPECT_TRUE(open()->getPhotosByType(0).empty());
}

TEST_F(PhotoStoreTest, EmptyingAnEmptyStoreChangesAndLogsNothing) {
    auto store = open();
    store->removeAllObjects();
    EXPECT_TRUE(store->removeAllVistrels());
    EXPECT_TRUE(store->removeAllPhotos());
    // An empty log proves that emptying an empty store is not reported as an error.
    EXPECT_EQ(app_log::textForTesting(), "");
    EXPECT_TRUE(store->getAllVistrels().empty());
    EXPECT_TRUE(store->getAllVistrelThumbnails().empty());
}

TEST_F(PhotoStoreTest, AWorkersRecordReachesTheMainThread) {
    auto store = open();
    auto main = store->managedObjectContext();
    ASSERT_NE(main, nullptr);
    // Weak, so that the test itself does not keep the worker's context alive.
    std::weak_ptr<fw::coredata::ManagedObjectContext> workers;
    onThread([&] {
        workers = store->managedObjectContext();
        auto photo = cloudPhoto("w");
        EXPECT_TRUE(store->updatePhotoRotation(*photo, 2));
    });
    // The worker's context goes away with its thread; the record has to be found from the main
    // thread without it.
    EXPECT_TRUE(workers.expired());
    auto all = store->getPhotosByType(0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->rotation(), 2);
    EXPECT_EQ(store->getPhotoRotation("w"), 2);
}

// Sign-out reaches the process's store through its view, and the saved
// rotations that photos read go with it.
TEST_F(PhotoStoreTest, SignOutEmptiesTheStoreThroughItsView) {
    AppViews::resetForTesting();
    // Nothing is installed yet, so this call does no more than log the message checked next.
    AppViews::photoStore()->removeAllObjects();
    EXPECT_NE(app_log::textForTesting().find("called before its manager is installed"), std::string::npos);

    VQLDatabaseManager::installAppView();
    auto& store = VQLDatabaseManager::defaultManager();
    EXPECT_EQ(&store, &VQLDatabaseManager::defaultManager());
    auto photo = VQLPhoto::init();
    // The photo shares no state with the store except this ID, by which its rotation is looked up.
    photo->setObjectID("assets-library://asset/1");
    ASSERT_TRUE(store.updatePhotoRotation(*photo, 3));
    EXPECT_EQ(photo->rotation(), 3);
    AppViews::photoStore()->removeAllObjects();
    // The same photo object went from 3 to 0, so rotation() follows the store and does not keep an
    // earlier answer.
    EXPECT_EQ(photo->rotation(), 0);
    AppViews::resetForTesting();
}

} // namespace
} // namespace vql_database_manager_test
