// Hex text <-> bytes for the wire-form tests: "09 01 00" style, blanks ignored.
#pragma once

#include <cstdio>
#include <string>

namespace rudiz_proto_test {

inline std::string Bytes(const std::string& hex)
{
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>((hi << 4) | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string Hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += buf;
    }
    return out;
}

} // namespace rudiz_proto_test
