/*
 * Draws three kinds of frame: an orange highlight outline, a coloured rim around an open middle,
 * and a filled panel with a gloss along its top. The rim and the panel share one path builder that
 * takes a separate radius for each corner. Their setters store a colour or radius and ask for a
 * redraw, and drawRect reads the stored values. Drawing outside a pass, with no current context,
 * does nothing.
 */
#include "vql_frames.h"

#include "fw_log.h"
#include "fw_ui_drawing.h"

using namespace fw::ui;

namespace frames_detail {

// Distance from the bounds to the centre of the rounded stroke. The stroke is 8 wide and reaches 4
// to each side, so about 1.33 of it still falls outside the bounds.
constexpr double kHighlightInset = 2.6666667;
constexpr double kHighlightRadius = 3;
constexpr double kGlossHeight = 22;

Color orange()
{
    return Color::colorWithRed(1.0, 0.369, 0.122, 1.0);
}

} // namespace frames_detail

// With y growing downwards, radius is the bottom left corner, bradius the bottom right, and the
// last two are top right and top left. The path starts after the top left corner and runs
// clockwise; each arc call also draws the straight edge leading to it. A radius of 0 gives a
// square corner.
fw::cg::Path pathCreateRoundingRect(const Rect& rect, double radius, double bradius, double trRadius, double tlRadius)
{
    const double x = rect.origin.x;
    const double y = rect.origin.y;
    const double w = rect.size.width;
    const double h = rect.size.height;
    fw::cg::Path path;
    path.moveTo(x + tlRadius, y);
    path.addArcToPoint(x + w, y, x + w, y + trRadius, trRadius);
    path.addArcToPoint(x + w, y + h, x + w - bradius, y + h, bradius);
    path.addArcToPoint(x, y + h, x, y + h - radius, radius);
    path.addArcToPoint(x, y, x + tlRadius, y, tlRadius);
    path.closePath();
    return path;
}

void VQLHightLightView::drawRect(const Rect& /*rect*/)
{
    auto* context = currentContext();
    if (!context) {
        return;
    }
    const Rect b = bounds();
    context->setFillColor(Color::clearColor());
    context->fillRect(b);
    context->setStrokeColor(frames_detail::orange());
    context->setLineWidth(8);
    context->beginPath();
    if (!showCornerRadius_) {
        fw::cg::Path square;
        // The path runs along the bounds themselves, so the inner half of the stroke, 4 points,
        // lies inside the view.
        square.addRect(b);
        context->addPath(square);
    } else {
        const double i = frames_detail::kHighlightInset;
        const double r = frames_detail::kHighlightRadius;
        const double x = b.origin.x + i;
        const double y = b.origin.y + i;
        const double w = b.size.width - 2 * i;
        const double h = b.size.height - 2 * i;
        fw::cg::Path rounded;
        rounded.moveTo(x + r, y);
        rounded.lineTo(x + w - r, y);
        // Each corner is a curve whose control point is the sharp corner itself, starting and
        // ending r away from it.
        rounded.addQuadCurveTo(x + w, y, x + w, y + r);
        rounded.lineTo(x + w, y + h - r);
        rounded.addQuadCurveTo(x + w, y + h, x + w - r, y + h);
        rounded.lineTo(x + r, y + h);
        rounded.addQuadCurveTo(x, y + h, x, y + h - r);
        rounded.lineTo(x, y + r);
        rounded.addQuadCurveTo(x, y, x + r, y);
        context->addPath(rounded);
    }
    context->strokePath();
}

std::shared_ptr<VQFloatingContentOverlayView> VQFloatingContentOverlayView::init()
{
    auto view = fw::ui::create<VQFloatingContentOverlayView>();
    view->setBackgroundColor(Color::clearColor());
    view->cornerRadius_ = 5;
    return view;
}

void VQFloatingContentOverlayView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    setNeedsDisplay();
}

void VQFloatingContentOverlayView::setEdgeColor(const Color& color)
{
    edgeColor_ = color;
    setNeedsDisplay();
}

void VQFloatingContentOverlayView::drawRect(const Rect& /*rect*/)
{
    auto* context = currentContext();
    if (!context) {
        return;
    }
    const Size s = frame().size;
    const double r = cornerRadius_;
    const double b = frameWidth();
    context->saveGState();
    fw::cg::Path rim;
    rim.addRect(Rect::make(0, 0, s.width, s.height));
    // Two nested outlines make the rim. With a frame of 200 by 100 and a rim width of 5, the inner
    // one starts at 5, 5 and measures 190 by 90. The even-odd rule below fills the area between
    // them and leaves the inside open; a winding fill would cover it.
    rim.addPath(pathCreateRoundingRect(Rect::make(b, b, s.width - 2 * b, s.height - 2 * b), r, r, r, r));
    context->beginPath();
    context->addPath(rim);
    context->setFillColor(edgeColor_);
    // Set before the fill so that the rim casts it, also into the opening; restoring the state
    // then removes it.
    context->setShadow(fw::cg::Shadow{Size{0, 1}, 2, Color::colorWithRed(0, 0, 0, 0.8)});
    context->fillPath(fw::cg::FillRule::evenOdd);
    context->restoreGState();
}

std::shared_ptr<VQFloatingFrameView> VQFloatingFrameView::init()
{
    auto view = fw::ui::create<VQFloatingFrameView>();
    view->setBackgroundColor(Color::clearColor());
    view->cornerRadius_ = 8;
    return view;
}

void VQFloatingFrameView::setBaseColor(const Color& color)
{
    baseColor_ = color;
    setNeedsDisplay();
}

void VQFloatingFrameView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    setNeedsDisplay();
}

void VQFloatingFrameView::drawRect(const Rect& /*rect*/)
{
    auto* context = currentContext();
    if (!context) {
        return;
    }
    const Size s = frame().size;
    const double r = cornerRadius_;
    // Each fill saves and restores the state, so one layer's path and colour do not carry over to
    // the next.
    auto fill = [context](const fw::cg::Path& path, const Color& color) {
        context->saveGState();
        context->beginPath();
        context->addPath(path);
        context->setFillColor(color);
        context->fillPath();
        context->restoreGState();
    };
    // The layers are drawn from the outside in, each 1 point further in and with a radius 1
    // smaller, which keeps their corners concentric. With the initial radius of 8 the pale rim has
    // 9, the base colour 8 and the gloss 7.
    fill(pathCreateRoundingRect(Rect::make(0, 0, s.width, s.height), r + 1, r + 1, r + 1, r + 1),
         Color::colorWithWhite(1, 0.1));
    fill(pathCreateRoundingRect(Rect::make(1, 1, s.width - 2, s.height - 2), r, r, r, r), baseColor_);

    context->saveGState();
    context->beginPath();
    context->addPath(
        pathCreateRoundingRect(Rect::make(2, 2, s.width - 4, frames_detail::kGlossHeight), 0, 0, r - 1, r - 1));
    // Confines the gradient to the strip with rounded top corners. The clip lasts until the state
    // is restored, so the save before it is needed.
    context->clip();
    const auto gloss = fw::cg::Gradient::make({Color::colorWithWhite(1, 0.4), Color::colorWithWhite(1, 0.05)}, {0, 1});
    context->drawLinearGradient(gloss, Point{0, 0}, Point{0, frames_detail::kGlossHeight}, fw::cg::GradientOptions{});
    context->restoreGState();
}

bool VQFloatingFrameView::shouldAutorotateToInterfaceOrientation(int orientation) const
{
    fw::SystemLog("shouldAutorotateToInterfaceOrientation");
    // Accepts the values 1 to 4; 0 and 5, for example, are refused.
    return orientation >= 1 && orientation <= 4;
}
