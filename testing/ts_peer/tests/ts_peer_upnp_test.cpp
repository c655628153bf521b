// The test peer's server side forwards its listen port on a loopback gateway
// while it runs, and forgets its mapper when it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TestLocalInfo.h"
#include "ts_peer.h"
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
