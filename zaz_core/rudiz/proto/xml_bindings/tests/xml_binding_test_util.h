// Helpers of the binding tests: feed a reply through a parse state, wrap a
// body in a SOAP envelope, run a request writer.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "proto_xml_parse_state.h"
#include "rudiz_soap.h"
#include "rudiz_xml.h"

namespace xmltest {

// Any message type, with the registries the test names.
class AnyParseState : public ProtoXmlParseState {
public:
    AnyParseState(const char* outer, google::protobuf::MessageLite* message,
                  void (*registry)(ProtoXmlParseStateImpl*) = nullptr)
        : ProtoXmlParseState(outer, message)
    {
        if (registry)
            registry(impl());
    }
    ProtoXmlParseStateImpl* state() { return impl(); }
};

inline std::string soap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" +
           body + "</S:Body></S:Envelope>";
}

// Feeds the text in pieces of the given size, as the transport does, and
// returns the parse verdict: "" when the reply may be used, else the error.
inline std::string feed(ProtoXmlParseState& state, const std::string& text, size_t piece = 1000)
{
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t n = std::min(piece, text.size() - at);
        if (VPLXmlReader_CurlWriteCallback(text.data() + at, n, 1, state.GetReader()) != n)
            break;
    }
    return state.HasError() ? state.GetErrorDetail() : std::string();
}

template <class State, class Msg>
std::string parse(const char* outer, Msg* message, const std::string& text, size_t piece = 1000)
{
    State state(outer, message);
    return feed(state, text, piece);
}

// The request body as the SOAP client sends it.
template <class Msg>
std::string writeRequest(const char* operation, void (*writer)(VPLXmlWriter*, const Msg&), const Msg& message)
{
    alignas(8) static char buffer[16384];
    VPLXmlWriter* w = VPLXmlWriter_Start(buffer, sizeof(buffer));
    VPLSoap_WriteOperationStart(w, operation, "urn:test.wsapi.example");
    writer(w, message);
    const char* doc = VPLXmlWriter_Finish(w, nullptr);
    return doc ? doc : "<overflow>";
}

// The body inside the operation element of a request written by writeRequest.
inline std::string operationBody(const std::string& doc, const char* operation)
{
    std::string open = std::string("<") + operation + " xmlns=\"urn:test.wsapi.example\">";
    std::string close = std::string("</") + operation + ">";
    size_t a = doc.find(open);
    size_t b = doc.rfind(close);
    if (a == std::string::npos || b == std::string::npos)
        return "<missing operation element>";
    return doc.substr(a + open.size(), b - a - open.size());
}

} // namespace xmltest
