// The set-up after sign-in: its steps by service type, its result and the
// one notification that reports it; the cloud PC's protocol check.
#include "fw_notification.h"
#include "fw_sysconfig_testing.h"
#include "manager_test_support.h"
#include "yub_ccdi_notifications.h"

namespace setup_config_test {
namespace {

using fw::testing::FakeNetworkSource;
using manager_test::loggedLines;

// A linked device as the engine lists it, with its storage record.
struct Linked {
    uint64_t id;
    std::string protocol;
    bool storageNode;
    bool mediaServer;
    int state = 0; // the connection state the engine lists; 0: none
};

class SetupConfigTest : public manager_test::ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        network_.setInterfaces({FakeNetworkSource::interface("wlan0", "192.168.7.2", 24, false, true)});
    }
    std::shared_ptr<VQCCDManager> startedAs(int32_t serviceType)
    {
        manager()->setServiceType(serviceType);
        EXPECT_EQ(manager()->startCCD(), 0);
        signIn(42);
        return manager();
    }
    // The next device listing and the storage records of its refreshes
    // (the set-up's and the version check's).
    void scriptDevices(const std::vector<Linked>& devices, int32_t code = 0)
    {
        ccd::ListLinkedDevicesOutput linked;
        ccd::ListUserStorageOutput storage;
        for (const Linked& one : devices) {
            auto* info = linked.add_linked_devices();
            info->set_device_id(one.id);
            info->set_device_name("device " + std::to_string(one.id));
            info->set_protocol_version(one.protocol);
            info->set_is_storage_node(one.storageNode);
            if (one.state != 0) {
                info->mutable_connection_status()->set_state(static_cast<ccd::DeviceConnectionState_t>(one.state));
            }
            auto* node = storage.add_storage();
            node->set_storageclusterid(one.id);
            node->set_featuremediaserverenabled(one.mediaServer);
        }
        ccdi_->script("CCDIListLinkedDevices", code, linked);
        ccdi_->script("CCDIListUserStorage", 0, storage);
        ccdi_->script("CCDIListUserStorage", 0, storage);
    }
    // Every device-state read of the next set-up answers this power mode.
    void scriptPowerMode(int mode)
    {
        ccd::GetSystemStateOutput state;
        state.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(mode));
        for (int i = 0; i < 8; ++i) {
            ccdi_->script("CCDIGetSystemState", 0, state);
        }
    }
    std::vector<int64_t> postedCodes() const
    {
        std::vector<int64_t> codes;
        for (const auto& entry : posted_.entries(VQNotificationCCDSetupComplete)) {
            codes.push_back(entry.notification.userInfo.at("ResultErrorCode").longLongValue());
        }
        return codes;
    }
    bool backupSwitchedOn() const
    {
        for (const auto& input : ccdi_->inputs<ccd::UpdateSyncSettingsInput>("CCDIUpdateSyncSettings")) {
            if (input.has_enable_camera_roll_upload() && input.enable_camera_roll_upload()) {
                return true;
            }
        }
        return false;
    }

    FakeNetworkSource network_;
    fw::testing::NotificationRecorder posted_{{VQNotificationCCDSetupComplete, VQNotificationDocsRefresh}};
};

TEST_F(SetupConfigTest, NobodySignedInIsReportedAndChangesNothing)
{
    manager()->setServiceType(1);
    ASSERT_EQ(manager()->startCCD(), 0);
    manager()->setIsCCDSetupComplete(true);
    EXPECT_EQ(manager()->setupConfigWithCache(false), -14001);
    EXPECT_EQ(postedCodes(), std::vector<int64_t>{-14001});
    EXPECT_TRUE(manager()->isCCDSetupComplete());
    EXPECT_EQ(ccdi_->count("CCDIListLinkedDevices"), 0u);
    EXPECT_EQ(ccdi_->count("CCDIListOwnedDatasets"), 0u);
}

TEST_F(SetupConfigTest, FailedEngineStartDoesNotStopTheSetUp)
{
    manager()->setServiceType(4);
    signIn(42);
    ccdi_->script("ccdStartOrStop", -14001);
    scriptDevices({});
    EXPECT_EQ(manager()->setupConfigWithCache(false), 0);
    EXPECT_EQ(loggedLines("ccd restart result: -14001"), 1u);
    EXPECT_EQ(ccdi_->count("CCDIListLinkedDevices"), 1u);
    EXPECT_EQ(postedCodes(), std::vector<int64_t>{0});
    EXPECT_TRUE(manager()->isCCDSetupComplete());
}

TEST_F(SetupConfigTest, FailedDeviceRefreshEndsTheSetUpAsComplete)
{
    const auto m = startedAs(1);
    scriptDevices({}, -14118);
    EXPECT_EQ(m->setupConfigWithCache(true), -14118);
    EXPECT_TRUE(m->isCCDSetupComplete());
    EXPECT_EQ(postedCodes(), std::vector<int64_t>{-14118});
    // Only the local device's own refresh read the sync state.
    EXPECT_EQ(ccdi_->count("CCDIGetSyncState"), 1u);
    EXPECT_FALSE(backupSwitchedOn());
    // The device refresh of the set-up asks the infrastructure, whatever the cache flag.
    const auto listings = ccdi_->inputs<ccd::ListLinkedDevicesInput>("CCDIListLinkedDevices");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_FALSE(listings[0].only_use_cache());
}

TEST_F(SetupConfigTest, MediaServerTypesByServerAndSyncState)
{
    struct Case {
        const char* what;
        int32_t type;
        std::vector<Linked> devices;
        int32_t syncState;
        int32_t result;
        bool complete;
    };
    const Case cases[] = {
        {"type 1, sync state fails", 1, {{10, "2", true, true}}, -14200, -14200, false},
        {"type 1, no media server", 1, {{10, "2", true, false}}, 0, -105, true},
        {"type 2, no media server", 2, {}, 0, -105, true},
        {"type 3, no media server", 3, {{10, "0", true, true}}, 0, -105, true},
        {"type 2, protocol 1", 2, {{10, "1", true, false}}, 0, -104, true},
        {"type 3, protocol 2", 3, {{10, "2", true, true}}, 0, 0, true},
        {"type 2, protocol 1 then 3", 2, {{10, "1", true, false}, {11, "3", true, true}}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewire();
        posted_.clear();
        const auto m = startedAs(c.type);
        scriptDevices(c.devices);
        // The local device's refresh reads it first.
        ccdi_->script("CCDIGetSyncState", 0);
        ccdi_->script("CCDIGetSyncState", c.syncState);
        EXPECT_EQ(m->setupConfigWithCache(true), c.result);
        EXPECT_EQ(m->isCCDSetupComplete(), c.complete);
        EXPECT_EQ(postedCodes(), std::vector<int64_t>{c.result});
        // The local device, the set-up's own read and, for the backup
        // stream's switch, the folders' state.
        EXPECT_EQ(ccdi_->count("CCDIGetSyncState"), c.type == 1 ? 3u : 2u);
        EXPECT_EQ(backupSwitchedOn(), c.type == 1);
    }
}

// The PC's online report reaches the manager while the set-up's device
// listing is on its way back, and is dropped (the set-up has not
// completed); the listing had read the PC offline. The completed set-up
// reads the devices again from the engine's cache, before it reports, so
// the media server it reports is online. Without a device event during the
// set-up the devices are read once.
TEST_F(SetupConfigTest, ADeviceEventDroppedDuringTheSetUpIsCaughtUpBeforeItReports)
{
    struct Case {
        const char* what;
        bool eventDuringListing;
        int stateReported;
        std::vector<bool> listingCacheFlags;
    };
    const Case cases[] = {
        {"no device event", false, 1, {false}},
        {"the PC comes online during the listing", true, 2, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewire();
        posted_.clear();
        const auto m = startedAs(1);
        scriptDevices({{10, "2", true, true, 1}});
        if (c.eventDuringListing) {
            scriptDevices({{10, "2", true, true, 2}});
            ccdi_->during("CCDIListLinkedDevices", [] {
                fw::NotificationCenter::defaultCenter()->postNotificationName(
                    VQNotificationDeviceConnectionChange, nullptr,
                    fw::Dictionary{{"deviceId", fw::Value(10ull)},
                                   {"state", fw::Value(2ll)},
                                   {"standbySince", fw::Value(0ull)},
                                   {"updating", fw::Value(0ll)}});
            });
        }
        int stateAtReport = 0;
        fw::NotificationCenter::defaultCenter()->addObserver(this, VQNotificationCCDSetupComplete, nullptr,
                                                             [&stateAtReport, m](const fw::Notification&) {
                                                                 const auto server = m->mediaServer();
                                                                 stateAtReport = server ? server->connectionState() : 0;
                                                             });
        EXPECT_EQ(m->setupConfigWithCache(false), 0);
        fw::NotificationCenter::defaultCenter()->removeObserver(this);
        EXPECT_EQ(postedCodes(), std::vector<int64_t>{0});
        EXPECT_EQ(stateAtReport, c.stateReported);
        std::vector<bool> flags;
        for (const auto& input : ccdi_->inputs<ccd::ListLinkedDevicesInput>("CCDIListLinkedDevices")) {
            flags.push_back(input.only_use_cache());
        }
        EXPECT_EQ(flags, c.listingCacheFlags);
    }
}

TEST_F(SetupConfigTest, CloudPcOfTheOtherTypesIsFoundByProtocolAndStorage)
{
    struct Case {
        const char* what;
        std::vector<Linked> devices;
        int32_t result;
    };
    const Case cases[] = {
        {"no cloud PC", {{10, "2", false, true}, {11, "2", true, false}}, 0},
        {"two protocol-1 storage nodes", {{10, "1", true, false}, {11, "1", true, false}}, -104},
        {"a newer media server ends the walk", {{10, "1", true, false}, {11, "2", true, true}}, 0},
        {"a newer one that serves no media", {{10, "2", true, false}, {11, "1", true, false}}, -104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewire();
        posted_.clear();
        const auto m = startedAs(5);
        scriptDevices(c.devices);
        const auto before = m->devices();
        EXPECT_EQ(m->setupConfigWithCache(false), c.result);
        EXPECT_EQ(postedCodes(), std::vector<int64_t>{c.result});
        EXPECT_TRUE(m->isCCDSetupComplete());
        // The media-server flags went into a new list of new records.
        const auto after = m->devices();
        ASSERT_EQ(after->size(), c.devices.size());
        for (size_t i = 0; i < after->size(); ++i) {
            EXPECT_EQ(after->at(i)->isMediaServer(), c.devices[i].mediaServer);
        }
    }
}

TEST_F(SetupConfigTest, VersionCheckLeavesTheListedRecordsAlone)
{
    const auto m = startedAs(5);
    scriptDevices({{10, "2", true, true}});
    ASSERT_EQ(m->updateDevicesWithCache(false), 0);
    const auto listed = m->devices();
    ASSERT_FALSE(listed->at(0)->isMediaServer());
    EXPECT_TRUE(m->isCloudPCVersionValidWithCache(true));
    EXPECT_FALSE(listed->at(0)->isMediaServer());
    EXPECT_NE(m->devices(), listed);
    EXPECT_TRUE(m->devices()->at(0)->isMediaServer());
}

TEST_F(SetupConfigTest, DocumentsRefreshStartsAfterTheResultWhenSyncIsPossible)
{
    scriptPowerMode(1);
    scriptDevices({});
    EXPECT_EQ(startedAs(0)->setupConfigWithCache(false), 0);

    rewire();
    scriptPowerMode(3);
    scriptDevices({});
    EXPECT_EQ(startedAs(0)->setupConfigWithCache(false), 0);
    ASSERT_TRUE(posted_.waitFor(VQNotificationDocsRefresh, 1));
    const auto entries = posted_.entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[2].notification.name, VQNotificationDocsRefresh);
    EXPECT_NE(entries[2].thread, std::this_thread::get_id());
    EXPECT_EQ(postedCodes(), (std::vector<int64_t>{0, 0}));
}

TEST_F(SetupConfigTest, OldDocumentsTypeReadsTheDocumentsRoot)
{
    const auto m = startedAs(0);
    m->setIsOldDocsApi(true);
    scriptPowerMode(1);
    scriptDevices({});
    ops_->requestAnswer = "Error:vssQueryError";
    EXPECT_EQ(m->setupConfigWithCache(false), 0);
    EXPECT_EQ(ops_->log.count("request"), 1u);
    EXPECT_EQ(loggedLines("The result of docs root is empty."), 1u);
}

} // namespace
} // namespace setup_config_test
