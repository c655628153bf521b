// The Photos tab's first screenful from a cold cache: 60 cells of
// camera-roll photos (12-megapixel JPEGs of the library folder) configured,
// their thumbnails asked for on the screen's queue, answered through the
// photo facade by the photo library and put on the cells on the main queue,
// timed from the tab's appearance to the last thumbnail on screen; beside it
// one bare TCP round trip of one byte on loopback, the cost of any request
// to the local service. The goal is a fill under 100 ms. Two fills: with the
// library's thumbnails kept from an earlier showing (as on every launch but
// the first; the library keeps nothing in memory, so this is what a new
// process reads), and the first showing ever, which decodes every photo.
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "grid_bench_fixtures.h"
#include "vpl_net.h"
#include "vpl_socket.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kPhotos = 60;
constexpr int kRounds = 5;
constexpr const char* kPath = "browse/grid-fill 60 cells cold cache vs tcp round trip";
constexpr const char* kFirstPath = "browse/grid-fill 60 cells first ever vs tcp round trip";

// One byte there and back over a loopback connection to an echo thread.
class LoopbackEcho {
public:
    LoopbackEcho()
    {
        listener_ = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        VPLNet_addr__t any{VPL_PF_INET, htonl(INADDR_LOOPBACK), 0};
        zaz_bench::Require(VPLSocket_Bind(listener_, &any) == 0 && VPLSocket_Listen(listener_, 1) == 0, "listen");
        VPLNet_addr__t to{VPL_PF_INET, htonl(INADDR_LOOPBACK), VPLSocket_GetPort(listener_)};
        echoer_ = std::thread([this] {
            VPLSocket_t peer = VPLSOCKET_INVALID;
            if (VPLSocket_Accept(listener_, nullptr, 0, &peer) != 0) {
                return;
            }
            char b = 0;
            while (VPLSocket_Recv(peer, &b, 1) == 1 && VPLSocket_Send(peer, &b, 1) == 1) {
            }
            VPLSocket_Close(peer);
        });
        client_ = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        zaz_bench::Require(VPLSocket_Connect(client_, &to, sizeof to) == 0, "connect");
    }
    ~LoopbackEcho()
    {
        VPLSocket_Close(client_);
        echoer_.join();
        VPLSocket_Close(listener_);
    }
    void roundTrip()
    {
        char b = 1;
        zaz_bench::Require(VPLSocket_Send(client_, &b, 1) == 1 && VPLSocket_Recv(client_, &b, 1) == 1, "round trip");
    }

private:
    VPLSocket_t listener_ = VPLSOCKET_INVALID;
    VPLSocket_t client_ = VPLSOCKET_INVALID;
    std::thread echoer_;
};

} // namespace

int main()
{
    const bool kept = zaz_bench::Wanted(kPath);
    const bool first = zaz_bench::Wanted(kFirstPath);
    if (!kept && !first) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    const grid_bench::CameraRoll roll(fixture, kPhotos);
    fw::testing::Screen screen;
    fw::testing::MainLoop loop;
    const auto photos = grid_bench::LibraryPhotos::cycling(roll.assets, kPhotos);
    // A screen tall enough for 60 cells of 104 points in three columns.
    grid_bench::TabStage stage(fw::ui::Size{320, 2400}, photos);
    fw::uidriver::UiDriver driver;

    std::shared_ptr<VQLAllPhotoViewController> tab;
    auto filled = [&] {
        auto collection = tab ? tab->collectionView() : nullptr;
        if (!collection || tab->isLoading()) {
            return false;
        }
        const auto visible = driver.visibleItems(collection);
        if (visible.size() < kPhotos) {
            return false;
        }
        for (const auto& path : visible) {
            auto cell = std::dynamic_pointer_cast<VQLCell>(collection->cellForItem(path));
            if (!cell || !cell->imageView() || !cell->imageView()->image()) {
                return false;
            }
        }
        return true;
    };
    auto fill = [&] {
        tab = stage.showTab();
        // Laid out as a frame of the screen would be.
        driver.settle();
        zaz_bench::Require(loop.drainUntil(filled, std::chrono::seconds(60)), "the grid fills");
    };
    auto again = [&] {
        photos->facade->removeThumbnailCache();
        stage.leaveTab();
        loop.drain();
    };
    LoopbackEcho echo;
    if (kept) {
        // One showing makes the thumbnails the library keeps.
        fill();
        zaz_bench::CompareTurns(stdout, kPath, kRounds, 1, "screen", fill, [&] { echo.roundTrip(); }, again);
    }
    if (first) {
        zaz_bench::CompareTurns(stdout, kFirstPath, kRounds, 1, "screen", fill, [&] { echo.roundTrip(); }, [&] {
            again();
            fw::assets::PhotoLibrary::forgetKeptThumbnailsForTesting();
        });
    }
    tab.reset();
    stage.window()->setRootViewController(nullptr);
    loop.drain();
    return 0;
}
