/*
 * Frames link traffic on a stream socket: a two-byte protocol number, high byte first, followed by
 * a TS packet or a small LCP control packet. A receiver takes the number with RecvProtocol and
 * then calls the matching receive function, which expects it to be gone from the stream.
 * LinkReader lies under the receive side and may hold bytes read ahead, so a buffering reader has
 * to stay with its connection. The send side builds a frame in one buffer and pushes it out
 * through SendUntilDone. Success is 0 or a byte count; errors are negative.
 */
#include "LinkProtocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"

namespace Ts2 {
namespace Link {

// Capacity 0 means no read-ahead: bytes then go straight from the socket to the caller. A failed
// allocation ends in the same mode, so the constructor has no error to report.
LinkReader::LinkReader(InterruptibleSocket& socket, size_t capacity) : socket_(socket), capacity_(capacity)
{
    if (capacity_ > 0) {
        buffer_.reset(new (std::nothrow) char[capacity_]);
        if (!buffer_) {
            // Exact reads still work, only slower.
            capacity_ = 0;
        }
    }
}

// With a buffer, bytes that are already waiting are taken first, and the waiting Read runs only
// when ReadIfReady reports VPL_ERR_TIMEOUT. Other outcomes, including 0 for the end of the stream,
// go back unchanged.
int LinkReader::readOnce(char* buf, size_t length, VPLTime_t timeout)
{
    if (capacity_ == 0) {
        return socket_.Read(buf, length, timeout);
    }
    const int n = socket_.ReadIfReady(buf, length);
    return n == VPL_ERR_TIMEOUT ? socket_.Read(buf, length, timeout) : n;
}

size_t LinkReader::Buffered() const
{
    // The unread bytes lie from begin_ up to, but not including, end_; equal values mean an empty
    // buffer.
    return end_ - begin_;
}

// Never waits, but may fill the buffer, so this is more than a query. Without a buffer there is
// nowhere to keep a byte, and the answer is false even if the socket has data.
bool LinkReader::HasBytesNow()
{
    if (begin_ < end_) {
        return true;
    }
    if (capacity_ == 0) {
        return false;
    }
    // The buffer is used up at this point, so filling it from its start loses nothing.
    const int n = socket_.ReadIfReady(buffer_.get(), capacity_);
    if (n <= 0) {
        // Nothing yet, the end or an error: the next read sees it again.
        return false;
    }
    begin_ = 0;
    end_ = (size_t)n;
    // A read that filled the whole buffer may have left more in the socket; the flag remembers
    // that.
    filledLast_ = (size_t)n == capacity_;
    return true;
}

// Returns length, or less when the link ended or was cancelled, so callers must compare the count.
// The timeout applies to each socket read, not to the whole call. A timeout or error does not tell
// how many bytes were already taken, so the stream may then stand in the middle of an item.
int LinkReader::Recv(void* buf, size_t length, VPLTime_t timeout)
{
    char* p = static_cast<char*>(buf);
    // Buffered bytes are older than those in the socket and must go first. If the loop below runs
    // at all, this step emptied the buffer, so it may be overwritten.
    size_t got = std::min(length, end_ - begin_);
    if (got > 0) {
        memcpy(p, buffer_.get() + begin_, got);
        begin_ += got;
    }
    while (got < length) {
        const size_t missing = length - got;
        // What fills the read-ahead buffer anyway goes there; a larger
        // remainder is received in place.
        const bool ahead = capacity_ > 0 && missing < capacity_;
        // With capacity 4096 and 100 bytes missing, a read of 300 gives 100 to the caller and
        // leaves begin_ at 100 and end_ at 300, so 200 bytes serve later calls. With 5000 missing,
        // the bytes go directly into buf.
        const int n = ahead ? readOnce(buffer_.get(), capacity_, timeout) : readOnce(p + got, missing, timeout);
        if (n == 0) {
            LOG_INFO("No bytes received from socket");
            break;
        }
        // A cancelled socket gives a short count just like a closed one, so the callers handle
        // both as a closed link.
        if (n == VPL_ERR_CANCELED) {
            break;
        }
        if (n == VPL_ERR_TIMEOUT) {
            return CCD_ERROR_TS_TIMEOUT;
        }
        if (n < 0) {
            LOG_ERROR("Recv() failed: err %d", n);
            return n;
        }
        if (ahead) {
            filledLast_ = (size_t)n == capacity_;
            const size_t used = std::min(missing, (size_t)n);
            memcpy(p + got, buffer_.get(), used);
            begin_ = used;
            end_ = (size_t)n;
            got += used;
        } else {
            got += (size_t)n;
        }
    }
    return (int)got;
}

int RecvUntilFull(LinkReader& reader, void* buf, size_t length, VPLTime_t timeout)
{
    return reader.Recv(buf, length, timeout);
}

int RecvUntilFull(InterruptibleSocket& socket, void* buf, size_t length, VPLTime_t timeout)
{
    // This reader must not read ahead: bytes left in its buffer would be lost when it goes out of
    // scope.
    LinkReader exact(socket);
    return exact.Recv(buf, length, timeout);
}

// Repeats partial writes until everything is out and returns length; a length of 0 returns 0
// without touching the socket. After an error part of the data may already be sent, so the peer
// can be left with a cut-off frame.
int SendUntilDone(InterruptibleSocket& socket, const void* buf, size_t length, VPLTime_t timeout)
{
    const char* p = static_cast<const char*>(buf);
    size_t sent = 0;
    while (sent < length) {
        const int n = socket.Write(p + sent, length - sent, timeout);
        if (n == VPL_ERR_CANCELED || n == 0) {
            return CCD_ERROR_TS_CLOSED;
        }
        if (n == VPL_ERR_TIMEOUT) {
            return CCD_ERROR_TS_TIMEOUT;
        }
        if (n < 0) {
            LOG_ERROR("Send() failed: err %d", n);
            return n;
        }
        sent += (size_t)n;
    }
    return (int)length;
}

int RecvProtocol(InterruptibleSocket& socket, uint16_t& protocol, VPLTime_t timeout)
{
    LinkReader exact(socket);
    return RecvProtocol(exact, protocol, timeout);
}

// Sets protocol only on success. A timeout comes back without an error log, and a short read
// becomes CCD_ERROR_TS_CLOSED.
int RecvProtocol(LinkReader& reader, uint16_t& protocol, VPLTime_t timeout)
{
    uint8_t b[2];
    const int n = RecvUntilFull(reader, b, sizeof(b), timeout);
    if (n == CCD_ERROR_TS_TIMEOUT) {
        return n;
    }
    if (n < 0) {
        LOG_ERROR("Failed to receive Protocol: err %d", n);
        return n;
    }
    if (n < (int)sizeof(b)) {
        // Nothing at all: the link ended between frames (the peer closed or
        // the socket was stopped), which a normal stop does too.
        if (n == 0) {
            LOG_INFO("Short receive of Protocol: %ld < %lu", (long)n, (unsigned long)sizeof(b));
        } else {
            LOG_ERROR("Short receive of Protocol: %ld < %lu", (long)n, (unsigned long)sizeof(b));
        }
        return CCD_ERROR_TS_CLOSED;
    }
    // High byte first: the bytes 0x12 0x34 give 0x1234.
    protocol = (uint16_t)((b[0] << 8) | b[1]);
    return 0;
}

size_t TsFrameRoom(const Packet& packet)
{
    // Two bytes for the protocol number, rounded up to an even size: a packet of at most 101 bytes
    // needs 103 and gets 104, one of 100 gets 102.
    return (packet.GetMaxSerializedSize() + 2 + 1) & ~(size_t)1;
}

// The caller's frame must have at least TsFrameRoom(packet) bytes. The packet is serialized behind
// the protocol number, and size counts both; on failure size stays as it was.
int SealTsFrameInto(const Packet& packet, uint8_t signMode, uint8_t encMode, const std::string& signKey,
                    const std::string& encKey, uint8_t* frame, size_t& size)
{
    frame[0] = (uint8_t)(LINK_PROTOCOL_TS >> 8);
    frame[1] = (uint8_t)LINK_PROTOCOL_TS;
    const int n = packet.serialize(signMode, encMode, signKey, encKey, frame + 2, packet.GetMaxSerializedSize());
    if (n < 0) {
        LOG_ERROR("Failed to serialize packet: %ld", (long)n);
        return CCD_ERROR_TS_INTERNAL;
    }
    size = (size_t)n + 2;
    return 0;
}

int SealTsFrame(const Packet& packet, uint8_t signMode, uint8_t encMode, const std::string& signKey,
                const std::string& encKey, std::unique_ptr<uint8_t[]>& frame, size_t& size)
{
    const size_t room = TsFrameRoom(packet);
    frame.reset(new (std::nothrow) uint8_t[room]);
    if (!frame) {
        LOG_ERROR("No memory for temporary buffer (size %lu)", (unsigned long)room);
        return CCD_ERROR_TS_NOMEM;
    }
    return SealTsFrameInto(packet, signMode, encMode, signKey, encKey, frame.get(), size);
}

int SendTsPacket(InterruptibleSocket& socket, const Packet& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey)
{
    LOG_DEBUG("About to send Packet[%p]", (const void*)&packet);
    std::unique_ptr<uint8_t[]> buf;
    size_t length = 0;
    int rv = SealTsFrame(packet, signMode, encMode, signKey, encKey, buf, length);
    if (rv == 0) {
        // SendUntilDone returns a byte count on success, which is turned into 0 below.
        rv = SendUntilDone(socket, buf.get(), length, timeout);
        if (rv < 0) {
            LOG_ERROR("Failed to send TS Packet: err %d", rv);
        } else {
            rv = 0;
        }
    }
    LOG_DEBUG("Sent Packet[%p]: err %d", (const void*)&packet, rv);
    return rv;
}

int RecvTsPacket(InterruptibleSocket& socket, std::unique_ptr<Packet>& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey, uint32_t maxSegmentSize)
{
    LinkReader exact(socket);
    return RecvTsPacket(exact, packet, timeout, signMode, encMode, signKey, encKey, maxSegmentSize);
}

// Only receives: nothing is verified here except the lengths, so the contents must pass
// CheckTsFrame before use. The payload stays unallocated when the header announces none.
int RecvTsFrame(LinkReader& reader, TsFrame& frame, VPLTime_t timeout, uint32_t maxSegmentSize)
{
    int rv = RecvUntilFull(reader, frame.header, sizeof(frame.header), timeout);
    if (rv < 0) {
        LOG_ERROR("Failed to receive TS Packet header: err %d", rv);
        return rv;
    }
    if (rv < (int)sizeof(frame.header)) {
        LOG_ERROR("Short receive of TS Packet header: %ld < %lu", (long)rv, (unsigned long)sizeof(frame.header));
        return CCD_ERROR_TS_CLOSED;
    }
    // The lengths are the peer's word: check them before anything is
    // allocated or read on their strength.
    frame.payloadSize = 0;
    // The limit bounds the allocation below, whatever size the peer claims.
    rv = Packet_CheckHeaderLength(frame.header, maxSegmentSize, frame.payloadSize);
    if (rv != 0) {
        LOG_ERROR("Body signature bad or decryption failed");
        return rv;
    }
    if (frame.payloadSize > 0) {
        frame.payload.reset(new (std::nothrow) uint8_t[frame.payloadSize]);
        if (!frame.payload) {
            LOG_ERROR("No memory for packet payload (payloadSize %lu)", (unsigned long)frame.payloadSize);
            return CCD_ERROR_TS_NOMEM;
        }
        rv = RecvUntilFull(reader, frame.payload.get(), frame.payloadSize, timeout);
        if (rv < 0) {
            LOG_ERROR("Failed to receive TS packet payload: err %d", rv);
            return rv;
        }
        if ((size_t)rv < frame.payloadSize) {
            LOG_ERROR("Short receive of TS Packet payload: %ld < %lu", (long)rv, (unsigned long)frame.payloadSize);
            return CCD_ERROR_TS_CLOSED;
        }
    }
    return 0;
}

// Works on the frame alone, without the socket, so it can run apart from the receiving.
// Packet_CheckReceived must come first: a packet object is built only from a frame that passed.
int CheckTsFrame(TsFrame& frame, std::unique_ptr<Packet>& packet, uint8_t signMode, uint8_t encMode,
                 const std::string& signKey, const std::string& encKey)
{
    int rv =
        Packet_CheckReceived(frame.header, frame.payload.get(), frame.payloadSize, signMode, encMode, signKey, encKey);
    if (rv != 0) {
        LOG_ERROR("Body signature bad or decryption failed");
        return rv;
    }
    // The payload moves into the packet, so the frame cannot be checked or used a second time.
    packet = Deserialize(frame.header, std::move(frame.payload), frame.payloadSize);
    if (!packet) {
        LOG_ERROR("No memory for Packet object");
        rv = CCD_ERROR_TS_NOMEM;
    }
    LOG_DEBUG("TS Packet received: err %d", rv);
    return rv;
}

int RecvTsPacket(LinkReader& reader, std::unique_ptr<Packet>& packet, VPLTime_t timeout, uint8_t signMode,
                 uint8_t encMode, const std::string& signKey, const std::string& encKey, uint32_t maxSegmentSize)
{
    TsFrame frame;
    const int rv = RecvTsFrame(reader, frame, timeout, maxSegmentSize);
    return rv != 0 ? rv : CheckTsFrame(frame, packet, signMode, encMode, signKey, encKey);
}

int SendLcpPacket(InterruptibleSocket& socket, uint8_t code, uint8_t identifier, const void* data, size_t dataLength,
                  VPLTime_t timeout)
{
    // The 16-bit length field also counts the four bytes of code, identifier and length, so at
    // most 65531 data bytes fit.
    if (dataLength > 0xFFFF - 4) {
        LOG_ERROR("LCP data too long: %lu", (unsigned long)dataLength);
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    const size_t size = dataLength + 6;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
    if (!buf) {
        LOG_ERROR("No memory for temporary buffer (size %lu)", (unsigned long)size);
        return CCD_ERROR_TS_NOMEM;
    }
    // The length field leaves out the protocol number, but the buffer includes it: 300 data bytes
    // give length 304, sent as 0x01 0x30, in a buffer of 306.
    const size_t length = dataLength + 4;
    buf[0] = (uint8_t)(LINK_PROTOCOL_LCP >> 8);
    buf[1] = (uint8_t)LINK_PROTOCOL_LCP;
    buf[2] = code;
    buf[3] = identifier;
    buf[4] = (uint8_t)(length >> 8);
    buf[5] = (uint8_t)length;
    // A packet without data may come with a null pointer, as SendLcpNotifyShutdown does.
    if (dataLength > 0) {
        memcpy(buf.get() + 6, data, dataLength);
    }
    const int n = SendUntilDone(socket, buf.get(), size, timeout);
    if (n < 0) {
        LOG_ERROR("Failed to send LCP Packet: err %d", n);
        return n;
    }
    if ((size_t)n < size) {
        LOG_ERROR("Short send of LCP Packet: %ld < %lu", (long)n, (unsigned long)size);
        return CCD_ERROR_TS_CLOSED;
    }
    return 0;
}

int RecvLcpPacket(InterruptibleSocket& socket, uint8_t& code, uint8_t& identifier, std::string& data, VPLTime_t timeout)
{
    LinkReader exact(socket);
    return RecvLcpPacket(exact, code, identifier, data, timeout);
}

// Fills code and identifier as soon as the header is in, so they may be set even when the call
// fails later; data changes only after all its bytes arrived.
int RecvLcpPacket(LinkReader& reader, uint8_t& code, uint8_t& identifier, std::string& data, VPLTime_t timeout)
{
    uint8_t header[4];
    int rv = RecvUntilFull(reader, header, sizeof(header), timeout);
    if (rv < 0) {
        LOG_ERROR("Failed to receive LCP Packet header: err %d", rv);
        return rv;
    }
    if (rv < (int)sizeof(header)) {
        LOG_ERROR("Short receive of LCP Packet header: %ld < %lu", (long)rv, (unsigned long)sizeof(header));
        return CCD_ERROR_TS_CLOSED;
    }
    code = header[0];
    identifier = header[1];
    const int length = (header[2] << 8) | header[3];
    // The length includes these four header bytes, so a smaller value is invalid and would make
    // the subtraction below wrap around.
    if (length < 4) {
        LOG_ERROR("Invalid LCP Length field %d", length);
        return CCD_ERROR_TS_UNAVAILABLE;
    }
    // A packet without data leaves the caller's string untouched.
    if (length == 4) {
        return 0;
    }
    const size_t dataLength = (size_t)length - 4;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[dataLength]);
    if (!buf) {
        LOG_ERROR("No memory for LCP data (size %lu)", (unsigned long)dataLength);
        return CCD_ERROR_TS_NOMEM;
    }
    rv = RecvUntilFull(reader, buf.get(), dataLength, timeout);
    if (rv < 0) {
        LOG_ERROR("Failed to receive LCP Packet data: err %d", rv);
        return rv;
    }
    if ((size_t)rv < dataLength) {
        LOG_ERROR("Short receive of LCP Packet data: %ld < %lu", (long)rv, (unsigned long)dataLength);
        return CCD_ERROR_TS_CLOSED;
    }
    data.assign(buf.get(), dataLength);
    return 0;
}

int SendLcpEchoRequest(InterruptibleSocket& socket, uint8_t identifier, const std::string& data, VPLTime_t timeout)
{
    return SendLcpPacket(socket, LCP_CODE_ECHO_REQUEST, identifier, data.data(), data.size(), timeout);
}

int SendLcpEchoResponse(InterruptibleSocket& socket, uint8_t identifier, const std::string& data, VPLTime_t timeout)
{
    return SendLcpPacket(socket, LCP_CODE_ECHO_RESPONSE, identifier, data.data(), data.size(), timeout);
}

// The array parameter is only a pointer to the compiler: the caller must really supply
// NEGOTIATE_SESSION_BODY_SIZE bytes.
int SendLcpNegotiateSessionRequest(InterruptibleSocket& socket, uint8_t identifier,
                                   const uint8_t body[NEGOTIATE_SESSION_BODY_SIZE], VPLTime_t timeout)
{
    return SendLcpPacket(socket, LCP_CODE_NEGOTIATE_SESSION_REQUEST, identifier, body, NEGOTIATE_SESSION_BODY_SIZE,
                         timeout);
}

int SendLcpNegotiateSessionResponse(InterruptibleSocket& socket, uint8_t identifier,
                                    const uint8_t body[NEGOTIATE_SESSION_BODY_SIZE], VPLTime_t timeout)
{
    return SendLcpPacket(socket, LCP_CODE_NEGOTIATE_SESSION_RESPONSE, identifier, body, NEGOTIATE_SESSION_BODY_SIZE,
                         timeout);
}

int SendLcpNotifyShutdown(InterruptibleSocket& socket, uint8_t identifier, VPLTime_t timeout)
{
    // Six bytes on the wire: the protocol number and a header whose length field is 4.
    return SendLcpPacket(socket, LCP_CODE_NOTIFY_SHUTDOWN, identifier, nullptr, 0, timeout);
}

} // namespace Link
} // namespace Ts2
