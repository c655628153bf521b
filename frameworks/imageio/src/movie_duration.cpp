// The duration of an MP4, MOV or 3GP movie from the header box of its movie
// box. The files come from outside: every box is checked against what is
// left of the file and of the box that holds it, and the walk stops after a
// bounded number of boxes and bytes, whatever the file declares.
#include <cstring>
#include <functional>

#include "byte_order.h"
#include "file_url.h"
#include "fw_file.h"
#include "fw_imageio.h"

namespace fw::imageio {
namespace {

constexpr int kMaxBoxes = 1000;
constexpr uint64_t kMaxBytesRead = 16 * 1024 * 1024;

// Reads what the walk asks for and keeps count of it.
class BoxReader {
public:
    using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;
    BoxReader(uint64_t size, ReadAt readAt) : size_(size), readAt_(std::move(readAt)) {}

    uint64_t size() const { return size_; }
    // Exactly `length` bytes at `offset`, inside the file and the budget.
    bool read(uint64_t offset, void* buffer, size_t length)
    {
        if (offset > size_ || length > size_ - offset || length > kMaxBytesRead - bytesRead_) {
            return false;
        }
        bytesRead_ += length;
        return readAt_(offset, buffer, length);
    }
    bool countBox() { return ++boxes_ <= kMaxBoxes; }

private:
    uint64_t size_;
    ReadAt readAt_;
    uint64_t bytesRead_ = 0;
    int boxes_ = 0;
};

using bytes::be32;
using bytes::be64;

struct Box {
    char type[5] = {};
    uint64_t start = 0;   // of the header
    uint64_t payload = 0; // of the contents
    uint64_t end = 0;
};

// The box at `offset` of a parent that ends at `parentEnd`; false when its
// header or its size does not fit there.
bool readBox(BoxReader& reader, uint64_t offset, uint64_t parentEnd, Box* box)
{
    if (!reader.countBox() || parentEnd - offset < 8) {
        return false;
    }
    uint8_t header[16];
    if (!reader.read(offset, header, 8)) {
        return false;
    }
    uint64_t size = be32(header);
    uint64_t headerSize = 8;
    if (size == 1) {
        // A 64-bit size follows the type.
        if (parentEnd - offset < 16 || !reader.read(offset + 8, header + 8, 8)) {
            return false;
        }
        size = be64(header + 8);
        headerSize = 16;
    } else if (size == 0) {
        // Runs to the end of what holds it.
        size = parentEnd - offset;
    }
    if (size < headerSize || size > parentEnd - offset) {
        return false;
    }
    std::memcpy(box->type, header + 4, 4);
    box->start = offset;
    box->payload = offset + headerSize;
    box->end = offset + size;
    return true;
}

// The first box of the type among the boxes from `offset` to `end`.
bool findBox(BoxReader& reader, uint64_t offset, uint64_t end, const char* type, Box* found)
{
    while (offset < end) {
        Box box;
        if (!readBox(reader, offset, end, &box)) {
            return false;
        }
        if (std::memcmp(box.type, type, 4) == 0) {
            *found = box;
            return true;
        }
        offset = box.end;
    }
    return false;
}

// A movie starts with a box of one of these types (older QuickTime files
// start with the movie or its data rather than a file-type box).
bool isMovieStart(const char* type)
{
    static const char* const kFirst[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
    for (const char* t : kFirst) {
        if (std::memcmp(type, t, 4) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<double> probe(BoxReader& reader)
{
    Box first;
    if (!readBox(reader, 0, reader.size(), &first) || !isMovieStart(first.type)) {
        return std::nullopt;
    }
    Box moov;
    Box mvhd;
    if (!findBox(reader, 0, reader.size(), "moov", &moov) || !findBox(reader, moov.payload, moov.end, "mvhd", &mvhd)) {
        return std::nullopt;
    }
    // Version and flags, then the times, the timescale and the duration:
    // 32-bit times in version 0, 64-bit in version 1.
    uint8_t body[32];
    const uint64_t available = mvhd.end - mvhd.payload;
    if (available < 4 || !reader.read(mvhd.payload, body, 4)) {
        return std::nullopt;
    }
    const uint8_t version = body[0];
    const size_t need = version == 0 ? 20 : version == 1 ? 32 : 0;
    if (need == 0 || available < need || !reader.read(mvhd.payload + 4, body + 4, need - 4)) {
        return std::nullopt;
    }
    uint32_t timescale;
    uint64_t duration;
    if (version == 0) {
        timescale = be32(body + 12);
        duration = be32(body + 16);
        if (duration == 0xFFFFFFFFu) {
            return std::nullopt; // "not known" as the format writes it
        }
    } else {
        timescale = be32(body + 20);
        duration = be64(body + 24);
        if (duration == UINT64_MAX) {
            return std::nullopt;
        }
    }
    if (timescale == 0) {
        return std::nullopt;
    }
    return static_cast<double>(duration) / timescale;
}

} // namespace

std::optional<double> probeMovieDuration(const fw::Data& data)
{
    BoxReader reader(data.length(), [&data](uint64_t offset, void* buffer, size_t length) {
        std::memcpy(buffer, data.data() + offset, length);
        return true;
    });
    return probe(reader);
}

std::optional<double> probeMovieDuration(const fw::URL& fileURL)
{
    uint64_t size = 0;
    std::shared_ptr<fw::FileHandle> file = openFileURL(fileURL, &size);
    if (!file) {
        return std::nullopt;
    }
    BoxReader reader(size, [&file](uint64_t offset, void* buffer, size_t length) {
        if (!file->seek(offset)) {
            return false;
        }
        std::optional<fw::Data> bytes = file->readData(length);
        if (!bytes || bytes->length() != length) {
            return false; // the file shrank meanwhile
        }
        std::memcpy(buffer, bytes->data(), length);
        return true;
    });
    return probe(reader);
}

} // namespace fw::imageio
