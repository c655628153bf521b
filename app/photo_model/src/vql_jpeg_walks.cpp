/*
 * Walks the segments of a JPEG for the pictures, the FREEFOCUS note and the appended sound it may
 * hold. Bytes come from a ByteSource, and header parsing goes through a Window that refuses reads
 * outside its range. walkSegments collects the picture list and the APP1 data; readMPO and
 * readFirstJPEG then load the listed ranges, while soundStart searches back from the end of the
 * file on its own. Positions are absolute in the source, so an offset stored in the file is first
 * added to the base it counts from.
 */
#include "vql_jpeg_walks.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app_log.h"
#include "fw_graphics.h"
#include "fw_ui_application.h"
#include "vql_photo_handler.h"

namespace jpeg_walks {

namespace {

static constexpr const char* kLogClass = "VQLJPEGParser";

constexpr uint32_t kExif = 0x45786966;   // "Exif"
constexpr uint32_t kMpf = 0x4D504600;    // "MPF\0"
constexpr uint32_t kLittle = 0x49492A00; // "II", 42
constexpr uint32_t kBig = 0x4D4D002A;    // "MM", 42
constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kMakerNoteTag = 0x927C;
constexpr uint16_t kNumberOfImagesTag = 0xB001;
// Two bytes of tag, two of type, four of count and four of value, as readEntry takes them.
constexpr uint64_t kIfdEntry = 12;
// Attribute, size and offset at four bytes each, plus four bytes that walkSegments skips.
constexpr uint64_t kMpEntry = 16;
// Real multi-picture files hold two to a few dozen pictures. Each one read
// is kept at the screen's size, so this also bounds what a file may make
// the reader keep.
constexpr size_t kMaxPictures = 48;
constexpr uint8_t k3gpHeader[11] = {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x33, 0x67, 0x70};

// Reads inside one window of the source; a read that would leave it answers
// none, so nothing beyond a segment is ever taken for part of it.
class Window {
public:
    // The end is cut to the source's length, so a segment that claims more than the file has
    // cannot widen the window. The source is held by reference and has to outlive the window.
    Window(const ByteSource& source, uint64_t start, uint64_t end)
        : source_(source), start_(start), end_(std::min(end, source.length())), pos_(start)
    {
    }
    uint64_t pos() const { return pos_; }
    uint64_t end() const { return end_; }
    // Gives 0 instead of wrapping round when the start lies past the cut end.
    uint64_t remaining() const { return pos_ < end_ ? end_ - pos_ : 0; }
    // Going to end_ itself is allowed and leaves nothing to read. On refusal the position stays
    // where it was.
    bool seek(uint64_t pos)
    {
        if (pos < start_ || pos > end_) {
            return false;
        }
        pos_ = pos;
        return true;
    }
    // Testing against remaining() first keeps pos_ + n from overflowing.
    bool skip(uint64_t n) { return n <= remaining() && seek(pos_ + n); }
    // All or nothing: pos_ moves only when the full n bytes were read, so after a failure it still
    // marks the same place.
    bool bytes(uint8_t* out, size_t n)
    {
        // An empty request succeeds without touching out, which may be null when it comes from an
        // empty vector, as it can in readFreefocusNote.
        if (n == 0) {
            return true;
        }
        if (n > remaining() || source_.readAt(pos_, out, n) != n) {
            return false;
        }
        pos_ += n;
        return true;
    }
    std::optional<uint8_t> u8()
    {
        uint8_t b = 0;
        return bytes(&b, 1) ? std::optional<uint8_t>(b) : std::nullopt;
    }
    std::optional<uint16_t> u16(bool little)
    {
        uint8_t b[2];
        if (!bytes(b, 2)) {
            return std::nullopt;
        }
        return little ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[0] << 8 | b[1]);
    }
    std::optional<uint32_t> u32(bool little)
    {
        uint8_t b[4];
        if (!bytes(b, 4)) {
            return std::nullopt;
        }
        // The bytes are widened before the shift: as a plain int, a byte from 0x80 up would reach
        // the sign bit when moved by 24.
        return little ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                      : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }

private:
    const ByteSource& source_;
    uint64_t start_;
    uint64_t end_;
    uint64_t pos_;
};

// Goes to base + offset and reads an IFD's entry count; none unless every
// entry (and, when asked, the next-IFD offset) lies inside the window.
std::optional<uint16_t> openIfd(Window& window, uint64_t base, uint32_t offset, bool little, bool withNext)
{
    // The sum is made in 64 bits, so a large 32-bit offset does not wrap back into the window.
    if (!window.seek(base + offset)) {
        return std::nullopt;
    }
    std::optional<uint16_t> count = window.u16(little);
    // Three entries with a next-IFD offset need 3 * 12 + 4 = 40 bytes after the count.
    if (!count || *count * kIfdEntry + (withNext ? 4 : 0) > window.remaining()) {
        return std::nullopt;
    }
    return count;
}

struct IfdEntry {
    uint16_t tag;
    uint32_t value;
};

// type and count are read to move the position on by a full entry and are then dropped. value is
// the raw field; the caller takes it as an offset or a number, depending on the tag.
std::optional<IfdEntry> readEntry(Window& window, bool little)
{
    std::optional<uint16_t> tag = window.u16(little);
    std::optional<uint16_t> type = window.u16(little);
    std::optional<uint32_t> count = window.u32(little);
    std::optional<uint32_t> value = window.u32(little);
    if (!tag || !type || !count || !value) {
        return std::nullopt;
    }
    return IfdEntry{*tag, *value};
}

// The value of the first entry with the tag, when the IFD at base + offset
// holds one.
std::optional<uint32_t> findTag(Window& window, uint64_t base, uint32_t offset, bool little, uint16_t tag)
{
    // The next-IFD offset is not asked for, since only this IFD is searched; one that ends its
    // segment without that offset is still accepted.
    std::optional<uint16_t> count = openIfd(window, base, offset, little, false);
    if (!count) {
        return std::nullopt;
    }
    for (uint16_t i = 0; i < *count; ++i) {
        std::optional<IfdEntry> entry = readEntry(window, little);
        if (!entry) {
            return std::nullopt;
        }
        if (entry->tag == tag) {
            return entry->value;
        }
    }
    return std::nullopt;
}

void readFreefocusNote(Window& window, uint64_t noteStart, VQLMultiPictureObject& object)
{
    // Nine bytes of name, then the five single-byte fields read below.
    uint8_t header[14];
    if (!window.seek(noteStart) || !window.bytes(header, sizeof header) || std::memcmp(header, "FREEFOCUS", 9) != 0) {
        return;
    }
    // Set before the indexes are read, so a note whose indexes are cut off still counts as one.
    object.isFreefocus = true;
    object.freefocusImagesSize = header[9];
    object.freefocusHorizontalBlockSize = header[10];
    object.freefocusVerticalBlockSize = header[11];
    object.freefocusBlockWidth = header[12];
    object.freefocusBlockHeight = header[13];
    // Two indexes a byte, high half first; an odd last block has none. A
    // note cut by its segment gives the indexes it holds.
    const uint64_t wanted = uint64_t(header[10]) * header[11] / 2;
    // A grid of 5 by 3 has 15 blocks, which makes 7 bytes and 14 indexes; with only 4 bytes left
    // it gives 8 indexes.
    const uint64_t available = std::min<uint64_t>(wanted, window.remaining());
    std::vector<uint8_t> packed(available);
    if (!window.bytes(packed.data(), packed.size())) {
        return;
    }
    object.freefocusBestShotIndex.reserve(packed.size() * 2);
    for (uint8_t byte : packed) {
        // The byte 0x3A gives 3 and then 10.
        object.freefocusBestShotIndex.push_back(byte >> 4);
        object.freefocusBestShotIndex.push_back(byte & 0x0F);
    }
}

} // namespace

std::unique_ptr<FileSource> FileSource::open(const std::string& path)
{
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forReading(path);
    if (!handle) {
        return nullptr;
    }
    // Every read seeks to its own offset first, so the handle may stay at
    // the end.
    std::optional<uint64_t> length = handle->seekToEndOfFile();
    if (!length) {
        return nullptr;
    }
    // The length is measured once, here; later bounds checks use this figure even if the file
    // changes size.
    return std::make_unique<FileSource>(std::move(handle), *length);
}

// Can give fewer than n bytes, and gives 0 for a failed seek as well as for an offset past the
// end, so callers have to compare the count with what they asked for.
size_t FileSource::readDirect(uint64_t offset, uint8_t* out, size_t n) const
{
    if (offset >= length_ || n == 0 || !handle_->seek(offset)) {
        return 0;
    }
    std::optional<fw::Data> data = handle_->readData(n);
    if (!data || data->empty()) {
        return 0;
    }
    std::memcpy(out, data->data(), data->length());
    return data->length();
}

// Small reads are served from one cached block, so parsing headers a few bytes at a time does not
// go to the file for each field. The block and the handle's position change although the method is
// const, and there is no lock, so two threads must not read one source at the same time.
size_t FileSource::readAt(uint64_t offset, uint8_t* out, size_t n) const
{
    if (n == 0) {
        return 0;
    }
    // A large read goes straight to out and leaves the cached block as it was.
    if (n >= kBlock) {
        return readDirect(offset, out, n);
    }
    // A read that does not lie wholly in the block refills it from its own offset instead of
    // joining two blocks. As n is below kBlock, one refill covers the request up to the end of the
    // file.
    if (offset < blockOffset_ || offset + n > blockOffset_ + block_.size()) {
        if (offset >= length_) {
            return 0;
        }
        block_.resize(std::min<uint64_t>(kBlock, length_ - offset));
        // Cut to the bytes that really came, so zeros from the first resize are not served as file
        // content. After a failed read the block is empty and the test below answers 0.
        block_.resize(readDirect(offset, block_.data(), block_.size()));
        blockOffset_ = offset;
    }
    if (offset < blockOffset_ || offset >= blockOffset_ + block_.size()) {
        return 0;
    }
    const size_t count = std::min<uint64_t>(n, blockOffset_ + block_.size() - offset);
    std::memcpy(out, block_.data() + (offset - blockOffset_), count);
    return count;
}

size_t MemorySource::readAt(uint64_t offset, uint8_t* out, size_t n) const
{
    if (offset >= size_ || n == 0) {
        return 0;
    }
    // With 10 bytes held, a read of 4 at offset 8 copies 2.
    size_t count = std::min<uint64_t>(n, size_ - offset);
    std::memcpy(out, data_ + offset, count);
    return count;
}

// Null means that the range does not begin as Exif. After that an object comes back however broken
// the rest is, and only readFreefocusNote marks it as holding a note.
std::shared_ptr<VQLMultiPictureObject> readFreefocus(const ByteSource& source, uint64_t start, uint64_t end)
{
    Window window(source, start, end);
    if (window.u32(false) != kExif) {
        VQLLOG("not exif");
        return nullptr;
    }
    auto object = std::make_shared<VQLMultiPictureObject>();
    if (!window.skip(2)) {
        return object;
    }
    // Offsets in the IFDs count from the byte-order mark. With start at 100, the 4-byte name and
    // the 2 bytes skipped put base at 106, and an IFD offset of 8 then means position 114.
    const uint64_t base = window.pos();
    std::optional<uint32_t> order = window.u32(false);
    if (!order) {
        return object;
    }
    bool little = false;
    if (*order == kLittle) {
        little = true;
    } else if (*order != kBig) {
        // An unknown mark does not stop the parse: the rest is read as big-endian, and the window
        // still limits where its offsets can lead.
        VQLLOG("error");
    }
    std::optional<uint32_t> ifd0 = window.u32(little);
    if (!ifd0) {
        return object;
    }
    // The first IFD gives the offset of the Exif IFD, and that one gives the offset of the maker
    // note. findTag seeks for itself, so where the first search stopped does not matter.
    std::optional<uint32_t> exifIfd = findTag(window, base, *ifd0, little, kExifIfdTag);
    if (!exifIfd) {
        return object;
    }
    std::optional<uint32_t> note = findTag(window, base, *exifIfd, little, kMakerNoteTag);
    if (note) {
        readFreefocusNote(window, base + *note, *object);
    }
    return object;
}

// Stops at the first readable picture index or at a segment whose length makes no sense, and
// returns what it has by then. isJpeg without hasIndex therefore means an ordinary JPEG or one
// whose index could not be read.
Segments walkSegments(const ByteSource& source, bool readApp1)
{
    Segments result;
    const uint64_t length = source.length();
    Window file(source, 0, length);
    if (file.u16(false) != 0xFFD8) {
        return result;
    }
    result.isJpeg = true;
    while (file.remaining() > 0) {
        const uint64_t segmentStart = file.pos();
        std::optional<uint16_t> marker = file.u16(false);
        std::optional<uint16_t> size = file.u16(false);
        // A length below 2 would not move the walk forward; one past the end
        // of the file names bytes that are not there.
        if (!marker || !size || *size < 2 || *size - 2u > file.remaining()) {
            return result;
        }
        const uint64_t payload = file.pos();
        // The size counts its own two bytes but not the marker's: a segment at 2 with size 16 has
        // its payload at 6 and ends at 20.
        const uint64_t segmentEnd = segmentStart + 2 + *size;
        if (*marker == 0xFFE2) {
            Window segment(source, payload, segmentEnd);
            // APP2 segments carry other data too, such as colour profiles; without the MPF name
            // the walk goes on to the next segment.
            if (segment.u32(false) == kMpf) {
                // Offsets in the index count from here, where the byte-order mark begins, and not
                // from the start of the file.
                const uint64_t base = segment.pos();
                std::optional<uint32_t> order = segment.u32(false);
                std::optional<uint32_t> offset = segment.u32(order == kLittle);
                if (!order || !offset) {
                    return result;
                }
                const bool little = *order == kLittle;
                std::optional<uint16_t> count = openIfd(segment, base, *offset, little, true);
                if (!count) {
                    return result;
                }
                uint32_t pictures = 0;
                for (uint16_t i = 0; i < *count; ++i) {
                    std::optional<IfdEntry> entry = readEntry(segment, little);
                    if (!entry) {
                        return result;
                    }
                    if (entry->tag == kNumberOfImagesTag) {
                        pictures = entry->value;
                    }
                }
                (void)segment.u32(little); // the next index, not followed
                // Set before the entries are read, so an index without one usable entry still
                // counts, and readMPO then returns an object with no pictures.
                result.hasIndex = true;
                // No more entries than the segment holds, nor than a real
                // file has.
                const uint64_t listed =
                    std::min<uint64_t>({pictures, segment.remaining() / kMpEntry, uint64_t{kMaxPictures}});
                // An index that claims 3 pictures but has 40 bytes left gives 40 / 16 = 2 entries.
                for (uint64_t i = 0; i < listed; ++i) {
                    std::optional<uint32_t> attribute = segment.u32(little);
                    std::optional<uint32_t> bytes = segment.u32(little);
                    std::optional<uint32_t> at = segment.u32(little);
                    if (!attribute || !bytes || !at || !segment.skip(4)) {
                        break;
                    }
                    // The first picture starts the file, whatever offset its entry holds. The
                    // others are relative to base: base 100 and offset 5000 give 5100.
                    Picture picture{i == 0 ? 0 : base + *at, *bytes};
                    // The size is compared with the length left, so no sum can overflow. A bad
                    // entry ends the list and keeps those before it; since this holds for entry 0
                    // too, a list that is not empty begins with the first picture.
                    if (picture.offset > length || picture.size > length - picture.offset) {
                        break;
                    }
                    // Entries that name bytes already listed would make a
                    // small file give any number of pictures.
                    const bool overlaps =
                        std::any_of(result.pictures.begin(), result.pictures.end(), [&](const Picture& listed) {
                            return picture.offset < listed.offset + listed.size &&
                                   listed.offset < picture.offset + picture.size;
                        });
                    if (overlaps) {
                        // Drops this entry alone; later ones may still name bytes of their own.
                        continue;
                    }
                    result.pictures.push_back(picture);
                }
                return result;
            }
        } else if (*marker == 0xFFE1 && readApp1) {
            // Reached only for APP1 segments ahead of the index, as a readable index ends the
            // walk.
            result.app1Object = readFreefocus(source, payload, segmentEnd);
        }
        if (!file.seek(segmentEnd)) {
            return result;
        }
    }
    return result;
}

// Null when the source is no JPEG. Without an index the APP1 object comes back as it is, which may
// be null as well and has had no pictures loaded into it.
std::shared_ptr<VQLMultiPictureObject> readMPO(const ByteSource& source)
{
    Segments segments = walkSegments(source, true);
    if (!segments.isJpeg) {
        return nullptr;
    }
    if (!segments.hasIndex) {
        return segments.app1Object;
    }
    std::shared_ptr<VQLMultiPictureObject> object =
        segments.app1Object ? segments.app1Object : std::make_shared<VQLMultiPictureObject>();

    fw::ui::Rect bounds = fw::ui::Screen::main().bounds();
    const double scale = fw::ui::Screen::main().scale();
    const int statusBar = fw::ui::Application::sharedApplication()->statusBarOrientation();
    const bool landscape = statusBar == 3 || statusBar == 4;
    const double longer = std::max(bounds.size.width, bounds.size.height);
    const double shorter = std::min(bounds.size.width, bounds.size.height);
    // Sorting the two sides first makes a the width and b the height for the current orientation,
    // whether or not bounds turns with the device.
    const double a = landscape ? longer : shorter;
    const double b = landscape ? shorter : longer;

    std::vector<std::shared_ptr<fw::ui::Image>> images;
    for (size_t i = 0; i < segments.pictures.size(); ++i) {
        // One full-size picture at a time: its bytes and pixels go at the
        // end of each round.
        const Picture& picture = segments.pictures[i];
        std::string bytes(picture.size, '\0');
        if (source.readAt(picture.offset, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size()) {
            continue;
        }
        std::optional<fw::ui::Image> decoded = fw::ui::Image::fromData(fw::Data(std::move(bytes)));
        if (i == 0) {
            // The later rounds use the first picture's orientation too, so it has to be set before
            // any picture is turned.
            object->orientation = decoded ? decoded->imageOrientation() : 0;
            VQLLOG("*** mpo orientation=%d", object->orientation);
        }
        std::optional<fw::cg::Bitmap> bitmap = decoded ? decoded->cgImage() : std::nullopt;
        if (!bitmap) {
            continue;
        }
        // Wraps the decoded pixels again with the shared orientation in place of the picture's
        // own.
        const fw::ui::Image turned = fw::ui::Image::withBitmap(*bitmap, decoded->scale(), object->orientation);
        fw::ui::Size shown = turned.size();
        if (object->orientation == 2 || object->orientation == 3) {
            std::swap(shown.width, shown.height);
        }
        const int64_t w = int64_t(shown.width);
        const int64_t h = int64_t(shown.height);
        if (w <= 0 || h <= 0) {
            continue;
        }
        int64_t targetWidth = 0;
        int64_t targetHeight = 0;
        if (h > w) {
            targetHeight = int64_t(b * scale);
            // Multiplies before dividing, since w / h alone is 0 in whole numbers for a tall
            // picture. On an upright 320 by 480 screen at scale 2, a 3000 by 4000 picture becomes
            // 720 by 960, and a 4000 by 3000 one 640 by 480.
            targetWidth = targetHeight * w / h;
        } else {
            targetWidth = int64_t(a * scale);
            targetHeight = targetWidth * h / w;
        }
        std::optional<fw::ui::Image> upright = VQLPhotoHandler::scaleAndRotateImage(
            turned, fw::ui::Size{double(targetWidth), double(targetHeight)}, object->orientation);
        // A picture that cannot be read, decoded or scaled is left out and later ones move up, so
        // a position in images need not be the position in segments.pictures.
        if (upright) {
            images.push_back(std::make_shared<fw::ui::Image>(*upright));
        }
    }
    object->images = std::move(images);
    return object;
}

// APP1 is not parsed, as just the picture list is needed. A JPEG without an index gives none,
// although the file itself is a picture. The first picture starts at offset 0 and is read to the
// size its entry names.
std::optional<fw::ui::Image> readFirstJPEG(const ByteSource& source)
{
    Segments segments = walkSegments(source, false);
    if (segments.pictures.empty()) {
        return std::nullopt;
    }
    const Picture& first = segments.pictures.front();
    std::string bytes(first.size, '\0');
    if (source.readAt(first.offset, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size()) {
        return std::nullopt;
    }
    return fw::ui::Image::fromData(fw::Data(std::move(bytes)));
}

// Gives the offset of the 3gp header that directly follows an end-of-image marker, and none unless
// the file also ends in the six-letter marker.
std::optional<uint64_t> soundStart(const ByteSource& source)
{
    const uint64_t length = source.length();
    uint8_t marker[6];
    if (length < sizeof marker || source.readAt(length - sizeof marker, marker, sizeof marker) != sizeof marker) {
        return std::nullopt;
    }
    static constexpr char kMarker[] = "orvosp";
    for (size_t i = 0; i < sizeof marker; ++i) {
        // Letter case does not count. The bytes are unsigned, which keeps them in the range
        // tolower accepts.
        if (std::tolower(marker[i]) != kMarker[i]) {
            return std::nullopt;
        }
    }
    // From the end backwards, a window at a time; each window also holds the
    // 13 bytes after its first offset, so a marker and header across two
    // windows are found as in a search two bytes at a time.
    constexpr uint64_t kWindow = 64 * 1024;
    constexpr uint64_t kNeeded = 2 + sizeof k3gpHeader;
    std::vector<uint8_t> buffer(kWindow + kNeeded);
    uint64_t high = length; // offsets below it are still to search
    while (high > 0) {
        // In a file of 100000 bytes the first round searches offsets 34464 to 99999 and the second
        // 0 to 34463, with the second read running on to 34477.
        const uint64_t low = high > kWindow ? high - kWindow : 0;
        const uint64_t readEnd = std::min(length, high + kNeeded);
        const size_t got = source.readAt(low, buffer.data(), readEnd - low);
        if (got != readEnd - low) {
            return std::nullopt;
        }
        // Comparing before the decrement runs u from high - 1 down to low and also ends when low
        // is 0, where an unsigned u >= low would hold for good.
        for (uint64_t u = high; u-- > low;) {
            const size_t at = u - low;
            // The first test matters at the end of the file, where fewer than 13 bytes follow and
            // the comparison would run past what was read.
            if (u + kNeeded > readEnd || buffer[at] != 0xFF || buffer[at + 1] != 0xD9) {
                continue;
            }
            if (std::memcmp(&buffer[at + 2], k3gpHeader, sizeof k3gpHeader) == 0) {
                VQLLOG("find EOI, find 3gp header");
                // The search runs backwards, so the last match in the file wins; adding 2 steps
                // over the end-of-image marker.
                return u + 2;
            }
        }
        high = low;
    }
    return std::nullopt;
}

} // namespace jpeg_walks
