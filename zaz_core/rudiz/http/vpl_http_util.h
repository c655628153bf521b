// Helpers every HTTP user of the engine shares: the URI and Range helpers of
// vpl_http_uri.h, and HTTP buffers logged with credentials masked.
#ifndef VPL_HTTP_UTIL_H
#define VPL_HTTP_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vpl_http_uri.h"

// One always-shown log line "HTTP <label>: len=..." with passwords, tickets,
// keys and secrets replaced by "*".
void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length);

#endif
