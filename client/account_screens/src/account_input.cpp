/*
 * Checks and cleans the text a user enters in the account screens. acceptsReplacement judges an
 * edit before the field applies it and treats a line break as the return key, while the other two
 * functions work on finished UTF-8 text.
 */
#include "account_input.h"

#include <algorithm>

#include "fw_value.h"

namespace {

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || isLineBreak(c);
}

} // namespace

bool AccountInput::acceptsReplacement(fw::ui::TextField& field, size_t length, const std::string& replacement,
                                      size_t maxLength)
{
    // The edit is carried out here, so false keeps the field from applying it a second time.
    // Pasting "ab\ncd" inserts "abcd" and then presses return.
    if (std::any_of(replacement.begin(), replacement.end(), isLineBreak)) {
        std::string rest = replacement;
        std::erase_if(rest, isLineBreak);
        if (!rest.empty()) {
            field.insertText(rest);
        }
        field.pressReturn();
        return false;
    }
    // A limit of 0 means no limit.
    if (maxLength == 0) {
        return true;
    }
    const size_t current = fw::utf16Length(field.text());
    // Lengths count UTF-16 units. Replacing 3 of 10 units by 5 gives 12, which a limit of 12 still
    // accepts. The min keeps the unsigned subtraction from wrapping when the range is longer than
    // the text.
    return current + fw::utf16Length(replacement) - std::min(length, current) <= maxLength;
}

std::string AccountInput::trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool AccountInput::hasControlCharacter(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
        // U+0080...U+009F, the second set of control characters.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        }
    }
    return false;
}
