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

// Neither "--" (the PC's parser would find an option inside the value), nor
// a double quote, nor NUL or any other control character.
constexpr bool fitsCommandLine(std::string_view value)
{
    if (value.find("--") != std::string_view::npos) {
        return false;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"') {
            return false;
        }
    }
    return true;
}

// An album name the album program takes: 1 to 255 bytes that fit the
// command line. The name dialogs ask the same, so a name refused here
// cannot be confirmed there.
constexpr bool isPcSafeAlbumName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && fitsCommandLine(name);
}
