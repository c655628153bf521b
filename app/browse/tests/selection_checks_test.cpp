// The selection expanded into photos with its count, and the network and PC
// checks with the alert each failure shows.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browse_fixture.h"
#include "call_log.h"
#include "content_screen_probe.h"
#include "recording_photo_manager_view.h"
#include "vq_alert_view.h"
#include "vql_photo.h"

namespace browse_test {
namespace {

using app_testing::ContentScreenProbe;

// A cloud photo (type 3) or a cloud video (type 4), told by its format.
std::shared_ptr<VQLPhoto> photoOfType(int32_t type, const std::string& id)
{
    auto photo = std::make_shared<VQLPhoto>();
    photo->setFileFormat(type == 4 ? "mp4" : "jpg");
    photo->setObjectID(id);
    EXPECT_EQ(photo->type(), type);
    return photo;
}

std::shared_ptr<VQLAlbum> albumOf(int32_t type, const std::string& id, int32_t items, int32_t videos)
{
    auto album = std::make_shared<VQLAlbum>();
    album->albumType = type;
    album->collectionID = id;
    album->itemCount = items;
    album->videoCount = videos;
    album->shareAccount = "alice@example.com";
    return album;
}

// Answers an ordinary album's photos from the test's table.
struct AlbumPhotos : app_testing::RecordingPhotoManagerView {
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        record("getPhotosInAlbum", {fw::Value(album->collectionID.value_or(""))});
        return albumPhotos;
    }
    PhotoList albumPhotos;
};

class SelectionChecksTest : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        AppViews::installPhotoManager(photos_);
        VQAlertView::resetForTesting();
        probe_ = ContentScreenProbe::make();
    }
    void TearDown() override
    {
        VQAlertView::resetForTesting();
        BrowseTest::TearDown();
    }
    std::shared_ptr<AlbumPhotos> photos_ = std::make_shared<AlbumPhotos>();
    std::shared_ptr<ContentScreenProbe> probe_;
};

// Cloud videos are left out for an e-mail album share only, from albums
// too; a shared-with-me album is read with its account, a shared-by-me one
// by its id; ordinary albums are counted from their stored counts.
TEST_F(SelectionChecksTest, SelectionExpandsIntoPhotosByShareKind)
{
    photos_->albumPhotos = {photoOfType(3, "a1"), photoOfType(4, "v1"), photoOfType(4, "v2"), photoOfType(4, "v3"),
                            photoOfType(3, "a2")};
    photos_->sharedAlbumPhotos["swm"] = {photoOfType(3, "w1"), photoOfType(3, "w2")};
    photos_->sharedAlbumPhotos["sbm"] = {photoOfType(3, "b1")};
    probe_->selectedArray = {albumOf(2, "pc-album", 5, 3), photoOfType(4, "cloud-video"), albumOf(6, "swm", 0, 0),
                             albumOf(7, "sbm", 0, 0)};
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& p : probe_->getSelectedPhotoList()) {
            out.push_back(p->objectID().value_or(""));
        }
        return out;
    };
    probe_->shareToType = 0;
    EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "a2", "w1", "w2", "b1"}));
    EXPECT_EQ(probe_->getSelectPhotosCount(), 5);
    probe_->shareToType = 1;
    EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "v1", "v2", "v3", "a2", "cloud-video", "w1", "w2", "b1"}));
    EXPECT_EQ(probe_->getSelectPhotosCount(), 9);

    const std::vector<app_testing::Call> swm = photos_->calls("getPhotosInSWMAlbum");
    ASSERT_FALSE(swm.empty());
    EXPECT_EQ(swm[0].arguments, (std::vector<fw::Value>{fw::Value("swm"), fw::Value("alice@example.com")}));
    const std::vector<app_testing::Call> sbm = photos_->calls("getPhotosInSBMAlbum");
    ASSERT_FALSE(sbm.empty());
    EXPECT_EQ(sbm[0].arguments, (std::vector<fw::Value>{fw::Value("sbm")}));
    EXPECT_EQ(photos_->count("getPhotosInAlbum"), 2u); // the lists only, never the counts
}

// Mobile network not allowed: the network alert, told apart as the screen's
// own; no PC: the cannot-connect alert; usable network and PC online: go on.
TEST_F(SelectionChecksTest, NetworkAndPCChecksAlertOnFailure)
{
    shell_->networkStatus_ = 1;
    shell_->cloudPCConnectionStatus_ = 2;
    EXPECT_FALSE(probe_->checkNetworkAndCloudPCStatus());
    driver_.advance(1.0);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_YOU_HAVE_USE_MOBILE_NETWORK")));
    ASSERT_TRUE(probe_->networkAlert());
    snapshot("network_alert.png");
    VQAlertView::resetForTesting();

    shell_->networkStatus_ = 3;
    shell_->cloudPCConnectionStatus_ = 1;
    EXPECT_FALSE(probe_->checkNetworkAndCloudPCStatus());
    driver_.advance(1.0);
    EXPECT_TRUE(driver_.alertWindowShowing(text("STRING_CANT_CONNECT_TO_YOUR_PC")));
    VQAlertView::resetForTesting();

    shell_->networkStatus_ = 2;
    shell_->cloudPCConnectionStatus_ = 2;
    EXPECT_TRUE(probe_->checkNetworkAndCloudPCStatus());
    driver_.advance(1.0);
    EXPECT_TRUE(driver_.visibleAlertWindows().empty());
}

// Called from another thread, an alerting check refuses and shows nothing.
TEST_F(SelectionChecksTest, AlertingChecksOffTheMainThreadAreRefused)
{
    shell_->networkStatus_ = 0;
    bool answer = true;
    std::thread worker([&] { answer = probe_->getNetworkStatus(); });
    worker.join();
    driver_.advance(1.0);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(driver_.visibleAlertWindows().empty());
    EXPECT_NE(app_log::textForTesting().find("getNetworkStatus called off the main thread"), std::string::npos);
}

} // namespace
} // namespace browse_test
