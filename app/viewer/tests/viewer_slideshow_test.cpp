/*
 * Plays slideshows through the viewer on the real coordinator, with slides read from picture files
 * that the download recorder lists as held. A test starts playing, waits in real time until the
 * slide's picture arrives from the data source's queue, and then moves the manual clock past the
 * slide interval to bring the next slide. The outcome is read from the viewer's status and index,
 * the coordinator, and the reports that reached the facade. The coordinator is one shared
 * instance, so it is reset around each test to keep a playlist or timer from passing to the next.
 */
#include <gtest/gtest.h>

#include "fake_app_engine_manager.h"
#include "fw_bundle.h"
#include "viewer_fixture.h"
#include "vq_alert_view.h"
#include "vql_event_reporter.h"
#include "vql_slideshow_manager.h"

namespace viewer_test {
namespace {

// The viewer itself, on the real coordinator.
class SlideshowViewer final : public VQLPhotoViewerViewController {};

class ViewerSlideshowTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        // Reset before the instance is fetched, so that coordinator_ is the one the viewer will
        // meet in this test.
        VQLSlideshowManager::resetForTesting();
        coordinator_ = VQLSlideshowManager::shareInstance();
        // This replaces the recorder that the base SetUp installed, so it has to come after that
        // call.
        AppViews::installSlideshowManager(coordinator_);
        library_ = std::make_unique<fw::testing::PhotoLibraryFixture>(appRoot_);
        AppViews::installEngineManager(engine_);
    }
    // A file on the device for the object id, as the download queue keeps
    // it.
    void holdPicture(const std::string& objectId, const fw::ui::Image& image)
    {
        // PNG loses nothing, so the colours stay exact for markCorner.
        const fw::Data bytes = image.pngRepresentation();
        library_->addFile(objectId + ".png", bytes.bytes());
        VQDownloadItem item;
        item.objectId = objectId;
        item.status = 1;
        item.filePath = library_->path(objectId + ".png");
        // This entry ties the object id to the file; the file alone would not be found by id.
        downloads_->setItem(std::make_shared<const VQDownloadItem>(item));
    }
    // A cloud photo with its thumbnail (32 x 24) and, unless told otherwise,
    // its full-screen picture (64 x 48) on the device.
    VQLPhotoPtr slidePhoto(const std::string& id, std::optional<uint64_t> orientation = std::nullopt,
                           bool fullScreen = true, const std::string& format = "JPG")
    {
        VQLPhotoPtr photo = cloudPhoto(id, orientation, format);
        photo->setThumbnailURL(fw::URL::fromString("http://127.0.0.1:8080/thumbnail/" + id));
        // The thumbnail is held under an id of its own, so a photo can have its thumbnail on the
        // device while its full-screen picture is missing.
        holdPicture(*photo->thumbnailObjectID(), markedImage(32, 24, kFill, kMark));
        if (fullScreen) {
            holdPicture(id, markedImage(64, 48, kFill, kMark));
        }
        return photo;
    }
    std::vector<VQLPhotoPtr> slidePhotos(int32_t count)
    {
        std::vector<VQLPhotoPtr> photos;
        for (int32_t i = 0; i < count; ++i) {
            photos.push_back(slidePhoto("obj-" + std::to_string(i)));
        }
        return photos;
    }
    void TearDown() override
    {
        // The base teardown pops the viewer, which may still speak to the coordinator while
        // leaving, so the coordinator is reset only afterwards.
        ViewerTest::TearDown();
        VQLSlideshowManager::resetForTesting();
        VQAlertView::resetForTesting();
    }

    std::shared_ptr<SlideshowViewer> openViewer(const std::vector<VQLPhotoPtr>& photos, int32_t start)
    {
        std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
        dataSource->setImages(photos);
        // A RecordingViewer would only log startSlideShow and pauseSlideShow. This type leaves
        // them as they are, so the slideshow really runs.
        auto viewer = VQLPhotoViewerViewController::makeWithDataSource<SlideshowViewer>(dataSource, uint32_t(start));
        nav_->pushViewController(viewer, false);
        pump();
        return viewer;
    }
    // Runs the main queue until the slide view shows a full-screen picture
    // (the data source answers on its own queue).
    bool slideShown(const std::shared_ptr<SlideshowViewer>& viewer)
    {
        return loop_.drainUntil([&] {
            auto slide = viewer->slideshowView();
            // Width 64 tells the full-screen picture from the 32-point thumbnail. The checks
            // before it cover the time when there is no slide or picture yet.
            return slide && slide->imageView() && slide->imageView()->image() && slide->imageView()->image()->size().width == 64;
        });
    }
    // The reports of that name, once every queued report arrived.
    std::vector<fw::Dictionary> reports(const std::string& name)
    {
        EXPECT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
        std::vector<fw::Dictionary> found;
        for (const auto& event : facade_->sentEvents()) {
            if (event.action == name) {
                // A report without parameters is kept as an empty dictionary, so the number of
                // entries is still the number of reports.
                found.push_back(event.parameters.value_or(fw::Dictionary{}));
            }
        }
        return found;
    }
    std::shared_ptr<VQLSlideshowManager> coordinator_;
    std::shared_ptr<app_testing::FakeAppEngineManager> engine_ = std::make_shared<app_testing::FakeAppEngineManager>();
};

TEST_F(ViewerSlideshowTest, APlayedPhotoStartsAtItsItemAndLoopsOverTheWholeList)
{
    // Starting at the last of four makes the very next slide wrap round.
    auto viewer = openViewer(slidePhotos(4), 3);
    viewer->playButtonClicked();
    ASSERT_EQ(viewer->currentStatus(), 2);
    EXPECT_EQ(shell_->currentPlayType(), 2);
    ASSERT_TRUE(coordinator_->playlist());
    EXPECT_EQ(coordinator_->playlist()->size(), 4u);
    EXPECT_EQ(coordinator_->index(), 3);
    EXPECT_TRUE(coordinator_->isSlideshowing());
    // The pages make way for the slide, and the high-priority downloads
    // for the slideshow.
    EXPECT_TRUE(viewer->scrollView()->isHidden());
    ASSERT_TRUE(viewer->slideshowView());
    EXPECT_EQ(viewer->slideshowView()->superview(), viewer->view());
    EXPECT_EQ(viewer->slideshowView()->index(), 3);
    EXPECT_EQ(downloads_->calls("cancelAllDownloadsWithPriority").size(), 1u);
    ASSERT_TRUE(slideShown(viewer));
    // Lets the viewer tell the coordinator that the slide is shown; the interval counts from
    // there.
    pump();

    // Shown and reported: the next slide comes after the interval, from the
    // list's start.
    driver_.advance(VQLSlideshowManager::kSlideshowInterval + 0.1);
    pump();
    // After index 3 of 4 comes 0, so the playlist holds the whole list and not just the part from
    // the start index on.
    EXPECT_EQ(viewer->currentIndex(), 0);
    EXPECT_EQ(viewer->slideshowView()->index(), 0);
    viewer->stopSlideShow(true);
}

TEST_F(ViewerSlideshowTest, ATapPausesTheSlideshowUnlessACastDeviceShowsIt)
{
    struct Case {
        const char* name;
        std::optional<std::string> device;
        bool pauses;
    };
    const Case cases[] = {{"cast device", "Living room", false}, {"no cast device", std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the previous case's viewer off the screen before the next one opens.
        nav_->popToRootViewController(false);
        pump();
        cast_->currentDevice_ = c.device;
        auto viewer = openViewer(slidePhotos(4), 1);
        viewer->playButtonClicked();
        ASSERT_TRUE(slideShown(viewer));
        pump();
        // One slide further, index 2 differs from the start index 1, so a pause or restart that
        // fell back to the start would be noticed.
        driver_.advance(VQLSlideshowManager::kSlideshowInterval + 0.1);
        pump();
        ASSERT_EQ(viewer->currentIndex(), 2);
        ASSERT_TRUE(driver_.tap(viewer->slideshowView()));
        driver_.advance(0.5);
        pump();
        // The status stays 2 in both cases. A pause shows only in the coordinator and in the pages
        // coming back.
        EXPECT_EQ(viewer->currentStatus(), 2);
        EXPECT_EQ(coordinator_->isSlideshowing(), !c.pauses);
        EXPECT_EQ(viewer->scrollView()->isHidden(), !c.pauses);
        if (c.pauses) {
            EXPECT_FALSE(viewer->slideshowView());
            // The pages show the slide's item.
            EXPECT_EQ(viewer->currentIndex(), 2);
            // With slots of 385 points that is an offset of 770.
            EXPECT_DOUBLE_EQ(viewer->scrollView()->contentOffset().x, viewer->scrollView()->bounds().width() * 2);
            // The slideshow button starts it again there.
            viewer->playSlideshowButtonClick();
            EXPECT_TRUE(coordinator_->isSlideshowing());
            EXPECT_EQ(coordinator_->index(), 2);
        }
        viewer->stopSlideShow(false);
        cast_->currentDevice_ = std::nullopt;
    }
}

TEST_F(ViewerSlideshowTest, TheSlideCoversTheScreenAsThePagesDoWithTheChromeShownOrHidden)
{
    struct Case {
        const char* name;
        std::optional<std::string> device; // a cast device keeps the chrome
    };
    const Case cases[] = {{"no cast device", std::nullopt}, {"cast device", "Living room"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        cast_->currentDevice_ = c.device;
        auto viewer = openViewer(slidePhotos(3), 1);
        // Started from the menu this time. The button's title comes from the bundle, so the test
        // does not depend on the wording.
        ASSERT_TRUE(driver_.tap(driver_.find(nullptr, {.accessibilityId = "viewer.more"})));
        pump();
        ASSERT_TRUE(driver_.chooseSheetButton(fw::Bundle::mainBundle()->localizedString("STRING_PLAY_SLIDESHOW")));
        ASSERT_TRUE(slideShown(viewer));
        driver_.advance(1.0);
        pump();
        // The bars go without a device and stay with one; the slide's frame has to be the same
        // both ways.
        ASSERT_EQ(nav_->isNavigationBarHidden(), !c.device.has_value());
        std::shared_ptr<VQLPhotoView> slide = viewer->slideshowView();
        ASSERT_TRUE(slide);
        // The whole screen, without the five points on each side that the paging view adds.
        EXPECT_EQ(slide->convertRectTo(slide->bounds(), nullptr), fw::ui::Screen::main().bounds());
        viewer->stopSlideShow(false);
        cast_->currentDevice_ = std::nullopt;
    }
}

TEST_F(ViewerSlideshowTest, AStopReportsTheTimeSinceTheStartOnce)
{
    auto viewer = openViewer(slidePhotos(3), 0);
    viewer->playButtonClicked();
    ASSERT_TRUE(slideShown(viewer));
    pump();
    driver_.advance(7.0);
    // A pause must not end the slideshow or send the stop report; the time goes on counting.
    viewer->pauseSlideShow(true);
    pump();
    EXPECT_EQ(viewer->currentStatus(), 2);
    driver_.advance(2.0);
    // Leaving the screen ends the paused slideshow.
    nav_->popToRootViewController(false);
    pump();
    EXPECT_EQ(viewer->currentStatus(), 0);
    // Leaving has already stopped the slideshow, so this second stop must add no report.
    viewer->stopSlideShow(true);
    // Two events are due, the start and the stop.
    ASSERT_TRUE(facade_->waitFor("sendEventWithEventType", 2));
    loop_.drainUntil([&] { return !reports("play_slide_show_stop").empty(); });
    std::vector<fw::Dictionary> stops = reports("play_slide_show_stop");
    ASSERT_EQ(stops.size(), 1u);
    // Seven seconds playing and two paused make nine. The tolerance leaves room for what the pumps
    // add.
    EXPECT_NEAR(stops[0]["slideShowDuration"].doubleValue(), 9.0, 0.5);
    EXPECT_EQ(reports("play_slide_show").size(), 1u);
    EXPECT_FALSE(coordinator_->isSlideshowing());
}

TEST_F(ViewerSlideshowTest, ASlideHeldOnlyByAnOfflinePCStopsTheSlideshowAndBringsThePagesBack)
{
    auto viewer = openViewer({slidePhoto("first"), slidePhoto("pc-only"), slidePhoto("third")}, 0);
    viewer->playButtonClicked();
    ASSERT_TRUE(slideShown(viewer));
    pump();
    // The PC goes offline only once the first slide is up, so the start succeeds and the trouble
    // comes with the change to index 1.
    shell_->cloudPCConnectionStatus_ = 1;
    driver_.advance(VQLSlideshowManager::kSlideshowInterval + 0.1);
    pump();
    EXPECT_EQ(viewer->currentStatus(), 0);
    // The pages come back at the slide that could not be shown, not at the last one that was.
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_FALSE(viewer->scrollView()->isHidden());
    // The slide view has left the screen but is still held here, whereas after a pause
    // slideshowView() gives null.
    EXPECT_FALSE(viewer->slideshowView()->superview());
    EXPECT_DOUBLE_EQ(viewer->scrollView()->contentOffset().x, viewer->scrollView()->bounds().width());
    EXPECT_FALSE(VQAlertView::currentAlertView());
    // The viewer left the coordinator, its last observer.
    EXPECT_FALSE(coordinator_->isSlideshowing());
}

TEST_F(ViewerSlideshowTest, AVideoSlideWithoutAStillWaitsForTheCoordinatorsTimeOut)
{
    // Only the thumbnail is on the device. The video sits between two photos, so there is a slide
    // to move on to.
    VQLPhotoPtr video = slidePhoto("missing-video", std::nullopt, false, "MP4");
    auto viewer = openViewer({slidePhoto("first"), video, slidePhoto("third")}, 0);
    viewer->playButtonClicked();
    ASSERT_TRUE(slideShown(viewer));
    pump();
    driver_.advance(VQLSlideshowManager::kSlideshowInterval + 0.1);
    pump();
    ASSERT_EQ(viewer->currentIndex(), 1);
    // The still the device asks for fails to download.
    ASSERT_TRUE(loop_.drainUntil([&] {
        size_t answered = 0;
        // Answering with no file makes the download fail. The loop repeats until at least one
        // request has been there to answer, as it may arrive late.
        for (const VQDownloadRequestItem& request : downloads_->requests()) {
            answered += downloads_->answerDownload(request.objectId, std::nullopt);
        }
        return answered > 0;
    }));
    loop_.drain();
    pump();
    // The failed still neither ends the slideshow nor raises an alert.
    EXPECT_EQ(viewer->currentStatus(), 2);
    EXPECT_FALSE(VQAlertView::currentAlertView());
    // Nothing reported the slide: the coordinator moves on after its
    // time-out.
    driver_.advance(VQLSlideshowManager::kTimeOutInterval - 0.5);
    pump();
    EXPECT_EQ(viewer->currentIndex(), 1);
    // Half a second before the time-out the slide still stands; 1.2 seconds more lands 0.7 past
    // it. The two checks pin the change to the time-out.
    driver_.advance(1.2);
    pump();
    EXPECT_EQ(viewer->currentIndex(), 2);
    viewer->stopSlideShow(false);
}

TEST_F(ViewerSlideshowTest, ACloudPhotoTurnedByItsOrientationIsShownUprightAndTheSlideshowGoesOn)
{
    auto viewer = openViewer({slidePhoto("turned", 8), slidePhoto("next")}, 0);
    viewer->playButtonClicked();
    // A quarter turn makes the 64 x 48 picture 48 x 64, so slideShown, which waits for a width of
    // 64, would not do here.
    ASSERT_TRUE(loop_.drainUntil([&] {
        auto slide = viewer->slideshowView();
        return slide && slide->imageView() && slide->imageView()->image() && slide->imageView()->image()->size().width == 48;
    }));
    pump();
    // Orientation 8 turns the picture a quarter to the left: the marked
    // top-left corner ends at the bottom left.
    EXPECT_EQ(markCorner(*viewer->slideshowView()->imageView()->image(), kMark), 3);
    driver_.advance(VQLSlideshowManager::kSlideshowInterval + 0.1);
    pump();
    EXPECT_EQ(viewer->currentStatus(), 2);
    // The turned slide was reported as shown, so the next one came after the usual interval.
    EXPECT_EQ(viewer->currentIndex(), 1);
    viewer->stopSlideShow(false);
}

TEST_F(ViewerSlideshowTest, AVideoNotOnTheDeviceIsQueuedAtNormalPriority)
{
    // Made with cloudPhoto and not slidePhoto, so no file is held for it.
    auto video = cloudPhoto("vid", std::nullopt, "MP4");
    auto viewer = openViewer({video}, 0);
    viewer->playButtonClicked();
    // With its only item missing from the device, the slideshow does not start.
    EXPECT_EQ(viewer->currentStatus(), 0);
    const auto calls = source_->calls("makeAvailableOfflineForPhotos");
    ASSERT_EQ(calls.size(), 1u);
    // Argument 1 is the high-priority flag.
    EXPECT_EQ(calls[0].arguments[1], fw::Value(false));
    EXPECT_FALSE(viewer->slideshowView());
}

} // namespace
} // namespace viewer_test
