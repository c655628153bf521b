/*
 * Draws attributed label text run by run and adds links that can be touched to a label. Links are
 * kept beside the text as ranges; displayedText() lays their styles over a copy of the text, and
 * drawing, hit testing and link rectangles all use that styled copy with the same origin, so they
 * agree on where the characters are. A touch that goes down on a link makes it active_, which
 * changes its style, and lifting on the same link tells the delegate. Setting new text drops the
 * links, so they have to be added afterwards.
 */
#include <cmath>

#include "fw_log.h"
#include "fw_ui_link_label.h"
#include "fw_ui_renderer.h"
#include "text_drawing.h"

namespace fw::ui {

namespace detail {

// The layout gets the full width of the bounds and does the horizontal alignment itself, so only
// the vertical offset is taken from the text rectangle.
Point layoutOriginIn(const Label& label, const Rect& bounds)
{
    const Rect textRect = label.textRectForBounds(bounds, label.numberOfLines());
    return {bounds.minX(), textRect.minY()};
}

namespace {

TextLayout layoutFor(const AttributedString& text, const Label& label, const Rect& bounds)
{
    return TextLayout(text, bounds.size, label.lineBreakMode(), label.numberOfLines(), label.layoutFont(),
                      label.textAlignment());
}

} // namespace

// Splits a line into stretches of equal attributes and draws them one by one. A glyph's position
// in the line doubles as an index into the decoded text, so the layout must give one glyph per
// code point.
void drawAttributedText(const AttributedString& text, const Label& label, fw::cg::Context& ctx, const Rect& bounds)
{
    if (text.length() == 0) {
        return;
    }
    const TextLayout layout = layoutFor(text, label, bounds);
    const Point origin = layoutOriginIn(label, bounds);
    const Font& base = layout.font();
    const double lineHeight = base.lineHeight();
    for (size_t i = 0; i < layout.lines().size(); ++i) {
        const LayoutLine& line = layout.lines()[i];
        const std::u32string shown = decodeUtf8(line.text);
        const auto& glyphs = layout.glyphs(i);
        size_t k = 0;
        // Starts empty on each line, so an ellipsis with nothing before it gets default
        // attributes.
        TextAttributes previous;
        while (k < glyphs.size()) {
            // A stretch of glyphs in one run; the ellipsis goes with the
            // character before it.
            const auto attributesOf = [&](size_t g) {
                return glyphs[g].units == 0 ? previous : text.attributesAtIndex(glyphs[g].index);
            };
            const TextAttributes attributes = attributesOf(k);
            size_t end = k + 1;
            while (end < glyphs.size() && attributesOf(end) == attributes) {
                ++end;
            }
            previous = attributes;
            double width = 0;
            for (size_t g = k; g < end; ++g) {
                width += glyphs[g].width;
            }
            Font font = attributes.font.value_or(base);
            // A run may change the face but not the size: positions and line height come from the
            // layout's base font.
            font.pointSize = base.pointSize;
            Color color = attributes.color.value_or(label.textColor());
            if (!label.isEnabled()) {
                color = color.withAlpha(color.alpha * 0.5);
            }
            const double x = origin.x + glyphs[k].x;
            const double y = origin.y + line.rect.minY();
            // The rectangle is one point size wider than the measured run, so clipping does not
            // cut a last glyph that reaches past its width.
            ctx.drawText(encodeUtf8(shown.substr(k, end - k)), font, color,
                         Rect::make(x, y, width + font.pointSize, lineHeight), fw::cg::TextAlignment::left,
                         LineBreakMode::clip);
            // Uses the measured width without that extra room. The line is 1 thick up to 16 points
            // and grows from there: 32 points give 2.
            if (attributes.underline == UnderlineStyle::single && width > 0) {
                const double baseline = y + (lineHeight - font.pointSize) / 2 + font.pointSize * 0.928;
                ctx.setFillColor(color);
                ctx.fillRect(Rect::make(x, baseline + font.pointSize * 0.1, width, std::max(1.0, font.pointSize / 16)));
            }
            k = end;
        }
    }
}

} // namespace detail

namespace {

// Registers the drawing when the program's globals are set up. The look draws displayedText()
// rather than the plain text, which is how link styles reach the screen.
const bool g_lookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<LinkLabel>(
        [](const LinkLabel& label, fw::cg::Context& ctx, const Rect& bounds) {
            detail::drawAttributedText(label.displayedText(), label, ctx, bounds);
        });
    return true;
}();

} // namespace

LinkLabel::LinkLabel()
    : linkAttributes_{.color = Color::blueColor(), .underline = UnderlineStyle::single},
      activeLinkAttributes_{.color = Color::redColor(), .underline = UnderlineStyle::single}
{
    (void)g_lookRegistered;
    // Links are chosen by touch, so the label has to accept touches.
    setUserInteractionEnabled(true);
}

// Link ranges index the old text and mean nothing in the new one, so they go first, along with a
// press in progress; lifting that finger then selects nothing.
void LinkLabel::setText(const std::string& text)
{
    if (detail::onMainThread("LinkLabel::setText")) {
        links_.clear();
        active_.reset();
        Label::setText(text);
    }
}

void LinkLabel::setText(const AttributedString& text)
{
    if (detail::onMainThread("LinkLabel::setText")) {
        links_.clear();
        active_.reset();
        setAttributedText(text);
    }
}

// Adds a link over part of the current text. Overlapping and repeated ranges are accepted, and the
// link added last wins where they meet.
bool LinkLabel::addLinkToURL(const fw::URL& url, TextRange range)
{
    if (!detail::onMainThread("LinkLabel::addLinkToURL")) {
        return false;
    }
    // A phrase a search did not find gives a range past the text: no link,
    // and nothing of the text is read for it.
    if (range.length == 0 || !utf8SpanOf(text(), range, "LinkLabel::addLinkToURL")) {
        if (range.length == 0) {
            SystemLog("LinkLabel::addLinkToURL: an empty range refused");
        }
        return false;
    }
    links_.push_back({url, range});
    setNeedsDisplay();
    return true;
}

void LinkLabel::setLinkAttributes(const TextAttributes& attributes)
{
    if (detail::onMainThread("LinkLabel::setLinkAttributes")) {
        linkAttributes_ = attributes;
        setNeedsDisplay();
    }
}

void LinkLabel::setActiveLinkAttributes(const TextAttributes& attributes)
{
    if (detail::onMainThread("LinkLabel::setActiveLinkAttributes")) {
        activeLinkAttributes_ = attributes;
        setNeedsDisplay();
    }
}

void LinkLabel::setInactiveLinkAttributes(const TextAttributes& attributes)
{
    if (detail::onMainThread("LinkLabel::setInactiveLinkAttributes")) {
        inactiveLinkAttributes_ = attributes;
        setNeedsDisplay();
    }
}

void LinkLabel::setDelegate(std::weak_ptr<LinkLabelDelegate> delegate)
{
    if (detail::onMainThread("LinkLabel::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

// Builds the text as shown, afresh on each call. Links are applied in the order added, so a later
// one overrides an earlier one on shared characters.
AttributedString LinkLabel::displayedText() const
{
    AttributedString shown = attributedText() ? *attributedText() : AttributedString(text());
    for (const Link& link : links_) {
        TextAttributes style = linkAttributes_;
        // Inactive attributes left at their default count as not set, and a disabled label then
        // keeps the active or normal link style.
        if (!isEnabled() && inactiveLinkAttributes_ != TextAttributes{}) {
            style = inactiveLinkAttributes_;
        } else if (active_ && *active_ == link) {
            style = activeLinkAttributes_;
        }
        style.link = link.url;
        shown.addAttributes(style, link.range);
    }
    return shown;
}

// Laid out from the styled text and not cached; callers that need it more than once hold on to the
// result.
TextLayout LinkLabel::layout() const
{
    return detail::layoutFor(displayedText(), *this, bounds());
}

Point LinkLabel::layoutOrigin() const
{
    return detail::layoutOriginIn(*this, bounds());
}

// Takes a point in the label's coordinates and shifts it into the layout's, which start at
// layoutOrigin(). The answer is the nearest character, even for a point beside the text;
// linkAtPoint() adds the stricter test.
std::optional<size_t> LinkLabel::characterIndexAtPoint(const Point& point) const
{
    const Point origin = layoutOrigin();
    return layout().characterIndexAtPoint({point.x - origin.x, point.y - origin.y});
}

std::optional<LinkLabel::Link> LinkLabel::linkAtPoint(const Point& point) const
{
    const Point origin = layoutOrigin();
    const TextLayout laid = layout();
    const std::optional<size_t> index = laid.characterIndexAtPoint({point.x - origin.x, point.y - origin.y});
    if (!index) {
        return std::nullopt;
    }
    // The nearest character answers only when the point is on it: a touch
    // beside a link is not the link's.
    const Rect box = laid.boundingRectForRange(TextRange{*index, 1}).offsetBy(origin.x, origin.y);
    if (point.x < box.minX() || point.x > box.maxX() || point.y < box.minY() || point.y > box.maxY()) {
        return std::nullopt;
    }
    // Goes backwards so that the link added last answers first, matching the style displayedText()
    // shows there. Ranges are half open: location 5 with length 3 covers 5, 6 and 7.
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
        if (*index >= it->range.location && *index < it->range.end()) {
            return *it;
        }
    }
    return std::nullopt;
}

std::vector<Rect> LinkLabel::rectsForLink(const Link& link) const
{
    const Point origin = layoutOrigin();
    const TextLayout laid = layout();
    std::vector<Rect> out;
    for (const LayoutLine& line : laid.lines()) {
        const size_t from = std::max(line.range.location, link.range.location);
        const size_t to = std::min(line.range.end(), link.range.end());
        if (from >= to) {
            continue;
        }
        const Rect r = laid.boundingRectForRange(TextRange{from, to - from});
        if (!r.isEmpty()) {
            out.push_back(r.offsetBy(origin.x, origin.y));
        }
    }
    return out;
}

// Only the first touch can press a link, and only while none is pressed. A touch taken by a link
// is not passed on to Label; others are.
void LinkLabel::touchesBegan(const std::vector<Touch>& touches)
{
    if (!touches.empty() && !active_) {
        if (std::optional<Link> link = linkAtPoint(touches.front().locationInView(this))) {
            active_ = link;
            // Remembered so that another finger lifting does not count as the end of this press.
            activeTouch_ = touches.front().identifier;
            setNeedsDisplay();
            return;
        }
    }
    Label::touchesBegan(touches);
}

void LinkLabel::touchesMoved(const std::vector<Touch>& touches)
{
    // A pressed link keeps its active style wherever the finger goes; the position matters again
    // when it lifts.
    if (active_) {
        return;
    }
    Label::touchesMoved(touches);
}

void LinkLabel::touchesEnded(const std::vector<Touch>& touches)
{
    if (!active_) {
        Label::touchesEnded(touches);
        return;
    }
    for (const Touch& touch : touches) {
        if (touch.identifier != activeTouch_) {
            continue;
        }
        // Copied and cleared before the delegate is called, which may set new text and so empty
        // links_.
        const Link pressed = *active_;
        active_.reset();
        setNeedsDisplay();
        // Only a touch that lifts on the link it went down on selects it.
        if (linkAtPoint(touch.locationInView(this)) == pressed) {
            if (auto d = delegate()) {
                d->didSelectLinkWithURL(*this, pressed.url);
            }
        }
        return;
    }
}

// Any cancellation drops the press, whichever touch it names, and the delegate hears nothing.
void LinkLabel::touchesCancelled(const std::vector<Touch>& touches)
{
    if (active_) {
        active_.reset();
        setNeedsDisplay();
        return;
    }
    Label::touchesCancelled(touches);
}

} // namespace fw::ui
