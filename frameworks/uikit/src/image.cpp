/*
 * Loads JPEG and PNG pictures, draws and encodes them, and keeps each thread's stack of drawing
 * contexts. An image names its source and points to a store; the pixels are decoded into the store
 * on first need, and copies of the image share them. They stay as stored in the file beside an
 * orientation number, and a second, upright bitmap is made at the first draw. Drawing goes to the
 * context on top of the calling thread's stack, which ContextScope and beginImageContext push. A
 * store's size limit must be set before anything asks for pixels, as decoding is not repeated.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "fw_file.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_geometry.h"
#include "image_codec.h"

namespace fw::ui {

namespace detail {
// Shared by copies of an image, so one decode serves them all. `once` guards `bitmap` and
// `orientation`, and `uprightOnce` guards `upright`. A failed decode leaves `bitmap` empty and is
// not tried again.
struct ImageStore {
    std::once_flag once;
    std::optional<fw::cg::Bitmap> bitmap;
    int orientation = 0;
    // Pixels per point; the setters in the factories keep it above zero, since size() divides by
    // it.
    double scale = 1;
    // The bitmap was handed in ready made: decoding is skipped and equality goes by the store.
    bool fromPixels = false;
    // Side of the square box that decoding must fit, in pixels; zero sets no limit.
    uint32_t maxPixelSize = 0;
    std::once_flag uprightOnce;
    std::optional<fw::cg::Bitmap> upright;
};
} // namespace detail

namespace {
// Far above any camera's file; a larger one is not read at all.
constexpr size_t kMaxImageFileBytes = 256u << 20;

// Maps an EXIF orientation to the 0 to 7 numbering used by the store, so 6 becomes 3. EXIF 1 and
// unknown values become 0, which means drawn as stored.
int platformOrientation(int exif)
{
    switch (exif) {
    case 3:
        return 1;
    case 8:
        return 2;
    case 6:
        return 3;
    case 2:
        return 4;
    case 4:
        return 5;
    case 5:
        return 6;
    case 7:
        return 7;
    default:
        return 0;
    }
}

// The inverse of platformOrientation, indexed by the store's number: entry 3 is 6. The two must be
// changed together, or a saved picture would load turned differently.
int exifOrientation(int platform)
{
    static const int kExif[] = {1, 3, 8, 6, 2, 4, 5, 7};
    return platform >= 0 && platform < 8 ? kExif[platform] : 1;
}

// True for the orientations that include a quarter turn, where width and height change places.
bool turned(int orientation)
{
    return orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
}

void decodeInto(detail::ImageStore& store, const uint8_t* data, size_t len)
{
    // The format is told from the bytes themselves, not from a file name. Another kind leaves the
    // bitmap empty, which callers read as not decodable.
    ImageKind kind = ImageCodec_Sniff(data, len);
    if (kind != ImageKind::Jpeg && kind != ImageKind::Png) {
        return;
    }
    uint32_t box = store.maxPixelSize > 0 ? store.maxPixelSize : UINT32_MAX;
    RgbaImage rgba;
    int exif = 1;
    if (ImageCodec_DecodeToBoxAsStored(data, len, box, box, &rgba, &exif, nullptr) != DecodeStatus::Ok) {
        return;
    }
    store.bitmap = fw::cg::Bitmap::fromPremultipliedRGBA(rgba.width, rgba.height, rgba.pixels);
    store.orientation = platformOrientation(exif);
}

void decodeOnce(const Image& image)
{
    detail::ImageStore& store = *image.store;
    // Other threads asking for the same store wait here until the first is done, so the bitmap and
    // orientation can be read afterwards without a lock.
    std::call_once(store.once, [&] {
        if (store.fromPixels) {
            return;
        }
        // Bytes in memory win over a path when both are set.
        if (!image.bytes.empty()) {
            decodeInto(store, reinterpret_cast<const uint8_t*>(image.bytes.bytes().data()), image.bytes.length());
        } else if (!image.path.empty()) {
            if (std::optional<Data> data = fw::readFile(image.path, kMaxImageFileBytes)) {
                decodeInto(store, reinterpret_cast<const uint8_t*>(data->bytes().data()), data->length());
            }
        }
    });
}
} // namespace

Image::Image() : store(std::make_shared<detail::ImageStore>()) {}

Image Image::withPath(std::string path, double width, double height)
{
    Image image;
    image.path = std::move(path);
    image.width = width;
    image.height = height;
    return image;
}

Image Image::withBytes(Data bytes, double width, double height)
{
    Image image;
    image.bytes = std::move(bytes);
    image.width = width;
    image.height = height;
    return image;
}

std::optional<Image> Image::fromFile(const std::string& path, uint32_t maxPixelSize)
{
    Image image = withPath(path);
    // Must come before cgImage, which runs the one decode that reads this limit.
    image.store->maxPixelSize = maxPixelSize;
    if (!image.cgImage()) {
        return std::nullopt;
    }
    return image;
}

std::optional<Image> Image::fromData(const Data& data, double scale, uint32_t maxPixelSize)
{
    Image image = withBytes(data);
    image.store->maxPixelSize = maxPixelSize;
    image.store->scale = scale > 0 ? scale : 1;
    if (!image.cgImage()) {
        return std::nullopt;
    }
    return image;
}

Image Image::withBitmap(const fw::cg::Bitmap& bitmap, double scale, int orientation)
{
    Image image;
    // Makes decodeOnce return at once, leaving the bitmap and orientation set below untouched.
    image.store->fromPixels = true;
    image.store->bitmap = bitmap;
    image.store->scale = scale > 0 ? scale : 1;
    image.store->orientation = orientation >= 0 && orientation < 8 ? orientation : 0;
    return image;
}

std::optional<fw::cg::Bitmap> Image::cgImage() const
{
    decodeOnce(*this);
    return store->bitmap;
}

bool Image::isDecodable() const
{
    return cgImage().has_value();
}

Size Image::size() const
{
    // A size given by the caller wins, even if only one side is positive, and costs no decode.
    if (width > 0 || height > 0 || !store) {
        return {width, height};
    }
    std::optional<fw::cg::Bitmap> bitmap = cgImage();
    if (!bitmap) {
        return {};
    }
    // From pixels to points: a stored 400 x 300 at scale 2 is 200 x 150, reported as 150 x 200
    // when a quarter turn is due.
    Size s{bitmap->width() / store->scale, bitmap->height() / store->scale};
    return turned(store->orientation) ? Size{s.height, s.width} : s;
}

double Image::scale() const
{
    return store->scale;
}

int Image::imageOrientation() const
{
    decodeOnce(*this);
    return store->orientation;
}

uint32_t Image::pixelWidth() const
{
    // The width as stored, which for a quarter-turned image is the height that size() reports, in
    // pixels.
    std::optional<fw::cg::Bitmap> b = cgImage();
    return b ? b->width() : 0;
}

uint32_t Image::pixelHeight() const
{
    std::optional<fw::cg::Bitmap> b = cgImage();
    return b ? b->height() : 0;
}

bool Image::operator==(const Image& other) const
{
    bool mine = store && store->fromPixels;
    bool theirs = other.store && other.store->fromPixels;
    // Images made from pixels are equal only when they share a store. Two made separately from the
    // same bitmap differ, and no pixels are compared.
    if (mine || theirs) {
        return store == other.store && insets == other.insets;
    }
    return path == other.path && bytes == other.bytes && width == other.width && height == other.height &&
           insets == other.insets;
}

namespace {
// `tile` repeated over `width` x `height` pixels from its top left; none
// above the bitmap pixel cap.
std::optional<fw::cg::Bitmap> tiled(const fw::cg::Bitmap& tile, uint32_t width, uint32_t height)
{
    // The product is taken in 64 bits, so a huge size cannot wrap round to a small one and pass
    // the cap.
    if (tile.isEmpty() || static_cast<uint64_t>(width) * height > fw::cg::kMaxBitmapPixels) {
        return std::nullopt;
    }
    size_t stride = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> pixels(stride * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = tile.data() + static_cast<size_t>(y % tile.height()) * tile.stride();
        uint8_t* row = &pixels[y * stride];
        // The last copy in a row is cut to what is left: a tile 30 wide over 100 pixels is copied
        // whole at 0, 30 and 60, then 10 pixels of it at 90.
        for (uint32_t x = 0; x < width; x += tile.width()) {
            std::memcpy(row + static_cast<size_t>(x) * 4, source,
                        static_cast<size_t>(std::min(tile.width(), width - x)) * 4);
        }
    }
    return fw::cg::Bitmap::fromARGB32(width, height, static_cast<uint32_t>(stride), std::move(pixels));
}
} // namespace

std::optional<fw::cg::Bitmap> uprightPixels(const fw::cg::Bitmap& stored, int orientation)
{
    if (orientation < 0 || orientation > 7 || stored.isEmpty()) {
        return std::nullopt;
    }
    if (orientation == 0) {
        return stored;
    }
    // A quarter turn needs a target with its sides swapped, or the turned rows would not fit.
    std::optional<fw::cg::BitmapWriter> writer = turned(orientation)
                                                     ? fw::cg::BitmapWriter::make(stored.height(), stored.width())
                                                     : fw::cg::BitmapWriter::make(stored.width(), stored.height());
    if (!writer) {
        return std::nullopt;
    }
    ImageCodec_OrientRows(stored.data(), stored.width(), stored.height(), stored.stride(), exifOrientation(orientation),
                          writer->rows(), writer->stride());
    return writer->finish();
}

void Image::drawInRect(const Rect& rect, double alpha) const
{
    fw::cg::Context* ctx = currentContext();
    std::optional<fw::cg::Bitmap> bitmap = cgImage();
    if (!ctx || !bitmap) {
        return;
    }
    // Turned once per store and shared by copies of the image. If it fails, `upright` stays empty
    // and later draws do nothing.
    std::call_once(store->uprightOnce, [&] { store->upright = uprightPixels(*bitmap, store->orientation); });
    if (!store->upright) {
        return;
    }
    const fw::cg::Bitmap& up = *store->upright;
    auto drawPart = [&](const Rect& source, const Rect& dest) {
        // The part of the upright pixels in `source` (points), into `dest`.
        if (source.isEmpty() || dest.isEmpty()) {
            return;
        }
        double s = store->scale;
        Rect d = dest.standardized();
        // Each slice from its own pixels, so smoothing never pulls in a
        // neighbouring slice.
        auto px = [s](double v) { return static_cast<uint32_t>(std::lround(std::max(0.0, v * s))); };
        // Sizes come from rounded edges, not rounded lengths, so neighbouring slices meet without
        // gap or overlap. Edges at 0, 3.4 and 6.8 become 0, 3 and 7, giving widths 3 and 4.
        uint32_t x0 = px(source.minX()), y0 = px(source.minY());
        uint32_t w = px(source.maxX()) - x0, h = px(source.maxY()) - y0;
        // A part covering the whole picture is used as it is, with no crop.
        std::optional<fw::cg::Bitmap> part =
            x0 == 0 && y0 == 0 && w >= up.width() && h >= up.height() ? std::optional(up) : up.cropped(x0, y0, w, h);
        if (!part) {
            return;
        }
        if (resizingMode == ResizingMode::tile) {
            // A tiled slice repeats its own pixels at their size across the
            // destination, cut off at the far edges.
            uint32_t tw = px(d.width()), th = px(d.height());
            // After tiling, the part has the destination's own pixel size at the image's scale. A
            // size above the bitmap cap draws nothing for this part.
            if ((tw != part->width() || th != part->height()) && tw > 0 && th > 0) {
                part = tiled(*part, tw, th);
                if (!part) {
                    return;
                }
            }
        }
        ctx->saveGState();
        // Bitmaps land with their first row at the maximum y: flip so it
        // is at the top.
        ctx->translate(0, d.minY() + d.maxY());
        // With `d` from y 10 to 30 the shift is 40, so y becomes 40 - y: the top and bottom edges
        // swap and the rectangle lands on itself.
        ctx->scaleBy(1, -1);
        ctx->drawImage(*part, d);
        ctx->restoreGState();
    };
    Rect r = rect.standardized();
    ctx->saveGState();
    // Multiplied into the alpha already in force, so nested fading adds up; the outer restore
    // brings the old value back.
    ctx->setAlpha(ctx->state().alpha * alpha);
    Size full{up.width() / store->scale, up.height() / store->scale};
    if (insets == EdgeInsets{}) {
        drawPart(Rect{{0, 0}, full}, r);
    } else {
        // Caps that meet (each half of the picture, say) leave no middle of
        // their own: the line of pixels where they meet fills the middle,
        // rather than the middle staying blank.
        const double pixel = 1 / store->scale;
        // Cuts one axis of the source into lead cap, middle and trail cap. For 20 points at scale
        // 1 with caps of 10 and 10, the middle would be empty and becomes 10 to 11.
        auto slices = [pixel](double lead, double trail, double whole) {
            std::array<std::pair<double, double>, 3> s{{{0, lead}, {lead, whole - trail}, {whole - trail, whole}}};
            if (s[1].second - s[1].first < pixel && whole >= pixel) {
                const double at = std::clamp(lead, 0.0, whole - pixel);
                s[1] = {at, at + pixel};
            }
            return s;
        };
        const auto xs = slices(insets.left, insets.right, full.width);
        const auto ys = slices(insets.top, insets.bottom, full.height);
        // Caps keep their size in points and only the middle stretches. Caps of 10 in a
        // destination from 0 to 100 give edges at 0, 10, 90 and 100.
        const double xd[] = {r.minX(), r.minX() + insets.left, r.maxX() - insets.right, r.maxX()};
        const double yd[] = {r.minY(), r.minY() + insets.top, r.maxY() - insets.bottom, r.maxY()};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                drawPart(Rect::make(xs[col].first, ys[row].first, xs[col].second - xs[col].first,
                                    ys[row].second - ys[row].first),
                         Rect::make(xd[col], yd[row], xd[col + 1] - xd[col], yd[row + 1] - yd[row]));
            }
        }
    }
    ctx->restoreGState();
}

namespace {
RgbaImage storedPixels(const fw::cg::Bitmap& bitmap)
{
    return RgbaImage{bitmap.width(), bitmap.height(), bitmap.premultipliedRGBA()};
}

// An APP1 segment with one EXIF tag, the orientation, put right after the
// JPEG's start marker.
std::string withOrientationTag(const std::string& jpeg, int exif)
{
    if (jpeg.size() < 2) {
        return jpeg;
    }
    const unsigned char tiff[] = {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
                                  0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<unsigned char>(exif),
                                  0,    0,    0, 0,  0, 0};
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end.
    std::string payload = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
    // A JPEG segment's length counts its own two bytes but not the marker: a payload of 32 gives
    // 34, written high byte first.
    size_t length = payload.size() + 2;
    std::string segment = {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}
} // namespace

Data Image::jpegRepresentation(double quality) const
{
    std::optional<fw::cg::Bitmap> bitmap = cgImage();
    std::vector<uint8_t> out;
    // Maps 0 to 1 onto the encoder's 1 to 100: quality 0 gives 1, 0.5 gives 51 and 1 gives 100.
    // Values outside the range are clamped first.
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 99)) + 1;
    if (!bitmap || !ImageCodec_EncodeJpeg(storedPixels(*bitmap), q, &out)) {
        // Empty data stands both for an image without pixels and for a failed encode.
        return Data();
    }
    std::string jpeg(out.begin(), out.end());
    // The pixels were encoded as stored, so the turn still due has to travel with them as a tag.
    // Orientation 0 needs none.
    if (store->orientation != 0) {
        jpeg = withOrientationTag(jpeg, exifOrientation(store->orientation));
    }
    return Data(std::move(jpeg));
}

Data Image::pngRepresentation() const
{
    std::optional<fw::cg::Bitmap> bitmap = cgImage();
    std::vector<uint8_t> out;
    if (!bitmap || !ImageCodec_EncodePng(storedPixels(*bitmap), &out)) {
        return Data();
    }
    return Data(std::string(out.begin(), out.end()));
}

Image Image::resizableImage(const EdgeInsets& capInsets, ResizingMode mode) const
{
    // The copy points to the same store, so pixels already decoded are reused; insets and mode
    // belong to the copy alone.
    Image copy = *this;
    copy.insets = capInsets;
    copy.resizingMode = mode;
    return copy;
}

Image Image::stretchableImage(double leftCap, double topCap) const
{
    Size s = size();
    EdgeInsets e;
    if (leftCap > 0) {
        e.left = leftCap;
        // Leaves a middle one point wide to stretch: a width of 21 with a left cap of 10 gives a
        // right cap of 10. A cap of zero sets neither inset, so that whole axis stretches.
        e.right = std::max(0.0, s.width - leftCap - 1);
    }
    if (topCap > 0) {
        e.top = topCap;
        e.bottom = std::max(0.0, s.height - topCap - 1);
    }
    return resizableImage(e, ResizingMode::stretch);
}

void Image::drawAtPoint(const Point& point) const
{
    Size s = size();
    drawInRect(Rect{point, s});
}

// ---- Current context and image contexts -----------------------------------------

namespace {
// The drawing stack, top last. It owns nothing: image contexts are owned by the stack below and
// appear in both, while others belong to their callers. Being per thread, a context begun on one
// thread is not current on another.
thread_local std::vector<fw::cg::Context*> gContexts;
thread_local std::vector<std::unique_ptr<fw::cg::BitmapContext>> gImageContexts;
} // namespace

fw::cg::Context* currentContext()
{
    return gContexts.empty() ? nullptr : gContexts.back();
}

ContextScope::ContextScope(fw::cg::Context& context)
{
    // Only the address is kept, so the context must outlive this scope.
    gContexts.push_back(&context);
}

ContextScope::~ContextScope()
{
    // Takes off whatever is on top, so scopes must end in the reverse of the order they began.
    gContexts.pop_back();
}

bool beginImageContext(const Size& size, bool opaque, double scale)
{
    double s = scale > 0 ? scale : Screen::main().scale();
    // Rounded up so that a part pixel is still covered: 10.2 points at scale 2 is 20.4, hence 21
    // pixels.
    double w = std::ceil(size.width * s), h = std::ceil(size.height * s);
    // Checked as doubles before the casts, since a value too large for uint32_t has no defined
    // conversion. Put as a positive test, it refuses NaN as well.
    if (!(w >= 1 && h >= 1 && w * h <= static_cast<double>(fw::cg::kMaxBitmapPixels))) {
        SystemLog("image context of %g x %g points at scale %g refused", size.width, size.height, s);
        return false;
    }
    auto ctx = fw::cg::BitmapContext::make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), s, opaque);
    if (!ctx) {
        return false;
    }
    // The plain pointer is taken before the move below, which leaves `ctx` null.
    gContexts.push_back(ctx.get());
    gImageContexts.push_back(std::move(ctx));
    return true;
}

std::optional<Image> imageFromCurrentImageContext()
{
    if (gImageContexts.empty()) {
        return std::nullopt;
    }
    // The context stays open and current, so drawing can go on after a picture is taken.
    fw::cg::BitmapContext& ctx = *gImageContexts.back();
    return Image::withBitmap(ctx.makeImage(), ctx.scale(), 0);
}

void endImageContext()
{
    // An image context can end only while it is on top. With a ContextScope opened over it, the
    // call is logged and ignored, and both stacks stay in step.
    if (gImageContexts.empty() || gContexts.empty() || gContexts.back() != gImageContexts.back().get()) {
        SystemLog("endImageContext without a matching beginImageContext, ignored");
        return;
    }
    // The pointer goes before its owner does, so the drawing stack never holds a destroyed
    // context.
    gContexts.pop_back();
    gImageContexts.pop_back();
}

size_t imageContextDepth()
{
    return gImageContexts.size();
}

ImageContextScope::ImageContextScope(const Size& size, bool opaque, double scale)
    : began_(beginImageContext(size, opaque, scale))
{
}

ImageContextScope::~ImageContextScope()
{
    // If the begin was refused, nothing was pushed, and ending here could close an outer image
    // context instead.
    if (began_) {
        endImageContext();
    }
}

} // namespace fw::ui
