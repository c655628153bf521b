#include "proto_xml_parse_state.h"

#include <cstring>
#include <limits>
#include <memory>

#include "vplex_base64.h"

namespace {
constexpr size_t kMaxElementText = 1u << 20;
}

ProtoXmlParseStateImpl::ProtoXmlParseStateImpl(const char* outer, google::protobuf::MessageLite* message)
    : outerElement(outer), rootMessage(message)
{
    readerBuffer[512] = '\0';
    messageStack.push_back(Frame{message, nullptr});
}

void ProtoXmlParseStateImpl::AddHandlers(const ProtoXmlHandlerMap* handlers)
{
    if (!HasHandlers(handlers))
        handlerMaps.push_back(handlers);
}

bool ProtoXmlParseStateImpl::HasHandlers(const ProtoXmlHandlerMap* handlers) const
{
    for (const auto* m : handlerMaps) {
        if (m == handlers)
            return true;
    }
    return false;
}

const ProtoXmlHandlerEntry* ProtoXmlParseStateImpl::FindHandlers(const std::string& typeName) const
{
    for (const auto* m : handlerMaps) {
        size_t lo = 0, hi = m->count;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            int c = strcmp(m->entries[mid].typeName, typeName.c_str());
            if (c == 0)
                return &m->entries[mid];
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
    }
    return nullptr;
}

// Resolves the handlers of the message's type once, when it is entered, so
// that each element costs no type-name lookup.
void ProtoXmlParseStateImpl::Enter(google::protobuf::MessageLite* message)
{
    messageStack.back().handlers = FindHandlers(message->GetTypeName());
    depthStack.push_back(depth);
}

void ProtoXmlParseStateImpl::PushMessage(google::protobuf::MessageLite* message)
{
    messageStack.push_back(Frame{message, nullptr});
    Enter(message);
}

ProtoXmlParseState::ProtoXmlParseState(const char* outerElement, google::protobuf::MessageLite* message)
    : ProtoXmlParseState(outerElement, message, nullptr)
{
}

ProtoXmlParseState::ProtoXmlParseState(const char* outerElement, google::protobuf::MessageLite* message,
                                       ProtoXmlCompletionCheck check)
    : pImpl(new ProtoXmlParseStateImpl(outerElement, message))
{
    pImpl->completionCheck = check;
    VPLXmlReader_Init(&pImpl->reader, pImpl->readerBuffer, 512, openCallback, closeCallback, textCallback, pImpl);
}

ProtoXmlParseState::~ProtoXmlParseState()
{
    delete pImpl;
}

VPLXmlReader* ProtoXmlParseState::GetReader()
{
    return &pImpl->reader;
}

bool ProtoXmlParseState::HasError() const
{
    return !GetErrorDetail().empty();
}

// A reply counts only when every piece was taken and its outer element
// closed: a reply cut short would otherwise pass as a shorter, valid list.
const std::string& ProtoXmlParseState::GetErrorDetail() const
{
    ProtoXmlParseStateImpl* s = pImpl;
    if (!s->errorText.empty())
        return s->errorText;
    if (VPLXmlReader_HasFailed(&s->reader)) {
        s->conclusion = "Response not taken whole: refused by the XML reader";
    } else if (!s->outerClosed) {
        s->conclusion = s->depthStack.empty() && !s->messageStack.empty()
                            ? "Missing element " + s->outerElement
                            : "Response ended before element " + s->outerElement + " closed";
    } else if (s->completionCheck) {
        s->conclusion = s->completionCheck(*s->rootMessage);
    } else {
        s->conclusion.clear();
    }
    return s->conclusion;
}

void ProtoXmlParseState::openCallback(const char* name, const char**, const char**, void* state)
{
    auto* s = static_cast<ProtoXmlParseStateImpl*>(state);
    if (!s->errorText.empty() || s->messageStack.empty())
        return;
    s->depth++;
    s->openNames.emplace_back(name);
    s->elementText.clear();
    if (s->depthStack.empty()) {
        if (s->outerElement == name)
            s->Enter(s->messageStack.back().message);
        return;
    }
    if (s->depth != s->depthStack.back() + 1)
        return;
    const ProtoXmlHandlerEntry* h = s->messageStack.back().handlers;
    if (!h || !h->open) {
        s->errorText = "No open handler registered for type " + s->TopMessage()->GetTypeName() +
                       "; did you use the correct ProtoXmlParseState subclass?";
        return;
    }
    h->open(name, s);
}

void ProtoXmlParseState::closeCallback(const char* name, void* state)
{
    auto* s = static_cast<ProtoXmlParseStateImpl*>(state);
    if (s->errorText.empty() && !s->messageStack.empty()) {
        // Every end tag must close the element open last. Otherwise the values
        // would land in the wrong fields (<a>1</b><b>2</a> swaps them), and an
        // enclosing element's end inside the reply means it was cut short.
        if (s->openNames.empty() || s->openNames.back() != name) {
            s->errorText = s->openNames.empty() ? std::string("End tag </") + name + "> without its element"
                                                : "Element " + s->openNames.back() + " ended by </" + name + ">";
            s->elementText.clear();
            return;
        }
        s->openNames.pop_back();
        int32_t old = s->depth--;
        if (!s->depthStack.empty()) {
            int32_t top = s->depthStack.back();
            if (old <= top) {
                s->messageStack.pop_back();
                s->depthStack.pop_back();
                if (s->messageStack.empty())
                    s->outerClosed = true;
            } else if (old == top + 1) {
                const ProtoXmlHandlerEntry* h = s->messageStack.back().handlers;
                if (!h || !h->close) {
                    s->errorText = "No close handler registered for type " + s->TopMessage()->GetTypeName() +
                                   "; this should not happen!";
                } else {
                    h->close(name, s);
                }
            }
        }
    }
    s->elementText.clear();
}

void ProtoXmlParseState::textCallback(const char* text, void* state)
{
    auto* s = static_cast<ProtoXmlParseStateImpl*>(state);
    // Text after the outer element closed, or after an error, is of no use.
    if (!s->errorText.empty() || s->messageStack.empty())
        return;
    size_t len = strlen(text);
    if (s->elementText.size() + len > kMaxElementText) {
        // No field of the services comes near this; a reply that does is not
        // one to hold in memory.
        s->errorText = "Element text longer than " + std::to_string(kMaxElementText) + " bytes";
        s->elementText.clear();
        return;
    }
    s->elementText.append(text, len);
}

// ---------------------------------------------------------------------------
// Value parsers.

namespace {

struct Decimal {
    bool negative = false;
    bool anyDigit = false;
    bool tooBig = false; // magnitude beyond 2^64 - 1
    uint64_t magnitude = 0;
};

// Leading white space, an optional sign, then digits; the rest is ignored.
Decimal scanDecimal(const std::string& text)
{
    Decimal d;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        d.anyDigit = true;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (d.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            d.tooBig = true;
        } else if (!d.tooBig) {
            d.magnitude = d.magnitude * 10 + digit;
        }
    }
    return d;
}

void recordInvalid(ProtoXmlParseStateImpl* state, const char* kind, const std::string& text)
{
    state->errorText = std::string("Invalid ") + kind + " value: " + text;
}

// Unsigned fields report with the texts of their signed kin, which the logs
// and callers already know.

enum class Overflow { Clamp, Fail };

// Signed value of a decimal within [-negLimit, posLimit]; otherwise the
// nearest bound, with an error only when the overflow fails the value.
// Signed fields clamp: one out-of-range number (a port, a count) must not
// cost the whole reply. Unsigned fields fail instead, since their ids must
// come back bit for bit or not at all.
int64_t signedValue(const Decimal& d, uint64_t negLimit, uint64_t posLimit, Overflow overflow, const char* kind,
                    const std::string& text, ProtoXmlParseStateImpl* state)
{
    if (!d.anyDigit) {
        recordInvalid(state, kind, text);
        return 0;
    }
    if (d.negative) {
        if (d.tooBig || d.magnitude > negLimit) {
            if (overflow == Overflow::Fail)
                recordInvalid(state, kind, text);
            return negLimit == 0 ? 0 : static_cast<int64_t>(0 - negLimit);
        }
        return static_cast<int64_t>(0 - d.magnitude);
    }
    if (d.tooBig || d.magnitude > posLimit) {
        if (overflow == Overflow::Fail)
            recordInvalid(state, kind, text);
        return static_cast<int64_t>(posLimit);
    }
    return static_cast<int64_t>(d.magnitude);
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '-' || c == '_';
}

} // namespace

bool ProtoXml_ParseBool(const std::string& text, ProtoXmlParseStateImpl* state)
{
    if (text == "false")
        return false;
    if (text == "true")
        return true;
    state->errorText = "Invalid boolean value: " + text;
    return false;
}

int32_t ProtoXml_ParseInt32(const std::string& text, ProtoXmlParseStateImpl* state)
{
    return static_cast<int32_t>(
        signedValue(scanDecimal(text), 2147483648ull, 2147483647ull, Overflow::Clamp, "int32", text, state));
}

int64_t ProtoXml_ParseInt64(const std::string& text, ProtoXmlParseStateImpl* state)
{
    return signedValue(scanDecimal(text), 9223372036854775808ull, 9223372036854775807ull, Overflow::Clamp, "int64",
                       text, state);
}

uint32_t ProtoXml_ParseUInt32(const std::string& text, ProtoXmlParseStateImpl* state)
{
    Decimal d = scanDecimal(text);
    if (d.anyDigit && !d.negative && !d.tooBig && d.magnitude > 2147483647ull) {
        if (d.magnitude <= 4294967295ull)
            return static_cast<uint32_t>(d.magnitude);
        recordInvalid(state, "int32", text);
        return 4294967295u;
    }
    return static_cast<uint32_t>(
        static_cast<int32_t>(signedValue(d, 2147483648ull, 2147483647ull, Overflow::Fail, "int32", text, state)));
}

uint64_t ProtoXml_ParseUInt64(const std::string& text, ProtoXmlParseStateImpl* state)
{
    Decimal d = scanDecimal(text);
    if (d.anyDigit && !d.negative && !d.tooBig)
        return d.magnitude;
    if (d.anyDigit && !d.negative) {
        recordInvalid(state, "int64", text);
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(signedValue(d, 9223372036854775808ull, 0, Overflow::Fail, "int64", text, state));
}

void ProtoXml_ParseBytes(std::string& out, const std::string& text, ProtoXmlParseStateImpl* state)
{
    size_t alphabet = 0;
    for (char c : text)
        alphabet += isBase64Char(c) ? 1 : 0;
    out.clear();
    if (alphabet % 4 == 1) {
        // A lone final character carries no whole byte: the value is damaged.
        // The text itself (perhaps a ticket) is not repeated in the error.
        state->errorText = "Invalid bytes value: Base64 text of length " + std::to_string(text.size()) +
                           " ends with a single character";
        return;
    }
    if (alphabet == 0)
        return;
    out.resize(text.size());
    size_t len = out.size();
    VPL_DecodeBase64(text.data(), text.size(), out.data(), &len);
    out.resize(len < text.size() ? len : text.size());
}

void ProtoXml_EncodeBytes(std::string& out, const std::string& bytes)
{
    size_t n = bytes.size();
    size_t room = ((n + 2) / 3 * 77) / 19 + 1;
    std::unique_ptr<char[]> buf(new char[room]);
    VPL_EncodeBase64(bytes.data(), n, buf.get(), &room, true, false);
    out.assign(buf.get());
}
