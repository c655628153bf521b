// Reading what a receiver sends: every cap is checked before the JSON reader
// sees the text.
#include "fw_cast_wire.h"

#include <array>
#include <utility>

#include "fw_json.h"
#include "fw_log.h"

namespace fw::cast::wire {
namespace {

// Checks and decodes the text a receiver sends, and maps event names to types and back.
// parseEvents goes through parseBody, which tests the size, then the nesting, and only then runs
// the JSON parser. A body that is wrong as a whole gives nullopt, while a bad entry in a good list
// is counted as skipped and the entries around it are kept.
constexpr std::array<std::pair<EventType, const char*>, 10> kNames = {{
    {EventType::status, "status"},
    {EventType::loadCompleted, "loadCompleted"},
    {EventType::loadFailed, "loadFailed"},
    {EventType::metadata, "metadata"},
    {EventType::appStatus, "appStatus"},
    {EventType::volume, "volume"},
    {EventType::activeInput, "activeInput"},
    {EventType::text, "text"},
    {EventType::requestFailed, "requestFailed"},
    {EventType::disconnected, "disconnected"},
}};

} // namespace

// Only ASCII letters, digits and four marks pass. Neither '/', '?' nor '%' is among them, so a
// namespace placed in a request path cannot change the route: "../apps/stop" fails at its first
// slash.
bool isValidNamespace(std::string_view ns)
{
    if (ns.empty() || ns.size() > kMaxNamespaceBytes) {
        return false;
    }
    for (const char c : ns) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == ':' || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<EventType> eventTypeFromName(std::string_view name)
{
    for (const auto& [type, text] : kNames) {
        if (name == text) {
            return type;
        }
    }
    return std::nullopt;
}

const char* eventTypeName(EventType type)
{
    for (const auto& [t, text] : kNames) {
        if (t == type) {
            return text;
        }
    }
    return "unknown";
}

// Counts open brackets outside strings in one pass without recursion: [[1],{"a":"]"}] gives 2.
// Pairs are not matched, as that is the parser's work. It stops at the first level past the limit,
// so a result above limit means "too deep", not the true depth.
size_t jsonDepth(std::string_view text, size_t limit)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash covers exactly one following character. After two backslashes a quote
            // therefore does end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    return deepest;
                }
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth above zero keeps a stray closing bracket from wrapping the
            // unsigned count.
            --depth;
        }
    }
    return deepest;
}

std::optional<Value> parseBody(std::string_view body)
{
    if (body.size() > kMaxBodyBytes) {
        SystemLog("cast: a receiver body of %zu bytes is refused (over %zu)", body.size(), kMaxBodyBytes);
        return std::nullopt;
    }
    if (jsonDepth(body, kMaxDepth) > kMaxDepth) {
        SystemLog("cast: a receiver body nested deeper than %zu is refused", kMaxDepth);
        return std::nullopt;
    }
    ErrorPtr error;
    std::optional<Value> value = JSON::parse(body, {}, &error);
    if (!value) {
        SystemLog("cast: a receiver body that is not JSON is refused");
    }
    return value;
}

std::optional<ParsedEvents> parseEvents(std::string_view body)
{
    std::optional<Value> value = parseBody(body);
    if (!value) {
        return std::nullopt;
    }
    const Array* list = value->asArray();
    if (list == nullptr) {
        SystemLog("cast: an event answer that is not a list is refused");
        return std::nullopt;
    }
    ParsedEvents out;
    for (const Value& entry : *list) {
        // Skipped entries count too, so the cap bounds the work and the log lines of one answer,
        // not just the events kept.
        if (out.events.size() + out.skipped >= kMaxEventsPerAnswer) {
            SystemLog("cast: events past the first %zu of one answer are left out", kMaxEventsPerAnswer);
            break;
        }
        const Dictionary* fields = entry.asDictionary();
        const Value* seq = fields != nullptr ? entry.find("seq") : nullptr;
        const Value* type = fields != nullptr ? entry.find("type") : nullptr;
        const std::optional<uint64_t> seqNumber = seq != nullptr ? seq->asUInt64() : std::nullopt;
        const std::string* typeName = type != nullptr ? type->stringPtr() : nullptr;
        if (!seqNumber || typeName == nullptr) {
            SystemLog("cast: an event without a sequence number or type is skipped");
            ++out.skipped;
            continue;
        }
        const std::optional<EventType> known = eventTypeFromName(*typeName);
        if (!known) {
            // The name is outside input: only its length reaches the log.
            SystemLog("cast: an event of an unknown type (%zu bytes) is skipped", typeName->size());
            ++out.skipped;
            continue;
        }
        // The fields are copied, since the parsed value they belong to ends with this function.
        out.events.push_back(Event{*seqNumber, *known, *fields});
    }
    return out;
}

} // namespace fw::cast::wire
