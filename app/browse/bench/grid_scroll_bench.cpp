// The Photos tab over a catalogue of 100,000 camera-roll photos (60 files of
// 12 megapixels in the library folder, each photo one of them), scrolled
// from the middle through the user-interface driver one row per drag: the
// cells configured per second of main-thread time and the longest drag
// (thumbnails handed over on the main queue included; the goal is a frame,
// 16.7 ms). Then the grid's thumbnails of the 60 files, asked for on one
// serial queue as the screen does, beside `vipsthumbnail --size 256` making
// the same thumbnails from the same files, once their sizes agree.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "grid_bench_fixtures.h"
#include "manual_clock.h"
#include "test_support.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kItems = 100000;
constexpr int kFiles = 60;
constexpr int kDrags = 2000;
// One row of cells: 104 points.
constexpr double kRow = 104;
constexpr int kRounds = 5;
constexpr const char* kPath = "browse/grid-scroll 100k photos, 256 vipsthumbnail";

using Pixels = zaz_bench::VipsSize;

} // namespace

int main()
{
    if (!zaz_bench::WantedBesideVips(kPath)) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    const grid_bench::CameraRoll roll(fixture, kFiles);
    fw::testing::Screen screen;
    // The driver's drags move this clock, not real time.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop(&clock);
    const auto photos = grid_bench::LibraryPhotos::cycling(roll.assets, kItems);
    grid_bench::TabStage stage(fw::ui::Size{375, 667}, photos);
    fw::uidriver::UiDriver driver;

    std::shared_ptr<VQLAllPhotoViewController> tab = stage.showTab();
    driver.settle();
    auto listed = [&] {
        auto collection = tab->collectionView();
        return collection && !tab->isLoading() && !driver.visibleItems(collection).empty();
    };
    zaz_bench::Require(loop.drainUntil(listed, std::chrono::seconds(60)), "the tab lists the catalogue");
    std::shared_ptr<fw::ui::CollectionView> collection = tab->collectionView();
    zaz_bench::Require(collection->contentSize().height > kItems / 4 * kRow, "every photo has its place");
    collection->setContentOffset(fw::ui::Point{0, collection->contentSize().height / 2});
    driver.settle();

    const double from = collection->contentOffset().y;
    const int64_t before = photos->configured;
    double mainSeconds = 0;
    double longest = 0;
    for (int i = 0; i < kDrags; i++) {
        // A finger moving up one row: the next row comes into view.
        const double step = zaz_bench::Seconds([&] { driver.drag(collection, -kRow); });
        mainSeconds += step;
        longest = std::max(longest, step);
    }
    const int64_t configured = photos->configured - before;
    zaz_bench::Require(collection->contentOffset().y > from + kDrags * kRow / 2, "the drags scroll the grid");
    zaz_bench::Require(configured >= kDrags, "each row scrolled in configures its cells");
    printf("%-52s main thread %.0f cells configured/s over %d one-row drags, longest drag %.2f ms\n", kPath,
           double(configured) / mainSeconds, kDrags, longest * 1e3);
    fflush(stdout);
    // The thumbnails still asked for are dropped with the screen, once the
    // one being made lets it go.
    std::weak_ptr<VQLAllPhotoViewController> gone = tab;
    collection.reset();
    tab.reset();
    stage.leaveTab();
    zaz_bench::Require(loop.drainUntil([&] { return gone.expired(); }, std::chrono::seconds(10)),
                       "the tab goes when left");

    const std::vector<std::string> vips = zaz_bench::VipsThumbnailCommand(roll.paths, 256);
    zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed");
    std::vector<Pixels> made(kFiles);
    fw::dispatch::Queue queue = fw::dispatch::createSerial("bench.thumbnails");
    auto ours = [&] {
        std::atomic<int> done{0};
        for (int i = 0; i < kFiles; i++) {
            const VQLPhotoPtr photo = photos->photos[size_t(i)];
            queue.async([&, i, photo] {
                photos->facade->getThumbnailByPhoto(
                    photo, i, [&](const VQLPhotoPtr&, int32_t code, std::shared_ptr<fw::ui::Image> image) {
                        made[size_t(code)] = image ? Pixels{image->pixelWidth(), image->pixelHeight()} : Pixels{};
                        done.fetch_add(1);
                    });
            });
        }
        while (done.load() < kFiles) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    auto check = [&] {
        for (int i = 0; i < kFiles; i++) {
            const Pixels reference = zaz_bench::VipsThumbnailSize(roll.paths[size_t(i)]);
            zaz_bench::Require(made[size_t(i)].width != 0 && made[size_t(i)] == reference, "thumbnail sizes");
        }
    };
    ours();
    check();
    zaz_bench::CompareTurns(
        stdout, kPath, kRounds, kFiles, "thumbnail", ours,
        [&] { zaz_bench::Require(zaz_bench::Spawn(vips), "vipsthumbnail failed"); },
        [&] {
            // Made from the files each round, as vipsthumbnail makes them,
            // not read back from what the library kept.
            photos->facade->removeThumbnailCache();
            fw::assets::PhotoLibrary::forgetKeptThumbnailsForTesting();
        },
        check);
    stage.window()->setRootViewController(nullptr);
    loop.drain();
    return 0;
}
