// The notification glue against a fake device client whose callbacks the
// tests fire, with the real cache, device state cache and event queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DeviceStateCache.h"
#include "EventManagerPb.h"
#include "ans_connection.h"
#include "ans_glue_fakes.h"
#include "cache.h"
#include "cache_internal.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "log.h"
#include "vpl_time.h"
#include "rudiz_ans_message.pb.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "test_support.h"

namespace {

using ans_glue_test::Calls;
using ans_glue_test::CallsOf;
using ans_glue_test::Clients;
using ans_glue_test::FakeClient;
using ans_glue_test::Handle;

constexpr uint64_t kUser = 42;
constexpr uint64_t kDevice = 0x0102030405060708ull;
constexpr uint64_t kSession = 0x5e55;
constexpr VPLTime_t kThirtyMinutes = 1800ull * 1000000ull;

// A monotonic clock that moves only when told to or when someone sleeps;
// timed waits on something (the logger's flusher) still run in real time,
// so no engine thread is ever stuck on it.
class TestClock {
public:
    TestClock()
    {
        record_ = {&TestClock::monotonicOf, &TestClock::wallOf, &TestClock::waitOn, this};
        VPLTime_SetClock(&record_);
    }
    ~TestClock() { VPLTime_SetClock(nullptr); }
    VPLTime_t Monotonic() const { return now_.load(); }
    void Advance(VPLTime_t span) { now_ += span; }

private:
    static VPLTime__t monotonicOf(void* self) { return static_cast<TestClock*>(self)->now_.load(); }
    static VPLTime__t wallOf(void* self)
    {
        return 1797465600ull * 1000000u + static_cast<TestClock*>(self)->now_.load();
    }
    static int waitOn(void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
    {
        if (fn != nullptr) {
            return fn(ctx, timeout);
        }
        if (timeout != VPLTIME_INVALID) {
            static_cast<TestClock*>(self)->now_ += timeout;
        }
        return 0;
    }

    std::atomic<VPLTime_t> now_{1000000};
    VPLTime_Clock__t record_;
};

std::string BigEndian(uint64_t v)
{
    std::string out;
    for (int i = 7; i >= 0; i--) {
        out.push_back((char)(uint8_t)(v >> (8 * i)));
    }
    return out;
}

class AnsConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static zaz::test::TempDir logs;
        LOGInit("ans_connection_tests", logs.path().c_str());
    }

    void SetUp() override
    {
        ans_glue_test::ResetFakes();
        ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
        snprintf(ccdConfig.infraDomain, sizeof(ccdConfig.infraDomain), "%s", "cloud.test");
        ccdConfig.ansPort = 1443;
        CCDStorage_Init(root_.path().c_str());
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue_));
        ASSERT_EQ(0, DeviceStateCache_Init());
        DeviceStateCache_SetLocalDeviceId(kDevice);
        ASSERT_EQ(0, Cache_Init("orvo", false));
        SignIn();
    }

    void TearDown() override
    {
        ANSConn_Stop();
        // The module keeps its suspension and interval across stops; the
        // next test starts from the awake foreground state.
        ANSConn_ResumeFromSleepCb();
        ANSConn_SetForegroundMode(0);
        ANSConn_Stop();
        Cache_Quit();
        DeviceStateCache_Shutdown();
        EventManagerPb_Quit();
    }

    void SignIn()
    {
        ASSERT_EQ(0, Cache_LockWrite());
        CachePlayer& slot = ActivePlayerList[0];
        slot.initSummary(kUser, "alice", "acct-42");
        ccd::UserSession& session = cache_getMutableSession(slot);
        session.set_session_handle(kSession);
        session.set_ias_ticket("ias-ticket");
        session.set_ans_session_key("old-key");
        session.set_ans_login_blob("old-blob");
        slot.playerIndex = 0;
        slot.activationId = 9;
        cache_getMainState().set_logged_in_user(kUser);
        EXPECT_EQ(0, writeCachedData(&slot, 0));
        Cache_Unlock();
    }

    void SignOut()
    {
        ASSERT_EQ(0, Cache_LockWrite());
        ActivePlayerList[0].clearRecord();
        Cache_Unlock();
    }

    FakeClient* Start()
    {
        EXPECT_EQ(0, ANSConn_Start(kUser, kDevice, 7, "old-key", "old-blob"));
        return Clients().empty() ? nullptr : Clients().back();
    }

    std::vector<ccd::CcdiEvent> TakeEvents()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue_, -1, 0, &events));
        return std::vector<ccd::CcdiEvent>(events.begin(), events.end());
    }

    void Notify(FakeClient* c, const std::string& payload, uint64_t asyncId = 5)
    {
        ans_message_t m{};
        m.type = 6;
        m.asyncId = asyncId;
        m.message = (const uint8_t*)payload.data();
        m.messageLength = (uint32_t)payload.size();
        c->callbacks->notification(Handle(c), &m);
    }

    zaz::test::TempDir root_;
    uint64_t queue_ = 0;
};

TEST_F(AnsConnectionTest, LoginLossAndReturnDriveTheCacheDevicesAndCloudDocuments)
{
    FakeClient* c = Start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->server, "ans-c7.cloud.test");
    EXPECT_EQ(c->port, 1443);
    EXPECT_EQ(c->blob, "old-blob");
    EXPECT_EQ(c->key, "old-key");
    EXPECT_EQ(c->deviceType, "default");
    EXPECT_EQ(c->application, "ccd");
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, ANSConn_Start(kUser, kDevice, 7, "k", "b"));
    EXPECT_EQ(1u, Clients().size());
    EXPECT_FALSE(ANSConn_IsActive());

    // A peer the device state cache watches.
    google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> devices;
    rudiz::vsDirectory::DeviceInfo* peer = devices.Add();
    peer->set_deviceid(77);
    DeviceStateCache_UpdateList(kUser, devices, {});
    EXPECT_EQ(CallsOf("ans_setSubscriptions"), std::vector<std::string>{"ans_setSubscriptions(0,[77])"});

    ANSConn_Stop();
    EXPECT_FALSE(ANSConn_UpdateListOfDevicesToWatch({77}));
    c = Start();
    ans_glue_test::ResetFakes();
    c->callbacks->connection_active(Handle(c), 0x0100007f);
    c->callbacks->login_completed(Handle(c));
    EXPECT_TRUE(ANSConn_IsActive());
    uint64_t first = ANSConn_GetLocalConnId();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, DeviceStateCache_GetLocalDeviceState());
    std::vector<std::string> expected = {"ADO_Enable_DocPondra", "CacheMonitor_MarkDirtyAll(111111,locked)",
                                         "ADO_Enable_DocPondra", "Cache_OnAnsConnected"};
    EXPECT_EQ(Calls(), expected);

    uint64_t ids[] = {77};
    uint8_t states[] = {1};
    uint64_t times[] = {0};
    ans_message_t list{};
    list.type = 42;
    list.deviceIds = ids;
    list.deviceStates = states;
    list.stateTimes = times;
    list.deviceCount = 1;
    c->callbacks->device_state(Handle(c), &list);
    ccd::DeviceConnectionStatus status;
    DeviceStateCache_GetDeviceConnectionStatus(&status, 77);
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, status.state());

    // Lost: inactive, this device offline, the peer's state kept but no
    // longer current, cloud documents off. The client reconnects by itself.
    ans_glue_test::ResetFakes();
    c->callbacks->connection_down(Handle(c));
    EXPECT_FALSE(ANSConn_IsActive());
    EXPECT_EQ(0u, ANSConn_GetLocalConnId());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, DeviceStateCache_GetLocalDeviceState());
    DeviceStateCache_GetDeviceConnectionStatus(&status, 77);
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, status.state());
    EXPECT_TRUE(status.updating());
    EXPECT_EQ(Calls(), std::vector<std::string>{"ADO_Disable_DocPondra"});

    // Back: a new connection number, a full refresh again; cloud documents
    // nobody has set up yet stay as they are (whoever sets them up later
    // enables them while the connection is active).
    ans_glue_test::ResetFakes();
    ans_glue_test::SetCloudDocsSetUp(false);
    c->callbacks->connection_active(Handle(c), 0x0100007f);
    c->callbacks->login_completed(Handle(c));
    EXPECT_TRUE(ANSConn_IsActive());
    EXPECT_EQ(first + 1, ANSConn_GetLocalConnId());
    EXPECT_EQ(2u, CallsOf("Cache_OnAnsConnected").size() + CallsOf("CacheMonitor_MarkDirtyAll").size());
    EXPECT_TRUE(CallsOf("ADO_Enable_DocPondra").empty());

    // Stop closes without waiting and forgets the device list.
    ans_glue_test::ResetFakes();
    EXPECT_EQ(0, ANSConn_Stop());
    EXPECT_FALSE(ANSConn_IsActive());
    EXPECT_EQ(CallsOf("ans_close"), std::vector<std::string>{"ans_close(0)"});
    c->callbacks->connection_closed(Handle(c));
    EXPECT_FALSE(ANSConn_UpdateListOfDevicesToWatch({1}));
    Start();
    EXPECT_TRUE(CallsOf("ans_setSubscriptions").empty());
}

TEST_F(AnsConnectionTest, PayloadsByTypeAndLength)
{
    FakeClient* c = Start();

    rudiz::syncagent::notifier::SyncAgentNotification sync;
    rudiz::syncagent::notifier::DatasetContentUpdate* u = sync.add_datasetcontentupdate();
    u->set_userid(kUser);
    u->set_datasetid(9);
    rudiz::ans::SessionExpiredDetails unlinked;
    unlinked.set_due_to_unlink(true);
    rudiz::ans::SessionExpiredDetails notUnlinked;
    notUnlinked.set_due_to_unlink(false);
    rudiz::ans::UserDeviceMsg_t update;
    update.set_id(3);
    update.set_type(rudiz::ans::REMOTE_SW_UPDATE_REQUEST);
    rudiz::ans::PairingRequestDetails pairing;
    rudiz::ans::PairingRequestAttribute* a = pairing.add_attributes();
    a->set_attribute_name("name");
    a->set_attribute_value("value");
    pairing.set_request_id("tx-1");
    const std::string message16 = "0123456789abcdef";
    // A protobuf field 1 of wire type 2 with a length past the end.
    const std::string broken = std::string("\x0a\x7f", 2) + "x";

    struct Row {
        const char* what;
        std::string payload;
        std::vector<std::string> calls; // besides the device client's
        std::string event;              // the one event's member, or none
    };
    const Row rows[] = {
        {"empty", "", {}, ""},
        {"sync agent", "\x02" + sync.SerializeAsString(), {"Cache_ProcessSyncAgentNotification(1,5)"}, ""},
        {"sync agent broken", "\x02" + broken, {}, ""},
        {"proxy", "\x03payload", {}, ""},
        {"client connect", "\x04tunnel-bytes", {"AnsNotifyIncomingClient(tunnel-bytes)"}, ""},
        {"server wakeup", "\x06", {}, ""},
        {"session 7 bytes", "\x0b" + BigEndian(77).substr(0, 7), {}, ""},
        {"session 8 bytes", "\x0b" + BigEndian(77), {"Cache_ProcessExpiredSession(77,4)"}, ""},
        {"session unlinked",
         "\x0b" + BigEndian(78) + unlinked.SerializeAsString(),
         {"Cache_ProcessExpiredSession(78,3)"},
         ""},
        {"session not unlinked",
         "\x0b" + BigEndian(79) + notUnlinked.SerializeAsString(),
         {"Cache_ProcessExpiredSession(79,4)"},
         ""},
        {"session broken details", "\x0b" + BigEndian(80) + broken, {"Cache_ProcessExpiredSession(80,4)"}, ""},
        {"user device message", "\x0c" + update.SerializeAsString(), {}, ""},
        {"user device message broken", "\x0c" + broken, {}, ""},
        {"pairing", "\x0d" + pairing.SerializeAsString(), {}, "pairing"},
        {"pairing without its id", std::string("\x0d\x0a\x00", 3), {}, ""},
        {"app message 23", "\x0e" + BigEndian(kDevice) + message16.substr(0, 15), {}, ""},
        {"app message 24", "\x0e" + BigEndian(kDevice) + message16, {}, "app"},
        {"app message 25", "\x0e" + BigEndian(kDevice) + message16 + "x", {}, ""},
        {"app message 0", "\x0e", {}, ""},
        {"endpoint 0", "\x0f", {}, "endpoint"},
        {"endpoint 511", "\x0f" + std::string(511, 'e'), {}, "endpoint"},
        {"endpoint 512", "\x0f" + std::string(512, 'e'), {}, ""},
        {"unknown type", "\x63unknown", {}, ""},
    };
    TakeEvents();
    for (const Row& r : rows) {
        ans_glue_test::ResetFakes();
        ans_glue_test::SetLocalInfoPresent(true);
        Notify(c, r.payload);
        std::vector<std::string> calls;
        for (const std::string& call : Calls()) {
            if (call.rfind("ans_", 0) != 0) {
                calls.push_back(call);
            }
        }
        EXPECT_EQ(calls, r.calls) << r.what;
        std::vector<ccd::CcdiEvent> events = TakeEvents();
        if (r.event.empty()) {
            EXPECT_TRUE(events.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(1u, events.size()) << r.what;
        const ccd::CcdiEvent& e = events[0];
        if (r.event == "pairing") {
            ASSERT_EQ(1, e.pairing_request().attributes_size());
            EXPECT_EQ("name", e.pairing_request().attributes(0).name());
            EXPECT_EQ("value", e.pairing_request().attributes(0).value());
            EXPECT_EQ("tx-1", e.pairing_request().transaction_id());
        } else if (r.event == "app") {
            EXPECT_EQ(kDevice, e.app_message().src_device_id());
            EXPECT_EQ(message16, e.app_message().data());
        } else {
            EXPECT_EQ(r.payload.substr(1), e.endpoint_message().data()) << r.what;
        }
    }

    // Without the tunnel's object the body is dropped.
    ans_glue_test::ResetFakes();
    Notify(c, "\x04tunnel-bytes");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(AnsConnectionTest, DeviceStatesFromTheService)
{
    FakeClient* c = Start();
    static uint64_t ids[] = {21, 22, 23, 24};
    static uint8_t states[] = {1, 2, 3, 4};
    static uint64_t times[] = {0, 1000, 0, 0};
    ans_message_t list{};
    list.type = 42;
    list.deviceIds = ids;
    list.deviceStates = states;
    list.stateTimes = times;
    list.deviceCount = 4;
    TakeEvents();
    c->callbacks->device_state(Handle(c), &list);
    EXPECT_EQ(CallsOf("SyncFeatureMgr"), (std::vector<std::string>{"SyncFeatureMgr_ReportDeviceAvailability(21)",
                                                                   "SyncFeatureMgr_ReportDeviceAvailability(22)",
                                                                   "SyncFeatureMgr_ReportDeviceAvailability(23)"}));
    std::vector<ccd::CcdiEvent> events = TakeEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_ONLINE, events[0].device_connection_change().status().state());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_STANDBY, events[1].device_connection_change().status().state());
    EXPECT_EQ(1000u, events[1].device_connection_change().status().standby_since());
    EXPECT_EQ(ccd::DEVICE_CONNECTION_STATE_OFFLINE, events[2].device_connection_change().status().state());

    ans_message_t one{};
    one.type = 43;
    one.deviceId = 25;
    one.deviceState = 2;
    one.stateTime = 5;
    c->callbacks->device_state(Handle(c), &one);
    events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(25u, events[0].device_connection_change().device_id());
}

TEST_F(AnsConnectionTest, RejectedCredentialsAreRenewedOncePer30Minutes)
{
    TestClock clock;
    FakeClient* c = Start();
    c->callbacks->login_completed(Handle(c));
    ans_glue_test::ResetFakes();

    c->callbacks->reject_credentials(Handle(c));
    // The identity service is asked with no cache hold; the record and its
    // file get the new credentials; the client is replaced by one with them.
    EXPECT_EQ(CallsOf("Query"),
              std::vector<std::string>{"Query_GetAnsLoginBlob(" + std::to_string(kSession) + ",ias-ticket)"});
    EXPECT_EQ(CallsOf("CacheMonitor_MarkDirty("), std::vector<std::string>{"CacheMonitor_MarkDirty(42,001000)"});
    ASSERT_EQ(1u, Clients().size());
    FakeClient* renewed = Clients().back();
    EXPECT_EQ(renewed->blob, "new-blob");
    EXPECT_EQ(renewed->key, "new-key");
    EXPECT_EQ(CallsOf("ans_close"), std::vector<std::string>{"ans_close(0)"});
    EXPECT_FALSE(ANSConn_IsActive());
    // Written to the user's file too: a fresh read finds them.
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails details;
    ASSERT_EQ(0, readCachedUserData(kUser, &summary, &details));
    EXPECT_EQ("new-blob", details.session().ans_login_blob());
    ccd::UserSession session;
    ASSERT_EQ(0, Cache_GetSessionByUser(kUser, session));
    EXPECT_EQ("new-key", session.ans_session_key());
    EXPECT_EQ("new-blob", session.ans_login_blob());
    EXPECT_EQ(12u, session.instance_id());

    // The old client's later callbacks change nothing.
    c->callbacks->login_completed(Handle(c));
    EXPECT_FALSE(ANSConn_IsActive());

    // Within 30 minutes, and at exactly 30 minutes, no new request.
    ans_glue_test::ResetFakes();
    renewed->callbacks->reject_credentials(Handle(renewed));
    clock.Advance(kThirtyMinutes);
    renewed->callbacks->reject_credentials(Handle(renewed));
    EXPECT_TRUE(CallsOf("Query").empty());
    EXPECT_TRUE(Clients().empty());
    clock.Advance(1);
    renewed->callbacks->reject_credentials(Handle(renewed));
    EXPECT_EQ(1u, CallsOf("Query").size());
    EXPECT_EQ(1u, Clients().size());
}

TEST_F(AnsConnectionTest, UserSignedOutDuringRenewalIsLeftAlone)
{
    TestClock clock;
    FakeClient* c = Start();
    ans_glue_test::ResetFakes();
    ans_glue_test::SetAnsLoginBlobHook([this] { SignOut(); });
    c->callbacks->reject_credentials(Handle(c));
    EXPECT_EQ(1u, CallsOf("Query").size());
    EXPECT_TRUE(Clients().empty());
    EXPECT_TRUE(CallsOf("ans_close").empty());

    // A failed request leaves the client as it was.
    SignIn();
    clock.Advance(kThirtyMinutes + 1);
    ans_glue_test::SetAnsLoginBlobHook(nullptr);
    ans_glue_test::SetAnsLoginBlobAnswer(-14105, "", "", 0);
    c->callbacks->reject_credentials(Handle(c));
    EXPECT_EQ(2u, CallsOf("Query").size());
    EXPECT_TRUE(CallsOf("ans_close").empty());
    ccd::UserSession session;
    ASSERT_EQ(0, Cache_GetSessionByUser(kUser, session));
    EXPECT_EQ("old-blob", session.ans_login_blob());
}

TEST_F(AnsConnectionTest, SuspensionKeepsWhatTheNextOpenNeedsAndDropsTheRest)
{
    ANSConn_GoingToSleepCb();
    ans_glue_test::ResetFakes();
    EXPECT_EQ(0, ANSConn_Start(kUser, kDevice, 7, "old-key", "old-blob"));
    EXPECT_TRUE(Clients().empty());
    EXPECT_TRUE(ANSConn_UpdateListOfDevicesToWatch({5, 6}));
    ANSConn_SetForegroundMode(60);
    const uint8_t msg[16] = {0};
    EXPECT_EQ(CCD_ERROR_NOT_CONNECTED, ANSConn_WakeDevice(5));
    EXPECT_EQ(CCD_ERROR_NOT_CONNECTED, ANSConn_SendAppMessage(kUser, 5, msg));
    ANSConn_ReportNetworkConnected();
    ANSConn_PerformBackgroundTasks();
    EXPECT_TRUE(Calls().empty());

    ANSConn_ResumeFromSleepCb();
    ASSERT_EQ(1u, Clients().size());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ans_open(ans-c7.cloud.test,old-blob)",
                                                 "ans_setForeground(0,60000000)", "ans_setSubscriptions(0,[5,6])"}));

    // Sleep again: the client goes, its callbacks are ignored; the wake-up
    // request of the resumed client goes out.
    FakeClient* first = Clients().back();
    ANSConn_GoingToSleepCb();
    EXPECT_TRUE(first->closed);
    ANSConn_ResumeFromSleepCb();
    ASSERT_EQ(2u, Clients().size());
    ans_glue_test::ResetFakes();
    first->callbacks->login_completed(Handle(first));
    first->callbacks->connection_active(Handle(first), 0);
    EXPECT_FALSE(ANSConn_IsActive());
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(0, ANSConn_WakeDevice(5));
    ans_glue_test::SetClientAccepts(true, false, false);
    EXPECT_EQ(CCD_ERROR_NOT_QUEUED, ANSConn_WakeDevice(5));
    EXPECT_EQ(CCD_ERROR_APP_MSG_NOT_QUEUED, ANSConn_SendAppMessage(kUser, 5, msg));

    // Stopped while suspended: the suspension stays, so a start waits again.
    ANSConn_GoingToSleepCb();
    ANSConn_Stop();
    ans_glue_test::ResetFakes();
    EXPECT_EQ(0, ANSConn_Start(kUser, kDevice, 7, "old-key", "old-blob"));
    EXPECT_TRUE(Clients().empty());
}

TEST_F(AnsConnectionTest, BackgroundIntervalReachesTheClientOnlyWhenPositive)
{
    Start();
    struct Row {
        int interval;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {0, {}},                                     // already foreground
        {-5, {}},                                    // also foreground
        {60, {"ans_setForeground(0,60000000)"}},     // background
        {60, {}},                                    // unchanged
        {-1, {"ans_setForeground(1,0)"}},            // back to foreground
        {2147, {"ans_setForeground(0,2147000000)"}}, // seconds in 64 bits
        {INT32_MIN, {"ans_setForeground(1,0)"}},
    };
    for (const Row& r : rows) {
        ans_glue_test::ResetFakes();
        ANSConn_SetForegroundMode(r.interval);
        EXPECT_EQ(Calls(), r.calls) << r.interval;
    }

    // A negative interval stored while stopped opens the next client in
    // foreground.
    ANSConn_Stop();
    ANSConn_SetForegroundMode(-30);
    ans_glue_test::ResetFakes();
    Start();
    EXPECT_TRUE(CallsOf("ans_setForeground").empty());
}

TEST_F(AnsConnectionTest, AppMessageAndBackgroundTasks)
{
    TestClock clock;
    Start();
    ans_glue_test::ResetFakes();
    uint8_t msg[16];
    for (int i = 0; i < 16; i++) {
        msg[i] = (uint8_t)(0xa0 + i);
    }
    EXPECT_EQ(0, ANSConn_SendAppMessage(kUser, 99, msg));
    EXPECT_EQ(Calls(),
              std::vector<std::string>{"ans_sendUnicast(42,99,0e0102030405060708a0a1a2a3a4a5a6a7a8a9aaabacadaeaf,0)"});

    ans_glue_test::ResetFakes();
    VPLTime_t before = clock.Monotonic();
    ANSConn_PerformBackgroundTasks();
    EXPECT_EQ(Calls(), std::vector<std::string>{"ans_background"});
    EXPECT_EQ(before + 3000000, clock.Monotonic());
}

TEST_F(AnsConnectionTest, FailedOpensAndRefusedDeviceLists)
{
    ans_glue_test::FailNextOpen();
    EXPECT_EQ(CCD_ERROR_INTERNAL, ANSConn_Start(kUser, kDevice, 7, "k", "b"));
    EXPECT_FALSE(ANSConn_UpdateListOfDevicesToWatch({1}));

    // At resume a refused device list is only logged: the client stays.
    EXPECT_EQ(0, ANSConn_Start(kUser, kDevice, 7, "k", "b"));
    ANSConn_GoingToSleepCb();
    EXPECT_TRUE(ANSConn_UpdateListOfDevicesToWatch({1}));
    ans_glue_test::SetClientAccepts(false, true, true);
    ANSConn_ResumeFromSleepCb();
    ASSERT_EQ(2u, Clients().size());
    EXPECT_EQ(0, ANSConn_WakeDevice(1));
    EXPECT_FALSE(ANSConn_UpdateListOfDevicesToWatch({1, 2}));

    // A failed reopen leaves the module started but without a client:
    // requests are dropped as for a stopped module.
    ANSConn_GoingToSleepCb();
    ans_glue_test::FailNextOpen();
    ANSConn_ResumeFromSleepCb();
    EXPECT_EQ(CCD_ERROR_NOT_CONNECTED, ANSConn_WakeDevice(1));
    EXPECT_FALSE(ANSConn_UpdateListOfDevicesToWatch({1}));
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, ANSConn_Start(kUser, kDevice, 7, "k", "b"));
}

} // namespace
