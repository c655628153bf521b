// The network and power-mode messages to the engine, the device refresh,
// the sign-out and the account state kept in the user defaults.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "faults.h"
#include "fw_notification.h"
#include "fw_sysconfig_testing.h"
#include "manager_test_support.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"

namespace session_test {
namespace {

using manager_test::datasetDetail;
using manager_test::ManagerFixture;
using fw::testing::FakeNetworkSource;

enum class Network { none, mobile, wifi };

class SessionTest : public ManagerFixture {
protected:
    void setNetwork(Network network)
    {
        switch (network) {
        case Network::none:
            network_.setInterfaces({FakeNetworkSource::interface("lo", "127.0.0.1", 8)});
            break;
        case Network::mobile:
            network_.setInterfaces({FakeNetworkSource::interface("wwan0", "10.20.0.3", 16, true)});
            break;
        case Network::wifi:
            network_.setInterfaces({FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
            break;
        }
    }
    // The network and mobile-network messages the engine got, in order.
    std::vector<std::string> networkTrace()
    {
        const auto sync = ccdi_->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings");
        const auto state = ccdi_->inputs<ccd::UpdateSystemStateInput>("CCDIUpdateSystemState");
        size_t nextSync = 0;
        size_t nextState = 0;
        std::vector<std::string> trace;
        for (const std::string& call : ccdi_->calls()) {
            if (call == "CCDIUpdateSyncSettings") {
                const auto& in = sync.at(nextSync++);
                trace.push_back(std::string("use mobile ") + (in.enable_mobile_network_data() ? "1" : "0"));
            } else if (call == "CCDIUpdateSystemState") {
                const auto& in = state.at(nextState++);
                if (in.has_only_mobile_network_available()) {
                    trace.push_back(std::string("only mobile ") + (in.only_mobile_network_available() ? "1" : "0"));
                } else if (in.report_network_connected()) {
                    trace.push_back("network change");
                }
            }
        }
        return trace;
    }
    // The engine's linked devices for the next refresh.
    struct Linked {
        uint64_t id;
        std::string protocol;
        bool storageNode;
        bool mediaCapable;
    };
    void scriptLinked(const std::vector<Linked>& devices, int32_t code = 0)
    {
        ccd::ListLinkedDevicesOutput answer;
        for (const Linked& one : devices) {
            auto* info = answer.add_linked_devices();
            info->set_device_id(one.id);
            info->set_device_name("device " + std::to_string(one.id));
            info->set_protocol_version(one.protocol);
            info->set_is_storage_node(one.storageNode);
            info->set_feature_media_server_capable(one.mediaCapable);
        }
        ccdi_->script("CCDIListLinkedDevices", code, answer);
    }
    // Remote access (and media serving) granted to these storage ids.
    void scriptStorage(const std::vector<uint64_t>& ids, bool mediaServer = false)
    {
        ccd::ListUserStorageOutput answer;
        for (uint64_t id : ids) {
            auto* storage = answer.add_storage();
            storage->set_storageclusterid(id);
            storage->set_featureremotefileaccessenabled(true);
            storage->set_featuremediaserverenabled(mediaServer);
        }
        ccdi_->script("CCDIListUserStorage", 0, answer);
    }
    std::shared_ptr<VQCCDManager> startedAs(int32_t serviceType)
    {
        manager()->setServiceType(serviceType);
        EXPECT_EQ(manager()->startCCD(), 0);
        signIn(42);
        return manager();
    }
    static std::vector<std::string> names(const std::shared_ptr<const EngineManagerView::DeviceList>& list)
    {
        std::vector<std::string> found;
        for (const auto& one : *list) {
            found.push_back(one->deviceName());
        }
        return found;
    }

    FakeNetworkSource network_;
    fw::testing::SerialExecutor queue_{{"VQCCDManagerQueue"}};
};

TEST_F(SessionTest, NetworkUpdateTellsTheEngineTheNetworkAndTheUsersChoice)
{
    struct Case {
        Network network;
        bool allowMobile;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {Network::none, true, {"only mobile 1"}},
        {Network::mobile, false, {"use mobile 0", "only mobile 1", "use mobile 0", "only mobile 1", "network change"}},
        {Network::mobile, true, {"use mobile 0", "only mobile 1", "use mobile 1", "only mobile 1", "network change"}},
        {Network::wifi, false, {"use mobile 0", "only mobile 1", "use mobile 0", "only mobile 0", "network change"}},
        {Network::wifi, true, {"use mobile 0", "only mobile 1", "use mobile 1", "only mobile 0", "network change"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.network) * 10 + (c.allowMobile ? 1 : 0));
        const auto defaults = fw::UserDefaults::standardUserDefaults();
        defaults->removeObjectForKey("keyUseMobileNetwork");
        if (c.allowMobile) {
            defaults->setObject(fw::Value(true), "keyUseMobileNetwork");
        }
        rewire();
        setNetwork(c.network);
        manager()->updateNetworkStatus();
        // Nothing runs on the caller's thread.
        EXPECT_TRUE(networkTrace().empty());
        EXPECT_EQ(queue_.runAll(), 1u);
        EXPECT_EQ(networkTrace(), c.trace);
    }
}

TEST_F(SessionTest, QueuedNetworkUpdatesRunInOrderAndTheLaterDecides)
{
    setNetwork(Network::none);
    manager()->updateNetworkStatus();
    manager()->updateNetworkStatus();
    ASSERT_TRUE(queue_.runNext());
    EXPECT_EQ(networkTrace(), std::vector<std::string>{"only mobile 1"});
    setNetwork(Network::wifi);
    ASSERT_TRUE(queue_.runNext());
    EXPECT_EQ(networkTrace().back(), "network change");
    EXPECT_EQ(networkTrace().at(networkTrace().size() - 2), "only mobile 0");
}

TEST_F(SessionTest, AutoSyncNeedsANetworkAndAPowerModeOtherThanNoSync)
{
    const auto m = startedAs(4);
    setNetwork(Network::none);
    EXPECT_FALSE(m->isAutoSyncEnabled());
    EXPECT_EQ(ccdi_->count("CCDIGetSystemState"), 0u);

    setNetwork(Network::wifi);
    ccd::GetSystemStateOutput noSync;
    noSync.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(1));
    ccdi_->script("CCDIGetSystemState", 0, noSync);
    EXPECT_FALSE(m->isAutoSyncEnabled());
    EXPECT_EQ(m->localDevice()->powerMode(), 1);
    ccd::GetSystemStateOutput sync;
    sync.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(3));
    ccdi_->script("CCDIGetSystemState", 0, sync);
    EXPECT_TRUE(m->isAutoSyncEnabled());
}

TEST_F(SessionTest, LogUploadAnnouncesOnlyWhatIsGivenAndPassesTheAddress)
{
    signIn((uint64_t(1) << 63) + 3);
    fw::testing::NotificationRecorder feedback({VQNotificationSendFeedbackClicked});
    ops_->logUploadAnswer = false;
    EXPECT_FALSE(manager()->logUpload(std::string(), true, false, std::string("a@b.example"), true));
    ASSERT_EQ(feedback.count(VQNotificationSendFeedbackClicked), 1u);
    EXPECT_TRUE(feedback.entries()[0].notification.userInfo.empty());
    const auto calls = ops_->log.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"9223372036854775811", "a@b.example", "", "1", "0", "1"}));

    ops_->logUploadAnswer = true;
    EXPECT_TRUE(manager()->logUpload(std::string("slow"), false, true, std::string("a@b.example"), false));
    EXPECT_EQ(feedback.entries()[1].notification.userInfo,
              (fw::Dictionary{{"description", fw::Value("slow")}, {"email", fw::Value("a@b.example")}}));
}

TEST_F(SessionTest, FailedDeviceQueryChangesNothing)
{
    const auto m = startedAs(1);
    scriptLinked({{1, "1", true, false}});
    ASSERT_EQ(m->updateDevicesWithCache(true), 0);
    const auto devices = m->devices();
    const auto server = m->mediaServer();
    reopenDefaults();
    const auto stored = fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyDevices");

    scriptLinked({}, -14200);
    EXPECT_EQ(m->updateDevicesWithCache(true), -14200);
    EXPECT_EQ(m->devices(), devices);
    EXPECT_EQ(m->mediaServer(), server);
    reopenDefaults();
    EXPECT_EQ(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyDevices"), stored);
}

// The stored device list is replaced (crash-safe, by a rename) only when a
// refresh changes it; an unchanged refresh leaves the file alone.
TEST_F(SessionTest, OnlyARefreshThatChangesTheDevicesRewritesTheStoredList)
{
    const auto m = startedAs(1);
    const std::vector<Linked> linked{{1, "1", true, false}, {2, "", false, false}};
    scriptLinked(linked);
    ASSERT_EQ(m->updateDevicesWithCache(true), 0);
    const auto stored = fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyDevices");
    ASSERT_TRUE(stored);
    {
        zaz::faults::Faults counting;
        scriptLinked(linked);
        ASSERT_EQ(m->updateDevicesWithCache(true), 0);
        EXPECT_EQ(counting.Calls("rename"), 0);
    }
    {
        zaz::faults::Faults counting;
        scriptLinked({{1, "1", true, false}, {3, "", false, false}});
        ASSERT_EQ(m->updateDevicesWithCache(true), 0);
        EXPECT_EQ(counting.Calls("rename"), 1);
    }
    reopenDefaults();
    const auto now = fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyDevices");
    ASSERT_TRUE(now);
    EXPECT_FALSE(*now == *stored);
    EXPECT_EQ(names(m->devices()), (std::vector<std::string>{"device 1", "device 3"}));
}

// An unchanged refresh leaves the stored file as it was (same file, same
// modification time); a change to one record, or a stored list that someone
// else removed, is written again by the next refresh.
TEST_F(SessionTest, UnchangedRefreshLeavesTheFileAndEveryChangeIsStored)
{
    const auto m = startedAs(1);
    const std::vector<Linked> linked{{1, "2", true, true}, {2, "", false, false}};
    const auto refresh = [&](bool mediaServer) {
        scriptLinked(linked);
        scriptStorage({1}, mediaServer);
        ASSERT_EQ(m->updateDevicesWithCache(true), 0);
    };
    // The stored list is the archive of the list the manager holds now.
    const auto storedIsCurrent = [&m] {
        const auto stored = fw::UserDefaults::standardUserDefaults()->dataForKey("VQUserDefaultKeyDevices");
        std::vector<fw::CodingPtr> list(m->devices()->begin(), m->devices()->end());
        return stored && *stored == fw::KeyedArchiver::archivedDataWithRootObject(list);
    };
    refresh(true);
    const std::filesystem::path path = fw::UserDefaults::standardUserDefaults()->path();
    const auto written = std::filesystem::last_write_time(path);
    const auto text = zaz::test::ReadFile(path.string());
    for (int i = 0; i < 3; i++) {
        refresh(true);
    }
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    EXPECT_EQ(zaz::test::ReadFile(path.string()), text);
    ASSERT_TRUE(m->mediaServer());
    EXPECT_EQ(m->mediaServer()->deviceId(), 1u);

    // The same devices, the storage node no longer serving media.
    refresh(false);
    EXPECT_NE(zaz::test::ReadFile(path.string()), text);
    reopenDefaults();
    EXPECT_TRUE(storedIsCurrent());

    // Removed behind the manager's back: an unchanged refresh stores it again.
    fw::UserDefaults::standardUserDefaults()->removeObjectForKey("VQUserDefaultKeyDevices");
    ASSERT_TRUE(fw::UserDefaults::standardUserDefaults()->synchronize());
    refresh(false);
    reopenDefaults();
    EXPECT_TRUE(storedIsCurrent());
}

TEST_F(SessionTest, MediaServerIsChosenByProtocolVersionAndRoles)
{
    struct Case {
        const char* name;
        std::vector<Linked> linked;
        uint64_t chosen; // 0: none
    };
    const Case cases[] = {
        {"two version 1 nodes: the later", {{1, "1", true, false}, {2, "1", true, false}, {3, "", false, false}}, 2},
        {"version 2 media server ends the scan",
         {{1, "1", true, false}, {2, "2", true, true}, {3, "1", true, false}},
         2},
        {"version 2 storage only", {{1, "2", true, false}}, 0},
        {"no version", {{1, "", true, true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewire();
        const auto m = startedAs(1);
        scriptLinked(c.linked);
        // Only version 2 devices ask for the media-server flag of storage.
        std::vector<uint64_t> media;
        for (const Linked& one : c.linked) {
            if (one.mediaCapable) {
                media.push_back(one.id);
            }
        }
        scriptStorage(media, true);
        ASSERT_EQ(m->updateDevicesWithCache(false), 0);
        if (c.chosen == 0) {
            EXPECT_FALSE(m->mediaServer());
        } else {
            ASSERT_TRUE(m->mediaServer());
            EXPECT_EQ(m->mediaServer()->deviceId(), c.chosen);
            // The same record as in the new device list.
            EXPECT_EQ(m->mediaServer(), m->findDeviceByDeviceId(c.chosen));
        }
    }
}

TEST_F(SessionTest, RemoteFileDevicesByServiceType)
{
    // Device 10 holds "Device Storage" and the synced folder; device 11
    // holds "Virt Drive"; dataset 30 is the Internet Clipboard.
    const std::vector<rudiz::vsDirectory::DatasetDetail> withClipboard = {
        datasetDetail(20, "Device Storage", 0, 10), datasetDetail(21, "Virt Drive", 0, 11),
        datasetDetail(30, "Internet Clipboard"), datasetDetail(40, "Sync", 19)};
    struct Case {
        const char* name;
        int32_t type;
        bool listDatasets;
        bool noSync;
        std::vector<std::string> remote;
        bool quilletServer;
    };
    const Case cases[] = {
        {"type 0: devices only", 0, true, false, {}, false},
        {"type 5 in no-sync", 5, true, true, {}, false},
        {"type 4 without datasets", 4, false, false, {}, false},
        {"type 6: no source devices", 6, true, false, {"Internet Clipboard", "Quillet"}, true},
        {"type 4 with a clipboard dataset", 4, true, false, {"device 10", "device 11", "Quillet"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey("VQUserDefaultKeyDatasets");
        rewire();
        setNetwork(Network::wifi);
        const auto m = startedAs(c.type);
        if (c.listDatasets) {
            auto synced = withClipboard;
            synced[3].add_archivestoragedeviceid(10);
            scriptDatasets(synced);
            m->updateDatasetsWithCache(true);
        }
        const auto remoteBefore = m->remoteDevicesList();
        scriptLinked({{10, "2", true, false}, {11, "2", true, false}, {12, "2", false, false}});
        if (c.noSync) {
            ccd::GetSystemStateOutput noSync;
            noSync.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(1));
            ccdi_->script("CCDIGetSystemState", 0, noSync);
        }
        scriptStorage({10, 11});
        ASSERT_EQ(m->updateDevicesWithCache(true), 0);
        EXPECT_EQ(m->devices()->size(), 3u);
        if (c.type == 0 || c.noSync) {
            EXPECT_EQ(m->remoteDevicesList(), remoteBefore);
        } else {
            EXPECT_EQ(names(m->remoteDevicesList()), c.remote);
        }
        EXPECT_EQ(m->quilletServer() && m->quilletServer()->deviceId() == 10, c.quilletServer);
        if (c.listDatasets && c.type >= 4 && !c.noSync) {
            EXPECT_EQ(m->findDeviceByDeviceId(10)->rfDatasetId(), 20u);
            EXPECT_EQ(m->findDeviceByDeviceId(10)->rfUploadPath(), "[USERPROFILE]/Mobile Uploads");
            EXPECT_EQ(m->findDeviceByDeviceId(11)->rfUploadPath(), "Mobile Uploads");
        }
        // What was installed is what is stored.
        reopenDefaults();
        rewire();
        EXPECT_EQ(manager()->devices()->size(), 3u);
    }
}

TEST_F(SessionTest, DeviceNamedByTwoDatasetsIsListedTwiceWithTheLaterDataset)
{
    setNetwork(Network::wifi);
    const auto m = startedAs(4);
    scriptDatasets({datasetDetail(20, "Device Storage", 0, 10), datasetDetail(21, "Virt Drive", 0, 10)});
    m->updateDatasetsWithCache(true);
    scriptLinked({{10, "2", true, false}});
    scriptStorage({10});
    ASSERT_EQ(m->updateDevicesWithCache(true), 0);
    EXPECT_EQ(names(m->remoteDevicesList()), (std::vector<std::string>{"device 10", "device 10"}));
    EXPECT_EQ(m->remoteDevicesList()->at(0)->rfDatasetId(), 21u);
    EXPECT_EQ(m->remoteDevicesList()->at(0)->rfUploadPath(), "Mobile Uploads");
}

TEST_F(SessionTest, SignOutAnnouncesTheLogoutWhateverTheEngineSays)
{
    fw::testing::NotificationRecorder logout({VQNotificationUserLogout});
    signIn(42);
    ccdi_->script("CCDILogout", -14118);
    EXPECT_EQ(manager()->signOut(), 0);
    EXPECT_TRUE(manager()->isManualLogout());

    // Nobody signed in: the unlink is refused without a call, the logout is
    // still tried.
    rewire();
    EXPECT_EQ(manager()->signOut(), 0);
    EXPECT_EQ(ccdi_->count("CCDIUnlinkDevice"), 0u);
    EXPECT_EQ(ccdi_->count("CCDILogout"), 1u);
    EXPECT_EQ(manager_test::loggedLines("Error! Fail to unlink device."), 1u);
    ASSERT_EQ(logout.count(VQNotificationUserLogout), 2u);
    const auto info = logout.entries()[1].notification.userInfo;
    EXPECT_EQ(info.at("userId").asUInt64(), 0u);
    EXPECT_EQ(info.at("reason").asInt64(), 2);
    EXPECT_EQ(logout.entries()[0].notification.userInfo.at("userId").asUInt64(), 42u);
}

// The engine signs the user out while it unlinks its own device and queues a
// logout event; here the event loop handles that event before the unlink
// answers. The sign-out still announces the logout once, as its own.
TEST_F(SessionTest, SignOutAnnouncesOnceWhenTheLoopSeesTheUnlinkLogoutFirst)
{
    fw::testing::NotificationRecorder recorder({VQNotificationUserLogout, VQNotificationSWUpdateProgress});
    const auto m = startedAs(4);
    const uint64_t queue = m->ccdiCommander()->eventQueueHandle();
    ASSERT_NE(queue, 0u);
    ccd::CcdiEvent logout;
    logout.mutable_user_logout()->set_user_id(42);
    logout.mutable_user_logout()->set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
    // A later event marks the end of the logout's handling (one loop, in order).
    ccd::CcdiEvent marker;
    marker.mutable_sw_update_progress();
    auto handled = std::make_shared<std::atomic<bool>>(false);
    ccdi_->during("CCDIUnlinkDevice", [ccdi = ccdi_, queue, logout, marker, handled, &recorder] {
        ccdi->pushEvents(queue, {logout, marker});
        handled->store(recorder.waitFor(VQNotificationSWUpdateProgress, 1, 60000));
    });
    ccdi_->script("CCDILogout", -14118);

    EXPECT_EQ(m->signOut(), 0);
    ASSERT_TRUE(handled->load());
    const auto posted = recorder.entries(VQNotificationUserLogout);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].notification.userInfo.at("reason").asInt64(), 2);
    EXPECT_EQ(posted[0].notification.userInfo.count("userName"), 0u);
    // The engine's one event used the flag up: a later logout that the
    // engine reports by itself is announced.
    EXPECT_FALSE(m->isManualLogout());
    ccdi_->pushEvents(queue, {logout});
    ASSERT_TRUE(recorder.waitFor(VQNotificationUserLogout, 2, 60000));
    m->stopCCD();
}

// After a sign-out that no engine logout event follows (nobody was signed
// in, or the engine kept the user), the next logout the engine reports is
// announced.
TEST_F(SessionTest, ASignOutWithoutALogoutEventLeavesTheNextOneAnnounced)
{
    struct Case {
        const char* name;
        uint64_t user;
        int32_t logoutAnswer;
        size_t ownAnnouncements;
    };
    const Case cases[] = {
        {"nobody signed in", 0, 0, 1},
        {"logout refused", 42, -14200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewire();
        fw::testing::NotificationRecorder recorder({VQNotificationUserLogout});
        const auto m = startedAs(4);
        signIn(c.user);
        ccdi_->script("CCDILogout", c.logoutAnswer);
        EXPECT_EQ(m->signOut(), c.logoutAnswer);
        EXPECT_FALSE(m->isManualLogout());
        EXPECT_EQ(recorder.count(VQNotificationUserLogout), c.ownAnnouncements);

        ccd::CcdiEvent logout;
        logout.mutable_user_logout()->set_user_id(42);
        logout.mutable_user_logout()->set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
        ccdi_->pushEvents(m->ccdiCommander()->eventQueueHandle(), {logout});
        EXPECT_TRUE(recorder.waitFor(VQNotificationUserLogout, c.ownAnnouncements + 1, 60000));
        m->stopCCD();
    }
}

TEST_F(SessionTest, ClearingRemovesTheStateAndOnlyTheOwnBackupFolders)
{
    const auto m = startedAs(4);
    m->setYubCredential("secret");
    m->setDevices(std::make_shared<const EngineManagerView::DeviceList>(
        EngineManagerView::DeviceList{manager_test::device(1, "pc")}));
    m->setMediaServer(manager_test::device(1, "pc"));
    m->setIsCCDSetupComplete(true);
    m->storeDevices();
    const std::string documents = VQFilePathManager::getDocumentDirectory();
    const std::string outside = root_.file("outside");
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(zaz::test::WriteFile(outside + "/keep.jpg", "x"));
    std::filesystem::create_symlink(outside, documents + "/CR_UPLOAD");
    std::filesystem::create_directories(documents + "/CR_THUMBNAIL/sub");

    m->clearUserData();
    EXPECT_EQ(m->userAccount()->userId(), 0u);
    EXPECT_FALSE(m->isCCDSetupComplete());
    EXPECT_TRUE(m->devices()->empty());
    EXPECT_FALSE(m->mediaServer());
    EXPECT_TRUE(m->remoteDevicesList()->empty());
    EXPECT_EQ(m->localDevice()->powerMode(), 1);
    EXPECT_TRUE(m->getCCDLHCommander()->httpHeaders()->empty());
    EXPECT_FALSE(fw::UserDefaults::standardUserDefaults()->objectForKey("VQUserDefaultKeyDevices"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(documents + "/CR_UPLOAD")));
    EXPECT_FALSE(std::filesystem::exists(documents + "/CR_THUMBNAIL"));
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep.jpg"));
}

// The facade clears the user data on the logout notification, often while a
// refresh started before it still waits for the engine: what that refresh
// learned of the signed-out user is neither installed nor stored.
TEST_F(SessionTest, AClearDuringARefreshLeavesNothingOfTheSignedOutUser)
{
    struct Case {
        const char* call;
        std::function<void(VQCCDManager&)> refresh;
    };
    const Case cases[] = {
        {"CCDIListLinkedDevices", [](VQCCDManager& m) { EXPECT_EQ(m.updateDevicesWithCache(false), 0); }},
        {"CCDIListOwnedDatasets", [](VQCCDManager& m) { m.updateDatasetsWithCache(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        rewire();
        const auto m = startedAs(1);
        scriptLinked({{7, "2", true, true}});
        scriptStorage({7}, true);
        scriptDatasets({datasetDetail(31, "Media MetaData"), datasetDetail(32, "Device Storage", 0, 7)});
        ccdi_->during(c.call, [m] { m->clearUserData(); });
        c.refresh(*m);
        EXPECT_EQ(ccdi_->count(c.call), 1u);
        EXPECT_TRUE(m->devices()->empty());
        EXPECT_FALSE(m->mediaServer());
        EXPECT_TRUE(m->datasets()->empty());
        EXPECT_EQ(m->pelnaDatasetId(), 0u);
        // Nor on disk, as the next process reads it.
        const auto defaults = fw::UserDefaults::standardUserDefaults();
        fw::UserDefaults::resetForTesting(defaults->path());
        const auto reread = fw::UserDefaults::standardUserDefaults();
        for (const char* key : {"VQUserDefaultKeyDevices", "VQUserDefaultKeyMediaServer", "VQUserDefaultKeyDatasets"}) {
            EXPECT_FALSE(reread->objectForKey(key)) << key;
        }
        m->stopCCD();
    }
}

// The command layer's in-use check, which the event loop runs, answers
// while a device refresh holds the manager's instance lock across its
// engine call: nothing it reads of the manager waits for that lock.
TEST_F(SessionTest, TheInUseCheckAnswersWhileARefreshHoldsTheInstanceLock)
{
    const auto m = startedAs(1);
    m->setMediaServer(manager_test::device(5, "pc"));
    scriptLinked({{5, "2", true, true}});
    scriptStorage({5}, true);
    auto entered = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    ccdi_->during("CCDIListLinkedDevices", [entered, released] {
        entered->set_value();
        released.wait();
    });
    std::thread refresh([m] { m->updateDevicesWithCache(false); });
    entered->get_future().wait();
    auto answer = std::async(std::launch::async, [m] { return m->ccdiCommander()->isDeviceInUsed(5); });
    const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release->set_value();
    refresh.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answer.get());
    m->stopCCD();
}

// While device refreshes run, the event loop handles login events and four
// readers walk the devices and the remote list: every list a reader takes
// is whole, its records finished.
TEST_F(SessionTest, ReadersSeeWholeListsWhileRefreshesAndLoginEventsRun)
{
    setNetwork(Network::wifi);
    const auto m = startedAs(4);
    constexpr uint64_t kDevices = 8;
    std::vector<rudiz::vsDirectory::DatasetDetail> storage;
    std::vector<Linked> linked;
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= kDevices; ++id) {
        storage.push_back(datasetDetail(100 + id, "Device Storage", 0, id));
        linked.push_back({id, "2", true, false});
        ids.push_back(id);
    }
    scriptDatasets(storage);
    m->updateDatasetsWithCache(true);
    constexpr int kRefreshes = 40;
    for (int i = 0; i < kRefreshes; ++i) {
        scriptLinked(linked);
        scriptStorage(ids);
    }
    fw::testing::NotificationRecorder logins({VQNotificationUserLogin});
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    const auto whole = [&](const EngineManagerView::DeviceList& list) {
        if (!list.empty() && list.size() != kDevices) {
            ++torn;
        }
        for (const auto& one : list) {
            if (one->deviceId() == 0 || one->rfDatasetId() != std::optional<uint64_t>(100 + one->deviceId())) {
                ++torn;
            }
        }
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                whole(*m->devices());
                whole(*m->remoteDevicesList());
                m->withRemoteDevices(whole);
            }
        });
    }
    ccd::CcdiEvent login;
    login.mutable_user_login()->set_user_id(77);
    const uint64_t queue = m->ccdiCommander()->eventQueueHandle();
    for (int i = 0; i < kRefreshes; ++i) {
        ccdi_->pushEvents(queue, {login});
        EXPECT_EQ(m->updateDevicesWithCache(false), 0);
    }
    EXPECT_TRUE(logins.waitFor(VQNotificationUserLogin, kRefreshes, 60000));
    done.store(true);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(m->remoteDevicesList()->size(), kDevices);
    m->stopCCD();
}

TEST_F(SessionTest, UpdateTimesAndAccountRefresh)
{
    const auto m = manager();
    EXPECT_FALSE(m->hasUpdatedDataSince(0, 1));
    m->setDataUpdatedTime(100.5, 1);
    EXPECT_TRUE(m->hasUpdatedDataSince(100.25, 1));
    EXPECT_FALSE(m->hasUpdatedDataSince(100.5, 1));
    m->setDataUpdatedTime(7, 5);
    EXPECT_EQ(m->getUpdatedTime(5), 0);
    reopenDefaults();
    EXPECT_EQ(m->getUpdatedTime(1), 100.5);

    signIn(42);
    ccdi_->script("CCDIUpdateAppState", -14200);
    EXPECT_EQ(m->updateUserAccount(), -14200);
    EXPECT_EQ(m->userAccount()->userId(), 42u);
    EXPECT_EQ(ccdi_->count("CCDIGetSystemState"), 0u);
}

} // namespace
} // namespace session_test
