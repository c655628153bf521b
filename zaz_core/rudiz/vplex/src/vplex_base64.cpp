#include <stdint.h>
#include <string.h>

#include <array>

#include "vpl_trace.h"
#include "vplex_base64.h"

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two output characters for every 12 input bits: a whole 3-byte group is two
// lookups and no branch.
using PairTable = std::array<char, 2 * 4096>;

constexpr PairTable pairTable(const char* alphabet)
{
    PairTable t{};
    for (int i = 0; i < 4096; i++) {
        t[2 * i] = alphabet[i >> 6];
        t[2 * i + 1] = alphabet[i & 63];
    }
    return t;
}

constexpr PairTable kStdPairs = pairTable(kStd);
constexpr PairTable kUrlPairs = pairTable(kUrl);

// 0xff marks a byte outside the alphabet; '-' and '_' decode like '+' and '/'.
constexpr std::array<unsigned char, 256> decodeTable()
{
    std::array<unsigned char, 256> t{};
    for (auto& v : t) {
        v = 0xff;
    }
    for (int i = 0; i < 64; i++) {
        t[(unsigned char)kStd[i]] = (unsigned char)i;
    }
    t[(unsigned char)'-'] = 62;
    t[(unsigned char)'_'] = 63;
    return t;
}

constexpr std::array<unsigned char, 256> kDecode = decodeTable();

// The same values already shifted into their place in a 24-bit group, one
// table per position; a byte outside the alphabet sets the top bit, so four
// lookups and one test decode a whole group.
using ShiftedTable = std::array<uint32_t, 256>;

constexpr ShiftedTable shiftedTable(int shift)
{
    ShiftedTable t{};
    for (int c = 0; c < 256; c++) {
        t[c] = kDecode[c] == 0xff ? 0x80000000u : (uint32_t)kDecode[c] << shift;
    }
    return t;
}

constexpr ShiftedTable kDecode0 = shiftedTable(18);
constexpr ShiftedTable kDecode1 = shiftedTable(12);
constexpr ShiftedTable kDecode2 = shiftedTable(6);
constexpr ShiftedTable kDecode3 = shiftedTable(0);

// Encodes whole groups of 3 bytes (n a multiple of 3); returns the end.
char* encodeGroups(const unsigned char* in, size_t n, char* out, const PairTable& pairs)
{
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        memcpy(out, &pairs[2 * (v >> 12)], 2);
        memcpy(out + 2, &pairs[2 * (v & 0xfff)], 2);
        out += 4;
    }
    return out;
}

} // namespace

void VPL_EncodeBase64(const void* src, size_t srcLen, char* dst, size_t* dstLen, bool addNewLines, bool urlSafe)
{
    if (dstLen == nullptr) {
        return;
    }
    size_t groups = (srcLen + 2) / 3;
    size_t needed = addNewLines ? (groups * 77) / 19 + 1 : groups * 4 + 1;
    size_t given = *dstLen;
    *dstLen = needed;
    if (given < needed || dst == nullptr || (src == nullptr && srcLen > 0)) {
        VPLTrace_Print(VPLTRACE_LEVEL_WARN, __FILE__, __LINE__, __func__, 1, VPLTRACE_GRP_LIB, 0,
                       "For srcLen=%lu, need %lu bytes, but only got %lu", (unsigned long)srcLen, (unsigned long)needed,
                       (unsigned long)given);
        return;
    }
    const PairTable& pairs = urlSafe ? kUrlPairs : kStdPairs;
    const char* alphabet = urlSafe ? kUrl : kStd;
    const unsigned char* in = static_cast<const unsigned char*>(src);
    char* out = dst;
    size_t whole = srcLen - srcLen % 3;
    if (addNewLines) {
        // 57 input bytes make one line of 76 characters.
        size_t at = 0;
        for (; at + 57 <= whole; at += 57) {
            out = encodeGroups(in + at, 57, out, pairs);
            *out++ = '\n';
        }
        out = encodeGroups(in + at, whole - at, out, pairs);
    } else {
        out = encodeGroups(in, whole, out, pairs);
    }
    size_t left = srcLen - whole;
    if (left > 0) {
        unsigned b0 = in[whole];
        unsigned b1 = left > 1 ? in[whole + 1] : 0;
        *out++ = alphabet[b0 >> 2];
        *out++ = alphabet[((b0 << 4) | (b1 >> 4)) & 63];
        *out++ = left > 1 ? alphabet[(b1 << 2) & 63] : '=';
        *out++ = '=';
        // The partial group counts as a whole one for the line length.
        if (addNewLines && (whole + 3) % 57 == 0) {
            *out++ = '\n';
        }
    }
    *out = '\0';
}

void VPL_DecodeBase64(const char* src, size_t srcLen, void* dst, size_t* dstLen)
{
    if (dstLen == nullptr) {
        return;
    }
    size_t capacity = dst != nullptr ? *dstLen : 0;
    unsigned char* out = static_cast<unsigned char*>(dst);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    size_t produced = 0;
    uint32_t accum = 0;
    int held = 0;
    size_t i = 0;
    if (src == nullptr) {
        srcLen = 0;
    }
    while (i < srcLen) {
        // Fast path: whole groups of four alphabet characters at a group
        // boundary, while there is room for their three bytes. Anything else
        // (padding, line ends, other bytes, the end of the room) takes the
        // byte-by-byte path below for one character.
        if (held == 0) {
            size_t groups = (srcLen - i) / 4;
            size_t room = produced < capacity ? (capacity - produced) / 3 : 0;
            if (room < groups) {
                groups = room;
            }
            size_t g = 0;
            for (const unsigned char* p = in + i; g < groups; g++, p += 4) {
                unsigned char* o = out + produced + 3 * g;
                uint32_t v = kDecode0[p[0]] | kDecode1[p[1]] | kDecode2[p[2]] | kDecode3[p[3]];
                if (v & 0x80000000u) {
                    break;
                }
                o[0] = (unsigned char)(v >> 16);
                o[1] = (unsigned char)(v >> 8);
                o[2] = (unsigned char)v;
            }
            i += 4 * g;
            produced += 3 * g;
            if (i >= srcLen) {
                break;
            }
        }
        unsigned char v = kDecode[in[i++]];
        if (v == 0xff) {
            continue;
        }
        accum = (accum << 6) | v;
        held++;
        if (held == 4) {
            for (int shift = 16; shift >= 0; shift -= 8) {
                if (produced < capacity) {
                    out[produced] = (unsigned char)(accum >> shift);
                }
                produced++;
            }
            accum = 0;
            held = 0;
        }
    }
    if (held == 1) {
        VPLTrace_Print(VPLTRACE_LEVEL_WARN, __FILE__, __LINE__, __func__, 1, VPLTRACE_GRP_LIB, 0,
                       // The text can be a service ticket: only its length is logged.
                       "Invalid base64 encoding (srcLen=%lu)", (unsigned long)srcLen);
    } else if (held > 1) {
        accum <<= 6 * (4 - held);
        int bytes = held == 3 ? 2 : 1;
        for (int k = 0; k < bytes; k++) {
            if (produced < capacity) {
                out[produced] = (unsigned char)(accum >> (16 - 8 * k));
            }
            produced++;
        }
    }
    *dstLen = produced;
}
