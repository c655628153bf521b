// What the account screens' one-line fields take from the user, and the
// form a typed text is checked and sent in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fw_ui_text_input.h"

class AccountInput {
public:
    AccountInput() = delete;

    // A field delegate's answer to a replacement. A line break is never
    // inserted: the rest of the replacement goes in under the same rule and
    // the break acts as Return (a pasted address often ends in one). A
    // replacement that would take the field past `maxLength` UTF-16 units
    // (0: no cap) is refused.
    static bool acceptsReplacement(fw::ui::TextField& field, size_t length, const std::string& replacement,
                                   size_t maxLength);
    // The text without the blanks and line breaks around it: the form an
    // address or a name is checked and sent in.
    static std::string trimmed(std::string_view text);
    // Whether the text holds a control character (a tab, a line break, ...):
    // nothing a name can show on its one line.
    static bool hasControlCharacter(std::string_view text);
};
