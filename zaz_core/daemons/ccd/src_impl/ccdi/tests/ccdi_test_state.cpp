// The system-state queries and the sync-once, application-state and
// system-state calls, against recording fakes of the cache's power-mode and
// foreground parts and of the tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "cache.h"
#include "cache_state_fake.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "config.h"
#include "signed_in_user_fixture.h"
#include "ts_external.h"
#include "ts_ext_server.h"

// The tunnel, faked: its ports while it "runs".
namespace {
int s_tunnelPort = -1; // negative: not running
int s_extPort = -1;
} // namespace

void TS_Shutdown(void) {}

int TS_GetSystemStateInfo(int& port)
{
    if (s_tunnelPort < 0) {
        return CCD_ERROR_NOT_RUNNING;
    }
    port = s_tunnelPort;
    return 0;
}

int TSExtGetPort(uint16_t& port)
{
    if (s_extPort < 0) {
        return CCD_ERROR_NOT_RUNNING;
    }
    port = (uint16_t)s_extPort;
    return 0;
}

int TS_DeleteAnalysisData(uint64_t)
{
    return 0;
}

namespace {

using cache_state_fake::Calls;
using engine_test::StorageNode;

const uint64_t kUser = 42;

class CcdiStateTest : public engine_test::SignedInUserTest {
protected:
    void SetUp() override
    {
        SignedInUserTest::SetUp();
        ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
        cache_state_fake::Reset();
        s_tunnelPort = -1;
        s_extPort = -1;
    }
    void SetResult(const std::string& name, int rv) { cache_state_fake::Get().results[name] = rv; }
};

TEST_F(CcdiStateTest, SystemStateSections)
{
    struct Case {
        const char* what;
        bool signedIn;
        int enableTs;
        std::function<void(ccd::GetSystemStateInput&)> ask;
        std::function<void(const ccd::GetSystemStateOutput&)> check;
    };
    const Case cases[] = {
        {"nothing asked", true, 4, [](ccd::GetSystemStateInput&) {},
         [](const ccd::GetSystemStateOutput& out) { EXPECT_EQ(0u, out.ByteSizeLong()); }},
        {"players and users", true, 4,
         [](ccd::GetSystemStateInput& in) {
             in.set_get_players(true);
             in.set_get_users(true);
         },
         [](const ccd::GetSystemStateOutput& out) {
             ASSERT_EQ(1, out.players().player_size());
             EXPECT_EQ(kUser, out.players().player(0).user_id());
             EXPECT_EQ("user42", out.players().player(0).username());
             EXPECT_EQ("account-42", out.players().player(0).account_id());
             ASSERT_EQ(1, out.users_size());
             EXPECT_EQ("user42", out.users(0).username());
         }},
        {"an empty slot", false, 4,
         [](ccd::GetSystemStateInput& in) {
             in.set_get_players(true);
             in.set_get_users(true);
             in.set_get_instance_id(true);
             in.set_get_network_info(true);
         },
         [](const ccd::GetSystemStateOutput& out) {
             ASSERT_EQ(1, out.players().player_size());
             EXPECT_EQ(0u, out.players().player(0).user_id());
             EXPECT_FALSE(out.players().player(0).has_username());
             EXPECT_EQ(0, out.users_size());
             EXPECT_FALSE(out.has_instance_id());
             EXPECT_FALSE(out.has_instance_id_text());
             EXPECT_FALSE(out.has_network_info());
         }},
        {"instance id of slot 0", true, 4, [](ccd::GetSystemStateInput& in) { in.set_get_instance_id(true); },
         [](const ccd::GetSystemStateOutput& out) {
             EXPECT_EQ(16u, out.instance_id());
             EXPECT_EQ("16", out.instance_id_text());
         }},
        {"ports with the default enableTs", true, 4,
         [](ccd::GetSystemStateInput& in) { in.set_get_network_info(true); },
         [](const ccd::GetSystemStateOutput& out) {
             ASSERT_TRUE(out.has_network_info());
             EXPECT_TRUE(out.network_info().has_local_http_port());
             EXPECT_EQ(17002u, out.network_info().tunnel_port());
             EXPECT_FALSE(out.network_info().has_tunnel_ext_port());
         }},
        {"ports with the external server's bit", true, 4 | 0x10,
         [](ccd::GetSystemStateInput& in) { in.set_get_network_info(true); },
         [](const ccd::GetSystemStateOutput& out) { EXPECT_EQ(17003u, out.network_info().tunnel_ext_port()); }},
        {"device, locale, disk, wake-on-network", true, 4,
         [](ccd::GetSystemStateInput& in) {
             in.set_get_device_id(true);
             in.set_get_device_locale(true);
             in.set_get_disk_info(true);
             in.set_get_tovu_status(true);
             in.set_get_is_user_enabled_tovu(true);
             in.set_get_is_tovu_already_in_use(true);
         },
         [](const ccd::GetSystemStateOutput& out) {
             EXPECT_EQ(engine_test::LocalDeviceId(), out.device_id());
             EXPECT_EQ("en_US", out.device_locale());
             EXPECT_GT(out.disk_info().disk_size(), 0u);
             EXPECT_EQ(ccd::TOVU_STATUS_SUMMARY_9, out.tovu_status().status_summary());
             EXPECT_TRUE(out.has_is_user_enabled_tovu());
             EXPECT_FALSE(out.is_user_enabled_tovu());
             EXPECT_TRUE(out.has_is_tovu_already_in_use());
             EXPECT_FALSE(out.is_tovu_already_in_use());
         }},
        {"power and network modes", true, 4,
         [](ccd::GetSystemStateInput& in) {
             in.set_get_background_mode_interval(true);
             in.set_get_power_mode_status(true);
             in.set_get_only_mobile_network_available(true);
             in.set_get_stream_power_mode(true);
             in.set_get_logged_out_users(true);
         },
         [](const ccd::GetSystemStateOutput& out) {
             EXPECT_EQ(900, out.background_mode_interval_sec());
             EXPECT_EQ(ccd::POWER_MODE_BACKGROUND, out.power_mode_status().power_mode());
             // A getter that fails still answers what it read.
             EXPECT_TRUE(out.only_mobile_network_available());
             EXPECT_TRUE(out.stream_power_mode());
             ASSERT_EQ(1, out.logged_out_users_size());
             EXPECT_EQ(77u, out.logged_out_users(0).user_id());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        cache_state_fake::State& fake = cache_state_fake::Get();
        fake.backgroundInterval = 900;
        fake.powerMode = ccd::POWER_MODE_BACKGROUND;
        fake.onlyMobile = true;
        fake.streamPowerMode = true;
        fake.results["Cache_GetOnlyMobileNetworkAvailable"] = -1;
        ccd::LoggedOutUser gone;
        gone.set_user_id(77);
        gone.set_username("gone");
        gone.set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
        fake.loggedOut.push_back(gone);
        s_tunnelPort = 17002;
        s_extPort = 17003;
        ccdConfig.enableTs = c.enableTs;
        SignOut();
        if (c.signedIn) {
            CachePlayer* user = SignIn(kUser);
            ASSERT_EQ(0, Cache_LockWrite());
            cache_getMutableSession(*user).set_instance_id(16);
            Cache_Unlock();
        }
        ccd::GetSystemStateInput in;
        ccd::GetSystemStateOutput out;
        c.ask(in);
        EXPECT_EQ(0, CCDIGetSystemState(in, &out));
        c.check(out);
    }
}

TEST_F(CcdiStateTest, SystemStateStopsAtAFailingSection)
{
    // The cache not running: the first section fails and nothing is filled.
    Cache_Quit();
    ccd::GetSystemStateInput in;
    in.set_get_device_locale(true);
    ccd::GetSystemStateOutput out;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, CCDIGetSystemState(in, &out));
    EXPECT_FALSE(out.has_device_locale());
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

TEST_F(CcdiStateTest, PersonalCloudState)
{
    const uint64_t node = 0x77;
    const uint64_t peer = 0x88;
    std::vector<rudiz::vsDirectory::DeviceInfo> devices = {engine_test::Device(node, "nas"),
                                                           engine_test::Device(peer, "phone")};
    std::vector<rudiz::vsDirectory::UserStorage> nodes = {StorageNode(node, 1, {})};
    SignIn(kUser, devices, nodes);
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> d(devices.begin(), devices.end());
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage> n(nodes.begin(), nodes.end());
    DeviceStateCache_UpdateList(kUser, d, n);
    ccd::DeviceConnectionStatus online;
    online.set_state(ccd::DEVICE_CONNECTION_STATE_ONLINE);
    DeviceStateCache_UpdateDeviceStatus(peer, online);

    struct Case {
        const char* what;
        std::function<void(ccd::GetPersonalCloudStateInput&)> ask;
        int result;
        int storageNodes;
        std::vector<ccd::DeviceConnectionState_t> states;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unsupported query, even false",
         [](ccd::GetPersonalCloudStateInput& in) { in.set_query_unsupported(false); },
         CCD_ERROR_NOT_IMPLEMENTED,
         0,
         {},
         {}},
        {"storage nodes asked with false",
         [](ccd::GetPersonalCloudStateInput& in) { in.set_get_storage_nodes(false); },
         0,
         1,
         {},
         {"CacheMonitor_UpdateIfNeeded(7,000100)"}},
        {"devices in request order",
         [](ccd::GetPersonalCloudStateInput& in) {
             in.add_device_ids(peer);
             in.add_device_ids(0x99);
             in.add_device_ids(node);
         },
         0,
         0,
         {ccd::DEVICE_CONNECTION_STATE_ONLINE, ccd::DEVICE_CONNECTION_STATE_OFFLINE,
          ccd::DEVICE_CONNECTION_STATE_OFFLINE},
         {"CacheMonitor_UpdateIfNeeded(7,001000)"}},
        {"cached copy only",
         [](ccd::GetPersonalCloudStateInput& in) {
             in.set_only_use_cache(true);
             in.set_get_storage_nodes(true);
         },
         0,
         1,
         {},
         {}},
        {"nothing asked: no refresh", [](ccd::GetPersonalCloudStateInput&) {}, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        ccd::GetPersonalCloudStateInput in;
        in.set_user_id(kUser);
        c.ask(in);
        ccd::GetPersonalCloudStateOutput out;
        EXPECT_EQ(c.result, CCDIGetPersonalCloudState(in, &out));
        EXPECT_EQ(c.storageNodes, out.storage_nodes_size());
        ASSERT_EQ(c.states.size(), (size_t)out.device_statuses_size());
        for (size_t i = 0; i < c.states.size(); i++) {
            EXPECT_EQ(c.states[i], out.device_statuses((int)i).state());
        }
        EXPECT_EQ(c.calls, Calls());
    }
    ccd::GetPersonalCloudStateInput other;
    other.set_user_id(kUser + 1);
    ccd::GetPersonalCloudStateOutput out;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, CCDIGetPersonalCloudState(other, &out));
}

TEST_F(CcdiStateTest, SyncOnceOnlyForTheForegroundApplication)
{
    struct Case {
        const char* what;
        bool signedIn;
        std::string appId;
        std::vector<ccd::SyncFeature_t> features;
        int result;
        bool notifiesDownloads;
    };
    const Case cases[] = {
        {"a background application", true, "other", {ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES}, -14177, false},
        {"photos", true, "app", {ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_LOW_RES}, 0, true},
        {"music only",
         true,
         "app",
         {ccd::SYNC_FEATURE_METADATA_MUSIC_INDEX, ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL},
         0,
         false},
        {"nobody signed in", false, "app", {}, CCD_ERROR_NOT_SIGNED_IN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        cache_state_fake::Get().foregroundApp = "app";
        cache_state_fake::Get().foregroundType = 1;
        cache_state_fake::Get().features = c.features;
        SignOut();
        if (c.signedIn) {
            SignIn(kUser);
        }
        ccd::SyncOnceInput in;
        in.set_app_id(c.appId);
        ccd::SyncOnceOutput out;
        EXPECT_EQ(c.result, CCDISyncOnce(in, &out));
        std::vector<std::string> calls = Calls();
        EXPECT_EQ(c.notifiesDownloads ? 1 : 0,
                  std::count(calls.begin(), calls.end(), "Cache_NotifySyncDownModule(42,0,0,1)"));
        // Only a sync that happens reports changes to the sync modules.
        EXPECT_EQ(c.result == 0, cache_state_fake::Called("SyncFeatureMgr_ReportLocalChange(42)"));
        EXPECT_EQ(c.result == 0, cache_state_fake::Called("SyncFeatureMgr_ReportPossibleRemoteChange(42)"));
    }
}

TEST_F(CcdiStateTest, AppState)
{
    struct Case {
        const char* what;
        bool hasForeground;
        bool foreground;
        std::string appId;
        int setResult;
        int result;
        bool answered;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no foreground field: nothing", false, false, "app", 0, 0, false, {}},
        {"empty id", true, false, "", 0, CCD_ERROR_PARAMETER, true, {}},
        {"to the foreground", true, true, "app", 0, 0, false, {"Cache_SetForegroundMode(fg,app,2)"}},
        {"the cache refuses", true, false, "app", -14171, -14171, true, {"Cache_SetForegroundMode(bg,app,2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        cache_state_fake::Get().results["Cache_SetForegroundMode"] = c.setResult;
        ccd::UpdateAppStateInput in;
        in.set_app_id(c.appId);
        in.set_app_type((ccd::CcdApp_t)2);
        if (c.hasForeground) {
            in.set_foreground_mode(c.foreground);
        }
        ccd::UpdateAppStateOutput out;
        EXPECT_EQ(c.result, CCDIUpdateAppState(in, &out));
        EXPECT_EQ(c.answered, out.has_foreground_mode_result());
        if (c.answered) {
            EXPECT_EQ(c.result, out.foreground_mode_result());
        }
        EXPECT_EQ(c.calls, Calls());
    }
}

TEST_F(CcdiStateTest, SystemStateUpdateReportsFailuresAsNegativeCodes)
{
    using In = ccd::UpdateSystemStateInput;
    struct Case {
        const char* what;
        std::function<void(In&)> ask;
        std::map<std::string, int> results;
        int result;
        // Answer fields that must carry a code: 8, 9, 21, 22, 24, 25.
        std::map<int, int> answers;
        bool powerUpdate;
    };
    const Case cases[] = {
        {"shutdown only", [](In& in) { in.set_request_shutdown(true); }, {}, 0, {}, false},
        {"a failing background task beside a power-mode change",
         [](In& in) {
             in.set_perform_background_tasks(true);
             in.set_stream_power_mode(true);
         },
         {{"Cache_PerformBackgroundTasks", -5}},
         -5,
         {{9, -5}},
         true},
        {"two failures: the last one's code, not their count",
         [](In& in) {
             in.set_perform_background_tasks(true);
             in.set_only_mobile_network_available(true);
             in.set_enable_tovu(true);
         },
         {{"Cache_PerformBackgroundTasks", -5}, {"Cache_SetOnlyMobileNetworkAvailable", -7}},
         -7,
         {{9, -5}, {21, -7}},
         false},
        {"the power-mode update fails",
         [](In& in) {
             in.set_background_mode_interval_sec(30);
             in.set_report_network_connected(true);
         },
         {{"Cache_UpdatePowerMode", -9}},
         -9,
         {},
         true},
        {"stopping the modules", [](In& in) { in.set_stop_module(true); }, {}, 0, {}, false},
        {"stopping them again fails",
         [](In& in) { in.set_stop_module(true); },
         {},
         CCD_ERROR_SHUTTING_DOWN,
         {{25, CCD_ERROR_SHUTTING_DOWN}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        cache_state_fake::Get().results = c.results;
        In in;
        c.ask(in);
        ccd::UpdateSystemStateOutput out;
        EXPECT_EQ(c.result, CCDIUpdateSystemState(in, &out));
        const std::map<int, std::pair<bool, int>> fields = {
            {8, {out.has_background_mode_interval_sec_result(), out.background_mode_interval_sec_result()}},
            {9, {out.has_perform_background_tasks_result(), out.perform_background_tasks_result()}},
            {21, {out.has_only_mobile_network_available_result(), out.only_mobile_network_available_result()}},
            {22, {out.has_stream_power_mode_result(), out.stream_power_mode_result()}},
            {24, {out.has_enable_tovu_result(), out.enable_tovu_result()}},
            {25, {out.has_stop_module_result(), out.stop_module_result()}},
        };
        for (const auto& [field, value] : fields) {
            auto expected = c.answers.find(field);
            EXPECT_EQ(expected != c.answers.end(), value.first) << "field " << field;
            if (expected != c.answers.end()) {
                EXPECT_EQ(expected->second, value.second) << "field " << field;
            }
        }
        EXPECT_EQ(c.powerUpdate, cache_state_fake::Called("Cache_UpdatePowerMode(")) << c.what;
        EXPECT_FALSE(out.has_request_shutdown_result());
        EXPECT_FALSE(out.has_log_all_caches_result());
    }
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

TEST_F(CcdiStateTest, SystemInfoGivesTheReleaseOnly)
{
    ccd::GetSystemInfoInput in;
    ccd::GetSystemInfoOutput out;
    EXPECT_EQ(0, CCDIGetSystemInfo(in, &out));
    EXPECT_FALSE(out.has_sdk_version());
    in.set_get_sdk_version(false);
    EXPECT_EQ(0, CCDIGetSystemInfo(in, &out));
    EXPECT_EQ("4.2.1", out.sdk_version());
    EXPECT_EQ(0, out.result());
}

} // namespace
