#include <gtest/gtest.h>

#include "catalogue_test_support.h"
#include "fw_date.h"
#include "fw_user_defaults.h"
#include "manual_clock.h"

namespace refresh_stamps_test {
namespace {

class RefreshStampsTest : public catalogue_test::CatalogueFixture {};

TEST_F(RefreshStampsTest, HasUpdateSinceComparesTheStoredStamp)
{
    struct Case {
        const char* name;
        std::optional<double> stored; // none: never stored
        double since;
        bool expected;
    };
    const Case cases[] = {
        {"a later stamp", 1797465600.5, 1797465600.0, true},
        {"never stamped, screen loaded at 0", std::nullopt, 0, false},
        {"reset after the screen loaded", 0.0, 1797465600.0, true},
        {"never stamped, screen loaded earlier", std::nullopt, 1797465600.0, true},
        {"both 0", 0.0, 0, false},
        {"equal", 1797465600.25, 1797465600.25, false},
        {"an earlier stamp", 1797465000.0, 1797465600.0, false},
    };
    auto c2 = catalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey(VQLDefaultKeyShareWithMeUpdatedTime);
        if (c.stored) {
            c2->setUpdateTime(*c.stored, VQLSyncFeatureShareWithMe);
        }
        EXPECT_EQ(c2->hasUpdateSince(c.since, VQLSyncFeatureShareWithMe), c.expected);
        // Asking again changes nothing: the screen loads again until it
        // remembers the new stamp.
        EXPECT_EQ(c2->hasUpdateSince(c.since, VQLSyncFeatureShareWithMe), c.expected);
    }
}

TEST_F(RefreshStampsTest, EachStampedFeatureHasItsOwnKeyAndOthersNone)
{
    auto c = catalogue();
    const std::pair<int32_t, const char*> keyed[] = {{1, VQLDefaultKeyMetadataUpdatedTime},
                                                     {60, VQLDefaultKeyVistrelDownloadUpdatedTime},
                                                     {81, VQLDefaultKeyShareByMeUpdatedTime},
                                                     {82, VQLDefaultKeyShareWithMeUpdatedTime}};
    for (const auto& [feature, key] : keyed) {
        c->setUpdateTime(1000.0 + feature, feature);
    }
    c->setUpdateTime(5.0, VQLSyncFeatureVistrelUpload);
    // Written to disk at once: a fresh store reads them back.
    fw::UserDefaults::resetForTesting(fw::UserDefaults::standardUserDefaults()->path());
    for (const auto& [feature, key] : keyed) {
        SCOPED_TRACE(feature);
        EXPECT_EQ(c->getUpdateTimeForSyncFeature(feature), 1000.0 + feature);
        EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->doubleForKey(key), 1000.0 + feature);
    }
    EXPECT_EQ(c->getUpdateTimeForSyncFeature(VQLSyncFeatureVistrelUpload), 0);

    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete, VQLNotificationRefreshStart});
    c->postRefreshStartForFeature(VQLSyncFeatureShareByMe);
    c->postRefreshcompleteForFeature(VQLSyncFeatureVistrelUpload);
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].notification.name, VQLNotificationRefreshStart);
    EXPECT_EQ(entries[0].notification.userInfo, (fw::Dictionary{{VQLFieldSyncFeature, fw::Value(81)}}));
    EXPECT_EQ(entries[1].notification.userInfo,
              (fw::Dictionary{{VQLFieldSyncFeature, fw::Value(40)}, {VQLFieldRefreshTime, fw::Value(0.0)}}));
    EXPECT_EQ(entries[1].thread, std::this_thread::get_id());
}

// Two refreshes ten seconds apart at a present-day time announce two
// different stamps, each the whole double stored.
TEST_F(RefreshStampsTest, CompletionCarriesTheWholeStamp)
{
    zaz::faults::ManualClock clock;
    auto c = catalogue();
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshComplete});
    c->updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
    c->postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    clock.Advance(10 * 1000000ull);
    c->updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
    c->postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 2u);
    const fw::Value& first = entries[0].notification.userInfo.at(VQLFieldRefreshTime);
    const fw::Value& second = entries[1].notification.userInfo.at(VQLFieldRefreshTime);
    EXPECT_EQ(first.doubleValue(), fw::Date::now().timeIntervalSince1970() - 10);
    EXPECT_EQ(second.doubleValue() - first.doubleValue(), 10.0);
    EXPECT_EQ(second.doubleValue(), c->getUpdateTimeForSyncFeature(VQLSyncFeatureMetadata));
}

// Two changes the wall clock does not tell apart, or between which it was
// set back: the second stamp is still later than the first, so a screen
// that loaded at the first stamp loads again. Equal stamps made it take the
// second change for one it had (a batched delete's second batch never
// reached the grid).
TEST_F(RefreshStampsTest, EveryChangeStampsLaterThanTheOneBefore)
{
    struct Case {
        const char* name;
        int64_t wallStepMicros; // moved between the two changes
    };
    const Case cases[] = {
        {"the clock stands still", 0},
        {"the clock was set back a minute", -60 * 1000000ll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::faults::ManualClock clock;
        // A catalogue with no stamp in its past: the first change takes the
        // clock's time (a catalogue that handed out a stamp of this instant
        // before a reset would stamp after it).
        VQLCloudPhotoManager2::resetForTesting();
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey(VQLDefaultKeyMetadataUpdatedTime);
        auto c2 = catalogue();
        c2->updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
        const double first = c2->getUpdateTimeForSyncFeature(VQLSyncFeatureMetadata);
        EXPECT_EQ(first, fw::Date::now().timeIntervalSince1970());
        clock.SetWall(static_cast<VPLTime__t>(static_cast<int64_t>(clock.Wall()) + c.wallStepMicros));
        c2->updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
        const double second = c2->getUpdateTimeForSyncFeature(VQLSyncFeatureMetadata);
        EXPECT_GT(second, first);
        EXPECT_TRUE(c2->hasUpdateSince(first, VQLSyncFeatureMetadata));
        // No further than the clock's own step: the stamp stays the time of
        // the change.
        EXPECT_LE(second - first, 1e-5);
    }
}

// A sign-out reset stores 0, and the next change may come within the same
// clock step as the stamp a screen loaded at before the reset: it must still
// be later than that stamp, or the screen keeps the list from before the
// reset for the change's. The stamp the screen holds came from this
// catalogue, or was stored before the catalogue was made (a stamp of the
// last run, read back).
TEST_F(RefreshStampsTest, AChangeAfterAResetStampsLaterThanAnyStampBeforeIt)
{
    const bool storedBefore[] = {false, true};
    for (const bool before : storedBefore) {
        SCOPED_TRACE(before ? "stored before the catalogue was made" : "stamped by this catalogue");
        zaz::faults::ManualClock clock;
        const double now = fw::Date::now().timeIntervalSince1970();
        if (before) {
            fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(now), VQLDefaultKeyShareByMeUpdatedTime);
            VQLCloudPhotoManager2::resetForTesting();
        } else {
            catalogue()->updateRefreshTimeForFeature(VQLSyncFeatureShareByMe);
        }
        auto c = catalogue();
        // The screen loads at the stamp it reads.
        const double held = c->getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe);
        ASSERT_EQ(held, now);
        c->resetAllData();
        EXPECT_EQ(c->getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe), 0);
        EXPECT_TRUE(c->hasUpdateSince(held, VQLSyncFeatureShareByMe));
        // The clock has not moved since the screen's stamp.
        c->updateRefreshTimeForFeature(VQLSyncFeatureShareByMe);
        const double after = c->getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe);
        EXPECT_GT(after, held);
        EXPECT_LE(after - held, 1e-5);
        EXPECT_TRUE(c->hasUpdateSince(held, VQLSyncFeatureShareByMe));
        VQLCloudPhotoManager2::resetForTesting();
    }
}

TEST_F(RefreshStampsTest, DateAsDecimalDigits)
{
    auto date = fw::DateFormatter("yyyy-MM-dd HH:mm:ss").fromString("2015-03-12 14:30:05");
    ASSERT_TRUE(date);
    EXPECT_EQ(VQLCloudPhotoManager2::getUnsignedLongLongFromDate(*date), 20150312143005ull);
}

} // namespace
} // namespace refresh_stamps_test
