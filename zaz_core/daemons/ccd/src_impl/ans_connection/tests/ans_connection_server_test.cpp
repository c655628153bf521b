// The glue with the real device client against the notification server on
// loopback: login, notifications, a lost connection and its return, renewed
// credentials and the stop. The monitor, cloud documents, the sync feature
// manager and the identity key request are recording fakes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "ans_codec.h"
#include "ans_connection.h"
#include "ans_credentials.h"
#include "ans_glue_fakes.h"
#include "ans_test_server.h"
#include "cache.h"
#include "cache_internal.h"
#include "ccd_storage.h"
#include "config.h"
#include "family_services.h"
#include "identity_directory.h"
#include "log.h"
#include "test_support.h"
#include "vpl_connect_to.h"

namespace {

using ans_glue_test::CallsOf;

constexpr uint64_t kUser = 42;
constexpr uint64_t kDevice = 0x0000000500000007ull;

// Waits for a peer outside the process: the server's answers and the
// client's reconnects take real time.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class AnsConnectionServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static zaz::test::TempDir logs;
        LOGInit("ans_connection_server_tests", logs.path().c_str());
    }

    void SetUp() override
    {
        ans_glue_test::ResetServiceFakes();
        ans_setLogObserver([this](int, const char* message) {
            if (std::string(message).find("The device thread is exiting.") != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                exited_++;
            }
        });
        ASSERT_EQ(0, server_.Start());
        ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", "cloud.test");
        ccdConfig.ansPort = 443;
        ASSERT_EQ(
            0, VPLNet_SetConnectTo(("ans-c7.cloud.test:443=127.0.0.2:" + std::to_string(server_.TcpPort())).c_str()));
        CCDStorage_Init(root_.path().c_str());
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
        ASSERT_EQ(0, DeviceStateCache_Init());
        DeviceStateCache_SetLocalDeviceId(kDevice);
        ASSERT_EQ(0, Cache_Init("orvo", false));
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer& slot = ActivePlayerList[0];
        slot.initSummary(kUser, "alice", "acct-42");
        cache_getMutableSession(slot).set_session_handle(0x5e55);
        slot.playerIndex = 0;
        slot.activationId = 9;
        Cache_Unlock();
    }

    void TearDown() override
    {
        ANSConn_Stop();
        // Every client the glue opened has ended its thread.
        EXPECT_TRUE(WaitUntil([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return exited_ == opened_;
        }));
        ans_setLogObserver(nullptr);
        Cache_Quit();
        DeviceStateCache_Shutdown();
        EventManagerPb_Quit();
        VPLNet_SetConnectTo(nullptr);
        server_.Stop();
    }

    std::vector<ccd::CcdiEvent> TakeEvents()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
        return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
    }

    zaz::test::AnsTestServer server_;
    zaz::test::TempDir root_;
    uint64_t queue_ = 0;
    std::mutex mutex_;
    int exited_ = 0; // guarded by mutex_
    int opened_ = 0; // clients the test made the glue open
};

TEST_F(AnsConnectionServerTest, ConnectionRunsAgainstTheServer)
{
    // The pair the identity service issues is the one the server accepts.
    familysvc::FamilyServices services;
    familysvc::InfraServices infra(services);
    familysvc::IdentityDirectory identity(infra);
    familysvc::AnsCredentials credentials(identity, server_);

    opened_ = 1;
    ASSERT_EQ(0, ANSConn_Start(kUser, kDevice, 7, credentials.sessionKey(), credentials.loginBlob()));
    // The glue is active before its login handling ends: wait for that
    // handling's last call, on the client's thread.
    ASSERT_TRUE(WaitUntil([] { return ANSConn_IsActive() && !CallsOf("Cache_OnAnsConnected").empty(); }));
    uint64_t first = ANSConn_GetLocalConnId();
    EXPECT_EQ(CallsOf("CacheMonitor_MarkDirtyAll"),
              std::vector<std::string>{"CacheMonitor_MarkDirtyAll(111111,locked)"});
    EXPECT_EQ(CallsOf("Cache_OnAnsConnected"), std::vector<std::string>{"Cache_OnAnsConnected"});
    EXPECT_FALSE(CallsOf("ADO_Enable_DocPondra").empty());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, DeviceStateCache_GetLocalDeviceState());

    // Notifications become events and device states.
    TakeEvents();
    ASSERT_EQ(0, server_.SendUnicast(kUser, kDevice, "\x0fhello", 3));
    ASSERT_EQ(0, server_.SendStateList({{77, 1}, {78, 5000}}));
    ASSERT_TRUE(WaitUntil([] { return CallsOf("SyncFeatureMgr_ReportDeviceAvailability").size() == 2; }));
    std::vector<ccd::CcdiEvent> events = TakeEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("hello", events[0].endpoint_message().data());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_STANDBY, events[2].device_connection_change().status().state());
    EXPECT_EQ(5000u, events[2].device_connection_change().status().standby_since());

    // Lost and back: the client reconnects by itself with a new number.
    server_.DropConnection();
    ASSERT_TRUE(WaitUntil([] { return !ANSConn_IsActive() && !CallsOf("ADO_Disable_DocPondra").empty(); }));
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, DeviceStateCache_GetLocalDeviceState());
    ASSERT_TRUE(
        WaitUntil([] { return ANSConn_IsActive() && CallsOf("Cache_OnAnsConnected").size() == 2; }, 60000));
    EXPECT_GT(ANSConn_GetLocalConnId(), first);

    // Rejected: the glue fetches the pair the identity service now issues
    // and a new client logs in with it.
    ans_glue_test::ResetServiceFakes();
    ans_glue_test::SetAnsLoginBlobHook([&credentials] {
        ans_glue_test::SetAnsLoginBlobAnswer(0, credentials.sessionKey(), credentials.loginBlob(), 12);
    });
    opened_ = 2;
    int logins = server_.Logins();
    ASSERT_EQ(0, credentials.RejectCredentials());
    ASSERT_TRUE(WaitUntil([&] { return server_.Logins() > logins && ANSConn_IsActive(); }, 60000));
    EXPECT_EQ(1u, CallsOf("Query_GetAnsLoginBlob").size());
    bool renewedLogin = false;
    for (const auto& p : server_.Received()) {
        renewedLogin = renewedLogin ||
                       (p.type == ANS_SEND_LOGIN_BLOB && p.body.find(credentials.loginBlob()) != std::string::npos);
    }
    EXPECT_TRUE(renewedLogin);

    // Stop: inactive, the local device offline.
    EXPECT_EQ(0, ANSConn_Stop());
    EXPECT_FALSE(ANSConn_IsActive());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, DeviceStateCache_GetLocalDeviceState());
}

} // namespace
