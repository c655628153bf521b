#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InterruptibleSocket.h"
#include "LinkProtocol.h"
#include "ccd_error.h"
#include "link_test_util.h"
#include "test_support.h"

namespace {

using link_test::Connection;
using link_test::WriteAll;
using zaz::test::Bytes;
namespace L = Ts2::Link;

const VPLTime_t kWait = 10000000;
const std::string kSign(20, 's');
const std::string kEnc(16, 'e');

TEST(LinkProtocol, ControlPacketsAsTheyArrive)
{
    const struct Case {
        const char* what;
        std::string bytes; // after the protocol number
        int result;
        uint8_t code;
        std::string data; // the data string afterwards (it starts as "keep")
    } cases[] = {
        {"length 0", Bytes("07 00 0000"), CCD_ERROR_TS_UNAVAILABLE, 7, "keep"},
        {"length 3", Bytes("07 00 0003"), CCD_ERROR_TS_UNAVAILABLE, 7, "keep"},
        {"length 4: no data, the string untouched", Bytes("07 05 0004"), 0, 7, "keep"},
        {"echo with 3 bytes", Bytes("01 00 0007 616263"), 0, 1, "abc"},
        {"code 3, not used, still read whole", Bytes("03 00 0005 7A"), 0, 3, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        InterruptibleSocket_SigByCmdSocket s(conn.ours);
        // A marker behind the packet shows what was left unread.
        ASSERT_TRUE(WriteAll(conn.peer, Bytes("C001") + c.bytes + "MARK"));
        uint16_t protocol = 0;
        ASSERT_EQ(0, L::RecvProtocol(s, protocol, kWait));
        EXPECT_EQ(L::LINK_PROTOCOL_LCP, protocol);
        uint8_t code = 0;
        uint8_t id = 0xFF;
        std::string data = "keep";
        EXPECT_EQ(c.result, L::RecvLcpPacket(s, code, id, data, kWait));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.data, data);
        char rest[4];
        ASSERT_EQ(4, L::RecvUntilFull(s, rest, 4, kWait));
        EXPECT_EQ("MARK", std::string(rest, 4)) << "nothing more was read";
    }
}

TEST(LinkProtocol, ControlPacketsOnTheWire)
{
    Connection conn;
    InterruptibleSocket_SigByCmdSocket s(conn.ours);
    uint8_t body[L::NEGOTIATE_SESSION_BODY_SIZE];
    for (size_t i = 0; i < sizeof(body); i++) {
        body[i] = (uint8_t)i;
    }
    ASSERT_EQ(0, L::SendLcpEchoRequest(s, 0, "", kWait));
    ASSERT_EQ(0, L::SendLcpEchoResponse(s, 0, "ab", kWait));
    ASSERT_EQ(0, L::SendLcpNegotiateSessionRequest(s, 0, body, kWait));
    ASSERT_EQ(0, L::SendLcpNotifyShutdown(s, 0, kWait));
    const std::string expected = Bytes("C001 01 00 0004") + Bytes("C001 02 00 0006 6162") + Bytes("C001 05 00 0058") +
                                 std::string((const char*)body, sizeof(body)) + Bytes("C001 07 00 0004");
    std::string got(expected.size(), '\0');
    ASSERT_EQ((ssize_t)got.size(), recv(conn.peer, &got[0], got.size(), MSG_WAITALL));
    EXPECT_EQ(zaz::test::Hex(expected), zaz::test::Hex(got));
}

TEST(LinkProtocol, TunnelPacketsThroughTheLink)
{
    Connection conn;
    InterruptibleSocket_SigByCmdSocket ours(conn.ours);
    InterruptibleSocket_SigByCmdSocket peer(conn.peer);
    const std::string text = "some stream bytes";
    Ts2::PacketData sent((const uint8_t*)text.data(), (uint32_t)text.size());
    sent.seqNum = 77;
    sent.dstVtId = 5;
    ASSERT_EQ(0, L::SendTsPacket(peer, sent, kWait, 2, 1, kSign, kEnc));
    uint16_t protocol = 0;
    ASSERT_EQ(0, L::RecvProtocol(ours, protocol, kWait));
    ASSERT_EQ(L::LINK_PROTOCOL_TS, protocol);
    std::unique_ptr<Ts2::Packet> got;
    ASSERT_EQ(0, L::RecvTsPacket(ours, got, kWait, 2, 1, kSign, kEnc, 16384));
    ASSERT_TRUE(got);
    ASSERT_EQ(Ts2::TS_PKT_DATA, got->GetPktType());
    const auto& data = static_cast<const Ts2::PacketData&>(*got);
    EXPECT_EQ(text, std::string((const char*)data.Data(), data.DataSize()));
    EXPECT_EQ(77u, data.seqNum);

    // The same under another signing key: refused, no packet.
    got.reset();
    ASSERT_EQ(0, L::SendTsPacket(peer, sent, kWait, 2, 1, kSign, kEnc));
    ASSERT_EQ(0, L::RecvProtocol(ours, protocol, kWait));
    EXPECT_EQ(CCD_ERROR_TS_PACKET, L::RecvTsPacket(ours, got, kWait, 2, 1, std::string(20, 'x'), kEnc, 16384));
    EXPECT_FALSE(got);

    // Unprotected packets pass on a link that agreed on none; a header
    // alone (pktLen 68) needs no further read.
    Ts2::PacketAck ack;
    ASSERT_EQ(0, L::SendTsPacket(peer, ack, kWait, 0, 0, "", ""));
    ASSERT_TRUE(WriteAll(conn.peer, "MARK"));
    ASSERT_EQ(0, L::RecvProtocol(ours, protocol, kWait));
    ASSERT_EQ(0, L::RecvTsPacket(ours, got, kWait, 0, 0, "", "", 16384));
    ASSERT_TRUE(got);
    EXPECT_EQ(Ts2::TS_PKT_ACK, got->GetPktType());
    char rest[4];
    ASSERT_EQ(4, L::RecvUntilFull(ours, rest, 4, kWait));
    EXPECT_EQ("MARK", std::string(rest, 4));
}

// A run of frames written back to back, read by one reader: whatever it
// reads ahead of one frame is the start of the next, for a read-ahead
// smaller than a frame, one that holds several, and none.
TEST(LinkProtocol, AReaderThatReadsAheadGivesEveryFrameWhole)
{
    const std::string big(20000, 'b');
    const std::string small = "tiny";
    for (size_t capacity : {size_t(0), size_t(7), size_t(100), size_t(64 * 1024)}) {
        SCOPED_TRACE("read-ahead " + std::to_string(capacity));
        Connection conn;
        InterruptibleSocket_SigByCmdSocket ours(conn.ours);
        InterruptibleSocket_SigByCmdSocket peer(conn.peer);
        Ts2::PacketData first((const uint8_t*)big.data(), (uint32_t)big.size());
        first.seqNum = 1;
        Ts2::PacketAck ack;
        ack.ackNum = 2;
        Ts2::PacketData last((const uint8_t*)small.data(), (uint32_t)small.size());
        last.seqNum = 3;
        ASSERT_EQ(0, L::SendTsPacket(peer, first, kWait, 2, 1, kSign, kEnc));
        ASSERT_EQ(0, L::SendLcpEchoRequest(peer, 0, "ping", kWait));
        ASSERT_EQ(0, L::SendTsPacket(peer, ack, kWait, 2, 1, kSign, kEnc));
        ASSERT_EQ(0, L::SendTsPacket(peer, last, kWait, 2, 1, kSign, kEnc));
        ASSERT_TRUE(WriteAll(conn.peer, "MARK"));

        L::LinkReader reader(ours, capacity);
        uint16_t protocol = 0;
        std::unique_ptr<Ts2::Packet> got;
        auto data = [&] {
            const auto& d = static_cast<const Ts2::PacketData&>(*got);
            return std::string((const char*)d.Data(), d.DataSize());
        };
        ASSERT_EQ(0, L::RecvProtocol(reader, protocol, kWait));
        ASSERT_EQ(L::LINK_PROTOCOL_TS, protocol);
        ASSERT_EQ(0, L::RecvTsPacket(reader, got, kWait, 2, 1, kSign, kEnc, 32768));
        ASSERT_EQ(Ts2::TS_PKT_DATA, got->GetPktType());
        EXPECT_EQ(1u, got->seqNum);
        EXPECT_EQ(big, data());

        ASSERT_EQ(0, L::RecvProtocol(reader, protocol, kWait));
        ASSERT_EQ(L::LINK_PROTOCOL_LCP, protocol);
        uint8_t code = 0;
        uint8_t id = 9;
        std::string echo;
        ASSERT_EQ(0, L::RecvLcpPacket(reader, code, id, echo, kWait));
        EXPECT_EQ(L::LCP_CODE_ECHO_REQUEST, code);
        EXPECT_EQ("ping", echo);

        ASSERT_EQ(0, L::RecvProtocol(reader, protocol, kWait));
        ASSERT_EQ(0, L::RecvTsPacket(reader, got, kWait, 2, 1, kSign, kEnc, 32768));
        ASSERT_EQ(Ts2::TS_PKT_ACK, got->GetPktType());
        EXPECT_EQ(2u, got->ackNum);

        ASSERT_EQ(0, L::RecvProtocol(reader, protocol, kWait));
        ASSERT_EQ(0, L::RecvTsPacket(reader, got, kWait, 2, 1, kSign, kEnc, 32768));
        EXPECT_EQ(3u, got->seqNum);
        EXPECT_EQ(small, data());

        char rest[4];
        ASSERT_EQ(4, L::RecvUntilFull(reader, rest, 4, kWait));
        EXPECT_EQ("MARK", std::string(rest, 4));
        // Nothing more: the reader waits out its time-out like a socket.
        EXPECT_EQ(CCD_ERROR_TS_TIMEOUT, L::RecvProtocol(reader, protocol, 1000));
        // The peer's close reads as the end, with the bytes before it given.
        ASSERT_TRUE(WriteAll(conn.peer, "E"));
        conn.ClosePeer();
        EXPECT_EQ(1, L::RecvUntilFull(reader, rest, 4, kWait));
    }
}

TEST(LinkProtocol, HugeLengthIsRefusedBeforeAnyRead)
{
    Connection conn;
    InterruptibleSocket_SigByCmdSocket s(conn.ours);
    // pktLen 2^32-1 and nothing behind it: refused at once, not awaited.
    std::string header = Bytes("0104 0F00 FFFFFFFF") + std::string(52, '\0') + Bytes("00000010 00000000");
    ASSERT_EQ(68u, header.size());
    ASSERT_TRUE(WriteAll(conn.peer, header + "MARK"));
    std::unique_ptr<Ts2::Packet> got;
    EXPECT_EQ(CCD_ERROR_TS_PACKET, L::RecvTsPacket(s, got, kWait, 2, 1, kSign, kEnc, 16384));
    EXPECT_FALSE(got);
    char rest[4];
    ASSERT_EQ(4, L::RecvUntilFull(s, rest, 4, kWait));
    EXPECT_EQ("MARK", std::string(rest, 4));
}

TEST(LinkProtocol, PeerClosingMidFrame)
{
    auto recvLcp = [](InterruptibleSocket& s) {
        uint16_t p;
        uint8_t c;
        uint8_t i;
        std::string d;
        int rv = L::RecvProtocol(s, p, kWait);
        return rv != 0 ? 12345 : L::RecvLcpPacket(s, c, i, d, kWait);
    };
    const struct Case {
        const char* what;
        std::string bytes; // what the peer sends before it closes
        std::function<int(InterruptibleSocket&)> receive;
    } cases[] = {
        {"one byte of the protocol number", Bytes("C0"),
         [](InterruptibleSocket& s) {
             uint16_t p;
             return L::RecvProtocol(s, p, kWait);
         }},
        {"half a control header", Bytes("C001 01"), recvLcp},
        {"control data cut short", Bytes("C001 01 00 0008 6162"), recvLcp},
        {"half a packet header", Bytes("0001 0103 0000 0000 0044"),
         [](InterruptibleSocket& s) {
             uint16_t p;
             std::unique_ptr<Ts2::Packet> got;
             int rv = L::RecvProtocol(s, p, kWait);
             return rv != 0 ? 12345 : L::RecvTsPacket(s, got, kWait, 0, 0, "", "", 16384);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        InterruptibleSocket_SigByCmdSocket s(conn.ours);
        ASSERT_TRUE(WriteAll(conn.peer, c.bytes));
        conn.ClosePeer();
        EXPECT_EQ(CCD_ERROR_TS_CLOSED, c.receive(s));
    }
}

TEST(LinkProtocol, StopIoEndsABlockedReceiveAndSend)
{
    {
        Connection conn;
        InterruptibleSocket_SigByCmdSocket s(conn.ours);
        auto result = std::make_shared<int>(1);
        std::thread reader([&s, result] {
            uint16_t p;
            *result = L::RecvProtocol(s, p, VPLTIME_INVALID);
        });
        s.StopIo();
        reader.join();
        EXPECT_EQ(CCD_ERROR_TS_CLOSED, *result);
        conn.ClosePeer();
    }
    {
        // The peer reads nothing: a large frame fills the buffers and blocks.
        Connection conn;
        InterruptibleSocket_SigByCmdSocket s(conn.ours);
        std::vector<uint8_t> big(32 << 20, 0x5A);
        Ts2::PacketData packet(big.data(), (uint32_t)big.size());
        auto result = std::make_shared<int>(1);
        std::thread writer(
            [&s, &packet, result] { *result = L::SendTsPacket(s, packet, VPLTIME_INVALID, 0, 0, "", ""); });
        s.StopIo();
        writer.join();
        EXPECT_EQ(CCD_ERROR_TS_CLOSED, *result);
        conn.ClosePeer();
    }
}

TEST(LinkProtocol, ProtocolTimeOutLeavesTheStreamUsable)
{
    Connection conn;
    InterruptibleSocket_SigByCmdSocket s(conn.ours);
    uint16_t protocol = 0;
    EXPECT_EQ(CCD_ERROR_TS_TIMEOUT, L::RecvProtocol(s, protocol, 1000));
    ASSERT_TRUE(WriteAll(conn.peer, Bytes("C001")));
    EXPECT_EQ(0, L::RecvProtocol(s, protocol, kWait));
    EXPECT_EQ(L::LINK_PROTOCOL_LCP, protocol);
    conn.ClosePeer();
}

} // namespace
