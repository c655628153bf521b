/*
 * Sorts format names into photo, video and music by looking them up in three fixed tables. The
 * three public checks differ only in the table they hand to one shared lookup, which ignores ASCII
 * case and keeps no state. A missing format belongs to no kind.
 */
#include "vq_file_format.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Entries must be upper case and without a dot, since only the asked name is converted: "jpg"
// matches, ".jpg" does not. The array size must equal the number of names; a larger one would add
// empty entries that an empty format matches.
constexpr std::array<std::string_view, 12> kPhotoFormats = {"JPG", "JPE", "JPEG", "BMP", "BMPF", "GIF",
                                                            "ICO", "PNG", "TIF",  "TIFF", "XBM", "MPO"};
constexpr std::array<std::string_view, 8> kVideoFormats = {"3GP", "MPG", "AVI", "MP4", "MOV", "M4V", "MPV", "FLV"};
constexpr std::array<std::string_view, 6> kMusicFormats = {"MP3", "AAC", "AIFF", "WAV", "M4A", "M4P"};

// ASCII upper-casing only: the tables hold ASCII names, and a locale's rules
// must not make a foreign letter match one of them.
template <size_t N>
bool inTable(const std::optional<std::string>& format, const std::array<std::string_view, N>& table) {
    if (!format) {
        return false;
    }
    std::string upper = *format;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return std::find(table.begin(), table.end(), upper) != table.end();
}

} // namespace

bool VQFileFormat::isPhotoForFormat(const std::optional<std::string>& format) {
    return inTable(format, kPhotoFormats);
}

bool VQFileFormat::isVideoForFormat(const std::optional<std::string>& format) {
    return inTable(format, kVideoFormats);
}

bool VQFileFormat::isMusicForFormat(const std::optional<std::string>& format) {
    return inTable(format, kMusicFormats);
}
