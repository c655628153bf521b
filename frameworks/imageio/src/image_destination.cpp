// Image destinations: JPEG with the EXIF tags the properties carry, written
// by libexif into the APP1 segment, or PNG; in memory or written atomically
// to a file only the user can read.
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fw_file.h"
#include "fw_imageio.h"
#include "image_codec.h"

namespace fw::imageio {

// What the add methods gather and finalize() consumes. Adding an image never reports failure; a
// missing picture or too many entries shows up only as false from finalize().
struct ImageDestination::Impl {
    bool jpeg = true;
    // Upper limit on the entries, compared only in finalize(); fewer are accepted, so a count of 3
    // with one image added still passes.
    size_t count = 0;
    std::optional<std::string> path;
    struct Entry {
        std::optional<fw::cg::Bitmap> image; // none: the source's could not be read
        fw::Dictionary properties;
    };
    std::vector<Entry> entries;
    bool finalized = false;
    // Stays empty until finalize() has succeeded.
    fw::Data data;
};

namespace {

// The given properties over the source's, key by key, inside the {Exif}
// and {TIFF} dictionaries too.
fw::Dictionary merged(fw::Dictionary base, const fw::Dictionary& over)
{
    // Merging goes one level deep. With {TIFF: {Make: A, Model: B}} as base and {TIFF: {Make: C}}
    // over it, the result is {TIFF: {Make: C, Model: B}}; when either side is not a dictionary,
    // the given value replaces the base's whole.
    for (const auto& [key, value] : over) {
        fw::Dictionary* inner = base[key].asDictionary();
        const fw::Dictionary* given = value.asDictionary();
        if (inner != nullptr && given != nullptr) {
            for (const auto& [k, v] : *given) {
                (*inner)[k] = v;
            }
        } else {
            base[key] = value;
        }
    }
    return base;
}

// Looks up a key in a nested dictionary; null when the dictionary is missing. The pointer refers
// into `properties` and must not outlive it.
const fw::Value* inner(const fw::Dictionary& properties, const char* dictionary, const char* key)
{
    auto it = properties.find(dictionary);
    return it == properties.end() ? nullptr : it->second.find(key);
}

// Takes the null that inner() returns for a missing tag, so the two calls can be chained. With at
// most 1024 characters and a NUL each, the four text tags of exifSegment() need no more than 4100
// bytes of the segment.
std::optional<std::string> textOf(const fw::Value* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text = value->asString();
    // EXIF text is ASCII; a tag longer than a segment can hold is refused
    // rather than cut.
    if (!text || text->empty() || text->size() > 1024) {
        return std::nullopt;
    }
    for (unsigned char c : *text) {
        // Control characters, NUL included, and all bytes above 0x7E refuse the whole text; an
        // accented letter in UTF-8 is enough.
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    return text;
}

struct ExifDataRelease {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

struct ExifMemRelease {
    void operator()(ExifMem* m) const { exif_mem_unref(m); }
};

// An ASCII tag of the directory, with its terminating NUL.
void addText(ExifData* ed, ExifMem* mem, ExifIfd ifd, ExifTag tag, const std::string& text)
{
    ExifEntry* e = exif_entry_new_mem(mem);
    if (e == nullptr) {
        return;
    }
    // ASCII entries count the NUL among their components: "Canon" is stored as 6 bytes and 6
    // components.
    const size_t size = text.size() + 1;
    // The buffer comes from the entry's own allocator, because libexif frees it through that
    // allocator together with the entry.
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    if (e->data != nullptr) {
        std::memcpy(e->data, text.c_str(), size);
        e->size = static_cast<unsigned int>(size);
        e->components = size;
        e->format = EXIF_FORMAT_ASCII;
        e->tag = tag;
        exif_content_add_entry(ed->ifd[ifd], e);
    }
    // The directory took its own reference when the entry was added, so this drops only the local
    // one. If the buffer could not be allocated, it frees the entry.
    exif_entry_unref(e);
}

void addOrientation(ExifData* ed, ExifMem* mem, int orientation)
{
    ExifEntry* e = exif_entry_new_mem(mem);
    if (e == nullptr) {
        return;
    }
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, 2));
    if (e->data != nullptr) {
        // The value is laid out in the block's byte order: orientation 6 in Intel order is the
        // bytes 06 00.
        exif_set_short(e->data, exif_data_get_byte_order(ed), static_cast<ExifShort>(orientation));
        e->size = 2;
        e->components = 1;
        e->format = EXIF_FORMAT_SHORT;
        e->tag = EXIF_TAG_ORIENTATION;
        exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    }
    exif_entry_unref(e);
}

// The APP1 segment of the EXIF tags the properties carry; empty when they
// carry none. Only what is given is written: no tag is made up.
std::string exifSegment(const fw::Dictionary& properties)
{
    std::unique_ptr<ExifMem, ExifMemRelease> mem(exif_mem_new_default());
    std::unique_ptr<ExifData, ExifDataRelease> ed(exif_data_new_mem(mem.get()));
    if (!mem || !ed) {
        return {};
    }
    // With this option on, libexif may add, correct or remove tags to satisfy the specification.
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(ed.get(), EXIF_BYTE_ORDER_INTEL);
    bool any = false;
    auto orientation = properties.find(kImagePropertyOrientation);
    const fw::Value* tiffOrientation = inner(properties, kImagePropertyTIFFDictionary, kImagePropertyTIFFOrientation);
    // The top-level orientation wins over the one in the {TIFF} dictionary, which is consulted
    // only when the first is absent.
    const fw::Value* o = orientation != properties.end() ? &orientation->second : tiffOrientation;
    if (o != nullptr) {
        std::optional<int64_t> value = o->asInt64();
        // EXIF defines orientations 1 to 8; anything else is left out.
        if (value && *value >= 1 && *value <= 8) {
            addOrientation(ed.get(), mem.get(), static_cast<int>(*value));
            any = true;
        }
    }
    struct Tag {
        const char* dictionary;
        const char* key;
        ExifIfd ifd;
        ExifTag tag;
    };
    // Make and model belong in the main directory, the dates in the EXIF one. Another ASCII tag
    // needs only a row here.
    static const Tag kTags[] = {
        {kImagePropertyTIFFDictionary, kImagePropertyTIFFMake, EXIF_IFD_0, EXIF_TAG_MAKE},
        {kImagePropertyTIFFDictionary, kImagePropertyTIFFModel, EXIF_IFD_0, EXIF_TAG_MODEL},
        {kImagePropertyExifDictionary, kImagePropertyExifDateTimeOriginal, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
        {kImagePropertyExifDictionary, kImagePropertyExifDateTimeDigitized, EXIF_IFD_EXIF,
         EXIF_TAG_DATE_TIME_DIGITIZED},
    };
    for (const Tag& t : kTags) {
        if (auto text = textOf(inner(properties, t.dictionary, t.key))) {
            addText(ed.get(), mem.get(), t.ifd, t.tag, *text);
            any = true;
        }
    }
    if (!any) {
        return {};
    }
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed.get(), &block, &size);
    std::string segment;
    // The segment's length counts itself and must fit in 16 bits.
    if (block != nullptr && size > 0 && size + 2 <= 0xFFFF) {
        // Marker FF E1, then the length, high byte first: a block of 300 bytes gives 302, written
        // as 01 2E. The block already starts with libexif's "Exif" header, so none is added.
        segment = {'\xFF', '\xE1', static_cast<char>((size + 2) >> 8), static_cast<char>((size + 2) & 0xFF)};
        segment.append(reinterpret_cast<const char*>(block), size);
    }
    exif_mem_free(mem.get(), block);
    return segment;
}

// Maps 0.0 to 1.0 onto the encoder's 1 to 100: 0.0 gives 1, 0.5 gives lround(49.5) + 1 = 51, and
// 1.0, also the default, gives 100.
int jpegQuality(const fw::Dictionary& properties)
{
    double quality = 1.0;
    auto it = properties.find(kImageDestinationLossyCompressionQuality);
    if (it != properties.end()) {
        quality = it->second.asDouble().value_or(1.0);
    }
    // Written as a negation so that NaN, for which every comparison is false, is caught before
    // clamp and lround. Negative numbers take this path too.
    if (!(quality >= 0.0)) {
        quality = 1.0; // not a number
    }
    return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 99)) + 1;
}

std::optional<std::string> encode(bool jpeg, const fw::cg::Bitmap& bitmap, const fw::Dictionary& properties)
{
    // The encoders read the bitmap's rows where they are.
    std::vector<uint8_t> out;
    if (jpeg ? !ImageCodec_EncodeJpegRows(bitmap.data(), bitmap.width(), bitmap.height(), bitmap.stride(),
                                          PixelLayout::Argb32, jpegQuality(properties), &out)
             : !ImageCodec_EncodePngRows(bitmap.data(), bitmap.width(), bitmap.height(), bitmap.stride(),
                                         PixelLayout::Argb32, &out)) {
        return std::nullopt;
    }
    // PNG output is returned as encoded; the properties play no part in it.
    if (!jpeg) {
        return std::string(out.begin(), out.end());
    }
    // The EXIF segment goes right after the start of image, where readers
    // look for it.
    const std::string exif = exifSegment(properties);
    std::string bytes;
    bytes.reserve(out.size() + exif.size());
    // The first two bytes are the start-of-image marker, FF D8. An empty EXIF segment leaves the
    // encoder's output unchanged.
    bytes.append(reinterpret_cast<const char*>(out.data()), 2);
    bytes.append(exif);
    bytes.append(reinterpret_cast<const char*>(out.data()) + 2, out.size() - 2);
    return bytes;
}

} // namespace

ImageDestination::ImageDestination(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImageDestination::~ImageDestination() = default;

// Null for any type but JPEG and PNG, or for a count of zero.
std::unique_ptr<ImageDestination> ImageDestination::toData(const UniformType& type, size_t count)
{
    if (!(type == UniformType::jpeg() || type == UniformType::png()) || count == 0) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->jpeg = type == UniformType::jpeg();
    impl->count = count;
    return std::unique_ptr<ImageDestination>(new ImageDestination(std::move(impl)));
}

std::unique_ptr<ImageDestination> ImageDestination::toURL(const fw::URL& fileURL, const UniformType& type,
                                                          size_t count)
{
    if (!fileURL.isFileURL()) {
        return nullptr;
    }
    std::unique_ptr<ImageDestination> destination = toData(type, count);
    if (destination) {
        // A path is what makes finalize() write a file; nothing touches the disk before that.
        destination->impl_->path = fileURL.path();
    }
    return destination;
}

void ImageDestination::addImage(const fw::cg::Bitmap& image, const fw::Dictionary& properties)
{
    // An empty bitmap still takes a place among the entries, so as the first one it makes
    // finalize() fail.
    impl_->entries.push_back({image.isEmpty() ? std::nullopt : std::optional<fw::cg::Bitmap>(image), properties});
}

void ImageDestination::addImageFromSource(const ImageSource& source, size_t index, const fw::Dictionary& properties)
{
    // The pixels are decoded as stored, not turned upright, so the source's orientation, kept by
    // merged() unless overridden, still describes them.
    impl_->entries.push_back({source.imageAtIndex(index), merged(source.propertiesAtIndex(index), properties)});
}

bool ImageDestination::finalize()
{
    if (impl_->finalized) {
        return false;
    }
    // Set before any check, so a failed attempt is final as well and cannot be repeated.
    impl_->finalized = true;
    if (impl_->entries.empty() || impl_->entries.size() > impl_->count) {
        return false;
    }
    // A JPEG or PNG file holds one picture: the first one added.
    const Impl::Entry& entry = impl_->entries.front();
    if (!entry.image) {
        return false;
    }
    std::optional<std::string> bytes = encode(impl_->jpeg, *entry.image, entry.properties);
    if (!bytes) {
        return false;
    }
    fw::Data data(std::move(*bytes));
    // The file is written before the bytes are kept: if writing fails, data() stays empty. Without
    // a path this step is skipped.
    if (impl_->path && !fw::writeFileAtomically(*impl_->path, data, 0600)) {
        return false;
    }
    impl_->data = std::move(data);
    return true;
}

const fw::Data& ImageDestination::data() const { return impl_->data; }

} // namespace fw::imageio
