// Framing on a link between two devices: every unit starts with a 2-byte
// big-endian protocol number, 0x0001 for one tunnel packet (its own header
// gives its length) and 0xC001 for one link control packet (code,
// identifier, 2-byte length counting its 4-byte header, data). The functions
// hold no state (a LinkReader only the bytes it read ahead) and take no
// lock: the caller serialises senders and has one reader. Every time-out (microseconds) applies to each single socket read
// or write. Results: 0 (or a byte count where said), or a negative code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "InterruptibleSocket.h"
#include "Packet.h"
#include "vpl_types.h"

namespace Ts2 {
namespace Link {

const uint16_t LINK_PROTOCOL_TS = 0x0001;
const uint16_t LINK_PROTOCOL_LCP = 0xC001;

enum {
    LCP_CODE_ECHO_REQUEST = 1,
    LCP_CODE_ECHO_RESPONSE = 2,
    LCP_CODE_NEGOTIATE_SESSION_REQUEST = 5,
    LCP_CODE_NEGOTIATE_SESSION_RESPONSE = 6,
    LCP_CODE_NOTIFY_SHUTDOWN = 7,
};

// The body of both NegotiateSession packets: offered modes, the length of
// the key block (64), a reserved byte, a 16-byte IV and the key block.
const size_t NEGOTIATE_SESSION_BODY_SIZE = 84;
const size_t NEGOTIATE_KEY_BLOCK_SIZE = 64;
const size_t NEGOTIATE_OFFSET_IV = 4;
const size_t NEGOTIATE_OFFSET_KEY_BLOCK = 20;

// The one reader of a link's socket. With a capacity it reads ahead: each
// receive takes whatever the socket holds, up to the capacity, so that a
// run of frames costs one system call instead of two or three per frame,
// and it asks the socket without waiting before it waits. Without one, it
// receives exactly what is asked for. Bytes read ahead belong to the frames
// that follow: one reader serves a link for as long as the link is read.
class LinkReader {
public:
    explicit LinkReader(InterruptibleSocket& socket, size_t capacity = 0);
    LinkReader(const LinkReader&) = delete;
    LinkReader& operator=(const LinkReader&) = delete;

    // As RecvUntilFull.
    int Recv(void* buf, size_t length, VPLTime_t timeout);
    // The bytes read ahead and not yet taken.
    size_t Buffered() const;
    // Whether bytes wait to be taken, reading ahead without waiting when
    // none does (a reader without a capacity only says whether it has some).
    bool HasBytesNow();
    // The last read ahead filled the whole capacity: more bytes probably
    // wait in the socket, and the reader is behind its peer.
    bool FilledLast() const { return filledLast_; }

private:
    int readOnce(char* buf, size_t length, VPLTime_t timeout);

    InterruptibleSocket& socket_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool filledLast_ = false;
};

// Bytes received: length when complete, fewer when the peer closed or the
// socket was stopped; -14620 when one read found nothing in time.
int RecvUntilFull(InterruptibleSocket& socket, void* buf, size_t length, VPLTime_t timeout);
int RecvUntilFull(LinkReader& reader, void* buf, size_t length, VPLTime_t timeout);
// length when all was written; -14603 when the socket was stopped, -14620
// when one write could not start in time.
int SendUntilDone(InterruptibleSocket& socket, const void* buf, size_t length, VPLTime_t timeout);

// 0 and the protocol number; -14620 (not logged) when nothing arrived in
// time, -14603 when the peer closed or the socket was stopped.
int RecvProtocol(InterruptibleSocket& socket, uint16_t& protocol, VPLTime_t timeout);
int RecvProtocol(LinkReader& reader, uint16_t& protocol, VPLTime_t timeout);

// One tunnel packet framed and written with one send.
int SendTsPacket(InterruptibleSocket& socket, const Packet& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey);
// The frame for one tunnel packet (protocol number, then the sealed
// packet) in a buffer of its own, ready to be written.
int SealTsFrame(const Packet& packet, uint8_t signMode, uint8_t encMode, const std::string& signKey,
                const std::string& encKey, std::unique_ptr<uint8_t[]>& frame, size_t& size);
// The bytes SealTsFrame sets aside for the packet's frame, and the seal
// into a buffer of the caller's with at least that many.
size_t TsFrameRoom(const Packet& packet);
int SealTsFrameInto(const Packet& packet, uint8_t signMode, uint8_t encMode, const std::string& signKey,
                    const std::string& encKey, uint8_t* frame, size_t& size);
// One tunnel packet after its protocol number: read, checked and built.
// A pktLen beyond 68 + maxSegmentSize + one block of pad + the hash, or too
// short for what the header announces, fails with -14615 before the payload
// is read (the stream is then lost: the caller ends the link).
// A received tunnel frame before its check: the header and the payload
// that followed it.
struct TsFrame {
    uint8_t header[TS_PKT_HEADER_SIZE];
    std::unique_ptr<uint8_t[]> payload;
    size_t payloadSize = 0;
};
// RecvTsPacket in two steps, so that the check of a frame (which touches
// nothing but the frame and the fixed keys) can run beside the reading of
// the next ones: RecvTsFrame reads the frame, with the length checks;
// CheckTsFrame checks it (decrypting the payload in place) and builds the
// packet, which takes the payload.
int RecvTsFrame(LinkReader& reader, TsFrame& frame, VPLTime_t timeout, uint32_t maxSegmentSize);
int CheckTsFrame(TsFrame& frame, std::unique_ptr<Packet>& packet, uint8_t signMode, uint8_t encMode,
                 const std::string& signKey, const std::string& encKey);
int RecvTsPacket(InterruptibleSocket& socket, std::unique_ptr<Packet>& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey, uint32_t maxSegmentSize);
int RecvTsPacket(LinkReader& reader, std::unique_ptr<Packet>& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey, uint32_t maxSegmentSize);

int SendLcpPacket(InterruptibleSocket& socket, uint8_t code, uint8_t identifier, const void* data, size_t dataLength,
                  VPLTime_t timeout);
// One link control packet after its protocol number; data is assigned only
// when the packet carries some. A length field below 4: -14607, nothing more
// read.
int RecvLcpPacket(InterruptibleSocket& socket, uint8_t& code, uint8_t& identifier, std::string& data,
                  VPLTime_t timeout);
int RecvLcpPacket(LinkReader& reader, uint8_t& code, uint8_t& identifier, std::string& data, VPLTime_t timeout);

int SendLcpEchoRequest(InterruptibleSocket& socket, uint8_t identifier, const std::string& data, VPLTime_t timeout);
int SendLcpEchoResponse(InterruptibleSocket& socket, uint8_t identifier, const std::string& data, VPLTime_t timeout);
int SendLcpNegotiateSessionRequest(InterruptibleSocket& socket, uint8_t identifier,
                                   const uint8_t body[NEGOTIATE_SESSION_BODY_SIZE], VPLTime_t timeout);
int SendLcpNegotiateSessionResponse(InterruptibleSocket& socket, uint8_t identifier,
                                    const uint8_t body[NEGOTIATE_SESSION_BODY_SIZE], VPLTime_t timeout);
int SendLcpNotifyShutdown(InterruptibleSocket& socket, uint8_t identifier, VPLTime_t timeout);

} // namespace Link
} // namespace Ts2
