/*
 * Runs the assets manager against a photo library built from files in a temporary folder. Tests
 * add files, rescan, call the manager and then drain the main loop until the callback has stored
 * its answer in a local variable. They cover listing, refused access, groups, lookup by URL,
 * change notifications and the app views. Since the manager and the authorization status are
 * process-wide, the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vql_assets_manager.h"
#include "vql_photo_handler.h"

namespace vql_assets_manager_test {
namespace {

using fw::assets::AuthorizationStatus;

// Holds the temporary root, the main loop and the library files for a test, and clears the
// process-wide state before and after it.
class AssetsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        AppViews::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        // Drops a manager left from before, so that defaultAssetsManager() starts afresh with this
        // test's library.
        VQLAssetsManager::resetForTesting();
    }
    void TearDown() override
    {
        VQLAssetsManager::resetForTesting();
        // Takes back the status the refused-access test sets; otherwise later tests would be
        // refused too.
        fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(std::nullopt);
        fw::Bundle::setMainBundlePathForTesting("");
        AppViews::resetForTesting();
        app_log::resetForTesting();
    }

    // The camera roll: 3 photos, 2 videos and a file of another kind.
    void fillCameraRoll()
    {
        fixture_.addJpeg("IMG_1.JPG");
        fixture_.addMovie("MOV_1.MP4", 3);
        fixture_.addFile("notes.txt", "text");
        fixture_.addMovie("MOV_2.MP4", 4);
        fixture_.addMpo("IMG_2.MPO", false);
        fixture_.addJpeg("IMG_3.JPG"); // the newest: the poster
        // One rescan after the last file lets the library take in the six files together.
        fixture_.rescan();
    }

    std::shared_ptr<VQLAssetsManager> manager() { return VQLAssetsManager::defaultAssetsManager(); }

    // The root has to stay declared before fixture_, which is constructed from it; members are
    // built in declaration order and destroyed in reverse.
    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture fixture_{root_};
};

// Keeps the order of the photos, so comparing the result checks sequence as well as content. Each
// photo must have an asset, as asset() is dereferenced unchecked.
std::vector<std::string> names(const std::vector<VQLPhotoPtr>& photos)
{
    std::vector<std::string> out;
    for (const VQLPhotoPtr& photo : photos) {
        out.push_back(photo->asset()->defaultRepresentation().filename());
    }
    return out;
}

TEST_F(AssetsManagerTest, CameraRollAlbumAndPhotos)
{
    fillCameraRoll();
    VQLAlbumPtr album;
    std::optional<bool> success;
    manager()->enumAllAssetsCameraRoll([&](bool ok, VQLAlbumPtr a) {
        success = ok;
        album = std::move(a);
    });
    // The callbacks write to locals by reference, so the test has to wait for the answer before it
    // goes on.
    ASSERT_TRUE(loop_.drainUntil([&] { return album != nullptr; }));
    EXPECT_TRUE(*success);
    EXPECT_EQ(album->albumType, AlbumTypeALAssetsAll);
    EXPECT_EQ(album->collectionID, "100001");
    EXPECT_EQ(album->albumName(), fw::assets::kSavedPhotosGroupName);
    // The 6 items are 3 photos, 2 videos and notes.txt; the photo count of 4 is what remains
    // without the 2 videos.
    EXPECT_EQ(album->itemCount, 6);
    EXPECT_EQ(album->photoCount, 4); // the other kind counts as a photo
    EXPECT_EQ(album->videoCount, 2);
    EXPECT_TRUE(album->posterImage);
    EXPECT_TRUE(album->alassetsGroup);

    std::optional<std::vector<VQLPhotoPtr>> photos;
    manager()->getAllPhotosFromCameraRoll([&](bool* stop, std::vector<VQLPhotoPtr> p) {
        EXPECT_NE(stop, nullptr);
        photos = std::move(p);
    });
    ASSERT_TRUE(loop_.drainUntil([&] { return photos.has_value(); }));
    // notes.txt raises photoCount but is not listed as a photo, so 3 names come back here, in the
    // order the files were added.
    EXPECT_EQ(names(*photos), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.MPO", "IMG_3.JPG"}));
    for (const VQLPhotoPtr& photo : *photos) {
        EXPECT_EQ(photo->albumName(), fw::assets::kSavedPhotosGroupName);
    }

    std::optional<std::vector<VQLPhotoPtr>> all;
    manager()->enumAllAssets([&](bool* stop, std::vector<VQLPhotoPtr> p) {
        EXPECT_NE(stop, nullptr);
        all = std::move(p);
    });
    ASSERT_TRUE(loop_.drainUntil([&] { return all.has_value(); }));
    // Unlike the photo listing, this one includes the videos and notes.txt.
    EXPECT_EQ(all->size(), 6u);
}

TEST_F(AssetsManagerTest, RefusedAccessTakesEachFailurePath)
{
    fillCameraRoll();
    fw::assets::PhotoLibrary::setAuthorizationStatusForTesting(AuthorizationStatus::denied);
    VQLAlbumPtr album;
    // Starts as true, so the later check for false proves that the callback ran and reported
    // failure.
    bool success = true;
    manager()->enumAllAssetsCameraRoll([&](bool ok, VQLAlbumPtr a) {
        success = ok;
        album = std::move(a);
    });
    std::optional<bool> photosStop;
    std::optional<size_t> photosCount;
    manager()->getAllPhotosFromCameraRoll([&](bool* stop, std::vector<VQLPhotoPtr> p) {
        // A null stop pointer would leave photosStop empty and fail the comparison with false
        // below; photosCount tells that the callback ran at all.
        photosStop = stop ? std::optional<bool>(*stop) : std::nullopt;
        photosCount = p.size();
    });
    std::optional<bool> allHadStop;
    manager()->enumAllAssets([&](bool* stop, std::vector<VQLPhotoPtr> p) {
        // On refusal this listing passes a null stop pointer, where the camera roll listing passes
        // one that points to false.
        allHadStop = stop != nullptr;
        EXPECT_TRUE(p.empty());
    });
    bool groupsCalled = false;
    manager()->enumAllAssetsGroup([&](std::vector<VQLAlbumPtr>&) { groupsCalled = true; });
    bool assetCalled = false;
    manager()->getAssetByURL(*fw::URL::fromString("assets-library://asset/asset.JPG?id=X&ext=JPG"),
                             [&](fw::assets::AssetPtr) { assetCalled = true; });
    // The two that only log: both lines are there before anything is judged.
    auto failuresLogged = [] {
        const std::string log = app_log::textForTesting();
        size_t n = 0;
        // Each search resumes one character after the last hit, so every "error: " in the log is
        // counted once.
        for (size_t at = log.find("error: "); at != std::string::npos; at = log.find("error: ", at + 1)) {
            ++n;
        }
        return n == 2;
    };
    ASSERT_TRUE(loop_.drainUntil([&] { return album && photosCount && allHadStop && failuresLogged(); }));
    // Another drain gives a late callback the chance to run before the two flags are expected to
    // be false.
    loop_.drain();
    EXPECT_FALSE(success);
    EXPECT_EQ(album->albumType, AlbumTypeALAssetsAll);
    // The album of a refused request still has a type and a localized name, but no collection ID;
    // a granted one has "100001".
    EXPECT_FALSE(album->collectionID);
    EXPECT_EQ(album->albumName(), fw::Bundle::mainBundle()->localizedString("STRING_CAMERA_ROLL"));
    EXPECT_EQ(photosStop, false);
    EXPECT_EQ(photosCount, 0u);
    EXPECT_FALSE(*allHadStop);
    // Kept as the library's contract has it: these two only log.
    EXPECT_FALSE(groupsCalled);
    EXPECT_FALSE(assetCalled);
}

TEST_F(AssetsManagerTest, GroupsAreAnsweredOncePerAcceptedGroup)
{
    fixture_.addJpeg("IMG_1.JPG");
    fixture_.addFolder(".library"); // empty: skipped
    // A folder in the name puts the file into a group of that name, so Trip holds one video and
    // one photo.
    fixture_.addMovie("Trip/b.mp4", 2);
    fixture_.addJpeg("Trip/a.jpg");
    fixture_.addFolder("Empty");
    fixture_.addJpeg("Zoo/c.jpg");
    fixture_.rescan();
    std::vector<std::vector<VQLAlbumPtr>> calls;
    // The manager passes its list by reference; push_back copies it, which preserves how long it
    // was at each call.
    manager()->enumAllAssetsGroup([&](std::vector<VQLAlbumPtr>& albums) { calls.push_back(albums); });
    // Four answers are awaited: `.library` brings none, whereas the folder named Empty is accepted
    // although it has no items.
    ASSERT_TRUE(loop_.drainUntil([&] { return calls.size() == 4; }));
    // A fifth answer would arrive during this drain and fail the count that follows.
    loop_.drain();
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) {
        // The list grows by one album per answer, so the calls carry 1, 2, 3 and 4 albums.
        EXPECT_EQ(calls[i].size(), i + 1);
    }
    std::map<std::string, VQLAlbumPtr> byName;
    // The last answer holds all accepted groups, so the lookups by name need no other.
    for (const VQLAlbumPtr& album : calls.back()) {
        EXPECT_EQ(album->albumType, AlbumTypeALAssetsGroup);
        EXPECT_FALSE(album->collectionID);
        byName[album->albumName().value_or("")] = album;
    }
    ASSERT_EQ(byName.count("Trip"), 1u);
    EXPECT_EQ(byName["Trip"]->itemCount, 2);
    EXPECT_EQ(byName["Trip"]->photoCount, 1);
    EXPECT_EQ(byName["Trip"]->videoCount, 1);
    EXPECT_TRUE(byName["Trip"]->posterImage);
    ASSERT_EQ(byName.count("Empty"), 1u);
    EXPECT_EQ(byName["Empty"]->itemCount, 0);
    EXPECT_FALSE(byName["Empty"]->posterImage);
    EXPECT_EQ(byName.count(".library"), 0u);
}

TEST_F(AssetsManagerTest, AssetsOfAGroupOnTheGlobalQueue)
{
    fixture_.addJpeg("IMG_1.JPG");
    fixture_.addMovie("MOV_1.MP4", 2);
    fixture_.addJpeg("IMG_2.JPG");
    fixture_.rescan();
    VQLAlbumPtr album;
    manager()->enumAllAssetsCameraRoll([&](bool, VQLAlbumPtr a) { album = std::move(a); });
    ASSERT_TRUE(loop_.drainUntil([&] { return album != nullptr; }));

    struct Case {
        bool skipVideo;
        bool reverse;
        std::vector<std::string> files;
    };
    // The first case drops MOV_1.MP4 and lists newest first; the second keeps all three files in
    // the order they were added.
    for (const Case& c : {Case{true, true, {"IMG_2.JPG", "IMG_1.JPG"}},
                          Case{false, false, {"IMG_1.JPG", "MOV_1.MP4", "IMG_2.JPG"}}}) {
        // Atomic because the callback runs off the main thread while this thread polls it.
        std::atomic<bool> done{false};
        std::vector<std::string> files;
        bool onMain = true;
        fw::assets::EnumerationOptions options;
        options.reverse = c.reverse;
        manager()->enumAssetsFromGroup(album->alassetsGroup, c.skipVideo, options,
                                       [&](fw::assets::GroupPtr group, std::vector<fw::assets::AssetPtr> assets) {
                                           EXPECT_EQ(group, album->alassetsGroup);
                                           for (const auto& asset : assets) {
                                               files.push_back(asset->defaultRepresentation().filename());
                                           }
                                           onMain = fw::isMainThread();
                                           // Set last: once the test sees true, the writes to
                                           // files and onMain are complete and visible to it.
                                           done = true;
                                       });
        // The wait also keeps the locals of this round alive until the worker has finished with
        // them.
        ASSERT_TRUE(loop_.drainUntil([&] { return done.load(); }));
        EXPECT_EQ(files, c.files);
        EXPECT_FALSE(onMain);
    }
    // Without a callback the enumeration still runs, and answers nothing.
    manager()->enumAssetsFromGroup(album->alassetsGroup, {}, nullptr);

    fw::assets::AssetPtr found;
    bool answered = false;
    std::vector<VQLPhotoPtr> photos;
    manager()->getAllPhotosFromCameraRoll([&](bool*, std::vector<VQLPhotoPtr> p) { photos = std::move(p); });
    ASSERT_TRUE(loop_.drainUntil([&] { return !photos.empty(); }));
    manager()->getAssetByURL(photos[0]->asset()->url(), [&](fw::assets::AssetPtr asset) {
        found = asset;
        answered = true;
    });
    ASSERT_TRUE(loop_.drainUntil([&] { return answered; }));
    ASSERT_TRUE(found);
    // Compares the assets by value, so the lookup may answer with a different object for the same
    // asset.
    EXPECT_TRUE(*found == *photos[0]->asset());
    // found still holds the first asset here. Its being null at the end therefore shows that an
    // unknown ID is answered, and answered with null.
    answered = false;
    manager()->getAssetByURL(*fw::URL::fromString("assets-library://asset/asset.JPG?id=NOPE&ext=JPG"),
                             [&](fw::assets::AssetPtr asset) {
                                 found = asset;
                                 answered = true;
                             });
    ASSERT_TRUE(loop_.drainUntil([&] { return answered; }));
    EXPECT_FALSE(found);
}

TEST_F(AssetsManagerTest, LibraryChangesArePassedOnWhereTheyArrive)
{
    // Keeps the manager, and with it the observer, alive for the notifications below.
    std::shared_ptr<VQLAssetsManager> wrapper = manager();
    fixture_.rescan(); // the first view of the folder
    fw::testing::NotificationRecorder recorder({VQLNotificationRefreshCameraRoll});
    // Without user information (the reload-everything case), on a worker.
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        fw::NotificationCenter::defaultCenter()->postNotification(
            fw::Notification{fw::assets::AssetsLibraryChangedNotification, nullptr, {}});
    });
    // Joining first makes worker readable here. The entry is expected without draining the loop,
    // since the manager passes the change on within the post, on the posting thread.
    thread.join();
    std::vector<fw::testing::NotificationRecorder::Entry> entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].thread, worker);
    EXPECT_TRUE(entries[0].notification.userInfo.empty());
    EXPECT_EQ(entries[0].notification.object, nullptr);

    // A rescan that finds a new file: the same four keys come along, once per
    // live library (the fixture's and the wrapper's).
    recorder.clear();
    fixture_.addJpeg("IMG_9.JPG");
    fixture_.rescan();
    // Waits for both posts, so that the loop below looks at the one from each library.
    ASSERT_TRUE(recorder.waitFor(VQLNotificationRefreshCameraRoll, 2));
    for (const auto& entry : recorder.entries()) {
        const fw::Dictionary& info = entry.notification.userInfo;
        for (const char* key : {fw::assets::UpdatedAssetsKey, fw::assets::UpdatedAssetGroupsKey,
                                fw::assets::InsertedAssetGroupsKey, fw::assets::DeletedAssetGroupsKey}) {
            // Only the presence of each key is checked, not which assets or groups it names.
            EXPECT_EQ(info.count(key), 1u) << key;
        }
    }
    EXPECT_NE(app_log::textForTesting().find("updated assets: "), std::string::npos);

    // A wrapper that is gone observes nothing.
    recorder.clear();
    // The process-wide reference and the local one both have to go before the manager can be
    // destroyed.
    VQLAssetsManager::resetForTesting();
    wrapper.reset();
    fw::NotificationCenter::defaultCenter()->postNotification(
        fw::Notification{fw::assets::AssetsLibraryChangedNotification, nullptr, {}});
    EXPECT_EQ(recorder.count(VQLNotificationRefreshCameraRoll), 0u);
}

TEST_F(AssetsManagerTest, ViewsReachTheWrapperAndTheUtilities)
{
    fillCameraRoll();
    VQLAssetsManager::installAppView();
    VQLPhotoHandler::installAppView();
    VQLAlbumPtr album;
    AppViews::assetsManager()->enumAllAssetsCameraRoll([&](bool, VQLAlbumPtr a) { album = std::move(a); });
    ASSERT_TRUE(loop_.drainUntil([&] { return album != nullptr; }));
    // Asks through the view and directly, and expects the same text, so the test does not depend
    // on its wording.
    EXPECT_EQ(AppViews::photoHandler()->getAlbumCountStringFromAlbum(album),
              VQLPhotoHandler::getAlbumCountStringFromAlbum(album));
    album->setAlbumName("Summer%20trip");
    EXPECT_EQ(AppViews::photoHandler()->getAlbumNameFromAlbum(album), "Summer trip");
    EXPECT_EQ(AppViews::photoHandler()->getAlbumNameFromAlbum(nullptr), std::nullopt);
    // The log would hold this text if a call had reached a view with nothing installed behind it.
    EXPECT_EQ(app_log::textForTesting().find("called before its manager is installed"), std::string::npos);
}

} // namespace
} // namespace vql_assets_manager_test
