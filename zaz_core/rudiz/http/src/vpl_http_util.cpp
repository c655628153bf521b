#include "vpl_http_util.h"

#include "vpl_http_log_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "log.h"
#include "vpl_error.h"

// ---------------------------------------------------------------------------
// Masked log of HTTP buffers.

namespace {

enum class MaskKind { Element, Literal, Header };

struct MaskRule {
    MaskKind kind;
    const char* open;  // element name, literal opening text or header name
    const char* close; // literal closing text (Literal only)
};

// Credentials are matched by element name whatever namespace prefix or
// attributes the tag carries, and header names without regard to case.
const MaskRule kMaskRules[] = {
    {MaskKind::Element, "accessTicket", nullptr},
    {MaskKind::Element, "devSpecAccessTicket", nullptr},
    {MaskKind::Element, "Password", nullptr},
    {MaskKind::Element, "PartnerPassword", nullptr},
    {MaskKind::Element, "PlatformKey", nullptr},
    {MaskKind::Element, "RenewalToken", nullptr},
    {MaskKind::Element, "SecretDeviceCredentials", nullptr},
    {MaskKind::Element, "ServiceTicket", nullptr},
    {MaskKind::Element, "serviceTicket", nullptr},
    {MaskKind::Element, "SessionKey", nullptr},
    {MaskKind::Element, "SessionSecret", nullptr},
    {MaskKind::Element, "WeakToken", nullptr},
    {MaskKind::Literal, "serPwd=", "&"},
    {MaskKind::Header, "x-vq-serviceTicket", nullptr},
    // Further secrets the identity and directory services carry.
    {MaskKind::Element, "PairingToken", nullptr},
    {MaskKind::Element, "persistentCredentials", nullptr},
    {MaskKind::Element, "ProviderCredentialAttributes", nullptr},
    {MaskKind::Element, "access_ticket", nullptr},
    {MaskKind::Element, "registrationToken", nullptr},
};

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// After "<" or "</" at `at`: skips an optional "prefix:" and matches the
// name; returns the position after the name, or npos.
size_t matchQualifiedName(const std::string& buf, size_t at, const char* name)
{
    size_t j = at;
    size_t k = at;
    while (k < buf.size() && isNameChar(buf[k]))
        k++;
    if (k < buf.size() && buf[k] == ':' && k > at)
        j = k + 1;
    size_t len = strlen(name);
    if (buf.compare(j, len, name) != 0)
        return std::string::npos;
    return j + len;
}

// The position after the opening tag of the element at or after `from`, or
// npos; self-closing tags hold no value and are passed over.
size_t findElementOpen(const std::string& buf, size_t from, const char* name, size_t& tagStart)
{
    for (size_t i = buf.find('<', from); i != std::string::npos; i = buf.find('<', i + 1)) {
        size_t k = matchQualifiedName(buf, i + 1, name);
        if (k == std::string::npos || k >= buf.size())
            continue;
        tagStart = i;
        if (buf[k] == '>')
            return k + 1;
        if (!isSpace(buf[k]))
            continue;
        size_t gt = buf.find('>', k);
        if (gt == std::string::npos)
            return std::string::npos;
        if (buf[gt - 1] == '/')
            continue;
        return gt + 1;
    }
    return std::string::npos;
}

// The start of the element's closing tag at or after `from`, and its length.
size_t findElementClose(const std::string& buf, size_t from, const char* name, size_t& closeLen)
{
    for (size_t i = buf.find("</", from); i != std::string::npos; i = buf.find("</", i + 2)) {
        size_t k = matchQualifiedName(buf, i + 2, name);
        if (k == std::string::npos)
            continue;
        while (k < buf.size() && isSpace(buf[k]))
            k++;
        if (k < buf.size() && buf[k] == '>') {
            closeLen = k + 1 - i;
            return i;
        }
    }
    return std::string::npos;
}

size_t findHeaderValue(const std::string& buf, size_t from, const char* name)
{
    size_t len = strlen(name);
    for (size_t i = from; i + len < buf.size(); i++) {
        if (strncasecmp(buf.c_str() + i, name, len) != 0 || buf[i + len] != ':')
            continue;
        size_t v = i + len + 1;
        while (v < buf.size() && (buf[v] == ' ' || buf[v] == '\t'))
            v++;
        return v;
    }
    return std::string::npos;
}

// What opens a masked value of a literal or header rule.
std::string openingText(const MaskRule& rule)
{
    return rule.kind == MaskKind::Header ? std::string(rule.open) + ":" : std::string(rule.open);
}

// pendingOpen (may be null) receives the opening text (an element's opening
// tag, a literal, a header name and colon) of a value that runs to the end
// of the buffer.
void applyRule(std::string& buf, const MaskRule& rule, std::string* pendingOpen)
{
    size_t from = 0;
    while (from < buf.size()) {
        size_t valueStart;
        size_t valueEnd;
        size_t closeLen = 0;
        if (rule.kind == MaskKind::Element) {
            size_t tagStart = 0;
            valueStart = findElementOpen(buf, from, rule.open, tagStart);
            if (valueStart == std::string::npos)
                return;
            valueEnd = findElementClose(buf, valueStart, rule.open, closeLen);
            if (valueEnd == std::string::npos && pendingOpen) {
                *pendingOpen = buf.substr(tagStart, valueStart - tagStart);
            }
        } else if (rule.kind == MaskKind::Literal) {
            size_t o = buf.find(rule.open, from);
            if (o == std::string::npos)
                return;
            valueStart = o + strlen(rule.open);
            valueEnd = buf.find(rule.close, valueStart);
            closeLen = strlen(rule.close);
            if (valueEnd == std::string::npos && pendingOpen)
                *pendingOpen = openingText(rule);
        } else {
            valueStart = findHeaderValue(buf, from, rule.open);
            if (valueStart == std::string::npos)
                return;
            valueEnd = buf.find('\n', valueStart);
            closeLen = 1;
            if (valueEnd == std::string::npos && pendingOpen)
                *pendingOpen = openingText(rule);
        }
        if (valueEnd == std::string::npos) {
            if (valueStart < buf.size())
                buf.replace(valueStart, std::string::npos, "*");
            return;
        }
        if (valueEnd > valueStart) {
            buf.replace(valueStart, valueEnd - valueStart, "*");
            valueEnd = valueStart + 1;
        }
        from = valueEnd + closeLen;
    }
}

} // namespace

static std::string formatLine(const char* label, const std::string& buf, bool filtered);

std::string VPLHttp_MaskCredentials(const std::string& text)
{
    std::string buf(text);
    for (const MaskRule& rule : kMaskRules)
        applyRule(buf, rule, nullptr);
    return buf;
}

std::string VPLHttp_FormatLogBuffer(const char* label, const char* bytes, size_t length)
{
    std::string buf = VPLHttp_MaskCredentials(std::string(bytes ? bytes : "", bytes ? length : 0));
    return formatLine(label, buf, buf.size() != length);
}

std::string VPLHttp_FormatLogPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry)
{
    std::string piece = carry.tail + std::string(bytes ? bytes : "", bytes ? length : 0);
    // A tag cut by the end of the piece waits for the rest of it.
    size_t keep = piece.size();
    size_t lt = piece.rfind('<');
    if (lt != std::string::npos && piece.find('>', lt) == std::string::npos && piece.size() - lt < 256)
        keep = lt;
    // So does the start of a literal or header opening text.
    for (const MaskRule& rule : kMaskRules) {
        if (rule.kind == MaskKind::Element)
            continue;
        const std::string open = openingText(rule);
        for (size_t n = std::min(open.size() - 1, keep); n > 0; n--) {
            const char* at = piece.data() + keep - n;
            bool match =
                rule.kind == MaskKind::Header ? strncasecmp(at, open.data(), n) == 0 : memcmp(at, open.data(), n) == 0;
            if (match) {
                keep -= n;
                break;
            }
        }
    }
    std::string shown = piece.substr(0, keep);
    std::string work = carry.open + shown;
    std::string pending;
    for (const MaskRule& rule : kMaskRules)
        applyRule(work, rule, &pending);
    // The opening tag carried from the last piece is complete, and masking
    // changes only what follows complete opening tags: it comes off intact.
    std::string masked = work.substr(carry.open.size());
    carry.open = pending;
    carry.tail = piece.substr(keep);
    return formatLine(label, masked, masked != shown);
}

static std::string formatLine(const char* label, const std::string& buf, bool filtered)
{

    size_t shown = buf.size();
    bool binary = false;
    for (size_t i = 0; i < buf.size(); i++) {
        unsigned char c = (unsigned char)buf[i];
        if (!((c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r')) {
            shown = i;
            binary = true;
            break;
        }
    }
    if (!binary) {
        if (shown > 0 && buf[shown - 1] == '\n')
            shown--;
        if (shown > 0 && buf[shown - 1] == '\r')
            shown--;
    }
    char head[128];
    snprintf(head, sizeof(head), "HTTP %s: len=%lu%s, text=", label ? label : "", (unsigned long)buf.size(),
             filtered ? " (filtered)" : "");
    std::string line(head);
    line.append(buf, 0, shown);
    if (binary)
        line += "[[binary data]]";
    return line;
}

void VPL_LogHttpPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry)
{
    try {
        std::string line = VPLHttp_FormatLogPiece(label, bytes, length, carry);
        LOGWrite(LOG_LEVEL_ALWAYS, __FILE__, __LINE__, "VPL_LogHttpBuffer", "%s", line.c_str());
    } catch (const std::bad_alloc&) {
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "Failed to malloc memory");
    }
}

void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length)
{
    try {
        std::string line = VPLHttp_FormatLogBuffer(label, bytes, length);
        LOGWrite(LOG_LEVEL_ALWAYS, __FILE__, __LINE__, "VPL_LogHttpBuffer", "%s", line.c_str());
    } catch (const std::bad_alloc&) {
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "Failed to malloc memory");
    }
}
