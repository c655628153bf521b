// Fixed-buffer XML writer: text grows from the front of the text area, the
// closing tags of open elements are stacked at its back.
#include "rudiz_xml.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "log.h"

static_assert(sizeof(VPLXmlWriter) == VPLXMLWRITER_HEADER_SIZE, "writer record must be 12 bytes");

namespace {

char* textArea(VPLXmlWriter* w)
{
    return reinterpret_cast<char*>(w) + VPLXMLWRITER_HEADER_SIZE;
}

// A byte is stored only when it fits beside everything already counted, so a
// write beyond the capacity can never overwrite a pending closing tag. Once a
// byte is dropped the total stays above the capacity, which CloseTag and
// Finish both test.
bool hasRoom(const VPLXmlWriter* w)
{
    return static_cast<uint64_t>(w->textLength) + w->pendingLength < w->capacity;
}

void putFront(VPLXmlWriter* w, char c)
{
    if (hasRoom(w)) {
        textArea(w)[w->textLength] = c;
    }
    w->textLength++;
}

void putBack(VPLXmlWriter* w, char c)
{
    if (hasRoom(w)) {
        textArea(w)[w->capacity - 1 - w->pendingLength] = c;
    }
    w->pendingLength++;
}

const char* escapeOf(char c)
{
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

void putEscaped(VPLXmlWriter* w, const char* text)
{
    for (const char* p = text; *p; ++p) {
        const char* e = escapeOf(*p);
        if (e) {
            for (; *e; ++e)
                putFront(w, *e);
        } else {
            putFront(w, *p);
        }
    }
}

// Pushes the escaped name last byte first, so the pending area reads forwards.
void pushEscapedReversed(VPLXmlWriter* w, const char* name)
{
    for (size_t i = strlen(name); i-- > 0;) {
        const char* e = escapeOf(name[i]);
        if (e) {
            for (size_t j = strlen(e); j-- > 0;)
                putBack(w, e[j]);
        } else {
            putBack(w, name[i]);
        }
    }
}

} // namespace

extern "C" VPLXmlWriter* VPLXmlWriter_Start(void* buffer, size_t size)
{
    VPLXmlWriter* w = static_cast<VPLXmlWriter*>(buffer);
    size_t cap = size < VPLXMLWRITER_HEADER_SIZE ? 0 : size - VPLXMLWRITER_HEADER_SIZE;
    // The counter is 16 bits wide: a larger buffer is used up to that bound
    // rather than wrapped to a small size.
    if (cap > 0xFFFF)
        cap = 0xFFFF;
    w->textLength = 0;
    w->pendingLength = 0;
    w->capacity = static_cast<uint16_t>(cap);
    w->reserved = 0;
    return w;
}

extern "C" void VPLXmlWriter_AppendRaw(VPLXmlWriter* w, const char* text)
{
    for (const char* p = text; *p; ++p)
        putFront(w, *p);
}

extern "C" void VPLXmlWriter_AppendText(VPLXmlWriter* w, const char* text)
{
    putEscaped(w, text);
}

extern "C" void VPLXmlWriter_OpenElement(VPLXmlWriter* w, const char* name, int attrCount, ...)
{
    putFront(w, '<');
    putEscaped(w, name);
    va_list ap;
    va_start(ap, attrCount);
    for (int i = 0; i < attrCount; ++i) {
        const char* attrName = va_arg(ap, const char*);
        const char* attrValue = va_arg(ap, const char*);
        putFront(w, ' ');
        putEscaped(w, attrName);
        putFront(w, '=');
        putFront(w, '"');
        putEscaped(w, attrValue);
        putFront(w, '"');
    }
    va_end(ap);
    putFront(w, '>');

    putBack(w, '>');
    pushEscapedReversed(w, name);
    putBack(w, '/');
    putBack(w, '<');
}

extern "C" void VPLXmlWriter_CloseTag(VPLXmlWriter* w)
{
    if (w->pendingLength == 0 || static_cast<uint64_t>(w->textLength) + w->pendingLength + 1 > w->capacity) {
        return;
    }
    char* area = textArea(w);
    while (w->pendingLength > 0) {
        char c = area[w->capacity - w->pendingLength];
        area[w->textLength++] = c;
        w->pendingLength--;
        if (c == '>')
            return;
    }
    LOG_CRITICAL("Data corruption detected: %lu, %hu", static_cast<unsigned long>(w->pendingLength), w->capacity);
    abort();
}

extern "C" const char* VPLXmlWriter_Finish(VPLXmlWriter* w, size_t* neededSize)
{
    uint64_t needed = static_cast<uint64_t>(w->textLength) + w->pendingLength + 1;
    if (neededSize)
        *neededSize = static_cast<size_t>(needed);
    if (needed > w->capacity)
        return nullptr;
    char* area = textArea(w);
    memmove(area + w->textLength, area + (w->capacity - w->pendingLength), w->pendingLength);
    w->textLength += w->pendingLength;
    w->pendingLength = 0;
    area[w->textLength] = '\0';
    return area;
}
