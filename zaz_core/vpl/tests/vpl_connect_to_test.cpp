#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <thread>
#include <vector>

#include "resolver_guard.h"
#include "vpl_connect_to.h"
#include "vpl_error.h"
#include "vpl_net.h"
#include "vpl_netif.h"

namespace {

TEST(VplConnectToTest, ListsAreReadWholeOrNotAtAll)
{
    ASSERT_EQ(0, VPLNet_SetConnectTo("www.orvo.com:443=127.0.0.1:8443, ans-c7.orvo.com:443=127.0.0.2:9000"));
    EXPECT_EQ((std::vector<std::string>{"www.orvo.com:443:127.0.0.1:8443", "ans-c7.orvo.com:443:127.0.0.2:9000"}),
              VPLNet_GetConnectToCurlList());

    struct Lookup {
        const char* host;
        uint16_t port;
        bool found;
        const char* address;
        uint16_t toPort;
    };
    const Lookup lookups[] = {
        {"www.orvo.com", 443, true, "127.0.0.1", 8443},
        {"WWW.Orvo.COM", 443, true, "127.0.0.1", 8443},
        {"www.orvo.com", 80, false, "", 0},
        {"ans-c7.orvo.com", 443, true, "127.0.0.2", 9000},
        {"www-c7.orvo.com", 443, false, "", 0},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(std::string(l.host) + ":" + std::to_string(l.port));
        std::string address;
        uint16_t port = 0;
        EXPECT_EQ(l.found, VPLNet_MapConnectTo(l.host, l.port, address, port));
        EXPECT_EQ(l.address, address);
        EXPECT_EQ(l.toPort, port);
    }

    // A malformed list leaves the one before it in force.
    for (const char* bad :
         {"www.orvo.com:443", "www.orvo.com=127.0.0.1:1", "www.orvo.com:443=127.0.0.1:0",
          "www.orvo.com:70000=127.0.0.1:1", ":443=127.0.0.1:1", "h:443=::1:443", "h:443=127.0.0.1:1,garbage"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(VPL_ERR_INVALID, VPLNet_SetConnectTo(bad));
        EXPECT_EQ(2u, VPLNet_GetConnectToCurlList().size());
    }
    EXPECT_EQ(0, VPLNet_SetConnectTo(""));
    EXPECT_TRUE(VPLNet_GetConnectToCurlList().empty());
}

bool refuseAll(const char*)
{
    return false;
}

// The platform's own look-ups ask the check first: a refused name fails at
// once, with the refusal as the resolver's text.
TEST(VplConnectToTest, ARefusedNameIsNotLookedUp)
{
    const VPLNet_LookupCheck_t guard = VPLNet_SetLookupCheck(refuseAll);
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLNet_ResolveAddr("127.0.0.1"));
    VPLNet_addr_t addr = 0;
    std::string error;
    EXPECT_EQ(VPL_ERR_FAIL, VPLNet_ResolveFirstAddr("localhost", &addr, &error));
    EXPECT_EQ("look-up refused", error);
    EXPECT_FALSE(VPLNet_MayLookUp("localhost"));
    EXPECT_EQ(refuseAll, VPLNet_SetLookupCheck(guard));
    EXPECT_EQ(htonl(0x7F000001), VPLNet_ResolveAddr("127.0.0.1"));
}

// Every test program refuses to look up a well-formed name that is no
// address and not localhost, and fails the case that asked; a name the case
// declares out of reach fails quietly, and so does a malformed one.
TEST(VplConnectToTest, TestProgramsLookNoNameUp)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(VPLNET_ADDR_INVALID, VPLNet_ResolveAddr("unmapped.example")),
                            "a look-up of \"unmapped.example\"");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([] { VPLNet_ResolveAddr("www.orvo.com"); }).join(),
                                           "www.orvo.com");
    EXPECT_EQ(htonl(0x7F000002), VPLNet_ResolveAddr("127.0.0.2"));
    EXPECT_EQ(htonl(0x7F000001), VPLNet_ResolveAddr("localhost"));
    EXPECT_TRUE(VPLNet_MayLookUp("[::1]"));
    EXPECT_FALSE(VPLNet_MayLookUp("bad host!"));
    zaz::test::UnknownHosts offline{{"offline.example"}};
    EXPECT_EQ(VPLNET_ADDR_INVALID, VPLNet_ResolveAddr("OFFLINE.example"));
}

} // namespace
