// A content screen shown in a navigation controller over the real photo
// model, with the recorders of the views it reaches (photo facade,
// catalogue, cast, share, e-mail share, viewer, slideshow) and the driver's
// gestures the tests of the screen base use.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "content_screen_probe.h"
#include "fake_app_facade.h"
#include "fw_assets_testing.h"
#include "fw_ui_sheet.h"
#include "manager_views.h"
#include "recording_cast_manager_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_email_share_manager_view.h"
#include "recording_photo_manager_view.h"
#include "recording_share_manager_view.h"
#include "recording_slideshow_manager_view.h"
#include "recording_viewer_factory.h"
#include "vq_alert_view.h"
#include "vql_loading_activity_alert.h"
#include "photo_fixtures.h"
#include "vql_photo.h"

namespace browse_test {

using app_testing::ContentScreenProbe;

inline std::shared_ptr<VQLPhoto> photoFrom(int32_t source, const std::string& id)
{
    auto photo = std::make_shared<VQLPhoto>();
    photo->setSourceType(source);
    photo->setFileFormat(std::string("jpg"));
    photo->setObjectID(id);
    photo->setTitle(id);
    return photo;
}

// A cloud item (source 1) of the format and size, downloaded or not.
inline std::shared_ptr<VQLPhoto> cloudItem(const std::string& id, int32_t status, const char* format = "jpg",
                                           uint64_t size = 1000)
{
    auto photo = photoFrom(1, id);
    photo->setFileFormat(std::string(format));
    photo->setDownloadStatus(status);
    photo->setFileSize(size);
    return photo;
}

// An item's title in the navigation bar, or "<none>".
inline std::string titleOf(const std::shared_ptr<fw::ui::BarButtonItem>& item)
{
    return item ? item->title().value_or("<untitled>") : "<none>";
}

// The catalogue was refreshed at 100: a screen that has not loaded since
// loads once.
struct RefreshedCatalogue : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double time, int32_t) override { return time < kStamp; }
    static constexpr double kStamp = 100;
};
// An ordinary album's photos answer albumPhotos.
struct RefreshedPhotos : app_testing::RecordingPhotoManagerView {
    double getRefreshTimeForSyncFeature(int32_t) override { return RefreshedCatalogue::kStamp; }
    using app_testing::RecordingPhotoManagerView::getPhotosInAlbum;
    std::optional<PhotoList> getPhotosInAlbum(const std::shared_ptr<VQLAlbum>& album) override
    {
        record("getPhotosInAlbum", {fw::Value(album ? album->collectionID.value_or("") : "")});
        return albumPhotos;
    }
    PhotoList albumPhotos;
};

class ContentScreenFixture : public BrowseTest {
protected:
    void SetUp() override
    {
        BrowseTest::SetUp();
        AppViews::installPhotoManager(photos_);
        AppViews::installCloudPhotoManager(catalogue_);
        // A PC is assigned: no no-cloud-PC bar unless a test takes it away.
        facade_->setMediaServer(std::make_shared<VQDevice>());
        AppViews::installFacade(facade_);
        AppViews::installCastManager(cast_);
        AppViews::installShareManager(share_);
        AppViews::installEmailShareManager(email_);
        AppViews::installViewers(viewers_);
        AppViews::installSlideshowManager(slideshow_);
        VQAlertView::resetForTesting();
        VQLLoadingActivityAlert::resetForTesting();
        shell_->networkStatus_ = 3;
        shell_->canUseMobileNetwork_ = true;
        shell_->cloudPCConnectionStatus_ = 2;
    }
    void TearDown() override
    {
        // Animated pushes end, so no transition outlives the test.
        driver_.advance(1.0);
        if (probe_) {
            probe_->releaseLoads();
            loop_.drainUntil([&] { return !probe_->isLoading(); });
        }
        VQLLoadingActivityAlert::resetForTesting();
        VQAlertView::resetForTesting();
        BrowseTest::TearDown();
    }
    // A new screen showing the items, pushed and loaded.
    void show(std::vector<ContentItem> items)
    {
        if (probe_) {
            loop_.drainUntil([&] { return !probe_->isLoading(); });
        }
        probe_ = ContentScreenProbe::make();
        probe_->navigationTitle = "Photos";
        probe_->script(std::move(items));
        nav_ = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
        window_->setRootViewController(nav_);
        driver_.settle();
        nav_->pushViewController(probe_, false);
        driver_.settle();
        ASSERT_TRUE(loop_.drainUntil([&] { return !probe_->isLoading(); }));
        driver_.settle();
    }
    std::shared_ptr<fw::ui::BarButtonItem> right(size_t index = 0)
    {
        const auto& items = probe_->navigationItem()->rightBarButtonItems();
        return index < items.size() ? items[index] : nullptr;
    }
    std::shared_ptr<fw::ui::BarButtonItem> left() { return probe_->navigationItem()->leftBarButtonItem(); }
    void tapItems(std::initializer_list<size_t> items)
    {
        for (size_t item : items) {
            ASSERT_TRUE(driver_.tapItem(probe_->collectionView(), fw::ui::IndexPath::forItem(item, 0))) << item;
        }
    }
    void tapSelect()
    {
        ASSERT_EQ(titleOf(right()), text("STRING_SELECT"));
        ASSERT_TRUE(driver_.tap(right()));
    }
    // The more button tapped and its sheet in place.
    void openMore()
    {
        ASSERT_TRUE(driver_.tap(probe_->moreButtonItem->customView()));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }
    // The tool bar's share button tapped and its menu in place.
    void openShare()
    {
        ASSERT_TRUE(probe_->shareBarButtonItem->isEnabled());
        ASSERT_TRUE(driver_.tap(probe_->shareBarButtonItem->customView()));
        driver_.advance(fw::ui::kSheetTransitionSeconds);
    }
    // A sheet's button by index, and the sheet gone.
    void chooseSheet(size_t index)
    {
        ASSERT_TRUE(driver_.chooseSheetButtonAtIndex(index));
        driver_.advance(0.5);
    }
    // Photos of the device's camera roll, from pictures of the test's own
    // library.
    std::vector<std::shared_ptr<VQLPhoto>> cameraRollItems(size_t count)
    {
        if (!library_) {
            library_ = std::make_unique<fw::testing::PhotoLibraryFixture>(appRoot_);
        }
        const size_t first = libraryPictures_;
        for (size_t i = 0; i < count; ++i) {
            library_->addJpeg("IMG_" + std::to_string(first + i) + ".JPG");
        }
        libraryPictures_ += count;
        library_->rescan();
        std::vector<std::shared_ptr<VQLPhoto>> photos;
        bool ended = false;
        library_->library()->enumerateGroups(
            fw::assets::kGroupSavedPhotos,
            [&](const fw::assets::GroupPtr& group, bool*) {
                if (!group) {
                    ended = true;
                    return;
                }
                group->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t index, bool*) {
                    if (asset && index >= first) {
                        photos.push_back(app_testing::cameraRollPhoto(asset));
                    }
                });
            },
            [&](const fw::ErrorPtr&) { ended = true; });
        EXPECT_TRUE(loop_.drainUntil([&] { return ended; }));
        EXPECT_EQ(photos.size(), count);
        return photos;
    }
    // The busy alert (waiting or share-download progress) on screen.
    bool busyAlertShown() const
    {
        auto alert = VQLLoadingActivityAlert::currentAlert();
        return alert && alert->isVisible();
    }
    std::vector<std::string> sheetButtons()
    {
        std::vector<std::string> titles;
        auto sheet = probe_->openActionSheet();
        for (int64_t i = 0; sheet && i < sheet->numberOfButtons(); ++i) {
            titles.push_back(sheet->buttonTitleAtIndex(i).value_or(""));
        }
        return titles;
    }

    std::shared_ptr<RefreshedPhotos> photos_ = std::make_shared<RefreshedPhotos>();
    std::shared_ptr<RefreshedCatalogue> catalogue_ = std::make_shared<RefreshedCatalogue>();
    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
    std::shared_ptr<app_testing::RecordingCastManagerView> cast_ =
        std::make_shared<app_testing::RecordingCastManagerView>();
    std::shared_ptr<app_testing::RecordingShareManagerView> share_ =
        std::make_shared<app_testing::RecordingShareManagerView>();
    std::shared_ptr<app_testing::RecordingEmailShareManagerView> email_ =
        std::make_shared<app_testing::RecordingEmailShareManagerView>();
    std::shared_ptr<app_testing::RecordingViewerFactory> viewers_ =
        std::make_shared<app_testing::RecordingViewerFactory>();
    std::shared_ptr<app_testing::RecordingSlideshowManagerView> slideshow_ =
        std::make_shared<app_testing::RecordingSlideshowManagerView>();
    std::shared_ptr<ContentScreenProbe> probe_;
    std::shared_ptr<fw::ui::NavigationController> nav_;
    std::unique_ptr<fw::testing::PhotoLibraryFixture> library_;
    size_t libraryPictures_ = 0;
};

} // namespace browse_test
