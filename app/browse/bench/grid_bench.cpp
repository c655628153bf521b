// The Photos tab's first screenful from a cold cache: 60 cells of
// camera-roll photos (12-megapixel JPEGs of the library folder) configured,
// their thumbnails asked for on the screen's queue, decoded by the photo
// facade and put on the cells on the main queue, timed from the tab's
// appearance to the last thumbnail on screen; beside it one bare TCP round
// trip of one byte on loopback, the cost of any request to the local
// service. The goal is a fill under 100 ms.
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fakes.h"
#include "fw_assets.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_dispatch.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "image_fixtures.h"
#include "test_support.h"
#include "vpl_net.h"
#include "vpl_socket.h"
#include "vql_all_photo_view_controller.h"
#include "vql_photo_manager.h"
#include "zaz_bench_compare.h"
#include "zaz_bench_thumbnails.h"

namespace {

constexpr int kPhotos = 60;
constexpr int kPictures = 6;
constexpr int kRounds = 5;
constexpr const char* kPath = "browse/grid-fill 60 cells cold cache vs tcp round trip";

// The catalogue was refreshed: a screen that never loaded loads.
struct Refreshed : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double time, int32_t) override { return time < 1; }
};

// The Photos tab's list is the library's photos; thumbnails come from the
// photo facade itself.
struct LibraryPhotos : app_testing::RecordingPhotoManagerView {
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
        return facade->getCachedThumbnailByPhoto(photo);
    }
    void getThumbnailByPhoto(const std::shared_ptr<VQLPhoto>& photo, int32_t requestCode,
                             const ThumbnailRequestCallback& completion) override
    {
        facade->getThumbnailByPhoto(photo, requestCode, completion);
    }
    PhotoList photos;
    std::shared_ptr<VQLPhotoManager> facade = VQLPhotoManager::defaultPhotoManager();
};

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
    if (!zaz_bench::Wanted(kPath)) {
        return 0;
    }
    fw::testing::TempAppRoot root;
    fw::testing::PhotoLibraryFixture fixture(root);
    fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::createSerial("bench.delivery"));
    std::vector<std::string> pictures;
    for (int i = 0; i < kPictures; i++) {
        pictures.push_back(zaz::test::EncodeJpeg(zaz_bench::PhotoLike(4000, 3000, 2024 + i), 92));
    }
    for (int i = 0; i < kPhotos; i++) {
        fixture.addFile("IMG_" + std::to_string(1000 + i) + ".JPG", pictures[i % kPictures]);
    }
    fixture.rescan();
    std::optional<std::vector<fw::assets::AssetPtr>> listed =
        fw::testing::PhotoLibraryFixture::photoAssets(fixture.library(), 600);
    zaz_bench::Require(listed && listed->size() == kPhotos, "the library lists every photo");

    fw::testing::Screen screen;
    fw::testing::MainLoop loop;
    fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
    // A screen tall enough for 60 cells of 104 points in three columns.
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{320, 2400}, 2);
    AppViews::installAppShell(std::make_shared<app_testing::RecordingAppShellView>());
    AppViews::installCloudPhotoManager(std::make_shared<Refreshed>());
    auto photos = std::make_shared<LibraryPhotos>();
    for (const fw::assets::AssetPtr& asset : *listed) {
        photos->photos.push_back(VQLPhoto::init());
        photos->photos.back()->setAsset(asset);
        photos->photos.back()->setSourceType(0);
    }
    AppViews::installPhotoManager(photos);
    fw::uidriver::UiDriver driver;
    auto window = fw::ui::create<fw::ui::Window>();
    window->setFrame(fw::ui::Screen::main().bounds());
    window->makeKeyAndVisible();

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
        tab = VQLAllPhotoViewController::make();
        window->setRootViewController(fw::ui::NavigationController::initWithRootViewController(tab));
        // Laid out as a frame of the screen would be.
        driver.settle();
        zaz_bench::Require(loop.drainUntil(filled, std::chrono::seconds(60)), "the grid fills");
    };
    LoopbackEcho echo;
    zaz_bench::CompareTurns(
        stdout, kPath, kRounds, 1, "screen", fill, [&] { echo.roundTrip(); },
        [&] {
            photos->facade->removeThumbnailCache();
            window->setRootViewController(std::make_shared<fw::ui::ViewController>());
            loop.drain();
        });
    window->setRootViewController(nullptr);
    tab.reset();
    loop.drain();
    AppViews::resetForTesting();
    VQLPhotoManager::resetForTesting();
    fw::Bundle::setMainBundlePathForTesting("");
    fw::ui::Screen::main().resetForTesting();
    return 0;
}
