// The path the product exists for, over the real catalogue, photo facade,
// viewer, client layer and engine: the user's PC (the tunnel's test peer, in
// a process of its own) is her media server; its photo, left where the
// engine's metadata sync leaves it, is listed in the Photos tab with the
// thumbnail's own pixels, and a tap opens the real viewer, which shows the
// full-size photo that the engine's local service fetched from the PC
// through the tunnel.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_engine_fixture.h"
#include "cache_monitor.h"
#include "ccdi.h"
#include "DeviceStateCache.h"
#include "fw_sysconfig_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "image_fixtures.h"
#include "media_metadata_utils.h"
#include "qx_download_manager.h"
#include "recording_vistrel_manager_view.h"
#include "shell_functions.h"
#include "test_support.h"
#include "vq_alert_view.h"
#include "vq_ccd_manager.h"
#include "vql_all_photo_view_controller.h"
#include "vql_browse_content_screens.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_photo_manager.h"
#include "vql_photo_view.h"
#include "vql_photo_viewer_view_controller.h"

extern char** environ;

namespace app_pc_photos_test {
namespace {

constexpr uint64_t kPc = 0x7100000001ULL;
constexpr uint32_t kPcInstance = 0;
const std::string kServerKey = "the PC's server key";

std::string hex16(uint64_t id)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
    return text;
}

// The quarters picture mirrored: the full-size photo differs from its
// thumbnail everywhere, so a page that shows the thumbnail blown up fails.
zaz::test::Picture mirrored(zaz::test::Picture p)
{
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width / 2; ++x) {
            uint8_t* a = p.rgba.data() + (static_cast<size_t>(y) * p.width + x) * 4;
            uint8_t* b = p.rgba.data() + (static_cast<size_t>(y) * p.width + (p.width - 1 - x)) * 4;
            std::swap_ranges(a, a + 4, b);
        }
    }
    return p;
}

// The colour at the middle of each quarter of a picture shown at any size
// (scaled, or cropped to a square around its middle), within a JPEG's
// error of the expected one.
bool sameQuarters(const fw::cg::Bitmap& shown, const zaz::test::Picture& expected)
{
    for (const double fy : {0.25, 0.75}) {
        for (const double fx : {0.25, 0.75}) {
            const fw::cg::Rgba got = shown.pixelAt(static_cast<uint32_t>(shown.width() * fx),
                                                   static_cast<uint32_t>(shown.height() * fy));
            const uint8_t* want =
                expected.at(static_cast<uint32_t>(expected.width * fx), static_cast<uint32_t>(expected.height * fy));
            if (std::abs(got.red - want[0]) > 24 || std::abs(got.green - want[1]) > 24 ||
                std::abs(got.blue - want[2]) > 24) {
                return false;
            }
        }
    }
    return true;
}

// The image views under the view whose image decodes.
void pictureViews(const std::shared_ptr<fw::ui::View>& view, std::vector<std::shared_ptr<fw::ui::ImageView>>& out)
{
    if (auto image = std::dynamic_pointer_cast<fw::ui::ImageView>(view)) {
        if (image->image() && image->image()->cgImage()) {
            out.push_back(image);
        }
    }
    for (const auto& sub : view->subviews()) {
        pictureViews(sub, out);
    }
}

// ts_peer in a process of its own, its output in a file.
class PcProcess {
public:
    ~PcProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool start(const std::string& dir)
    {
        out_ = dir + "/pc.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/pc.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {TS_PEER_PROGRAM, "--ids", dir + "/ids", "--root", dir, "--replies",
                                         dir + "/replies"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // The port it says it listens on; 0 until it does.
    int port() const
    {
        const std::string out = zaz::test::ReadFile(out_);
        const std::string mark = "listening on port ";
        const size_t at = out.find(mark);
        return at == std::string::npos || out.find('\n', at) == std::string::npos
                   ? 0
                   : atoi(out.c_str() + at + mark.size());
    }
    std::string output() const { return zaz::test::ReadFile(out_); }

private:
    std::string out_;
    pid_t pid_ = -1;
};

class PcPhotosIntegrationTest : public AppEngineFixture {
protected:
    void SetUp() override
    {
        AppEngineFixture::SetUp();
        VQLCloudPhotoManager2::installAppView();
        VQLPhotoManager::installAppView();
        VQLBrowseContentScreens::install();
        VQLViewerFactory::installAppView();
        QXDownloadManager::installAppView();
        AppViews::installVistrelManager(backup_);
    }
    void TearDown() override
    {
        delegate_.reset();
        VQLPhotoManager::resetForTesting();
        VQLCloudPhotoManager2::resetForTesting();
        VQAlertView::resetForTesting();
        QXDownloadManager::resetForTesting();
        unlistMediaServerPc(kPc);
        AppEngineFixture::TearDown();
    }

    // The PC plays its part: it knows alice's engine, answers the photo's
    // URL path with the full-size JPEG, and the directory lists it as her
    // media server with a direct route to it, which the client layer takes
    // up.
    void startPc(uint64_t engineDevice, const std::string& objectId, const std::string& photo)
    {
        const std::string dir = suiteDir_->path() + "/pc";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/replies");
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/ids", "userId " + std::to_string(kAliceUserId) + "\ndeviceId " +
                                                          std::to_string(kPc) + "\ninstanceId " +
                                                          std::to_string(kPcInstance) + "\nserverKey " +
                                                          familysvc::LowerHex(kServerKey) + "\ndevice " +
                                                          std::to_string(engineDevice) + "\n"));
        ASSERT_EQ(chmod((dir + "/ids").c_str(), 0600), 0);
        std::string encoded;
        ASSERT_EQ(MMEncodeUrlId(objectId, &encoded), 0);
        const std::string reply = "PATH /mm/" + hex16(kPc) + "/c/" + encoded +
                                  "\nHTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                  std::to_string(photo.size()) + "\r\n\r\n" + photo;
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/replies/001", reply));
        ASSERT_TRUE(pc_.start(dir));
        ASSERT_TRUE(until([&] { return pc_.port() != 0; })) << pc_.output();

        standIn_->identity.SetTunnelServer(kPc, kPcInstance, kServerKey);
        listMediaServerPc(kPc, {{"DIRECT_INTERNAL", "127.0.0.1", {{"PORT_PELNA", pc_.port()}}}});
    }

    PcProcess pc_;
    std::shared_ptr<app_testing::RecordingVistrelManagerView> backup_ =
        std::make_shared<app_testing::RecordingVistrelManagerView>();
};

TEST_F(PcPhotosIntegrationTest, ThePcsPhotoIsListedWithItsThumbnailAndATapShowsTheFullPhotoFromThePc)
{
    launchSignedIn();
    const zaz::test::Picture small = zaz::test::Quarters(32, 24);
    const zaz::test::Picture full = mirrored(zaz::test::Quarters(96, 72));
    const std::string thumbnail = zaz::test::EncodeJpeg(small, 95);
    const std::string photo = zaz::test::EncodeJpeg(full, 95);
    const auto local = VQCCDManager::sharedCCDManager()->localDevice();
    ASSERT_TRUE(local && local->deviceId() != 0);
    ASSERT_NO_FATAL_FAILURE(startPc(local->deviceId(), "photo-1", photo));
    ASSERT_EQ(seedPhoto({kPc, "photo-1", "Trip", "IMG_0001", thumbnail, "JPG"}), 0);

    // The notification service's report that the PC is online reaches the
    // application.
    ccd::DeviceConnectionStatus online;
    online.set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
    DeviceStateCache_UpdateDeviceStatus(kPc, online);
    ASSERT_TRUE(until([&] { return VQLGetCloudPCConnectionStatus() == 2; })) << app_log::textForTesting();
    // The catalogue takes the PC's metadata in; the user closes the first-run
    // page and looks at the Photos tab: the photo's cell shows the
    // thumbnail's pixels.
    fw::uidriver::UiDriver driver;
    std::shared_ptr<VQLAllPhotoViewController> photosTab = refreshAndOpenPhotosTab(driver);
    ASSERT_TRUE(photosTab);
    auto nav = photosTab->navigationController();
    ASSERT_TRUE(nav);
    ASSERT_EQ(photosTab->photoList().size(), 1u);
    // The cell shows the thumbnail once its download from the engine's local
    // service is in.
    ASSERT_TRUE(until([&] {
        driver.settle();
        const auto cells = photosTab->collectionView()->visibleCells();
        std::vector<std::shared_ptr<fw::ui::ImageView>> shown;
        if (!cells.empty()) {
            pictureViews(cells[0], shown);
        }
        return std::any_of(shown.begin(), shown.end(),
                           [&](const auto& view) { return sameQuarters(*view->image()->cgImage(), small); });
    })) << driver.windowTree() << app_log::textForTesting();
    driver.snapshotIfEnabled("integration_pc_photos_tab.png");

    // A tap opens the real viewer; its page shows the full-size photo, which
    // came from the PC.
    std::shared_ptr<VQLPhotoViewerViewController> viewer;
    std::shared_ptr<fw::ui::ImageView> page;
    ASSERT_TRUE(
        tapFirstPhotoAndAwaitFullSize(driver, nav, photosTab->collectionView(), full.width, viewer, page, pc_.output()));
    const std::optional<fw::cg::Bitmap> shownPhoto = page->image()->cgImage();
    ASSERT_TRUE(shownPhoto);
    EXPECT_EQ(shownPhoto->height(), full.height);
    EXPECT_TRUE(sameQuarters(*shownPhoto, full));
    EXPECT_NE(pc_.output().find("service mm ended"), std::string::npos) << pc_.output();
    EXPECT_TRUE(driver.visibleAlerts().empty());
    driver.snapshotIfEnabled("integration_pc_photo_viewer.png");

    // Back to the grid, the push's and the pop's transitions run to their
    // end: nothing of the viewer outlives the case.
    ASSERT_TRUE(until([&] { return !nav->isInTransition(); }));
    ASSERT_TRUE(driver.tap(viewer->navigationItem()->leftBarButtonItem()));
    ASSERT_TRUE(until([&] { return !nav->isInTransition() && nav->viewControllers().size() == 1; }));
    viewer.reset();
    page.reset();
    driver.settle();
}

} // namespace
} // namespace app_pc_photos_test
