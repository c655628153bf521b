#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fw_graphics.h"
#include "fw_log.h"
#include "fw_ui_text.h"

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
        cairo_pattern_t* picture = cairo_pop_group(impl_->cr);
        if (args.shadow) {
            castShadow(*args.shadow, args.numbers[0], ShadowOf::paint, [&](cairo_t* cr) {
                cairo_identity_matrix(cr);
                cairo_set_source(cr, picture);
            });
        }
        cairo_set_source(impl_->cr, picture);
        cairo_paint_with_alpha(impl_->cr, args.numbers[0]);
        cairo_pattern_destroy(picture);
        cairo_restore(impl_->cr);
    }
}

namespace {
// Three passes of a box blur of half-width `r` over each row and then each
// column of an A8 surface, which approach a gaussian of variance r(r + 1);
// integer sums, so the same mask always blurs to the same bytes. Outside
// the surface counts as transparent.
void blurAlpha(cairo_surface_t* mask, int r)
{
    cairo_surface_flush(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const int span = 2 * r + 1;
    std::vector<uint32_t> in(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](unsigned char* first, int count, int step) {
        for (int i = 0; i < count; ++i) {
            in[static_cast<size_t>(i)] = first[i * step];
        }
        uint32_t sum = 0;
        for (int i = 0; i < std::min(r, count); ++i) {
            sum += in[static_cast<size_t>(i)];
        }
        for (int i = 0; i < count; ++i) {
            if (i + r < count) {
                sum += in[static_cast<size_t>(i + r)];
            }
            if (i - r - 1 >= 0) {
                sum -= in[static_cast<size_t>(i - r - 1)];
            }
            first[i * step] = static_cast<unsigned char>((sum + span / 2) / span);
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            pass(data + static_cast<ptrdiff_t>(y) * stride, w, 1);
        }
        for (int x = 0; x < w; ++x) {
            pass(data + x, h, stride);
        }
    }
    cairo_surface_mark_dirty(mask);
}

// The half-width of each box pass for a blur: three passes have the
// variance of a gaussian whose standard deviation is half the blur. Capped
// so that a huge blur costs no more than a large one.
int boxHalfWidth(double blurPixels)
{
    double sigma = std::max(0.0, blurPixels) / 2;
    return static_cast<int>(std::lround(std::min(64.0, (std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
}
} // namespace

void BitmapContext::castShadow(const Shadow& shadow, double alpha, ShadowOf kind,
                               const std::function<void(cairo_t*)>& shape)
{
    if (shadow.color.alpha <= 0 || alpha <= 0) {
        return;
    }
    cairo_t* cr = impl_->cr;
    const double ox = shadow.offset.width * scale(), oy = shadow.offset.height * scale();
    const int r = boxHalfWidth(shadow.blur * scale());
    const int reach = 3 * r;
    // Where the shape lies and where drawing can show, in device pixels.
    cairo_save(cr);
    shape(cr);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (kind == ShadowOf::fill) {
        cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    } else if (kind == ShadowOf::stroke) {
        cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    } else {
        cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    }
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
    }
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    // The pixels the shadow can reach on the surface...
    double left = std::max({*std::min_element(xs, xs + 4) + ox - reach, cx0, 0.0});
    double top = std::max({*std::min_element(ys, ys + 4) + oy - reach, cy0, 0.0});
    double right = std::min({*std::max_element(xs, xs + 4) + ox + reach, cx1, static_cast<double>(width_)});
    double bottom = std::min({*std::max_element(ys, ys + 4) + oy + reach, cy1, static_cast<double>(height_)});
    if (!(right > left && bottom > top)) {
        return;
    }
    // ...and around them the shape's pixels that blur into them.
    const int mx = static_cast<int>(std::floor(left)) - reach, my = static_cast<int>(std::floor(top)) - reach;
    const int mw = static_cast<int>(std::ceil(right)) + reach - mx, mh = static_cast<int>(std::ceil(bottom)) + reach - my;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    // The shape drawn moved by the offset: a device point lands on the
    // mask's pixel at that point plus the offset, less the mask's origin.
    cairo_surface_set_device_offset(mask, ox - mx, oy - my);
    cairo_t* m = cairo_create(mask);
    shape(m);
    if (kind == ShadowOf::fill) {
        cairo_fill(m);
    } else if (kind == ShadowOf::stroke) {
        cairo_stroke(m);
    } else {
        cairo_paint(m);
    }
    cairo_destroy(m);
    cairo_surface_set_device_offset(mask, 0, 0);
    if (r > 0) {
        blurAlpha(mask, r);
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    setSource(cr, shadow.color, alpha);
    cairo_mask_surface(cr, mask, mx, my);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

void BitmapContext::drawShape(ShadowOf kind, const Color& color, const std::function<void(cairo_t*)>& shape)
{
    if (state().shadow) {
        castShadow(*state().shadow, state().alpha, kind, shape);
    }
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    shape(cr);
    setSource(cr, color, state().alpha);
    if (kind == ShadowOf::fill) {
        cairo_fill(cr);
    } else {
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void BitmapContext::drawFill(const Path& devicePath, FillRule rule)
{
    drawShape(ShadowOf::fill, state().fillColor, [&](cairo_t* cr) {
        appendDevicePath(cr, devicePath);
        cairo_set_fill_rule(cr, cairoRule(rule));
        setSource(cr, state().fillColor, 1);
    });
}

void BitmapContext::drawStroke(const Path& devicePath)
{
    static const cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    drawShape(ShadowOf::stroke, state().strokeColor, [&](cairo_t* cr) {
        appendDevicePath(cr, devicePath);
        // The width is in user space: stroke under the transform.
        setMatrix(cr, state().ctm);
        cairo_set_line_cap(cr, kCaps[static_cast<int>(state().lineCap)]);
        cairo_set_line_join(cr, kJoins[static_cast<int>(state().lineJoin)]);
        cairo_set_line_width(cr, state().lineWidth);
        setSource(cr, state().strokeColor, 1);
    });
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
    if (extend && !(options.beforeStart && options.afterEnd) && radial) {
        // One side only. When the circles grow from start to end, before
        // the start is inside the start circle and after the end outside
        // the end circle; when they shrink, the other way round. The side
        // not asked for is clipped away.
        bool grows = r1 >= r0;
        bool outside = options.afterEnd ? grows : !grows;
        Point centre = options.afterEnd ? p0 : p1;
        double radius = options.afterEnd ? r0 : r1;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
        cairo_new_path(cr);
        if (outside) {
            cairo_rectangle(cr, x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2);
        }
        cairo_new_sub_path(cr);
        cairo_arc(cr, centre.x, centre.y, std::max(0.0, radius), 0, 2 * M_PI);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
    }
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
// Whether fontconfig answers the exact family, and for bold a face of its
// own rather than the regular one made heavier: text is drawn only in
// DejaVu Sans and DejaVu Sans Bold, so layout and pictures never depend on
// other fonts.
bool faceAvailable(bool bold)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    if (bold) {
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool same = false;
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch) {
        same = std::string(reinterpret_cast<const char*>(found)) == "DejaVu Sans";
    }
    if (same && bold) {
        int weight = 0;
        FcBool embolden = FcFalse;
        FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
        same = FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch && weight >= FC_WEIGHT_BOLD &&
               !embolden;
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return same;
}

bool fontsReady(bool bold)
{
    static bool ready[2] = {false, false};
    static std::once_flag once;
    std::call_once(once, [] {
        ready[0] = faceAvailable(false);
        ready[1] = ready[0] && faceAvailable(true);
        if (!ready[0]) {
            SystemLog("DejaVu Sans is not installed: text is not drawn");
        } else if (!ready[1]) {
            SystemLog("DejaVu Sans Bold is not installed: bold text is not drawn");
        }
        // The font caches go with the process, so leak checks see none.
        std::atexit([] {
            cairo_debug_reset_static_data();
            FcFini();
        });
    });
    return ready[bold ? 1 : 0];
}
} // namespace

void BitmapContext::drawTextLine(const std::string& text, const Font& font, const Color& color, const Rect& box,
                                 TextAlignment alignment)
{
    if (!fontsReady(font.bold)) {
        return;
    }
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    setMatrix(cr, state().ctm);
    // Bold is the font's own bold face, by Cairo's weight.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.pointSize);
    // Advances as the font gives them, not rounded to pixels, so a line
    // measures the same at every scale.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // The characters, each with the marks drawn on it, and their advances.
    struct Cluster {
        std::string text;
        double advance = 0;
    };
    std::vector<Cluster> clusters;
    double natural = 0;
    const fw::ui::TextMetrics& metrics = fw::ui::TextMetrics::shared();
    for (char32_t c : fw::ui::decodeUtf8(text)) {
        const std::string one = fw::ui::encodeUtf8(std::u32string(1, c));
        if (!clusters.empty() && metrics.advance(c, font) == 0) {
            clusters.back().text += one;
        } else {
            clusters.push_back({one, 0});
        }
    }
    for (Cluster& cluster : clusters) {
        cairo_text_extents_t te;
        cairo_text_extents(cr, cluster.text.c_str(), &te);
        cluster.advance = te.x_advance;
        natural += te.x_advance;
    }
    // The layout came from the metrics model, not from these glyphs. The
    // glyphs keep their shape, so every text shows in the one typeface: a
    // line the font sets wider than its box is drawn smaller, all of it
    // alike; a narrower one is spread to the box's ends (at its blanks, as
    // justified text is, else between its letters), so a run ends where the
    // next begins and an underline ends with its phrase. A single character
    // sits in its box by the alignment.
    const double scale = natural > box.width() && natural > 0 ? box.width() / natural : 1;
    double x = box.minX();
    double letterSpacing = 0;
    double wordSpacing = 0;
    const double spare = box.width() - natural * scale;
    const auto blanks = static_cast<double>(
        std::count_if(clusters.begin(), clusters.end(), [](const Cluster& c) { return c.text == " "; }));
    if (spare > 0 && blanks > 0) {
        wordSpacing = spare / blanks;
    } else if (spare > 0 && clusters.size() > 1) {
        letterSpacing = spare / static_cast<double>(clusters.size() - 1);
    } else if (spare > 0 && alignment == TextAlignment::center) {
        x += spare / 2;
    } else if (spare > 0 && alignment == TextAlignment::right) {
        x += spare;
    }
    cairo_set_font_size(cr, font.pointSize * scale);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // The font's ascent and descent centred in the line box.
    const double baseline = box.minY() + (box.height() - (fe.ascent + fe.descent)) / 2 + fe.ascent;
    setSource(cr, color, state().alpha);
    for (const Cluster& cluster : clusters) {
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, cluster.text.c_str());
        x += cluster.advance * scale + (cluster.text == " " ? wordSpacing : letterSpacing);
    }
    cairo_restore(cr);
}

} // namespace fw::cg
