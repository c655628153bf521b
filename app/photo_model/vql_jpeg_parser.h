// Readers of the photo kinds beyond a plain picture: multi-picture files
// (several JPEG pictures indexed by a multi-picture segment), free-focus
// photos (a maker note telling which picture is sharpest, block by block)
// and photos with sound (a JPEG, a 3GP stream and a trailing marker).
//
// Class operations over the platform's file calls. The files come from
// other people, so the walks check every count, size and offset against
// the segment and the file and end early rather than trust them; at most
// one decoded full-size picture is held at a time. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_file.h"
#include "fw_ui_geometry.h"
#include "fw_value.h"
#include "vql_multi_picture_object.h"

class VQLJPEGParser {
public:
    static constexpr const char* kLogClass = "VQLJPEGParser";

    VQLJPEGParser() = delete;

    // The file's length; the handle is left at offset 0. -1 when it cannot
    // be measured.
    static int64_t getFileLength(fw::FileHandle& file);
    // The next bytes as an unsigned value, little-endian when asked, else
    // big-endian. At the end of the file the bytes that remain count, the
    // missing ones as zero; none when no byte remains.
    static std::optional<uint8_t> readByteHexValue(fw::FileHandle& file);
    static std::optional<uint16_t> readTwoByteHexValue(fw::FileHandle& file, bool isLittleEndian);
    static std::optional<uint32_t> readFourByteHexValue(fw::FileHandle& file, bool isLittleEndian);
    // The first bytes of the buffer, the same way.
    static std::optional<uint16_t> readTwoByte(const fw::Data& data, bool isLittleEndian);
    static std::optional<uint32_t> readFourByte(const fw::Data& data, bool isLittleEndian);
    // The next 9 bytes as text; none unless all 9 are there.
    static std::optional<std::string> readFreefocusString(fw::FileHandle& file);
    // The free-focus data of the APP1 payload at the handle's position,
    // `payloadLength` bytes long (none: up to the end of the file); none
    // when it is not EXIF. The caller restores the position.
    static std::shared_ptr<VQLMultiPictureObject> getFreefocusData(fw::FileHandle& file,
                                                                    std::optional<uint64_t> payloadLength = std::nullopt);
    // The pictures of a multi-picture file, scaled to the screen's pixels and
    // drawn upright with the first picture's orientation; without a
    // multi-picture segment the last EXIF segment's object (no pictures) or
    // none; none when the file does not start as a JPEG.
    static std::shared_ptr<VQLMultiPictureObject> getMPOfromFilePath(const std::string& path);
    // The first picture of a multi-picture file, as stored.
    static std::optional<fw::ui::Image> getFirstJPEGfromFilePath(const std::string& path);
    // The image's pixels drawn into w x h points at the screen's scale (its
    // orientation not applied).
    static std::optional<fw::ui::Image> resizeImage(const fw::ui::Image& image, fw::ui::Size newSize);
    // Whether the file is a photo with sound; the completion gets the sound
    // (from its 3GP header to the end of the file) or none, once, before the
    // answer, on every path.
    static bool checkFileIsSoundPhoto2(const std::string& path,
                                       const std::function<void(const std::optional<fw::Data>& audio)>& completion);
};
