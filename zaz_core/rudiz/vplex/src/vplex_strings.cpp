#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vpl_trace.h"
#include "vplex_strings.h"

void VPLString_SafeStrncpy(char* dst, size_t dstSize, const char* src)
{
    if (dstSize == 0) {
        return;
    }
    if (dst == nullptr) {
        FAILED_ASSERT("<dest> (%p) != <VPL_VOID_PTR_NULL> (%p)", (void*)dst, (void*)nullptr);
    }
    if (src == nullptr) {
        FAILED_ASSERT("<src> (%p) != <VPL_VOID_PTR_NULL> (%p)", (const void*)src, (void*)nullptr);
    }
    // A source that starts inside the destination would be overwritten while
    // it is read.
    if (src > dst && src <= dst + dstSize) {
        FAILED_ASSERT("(p1 < p2) == (p1+destBufferSize < p2)");
    }
    size_t n = strnlen(src, dstSize - 1);
    memmove(dst, src, n);
    memset(dst + n, 0, dstSize - n);
}

char* VPLString_FormatAlloc(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return nullptr;
    }
    char* buf = static_cast<char*>(malloc((size_t)n + 1));
    if (buf == nullptr) {
        return nullptr;
    }
    va_start(ap, fmt);
    vsnprintf(buf, (size_t)n + 1, fmt, ap);
    va_end(ap);
    return buf;
}

const char* VPLString_FindSubstring(const char* bytes, size_t len, const char* text)
{
    if (bytes == nullptr || text == nullptr) {
        return nullptr;
    }
    size_t tlen = strlen(text);
    if (len < tlen) {
        return nullptr;
    }
    for (size_t i = 0; i + tlen <= len; i++) {
        if (memcmp(bytes + i, text, tlen) == 0) {
            return bytes + i;
        }
    }
    return nullptr;
}

int VPLString_LastPathSeparator(const char* path)
{
    int last = -1;
    for (int i = 0; path != nullptr && path[i] != '\0'; i++) {
        if (path[i] == '/' || path[i] == '\\') {
            last = i;
        }
    }
    return last;
}

uint32_t VPLString_ParseU32(const char* text, char** end, int base)
{
    errno = 0;
    unsigned long long v = strtoull(text, end, base);
    if (v > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return (uint32_t)v;
}

uint64_t VPLString_ParseU64(const char* text, char** end, int base)
{
    errno = 0;
    return (uint64_t)strtoull(text, end, base);
}
