#include "vpl_http_uri.h"

#include <string.h>
#include <strings.h>

#include "log.h"
#include "vpl_error.h"
#include "vpl_types.h"

std::string VPLHttp_EncodeUri(const std::string& text, const char* extraKeep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (c != 0 && extraKeep && strchr(extraKeep, c)) || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

int VPLHttp_DecodeUri(const std::string& encoded, std::string& decoded)
{
    std::string out;
    out.reserve(encoded.size());
    int state = 0; // 0 outside an escape, 1 first hex digit, 2 second
    int high = 0;
    for (char c : encoded) {
        if (state == 0) {
            if (c == '%') {
                state = 1;
            } else {
                out += c == '+' ? ' ' : c;
            }
            continue;
        }
        int v = VPL_HexDigitValue(c);
        if (v < 0) {
            LOG_ERROR("Unexpected non-hex digit %c", c);
            return VPL_ERR_INVALID;
        }
        if (state == 1) {
            high = v;
            state = 2;
        } else {
            out += (char)(high * 16 + v);
            state = 0;
        }
    }
    if (state != 0) {
        LOG_ERROR("Unexpected end: uri %s", encoded.c_str());
        return VPL_ERR_INVALID;
    }
    decoded.swap(out);
    return 0;
}

std::string VPLHttp_DecodeUriOrEmpty(const std::string& encoded)
{
    std::string out;
    if (VPLHttp_DecodeUri(encoded, out) != 0)
        return std::string();
    return out;
}

void VPLHttp_GetUriPath(const std::string& uri, std::string& path)
{
    size_t q = uri.find('?');
    path = q == std::string::npos ? uri : uri.substr(0, q);
}

void VPLHttp_SplitUri(const std::string& uri, std::vector<std::string>& segments)
{
    segments.clear();
    if (uri.empty() || uri[0] != '/')
        return;
    size_t start = 1;
    size_t pos = uri.find_first_of("/?", start);
    while (pos != std::string::npos && uri[pos] == '/') {
        segments.push_back(uri.substr(start, pos - start));
        start = pos + 1;
        pos = uri.find_first_of("/?", start);
    }
    size_t end = pos == std::string::npos ? uri.size() : pos;
    if (!(pos != std::string::npos && start == pos))
        segments.push_back(uri.substr(start, end - start));
}

void VPLHttp_SplitQueryString(const std::string& uri, std::map<std::string, std::string>& params)
{
    params.clear();
    size_t q = uri.find('?');
    if (q == std::string::npos || q + 1 >= uri.size())
        return;
    size_t start = q + 1;
    while (start <= uri.size()) {
        size_t amp = uri.find('&', start);
        size_t end = amp == std::string::npos ? uri.size() : amp;
        std::string item = uri.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            params[item.substr(0, eq)] = item.substr(eq + 1);
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
}

void VPLHttp_Trim(std::string& text)
{
    static const char* ws = " \t\r\n\f\v";
    size_t b = text.find_first_not_of(ws);
    if (b == std::string::npos) {
        text.clear();
        return;
    }
    size_t e = text.find_last_not_of(ws);
    text = text.substr(b, e - b + 1);
}

static bool allDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal text to a number; a value beyond 64 bits saturates.
static uint64_t toU64(const std::string& s)
{
    uint64_t v = 0;
    for (char c : s) {
        uint64_t d = (uint64_t)(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

namespace {

// Range units compare without regard to case.
bool isBytesUnit(std::string unit)
{
    VPLHttp_Trim(unit);
    return strcasecmp(unit.c_str(), "bytes") == 0;
}

} // namespace

bool VPLHttp_RangeUnitUnknown(const std::string& value)
{
    size_t eq = value.find('=');
    return eq != std::string::npos && !isBytesUnit(value.substr(0, eq));
}

void VPLHttp_ParseRangeHeader(const std::string& value, std::vector<std::pair<std::string, std::string>>& ranges)
{
    bool inBytes = false;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        size_t end = comma == std::string::npos ? value.size() : comma;
        std::string piece = value.substr(start, end - start);
        bool skip = false;
        size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            inBytes = isBytesUnit(piece.substr(0, eq));
            if (inBytes) {
                piece = piece.substr(eq + 1);
            } else {
                skip = true;
            }
        }
        if (!skip && inBytes) {
            size_t dash = piece.find('-');
            if (dash != std::string::npos) {
                std::string first = piece.substr(0, dash);
                std::string last = piece.substr(dash + 1);
                VPLHttp_Trim(first);
                VPLHttp_Trim(last);
                if (allDigits(first) && allDigits(last) && !(first.empty() && last.empty()) &&
                    (last.empty() || first.empty() || toU64(last) >= toU64(first))) {
                    ranges.emplace_back(first, last);
                }
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

int VPLHttp_GetRangeInterval(const std::pair<std::string, std::string>& range, uint64_t entitySize,
                             uint64_t& firstOffset, uint64_t& lastOffset)
{
    const std::string& first = range.first;
    const std::string& last = range.second;
    if (first.empty() && last.empty())
        return VPL_ERR_INVALID;
    if (!allDigits(first) || !allDigits(last))
        return VPL_ERR_INVALID;
    uint64_t f;
    uint64_t l;
    if (first.empty()) {
        uint64_t n = toU64(last);
        f = n > entitySize ? 0 : entitySize - n;
        l = entitySize - 1;
    } else {
        f = toU64(first);
        if (!last.empty()) {
            uint64_t lv = toU64(last);
            if (lv < f)
                return VPL_ERR_INVALID;
            l = lv < entitySize ? lv : entitySize - 1;
        } else {
            l = entitySize - 1;
        }
    }
    if (f >= entitySize)
        return VPL_ERR_INVALID;
    firstOffset = f;
    lastOffset = l;
    return 0;
}
