// Wire-format helpers for the message tests: hex views of serialised
// messages and tables of named cases.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/message_lite.h>

#include "ccdi_rpc.pb.h"
#include "test_support.h"

namespace ccdt_test {

// Every bit of a 64-bit field set.
inline constexpr uint64_t kAllBits = ~0ull;

using zaz::test::Bytes;
using zaz::test::Hex;

// Serialised form as hex (see Hex); required fields need not be present.
inline std::string Wire(const google::protobuf::MessageLite& m)
{
    return Hex(m.SerializePartialAsString());
}

inline std::string Squeeze(const std::string& hex)
{
    return Hex(Bytes(hex));
}

// Parses bytes (given as hex) into a fresh message, tolerating absent
// required fields; fails the test when the bytes do not parse.
template <typename M>
M Parsed(const std::string& hex)
{
    M m;
    EXPECT_TRUE(m.ParsePartialFromString(Bytes(hex))) << hex;
    return m;
}

struct WireCase {
    const char* name;
    std::function<std::string()> wire; // usually Wire(message)
    std::string expected;              // hex, spaces allowed
};

inline void ExpectWire(const std::vector<WireCase>& cases)
{
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wire(), Squeeze(c.expected));
    }
}

// A named statement about messages that must hold.
struct Fact {
    const char* name;
    std::function<bool()> holds;
};

inline void ExpectFacts(const std::vector<Fact>& facts)
{
    for (const Fact& f : facts) {
        EXPECT_TRUE(f.holds()) << f.name;
    }
}

// Whether a message built by `build` passes its initialisation check.
struct InitCase {
    const char* name;
    std::function<bool()> initialized;
    bool expected;
};

inline void ExpectInit(const std::vector<InitCase>& cases)
{
    for (const InitCase& c : cases) {
        EXPECT_EQ(c.initialized(), c.expected) << c.name;
    }
}

// A LAN device record as mDNS discovery builds it: device 7 of user 9, not
// yet in the user's device list, seen at 10.0.0.2 with its tunnel on 17000.
inline ccd::LanDeviceInfo DiscoveredLanDevice()
{
    ccd::LanDeviceInfo d;
    d.set_type(ccd::LAN_DEVICE_TYPE_MDNS);
    d.set_unique_id("7");
    d.set_name("Unknown");
    d.set_device_id(7);
    d.set_user_id(9);
    ccd::LanDeviceRouteInfo* r = d.mutable_route_info();
    r->set_interface_type(ccd::LAN_INTERFACE_TYPE_2);
    r->set_ipv4_address("10.0.0.2");
    r->set_ipv6_address("0000:0000:0000:0000:0000:0000:0000:0001");
    r->set_tunnel_port(17000);
    return d;
}

} // namespace ccdt_test
