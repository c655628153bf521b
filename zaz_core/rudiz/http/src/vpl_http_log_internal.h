// Masked logging of HTTP traffic, as the transfer and the tests use it.
#ifndef VPL_HTTP_LOG_INTERNAL_H
#define VPL_HTTP_LOG_INTERNAL_H

#include <stddef.h>

#include <string>
#include <vector>

// The text with every credential the log masks replaced by "*".
std::string VPLHttp_MaskCredentials(const std::string& text);

// The line VPL_LogHttpBuffer writes; with secrets (may be null), the values
// the request carried are masked wherever they appear.
std::string VPLHttp_FormatLogBuffer(const char* label, const char* bytes, size_t length,
                                    const std::vector<std::string>* secrets = nullptr);
void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length, const std::vector<std::string>* secrets);

// What one piece of a body leaves for the next, so that a secret cut by a
// piece boundary is masked on both sides: the masked value still running
// (its rule, and whether its opening tag is still open), and the bytes held
// back because they may start an opening or closing text (shown with the
// next piece).
struct VPLHttpLogCarry {
    int rule = -1;
    bool tagOpen = false;
    bool tagSlash = false; // the open tag's last byte so far was "/"
    bool inCdata = false;  // the running value is inside a CDATA section
    std::string tail;
};

// The same for one piece of a body that arrives in pieces (carry empty at the
// start of the body).
// secrets (may be null): values the request carried, masked wherever they
// appear (see VPLHttp_CredentialValues).
std::string VPLHttp_FormatLogPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry,
                                   const std::vector<std::string>* secrets = nullptr);
void VPL_LogHttpPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry,
                      const std::vector<std::string>* secrets = nullptr);

#endif
