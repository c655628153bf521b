// Base64 encoding (standard or URL-safe alphabet, optional 76-column lines)
// and a tolerant decoder.
#pragma once

#include <stddef.h>

// dstLen holds the capacity on entry and the bytes needed (terminator
// included) on return; a buffer that is too small receives nothing.
void VPL_EncodeBase64(const void* src, size_t srcLen, char* dst, size_t* dstLen, bool addNewLines, bool urlSafe);
// Skips bytes outside the alphabet; writes the bytes that fit and sets dstLen
// to the decoded length, which may exceed the capacity.
void VPL_DecodeBase64(const char* src, size_t srcLen, void* dst, size_t* dstLen);
