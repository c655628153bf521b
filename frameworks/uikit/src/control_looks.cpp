/*
 * Paints the stock controls into a Context, with one file-local function per control class. Each
 * function reads the control's state on every call, keeps nothing between calls and falls back to
 * a default where the control leaves a tint unset. Small helpers fill and stroke the ellipses and
 * rounded rectangles that several looks share. registerControlLooks is the one way in: it hands
 * the functions to ScreenRenderer.
 */
#include <algorithm>
#include <cmath>

#include "control_looks.h"
#include "fw_ui_controls.h"
#include "fw_ui_renderer.h"

namespace fw::cg {

using fw::ui::Font;

namespace {

const Color kTint = Color::colorWithRed(0, 0.48, 1, 1);
const Color kSwitchOn = Color::colorWithRed(0.3, 0.85, 0.39, 1);
const Color kTrack = Color::colorWithWhite(0.72, 1);
const Color kFrame = Color::colorWithWhite(0.9, 1);

void fillEllipse(Context& ctx, const Rect& r, const Color& fill)
{
    ctx.beginPath();
    ctx.addEllipseInRect(r);
    ctx.setFillColor(fill);
    ctx.fillPath();
}

void fillRounded(Context& ctx, const Rect& r, double radius, const Color& fill)
{
    Path p;
    p.addRoundedRect(r, radius);
    ctx.addPath(p);
    ctx.setFillColor(fill);
    ctx.fillPath();
}

void strokeRounded(Context& ctx, const Rect& r, double radius, const Color& stroke, double width)
{
    Path p;
    p.addRoundedRect(r, radius);
    ctx.addPath(p);
    ctx.setStrokeColor(stroke);
    ctx.setLineWidth(width);
    ctx.strokePath();
}

// A white thumb with a thin grey rim.
void drawThumb(Context& ctx, const Rect& r)
{
    // The shadow is the same circle one unit lower, painted first so that the white thumb hides
    // all of it but a sliver at the bottom.
    fillEllipse(ctx, r.offsetBy(0, 1), Color::colorWithWhite(0, 0.12));
    fillEllipse(ctx, r, Color::whiteColor());
    ctx.beginPath();
    // A stroke lies half on each side of its path, so a 0.5 line inset by 0.25 ends exactly at the
    // edge of r.
    ctx.addEllipseInRect(r.insetBy(0.25, 0.25));
    ctx.setStrokeColor(Color::colorWithWhite(0.8, 1));
    ctx.setLineWidth(0.5);
    ctx.strokePath();
}

void drawButton(const fw::ui::Button& button, Context& /*ctx*/, const Rect& bounds)
{
    // Only the background image is painted here. A button without one, or with one that cannot be
    // decoded, gets nothing from this look.
    if (std::optional<fw::ui::Image> background = button.currentBackgroundImage();
        background && background->isDecodable()) {
        background->drawInRect(bounds);
    }
}

void drawSwitch(const fw::ui::Switch& sw, Context& ctx, const Rect& bounds)
{
    // The track has a fixed size whatever the bounds: left edge, centred vertically. With bounds
    // 44 high it runs from 6.5 to 37.5. The radius 15.5 is half of 31, which makes the ends half
    // circles.
    const Rect track = Rect::make(bounds.minX(), bounds.midY() - 15.5, 51, 31);
    const double alpha = sw.isEnabled() ? 1 : 0.5;
    ctx.saveGState();
    // Multiplied into the alpha already in force, so a disabled switch drawn at 0.5 comes out at
    // 0.25. The restore at the end undoes it.
    ctx.setAlpha(ctx.state().alpha * alpha);
    if (sw.isOn()) {
        fillRounded(ctx, track, 15.5, sw.onTintColor().value_or(kSwitchOn));
    } else {
        // Off is a grey shape with a white one 1.5 inside it. The inner radius, 15.5 - 1.5 = 14,
        // keeps the visible border equally thick around the ends.
        fillRounded(ctx, track, 15.5, kFrame);
        fillRounded(ctx, track.insetBy(1.5, 1.5), 14, Color::whiteColor());
    }
    // 29.5 is the 28 wide thumb plus the 1.5 gap. With the track at 0 the thumb spans 21.5 to 49.5
    // when on and 1.5 to 29.5 when off.
    const double x = sw.isOn() ? track.maxX() - 29.5 : track.minX() + 1.5;
    drawThumb(ctx, Rect::make(x, track.minY() + 1.5, 28, 28));
    ctx.restoreGState();
}

void drawSegments(const fw::ui::SegmentedControl& control, Context& ctx, const Rect& bounds)
{
    const Color tint = control.tintColor().value_or(kTint);
    const Font font = Font::systemFont(13);
    // Half a unit in, so the 1 wide outline stroked at the end stays inside the bounds.
    const Rect frame = bounds.insetBy(0.5, 0.5);
    for (size_t i = 0; i < control.numberOfSegments(); ++i) {
        const Rect r = control.rectForSegmentAtIndex(i);
        // Compared as signed numbers, so a negative selected index matches no segment.
        const bool selected = static_cast<int64_t>(i) == control.selectedSegmentIndex();
        if (selected) {
            // The clip gives the fill of the first and last segment the frame's round corners. It
            // has to be restored before the separator and the title are drawn.
            ctx.saveGState();
            Path clip;
            clip.addRoundedRect(frame, 4);
            ctx.addPath(clip);
            ctx.clip();
            ctx.setFillColor(tint);
            ctx.fillRect(r);
            ctx.restoreGState();
        }
        if (i > 0) {
            ctx.setFillColor(tint);
            // The separator straddles the edge shared with the segment to the left, which is why
            // the first segment has none.
            ctx.fillRect(Rect::make(r.minX() - 0.5, bounds.minY(), 1, bounds.height()));
        }
        const double h = font.lineHeight();
        // The title keeps 4 units free on each side. A segment 6 wide would give -2, so the width
        // stops at 0.
        ctx.drawText(control.titleForSegmentAtIndex(i).value_or(""), font, selected ? Color::whiteColor() : tint,
                     Rect::make(r.minX() + 4, r.midY() - h / 2, std::max(0.0, r.width() - 8), h), TextAlignment::center,
                     fw::ui::LineBreakMode::tailTruncation);
    }
    strokeRounded(ctx, frame, 4, tint, 1);
}

void drawSlider(const fw::ui::Slider& slider, Context& ctx, const Rect& bounds)
{
    const Rect track = slider.trackRectForBounds(bounds);
    const Rect thumb = slider.thumbRectForBounds(bounds, track, slider.value());
    fillRounded(ctx, track, 1, slider.maximumTrackTintColor().value_or(kTrack));
    // The filled part ends under the middle of the thumb: a track starting at 2 with the thumb's
    // middle at 52 gives 50. A thumb left of the track's start gives 0.
    fillRounded(ctx, Rect::make(track.minX(), track.minY(), std::max(0.0, thumb.midX() - track.minX()), track.height()),
                1, slider.minimumTrackTintColor().value_or(kTint));
    drawThumb(ctx, thumb);
}

void drawProgress(const fw::ui::ProgressView& view, Context& ctx, const Rect& bounds)
{
    const Rect bar = Rect::make(bounds.minX(), bounds.midY() - 1, bounds.width(), 2);
    ctx.setFillColor(view.trackTintColor().value_or(kTrack));
    ctx.fillRect(bar);
    ctx.setFillColor(view.progressTintColor().value_or(kTint));
    // Progress is used as a fraction of the width, so 0.25 of a 200 wide bar fills 50.
    ctx.fillRect(Rect::make(bar.minX(), bar.minY(), bar.width() * view.progress(), bar.height()));
}

void drawSpinner(const fw::ui::ActivityIndicatorView& view, Context& ctx, const Rect& bounds)
{
    using Style = fw::ui::ActivityIndicatorViewStyle;
    // A colour set on the view wins over the one its style implies.
    const Color base = view.color().value_or(view.activityIndicatorViewStyle() == Style::gray ? Color::grayColor()
                                                                                              : Color::whiteColor());
    const double radius = std::min(bounds.width(), bounds.height()) / 2;
    const Point c{bounds.midX(), bounds.midY()};
    const size_t lead = view.frameIndex();
    ctx.saveGState();
    ctx.setLineWidth(radius * 0.2);
    ctx.setLineCap(LineCap::round);
    for (size_t i = 0; i < 12; ++i) {
        // The leading spoke is the brightest, the ones behind it fade.
        const size_t behind = (lead + 12 - i) % 12;
        // Twelve spokes, 30 degrees apart. The quarter turn taken off puts spoke 0 at c.y minus
        // the radius instead of at c.x plus it.
        const double angle = static_cast<double>(i) * M_PI / 6 - M_PI / 2;
        // With lead 3, spoke 3 has behind 0 and full alpha, spoke 2 has 1 and 13/14, and spoke 4
        // has 11 and 3/14, so no spoke vanishes. The 12 added before subtracting keeps the
        // unsigned value from wrapping.
        ctx.setStrokeColor(base.withAlpha(base.alpha * (1 - static_cast<double>(behind) / 14)));
        ctx.beginPath();
        ctx.moveTo(c.x + std::cos(angle) * radius * 0.45, c.y + std::sin(angle) * radius * 0.45);
        ctx.lineTo(c.x + std::cos(angle) * radius * 0.9, c.y + std::sin(angle) * radius * 0.9);
        ctx.strokePath();
    }
    ctx.restoreGState();
}

void drawPages(const fw::ui::PageControl& control, Context& ctx, const Rect& /*bounds*/)
{
    // The control places its own dots, so the bounds are not needed.
    const std::vector<Rect> dots = control.dotRects();
    for (size_t i = 0; i < dots.size(); ++i) {
        const bool current = static_cast<int64_t>(i) == control.currentPage();
        fillEllipse(ctx, dots[i],
                    current ? control.currentPageIndicatorTintColor().value_or(Color::whiteColor())
                            : control.pageIndicatorTintColor().value_or(Color::colorWithWhite(1, 0.35)));
    }
}

void drawBadge(const fw::ui::BadgeView& badge, Context& ctx, const Rect& bounds)
{
    // Without text not even the background is drawn.
    if (badge.text().empty()) {
        return;
    }
    // Half the shorter side gives a pill, or a circle when the badge is square.
    fillRounded(ctx, bounds, std::min(bounds.width(), bounds.height()) / 2, badge.badgeColor());
    const double h = badge.font().lineHeight();
    ctx.drawText(badge.text(), badge.font(), badge.textColor(),
                 Rect::make(bounds.minX(), bounds.midY() - h / 2, bounds.width(), h), TextAlignment::center,
                 fw::ui::LineBreakMode::clip);
}

// The whole text on one line, moved left by the scroll and clipped to the
// label; a text that fits is placed as the label places it.
void drawMarquee(const fw::ui::MarqueeLabel& label, Context& ctx, const Rect& bounds)
{
    if (label.text().empty()) {
        return;
    }
    const Font font = label.displayedFont();
    const double width = fw::ui::TextMetrics::shared().widthOf(label.text(), font);
    const double h = font.lineHeight();
    const bool fits = width <= bounds.width();
    // Alignment counts only for a text that fits. A scrolled one stays left aligned, so that the
    // offset is measured from its start.
    TextAlignment alignment = TextAlignment::left;
    if (fits && label.textAlignment() == fw::ui::TextAlignment::center) {
        alignment = TextAlignment::center;
    } else if (fits && label.textAlignment() == fw::ui::TextAlignment::right) {
        alignment = TextAlignment::right;
    }
    const Rect line =
        fits ? Rect::make(bounds.minX(), bounds.midY() - h / 2, bounds.width(), h)
             : Rect::make(bounds.minX() - label.scrollOffset(), bounds.midY() - h / 2, std::ceil(width) + 1, h);
    fw::ui::Color color = label.textColor();
    if (!label.isEnabled()) {
        color = color.withAlpha(color.alpha * 0.5);
    }
    ctx.saveGState();
    ctx.clipToRect(bounds);
    ctx.drawText(label.text(), font, color, line, alignment, fw::ui::LineBreakMode::clip);
    ctx.restoreGState();
}

} // namespace

// Must run before any of these controls is to be drawn with its look, since nothing else here
// reaches the functions above.
void registerControlLooks()
{
    ScreenRenderer::registerLook<fw::ui::Button>(drawButton);
    ScreenRenderer::registerLook<fw::ui::Switch>(drawSwitch);
    ScreenRenderer::registerLook<fw::ui::SegmentedControl>(drawSegments);
    ScreenRenderer::registerLook<fw::ui::Slider>(drawSlider);
    ScreenRenderer::registerLook<fw::ui::ProgressView>(drawProgress);
    ScreenRenderer::registerLook<fw::ui::ActivityIndicatorView>(drawSpinner);
    ScreenRenderer::registerLook<fw::ui::PageControl>(drawPages);
    ScreenRenderer::registerLook<fw::ui::BadgeView>(drawBadge);
    ScreenRenderer::registerLook<fw::ui::MarqueeLabel>(drawMarquee);
}

} // namespace fw::cg
