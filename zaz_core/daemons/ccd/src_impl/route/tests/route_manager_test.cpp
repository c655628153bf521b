#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LanDeviceInfoCache.h"
#include "ccd_error.h"
#include "route_manager.h"
#include "signed_in_user_fixture.h"

namespace {

using engine_test::Access;
using engine_test::StorageNode;
using namespace rudiz::vsDirectory;

const uint64_t kUser = 42;
const uint64_t kNode = 0x77;

class RouteManagerTest : public engine_test::SignedInUserTest {
protected:
    void TearDown() override
    {
        LanDeviceInfoCache::GetInstance().clearReportedLanDevices();
        SignedInUserTest::TearDown();
    }
};

TEST_F(RouteManagerTest, RoutesFromTheCachedAccessRecords)
{
    const Access internal{DIRECT_INTERNAL, "10.0.0.5", {{PORT_PELNA, 90}, {PORT_PELNA_SECURE, 100}}};
    const Access external{DIRECT_EXTERNAL, "203.0.113.5", {{PORT_PELNA_SECURE, 200}}};
    const Access internalNoSecure{DIRECT_INTERNAL, "10.0.0.6", {{PORT_HTTP, 80}}};
    const Access proxy{PROXY, "proxy.example", {{PORT_HTTP, 443}, {PORT_PELNA_SECURE, 444}}};
    const Access proxyNoPorts{PROXY, "proxy.example", {}};
    const Access unused{INVALID_ROUTE, "nowhere", {{PORT_PELNA_SECURE, 1}}};

    struct Case {
        const char* what;
        bool storageNode;
        std::vector<Access> routes;
        Ts2::RouteInfo expected;
    };
    const Case cases[] = {
        {"internal then external", true, {internal, external}, {"10.0.0.5", "203.0.113.5", 100, "", 0, 5, "ticket"}},
        {"external then internal", true, {external, internal}, {"10.0.0.5", "203.0.113.5", 100, "", 0, 5, "ticket"}},
        // An internal access without a secure port keeps the external's
        // port whatever the order.
        {"external then internal without a secure port",
         true,
         {external, internalNoSecure},
         {"10.0.0.6", "203.0.113.5", 200, "", 0, 5, "ticket"}},
        {"internal without a secure port then external",
         true,
         {internalNoSecure, external},
         {"10.0.0.6", "203.0.113.5", 200, "", 0, 5, "ticket"}},
        {"proxy: its first port whatever the type",
         true,
         {proxy, unused},
         {"", "", 0, "proxy.example", 443, 5, "ticket"}},
        {"proxy without ports", true, {proxyNoPorts}, {"", "", 0, "proxy.example", 0, 5, "ticket"}},
        {"no access records", true, {}, {"", "", 0, "", 0, 5, "ticket"}},
        {"not a storage node", false, {internal}, {}},
    };
    for (const Case& c : cases) {
        std::vector<UserStorage> nodes;
        UserStorage node = StorageNode(c.storageNode ? kNode : kNode + 1, 1, c.routes);
        node.set_accesshandle(5);
        node.set_devspecaccessticket("ticket");
        nodes.push_back(node);
        SignIn(kUser, {}, nodes);
        Ts2::RouteInfo out;
        out.proxyPort = 99; // cleared first
        ASSERT_EQ(0, getRouteInfo(kUser, kNode, &out)) << c.what;
        EXPECT_EQ(c.expected.directInternalAddress, out.directInternalAddress) << c.what;
        EXPECT_EQ(c.expected.directExternalAddress, out.directExternalAddress) << c.what;
        EXPECT_EQ(c.expected.directPort, out.directPort) << c.what;
        EXPECT_EQ(c.expected.proxyAddress, out.proxyAddress) << c.what;
        EXPECT_EQ(c.expected.proxyPort, out.proxyPort) << c.what;
        EXPECT_EQ(c.expected.accessHandle, out.accessHandle) << c.what;
        EXPECT_EQ(c.expected.devSpecAccessTicket, out.devSpecAccessTicket) << c.what;
    }
}

TEST_F(RouteManagerTest, AReportedLanDeviceOverridesTheInternalRoute)
{
    SignIn(kUser, {}, {StorageNode(kNode, 1, {{DIRECT_INTERNAL, "10.0.0.5", {{PORT_PELNA_SECURE, 100}}}})});
    ccd::LanDeviceInfo lan;
    lan.set_type(ccd::LAN_DEVICE_TYPE_MDNS);
    lan.set_unique_id("x");
    lan.set_name("x");
    lan.set_device_id(kNode);
    lan.mutable_route_info()->set_interface_type(ccd::LAN_INTERFACE_TYPE_2);
    lan.mutable_route_info()->set_ipv4_address("192.168.1.9");
    lan.mutable_route_info()->set_tunnel_port(17001); // not the direct port: no override
    LanDeviceInfoCache::GetInstance().addReportedLanDevice(lan);
    Ts2::RouteInfo out;
    ASSERT_EQ(0, getRouteInfo(kUser, kNode, &out));
    EXPECT_EQ("10.0.0.5", out.directInternalAddress);
    EXPECT_EQ(100, out.directPort);

    lan.mutable_route_info()->set_direct_port(17002);
    LanDeviceInfoCache::GetInstance().clearReportedLanDevices();
    LanDeviceInfoCache::GetInstance().addReportedLanDevice(lan);
    ASSERT_EQ(0, getRouteInfo(kUser, kNode, &out));
    EXPECT_EQ("192.168.1.9", out.directInternalAddress);
    EXPECT_EQ(17002, out.directPort);
}

TEST_F(RouteManagerTest, AUserNotSignedInGetsNothing)
{
    SignIn(kUser, {}, {StorageNode(kNode, 1, {{PROXY, "proxy.example", {{PORT_HTTP, 443}}}})});
    Ts2::RouteInfo out;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, getRouteInfo(kUser + 1, kNode, &out));
    EXPECT_EQ("", out.proxyAddress);
}

} // namespace
