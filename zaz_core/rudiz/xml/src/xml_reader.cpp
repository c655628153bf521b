// Streaming XML reader: a byte-at-a-time state machine over the caller's
// buffer. Each name, attribute and piece of text is assembled in the buffer
// (escapes decoded in place) and handed to the callbacks.
#include "rudiz_xml.h"

#include <cstring>

#include "log.h"
#include "vpl_error.h"

namespace {

enum ReaderState {
    ST_TEXT = 0,
    ST_AFTER_LT = 1,
    ST_NAME = 2,
    ST_CLOSE_NAME = 3,
    ST_ATTRS = 4,
    ST_ATTR_NAME = 5,
    ST_AFTER_EQ = 6,
    ST_SQ_VALUE = 7,
    ST_DQ_VALUE = 8,
    ST_WAIT_GT = 9,
};

// Text reaching this close to the end of the buffer is flushed.
constexpr size_t kFlushMargin = 15;
// While a UTF-8 sequence is open the flush waits until this little room is left.
constexpr size_t kUtf8Slack = 10;
constexpr int kMaxNcrDigits = 6;
constexpr unsigned kMaxCodePoint = 0x10FFFF;

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Code point of "#123" or "#x1F" (the text between "&" and ";").
int codePointFromNcr(const char* s, size_t len, unsigned* out)
{
    size_t i = 1;
    int base = 10;
    if (len > 1 && s[1] == 'x') {
        base = 16;
        i = 2;
    }
    size_t digits = len - i;
    if (digits < 1 || digits > kMaxNcrDigits) {
        LOG_ERROR("utf32CodePointFromNCR returning VPL_ERR_INVALID;");
        return VPL_ERR_INVALID;
    }
    unsigned value = 0;
    for (; i < len; ++i) {
        int d = base == 16 ? hexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) {
            LOG_ERROR("utf32CodePointFromNCR returning VPL_ERR_INVALID;");
            return VPL_ERR_INVALID;
        }
        value = value * base + static_cast<unsigned>(d);
    }
    // Only characters an XML document may hold: a NUL would silently cut the
    // delivered text short, other control characters and surrogate halves
    // (which UTF-8 cannot carry) would reach the fields as broken text.
    const bool control = value < 0x20 && value != '\t' && value != '\n' && value != '\r';
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value > kMaxCodePoint || control || surrogate || value == 0xFFFE || value == 0xFFFF) {
        LOG_ERROR("utf32CodePointFromNCR returning VPL_ERR_INVALID;");
        return VPL_ERR_INVALID;
    }
    *out = value;
    return 0;
}

size_t codePointToUtf8(unsigned cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes the escape text s (len bytes, between "&" and ";") into out.
size_t decodeEscape(const char* s, size_t len, char* out)
{
    static const struct {
        const char* name;
        char ch;
    } kEntities[] = {{"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}, {"amp", '&'}};
    int shown = static_cast<int>(len);
    if (len > 0 && s[0] == '#') {
        unsigned cp = 0;
        int rc = codePointFromNcr(s, len, &cp);
        if (rc != 0) {
            LOG_ERROR("utf32CodePointFromNCR error: %d", rc);
            LOG_ERROR("Bad NCR escape sequence: &%.*s; (error %d)", shown, s, rc);
            out[0] = '?';
            return 1;
        }
        return codePointToUtf8(cp, out);
    }
    for (const auto& e : kEntities) {
        if (strlen(e.name) == len && memcmp(e.name, s, len) == 0) {
            out[0] = e.ch;
            return 1;
        }
    }
    LOG_ERROR("Unrecognized XML escape sequence: &%.*s;", shown, s);
    out[0] = '?';
    return 1;
}

struct Machine {
    VPLXmlReader* r;

    bool full() const { return r->writePos >= r->bufferSize; }

    // Returns false when the byte does not fit (overflow).
    bool store(char c)
    {
        if (full())
            return false;
        r->buffer[r->writePos++] = c;
        return true;
    }

    void resetToken() { r->writePos = 0; }

    void beginTag()
    {
        r->attrCount = 0;
        r->attrNames[0] = nullptr;
        r->attrValues[0] = nullptr;
        r->droppingAttr = 0;
        r->tooManyAttrsLogged = 0;
    }

    void openElement(bool alsoClose)
    {
        r->attrNames[r->attrCount] = nullptr;
        r->attrValues[r->attrCount] = nullptr;
        if (r->openCallback)
            r->openCallback(r->buffer, r->attrNames, r->attrValues, r->context);
        if (alsoClose && r->closeCallback)
            r->closeCallback(r->buffer, r->context);
    }

    // Text in state 0 near the end of the buffer is handed out early so that
    // long text never overflows.
    void maybeFlushText(char c)
    {
        size_t threshold = r->bufferSize > kFlushMargin ? r->bufferSize - kFlushMargin : 0;
        if (r->writePos == 0 || r->writePos < threshold || r->writePos >= r->bufferSize)
            return;
        size_t remaining = r->bufferSize - r->writePos;
        if (isContinuation(c) && remaining > kUtf8Slack)
            return;
        if (isContinuation(c)) {
            LOG_WARN("Needed to flush data in the middle of a UTF8 character; input may not be valid UTF8");
        }
        r->buffer[r->writePos] = '\0';
        if (r->textCallback)
            r->textCallback(r->buffer, r->context);
        resetToken();
    }

    // One byte through the state machine; markup tells whether it may act as
    // markup (decoded escapes never do). False on overflow.
    bool step(char c, bool markup)
    {
        switch (r->state) {
        case ST_TEXT:
            if (markup && c == '<') {
                if (full())
                    return false;
                r->buffer[r->writePos] = '\0';
                if (r->textCallback)
                    r->textCallback(r->buffer, r->context);
                resetToken();
                beginTag();
                r->state = ST_AFTER_LT;
                return true;
            }
            maybeFlushText(c);
            return store(c);
        case ST_AFTER_LT:
            if (markup && c == '/') {
                r->state = ST_CLOSE_NAME;
                return true;
            }
            if (markup && c == '>') {
                LOG_ERROR("Error: tag with no name (<>)");
                r->state = ST_TEXT;
                resetToken();
                return true;
            }
            r->state = ST_NAME;
            return store(c);
        case ST_NAME:
            if (markup && (c == '>' || c == '/' || isWhite(c))) {
                if (!store('\0'))
                    return false;
                if (c == '>') {
                    openElement(false);
                    r->state = ST_TEXT;
                    resetToken();
                } else if (c == '/') {
                    openElement(true);
                    r->state = ST_WAIT_GT;
                } else {
                    r->state = ST_ATTRS;
                }
                return true;
            }
            return store(c);
        case ST_CLOSE_NAME:
            if (markup && (c == '>' || isWhite(c))) {
                if (!store('\0'))
                    return false;
                if (r->closeCallback)
                    r->closeCallback(r->buffer, r->context);
                if (c == '>') {
                    r->state = ST_TEXT;
                    resetToken();
                } else {
                    r->state = ST_WAIT_GT;
                }
                return true;
            }
            return store(c);
        case ST_ATTRS:
            if (markup && isWhite(c))
                return true;
            if (markup && c == '>') {
                openElement(false);
                r->state = ST_TEXT;
                resetToken();
                return true;
            }
            // "?" ends a declaration ("<?xml ... ?>") as "/" ends an empty
            // element; otherwise it would start an attribute name that runs
            // on over the next tags.
            if (markup && (c == '/' || (c == '?' && r->buffer[0] == '?'))) {
                openElement(true);
                r->state = ST_WAIT_GT;
                return true;
            }
            r->state = ST_ATTR_NAME;
            if (r->attrCount >= VPLXMLREADER_MAX_ATTRS) {
                // Further attributes are read and dropped; the rest of the
                // document is still parsed.
                if (!r->tooManyAttrsLogged) {
                    LOG_ERROR("Too many attributes (>=%d) on tag %s", VPLXMLREADER_MAX_ATTRS, r->buffer);
                    r->tooManyAttrsLogged = 1;
                }
                r->droppingAttr = 1;
                return true;
            }
            r->droppingAttr = 0;
            r->attrNames[r->attrCount] = r->buffer + r->writePos;
            return store(c);
        case ST_ATTR_NAME:
            if (markup && c == '=') {
                r->state = ST_AFTER_EQ;
                return r->droppingAttr ? true : store('\0');
            }
            return r->droppingAttr ? true : store(c);
        case ST_AFTER_EQ:
            if (markup && (c == '"' || c == '\'')) {
                r->state = c == '"' ? ST_DQ_VALUE : ST_SQ_VALUE;
                if (!r->droppingAttr)
                    r->attrValues[r->attrCount] = r->buffer + r->writePos;
                return true;
            }
            LOG_ERROR("Error: unquoted attribute value in tag %s", r->buffer);
            r->state = ST_ATTRS;
            return true;
        case ST_SQ_VALUE:
        case ST_DQ_VALUE:
            if (markup && c == (r->state == ST_DQ_VALUE ? '"' : '\'')) {
                r->state = ST_ATTRS;
                if (r->droppingAttr) {
                    r->droppingAttr = 0;
                    return true;
                }
                if (!store('\0'))
                    return false;
                r->attrCount++;
                return true;
            }
            return r->droppingAttr ? true : store(c);
        case ST_WAIT_GT:
            if (markup && c == '>') {
                r->state = ST_TEXT;
                resetToken();
            }
            return true;
        default:
            LOG_ERROR("Corrupt reader->state(%d)", r->state);
            return false;
        }
    }

    // One input byte: escape collection first, then the state machine.
    bool feed(char c)
    {
        if (r->inEscape) {
            if (c != ';')
                return store(c);
            r->inEscape = 0;
            size_t start = r->escapeStart;
            char decoded[4];
            size_t n = decodeEscape(r->buffer + start + 1, r->writePos - start - 1, decoded);
            r->writePos = start;
            for (size_t i = 0; i < n; ++i) {
                if (!step(decoded[i], false))
                    return false;
            }
            return true;
        }
        if (c == '&') {
            // Text close to the end is flushed before an escape starts so the
            // escape always finds room.
            if (r->state == ST_TEXT)
                maybeFlushText('&');
            r->inEscape = 1;
            r->escapeStart = r->writePos;
            return store(c);
        }
        return step(c, true);
    }
};

} // namespace

extern "C" void VPLXmlReader_Init(VPLXmlReader* reader, char* buffer, size_t bufferSize,
                                  VPLXmlReader_OpenCallback openCallback, VPLXmlReader_CloseCallback closeCallback,
                                  VPLXmlReader_TextCallback textCallback, void* context)
{
    memset(reader, 0, sizeof(*reader));
    reader->openCallback = openCallback;
    reader->closeCallback = closeCallback;
    reader->textCallback = textCallback;
    reader->context = context;
    reader->buffer = buffer;
    reader->bufferSize = bufferSize;
    if (bufferSize <= kFlushMargin) {
        LOG_WARN("Dangerously small buffer (%lu)", static_cast<unsigned long>(bufferSize));
    }
}

extern "C" size_t VPLXmlReader_CurlWriteCallback(const void* bytes, size_t size, size_t count, void* context)
{
    VPLXmlReader* reader = static_cast<VPLXmlReader*>(context);
    size_t total = size * count;
    if (reader->failed)
        return 0;
    Machine m{reader};
    const char* p = static_cast<const char*>(bytes);
    for (size_t i = 0; i < total; ++i) {
        if (p[i] == '\0') {
            // No XML text holds a NUL, and every name and text is handed out
            // as a C string: a NUL would cut one short, so that a damaged
            // name could pass for a known one. The reply is damaged; refuse it.
            LOG_ERROR("Error: NUL byte in XML input");
            reader->failed = 1;
            return 0;
        }
        if (!m.feed(p[i])) {
            if (reader->state >= ST_TEXT && reader->state <= ST_WAIT_GT) {
                LOG_ERROR("Overflow error: it seems a tag or escape sequence was longer than reader->bufferSize(%lu).",
                          static_cast<unsigned long>(reader->bufferSize));
            }
            reader->failed = 1;
            return 0;
        }
    }
    return total;
}

extern "C" size_t VPLXmlReader_Parse(const void* bytes, size_t len, VPLXmlReader* reader)
{
    return VPLXmlReader_CurlWriteCallback(bytes, len, 1, reader);
}

extern "C" int VPLXmlReader_HasFailed(const VPLXmlReader* reader)
{
    return reader->failed;
}
