#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <mutex>

#include <cstring>

#include "fw_graphics.h"
#include "fw_log.h"

namespace fw::cg {

struct BitmapContext::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Impl()
    {
        if (cr) {
            cairo_destroy(cr);
        }
        if (surface) {
            cairo_surface_destroy(surface);
        }
    }
};

std::unique_ptr<BitmapContext> BitmapContext::make(uint32_t pixelWidth, uint32_t pixelHeight, double scale,
                                                   bool opaque)
{
    if (pixelWidth == 0 || pixelHeight == 0 ||
        static_cast<uint64_t>(pixelWidth) * pixelHeight > kMaxBitmapPixels || pixelWidth > 32767 ||
        pixelHeight > 32767) {
        SystemLog("bitmap context of %u x %u pixels refused (empty or above %llu pixels)", pixelWidth, pixelHeight,
                  static_cast<unsigned long long>(kMaxBitmapPixels));
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
    if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) {
        SystemLog("bitmap context of %u x %u pixels: %s", pixelWidth, pixelHeight,
                  cairo_status_to_string(cairo_surface_status(impl->surface)));
        return nullptr;
    }
    impl->cr = cairo_create(impl->surface);
    if (opaque) {
        cairo_set_source_rgb(impl->cr, 0, 0, 0);
        cairo_paint(impl->cr);
    }
    return std::make_unique<BitmapContext>(pixelWidth, pixelHeight, scale, std::move(impl));
}

BitmapContext::BitmapContext(uint32_t w, uint32_t h, double scale, std::unique_ptr<Impl> impl)
    : Context(scale), width_(w), height_(h), impl_(std::move(impl))
{
}

BitmapContext::~BitmapContext() = default;

Bitmap BitmapContext::makeImage() const
{
    cairo_surface_flush(impl_->surface);
    int stride = cairo_image_surface_get_stride(impl_->surface);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    std::vector<uint8_t> pixels(data, data + static_cast<size_t>(stride) * height_);
    return Bitmap::fromARGB32(width_, height_, static_cast<uint32_t>(stride), std::move(pixels)).value_or(Bitmap{});
}

namespace {
void setMatrix(cairo_t* cr, const AffineTransform& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_set_matrix(cr, &m);
}

void appendDevicePath(cairo_t* cr, const Path& path)
{
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    for (const PathElement& e : path.elements()) {
        switch (e.kind) {
        case PathElement::Kind::moveTo:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::lineTo:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::curveTo:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case PathElement::Kind::close:
            cairo_close_path(cr);
            break;
        }
    }
}

void setSource(cairo_t* cr, const Color& c, double alpha)
{
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

cairo_fill_rule_t cairoRule(FillRule rule)
{
    return rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

cairo_filter_t cairoFilter(InterpolationQuality q)
{
    switch (q) {
    case InterpolationQuality::none:
        return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::low:
        return CAIRO_FILTER_FAST;
    case InterpolationQuality::medium:
        return CAIRO_FILTER_GOOD;
    case InterpolationQuality::high:
        return CAIRO_FILTER_BEST;
    }
    return CAIRO_FILTER_GOOD;
}

} // namespace

void BitmapContext::willCall(Call call, const CallArgs& args)
{
    if (call == Call::saveGState) {
        cairo_save(impl_->cr);
    } else if (call == Call::restoreGState) {
        cairo_restore(impl_->cr);
    } else if (call == Call::beginTransparencyLayer) {
        cairo_save(impl_->cr);
        cairo_push_group(impl_->cr);
    } else if (call == Call::endTransparencyLayer) {
        cairo_pop_group_to_source(impl_->cr);
        cairo_paint_with_alpha(impl_->cr, args.numbers[0]);
        cairo_restore(impl_->cr);
    }
}

void BitmapContext::drawFill(const Path& devicePath, FillRule rule)
{
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    cairo_set_fill_rule(cr, cairoRule(rule));
    if (state().shadow && state().shadow->color.alpha > 0) {
        appendDevicePath(cr, devicePath.transformed(AffineTransform::makeTranslation(
                                 state().shadow->offset.width * scale(), state().shadow->offset.height * scale())));
        setSource(cr, state().shadow->color, state().alpha);
        cairo_fill(cr);
    }
    appendDevicePath(cr, devicePath);
    setSource(cr, state().fillColor, state().alpha);
    cairo_fill(cr);
    cairo_restore(cr);
}

void BitmapContext::drawStroke(const Path& devicePath)
{
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    static const cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    cairo_set_line_cap(cr, kCaps[static_cast<int>(state().lineCap)]);
    cairo_set_line_join(cr, kJoins[static_cast<int>(state().lineJoin)]);
    auto stroke = [&](const Path& path, const Color& c) {
        appendDevicePath(cr, path);
        // The width is in user space: stroke under the transform.
        setMatrix(cr, state().ctm);
        cairo_set_line_width(cr, state().lineWidth);
        setSource(cr, c, state().alpha);
        cairo_stroke(cr);
    };
    if (state().shadow && state().shadow->color.alpha > 0) {
        stroke(devicePath.transformed(AffineTransform::makeTranslation(state().shadow->offset.width * scale(),
                                                                       state().shadow->offset.height * scale())),
               state().shadow->color);
    }
    stroke(devicePath, state().strokeColor);
    cairo_restore(cr);
}

void BitmapContext::applyClip(const Path& devicePath, FillRule rule)
{
    cairo_t* cr = impl_->cr;
    appendDevicePath(cr, devicePath);
    cairo_set_fill_rule(cr, cairoRule(rule));
    cairo_clip(cr);
}

void BitmapContext::drawClear(const Path& devicePath)
{
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    appendDevicePath(cr, devicePath);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

void BitmapContext::drawGradient(const Gradient& gradient, bool radial, Point p0, double r0, Point p1, double r1,
                                 GradientOptions options)
{
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* pattern = radial ? cairo_pattern_create_radial(p0.x, p0.y, r0, p1.x, p1.y, r1)
                                      : cairo_pattern_create_linear(p0.x, p0.y, p1.x, p1.y);
    for (size_t i = 0; i < gradient.colors.size() && i < gradient.locations.size(); ++i) {
        const Color& c = gradient.colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, gradient.locations[i], c.red, c.green, c.blue, c.alpha);
    }
    bool extend = options.beforeStart || options.afterEnd;
    cairo_pattern_set_extend(pattern, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr);
    setMatrix(cr, state().ctm);
    if (extend && !(options.beforeStart && options.afterEnd) && !radial) {
        // One side only: the half plane on that side of the other end.
        double dx = p1.x - p0.x, dy = p1.y - p0.y;
        double big = 1e6;
        Point from = options.afterEnd ? p0 : p1;
        double sx = options.afterEnd ? dx : -dx, sy = options.afterEnd ? dy : -dy;
        double nx = -sy, ny = sx;
        cairo_move_to(cr, from.x + nx * big, from.y + ny * big);
        cairo_line_to(cr, from.x + nx * big + sx * big, from.y + ny * big + sy * big);
        cairo_line_to(cr, from.x - nx * big + sx * big, from.y - ny * big + sy * big);
        cairo_line_to(cr, from.x - nx * big, from.y - ny * big);
        cairo_close_path(cr);
        cairo_clip(cr);
    }
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, state().alpha);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

void BitmapContext::drawBitmap(const Bitmap& bitmap, const Rect& rect)
{
    cairo_t* cr = impl_->cr;
    Rect r = rect.standardized();
    if (r.isEmpty()) {
        return;
    }
    // Cairo only reads these pixels.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(bitmap.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.width()),
        static_cast<int>(bitmap.height()), static_cast<int>(bitmap.stride()));
    cairo_save(cr);
    setMatrix(cr, state().ctm);
    // The first row at the maximum y.
    cairo_translate(cr, r.minX(), r.maxY());
    cairo_scale(cr, r.width() / bitmap.width(), -r.height() / bitmap.height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), cairoFilter(state().interpolation));
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, bitmap.width(), bitmap.height());
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, state().alpha);
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

namespace {
// Whether fontconfig answers the exact family; text is drawn only in
// DejaVu Sans, so layout and pictures never depend on other fonts.
bool familyAvailable(const char* family)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool same = false;
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch) {
        same = std::string(reinterpret_cast<const char*>(found)) == family;
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return same;
}

bool fontsReady()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        ready = familyAvailable("DejaVu Sans");
        if (!ready) {
            SystemLog("DejaVu Sans is not installed: text is not drawn");
        }
        // The font caches go with the process, so leak checks see none.
        std::atexit([] {
            cairo_debug_reset_static_data();
            FcFini();
        });
    });
    return ready;
}
} // namespace

void BitmapContext::drawTextLine(const std::string& text, const Font& font, const Color& color, const Rect& box,
                                 TextAlignment alignment)
{
    if (!fontsReady()) {
        return;
    }
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    setMatrix(cr, state().ctm);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.pointSize);
    // Advances as the font gives them, not rounded to pixels, so a line
    // measures the same at every scale.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr, text.c_str(), &te);
    // The layout came from the metrics model, not from these glyphs: a line
    // the font sets wider than its box is narrowed to it, a narrower one
    // sits in it by the alignment. Either way nothing runs past the box.
    double natural = te.x_advance;
    double x = box.minX();
    double squeeze = 1;
    if (natural > box.width() && natural > 0) {
        squeeze = box.width() / natural;
    } else if (alignment == TextAlignment::center) {
        x += (box.width() - natural) / 2;
    } else if (alignment == TextAlignment::right) {
        x += box.width() - natural;
    }
    // The font's ascent and descent centred in the line box.
    double baseline = box.minY() + (box.height() - (fe.ascent + fe.descent)) / 2 + fe.ascent;
    cairo_translate(cr, x, baseline);
    cairo_scale(cr, squeeze, 1);
    setSource(cr, color, state().alpha);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

} // namespace fw::cg
