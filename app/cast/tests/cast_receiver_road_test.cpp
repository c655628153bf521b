// The cast controller over the real play-to manager and a loopback
// receiver: the chooser lists the receiver the scan found, the user picks
// it, the session starts, a cloud video is cast and followed through its
// status to its end.
#include "cast_manager_fixture.h"
#include "cast_receiver.h"
#include "client_settings.h"
#include "fw_timer.h"

namespace cast_manager_test {
namespace {

using zaz::test::CastReceiver;

CastReceiver::Options receiverOptions()
{
    CastReceiver::Options o;
    o.host = "127.0.0.2";
    o.friendlyName = "Living room";
    o.deviceId = "living-room";
    o.durationForContent = [](const std::string&) { return 90.0; };
    return o;
}

class CastReceiverRoadTest : public CastManagerTest {
protected:
    void SetUp() override
    {
        ClientSettings::resetForTesting();
        VQPlayToManager::resetForTesting();
        CastManagerTest::SetUp();
        // The controller over the application's play-to manager.
        cast->stopService();
        cast = VQLCastManager::init(nullptr);
        shell->cloudPCConnectionStatus_ = 2;
        ASSERT_TRUE(tv.start());
        VQPlayToManager::sharedManager()->deviceScanner()->setReceiversForTesting({{tv.host(), uint16_t(tv.port())}});
        engine->publicUrlFor = [](const std::optional<std::string>& content, const std::optional<std::string>&,
                                  const std::optional<std::string>&) { return content; };
    }
    void TearDown() override
    {
        cast->stopService();
        VQPlayToManager::resetForTesting();
        loop.drain();
        tv.stop();
        // Every connect, long poll, request and probe on a worker ends
        // before the clock it waits on goes with the fixture.
        EXPECT_TRUE(fw::cast::DeviceManager::waitForWorkForTesting(std::chrono::seconds(30)));
        loop.drain();
        CastManagerTest::TearDown();
        ClientSettings::resetForTesting();
    }

    CastReceiver tv{receiverOptions()};
};

TEST_F(CastReceiverRoadTest, TheReceiverPickedInTheChooserPlaysACloudVideoToItsEnd)
{
    cast->startService();
    ASSERT_TRUE(loop.drainUntil([&] { return cast->connectStatus(); }));
    ASSERT_EQ(noticesNamed(VQLNotificationCastConnectStatusChange).size(), 1u);

    auto delegate = std::make_shared<ChooserDelegate>(cast);
    std::shared_ptr<fw::ui::ActionSheet> sheet = cast->getCastDevicesListActionSheet();
    EXPECT_EQ(rows(sheet).size(), 3u);
    sheet->setDelegate(delegate);
    sheet->showInView(root->view());
    driver.settle();
    ASSERT_TRUE(driver.chooseSheetButton("Living room"));
    loop.advance(fw::ui::kSheetTransitionSeconds);
    ASSERT_EQ(delegate->handled, std::vector<bool>{true});
    ASSERT_TRUE(loop.drainUntil([&] { return noticesNamed(VQLNotificationCastConnectedDeviceChanged).size() >= 2; }));
    EXPECT_EQ(cast->getCurrentDevice()->friendlyName, "Living room");
    loop.advance(1.0);
    EXPECT_FALSE(VQLLoadingActivityAlert::currentAlert());

    cast->playPhoto(cloudItem("movie", VQLPhotoTypeCloudVideo, "mp4"), 5.0);
    ASSERT_TRUE(loop.drainUntil([&] { return cast->castVideoUpdateTimer() != nullptr; }));
    ASSERT_EQ(tv.loads().size(), 1u);
    EXPECT_EQ(tv.loads()[0].contentId, "http://127.0.0.1:1/items/movie.mp4");
    EXPECT_EQ(tv.loads()[0].contentType, "video/mp4");
    EXPECT_EQ(tv.loads()[0].startTime, 5.0);
    EXPECT_TRUE(tv.loads()[0].autoplay);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPlaying);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayVideo);
    loop.advance(1.0);
    EXPECT_EQ(cast->streamDuration(), 90.0);
    EXPECT_GE(cast->streamPosition(), 5.0);

    tv.finishPlayback(fw::cast::kIdleReasonFinished);
    ASSERT_TRUE(loop.drainUntil([&] { return cast->castStatus() == CastStatusIdle; }));
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_FALSE(cast->castVideoUpdateTimer());
    EXPECT_EQ(cast->streamPosition(), 0);
}

} // namespace
} // namespace cast_manager_test
