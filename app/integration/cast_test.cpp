// Casting from this phone's library over the real engine manager, engine
// and play-to manager to a loopback receiver that fetches what it is given,
// once the user picked the receiver in the chooser of a content screen's
// play-to button:
// with the Wi-Fi interface named "lo" the public URLs point at the engine's
// local service on loopback, and the receiver reads each copy by its
// signature alone, without the local service's credential.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "cast_notifications.h"
#include "cast_receiver.h"
#include "client_link.h"
#include "client_settings.h"
#include "content_screen_probe.h"
#include "engine_fixture.h"
#include "fw_assets_testing.h"
#include "fw_bundle.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_uidriver.h"
#include "photo_fixtures.h"
#include "recording_app_shell_view.h"
#include "recording_cloud_photo_manager_view.h"
#include "screen_test_environment.h"
#include "vq_ccd_manager.h"
#include "vql_assets_manager.h"
#include "vql_cast_manager.h"
#include "vql_event_reporter.h"
#include "vql_photo.h"

namespace app_cast_test {
namespace {

using zaz::test::CastReceiver;

CastReceiver::Options receiverOptions()
{
    CastReceiver::Options o;
    o.host = "127.0.0.3";
    o.friendlyName = "Demo TV";
    o.deviceId = "demo-tv";
    o.fetchMedia = true;
    o.durationForContent = [](const std::string&) { return 4.0; };
    return o;
}

// The catalogue has news for a screen that has not loaded yet, once: the
// screen loads its list when it first appears, and not again.
struct FreshCatalogue : app_testing::RecordingCloudPhotoManagerView {
    bool hasUpdateSince(double, int32_t) override { return !loaded_.exchange(true); }
    std::atomic<bool> loaded_{false};
};

class AppCastTest : public ManagerEngineFixture {
protected:
    void SetUp() override
    {
        ManagerEngineFixture::SetUp();
        // The chooser and the screen show the application's own strings.
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        app_log::resetForTesting();
        AppViews::resetForTesting();
        ClientSettings::resetForTesting();
        VQPlayToManager::resetForTesting();
        // The camera roll's manager of an earlier case reads that case's
        // library folder: this case's photos lie in another one.
        VQLAssetsManager::resetForTesting();
        installClientLink();
        AppViews::installAppShell(shell);
        VQLAssetsManager::installAppView();
        fw::assets::PhotoLibrary::setDeliveryQueueForTesting(fw::dispatch::globalQueue());
        ASSERT_TRUE(tv.start());
        VQPlayToManager::sharedManager()->deviceScanner()->setReceiversForTesting({{tv.host(), uint16_t(tv.port())}});
    }
    void TearDown() override
    {
        if (cast) {
            cast->stopService();
        }
        // The play-to button's usage report reaches this case's engine.
        EXPECT_TRUE(VQLEventReporter::waitForQueuedReportsForTesting());
        app_testing::ScreenTestEnvironment::tearDown([this] {
            if (window) {
                window->setHidden(true);
            }
            window.reset();
            screen.reset();
        });
        VQPlayToManager::resetForTesting();
        tv.stop();
        VQCCDManager::sharedCCDManager()->stopCCD();
        VQLAssetsManager::resetForTesting();
        AppViews::resetForTesting();
        ClientSettings::resetForTesting();
        ManagerEngineFixture::TearDown();
    }

    void startSignedIn()
    {
        const auto manager = VQCCDManager::sharedCCDManager();
        ASSERT_EQ(manager->startService(1, "0000000604000004", "orvo", "partner-password", false), 0);
        std::optional<std::string> message;
        ASSERT_EQ(manager->signinWithName(std::string("alice"), std::string("alice-password"), true, &message), 0)
            << message.value_or("");
        // The launch's set-up after sign-in: this device's record and the
        // local service's session headers (no PC is linked: -105).
        EXPECT_EQ(manager->setupConfigWithCache(false), -105);
        ASSERT_TRUE(manager->localDevice() && manager->localDevice()->deviceId() != 0);
    }

    // Every asset of the saved photos, in the library's order.
    std::vector<fw::assets::AssetPtr> libraryAssets()
    {
        std::vector<fw::assets::AssetPtr> assets;
        std::atomic<bool> done{false};
        library.library()->enumerateGroups(
            fw::assets::kGroupSavedPhotos,
            [&](const fw::assets::GroupPtr& group, bool*) {
                if (!group) {
                    done = true;
                    return;
                }
                group->enumerateAssets({}, [&](const fw::assets::AssetPtr& asset, size_t, bool*) {
                    if (asset) {
                        assets.push_back(asset);
                    }
                });
            },
            [&](const fw::ErrorPtr&) { done = true; });
        EXPECT_TRUE(loop_.drainUntil([&] { return done.load(); }));
        return assets;
    }

    // The receiver's status names the content once it fetched and loaded it.
    bool receiverPlays(const std::string& contentId)
    {
        return loop_.drainUntil(
            [&] {
                auto channel = VQPlayToManager::sharedManager()->mediaControlChannel();
                const auto& status = channel ? channel->mediaStatus() : std::nullopt;
                return status && status->mediaInformation && status->mediaInformation->contentID == contentId;
            },
            std::chrono::minutes(3));
    }

    // A content screen of the phone showing these photos, in a key window.
    void showScreen(const std::vector<fw::assets::AssetPtr>& assets)
    {
        screen = app_testing::ContentScreenProbe::make();
        screen->navigationTitle = "Photos";
        std::vector<ContentItem> items;
        for (const fw::assets::AssetPtr& asset : assets) {
            items.emplace_back(app_testing::cameraRollPhoto(asset));
        }
        screen->script(std::move(items));
        AppViews::installCloudPhotoManager(std::make_shared<FreshCatalogue>());
        window = app_testing::ScreenTestEnvironment::useScreen({375, 667}, false, nullptr, [this] {
            return fw::ui::NavigationController::initWithRootViewController(screen);
        });
        ASSERT_TRUE(loop_.drainUntil([&] {
            driver.settle();
            return screen->loadsStarted.load() > 0 && !screen->isLoading();
        }));
        driver.settle();
    }

    fw::testing::ScopedEnv wifi{"ZAZ_WIFI_INTERFACE", "lo"};
    fw::testing::MainLoop loop_;
    fw::testing::PhotoLibraryFixture library{root_};
    std::shared_ptr<app_testing::RecordingAppShellView> shell = std::make_shared<app_testing::RecordingAppShellView>();
    CastReceiver tv{receiverOptions()};
    std::shared_ptr<VQLCastManager> cast;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<app_testing::ContentScreenProbe> screen;
    std::shared_ptr<fw::ui::Window> window;
};

TEST_F(AppCastTest, ALibraryPhotoAndVideoAreFetchedByTheReceiverOverLoopback)
{
    startSignedIn();
    fw::testing::LibraryPicture picture;
    picture.width = 640;
    picture.height = 480;
    library.addJpeg("IMG_0001.JPG", picture);
    library.addMovie("MOV_0002.MP4", 4.0);
    library.rescan();
    std::vector<fw::assets::AssetPtr> assets = libraryAssets();
    ASSERT_EQ(assets.size(), 2u);

    // The phone's files the local service may serve lie in its home, as the
    // application's own root does when the program runs.
    fw::testing::ScopedEnv home("HOME", root_.path());
    cast = VQLCastManager::init(nullptr);
    AppViews::installCastManager(cast);
    ASSERT_NO_FATAL_FAILURE(showScreen(assets));
    cast->startService();
    // The screen's play-to button comes once the receiver is found; the
    // user taps it and the chooser lists the receiver.
    std::shared_ptr<fw::ui::View> castButton;
    ASSERT_TRUE(loop_.drainUntil([&] {
        driver.settle();
        castButton = driver.find(nullptr, {.tag = VQLCastManager::kCastButtonTag});
        return castButton != nullptr;
    })) << driver.windowTree();
    ASSERT_TRUE(driver.tap(castButton));
    driver.settle();
    const std::vector<std::shared_ptr<fw::ui::ActionSheet>> sheets = driver.visibleSheets();
    ASSERT_EQ(sheets.size(), 1u) << driver.windowTree();
    ASSERT_EQ(sheets[0]->buttonTitleAtIndex(1), "Demo TV");
    driver.snapshotIfEnabled("integration_cast_chooser.png");
    // The choice selects the receiver at once, but there is something to
    // load into only once the receiver's application runs: the controller
    // says so by its device notice without "connecting", and the screens
    // cast only then.
    auto connected = std::make_shared<std::atomic<int>>(0);
    auto center = fw::NotificationCenter::defaultCenter();
    auto observer = center->addObserverForName(VQLNotificationCastConnectedDeviceChanged, nullptr,
                                               [connected](const fw::Notification& notice) {
                                                   if (notice.userInfo.count("connecting") == 0) {
                                                       ++*connected;
                                                   }
                                               });
    const bool chosen = driver.chooseSheetButton("Demo TV");
    const bool session = chosen && loop_.drainUntil(
                                       [&] {
                                           driver.settle();
                                           return connected->load() > 0;
                                       },
                                       std::chrono::minutes(3));
    center->removeObserver(observer);
    ASSERT_TRUE(chosen) << driver.windowTree();
    ASSERT_TRUE(session) << app_log::textForTesting();
    EXPECT_TRUE(driver.visibleSheets().empty());
    driver.snapshotIfEnabled("integration_cast_connected.png");
    ASSERT_TRUE(cast->getCurrentDevice());
    const std::string localPrefix = "http://127.0.0.1:" + *VQCCDManager::sharedCCDManager()->getLocalHostPort() + "/";

    struct Case {
        const char* name;
        fw::assets::AssetPtr asset;
        double position;
        const char* contentType;
        std::optional<double> start;
    };
    const Case cases[] = {
        {"photo", assets[0], -1.0, "image/jpeg", std::nullopt},
        {"video", assets[1], 2.0, "video/mp4", 2.0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        VQLPhotoPtr photo = app_testing::cameraRollPhoto(c.asset);
        cast->playPhoto(photo, c.position);
        ASSERT_TRUE(loop_.drainUntil([&] { return tv.loads().size() > i; }, std::chrono::minutes(3)));
        const zaz::test::CastLoadRecord load = tv.loads()[i];
        EXPECT_EQ(load.contentId.rfind(localPrefix, 0), 0u) << load.contentId;
        EXPECT_EQ(load.contentType, c.contentType);
        EXPECT_EQ(load.startTime, c.start);
        ASSERT_TRUE(load.customData.asDictionary());
        EXPECT_EQ(load.customData.asDictionary()->at("orientation").asInt64(), 1);
        EXPECT_TRUE(receiverPlays(load.contentId));
        // The copy lies in the controller's private folder.
        ASSERT_TRUE(cast->castCopyPath());
        EXPECT_EQ(cast->castCopyPath()->rfind(fw::FileManager::temporaryDirectory() + "/cast/", 0), 0u);
    }
    EXPECT_EQ(cast->castStatus(), CastStatusPlayVideo);
}

} // namespace
} // namespace app_cast_test
