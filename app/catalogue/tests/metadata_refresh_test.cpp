/*
 * Runs the metadata refresh against rows already stored and checks what the merge leaves behind. A
 * test seeds the tables with SQL, gives the facade the album and photo lists the engine is to
 * return, and starts the run either directly with updateMetadata() or through refresh(), which
 * also hands back the posted completions. Results are then read over a separate connection, next
 * to the stored stamp, the reported amounts and the calls the download fake recorded. Albums,
 * photos and relations of a run are expected to be committed or undone together, with the stamp
 * moving only after a commit. Rows marked as waiting outlive lists that do not name them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue_codes.h"
#include "faults.h"
#include "merge_test_support.h"
#include "vql_event_reporter.h"

namespace metadata_refresh_test {
namespace {

using fw::Value;
using merge_test::album;
using merge_test::photo;
using merge_test::Row;
using merge_test::Text;

// Seeds the tables directly, so a test can start from states such as a waiting mark or a NULL
// column without going through the manager. A nullopt argument is bound as NULL.
class MetadataRefreshTest : public merge_test::MergeFixture {
protected:
    // The fixed title 'stored' differs from the "title " plus id that photo() gives an item, so
    // the title shows whether a refresh rewrote the row. Type 1 is a cloud row, 0 a capture and 2
    // a backup-stream row.
    void cloudRow(const std::string& objectId, Text compId, uint64_t updated, Text dateFilter = std::string("201503"),
                  int32_t type = 1)
    {
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, DATE_TIME, DATE_TIME_UPDATED, TITLE, FILE_FORMAT, "
             "DATE_FILTER, TYPE) VALUES (?, ?, 20150312143005, ?, 'stored', 'JPG', ?, ?)",
             {Value(objectId), compId ? Value(*compId) : Value(), Value(updated),
              dateFilter ? Value(*dateFilter) : Value(), Value(type)});
    }
    // A waiting value of 1 marks a local change the engine has not listed yet; a refresh must not
    // remove such a row for being absent from the engine's list.
    void albumRow(const std::string& collection, Text objectId, Text name, int32_t waiting)
    {
        exec("INSERT INTO VQLPHOTOALBUM (COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME, IS_WAITUPDATE) "
             "VALUES (?, ?, ?, ?)",
             {Value(collection), objectId ? Value(*objectId) : Value(), name ? Value(*name) : Value(), Value(waiting)});
    }
    void relationRow(const std::string& objectId, const std::string& collection, int32_t waiting)
    {
        exec("INSERT INTO VQLPHOTOALBUM_RELATION (OBJECT_ID, COLLECTION_ID_REF, IS_WAITUPDATE) VALUES (?, ?, ?)",
             {Value(objectId), Value(collection), Value(waiting)});
    }
    void trigger(const fw::db::Sql& sql) { exec(sql); }
    // Takes in rows of every type, so captures and backup-stream rows appear here too.
    std::vector<Text> photoIds() { return column("SELECT OBJECT_ID FROM VQLPHOTO ORDER BY OBJECT_ID"); }
    AppFacadePort::MediaList list(std::initializer_list<std::shared_ptr<VQMediaObject>> items) { return items; }
};

// Empty lists from a working read: every row not waiting for the engine
// goes, capture and backup-stream rows stay, and the run is stamped.
TEST_F(MetadataRefreshTest, EmptyListsRemoveEveryCloudRowNotWaiting)
{
    cloudRow("cloud", std::string("c1"), 1);
    cloudRow("capture", std::nullopt, 1, std::string("201503"), 0);
    cloudRow("stream", std::string("c2"), 1, std::string("201503"), 2);
    albumRow("a1", std::string("o1"), std::string("kept"), 1);
    albumRow("a2", std::string("o2"), std::string("gone"), 0);
    // This relation waits and so must survive, even though the photo it points to is removed in
    // the same run.
    relationRow("cloud", "a1", 1);
    relationRow("cloud", "a2", 0);
    // A known old stamp lets the test tell a new stamp from one left alone.
    catalogue()->setUpdateTime(5, VQLSyncFeatureMetadata);

    auto completions = refresh(&VQLCloudPhotoManager2::refreshMetadata);

    EXPECT_EQ(photoIds(), (std::vector<Text>{"capture", "stream"}));
    EXPECT_EQ(column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM"), std::vector<Text>{"a1"});
    EXPECT_EQ(rows("SELECT OBJECT_ID, COLLECTION_ID_REF FROM VQLPHOTOALBUM_RELATION"),
              (std::vector<Row>{{"cloud", "a1"}}));
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].feature, 1);
    // The completion has to carry the very time that was stored, not a second reading of the
    // clock.
    EXPECT_EQ(completions[0].time, stamp(VQLSyncFeatureMetadata));
}

// Either read failing: both lines, nothing merged, nothing deleted, and the
// completion carries the stamp stored before.
TEST_F(MetadataRefreshTest, AReadErrorChangesNothing)
{
    struct Case {
        const char* name;
        bool albumsFail;
    } cases[] = {{"albums", true}, {"photos", false}};
    cloudRow("cloud", std::string("c1"), 1);
    catalogue()->setUpdateTime(5, VQLSyncFeatureMetadata);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the lines logged for the first case could satisfy the checks of the second.
        app_log::resetForTesting();
        auto error = fw::Error::make("Test", -50005, std::string("not signed in"));
        // Just one of the two reads fails; the other succeeds with an empty list. Merged on its
        // own, an empty photo list would remove the row "cloud", so its survival shows that one
        // error stops the whole merge.
        facade_->setPhotoAlbums(AppFacadePort::MediaList{}, c.albumsFail ? error : nullptr);
        facade_->setPhotos(AppFacadePort::MediaList{}, c.albumsFail ? nullptr : error);

        auto completions = refresh(&VQLCloudPhotoManager2::refreshMetadata);

        EXPECT_TRUE(logged(c.albumsFail ? "errorAlbums = not signed in" : "errorPhotos = not signed in"));
        // Both lines appear whichever read failed, the one without an error included.
        EXPECT_TRUE(logged("errorAlbums = ") && logged("errorPhotos = "));
        EXPECT_EQ(photoIds(), std::vector<Text>{"cloud"});
        EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
        ASSERT_EQ(completions.size(), 1u);
        // A failed run still posts its completion, so whoever waits for it is released, but with
        // the old stamp of 5.
        EXPECT_EQ(completions[0].time, 5);
    }
}

// Albums: a waiting album the engine now lists loses its mark and keeps
// what was written locally; a waiting one not listed stays; a row without
// name is replaced by the engine's; an album listed twice is inserted once;
// the default collection is merged but not counted.
TEST_F(MetadataRefreshTest, AlbumsMergeByCollectionId)
{
    albumRow("waiting-listed", std::string("local-o"), std::string("local name"), 1);
    albumRow("waiting-missing", std::string("o2"), std::string("pending"), 1);
    albumRow("unnamed", std::string("o3"), std::nullopt, 0);
    albumRow("renamed", std::string("o4"), std::string("old name"), 0);
    facade_->setPhotoAlbums(list({album("waiting-listed", "engine-o", "engine name"), album("unnamed", "o3", "named"),
                                  album("renamed", "o4", "new name"), album("twice", "o5", "twice"),
                                  album("twice", "o5", "twice"), album("default collection", "o6", "default")}));

    // Called directly and not through refresh(), as the checks below need the stored result and
    // not the completion.
    catalogue()->updateMetadata();

    EXPECT_EQ(rows("SELECT COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME, IS_WAITUPDATE FROM VQLPHOTOALBUM "
                   "ORDER BY COLLECTION_ID_REF"),
              (std::vector<Row>{{"default collection", "o6", "default", "0"},
                                {"renamed", "o4", "old name", "0"}, // same object id: the name is not compared
                                {"twice", "o5", "twice", "0"},
                                {"unnamed", "o3", "named", "0"},
                                {"waiting-listed", "local-o", "local name", "0"},
                                {"waiting-missing", "o2", "pending", "1"}}));
    // Six entries are listed. Leaving out the default collection gives five, so the album listed
    // twice counts twice although it is stored once.
    EXPECT_EQ(VQLEventReporter::getAlbumAmount(), 5u);
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
}

// A stored cloud row and the engine's item for it: what the refresh writes.
TEST_F(MetadataRefreshTest, ACloudRowIsRewrittenOnlyWhenTheEngineUpdatedIt)
{
    const uint64_t kHigh = 0x8000000000000000ull; // negative if compared signed
    // SQLite integers are signed with 64 bits, so kHigh reads back as -9223372036854775808, yet
    // the refresh has to treat it as later than the stored 5.
    struct Case {
        const char* name;
        Text storedCompId;
        uint64_t storedUpdated;
        Text storedFilter;
        Text itemCompId;
        uint64_t itemUpdated;
        Row expected; // TITLE, COMP_ID, DATE_FILTER, DATE_TIME_UPDATED
    } cases[] = {
        {"equal time, other fields changed", "c", 100, "201503", "c", 100, {"stored", "c", "201503", "100"}},
        {"greater time", "c", 100, "201503", "c", 101, {"title x", "c", "201503", "101"}},
        {"time above the signed range",
         "c",
         5,
         "201503",
         "c",
         kHigh,
         {"title x", "c", "201503", "-9223372036854775808"}},
        {"smaller time", "c", 100, "201503", "c", 99, {"stored", "c", "201503", "100"}},
        {"NULL date filter", "c", 100, std::nullopt, "c", 100, {"stored", "c", "201503", "100"}},
        {"NULL comp id, empty item comp id",
         std::nullopt,
         100,
         "201503",
         "",
         100,
         {"stored", std::nullopt, "201503", "100"}},
        {"NULL comp id repaired", std::nullopt, 100, "201503", "c9", 100, {"stored", "c9", "201503", "100"}},
    };
    // At equal times the row keeps its title and just gaps are repaired: a NULL filter becomes
    // 201503 from the date, and a NULL component id takes the item's "c9". An empty component id
    // repairs nothing and the column stays NULL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses the object id "x", so the row of the case before has to go first.
        exec("DELETE FROM VQLPHOTO");
        cloudRow("x", c.storedCompId, c.storedUpdated, c.storedFilter);
        auto item = photo("x", c.itemCompId, c.itemUpdated);
        // Gives the item one more difference from the stored row, which must not cause a rewrite
        // unless the update time is greater.
        item->fileFormat = "PNG";
        facade_->setPhotos(list({item}));

        catalogue()->updateMetadata();

        // With no WHERE clause, the comparison also fails if the refresh inserted a second row
        // instead of updating the first.
        EXPECT_EQ(rows("SELECT TITLE, COMP_ID, DATE_FILTER, DATE_TIME_UPDATED FROM VQLPHOTO"),
                  std::vector<Row>{c.expected});
    }
}

// The item's component id is a backup-stream row's: that row becomes the
// cloud row in place with its backup-stream columns, and the cloud row that
// already carried the component goes.
TEST_F(MetadataRefreshTest, ABackupStreamRowBecomesTheCloudRowInPlace)
{
    // Before the merge the backup-stream row carries its component id as its object id too, so the
    // component id is what ties it to the engine's item "x".
    exec("INSERT INTO VQLPHOTO (OBJECT_ID, COMP_ID, TYPE, VT_TITLE, LOCAL_URL, DOWNLOAD_STATUS, DATE_TIME_UPDATED) "
         "VALUES ('c7', 'c7', 2, 'stream title', '/local/c7.jpg', 3, 50)");
    cloudRow("x", std::string("c7"), 100);
    // The item comes twice, so its second pass meets a row that has already been converted and
    // must leave it whole.
    facade_->setPhotos(list({photo("x", "c7", 100), photo("x", "c7", 100)}));

    catalogue()->updateMetadata();

    // The stream title, local file and download state come from the old backup-stream row, the
    // object id and title from the item. A single row in the result shows that the earlier cloud
    // row is gone.
    EXPECT_EQ(rows("SELECT OBJECT_ID, TYPE, VT_TITLE, TITLE, LOCAL_URL, DOWNLOAD_STATUS FROM VQLPHOTO"),
              (std::vector<Row>{{"x", "1", "stream title", "title x", "/local/c7.jpg", "3"}}));
    // The stamp shows that the run went through to its end and was not given up over the two rows
    // sharing a component.
    EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
}

// A new photo takes its download state and kept file from the download
// queue; one listed twice is inserted once and counted twice.
TEST_F(MetadataRefreshTest, ANewPhotoTakesItsStateFromTheDownloadQueue)
{
    // The second value is the queue's own status, which differs from the state stored with a
    // photo: 1 is stored as 3, 3 as 1, and 2 as 0.
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"done", 1, std::string("/kept/done.jpg")}));
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"running", 3, std::nullopt}));
    downloads_->setItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"failed", 2, std::string("/tmp/part")}));
    auto video = photo("video");
    video->fileFormat = "MP4";
    auto sound = photo("sound");
    sound->fileFormat = "MP4";
    // With this flag the MP4 item is counted in the MPO amount and not as a video.
    sound->specialFormatFlag = 1;
    facade_->setPhotos(
        list({photo("done"), photo("running"), photo("failed"), photo("none"), photo("none"), video, sound}));

    catalogue()->updateMetadata();

    // The queue's plain path is stored as a file URL. The failed item keeps its path as well,
    // although its state is 0.
    EXPECT_EQ(rows("SELECT OBJECT_ID, DOWNLOAD_STATUS, LOCAL_URL, TYPE FROM VQLPHOTO ORDER BY OBJECT_ID"),
              (std::vector<Row>{{"done", "3", "file:///kept/done.jpg", "1"},
                                {"failed", "0", "file:///tmp/part", "1"},
                                {"none", "0", std::nullopt, "1"},
                                {"running", "1", std::nullopt, "1"},
                                {"sound", "0", std::nullopt, "1"},
                                {"video", "0", std::nullopt, "1"}}));
    // The five are done, running, failed and "none" twice; the two MP4 items go into the other two
    // amounts.
    EXPECT_EQ(VQLEventReporter::getPhotoAmountCloud(), 5u);
    EXPECT_EQ(VQLEventReporter::getVideoAmountCloud(), 1u);
    EXPECT_EQ(VQLEventReporter::getPhotoAmountMPO(), 1u);
}

TEST(CatalogueCodesTest, DownloadItemStatusesMapToPhotoStates)
{
    // Status 1 alone maps to 3, while 0, 3 and 5 map to 1. The remaining cases, a negative status
    // and no status among them, fall back to 0.
    const std::pair<std::optional<int32_t>, int32_t> cases[] = {{0, 1}, {1, 3}, {2, 0},  {3, 1},           {4, 0},
                                                                {5, 1}, {6, 0}, {-1, 0}, {std::nullopt, 0}};
    for (const auto& [status, expected] : cases) {
        // The -99 merely labels the missing status in a failure message, since -1 is a case of its
        // own.
        EXPECT_EQ(catalogue_codes::downloadStatusForItemStatus(status), expected) << status.value_or(-99);
    }
}

// Memberships: kept, new, gone; a waiting one the engine does not list stays;
// one listed twice is written once; a photo without album gets none.
TEST_F(MetadataRefreshTest, RelationsFollowThePhotosAlbums)
{
    cloudRow("p1", std::string("c1"), 100);
    cloudRow("p2", std::string("c2"), 100);
    relationRow("p1", "a1", 0);
    relationRow("p1", "old", 0);
    relationRow("p2", "local", 1);
    // The engine lists this membership below, so its mark drops from 1 to 0, while "local" keeps
    // its 1.
    relationRow("p2", "a2", 1);
    // The items for p1 and p2 carry the same update time as their rows, so memberships must be
    // merged even where the photo row itself needs no rewrite. p4 is given no album id at all.
    facade_->setPhotos(list({photo("p1", "c1", 100, "a1"), photo("p2", "c2", 100, "a2"), photo("p3", "c3", 100, "a3"),
                             photo("p3", "c3", 100, "a3"), photo("p4", "c4", 100)}));

    catalogue()->updateMetadata();

    EXPECT_EQ(rows("SELECT OBJECT_ID, COLLECTION_ID_REF, IS_WAITUPDATE FROM VQLPHOTOALBUM_RELATION "
                   "ORDER BY OBJECT_ID, COLLECTION_ID_REF"),
              (std::vector<Row>{{"p1", "a1", "0"}, {"p2", "a2", "0"}, {"p2", "local", "1"}, {"p3", "a3", "0"}}));
    EXPECT_TRUE(logged("wait for update, objectId=p2, album id=local"));
}

// The photo merge failing after the album merge: everything of the run is
// undone and unstamped, the album count is already stored, no kept copy goes.
TEST_F(MetadataRefreshTest, APhotoMergeFailureRollsTheAlbumsBackToo)
{
    albumRow("a-old", std::string("o1"), std::string("old"), 0);
    cloudRow("gone", std::string("c1"), 1);
    // RAISE(ABORT) undoes just the failing insert and leaves the transaction open with the earlier
    // album changes in it. The albums therefore go back to "a-old" only if the refresh itself
    // rolls back.
    trigger("CREATE TRIGGER refuse BEFORE INSERT ON VQLPHOTO WHEN NEW.OBJECT_ID = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    catalogue()->setUpdateTime(5, VQLSyncFeatureMetadata);
    // Starting from zero proves that the amount of 2 found below was set by this run.
    VQLEventReporter::setAlbumAmount(0);
    facade_->setPhotoAlbums(list({album("a-new", "o2", "new"), album("a-new2", "o3", "new2")}));
    facade_->setPhotos(list({photo("bad")}));

    auto completions = refresh(&VQLCloudPhotoManager2::refreshMetadata);

    EXPECT_EQ(column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM"), std::vector<Text>{"a-old"});
    // The row "gone" is not in the engine's list and would have been removed, so its presence
    // shows that the photo removals are undone too.
    EXPECT_EQ(photoIds(), std::vector<Text>{"gone"});
    EXPECT_EQ(stamp(VQLSyncFeatureMetadata), 5);
    EXPECT_EQ(VQLEventReporter::getAlbumAmount(), 2u);
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].time, 5);
    // 19 is SQLite's constraint error, the code a trigger's RAISE(ABORT) produces.
    EXPECT_TRUE(logged("DB Error 19: "));
}

// Kept copies go only for the rows a committed merge removed, and only once
// the removal is on disk.
TEST_F(MetadataRefreshTest, KeptCopiesGoOnlyForRowsACommittedMergeRemoved)
{
    cloudRow("kept", std::string("c1"), 1);
    cloudRow("gone", std::string("c2"), 1);
    cloudRow("stream", std::string("c3"), 1, std::string("201503"), 2);
    std::vector<Text> seenAtDelete;
    // photoIds() reads over its own connection at the moment the delete call arrives. Had the
    // merge not been committed by then, "gone" would still be in the list.
    downloads_->onDeleteFileByObjectIds = [&] { seenAtDelete = photoIds(); };

    facade_->setPhotos(list({photo("kept", "c1", 1)}));
    catalogue()->updateMetadata();
    auto deletes = downloads_->calls("deleteFileByObjectIds");
    ASSERT_EQ(deletes.size(), 1u);
    // The backup-stream row is missing from the engine's list as well, but it was not removed and
    // so must not be named here.
    EXPECT_EQ(deletes[0].arguments.at(0), Value(fw::Array{Value("gone")}));
    EXPECT_EQ(seenAtDelete, (std::vector<Text>{"kept", "stream"}));

    // A failed read or a rolled-back merge removes nothing.
    downloads_->clear();
    // The list that comes with the error is empty; a merge that ignored the error would remove
    // "kept" and its file.
    facade_->setPhotos(AppFacadePort::MediaList{}, fw::Error::make("Test", -1, std::string("glitch")));
    catalogue()->updateMetadata();
    // This list does not name "kept", so a committed merge would delete it. The trigger refuses
    // "bad", and the rollback has to bring "kept" back without its file having been touched.
    facade_->setPhotos(list({photo("bad")}));
    trigger("CREATE TRIGGER refuse BEFORE INSERT ON VQLPHOTO WHEN NEW.OBJECT_ID = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    catalogue()->updateMetadata();
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
    EXPECT_EQ(photoIds(), (std::vector<Text>{"kept", "stream"}));
}

// A crash at any write of a refresh leaves the old rows or the new ones,
// never a mix, and never a stamp newer than what was committed; the next
// refresh finishes the work.
TEST_F(MetadataRefreshTest, ACrashAnywhereLeavesRowsAndStampConsistent)
{
    // Builds the same starting point for each run: no manager, no database files, a stamp of 0,
    // and one old photo and album that the engine's lists replace.
    auto prepare = [&] {
        VQLCloudPhotoManager2::resetForTesting();
        ::unlink(path().c_str());
        ::unlink((path() + "-journal").c_str());
        ::unlink((path() + "-wal").c_str());
        fw::UserDefaults::resetForTesting();
        catalogue()->setUpdateTime(0, VQLSyncFeatureMetadata);
        cloudRow("old", std::string("c1"), 1);
        albumRow("a-old", std::string("o1"), std::string("old"), 0);
        facade_->setPhotoAlbums(list({album("a-new", "o2", "new")}));
        facade_->setPhotos(list({photo("new", "c2", 1, "a-new")}));
    };
    auto scenario = [&] {
        catalogue()->updateMetadata();
        return true;
    };
    auto result = zaz::faults::CrashAtEachCut(prepare, scenario, [&](const zaz::faults::CrashPoint& cut) {
        SCOPED_TRACE(cut.Name());
        // Drops the manager that lived through the cut, so the checks open the database anew as a
        // restarted program would.
        VQLCloudPhotoManager2::resetForTesting();
        fw::UserDefaults::resetForTesting();
        auto ids = photoIds();
        auto albums = column("SELECT COLLECTION_ID_REF FROM VQLPHOTOALBUM");
        // Photos and albums are judged together, so new photos beside old albums match neither
        // state and fail.
        bool oldState = ids == std::vector<Text>{"old"} && albums == std::vector<Text>{"a-old"};
        bool newState = ids == std::vector<Text>{"new"} && albums == std::vector<Text>{"a-new"};
        EXPECT_TRUE(oldState || newState);
        // The check goes one way: new rows with the stamp still 0 are accepted, as a cut can fall
        // between the commit and the stamp, but a stamp without the new rows is not.
        if (stamp(VQLSyncFeatureMetadata) != 0) {
            EXPECT_TRUE(newState) << "stamped rows that were never committed";
        }
        // A run after the cut has to reach the new state from either of the two, without help from
        // the test.
        catalogue()->updateMetadata();
        EXPECT_EQ(photoIds(), std::vector<Text>{"new"});
        EXPECT_GT(stamp(VQLSyncFeatureMetadata), 0);
    });
    // If no cut ever struck, the checks above would prove nothing, so at least one crash is
    // required.
    EXPECT_GT(result.crashes, 0);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
}

// An observer of the completion that writes the catalogue on the posting
// thread finds the lock free.
TEST_F(MetadataRefreshTest, ACompletionObserverCanWriteTheCatalogue)
{
    // Written on the refresh's thread and read on the test's, hence atomic.
    std::atomic<bool> wrote{false};
    auto c = catalogue();
    fw::NotificationCenter::defaultCenter()->addObserver(
        this, VQLNotificationRefreshComplete, nullptr, [&, c](const fw::Notification&) {
            // The mutex is not recursive: if the posting thread still held it, this line could not
            // take it and the run would not finish properly.
            std::lock_guard<std::mutex> lock(c->metadataLock());
            c->queue()->inTransaction([&](fw::db::Database& db, bool*) {
                wrote = db.executeUpdate("INSERT INTO VQLPHOTOALBUM (COLLECTION_ID_REF, ALBUM_NAME) "
                                         "VALUES ('observer', 'o')");
            });
        });
    // refresh() joins the run's thread before it returns, so the observer is done when it is
    // removed and the flag is read.
    refresh(&VQLCloudPhotoManager2::refreshMetadata);
    // The observer refers to locals of this test and must be gone before they are, or a later
    // completion would reach dead variables.
    fw::NotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    EXPECT_TRUE(wrote.load());
}

} // namespace
} // namespace metadata_refresh_test
