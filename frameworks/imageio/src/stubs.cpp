/*
 * Answers the image library's interface with fixed results and does no decoding, encoding or file
 * access. Lookups and source factories return an empty optional, destination factories return
 * null, and the movie probes report no duration, so callers take their "not available" path. The
 * named type factories are the exception: they build a UniformType from a fixed MIME string.
 */
#include "fw_imageio.h"

namespace fw::imageio {

std::optional<UniformType> UniformType::fromExtension(std::string_view) { return std::nullopt; }
std::optional<UniformType> UniformType::fromMIMEType(std::string_view) { return std::nullopt; }
UniformType UniformType::jpeg() { return UniformType("image/jpeg"); }
UniformType UniformType::png() { return UniformType("image/png"); }
UniformType UniformType::gif() { return UniformType("image/gif"); }
UniformType UniformType::bmp() { return UniformType("image/bmp"); }
UniformType UniformType::tiff() { return UniformType("image/tiff"); }
UniformType UniformType::mpo() { return UniformType("image/mpo"); }
std::string UniformType::preferredExtension() const { return {}; }
bool UniformType::conformsTo(Kind) const { return false; }
void UniformType::reloadForTesting(const std::string&) {}

struct ImageSource::Impl {
    fw::Data data;
};
std::optional<ImageSource> ImageSource::fromData(const fw::Data&) { return std::nullopt; }
std::optional<ImageSource> ImageSource::fromURL(const fw::URL&) { return std::nullopt; }
std::optional<UniformType> ImageSource::type() const { return std::nullopt; }
size_t ImageSource::count() const { return 0; }
fw::Dictionary ImageSource::propertiesAtIndex(size_t) const { return {}; }
std::optional<fw::cg::Bitmap> ImageSource::imageAtIndex(size_t) const { return std::nullopt; }
std::optional<fw::cg::Bitmap> ImageSource::thumbnailAtIndex(size_t, const ThumbnailOptions&) const
{
    return std::nullopt;
}
const fw::Data& ImageSource::data() const { return impl_->data; }

// Has to be complete before the destructor below is defined, because deleting through a unique_ptr
// needs the full type.
struct ImageDestination::Impl {
    fw::Data data;
};
ImageDestination::ImageDestination(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImageDestination::~ImageDestination() = default;
// Null is the whole error report here: a caller must test the pointer before it adds images or
// calls finalize.
std::unique_ptr<ImageDestination> ImageDestination::toData(const UniformType&, size_t) { return nullptr; }
std::unique_ptr<ImageDestination> ImageDestination::toURL(const fw::URL&, const UniformType&, size_t)
{
    return nullptr;
}
void ImageDestination::addImage(const fw::cg::Bitmap&, const fw::Dictionary&) {}
void ImageDestination::addImageFromSource(const ImageSource&, size_t, const fw::Dictionary&) {}
// False tells the caller that no output was produced, which matches the two add methods above that
// drop what they are given.
bool ImageDestination::finalize() { return false; }
const fw::Data& ImageDestination::data() const { return impl_->data; }

std::optional<double> probeMovieDuration(const fw::URL&) { return std::nullopt; }
std::optional<double> probeMovieDuration(const fw::Data&) { return std::nullopt; }

} // namespace fw::imageio
