#include "vpl_http_util.h"

#include "vpl_http_log_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "log.h"
#include "vpl_error.h"

std::string VPLHttp_EncodeUri(const std::string& text, const char* extraKeep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (c != 0 && extraKeep && strchr(extraKeep, c)) || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int VPLHttp_DecodeUri(const std::string& encoded, std::string& decoded)
{
    std::string out;
    out.reserve(encoded.size());
    int state = 0; // 0 outside an escape, 1 first hex digit, 2 second
    int high = 0;
    for (char c : encoded) {
        if (state == 0) {
            if (c == '%') {
                state = 1;
            } else {
                out += c == '+' ? ' ' : c;
            }
            continue;
        }
        int v = hexValue(c);
        if (v < 0) {
            LOG_ERROR("Unexpected non-hex digit %c", c);
            return VPL_ERR_INVALID;
        }
        if (state == 1) {
            high = v;
            state = 2;
        } else {
            out += (char)(high * 16 + v);
            state = 0;
        }
    }
    if (state != 0) {
        LOG_ERROR("Unexpected end: uri %s", encoded.c_str());
        return VPL_ERR_INVALID;
    }
    decoded.swap(out);
    return 0;
}

std::string VPLHttp_DecodeUriOrEmpty(const std::string& encoded)
{
    std::string out;
    if (VPLHttp_DecodeUri(encoded, out) != 0)
        return std::string();
    return out;
}

void VPLHttp_GetUriPath(const std::string& uri, std::string& path)
{
    size_t q = uri.find('?');
    path = q == std::string::npos ? uri : uri.substr(0, q);
}

void VPLHttp_SplitUri(const std::string& uri, std::vector<std::string>& segments)
{
    segments.clear();
    if (uri.empty() || uri[0] != '/')
        return;
    size_t start = 1;
    size_t pos = uri.find_first_of("/?", start);
    while (pos != std::string::npos && uri[pos] == '/') {
        segments.push_back(uri.substr(start, pos - start));
        start = pos + 1;
        pos = uri.find_first_of("/?", start);
    }
    size_t end = pos == std::string::npos ? uri.size() : pos;
    if (!(pos != std::string::npos && start == pos))
        segments.push_back(uri.substr(start, end - start));
}

void VPLHttp_SplitQueryString(const std::string& uri, std::map<std::string, std::string>& params)
{
    params.clear();
    size_t q = uri.find('?');
    if (q == std::string::npos || q + 1 >= uri.size())
        return;
    size_t start = q + 1;
    while (start <= uri.size()) {
        size_t amp = uri.find('&', start);
        size_t end = amp == std::string::npos ? uri.size() : amp;
        std::string item = uri.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            params[item.substr(0, eq)] = item.substr(eq + 1);
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
}

void VPLHttp_Trim(std::string& text)
{
    static const char* ws = " \t\r\n\f\v";
    size_t b = text.find_first_not_of(ws);
    if (b == std::string::npos) {
        text.clear();
        return;
    }
    size_t e = text.find_last_not_of(ws);
    text = text.substr(b, e - b + 1);
}

static bool allDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal text to a number; a value beyond 64 bits saturates.
static uint64_t toU64(const std::string& s)
{
    uint64_t v = 0;
    for (char c : s) {
        uint64_t d = (uint64_t)(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

void VPLHttp_ParseRangeHeader(const std::string& value, std::vector<std::pair<std::string, std::string>>& ranges)
{
    bool inBytes = false;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        size_t end = comma == std::string::npos ? value.size() : comma;
        std::string piece = value.substr(start, end - start);
        bool skip = false;
        size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            std::string unit = piece.substr(0, eq);
            VPLHttp_Trim(unit);
            inBytes = unit == "bytes";
            if (inBytes) {
                piece = piece.substr(eq + 1);
            } else {
                skip = true;
            }
        }
        if (!skip && inBytes) {
            size_t dash = piece.find('-');
            if (dash != std::string::npos) {
                std::string first = piece.substr(0, dash);
                std::string last = piece.substr(dash + 1);
                VPLHttp_Trim(first);
                VPLHttp_Trim(last);
                if (allDigits(first) && allDigits(last) && !(first.empty() && last.empty()) &&
                    (last.empty() || first.empty() || toU64(last) >= toU64(first))) {
                    ranges.emplace_back(first, last);
                }
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

int VPLHttp_GetRangeInterval(const std::pair<std::string, std::string>& range, uint64_t entitySize,
                             uint64_t& firstOffset, uint64_t& lastOffset)
{
    const std::string& first = range.first;
    const std::string& last = range.second;
    if (first.empty() && last.empty())
        return VPL_ERR_INVALID;
    if (!allDigits(first) || !allDigits(last))
        return VPL_ERR_INVALID;
    uint64_t f;
    uint64_t l;
    if (first.empty()) {
        uint64_t n = toU64(last);
        f = n > entitySize ? 0 : entitySize - n;
        l = entitySize - 1;
    } else {
        f = toU64(first);
        if (!last.empty()) {
            uint64_t lv = toU64(last);
            if (lv < f)
                return VPL_ERR_INVALID;
            l = lv < entitySize ? lv : entitySize - 1;
        } else {
            l = entitySize - 1;
        }
    }
    if (f >= entitySize)
        return VPL_ERR_INVALID;
    firstOffset = f;
    lastOffset = l;
    return 0;
}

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
