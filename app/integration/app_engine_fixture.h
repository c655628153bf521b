// The application's real delegate over the real facade, engine manager and
// engine, with a storage proxy answering for the user's datasets, the
// shared files on the program's stand-in, and every name the engine and the
// application look up sent to the loopback.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_log.h"
#include "app_views.h"
#include "cache_monitor.h"
#include "ccdi.h"
#include "client_link.h"
#include "engine_fixture.h"
#include "fw_bundle.h"
#include "fw_db.h"
#include "fw_notification.h"
#include "fw_uidriver.h"
#include "recording_onboarding_page_factory.h"
#include "recording_photo_store_view.h"
#include "shell_functions.h"
#include "shared_storage_services.h"
#include "storage_proxy_services.h"
#include "vpl_connect_to.h"
#include "vq_file_path_manager.h"
#include "vql_all_photo_view_controller.h"
#include "vql_app_delegate.h"
#include "vql_photo_view.h"
#include "vql_photo_viewer_view_controller.h"
#include "vql_share_group.h"
#include "vql_shared_view_controller.h"
#include "yub_client_manager.h"

class AppEngineFixture : public ManagerEngineFixture {
public:
    // Stops and drops the storage proxy's server (after the last test).
    static void releaseStorage()
    {
        if (proxyServer_ != nullptr) {
            proxyServer_->Stop();
            delete proxy_;
            proxy_ = nullptr;
            delete proxyServer_;
            proxyServer_ = nullptr;
        }
    }

protected:
    static constexpr const char* kProxyHost = "vcs-proxy.orvo.com";

    static void SetUpTestSuite()
    {
        ManagerEngineFixture::SetUpTestSuite();
        if (proxyServer_ != nullptr) {
            return;
        }
        // The storage proxy answers on a server of its own, as the datasets'
        // storage cluster; the shared files answer on the cluster's own
        // host beside the identity service, where the shared files the
        // proxy holds are also read. Both take the sessions the identity
        // service hands out. Kept for the whole program.
        familysvc::CertificateOptions leaf;
        leaf.dnsNames = {std::string("*.") + familysvc::InfraServices::kDefaultDomain};
        proxyServer_ = new familysvc::FamilyServices(familysvc::FamilyServices::Options(),
                                                     standIn_->server.authority().issue(leaf));
        proxy_ = new familysvc::StorageProxyServices(*proxyServer_);
        const familysvc::IdentityDirectory* identity = &standIn_->identity;
        proxy_->SetCallerCheck(
            [identity](const std::string& user, const std::string& handle, const std::string& ticket) {
                return identity->StorageSessionLive(user, handle, ticket);
            });
        ASSERT_TRUE(proxyServer_->Start());
        proxy_->AnswerSharedReadsOn(standIn_->server);
        shared_ = new familysvc::SharedStorageServices(standIn_->server,
                                                       familysvc::SharedStorageServices::Accept(standIn_->identity));
    }
    void SetUp() override
    {
        requestsBefore_ = standIn_->server.requestCount();
        ManagerEngineFixture::SetUp();
        standIn_->identity.SetStorageCluster(kProxyHost, 443);
        fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR);
        app_log::resetForTesting();
        AppViews::resetForTesting();
        installClientLink();
        AppViews::installOnboardingPages(pages_);
        AppViews::installPhotoStore(store_);
    }
    void TearDown() override
    {
        delegate_.reset();
        YUBClientManager::sharedInstance()->stopYubClient();
        YUBClientManager::resetForTesting();
        AppViews::resetForTesting();
        fw::Bundle::setMainBundlePathForTesting("");
        standIn_->identity.SetStorageCluster("", 0);
        ManagerEngineFixture::TearDown();
        // The stand-in outlives the case: the next case finds none of this
        // case's requests among those the user's host took.
        standIn_->server.ForgetRequestsFrom(requestsBefore_);
    }

    // The stand-ins outlive the case: drops the files of alice's dataset of
    // that name on the storage proxy and among the shared files, so that the
    // next case finds it as the first did.
    static void forgetFilesOf(const std::string& datasetName)
    {
        const uint64_t dataset = datasetNamed(datasetName);
        if (dataset == 0) {
            return;
        }
        for (const std::string& path : proxy_->PathsOf(dataset)) {
            proxy_->DeleteFile(dataset, path);
        }
        shared_->ForgetFiles(dataset);
    }

    // Drains the main queue (real time: the facade and the engine run on
    // their own threads) until `pred` holds.
    // A bound for a hang: the engine and the stand-ins under the sanitizers
    // on a slow two-core machine take far longer than on a desk.
    bool until(const std::function<bool()>& pred) { return mainLoop_.drainUntil(pred, std::chrono::minutes(3)); }

    // The delegate launched and alice signed in, with the storage cluster's
    // host sent to the storage proxy (the engine fixture sends the other
    // service hosts to the stand-in), once the application has taken the
    // sign-in's session notice in and shows her first-run page. The facade
    // sends that notice only when its own sign-in work (the set-up, the
    // profile) has ended, so nothing of the sign-in comes after what the
    // case does next (a sign-out, say).
    void launchSignedIn()
    {
        delegate_ = VQLAppDelegate::create();
        ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions());
        ASSERT_TRUE(until([&] { return delegate_->isYUBDidFinishLaunch(); })) << app_log::textForTesting();
        std::string list;
        for (std::string entry : VPLNet_GetConnectToCurlList()) {
            // "host:port:address:port" back into "host:port=address:port".
            const size_t second = entry.find(':', entry.find(':') + 1);
            entry[second] = '=';
            list += entry + ",";
        }
        list += std::string(kProxyHost) + ":443=127.0.0.1:" + std::to_string(proxyServer_->port());
        ASSERT_EQ(VPLNet_SetConnectTo(list.c_str()), 0) << list;
        auto center = fw::NotificationCenter::defaultCenter();
        auto sessions = std::make_shared<std::atomic<int>>(0);
        auto observer = center->addObserverForName(YUBDidChangeUserSession, nullptr,
                                                   [sessions](const fw::Notification&) { ++*sessions; });
        const int32_t signedIn = signInAlice();
        const bool noticed = signedIn == 0 && until([&] {
            return YUBClientManager::sharedInstance()->isLoggedIn() && sessions->load() > 0;
        });
        center->removeObserver(observer);
        ASSERT_EQ(signedIn, 0);
        ASSERT_TRUE(noticed) << app_log::textForTesting();
        ASSERT_TRUE(until([&] { return !pages_->calls("make").empty(); })) << app_log::textForTesting();
    }

    // The phone on Wi-Fi, a tap on the grid's first photo, then the real
    // viewer on top of `nav` once one of its pages shows a picture `width`
    // pixels wide (the full-size photo, not its thumbnail enlarged): true
    // with the viewer and that page; false (the test has failed) when they
    // never come.
    bool tapFirstPhotoAndAwaitFullSize(fw::uidriver::UiDriver& driver,
                                       const std::shared_ptr<fw::ui::NavigationController>& nav,
                                       const std::shared_ptr<fw::ui::CollectionView>& grid, uint32_t width,
                                       std::shared_ptr<VQLPhotoViewerViewController>& viewer,
                                       std::shared_ptr<fw::ui::ImageView>& page, const std::string& more = "")
    {
        network_.setInterfaces({fw::testing::FakeNetworkSource::interface("wlan0", "10.0.0.2", 24, false, true)});
        delegate_->checkNetworkStatus();
        if (VQLGetNetworkStatus() < 2 || !driver.tapItem(grid, fw::ui::IndexPath::forItem(0, 0))) {
            ADD_FAILURE() << "no network, or no first photo to tap\n" << driver.windowTree();
            return false;
        }
        const bool shown = until([&] {
            driver.settle();
            viewer = std::dynamic_pointer_cast<VQLPhotoViewerViewController>(nav->topViewController());
            page = nullptr;
            for (const auto& view : viewer ? viewer->photoViews() : std::vector<std::shared_ptr<VQLPhotoView>>{}) {
                if (view && view->imageView() && view->imageView()->image() &&
                    view->imageView()->image()->pixelWidth() == width) {
                    page = view->imageView();
                }
            }
            return page != nullptr;
        });
        if (!shown) {
            ADD_FAILURE() << "the viewer never showed the photo full size\n"
                          << driver.windowTree() << app_log::textForTesting() << more;
        }
        return shown;
    }

    // The user closes the first-run page: true once it has gone; false (the
    // test has failed) when it never goes.
    bool closeFirstRunPage(fw::uidriver::UiDriver& driver)
    {
        auto tabs = delegate_->tabBarController();
        if (!tabs) {
            ADD_FAILURE() << "no tab bar";
            return false;
        }
        if (auto page = tabs->presentedViewController()) {
            page->dismissViewController(false, nullptr);
        }
        if (!until([&] { return !tabs->presentedViewController() && !tabs->isInTransition(); })) {
            ADD_FAILURE() << "the first-run page never went\n" << driver.windowTree();
            return false;
        }
        driver.settle();
        return true;
    }

    // The user closes the first-run page, opens the Shared tab and closes its
    // guide: the tab once it lists the one album shared with her; none (the
    // test has failed) when it never does.
    std::shared_ptr<VQLSharedViewController> openSharedTab(fw::uidriver::UiDriver& driver)
    {
        if (!closeFirstRunPage(driver) || !driver.selectTab(2)) {
            return nullptr;
        }
        auto nav = std::dynamic_pointer_cast<fw::ui::NavigationController>(
            delegate_->tabBarController()->viewControllers().at(2));
        auto tab = nav ? std::dynamic_pointer_cast<VQLSharedViewController>(nav->viewControllers().at(0)) : nullptr;
        if (!tab) {
            ADD_FAILURE() << "the third tab is not the Shared tab\n" << driver.windowTree();
            return nullptr;
        }
        std::shared_ptr<fw::ui::View> start;
        if (!until([&] {
                driver.settle();
                start = driver.find(nullptr, {.text = std::string("Start")});
                return start != nullptr;
            }) ||
            !driver.tap(start)) {
            ADD_FAILURE() << "the Shared tab's guide never showed\n" << driver.windowTree();
            return nullptr;
        }
        if (!until([&] {
                driver.settle();
                const auto groups = tab->groups();
                return !tab->isLoading() && groups.size() == 1 && groups[0]->albums.size() == 1;
            })) {
            ADD_FAILURE() << "the Shared tab never listed the album shared with her\n"
                          << driver.windowTree() << app_log::textForTesting();
            return nullptr;
        }
        return tab;
    }

    // The catalogue takes the PC's metadata in (a refresh run to its end),
    // then the user closes the first-run page and opens the Photos tab: the
    // tab once its first list is in; none (the test has failed) when it
    // never comes.
    std::shared_ptr<VQLAllPhotoViewController> refreshAndOpenPhotosTab(fw::uidriver::UiDriver& driver)
    {
        const double before = AppViews::cloudPhotoManager()->getUpdateTimeForSyncFeature(1);
        AppViews::cloudPhotoManager()->refreshMetadata();
        if (!until([&] { return AppViews::cloudPhotoManager()->getUpdateTimeForSyncFeature(1) > before; })) {
            ADD_FAILURE() << "the metadata refresh never ended\n" << app_log::textForTesting();
            return nullptr;
        }
        if (!closeFirstRunPage(driver) || !driver.selectTab(1) || !driver.selectTab(0)) {
            return nullptr;
        }
        auto nav = std::dynamic_pointer_cast<fw::ui::NavigationController>(
            delegate_->tabBarController()->viewControllers().at(0));
        auto photosTab =
            nav ? std::dynamic_pointer_cast<VQLAllPhotoViewController>(nav->viewControllers().at(0)) : nullptr;
        if (!photosTab) {
            ADD_FAILURE() << "the first tab is not the Photos tab\n" << driver.windowTree();
            return nullptr;
        }
        if (!until([&] { return !photosTab->isLoading() && !photosTab->photoList().empty(); })) {
            ADD_FAILURE() << "the Photos tab never listed a photo\n"
                          << driver.windowTree() << app_log::textForTesting();
            return nullptr;
        }
        return photosTab;
    }

    // The directory lists the PC as alice's media server beside her cloud
    // storage (reached by `routes`; none when no case reaches it), the
    // engine's cache reads both again, as the directory's change
    // notification makes it, and the client layer takes the PC as the media
    // server from the device list. The set-up after the sign-in reads the
    // same list whenever it runs, so it cannot take the PC away again.
    void listMediaServerPc(uint64_t pcId, std::vector<familysvc::StorageRecord::Route> routes = {})
    {
        familysvc::LinkedDevice device;
        device.deviceId = pcId;
        device.deviceClass = "PC";
        device.deviceName = "Home PC";
        device.protocolVersion = "5";
        device.mediaServerCapable = true;
        standIn_->identity.PutDevice(kAliceUserId, device);
        familysvc::StorageRecord cloud;
        cloud.storageId = 7;
        cloud.name = "cloud";
        cloud.accessHandle = 1;
        familysvc::StorageRecord pc;
        pc.storageId = pcId;
        pc.name = "Home PC";
        pc.storageType = 1;
        pc.routes = std::move(routes);
        pc.mediaServer = true;
        standIn_->identity.SetStorage(kAliceUserId, {cloud, pc});
        CacheItemMask mask;
        mask.items[CACHE_ITEM_LINKED_DEVICES] = true;
        mask.items[CACHE_ITEM_STORAGE_NODES] = true;
        CacheMonitor_MarkDirty(kAliceUserId, mask);
        ASSERT_TRUE(until([&] {
            ccd::ListUserStorageInput in;
            ccd::ListUserStorageOutput out;
            in.set_user_id(kAliceUserId);
            in.set_only_use_cache(true);
            ccd::ListLinkedDevicesInput devicesIn;
            ccd::ListLinkedDevicesOutput devices;
            devicesIn.set_user_id(kAliceUserId);
            devicesIn.set_only_use_cache(true);
            bool listed = false;
            if (CCDIListLinkedDevices(devicesIn, &devices) == 0) {
                for (const auto& d : devices.devices()) {
                    listed = listed || d.deviceid() == pcId;
                }
            }
            return listed && CCDIListUserStorage(in, &out) == 0 && out.storage_size() == 2;
        }));
        ASSERT_EQ(VQCCDManager::sharedCCDManager()->updateDevicesWithCache(false), 0);
        const auto server = AppViews::facade()->getMediaServer();
        ASSERT_TRUE(server && server->deviceId() == pcId) << app_log::textForTesting();
    }
    // The directory as it was before the case listed the PC.
    static void unlistMediaServerPc(uint64_t pcId)
    {
        standIn_->identity.SetStorage(kAliceUserId, {});
        standIn_->identity.RemoveDevice(kAliceUserId, pcId);
    }

    // The user's dataset of that name at the directory; 0 when none.
    static uint64_t datasetNamed(const std::string& name)
    {
        for (const familysvc::Dataset& dataset : standIn_->identity.datasets(kAliceUserId)) {
            if (dataset.name == name) {
                return dataset.datasetId;
            }
        }
        return 0;
    }

    // The first column of a query's rows over a database in the caches
    // folder.
    static std::vector<std::string> column(const std::string& file, const fw::db::Sql& query)
    {
        std::vector<std::string> out;
        auto db = fw::db::Database::databaseWithPath(VQFilePathManager::getCachesDirectory() + "/" + file);
        if (!db->open()) {
            return out;
        }
        auto rows = db->executeQuery(query);
        while (rows && rows->next()) {
            out.push_back(rows->stringForColumnIndex(0).value_or(""));
        }
        db->close();
        return out;
    }

    static inline familysvc::FamilyServices* proxyServer_ = nullptr;
    static inline familysvc::StorageProxyServices* proxy_ = nullptr;
    static inline familysvc::SharedStorageServices* shared_ = nullptr;
    size_t requestsBefore_ = 0;
    fw::testing::Screen screen_;
    fw::testing::MainLoop mainLoop_;
    fw::testing::FakeNetworkSource network_;
    std::shared_ptr<app_testing::RecordingOnboardingPageFactory> pages_ =
        std::make_shared<app_testing::RecordingOnboardingPageFactory>();
    std::shared_ptr<app_testing::RecordingPhotoStoreView> store_ =
        std::make_shared<app_testing::RecordingPhotoStoreView>();
    std::shared_ptr<VQLAppDelegate> delegate_;
};

namespace app_engine_fixture {

class StorageRelease : public ::testing::Environment {
public:
    void TearDown() override { AppEngineFixture::releaseStorage(); }
};

inline const ::testing::Environment* const kStorageRelease = ::testing::AddGlobalTestEnvironment(new StorageRelease);

} // namespace app_engine_fixture
