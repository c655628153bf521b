// Small conversions the commands share for their messages and log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fw_value.h"

namespace command_text {

// An engine text as a client text; none when it is not valid UTF-8.
inline std::optional<std::string> fromEngine(const std::string& text)
{
    if (!fw::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Sets `key` to the engine text, or leaves the key out when the text is no
// valid UTF-8 (a dictionary value is never null).
inline void put(fw::Dictionary& dictionary, const char* key, const std::string& text)
{
    if (auto value = fromEngine(text)) {
        dictionary[key] = fw::Value(std::move(*value));
    }
}

inline const char* yesNo(bool value)
{
    return value ? "YES" : "NO";
}

inline unsigned long long ull(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

} // namespace command_text
