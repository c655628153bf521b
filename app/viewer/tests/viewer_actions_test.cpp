// The viewer's actions through the driver: the network and PC test with the
// PC's wake-up, downloads and the shares that wait for them, deletion,
// rotation, the detail page, the album picker and the cast hand-over.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "call_log.h"
#include "fake_app_engine_manager.h"
#include "fw_analytics.h"
#include "fw_bundle.h"
#include "cast_notifications.h"
#include "manager_views.h"
#include "orientation.h"
#include "recording_content_screen_factory.h"
#include "recording_email_share_manager_view.h"
#include "viewer_fixture.h"
#include "vq_records.h"
#include "vql_analytics_manager.h"
#include "vql_loading_activity_alert.h"

namespace viewer_test {
namespace {

using fw::analytics::Analytics;
using Hit = fw::analytics::Hit;

// The viewer with the playback and slideshow members recorded, so only the
// actions under test run.
class ActionViewer final : public VQLPhotoViewerViewController, public app_testing::CallLog {
public:
    // The overrides log instead of running the base bodies, so a test can assert that an action
    // asked for a stop, a pause or a start without a player or slideshow timer running.
    void stopVideo() override { record("stopVideo"); }
    void stopLocalVideo() override { record("stopLocalVideo"); }
    void stopSlideShow(bool) override
    {
        record("stopSlideShow");
        // The base body doesn't run, so the status has to be put back here. A test that sets
        // status 2 for a running slideshow would otherwise still see 2 after the stop.
        currentStatus_ = 0;
    }
    void startSlideShow() override { record("startSlideShow"); }
    void pauseSlideShow(bool) override { record("pauseSlideShow"); }
    void loadMPOOnView(const VQLPhotoPtr&) override { record("loadMPOOnView"); }
    // The status is logged as an argument, widened to int64_t for fw::Value. The video page's
    // share test counts these calls to see that the gauge was asked for.
    void setupVideoDownloadView(int32_t status) override { record("setupVideoDownloadView", {fw::Value(int64_t(status))}); }
    // These three stay empty and unlogged, so count() has no entry for them.
    void removeVideoDownloadView() override {}
    void addSeekBar() override {}
    void removeSeekBar() override {}
    void setSeekBarCurrentTime(float seconds) override { record("setSeekBarCurrentTime", {fw::Value(double(seconds))}); }
};

// The fixture's pictures, with the rotations and deletions recorded; a
// deletion answers at once unless held, or refuses without a completion.
class ActionSource final : public ViewerPhotoSource, public app_testing::CallLog {
public:
    // The inner source is the fixture's source_. Calls passed on are counted in source_'s log,
    // while saveRotation and deletePhotos land in this object's own log. A test therefore asks
    // source_ about downloads and actions_ about turns and deletions.
    explicit ActionSource(std::shared_ptr<FixtureImageSource> inner) : inner_(std::move(inner)) {}
    void getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t code, const ThumbnailBlock& block) override
    {
        inner_->getThumbnailByPhoto(photo, code, block);
    }
    std::shared_ptr<fw::Operation> makeResizeOperation(int32_t index, const VQLPhotoPtr& photo,
                                                       PhotoImageCallback callback) override
    {
        return inner_->makeResizeOperation(index, photo, std::move(callback));
    }
    void getAssetByPhoto(const VQLPhotoPtr& photo, const AssetBlock& block) override { inner_->getAssetByPhoto(photo, block); }
    void removeLocalAssetFromDB(const VQLPhotoPtr& photo) override { inner_->removeLocalAssetFromDB(photo); }
    void removeAssetURLDataFromDB(const VQLPhotoPtr& photo) override { inner_->removeAssetURLDataFromDB(photo); }
    bool makeAvailableOfflineForPhoto(const VQLPhotoPtr& photo, bool high) override
    {
        return inner_->makeAvailableOfflineForPhoto(photo, high);
    }
    bool makeAvailableOfflineForPhotos(const PhotoList& photos, bool high) override
    {
        return inner_->makeAvailableOfflineForPhotos(photos, high);
    }
    void cancelDownloadPhoto(const VQLPhotoPtr& photo) override
    {
        inner_->cancelDownloadPhoto(photo);
        // The status goes back to 0 after the inner call, so the photo no longer counts as queued
        // or downloading and a later request starts from the beginning.
        photo->setDownloadStatus(0);
    }
    int32_t isDownloadedPhoto(const VQLPhotoPtr& photo) override { return inner_->isDownloadedPhoto(photo); }
    // Nothing is stored; the log is the result. Argument 0 is the value to be saved and argument 1
    // the photo's id, or an empty string when it has none. Returning true reports success, so the
    // viewer takes its normal path.
    bool saveRotation(int32_t rotation, const VQLPhotoPtr& photo) override
    {
        record("saveRotation", {fw::Value(int64_t(rotation)), fw::Value(photo->objectID().value_or(""))});
        return true;
    }
    // Three outcomes, tested in this order: refuse returns false and never calls the completion,
    // hold queues it for finishHeld(), and otherwise it runs before the return with the number in
    // answer. When refuse and hold are both set, refuse wins.
    bool deletePhotos(const PhotoList& photos, const std::function<void(int32_t deleted)>& completion) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (refuse) {
            record("deletePhotos");
            return false;
        }
        if (hold) {
            // The completion and the number of photos are copied into the closure, because both
            // parameters are references that may be gone when finishHeld() runs. A held deletion
            // reports as many deleted as it was given; answer plays no part.
            held_.push_back([completion, n = int32_t(photos.size())] { completion(n); });
            // Logged only after the completion is queued. A test that waits for this entry and
            // then calls finishHeld() must find its index filled, or at() would throw.
            record("deletePhotos");
            return true;
        }
        // The lock is given up before the completion runs, since std::mutex is not recursive and a
        // completion that came back into deletePhotos() would deadlock.
        lock.unlock();
        record("deletePhotos");
        completion(answer.load());
        return true;
    }
    // Runs the held completion at the index (in the order the deletions came).
    void finishHeld(size_t index)
    {
        // The completion is copied under the lock and run outside it. The entry stays in the list,
        // so indexes don't shift: finishHeld(1) followed by finishHeld(0) runs the second
        // deletion's completion and then the first's. An index with no deletion throws from at().
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done = held_.at(index);
        }
        done();
    }

    // Atomic, because the test's thread sets these switches while deletePhotos() may read them
    // from another one.
    std::atomic<bool> refuse{false};
    std::atomic<bool> hold{false};
    // The number given to the completion when the deletion is neither refused nor held. 1 fits the
    // viewer deleting its current photo; 0 plays a deletion that removed nothing.
    std::atomic<int32_t> answer{1};

private:
    std::shared_ptr<FixtureImageSource> inner_;
    std::mutex mutex_;
    // Guarded by mutex_, in the order the deletions came; entries are not removed.
    std::vector<std::function<void()>> held_;
};

// Puts recorders in the places where the viewer looks for the engine, the e-mail share, the
// screens and the photo source, and adds helpers for alerts, events and a wake-up that can be
// held. The recorders are built with the fixture object, so they exist before SetUp() installs
// them, and each test gets new ones.
class ViewerActionsTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        Analytics::shared().resetForTesting();
        // A reset is followed by a new tracker, here and in the sharing cases, so eventActions()
        // reads just the hits sent since then.
        Analytics::shared().trackerWithTrackingId("UA-test");
        VQLAnalyticsManager::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        AppViews::installEngineManager(engine_);
        AppViews::installEmailShareManager(email_);
        AppViews::installContentScreens(screens_);
        ViewerPhotoSource::install(actions_);
    }
    void TearDown() override
    {
        // Comes first: a test that stopped at a failed assertion may have left a worker waiting
        // inside the held wake-up, which uses this fixture's mutex and condition variable. It has
        // to get past the wait before the rest is taken down.
        releaseWakeUp();
        ViewerTest::TearDown();
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        VQLAnalyticsManager::resetForTesting();
        Analytics::shared().resetForTesting();
    }

    // The viewer goes onto the navigation stack without animation and the loop is pumped, so
    // callers get one whose views can be used at once. The start index is cast to unsigned and
    // must not be negative. Callers that open several viewers pop to the root in between.
    std::shared_ptr<ActionViewer> openViewer(const std::vector<VQLPhotoPtr>& photos, int32_t start)
    {
        std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
        dataSource->setImages(photos);
        auto viewer = VQLPhotoViewerViewController::makeWithDataSource<ActionViewer>(dataSource, uint32_t(start));
        nav_->pushViewController(viewer, false);
        pump();
        return viewer;
    }
    // Sets what the facade reports as the media server. Without a value there is none; otherwise
    // the value is its connection state, of which the tests use 1 for offline, 2 for online and 3
    // for standby.
    void setServerState(std::optional<int32_t> state)
    {
        if (!state) {
            facade_->setMediaServer(nullptr);
            return;
        }
        auto server = std::make_shared<VQDevice>();
        server->setDeviceId(77);
        server->setConnectionState(*state);
        facade_->setMediaServer(server);
    }
    static std::vector<std::string> eventActions()
    {
        std::vector<std::string> actions;
        for (const Hit& hit : Analytics::shared().hits()) {
            // Hits that aren't events are skipped, and so is the launch event, which lets tests
            // compare the whole list with exactly the events of the action under test.
            if (hit.type == Hit::Type::event && hit.action != "launch_ap") {
                actions.push_back(hit.action);
            }
        }
        return actions;
    }
    // A cloud photo of a special format: 1 sound, 2 free focus, 4 multi-angle.
    static VQLPhotoPtr specialPhoto(const std::string& id, int32_t flag)
    {
        app_testing::EngineItem item;
        item.id = id;
        item.specialFormatFlag = flag;
        return app_testing::cloudPhoto(item);
    }
    static std::string text(const char* key) { return fw::Bundle::mainBundle()->localizedString(key); }
    // The key is translated first, so the match is on the text on screen. The lookup also finds an
    // alert by a button's title, which tapAlertButton() relies on.
    bool alertShows(const char* key) { return driver_.alertWindowShowing(text(key)) != nullptr; }
    // The busy alert on show has that title (it has no button to press).
    static bool busyAlertShows(const char* key)
    {
        std::shared_ptr<VQAlertView> alert = VQLLoadingActivityAlert::currentAlert();
        // A current alert can exist without being visible, and it can be busy with something else,
        // so all three conditions are needed. No alert at all gives false.
        return alert && alert->isVisible() && alert->title() == text(key);
    }
    // The alerts' fades run to their end, and what was queued behind shows.
    bool settleAlerts()
    {
        // One second with a pump is a round: the fade ends, then the loop lets the next alert
        // begin. Three rounds cover an alert leaving, the one behind it coming in, and what that
        // sets off.
        for (int i = 0; i < 3; ++i) {
            driver_.advance(1.0);
            pump();
        }
        // There is no failure to report; the constant true lets the call end the && chain in
        // tapAlertButton().
        return true;
    }
    // The top-most alert closed by its OK or Cancel button.
    bool tapFirstAlertButton() { return tapAlertButton("STRING_OK") || tapAlertButton("STRING_CANCEL"); }
    // The button of the top-most alert that shows the text, tapped.
    bool tapAlertButton(const char* key)
    {
        // An alert takes taps once it has come in.
        settleAlerts();
        std::shared_ptr<fw::ui::Window> window = driver_.alertWindowShowing(text(key));
        // The search is confined to that window and to buttons, so a label or a page control with
        // the same text is not hit instead.
        std::shared_ptr<fw::ui::View> button =
            window ? driver_.find(window, {.text = text(key), .type = &fw::uidriver::isA<fw::ui::Button>}) : nullptr;
        // False means no window, no such button or a tap that didn't land. The alerts are settled
        // again only after a successful tap, so the caller finds the closed alert gone.
        return button && driver_.tap(button) && settleAlerts();
    }
    // Posts on the calling thread, which in these tests is the main one; postFromWorker() is for
    // notifications that arrive from elsewhere.
    static void post(const char* name, fw::Dictionary info)
    {
        fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
    }
    // The test's answer, and whether it came on the main thread.
    struct Answer {
        // Empty until the viewer answers, which keeps "not answered yet" apart from "answered no".
        std::optional<bool> proceed;
        bool onMain = false;
    };
    std::shared_ptr<Answer> ask(const std::shared_ptr<ActionViewer>& viewer)
    {
        // Shared with the block rather than held on the stack: the answer may come long after
        // ask() has returned, or after the test has dropped its own copy.
        auto answer = std::make_shared<Answer>();
        viewer->checkNetworkScenarios([answer](bool proceed) {
            answer->proceed = proceed;
            answer->onMain = fw::isMainThread();
        });
        return answer;
    }

    // The PC is in standby and its wake-up waits on a worker thread until
    // released; it then answers that the PC came online.
    void holdWakeUp()
    {
        // Runs on the engine's worker, so blocking here leaves the main loop free to show the
        // waiting alert. The predicate guards against spurious wake-ups and lets the call return
        // at once if the gate is already open.
        engine_->wakeUp = [this](const VQDevice&) {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeReleased_.wait(lock, [this] { return wakeGo_; });
            return true;
        };
        // State 3 makes the network test go through the wake-up; with 1 it refuses and with 2 it
        // proceeds, both without one.
        setServerState(3);
    }
    // The flag changes under the lock and the notification follows. A worker that arrives later
    // sees the flag and doesn't wait, so calling this with nobody waiting, as TearDown() mostly
    // does, has no ill effect.
    void releaseWakeUp()
    {
        {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            wakeGo_ = true;
        }
        wakeReleased_.notify_all();
    }
    std::mutex wakeMutex_;
    std::condition_variable wakeReleased_;
    // Stays true once released. A test that holds a second wake-up must set it back to false
    // first, or that wake-up returns at once.
    bool wakeGo_ = false;

    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> email_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
    std::shared_ptr<app_testing::RecordingContentScreenFactory> screens_ =
        std::make_shared<app_testing::RecordingContentScreenFactory>();
    // Wraps the fixture's source_, a base class member and so already constructed when this
    // initializer runs.
    std::shared_ptr<ActionSource> actions_ = std::make_shared<ActionSource>(source_);
};

// ---- The network and PC test ------------------------------------------------------------------

TEST_F(ViewerActionsTest, TheNetworkTestAnswersByNetworkAndPcAndShowsWhyItRefuses)
{
    struct Case {
        const char* name;
        int32_t network;
        std::optional<int32_t> server;
        bool proceed;
        // A text that must be on show after a refusal; null means that no alert may be visible.
        const char* alert;
    };
    // Each refusal has one cause: the two network cases keep the PC online with state 2, and the
    // offline PC is met on network 3, which the next case shows to be allowed. Having no media
    // server is no reason to refuse.
    const Case cases[] = {
        {"mobile network not allowed", 1, 2, false, "STRING_SETTINGS"},
        {"no network", 0, 2, false, "STRING_WIFI_OR_3G_OFF"},
        {"PC offline", 3, 1, false, "STRING_CANT_CONNECT_TO_YOUR_PC"},
        {"PC online", 3, 2, true, nullptr},
        {"no media server", 2, std::nullopt, true, nullptr},
    };
    // One viewer serves all the cases, so each must close its alert before the next one looks for
    // its own.
    auto viewer = openViewer(cloudPhotos(2), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell_->networkStatus_ = c.network;
        setServerState(c.server);
        auto answer = ask(viewer);
        pump();
        // Tests that an answer came, not what it was; the value is compared on the next line, and
        // reading it without this check could touch an empty optional.
        ASSERT_TRUE(answer->proceed);
        EXPECT_EQ(*answer->proceed, c.proceed);
        if (c.alert) {
            settleAlerts();
            ASSERT_TRUE(alertShows(c.alert)) << driver_.windowTree();
            snapshot(std::string("viewer_network_") + std::to_string(c.network) + ".png");
            ASSERT_TRUE(tapFirstAlertButton());
            pump();
        } else {
            EXPECT_TRUE(driver_.visibleAlertWindows().empty());
        }
    }
    // Only a PC in standby is woken; neither the offline PC nor the online one may cause a wake-up
    // call.
    EXPECT_EQ(engine_->count("remoteWakeUpCloudPC"), 0u);
}

TEST_F(ViewerActionsTest, APcInStandbyIsWokenWhileTheWaitingAlertShows)
{
    holdWakeUp();
    auto viewer = openViewer(cloudPhotos(2), 0);
    auto answer = ask(viewer);
    // The call is logged from the worker, so the test has to wait for it; pumping the main loop
    // alone would not guarantee that the worker had got that far.
    ASSERT_TRUE(engine_->waitFor("remoteWakeUpCloudPC", 1));
    pump();
    EXPECT_FALSE(answer->proceed) << "no answer while the PC wakes";
    EXPECT_TRUE(busyAlertShows("STRING_WAITING_FOR_CLOUD"));
    releaseWakeUp();
    // The worker must first leave the wake-up and then hand its result to the main loop. That
    // takes an unknown number of turns, so the loop is drained until the answer is there.
    ASSERT_TRUE(loop_.drainUntil([&] { return answer->proceed.has_value(); }));
    pump();
    EXPECT_TRUE(*answer->proceed);
    // The callers go on to touch views and photos with the answer, so it must not arrive on the
    // worker.
    EXPECT_TRUE(answer->onMain);
    EXPECT_FALSE(busyAlertShows("STRING_WAITING_FOR_CLOUD"));
}

TEST_F(ViewerActionsTest, ATurnOrADownloadAskedForWhileThePcWakesIsMadeAlsoWhenTheViewerWasLeft)
{
    struct Case {
        const char* name;
        bool turn; // else the panel's download button
        bool leave;
    };
    const Case cases[] = {
        {"turn, viewer kept", true, false},
        {"turn, viewer left", true, true},
        {"download, viewer kept", false, false},
        {"download, viewer left", false, true},
    };
    // The engine's log is not cleared between the cases, so the expected number of wake-ups grows
    // with them: 1, 2, 3, 4.
    size_t wakeUps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions_->clear();
        source_->clear();
        {
            // The previous case left the gate open. It is closed under the lock, as the worker's
            // predicate reads the flag under it.
            std::lock_guard<std::mutex> lock(wakeMutex_);
            wakeGo_ = false;
        }
        holdWakeUp();
        VQLPhotoPtr photo = cloudPhoto("turn", 1);
        std::weak_ptr<ActionViewer> weak;
        {
            // The strong pointer lives only in this block. After it, the navigation stack is the
            // viewer's known owner, so popping it must destroy the viewer.
            auto viewer = openViewer({photo}, 0);
            weak = viewer;
            if (c.turn) {
                ASSERT_TRUE(driver_.tap(driver_.find(nullptr, {.accessibilityId = "viewer.more"})));
                pump();
                ASSERT_TRUE(driver_.chooseSheetButton(text("STRING_ROTATE_LEFT")));
            } else {
                ASSERT_TRUE(driver_.tap(driver_.find(nullptr, {.accessibilityId = "viewer.download"})));
            }
            ASSERT_TRUE(engine_->waitFor("remoteWakeUpCloudPC", ++wakeUps));
            pump();
            EXPECT_TRUE(busyAlertShows("STRING_WAITING_FOR_CLOUD"));
            if (c.leave) {
                nav_->popViewController(false);
                pump();
            }
        }
        // In the cases where the viewer was left it must be gone while the wake-up still waits:
        // the pending check may not keep it alive, yet the work asked for has to be done after the
        // release. In the others it lives on in the stack.
        EXPECT_EQ(weak.expired(), c.leave);
        releaseWakeUp();
        // The alert must also come down when the viewer that asked for it no longer exists.
        ASSERT_TRUE(loop_.drainUntil([&] { return !busyAlertShows("STRING_WAITING_FOR_CLOUD"); }));
        pump();
        if (c.turn) {
            // The save may follow the end of the wait by some turns of the loop, hence the second
            // drain.
            ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("saveRotation") == 1; }));
            // EXIF 1 turned left is stored as 8, in the engine's item too.
            EXPECT_EQ(actions_->calls("saveRotation")[0].arguments.at(0), fw::Value(int64_t(8)));
            // The engine's item is compared apart from the logged call, since
            // ActionSource::saveRotation() only logs; the new orientation must have been set by
            // the turn itself.
            EXPECT_EQ(photo->vqPhoto()->orientation, 8u);
        } else {
            const std::vector<app_testing::Call> asked = source_->calls("makeAvailableOfflineForPhoto");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].arguments.at(0), fw::Value("turn"));
            // The panel's button downloads at normal priority, so the second argument is false; a
            // waiting share asks with true.
            EXPECT_EQ(asked[0].arguments.at(1), fw::Value(false));
        }
        nav_->popToRootViewController(false);
        pump();
    }
}

// ---- Downloads --------------------------------------------------------------------------------

TEST_F(ViewerActionsTest, ProgressOnlyMovesListedDownloadsThatWereNotCancelled)
{
    std::vector<VQLPhotoPtr> photos = cloudPhotos(2);
    // Photo 1 is queued with status 1. Photo 0 keeps status 0, which is also what a cancelled
    // download has, so progress arriving late for it must not bring it back.
    photos[1]->setDownloadStatus(1);
    auto viewer = openViewer(photos, 0);
    struct Case {
        const char* name;
        fw::Dictionary info;
        int32_t status0, status1;
    };
    // The cases share both photos and run in this order. The first three must leave the statuses
    // at 0 and 1; the last moves photo 1 from 1 to 2 and therefore has to come at the end.
    const Case cases[] = {
        {"a photo not listed", {{"objectId", fw::Value("obj-9")}, {"progress", fw::Value("40")}}, 0, 1},
        {"an error", {{"objectId", fw::Value("obj-1")}, {"progress", fw::Value("40")}, {"error", fw::Value("x")}}, 0, 1},
        {"a cancelled download", {{"objectId", fw::Value("obj-0")}, {"progress", fw::Value("40")}}, 0, 1},
        {"a queued download", {{"objectId", fw::Value("obj-1")}, {"progress", fw::Value("40")}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        post(QXNotificationOnProgressUpdate, c.info);
        pump();
        EXPECT_EQ(photos[0]->downloadStatus(), c.status0);
        EXPECT_EQ(photos[1]->downloadStatus(), c.status1);
    }
    // The progress arrives as the text "40" and is kept as the number 40.
    EXPECT_EQ(photos[1]->downloadProgress(), 40);
}

TEST_F(ViewerActionsTest, TwoFailedDownloadsOnOnePageShowTheUnexpectedErrorOnce)
{
    auto viewer = openViewer(cloudPhotos(2), 0);
    for (int i = 0; i < 2; ++i) {
        post(QXNotificationOnComplete, {{"objectId", fw::Value("obj-0")}, {"error", fw::Value("failed")}});
        pump();
        // The first alert must be seen and closed, or the check after the loop would find it and
        // could not tell whether the second failure raised another.
        if (i == 0) {
            ASSERT_TRUE(alertShows("STRING_UNEXPECTED_ERROR_MESSAGE"));
            ASSERT_TRUE(tapFirstAlertButton());
            pump();
        }
    }
    EXPECT_FALSE(alertShows("STRING_UNEXPECTED_ERROR_MESSAGE"));
}

// ---- Sharing ----------------------------------------------------------------------------------

TEST_F(ViewerActionsTest, APhotoOnTheDeviceIsSharedAtOnceWithOneEvent)
{
    std::vector<VQLPhotoPtr> downloaded = cloudPhotos(1);
    // Status 3 marks the photo as downloaded, so the share has nothing to wait for although the
    // original is on the PC.
    downloaded[0]->setDownloadStatus(3);
    struct Case {
        const char* name;
        std::function<VQLPhotoPtr()> photo;
        bool shared;
        const char* event;
    };
    const Case cases[] = {
        {"camera roll, shared", [this] { return cameraRollPhotos(1).front(); }, true, "share_to_others_done"},
        {"PC only, downloaded, cancelled", [&] { return downloaded[0]; }, false, "share_to_others_cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        // The hits of the previous case would otherwise stand in front of this one's in the
        // compared list.
        Analytics::shared().resetForTesting();
        Analytics::shared().trackerWithTrackingId("UA-test");
        share_->clear();
        auto viewer = openViewer({c.photo()}, 0);
        ASSERT_TRUE(driver_.tap(viewer->barButtonShare()));
        pump();
        ASSERT_EQ(share_->count("shareItems"), 1u);
        // The share mode is set while a share waits for a download; here the sheet opens at once,
        // so it must already be off.
        EXPECT_FALSE(viewer->shareMode());
        EXPECT_FALSE(viewer->chromeHideTimer()) << "the share button stops the chrome's timer";
        ASSERT_TRUE(share_->shareCompletion_);
        // The test plays the share sheet's end. True must add the "done" event after the click,
        // false the "cancel" event.
        share_->shareCompletion_(c.shared);
        pump();
        EXPECT_EQ(eventActions(), (std::vector<std::string>{"share_to_others_click", c.event}));
        EXPECT_EQ(source_->count("makeAvailableOfflineForPhoto"), 0u);
    }
}

TEST_F(ViewerActionsTest, AShareOfAPcOnlyPhotoWaitsForItsDownloadThenOpensWithoutAnEvent)
{
    auto viewer = openViewer(cloudPhotos(2), 0);
    ASSERT_TRUE(driver_.tap(viewer->barButtonShare()));
    pump();
    EXPECT_TRUE(viewer->shareMode());
    EXPECT_EQ(share_->count("shareItems"), 0u);
    ASSERT_TRUE(busyAlertShows("STRING_PROCESSING"));
    snapshot("viewer_share_download.png");
    ASSERT_GE(source_->count("makeAvailableOfflineForPhoto"), 1u);
    // The last request is the one that counts, as opening the page may have made others. Its
    // second argument is true: a share somebody is waiting for downloads at high priority.
    EXPECT_EQ(source_->calls("makeAvailableOfflineForPhoto").back().arguments.at(1), fw::Value(true));

    // The id is that of the page on show, which is how the completion finds the share waiting for
    // it.
    post(QXNotificationOnComplete, {{"objectId", fw::Value("obj-0")}, {"filePath", fw::Value("/tmp/obj-0.jpg")}});
    pump();
    EXPECT_EQ(share_->count("shareItems"), 1u);
    EXPECT_FALSE(viewer->shareMode());
    // Both waiting shares, this one and the e-mail share, leave the type at 2 once they have been
    // handed over.
    EXPECT_EQ(viewer->shareToType(), 2);
    EXPECT_FALSE(busyAlertShows("STRING_PROCESSING"));
    ASSERT_TRUE(share_->shareCompletion_);
    share_->shareCompletion_(true);
    pump();
    // Though the sheet reported success, no "done" event follows. Only a share that opened at once
    // sends one, as the test before this one shows.
    EXPECT_EQ(eventActions(), (std::vector<std::string>{"share_to_others_click"}));
}

TEST_F(ViewerActionsTest, OnlyTheProgressAlertsCancelAbandonsAWaitingShare)
{
    auto viewer = openViewer(cloudPhotos(2), 0);
    ASSERT_TRUE(driver_.tap(viewer->barButtonShare()));
    pump();
    ASSERT_TRUE(viewer->shareMode());
    // The mobile-network alert's Cancel stands at the same place.
    shell_->networkStatus_ = 1;
    ask(viewer);
    settleAlerts();
    ASSERT_TRUE(alertShows("STRING_YOU_HAVE_USE_MOBILE_NETWORK")) << driver_.windowTree();
    ASSERT_TRUE(tapAlertButton("STRING_CANCEL"));
    pump();
    EXPECT_TRUE(viewer->shareMode());
    EXPECT_EQ(source_->count("cancelDownloadPhoto"), 1u) << "only the move to high priority";

    // The progress alert comes back when the other has faded out, so the alerts are settled before
    // it is looked for.
    settleAlerts();
    ASSERT_TRUE(busyAlertShows("STRING_PROCESSING")) << driver_.windowTree();
    ASSERT_TRUE(tapAlertButton("STRING_CANCEL"));
    EXPECT_FALSE(viewer->shareMode());
    // One more than before: the first cancel came from the share's request, the second is the real
    // abandoning of the download.
    EXPECT_EQ(source_->count("cancelDownloadPhoto"), 2u);
}

TEST_F(ViewerActionsTest, TheEmailShareLeavesTheChromeTimerAndPushesTheShareScreenOnceDownloaded)
{
    auto viewer = openViewer(cloudPhotos(2), 0);
    // Started by hand, so there is a running timer that the share could stop; the share button in
    // the bar does stop it.
    viewer->startChromeDisplayTimer();
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->shareButton()));
    pump();
    EXPECT_TRUE(viewer->shareMode());
    // Type 0 is the e-mail share while it waits; it decides which screen the finished download
    // opens.
    EXPECT_EQ(viewer->shareToType(), 0);
    EXPECT_TRUE(viewer->chromeHideTimer()) << "the e-mail share leaves the chrome's timer running";
    EXPECT_EQ(email_->count("makeShareScreen"), 0u);

    post(QXNotificationOnComplete, {{"objectId", fw::Value("obj-0")}, {"filePath", fw::Value("/tmp/obj-0.jpg")}});
    pump();
    ASSERT_EQ(email_->count("makeShareScreen"), 1u);
    EXPECT_NE(nav_->topViewController(), viewer);
    EXPECT_EQ(viewer->shareToType(), 2);
    EXPECT_EQ(eventActions(), (std::vector<std::string>{"orvo_share_click"}));
}

// ---- Deleting ---------------------------------------------------------------------------------

TEST_F(ViewerActionsTest, DeletingMovesToTheRightPhotoOrClosesTheViewer)
{
    struct Case {
        const char* name;
        int32_t count, start;
        // The index on show after the deletion; empty when the viewer must close.
        std::optional<int32_t> shown;
        std::string shownId;
    };
    // Of three photos, deleting index 2 leaves indexes 0 and 1, so the page steps back to obj-1.
    // Deleting index 0 keeps the index, and obj-1 moves into it.
    const Case cases[] = {
        {"the last of three", 3, 2, 1, "obj-1"},
        {"the first of three", 3, 0, 0, "obj-1"},
        {"the only photo", 1, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        auto viewer = openViewer(cloudPhotos(c.count), c.start);
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->deleteButton()));
        pump();
        snapshot("viewer_delete_confirm.png");
        // Button 0 of the confirmation is the deletion itself.
        ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(0));
        driver_.advance(1.0);
        ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("deletePhotos") == size_t(1); }));
        // The deletion is logged before the viewer has dealt with its result; the loading alert
        // going away marks that end, so the two are waited for in turn.
        ASSERT_TRUE(loop_.drainUntil([&] { return !VQLLoadingActivityAlert::currentAlert(); }));
        pump();
        // Cleared before the early continue, so the next case again counts from 0.
        actions_->clear();
        if (!c.shown) {
            EXPECT_NE(nav_->topViewController(), viewer);
            continue;
        }
        EXPECT_EQ(viewer->dataSource()->numberOfPhotos(), c.count - 1);
        EXPECT_EQ(viewer->currentIndex(), *c.shown);
        EXPECT_EQ(viewer->getCurrentPhoto()->objectID(), c.shownId);
        // The list of page views must shrink with the photos, or pages and indexes would no longer
        // match.
        EXPECT_EQ(viewer->photoViews().size(), size_t(c.count - 1));
    }
}

TEST_F(ViewerActionsTest, ASlideshowStopsBeforeTheConfirmationAndInteractiveModeEndsBeforeTheDeletion)
{
    auto viewer = openViewer(cloudPhotos(3), 1);
    // The status is set directly: startSlideShow() is only logged in this viewer and would not
    // change it.
    viewer->setCurrentStatus(2);
    viewer->clear();
    viewer->deletePhotoConfirm();
    pump();
    EXPECT_EQ(viewer->count("stopSlideShow"), 1u);
    ASSERT_TRUE(viewer->menuActionSheet());
    // Button 1 closes the confirmation without deleting, so the one deletion awaited later belongs
    // to the second viewer.
    viewer->menuActionSheet()->dismissWithClickedButtonIndex(1, false);
    pump();

    VQLPhotoPtr sound = specialPhoto("sound-1", 1);
    nav_->popToRootViewController(false);
    pump();
    auto interactive = openViewer({cloudPhoto("obj-0"), sound}, 1);
    ASSERT_TRUE(driver_.tap(interactive->controlPanel()->playButton()));
    ASSERT_TRUE(interactive->isInteractiveMode());
    // Held, so the mode is looked at while the deletion can't have finished. Otherwise leaving the
    // mode could be a result of the completion.
    actions_->hold = true;
    interactive->deleteCurrentPhoto();
    EXPECT_FALSE(interactive->isInteractiveMode()) << "the mode is left before the deletion starts";
    ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("deletePhotos") == 1u; }));
    actions_->finishHeld(0);
    ASSERT_TRUE(loop_.drainUntil([&] { return interactive->dataSource()->numberOfPhotos() == 1; }));
    pump();
}

TEST_F(ViewerActionsTest, AShareDownloadCompletingOnAVideoPageOnlyContinuesTheShare)
{
    auto viewer = openViewer({cloudPhoto("vid-0", std::nullopt, "MP4")}, 0);
    ASSERT_EQ(viewer->getCurrentPhotoView()->mediaType(), 4);
    // Noted before the share, to show later that the finished download left the chrome as it was.
    const bool chromeHidden = viewer->chromeIsHide();
    viewer->clear();
    viewer->didClickShareButton();
    pump();
    ASSERT_TRUE(viewer->shareMode());
    EXPECT_EQ(viewer->count("setupVideoDownloadView"), 1u) << "a video page shows its gauge, no alert";
    // On a video page a finished download could also lead to playback. With a share waiting, only
    // the share sheet may follow, so the status stays 0.
    post(QXNotificationOnComplete, {{"objectId", fw::Value("vid-0")}, {"filePath", fw::Value("/tmp/vid-0.mp4")}});
    pump();
    EXPECT_EQ(share_->count("shareItems"), 1u);
    EXPECT_EQ(viewer->currentStatus(), 0) << "no playback";
    EXPECT_EQ(viewer->chromeIsHide(), chromeHidden);
}

TEST_F(ViewerActionsTest, ADeletionAlwaysTakesItsLoadingAlertDown)
{
    struct Case {
        const char* name;
        bool refuse;
        int32_t answer;
        bool problem;
    };
    const Case cases[] = {
        {"refused with no completion", true, 0, false},
        {"nothing deleted", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        actions_->refuse = c.refuse;
        actions_->answer = c.answer;
        actions_->clear();
        auto viewer = openViewer(cloudPhotos(2), 0);
        viewer->deleteCurrentPhoto();
        ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("deletePhotos") == 1u; }));
        // With a refusal no completion arrives, so the alert has to be taken down on the strength
        // of the false return value alone.
        ASSERT_TRUE(loop_.drainUntil([&] { return !busyAlertShows("STRING_DELETING"); }));
        pump();
        // The problem alert belongs to a completion that reports 0 deleted; a refusal is not
        // reported by this alert.
        EXPECT_EQ(alertShows("STRING_ERROR_MESSAGE_PROBLEM_WHEN_DELETE"), c.problem);
        if (c.problem) {
            ASSERT_TRUE(tapFirstAlertButton());
            pump();
        }
        EXPECT_EQ(viewer->dataSource()->numberOfPhotos(), 2);
        EXPECT_EQ(viewer->getCurrentPhoto()->objectID(), "obj-0");
    }
}

TEST_F(ViewerActionsTest, TwoDeletionsFinishingOutOfOrderRemoveExactlyTheirPhotos)
{
    // Both completions are held so that the test can choose the order in which they run.
    actions_->hold = true;
    auto viewer = openViewer(cloudPhotos(4), 1);
    viewer->deleteCurrentPhoto(); // obj-1
    ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("deletePhotos") == 1u; }));
    // The loading alert covers the pages: the next page is made current
    // as a swipe would.
    viewer->scrollToIndex(2);
    viewer->setCurrentDisplayIndex(2);
    pump();
    ASSERT_EQ(viewer->getCurrentPhoto()->objectID(), "obj-2");
    viewer->deleteCurrentPhoto(); // obj-2
    ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("deletePhotos") == 2u; }));
    // Index 1 is the deletion of obj-2, so obj-0, obj-1 and obj-3 remain with obj-3 on show. When
    // obj-1's completion then runs, it must remove obj-1; going by the page now on show, it would
    // take obj-3.
    actions_->finishHeld(1);
    pump();
    actions_->finishHeld(0);
    pump();
    std::vector<std::string> left;
    for (const auto& photo : viewer->dataSource()->images().value_or(VQLPhotoDataSource::PhotoList{})) {
        left.push_back(photo->objectID().value_or(""));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"obj-0", "obj-3"}));
    ASSERT_EQ(viewer->photoViews().size(), 2u);
    // The photo that moved up after obj-2 stays on show, although removing obj-1 in front of it
    // lowers its index from 2 to 1.
    EXPECT_EQ(viewer->getCurrentPhoto()->objectID(), "obj-3");
}

TEST_F(ViewerActionsTest, TheDeleteEntryRefusesACloudPhotoWithThePcOfflineOrNoNetwork)
{
    struct Case {
        const char* name;
        int32_t network, pc;
        const char* alert;      // the viewer's own
        size_t connectionLost; // the photo handler's, through the shell
    };
    const Case cases[] = {
        {"PC offline", 3, 1, "STRING_CANT_CONNECT_TO_YOUR_PC", 0},
        {"no network", 0, 2, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        // Everything is allowed while the confirmation opens; the failing state is set only once
        // the sheet is up. The refusal therefore has to come from choosing the delete entry, not
        // from tapping the button.
        shell_->networkStatus_ = 3;
        shell_->cloudPCConnectionStatus_ = 2;
        // The shell's log is per case, since the count of lost-connection messages is compared
        // exactly.
        shell_->clear();
        auto viewer = openViewer(cloudPhotos(2), 0);
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->deleteButton()));
        pump();
        shell_->networkStatus_ = c.network;
        shell_->cloudPCConnectionStatus_ = c.pc;
        ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(0));
        settleAlerts();
        EXPECT_EQ(driver_.visibleAlertWindows().size(), c.alert ? 1u : 0u) << "one alert says why";
        if (c.alert) {
            EXPECT_TRUE(alertShows(c.alert));
            ASSERT_TRUE(tapFirstAlertButton());
        }
        EXPECT_EQ(shell_->count("showYourConnectionIsLost"), c.connectionLost);
        EXPECT_EQ(actions_->count("deletePhotos"), 0u);
    }
}

// ---- Turning ----------------------------------------------------------------------------------

TEST_F(ViewerActionsTest, TurnsAreStoredAsCodesOrForACloudPhotoAsExifValues)
{
    struct Case {
        const char* name;
        bool cloud;
        std::optional<uint64_t> exif;
        // The starting code of a photo that isn't in the cloud; a cloud photo starts from its EXIF
        // value and ignores this.
        int32_t code;
        std::vector<bool> turns; // true: left
        int64_t stored;
    };
    // The plain photos are stored by rotation code, the cloud ones by EXIF value. Four left turns
    // from 0 come round to 0, and a right turn undoes a left one. EXIF 1 turned left becomes 8,
    // and 8 turned right is 1 again. Code 7 gives 2 to the left and 3 to the right.
    const Case cases[] = {
        {"four left turns", false, std::nullopt, 0, {true, true, true, true}, 0},
        {"left then right", false, std::nullopt, 1, {true, false}, 1},
        {"code 7 turned left", false, std::nullopt, 7, {true}, 2},
        {"code 7 turned right", false, std::nullopt, 7, {false}, 3},
        {"cloud EXIF 1 turned left", true, 1, 0, {true}, 8},
        {"cloud EXIF 6 turned left", true, 6, 0, {true}, 1},
        {"cloud EXIF 8 turned right", true, 8, 0, {false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        actions_->clear();
        VQLPhotoPtr photo = c.cloud ? cloudPhoto("turn", c.exif) : app_testing::sharedPhoto(3, "turn");
        if (!c.cloud) {
            photo->setRotation(c.code);
        }
        auto viewer = openViewer({photo}, 0);
        // Opening the page may already have cast the photo, so only the casts after this point are
        // counted.
        const size_t castsBefore = cast_->count("playPhoto");
        for (bool left : c.turns) {
            if (left) {
                viewer->rotateLeft();
            } else {
                viewer->rotateRight();
            }
            pump();
        }
        // Each turn is saved on its own, so four turns give four calls; the last one carries the
        // final value.
        ASSERT_TRUE(loop_.drainUntil([&] { return actions_->count("saveRotation") == c.turns.size(); }));
        EXPECT_EQ(actions_->calls("saveRotation").back().arguments.at(0), fw::Value(c.stored));
        if (c.cloud) {
            EXPECT_EQ(photo->vqPhoto()->orientation, uint64_t(c.stored));
            // The photo's own rotation stays a code even when an EXIF value is stored. Converted,
            // it must give the same value, or the page and the engine's item would show different
            // turns.
            EXPECT_EQ(getExifOrientationFromUIImageOrientation(photo->rotation()), c.stored);
        }
        EXPECT_EQ(cast_->count("playPhoto") - castsBefore, c.turns.size()) << "each turn is cast again";
    }
}

TEST_F(ViewerActionsTest, ARefusedCloudTurnStoresNothing)
{
    shell_->networkStatus_ = 0;
    auto viewer = openViewer({cloudPhoto("turn", 1)}, 0);
    viewer->rotateLeft();
    pump();
    EXPECT_EQ(actions_->count("saveRotation"), 0u);
    // The photo in memory must not be turned either, or the page would show a rotation that was
    // never saved.
    EXPECT_EQ(viewer->getCurrentPhoto()->rotation(), 0);
}

// ---- Detail and album -------------------------------------------------------------------------

TEST_F(ViewerActionsTest, TheDetailPageIsPushedOnAPhoneAndContainedOnATablet)
{
    auto phone = openViewer(cloudPhotos(2), 0);
    phone->showPhotoDetail();
    pump();
    EXPECT_TRUE(std::dynamic_pointer_cast<VQLDetailViewController>(nav_->topViewController()));

    nav_->popToRootViewController(false);
    pump();
    // The tablet screen is set before the second viewer is opened, so that viewer is laid out for
    // it from the start.
    useScreen({768, 1024}, true);
    auto tablet = openViewer(cloudPhotos(2), 0);
    tablet->showPhotoDetail();
    pump();
    ASSERT_TRUE(tablet->detailView());
    EXPECT_FALSE(tablet->detailView()->isHidden());
    ASSERT_TRUE(tablet->detailViewController());
    EXPECT_EQ(tablet->detailViewController()->view()->superview(), tablet->detailView());
    // The viewer stays on top of the stack: on the tablet the page is a child inside detailView().
    EXPECT_EQ(nav_->topViewController(), tablet);
    // A tap near the container's corner closes the page. The container is hidden and kept, while
    // the child's view and controller are let go.
    ASSERT_TRUE(driver_.tapAt(tablet->detailView(), {5, 5}));
    pump();
    EXPECT_TRUE(tablet->detailView()->isHidden());
    EXPECT_TRUE(tablet->detailView()->subviews().empty());
    EXPECT_FALSE(tablet->detailViewController());
}

TEST_F(ViewerActionsTest, TheAlbumButtonPushesThePickerForThePhoto)
{
    auto viewer = openViewer(cloudPhotos(2), 1);
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->albumButton()));
    pump();
    // The click is counted once, and opening the viewer adds no event of its own to the list.
    EXPECT_EQ(eventActions(), (std::vector<std::string>{"add_to_album_click_player"}));
    ASSERT_EQ(screens_->log->count("makeAddAlbumPicker"), 1u);
    EXPECT_EQ(screens_->log->calls("makeAddAlbumPicker")[0].arguments.at(0), fw::Value(uint64_t(1)));
    EXPECT_NE(nav_->topViewController(), viewer);
}

// ---- Casting ----------------------------------------------------------------------------------

// The cast controller posts from its own threads.
void postFromWorker(const char* name, fw::Dictionary info = {})
{
    // The join makes the post complete before the helper returns. What the viewer hands on to the
    // main loop is still pending then, so the callers pump afterwards.
    std::thread([name, info] { fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info); })
        .join();
}

TEST_F(ViewerActionsTest, ConnectingOnlyPausesAndASelectedDeviceKeepsTheChromeAndTheIndicator)
{
    // Set before the viewer opens, so a connected cast device is already there when its bar and
    // pages are built.
    cast_->connectStatus_ = true;
    auto viewer = openViewer(cloudPhotos(2), 0);
    // Drops what opening the viewer logged, so the counts below belong to the notifications.
    cast_->clear();
    // Nothing is playing: connecting leaves the cast device alone.
    postFromWorker(VQLNotificationCastConnectedDeviceChanged, {{"connecting", fw::Value("1")}});
    pump();
    EXPECT_EQ(cast_->count("pausePlay"), 0u);
    // A video in progress is paused here and on the cast device.
    viewer->setCurrentStatus(1);
    postFromWorker(VQLNotificationCastConnectedDeviceChanged, {{"connecting", fw::Value("1")}});
    pump();
    EXPECT_EQ(cast_->count("pausePlay"), 1u);
    EXPECT_EQ(shell_->currentPlayType(), 1);
    EXPECT_EQ(cast_->count("playPhoto"), 0u);
    EXPECT_EQ(cast_->count("getCastButton"), 0u) << "no layout while connecting";

    // With a device name and no "connecting" entry the notification means that a device was
    // selected: the photo on show is sent to it and the chrome's timer ends.
    cast_->currentDevice_ = "Living room";
    viewer->startChromeDisplayTimer();
    postFromWorker(VQLNotificationCastConnectedDeviceChanged);
    pump();
    EXPECT_EQ(cast_->count("playPhoto"), 1u) << "the still photo is cast";
    EXPECT_FALSE(viewer->chromeHideTimer());
    // A tap on the page must not hide the chrome now; the second that follows gives a hiding
    // animation time to end, if one had started.
    ASSERT_TRUE(driver_.tap(viewer->getCurrentPhotoView()));
    driver_.advance(1.0);
    EXPECT_FALSE(viewer->chromeIsHide()) << "the chrome stays while casting";
    auto indicator = viewer->castIndicator();
    ASSERT_TRUE(indicator);
    auto bar = nav_->navigationBar();
    EXPECT_EQ(indicator->superview(), bar);
    // The indicator is a subview of the bar, so its frame is in the bar's coordinates: y equal to
    // the bar's height puts it directly below.
    EXPECT_DOUBLE_EQ(indicator->frame().origin.y, bar->frame().height());
    EXPECT_DOUBLE_EQ(indicator->frame().width(), bar->frame().width());
}

TEST_F(ViewerActionsTest, OnlyTheCurrentPagesCastVideoEndingStopsIt)
{
    std::vector<VQLPhotoPtr> photos = {cloudPhoto("vid-0", std::nullopt, "MP4"), cloudPhoto("vid-1", std::nullopt, "MP4")};
    auto viewer = openViewer(photos, 0);
    // Playback status 0 reports the end of the cast video. The photo being cast is the second one
    // while the page shows the first, so the first notification must change nothing.
    cast_->playbackStatus_ = 0;
    cast_->nowPlayPhoto_ = photos[1];
    viewer->clear();
    postFromWorker(VQLNotificationCastStreamStatusChanged);
    pump();
    EXPECT_EQ(viewer->count("stopVideo"), 0u) << "another photo's end is ignored";

    cast_->nowPlayPhoto_ = photos[0];
    postFromWorker(VQLNotificationCastStreamStatusChanged);
    pump();
    EXPECT_EQ(viewer->count("stopVideo"), 1u);
}

TEST_F(ViewerActionsTest, TheDeviceListOpensFromTheCastButtonOnATablet)
{
    // On the tablet screen the device list comes in a popover, which is checked below.
    useScreen({768, 1024}, true);
    cast_->connectStatus_ = true;
    cast_->deviceNames_ = {"Living room"};
    auto viewer = openViewer(cloudPhotos(2), 0);
    ASSERT_TRUE(viewer->barButtonCast());
    viewer->didClickCastButton();
    pump();
    std::vector<std::shared_ptr<fw::ui::ActionSheet>> sheets = driver_.visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0]->isInPopover());
    EXPECT_EQ(viewer->menuActionSheet(), sheets[0]);
    EXPECT_EQ(eventActions(), (std::vector<std::string>{"play_to_click"}));
    ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(0));
    // Lets the sheet finish closing, as the choice is acted on only then.
    driver_.advance(1.0);
    EXPECT_FALSE(viewer->menuActionSheet());
    ASSERT_EQ(cast_->count("handleCastActionSheet"), 1u) << "the chooser acts on its dismissal";
    // Argument 1 is the chosen button's index; 0 is the single device in the list.
    EXPECT_EQ(cast_->calls("handleCastActionSheet")[0].arguments.at(1), fw::Value(int64_t(0)));

    // Closed by the viewer (a rotation, the view going), it chooses no device.
    viewer->didClickCastButton();
    pump();
    ASSERT_TRUE(viewer->menuActionSheet());
    // Read while the sheet is still there; hidePopup() makes the viewer let go of it.
    const int64_t cancel = viewer->menuActionSheet()->cancelButtonIndex();
    viewer->hidePopup();
    driver_.advance(1.0);
    ASSERT_EQ(cast_->count("handleCastActionSheet"), 2u);
    // The handler runs for this closing too, but with the cancel index, which is how it can tell
    // that no device was picked.
    EXPECT_EQ(cast_->calls("handleCastActionSheet")[1].arguments.at(1), fw::Value(cancel));
}

// ---- Interactive mode -------------------------------------------------------------------------

TEST_F(ViewerActionsTest, ZoomIsLockedOnVideoAndMultiAnglePagesOnly)
{
    struct Case {
        const char* name;
        std::function<VQLPhotoPtr()> photo;
        bool locked;
    };
    const Case cases[] = {
        {"video", [] { return cloudPhoto("v", std::nullopt, "MP4"); }, true},
        {"multi-angle", [] { return specialPhoto("m", 4); }, true},
        {"free focus", [] { return specialPhoto("f", 2); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        auto viewer = openViewer({c.photo()}, 0);
        // The page starts out locked in each case, so the free focus page passes only if the check
        // takes the lock off again.
        viewer->getCurrentPhotoView()->lockZoom();
        viewer->checkIsNeedToLockZoom();
        EXPECT_EQ(viewer->getCurrentPhotoView()->isLockSoom(), c.locked);
    }
}

TEST_F(ViewerActionsTest, ASoundPhotoByItsDownloadState)
{
    struct Case {
        const char* name;
        int32_t downloadStatus;
        bool requested, cancelled;
    };
    const Case cases[] = {
        {"not downloaded", 0, true, false},
        {"downloading", 2, false, true},
        {"downloaded, no sound in the file", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        // Cleared here and once more after the viewer has opened, so downloads asked for by
        // opening the page don't count as the play button's.
        source_->clear();
        VQLPhotoPtr photo = specialPhoto("sound", 1);
        photo->setDownloadStatus(c.downloadStatus);
        auto viewer = openViewer({photo}, 0);
        source_->clear();
        ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
        // A requested download never finishes in this test, so its spinner stays and there is
        // nothing to wait for. In the other two cases the spinner must go first.
        ASSERT_TRUE(loop_.drainUntil([&] { return !viewer->loadDataIndicator() || c.requested; }));
        pump();
        EXPECT_TRUE(viewer->isInteractiveMode());
        EXPECT_EQ(source_->count("makeAvailableOfflineForPhoto") > 0, c.requested);
        // The case that asks for a download logs a cancel as well, so a cancel is expected there
        // too and not just while downloading.
        EXPECT_EQ(source_->count("cancelDownloadPhoto") > 0, c.cancelled || c.requested);
        EXPECT_EQ(viewer->loadDataIndicator() != nullptr, c.requested) << "the spinner shows only while it downloads";
        // No case has sound data to play, so entering the mode must not leave a player behind.
        EXPECT_FALSE(viewer->soundPlayer());
    }
}

// The fixture's sound is a 3GP stream of no length: it plays to its end at once.
TEST_F(ViewerActionsTest, ADownloadedSoundPhotosSoundPlaysToItsEndAndLeavesTheMode)
{
    const std::string path = appRoot_.file("sound.jpg");
    const std::string bytes = fw::testing::PhotoLibraryFixture::soundPhotoBytes(fw::testing::LibraryPicture());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the viewer opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    auto item = std::make_shared<VQDownloadItem>();
    // The same id as the photo made below, which ties the file to it.
    item->objectId = "sound";
    // The download item's status and the photo's download status are separate values: 1 here goes
    // with 3 on the photo.
    item->status = 1;
    item->filePath = path;
    downloads_->setItem(item);
    VQLPhotoPtr photo = specialPhoto("sound", 1);
    photo->setDownloadStatus(3);
    auto viewer = openViewer({photo}, 0);
    ASSERT_TRUE(driver_.tap(viewer->controlPanel()->playButton()));
    ASSERT_TRUE(viewer->isInteractiveMode());
    // The sound is loaded while the spinner shows; time is advanced only afterwards, so the player
    // exists before its end is awaited.
    ASSERT_TRUE(loop_.drainUntil([&] { return !viewer->loadDataIndicator(); }));
    driver_.advance(1.0);
    pump();
    // The photo had no path set by the test. It took the one of its download item, turned into a
    // file URL.
    EXPECT_EQ(photo->localURL(), fw::URL::fileURL(path));
    EXPECT_FALSE(viewer->isInteractiveMode()) << "the end of the sound leaves the mode";
    EXPECT_FALSE(viewer->soundPlayer());
}

} // namespace
} // namespace viewer_test
