#include <cairo.h>

#include <cstring>
#include <mutex>
#include <new>

#include "fw_file.h"
#include "fw_graphics.h"
#include "fw_log.h"

namespace fw::cg {

namespace {

bool fitsCap(uint32_t width, uint32_t height)
{
    return width != 0 && height != 0 && static_cast<uint64_t>(width) * height <= kMaxBitmapPixels;
}

// A block of a photo's size is fresh memory from the system: each of its
// pages faults in when first written and is unmapped again when the block
// is freed, about a quarter of the time a photo takes to be decoded and
// written again. The last large block freed is kept for the next bitmap of
// about its size (photos in a row are mostly of one size); no more than one
// block, of at most kMaxKeptBytes, is ever held. A block taken again holds
// an earlier picture's pixels: its writer sets every one.
class SpareBlocks {
public:
    // An uncleared block of at least `size` bytes; none when memory runs
    // out.
    std::shared_ptr<uint8_t[]> take(size_t size)
    {
        std::unique_ptr<uint8_t[]> block;
        size_t capacity = size;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A far larger block stays for a picture that needs it.
            if (kept_ && keptSize_ >= size && keptSize_ / 2 <= size) {
                block = std::move(kept_);
                capacity = keptSize_;
            }
        }
        if (!block) {
            block.reset(new (std::nothrow) uint8_t[size]);
            if (!block) {
                return nullptr;
            }
        }
        uint8_t* raw = block.release();
        try {
            return std::shared_ptr<uint8_t[]>(raw, Return{this, capacity});
        } catch (const std::bad_alloc&) {
            return nullptr; // the deleter took the block back
        }
    }

private:
    static constexpr size_t kMinKeptBytes = 4u << 20;
    static constexpr size_t kMaxKeptBytes = 128u << 20;

    struct Return {
        SpareBlocks* owner;
        size_t size;
        void operator()(uint8_t* block) const { owner->give(std::unique_ptr<uint8_t[]>(block), size); }
    };

    void give(std::unique_ptr<uint8_t[]> block, size_t size)
    {
        if (size < kMinKeptBytes || size > kMaxKeptBytes) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The one kept before is freed outside the lock, with `block`.
        std::swap(kept_, block);
        keptSize_ = size;
    }

    std::mutex mutex_;
    std::unique_ptr<uint8_t[]> kept_;
    size_t keptSize_ = 0;
};

// Never destroyed: a bitmap may be freed while the process exits.
SpareBlocks& spareBlocks()
{
    static SpareBlocks* blocks = new SpareBlocks;
    return *blocks;
}

} // namespace

std::optional<Bitmap> Bitmap::fromARGB32(uint32_t width, uint32_t height, uint32_t stride,
                                         std::vector<uint8_t> pixels)
{
    if (!fitsCap(width, height) || stride < static_cast<uint64_t>(width) * 4 ||
        pixels.size() < static_cast<uint64_t>(stride) * height) {
        return std::nullopt;
    }
    Bitmap b;
    b.width_ = width;
    b.height_ = height;
    b.stride_ = stride;
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
    b.pixels_ = std::shared_ptr<const uint8_t>(owner, owner->data());
    return b;
}

std::optional<Bitmap> Bitmap::fromPremultipliedRGBA(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    if (!fitsCap(width, height) || rgba.size() < static_cast<uint64_t>(width) * height * 4) {
        return std::nullopt;
    }
    std::optional<BitmapWriter> writer = BitmapWriter::make(width, height);
    if (!writer) {
        return std::nullopt;
    }
    const uint32_t stride = writer->stride();
    uint8_t* pixels = writer->rows();
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            uint32_t word = (uint32_t{s[3]} << 24) | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
            std::memcpy(&pixels[static_cast<size_t>(y) * stride + x * 4], &word, 4);
        }
    }
    return writer->finish();
}

std::optional<BitmapWriter> BitmapWriter::make(uint32_t width, uint32_t height)
{
    if (!fitsCap(width, height)) {
        return std::nullopt;
    }
    BitmapWriter writer;
    writer.width_ = width;
    writer.height_ = height;
    writer.stride_ = static_cast<uint32_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width)));
    writer.pixels_ = spareBlocks().take(static_cast<size_t>(writer.stride_) * height);
    if (!writer.pixels_) {
        return std::nullopt;
    }
    return writer;
}

Bitmap BitmapWriter::finish()
{
    Bitmap b;
    if (pixels_) {
        const uint8_t* first = pixels_.get();
        b.width_ = width_;
        b.height_ = height_;
        b.stride_ = stride_;
        b.pixels_ = std::shared_ptr<const uint8_t>(std::move(pixels_), first);
    }
    width_ = height_ = stride_ = 0;
    pixels_.reset();
    return b;
}

Rgba Bitmap::pixelAt(uint32_t x, uint32_t y) const
{
    if (x >= width_ || y >= height_ || !pixels_) {
        return {};
    }
    uint32_t word = 0;
    std::memcpy(&word, pixels_.get() + static_cast<size_t>(y) * stride_ + x * 4, 4);
    uint8_t a = static_cast<uint8_t>(word >> 24);
    if (a == 0) {
        return {};
    }
    auto un = [a](uint32_t c) { return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    return {un((word >> 16) & 0xff), un((word >> 8) & 0xff), un(word & 0xff), a};
}

std::optional<Bitmap> Bitmap::cropped(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const
{
    if (x >= width_ || y >= height_) {
        return std::nullopt;
    }
    width = std::min(width, width_ - x);
    height = std::min(height, height_ - y);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4 * height);
    for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(&pixels[static_cast<size_t>(row) * width * 4],
                    pixels_.get() + static_cast<size_t>(y + row) * stride_ + static_cast<size_t>(x) * 4,
                    static_cast<size_t>(width) * 4);
    }
    return fromARGB32(width, height, width * 4, std::move(pixels));
}

std::vector<uint8_t> Bitmap::premultipliedRGBA() const
{
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    for (uint32_t y = 0; y < height_; ++y) {
        for (uint32_t x = 0; x < width_; ++x) {
            uint32_t word = 0;
            std::memcpy(&word, pixels_.get() + static_cast<size_t>(y) * stride_ + x * 4, 4);
            uint8_t* d = &out[(static_cast<size_t>(y) * width_ + x) * 4];
            d[0] = static_cast<uint8_t>(word >> 16);
            d[1] = static_cast<uint8_t>(word >> 8);
            d[2] = static_cast<uint8_t>(word);
            d[3] = static_cast<uint8_t>(word >> 24);
        }
    }
    return out;
}

namespace {
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}
} // namespace

fw::Data encodePNG(const Bitmap& bitmap)
{
    if (bitmap.isEmpty()) {
        return {};
    }
    // Cairo only reads the pixels it is handed here.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(bitmap.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.width()),
        static_cast<int>(bitmap.height()), static_cast<int>(bitmap.stride()));
    std::string bytes;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        SystemLog("PNG encoding failed: %s", cairo_status_to_string(status));
        return {};
    }
    return fw::Data(std::move(bytes));
}

bool writePNG(const Bitmap& bitmap, const std::string& path)
{
    fw::Data png = encodePNG(bitmap);
    if (png.empty()) {
        return false;
    }
    return fw::writeFileAtomically(path, png, 0600);
}

} // namespace fw::cg
