/*
 * Drives the catalogue's refreshes through start(), posted notices, direct calls and the app view,
 * and checks which kinds ran and what was announced. The fixture swaps the refresh bodies for ones
 * that count their runs, and a recorder collects the start and complete notifications. Update
 * stamps per feature decide what start() and the set-up notice refresh, so tests set them first.
 * Bodies run on their own threads: a test waits for the expected completions, joins the threads
 * with settle(), and then reads the counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "catalogue_test_support.h"
#include "manager_views.h"
#include "manual_clock.h"
#include "yub_ccdi_notifications.h"

namespace refresh_scheduling_test {
namespace {

using fw::Value;

// A door a body waits at until the test opens it.
class Gate {
public:
    // The flag is set under the mutex, so a waiter cannot miss the change between its check and
    // its sleep. The gate does not close again: later runs pass straight through.
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a wake-up without a notice and a gate opened before the wait
        // began.
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Set-up and the checks loop over this list; a kind left out would keep its own body and go
// unchecked.
const RefreshKind kAllKinds[] = {RefreshKind::MetadataAndVistrel, RefreshKind::Metadata, RefreshKind::Vistrel,
                                 RefreshKind::ShareWithMe, RefreshKind::ShareByMe};

class RefreshSchedulingTest : public catalogue_test::CatalogueFixture {
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        for (RefreshKind kind : kAllKinds) {
            // `kind` is captured by value because the body runs later, on a refresh thread, when
            // the loop variable is gone.
            catalogue()->setRefreshBodyForTesting(kind, [this, kind](VQLCloudPhotoManager2&) { ran(kind); });
        }
    }
    void ran(RefreshKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++runs_[kind];
    }
    int runs(RefreshKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] adds a zero entry for a kind that has not run, so even this read changes the
        // map and needs the lock.
        return runs_[kind];
    }
    // A time of 0 counts as not stamped; the start test uses it to clear what an earlier case
    // left.
    void stampAll(double time)
    {
        for (int32_t feature : {1, 60, 81, 82}) {
            catalogue()->setUpdateTime(time, feature);
        }
    }
    void post(const char* name, fw::Dictionary userInfo = {})
    {
        fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, userInfo);
    }
    // Waits until no refresh thread of any kind is running.
    void settle()
    {
        // An accessor gives null when its kind has no thread. The five threads are collected once,
        // so a run started later is not waited for. A run may also still be announcing its end
        // after this returns, so tests wait for the completions as well.
        auto c = catalogue();
        for (auto thread : {c->refreshMetadataAndVistrelThread(), c->refreshMetadataThread(), c->refreshVistrelThread(),
                            c->refreshShareWithMeThread(), c->refreshShareByMeThread()}) {
            if (thread) {
                thread->join();
            }
        }
    }
    std::vector<int64_t> features(const fw::testing::NotificationRecorder& recorder, const char* name)
    {
        std::vector<int64_t> out;
        for (const auto& entry : recorder.entries(name)) {
            // at() throws when a notification lacks the feature, which fails the test rather than
            // skipping the entry.
            out.push_back(entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue());
        }
        return out;
    }

    // Guards runs_, which the refresh threads write while the test reads.
    std::mutex mutex_;
    std::map<RefreshKind, int> runs_;
};

TEST_F(RefreshSchedulingTest, StartRunsTheFirstRefreshesFromTheStamps)
{
    struct Case {
        const char* name;
        std::vector<int32_t> stamped;
        std::vector<RefreshKind> started;
        std::vector<int64_t> announced;
    };
    // In the second case feature 60 is still unstamped, so the combined refresh runs although 1 is
    // stamped, and it is announced as feature 1. 81 is stamped and left alone, and 82 starts
    // ShareWithMe.
    const Case cases[] = {
        {"nothing stamped",
         {},
         {RefreshKind::MetadataAndVistrel, RefreshKind::ShareByMe, RefreshKind::ShareWithMe},
         {1, 81, 82}},
        {"1 and 81 stamped", {1, 81}, {RefreshKind::MetadataAndVistrel, RefreshKind::ShareWithMe}, {1, 82}},
        {"all stamped", {1, 60, 81, 82}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one catalogue, so the stamps and the run counts of the case before are
        // cleared first.
        stampAll(0);
        for (int32_t feature : c.stamped) {
            catalogue()->setUpdateTime(1000, feature);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            runs_.clear();
        }
        fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart, VQLNotificationRefreshComplete});
        catalogue()->start();
        ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, c.started.size()));
        settle();
        // The starts come in the fixed order 1, 81, 82, although the bodies run on separate
        // threads.
        EXPECT_EQ(features(recorder, VQLNotificationRefreshStart), c.announced);
        for (RefreshKind kind : kAllKinds) {
            bool expected = std::find(c.started.begin(), c.started.end(), kind) != c.started.end();
            EXPECT_EQ(runs(kind), expected ? 1 : 0) << static_cast<int>(kind);
        }
    }
    // Every start turned sharing on; the observers were added once: one
    // engine notice is answered once.
    EXPECT_EQ(facade_->count("photoSharingSetEnabled"), 3u);
    EXPECT_EQ(facade_->calls("photoSharingSetEnabled")[0].arguments, std::vector<Value>{Value(true)});
    // start() has been called three times by now; observers added each time would give three
    // completions for this one notice.
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(40)}});
    EXPECT_EQ(recorder.count(VQLNotificationRefreshComplete), 1u);
}

TEST_F(RefreshSchedulingTest, EngineNoticesStartOnlyWhatTheyAskFor)
{
    // Keeps the time still, so the stamp made at a completion can be compared exactly with a later
    // reading of now.
    zaz::faults::ManualClock clock;
    stampAll(1000);
    auto c = catalogue();
    c->start();
    Gate gate;
    // The gate holds the first run open, so the second and third notices are sure to find it
    // running. The body refers to locals of this test, so settle() must join the thread before
    // they go.
    c->setRefreshBodyForTesting(RefreshKind::Metadata, [&](VQLCloudPhotoManager2&) {
        gate.wait();
        ran(RefreshKind::Metadata);
    });
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart, VQLNotificationRefreshComplete});

    // Three completions of the metadata in a row: one thread at a time; the
    // ones that came while it ran are taken in by one more run after it, so
    // what the engine brought after the first run read it is not left out.
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(1)}});
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(1)}});
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(1)}});
    // The log text is matched as the catalogue writes it, spelling included.
    EXPECT_TRUE(logged("refreshMetadataThread is runnig, skip!"));
    gate.open();
    // Three notices make two runs: the first starts one, and the other two share the run after it.
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 2));
    settle();
    EXPECT_EQ(runs(RefreshKind::Metadata), 2);
    EXPECT_EQ(recorder.count(VQLNotificationRefreshStart), 2u);
    EXPECT_EQ(recorder.count(VQLNotificationRefreshComplete), 2u);
    recorder.clear();

    // Features the catalogue does not refresh start nothing.
    post(VQNotificationPelnaRefreshStart, {{"syncFeature", Value(2)}});
    post(app_engine_notifications::kPelnaRefreshComplete, {{"datasetId", Value(5)}});
    EXPECT_TRUE(recorder.entries().empty());
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(40)}});
    // Feature 40 is answered at once without a refresh thread, and its time is 0.0 because it has
    // no stamp here.
    ASSERT_EQ(recorder.count(VQLNotificationRefreshComplete), 1u);
    EXPECT_EQ(recorder.entries()[0].notification.userInfo,
              (fw::Dictionary{{VQLFieldSyncFeature, Value(40)}, {VQLFieldRefreshTime, Value(0.0)}}));
    recorder.clear();

    // The backup upload's start passes its counts on.
    post(VQNotificationPelnaRefreshStart, {{"syncFeature", Value(40)}, {"pendinf_files", Value(3)}});
    ASSERT_EQ(recorder.count(VQLNotificationRefreshStart), 1u);
    EXPECT_EQ(
        recorder.entries()[0].notification.userInfo,
        (fw::Dictionary{{VQLFieldSyncFeature, Value(40)}, {"failed_files", Value(0)}, {"pendinf_files", Value(3)}}));
    recorder.clear();

    // The backup-stream download's start is a start: nothing is stamped
    // until its completion, which stamps now.
    post(VQNotificationPelnaRefreshStart, {{"syncFeature", Value(60)}, {"RefreshTime", Value(1797465000.0)}});
    EXPECT_EQ(c->getUpdateTimeForSyncFeature(60), 1000);
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries()[0].notification.name, VQLNotificationRefreshStart);
    EXPECT_EQ(recorder.entries()[0].notification.userInfo,
              (fw::Dictionary{{VQLFieldSyncFeature, Value(60)}, {VQLFieldRefreshTime, Value(1797465000.0)}}));
    recorder.clear();
    post(app_engine_notifications::kPelnaRefreshComplete, {{"syncFeature", Value(60)}});
    double now = fw::Date::now().timeIntervalSince1970();
    EXPECT_EQ(c->getUpdateTimeForSyncFeature(60), now);
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries()[0].notification.userInfo,
              (fw::Dictionary{{VQLFieldSyncFeature, Value(60)}, {VQLFieldRefreshTime, Value(now)}}));
    // The notices of feature 60 were announced without starting the Vistrel refresh.
    EXPECT_EQ(runs(RefreshKind::Vistrel), 0);
}

TEST_F(RefreshSchedulingTest, StorageNodeAndBackupStreamNotices)
{
    stampAll(1000);
    auto c = catalogue();
    c->start();
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart, VQLNotificationRefreshComplete});
    facade_->setMediaServer(std::make_shared<VQDevice>());
    post(VQNotificationStorageNodeChange);
    // Shows that the notice was handled and the server looked up; with a server present nothing is
    // refreshed.
    EXPECT_EQ(facade_->count("getMediaServer"), 1u);
    EXPECT_TRUE(recorder.entries().empty());

    // Without a media server the same notice starts a metadata refresh.
    facade_->setMediaServer(nullptr);
    post(VQNotificationStorageNodeChange);
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
    settle();
    EXPECT_EQ(runs(RefreshKind::Metadata), 1);
    recorder.clear();

    // The backup stream's refresh announces feature 1 at both ends.
    post(VQNotificationVistrelDbUpdateComplete, {{"datasetId", Value(9)}});
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
    settle();
    EXPECT_EQ(runs(RefreshKind::Vistrel), 1);
    EXPECT_EQ(features(recorder, VQLNotificationRefreshStart), std::vector<int64_t>{1});
    EXPECT_EQ(features(recorder, VQLNotificationRefreshComplete), std::vector<int64_t>{1});
    recorder.clear();

    // Set-up complete refreshes what has no stamp, each by its own kind.
    c->setUpdateTime(0, 60);
    c->setUpdateTime(0, 82);
    post(app_engine_notifications::kCCDSetupComplete, {{"ResultErrorCode", Value(-1)}});
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 2));
    settle();
    EXPECT_EQ(runs(RefreshKind::Vistrel), 2);
    EXPECT_EQ(runs(RefreshKind::ShareWithMe), 1);
    // Still the one run from the storage node notice, since feature 1 has its stamp.
    EXPECT_EQ(runs(RefreshKind::Metadata), 1);
}

TEST_F(RefreshSchedulingTest, AKeptCopyIsToldByTheOfflineFlag)
{
    struct Case {
        const char* name;
        fw::Dictionary userInfo;
        bool offline;
    };
    // The flag counts together with a priority other than 0, high or low, and an error rules the
    // copy out. The path has no say: a path under .cache with the flag is a kept copy, and one
    // elsewhere without it is not.
    const Case cases[] = {
        {"offline, high",
         {{"priority", Value(4)}, {"offline", Value(true)}, {"filePath", Value("file:///h/.cache/o/a")}},
         true},
        {"offline, low", {{"priority", Value(-4)}, {"offline", Value(true)}}, true},
        {"into the cache",
         {{"priority", Value(4)}, {"offline", Value(false)}, {"filePath", Value("file:///h/x/a")}},
         false},
        {"no flag", {{"priority", Value(4)}}, false},
        {"normal priority", {{"priority", Value(0)}, {"offline", Value(true)}}, false},
        {"failed", {{"priority", Value(4)}, {"offline", Value(true)}, {"error", Value("timed out")}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VQLCloudPhotoManager2::downloadIsOfflineCopy(c.userInfo), c.offline);
    }
}

TEST_F(RefreshSchedulingTest, ManyRequestsRunOneBodyPerKindAtATime)
{
    stampAll(1000);
    std::map<RefreshKind, std::atomic<int>> active;
    std::atomic<int> overlaps{0};
    auto c = catalogue();
    for (RefreshKind kind : kAllKinds) {
        // Entries are made for all kinds before any refresh starts, so the bodies later look up
        // existing ones and do not change the map from several threads.
        active[kind] = 0;
        c->setRefreshBodyForTesting(kind, [&, kind](VQLCloudPhotoManager2&) {
            // A second body of the same kind inside this section would raise the count to 2; the
            // yield gives it more chance to get in.
            if (++active[kind] > 1) {
                ++overlaps;
            }
            std::this_thread::yield();
            --active[kind];
            ran(kind);
        });
    }
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart, VQLNotificationRefreshComplete});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread starts at another kind, so different kinds are asked for at the same
                // moment. 200 calls give 40 per kind and thread, 320 per kind over the 8 threads.
                switch ((i + t) % 5) {
                case 0:
                    c->refreshMetadataAndVistrel();
                    break;
                case 1:
                    c->refreshMetadata();
                    break;
                case 2:
                    c->refreshVistrel();
                    break;
                case 3:
                    c->refreshShareWithMe();
                    break;
                default:
                    c->refreshShareByMe();
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Joined after the requesting threads, so no new request can start a run behind it.
    settle();
    EXPECT_EQ(overlaps.load(), 0);
    int total = 0;
    for (RefreshKind kind : kAllKinds) {
        // How many requests share a run depends on timing, so only a lower bound can be checked
        // per kind.
        EXPECT_GE(runs(kind), 1);
        total += runs(kind);
    }
    // The last runs may still be announcing their end.
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, total));
    // Per feature, no completion comes before the start of its run.
    std::map<int64_t, int> open;
    size_t completions = 0;
    for (const auto& entry : recorder.entries()) {
        int64_t feature = entry.notification.userInfo.at(VQLFieldSyncFeature).longLongValue();
        if (entry.notification.name == VQLNotificationRefreshStart) {
            ++open[feature];
        } else {
            ++completions;
            EXPECT_GE(--open[feature], 0) << feature;
        }
    }
    // One completion per run, neither lost nor doubled.
    EXPECT_EQ(completions, size_t(total));
}

TEST_F(RefreshSchedulingTest, StopRefreshesEndsRunsBeforeTheyWriteUntilTheNextStart)
{
    // With all features stamped, start() begins no refresh of its own that could disturb the row
    // count.
    stampAll(1000);
    auto c = catalogue();
    c->start();
    auto body = [](VQLCloudPhotoManager2& catalogue) {
        std::lock_guard<std::mutex> lock(catalogue.metadataLock());
        // Checked once the lock is held: a stop may come while the body waits for it, and an
        // earlier check would miss that.
        if (catalogue.refreshesStopping()) {
            return;
        }
        catalogue.queue()->inTransaction([](fw::db::Database& db, bool*) {
            db.executeUpdate("INSERT INTO VQLPHOTO (OBJECT_ID) VALUES (?)", {Value(std::to_string(db.changes()))});
        });
    };
    c->setRefreshBodyForTesting(RefreshKind::Metadata, body);
    auto rows = [&] {
        // -1 marks a failed query, so it cannot pass for an empty table.
        int n = -1;
        c->queue()->inDatabase([&](fw::db::Database& db) {
            auto rs = db.executeQuery("SELECT COUNT(*) FROM VQLPHOTO");
            n = rs && rs->next() ? rs->intForColumnIndex(0) : -1;
        });
        return n;
    };

    std::shared_ptr<fw::Thread> waiting;
    std::thread stopper;
    {
        // The body waits for the writers' lock, before its transaction.
        std::unique_lock<std::mutex> held(c->metadataLock());
        c->refreshMetadata();
        // The thread is kept here because the accessor gives null once the run has ended.
        waiting = c->refreshMetadataThread();
        ASSERT_TRUE(waiting);
        // stopRefreshes() waits for the body, and the body waits for the lock held here, so
        // calling it on this thread would hang.
        stopper = std::thread([&] { c->stopRefreshes(); });
        // The lock is let go only after the stop is visible; otherwise the body could get in first
        // and write its row.
        while (!c->refreshesStopping()) {
            std::this_thread::yield();
        }
    }
    stopper.join(); // returned: the body has ended
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_EQ(c->refreshMetadataThread(), nullptr);
    EXPECT_EQ(rows(), 0);

    // Refused until the next start.
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshStart});
    c->refreshMetadata();
    EXPECT_EQ(c->refreshMetadataThread(), nullptr);
    EXPECT_EQ(recorder.count(VQLNotificationRefreshStart), 0u);

    // Lifts the stop. The one row at the end comes from the refresh asked for next.
    c->start();
    c->refreshMetadata();
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshStart, 1));
    settle();
    EXPECT_EQ(rows(), 1);
}

// A kind's own body (no test body) ends its run as every body does.
TEST_F(RefreshSchedulingTest, TheOwnBodyEndsItsRunLikeEveryBody)
{
    stampAll(1000);
    auto c = catalogue();
    // A null test body puts the kind's own body back in place of the counting one.
    c->setRefreshBodyForTesting(RefreshKind::ShareByMe, nullptr);
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    c->refreshShareByMe();
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
    settle();
    EXPECT_EQ(features(recorder, VQLNotificationRefreshComplete), std::vector<int64_t>{81});
    // Proof that the own body ran: it asked the sharing facade once.
    EXPECT_EQ(facade_->count("photoSharingQuerySharedByMeWithSelection"), 1u);
    EXPECT_EQ(c->refreshShareByMeThread(), nullptr);
}

// The shell and the screens reach the catalogue through its view: a stand-in
// until the catalogue installs its own, which forwards to the one catalogue.
TEST_F(RefreshSchedulingTest, TheViewReachesTheCatalogueOnceInstalled)
{
    stampAll(1000);
    auto view = AppViews::cloudPhotoManager();
    EXPECT_FALSE(view->hasUpdateSince(1, VQLSyncFeatureMetadata));
    view->stopRefreshes();
    EXPECT_TRUE(logged("CloudPhotoManagerView::stopRefreshes: called before its manager is installed"));

    VQLCloudPhotoManager2::installAppView();
    view = AppViews::cloudPhotoManager();
    EXPECT_EQ(view->getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe), 1000);
    EXPECT_TRUE(view->hasUpdateSince(999, VQLSyncFeatureShareByMe));
    view->start();
    EXPECT_EQ(facade_->count("photoSharingSetEnabled"), 1u);
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    view->refreshShareWithMe();
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshComplete, 1));
    // Returns after the run has ended, so the count can be read without settle(). The request that
    // follows is refused and logged.
    view->stopRefreshes();
    EXPECT_EQ(runs(RefreshKind::ShareWithMe), 1);
    view->refreshShareWithMe();
    EXPECT_TRUE(logged("refresh.shareWithMe refused: refreshes are stopped"));
}

} // namespace
} // namespace refresh_scheduling_test
