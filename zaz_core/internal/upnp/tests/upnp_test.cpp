#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "upnp_test_gateway.h"
#include "vpl_error.h"
#include "vpl_upnp.h"

using zaz::test::UpnpPortMapping;
using zaz::test::UpnpTestGateway;

namespace {

std::string g_descriptionUrl;
VPLNet_addr_t g_gateway = 0;

UPNPDev* FakeDiscover(int, const char*, const char*, int, int, unsigned char, int* error)
{
    *error = 0;
    return g_descriptionUrl.empty() ? nullptr : zaz::test::MakeUpnpDeviceList(g_descriptionUrl);
}

VPLNet_addr_t FakeGateway()
{
    return g_gateway;
}

constexpr char kDescription[] = "Orvo tunnel 1.0";

class UpnpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gw_.running());
        VPL_UPnPSetDiscoverFn(&FakeDiscover);
        VPL_UPnPSetGatewayFn(&FakeGateway);
        Point("127.0.0.1", gw_);
    }
    void TearDown() override
    {
        if (devlist_) {
            VPL_FreeUPnPUrls(&urls_);
            VPL_FreeUPnPDeviceList(devlist_);
        }
        VPL_UPnPSetDiscoverFn(nullptr);
        VPL_UPnPSetGatewayFn(nullptr);
        g_descriptionUrl.clear();
    }
    static void Point(const char* gateway, const UpnpTestGateway& gw)
    {
        g_gateway = inet_addr(gateway);
        g_descriptionUrl = gw.descriptionUrl();
    }
    void Discover()
    {
        int error = -1;
        devlist_ = VPL_UPnPDiscover(&urls_, &data_, lanaddr_, sizeof(lanaddr_), &error);
        ASSERT_NE(nullptr, devlist_);
        EXPECT_EQ(0, error);
    }
    static UpnpPortMapping Mapping(const char* proto, const char* port, const char* client, const char* desc)
    {
        UpnpPortMapping m;
        m.protocol = proto;
        m.externalPort = port;
        m.internalPort = port;
        m.internalClient = client;
        m.description = desc;
        return m;
    }

    UpnpTestGateway gw_;
    UPNPUrls urls_{};
    IGDdatas data_{};
    char lanaddr_[64] = {0};
    UPNPDev* devlist_ = nullptr;
};

TEST_F(UpnpTest, DiscoversTheLoopbackGateway)
{
    Discover();
    EXPECT_STREQ("127.0.0.1", lanaddr_);
    EXPECT_NE(nullptr, std::strstr(urls_.controlURL, "/ctl/IPConn"));
    EXPECT_STREQ("urn:schemas-upnp-org:service:WANIPConnection:1", data_.first.servicetype);
}

TEST_F(UpnpTest, RejectsGatewaysThatAreNotUsable)
{
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64];
    int error = 0;

    // The default gateway's address is only a prefix of the control URL's host.
    UpnpTestGateway other("127.0.0.10");
    ASSERT_TRUE(other.running());
    Point("127.0.0.1", other);
    EXPECT_EQ(nullptr, VPL_UPnPDiscover(&urls, &data, lan, sizeof(lan), &error));

    Point("127.0.0.1", gw_);
    gw_.setConnected(false);
    EXPECT_EQ(nullptr, VPL_UPnPDiscover(&urls, &data, lan, sizeof(lan), &error));

    g_descriptionUrl.clear(); // nothing answers the search
    EXPECT_EQ(nullptr, VPL_UPnPDiscover(&urls, &data, lan, sizeof(lan), &error));
}

TEST_F(UpnpTest, AddsOnceThenFindsItsOwnMapping)
{
    Discover();
    EXPECT_EQ(1, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "tcp", kDescription, 0));
    auto table = gw_.mappings();
    ASSERT_EQ(1u, table.size());
    EXPECT_EQ("TCP", table[0].protocol);
    EXPECT_EQ("5000", table[0].externalPort);
    EXPECT_EQ("5000", table[0].internalPort);
    EXPECT_EQ("127.0.0.1", table[0].internalClient);
    EXPECT_EQ(kDescription, table[0].description);
    EXPECT_EQ("0", table[0].leaseDuration);
    EXPECT_EQ(1, gw_.calls("GetSpecificPortMappingEntry"));

    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "TCP", kDescription, 0));
    EXPECT_EQ(1, gw_.calls("AddPortMapping"));
}

TEST_F(UpnpTest, MatchingTable)
{
    Discover();
    struct Case {
        const char* what;
        UpnpPortMapping entry;
        int mode;
        int match;
    } cases[] = {
        {"our mapping", Mapping("TCP", "5000", "127.0.0.1", kDescription), 0, 1},
        {"description shortened by the gateway", Mapping("TCP", "5000", "127.0.0.1", "Orvo tunnel"), 0, 1},
        {"port that is a part of ours", Mapping("TCP", "50", "127.0.0.1", kDescription), 0, 0},
        {"port with a leading zero", Mapping("TCP", "05000", "127.0.0.1", kDescription), 0, 1},
        {"empty description", Mapping("TCP", "5000", "127.0.0.1", ""), 0, 0},
        {"empty port", Mapping("TCP", "", "127.0.0.1", kDescription), 0, 0},
        {"empty protocol", Mapping("", "5000", "127.0.0.1", kDescription), 0, 0},
        {"other protocol", Mapping("UDP", "5000", "127.0.0.1", kDescription), 0, 0},
        {"another device with our description", Mapping("TCP", "5000", "127.0.0.7", kDescription), 0, 0},
        {"port held by another program", Mapping("TCP", "5000", "127.0.0.1", "Game"), 1, 1},
        {"port held by another device", Mapping("TCP", "5000", "127.0.0.7", kDescription), 1, 1},
        {"port held by us", Mapping("TCP", "5000", "127.0.0.1", kDescription), 1, 0},
        {"another program on a port that is part of ours", Mapping("TCP", "50", "127.0.0.1", "Game"), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpnpTestGateway gw;
        gw.addMapping(Mapping("UDP", "7", "127.0.0.1", "unrelated"));
        gw.addMapping(c.entry);
        Point("127.0.0.1", gw);
        UPNPUrls urls{};
        IGDdatas data{};
        char lan[64];
        int error = 0;
        UPNPDev* devs = VPL_UPnPDiscover(&urls, &data, lan, sizeof(lan), &error);
        ASSERT_NE(nullptr, devs);
        EXPECT_EQ(c.match, FindIGDDeviceFromList(&urls, &data, "5000", "TCP", kDescription, c.mode));
        VPL_FreeUPnPUrls(&urls);
        VPL_FreeUPnPDeviceList(devs);
    }
}

TEST_F(UpnpTest, InitialAddYieldsToAnotherHolder)
{
    gw_.addMapping(Mapping("TCP", "5000", "127.0.0.1", "Game"));
    Discover();
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "TCP", kDescription, 1));
    EXPECT_EQ(0, gw_.calls("AddPortMapping"));
    EXPECT_EQ(1, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5001", "TCP", kDescription, 1));
    // Our own mapping left from an earlier run does not block the start.
    EXPECT_EQ(1, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5001", "TCP", kDescription, 1));
    EXPECT_EQ(2u, gw_.mappings().size());
}

TEST_F(UpnpTest, SecondDeviceWithSimilarMappingIsNotOurs)
{
    // Another device runs the same program: same description, same port.
    gw_.addMapping(Mapping("UDP", "5000", "127.0.0.7", kDescription));
    gw_.addMapping(Mapping("UDP", "500", "127.0.0.1", kDescription));
    Discover();
    // Neither entry is taken for ours, so the mapping is asked for; the gateway
    // refuses it because the port belongs to the other device.
    EXPECT_LT(VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "udp", kDescription, 0), 0);
    EXPECT_EQ(1, gw_.calls("AddPortMapping"));
    auto table = gw_.mappings();
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ("127.0.0.7", table[0].internalClient);
}

TEST_F(UpnpTest, RemovesOnlyItsOwnMapping)
{
    gw_.addMapping(Mapping("UDP", "5000", "127.0.0.7", kDescription)); // another device's
    gw_.addMapping(Mapping("TCP", "50", "127.0.0.1", kDescription));   // ours, another port
    gw_.addMapping(Mapping("TCP", "5000", "127.0.0.1", kDescription)); // ours
    Discover();

    VPL_RemoveRedirect(&urls_, &data_, "5000", "UDP", kDescription);
    EXPECT_EQ(3u, gw_.mappings().size());
    EXPECT_EQ(0, gw_.calls("DeletePortMapping"));

    VPL_RemoveRedirect(&urls_, &data_, "5000", "tcp", kDescription);
    auto table = gw_.mappings();
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ("127.0.0.7", table[0].internalClient);
    EXPECT_EQ("50", table[1].externalPort);

    VPL_RemoveRedirect(&urls_, &data_, "5000", "TCP", kDescription); // nothing left of ours
    EXPECT_EQ(1, gw_.calls("DeletePortMapping"));
}

TEST_F(UpnpTest, RefusedMappingIsReported)
{
    gw_.setAddFault(606);
    Discover();
    int rv = VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "TCP", kDescription, 0);
    EXPECT_LT(rv, 0);
    EXPECT_TRUE(gw_.mappings().empty());

    // A mapping held for another device is refused by the gateway as well.
    gw_.setAddFault(0);
    gw_.addMapping(Mapping("TCP", "6000", "127.0.0.7", "Game"));
    EXPECT_LT(VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "6000", "TCP", kDescription, 0), 0);
}

TEST_F(UpnpTest, ProtocolWords)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"tcp", "TCP"},    {"Tcp", "TCP"},    {"UDP", "UDP"}, {"uDp", "UDP"},
                 {"TCPX", nullptr}, {"ICMP", nullptr}, {"", nullptr},  {nullptr, nullptr}};
    for (const Case& c : cases) {
        const char* got = VPL_UPnPProtocolName(c.in);
        if (c.out) {
            EXPECT_STREQ(c.out, got) << c.in;
        } else {
            EXPECT_EQ(nullptr, got);
        }
    }
    Discover();
    // Unusable arguments set nothing and say so with 0.
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "TCPX", kDescription, 0));
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", "ICMP", kDescription, 1));
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, nullptr, "5000", "TCP", kDescription, 0));
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, nullptr, "TCP", kDescription, 0));
    EXPECT_EQ(0, VPL_QueryAndSetRedirect(&urls_, &data_, lanaddr_, "5000", nullptr, kDescription, 1));
    EXPECT_EQ(0, gw_.calls("AddPortMapping"));
    EXPECT_EQ(0, gw_.calls("GetGenericPortMappingEntry"));
}

} // namespace
