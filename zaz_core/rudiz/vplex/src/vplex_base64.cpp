#include <mutex>
#include <string.h>

#include "vpl_trace.h"
#include "vplex_base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0xff marks a byte outside the alphabet; '-' and '_' decode like '+' and '/'.
unsigned char g_decode[256];
std::once_flag g_tablesOnce;

void buildTables()
{
    memset(g_decode, 0xff, sizeof(g_decode));
    for (int i = 0; i < 64; i++) {
        g_decode[(unsigned char)kAlphabet[i]] = (unsigned char)i;
    }
    g_decode[(unsigned char)'-'] = 62;
    g_decode[(unsigned char)'_'] = 63;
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
    std::call_once(g_tablesOnce, buildTables);
    const char c62 = urlSafe ? '-' : '+';
    const char c63 = urlSafe ? '_' : '/';
    auto sym = [&](unsigned v) {
        v &= 63;
        return v == 62 ? c62 : v == 63 ? c63 : kAlphabet[v];
    };
    const unsigned char* in = static_cast<const unsigned char*>(src);
    char* out = dst;
    for (size_t i = 0; i < srcLen; i += 3) {
        size_t left = srcLen - i;
        unsigned b0 = in[i];
        unsigned b1 = left > 1 ? in[i + 1] : 0;
        unsigned b2 = left > 2 ? in[i + 2] : 0;
        *out++ = sym(b0 >> 2);
        *out++ = sym((b0 << 4) | (b1 >> 4));
        *out++ = left > 1 ? sym((b1 << 2) | (b2 >> 6)) : '=';
        *out++ = left > 2 ? sym(b2) : '=';
        if (addNewLines && (i + 3) % 57 == 0) {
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
    std::call_once(g_tablesOnce, buildTables);
    size_t capacity = dst != nullptr ? *dstLen : 0;
    unsigned char* out = static_cast<unsigned char*>(dst);
    size_t produced = 0;
    unsigned accum = 0;
    int held = 0;
    auto put = [&](unsigned char b) {
        if (produced < capacity) {
            out[produced] = b;
        }
        produced++;
    };
    for (size_t i = 0; src != nullptr && i < srcLen; i++) {
        unsigned char v = g_decode[(unsigned char)src[i]];
        if (v == 0xff) {
            continue;
        }
        accum = (accum << 6) | v;
        held++;
        if (held == 4) {
            put((unsigned char)(accum >> 16));
            put((unsigned char)(accum >> 8));
            put((unsigned char)accum);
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
        put((unsigned char)(accum >> 16));
        if (held == 3) {
            put((unsigned char)(accum >> 8));
        }
    }
    *dstLen = produced;
}
