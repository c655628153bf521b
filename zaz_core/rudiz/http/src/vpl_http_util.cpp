#include "vpl_http_util.h"

#include "vpl_http_log_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include <openssl/evp.h>

#include "log.h"
#include "vpl_error.h"

// ---------------------------------------------------------------------------
// Masked log of HTTP buffers.

namespace {

enum class MaskKind { Element, Literal, Header, QueryKey };

struct MaskRule {
    MaskKind kind;
    const char* open;  // element name, literal opening text, header name or query key
    const char* close; // literal closing text (Literal only)
};

// Credentials are matched by element name whatever namespace prefix or
// attributes the tag carries, header names without regard to case and with
// blanks before the colon, query keys without regard to case.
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
    // Keys the identity service hands out or is sent.
    {MaskKind::Element, "ServerKey", nullptr},
    {MaskKind::Element, "EncryptedSessionKey", nullptr},
    {MaskKind::Element, "KeyAttributes", nullptr},
    // Session credentials in request headers and URIs.
    // (a header name matches inside a longer one: these cover the "x-vq-"
    // and "x-das-" forms too)
    {MaskKind::Header, "serviceTicket", nullptr},
    {MaskKind::Header, "sessionHandle", nullptr},
    {MaskKind::Header, "X-yub-credential", nullptr},
    {MaskKind::Header, "Authorization", nullptr},
    {MaskKind::Header, "Cookie", nullptr},
    // The engine's own local service: its per-launch credential, and the
    // signature that opens one of its URLs.
    {MaskKind::Header, "X-zaz-local", nullptr},
    {MaskKind::QueryKey, "zazsig", nullptr},
    {MaskKind::QueryKey, "serviceTicket", nullptr},
    {MaskKind::QueryKey, "sessionHandle", nullptr},
};

const int kRuleCount = (int)(sizeof(kMaskRules) / sizeof(kMaskRules[0]));

// What ends a query value: the next parameter, a fragment, or the end of the
// URI where it stands in running text.
const char kQueryValueEnd[] = "&# \t\r\n\"'<>";

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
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
    if (j > buf.size() || buf.compare(j, len, name) != 0)
        return std::string::npos;
    return j + len;
}

// Where one masked value lies: from valueStart up to valueEnd (npos when it
// runs to the end of the buffer). tagOpen: the value starts inside an
// opening tag whose ">" is not in the buffer (its attributes are masked).
// inCdata: a value running to the end is inside a CDATA section there.
struct ValueSpan {
    size_t valueStart = 0;
    size_t valueEnd = std::string::npos;
    size_t closeLen = 0;
    bool tagOpen = false;
    bool inCdata = false;
};

const char kCdataOpen[] = "<![CDATA[";
const char kCdataClose[] = "]]>";

// The start of the element's closing tag at or after `from`, and its length.
// A closing tag inside a CDATA section is text, as the XML reader takes it:
// the search passes over the section. inCdata says on entry whether `from`
// lies inside one, and on a value that runs to the end whether the end does.
size_t findElementClose(const std::string& buf, size_t from, const char* name, size_t& closeLen, bool& inCdata)
{
    size_t i = from;
    for (;;) {
        if (inCdata) {
            size_t end = buf.find(kCdataClose, i);
            if (end == std::string::npos)
                return std::string::npos;
            inCdata = false;
            i = end + strlen(kCdataClose);
        }
        i = buf.find('<', i);
        if (i == std::string::npos)
            return std::string::npos;
        if (buf.compare(i, strlen(kCdataOpen), kCdataOpen) == 0) {
            inCdata = true;
            i += strlen(kCdataOpen);
            continue;
        }
        if (buf.compare(i, 2, "</") == 0) {
            size_t k = matchQualifiedName(buf, i + 2, name);
            if (k != std::string::npos) {
                while (k < buf.size() && isSpace(buf[k]))
                    k++;
                if (k < buf.size() && buf[k] == '>') {
                    closeLen = k + 1 - i;
                    return i;
                }
            }
        }
        i++;
    }
}

// The end of a value at or after `from` (npos when none is in the buffer);
// inCdata as for findElementClose.
size_t findValueEnd(const std::string& buf, size_t from, const MaskRule& rule, size_t& closeLen, bool& inCdata)
{
    switch (rule.kind) {
    case MaskKind::Element:
        return findElementClose(buf, from, rule.open, closeLen, inCdata);
    case MaskKind::Literal:
        closeLen = strlen(rule.close);
        return buf.find(rule.close, from);
    case MaskKind::Header:
        closeLen = 1;
        return buf.find('\n', from);
    case MaskKind::QueryKey:
        closeLen = 0;
        return buf.find_first_of(kQueryValueEnd, from);
    }
    return std::string::npos;
}

// The next value of an element at or after `from`; self-closing tags hold
// no value and are passed over.
bool findElementValue(const std::string& buf, size_t from, const char* name, ValueSpan& span)
{
    for (size_t i = buf.find('<', from); i != std::string::npos; i = buf.find('<', i + 1)) {
        size_t k = matchQualifiedName(buf, i + 1, name);
        if (k == std::string::npos || k >= buf.size())
            continue;
        if (buf[k] == '>') {
            span.valueStart = k + 1;
            return true;
        }
        if (!isSpace(buf[k]))
            continue;
        size_t gt = buf.find('>', k);
        if (gt == std::string::npos) {
            span.valueStart = k;
            span.tagOpen = true;
            return true;
        }
        if (buf[gt - 1] == '/')
            continue;
        span.valueStart = gt + 1;
        return true;
    }
    return false;
}

bool findHeaderValue(const std::string& buf, size_t from, const char* name, size_t& valueStart)
{
    size_t len = strlen(name);
    for (size_t i = from; i + len < buf.size(); i++) {
        if (strncasecmp(buf.c_str() + i, name, len) != 0)
            continue;
        size_t v = i + len;
        while (v < buf.size() && isBlank(buf[v]))
            v++;
        if (v >= buf.size() || buf[v] != ':')
            continue;
        v++;
        while (v < buf.size() && isBlank(buf[v]))
            v++;
        valueStart = v;
        return true;
    }
    return false;
}

bool findQueryValue(const std::string& buf, size_t from, const char* key, size_t& valueStart)
{
    size_t len = strlen(key);
    for (size_t i = from; i + len < buf.size(); i++) {
        if (buf[i + len] == '=' && strncasecmp(buf.c_str() + i, key, len) == 0) {
            valueStart = i + len + 1;
            return true;
        }
    }
    return false;
}

// The next value of the rule at or after `from`; false when there is none.
bool findValue(const std::string& buf, size_t from, const MaskRule& rule, ValueSpan& span)
{
    span = ValueSpan();
    bool found = false;
    switch (rule.kind) {
    case MaskKind::Element:
        found = findElementValue(buf, from, rule.open, span);
        break;
    case MaskKind::Literal: {
        size_t o = buf.find(rule.open, from);
        found = o != std::string::npos;
        if (found)
            span.valueStart = o + strlen(rule.open);
        break;
    }
    case MaskKind::Header:
        found = findHeaderValue(buf, from, rule.open, span.valueStart);
        break;
    case MaskKind::QueryKey:
        found = findQueryValue(buf, from, rule.open, span.valueStart);
        break;
    }
    if (found && !span.tagOpen)
        span.valueEnd = findValueEnd(buf, span.valueStart, rule, span.closeLen, span.inCdata);
    return found;
}

// A value that runs past the end of a buffer: the rule, and whether its
// opening tag is still open.
struct Running {
    int rule = -1;
    bool tagOpen = false;
    bool inCdata = false;
};

// Masks every value of the rule in place; `running` (may be null) learns of
// a value that runs to the end of the buffer.
void applyRule(std::string& buf, int ruleIndex, Running* running)
{
    const MaskRule& rule = kMaskRules[ruleIndex];
    size_t from = 0;
    ValueSpan span;
    while (from < buf.size() && findValue(buf, from, rule, span)) {
        if (span.valueEnd == std::string::npos) {
            if (span.valueStart < buf.size())
                buf.replace(span.valueStart, std::string::npos, "*");
            if (running) {
                running->rule = ruleIndex;
                running->tagOpen = span.tagOpen;
                running->inCdata = span.inCdata;
            }
            return;
        }
        size_t valueEnd = span.valueEnd;
        if (valueEnd > span.valueStart) {
            buf.replace(span.valueStart, valueEnd - span.valueStart, "*");
            valueEnd = span.valueStart + 1;
        }
        // A close of no length (a query value) still moves the search on.
        from = std::max(valueEnd + span.closeLen, span.valueStart + 1);
    }
}

// A rule applied later can only find openings before a value that an
// earlier rule masked to the end, so the last running value found covers
// every other.
void maskAll(std::string& buf, Running* running)
{
    for (int i = 0; i < kRuleCount; i++)
        applyRule(buf, i, running);
}

// How much of the end of `piece` (up to `keep`) may be the start of the
// rule's opening text, cut by the end of the piece.
size_t cutOpeningLength(const std::string& piece, size_t keep, const MaskRule& rule)
{
    const bool anyCase = rule.kind != MaskKind::Literal;
    std::string open(rule.open);
    if (rule.kind == MaskKind::QueryKey)
        open += '=';
    if (rule.kind == MaskKind::Header) {
        // A whole header name, with its colon and blanks so far, waits for
        // the first byte of its value.
        size_t e = keep;
        while (e > 0 && isBlank(piece[e - 1]))
            e--;
        if (e > 0 && piece[e - 1] == ':') {
            e--;
            while (e > 0 && isBlank(piece[e - 1]))
                e--;
        }
        if (e < keep && e >= open.size() && strncasecmp(piece.data() + e - open.size(), rule.open, open.size()) == 0)
            return keep - (e - open.size());
        open += ':';
    }
    for (size_t n = std::min(open.size() - 1, keep); n > 0; n--) {
        const char* at = piece.data() + keep - n;
        if (anyCase ? strncasecmp(at, open.data(), n) == 0 : memcmp(at, open.data(), n) == 0)
            return n;
    }
    return 0;
}

// The longest opening tag a piece holds back waiting for its end; a longer
// one goes out as it is, and a credential element's tag is then masked from
// its name on.
const size_t kMaxHeldTag = 256;

} // namespace

static std::string formatLine(const char* label, const std::string& buf, bool filtered);

std::string VPLHttp_MaskCredentials(const std::string& text)
{
    std::string buf(text);
    maskAll(buf, nullptr);
    return buf;
}

std::string VPLHttp_FormatLogBuffer(const char* label, const char* bytes, size_t length,
                                    const std::vector<std::string>* secrets)
{
    const std::string raw(bytes ? bytes : "", bytes ? length : 0);
    std::string buf = VPLHttp_MaskCredentials(raw);
    if (secrets != nullptr && !secrets->empty())
        buf = VPLHttp_MaskValues(buf, *secrets);
    return formatLine(label, buf, buf != raw);
}

namespace {

// The text of an XML value with the five predefined entities and CDATA
// wrappers resolved.
std::string xmlUnescape(const std::string& v)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    std::string out;
    for (size_t i = 0; i < v.size();) {
        if (v.compare(i, strlen(kCdataOpen), kCdataOpen) == 0) {
            size_t end = v.find(kCdataClose, i + strlen(kCdataOpen));
            size_t stop = end == std::string::npos ? v.size() : end;
            out.append(v, i + strlen(kCdataOpen), stop - i - strlen(kCdataOpen));
            i = end == std::string::npos ? v.size() : end + strlen(kCdataClose);
            continue;
        }
        bool replaced = false;
        if (v[i] == '&') {
            for (const auto& e : kEntities) {
                if (v.compare(i, strlen(e.first), e.first) == 0) {
                    out += e.second;
                    i += strlen(e.first);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += v[i++];
    }
    return out;
}

// The text as an XML value escapes it.
std::string xmlEscape(const std::string& v)
{
    std::string out;
    for (char c : v) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text in Base64.
std::string base64(const std::string& v)
{
    std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(v.data()), (int)v.size());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// How many bytes at the end of piece[0, keep) could start one of the
// values: they wait for the next piece, so that a value cut by the boundary
// is masked whole.
size_t heldValuePrefix(const std::string& piece, size_t keep, const std::vector<std::string>& values)
{
    size_t held = 0;
    for (const std::string& v : values) {
        for (size_t n = std::min(v.size() - (v.empty() ? 0 : 1), keep); n > held; n--) {
            if (piece.compare(keep - n, n, v, 0, n) == 0) {
                held = n;
                break;
            }
        }
    }
    return held;
}

} // namespace

std::vector<std::string> VPLHttp_CredentialValues(const std::string& requestText)
{
    std::vector<std::string> values;
    auto addOne = [&values](std::string v) {
        while (!v.empty() && isBlank(v.back()))
            v.pop_back();
        if (!v.empty() && std::find(values.begin(), values.end(), v) == values.end())
            values.push_back(std::move(v));
    };
    // A quote of the secret may carry it as it was sent, escaped for XML, or
    // in Base64 (an error text or a header of the answer).
    auto add = [&addOne](const std::string& v) {
        std::string trimmed = v;
        while (!trimmed.empty() && isBlank(trimmed.back()))
            trimmed.pop_back();
        if (trimmed.empty())
            return;
        addOne(trimmed);
        addOne(xmlEscape(trimmed));
        // With its padding, and without, which a quote may leave off.
        std::string encoded = base64(trimmed);
        addOne(encoded);
        while (!encoded.empty() && encoded.back() == '=')
            encoded.pop_back();
        addOne(encoded);
    };
    for (const MaskRule& rule : kMaskRules) {
        size_t from = 0;
        ValueSpan span;
        while (from < requestText.size() && findValue(requestText, from, rule, span) && !span.tagOpen) {
            size_t end = span.valueEnd == std::string::npos ? requestText.size() : span.valueEnd;
            std::string value = requestText.substr(span.valueStart, end - span.valueStart);
            if (rule.kind == MaskKind::Header && !value.empty() && value.back() == '\r')
                value.pop_back();
            if (rule.kind == MaskKind::Element)
                add(xmlUnescape(value));
            add(value);
            if (span.valueEnd == std::string::npos)
                break;
            from = std::max(span.valueEnd + span.closeLen, span.valueStart + 1);
        }
    }
    // Longest first, so that a value inside a longer one does not break the
    // longer one's match.
    std::sort(values.begin(), values.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return values;
}

std::string VPLHttp_MaskValues(const std::string& text, const std::vector<std::string>& values)
{
    std::string out(text);
    for (const std::string& v : values) {
        if (v.empty())
            continue;
        for (size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + 1))
            out.replace(at, v.size(), "*");
    }
    return out;
}

std::string VPLHttp_FormatLogPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry,
                                   const std::vector<std::string>* secrets)
{
    std::string piece = carry.tail + std::string(bytes ? bytes : "", bytes ? length : 0);
    // A tag cut by the end of the piece waits for the rest of it.
    size_t keep = piece.size();
    size_t lt = piece.rfind('<');
    if (lt != std::string::npos && piece.find('>', lt) == std::string::npos && piece.size() - lt < kMaxHeldTag)
        keep = lt;
    // So does the start of a literal, header or query opening text.
    for (const MaskRule& rule : kMaskRules) {
        if (rule.kind != MaskKind::Element)
            keep -= cutOpeningLength(piece, keep, rule);
    }
    // And the start of a secret of the request.
    if (secrets != nullptr)
        keep -= heldValuePrefix(piece, keep, *secrets);
    const std::string shown = piece.substr(0, keep);
    carry.tail = piece.substr(keep);

    // First the value still running from the last piece, if any.
    std::string masked;
    size_t from = 0;
    if (carry.rule >= 0 && carry.rule < kRuleCount && carry.tagOpen) {
        size_t gt = shown.find('>');
        if (gt == std::string::npos) {
            if (!shown.empty()) {
                masked = "*";
                carry.tagSlash = shown.back() == '/';
            }
            from = shown.size();
        } else {
            const bool selfClosing = gt > 0 ? shown[gt - 1] == '/' : carry.tagSlash;
            if (gt > 0)
                masked = "*";
            masked += '>';
            from = gt + 1;
            carry.tagOpen = false;
            carry.tagSlash = false;
            if (selfClosing)
                carry.rule = -1;
        }
    }
    if (carry.rule >= 0 && carry.rule < kRuleCount && !carry.tagOpen) {
        size_t closeLen = 0;
        size_t end = findValueEnd(shown, from, kMaskRules[carry.rule], closeLen, carry.inCdata);
        if (end == std::string::npos) {
            if (from < shown.size())
                masked += "*";
            from = shown.size();
        } else {
            if (end > from)
                masked += "*";
            from = end;
            carry.rule = -1;
        }
    }
    // Then the rest of the piece, as a buffer of its own.
    if (carry.rule < 0 || carry.rule >= kRuleCount) {
        std::string rest = shown.substr(from);
        Running running;
        maskAll(rest, &running);
        masked += rest;
        carry.rule = running.rule;
        carry.tagOpen = running.tagOpen;
        carry.inCdata = running.inCdata;
        carry.tagSlash = running.tagOpen && !shown.empty() && shown.back() == '/';
    }
    if (secrets != nullptr && !secrets->empty())
        masked = VPLHttp_MaskValues(masked, *secrets);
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

void VPL_LogHttpPiece(const char* label, const char* bytes, size_t length, VPLHttpLogCarry& carry,
                      const std::vector<std::string>* secrets)
{
    try {
        std::string line = VPLHttp_FormatLogPiece(label, bytes, length, carry, secrets);
        LOGWrite(LOG_LEVEL_ALWAYS, __FILE__, __LINE__, "VPL_LogHttpBuffer", "%s", line.c_str());
    } catch (const std::bad_alloc&) {
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "Failed to malloc memory");
    } catch (...) {
        // Logging runs inside the transfer's callbacks: nothing may cross them.
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "HTTP %s: not logged", label ? label : "");
    }
}

void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length)
{
    VPL_LogHttpBuffer(label, bytes, length, nullptr);
}

void VPL_LogHttpBuffer(const char* label, const char* bytes, size_t length, const std::vector<std::string>* secrets)
{
    try {
        std::string line = VPLHttp_FormatLogBuffer(label, bytes, length, secrets);
        LOGWrite(LOG_LEVEL_ALWAYS, __FILE__, __LINE__, "VPL_LogHttpBuffer", "%s", line.c_str());
    } catch (const std::bad_alloc&) {
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "Failed to malloc memory");
    } catch (...) {
        // Logging runs inside the transfer's callbacks: nothing may cross them.
        LOGWrite(LOG_LEVEL_ERROR, __FILE__, __LINE__, "VPL_LogHttpBuffer", "HTTP %s: not logged", label ? label : "");
    }
}
