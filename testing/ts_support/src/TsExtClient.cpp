/*
 * Speaks the TS_EXT request protocol over a blocking loopback TCP connection. After Connect, the
 * Send methods number and write one request each, and Receive reads one response. Open, Read,
 * Write and Close join the two through Call, which checks that the answer belongs to the request
 * just sent. The halves can also be used apart, to send several requests ahead or bytes that form
 * no valid request.
 */
#include "TsExtClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ccd_error.h"
#include "ts_ext_pkt.h"

namespace {

// Limits each single recv, not a whole response: data that keeps trickling in can take longer in
// total.
constexpr int kReceiveLimitSeconds = 120;

// High half first: 0x0000000100000002 is written as the words 1 and 2.
void PutU64(uint8_t* p, uint64_t v)
{
    ts_ext_put_u32(p, (uint32_t)(v >> 32));
    ts_ext_put_u32(p + 4, (uint32_t)v);
}

} // namespace

TsExtClient::~TsExtClient()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

int TsExtClient::Connect(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return -errno;
    }
    timeval limit{kReceiveLimitSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd_, (sockaddr*)&addr, sizeof(addr)) != 0) {
        // The socket stays in fd_ after a failed connect, and the destructor closes it.
        return -errno;
    }
    return 0;
}

int TsExtClient::SendRaw(const void* bytes, size_t length)
{
    const uint8_t* p = (const uint8_t*)bytes;
    while (length > 0) {
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // peer into -EPIPE instead of a signal that would end the process.
        ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

// totalLength is what the header announces; any body is left to the caller to send.
int TsExtClient::SendHeader(uint8_t type, uint32_t totalLength)
{
    uint8_t h[TS_EXT_COMMON_HDR_LEN];
    ts_ext_put_hdr(h, type, nextId_++, totalLength);
    return SendRaw(h, sizeof(h));
}

int TsExtClient::SendOpen(uint64_t userId, uint64_t deviceId, const std::string& service)
{
    // The user id sits at 12, the device id at 20 and the service name at 28. Zeroing the packet
    // pads a short name; a longer one is cut to the field, which then has no terminating zero.
    uint8_t p[TS_EXT_COMMON_HDR_LEN + 16 + TS_EXT_SERVICE_NAME_LEN] = {};
    ts_ext_put_hdr(p, TS_EXT_PKT_OPEN_REQ, nextId_++, sizeof(p));
    PutU64(p + 12, userId);
    PutU64(p + 20, deviceId);
    memcpy(p + 28, service.data(), std::min(service.size(), TS_EXT_SERVICE_NAME_LEN));
    return SendRaw(p, sizeof(p));
}

int TsExtClient::SendRead(uint32_t maxLength)
{
    uint8_t p[TS_EXT_COMMON_HDR_LEN + 4];
    ts_ext_put_hdr(p, TS_EXT_PKT_READ_REQ, nextId_++, sizeof(p));
    ts_ext_put_u32(p + 12, maxLength);
    return SendRaw(p, sizeof(p));
}

int TsExtClient::SendWrite(const std::string& data)
{
    // The announced length includes the header. If sending the header fails, the data isn't sent.
    int rv = SendHeader(TS_EXT_PKT_WRITE_REQ, (uint32_t)(TS_EXT_COMMON_HDR_LEN + data.size()));
    return rv != 0 ? rv : SendRaw(data.data(), data.size());
}

int TsExtClient::SendClose()
{
    return SendHeader(TS_EXT_PKT_CLOSE_REQ, TS_EXT_COMMON_HDR_LEN);
}

// A length of 0 succeeds at once, which Receive relies on for responses without data. After a
// failure part of the bytes may already be consumed, so the stream can't be read on from there.
int TsExtClient::ReceiveExact(void* bytes, size_t length)
{
    uint8_t* p = (uint8_t*)bytes;
    while (length > 0) {
        ssize_t n = recv(fd_, p, length, 0);
        if (n > 0) {
            p += n;
            length -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // This is how the receive limit set in Connect shows up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return CCD_ERROR_TS_TIMEOUT;
        }
        return CCD_ERROR_TS_CLOSED; // closed or reset
    }
    return 0;
}

int TsExtClient::Receive(Response& response)
{
    uint8_t h[TS_EXT_RESP_HDR_LEN];
    int rv = ReceiveExact(h, sizeof(h));
    if (rv != 0) {
        return rv;
    }
    const ts_ext_hdr hdr = ts_ext_parse_hdr(h);
    response.type = hdr.type;
    response.requestId = hdr.requestId;
    response.result = (int32_t)ts_ext_get_u32(h + 12);
    response.data.clear();
    // A length below the header size would wrap around in the subtraction below and ask for a huge
    // buffer. Data is accepted in a READ response alone.
    if (hdr.totalLength < TS_EXT_RESP_HDR_LEN ||
        (hdr.type != TS_EXT_PKT_READ_RESP && hdr.totalLength != TS_EXT_RESP_HDR_LEN)) {
        return CCD_ERROR_TS_CLOSED;
    }
    response.data.resize(hdr.totalLength - TS_EXT_RESP_HDR_LEN);
    return ReceiveExact(response.data.data(), response.data.size());
}

// Blocks until the peer acts or the receive limit passes. A time-out gives false, and so does an
// arriving byte, which is consumed.
bool TsExtClient::ClosedWithoutResponse()
{
    uint8_t b;
    return ReceiveExact(&b, 1) == CCD_ERROR_TS_CLOSED;
}

// The send runs while the arguments are evaluated, so LastRequestId already names this request.
// The return value is a send or receive error, or else the server's own result.
int TsExtClient::Call(int sent, uint8_t expectedType, Response& response)
{
    if (sent != 0) {
        return sent;
    }
    const uint32_t id = LastRequestId();
    int rv = Receive(response);
    if (rv != 0) {
        return rv;
    }
    if (response.type != expectedType || response.requestId != id) {
        return CCD_ERROR_TS_CLOSED;
    }
    return response.result;
}

int TsExtClient::Open(uint64_t userId, uint64_t deviceId, const std::string& service)
{
    Response r;
    return Call(SendOpen(userId, deviceId, service), TS_EXT_PKT_OPEN_RESP, r);
}

int TsExtClient::Write(const std::string& data)
{
    Response r;
    return Call(SendWrite(data), TS_EXT_PKT_WRITE_RESP, r);
}

int TsExtClient::Read(uint32_t maxLength, std::string& data)
{
    Response r;
    int rv = Call(SendRead(maxLength), TS_EXT_PKT_READ_RESP, r);
    // data is overwritten on failure too, so check the return value before using it.
    data = std::move(r.data);
    return rv;
}

int TsExtClient::Close()
{
    Response r;
    return Call(SendClose(), TS_EXT_PKT_CLOSE_RESP, r);
}
