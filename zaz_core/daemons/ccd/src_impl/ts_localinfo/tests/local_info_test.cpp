#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LanDeviceInfoCache.h"
#include "LocalInfo_Ccd.h"
#include "cache.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "config.h"
#include "local_servers.h"
#include "manual_clock.h"
#include "signed_in_user_fixture.h"
#include "vpl_mdns.h"
#include "vpl_mdns_fake.h"

namespace {

using engine_test::StorageNode;
using engine_test::WaitUntil;
using namespace rudiz::vsDirectory;

const uint64_t kUser = 42;
const uint64_t kPeer = 0x77;

std::string Dotted(VPLNet_addr_t addr)
{
    struct in_addr a;
    a.s_addr = addr;
    return inet_ntoa(a);
}

class LocalInfoTest : public engine_test::SignedInUserTest {
protected:
    void SetUp() override
    {
        SignedInUserTest::SetUp();
        ASSERT_EQ(0, CCDConfig_Init(root_.path().c_str()));
        info_ = std::make_unique<Ts2::LocalInfo_Ccd>(kUser, engine_test::LocalDeviceId(), 3);
    }
    void TearDown() override
    {
        LanDeviceInfoCache::GetInstance().clearReportedLanDevices();
        info_.reset();
        SignedInUserTest::TearDown();
    }
    void SetCluster(int64_t cluster)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        cache_getUserByUserId(kUser)->cachedData.mutable_summary()->set_cluster_id(cluster);
        Cache_Unlock();
    }
    static ccd::LanDeviceInfo Reported(const std::string& address, uint32_t tunnelPort)
    {
        ccd::LanDeviceInfo lan;
        lan.set_type(ccd::LAN_DEVICE_TYPE_MDNS);
        lan.set_unique_id(std::to_string(kPeer));
        lan.set_name("peer");
        lan.set_device_id(kPeer);
        lan.mutable_route_info()->set_interface_type(ccd::LAN_INTERFACE_TYPE_2);
        lan.mutable_route_info()->set_ipv4_address(address);
        lan.mutable_route_info()->set_tunnel_port(tunnelPort);
        return lan;
    }

    std::unique_ptr<Ts2::LocalInfo_Ccd> info_;
};

TEST_F(LocalInfoTest, HostNamesAreBuiltOnceTheClusterIsKnown)
{
    // Not signed in: nothing to build the name from, and nothing kept.
    EXPECT_EQ("", info_->GetPxdHostName());
    SignIn(kUser);
    SetCluster(7);
    std::string domain = ccdConfig.infraDomain;
    EXPECT_EQ("pxd-c7." + domain, info_->GetPxdHostName());
    EXPECT_EQ("ans-c7." + domain, info_->GetAnsHostName());
    // Built names stay for the object's life.
    SetCluster(8);
    EXPECT_EQ("pxd-c7." + domain, info_->GetPxdHostName());
    EXPECT_EQ("ans-c7." + domain, info_->GetAnsHostName());
}

TEST_F(LocalInfoTest, CredentialsAreAskedTwiceThreeSecondsApart)
{
    zaz::faults::ManualClock clock;
    const VPLTime__t second = 1000000;
    struct Case {
        const char* what;
        bool signedIn; // with every tunnel credential held by the session
        std::function<int(Ts2::LocalInfo&, std::string&, std::string&)> call;
        int expected;
        VPLTime__t pausedSec;
        const char* key; // what the caller then holds
        const char* encrypted;
    };
    const Case cases[] = {
        {"server key, at once", true,
         [](Ts2::LocalInfo& i, std::string& k, std::string&) { return i.GetCcdServerKey(k); }, 0, 0, "server-key",
         "old"},
        {"rendezvous credential, at once", true,
         [](Ts2::LocalInfo& i, std::string& k, std::string& e) { return i.GetPxdCredential(k, e); }, 0, 0, "pxd-key",
         "pxd-blob"},
        {"engine-to-engine credential of the peer asked", true,
         [](Ts2::LocalInfo& i, std::string& k, std::string& e) { return i.GetCcdToCcdCredential(5, 6, 7, k, e); }, 0, 0,
         "ccd-key", "ccd-blob"},
        {"engine-to-engine credential, never", false,
         [](Ts2::LocalInfo& i, std::string& k, std::string& e) { return i.GetCcdToCcdCredential(5, 6, 7, k, e); },
         CCD_ERROR_NOT_SIGNED_IN, 6, "old", "old"},
        {"rendezvous credential, never", false,
         [](Ts2::LocalInfo& i, std::string& k, std::string& e) { return i.GetPxdCredential(k, e); },
         CCD_ERROR_NOT_SIGNED_IN, 6, "old", "old"},
        {"reset: one query", false,
         [](Ts2::LocalInfo& i, std::string&, std::string&) { return i.ResetCcdToCcdCredential(5, 6, 7); },
         CCD_ERROR_NOT_SIGNED_IN, 0, "old", "old"},
        {"reset of the server key", true,
         [](Ts2::LocalInfo& i, std::string&, std::string&) { return i.ResetCcdServerKey(); }, 0, 0, "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignOut();
        if (c.signedIn) {
            CachePlayer* user = SignIn(kUser);
            ASSERT_EQ(0, Cache_LockWrite());
            ccd::UserSession& session = cache_getMutableSession(*user);
            session.set_ccd_server_key("server-key");
            session.set_pxd_session_key("pxd-key");
            session.set_pxd_login_blob("pxd-blob");
            ccd::CCDToCCDCredential* peer = session.add_ccd_credentials();
            peer->set_server_user_id(5);
            peer->set_server_device_id(6);
            peer->set_server_instance_id(7);
            peer->set_session_key("ccd-key");
            peer->set_login_blob("ccd-blob");
            Cache_Unlock();
        }
        std::string key = "old";
        std::string encrypted = "old";
        VPLTime__t before = clock.Monotonic();
        EXPECT_EQ(c.expected, c.call(*info_, key, encrypted));
        EXPECT_EQ(c.pausedSec * second, clock.Monotonic() - before);
        EXPECT_EQ(c.key, key);
        EXPECT_EQ(c.encrypted, encrypted);
    }
    // The reset reached the user's session: the server key is gone.
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_FALSE(cache_getUserByUserId(kUser)->details().session().has_ccd_server_key());
    Cache_Unlock();
}

TEST_F(LocalInfoTest, TuningValuesFromTheConfiguration)
{
    struct Case {
        const char* what;
        std::function<int64_t(Ts2::LocalInfo&)> get;
        int32_t* setting;
        int64_t byDefault;
        int32_t configured;
        int64_t whenConfigured;
    };
    const Case cases[] = {
        {"pelna mode", [](Ts2::LocalInfo& i) { return i.GetPelnaMode(); }, &ccdConfig.pelnaMode, 0, 2, 2},
        {"direct idle", [](Ts2::LocalInfo& i) { return i.GetDinIdleTimeoutSec(); }, &ccdConfig.dinConnIdleTimeout, 300,
         10, 10},
        {"external idle", [](Ts2::LocalInfo& i) { return i.GetDexIdleTimeoutSec(); }, &ccdConfig.dexConnIdleTimeout,
         300, 11, 11},
        {"p2p idle", [](Ts2::LocalInfo& i) { return i.GetP2pIdleTimeoutSec(); }, &ccdConfig.p2pConnIdleTimeout, 300, 12,
         12},
        {"proxy idle", [](Ts2::LocalInfo& i) { return i.GetPrxIdleTimeoutSec(); }, &ccdConfig.prxConnIdleTimeout, 300,
         13, 13},
        {"segment", [](Ts2::LocalInfo& i) { return i.GetMaxSegmentSize(); }, &ccdConfig.ts2MaxSegmentSize, 16384, 1, 1},
        {"window", [](Ts2::LocalInfo& i) { return i.GetMaxWindowSize(); }, &ccdConfig.ts2MaxWindowSize, 131072, 2, 2},
        {"buffer", [](Ts2::LocalInfo& i) { return i.GetMaxBufferSize(); }, &ccdConfig.ts2MaxBufferSize, 8388608, 3, 3},
        {"retransmit interval", [](Ts2::LocalInfo& i) { return i.GetRetransmitInterval(); },
         &ccdConfig.ts2RetransmitIntervalMs, 1000000, 5, 5000},
        {"minimum retransmit interval", [](Ts2::LocalInfo& i) { return i.GetMinRetransmitInterval(); },
         &ccdConfig.ts2MinRetransmitIntervalMs, 100000, 6, 6000},
        {"retransmit rounds, sign-extended", [](Ts2::LocalInfo& i) { return i.GetMaxRetransmitRound(); },
         &ccdConfig.ts2MaxRetransmitRound, 8, -1, -1},
        {"events time-out, negative by default", [](Ts2::LocalInfo& i) { return i.GetEventsTimeout(); },
         &ccdConfig.ts2EventsTimeoutMs, -1000000, -2, -2000},
        {"send buffer", [](Ts2::LocalInfo& i) { return i.GetSendBufSize(); }, &ccdConfig.ts2SendBufSize, 0, 7, 7},
        {"aid", [](Ts2::LocalInfo& i) { return i.GetDevAidParam(); }, &ccdConfig.ts2DevAidParam, 0, 8, 8},
        {"drop", [](Ts2::LocalInfo& i) { return i.GetPktDropParam(); }, &ccdConfig.ts2PktDropParam, 30, 9, 9},
        {"proxy/p2p delay", [](Ts2::LocalInfo& i) { return i.GetAttemptPrxP2PDelaySec(); },
         &ccdConfig.ts2AttemptPrxP2PDelaySec, 4, 1, 1},
        {"use proxy delay", [](Ts2::LocalInfo& i) { return i.GetUsePrxDelaySec(); }, &ccdConfig.ts2UsePrxDelaySec, 0, 2,
         2},
        {"open", [](Ts2::LocalInfo& i) { return i.GetTsOpenTimeout(); }, &ccdConfig.ts2TsOpenTimeoutMs, 30000000, 1,
         1000},
        {"read", [](Ts2::LocalInfo& i) { return i.GetTsReadTimeout(); }, &ccdConfig.ts2TsReadTimeoutMs, 30000000, 2,
         2000},
        {"write", [](Ts2::LocalInfo& i) { return i.GetTsWriteTimeout(); }, &ccdConfig.ts2TsWriteTimeoutMs, 30000000, 3,
         3000},
        {"close", [](Ts2::LocalInfo& i) { return i.GetTsCloseTimeout(); }, &ccdConfig.ts2TsCloseTimeoutMs, 30000000, 4,
         4000},
        {"fin wait", [](Ts2::LocalInfo& i) { return i.GetFinWaitTimeout(); }, &ccdConfig.ts2FinWaitTimeoutMs, 4000000,
         5, 5000},
        {"packet send", [](Ts2::LocalInfo& i) { return i.GetPacketSendTimeout(); }, &ccdConfig.ts2PacketSendTimeoutMs,
         18000000, 6, 6000},
        {"test network", [](Ts2::LocalInfo& i) { return i.GetTestNetworkEnv(); }, &ccdConfig.ts2TestNetworkEnv, 0, 1,
         1},
        {"analysis", [](Ts2::LocalInfo& i) { return i.GetTsAnalysisEnabled(); }, &ccdConfig.enableTsAnalysis, 1, 0, 0},
        {"analysis cache", [](Ts2::LocalInfo& i) { return i.GetTsAnalysisDbCacheInterval(); },
         &ccdConfig.TsAnalysisDBCacheInterval, 1200, 60, 60},
        {"header-only local links", [](Ts2::LocalInfo& i) { return i.GetAllowDinHeaderOnly(); },
         &ccdConfig.ts2AllowDinHeaderOnly, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.byDefault, c.get(*info_)) << c.what;
        int32_t saved = *c.setting;
        *c.setting = c.configured;
        EXPECT_EQ(c.whenConfigured, c.get(*info_)) << c.what;
        *c.setting = saved;
    }
    EXPECT_EQ(0x301, info_->GetPlatformCode());
}

TEST_F(LocalInfoTest, PeerAddressFromTheLanBeforeTheDirectory)
{
    // The directory knows an external route first, an internal one later:
    // the internal one wins.
    SignIn(kUser, {},
           {StorageNode(kPeer, 1,
                        {{DIRECT_EXTERNAL, "127.0.0.3", {{PORT_PELNA, 1003}}},
                         {PROXY, "127.0.0.9", {{PORT_PELNA, 1009}}},
                         {DIRECT_INTERNAL, "127.0.0.4", {{PORT_PELNA_SECURE, 1}, {PORT_PELNA, 1004}}}})});
    engine_test::RefreshPasses passes(kUser);
    VPLNet_addr_t addr = 0;
    uint16_t port = 0;
    int source = -1;
    ASSERT_EQ(0, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ("127.0.0.4", Dotted(addr));
    EXPECT_EQ(1004, port);
    EXPECT_EQ(Ts2::LOCALINFO_SOURCE_DIRECTORY, source);
    EXPECT_EQ(0, passes.count()) << "found in the cached copy";

    // A reported LAN device comes first, but only with an address and a port.
    LanDeviceInfoCache::GetInstance().addReportedLanDevice(Reported("127.0.0.5", 0));
    ASSERT_EQ(0, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ(Ts2::LOCALINFO_SOURCE_DIRECTORY, source);
    LanDeviceInfoCache::GetInstance().clearReportedLanDevices();
    LanDeviceInfoCache::GetInstance().addReportedLanDevice(Reported("127.0.0.5", 1005));
    ASSERT_EQ(0, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ("127.0.0.5", Dotted(addr));
    EXPECT_EQ(1005, port);
    EXPECT_EQ(Ts2::LOCALINFO_SOURCE_REPORTED_LAN, source);
}

TEST_F(LocalInfoTest, PeerAddressFromMdnsThenTheRefreshedDirectory)
{
    auto fake = std::make_shared<vplmdns::FakeBackend>();
    vplmdns::SetBackend(fake);
    SignIn(kUser, {}, {StorageNode(kPeer, 1, {{DIRECT_EXTERNAL, "127.0.0.3", {{PORT_PELNA_SECURE, 1003}}}})});
    engine_test::RefreshPasses passes(kUser);
    ASSERT_EQ(0, mDNSStartDiscovery(LanDeviceInfoCache::GetInstance(), {LAN_SERVICE_TYPE}));
    fake->announce(engine_test::Announcement(std::to_string(kUser) + "_" + std::to_string(kPeer) + "_1", 17001));
    ccd::LanDeviceInfo found;
    ASSERT_TRUE(WaitUntil([&] { return LanDeviceInfoCache::GetInstance().getDiscoveredLanDevice(kPeer, found) == 0; }));

    VPLNet_addr_t addr = 0;
    uint16_t port = 0;
    int source = -1;
    ASSERT_EQ(0, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ("127.0.0.2", Dotted(addr));
    EXPECT_EQ(17001, port);
    EXPECT_EQ(Ts2::LOCALINFO_SOURCE_MDNS, source);
    StopRetryDiscoveryThread(LanDeviceInfoCache::GetInstance());
    vplmdns::SetBackend(nullptr);

    // Without a LAN record and without a PORT_PELNA route in the cached
    // copy, the directory is asked again, and then nothing is found.
    ASSERT_EQ(CCD_ERROR_NOT_FOUND, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ(1, passes.count());
    // A refresh that fails is the answer.
    passes.setResult(-9605);
    EXPECT_EQ(-9605, info_->GetServerTcpDinAddrPort(kUser, kPeer, 3, addr, port, source));
    EXPECT_EQ(2, passes.count());
}

int s_calls = 0;
std::vector<void*> s_keys;

TEST_F(LocalInfoTest, ReportsReachTheRegisteredReceivers)
{
    s_calls = 0;
    s_keys.clear();
    int context = 0;
    // Nothing registered: nothing called, nothing fails.
    info_->AnsNotifyIncomingClient("x", 1);
    info_->ReportDeviceOnline(5);

    info_->SetAnsNotificationCallback(
        [](const char* buffer, uint32_t length, void* ctx) {
            EXPECT_EQ("abc", std::string(buffer, length));
            (*static_cast<int*>(ctx))++;
        },
        &context);
    info_->AnsNotifyIncomingClient("abc", 3);
    EXPECT_EQ(1, context);

    info_->SetDeviceOnlineCallback(&context, [](void* ctx, uint64_t deviceId) {
        EXPECT_EQ(9u, deviceId);
        (*static_cast<int*>(ctx)) += 10;
    });
    info_->ReportDeviceOnline(9);
    EXPECT_EQ(11, context);

    int a = 0;
    int b = 0;
    auto record = [](void* key) { s_keys.push_back(key); };
    info_->RegisterNetworkConnectedCallback(&b, record);
    info_->RegisterNetworkConnectedCallback(&a, record);
    info_->RegisterNetworkConnectedCallback(&context, nullptr);
    info_->ReportNetworkConnected();
    std::vector<void*> expected = {&a, &b};
    if (&b < &a) {
        expected = {&b, &a};
    }
    EXPECT_EQ(expected, s_keys); // in key order; the entry without a receiver skipped
    info_->UnregisterNetworkConnectedCallback(&a);
    s_keys.clear();
    info_->ReportNetworkConnected();
    EXPECT_EQ(std::vector<void*>{&b}, s_keys);
}

TEST_F(LocalInfoTest, ProtocolVersionAndTheEngineRecord)
{
    // The peer is linked without a protocol version, a second one with one;
    // nothing is refreshed (the cached copy only).
    rudiz::vsDirectory::DeviceInfo versioned = engine_test::Device(kPeer + 2, "versioned");
    versioned.set_protocolversion("4");
    SignIn(kUser, {engine_test::Device(kPeer, "peer"), versioned});
    EXPECT_EQ(0, info_->GetDeviceCcdProtocolVersion(kPeer));
    EXPECT_EQ(4, info_->GetDeviceCcdProtocolVersion(kPeer + 2));
    EXPECT_TRUE(info_->HasDeviceCcdProtocolVersion(kPeer));
    EXPECT_FALSE(info_->HasDeviceCcdProtocolVersion(kPeer + 1));

    // The engine's record holds the object for the user's modules.
    EXPECT_EQ(0, LocalServers_CreateLocalInfoObj(kUser, 3));
    std::shared_ptr<Ts2::LocalInfo> created = LocalServers_GetLocalInfo();
    ASSERT_TRUE(created);
    EXPECT_EQ(kUser, created->GetUserId());
    EXPECT_EQ(engine_test::LocalDeviceId(), created->GetDeviceId());
    EXPECT_EQ(3u, created->GetInstanceId());
    EXPECT_EQ(0, LocalServers_CreateLocalInfoObj(kUser + 1, 4));
    EXPECT_EQ(created, LocalServers_GetLocalInfo()) << "a second one is not made";
    LocalServers_SetLocalInfo(nullptr);
}

} // namespace
