// Runtime under every SOAP response parser of the service schemas: fills a
// protobuf-lite message from the XML of a response while it streams in,
// dispatching each element to handlers registered per message type.
#ifndef PROTO_XML_PARSE_STATE_H
#define PROTO_XML_PARSE_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "rudiz_xml.h"

class ProtoXmlParseStateImpl;

// A handler receives the element name as the reader reports it.
typedef void (*ProtoXmlHandler)(const char* elementName, ProtoXmlParseStateImpl* state);

struct ProtoXmlHandlerEntry {
    const char* typeName;  // full type name, as GetTypeName returns it
    ProtoXmlHandler open;  // a direct child opens: enters message-typed fields
    ProtoXmlHandler close; // a direct child closes: stores scalar fields
};

// The handlers of one schema: entries sorted byte-wise by type name, built at
// compile time and shared read-only by every parse state.
struct ProtoXmlHandlerMap {
    const ProtoXmlHandlerEntry* entries;
    size_t count;
};

// Checks a filled message once its element closed; returns an error text, or
// an empty text when the message may be used.
typedef std::string (*ProtoXmlCompletionCheck)(const google::protobuf::MessageLite& message);

class ProtoXmlParseStateImpl {
public:
    ProtoXmlParseStateImpl(const char* outerElement, google::protobuf::MessageLite* message);

    // Makes a schema's handlers available; adding the same map again does nothing.
    void AddHandlers(const ProtoXmlHandlerMap* handlers);
    bool HasHandlers(const ProtoXmlHandlerMap* handlers) const;

    google::protobuf::MessageLite* TopMessage() const { return messageStack.back().message; }
    // The elements inside the current element fill this message from now on.
    void PushMessage(google::protobuf::MessageLite* message);

    std::string elementText;
    std::string errorText;

private:
    friend class ProtoXmlParseState;

    struct Frame {
        google::protobuf::MessageLite* message;
        const ProtoXmlHandlerEntry* handlers; // resolved when the message is entered
    };

    const ProtoXmlHandlerEntry* FindHandlers(const std::string& typeName) const;
    void Enter(google::protobuf::MessageLite* message);

    std::vector<const ProtoXmlHandlerMap*> handlerMaps;
    std::vector<Frame> messageStack;
    std::vector<int32_t> depthStack;
    std::vector<std::string> openNames; // of the elements open now, outermost first
    std::string outerElement;
    int32_t depth = 0;
    bool outerClosed = false;
    ProtoXmlCompletionCheck completionCheck = nullptr;
    google::protobuf::MessageLite* rootMessage;
    std::string conclusion;
    char readerBuffer[512 + 1];
    VPLXmlReader reader;
};

class ProtoXmlParseState {
public:
    // The message is borrowed and filled in place; it must outlive the state.
    ProtoXmlParseState(const char* outerElement, google::protobuf::MessageLite* message);
    virtual ~ProtoXmlParseState();
    ProtoXmlParseState(const ProtoXmlParseState&) = delete;
    ProtoXmlParseState& operator=(const ProtoXmlParseState&) = delete;

    // The sink for the response bytes (VPLXmlReader_CurlWriteCallback).
    VPLXmlReader* GetReader();
    // True unless the response was taken whole, its outer element opened and
    // closed, and no value failed to parse.
    bool HasError() const;
    const std::string& GetErrorDetail() const;

    static void openCallback(const char* name, const char** attrNames, const char** attrValues, void* state);
    static void closeCallback(const char* name, void* state);
    static void textCallback(const char* text, void* state);

protected:
    ProtoXmlParseState(const char* outerElement, google::protobuf::MessageLite* message, ProtoXmlCompletionCheck check);
    ProtoXmlParseStateImpl* impl() { return pImpl; }

private:
    ProtoXmlParseStateImpl* pImpl;
};

// Value parsers for the generated handlers. Each records an error text in the
// state when the text is not a value of its kind and returns a fallback.
bool ProtoXml_ParseBool(const std::string& text, ProtoXmlParseStateImpl* state);
int32_t ProtoXml_ParseInt32(const std::string& text, ProtoXmlParseStateImpl* state);
int64_t ProtoXml_ParseInt64(const std::string& text, ProtoXmlParseStateImpl* state);
// Unsigned fields also take the signed decimal of their bits, the form in
// which the requests write them.
uint32_t ProtoXml_ParseUInt32(const std::string& text, ProtoXmlParseStateImpl* state);
uint64_t ProtoXml_ParseUInt64(const std::string& text, ProtoXmlParseStateImpl* state);
void ProtoXml_ParseBytes(std::string& out, const std::string& text, ProtoXmlParseStateImpl* state);
// Base64 with "=" padding and a line feed after every 76 characters.
void ProtoXml_EncodeBytes(std::string& out, const std::string& bytes);

#endif
