// What the Photos tab benchmarks share: a library folder of 12-megapixel
// camera-roll JPEGs, the tab's list of them through a photo manager whose
// thumbnails come from the photo facade itself, and a tall or phone-sized
// screen with the application shell in place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "image_fixtures.h"
#include "photo_fixtures.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "recording_photo_manager_view.h"
#include "vql_all_photo_view_controller.h"
#include "vql_photo_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace grid_bench {

// Distinct pictures; the other files are copies of them.
constexpr int kPictures = 6;

// The catalogue was refreshed: a screen that never loaded loads.
struct Refreshed : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double time, int32_t) override { return time < 1; }
};

// The Photos tab's list is `photos`, in one page; thumbnails come from the
// photo facade itself. Counts the cells configured (each asks the cache
// first, on the main thread).
struct LibraryPhotos : app_testing::RecordingPhotoManagerView {
    // `items` camera-roll photos, each one of the assets in turn.
    static std::shared_ptr<LibraryPhotos> cycling(const std::vector<fw::assets::AssetPtr>& assets, int items)
    {
        auto listing = std::make_shared<LibraryPhotos>();
        listing->photos.reserve(size_t(items));
        for (int i = 0; i < items; i++) {
            listing->photos.push_back(app_testing::cameraRollPhoto(assets[size_t(i) % assets.size()]));
        }
        return listing;
    }
    void getAllPhotosSortBy(int32_t, bool, const std::optional<std::string>&, const std::optional<std::string>&,
                            const PhotoBatchCallback& completion) override
    {
        PhotoList page = photos;
        bool stop = true;
        completion(&page, 1, &stop);
    }
    double getRefreshTimeForSyncFeature(int32_t) override { return 1; }
    std::optional<DateFilterList> getAllPhotoDateFilters() override { return DateFilterList{}; }
    std::shared_ptr<fw::ui::Image> getCachedThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo) override
    {
        configured++;
        return facade->getCachedThumbnailByPhoto(photo);
    }
    void getThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                             const ThumbnailRequestCallback& completion) override
    {
        facade->getThumbnailByPhoto(photo, requestCode, completion);
    }
    PhotoList photos;
    int64_t configured = 0;
    std::shared_ptr<VQLPhotoManager> facade = VQLPhotoManager::defaultPhotoManager();
};

// `files` camera-roll JPEGs of 4000 x 3000 (IMG_1000.JPG, ...) in the
// library folder, scanned; their assets in the library's order and their
// paths in the same order.
struct CameraRoll {
    CameraRoll(fw::testing::PhotoLibraryFixture& fixture, int files)
    {
        fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
        std::vector<std::string> pictures;
        for (int i = 0; i < kPictures; i++) {
            pictures.push_back(zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92));
        }
        fixture.addNumberedFiles(size_t(files), pictures);
        fixture.rescan();
        std::optional<std::vector<fw::assets::AssetPtr>> listed =
            fw::testing::PhotoLibraryFixture::photoAssets(fixture.library(), 600);
        zaz_bench::Require(listed && listed->size() == size_t(files), "the library lists every photo");
        assets = *listed;
        for (const fw::assets::AssetPtr& asset : assets) {
            paths.push_back(fixture.path(asset->defaultRepresentation().filename()));
        }
    }
    std::vector<fw::assets::AssetPtr> assets;
    std::vector<std::string> paths;
};

// The application shell, the catalogue and `photos` installed, and a key
// window over a screen of `size` points at twice the pixels; undone when it
// goes.
class TabStage {
public:
    TabStage(fw::ui::Size size, std::shared_ptr<LibraryPhotos> photos) : photos_(std::move(photos))
    {
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        fw::ui::Screen::main().setBoundsForTesting(size, 2);
        AppViews::installAppShell(std::make_shared<app_testing::RecordingAppShellView>());
        AppViews::installCloudPhotoManager(std::make_shared<Refreshed>());
        AppViews::installPhotoManager(photos_);
        window_ = fw::ui::create<fw::ui::Window>();
        window_->setFrame(fw::ui::Screen::main().bounds());
        window_->makeKeyAndVisible();
    }
    ~TabStage()
    {
        window_->setRootViewController(nullptr);
        AppViews::resetForTesting();
        VQLPhotoManager::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        fw::ui::Screen::main().resetForTesting();
    }
    TabStage(const TabStage&) = delete;
    TabStage& operator=(const TabStage&) = delete;

    const std::shared_ptr<fw::ui::Window>& window() const { return window_; }

    // A new Photos tab as the window's root, inside its navigation.
    std::shared_ptr<VQLAllPhotoViewController> showTab()
    {
        std::shared_ptr<VQLAllPhotoViewController> tab = VQLAllPhotoViewController::make();
        window_->setRootViewController(fw::ui::NavigationController::initWithRootViewController(tab));
        return tab;
    }
    // The tab gone: a plain screen in its place.
    void leaveTab() { window_->setRootViewController(std::make_shared<fw::ui::ViewController>()); }

private:
    std::shared_ptr<LibraryPhotos> photos_;
    std::shared_ptr<fw::ui::Window> window_;
};

} // namespace grid_bench
