// The extension protocol's bytes: responses as they go out, and requests as
// the server decodes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ccd_error.h"
#include "test_support.h"
#include "ts_ext_pkt.h"

namespace ts_ext_pkt_test {
namespace {

std::string Wire(ts_ext_pkt& p)
{
    const uint8_t* header = nullptr;
    const uint8_t* data = nullptr;
    size_t headerLength = 0;
    size_t dataLength = 0;
    p.serialize(header, headerLength, data, dataLength);
    std::string out((const char*)header, headerLength);
    if (dataLength > 0) {
        out.append((const char*)data, dataLength);
    }
    return out;
}

TEST(TsExtPkt, ResponsesOnTheWire)
{
    const uint8_t bytes[] = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        std::unique_ptr<ts_ext_pkt> packet;
        const char* hex;
    };
    Case cases[] = {
        {"open refused", std::make_unique<ts_ext_open_resp_pkt>(7, CCD_ERROR_TS_NOT_AUTHORIZED),
         "01010000 00000007 00000010 ffffc6e2"},
        {"read of 3 bytes", std::make_unique<ts_ext_read_resp_pkt>(0x01020304, 0, bytes, 3),
         "01050000 01020304 00000013 00000000 616263"},
        {"write", std::make_unique<ts_ext_write_resp_pkt>(9, 0), "01070000 00000009 00000010 00000000"},
        {"close", std::make_unique<ts_ext_close_resp_pkt>(10, -1), "01030000 0000000a 00000010 ffffffff"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zaz::test::Bytes(c.hex), Wire(*c.packet));
    }
}

TEST(TsExtPkt, RequestsAsDecoded)
{
    // Unknown types are refused on the common header alone.
    size_t length = 99;
    EXPECT_EQ(CCD_ERROR_TS_PACKET_TYPE, ts_ext_pkt_type_hdr_len(9, length));
    EXPECT_EQ(0u, length);
    ASSERT_EQ(0, ts_ext_pkt_type_hdr_len(TS_EXT_PKT_OPEN_REQ, length));
    EXPECT_EQ(36u, length);

    const std::string header = zaz::test::Bytes("ff06abcd 00000005 0002000c");
    ts_ext_hdr h = ts_ext_parse_hdr((const uint8_t*)header.data());
    EXPECT_EQ(TS_EXT_PKT_WRITE_REQ, h.type);
    EXPECT_EQ(5u, h.requestId);
    EXPECT_EQ(131072u + 12, h.totalLength);

    struct Case {
        const char* name;
        const char* hex;
        std::string service;
    } cases[] = {
        {"20-byte name without NUL", "0000000000000009 0000000000000258 3132333435363738393031323334353637383930",
         "12345678901234567890"},
        {"NUL-padded name", "0000000000000009 0000000000000258 6563686f00000000000000000000000000000000", "echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = zaz::test::Bytes(c.hex);
        ASSERT_EQ(36u, body.size());
        ts_ext_open_req r = ts_ext_parse_open_req((const uint8_t*)body.data());
        EXPECT_EQ(9u, r.userId);
        EXPECT_EQ(600u, r.deviceId);
        EXPECT_EQ(c.service, r.serviceName);
    }
}

} // namespace
} // namespace ts_ext_pkt_test
