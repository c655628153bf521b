// Drawing. User space is y-down with the origin at the top left, in points;
// a context's transform starts as its scale. Paths are values; a context
// keeps a graphics state stack and a current path in device space, and
// hands each drawing call to what it draws on: a recording (every call kept
// as an entry, replayable) or a bitmap rasterised through Cairo.
//
// Bitmaps follow the platform's image convention: drawImage puts a bitmap's
// first row at the rectangle's maximum y, so in a y-down context a bitmap
// shows upside down unless the caller flips first (scale (1, -1), then
// translate (0, -height)), which is what the upright-drawing code does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_geometry.h"
#include "fw_ui_text.h"
#include "fw_value.h"

// Cairo's drawing handle, for the bitmap context's own use.
typedef struct _cairo cairo_t;

namespace fw::cg {

using fw::ui::AffineTransform;
using fw::ui::Color;
using fw::ui::Font;
using fw::ui::LineBreakMode;
using fw::ui::Point;
using fw::ui::Rect;
using fw::ui::Size;

// The largest bitmap made at all: a small picture may declare far more
// pixels than memory holds.
constexpr uint64_t kMaxBitmapPixels = 100'000'000;

struct Rgba {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
    bool operator==(const Rgba&) const = default;
};

// Immutable pixels shared by every copy: premultiplied ARGB32 words in the
// machine's byte order, rows `stride` bytes apart.
class Bitmap {
public:
    Bitmap() = default;
    // Takes premultiplied ARGB32 rows; none for an empty size, one above
    // the pixel cap, or too few bytes.
    static std::optional<Bitmap> fromARGB32(uint32_t width, uint32_t height, uint32_t stride,
                                            std::vector<uint8_t> pixels);
    // Rows of premultiplied RGBA (the image transcoder's form).
    static std::optional<Bitmap> fromPremultipliedRGBA(uint32_t width, uint32_t height,
                                                       const std::vector<uint8_t>& rgba);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    const uint8_t* data() const { return pixels_.get(); }
    // Unpremultiplied; transparent black outside the bitmap.
    Rgba pixelAt(uint32_t x, uint32_t y) const;
    // The pixels of the rectangle (clamped to the bitmap); none when empty.
    std::optional<Bitmap> cropped(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;
    // Rows of premultiplied RGBA, packed.
    std::vector<uint8_t> premultipliedRGBA() const;
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    // The same pixels (not merely equal ones).
    bool sharesPixelsWith(const Bitmap& other) const { return pixels_ == other.pixels_; }

private:
    friend class BitmapWriter;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    std::shared_ptr<const uint8_t> pixels_;
};

// The pixels of a bitmap being written in place, for a decoder or a
// conversion that sets every one of them: the memory is not cleared first
// (a drawing starts on a BitmapContext, which is). The rows become the
// bitmap without a copy.
class BitmapWriter {
public:
    // None for an empty size, one above the pixel cap, or when memory runs
    // out.
    static std::optional<BitmapWriter> make(uint32_t width, uint32_t height);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    // Premultiplied ARGB32 words in the machine's byte order, `stride`
    // bytes a row.
    uint8_t* rows() { return pixels_.get(); }
    // The written pixels; the writer is left with none.
    Bitmap finish();

private:
    BitmapWriter() = default;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    std::shared_ptr<uint8_t[]> pixels_;
};

enum class FillRule { nonZero, evenOdd };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class InterpolationQuality { none, low, medium, high };

struct PathElement {
    enum class Kind { moveTo, lineTo, curveTo, close };
    Kind kind = Kind::moveTo;
    // moveTo, lineTo: points[0]; curveTo: two control points and the end.
    Point points[3];
    bool operator==(const PathElement&) const = default;
};

// A path value: moves, lines, cubic curves (quadratic curves and arcs are
// kept as cubics) and closes.
class Path {
public:
    bool isEmpty() const { return elements_.empty(); }
    const std::vector<PathElement>& elements() const { return elements_; }
    // None before the first move.
    std::optional<Point> currentPoint() const;

    void moveTo(double x, double y);
    // Starts at the point when there is no current point.
    void lineTo(double x, double y);
    void addQuadCurveTo(double cpx, double cpy, double x, double y);
    void addCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    // The arc of radius r tangent to the line from the current point to
    // (x1, y1) and to the line from there to (x2, y2), with a line from the
    // current point to its start; a line to (x1, y1) when the points are in
    // a line or r is 0.
    void addArcToPoint(double x1, double y1, double x2, double y2, double r);
    // Angles in radians from the x axis; in y-down space increasing angles
    // turn clockwise on the screen, so `clockwise` false runs them upward.
    void addArc(Point centre, double r, double startAngle, double endAngle, bool clockwise);
    void addRect(const Rect& rect);
    void addEllipseInRect(const Rect& rect);
    void addRoundedRect(const Rect& rect, double radius);
    void addPath(const Path& path);
    void closePath();

    // Of every point, control points included; zero for an empty path.
    Rect boundingBox() const;
    bool contains(Point point, FillRule rule) const;
    Path transformed(const AffineTransform& t) const;
    bool operator==(const Path&) const = default;

private:
    std::vector<PathElement> elements_;
    std::optional<Point> subpathStart_;
};

// Colours at locations 0...1 in device RGB.
struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;
    static Gradient make(std::vector<Color> colors, std::vector<double> locations);
    bool operator==(const Gradient&) const = default;
};

// Whether a gradient continues, in its first and last colour, before its
// start and after its end; without either nothing is drawn there.
struct GradientOptions {
    bool beforeStart = false;
    bool afterEnd = false;
    bool operator==(const GradientOptions&) const = default;
};

// The drawing's alpha, blurred (a gaussian whose standard deviation is
// half the blur, so it fades out about one and a half blurs away) and
// moved by the offset, in the colour.
struct Shadow {
    Size offset;
    double blur = 0;
    Color color;
    bool operator==(const Shadow&) const = default;
};

struct GraphicsState {
    AffineTransform ctm;
    Color fillColor = Color::blackColor();
    Color strokeColor = Color::blackColor();
    double alpha = 1;
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    std::optional<Shadow> shadow;
    InterpolationQuality interpolation = InterpolationQuality::medium;
    // The bounding box, in device space, of the clip in force; none: the
    // whole context.
    std::optional<Rect> clipBounds;
};

enum class TextAlignment { left, center, right };

class Context {
public:
    explicit Context(double scale);
    virtual ~Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    double scale() const { return scale_; }
    const GraphicsState& state() const { return state_; }

    void saveGState();
    // An unbalanced restore is logged and ignored.
    void restoreGState();
    void translate(double tx, double ty);
    void scaleBy(double sx, double sy);
    void rotate(double angle);
    void concatCTM(const AffineTransform& t);
    AffineTransform getCTM() const { return state_.ctm; }

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setAlpha(double alpha);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    // None clears it. The offset is in device points, untouched by the
    // transform, as on the platform.
    void setShadow(std::optional<Shadow> shadow);
    void setInterpolationQuality(InterpolationQuality quality);

    // Path building: points in user space, kept in device space.
    void beginPath();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void addQuadCurveTo(double cpx, double cpy, double x, double y);
    void addCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    void addArcToPoint(double x1, double y1, double x2, double y2, double r);
    void addArc(Point centre, double r, double startAngle, double endAngle, bool clockwise);
    void addRect(const Rect& rect);
    void addEllipseInRect(const Rect& rect);
    void addPath(const Path& path);
    void closePath();
    // The current path, in device space.
    const Path& currentPath() const { return path_; }

    // Each consumes the current path.
    void fillPath(FillRule rule = FillRule::nonZero);
    void strokePath();
    void clip(FillRule rule = FillRule::nonZero);
    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    void clearRect(const Rect& rect);
    void clipToRect(const Rect& rect);

    void drawLinearGradient(const Gradient& gradient, Point start, Point end, GradientOptions options);
    void drawRadialGradient(const Gradient& gradient, Point c0, double r0, Point c1, double r1,
                            GradientOptions options);
    // The bitmap's first row at the rectangle's maximum y (see the top).
    void drawImage(const Bitmap& bitmap, const Rect& rect);
    // The lines the text metrics lay out for the rectangle's width, each
    // inside the box the metrics gave it (narrowed to it where the font
    // sets the line wider), clipped to the rectangle; never re-laid-out.
    void drawText(const std::string& text, const Font& font, const Color& color, const Rect& rect,
                  TextAlignment alignment, LineBreakMode mode);

    // What is drawn until the matching end is composited as one picture
    // with the alpha and the shadow in force at the begin (inside, alpha
    // starts at 1 and no shadow), so overlapping parts do not show through
    // each other and the shadow is cast by the whole.
    // The begin saves the state and the end restores it; an end without a
    // begin is logged and ignored.
    void beginTransparencyLayer();
    void endTransparencyLayer();

protected:
    // What a concrete context does with each call; the state and the path
    // (device space) are current when it runs.
    enum class Call {
        saveGState, restoreGState, translate, scale, rotate, concatCTM, setFillColor, setStrokeColor,
        setAlpha, setLineWidth, setLineCap, setLineJoin, setShadow, setInterpolationQuality, beginPath,
        moveTo, lineTo, addQuadCurveTo, addCurveTo, addArcToPoint, addArc, addRect, addEllipseInRect,
        addPath, closePath, fillPath, strokePath, clip, fillRect, strokeRect, clearRect, clipToRect,
        drawLinearGradient, drawRadialGradient, drawImage, drawText, beginTransparencyLayer,
        endTransparencyLayer
    };
    friend class RecordingContext;
    struct CallArgs {
        CallArgs() = default;
        explicit CallArgs(std::vector<double> n, std::optional<Color> c = std::nullopt,
                          std::optional<Shadow> s = std::nullopt, std::optional<Gradient> g = std::nullopt,
                          std::optional<Bitmap> i = std::nullopt, std::optional<Path> p = std::nullopt)
            : numbers(std::move(n)), color(std::move(c)), shadow(std::move(s)), gradient(std::move(g)),
              image(std::move(i)), path(std::move(p))
        {
        }
        std::vector<double> numbers;
        std::optional<Color> color;
        std::optional<Shadow> shadow;
        std::optional<Gradient> gradient;
        std::optional<Bitmap> image;
        std::optional<Path> path;
        std::string text;
        std::optional<Font> font;
        AffineTransform transform;
    };
    // Before the call changes the state.
    virtual void willCall(Call, const CallArgs&) {}
    // Drawing hooks, in device space.
    virtual void drawFill(const Path& /*devicePath*/, FillRule) {}
    virtual void drawStroke(const Path& /*devicePath*/) {}
    virtual void applyClip(const Path& /*devicePath*/, FillRule) {}
    virtual void drawClear(const Path& /*devicePath*/) {}
    virtual void drawGradient(const Gradient&, bool /*radial*/, Point, double, Point, double, GradientOptions) {}
    virtual void drawBitmap(const Bitmap&, const Rect&) {}
    // One laid-out line in the box the metrics gave it (user space): the
    // model's width at the alignment's place, one line height high.
    virtual void drawTextLine(const std::string&, const Font&, const Color&, const Rect& /*lineBox*/,
                              TextAlignment) {}
    virtual void stateRestored() {}
    // Above 0 while a call makes calls of its own.
    int nested_ = 0;

private:
    void clipBoundsTo(const Path& devicePath);

    double scale_;
    GraphicsState state_;
    std::vector<GraphicsState> saved_;
    // Per open transparency layer: the depth of saved_ at its begin.
    std::vector<size_t> layers_;
    Path path_;
};

// Keeps every call with the transform and clip in force.
class RecordingContext : public Context {
public:
    using Call = Context::Call;
    struct Entry {
        Call kind;
        CallArgs args;
        AffineTransform ctm;
        std::optional<Rect> clipBounds;
        // The shadow in force (for fills and strokes).
        std::optional<Shadow> shadow;
    };
    explicit RecordingContext(double scale = 1) : Context(scale) {}
    const std::vector<Entry>& entries() const { return entries_; }
    // The calls in order on another context (its own transform first).
    void replay(Context& target) const;
    void clear() { entries_.clear(); }
    static const char* nameOf(Call call);

protected:
    void willCall(Call call, const CallArgs& args) override;

private:
    std::vector<Entry> entries_;
};

// A Cairo ARGB32 image surface in pixels; user space is in points.
class BitmapContext : public Context {
public:
    // None (with a log line) for an empty size or one above the pixel cap,
    // before anything is allocated.
    static std::unique_ptr<BitmapContext> make(uint32_t pixelWidth, uint32_t pixelHeight, double scale,
                                               bool opaque);
    ~BitmapContext() override;
    uint32_t pixelWidth() const { return width_; }
    uint32_t pixelHeight() const { return height_; }
    Bitmap makeImage() const;

    struct Impl;
    // Public for make(); use make().
    BitmapContext(uint32_t w, uint32_t h, double scale, std::unique_ptr<Impl> impl);

protected:
    void drawFill(const Path&, FillRule) override;
    void drawStroke(const Path&) override;
    void applyClip(const Path&, FillRule) override;
    void drawClear(const Path&) override;
    void drawGradient(const Gradient&, bool radial, Point, double, Point, double, GradientOptions) override;
    void drawBitmap(const Bitmap&, const Rect&) override;
    void drawTextLine(const std::string&, const Font&, const Color&, const Rect&, TextAlignment) override;
    void willCall(Call call, const CallArgs& args) override;

private:
    enum class ShadowOf { fill, stroke, paint };
    // Casts `shadow` of what `shape` puts on a Cairo context (a path to
    // fill or stroke, or a source to paint) onto the surface under the
    // clip, faded by `alpha`.
    void castShadow(const Shadow& shadow, double alpha, ShadowOf kind, const std::function<void(cairo_t*)>& shape);
    // Fills or strokes what `shape` sets up in the colour, its shadow first.
    void drawShape(ShadowOf kind, const Color& color, const std::function<void(cairo_t*)>& shape);

    uint32_t width_;
    uint32_t height_;
    std::unique_ptr<Impl> impl_;
};

// PNG bytes (Cairo's stream writer); empty for an empty bitmap.
fw::Data encodePNG(const Bitmap& bitmap);
// Atomically, 0600; the old file stays when anything fails.
bool writePNG(const Bitmap& bitmap, const std::string& path);

} // namespace fw::cg
