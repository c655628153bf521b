// The notification stream's bytes, however they are cut into chunks: the
// reader gives the same lines and the same overlong reports as when they
// come in one chunk, no line is empty, holds a line break or is longer than
// the limit, and every line reads as a message, as no object or as an object
// without data. The first byte picks the chunk size; with its top bit set
// the rest is repeated past the line limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message_line_reader.h"
#include "zaz_fuzz.h"

namespace {

struct Read {
    std::vector<std::string> lines;
    size_t overlong = 0;
    bool operator==(const Read&) const = default;
};

Read readInChunks(std::string_view bytes, size_t chunk)
{
    Read read;
    MessageLineReader reader;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        reader.feed(
            bytes.substr(at, chunk), [&read](std::string_view line) { read.lines.emplace_back(line); },
            [&read](size_t) { ++read.overlong; });
    }
    return read;
}

bool holdsBreak(std::string_view line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c >= 0x0A && c <= 0x0D) || line.substr(i, 2) == "\xC2\x85" || line.substr(i, 3) == "\xE2\x80\xA8" ||
            line.substr(i, 3) == "\xE2\x80\xA9") {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t chunk = 1 + (data[0] & 0x3F);
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x80) != 0 && !bytes.empty()) {
        const std::string unit = bytes;
        while (bytes.size() <= MessageLineReader::kMaxLineBytes + 8) {
            bytes += unit;
        }
    }
    const Read whole = readInChunks(bytes, bytes.size() + 1);
    ZazFuzz_Require(readInChunks(bytes, chunk) == whole);
    for (const std::string& line : whole.lines) {
        ZazFuzz_Require(!line.empty() && line.size() <= MessageLineReader::kMaxLineBytes && !holdsBreak(line));
        const MessageLine read = MessageLine::parse(line);
        if (read.kind != MessageLine::Kind::notAnObject) {
            ZazFuzz_Require(line.find('{') != std::string::npos);
        }
        if (read.kind == MessageLine::Kind::message) {
            ZazFuzz_Require(line.find("data") != std::string::npos || line.find("\\u") != std::string::npos);
        } else {
            ZazFuzz_Require(!read.payload && read.srcDeviceId == 0);
        }
    }
    return 0;
}
