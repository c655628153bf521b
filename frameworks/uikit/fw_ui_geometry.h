// Geometry and drawing values: points, sizes, rectangles, edge insets and
// affine transforms in the platform's row-vector form (p' = p x M), colours
// as RGBA doubles, images by path or bytes, and fonts (every family drawn as
// DejaVu Sans, bold when the name says so).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_value.h"

namespace fw::cg {
class Bitmap;
} // namespace fw::cg

namespace fw::ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    static Rect make(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }
    bool operator==(const Rect&) const = default;

    // Read on the standardized rectangle (a negative size flips the origin).
    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const { return maxX() - minX(); }
    double height() const { return maxY() - minY(); }
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    Rect standardized() const;
    // Shrinks by dx on the left and right, dy on the top and bottom.
    Rect insetBy(double dx, double dy) const;
    Rect insetBy(const EdgeInsets& insets) const;
    Rect offsetBy(double dx, double dy) const;
    // Touching edges do not intersect, as on the platform.
    bool intersects(const Rect& other) const;
    // None when the rectangles do not intersect.
    std::optional<Rect> intersection(const Rect& other) const;
    // Min edges inclusive, max edges exclusive.
    bool contains(const Point& p) const;
    bool contains(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    // The smallest rectangle of whole coordinates holding this one.
    Rect integral() const;
};

// [a b 0; c d 0; tx ty 1]: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeRotation(double angle);
    bool isIdentity() const { return *this == AffineTransform{}; }
    bool operator==(const AffineTransform&) const = default;
};

// t1 then t2.
AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2);
// The operation first, then t.
AffineTransform translate(const AffineTransform& t, double x, double y);
AffineTransform scale(const AffineTransform& t, double sx, double sy);
AffineTransform rotate(const AffineTransform& t, double angle);
// A singular transform is answered unchanged, as on the platform.
AffineTransform invert(const AffineTransform& t);
Point apply(const Point& p, const AffineTransform& t);
Size apply(const Size& s, const AffineTransform& t);
// The bounding box of the transformed corners.
Rect apply(const Rect& r, const AffineTransform& t);

namespace detail {
struct ImageStore;
} // namespace detail

// An image: by path or bytes (decoded once, lazily, on first use, on any
// thread), or from pixels. Copies share one decoded bitmap. Images by path
// or bytes compare by what they name; images from pixels by their pixels.
// The orientation is 0-7: up, down, left, right, then their mirrors.
struct Image {
    std::string path;
    Data bytes;
    double width = 0;
    double height = 0;

    Image();
    static Image withPath(std::string path, double width = 0, double height = 0);
    static Image withBytes(Data bytes, double width = 0, double height = 0);
    // JPEG (at the smallest DCT scale that keeps the long side at least
    // `maxPixelSize`, then scaled to it; 0: whole) and PNG, through the one
    // image transcoder; none for other types, a truncated or undecodable
    // file, or one that declares too many pixels.
    static std::optional<Image> fromFile(const std::string& path, uint32_t maxPixelSize = 0);
    static std::optional<Image> fromData(const Data& data, double scale = 1, uint32_t maxPixelSize = 0);
    static Image withBitmap(const fw::cg::Bitmap& bitmap, double scale, int orientation);

    // In points, the sides swapped for left and right orientations; the
    // size given to withPath/withBytes when there is one.
    Size size() const;
    double scale() const;
    int imageOrientation() const;
    uint32_t pixelWidth() const;
    uint32_t pixelHeight() const;
    // The pixels as stored (not turned); none when they do not decode.
    std::optional<fw::cg::Bitmap> cgImage() const;
    bool isDecodable() const;

    // The stored pixels as JPEG (quality 0...1), with an EXIF orientation
    // tag when not up; empty when they do not decode.
    Data jpegRepresentation(double quality) const;
    // The stored pixels as PNG, which keeps no orientation: callers that
    // save one draw it upright into an image context first.
    Data pngRepresentation() const;

    enum class ResizingMode { tile, stretch };
    // The same pixels, drawn in three or nine slices: the insets (in points)
    // keep their size, the middle stretches or repeats at its own size.
    Image resizableImage(const EdgeInsets& capInsets, ResizingMode mode = ResizingMode::tile) const;
    // The left cap and the top cap; the right and bottom mirror them, one
    // point in the middle stretches (0: that way is not capped).
    Image stretchableImage(double leftCap, double topCap) const;
    const EdgeInsets& capInsets() const { return insets; }

    // Draws upright by the orientation (in slices when capped).
    void drawInRect(const Rect& rect, double alpha = 1) const;
    void drawAtPoint(const Point& point) const;

    bool operator==(const Image& other) const;

    std::shared_ptr<detail::ImageStore> store;
    EdgeInsets insets;
    ResizingMode resizingMode = ResizingMode::tile;
};

// The stored pixels turned upright for an orientation (0-7) at their own
// size: each premultiplied word moves as it is, nothing is drawn or
// smoothed. Upright (0) shares the pixels. None for an orientation outside
// 0-7, an empty bitmap, or when memory runs out. Safe on any thread.
std::optional<fw::cg::Bitmap> uprightPixels(const fw::cg::Bitmap& stored, int orientation);

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    // A colour that tiles an image (drawn by the renderer); none: plain.
    std::optional<Image> pattern;

    static Color colorWithRed(double red, double green, double blue, double alpha);
    static Color colorWithWhite(double white, double alpha);
    static Color colorWithPatternImage(const Image& image);
    static Color blackColor();
    static Color whiteColor();
    static Color clearColor();
    static Color grayColor();
    static Color lightGrayColor();
    static Color darkGrayColor();
    static Color redColor();
    static Color greenColor();
    static Color blueColor();
    static Color yellowColor();
    static Color orangeColor();
    Color withAlpha(double alpha) const;
    bool operator==(const Color&) const = default;
};

struct Font {
    std::string family = "DejaVu Sans";
    double pointSize = 17;
    bool bold = false;

    static Font systemFont(double size);
    static Font boldSystemFont(double size);
    // Every family is drawn as DejaVu Sans; bold when the name says "Bold".
    static Font fontWithName(const std::string& name, double size);
    Font withSize(double size) const;
    double lineHeight() const { return pointSize * 1.2; }
    bool operator==(const Font&) const = default;
};

} // namespace fw::ui
