// The system-state queries and the sync-once, application-state and
// system-state calls, against the cache's power-mode and foreground parts,
// with recording fakes of the sync feature manager, the download module and
// the tunnel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_power.h"
#include "cache_state_fake.h"
#include "ccd_error.h"
#include "ccdi.h"
#include "config.h"
#include "signed_in_user_fixture.h"
#include "tunnel_fake.h"

namespace {
// The tunnel is the recording fake, whose ports each test sets. Its
// statistics query fails as when the tunnel is not running, from before the
// first test: the statistics manager these tests start gets no records.
[[maybe_unused]] const bool s_tunnelQueryStopped = (tunnel_fake::SetQueryAnswers(false), true);
} // namespace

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
        tunnel_fake::SetPorts(-1, -1);
    }
    // The application in the foreground as the cache records it ("" when
    // none).
    static std::string ForegroundApp(int* type = nullptr)
    {
        std::string app;
        int appType = 0;
        EXPECT_EQ(0, Cache_GetForegroundApp(app, appType));
        if (type != nullptr) {
            *type = appType;
        }
        return app;
    }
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
             EXPECT_TRUE(out.only_mobile_network_available());
             EXPECT_TRUE(out.stream_power_mode());
             ASSERT_EQ(1, out.logged_out_users_size());
             EXPECT_EQ(77u, out.logged_out_users(0).user_id());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_state_fake::Reset();
        ASSERT_EQ(0, Cache_SetBackgroundModeInterval(900));
        ASSERT_EQ(0, Cache_SetOnlyMobileNetworkAvailable(true));
        ASSERT_EQ(0, Cache_SetStreamPowerMode(true));
        ASSERT_EQ(0, Cache_LockWrite());
        cache_getMainState().clear_logged_out_users();
        ccd::LoggedOutUser* gone = cache_getMainState().add_logged_out_users();
        gone->set_user_id(77);
        gone->set_username("gone");
        gone->set_reason(ccd::LOGOUT_REASON_USER_LOGOUT);
        Cache_Unlock();
        tunnel_fake::SetPorts(17002, 17003);
        ccdConfig.enableTs = c.enableTs;
        SignOut();
        if (c.signedIn) {
            CachePlayer* user = SignIn(kUser);
            ASSERT_EQ(0, Cache_LockWrite());
            cache_getMutableSession(*user).set_instance_id(16);
            // Mobile data allowed: only a mobile network still syncs.
            user->cachedData.mutable_details()->set_mobile_network_data_disabled(false);
            Cache_Unlock();
            // Streaming keeps the engine syncing in the background.
            ASSERT_EQ(0, Cache_UpdatePowerMode(7));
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
        int refreshes; // of the cached devices or storage nodes, waited for
    };
    const Case cases[] = {
        {"unsupported query, even false",
         [](ccd::GetPersonalCloudStateInput& in) { in.set_query_unsupported(false); },
         CCD_ERROR_NOT_IMPLEMENTED,
         0,
         {},
         0},
        {"storage nodes asked with false",
         [](ccd::GetPersonalCloudStateInput& in) { in.set_get_storage_nodes(false); },
         0,
         1,
         {},
         1},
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
         1},
        {"cached copy only",
         [](ccd::GetPersonalCloudStateInput& in) {
             in.set_only_use_cache(true);
             in.set_get_storage_nodes(true);
         },
         0,
         1,
         {},
         0},
        {"nothing asked: no refresh", [](ccd::GetPersonalCloudStateInput&) {}, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_test::RefreshPasses passes(kUser);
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
        EXPECT_EQ(c.refreshes, passes.count());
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
        int foregroundType; // of "app", the application in the foreground
        int result;
        bool notifiesDownloads;
    };
    const Case cases[] = {
        // Type 1 syncs the camera-roll downloads, type 3 music only.
        {"a background application", true, "other", 1, -14177, false},
        {"photos", true, "app", 1, 0, true},
        {"music only", true, "app", 3, 0, false},
        {"nobody signed in", false, "app", 1, CCD_ERROR_NOT_SIGNED_IN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignOut();
        if (c.signedIn) {
            SignIn(kUser);
            // A download dataset the download module is told about.
            ASSERT_EQ(0, Cache_LockWrite());
            rudiz::vsDirectory::DatasetDetail* d =
                cache_getUserByUserId(kUser)->cachedData.mutable_details()->add_datasets()->mutable_details();
            d->set_datasetid(0x61);
            d->set_datasetname("Vistrel");
            Cache_Unlock();
        }
        ASSERT_EQ(0, Cache_SetForegroundMode(false, "app", 0));
        ASSERT_EQ(0, Cache_SetForegroundMode(true, "app", c.foregroundType));
        cache_state_fake::Reset();
        ccd::SyncOnceInput in;
        in.set_app_id(c.appId);
        ccd::SyncOnceOutput out;
        EXPECT_EQ(c.result, CCDISyncOnce(in, &out));
        std::vector<std::string> calls = Calls();
        EXPECT_EQ(c.notifiesDownloads ? 1 : 0,
                  std::count(calls.begin(), calls.end(), "SyncDown_NotifyDatasetContentChange(97,1)"));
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
        bool cacheStopped;
        int result;
        bool answered;
        std::string foregroundAfter; // "" when none
    };
    const Case cases[] = {
        {"no foreground field: nothing", false, false, "app", false, 0, false, ""},
        {"empty id", true, false, "", false, CCD_ERROR_PARAMETER, true, ""},
        {"to the foreground", true, true, "app", false, 0, false, "app"},
        {"the cache refuses", true, false, "app", true, CCD_ERROR_SHUTTING_DOWN, true, ""},
    };
    SignIn(kUser);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cacheStopped) {
            Cache_Quit();
        }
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
        if (c.cacheStopped) {
            ASSERT_EQ(0, Cache_Init("orvo", false));
            continue;
        }
        int type = 0;
        EXPECT_EQ(c.foregroundAfter, ForegroundApp(&type));
        EXPECT_EQ(c.foregroundAfter.empty() ? 0 : 2, type);
    }
}

TEST_F(CcdiStateTest, SystemStateUpdateReportsFailuresAsNegativeCodes)
{
    using In = ccd::UpdateSystemStateInput;
    struct Case {
        const char* what;
        bool cacheStopped; // before the call
        std::function<void(In&)> ask;
        std::map<std::string, int> results; // of the sync feature manager
        int result;
        // Answer fields that must carry a code: 8, 9, 21, 22, 24, 25.
        std::map<int, int> answers;
        bool powerUpdate;
    };
    const int down = CCD_ERROR_SHUTTING_DOWN;
    const Case cases[] = {
        {"background tasks beside a power-mode change",
         false,
         [](In& in) {
             in.set_perform_background_tasks(true);
             in.set_stream_power_mode(true);
         },
         {},
         0,
         {},
         true},
        {"two failures: the last one's code, not their count",
         true,
         [](In& in) {
             in.set_perform_background_tasks(true);
             in.set_only_mobile_network_available(true);
             in.set_stream_power_mode(true);
             in.set_enable_tovu(true);
         },
         {},
         down,
         {{21, down}, {22, down}},
         false},
        {"the power-mode update fails",
         false,
         [](In& in) {
             in.set_background_mode_interval_sec(30);
             in.set_report_network_connected(true);
         },
         {{"SyncFeatureMgr_Lock", -9}},
         -9,
         {},
         true},
        {"stopping the modules, then a setting fails",
         false,
         [](In& in) {
             in.set_stop_module(true);
             in.set_stream_power_mode(true);
         },
         {},
         down,
         {{22, down}},
         false},
        {"stopping them again fails", true, [](In& in) { in.set_stop_module(true); }, {}, down, {{25, down}}, false},
        // Last: the engine then counts as stopping.
        {"shutdown only", false, [](In& in) { in.set_request_shutdown(true); }, {}, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cache_Quit();
        if (!c.cacheStopped) {
            ASSERT_EQ(0, Cache_Init("orvo", false));
        }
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
        // The power-mode update runs under the sync feature manager's lock.
        EXPECT_EQ(c.powerUpdate, cache_state_fake::Called("SyncFeatureMgr_Lock(")) << c.what;
        EXPECT_FALSE(out.has_request_shutdown_result());
        EXPECT_FALSE(out.has_log_all_caches_result());
    }
    Cache_Quit();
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
