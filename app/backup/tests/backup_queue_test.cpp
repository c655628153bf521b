#include <chrono>
#include <thread>

#include "fw_imageio.h"
#include "vql_photo.h"

#include "backup_test_support.h"

namespace backup_test {
namespace {

using Queue = BackupFixture;

const fw::Date kTaken(1600000000);

fw::ErrorPtr engineError(int64_t code)
{
    return fw::Error::make("YubErrorDomain", code);
}

// One camera-roll photo handed over: the engine's pending count goes up, the
// row goes, the catalogue gets a capture row naming the upload file (a JPEG,
// there while the engine takes it) and the file goes. Refused or failing
// hand-overs keep the row (the item comes back at the next start), remove
// their file and leave the count.
TEST_F(Queue, AHandOverEndsByTheEnginesAnswer)
{
    struct Case {
        const char* name;
        fw::ErrorPtr answer;
        int32_t pending;
        size_t rowsAfter;
        size_t captureRows;
    };
    const Case cases[] = {
        {"accepted", nullptr, 1, 0, 1},
        {"extension refused", engineError(-14101), 0, 1, 0},
        {"nobody signed in", engineError(-50005), 0, 1, 0},
    };
    library_.addJpeg("IMG_7.JPG");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        catalogue_->clear();
        facade_->setEditError("sendFileToVistrel", "", c.answer);
        bool jpegWhileSent = false;
        facade_->onSendFileToVistrel = [&](const std::string& path) {
            auto bytes = fw::FileManager::defaultManager()->contentsOfDirectory(fw::path::deletingLastPathComponent(path));
            auto source = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(path));
            jpegWhileSent = bytes && source && source->type() == fw::imageio::UniformType::jpeg();
        };
        start();
        fw::assets::AssetPtr photo = asset("IMG_7.JPG");
        ASSERT_TRUE(manager_->importPhotoByVistrel([&] {
            auto p = VQLPhoto::init();
            p->setAsset(photo);
            return p;
        }()));
        manager_->signalUploadQueue();
        ASSERT_TRUE(loop_.drainUntil([&] { return facade_->count("sendFileToVistrel") == 1; }));
        loop_.drain();
        EXPECT_TRUE(jpegWhileSent);
        EXPECT_EQ(manager_->pendingUpload(), c.pending);
        EXPECT_EQ(rows().size(), c.rowsAfter);
        EXPECT_TRUE(uploadFiles().empty());
        ASSERT_EQ(catalogue_->count("insertCaptureItemToDb"), c.captureRows);
        if (c.captureRows == 1) {
            const auto args = catalogue_->calls("insertCaptureItemToDb").front().arguments;
            EXPECT_EQ(args[0].stringValue(), "IMG_7.JPG");
            EXPECT_EQ(args[2].stringValue(), urlOf(photo));
            EXPECT_EQ(args[4].stringValue(), facade_->calls("sendFileToVistrel").front().arguments[0].stringValue());
        }
        manager_->stopUploads();
        manager_.reset();
        exec("DELETE FROM UPLOAD");
    }
}

// A row whose file was sent before the program ended (its mark names the
// sent file) is sent again only when the engine holds no such picture; the
// engine holding it ends the row as an accepted hand-over, and no answer
// from the engine leaves the row for the next start.
TEST_F(Queue, AMarkedRowIsSentAgainOnlyWhenTheEngineHoldsNothing)
{
    struct Case {
        const char* name;
        bool held;
        fw::ErrorPtr answer;
        size_t sent;
        size_t rowsAfter;
        size_t captureRows;
    };
    const Case cases[] = {
        {"held", true, nullptr, 0, 0, 1},
        {"not held", false, nullptr, 1, 0, 1},
        {"no answer", true, engineError(-50005), 0, 1, 0},
    };
    library_.addJpeg("IMG_9.JPG");
    const std::string sentBefore = "/earlier/CR_UPLOAD/IMG_9.JPG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->clear();
        catalogue_->clear();
        facade_->setEditError("vistrelHoldsSentFile", "", c.answer);
        uint64_t sizeNow = 0;
        facade_->vistrelHolds = [&](const std::string& path, uint64_t size) {
            // The upload file written for this try is there while asked.
            const std::string written = fw::FileManager::documentsDirectory() + "/CR_UPLOAD/IMG_9.JPG";
            const auto attributes = fw::FileManager::defaultManager()->attributesOfItem(written);
            sizeNow = attributes ? attributes->size : 0;
            return c.held && path == sentBefore && size == sizeNow;
        };
        start();
        manager_.reset();
        exec("INSERT INTO UPLOAD (PRIORITY, ASSET_URL, DATETIME, HANDED) VALUES (4, ?, '1600000000.000000', ?)",
             {fw::Value(urlOf(asset("IMG_9.JPG"))), fw::Value(sentBefore)});
        start();
        manager_->signalUploadQueue();
        ASSERT_TRUE(loop_.drainUntil([&] { return facade_->count("vistrelHoldsSentFile") == 1; }));
        loop_.drain();
        const auto asked = facade_->calls("vistrelHoldsSentFile").front().arguments;
        EXPECT_EQ(asked[0].stringValue(), sentBefore);
        EXPECT_NE(sizeNow, 0u);
        EXPECT_EQ(static_cast<uint64_t>(asked[1].longLongValue()), sizeNow);
        EXPECT_EQ(facade_->count("sendFileToVistrel"), c.sent);
        EXPECT_EQ(rows().size(), c.rowsAfter);
        EXPECT_EQ(catalogue_->count("insertCaptureItemToDb"), c.captureRows);
        EXPECT_EQ(manager_->pendingUpload(), static_cast<int32_t>(c.captureRows));
        EXPECT_TRUE(uploadFiles().empty());
        manager_->stopUploads();
        manager_.reset();
        exec("DELETE FROM UPLOAD");
    }
}

// An upload table of an earlier version (no mark column) is read, its rows
// handed over once, marked before the send.
TEST_F(Queue, AnEarlierUploadTableIsReadAndItsRowsMarked)
{
    library_.addJpeg("IMG_3.JPG");
    exec("CREATE TABLE UPLOAD (ROWID INTEGER PRIMARY KEY, PRIORITY INTEGER, ASSET_URL VARCHAR, DATETIME VARCHAR)");
    exec("INSERT INTO UPLOAD (PRIORITY, ASSET_URL, DATETIME) VALUES (4, ?, '1600000000.000000')",
         {fw::Value(urlOf(asset("IMG_3.JPG")))});
    std::string markWhileSent;
    facade_->onSendFileToVistrel = [&](const std::string&) {
        auto db = fw::db::Database::databaseWithPath(dbPath());
        ASSERT_TRUE(db->open());
        auto set = db->executeQuery("SELECT HANDED FROM UPLOAD");
        ASSERT_TRUE(set && set->next());
        markWhileSent = set->stringForColumn("HANDED").value_or("");
        db->close();
    };
    start();
    EXPECT_EQ(manager_->waitingCounts(), (std::pair<size_t, size_t>{1, 0}));
    manager_->signalUploadQueue();
    ASSERT_TRUE(loop_.drainUntil([&] { return catalogue_->count("insertCaptureItemToDb") == 1; }));
    ASSERT_EQ(facade_->count("sendFileToVistrel"), 1u);
    EXPECT_EQ(markWhileSent, facade_->calls("sendFileToVistrel").front().arguments[0].stringValue());
    EXPECT_EQ(facade_->count("vistrelHoldsSentFile"), 0u);
    EXPECT_TRUE(rows().empty());
}

// A photo deleted from the library before its turn loses its row, and the
// next item follows at once, without waiting for an engine round.
TEST_F(Queue, AVanishedPhotoLosesItsRowAndTheNextFollows)
{
    library_.addJpeg("gone.JPG");
    library_.addJpeg("kept.JPG");
    start();
    const std::string gone = urlOf(asset("gone.JPG"));
    const std::string kept = urlOf(asset("kept.JPG"));
    manager_->setCountsForTesting(1, 0);
    ASSERT_TRUE(manager_->insertUploadVistrelItemWithPriority(kVistrelPriorityHigh, 0, gone, kTaken));
    ASSERT_TRUE(manager_->insertUploadVistrelItemWithPriority(kVistrelPriorityHigh, 0, kept,
                                                              kTaken.dateByAddingTimeInterval(1)));
    library_.removeFile("gone.JPG");
    library_.rescan();
    manager_->setCountsForTesting(0, 0);
    manager_->signalUploadQueue();
    ASSERT_TRUE(loop_.drainUntil([&] { return catalogue_->count("insertCaptureItemToDb") == 1; }));
    EXPECT_TRUE(logHas("cannot find asset, remove item = 1"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(facade_->count("sendFileToVistrel"), 1u);
}

// High before low whatever their dates, oldest first within a list; the
// count adds the engine's two counts and both lists.
TEST_F(Queue, HighItemsGoFirstAndTheCountAddsEverything)
{
    start();
    manager_->setCountsForTesting(2, 1);
    manager_->addToUploadQueueWithSourceType(0, kVistrelPriorityLow, 1, "low-old", "100.000000", nullptr);
    manager_->addToUploadQueueWithSourceType(0, kVistrelPriorityHigh, 2, "high-new", "300.000000", nullptr);
    manager_->addToUploadQueueWithSourceType(0, kVistrelPriorityHigh, 3, "high-old", "200.000000", nullptr);
    for (const char* url : {"low-2", "low-3", "low-4"}) {
        manager_->addToUploadQueueWithSourceType(0, kVistrelPriorityLow, 9, url, "400.5", nullptr);
    }
    manager_->addToUploadQueueWithSourceType(0, kVistrelPriorityHigh, 4, "high-last", "500.000000", nullptr);
    EXPECT_EQ(manager_->getUploadingPhotosCount(), 2 + 1 + 3 + 4);
    std::vector<std::string> order;
    while (VQLUploadVTItemPtr item = manager_->getUploadItem()) {
        order.push_back(item->assetUrl);
        // An item handed out again instead of leaving its list would loop
        // for ever: the queue holds seven.
        ASSERT_LE(order.size(), 7u) << "the queue hands out items again: " << ::testing::PrintToString(order);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"high-old", "high-new", "high-last", "low-old", "low-2", "low-3",
                                               "low-4"}));
}

// Rows of an earlier run come back at start into the list of their
// priority, oldest first, with their 64-bit row ids.
TEST_F(Queue, RowsOfAnEarlierRunAreReloaded)
{
    start();
    manager_.reset();
    const int64_t big = int64_t{1} << 40;
    const std::vector<std::tuple<int64_t, int32_t, const char*, const char*>> stored = {
        {big, 4, "h2", "1600000020.000000"}, {3, 4, "h1", "1600000010.000000"}, {4, -4, "l3", "1600000030.000000"},
        {5, -4, "l1", "1600000001.000000"},  {6, -4, "l2", "1600000002.000000"},
    };
    for (const auto& [id, priority, url, time] : stored) {
        exec("INSERT INTO UPLOAD (ROWID, PRIORITY, ASSET_URL, DATETIME) VALUES (?, ?, ?, ?)",
             {fw::Value(id), fw::Value(priority), fw::Value(std::string(url)), fw::Value(std::string(time))});
    }
    start();
    EXPECT_EQ(manager_->waitingCounts(), (std::pair<size_t, size_t>{2, 3}));
    std::vector<std::string> order;
    while (VQLUploadVTItemPtr item = manager_->getUploadItem()) {
        order.push_back(item->assetUrl);
        ASSERT_LE(order.size(), 5u) << "the queue hands out items again: " << ::testing::PrintToString(order);
        if (item->assetUrl == "h2") {
            EXPECT_EQ(item->primaryKey, big);
            EXPECT_EQ(item->dateTime, 1600000020u);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"h1", "h2", "l1", "l2", "l3"}));
}

// Both lists empty: no signal, and a pass without an item only logs. Counts
// not 0: no signal however many items wait.
TEST_F(Queue, TheWorkerIsWokenOnlyWithItemsAndNoEngineWork)
{
    library_.addJpeg("IMG_1.JPG");
    start();
    manager_->signalUploadQueue();
    manager_->setCountsForTesting(0, 1);
    ASSERT_TRUE(manager_->insertUploadVistrelItemWithPriority(kVistrelPriorityLow, 0, urlOf(asset("IMG_1.JPG")),
                                                              kTaken));
    manager_->signalUploadQueue();
    loop_.drain();
    EXPECT_EQ(manager_->waitingCounts(), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_FALSE(manager_->lastBackupDate());
    manager_->setCountsForTesting(0, 0);
    manager_->signalUploadQueue();
    ASSERT_TRUE(loop_.drainUntil([&] { return catalogue_->count("insertCaptureItemToDb") == 1; }));
    EXPECT_TRUE(manager_->lastBackupDate());
}

// Only camera-roll and shared photos can be backed up; a camera-roll photo
// needs its asset.
TEST_F(Queue, ImportRefusesWhatCannotBeBackedUp)
{
    start();
    auto cloud = VQLPhoto::init();
    cloud->setSourceType(VQLSourceTypeCloud);
    EXPECT_FALSE(manager_->importPhotoByVistrel(cloud));
    EXPECT_TRUE(logHas("photo of source 1 cannot be backed up"));
    EXPECT_FALSE(manager_->importPhotoByVistrel(VQLPhoto::init()));
    EXPECT_FALSE(manager_->importPhotoByVistrel(nullptr));
    auto shared = VQLPhoto::init();
    shared->setSourceType(VQLSourceTypeSWM);
    shared->setRemoteURL(fw::URL::fromString("http://127.0.0.1/p.jpg"));
    EXPECT_TRUE(manager_->importPhotoByVistrel(shared));
    EXPECT_EQ(manager_->waitingCounts(), (std::pair<size_t, size_t>{1, 0}));
    EXPECT_TRUE(rows().empty());
}

// Sign-out while a hand-over runs: stopUploads() waits for it, joins the
// worker and refuses new work; after the reset no row, known asset, start
// time or capture row of the old user is left or written.
TEST_F(Queue, StopUploadsEndsTheWorkBeforeTheReset)
{
    VQLVistrelManager::setVistrelInitialTime(fw::Date(1500000000));
    library_.addJpeg("IMG_1.JPG");
    library_.addJpeg("IMG_2.JPG");
    start();
    manager_->setCountsForTesting(1, 0);
    scan();
    ASSERT_EQ(rows().size(), 2u);
    std::thread stopper;
    facade_->onSendFileToVistrel = [&](const std::string&) {
        if (!stopper.joinable()) {
            stopper = std::thread([&] { manager_->stopUploads(); });
            // A bound for a hang: a stop that never takes effect fails here
            // instead of holding the hand-over for good.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!manager_->uploadsStopped() && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(manager_->uploadsStopped()) << "the uploads did not stop within a minute";
        }
    };
    manager_->setCountsForTesting(0, 0);
    manager_->signalUploadQueue();
    ASSERT_TRUE(loop_.drainUntil([&] { return facade_->count("sendFileToVistrel") == 1; }));
    stopper.join();
    manager_->resetUserDatebase();
    const size_t captures = catalogue_->count("insertCaptureItemToDb");

    library_.addJpeg("IMG_3.JPG");
    library_.rescan();
    EXPECT_FALSE(manager_->checkVistrelInitalTime());
    auto p = VQLPhoto::init();
    p->setAsset(asset("IMG_3.JPG"));
    EXPECT_FALSE(manager_->importPhotoByVistrel(p));
    manager_->signalUploadQueue();
    loop_.drain();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(known().empty());
    EXPECT_FALSE(VQLVistrelManager::getVistrelInitialTime());
    EXPECT_EQ(catalogue_->count("insertCaptureItemToDb"), captures);
    EXPECT_EQ(facade_->count("sendFileToVistrel"), 1u);
    EXPECT_EQ(manager_->getUploadingPhotosCount(), 0);
}

} // namespace
} // namespace backup_test
