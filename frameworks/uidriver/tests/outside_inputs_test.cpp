/*
 * Sends a volume change, a location change and a movie exit through the driver and checks that
 * each is reported exactly once with the right content. The observers are attached before the
 * event they wait for, since they count only what arrives afterwards. Audio and location state is
 * shared by the process, so the test resets it at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"

namespace outside_inputs_test {
namespace {

using fw::uidriver::UiDriver;

// Adds up locations, not calls: one call with two locations counts 2.
class Updates : public fw::location::LocationManagerDelegate {
public:
    void didUpdateLocations(fw::location::LocationManager&, const std::vector<fw::location::Location>& l) override
    {
        count += l.size();
    }
    size_t count = 0;
};

// Each input reaches its observers by the time the driver's call returns.
TEST(OutsideInputsTest, VolumeLocationAndMovieEventsArriveSettled)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    fw::testing::Screen screen;
    fw::testing::TempAppRoot root;
    UiDriver driver;
    fw::testing::NotificationRecorder recorder({fw::media::SystemVolumeDidChangeNotification,
                                                fw::media::MoviePlayerPlaybackDidFinishNotification});

    ASSERT_TRUE(driver.setVolume(0.3));
    ASSERT_EQ(recorder.count(fw::media::SystemVolumeDidChangeNotification), 1u);
    // Both sides are compared as float, because 0.3 as a double is not the same number as 0.3f.
    EXPECT_FLOAT_EQ(float(recorder.entries()[0]
                              .notification.userInfo.at(fw::media::SystemVolumeNotificationParameter)
                              .doubleValue()),
                    0.3f);

    // The status is static, not part of one manager, and is set before monitoring starts.
    fw::location::LocationManager::setAuthorizationStatusForTesting(
        fw::location::AuthorizationStatus::authorizedAlways);
    auto manager = fw::location::LocationManager::create();
    auto updates = std::make_shared<Updates>();
    manager->setDelegate(updates);
    manager->startMonitoringSignificantLocationChanges();
    ASSERT_TRUE(driver.simulateLocationChange());
    EXPECT_EQ(updates->count, 1u);

    auto player = fw::media::MoviePlayer::create();
    player->setContentURL(fw::URL::fromString("https://media.example.test/v.mp4"));
    player->prepareToPlay();
    player->play();
    // Unlike the two driver calls above, scripting the exit is followed by an explicit settle
    // before the notification is read.
    driver.movieScript(player).userExit();
    driver.settle();
    auto finished = recorder.entries(fw::media::MoviePlayerPlaybackDidFinishNotification);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].notification.userInfo.at(fw::media::MoviePlayerPlaybackDidFinishReasonUserInfoKey).intValue(),
              2);

    // Comparing addresses proves it is the same object, so a script set through the driver is the
    // one found through shared().
    EXPECT_EQ(&driver.providerScript(), &fw::signin::ProviderScript::shared());
    fw::media::AudioSession::shared().resetForTesting();
    fw::location::LocationManager::resetForTesting();
}

} // namespace
} // namespace outside_inputs_test
