#include "ts_ext_pkt.h"

#include <cstring>

#include "ccd_error.h"
#include "log.h"

namespace {

uint32_t GetU32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint64_t GetU64(const uint8_t* p)
{
    return (uint64_t)GetU32(p) << 32 | GetU32(p + 4);
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

} // namespace

int ts_ext_pkt_type_hdr_len(uint8_t type, size_t& length)
{
    switch (type) {
    case TS_EXT_PKT_OPEN_REQ:
        length = 8 + 8 + TS_EXT_SERVICE_NAME_LEN;
        return 0;
    case TS_EXT_PKT_CLOSE_REQ:
    case TS_EXT_PKT_WRITE_REQ:
        length = 0;
        return 0;
    case TS_EXT_PKT_OPEN_RESP:
    case TS_EXT_PKT_CLOSE_RESP:
    case TS_EXT_PKT_READ_REQ:
    case TS_EXT_PKT_READ_RESP:
    case TS_EXT_PKT_WRITE_RESP:
        length = 4;
        return 0;
    default:
        LOG_ERROR("Unknown pkt type %d", (int)type);
        length = 0;
        return CCD_ERROR_TS_PACKET_TYPE;
    }
}

ts_ext_hdr ts_ext_parse_hdr(const uint8_t* bytes)
{
    ts_ext_hdr h;
    h.version = bytes[0];
    h.type = bytes[1];
    h.requestId = GetU32(bytes + 4);
    h.totalLength = GetU32(bytes + 8);
    return h;
}

ts_ext_open_req ts_ext_parse_open_req(const uint8_t* bytes)
{
    ts_ext_open_req r;
    r.userId = GetU64(bytes);
    r.deviceId = GetU64(bytes + 8);
    const char* name = (const char*)bytes + 16;
    r.serviceName.assign(name, strnlen(name, TS_EXT_SERVICE_NAME_LEN));
    return r;
}

uint32_t ts_ext_parse_read_req(const uint8_t* bytes)
{
    return GetU32(bytes);
}

ts_ext_pkt::ts_ext_pkt(uint8_t type, uint32_t requestId, int32_t result, const uint8_t* data, size_t dataLength)
    : type_(type), requestId_(requestId), result_(result), data_(data), dataLength_(dataLength)
{
}

void ts_ext_pkt::serialize(const uint8_t*& header, size_t& headerLength, const uint8_t*& data, size_t& dataLength)
{
    header_[0] = 1;
    header_[1] = type_;
    header_[2] = 0;
    header_[3] = 0;
    PutU32(header_ + 4, requestId_);
    PutU32(header_ + 8, (uint32_t)(TS_EXT_RESP_HDR_LEN + dataLength_));
    PutU32(header_ + 12, (uint32_t)result_);
    header = header_;
    headerLength = TS_EXT_RESP_HDR_LEN;
    data = data_;
    dataLength = dataLength_;
}
