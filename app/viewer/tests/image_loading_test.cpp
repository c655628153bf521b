/*
 * Follows a picture onto its page: the thumbnail first, then the full-screen load queued for the
 * current page and its neighbours, and finally the media URL and download requests. A recording
 * source stands in for the photo service; it can hold thumbnail answers back and release them
 * later, which lets the tests deliver them after pages have changed. Loads go through the viewer's
 * operation queue, so tests either finish them or suspend the queue to see what is waiting. The
 * calls recorded by the doubles build up, and loops that count them clear them for each case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "call_log.h"
#include "fw_assets_testing.h"
#include "viewer_fixture.h"

namespace viewer_test {
namespace {

using Pages = std::vector<int32_t>;

class ImageLoadingTest : public ViewerTest {
protected:
    // The colour a page shows away from the picture's marked quarter.
    static std::optional<fw::cg::Rgba> pageFill(const std::shared_ptr<VQLPhotoView>& page)
    {
        // An empty result covers a missing page, a page without an image and an image without a
        // bitmap, so comparing it with a colour fails instead of crashing.
        if (!page || !page->imageView()->image()) {
            return std::nullopt;
        }
        std::optional<fw::cg::Bitmap> bitmap = page->imageView()->image()->cgImage();
        if (!bitmap) {
            return std::nullopt;
        }
        return bitmap->pixelAt(bitmap->width() - 2, bitmap->height() - 2);
    }
    // The indexes keep the order of the calls, so a test can check which page was loaded first as
    // well as which pages were loaded.
    std::vector<int64_t> resizeIndexes()
    {
        std::vector<int64_t> indexes;
        for (const auto& call : source_->calls("makeResizeOperation")) {
            indexes.push_back(call.arguments[0].intValue());
        }
        return indexes;
    }
};

// Given to pictures a test plants itself. Thumbnails otherwise show kFill, so the colour tells
// which answer reached a page.
const fw::cg::Rgba kGreen{0, 255, 0, 255};

TEST_F(ImageLoadingTest, ALateThumbnailForARemadeSlotOfAnotherPhotoIsDropped)
{
    // Turned on before open(), so even the first requests stay pending until the test releases
    // them.
    source_->holdThumbnails = true;
    std::vector<VQLPhotoPtr> photos = cloudPhotos(20);
    auto viewer = open(photos, 5);
    // A page is kept with one neighbour on either side. The swipe to 8 therefore leaves 7, 8 and 9
    // and drops slot 6, and the swipe back to 7 makes it again.
    ASSERT_EQ(loadedPages(*viewer), (Pages{4, 5, 6}));
    // Slot 6 goes, the list changes under it, and the slot is made again for
    // the photo now at 6.
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 8));
    pump();
    ASSERT_FALSE(viewer->photoViews()[6]);
    // Only the local list changes here; the viewer sees the new photo at 6 once setImages() is
    // called.
    photos[6] = cloudPhoto("new-6");
    viewer->dataSource()->setImages(photos);
    source_->setThumbnail("new-6", markedImage(40, 30, kGreen, kMark));
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 7));
    pump();
    ASSERT_TRUE(viewer->photoViews()[6]);

    // The new photo's answer goes first and the old one's last. In the other order the new picture
    // would cover a wrongly placed old one and the test would pass anyway. The counts confirm that
    // each request really was pending.
    EXPECT_EQ(source_->releaseThumbnails("new-6"), 1u);
    pump();
    EXPECT_EQ(pageFill(viewer->photoViews()[6]), kGreen);
    EXPECT_EQ(source_->releaseThumbnails("obj-6"), 1u);
    pump();
    EXPECT_EQ(pageFill(viewer->photoViews()[6]), kGreen) << "the old photo's answer landed on the new page";
}

TEST_F(ImageLoadingTest, AThumbnailForAPageUnloadedMeanwhileChangesNothing)
{
    source_->holdThumbnails = true;
    auto viewer = open(cloudPhotos(20), 5);
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 8));
    pump();
    // Pages 4 to 6 and 7 to 9 have each asked by now, which makes at least six. The first three
    // answers belong to pages that no longer exist.
    EXPECT_GE(source_->releaseThumbnails(), 6u);
    pump();
    // Late answers must not bring unloaded pages back.
    EXPECT_EQ(loadedPages(*viewer), (Pages{7, 8, 9}));
    for (int32_t i : {7, 8, 9}) {
        EXPECT_EQ(pageFill(viewer->photoViews()[i]), kFill) << i;
    }
}

TEST_F(ImageLoadingTest, OnlyNeighbouringCloudPhotosAreLoadedAhead)
{
    struct Case {
        const char* name;
        // Placed at index 0 beside the current photo at index 1, so it is the one candidate for
        // loading ahead.
        std::function<VQLPhotoPtr()> neighbour;
        bool loadedAhead;
    };
    const Case cases[] = {
        {"cloud photo", [] { return cloudPhoto("left"); }, true},
        {"video", [] { return cloudPhoto("left", std::nullopt, "MP4"); }, false},
        {"camera-roll picture", [this] { return cameraRollPhotos(1).front(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nav_->popToRootViewController(false);
        pump();
        // Drops the calls recorded in the previous case, so the indexes below belong to this
        // viewer only.
        source_->clear();
        source_->setFullScreen("left", markedImage(400, 300, kGreen, kMark));
        source_->setFullScreen("current", markedImage(400, 300, kFill, kMark));
        auto viewer = open({c.neighbour(), cloudPhoto("current")}, 1);
        finishLoads(viewer);
        // The current page comes first and the neighbour after it, hence {1, 0} and not {0, 1}.
        EXPECT_EQ(resizeIndexes(), c.loadedAhead ? (std::vector<int64_t>{1, 0}) : (std::vector<int64_t>{1}));
        EXPECT_EQ(viewer->photoViews()[1]->imageView()->image()->pixelWidth(), 400u);
        // Green can only come from the full-screen picture planted for "left", so kFill means the
        // neighbour still shows its thumbnail.
        EXPECT_EQ(pageFill(viewer->photoViews()[0]), c.loadedAhead ? std::optional(kGreen) : std::optional(kFill));
        // Only the current still photo goes to the cast controller.
        std::vector<app_testing::Call> cast = cast_->calls("playPhoto");
        ASSERT_EQ(cast.size(), 1u);
        EXPECT_EQ(cast[0].arguments[0], fw::Value(fw::Array{fw::Value("current")}));
        // Without this the next case would count two playPhoto calls.
        cast_->clear();
    }
}

TEST_F(ImageLoadingTest, QuickSwipesLeaveOnlyTheLastItemsLoadsQueued)
{
    auto viewer = open(cloudPhotos(30), 0);
    finishLoads(viewer);
    // Suspended only after the first page's loads are done, so the operations from the swipes pile
    // up and can be looked at.
    viewer->operationQueue()->setSuspended(true);
    for (size_t page = 1; page <= 10; ++page) {
        ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), page));
    }
    pump();
    std::vector<int32_t> waiting;
    for (const auto& operation : viewer->operationQueue()->operations()) {
        // Cancelled operations can stay in a suspended queue, so they are left out of the count.
        if (!operation->isCancelled()) {
            waiting.push_back(std::dynamic_pointer_cast<FixtureOperation>(operation)->index());
        }
    }
    // After ten swipes the current page 10 leads, followed by its neighbours 9 and 11; the loads
    // for the pages passed on the way are cancelled.
    EXPECT_EQ(waiting, (std::vector<int32_t>{10, 9, 11}));
    viewer->operationQueue()->setSuspended(false);
    finishLoads(viewer);
}

TEST_F(ImageLoadingTest, ACloudVideoPlaysOnlyFromADownloadedFile)
{
    auto viewer = open({cloudPhoto("vid-0", std::nullopt, "MP4")}, 0);
    // Asking for the URL of a video that isn't on the device returns nothing but also requests its
    // download, which the recorded call shows.
    EXPECT_FALSE(viewer->getMediaURLByIndex(0));
    std::vector<app_testing::Call> asked = source_->calls("makeAvailableOfflineForPhotos");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments[0], fw::Value(fw::Array{fw::Value("vid-0")}));
    EXPECT_EQ(asked[0].arguments[1], fw::Value(false));
    // Videos keep their thumbnail page: nothing is loaded for them.
    EXPECT_TRUE(source_->calls("makeResizeOperation").empty());
}

// The photo facade's own full-screen load (its resize operation reading the
// downloaded file); only the thumbnails come from the fixture.
class FacadeFullScreenSource final : public ViewerPhotoSource {
public:
    explicit FacadeFullScreenSource(std::shared_ptr<FixtureImageSource> thumbnails) : thumbnails_(std::move(thumbnails))
    {
    }
    // Only thumbnails are redirected. Everything else runs the base class's own code, which is
    // what this source is meant to exercise.
    void getThumbnailByPhoto(const VQLPhotoPtr& photo, int32_t code, const ThumbnailBlock& block) override
    {
        thumbnails_->getThumbnailByPhoto(photo, code, block);
    }

private:
    std::shared_ptr<FixtureImageSource> thumbnails_;
};

TEST_F(ImageLoadingTest, TheFacadesFullScreenLoadShowsTheDownloadedFileAndKeepsTheThumbnailForADamagedOne)
{
    // Offline: only the file on the device can answer.
    shell_->networkStatus_ = 0;
    // Installed before any viewer is opened, so every case loads through this source.
    ViewerPhotoSource::install(std::make_shared<FacadeFullScreenSource>(source_));
    using Picture = fw::testing::LibraryPicture;
    const std::string picture = fw::testing::PhotoLibraryFixture::jpegBytes(Picture{.width = 1000, .height = 750});
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t width, height; // of the picture the page shows, in pixels
    };
    // The large picture keeps its shape at 750 points wide: 750 * 2400 / 3200 is 562.5, cut to 562
    // whole points, which at scale 2 gives 1124 pixels and not 1125.
    const Case cases[] = {
        {"a picture", picture, 1000, 750},
        // Above the large-image size: brought down to 750 points wide (the
        // screen's width in pixels), drawn at the screen's scale of 2.
        {"a large picture", fw::testing::PhotoLibraryFixture::jpegBytes(Picture{.width = 3200, .height = 2400}), 1500,
         1124},
        // The rest keep the thumbnail (40 x 30), with no message.
        {"half a picture", picture.substr(0, picture.size() / 2), 40, 30},
        {"no picture", "some text, not a picture", 40, 30},
        {"an empty file", "", 40, 30},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own id and file, so no picture from an earlier case can be taken for
        // this one's.
        const std::string id = "full-" + std::to_string(n++);
        const std::string path = appRoot_.file(id + ".jpg");
        {
            // The inner block closes the stream, so the bytes are on disk before the viewer reads
            // them.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << c.bytes;
        }
        VQDownloadItem item;
        item.objectId = id;
        item.status = 1;
        item.filePath = path;
        downloads_->setItem(std::make_shared<const VQDownloadItem>(item));
        VQLPhotoPtr photo = cloudPhoto(id);
        // Two records are needed: the download item carries the path, and the photo's own status
        // marks it as downloaded.
        photo->setDownloadStatus(3);
        auto viewer = open({photo}, 0);
        finishLoads(viewer);
        std::shared_ptr<VQLPhotoView> page = viewer->getCurrentPhotoView();
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->imageView()->image());
        EXPECT_EQ(page->imageView()->image()->pixelWidth(), c.width);
        EXPECT_EQ(page->imageView()->image()->pixelHeight(), c.height);
        EXPECT_TRUE(driver_.visibleAlertWindows().empty());
        // n has already been raised, so 1 means the first case.
        if (n == 1) {
            snapshot("viewer_full_screen_from_file.png");
        }
        nav_->popToRootViewController(false);
        pump();
    }
}

TEST_F(ImageLoadingTest, ACloudPhotosStoredExifTurnsItsThumbnailAndItsFullScreenPicture)
{
    struct Case {
        uint64_t exif;
        int orientation; // the thumbnail's
        uint32_t width;  // of the full-screen picture drawn upright
        int corner;
    };
    // Exif 6 and 8 are quarter turns, so a 400 x 300 picture becomes 300 wide; 3 is a half turn
    // and keeps 400. The corner equals the number of clockwise quarter turns: one for 6, three for
    // 8, two for 3.
    const Case cases[] = {{6, 3, 300, 1}, {8, 2, 300, 3}, {3, 1, 400, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exif);
        nav_->popToRootViewController(false);
        pump();
        const std::string id = "exif-" + std::to_string(c.exif);
        // The second photo is there to swipe to, so that page 0 can be left and shown again.
        auto viewer = open({cloudPhoto(id, c.exif), cloudPhoto("other")}, 0);
        finishLoads(viewer);
        std::shared_ptr<VQLPhotoView> page = viewer->photoViews()[0];
        ASSERT_TRUE(page->imageView()->image());
        EXPECT_EQ(page->imageView()->image()->imageOrientation(), c.orientation);

        // Planted only after the first check, which therefore sees the thumbnail. Going to page 1
        // and back makes page 0 load again and pick this picture up.
        source_->setFullScreen(id, markedImage(400, 300, kFill, kMark));
        ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 1));
        ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 0));
        finishLoads(viewer);
        const fw::ui::Image shown = *viewer->photoViews()[0]->imageView()->image();
        // The thumbnail carries its turn as an orientation, while the full-screen picture has the
        // turn drawn into its pixels and so reports 0.
        EXPECT_EQ(shown.imageOrientation(), 0);
        EXPECT_EQ(shown.pixelWidth(), c.width);
        EXPECT_EQ(markCorner(shown, kMark), c.corner);
    }
}

TEST_F(ImageLoadingTest, APcOnlyPhotoWithThePcOfflineWarnsAtEachLoadAndStillLoads)
{
    shell_->cloudPCConnectionStatus_ = 1;
    source_->setFullScreen("obj-1", markedImage(400, 300, kFill, kMark));
    auto viewer = open(cloudPhotos(3), 1);
    finishLoads(viewer);
    // There is one warning although the neighbours have pages too, so only the current photo
    // warns.
    EXPECT_EQ(shell_->count("showCannotConnectToYourCloudPc"), 1u);
    // The full width shows that the load went ahead despite the warning.
    EXPECT_EQ(viewer->photoViews()[1]->imageView()->image()->pixelWidth(), 400u);
    ASSERT_TRUE(driver_.swipeToPage(viewer->scrollView(), 2));
    pump();
    EXPECT_EQ(shell_->count("showCannotConnectToYourCloudPc"), 2u);
}

} // namespace
} // namespace viewer_test

namespace viewer_test {
namespace {

TEST_F(ImageLoadingTest, MediaUrlsComeFromTheDeviceTheDownloadQueueOrTheCloud)
{
    auto downloaded = std::make_shared<VQDownloadItem>();
    downloaded->objectId = "vid-1";
    downloaded->status = 1;
    downloaded->filePath = appRoot_.path() + "/vid-1.mp4";
    downloads_->setItem(downloaded);
    // Copies the first item, so it is also marked as finished, then gets its own id and path. The
    // test writes no file at either path; the URLs come from the records alone.
    auto queued = std::make_shared<VQDownloadItem>(*downloaded);
    queued->objectId = "marked";
    queued->filePath = appRoot_.path() + "/marked.jpg";
    downloads_->setItem(queued);
    // Marked downloaded without a local file: the queue's file, else the
    // cloud's URL.
    VQLPhotoPtr marked = cloudPhoto("marked");
    marked->setDownloadStatus(3);
    // Has the same status as "marked" but no download item, so its URL must be the cloud's.
    VQLPhotoPtr remote = cloudPhoto("remote");
    remote->setDownloadStatus(3);
    auto viewer = open({cloudPhoto("vid-1", std::nullopt, "MP4"), marked, remote}, 0);
    EXPECT_EQ(viewer->getMediaURLByIndex(0), fw::URL::fileURL(*downloaded->filePath));
    EXPECT_EQ(viewer->getMediaURLByIndex(1), fw::URL::fileURL(*queued->filePath));
    EXPECT_EQ(viewer->getMediaURLByIndex(2), remote->remoteURL());
    // Index 3 is one past the end of the list and gives no URL.
    EXPECT_FALSE(viewer->getMediaURLByIndex(3));
    // None of these lookups may start a download, unlike the one for a video without a download
    // record.
    EXPECT_TRUE(source_->calls("makeAvailableOfflineForPhotos").empty());
}

TEST_F(ImageLoadingTest, AHighPriorityDownloadRequeuesOnlyWhatIsNotOnTheDevice)
{
    for (int32_t status : {0, 3}) {
        SCOPED_TRACE(status);
        nav_->popToRootViewController(false);
        pump();
        source_->clear();
        VQLPhotoPtr photo = cloudPhoto("p");
        photo->setDownloadStatus(status);
        auto viewer = open({photo}, 0);
        viewer->downloadCurrentPhotoUseHighPirority();
        // At status 0 the existing request is cancelled before the photo is asked for again; at 3
        // there is nothing to cancel. The request itself is made once in both cases, with true as
        // its second argument.
        EXPECT_EQ(source_->count("cancelDownloadPhoto"), status == 3 ? 0u : 1u);
        std::vector<app_testing::Call> asked = source_->calls("makeAvailableOfflineForPhoto");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].arguments[1], fw::Value(true));
        EXPECT_EQ(viewer->checkCurrentPhotoIsDownloaded(), status == 3);
        EXPECT_EQ(viewer->checkCurrentPhotoIsDownload(), status != 0);
    }
}

TEST_F(ImageLoadingTest, TheLoadSpinnerIsShownOnceOverTheCurrentPage)
{
    auto viewer = open(cloudPhotos(3), 1);
    viewer->showLoadDataView();
    viewer->showLoadDataView();
    // Looks only at the scroll view's direct subviews, where the spinner is expected, and skips
    // views of other types.
    auto spinners = [&] {
        size_t n = 0;
        for (const auto& subview : viewer->scrollView()->subviews()) {
            n += std::dynamic_pointer_cast<fw::ui::ActivityIndicatorView>(subview) ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(spinners(), 1u);
    ASSERT_TRUE(viewer->loadDataIndicator());
    EXPECT_TRUE(viewer->loadDataIndicator()->isAnimating());
    EXPECT_EQ(viewer->loadDataIndicator()->center(), viewer->getCurrentPhotoView()->center());
    viewer->dismissLoadDataView();
    EXPECT_EQ(spinners(), 0u);
    // Dismissing has to drop the viewer's pointer as well as remove the view.
    EXPECT_FALSE(viewer->loadDataIndicator());
}

} // namespace
} // namespace viewer_test
