#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "facade_views_test_base.h"
#include "app_log.h"
#include "fw_assets_testing.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_thread.h"
#include "photo_fixtures.h"
#include "recording_photo_page_view.h"
#include "recording_photo_thumbnail_view.h"
#include "vql_photo_data_source.h"
#include "vql_photo_handler.h"
#include "vql_photo_manager.h"

namespace vql_photo_data_source_test {
namespace {

using app_testing::Call;

fw::ui::Image blank(uint32_t width, uint32_t height)
{
    std::unique_ptr<fw::cg::BitmapContext> context = fw::cg::BitmapContext::make(width, height, 1, false);
    return fw::ui::Image::withBitmap(context->makeImage(), 1, 0);
}

VQLPhotoPtr cloud(const std::string& id)
{
    return app_testing::cloudPhoto({.id = id, .compId = "c" + id});
}

std::vector<std::string> idsOf(const VQLPhotoDataSource::PhotoList& photos)
{
    std::vector<std::string> ids;
    for (const VQLPhotoPtr& photo : photos) {
        ids.push_back(photo->objectID().value_or(""));
    }
    return ids;
}

class DataSourceTest : public FacadeViewsTest {
protected:
    // The photo's thumbnail in the facade's cache, so it is answered at once.
    void cacheThumbnail(const VQLPhotoPtr& photo, const fw::ui::Image& image)
    {
        VQLPhotoManager::defaultPhotoManager()->thumbnailCacheManager()->addObject(
            std::make_shared<fw::ui::Image>(image), photo->thumbnailObjectID());
    }
    static std::vector<std::string> names(const app_testing::CallLog& log)
    {
        std::vector<std::string> out;
        for (const Call& call : log.calls()) {
            out.push_back(call.name);
        }
        return out;
    }

    fw::testing::MainLoop loop_;
};

// The count comes from the list while one is stored, else from `counts`;
// indexes out of range, negative ones included, change nothing; a copy
// shortens its own list and shares the queue.
TEST_F(DataSourceTest, TheListAndItsCount)
{
    auto source = VQLPhotoDataSource::init();
    EXPECT_EQ(source->dataSourceQueue().label(), "datasource.queue");
    source->setCounts(3);
    EXPECT_EQ(source->numberOfPhotos(), 3);
    EXPECT_FALSE(source->photoAtIndex(0));

    VQLPhotoDataSource::PhotoList five{cloud("a"), cloud("b"), cloud("c"), cloud("d"), cloud("e")};
    source->setImages(five);
    EXPECT_EQ(source->counts(), 5);
    source->setImages(std::nullopt);
    EXPECT_EQ(source->counts(), 0);
    EXPECT_EQ(source->numberOfPhotos(), 5);
    EXPECT_EQ(source->photoAtIndex(4), five[4]);
    EXPECT_FALSE(source->photoAtIndex(5));
    EXPECT_FALSE(source->photoAtIndex(-1));

    source->removeThumbsAtIndex(-1);
    source->removeThumbsAtIndex(5);
    EXPECT_EQ(idsOf(*source->images()), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(source->getPhotoByObjectId("cc"), five[2]); // by component id too
    EXPECT_FALSE(source->getPhotoByObjectId("x"));

    auto copy = source->copy();
    EXPECT_EQ(copy->dataSourceQueue(), source->dataSourceQueue());
    copy->removeThumbsAtIndex(0);
    copy->removeThumbsByPhoto(five[3]);
    EXPECT_EQ(idsOf(*copy->images()), (std::vector<std::string>{"b", "c", "e"}));
    EXPECT_EQ(source->numberOfPhotos(), 5);
    EXPECT_EQ(copy->photoAtIndex(0), five[1]); // the same photo objects

    source->removeImages();
    EXPECT_EQ(source->numberOfPhotos(), 0);
    bool deleted = false;
    source->removeImageAtIndex(0, [&](bool) { deleted = true; });
    EXPECT_FALSE(deleted);
    EXPECT_EQ(catalogue_->count("deletePhoto"), 0u);

    const uint32_t offered = source->optionalMethods();
    EXPECT_FALSE(offered & PhotoDataSource::kThumbURLAtIndex);
    EXPECT_FALSE(offered & PhotoDataSource::kThumbImageAtIndex);
    EXPECT_TRUE(offered & PhotoDataSource::kImageAtIndex);
    EXPECT_TRUE(offered & PhotoDataSource::kRemoveImageAtIndex);
}

// Month sections keyed yyyyMM: newest first in `months`, oldest section
// first in the whole list, and a photo's place in that list.
TEST_F(DataSourceTest, MonthSections)
{
    auto source = VQLPhotoDataSource::init();
    auto list = [](const std::string& prefix, int count) {
        VQLPhotoDataSource::PhotoList photos;
        for (int i = 0; i < count; ++i) {
            photos.push_back(cloud(prefix + std::to_string(i)));
        }
        return photos;
    };
    source->setGroupImages(std::nullopt);
    EXPECT_FALSE(source->groupImages());
    EXPECT_EQ(source->getPhotoLibraryIndex(4, 0), 4);
    source->setGroupImages(
        VQLPhotoDataSource::GroupImages{{202403, list("k1-", 2)}, {202401, list("k3-", 4)}, {202402, list("k2-", 3)}});
    EXPECT_EQ(source->months(), (std::vector<int32_t>{202403, 202402, 202401}));
    EXPECT_EQ(idsOf(source->getAllPhotosOfMonthGroupAtIndex()),
              (std::vector<std::string>{"k3-0", "k3-1", "k3-2", "k3-3", "k2-0", "k2-1", "k2-2", "k1-0", "k1-1"}));
    EXPECT_EQ(source->getPhotoLibraryIndex(1, 0), 8);
    EXPECT_EQ(source->getPhotoLibraryIndex(0, 2), 0);
    EXPECT_EQ(source->getPhotoLibraryIndex(1, 7), 10);

    // Addressing a section makes it the current list.
    EXPECT_EQ(source->photoAtIndexForSection(2, 1)->objectID(), "k2-2");
    EXPECT_EQ(source->numberOfPhotos(), 3);
    EXPECT_FALSE(source->getPhotoOfMonthGroupAtIndex(2, 0));
    EXPECT_EQ(source->numberOfPhotos(), 2);
    EXPECT_FALSE(source->getPhotoOfMonthGroupAtIndex(0, 3));
}

// A grid cell reused for another row before its thumbnail came drops the
// late answer; a cell still showing the row gets it, on the main thread.
TEST_F(DataSourceTest, ALateSectionedThumbnailIsNotShown)
{
    const std::string file = jpeg("t.jpg", 40, 30);
    for (bool rowChanged : {true, false}) {
        SCOPED_TRACE(rowChanged ? "tag changed" : "tag kept");
        auto source = VQLPhotoDataSource::init();
        VQLPhotoPtr photo = cloud(rowChanged ? "late" : "kept");
        photo->setThumbnailURL(fw::URL::fromString("http://127.0.0.1:1/thumb"));
        source->setGroupImages(VQLPhotoDataSource::GroupImages{{202401, {cloud("x"), photo}}});
        auto cell = std::make_shared<app_testing::RecordingPhotoThumbnailView>();
        cell->tag_ = 1;
        source->thumbImageAtIndex(cell, 1, 0);
        EXPECT_EQ(photo->section(), 0);
        EXPECT_EQ(cell->count("resetDefaultImage"), 1u);
        if (rowChanged) {
            cell->tag_ = 5;
        }
        std::thread([&] { downloads_->answerDownload(*photo->thumbnailObjectID(), file); }).join();
        loop_.drain();
        std::vector<Call> shown = cell->calls("setDispalyThumbnail");
        ASSERT_EQ(shown.size(), rowChanged ? 0u : 1u);
        if (!rowChanged) {
            EXPECT_EQ(shown[0].thread, std::this_thread::get_id());
        }
    }
}

// On a pad a strip more than three times wider than high is shown whole,
// other landscape pictures fill the landscape layout, and a picture higher
// than wide takes the portrait layout.
TEST_F(DataSourceTest, PadThumbnailsAreLaidOutByShape)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        int32_t style;
        int32_t mode;
    } cases[] = {{301, 100, 3, 1}, {300, 100, 3, 2}, {100, 100, 3, 2}, {100, 101, 2, 2}};
    auto source = VQLPhotoDataSource::init();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto cell = std::make_shared<app_testing::RecordingPhotoThumbnailView>();
        source->setThumbnailView(cell, cloud("p"), blank(c.width, c.height), true);
        EXPECT_EQ(names(*cell),
                  (std::vector<std::string>{"setImageLayoutStyle", "setDispalyThumbnail", "setImageViewContentMode"}));
        EXPECT_EQ(cell->calls("setImageLayoutStyle")[0].arguments[0], fw::Value(c.style));
        EXPECT_EQ(cell->calls("setImageViewContentMode")[0].arguments[0], fw::Value(c.mode));
    }
    EXPECT_TRUE(VQLPhotoDataSource::isImagePortrait({1, 2}));
    EXPECT_FALSE(VQLPhotoDataSource::isImagePortrait({2, 2}));
}

// A downloaded photo hides the status button even with the PC unreachable;
// one not downloaded is shown as unreachable; the download queue's item
// decides the status it is given.
TEST_F(DataSourceTest, CellStatesAndDownloadStatus)
{
    auto source = VQLPhotoDataSource::init();
    auto cell = std::make_shared<app_testing::RecordingPhotoThumbnailView>();
    VQLPhotoPtr downloaded = cloud("d");
    downloaded->setDownloadStatus(3);
    source->checkThumbStates(downloaded, cell);
    EXPECT_EQ(names(*cell), (std::vector<std::string>{"setAlpha", "setStatusButtonEnabled", "setStatusButtonHidden",
                                                      "hideVideoIcon"}));
    EXPECT_EQ(downloaded->downloadStatus(), 3);

    cell->clear();
    VQLPhotoPtr remote = app_testing::cloudPhoto({.id = "r", .fileFormat = "MPO"});
    source->checkThumbStates(remote, cell);
    EXPECT_EQ(names(*cell),
              (std::vector<std::string>{"setAlpha", "setStatusButtonEnabled", "setDownloadStatus", "showMPOIcon"}));
    EXPECT_EQ(cell->calls("setDownloadStatus")[0].arguments[0], fw::Value(4));

    cell->clear();
    source->setCloudPCReachability(true);
    VQLPhotoPtr reachable = cloud("q");
    source->checkThumbStates(reachable, cell);
    EXPECT_EQ(cell->calls("setDownloadStatus")[0].arguments[0], fw::Value(0));

    downloads_->queueItem(
        std::make_shared<VQDownloadItem>(VQDownloadItem{"one", 1, std::string("/o/one.jpg"), -4, 100}));
    downloads_->queueItem(std::make_shared<VQDownloadItem>(VQDownloadItem{"four", 4, std::string("/o/f.jpg"), -4, 10}));
    VQLPhotoPtr one = cloud("one");
    VQLPhotoPtr four = cloud("four");
    source->getDownloadStatus(one);
    source->getDownloadStatus(four);
    EXPECT_EQ(one->downloadStatus(), 3);
    EXPECT_EQ(one->localURL(), fw::URL::fileURL("/o/one.jpg"));
    EXPECT_EQ(four->downloadStatus(), 0);
}

// A slideshow page of a shared photo turned 6 shows its thumbnail turned
// right (3) on the main queue; the full-screen image held on the device
// then reaches the callback on the data source's queue.
TEST_F(DataSourceTest, ASlideshowPageShowsTheThumbnailThenTheHeldImage)
{
    VQLPhotoPtr shared = app_testing::sharedPhoto(VQLSourceTypeSWM, "77");
    shared->setRotation(6);
    cacheThumbnail(shared, blank(40, 30));
    hold("full-77", jpeg("f.jpg", 64, 48));
    auto source = VQLPhotoDataSource::init();
    auto page = std::make_shared<app_testing::RecordingPhotoPageView>();
    std::atomic<bool> answered{false};
    std::thread::id answerThread;
    int32_t answerCode = -1;
    source->imageAtIndex2(shared, page, [&](int32_t code, const VQLPhotoPtr& photo, PhotoImageObject image) {
        EXPECT_EQ(photo, shared);
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<fw::ui::Image>>(image));
        answerCode = code;
        answerThread = std::this_thread::get_id();
        answered = true;
    });
    EXPECT_EQ(page->count("setImage"), 0u); // only through the main queue
    ASSERT_TRUE(loop_.drainUntil([&] { return answered.load(); }));
    std::vector<Call> set = page->calls("setImage");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].thread, std::this_thread::get_id());
    EXPECT_EQ(set[0].arguments[0], fw::Value(fw::Array{fw::Value(40), fw::Value(30), fw::Value(3)}));
    EXPECT_EQ(set[0].arguments[1], fw::Value(0));
    EXPECT_EQ(answerCode, 0);
    EXPECT_NE(answerThread, std::this_thread::get_id());

    bool before = false;
    source->getFullScreenImage(9, shared, [&](int32_t code, const VQLPhotoPtr&, PhotoImageObject) {
        EXPECT_EQ(code, 9);
        before = true;
    });
    EXPECT_TRUE(before);

    // The held image straight into a page, turned by the photo's rotation.
    auto other = std::make_shared<app_testing::RecordingPhotoPageView>();
    source->setFullScreenImage(shared, other);
    ASSERT_EQ(other->count("setImage"), 1u);
    EXPECT_EQ(other->calls("setImage")[0].arguments,
              (std::vector<fw::Value>{fw::Value(fw::Array{fw::Value(64), fw::Value(48), fw::Value(6)}), fw::Value(0)}));
}

// A viewer page by index asks with the index as request code and the
// full-screen fetch hands that code on.
TEST_F(DataSourceTest, AViewerPageByIndexFetchesWithItsIndex)
{
    shell_->cloudPCConnectionStatus_ = 2;
    VQLPhotoPtr photo = cloud("v");
    photo->setRotation(3);
    cacheThumbnail(photo, blank(40, 30));
    auto source = VQLPhotoDataSource::init();
    source->setImages(VQLPhotoDataSource::PhotoList{cloud("u"), photo});
    auto page = std::make_shared<app_testing::RecordingPhotoPageView>();
    std::atomic<int32_t> code{-1};
    source->imageAtIndex(1, page, [&](int32_t answered, const VQLPhotoPtr&, PhotoImageObject) { code = answered; });
    ASSERT_TRUE(loop_.drainUntil([&] { return downloads_->count("downloadURL") == 1; }));
    EXPECT_EQ(page->calls("setImage")[0].arguments[0],
              fw::Value(fw::Array{fw::Value(40), fw::Value(30), fw::Value(3)}));
    std::thread([&] { downloads_->answerDownload("cache-v", jpeg("v.jpg", 64, 48)); }).join();
    EXPECT_EQ(code.load(), 1);
}

// A network that may not be used is reported with the connection-lost
// alert before the image is delivered anyway.
TEST_F(DataSourceTest, AResizeResultOnAnUnusableNetworkAlertsThenDelivers)
{
    auto source = VQLPhotoDataSource::init();
    for (int32_t network : {1, 3}) {
        shell_->clear();
        shell_->networkStatus_ = network;
        std::vector<std::string> order;
        source->imageResizeDidFinish(4, cloud("a"), std::make_shared<fw::ui::Image>(blank(2, 2)),
                                     [&](int32_t code, const VQLPhotoPtr&, PhotoImageObject image) {
                                         EXPECT_EQ(code, 4);
                                         EXPECT_TRUE(std::holds_alternative<std::shared_ptr<fw::ui::Image>>(image));
                                         order.push_back("callback " + std::to_string(shell_->calls().size()));
                                     });
        EXPECT_EQ(shell_->count("showYourConnectionIsLost"), network < 2 ? 1u : 0u);
        EXPECT_EQ(order, (std::vector<std::string>{network < 2 ? "callback 1" : "callback 0"}));
    }
}

// A URL's image is read off the main thread only, and only from a file or
// the local service.
TEST_F(DataSourceTest, URLImagesAreNeverReadOnTheMainThread)
{
    const fw::URL file = fw::URL::fileURL(jpeg("u.jpg", 24, 16));
    EXPECT_FALSE(VQLPhotoDataSource::imageWithURLString(file));
    std::optional<fw::ui::Image> read;
    std::optional<fw::ui::Image> elsewhere;
    std::thread([&] {
        read = VQLPhotoDataSource::imageWithURLString(file);
        elsewhere = VQLPhotoDataSource::imageWithURLString(fw::URL::fromString("http://127.0.0.1:9/u.jpg"));
    }).join();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixelWidth(), 24u);
    EXPECT_FALSE(elsewhere);
}

} // namespace
} // namespace vql_photo_data_source_test
