#include "ts_ext_pkt.h"

#include <cstring>

#include "ccd_error.h"
#include "log.h"

uint32_t ts_ext_get_u32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void ts_ext_put_u32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void ts_ext_put_hdr(uint8_t* p, uint8_t type, uint32_t requestId, uint32_t totalLength)
{
    p[0] = 1;
    p[1] = type;
    p[2] = 0;
    p[3] = 0;
    ts_ext_put_u32(p + 4, requestId);
    ts_ext_put_u32(p + 8, totalLength);
}

namespace {

uint64_t GetU64(const uint8_t* p)
{
    return (uint64_t)ts_ext_get_u32(p) << 32 | ts_ext_get_u32(p + 4);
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
    h.requestId = ts_ext_get_u32(bytes + 4);
    h.totalLength = ts_ext_get_u32(bytes + 8);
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
    return ts_ext_get_u32(bytes);
}

ts_ext_pkt::ts_ext_pkt(uint8_t type, uint32_t requestId, int32_t result, const uint8_t* data, size_t dataLength)
    : type_(type), requestId_(requestId), result_(result), data_(data), dataLength_(dataLength)
{
}

void ts_ext_pkt::serialize(const uint8_t*& header, size_t& headerLength, const uint8_t*& data, size_t& dataLength)
{
    ts_ext_put_hdr(header_, type_, requestId_, (uint32_t)(TS_EXT_RESP_HDR_LEN + dataLength_));
    ts_ext_put_u32(header_ + 12, (uint32_t)result_);
    header = header_;
    headerLength = TS_EXT_RESP_HDR_LEN;
    data = data_;
    dataLength = dataLength_;
}
