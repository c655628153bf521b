// Values written into the engine's media catalogue filters. A caller never
// splices user or peer text into a filter: a text becomes one single-quoted
// literal here and a number its decimal digits; the engine's own query
// parser still checks what it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// `text` as one SQL string literal: in single quotes, each "'" doubled. None
// for text that is not UTF-8 or holds NUL or another control character
// (U+0000-U+001F, U+007F-U+009F), which no catalogue value carries.
std::optional<std::string> catalogueTextLiteral(std::string_view text);

// The number in decimal digits.
std::string catalogueNumber(uint64_t number);
