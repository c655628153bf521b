// Image I/O: the type registry (file name extensions, types and MIME types),
// image sources that read a picture's type, size, orientation and EXIF tags
// and decode it whole or as a thumbnail, image destinations that write JPEG
// (with EXIF) or PNG, and the duration of an MP4, MOV or 3GP movie read from
// its header. Every file is read through the platform layer and never
// through a symbolic link; every size a file declares is checked against
// the bytes it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw_graphics.h"
#include "fw_value.h"

namespace fw::imageio {

// ---------------------------------------------------------------------------
// Type registry

// A kind of file content, named by its MIME type ("image/jpeg"). The table
// is read once, on first use, from /etc/mime.types, with the family's own
// kinds added (MPO pictures, 3GP movies).
class UniformType {
public:
    enum class Kind { image, movie, audio };

    // None for an extension the table does not know (case does not matter;
    // a leading "." is not part of it).
    static std::optional<UniformType> fromExtension(std::string_view extension);
    // None for a MIME type the table does not know (case does not matter).
    static std::optional<UniformType> fromMIMEType(std::string_view mimeType);

    static UniformType jpeg(); // image/jpeg
    static UniformType png();  // image/png
    static UniformType gif();  // image/gif
    static UniformType bmp();  // image/bmp
    static UniformType tiff(); // image/tiff
    static UniformType mpo();  // image/mpo

    // The MIME type, in lower case.
    const std::string& identifier() const { return mime_; }
    const std::string& preferredMIMEType() const { return mime_; }
    // The first extension the table lists for the type (lower case); empty
    // when it lists none.
    std::string preferredExtension() const;
    // image/*, video/* and audio/* (and the family's kinds with them).
    bool conformsTo(Kind kind) const;

    bool operator==(const UniformType& other) const { return mime_ == other.mime_; }

    // Reads the table again from another file (empty: /etc/mime.types), for
    // tests of the reader.
    static void reloadForTesting(const std::string& mimeTypesPath);

private:
    explicit UniformType(std::string mime) : mime_(std::move(mime)) {}
    std::string mime_;
};

// ---------------------------------------------------------------------------
// Property keys, spelled as the platform spells them.

inline constexpr const char kImagePropertyPixelWidth[] = "PixelWidth";
inline constexpr const char kImagePropertyPixelHeight[] = "PixelHeight";
// 1 to 8 as EXIF numbers them; 1 when the file has none or one out of range.
inline constexpr const char kImagePropertyOrientation[] = "Orientation";
// A dictionary of EXIF tags.
inline constexpr const char kImagePropertyExifDictionary[] = "{Exif}";
inline constexpr const char kImagePropertyExifDateTimeOriginal[] = "DateTimeOriginal";
inline constexpr const char kImagePropertyExifDateTimeDigitized[] = "DateTimeDigitized";
// A dictionary of the main image's TIFF tags.
inline constexpr const char kImagePropertyTIFFDictionary[] = "{TIFF}";
inline constexpr const char kImagePropertyTIFFMake[] = "Make";
inline constexpr const char kImagePropertyTIFFModel[] = "Model";
inline constexpr const char kImagePropertyTIFFOrientation[] = "Orientation";
// For a destination: the JPEG quality, 0.0 to 1.0 (default 1.0).
inline constexpr const char kImageDestinationLossyCompressionQuality[] = "LossyCompressionQuality";

// ---------------------------------------------------------------------------
// Limits: larger inputs are refused, never read.

inline constexpr uint64_t kImageSourceMaxBytes = 256ull * 1024 * 1024;
inline constexpr uint64_t kImageSourceMaxPixels = 100'000'000;

// ---------------------------------------------------------------------------
// Image sources

struct ThumbnailOptions {
    // The long side of the thumbnail in pixels; never larger than the
    // image. 0: the image's own size.
    uint32_t maxPixelSize = 0;
    // Made from the image even when the file has a thumbnail of its own.
    bool createAlways = false;
    // Made from the image when the file has no thumbnail of its own.
    bool createIfAbsent = false;
    // Turned upright by the image's EXIF orientation.
    bool transform = false;
};

class ImageSource {
public:
    // None for empty data or more than kImageSourceMaxBytes. A source of
    // bytes that are no known picture has no type and no images.
    static std::optional<ImageSource> fromData(const fw::Data& data);
    // The same for a regular file (never through a symbolic link); none
    // when it cannot be read.
    static std::optional<ImageSource> fromURL(const fw::URL& fileURL);

    // By the leading bytes: JPEG (MPO when it has a multi-picture segment),
    // PNG, GIF, BMP, TIFF; none for anything else.
    std::optional<UniformType> type() const;
    // 1 for a picture whose header reads, else 0.
    size_t count() const;
    // PixelWidth, PixelHeight and Orientation, and when the file has them the
    // {Exif} dates and the {TIFF} make, model and orientation. Empty for an
    // index past count().
    fw::Dictionary propertiesAtIndex(size_t index) const;
    // The pixels as stored (not turned by the orientation): JPEG, MPO
    // (its first picture) and PNG only; none for the others, a broken file
    // or one above kImageSourceMaxPixels.
    std::optional<fw::cg::Bitmap> imageAtIndex(size_t index) const;
    // A thumbnail (see ThumbnailOptions); none when neither option asks for
    // one to be made and the file has none, or the image cannot be read.
    std::optional<fw::cg::Bitmap> thumbnailAtIndex(size_t index, const ThumbnailOptions& options) const;

    // The bytes the source reads.
    const fw::Data& data() const;

    struct Impl;

private:
    explicit ImageSource(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// ---------------------------------------------------------------------------
// Image destinations

class ImageDestination {
public:
    // JPEG and PNG only (none for any other type); `count` images at most.
    static std::unique_ptr<ImageDestination> toData(const UniformType& type, size_t count);
    // The same, written atomically (mode 0600) to the file at finalize().
    static std::unique_ptr<ImageDestination> toURL(const fw::URL& fileURL, const UniformType& type, size_t count);
    ~ImageDestination();
    ImageDestination(const ImageDestination&) = delete;
    ImageDestination& operator=(const ImageDestination&) = delete;

    // The pixels with the properties: LossyCompressionQuality, Orientation
    // and for JPEG the {Exif} dates and the {TIFF} make, model and
    // orientation, written as EXIF (nothing else is written). PNG keeps the
    // pixels as they are given and no tags.
    void addImage(const fw::cg::Bitmap& image, const fw::Dictionary& properties);
    // The source's image with its own properties, those given taking their
    // place key by key (inside {Exif} and {TIFF} too).
    void addImageFromSource(const ImageSource& source, size_t index, const fw::Dictionary& properties);
    // Encodes (and for a URL writes) what was added. False without an
    // image, with more images than the count, for an image that could not
    // be read or encoded, a failed write, or a second call.
    bool finalize();
    // The encoded bytes after a successful finalize().
    const fw::Data& data() const;

    struct Impl;

private:
    explicit ImageDestination(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Movie durations

// Seconds, from the movie header box (mvhd, version 0 or 1) inside the moov
// box of an MP4, MOV or 3GP stream; none when the boxes do not read (every
// size is checked against what remains and against its parent; at most
// 1,000 boxes and 16 MiB are read) or the timescale is 0.
std::optional<double> probeMovieDuration(const fw::URL& fileURL);
std::optional<double> probeMovieDuration(const fw::Data& data);

} // namespace fw::imageio
