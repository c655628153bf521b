// Streaming XML reader and fixed-buffer XML writer for the SOAP traffic of the
// engine: neither allocates; both work inside one buffer given by the caller.
#ifndef RUDIZ_XML_H
#define RUDIZ_XML_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Writer. The record heads the caller's buffer (which must be aligned for a
// 32-bit integer); the text area follows it. Closing tags of open elements are
// kept at the back of the text area, so a document is written front to back
// with no memory but the buffer. Writes past the capacity are counted, not
// stored: overflow shows only when the document is finished.
typedef struct VPLXmlWriter {
    uint32_t textLength;    // bytes written at the front of the text area
    uint32_t pendingLength; // bytes of closing tags kept at the back
    uint16_t capacity;      // size of the text area
    uint16_t reserved;
} VPLXmlWriter;

#define VPLXMLWRITER_HEADER_SIZE 12

// The buffer holds the record itself, so it must be at least 12 bytes long;
// a buffer of exactly 12 bytes has no room for text.
VPLXmlWriter* VPLXmlWriter_Start(void* buffer, size_t size);
void VPLXmlWriter_AppendRaw(VPLXmlWriter* writer, const char* text);
void VPLXmlWriter_AppendText(VPLXmlWriter* writer, const char* text);
// attrCount name/value pairs (const char*) follow.
void VPLXmlWriter_OpenElement(VPLXmlWriter* writer, const char* name, int attrCount, ...);
void VPLXmlWriter_CloseTag(VPLXmlWriter* writer);
// The zero-terminated document with every open element closed, or null when
// it did not fit; neededSize (may be null) receives the bytes it needs.
const char* VPLXmlWriter_Finish(VPLXmlWriter* writer, size_t* neededSize);

// ---------------------------------------------------------------------------
// Reader. Takes a document in pieces of any size, assembles each name,
// attribute and piece of text in the caller's buffer and reports them through
// the callbacks; pointers handed out are valid only during the callback.
typedef void (*VPLXmlReader_OpenCallback)(const char* name, const char** attrNames, const char** attrValues,
                                          void* context);
typedef void (*VPLXmlReader_CloseCallback)(const char* name, void* context);
typedef void (*VPLXmlReader_TextCallback)(const char* text, void* context);

#define VPLXMLREADER_MAX_ATTRS 10

typedef struct VPLXmlReader {
    VPLXmlReader_OpenCallback openCallback;
    VPLXmlReader_CloseCallback closeCallback;
    VPLXmlReader_TextCallback textCallback;
    void* context;
    char* buffer;
    size_t bufferSize;
    size_t writePos;
    int attrCount;
    const char* attrNames[VPLXMLREADER_MAX_ATTRS + 1];
    const char* attrValues[VPLXMLREADER_MAX_ATTRS + 1];
    int state;
    int inEscape;
    size_t escapeStart;
    // Set while the attributes beyond the tenth of the current tag are read
    // and dropped.
    int droppingAttr;
    int tooManyAttrsLogged;
    // Set once a piece was refused (overflow, or a NUL byte): the document
    // is then missing bytes, so every later piece is refused too.
    int failed;
} VPLXmlReader;

void VPLXmlReader_Init(VPLXmlReader* reader, char* buffer, size_t bufferSize, VPLXmlReader_OpenCallback openCallback,
                       VPLXmlReader_CloseCallback closeCallback, VPLXmlReader_TextCallback textCallback, void* context);
// Stream write callback shape: returns size * count when the piece was taken,
// 0 when it was refused.
size_t VPLXmlReader_CurlWriteCallback(const void* bytes, size_t size, size_t count, void* reader);
// The same for one piece of len bytes.
size_t VPLXmlReader_Parse(const void* bytes, size_t len, VPLXmlReader* reader);
// True once a piece was refused: the document was not taken whole.
int VPLXmlReader_HasFailed(const VPLXmlReader* reader);

#ifdef __cplusplus
}
#endif

#endif
