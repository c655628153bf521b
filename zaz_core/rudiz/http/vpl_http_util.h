// Helpers every HTTP user of the engine shares: the URI and Range helpers of
// vpl_http_uri.h, and HTTP buffers logged with credentials masked.
#ifndef VPL_HTTP_UTIL_H
#define VPL_HTTP_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "vpl_http_uri.h"

// One always-shown log line "HTTP <label>: len=..." with passwords, tickets,
// keys and secrets replaced by "*".
void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length);

// The secrets a request text carries (the values the log masks: passwords,
// tickets, session handles, keys), each also in its XML-unescaped and
// XML-escaped forms and in Base64, longest first, so that an answer that
// quotes one back can be masked too.
std::vector<std::string> VPLHttp_CredentialValues(const std::string& requestText);
// The text with every occurrence of each value replaced by "*".
std::string VPLHttp_MaskValues(const std::string& text, const std::vector<std::string>& values);

#endif
