// Small codes shared by the photo model and the photo utilities: the EXIF
// orientation tables, the thumbnail id prefix, the escaping that turns a
// delivered URL text into a URL, and the file URL of a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fw_url.h"

namespace photo_codes {

// The image orientation (0 up, 1 down, 2 left, 3 right, 4-7 their mirrors)
// that shows a photo with the EXIF orientation (1-8) upright; anything else
// is up.
inline int32_t getCloudImageOrientation(int32_t exif) {
    static constexpr int32_t kTable[] = {0, 4, 1, 5, 6, 3, 7, 2};
    return exif >= 1 && exif <= 8 ? kTable[exif - 1] : 0;
}

// The same for a cast receiver, which names the quarter turns the other way.
inline int32_t getOrientationForPlayto(int32_t exif) {
    static constexpr int32_t kTable[] = {0, 4, 1, 5, 6, 2, 7, 3};
    return exif >= 1 && exif <= 8 ? kTable[exif - 1] : 0;
}

inline constexpr const char* kThumbnailPrefix = "thumbnail-";

inline std::string getThumbnailObjectId(const std::string& id) {
    return kThumbnailPrefix + id;
}

// What may stand in a URL as it is: the unreserved and the reserved
// characters. Everything else (a blank, a non-ASCII letter's UTF-8 bytes, and
// "%" itself, so the result always parses) becomes %XX.
inline const fw::CharacterSet& urlCharacters() {
    static const fw::CharacterSet set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
                                      ":/?#[]@!$&'()*+,;=");
    return set;
}

// The URL of a delivered text after escaping; none for none, or for a text
// that is no URL even then.
inline std::optional<fw::URL> getEncodingURL(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return fw::URL::fromString(fw::percentEncode(*text, urlCharacters()));
}

inline std::optional<fw::URL> getFileURL(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return fw::URL::fileURL(*path);
}

} // namespace photo_codes
