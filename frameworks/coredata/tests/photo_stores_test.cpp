/*
 * Drives Core Data stores built from one JSON model against real SQLite files, and checks both
 * what contexts return and what is left on disk. The fixture writes and loads the model, and
 * open() then puts a new coordinator on a named file for contexts to insert, save and fetch
 * through. Results are mostly read back through a different context from the one that saved, so
 * they have to come from the store. The tests also look past Core Data, at the query plan, the
 * side files and the count of open connections.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fw_coredata.h"
#include "fw_db.h"
#include "fw_sync.h"
#include "fw_testing.h"
#include "sqlite_faults.h"

namespace photo_stores_test {
namespace {

using namespace fw::coredata;
using fw::Value;

// The shape the application's photo model needs: 64-bit unsigned ids and
// dates, an indexed text with a flag, and an entity the stores only list.
const char* const kPhotoModel = R"({"entities":[
  {"name":"Photo","attributes":[
    {"name":"assetId","type":"string"},
    {"name":"deviceId","type":"uint64"},
    {"name":"takenAt","type":"date"}]},
  {"name":"Vistrel","attributes":[
    {"name":"localURL","type":"string","indexed":true},
    {"name":"uploaded","type":"bool","default":false}]},
  {"name":"VistrelThumbnail"}]})";

// Uses lstat, so a symbolic link counts by itself even when its target is gone. A path that cannot
// be examined reads as absent.
bool present(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class PhotoStoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before any store is opened, because SQLite ties a connection to its VFS at the
        // moment it opens.
        zaz::faults::InstallSqliteFaultVfs();
        // The stream is a temporary that closes at the end of this statement, so the model is
        // fully written before the next line loads it.
        std::ofstream(root_.bundlePath() + "/Photo.momd") << kPhotoModel;
        model_ = ManagedObjectModel::modelNamed(*fw::Bundle::bundleWithPath(root_.bundlePath()), "Photo");
        ASSERT_NE(model_, nullptr);
    }

    // Makes a new coordinator on each call. A failed add is reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value, so the caller still receives a
    // coordinator and may need to test hasStore().
    PersistentStoreCoordinatorPtr open(const std::string& name)
    {
        auto c = std::make_shared<PersistentStoreCoordinator>(model_);
        fw::ErrorPtr error;
        EXPECT_TRUE(c->addSQLiteStore(root_.file(name), {true, true}, &error)) << (error ? error->localizedDescription() : "");
        return c;
    }

    // A failed fetch gives SIZE_MAX and an empty one gives 0, so a test that expects 0 rows cannot
    // pass on an error.
    static size_t fetchCount(ManagedObjectContext& ctx, const std::string& entity, fw::ErrorPtr* error = nullptr)
    {
        auto rows = ctx.executeFetchRequest(FetchRequest{entity, std::nullopt, {}, 0}, error);
        return rows ? rows->size() : SIZE_MAX;
    }

    fw::testing::TempAppRoot root_;
    ManagedObjectModelPtr model_;
};

// One model, two stores side by side whose names differ only by an
// extension; the indexed attribute's fetch uses its index; an entity without
// attributes is stored and fetched.
TEST_F(PhotoStoresTest, TwoStoresFromOneModelWithIndexAndEmptyEntity)
{
    auto photos = open("Photo.sqlite");
    auto uploads = open("Photo");
    ASSERT_TRUE(photos->hasStore() && uploads->hasStore());
    ASSERT_EQ(photos->persistentStores().size(), 1u);
    EXPECT_EQ(photos->persistentStores()[0]->path(), root_.file("Photo.sqlite"));
    EXPECT_EQ(uploads->persistentStores()[0]->path(), root_.file("Photo"));

    auto ctx = std::make_shared<ManagedObjectContext>(uploads);
    auto v = ctx->insertNewObjectForEntityForName("Vistrel");
    ASSERT_TRUE(v->setValueForKey(Value(std::string("file:///a.jpg")), "localURL"));
    auto p = ctx->insertNewObjectForEntityForName("Photo");
    // UINT64_MAX lies above the largest signed 64-bit integer SQLite holds. The fetch by this
    // value below works only if saving and the predicate convert it the same way.
    ASSERT_TRUE(p->setValueForKey(Value(UINT64_MAX), "deviceId"));
    // The half second is exact in binary, which lets the check below compare doubles for equality.
    ASSERT_TRUE(p->setValueForKey(Value(fw::Date::dateWithTimeIntervalSince1970(1797465600.5)), "takenAt"));
    ASSERT_NE(ctx->insertNewObjectForEntityForName("VistrelThumbnail"), nullptr);
    ASSERT_TRUE(ctx->save());

    auto other = std::make_shared<ManagedObjectContext>(photos);
    EXPECT_EQ(fetchCount(*other, "Vistrel"), 0u);
    auto fresh = std::make_shared<ManagedObjectContext>(uploads);
    EXPECT_EQ(fetchCount(*fresh, "VistrelThumbnail"), 1u);
    auto found = fresh->executeFetchRequest(
        FetchRequest{"Photo", Predicate::equal("deviceId", Value(UINT64_MAX)), {}, 0});
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ((*found)[0]->valueForKey("takenAt").asDate()->timeIntervalSince1970(), 1797465600.5);
    auto byURL = fresh->executeFetchRequest(
        FetchRequest{"Vistrel", Predicate::equal("localURL", Value(std::string("file:///a.jpg"))), {}, 0});
    ASSERT_TRUE(byURL && byURL->size() == 1);
    // uploaded was not set on the object, so false here is the model's default.
    EXPECT_EQ((*byURL)[0]->valueForKey("uploaded").asBool(), false);

    sqlite3* db = nullptr;
    // A plain read-only connection sees the schema as it is in the file: entity Vistrel is table
    // ZVISTREL and attribute localURL is column ZLOCALURL.
    ASSERT_EQ(sqlite3_open_v2(root_.file("Photo").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT Z_PK, ZLOCALURL, ZUPLOADED FROM ZVISTREL WHERE ZLOCALURL = ?", -1, &plan,
                                 nullptr),
              SQLITE_OK);
    std::string detail;
    while (sqlite3_step(plan) == SQLITE_ROW) {
        // The fourth column of EXPLAIN QUERY PLAN is the readable detail. Rows are joined because
        // a plan may take several.
        detail += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    }
    // The statement goes first, as sqlite3_close refuses with SQLITE_BUSY while one is still
    // unfinalized.
    sqlite3_finalize(plan);
    sqlite3_close(db);
    EXPECT_NE(detail.find("USING INDEX ZVISTREL_ZLOCALURL_INDEX"), std::string::npos) << detail;
}

// Clearing the store: removed from its coordinator, its files removed with
// the -wal that still holds the last commit, added again empty.
TEST_F(PhotoStoresTest, ARemovedStoreTakesItsLogAlongAndComesBackEmpty)
{
    const std::string path = root_.file("Photo.sqlite");
    auto coordinator = open("Photo.sqlite");
    auto ctx = std::make_shared<ManagedObjectContext>(coordinator);
    for (int i = 0; i < 5; ++i) {
        ctx->insertNewObjectForEntityForName("Vistrel")->setValueForKey(Value("file:///" + std::to_string(i)),
                                                                       "localURL");
    }
    ASSERT_TRUE(ctx->save());
    // The log is there because the connection is still open. Closing the last connection normally
    // folds it into the main file and deletes it.
    ASSERT_TRUE(present(path + "-wal"));
    EXPECT_EQ(fw::db::openConnectionCount(path), 1);

    // While the store is open its files stay.
    EXPECT_FALSE(fw::db::removeDatabaseFiles(path, fw::dispatch::Deadline::in(0)));
    // A refused removal must touch nothing: without its log the database would lose commits not
    // yet copied into the main file.
    EXPECT_TRUE(present(path + "-wal"));

    // A copy of the list, so the same store can be offered for removal a second time after the
    // coordinator has dropped it.
    auto stores = coordinator->persistentStores();
    ASSERT_EQ(stores.size(), 1u);
    ASSERT_TRUE(coordinator->removePersistentStore(stores[0]));
    EXPECT_FALSE(coordinator->removePersistentStore(stores[0]));
    EXPECT_TRUE(coordinator->persistentStores().empty());
    // The count reaches 0 while ctx and the coordinator are still alive, so removing the store is
    // what closes the connection.
    EXPECT_EQ(fw::db::openConnectionCount(path), 0);
    fw::ErrorPtr error;
    // A context that outlives its store must report an error, not answer with an empty list.
    EXPECT_EQ(fetchCount(*ctx, "Vistrel", &error), SIZE_MAX);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kStoreIOError);
    // Leaves a pending change, so the save below has something to write.
    ctx->insertNewObjectForEntityForName("Vistrel");
    // Cleared so that the next checks cannot pass on the fetch's error.
    error.reset();
    EXPECT_FALSE(ctx->save(&error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kStoreIOError);

    ASSERT_TRUE(fw::db::removeDatabaseFiles(path, fw::dispatch::Deadline::in(5)));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(present(path + suffix)) << suffix;
    }
    auto again = open("Photo.sqlite");
    auto fresh = std::make_shared<ManagedObjectContext>(again);
    EXPECT_EQ(fetchCount(*fresh, "Vistrel"), 0u);
}

// Under the coordinator's lock the holder still fetches and saves; another
// thread's save waits for the lock and lands after it is let go.
TEST_F(PhotoStoresTest, TheCoordinatorsLockHoldsOtherSaversUntilReleased)
{
    auto coordinator = open("Photo");
    auto mine = std::make_shared<ManagedObjectContext>(coordinator);
    fw::dispatch::Semaphore started(0);
    // Atomic because this thread reads it while the saver may be writing it.
    std::atomic<bool> saved{false};
    // Declared outside the block so the join can come after the guard is gone. Joining under the
    // guard would deadlock, with the saver waiting for the lock this thread holds.
    std::thread saver;
    {
        ManagedObjectContext::Guard guard(*mine);
        // Started only once the lock is held, so the other save cannot slip in first.
        saver = std::thread([&] {
            auto theirs = std::make_shared<ManagedObjectContext>(coordinator);
            theirs->insertNewObjectForEntityForName("VistrelThumbnail");
            // Signalled after the insert and before the save. The insert therefore has to work
            // without the lock, or the wait below would run out.
            started.signal();
            saved = theirs->save();
        });
        ASSERT_TRUE(started.wait(fw::dispatch::Deadline::in(20)));
        EXPECT_EQ(fetchCount(*mine, "VistrelThumbnail"), 0u);
        mine->insertNewObjectForEntityForName("Vistrel");
        EXPECT_TRUE(mine->save());
        // The same thread takes the lock again, this time directly on the coordinator, so the lock
        // has to be re-entrant.
        PersistentStoreCoordinator::Guard again(*coordinator);
        EXPECT_EQ(fetchCount(*mine, "Vistrel"), 1u);
        EXPECT_FALSE(saved.load());
    }
    saver.join();
    EXPECT_TRUE(saved.load());
    // The same context counted 0 under the lock and now counts 1, so its fetch picks up a row
    // another context saved.
    EXPECT_EQ(fetchCount(*mine, "VistrelThumbnail"), 1u);
}

} // namespace
} // namespace photo_stores_test
