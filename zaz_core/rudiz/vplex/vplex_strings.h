// Small string helpers: bounded copy, formatting into a new buffer, search in
// unterminated bytes, path separators and number parsing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vpl_types.h"

// Copies at most size - 1 bytes and always terminates; size 0 does nothing.
void VPLString_SafeStrncpy(char* dst, size_t dstSize, const char* src);
// A newly allocated formatted text (free() it); null when out of memory.
char* VPLString_FormatAlloc(const char* fmt, ...) VPL_PRINTF_LIKE(1, 2);
// The first occurrence of text inside bytes[0..len), or null.
const char* VPLString_FindSubstring(const char* bytes, size_t len, const char* text);
// Index of the last '/' or '\\', -1 when there is none.
int VPLString_LastPathSeparator(const char* path);
// strtoul-style; a value above 32 bits sets errno to ERANGE and gives UINT32_MAX.
uint32_t VPLString_ParseU32(const char* text, char** end, int base);
// strtoull with errno cleared first.
uint64_t VPLString_ParseU64(const char* text, char** end, int base);
