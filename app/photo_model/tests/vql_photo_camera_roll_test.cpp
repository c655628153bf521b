/*
 * Checks what a photo object made from a camera roll asset reports, and how two photos compare. A
 * helper collects the library's assets by file name, running the main loop until the enumeration
 * ends, and the test wraps those assets in photos and reads the values back.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "photo_fixtures.h"
#include "vql_photo.h"

namespace vql_photo_camera_roll_test {
namespace {

using app_testing::cameraRollPhoto;
using fw::assets::AssetPtr;

// Every asset of the camera roll by file name.
std::map<std::string, AssetPtr> cameraRoll(fw::testing::MainLoop& loop, fw::testing::PhotoLibraryFixture& fixture) {
    // The map and the flag are shared with the callbacks by value, so they stay alive even if the
    // wait below gives up while a callback is still pending.
    auto byName = std::make_shared<std::map<std::string, AssetPtr>>();
    auto ended = std::make_shared<bool>(false);
    fixture.library()->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [byName, ended](const fw::assets::GroupPtr& group, bool*) {
            // A null group marks the end of the enumeration; the failure callback sets the same
            // flag, so an error also ends the wait, with the assets collected so far.
            if (!group) {
                *ended = true;
                return;
            }
            group->enumerateAssets({}, [byName](const AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    (*byName)[asset->defaultRepresentation().filename()] = asset;
                }
            });
        },
        [ended](const fw::ErrorPtr&) { *ended = true; });
    // A non-fatal check, since googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(loop.drainUntil([ended] { return *ended; }));
    return *byName;
}

TEST(VQLPhotoCameraRollTest, DerivesFromTheAsset) {
    fw::testing::TempAppRoot root;
    fw::testing::MainLoop loop;
    fw::testing::PhotoLibraryFixture fixture(root);
    fixture.addJpeg("IMG_1.JPG");
    fixture.addMovie("MOV_1.MP4", 12.9);
    fixture.rescan();
    auto assets = cameraRoll(loop, fixture);
    // Must stop the test on a mismatch: looking up a missing name with [] would insert a null
    // asset, which the lines below dereference.
    ASSERT_EQ(assets.size(), 2u);

    auto still = cameraRollPhoto(assets["IMG_1.JPG"]);
    EXPECT_EQ(still->type(), VQLPhotoTypeAssetsPhoto);
    EXPECT_EQ(still->title(), "IMG_1.JPG");
    EXPECT_EQ(still->fileFormat(), "JPG");
    EXPECT_EQ(still->objectID(), assets["IMG_1.JPG"]->defaultRepresentation().url().absoluteString());
    EXPECT_EQ(still->thumbnailObjectID(), still->objectID()); // no prefix
    EXPECT_EQ(still->localURL(), assets["IMG_1.JPG"]->defaultRepresentation().url());
    EXPECT_GT(still->fileSize(), 0u);
    ASSERT_TRUE(still->dimensions().has_value());
    EXPECT_NE(still->dimensions()->find(" x "), std::string::npos);

    auto movie = cameraRollPhoto(assets["MOV_1.MP4"]);
    // The value set here does not show: the camera roll video still reports 3 below.
    movie->setDownloadStatus(0);
    EXPECT_EQ(movie->type(), VQLPhotoTypeAssetsVideo);
    // The movie lasts 12.9 seconds; the fraction is dropped, not rounded.
    EXPECT_EQ(movie->durationSec(), 12);
    EXPECT_EQ(movie->downloadStatus(), 3);
    EXPECT_EQ(movie->mediaType(), VQLMediaTypeVideo);

    // Equality as each side decides it: the asset one way, the component
    // id the other.
    auto again = cameraRollPhoto(assets["IMG_1.JPG"]);
    // This photo has both the asset and the component id, so it equals `still` by the first and
    // `shared` by the second.
    again->setCompId("501");
    auto shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "501");
    shared->setAsset(assets["IMG_1.JPG"]);
    // The photo on the left picks the rule, so equality is not symmetric and the operands must not
    // be swapped.
    EXPECT_TRUE(still->isEqual(*again));
    EXPECT_TRUE(still->isEqual(*shared)); // same asset
    EXPECT_FALSE(shared->isEqual(*still)); // still has no component id
    EXPECT_TRUE(shared->isEqual(*again));
    EXPECT_FALSE(still->isEqual(*movie));
}

} // namespace
} // namespace vql_photo_camera_roll_test
