// The bytes between a local extension client and the extension server: a
// 12-byte common header (version, type, reserved, request id, total length;
// big-endian), the type's further header, then any data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    TS_EXT_PKT_OPEN_REQ = 0,
    TS_EXT_PKT_OPEN_RESP = 1,
    TS_EXT_PKT_CLOSE_REQ = 2,
    TS_EXT_PKT_CLOSE_RESP = 3,
    TS_EXT_PKT_READ_REQ = 4,
    TS_EXT_PKT_READ_RESP = 5,
    TS_EXT_PKT_WRITE_REQ = 6,
    TS_EXT_PKT_WRITE_RESP = 7,
};

constexpr size_t TS_EXT_COMMON_HDR_LEN = 12;
constexpr size_t TS_EXT_RESP_HDR_LEN = 16;
constexpr size_t TS_EXT_SERVICE_NAME_LEN = 20;

// The further header bytes of a type: 0, or CCD_ERROR_TS_PACKET_TYPE (and
// length 0) for a type of 8 or more.
int ts_ext_pkt_type_hdr_len(uint8_t type, size_t& length);

// Big-endian fields and the common header as either end writes it
// (version 1, reserved 0).
uint32_t ts_ext_get_u32(const uint8_t* bytes);
void ts_ext_put_u32(uint8_t* bytes, uint32_t value);
void ts_ext_put_hdr(uint8_t* bytes, uint8_t type, uint32_t requestId, uint32_t totalLength);

struct ts_ext_hdr {
    uint8_t version = 0;
    uint8_t type = 0;
    uint32_t requestId = 0;
    uint32_t totalLength = 0;
};
// Decodes the 12 bytes of a common header.
ts_ext_hdr ts_ext_parse_hdr(const uint8_t* bytes);

struct ts_ext_open_req {
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    std::string serviceName; // up to the first NUL, at most 20 bytes
};
// Decodes the 36 further header bytes of an open request.
ts_ext_open_req ts_ext_parse_open_req(const uint8_t* bytes);
// A read request's maximum length (its 4 further header bytes).
uint32_t ts_ext_parse_read_req(const uint8_t* bytes);

// A response: its 16-byte wire header, and for a read response the bytes
// read, which stay in the caller's buffer (kept until sent).
class ts_ext_pkt {
public:
    virtual ~ts_ext_pkt() = default;
    void serialize(const uint8_t*& header, size_t& headerLength, const uint8_t*& data, size_t& dataLength);

protected:
    ts_ext_pkt(uint8_t type, uint32_t requestId, int32_t result, const uint8_t* data = nullptr, size_t dataLength = 0);

private:
    uint8_t type_;
    uint32_t requestId_;
    int32_t result_;
    uint8_t header_[TS_EXT_RESP_HDR_LEN] = {};
    const uint8_t* data_;
    size_t dataLength_;
};

class ts_ext_open_resp_pkt : public ts_ext_pkt {
public:
    ts_ext_open_resp_pkt(uint32_t requestId, int32_t result) : ts_ext_pkt(TS_EXT_PKT_OPEN_RESP, requestId, result) {}
};

class ts_ext_close_resp_pkt : public ts_ext_pkt {
public:
    ts_ext_close_resp_pkt(uint32_t requestId, int32_t result) : ts_ext_pkt(TS_EXT_PKT_CLOSE_RESP, requestId, result) {}
};

class ts_ext_write_resp_pkt : public ts_ext_pkt {
public:
    ts_ext_write_resp_pkt(uint32_t requestId, int32_t result) : ts_ext_pkt(TS_EXT_PKT_WRITE_RESP, requestId, result) {}
};

class ts_ext_read_resp_pkt : public ts_ext_pkt {
public:
    ts_ext_read_resp_pkt(uint32_t requestId, int32_t result, const uint8_t* data, size_t dataLength)
        : ts_ext_pkt(TS_EXT_PKT_READ_RESP, requestId, result, data, dataLength)
    {
    }
};
