/*
 * Draws view trees into bitmap contexts, taking animated presentation values in place of model
 * values where there are any. drawView paints one view from its shadow up to its border and calls
 * itself for the subviews in between. Content that belongs to a class of view comes from a look:
 * addLook stores it in a registry shared under a mutex, and lookFor finds the most derived match
 * and remembers it by type. The render functions size a context, draw the roots into it and return
 * the image; renderWindows adds the visible alerts above all windows.
 */
#include <cmath>
#include <map>
#include <mutex>
#include <typeindex>

#include "control_looks.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_renderer.h"
#include "text_drawing.h"

namespace fw::cg {

using fw::ui::ContentMode;
using fw::ui::View;

namespace {

// Lets looks be ranked without naming their classes: catches, given another entry's thrower, tells
// whether that entry's class derives from its own.
struct LookEntry {
    std::function<bool(const View&)> matches;
    std::function<void()> thrower;
    std::function<bool(const std::function<void()>&)> catches;
    ScreenRenderer::Look look;
};

struct LookRegistry {
    std::mutex mutex;
    std::vector<LookEntry> entries;
    // Keyed by a view's exact dynamic type. The values are indexes into entries, and a type
    // without a look is remembered as well, so its search is not repeated.
    std::map<std::type_index, int> chosen; // -1: none
};

// Created on first use, so looks can be registered while other files' statics are being
// initialised, and never destroyed, so it outlasts every static.
LookRegistry& looks()
{
    static LookRegistry* registry = new LookRegistry;
    return *registry;
}

void registerBuiltInLooks();

const ScreenRenderer::Look* lookFor(const View& view)
{
    // Must come before the lock: registering goes through addLook, which takes the same
    // non-recursive mutex.
    registerBuiltInLooks();
    LookRegistry& r = looks();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.chosen.find(typeid(view));
    if (found == r.chosen.end()) {
        // Registration order does not matter along one line of inheritance: a derived entry
        // replaces its base when it comes later, and a base cannot replace a derived entry that
        // came first. Between unrelated matches the earlier one stays.
        int best = -1;
        for (size_t i = 0; i < r.entries.size(); ++i) {
            if (!r.entries[i].matches(view)) {
                continue;
            }
            // A class derived from the best so far is the better look.
            if (best < 0 || r.entries[static_cast<size_t>(best)].catches(r.entries[i].thrower)) {
                best = static_cast<int>(i);
            }
        }
        found = r.chosen.emplace(typeid(view), best).first;
    }
    return found->second < 0 ? nullptr : &r.entries[static_cast<size_t>(found->second)].look;
}

// The animated value is used only if there is one and it holds exactly type T; otherwise the model
// value stands.
template <class T>
T presented(const View& view, const char* keyPath, T model)
{
    if (std::optional<fw::ui::AnimationValue> v = view.layer()->presentationValue(keyPath)) {
        if (const T* t = std::get_if<T>(&*v)) {
            return *t;
        }
    }
    return model;
}

Path roundedBounds(const Rect& bounds, double radius)
{
    Path p;
    if (radius > 0) {
        p.addRoundedRect(bounds, radius);
    } else {
        p.addRect(bounds);
    }
    return p;
}

// A 200 x 100 image in 100 x 100 bounds: aspect fit scales by 0.5 to 100 x 50, centred at y 25;
// aspect fill scales by 1, so the image runs 50 points past each side. An image without a size
// gets the whole bounds.
Rect rectForContent(ContentMode mode, const Rect& bounds, const Size& image)
{
    double w = image.width, h = image.height;
    if (w <= 0 || h <= 0) {
        return bounds;
    }
    switch (mode) {
    case ContentMode::scaleToFill:
    case ContentMode::redraw:
        return bounds;
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
        double sx = bounds.width() / w, sy = bounds.height() / h;
        double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        return Rect::make(bounds.midX() - w * s / 2, bounds.midY() - h * s / 2, w * s, h * s);
    }
    default:
        break;
    }
    // The remaining modes keep the image's own size. It starts centred on both axes, and each case
    // moves only the axes it names, so plain centring needs no case.
    double x = bounds.midX() - w / 2, y = bounds.midY() - h / 2;
    switch (mode) {
    case ContentMode::top: y = bounds.minY(); break;
    case ContentMode::bottom: y = bounds.maxY() - h; break;
    case ContentMode::left: x = bounds.minX(); break;
    case ContentMode::right: x = bounds.maxX() - w; break;
    case ContentMode::topLeft: x = bounds.minX(), y = bounds.minY(); break;
    case ContentMode::topRight: x = bounds.maxX() - w, y = bounds.minY(); break;
    case ContentMode::bottomLeft: x = bounds.minX(), y = bounds.maxY() - h; break;
    case ContentMode::bottomRight: x = bounds.maxX() - w, y = bounds.maxY() - h; break;
    default: break;
    }
    return Rect::make(x, y, w, h);
}

// The layer's shadow without its shape (the shadow path, else the rounded
// bounds), blurred by the shadow radius: the shape is filled far outside
// the picture and its shadow thrown back onto its place, so a clear layer
// shows the whole shadow beneath it.
void drawLayerShadow(Context& ctx, const fw::ui::Layer& layer, const Rect& local)
{
    const AffineTransform ctm = ctx.getCTM();
    // Device pixels per point along the view's x axis. The negated test also turns away a NaN from
    // a broken transform.
    const double step = std::hypot(ctm.a, ctm.b);
    if (!(step > 0)) {
        return;
    }
    // Along the view's x axis, far enough that no pixel of the shape lands
    // in a picture of any allowed size.
    const double away = 1e5 / step;
    // A context's shadow offset is in device points: the layer's offset
    // and the way back, through the transform.
    const double ux = layer.shadowOffset().width + away, uy = layer.shadowOffset().height;
    // At scale 2 without rotation, step is 2 and away is 50000 points. A layer offset of (0, 3)
    // becomes (50000, 3), which brings the shadow of a shape drawn 50000 points to the left back
    // to its place, 3 points down.
    const Size offset{(ctm.a * ux + ctm.c * uy) / ctx.scale(), (ctm.b * ux + ctm.d * uy) / ctx.scale()};
    const Color color = layer.shadowColor().withAlpha(layer.shadowColor().alpha * layer.shadowOpacity());
    ctx.saveGState();
    ctx.setShadow(Shadow{offset, layer.shadowRadius(), color});
    ctx.translate(-away, 0);
    ctx.addPath(layer.shadowPath() ? *layer.shadowPath() : roundedBounds(local, layer.cornerRadius()));
    // The fill itself is never seen; it is opaque so that the strength of the shadow depends on
    // the shadow colour alone.
    ctx.setFillColor(Color::blackColor());
    ctx.fillPath();
    // Drops the shadow and the shift, which would otherwise carry over to the background drawn
    // next.
    ctx.restoreGState();
}

TextAlignment alignmentOf(fw::ui::TextAlignment a)
{
    switch (a) {
    case fw::ui::TextAlignment::center: return TextAlignment::center;
    case fw::ui::TextAlignment::right: return TextAlignment::right;
    default: return TextAlignment::left;
    }
}

void drawLabel(const fw::ui::Label& label, Context& ctx, const Rect& bounds)
{
    if (label.text().empty()) {
        return;
    }
    // Attributed text is handed over whole, so the highlight, disabled and shadow handling below
    // applies to plain text only.
    if (label.attributedText()) {
        fw::ui::detail::drawAttributedText(*label.attributedText(), label, ctx, bounds);
        return;
    }
    Color color = label.isHighlighted() && label.highlightedTextColor() ? *label.highlightedTextColor()
                                                                         : label.textColor();
    if (!label.isEnabled()) {
        color = color.withAlpha(color.alpha * 0.5);
    }
    const Rect textRect = label.textRectForBounds(bounds, label.numberOfLines());
    // Drawn first, so that the text covers its own shadow where they overlap.
    if (const std::optional<Color>& shadow = label.shadowColor()) {
        const Size off = label.shadowOffset();
        ctx.drawText(label.text(), label.displayedFont(), *shadow, textRect.offsetBy(off.width, off.height),
                     alignmentOf(label.textAlignment()), label.lineBreakMode());
    }
    ctx.drawText(label.text(), label.displayedFont(), color, textRect, alignmentOf(label.textAlignment()),
                 label.lineBreakMode());
}

void drawImageView(const fw::ui::ImageView& view, Context& ctx, const Rect& bounds)
{
    std::optional<fw::ui::Image> image = view.displayedImage();
    if (!image || !image->isDecodable()) {
        return;
    }
    ctx.saveGState();
    // Aspect fill and the unscaled modes can give a rectangle larger than the bounds.
    ctx.clipToRect(bounds);
    image->drawInRect(rectForContent(view.contentMode(), bounds, image->size()));
    ctx.restoreGState();
}

// Runs its body once, at the first lookup, although lookFor calls it every time. Window gets a
// look that draws nothing.
void registerBuiltInLooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ScreenRenderer::registerLook<fw::ui::Label>(drawLabel);
        ScreenRenderer::registerLook<fw::ui::ImageView>(drawImageView);
        ScreenRenderer::registerLook<fw::ui::Window>([](const fw::ui::Window&, Context&, const Rect&) {});
        registerControlLooks();
    });
}

} // namespace

void ScreenRenderer::addLook(std::function<bool(const View&)> matches, std::function<void()> thrower,
                             std::function<bool(const std::function<void()>&)> catches, Look look)
{
    LookRegistry& r = looks();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back({std::move(matches), std::move(thrower), std::move(catches), std::move(look)});
    // A new look may suit an already resolved type better, so every remembered choice is dropped
    // and searched again.
    r.chosen.clear();
}

// The order of painting is the stacking order: shadow, background, layer contents, recorded
// drawing, look, subviews, border. Each saveGState is matched by a restore, so a view leaves the
// context's state as it found it for its siblings.
void ScreenRenderer::drawView(View& view, Context& ctx)
{
    double alpha = presented(view, "opacity", view.alpha());
    // Returning here skips the subviews too.
    if (view.isHidden() || alpha <= 0.01) {
        return;
    }
    const auto& layer = *view.layer();
    Rect bounds = presented(view, "bounds", view.bounds());
    Point position = presented(view, "position", view.center());
    AffineTransform transform = presented(view, "transform", view.transform());
    // A scale animated on its own key path shows on top of the transform.
    double sx = std::hypot(transform.a, transform.b), sy = std::hypot(transform.c, transform.d);
    double both = presented(view, "transform.scale", sx);
    double shownX = presented(view, "transform.scale.x", sx), shownY = presented(view, "transform.scale.y", sy);
    // A uniform scale that differs from the model overrides the separate axes and keeps their
    // proportion: with sx 2, sy 1 and an animated 3, x shows 3 and y shows 1.5. The small
    // tolerance absorbs rounding from hypot.
    if (std::fabs(both - sx) > 1e-9) {
        shownX = both;
        shownY = sy > 0 ? both * sy / sx : both;
    }
    // The correction is a ratio to the current scale, so an axis collapsed to 0 leaves the
    // transform as it is.
    if (sx > 0 && sy > 0 && (std::fabs(shownX - sx) > 1e-9 || std::fabs(shownY - sy) > 1e-9)) {
        transform = fw::ui::scale(transform, shownX / sx, shownY / sy);
    }
    double w = bounds.width(), h = bounds.height();
    Rect local = Rect::make(0, 0, w, h);

    ctx.saveGState();
    // The origin moves to the centre, the transform turns and scales about it, and half the size
    // leads back to the top left corner. An untransformed 100 x 50 view centred at (60, 40) starts
    // at (10, 15).
    ctx.translate(position.x, position.y);
    ctx.concatCTM(transform);
    ctx.translate(-w / 2, -h / 2);
    // Below full opacity the view and its subviews composite as one
    // picture, so overlapping children do not show through each other.
    bool group = alpha < 1;
    // Multiplied into the alpha already in force rather than replacing it.
    ctx.setAlpha(ctx.state().alpha * alpha);
    if (group) {
        ctx.beginTransparencyLayer();
    }

    // Comes before any clipping, so clipsToBounds does not cut off the view's own shadow.
    if (layer.shadowOpacity() > 0) {
        drawLayerShadow(ctx, layer, local);
    }
    std::optional<Color> background = view.backgroundColor();
    // Read without presented() because the model value is optional: a view with no background can
    // still show an animated one.
    if (std::optional<fw::ui::AnimationValue> v = layer.presentationValue("backgroundColor")) {
        if (const Color* c = std::get_if<Color>(&*v)) {
            background = *c;
        }
    }
    if (background && background->alpha > 0) {
        ctx.addPath(roundedBounds(local, layer.cornerRadius()));
        ctx.setFillColor(*background);
        ctx.fillPath();
    }
    // drawInRect is given no context, here or in drawImageView, so ctx has to be made the current
    // one before either runs.
    fw::ui::ContextScope scope(ctx);
    if (layer.contents()) {
        layer.contents()->drawInRect(local);
    }
    // Comes before drawing() is read, so that a view needing display replays its new recording.
    view.displayIfNeeded();
    if (std::shared_ptr<const RecordingContext> drawing = view.drawing(); drawing && !drawing->entries().empty()) {
        ctx.saveGState();
        // The clip is set in local coordinates before the shift. Recorded content uses bounds
        // coordinates: with a bounds origin of (0, 100), what was drawn at y 100 appears at the
        // top edge.
        ctx.clipToRect(local);
        ctx.translate(-bounds.minX(), -bounds.minY());
        drawing->replay(ctx);
        ctx.restoreGState();
    }
    if (const Look* look = lookFor(view)) {
        // No clip is set here, so a look that may draw past the bounds has to clip itself, as
        // drawImageView does.
        ctx.saveGState();
        ctx.translate(-bounds.minX(), -bounds.minY());
        (*look)(view, ctx, bounds);
        ctx.restoreGState();
    }
    // Saved separately so that the clip and the scroll shift end before the border is drawn.
    ctx.saveGState();
    if (view.clipsToBounds()) {
        ctx.addPath(roundedBounds(local, layer.cornerRadius()));
        ctx.clip();
    }
    ctx.translate(-bounds.minX(), -bounds.minY());
    // The copy keeps the walk valid if drawing a subview changes the list.
    for (const auto& sub : std::vector<std::shared_ptr<View>>(view.subviews())) {
        drawView(*sub, ctx);
    }
    ctx.restoreGState();
    if (layer.borderWidth() > 0) {
        // A stroke is centred on its path, so the path moves in by half the width to keep the
        // border inside the bounds. With width 4 and radius 10 the path has inset 2 and radius 8,
        // and the outer edge keeps radius 10.
        double inset = layer.borderWidth() / 2;
        ctx.addPath(roundedBounds(local.insetBy(inset, inset), std::max(0.0, layer.cornerRadius() - inset)));
        ctx.setStrokeColor(layer.borderColor());
        ctx.setLineWidth(layer.borderWidth());
        ctx.strokePath();
    }
    if (group) {
        // The group has to be closed before the state saved ahead of it is restored.
        ctx.endTransparencyLayer();
    }
    ctx.restoreGState();
}

void ScreenRenderer::drawAlert(const fw::ui::AlertView& alert, Context& ctx, const Rect& screen)
{
    // Dimmed screen, then a rounded panel in the middle with the title,
    // the message, the fields and a row of buttons.
    fw::ui::Font titleFont = fw::ui::Font::boldSystemFont(17);
    fw::ui::Font font = fw::ui::Font::systemFont(13);
    // At most 270 points wide, with at least 10 points left on each side of a narrower screen.
    double width = std::min(270.0, screen.width() - 20);
    double inner = width - 32;
    auto& metrics = fw::ui::TextMetrics::shared();
    auto titleLines = metrics.lines(alert.title(), titleFont, inner, 0, LineBreakMode::wordWrap);
    auto messageLines = metrics.lines(alert.message(), font, inner, 0, LineBreakMode::wordWrap);
    // An empty text takes no height, whatever lines() returns for it.
    double titleH = alert.title().empty() ? 0 : titleLines.size() * titleFont.lineHeight();
    double messageH = alert.message().empty() ? 0 : messageLines.size() * font.lineHeight();
    size_t fields = alert.alertViewStyle() == fw::ui::AlertViewStyle::defaultStyle           ? 0
                    : alert.alertViewStyle() == fw::ui::AlertViewStyle::loginAndPasswordInput ? 2
                                                                                                : 1;
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // number.
    size_t buttons = static_cast<size_t>(std::max<int64_t>(0, alert.numberOfButtons()));
    double buttonH = 44;
    // The sum must match the steps y takes below, or the contents will not fit the panel. A title
    // 20 points high with one button and nothing else gives 20 + 20 + 4 + 0 + 12 + 0 + 44 = 100.
    double height = 20 + titleH + 4 + messageH + 12 + fields * 30 + (buttons > 0 ? buttonH : 0);
    Rect panel = Rect::make(screen.midX() - width / 2, screen.midY() - height / 2, width, height);

    ctx.saveGState();
    ctx.setFillColor(Color::colorWithWhite(0, 0.4));
    ctx.fillRect(screen);
    Path p;
    p.addRoundedRect(panel, 12);
    ctx.addPath(p);
    ctx.setFillColor(Color::colorWithWhite(0.97, 1));
    ctx.fillPath();
    double y = panel.minY() + 20;
    ctx.drawText(alert.title(), titleFont, Color::blackColor(), Rect::make(panel.minX() + 16, y, inner, titleH),
                 TextAlignment::center, LineBreakMode::wordWrap);
    y += titleH + 4;
    ctx.drawText(alert.message(), font, Color::blackColor(), Rect::make(panel.minX() + 16, y, inner, messageH),
                 TextAlignment::center, LineBreakMode::wordWrap);
    y += messageH + 12;
    for (size_t i = 0; i < fields; ++i) {
        // Each field is 24 points high in a step of 30, which leaves a gap of 6.
        Rect field = Rect::make(panel.minX() + 16, y, inner, 24);
        ctx.setFillColor(Color::whiteColor());
        ctx.fillRect(field);
        ctx.setStrokeColor(Color::colorWithWhite(0.7, 1));
        ctx.setLineWidth(0.5);
        ctx.strokeRect(field);
        auto tf = alert.textFieldAtIndex(i);
        std::string shown = tf->displayedText();
        bool placeholder = shown.empty();
        ctx.drawText(placeholder ? tf->placeholder() : shown, font,
                     placeholder ? Color::colorWithWhite(0.6, 1) : Color::blackColor(), field.insetBy(6, 4),
                     TextAlignment::left, LineBreakMode::tailTruncation);
        y += 30;
    }
    if (buttons > 0) {
        ctx.setFillColor(Color::colorWithWhite(0.8, 1));
        ctx.fillRect(Rect::make(panel.minX(), y, width, 0.5));
        // The buttons share the width equally, with a thin line before each one but the first.
        double bw = width / static_cast<double>(buttons);
        for (size_t i = 0; i < buttons; ++i) {
            if (i > 0) {
                ctx.fillRect(Rect::make(panel.minX() + bw * i, y, 0.5, buttonH));
            }
            bool cancel = static_cast<int64_t>(i) == alert.cancelButtonIndex();
            ctx.drawText(alert.buttonTitleAtIndex(static_cast<int64_t>(i)).value_or(""),
                         cancel ? fw::ui::Font::boldSystemFont(17) : fw::ui::Font::systemFont(17),
                         Color::colorWithRed(0, 0.48, 1, 1), Rect::make(panel.minX() + bw * i, y + 12, bw, 21),
                         TextAlignment::center, LineBreakMode::tailTruncation);
        }
    }
    ctx.restoreGState();
}

namespace {
std::unique_ptr<BitmapContext> contextFor(const Size& size, double scale)
{
    // A scale of zero or less stands for the main screen's own.
    double s = scale > 0 ? scale : fw::ui::Screen::main().scale();
    // Rounded up so that a partly covered pixel is kept: 10.5 points at scale 1 need 11 pixels.
    double w = std::ceil(size.width * s), h = std::ceil(size.height * s);
    // Written as a negation so that NaN sizes are refused too. The check has to come before the
    // casts to uint32_t, which need values in range.
    if (!(w >= 1 && h >= 1 && w * h <= static_cast<double>(kMaxBitmapPixels))) {
        SystemLog("render of %g x %g points at scale %g refused", size.width, size.height, s);
        return nullptr;
    }
    return BitmapContext::make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), s, false);
}
} // namespace

std::optional<Bitmap> ScreenRenderer::renderView(View& view, double scale)
{
    Rect b = view.bounds();
    auto ctx = contextFor(b.size, scale);
    if (!ctx) {
        return std::nullopt;
    }
    // The view at its own origin, untransformed by its own place.
    ctx->translate(b.width() / 2 - view.center().x, b.height() / 2 - view.center().y);
    drawView(view, *ctx);
    return ctx->makeImage();
}

std::optional<Bitmap> ScreenRenderer::render(const fw::ui::Window& window, double scale)
{
    // The window must be owned by a shared_ptr for shared_from_this to work. The const is cast
    // away because drawView takes a mutable view.
    return renderWindows({std::const_pointer_cast<fw::ui::Window>(
                             std::static_pointer_cast<const fw::ui::Window>(window.shared_from_this()))},
                         scale);
}

// The picture has the size of the main screen, whatever the windows measure. Windows are painted
// in list order, so later ones cover earlier ones. A refused size gives nullopt.
std::optional<Bitmap> ScreenRenderer::renderWindows(const std::vector<std::shared_ptr<fw::ui::Window>>& windows,
                                                    double scale)
{
    Rect screen = fw::ui::Screen::main().bounds();
    auto ctx = contextFor(screen.size, scale);
    if (!ctx) {
        return std::nullopt;
    }
    for (const auto& w : windows) {
        drawView(*w, *ctx);
    }
    for (const auto& alert : fw::ui::AlertRegistry::shared().visibleAlerts()) {
        drawAlert(*alert, *ctx, screen);
    }
    return ctx->makeImage();
}

std::optional<Bitmap> ScreenRenderer::renderScreen(double scale)
{
    return renderWindows(fw::ui::Application::sharedApplication()->windows(), scale);
}

} // namespace fw::cg
