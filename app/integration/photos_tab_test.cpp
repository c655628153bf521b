// The Photos tab over the real catalogue, photo facade, client layer and
// engine: a photo seeded as the PC's metadata sync leaves it is listed once
// the user is signed in, and a tap on it reaches the viewer.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_engine_fixture.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "recording_viewer_factory.h"
#include "recording_vistrel_manager_view.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vq_ccd_manager.h"
#include "vql_all_photo_view_controller.h"
#include "vql_browse_content_screens.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo.h"
#include "vql_photo_data_source.h"
#include "vql_photo_manager.h"

namespace app_photos_tab_test {
namespace {

constexpr uint64_t kMediaServer = 0x5150;

class PhotosTabIntegrationTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        VQLBrowseContentScreens::install();
        AppViews::installViewers(viewers_);
        AppViews::installVistrelManager(backup_);
    }
    void TearDown() override
    {
        delegate_.reset();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQAlertView::resetForTesting();
        unlistMediaServerPc(kMediaServer);
        AppEngineFixture::TearDown();
    }

    std::shared_ptr<app_testing::RecordingViewerFactory> viewers_ =
        std::make_shared<app_testing::RecordingViewerFactory>();
    std::shared_ptr<app_testing::RecordingVistrelManagerView> backup_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
};

TEST_F(PhotosTabIntegrationTest, TheSeededCatalogueIsListedAndATapReachesTheViewer)
{
    launchSignedIn();
    ASSERT_EQ(seedPhoto({kMediaServer, "photo-1", "Trip", "IMG_0001", "thumbnail bytes"}), 0);
    // The user's PC is that media server: her device list says so, whenever
    // the set-up after the sign-in reads it.
    ASSERT_NO_FATAL_FAILURE(listMediaServerPc(kMediaServer));
    // The catalogue takes the seed in, as after the PC's metadata sync; the
    // user closes the first-run page and looks at the Photos tab.
    fw::uidriver::UiDriver driver;
    std::shared_ptr<VQLAllPhotoViewController> photosTab = refreshAndOpenPhotosTab(driver);
    ASSERT_TRUE(photosTab);
    auto nav = photosTab->navigationController();
    ASSERT_TRUE(nav);
    driver.settle();
    const auto listed = photosTab->photoList();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->objectID(), "photo-1");
    EXPECT_EQ(driver.visibleItems(photosTab->collectionView()).size(), 1u);
    driver.snapshotIfEnabled("integration_photos_tab.png");

    // The seed is a PC photo: the tap needs a usable network.
    network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
    // What the reachability notice runs.
    delegate_->checkNetworkStatus();
    ASSERT_GE(VQLGetNetworkStatus(), 2);
    ASSERT_TRUE(driver.tapItem(photosTab->collectionView(), fw::ui::IndexPath::forItem(0, 0)));
    // The viewer's push runs to its end.
    ASSERT_TRUE(until([&] { return !viewers_->viewers().empty() && !nav->isInTransition(); }))
        << app_log::textForTesting();
    ASSERT_EQ(viewers_->viewers().size(), 1u);
    const auto viewer = viewers_->viewers()[0];
    EXPECT_EQ(viewer->startIndex_, 0);
    ASSERT_TRUE(viewer->dataSource_ && viewer->dataSource_->images());
    ASSERT_EQ(viewer->dataSource_->images()->size(), 1u);
    EXPECT_EQ(viewer->dataSource_->images()->at(0)->objectID(), "photo-1");
}

} // namespace
} // namespace app_photos_tab_test
