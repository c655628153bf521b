// The IoT server registry in the user's record, and what sync-agent
// notifications, the connection's login and expired sessions do to the cache
// and the modules around it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cache_internal.h"
#include "cache_iot.h"
#include "cache_notifications.h"
#include "ccd_error.h"
#include "engine_user_fixture.h"
#include "iot_notifier.h"
#include "local_servers.h"

namespace monitor_test {
namespace {

// An IoT notice recipient on loopback that records the bodies posted to it.
class NoticeRecipient {
public:
    NoticeRecipient()
    {
        server_.Post("/notifications", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            bodies_.push_back(req.body);
            changed_.notify_all();
            res.status = 200;
        });
        port_ = (uint16_t)server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from bind on: a post made before the thread
        // serves waits in the backlog. A stop before the accept loop runs
        // would be lost (a case that ends before anything was posted) and
        // the join would never return.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~NoticeRecipient()
    {
        server_.stop();
        thread_.join();
    }
    uint16_t port() const { return port_; }
    // Blocks until n bodies have arrived (bounded against a hang).
    std::vector<std::string> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return bodies_.size() >= n; });
        return bodies_;
    }

private:
    httplib::Server server_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
};

std::string DatasetNotice(uint64_t id)
{
    return R"({"notificationList":{"datasetContentChanges":[{"datasetId":)" + std::to_string(id) + "}]}}";
}

// The engine's notifier running for the test, stopped again after it.
struct RunningNotifier {
    explicit RunningNotifier(std::vector<IotNotifier::Recipient> recipients)
    {
        notifier->SetRecipients(recipients);
        EXPECT_EQ(0, notifier->Start());
    }
    ~RunningNotifier()
    {
        notifier->Stop();
        notifier->WaitStopped();
        notifier->SetRecipients({});
    }
    IotNotifier* notifier = LocalServers_GetIotNotifier();
};

using CacheIotTest = EngineUserTest;

std::vector<std::string> IostreamServersOnDisk()
{
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails d;
    EXPECT_EQ(0, readCachedUserData(kAlice, &summary, &d));
    std::vector<std::string> out;
    for (const auto& s : d.iot_configuration().iostream_servers()) {
        out.push_back(std::to_string(s.iostream_id()) + "=" + s.ip_addr() + ":" + std::to_string(s.port()));
    }
    return out;
}

TEST_F(CacheIotTest, RegistrationsKeepOneEntryPerIdInTheUsersFile)
{
    struct Step {
        const char* name;
        char op; // 'r' register, 'u' unregister
        uint32_t id;
        uint32_t port;
        int rv;
        std::vector<std::string> after;
    };
    const Step steps[] = {
        {"first", 'r', 1, 8001, 0, {"1=10.0.0.1:8001"}},
        {"second", 'r', 2, 8002, 0, {"1=10.0.0.1:8001", "2=10.0.0.1:8002"}},
        {"third", 'r', 3, 8003, 0, {"1=10.0.0.1:8001", "2=10.0.0.1:8002", "3=10.0.0.1:8003"}},
        {"the same id again overwrites in place",
         'r',
         2,
         9002,
         0,
         {"1=10.0.0.1:8001", "2=10.0.0.1:9002", "3=10.0.0.1:8003"}},
        {"port 0 is refused",
         'r',
         4,
         0,
         CCD_ERROR_PARAMETER,
         {"1=10.0.0.1:8001", "2=10.0.0.1:9002", "3=10.0.0.1:8003"}},
        {"port 65536 is refused",
         'r',
         1,
         65536,
         CCD_ERROR_PARAMETER,
         {"1=10.0.0.1:8001", "2=10.0.0.1:9002", "3=10.0.0.1:8003"}},
        {"port 65535 is a port",
         'r',
         5,
         65535,
         0,
         {"1=10.0.0.1:8001", "2=10.0.0.1:9002", "3=10.0.0.1:8003", "5=10.0.0.1:65535"}},
        {"removing the first puts the last in its place",
         'u',
         1,
         0,
         0,
         {"5=10.0.0.1:65535", "2=10.0.0.1:9002", "3=10.0.0.1:8003"}},
        {"an unknown id", 'u', 1, 0, CCD_ERROR_NOT_FOUND, {"5=10.0.0.1:65535", "2=10.0.0.1:9002", "3=10.0.0.1:8003"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        int rv = s.op == 'r' ? Cache_RegisterIotIostreamServer(s.id, "10.0.0.1", s.port)
                             : Cache_UnregisterIotIostreamServer(s.id);
        EXPECT_EQ(s.rv, rv);
        EXPECT_EQ(s.after, IostreamServersOnDisk());
    }
    ccd::IotIostreamServer server;
    ASSERT_EQ(0, Cache_GetIotIostreamServer(2, server));
    EXPECT_EQ(9002u, server.port());
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Cache_GetIotIostreamServer(1, server));

    // Command servers keep their service type and are refused the same way.
    EXPECT_EQ(0, Cache_RegisterIotCommandServer(100, "127.0.0.1", 7000, "rexe"));
    EXPECT_EQ(CCD_ERROR_PARAMETER, Cache_RegisterIotCommandServer(100, "127.0.0.1", 0x10000 + 7000, "rexe"));
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails d;
    ASSERT_EQ(0, readCachedUserData(kAlice, &summary, &d));
    ASSERT_EQ(1, d.iot_configuration().command_servers_size());
    EXPECT_EQ(7000u, d.iot_configuration().command_servers(0).port());
    EXPECT_EQ("rexe", d.iot_configuration().command_servers(0).service_type());
    EXPECT_EQ(0, Cache_UnregisterIotCommandServer(100));
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Cache_UnregisterIotCommandServer(100));
}

TEST_F(CacheIotTest, WithoutAUserNothingIsRegisteredOrCreated)
{
    ASSERT_EQ(0, Cache_LockWrite());
    user_->clearRecord();
    Cache_Unlock();
    ccd::IotIostreamServer server;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_RegisterIotIostreamServer(1, "10.0.0.1", 80));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_RegisterIotCommandServer(1, "10.0.0.1", 80, "t"));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_UnregisterIotIostreamServer(1));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_UnregisterIotCommandServer(1));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_GetIotIostreamServer(1, server));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, LocalServers_RefreshIotNoticeRecipients());
    EXPECT_FALSE(user_->cachedData.has_details());
}

TEST_F(CacheIotTest, NoticeRecipientsWithoutAPortNumberAreLeftOut)
{
    NoticeRecipient first;
    NoticeRecipient last;
    ASSERT_EQ(0, Cache_LockWrite());
    auto* list = user_->cachedData.mutable_details()->mutable_iot_configuration()->mutable_notification_servers();
    // Cut to 16 bits, the third entry would name the first recipient again.
    for (uint32_t port : {(uint32_t)first.port(), 0u, 65536u + first.port(), (uint32_t)last.port()}) {
        ccd::IotNotificationServer* s = list->Add();
        s->set_notification_id(port);
        s->set_ip_addr("127.0.0.1");
        s->set_port(port);
    }
    Cache_Unlock();
    RunningNotifier running({});
    ASSERT_EQ(0, LocalServers_RefreshIotNoticeRecipients());
    ASSERT_EQ(0, running.notifier->AddNotice_DatasetContentChange(5));
    // The notifier posts to the recipients in list order: once the last one
    // has the notice, every earlier one has had its turn.
    EXPECT_EQ(std::vector<std::string>{DatasetNotice(5)}, last.WaitFor(1));
    EXPECT_EQ(std::vector<std::string>{DatasetNotice(5)}, first.WaitFor(1));
}

// ---- notifications ----

using CacheNotificationsTest = EngineUserTest;

TEST_F(CacheNotificationsTest, SyncAgentNotificationsMarkAndTellInTheirOrder)
{
    ASSERT_EQ(0, Cache_LockWrite());
    rudiz::vsDirectory::DatasetDetail* ds = user_->cachedData.mutable_details()->add_datasets()->mutable_details();
    ds->set_datasetid(77);
    ds->set_datasetname("Vistrel");
    ds->set_contenttype("photo");
    ds->set_lastupdated(1);
    Cache_Unlock();
    TakeEvents();
    NoticeRecipient recipient;
    RunningNotifier running({{"127.0.0.1", recipient.port()}});
    size_t notices = 0;
    using rudiz::syncagent::notifier::SyncAgentNotification;
    struct Case {
        const char* name;
        std::function<void(SyncAgentNotification&)> fill;
        std::vector<bool> marked; // datasets, subscriptions, devices, storage nodes
        std::vector<std::string> told;
        std::vector<uint64_t> events;
    };
    const uint64_t other = kAlice + 1;
    const Case cases[] = {
        {"user storage",
         [&](SyncAgentNotification& n) { n.add_userstorageupdate()->set_userid(kAlice); },
         {true, false, false, true},
         {},
         {}},
        {"storage node connection",
         [&](SyncAgentNotification& n) {
             auto* r = n.add_psnconnectionupdate();
             r->set_userid(kAlice);
             r->set_deviceid(900);
         },
         {true, false, false, true},
         {},
         {}},
        {"dataset",
         [&](SyncAgentNotification& n) {
             auto* r = n.add_datasetupdate();
             r->set_userid(kAlice);
             r->set_datasetid(77);
         },
         {true, false, false, false},
         {},
         {}},
        {"dataset contents, twice, one of no sync",
         [&](SyncAgentNotification& n) {
             for (uint64_t id : {77, 78}) {
                 auto* r = n.add_datasetcontentupdate();
                 r->set_userid(kAlice);
                 r->set_datasetid(id);
             }
         },
         {false, false, false, false},
         {"SyncFeatureMgr_ReportRemoteChange(77)", "SyncDown_NotifyDatasetContentChange(77,0)",
          "SyncFeatureMgr_ReportRemoteChange(78)"},
         {77, 78}},
        {"dataset contents of a user not signed in",
         [&](SyncAgentNotification& n) {
             auto* r = n.add_datasetcontentupdate();
             r->set_userid(other);
             r->set_datasetid(79);
         },
         {false, false, false, false},
         {"SyncFeatureMgr_ReportRemoteChange(79)"},
         {79}},
        {"this device's subscriptions",
         [&](SyncAgentNotification& n) {
             auto* r = n.add_subscriptionupdate();
             r->set_userid(kAlice);
             r->set_deviceid(DeviceId());
             r->set_datasetid(77);
         },
         {false, true, false, false},
         {},
         {}},
        {"another device's subscriptions",
         [&](SyncAgentNotification& n) {
             auto* r = n.add_subscriptionupdate();
             r->set_userid(kAlice);
             r->set_deviceid(DeviceId() + 1);
             r->set_datasetid(77);
         },
         {false, false, false, false},
         {},
         {}},
        {"devices updated, unlinked, linked",
         [&](SyncAgentNotification& n) {
             n.add_deviceupdate()->set_userid(kAlice);
             n.add_deviceunlinked()->set_userid(kAlice);
             n.add_devicelinked()->set_userid(kAlice);
             n.mutable_deviceupdate(0)->set_deviceid(1);
             n.mutable_deviceunlinked(0)->set_deviceid(2);
             n.mutable_devicelinked(0)->set_deviceid(3);
         },
         {false, false, true, false},
         {},
         {}},
        {"a user not signed in",
         [&](SyncAgentNotification& n) { n.add_userstorageupdate()->set_userid(other); },
         {false, false, false, false},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, Cache_LockWrite());
        for (bool& v : user_->validItems.items) {
            v = true;
        }
        user_->next = CACHE_TIME_NONE;
        Cache_Unlock();
        ResetFakeCalls();
        SyncAgentNotification n;
        c.fill(n);
        Cache_ProcessSyncAgentNotification(n, 5);

        ASSERT_EQ(0, Cache_Lock());
        std::vector<bool> marked;
        for (int i = 0; i < 4; i++) {
            marked.push_back(!user_->validItems.items[i]);
        }
        bool scheduled = user_->next != CACHE_TIME_NONE;
        Cache_Unlock();
        EXPECT_EQ(c.marked, marked);
        EXPECT_EQ(c.marked != std::vector<bool>(4, false), scheduled);
        EXPECT_EQ(c.told, FakeCalls({"SyncFeatureMgr_ReportRemoteChange", "SyncDown_NotifyDatasetContentChange"}));
        std::vector<uint64_t> events;
        for (const ccd::CcdiEvent& e : TakeEvents()) {
            if (e.has_dataset_content_change()) {
                events.push_back(e.dataset_content_change().dataset_id());
            }
        }
        EXPECT_EQ(c.events, events);
        // One IoT notice per dataset-content record, in order.
        std::vector<std::string> expected;
        for (uint64_t id : c.events) {
            expected.push_back(DatasetNotice(id));
        }
        std::vector<std::string> bodies = recipient.WaitFor(notices + expected.size());
        EXPECT_EQ(expected,
                  std::vector<std::string>(bodies.begin() + (long)std::min(notices, bodies.size()), bodies.end()));
        notices = bodies.size();
    }
}

TEST_F(CacheNotificationsTest, TheConnectionsLoginWakesEveryModuleOfTheUser)
{
    ASSERT_EQ(0, Cache_LockWrite());
    rudiz::vsDirectory::DatasetDetail* ds = user_->cachedData.mutable_details()->add_datasets()->mutable_details();
    ds->set_datasetid(77);
    ds->set_datasetname("Shared with Me");
    ds->set_contenttype("photo");
    ds->set_lastupdated(1);
    Cache_Unlock();
    Cache_OnAnsConnected();
    EXPECT_EQ(
        (std::vector<std::string>{"LocalServers_ReportDeviceOnline()", "SyncFeatureMgr_ReportPossibleRemoteChange(42)",
                                  "SyncDown_NotifyDatasetContentChange(77,0)", "SyncUp_NotifyConnectionChange(0)",
                                  "StatMgr_NotifyConnectionChange()"}),
        FakeCalls());

    ResetFakeCalls();
    ASSERT_EQ(0, Cache_LockWrite());
    user_->clearRecord();
    Cache_Unlock();
    Cache_OnAnsConnected();
    EXPECT_TRUE(FakeCalls().empty());
}

TEST_F(CacheNotificationsTest, AnExpiredSessionSignsOutOnlyTheLocalSession)
{
    const uint64_t local = user_->details().session().session_handle();
    struct Case {
        uint64_t handle;
        int reason;
        bool signedOut;
    };
    const Case cases[] = {{0, 4, true}, {local, 3, true}, {local + 1, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        ResetFakeCalls();
        Cache_ProcessExpiredSession(c.handle, c.reason);
        std::vector<std::string> expected;
        if (c.signedOut) {
            expected.push_back("Cache_DeactivateUserForLogout(" + std::to_string(local) + "," +
                               std::to_string(c.reason) + ")");
        }
        EXPECT_EQ(expected, FakeCalls({"Cache_DeactivateUserForLogout"}));
    }
}

} // namespace
} // namespace monitor_test
