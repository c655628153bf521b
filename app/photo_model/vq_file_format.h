// File kinds by extension: a photo, a video or a piece of music. The
// extension is given without its dot, in any case; none matches nothing.
#pragma once

#include <optional>
#include <string>

class VQFileFormat {
public:
    VQFileFormat() = delete;

    static bool isPhotoForFormat(const std::optional<std::string>& format);
    static bool isVideoForFormat(const std::optional<std::string>& format);
    static bool isMusicForFormat(const std::optional<std::string>& format);
};
