// Cuts the notification stream into lines and reads each line. Bytes are
// kept across chunks, so a line, or a multi-byte line break, split between
// two chunks is still read whole. Lines end at LF, VT, FF, CR, NEL, U+2028
// or U+2029. A line may hold at most kMaxLineBytes; a longer one is dropped
// (reported once) and reading goes on after its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fw_error.h"
#include "fw_value.h"

// One line of the stream read: a JSON object whose "data" is the Base64 of
// the message's payload and whose "srcDeviceId" names its sender.
struct MessageLine {
    enum class Kind { message, notAnObject, noData };
    Kind kind = Kind::notAnObject;
    uint64_t srcDeviceId = 0; // 0 when the line names none
    // The decoded "data"; none when it is no valid Base64.
    std::optional<fw::Data> payload;
    // Why the line is no JSON object, when the reader said.
    fw::ErrorPtr parseError;

    static MessageLine parse(std::string_view line);
};

class MessageLineReader {
public:
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    // Each complete non-empty line, in order; `overlong` once per dropped
    // line, with the bytes seen of it so far.
    using LineBlock = std::function<void(std::string_view line)>;
    using OverlongBlock = std::function<void(size_t bytes)>;

    void feed(std::string_view chunk, const LineBlock& line, const OverlongBlock& overlong);
    // Bytes held of the line not ended yet.
    size_t pending() const { return pending_.size(); }

private:
    // The length of the line break at `at`, or 0.
    static size_t breakAt(std::string_view bytes, size_t at);

    std::string pending_;
    // Bytes of pending_ already searched for a break (a break may begin in
    // the last two of them, not complete yet).
    size_t searched_ = 0;
    // Inside a line that was too long: its bytes are dropped until its end.
    bool dropping_ = false;
    size_t dropped_ = 0;
};
