// The image work behind Transcode: the type of a file by its first byte, and
// a file decoded, drawn upright into a box and encoded again.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "image_transcode.h"

class ImageTranscodeHelper {
public:
    // The type the file's first byte names; IMAGE_FORMAT_UNKNOWN for any
    // other byte, an empty file or one that cannot be read.
    static ImageTranscodeFormat guessImageType(const char* path);

    // The picture at path, upright, fitted into the box and encoded as JPEG
    // (quality 100) or PNG; nothing when it cannot be read or drawn, or the
    // format is not one of those two (each case logged).
    static std::optional<std::vector<uint8_t>> resizeImage(const char* path, uint32_t width, uint32_t height,
                                                           ImageTranscodeFormat format);
};
