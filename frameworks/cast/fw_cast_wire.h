// The wire between the cast sender kit and a receiver: JSON over plain
// HTTP/1.1 on loopback. One header for both sides, so a route or a field
// name cannot drift between them.
//
// GET /info answers {"deviceId", "friendlyName", "model"}; POST /connect
// {"client"} answers {"session"}; every other request carries that session
// (query "session") and a stale one gets 409. GET /events?session=S&after=N
// is a long poll answering an array of events newer than N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw_value.h"

namespace fw::cast::wire {

inline constexpr const char* kInfo = "/info";
inline constexpr const char* kConnect = "/connect";
inline constexpr const char* kDisconnect = "/disconnect";
inline constexpr const char* kLaunch = "/apps/launch";
inline constexpr const char* kStop = "/apps/stop";
inline constexpr const char* kVolume = "/volume";
inline constexpr const char* kMute = "/mute";
inline constexpr const char* kLoad = "/media/load";
inline constexpr const char* kPlay = "/media/play";
inline constexpr const char* kPause = "/media/pause";
inline constexpr const char* kMediaStop = "/media/stop";
inline constexpr const char* kStatus = "/media/status";
inline constexpr const char* kSeek = "/media/seek";
inline constexpr const char* kMessagesPrefix = "/messages/";
inline constexpr const char* kEvents = "/events";

// A session that is not the receiver's current one.
inline constexpr int kStaleSessionStatus = 409;

// Whatever comes over the wire is bounded before it is read.
inline constexpr size_t kMaxBodyBytes = size_t(1) << 20;
inline constexpr size_t kMaxDepth = 32;
inline constexpr size_t kMaxEventsPerAnswer = 1024;
inline constexpr size_t kMaxTextBytes = 64 * 1024;
// A namespace names a route segment: a short name of letters, digits and
// ".:-_" only, so it can never change the path.
inline constexpr size_t kMaxNamespaceBytes = 128;
bool isValidNamespace(std::string_view ns);

enum class EventType {
    status,
    loadCompleted,
    loadFailed,
    metadata,
    appStatus,
    volume,
    activeInput,
    text,
    requestFailed,
    disconnected,
};
std::optional<EventType> eventTypeFromName(std::string_view name);
const char* eventTypeName(EventType type);

// One event: its sequence number, its type and its members as sent (a
// dictionary; the reader of each type takes only what it knows).
struct Event {
    uint64_t seq = 0;
    EventType type = EventType::status;
    Dictionary fields;
};

struct ParsedEvents {
    std::vector<Event> events;
    // Entries that were not events of a known type (each logged).
    size_t skipped = 0;
};

// The nesting depth of a JSON text, counted over its brackets outside
// strings; stops counting past `limit`.
size_t jsonDepth(std::string_view text, size_t limit);

// Reads a JSON body of the receiver within the caps above: none (and a log
// line) when it is too long, too deep or not JSON.
std::optional<Value> parseBody(std::string_view body);

// The answer of /events: none when the body is refused as a whole; entries
// without a sequence number or of an unknown type are skipped with a log
// line, and at most kMaxEventsPerAnswer are read.
std::optional<ParsedEvents> parseEvents(std::string_view body);

} // namespace fw::cast::wire
