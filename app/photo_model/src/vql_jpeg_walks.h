// The walks over multi-picture, free-focus and sound photos, over any byte
// source (a file through the platform's calls, or memory for the fuzz
// targets). The files come from other people: every count, size, offset and
// segment length is checked against the segment and the file before it is
// used, and every step moves forward, so a hostile file ends the walk early
// instead of asking for huge buffers or looping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_file.h"
#include "fw_ui_geometry.h"
#include "vql_multi_picture_object.h"

namespace jpeg_walks {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t length() const = 0;
    // Copies up to n bytes at offset: the count (fewer at the end, 0 past it
    // or on a failed read).
    virtual size_t readAt(uint64_t offset, uint8_t* out, size_t n) const = 0;
};

// The walks read a few bytes at a time: small reads are served from one
// block read ahead, so a header costs a read or two, not one per field.
// One walk at a time.
class FileSource final : public ByteSource {
public:
    // None when the file cannot be opened or measured.
    static std::unique_ptr<FileSource> open(const std::string& path);
    explicit FileSource(std::shared_ptr<fw::FileHandle> handle, uint64_t length)
        : handle_(std::move(handle)), length_(length)
    {
    }
    uint64_t length() const override { return length_; }
    size_t readAt(uint64_t offset, uint8_t* out, size_t n) const override;

private:
    static constexpr size_t kBlock = 4096;
    size_t readDirect(uint64_t offset, uint8_t* out, size_t n) const;

    std::shared_ptr<fw::FileHandle> handle_;
    uint64_t length_;
    mutable std::vector<uint8_t> block_;
    mutable uint64_t blockOffset_ = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t length() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* out, size_t n) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

// One picture of the multi-picture index: where it lies in the file.
struct Picture {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct Segments {
    // The file starts with the start-of-image marker.
    bool isJpeg = false;
    // The object of the last EXIF segment before the multi-picture segment
    // (when APP1 segments were read).
    std::shared_ptr<VQLMultiPictureObject> app1Object;
    // A multi-picture segment with a readable index was found.
    bool hasIndex = false;
    // Every picture the index lists that lies inside the file, in order;
    // the walk stops at the first one that does not.
    std::vector<Picture> pictures;
};

// The free-focus data of the APP1 payload in [start, end): none when it is
// not EXIF; an object without free-focus fields when no maker note of that
// kind is found inside the segment.
std::shared_ptr<VQLMultiPictureObject> readFreefocus(const ByteSource& source, uint64_t start, uint64_t end);

// The segment walk up to the first multi-picture segment and its index.
Segments walkSegments(const ByteSource& source, bool readApp1);

// The pictures of a multi-picture file scaled for the screen and drawn
// upright with the first picture's orientation; none when the file does not
// start as a JPEG.
std::shared_ptr<VQLMultiPictureObject> readMPO(const ByteSource& source);
std::optional<fw::ui::Image> readFirstJPEG(const ByteSource& source);

// Where the sound of a photo with sound begins: after the last end-of-image
// marker followed by the 3GP header, when the file ends with the marker
// "orvosp" in any case.
std::optional<uint64_t> soundStart(const ByteSource& source);

} // namespace jpeg_walks
