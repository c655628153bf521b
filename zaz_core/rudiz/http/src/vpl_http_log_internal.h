// Masked logging of HTTP traffic, as the transfer and the tests use it.
#ifndef VPL_HTTP_LOG_INTERNAL_H
#define VPL_HTTP_LOG_INTERNAL_H

#include <stddef.h>

#include <string>

// The text with every credential the log masks replaced by "*".
std::string VPLHttp_MaskCredentials(const std::string& text);

// The line VPL_LogHttpBuffer writes.
std::string VPLHttp_FormatLogBuffer(const char* label, const char* bytes, size_t length);

// What one piece of a body leaves for the next, so that a secret cut by a
// piece boundary is masked on both sides: the opening tag of a value still
// running, and a tag cut in two (shown with the next piece).
struct VPLHttpLogCarry {
    std::string open;
    std::string tail;
};

// The same for one piece of a body that arrives in pieces (carry empty at the
// start of the body).
std::string VPLHttp_FormatLogPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry);
void VPL_LogHttpPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry);

#endif
