#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vpl_connect_to.h"
#include "vpl_error.h"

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

} // namespace
