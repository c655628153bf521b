// The cast controller's casts: the start position, the statuses of a photo
// and a video, the PC's object ids, the shared photo's fallbacks, the
// camera-roll copy in pieces, the slideshow's video slides, the transport
// controls and the bar views.
#include <atomic>
#include <cmath>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Defined only in builds with the address sanitizer. Elsewhere the name stays undefined, which #if
// reads as 0, and the large-video test skips itself. The __has_feature check is nested because a
// compiler without it could not parse both conditions on one line.
#define CAST_TEST_HAS_MALLOC_HOOKS 1
#endif
#endif

#include "call_log.h"
#include "cast_manager_fixture.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_imageio.h"
#include "photo_fixtures.h"
#include "fw_timer.h"
#include "fw_ui_drawing.h"
#include "vql_play_to_indicator.h"

namespace cast_manager_test {
namespace {

class CastMediaTest : public CastManagerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it creates and starts the controller. The target and
        // the PC state are therefore set after the service has started, and a test may change them
        // again before it casts.
        CastManagerTest::SetUp();
        playTo->setDevices({receiver("tv", "TV")}, receiver("tv", "TV"));
        // The PC is online: a cloud item goes through its own URL.
        shell->cloudPCConnectionStatus_ = 2;
    }
    // Waits for the n-th cast (the routes that wait for a file cast from
    // the main queue).
    std::vector<app_testing::Call> waitForCasts(size_t n)
    {
        // The wait counts casts since the last playTo->clear() and ends at n or more. It does not
        // prove there were exactly n, so a test that cares checks the size as well.
        EXPECT_TRUE(loop.drainUntil([&] { return castCalls().size() >= n; }));
        return castCalls();
    }
};

TEST_F(CastMediaTest, PlayPhotoStartsFromTheWholeSecondsOfTheStreamPosition)
{
    struct Case {
        double position;
        double start;
    };
    // A held position loses its fraction, 12.7 giving 12.0. A position of 0 is passed on as -1.0,
    // the same value the other tests hand in when they ask for no particular start.
    for (const Case& c : {Case{12.7, 12.0}, Case{0.0, -1.0}}) {
        SCOPED_TRACE(c.position);
        // Cleared in each round so that the check for exactly one call counts this round's cast
        // alone.
        playTo->clear();
        cast->setStreamPosition(c.position);
        cast->playPhoto(cloudItem("v", VQLPhotoTypeCloudVideo, "mp4"));
        // Read without draining the loop: with the PC online the cast has to be made inside
        // playPhoto() itself.
        std::vector<app_testing::Call> calls = castCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments[5].asDouble(), c.start);
    }
}

TEST_F(CastMediaTest, AVideoPlaysAtItsPositionAndAPhotoStopsThePoll)
{
    // 0.75 has an exact binary form, so the float survives the conversion to double and can be
    // compared with the recorded level.
    shell->systemVolume_ = 0.75f;
    cast->playPhoto(cloudItem("v", VQLPhotoTypeCloudVideo, "mp4"), 30.0);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayVideo);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPlaying);
    EXPECT_EQ(cast->streamPosition(), 30.0);
    std::vector<app_testing::Call> calls = playTo->calls();
    // Two calls have to exist before the checks below index size() - 2, which would wrap around on
    // a shorter list.
    ASSERT_GE(calls.size(), 2u);
    ASSERT_EQ(calls.back().arguments.size(), 7u);
    // The phone's volume is sent immediately before the media, as the last two recorded calls
    // show. Any calls made earlier are left unchecked.
    EXPECT_EQ(calls[calls.size() - 2].name, "setVolume");
    EXPECT_DOUBLE_EQ(calls[calls.size() - 2].arguments[0].asDouble().value_or(0), 0.75);
    EXPECT_EQ(calls.back().name, "castMediaURL");
    EXPECT_EQ(calls.back().arguments[1].stringValue(), "video/mp4");
    EXPECT_EQ(cast->getNowPlayPhoto()->objectID(), "v");

    // The poll is started by hand so that the photo cast below has a running timer to stop.
    cast->startGetCastPlayVideoProgressTimer();
    cast->playPhoto(cloudItem("p", VQLPhotoTypeCloudPhoto, "jpg"), 30.0);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayPhoto);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusStop);
    EXPECT_FALSE(cast->castVideoUpdateTimer());
    EXPECT_EQ(castCalls().back().arguments[1].stringValue(), "image/jpeg");
}

TEST_F(CastMediaTest, NothingIsCastWithoutATarget)
{
    // Listing the receiver without a second argument leaves it found but not selected. Both forms
    // of playPhoto() then have to leave the recorder empty and the status idle.
    playTo->setDevices({receiver("tv", "TV")});
    cast->playPhoto(cloudItem("v", VQLPhotoTypeCloudVideo, "mp4"), 3.0);
    cast->playPhoto(cloudItem("v", VQLPhotoTypeCloudVideo, "mp4"));
    EXPECT_EQ(castCalls().size(), 0u);
    EXPECT_EQ(cast->castStatus(), CastStatusIdle);
}

TEST_F(CastMediaTest, ThePcPlaysByObjectIdWithoutAnyUrl)
{
    playTo->setDevices({cloudPC()}, cloudPC());
    struct Case {
        int32_t type;
        const char* mediaType;
        bool autoplay;
    };
    // The start position goes along for both kinds, but autoplay is true only for the video.
    for (const Case& c : {Case{VQLPhotoTypeCloudVideo, "Video", true}, Case{VQLPhotoTypeCloudPhoto, "Photo", false}}) {
        SCOPED_TRACE(c.mediaType);
        playTo->clear();
        cast->playPhoto(cloudItem("item", c.type, c.type == VQLPhotoTypeCloudVideo ? "mp4" : "jpg"), 4.0);
        std::vector<app_testing::Call> calls = playTo->calls("castMediaWithObjectID");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments[0].stringValue(), "item");
        EXPECT_EQ(calls[0].arguments[1].stringValue(), c.mediaType);
        EXPECT_EQ(calls[0].arguments[2].asBool(), c.autoplay);
        EXPECT_EQ(calls[0].arguments[3].asDouble(), 4.0);
    }
    // The engine's log is not cleared between the rounds, so this zero covers the video and the
    // photo together.
    EXPECT_EQ(engine->count("getPublicUrlWithContentUrl"), 0u);
    EXPECT_EQ(castCalls().size(), 0u);
}

TEST_F(CastMediaTest, ASharedPhotoFallsBackToTheRenditionThenTheThumbnail)
{
    struct Case {
        const char* name;
        std::optional<fw::URL> full, rendition, thumbnail;
        const char* castPath; // null: nothing cast
    };
    const auto file = [](const char* path) { return std::optional<fw::URL>(fw::URL::fileURL(path)); };
    // Each row takes away the best file of the row before it and keeps the poorer ones. The first
    // row has all three, so casting /c/full.jpg shows the order of preference and not merely which
    // file was there.
    const Case cases[] = {
        {"full resolution", file("/c/full.jpg"), file("/c/screen.jpg"), file("/c/thumb.jpg"), "/c/full.jpg"},
        {"rendition", std::nullopt, file("/c/screen.jpg"), file("/c/thumb.jpg"), "/c/screen.jpg"},
        {"thumbnail", std::nullopt, std::nullopt, file("/c/thumb.jpg"), "/c/thumb.jpg"},
        {"none", std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playTo->clear();
        photos->clear();
        photos->fullResolution = c.full;
        photos->rendition = c.rendition;
        photos->thumbnail = c.thumbnail;
        auto photo = cloudItem("swm", VQLPhotoTypeVistrel, "jpg");
        // cloudItem() marks its items as cloud items. The source type has to be changed here for
        // the cast to take the shared-photo route through the photo manager.
        photo->setSourceType(VQLSourceTypeSWM);
        cast->playPhoto(photo, -1.0);
        if (!c.castPath) {
            // With no file at all there is no cast to wait for. The thumbnail is the last
            // fallback, so once it has been requested the two before it have been used up.
            ASSERT_TRUE(photos->waitFor("getThumbnailUrlByPhoto", 1));
            loop.drain();
            EXPECT_EQ(castCalls().size(), 0u);
            continue;
        }
        std::vector<app_testing::Call> calls = waitForCasts(1);
        // The local file path is appended unchanged to the phone's own server address, because the
        // receiver fetches the file from the phone and cannot open a file URL.
        EXPECT_EQ(calls[0].arguments[0].stringValue(), std::string("http://192.168.0.2:8080") + c.castPath);
        EXPECT_EQ(calls[0].arguments[1].stringValue(), "image/jpeg");
        // The photo manager answers on a worker thread, so this flag shows that the controller
        // went back to the main thread before casting.
        EXPECT_TRUE(calls[0].arguments[6].asBool().value_or(false)) << "cast off the main thread";
    }
}

TEST_F(CastMediaTest, AnExtensionWithoutAContentTypeFallsBackOnlyForPhoneFiles)
{
    struct Case {
        const char* name;
        int32_t pcStatus;
        const char* contentType;
    };
    photos->fullResolution = fw::URL::fileURL("/c/offline.zzq");
    // The same unknown extension takes two routes. With status 1 the downloaded /c/offline.zzq is
    // served by the phone and gets image/jpeg; with status 2 the item's own URL is cast and its
    // content type stays empty.
    for (const Case& c : {Case{"PC offline: a downloaded file", 1, "image/jpeg"}, Case{"the item's own URL", 2, ""}}) {
        SCOPED_TRACE(c.name);
        playTo->clear();
        // Set in each round because the fixture's SetUp leaves the PC online with 2.
        shell->cloudPCConnectionStatus_ = c.pcStatus;
        cast->playPhoto(cloudItem("odd", VQLPhotoTypeCloudPhoto, "zzq"), -1.0);
        std::vector<app_testing::Call> calls = waitForCasts(1);
        EXPECT_EQ(calls[0].arguments[1].stringValue(), c.contentType);
    }
}

// An answer that comes after the user moved on to another item is not cast.
TEST_F(CastMediaTest, ALateDownloadDoesNotReplaceTheItemCastAfterIt)
{
    photos->fullResolution = fw::URL::fileURL("/c/late.jpg");
    auto shared = cloudItem("swm", VQLPhotoTypeVistrel, "jpg");
    shared->setSourceType(VQLSourceTypeSWM);
    // The second cast follows with no drain in between. The first item's file can therefore be
    // handled on the main queue only after "now" has become the current item, which is the order
    // this test is about.
    cast->playPhoto(shared, -1.0);
    cast->playPhoto(cloudItem("now", VQLPhotoTypeCloudPhoto, "jpg"), -1.0);
    // Both requests are waited for before the drain, so the check that follows runs after the
    // shared photo's download was really asked for.
    ASSERT_TRUE(photos->waitFor("getVistrelFullResolutionUrl", 1));
    ASSERT_TRUE(engine->waitFor("getPublicUrlWithContentUrl", 3));
    loop.drain();
    std::vector<app_testing::Call> calls = castCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[0].stringValue(), "http://127.0.0.1:1/items/now.jpg");
}

TEST_F(CastMediaTest, AVideoSlideIsCastAsItsCover)
{
    cast->startPlaySlideShow();
    ASSERT_EQ(slideshow->observers().size(), 1u);
    // Called directly on the main thread, so the slide is cast before timesup() returns and the
    // call can be read without a drain.
    cast->timesup({0, cloudItem("clip", VQLPhotoTypeCloudVideo, "mp4")});
    std::vector<app_testing::Call> calls = castCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Only the path of the cover's URL is kept: /thumbs/clip.jpg is cast from the phone's server
    // address and not from the host set on the item. The type follows the cover, image/jpeg,
    // although the item is a video.
    EXPECT_EQ(calls[0].arguments[0].stringValue(), "http://192.168.0.2:8080/thumbs/clip.jpg");
    EXPECT_EQ(calls[0].arguments[1].stringValue(), "image/jpeg");
    EXPECT_EQ(calls[0].arguments[5].asDouble(), -1.0);
    EXPECT_EQ(cast->getNowPlayPhoto()->objectID(), "clip");

    // Outside a slideshow the video itself.
    cast->stopPlaySlideShow();
    // The same item is cast again once the slideshow is over, which shows that the running
    // slideshow, and not the item, chose the cover.
    EXPECT_TRUE(slideshow->observers().empty());
    cast->playPhoto(cloudItem("clip", VQLPhotoTypeCloudVideo, "mp4"), -1.0);
    EXPECT_EQ(castCalls().back().arguments[0].stringValue(), "http://127.0.0.1:1/items/clip.mp4");
    EXPECT_EQ(castCalls().back().arguments[1].stringValue(), "video/mp4");
}

TEST_F(CastMediaTest, ASlideNoticeCastsItsPhotoAndOneWithoutAPhotoNothing)
{
    auto photo = cloudItem("slide", VQLPhotoTypeCloudPhoto, "jpg");
    // The order of the rows matters. Neither the log nor the cast status is reset between them, so
    // the row that casts nothing has to come while the count is still 0 and the status still idle.
    const struct {
        const char* name;
        fw::Dictionary info;
        size_t casts;
    } cases[] = {
        {"without a photo", {{"VQLSlideshowIndex", fw::Value(0)}}, 0},
        {"with a photo", {{"VQLSlideshowIndex", fw::Value(1)}, {"VQLSlideshowPhoto", fw::Value::object(photo)}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cast->handleSlideshowTimer(fw::Notification{"VQLNotificationSlideshowTimer", nullptr, c.info});
        loop.drain();
        EXPECT_EQ(castCalls().size(), c.casts);
        EXPECT_EQ(cast->castStatus(), c.casts ? CastStatusPlaySlideShow : CastStatusIdle);
    }
    // A slide handed from the coordinator's own thread is cast on the main
    // queue.
    std::thread([&] { cast->timesup({2, cloudItem("next", VQLPhotoTypeCloudPhoto, "jpg")}); }).join();
    EXPECT_EQ(castCalls().size(), 1u);
    loop.drain();
    ASSERT_EQ(castCalls().size(), 2u);
    EXPECT_TRUE(castCalls()[1].arguments[6].asBool().value_or(false));
}

TEST_F(CastMediaTest, SeekingToTheHeldPositionAndPausingASlideshowSendNothing)
{
    // A seek to the held position sends nothing, as 20 to 20 shows. 25 differs, so it is sent once
    // and becomes the new held position.
    cast->setStreamPosition(20);
    cast->setVideoPosition(20);
    EXPECT_EQ(playTo->count("playStreamFrom"), 0u);
    cast->setVideoPosition(25);
    EXPECT_EQ(playTo->count("playStreamFrom"), 1u);
    EXPECT_EQ(cast->streamPosition(), 25);

    cast->startPlaySlideShow();
    // Pausing a slideshow only detaches the controller from the coordinator. A still picture has
    // nothing to pause on the target, so pauseMedia is not sent and both statuses stay as they
    // were.
    cast->pausePlay();
    EXPECT_TRUE(slideshow->observers().empty());
    EXPECT_EQ(playTo->count("pauseMedia"), 0u);
    EXPECT_EQ(cast->castStatus(), CastStatusPlaySlideShow);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPlaying);

    // A video pauses on the target and its poll stops.
    cast->setCastStatus(CastStatusPlayVideo);
    cast->startGetCastPlayVideoProgressTimer();
    cast->pausePlay();
    EXPECT_EQ(playTo->count("pauseMedia"), 1u);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPause);
    EXPECT_FALSE(cast->castVideoUpdateTimer());
}

TEST_F(CastMediaTest, StopDuringASlideshowKeepsThePlaybackStatus)
{
    cast->startPlaySlideShow();
    cast->setStreamPosition(9);
    cast->stopPlay();
    // Stopping the slideshow leaves its last picture as an ordinary photo cast: the status becomes
    // CastStatusPlayPhoto and the position goes from 9 to 0, while the playback status is kept.
    EXPECT_EQ(cast->castStatus(), CastStatusPlayPhoto);
    EXPECT_EQ(cast->playbackStatus(), PlaybackStatusPlaying);
    EXPECT_EQ(cast->streamPosition(), 0);
    EXPECT_TRUE(slideshow->observers().empty());
    EXPECT_EQ(playTo->count("pauseMedia"), 0u);
}

TEST_F(CastMediaTest, CopiesAnEarlierRunLeftGoWhenTheServiceStarts)
{
    const std::string folder = fw::FileManager::temporaryDirectory() + "/cast";
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(folder, true, 0700));
    ASSERT_TRUE(fw::writeFileAtomically(folder + "/left.MOV", fw::Data(std::string("old")), 0600));
    // The fixture's own controller started before left.MOV was written, so a second one is needed
    // to see the clean-up at startService(). It has to be stopped here because TearDown only knows
    // `cast`.
    auto next = VQLCastManager::init(playTo);
    next->startService();
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(folder + "/left.MOV"));
    next->stopService();
}

TEST_F(CastMediaTest, TheBarViewsFollowTheTargetAndThePlayback)
{
    // The fixture's temporary bundle holds just the strings table. The button images and the
    // indicator's nib come from the real app bundle, so the path is switched before the nib is
    // registered and the views are made.
    fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
    VQLPlayToIndicator::registerNib();
    auto castButton = cast->getCastButton();
    EXPECT_EQ(castButton->frame(), fw::ui::Rect::make(0, 0, 32, 32));
    EXPECT_TRUE(castButton->isSelected());
    EXPECT_TRUE(castButton->imageForState(fw::ui::ControlState::selected).has_value());

    // Having a target is not enough for this button: while paused there is none, and it appears
    // once the playback status is playing.
    cast->setPlaybackStatus(PlaybackStatusPause);
    EXPECT_FALSE(cast->getNowPlayToButton());
    cast->setPlaybackStatus(PlaybackStatusPlaying);
    std::shared_ptr<fw::ui::Button> nowPlaying = cast->getNowPlayToButton();
    ASSERT_TRUE(nowPlaying);
    auto frames = nowPlaying->imageView();
    // Eight frames in 1.0 second make 0.125 seconds a frame, which the checks on the clock below
    // rely on. A repeat count of 0 means the animation runs without end.
    EXPECT_EQ(frames->animationImages().size(), 8u);
    EXPECT_EQ(frames->animationDuration(), 1.0);
    EXPECT_EQ(frames->animationRepeatCount(), 0u);
    EXPECT_TRUE(frames->isAnimating());

    auto indicator = std::dynamic_pointer_cast<VQLPlayToIndicator>(cast->getIndicatorView());
    ASSERT_TRUE(indicator);
    ASSERT_TRUE(indicator->title.lock());
    EXPECT_EQ(indicator->title.lock()->text(), "Now Playing on \"TV\"");

    castButton->setFrame(fw::ui::Rect::make(40, 100, 32, 32));
    nowPlaying->setFrame(fw::ui::Rect::make(100, 100, 32, 32));
    indicator->setFrame(fw::ui::Rect::make(67, 200, 240, 36));
    root->view()->addSubview(castButton);
    root->view()->addSubview(nowPlaying);
    root->view()->addSubview(indicator);
    driver.settle();
    // Settling the screen may already have moved the animation on, so the later checks count from
    // this frame and not from 0.
    const size_t first = frames->currentFrameIndex();
    // 0.375 seconds at 0.125 a frame is three frames. The remainder handles the wrap: starting at
    // frame 6, three steps lead to frame 1.
    loop.advance(0.375);
    EXPECT_EQ(frames->currentFrameIndex(), (first + 3) % 8);
    // One full second is a whole round of eight frames, so the index comes back to the same value
    // while the animation keeps running.
    loop.advance(1.0);
    EXPECT_EQ(frames->currentFrameIndex(), (first + 3) % 8);
    EXPECT_TRUE(frames->isAnimating());
    driver.snapshotIfEnabled("cast_bar_views.png");

    // Without a target: an unselected button and neither of the others.
    playTo->setDevices({});
    EXPECT_FALSE(cast->getCastButton()->isSelected());
    EXPECT_FALSE(cast->getNowPlayToButton());
    EXPECT_FALSE(cast->getIndicatorView());
}

// A library photo turned by its EXIF orientation is cast from a copy drawn
// upright; an asset that is gone casts nothing.
TEST_F(CastMediaTest, ALibraryPhotoIsCastFromAnUprightCopy)
{
    fw::testing::PhotoLibraryFixture library(appRoot);
    // Answers come on a worker queue, as the platform's library gives them.
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::globalQueue());
    fw::testing::LibraryPicture turned;
    turned.width = 64;
    turned.height = 48;
    // EXIF orientation 6 means the stored picture has to be turned by a quarter to stand upright.
    // The 64 x 48 pixels stored here should therefore be seen as 48 x 64.
    turned.orientation = 6;
    library.addJpeg("IMG_0001.JPG", turned);
    std::optional<std::vector<fw::assets::AssetPtr>> assets =
        fw::testing::PhotoLibraryFixture::photoAssets(library.library(), 10.0);
    ASSERT_TRUE(assets && assets->size() == 1u);
    auto assetsView = std::make_shared<LibraryAssets>();
    AppViews::installAssetsManager(assetsView);

    cast->playPhoto(app_testing::cameraRollPhoto((*assets)[0]), -1.0);
    std::vector<app_testing::Call> calls = waitForCasts(1);
    EXPECT_EQ(cast->castStatus(), CastStatusPlayPhoto);
    EXPECT_EQ(calls[0].arguments[1].stringValue(), "image/jpeg");
    ASSERT_TRUE(cast->castCopyPath());
    auto copy = fw::imageio::ImageSource::fromURL(fw::URL::fileURL(*cast->castCopyPath()));
    ASSERT_TRUE(copy);
    fw::Dictionary properties = copy->propertiesAtIndex(0);
    // The copy's own pixels are 48 x 64, so the turn was drawn into it. Its orientation must then
    // be 1 or absent, which value_or(1) treats alike; a 6 left in place would make a viewer turn
    // the picture a second time.
    EXPECT_EQ(properties[fw::imageio::kImagePropertyPixelWidth].asInt64(), 48);
    EXPECT_EQ(properties[fw::imageio::kImagePropertyPixelHeight].asInt64(), 64);
    EXPECT_EQ(properties[fw::imageio::kImagePropertyOrientation].asInt64().value_or(1), 1);

    // The asset goes before the next cast: nothing is cast, the last copy
    // is gone with the item it was made for.
    const std::string earlier = *cast->castCopyPath();
    // The photo below is built from the asset found earlier, whose file is now gone. The rescan
    // brings the library up to date so that its lookup by URL fails.
    library.removeFile("IMG_0001.JPG");
    library.rescan();
    cast->playPhoto(app_testing::cameraRollPhoto((*assets)[0]), -1.0);
    // Checked before any drain: the old copy is removed inside playPhoto() and does not wait for
    // the library's answer.
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(earlier));
    // The first cast gave one answer and this one gives the second. The drain after it runs
    // whatever that answer put on the main queue, so the cast count of 1 still stands for the
    // first photo alone.
    ASSERT_TRUE(loop.drainUntil([&] { return assetsView->answered.load() == 2; }));
    loop.drain();
    EXPECT_EQ(castCalls().size(), 1u);
    EXPECT_FALSE(cast->castCopyPath());
    // The delivery queue is a process-wide setting, so it is put back for the tests that follow.
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(std::nullopt);
}

#if CAST_TEST_HAS_MALLOC_HOOKS
// Allocations come from any thread, so both values are atomic. The flag limits the watch to the
// cast itself.
std::atomic<size_t> gLargestAllocation{0};
std::atomic<bool> gWatching{false};
// Runs inside the allocator, so it must not allocate and uses atomics only. When another thread
// gets in first, the failed exchange reloads `seen`: with size 500, a stored 300 leads to another
// try, while a stored 900 ends the loop.
void noteAllocation(const volatile void*, size_t size)
{
    if (gWatching.load(std::memory_order_relaxed)) {
        size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
}
// The hooks are installed as a pair, and frees do not matter for the largest allocation.
void noteFree(const volatile void*) {}
#endif

// A camera-roll video is copied in pieces, never held whole, and cast as its
// own type from the copy.
TEST_F(CastMediaTest, ALargeLibraryVideoIsCopiedInPiecesAndCastAsItsOwnType)
{
#if !CAST_TEST_HAS_MALLOC_HOOKS
    GTEST_SKIP() << "allocation sizes are watched through the sanitizer's hooks";
#else
    // 300 shifted left by 20 is 314,572,800 bytes, far above the 16 MiB limit checked below, so a
    // copy that held the file in one block could not pass.
    constexpr uint64_t kSize = 300ull << 20;
    const std::string library = fw::assets::PhotoLibrary::folderPath();
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(library, true, 0700));
    const std::string source = library + "/clip.MOV";
    // The length 12 has to be given because the text starts with zero bytes and would otherwise
    // end up empty. The literal is split after \x14 since the "f" that follows would be read as
    // one more hex digit.
    ASSERT_TRUE(fw::writeFileAtomically(source,
                                        fw::Data(std::string("\0\0\0\x14"
                                                             "ftypqt  ",
                                                             12)),
                                        0600));
    {
        // Truncating to a larger size extends the file, and the added part reads as zeros, so the
        // test never holds 300 MiB itself. The block closes the handle before the library reads
        // the file.
        auto handle = fw::FileHandle::forUpdating(source);
        ASSERT_TRUE(handle && handle->truncate(kSize));
    }
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::globalQueue());
    auto assets = std::make_shared<LibraryAssets>();
    AppViews::installAssetsManager(assets);
    std::optional<fw::URL> assetUrl;
    // Set on the library's worker queue and polled from the main thread. It is stored after
    // `assetUrl`, so once it reads true the URL is complete as well.
    std::atomic<bool> listed{false};
    assets->library->enumerateGroups(
        fw::assets::kGroupSavedPhotos,
        [&](const fw::assets::GroupPtr& group, bool*) {
            // A null group marks the end of the listing, and the error handler sets the same flag.
            // The wait ends either way, and a failed listing shows up as the missing `assetUrl`.
            if (!group) {
                listed = true;
                return;
            }
            group->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                if (asset) {
                    assetUrl = asset->url();
                }
            });
        },
        [&](const fw::ErrorPtr&) { listed = true; });
    ASSERT_TRUE(loop.drainUntil([&] { return listed.load(); }));
    ASSERT_TRUE(assetUrl);

    auto photo = VQLPhoto::init();
    photo->setType(VQLPhotoTypeAssetsVideo);
    photo->setSourceType(VQLSourceTypeCameraRoll);
    photo->setAssetUrl(assetUrl);
    photo->setTitle("clip.MOV");
    // The hooks go in and the watch starts only after the library work is done, so the allocations
    // of the setup are not counted. The watch ends once the cast has arrived, by which time the
    // copy has been written.
    __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
    gLargestAllocation = 0;
    gWatching = true;
    cast->playPhoto(photo, 0.0);
    std::vector<app_testing::Call> calls = waitForCasts(1);
    gWatching = false;
    // 16 shifted left by 20 is 16,777,216 bytes. This bounds the largest single allocation, not
    // the total, so many small pieces are fine.
    EXPECT_LT(gLargestAllocation.load(), size_t(16) << 20);

    ASSERT_TRUE(cast->castCopyPath());
    const std::string copy = *cast->castCopyPath();
    // The copy keeps the item's title as its file name, and the extension in it leads to the
    // video/quicktime type checked below.
    EXPECT_EQ(copy, fw::FileManager::temporaryDirectory() + "/cast/clip.MOV");
    auto attributes = fw::FileManager::defaultManager()->attributesOfItem(copy);
    ASSERT_TRUE(attributes);
    // The full size shows that the pieces add up to the whole file, which the allocation limit
    // alone would not prove.
    EXPECT_EQ(attributes->size, kSize);
    EXPECT_EQ(calls[0].arguments[0].stringValue(), "http://192.168.0.2:8080" + copy);
    EXPECT_EQ(calls[0].arguments[1].stringValue(), "video/quicktime");
    EXPECT_EQ(calls[0].arguments[2].asInt64(), 0);

    // The copy goes when another item is cast.
    cast->playPhoto(cloudItem("next", VQLPhotoTypeCloudPhoto, "jpg"), -1.0);
    // `copy` was taken as a string earlier, so the old path can still be checked after the
    // controller has moved on to the next item.
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(copy));
    // Clears the library's process-wide test settings, the worker delivery queue among them,
    // before the next test.
    fw::assets::PhotoLibrary::resetForTesting();
#endif
}

} // namespace
} // namespace cast_manager_test
