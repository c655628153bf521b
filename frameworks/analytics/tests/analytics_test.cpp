/*
 * Drives the process-wide analytics object through its trackers and reads the results back from
 * the kept hits, the captured console and an installed sink. One test overfills the list, checks
 * which hits remain, and makes sure no log line holds a tracking id. The other presents a tracked
 * controller twice in a real window and expects one screen view for each appearance. Both rely on
 * the fixture's reset, since trackers, level, sink and hits are shared state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_analytics.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"

namespace analytics_test {
namespace {

using namespace fw::analytics;

class AnalyticsTest : public ::testing::Test {
protected:
    // Reset before as well as after, so a test depends neither on what ran earlier nor leaves its
    // sink or hits behind.
    AnalyticsTest() { Analytics::shared().resetForTesting(); }
    ~AnalyticsTest() override { Analytics::shared().resetForTesting(); }
};

TEST_F(AnalyticsTest, KeepsTheLastThousandHitsAndNeverLogsTheTrackingId)
{
    fw::testing::ConsoleCapture console;
    Analytics& analytics = Analytics::shared();
    analytics.setTrackUncaughtExceptions(true);
    analytics.setLogLevel(kLogLevelVerbose);
    auto tracker = analytics.trackerWithTrackingId("UA-SECRET-1");
    EXPECT_EQ(analytics.defaultTracker(), tracker);
    EXPECT_EQ(analytics.trackerWithTrackingId("UA-SECRET-1"), tracker);
    EXPECT_NE(analytics.trackerWithTrackingId("UA-SECRET-2"), tracker);
    EXPECT_EQ(analytics.defaultTracker(), tracker);
    EXPECT_TRUE(analytics.trackUncaughtExceptions());

    // Five more than the list keeps, so a0 to a4 fall out and a5 becomes the oldest.
    for (int i = 0; i < 1005; i++) {
        // Odd numbers get a label and multiples of 3 get no value. That is why a5 has both, while
        // a6, the second hit kept, has no value.
        tracker->sendEvent("zolia_phone_1234_56", "a" + std::to_string(i),
                           i % 2 ? std::optional<std::string>("l") : std::nullopt,
                           i % 3 ? std::optional<int64_t>(i) : std::nullopt);
    }
    std::vector<Hit> hits = analytics.hits();
    ASSERT_EQ(hits.size(), kMaxKeptHits);
    EXPECT_EQ(hits.front().action, "a5");
    EXPECT_EQ(hits.back().action, "a1004");
    EXPECT_EQ(hits.back().value, std::optional<int64_t>(1004));
    EXPECT_EQ(hits.front().label, std::optional<std::string>("l"));
    EXPECT_EQ(hits.front().value, std::optional<int64_t>(5));
    EXPECT_EQ(hits[1].value, std::nullopt);

    EXPECT_TRUE(console.contains("action=a1004"));
    for (const std::string& line : console.lines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }

    // An installed sink receives the hits instead of the log.
    std::vector<std::string> sunk;
    analytics.setHitSink([&](const Hit& hit) { sunk.push_back(hit.describe()); });
    tracker->sendEvent("c", "sunk");
    EXPECT_EQ(sunk, std::vector<std::string>{"event: category=c action=sunk label=(none) value=(none)"});
    EXPECT_FALSE(console.contains("action=sunk"));
}

TEST_F(AnalyticsTest, TrackedControllerSendsAScreenViewAtEachAppearance)
{
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    // The controller reports through the default tracker, which is this one as the first made
    // after the reset; without it nothing would be recorded.
    auto tracker = Analytics::shared().trackerWithTrackingId("id");
    auto root = std::make_shared<fw::ui::ViewController>();
    auto window = std::make_shared<fw::ui::Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    main.drain();

    auto settings = std::make_shared<TrackedViewController>();
    settings->setScreenName("VQLSettingViewController");
    for (int i = 0; i < 2; i++) {
        root->presentViewController(settings, false, nullptr);
        // Runs the queued work of the presentation before the dismissal starts, so each round is a
        // full appearance.
        main.drain();
        root->dismissViewController(false, nullptr);
        main.drain();
    }
    std::vector<Hit> hits = Analytics::shared().hits();
    // Exactly two: the root is a plain controller and adds none.
    ASSERT_EQ(hits.size(), 2u);
    for (const Hit& hit : hits) {
        EXPECT_EQ(hit.type, Hit::Type::screenView);
        EXPECT_EQ(hit.screenName, "VQLSettingViewController");
    }
}

} // namespace
} // namespace analytics_test
