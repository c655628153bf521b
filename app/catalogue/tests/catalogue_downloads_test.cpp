#include <gtest/gtest.h>

#include <limits>

#include "fw_dispatch_testing.h"
#include "merge_test_support.h"
#include "recording_app_shell_view.h"

namespace catalogue_downloads_test {
namespace {

using fw::Value;
using merge_test::Text;

class CatalogueDownloadsTest : public merge_test::MergeFixture {
protected:
    void SetUp() override
    {
        MergeFixture::SetUp();
        shell_ = std::make_shared<app_testing::RecordingAppShellView>();
        AppViews::installAppShell(shell_);
    }
    void row(const std::string& id, int32_t status)
    {
        exec("INSERT INTO VQLPHOTO (OBJECT_ID, DOWNLOAD_STATUS, TYPE, DATE_TIME, TITLE) VALUES (?, ?, 1, 1, ?)",
             {Value(id), Value(status), Value(id)});
    }
    static VQLPhotoPtr photo(const std::string& id, uint64_t size)
    {
        auto p = VQLPhoto::init();
        p->setObjectID(id);
        p->setFileSize(size);
        p->setRemoteURL(fw::URL::fromString("http://pc/" + id));
        return p;
    }
    void queue(const std::string& id, int32_t priority, int32_t status)
    {
        auto item = std::make_shared<VQDownloadItem>();
        item->objectId = id;
        item->priority = priority;
        item->status = status;
        item->progress = 40;
        downloads_->queueItem(item);
    }
    static std::vector<std::string> described(const std::vector<VQLPhotoPtr>& photos)
    {
        std::vector<std::string> out;
        for (const auto& p : photos) {
            out.push_back(p->objectID().value_or("?") + ":" + std::to_string(p->downloadStatus()));
        }
        return out;
    }
    fw::testing::MainLoop loop_;
    std::shared_ptr<app_testing::RecordingAppShellView> shell_;
};

// Each photo is tested alone against the space free at that moment: the
// first that does not fit shows one alert on the main queue and ends the
// loop, the ones before it stay queued; a photo of size 0 is queued untested
// and a downloaded one skipped.
TEST_F(CatalogueDownloadsTest, QueueingStopsAtThePhotoThatDoesNotFit)
{
    const uint64_t tooLarge = std::numeric_limits<uint64_t>::max();
    for (const char* id : {"A", "B", "C", "Z", "D"}) {
        row(id, 0);
    }
    auto downloaded = photo("D", 1);
    downloaded->setDownloadStatus(3);
    auto a = photo("A", 1);
    auto b = photo("B", tooLarge);
    catalogue()->downloadPhotos({downloaded, photo("Z", 0), a, b, photo("C", 1)}, false);
    EXPECT_EQ(shell_->count("showNoFreeSpace"), 0u) << "shown on the main queue, after the call";
    loop_.drain();
    EXPECT_EQ(shell_->count("showNoFreeSpace"), 1u);
    EXPECT_EQ(column("SELECT OBJECT_ID FROM VQLPHOTO WHERE DOWNLOAD_STATUS=1 ORDER BY OBJECT_ID"),
              (std::vector<Text>{"A", "Z"}));
    EXPECT_EQ(a->downloadStatus(), 1);
    EXPECT_EQ(b->downloadStatus(), 0);
    auto requests = downloads_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].objectId, "Z");
    EXPECT_EQ(requests[1].objectId, "A");
    EXPECT_EQ(requests[1].url, Text("http://pc/A"));
    EXPECT_TRUE(requests[1].offline);
    EXPECT_EQ(requests[1].priority, -4);
    EXPECT_FALSE(requests[1].fileName);
    EXPECT_FALSE(requests[1].extraHeader);

    catalogue()->downloadPhotos({photo("C", 1)}, true);
    EXPECT_EQ(downloads_->requests().back().priority, 4);
}

// The listed photos follow the queue's entries, low priority first, one per
// entry not cancelled, with the entry's live status; a downloaded row
// without entry is not listed; the downloading list keeps only low-priority
// entries that are not complete.
TEST_F(CatalogueDownloadsTest, ListsFollowTheQueuesEntries)
{
    for (const char* id : {"both", "failed", "paused", "cancelled", "complete"}) {
        row(id, 1);
    }
    row("kept", 3);
    queue("both", -4, 3);
    queue("failed", -4, 2);
    queue("paused", -4, 5);
    queue("cancelled", -4, 4);
    queue("complete", -4, 1);
    queue("both", 4, 0);
    EXPECT_EQ(described(catalogue()->getDownloadedPhotos()),
              (std::vector<std::string>{"both:1", "failed:0", "paused:1", "complete:3", "both:1"}));
    EXPECT_EQ(described(catalogue()->getDownloadingPhotos()),
              (std::vector<std::string>{"both:1", "failed:0", "paused:1"}));
    EXPECT_EQ(catalogue()->getDownloadedPhotos().front()->downloadProgress(), 40);
}

// Cancelling and dropping copies reset the rows and hand the same ids to the
// queue; dropping every copy also clears the rows only the catalogue knows.
TEST_F(CatalogueDownloadsTest, CancellingAndDroppingCopies)
{
    row("a", 1);
    exec("UPDATE VQLPHOTO SET LOCAL_URL='file:///dl/a'");
    catalogue()->cancelDownloadForPhotos({photo("a", 1)});
    EXPECT_EQ(column("SELECT DOWNLOAD_STATUS FROM VQLPHOTO"), std::vector<Text>{"0"});
    EXPECT_EQ(downloads_->count("cancelDownloadForObjectIds"), 1u);
    catalogue()->removeCacheForPhotos({});
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 0u);
    catalogue()->removeCacheForPhotos({photo("a", 1)});
    EXPECT_EQ(column("SELECT LOCAL_URL FROM VQLPHOTO"), std::vector<Text>{""});
    EXPECT_EQ(downloads_->count("deleteFileByObjectIds"), 1u);

    exec("INSERT INTO VQLPHOTO (OBJECT_ID, DOWNLOAD_STATUS, COMP_ID, TYPE) VALUES ('s', 3, '9', 1)");
    catalogue()->removeAllCaches();
    EXPECT_EQ(column("SELECT DOWNLOAD_STATUS FROM VQLPHOTO WHERE OBJECT_ID='s'"), std::vector<Text>{"0"});
    ASSERT_EQ(downloads_->calls("removeAllCache").size(), 1u);
    EXPECT_TRUE(downloads_->calls("removeAllCache")[0].arguments.at(0).boolValue());
    EXPECT_GT(catalogue()->getFreeDiskSpace(), 0u);
}

} // namespace
} // namespace catalogue_downloads_test
