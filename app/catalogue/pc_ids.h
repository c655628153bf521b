// The ids the catalogue hands to the album program on the personal-storage
// PC. They come from the engine's lists, which the PC and the cloud fill, so
// one is checked before it goes into a command line: the line is built with
// quoting, and an id that could still read as an option or carry anything
// but an id's characters is refused outright.
#pragma once

#include <string_view>

// 1 to 128 characters of letters, digits, ".", "_", ":" or "-", not
// beginning with "-".
constexpr bool isPcSafeId(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id.front() == '-') {
        return false;
    }
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == ':' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}
