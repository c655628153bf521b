#include "catalogue_literal.h"

#include "fw_value.h"

std::optional<std::string> catalogueTextLiteral(std::string_view text)
{
    if (!fw::isValidUtf8(text)) {
        return std::nullopt;
    }
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '\'';
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return std::nullopt;
        }
        // U+0080-U+009F, the second control block, is 0xC2 0x80-0x9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return std::nullopt;
        }
        if (byte == '\'') {
            literal += '\'';
        }
        literal += static_cast<char>(byte);
    }
    literal += '\'';
    return literal;
}

std::string catalogueNumber(uint64_t number)
{
    return std::to_string(number);
}
