// The cast controller's chooser, connection and play-to reports: the rows
// the user sees and the row the user picked, the connecting dialog, the
// reports from other threads handled on the main queue, and the state table.
#include <map>
#include <thread>

#include "cast_manager_fixture.h"
#include "fw_analytics.h"
#include "fw_timer.h"
#include "shell_functions.h"
#include "vql_event_reporter.h"

namespace cast_manager_test {
namespace {

const std::string kPhone = fw::ui::Device::currentDevice().name();

TEST_F(CastManagerTest, ChooserListsTheTargetFirstThenThisPhoneThenTheOthers)
{
    struct Case {
        const char* name;
        std::vector<DevicePtr> devices;
        DevicePtr selected;
        std::vector<std::string> rows;
    };
    DevicePtr tv = receiver("tv", "TV");
    DevicePtr kitchen = receiver("kitchen", "Kitchen");
    DevicePtr study = receiver("study", "Study");
    const Case cases[] = {
        {"no device", {}, nullptr, {kPhone, "Cancel %@"}},
        {"a target and two more", {kitchen, tv, study}, tv, {"TV", kPhone, "Kitchen", "Study", "Cancel %@"}},
        // Rows of one name say where each device is; the phone's row is
        // the phone.
        {"names alike",
         {receiver("tv-1", "TV", 8010), receiver("tv-2", "TV", 8011), receiver("namesake", kPhone)},
         nullptr,
         {kPhone, "TV (127.0.0.1:8010)", "TV (127.0.0.1:8011)", kPhone + " (127.0.0.1:8009)", "Cancel %@"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playTo->setDevices(c.devices, c.selected);
        std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
        EXPECT_EQ(sheet->title(), "Cast %@ to");
        EXPECT_EQ(rows(sheet), c.rows);
        EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
        EXPECT_EQ(sheet->cancelButtonIndex(), int64_t(c.rows.size()) - 1);
    }
}

// Rows are told apart by their index: two devices of one name, and a device
// named like this phone, are each their own choice.
TEST_F(CastManagerTest, TheRowPickedIsTheDeviceConnectedEvenWhenNamesRepeat)
{
    struct Case {
        const char* name;
        size_t row;
        std::string connected;
    };
    playTo->setDevices({receiver("tv-1", "TV"), receiver("tv-2", "TV"), receiver("namesake", kPhone)});
    const Case cases[] = {
        {"first TV", 1, "tv-1"},
        {"second TV", 2, "tv-2"},
        {"the phone's namesake", 3, "namesake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playTo->clear();
        auto delegate = std::make_shared<ChooserDelegate>(cast);
        std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
        sheet->setDelegate(delegate);
        sheet->showInView(root->view());
        driver.settle();
        ASSERT_TRUE(driver.chooseSheetButtonAtIndex(c.row));
        loop.advance(1.0);
        ASSERT_EQ(playTo->count("connectToDevice"), 1u);
        EXPECT_EQ(playTo->calls("connectToDevice")[0].arguments[0].stringValue(), c.connected);
        EXPECT_EQ(playTo->count("disconnectFromDevice"), 0u);
        cast->stopService();
        VQLLoadingActivityAlert::dismiss();
        driver.settle();
    }
}

TEST_F(CastManagerTest, ChoosingADeviceConnectsAndTheSessionStartRemovesTheDialog)
{
    playTo->setDevices({receiver("tv", "TV")});
    auto delegate = std::make_shared<ChooserDelegate>(cast);
    std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
    sheet->setDelegate(delegate);
    sheet->showInView(root->view());
    driver.settle();
    ASSERT_TRUE(driver.chooseSheetButton("TV"));
    loop.advance(fw::ui::kSheetTransitionSeconds);
    std::vector<Notice> changed = noticesNamed(VQLNotificationCastConnectedDeviceChanged);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].userInfo.at("connecting").stringValue(), "1");
    EXPECT_EQ(playTo->count("connectToDevice"), 1u);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());

    loop.advance(0.5 - fw::ui::kSheetTransitionSeconds);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    loop.advance(fw::ui::kSheetTransitionSeconds);
    std::shared_ptr<VQAlertView> dialog = VQLLoadingActivityAlert::currentAlert();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "Joining TV %@");

    playTo->setDevices({receiver("tv", "TV")}, receiver("tv", "TV"));
    report(VQNotificationPlayToManagerSessionDidStart);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
    changed = noticesNamed(VQLNotificationCastConnectedDeviceChanged);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_TRUE(changed[1].userInfo.empty());
}

// A session that starts within the half second leaves no dialog behind.
TEST_F(CastManagerTest, ASessionStartingBeforeTheDialogIsDueCancelsTheDialog)
{
    playTo->setDevices({receiver("tv", "TV")});
    std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
    ASSERT_TRUE(cast->handleCastActionSheet(sheet, 1));
    playTo->setDevices({receiver("tv", "TV")}, receiver("tv", "TV"));
    report(VQNotificationPlayToManagerSessionDidStart);
    loop.advance(2.0);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());
}

TEST_F(CastManagerTest, TheTargetAlreadySelectedCancelAndAnotherSheet)
{
    DevicePtr tv = receiver("tv", "TV");
    playTo->setDevices({tv}, tv);
    struct Case {
        const char* name;
        bool otherSheet;
        int64_t row; // -1: the cancel row
        bool answer;
        bool reported;
    };
    const Case cases[] = {
        {"the selected target", false, 0, true, true},
        {"cancel", false, -1, true, false},
        {"another sheet", true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearNotices();
        clock.Advance(10 * 1000000);
        std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
        const double before = cast->startPlayToTime();
        if (c.otherSheet) {
            sheet = std::make_shared<fw::ui::ActionSheet>("Cast %@ to", std::weak_ptr<fw::ui::ActionSheetDelegate>(),
                                                          "Cancel %@", std::nullopt, std::vector<std::string>{"TV"});
        }
        const int64_t row = c.row < 0 ? sheet->cancelButtonIndex() : c.row;
        EXPECT_EQ(cast->handleCastActionSheet(sheet, row), c.answer);
        loop.advance(1.0);
        EXPECT_EQ(noticeCount(), 0u);
        EXPECT_EQ(playTo->count("connectToDevice"), 0u);
        EXPECT_EQ(playTo->count("disconnectFromDevice"), 0u);
        EXPECT_EQ(cast->startPlayToTime() != before, c.reported);
        if (c.reported) {
            EXPECT_DOUBLE_EQ(cast->startPlayToTime(), fw::Date::now().timeIntervalSince1970() - 1.0);
        }
    }
    ASSERT_TRUE(loop.drainUntil([&] { return facade->sentEvents().size() >= 1; }));
    std::vector<std::string> actions;
    for (const auto& event : facade->sentEvents()) {
        actions.push_back(event.action);
    }
    EXPECT_EQ(actions, std::vector<std::string>{"play to_device"});
}

TEST_F(CastManagerTest, ChoosingThisPhoneReportsTheTimeCastAndDisconnects)
{
    DevicePtr tv = receiver("tv", "TV");
    playTo->setDevices({tv, receiver("kitchen", "Kitchen")}, receiver("kitchen", "Kitchen"));
    // The target was chosen 42 s ago.
    ASSERT_TRUE(cast->handleCastActionSheet(cast->getCastDevicesListActionSheet(), 0));
    clock.Advance(42 * 1000000);
    cast->setPlaybackStatus(PlaybackStatusPlaying);
    clearNotices();

    std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
    ASSERT_EQ(rows(sheet)[1], kPhone);
    EXPECT_TRUE(cast->handleCastActionSheet(sheet, 1));
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_EQ(playTo->count("disconnectFromDevice"), 1u);
    ASSERT_EQ(noticesNamed(VQLNotificationCastConnectedDeviceChanged).size(), 1u);
    // The reports go out on background queues, in no fixed order.
    ASSERT_TRUE(loop.drainUntil([&] { return facade->sentEvents().size() >= 3; }));
    std::map<std::string, std::optional<fw::Dictionary>> sent;
    for (const auto& event : facade->sentEvents()) {
        sent[event.action] = event.parameters;
    }
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent.count("play to_local"));
    ASSERT_TRUE(sent.count("play_to_stop") && sent["play_to_stop"]);
    EXPECT_DOUBLE_EQ(sent["play_to_stop"]->at("playToDuration").asDouble().value_or(0), 42.0);
}

// The click-time form: this phone ends the play type and disconnects
// without reports; a new target connects and is counted, the PC labelled.
TEST_F(CastManagerTest, TheClickTimeChoiceCountsTheTargetAndReportsNoTime)
{
    fw::analytics::Analytics::shared().resetForTesting();
    fw::analytics::Analytics::shared().trackerWithTrackingId("UA-cast");
    struct Case {
        const char* name;
        size_t row;
        const char* connected; // null: disconnected
        std::optional<std::string> label;
    };
    DevicePtr tv = receiver("tv", "TV");
    playTo->setDevices({tv, cloudPC(), receiver("hall", "Hall")}, tv);
    const Case cases[] = {
        {"this phone", 1, nullptr, std::nullopt},
        {"the PC", 2, "pc-1", std::string("cloud pc")},
        {"a receiver", 3, "hall", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playTo->clear();
        shell->clear();
        fw::analytics::Analytics::shared().resetForTesting();
        fw::analytics::Analytics::shared().trackerWithTrackingId("UA-cast");
        cast->setPlaybackStatus(PlaybackStatusPlaying);
        EXPECT_TRUE(cast->handleCastActionSheetClickedButtonAtIndex(cast->getCastDevicesListActionSheet(), c.row));
        std::vector<fw::analytics::Hit> events;
        for (const auto& hit : fw::analytics::Analytics::shared().hits()) {
            if (hit.type == fw::analytics::Hit::Type::event && hit.action == "play_to") {
                events.push_back(hit);
            }
        }
        if (!c.connected) {
            EXPECT_EQ(playTo->count("disconnectFromDevice"), 1u);
            EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
            ASSERT_EQ(shell->count("setCurrentPlayType"), 1u);
            EXPECT_EQ(shell->calls("setCurrentPlayType")[0].arguments[0].asInt64(), 0);
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(playTo->count("connectToDevice"), 1u);
        EXPECT_EQ(playTo->calls("connectToDevice")[0].arguments[0].stringValue(), c.connected);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].label, c.label);
    }
    EXPECT_EQ(cast->startPlayToTime(), 0.0);
    EXPECT_FALSE(cast->handleCastActionSheetClickedButtonAtIndex(
        std::make_shared<fw::ui::ActionSheet>("Cast %@ to", std::weak_ptr<fw::ui::ActionSheetDelegate>(), std::nullopt,
                                              std::nullopt, std::vector<std::string>{"TV"}),
        0));
    loop.drain();
    EXPECT_TRUE(facade->sentEvents().empty());
    fw::analytics::Analytics::shared().resetForTesting();
}

TEST_F(CastManagerTest, DeviceListChangesPostOnlyWhenAvailabilityFlips)
{
    playTo->setDevices({receiver("a", "A"), receiver("b", "B")});
    report(VQNotificationCastDeviceChange);
    ASSERT_TRUE(cast->connectStatus());
    cast->setCastStatus(CastStatusPlayPhoto);
    clearNotices();

    playTo->setDevices({receiver("a", "A")});
    report(VQNotificationCastDeviceChange);
    EXPECT_EQ(noticeCount(), 0u);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayPhoto);

    playTo->setDevices({});
    report(VQNotificationCastDeviceChange);
    EXPECT_EQ(noticesNamed(VQLNotificationCastConnectStatusChange).size(), 1u);
    EXPECT_FALSE(cast->connectStatus());
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
}

TEST_F(CastManagerTest, MediaStatusFinishedResetsAndPlayingStartsOnePoll)
{
    // The PC reports idle: everything goes back.
    playTo->setDevices({cloudPC()}, cloudPC());
    cast->setCastStatus(CastStatusPlayVideo);
    cast->setPlaybackStatus(PlaybackStatusPlaying);
    cast->setStreamPosition(12);
    cast->startGetCastPlayVideoProgressTimer();
    playTo->status = 1;
    report(VQNotificationCastMediaControlChannelStatusUpdate);
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_EQ(cast->streamPosition(), 0);
    EXPECT_FALSE(cast->castVideoUpdateTimer());
    EXPECT_EQ(noticesNamed(VQLNotificationCastStreamStatusChanged).size(), 1u);
    EXPECT_EQ(shell->calls("setCurrentPlayType").back().arguments[0].asInt64(), 0);

    // Playing twice: one poll, one notice each.
    clearNotices();
    playTo->status = 2;
    playTo->pcPosition = 3.5;
    playTo->pcDuration = 60;
    report(VQNotificationCastMediaControlChannelStatusUpdate);
    std::shared_ptr<fw::Timer> poll = cast->castVideoUpdateTimer();
    ASSERT_TRUE(poll);
    report(VQNotificationCastMediaControlChannelStatusUpdate);
    EXPECT_EQ(cast->castVideoUpdateTimer(), poll);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPlaying);
    EXPECT_EQ(noticesNamed(VQLNotificationCastStreamStatusChanged).size(), 2u);
    EXPECT_EQ(cast->streamPosition(), 3.5);
    EXPECT_EQ(cast->streamDuration(), 60);
    EXPECT_EQ(shell->calls("setCurrentPlayType").back().arguments[0].asInt64(), 1);

    // The poll refreshes every second from what the manager holds.
    const size_t before = noticesNamed(VQLNotificationCastStreamPositionChanged).size();
    playTo->pcPosition = 5.5;
    loop.advance(1.0);
    EXPECT_EQ(noticesNamed(VQLNotificationCastStreamPositionChanged).size(), before + 1);
    EXPECT_EQ(cast->streamPosition(), 5.5);
}

TEST_F(CastManagerTest, AReceiverThatFinishedPlaybackResetsTheCast)
{
    playTo->setDevices({receiver("tv", "TV")}, receiver("tv", "TV"));
    cast->setCastStatus(CastStatusPlayVideo);
    fw::cast::MediaStatus status;
    status.playerState = fw::cast::kPlayerStateIdle;
    status.idleReason = fw::cast::kIdleReasonFinished;
    playTo->setMediaStatus(status);
    playTo->status = 1;
    report(VQNotificationCastMediaControlChannelStatusUpdate);
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
    EXPECT_EQ(noticesNamed(VQLNotificationCastStreamStatusChanged).size(), 1u);
}

// A photo state from a worker thread touches nothing there: the alert and
// the slideshow's step happen on the main queue.
TEST_F(CastManagerTest, PhotoStatusFromAWorkerIsHandledOnTheMainQueue)
{
    struct Case {
        const char* name;
        int32_t castStatus;
        int state;
        bool alert;
        size_t slideDone;
    };
    const Case cases[] = {
        {"not shown, no slideshow", CastStatusPlayPhoto, 0, true, 0},
        {"shown, no slideshow", CastStatusPlayPhoto, 1, false, 0},
        {"not shown during a slideshow", CastStatusPlaySlideShow, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQAlertView::resetForTesting();
        slideshow->clear();
        cast->setCastStatus(c.castStatus);
        std::thread worker([&] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationPlayToPhotoStatus, nullptr,
                                                                          {{"state", fw::Value(c.state)}});
        });
        worker.join();
        EXPECT_EQ(slideshow->count("slideshowRegisterActionIsDone"), 0u);
        loop.drain();
        driver.settle();
        EXPECT_EQ(bool(driver.alertWindowShowing("Unsupported %@")), c.alert);
        EXPECT_EQ(slideshow->count("slideshowRegisterActionIsDone"), c.slideDone);
    }
}

TEST_F(CastManagerTest, SessionEndDuringASlideshowResetsAndLeavesTheSlideshow)
{
    playTo->setDevices({receiver("tv", "TV")}, receiver("tv", "TV"));
    cast->startPlaySlideShow();
    ASSERT_EQ(slideshow->observers().size(), 1u);
    cast->startGetCastPlayVideoProgressTimer();
    report(VQNotificationPlayToManagerSessionDidEnd, {{"error", fw::Value("dropped")}});
    driver.settle();
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_FALSE(cast->castVideoUpdateTimer());
    EXPECT_TRUE(slideshow->observers().empty());
    EXPECT_TRUE(driver.alertWindowShowing("Failed %@"));
    EXPECT_EQ(noticesNamed(VQLNotificationCastConnectedDeviceChanged).size(), 1u);
}

TEST_F(CastManagerTest, APlayToErrorStopsACastVideoAndPostsTheConnectStatus)
{
    cast->setCastStatus(CastStatusPlayVideo);
    cast->setPlaybackStatus(PlaybackStatusPlaying);
    report(VQNotificationPlayToManagerError);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayVideo);
    report(VQNotificationPlayToManagerError, {{"error", fw::Value("refused")}});
    driver.settle();
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_EQ(playTo->count("pauseMedia"), 1u);
    EXPECT_EQ(noticesNamed(VQLNotificationCastConnectStatusChange).size(), 1u);
    EXPECT_TRUE(driver.alertWindowShowing("Failed %@"));
}

TEST_F(CastManagerTest, VolumeReachesThePlayToManagerWithoutAConnection)
{
    report(VQLNotificationVolumeChange, {{KeyVolume, fw::Value(0.25)}});
    report(VQLNotificationVolumeChange);
    ASSERT_EQ(playTo->count("setVolume"), 1u);
    EXPECT_DOUBLE_EQ(playTo->calls("setVolume")[0].arguments[0].asDouble().value_or(-1), 0.25);
}

} // namespace
} // namespace cast_manager_test
