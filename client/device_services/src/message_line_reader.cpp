/*
 * Turns arriving chunks into lines, and a line into a MessageLine. feed() appends to the held
 * bytes, hands over each line that a break ends and keeps the unfinished tail; parse() works on
 * one line alone and keeps no state. searched_ and dropping_ carry the scan between calls, so one
 * reader serves one stream and its chunks must come in order.
 */
#include "message_line_reader.h"

#include <algorithm>

#include "fw_json.h"

MessageLine MessageLine::parse(std::string_view line)
{
    MessageLine read;
    const std::optional<fw::Value> value = fw::JSON::parse(line, {}, &read.parseError);
    const fw::Dictionary* object = value ? value->asDictionary() : nullptr;
    if (!object) {
        return read;
    }
    const auto data = object->find("data");
    if (data == object->end()) {
        read.kind = Kind::noData;
        return read;
    }
    read.kind = Kind::message;
    const auto source = object->find("srcDeviceId");
    read.srcDeviceId = source == object->end() ? 0 : source->second.unsignedLongLongValue();
    read.payload = fw::Data::fromBase64(data->second.stringValue());
    return read;
}

size_t MessageLineReader::breakAt(std::string_view bytes, size_t at)
{
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(at);
    if (first >= 0x0A && first <= 0x0D) {
        return 1;
    }
    // NEL is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9. C2 and E2
    // only ever lead a character, so no other character holds these bytes.
    if (first == 0xC2 && at + 1 < bytes.size() && byte(at + 1) == 0x85) {
        return 2;
    }
    if (first == 0xE2 && at + 2 < bytes.size() && byte(at + 1) == 0x80 &&
        (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

void MessageLineReader::feed(std::string_view chunk, const LineBlock& line, const OverlongBlock& overlong)
{
    pending_.append(chunk);
    size_t start = 0;
    size_t at = searched_;
    while (at < pending_.size()) {
        const size_t length = breakAt(pending_, at);
        if (length == 0) {
            ++at;
            continue;
        }
        if (dropping_) {
            dropping_ = false;
            dropped_ = 0;
        } else if (at - start > kMaxLineBytes) {
            overlong(at - start);
        } else if (at > start) {
            // The view points into pending_, which is erased after the loop, so a callback that
            // keeps the line must copy it. In CR LF the LF finds at equal to start and gives no
            // line.
            line(std::string_view(pending_).substr(start, at - start));
        }
        at += length;
        start = at;
    }
    pending_.erase(0, start);
    // A break may begin in the last two bytes without being complete yet.
    searched_ = pending_.size() >= 2 ? pending_.size() - 2 : 0;
    // The last two bytes are left out, as they may open a three-byte break: 65,536 line bytes plus
    // E2 80 are still held, and a further byte that ends no line drops them.
    const size_t held = pending_.size() - std::min<size_t>(pending_.size(), 2);
    if (dropping_ || held > kMaxLineBytes) {
        if (!dropping_) {
            overlong(held);
        }
        dropping_ = true;
        dropped_ += held;
        pending_.erase(0, held);
        searched_ = 0;
    }
}
