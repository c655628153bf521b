/*
 * Keeps the graphics state and current path of a context and turns user-space calls into
 * device-space drawing. A call is first reported to willCall(), then changes state_, path_ or
 * saved_, or passes geometry to drawFill(), drawStroke(), applyClip() and their like, so the
 * report sees the state from before the change. Points go through state_.ctm as they enter path_,
 * and a later change of the matrix does not move them. saved_ is one stack for plain saves and
 * transparency layers, with layers_ noting the depth at which a layer began. path_ is not part of
 * the saved state.
 */
#include <cmath>

#include "fw_graphics.h"
#include "fw_log.h"

namespace fw::cg {

namespace {
using Args = std::vector<double>;
} // namespace

// A scale that is zero, negative or NaN fails the test and becomes 1. With a scale of 2 the user
// point (10, 5) lands on device (20, 10).
Context::Context(double scale) : scale_(scale > 0 ? scale : 1)
{
    state_.ctm = AffineTransform::makeScale(scale_, scale_);
}

// Arguments fill CallArgs by position: numbers, colour, shadow, gradient, image, path, so callers
// pad with std::nullopt. __VA_OPT__ drops the parentheses when there are no arguments, since empty
// ones would declare a function instead of a variable.
#define FW_CG_CALL(kind, ...)                                                                                         \
    do {                                                                                                               \
        CallArgs callArgs __VA_OPT__((__VA_ARGS__));                                                                                \
        willCall(Call::kind, callArgs);                                                                                \
    } while (0)

void Context::saveGState()
{
    FW_CG_CALL(saveGState);
    saved_.push_back(state_);
}

void Context::restoreGState()
{
    // An unmatched restore returns before the report, so willCall() does not hear of it and a
    // recording holds no such entry.
    if (saved_.empty()) {
        SystemLog("restoreGState without a matching saveGState, ignored");
        return;
    }
    FW_CG_CALL(restoreGState);
    state_ = saved_.back();
    saved_.pop_back();
    stateRestored();
}

void Context::translate(double tx, double ty)
{
    FW_CG_CALL(translate, Args{tx, ty});
    state_.ctm = fw::ui::translate(state_.ctm, tx, ty);
}

void Context::scaleBy(double sx, double sy)
{
    FW_CG_CALL(scale, Args{sx, sy});
    state_.ctm = fw::ui::scale(state_.ctm, sx, sy);
}

void Context::rotate(double angle)
{
    FW_CG_CALL(rotate, Args{angle});
    state_.ctm = fw::ui::rotate(state_.ctm, angle);
}

void Context::concatCTM(const AffineTransform& t)
{
    CallArgs args;
    args.transform = t;
    willCall(Call::concatCTM, args);
    state_.ctm = fw::ui::concat(t, state_.ctm);
}

void Context::setFillColor(const Color& color)
{
    FW_CG_CALL(setFillColor, Args{}, color);
    state_.fillColor = color;
}

void Context::setStrokeColor(const Color& color)
{
    FW_CG_CALL(setStrokeColor, Args{}, color);
    state_.strokeColor = color;
}

void Context::setAlpha(double alpha)
{
    FW_CG_CALL(setAlpha, Args{alpha});
    // Only the stored value is limited: 1.5 is reported as 1.5 and kept as 1.
    state_.alpha = std::clamp(alpha, 0.0, 1.0);
}

void Context::setLineWidth(double width)
{
    FW_CG_CALL(setLineWidth, Args{width});
    state_.lineWidth = width;
}

void Context::setLineCap(LineCap cap)
{
    FW_CG_CALL(setLineCap, Args{static_cast<double>(cap)});
    state_.lineCap = cap;
}

void Context::setLineJoin(LineJoin join)
{
    FW_CG_CALL(setLineJoin, Args{static_cast<double>(join)});
    state_.lineJoin = join;
}

void Context::setShadow(std::optional<Shadow> shadow)
{
    FW_CG_CALL(setShadow, Args{}, std::nullopt, shadow);
    state_.shadow = std::move(shadow);
}

void Context::setInterpolationQuality(InterpolationQuality quality)
{
    FW_CG_CALL(setInterpolationQuality, Args{static_cast<double>(quality)});
    state_.interpolation = quality;
}

void Context::beginPath()
{
    FW_CG_CALL(beginPath);
    path_ = Path();
}

void Context::moveTo(double x, double y)
{
    FW_CG_CALL(moveTo, Args{x, y});
    Point p = fw::ui::apply(Point{x, y}, state_.ctm);
    path_.moveTo(p.x, p.y);
}

void Context::lineTo(double x, double y)
{
    FW_CG_CALL(lineTo, Args{x, y});
    Point p = fw::ui::apply(Point{x, y}, state_.ctm);
    path_.lineTo(p.x, p.y);
}

namespace {
// Builds in user space from the current point, then appends in device space.
template <class Build>
void appendInUserSpace(Path& devicePath, const AffineTransform& ctm, Build build)
{
    Path user;
    // Radii and control points are in user units, so the shape is built there and transformed
    // afterwards; under an uneven scale a circular arc then comes out elliptical. The current
    // point is in device space and needs the inverse matrix: with a scale of 2, device (20, 10)
    // becomes user (10, 5).
    if (std::optional<Point> current = devicePath.currentPoint()) {
        Point p = fw::ui::apply(*current, fw::ui::invert(ctm));
        user.moveTo(p.x, p.y);
    }
    build(user);
    Path device = user.transformed(ctm);
    const auto& elements = device.elements();
    // The first element is then the moveTo seeded above, and copying it would split the subpath.
    // If the device path was closed, its own lineTo() or addCurveTo() starts the new subpath. On
    // an empty device path nothing was seeded, so the builder's own moveTo is kept.
    bool skipFirst = devicePath.currentPoint().has_value() && !elements.empty();
    for (size_t i = skipFirst ? 1 : 0; i < elements.size(); ++i) {
        const PathElement& e = elements[i];
        switch (e.kind) {
        case PathElement::Kind::moveTo:
            devicePath.moveTo(e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::lineTo:
            devicePath.lineTo(e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::curveTo:
            devicePath.addCurveTo(e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                                  e.points[2].y);
            break;
        case PathElement::Kind::close:
            devicePath.closePath();
            break;
        }
    }
}
} // namespace

void Context::addQuadCurveTo(double cpx, double cpy, double x, double y)
{
    FW_CG_CALL(addQuadCurveTo, Args{cpx, cpy, x, y});
    appendInUserSpace(path_, state_.ctm, [&](Path& p) { p.addQuadCurveTo(cpx, cpy, x, y); });
}

void Context::addCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y)
{
    FW_CG_CALL(addCurveTo, Args{cp1x, cp1y, cp2x, cp2y, x, y});
    appendInUserSpace(path_, state_.ctm, [&](Path& p) { p.addCurveTo(cp1x, cp1y, cp2x, cp2y, x, y); });
}

void Context::addArcToPoint(double x1, double y1, double x2, double y2, double r)
{
    FW_CG_CALL(addArcToPoint, Args{x1, y1, x2, y2, r});
    appendInUserSpace(path_, state_.ctm, [&](Path& p) { p.addArcToPoint(x1, y1, x2, y2, r); });
}

void Context::addArc(Point centre, double r, double startAngle, double endAngle, bool clockwise)
{
    FW_CG_CALL(addArc, Args{centre.x, centre.y, r, startAngle, endAngle, clockwise ? 1.0 : 0.0});
    appendInUserSpace(path_, state_.ctm, [&](Path& p) { p.addArc(centre, r, startAngle, endAngle, clockwise); });
}

void Context::addRect(const Rect& rect)
{
    FW_CG_CALL(addRect, Args{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height});
    Path p;
    p.addRect(rect);
    path_.addPath(p.transformed(state_.ctm));
}

void Context::addEllipseInRect(const Rect& rect)
{
    FW_CG_CALL(addEllipseInRect, Args{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height});
    Path p;
    p.addEllipseInRect(rect);
    path_.addPath(p.transformed(state_.ctm));
}

void Context::addPath(const Path& path)
{
    FW_CG_CALL(addPath, Args{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, path);
    path_.addPath(path.transformed(state_.ctm));
}

void Context::closePath()
{
    FW_CG_CALL(closePath);
    path_.closePath();
}

void Context::fillPath(FillRule rule)
{
    // The path reported here is in device space, while addPath() reports its argument in user
    // space. Report and drawing both have to come before path_ is emptied.
    FW_CG_CALL(fillPath, Args{static_cast<double>(rule)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               path_);
    drawFill(path_, rule);
    path_ = Path();
}

void Context::strokePath()
{
    FW_CG_CALL(strokePath, Args{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, path_);
    drawStroke(path_);
    path_ = Path();
}

// Keeps a running device-space box around the clip. boundingBox() counts control points, so the
// box may be larger than the real clip region. As part of state_ it goes back to its old size on
// restoreGState().
void Context::clipBoundsTo(const Path& devicePath)
{
    Rect box = devicePath.boundingBox();
    if (state_.clipBounds) {
        // Without an overlap the result must be an empty Rect and not nullopt, because a
        // clipBounds without a value means that nothing has been clipped yet.
        box = state_.clipBounds->intersection(box).value_or(Rect{});
    }
    state_.clipBounds = box;
}

void Context::clip(FillRule rule)
{
    FW_CG_CALL(clip, Args{static_cast<double>(rule)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, path_);
    applyClip(path_, rule);
    clipBoundsTo(path_);
    path_ = Path();
}

namespace {
// Gives a path and not a Rect because a rotating matrix tilts the rectangle, which a Rect cannot
// express.
Path deviceRect(const Rect& rect, const AffineTransform& ctm)
{
    Path p;
    p.addRect(rect);
    return p.transformed(ctm);
}
// RecordingContext::replay() reads the numbers back in this order: x, y, width, height.
Args rectArgs(const Rect& r)
{
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}
} // namespace

void Context::fillRect(const Rect& rect)
{
    FW_CG_CALL(fillRect, rectArgs(rect));
    // Draws from a temporary path, so a path being built in path_ survives, unlike with
    // fillPath().
    drawFill(deviceRect(rect, state_.ctm), FillRule::nonZero);
}

void Context::strokeRect(const Rect& rect)
{
    FW_CG_CALL(strokeRect, rectArgs(rect));
    drawStroke(deviceRect(rect, state_.ctm));
}

void Context::clearRect(const Rect& rect)
{
    FW_CG_CALL(clearRect, rectArgs(rect));
    drawClear(deviceRect(rect, state_.ctm));
}

void Context::clipToRect(const Rect& rect)
{
    FW_CG_CALL(clipToRect, rectArgs(rect));
    Path p = deviceRect(rect, state_.ctm);
    applyClip(p, FillRule::nonZero);
    clipBoundsTo(p);
}

void Context::drawLinearGradient(const Gradient& gradient, Point start, Point end, GradientOptions options)
{
    FW_CG_CALL(drawLinearGradient,
               Args{start.x, start.y, end.x, end.y, options.beforeStart ? 1.0 : 0.0, options.afterEnd ? 1.0 : 0.0},
               std::nullopt, std::nullopt, gradient);
    drawGradient(gradient, false, start, 0, end, 0, options);
}

void Context::drawRadialGradient(const Gradient& gradient, Point c0, double r0, Point c1, double r1,
                                 GradientOptions options)
{
    FW_CG_CALL(drawRadialGradient,
               Args{c0.x, c0.y, r0, c1.x, c1.y, r1, options.beforeStart ? 1.0 : 0.0, options.afterEnd ? 1.0 : 0.0},
               std::nullopt, std::nullopt, gradient);
    drawGradient(gradient, true, c0, r0, c1, r1, options);
}

void Context::drawImage(const Bitmap& bitmap, const Rect& rect)
{
    FW_CG_CALL(drawImage, rectArgs(rect), std::nullopt, std::nullopt, std::nullopt, bitmap);
    if (!bitmap.isEmpty()) {
        drawBitmap(bitmap, rect);
    }
}

void Context::drawText(const std::string& text, const Font& font, const Color& color, const Rect& rect,
                       TextAlignment alignment, LineBreakMode mode)
{
    CallArgs args;
    args.numbers = rectArgs(rect);
    args.numbers.push_back(static_cast<double>(alignment));
    args.numbers.push_back(static_cast<double>(mode));
    args.color = color;
    args.text = text;
    args.font = font;
    willCall(Call::drawText, args);
    Rect r = rect.standardized();
    // Counts the whole lines that fit. The small addend keeps rounding from losing one: height 36
    // with lines of 12 must give 3 even if the division ends just below it. Height 10 gives 0,
    // which is raised to 1, so one line is still drawn and cut by the clip.
    size_t maxLines = font.lineHeight() > 0 ? static_cast<size_t>(std::floor(r.height() / font.lineHeight() + 1e-9)) : 0;
    if (maxLines == 0) {
        maxLines = 1;
    }
    std::vector<fw::ui::TextLine> lines = fw::ui::TextMetrics::shared().lines(text, font, r.width(), maxLines, mode);
    // The clip below is part of this call, not a call of its own.
    ++nested_;
    // nested_ stays raised until after restoreGState(), so RecordingContext skips these inner
    // calls. A replay runs drawText() again, which makes them itself; recorded ones would be
    // carried out twice.
    saveGState();
    clipToRect(r);
    for (size_t i = 0; i < lines.size(); ++i) {
        double x = r.minX();
        if (alignment == TextAlignment::center) {
            x += (r.width() - lines[i].width) / 2;
        } else if (alignment == TextAlignment::right) {
            x += r.width() - lines[i].width;
        }
        Rect box = Rect::make(x, r.minY() + static_cast<double>(i) * font.lineHeight(), lines[i].width,
                              font.lineHeight());
        drawTextLine(lines[i].text, font, color, box, alignment);
    }
    restoreGState();
    --nested_;
}

void Context::beginTransparencyLayer()
{
    FW_CG_CALL(beginTransparencyLayer, Args{state_.alpha});
    // The layer's entry on saved_ keeps the outer alpha and shadow for compositing. Inside, both
    // are neutral, or they would apply to each drawing and once more to the layer as a whole.
    saved_.push_back(state_);
    // Taken after the push, so the depth includes the layer's own entry: with two saves open it is
    // 3.
    layers_.push_back(saved_.size());
    state_.alpha = 1;
    state_.shadow.reset();
}

void Context::endTransparencyLayer()
{
    if (layers_.empty()) {
        SystemLog("endTransparencyLayer without a matching beginTransparencyLayer, ignored");
        return;
    }
    // States saved inside the layer and left open end with it.
    while (saved_.size() > layers_.back()) {
        // Going through restoreGState() reports each of these, so a recording closes the saves
        // itself and its replay finds none left open here.
        restoreGState();
    }
    layers_.pop_back();
    // The alpha and shadow the layer's picture is composited with.
    FW_CG_CALL(endTransparencyLayer, Args{saved_.back().alpha}, std::nullopt, saved_.back().shadow);
    // During the report state_ still had the inner alpha and shadow, which is why the arguments
    // came from saved_.back(). Only now do the outer values return.
    state_ = saved_.back();
    saved_.pop_back();
    stateRestored();
}

#undef FW_CG_CALL

} // namespace fw::cg
