// The test peer's server side forwards its listen port on a loopback gateway
// from its start and while it runs, and forgets its mapper when it stops; a
// gateway that refuses the port is told to the conflict callback and leaves
// the tunnels working.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TestLocalInfo.h"
#include "ts_external.h"
#include "ts_peer.h"
#include "ts_peer_pair.h"
#include "ts_read_all.h"
#include "ts_server_side.h"
#include "upnp_test_gateway.h"

namespace ts_peer_upnp_test {
namespace {

bool Eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Mapped(const zaz::test::UpnpTestGateway& gw, const std::string& port)
{
    for (const zaz::test::UpnpPortMapping& m : gw.mappings()) {
        if (m.externalPort == port && m.protocol == "TCP" && m.description == kMappingDescription) {
            return true;
        }
    }
    return false;
}

// What the mapper's thread reported; outlives the server side.
struct Conflicts {
    std::atomic<int> count{0};
    std::atomic<int> lastEvent{0};
    static void Record(int event, void* context)
    {
        auto* self = static_cast<Conflicts*>(context);
        self->lastEvent = event;
        self->count++;
    }
};

TEST(TsPeerUpnp, StartAsksForThePortAndARefusalLeavesTheTunnelsWorking)
{
    struct Case {
        const char* name;
        int addFault; // the gateway's answer to every new mapping
        bool mapped;
    } cases[] = {{"gateway accepts", 0, true}, {"gateway refuses: conflict in mapping entry", 718, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zaz::test::UpnpTestGateway gw;
        ASSERT_TRUE(gw.running());
        gw.setAddFault(c.addFault);
        zaz::test::UpnpDiscoveryRedirect redirect(gw.descriptionUrl());

        Ts2::TestLocalInfo engine(9, 500, 5);
        Ts2::TestLocalInfo peer(9, 600, 6);
        Ts2::TestLocalInfo::Settings settings;
        settings.tsAnalysisEnabled = 0;
        engine.SetSettings(settings);
        peer.SetSettings(settings);
        TsPeer_Introduce(engine, peer, "upnp-server-key", "a session key between the engine and its peer");
        Conflicts conflicts;
        TSS_ServiceCounters counters;
        struct Stop {
            ~Stop()
            {
                TS_Shutdown();
                TSS_Shutdown();
            }
        } stop;
        std::string message;
        ASSERT_EQ(0, TSS_Init(&peer, TSS_StandardServices(&counters), message, {&Conflicts::Record, &conflicts}))
            << message;
        const int port = TSS_GetListenPort();
        // Nothing but the start asks the gateway: no relayed route comes.
        if (c.mapped) {
            ASSERT_TRUE(Eventually([&] { return Mapped(gw, std::to_string(port)); }));
            EXPECT_EQ(0, conflicts.count.load());
        } else {
            ASSERT_TRUE(Eventually([&] { return conflicts.count.load() == 1; }));
            EXPECT_EQ(25, conflicts.lastEvent.load());
            EXPECT_TRUE(gw.mappings().empty());
        }
        EXPECT_EQ(1, gw.calls("AddPortMapping"));

        // The direct route serves either way.
        engine.SetDinAddrPort(0, htonl(INADDR_LOOPBACK), (uint16_t)port, Ts2::LOCALINFO_SOURCE_REPORTED_LAN);
        ASSERT_EQ(0, TS_Init(9, 500, 5, nullptr, 0, 0, 0, 0, &engine, message)) << message;
        TsOpenParams p;
        p.userId = 9;
        p.deviceId = 600;
        p.instanceId = 6;
        p.serviceName = "echo";
        p.ownerMask = 1;
        TSIOHandle_t echo = 0;
        ASSERT_EQ(0, TS_Open(&p, echo, message)) << message;
        const std::string sent = "forwarded or not, the route carries this";
        ASSERT_EQ(0, TS_Write(echo, sent.data(), sent.size(), message)) << message;
        EXPECT_EQ(sent, TsPeer_ReadAll(echo, sent.size()));
        EXPECT_EQ(0, TS_Close(&echo, message)) << message;
    }
}

TEST(TsPeerUpnp, RunningServerSideForwardsItsListenPort)
{
    zaz::test::UpnpTestGateway gw;
    ASSERT_TRUE(gw.running());
    zaz::test::UpnpDiscoveryRedirect redirect(gw.descriptionUrl());

    Ts2::TestLocalInfo peer(9, 600, 6);
    TSS_ServiceCounters counters; // no tunnel comes; kept past TSS_Shutdown
    std::string message;
    ASSERT_EQ(0, TSS_Init(&peer, TSS_StandardServices(&counters), message)) << message;
    const std::string port = std::to_string(TSS_GetListenPort());
    TSS_InsertUPnPConfigCMD(); // as a relayed route from a peer coming up does
    EXPECT_TRUE(Eventually([&] {
        for (const zaz::test::UpnpPortMapping& m : gw.mappings()) {
            if (m.externalPort == port && m.protocol == "TCP" && m.description == kMappingDescription) {
                return true;
            }
        }
        return false;
    }));
    TSS_Shutdown();

    const int listed = gw.calls("GetGenericPortMappingEntry");
    TSS_InsertUPnPConfigCMD(); // stopped: nothing to forward
    EXPECT_EQ(listed, gw.calls("GetGenericPortMappingEntry"));
    EXPECT_EQ(1, gw.calls("AddPortMapping"));
}

} // namespace
} // namespace ts_peer_upnp_test
