// The viewer over 100,000 camera-roll items (60 files of 12 megapixels in
// the library folder, each item one of them): 1,000 swipes one page forward,
// each timed on the main thread from the offset's change until the landing
// page shows its thumbnail (pages made and unloaded, thumbnails handed
// over), with the pages alive counted after each; then the landing pages'
// full-screen pictures (the viewer's resize operation and upright drawing,
// long side 1280) beside `vipsthumbnail --size 1280` of the same files.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_views.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "image_fixtures.h"
#include "orientation.h"
#include "photo_fixtures.h"
#include "recording_app_shell_view.h"
#include "recording_cast_manager_view.h"
#include "recording_download_manager_view.h"
#include "recording_share_manager_view.h"
#include "recording_slideshow_manager_view.h"
#include "test_support.h"
#include "viewer_photo_source.h"
#include "vql_photo_data_source.h"
#include "vql_photo_manager.h"
#include "vql_photo_viewer_view_controller.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

// Items share files by index modulo kFiles, so items 0, 60 and 120 are the same photo on disk. The
// count must stay above kSwipes, because the last swipe lands on page kSwipes itself.
constexpr int kItems = 100000;
constexpr int kSwipes = 1000;
constexpr int kFiles = 60;
constexpr int kPictures = 6;
constexpr int kRounds = 5;
constexpr const char* kPath = "viewer/page-swipe vipsthumbnail";

using Clock = std::chrono::steady_clock;

using Pixels = zaz_bench::VipsSize;

// Takes its values by copy because it sorts them. The index is q times the size, held to the last
// element: of 1,000 values 0.9 gives index 900, and 1.0 gives 1000, held to 999, the maximum. The
// vector must not be empty.
double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main()
{
    if (!zaz_bench::Wanted(kPath)) {
        return 0;
    }
    if (!zaz_bench::Spawn({"vipsthumbnail", "--vips-version"})) {
        printf("%-52s skipped: vipsthumbnail is not installed\n", kPath);
        return 0;
    }
    // Declared before the loop and the fixture so that it is destroyed after them.
    fw::testing::TempAppRoot root;
    fw::testing::MainLoop loop;
    auto shell = std::make_shared<app_testing::RecordingAppShellView>();
    shell->networkStatus_ = 3;
    shell->cloudPCConnectionStatus_ = 2;
    AppViews::installAppShell(shell);
    AppViews::installCastManager(std::make_shared<app_testing::RecordingCastManagerView>());
    AppViews::installDownloadManager(std::make_shared<app_testing::RecordingDownloadManagerView>());
    AppViews::installSlideshowManager(std::make_shared<app_testing::RecordingSlideshowManagerView>());
    AppViews::installShareManager(std::make_shared<app_testing::RecordingShareManagerView>());
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{375, 667}, 2.0);

    fw::testing::PhotoLibraryFixture fixture(root);
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
    std::vector<std::string> pictures;
    for (int i = 0; i < kPictures; i++) {
        pictures.push_back(zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92));
    }
    const std::vector<std::string> files = fixture.addNumberedFiles(kFiles, pictures);
    fixture.rescan();
    std::optional<std::vector<fw::assets::AssetPtr>> listed =
        fw::testing::PhotoLibraryFixture::photoAssets(fixture.library(), 600);
    // The modulo below and the loops over kFiles index the list without a check of their own, so
    // the exact count is settled here.
    zaz_bench::Require(listed && listed->size() == kFiles, "the library lists every photo");
    // Refers into `listed`, which must stay unchanged until the end of main.
    const std::vector<fw::assets::AssetPtr>& assets = *listed;
    std::vector<VQLPhotoPtr> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; i++) {
        VQLPhotoPtr photo = app_testing::cameraRollPhoto(assets[size_t(i % kFiles)]);
        photo->setDownloadStatus(3);
        items.push_back(std::move(photo));
    }
    std::shared_ptr<VQLPhotoDataSource> dataSource = VQLPhotoDataSource::init();
    dataSource->setImages(items);

    auto window = fw::ui::create<fw::ui::Window>();
    auto nav = fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    std::shared_ptr<VQLPhotoViewerViewController> viewer = VQLPhotoViewerViewController::initWithDataSource(dataSource, 0);
    nav->pushViewController(viewer, false);
    loop.drain();

    // A page that is not alive is an empty slot, so the bounds and the slot are tested before the
    // image view is touched.
    auto pageShows = [&](int32_t index) {
        const auto& slots = viewer->photoViews();
        return index < int32_t(slots.size()) && slots[size_t(index)] && slots[size_t(index)]->imageView()->image();
    };
    // Main-thread work only: the waits for the queues' answers are not counted.
    auto runMainUntil = [&](int32_t index) {
        // Adds up only the time inside drain. Running out of the 30 seconds returns just as
        // success does, so a caller that must tell them apart asks pageShows again.
        double seconds = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            const Clock::time_point start = Clock::now();
            loop.drain();
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            if (pageShows(index) || Clock::now() > deadline) {
                return seconds;
            }
            // The sleep falls between two timed spans and gives the background queues time to
            // deliver.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    // Page 0 is brought up first so that its loading is not charged to the first swipe.
    runMainUntil(0);
    const double width = viewer->scrollView()->frame().width();
    std::vector<double> swipes;
    size_t mostPages = 0;
    for (int32_t page = 1; page <= kSwipes; page++) {
        const Clock::time_point start = Clock::now();
        // The offset change is timed on its own because whatever it does directly on this thread
        // happens before the first drain.
        viewer->scrollView()->setContentOffset(fw::ui::Point{page * width, 0});
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += runMainUntil(page);
        zaz_bench::Require(pageShows(page), "the landing page shows its thumbnail");
        swipes.push_back(seconds);
        size_t alive = 0;
        for (const auto& slot : viewer->photoViews()) {
            alive += slot ? 1 : 0;
        }
        mostPages = std::max(mostPages, alive);
    }
    printf("%-52s main thread per swipe median %.3f ms, p90 %.3f ms, max %.3f ms; at most %zu pages alive\n", kPath,
           zaz_bench::Median(swipes) * 1e3, percentile(swipes, 0.9) * 1e3, percentile(swipes, 1.0) * 1e3, mostPages);
    // Puts the swipe result out before the long picture runs, so it is not left in the buffer if
    // one of them ends the program.
    fflush(stdout);
    // Loads still queued for the swiped pages would compete with the picture timing for the
    // processor.
    viewer->operationQueue()->cancelAllOperations();

    // The landing pages' pictures: one per file, through the viewer's own
    // load and upright drawing.
    std::vector<std::string> vips = {"vipsthumbnail", "--size", "1280", "-o", "%s_vips.v"};
    // vipsthumbnail replaces %s with the input's name without its extension, so a.jpg gives
    // a_vips.v beside it, a name the check builds again.
    vips.insert(vips.end(), files.begin(), files.end());
    zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed");
    // Sized once up front: each callback writes only its own element, so the vector needs no lock.
    std::vector<Pixels> made(kFiles);
    std::shared_ptr<ViewerPhotoSource> source = ViewerPhotoSource::shared();
    // The callbacks hold `done` by reference, so this must not return before all kFiles of them
    // have counted themselves.
    auto ours = [&] {
        std::atomic<int> done{0};
        for (int i = 0; i < kFiles; i++) {
            auto operation = source->makeResizeOperation(
                i, items[size_t(i)], [&made, &done](int32_t code, const VQLPhotoPtr& photo, PhotoImageObject image) {
                    // Anything but a still image, or a null one, leaves an empty size, which the
                    // check rejects.
                    const auto* still = std::get_if<std::shared_ptr<fw::ui::Image>>(&image);
                    std::optional<fw::ui::Image> upright =
                        still && *still ? getCorrectRotationByType(photo, **still) : std::nullopt;
                    made[size_t(code)] = upright ? Pixels{upright->pixelWidth(), upright->pixelHeight()} : Pixels{};
                    // Counted after the size is stored, so whoever sees the full count also sees
                    // every size.
                    done.fetch_add(1);
                });
            operation->start();
        }
        while (done.load() < kFiles) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    auto check = [&] {
        for (int i = 0; i < kFiles; i++) {
            // The name comes from the asset, not from `files`, so the library may list the files
            // in any order.
            const std::string file = fixture.path(assets[size_t(i)]->defaultRepresentation().filename());
            const Pixels reference =
                zaz_bench::VipsFileSize(zaz::test::ReadFile(file.substr(0, file.rfind('.')) + "_vips.v"));
            // Two empty sizes would compare equal, hence the test for zero. A 4000 by 3000 picture
            // should come out as 1280 by 960 on both sides.
            zaz_bench::Require(made[size_t(i)].width != 0 && made[size_t(i)] == reference, "full-screen sizes");
        }
    };
    // An untimed run fills `made`, which the check reads; the vips files are already there from
    // the call above.
    ours();
    check();
    zaz_bench::CompareTurns(
        stdout, kPath, kRounds, kFiles, "picture", ours,
        [&] { zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed"); }, {}, check);

    // The pop's queued work is drained while `viewer` still holds the controller; only then is it
    // released and the shared state reset.
    nav->popViewController(false);
    loop.drain();
    viewer = nullptr;
    VQLPhotoManager::resetForTesting();
    fw::ui::Screen::main().setBoundsForTesting(std::nullopt, std::nullopt);
    AppViews::resetForTesting();
    return 0;
}
