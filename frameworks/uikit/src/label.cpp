/*
 * Implements the text label and the image view. Label setters store a value and ask for a redraw;
 * the measuring methods hand the text, a chosen font and a width to the shared TextMetrics and
 * turn the lines that come back into sizes and rectangles. The image view runs no timer here: it
 * works out from the monotonic clock, whenever asked, whether it is animating and which frame is
 * due. Setters do nothing unless detail::onMainThread allows the call.
 */
#include <algorithm>
#include <cmath>

#include "fw_log.h"
#include "fw_ui_view.h"
#include "vpl_time.h"

namespace fw::ui {

// ---- Label ----------------------------------------------------------------------

Label::Label()
{
    setUserInteractionEnabled(false);
    setOpaque(false);
}

// Makes a setter that stores one member and asks for a redraw. The text setters are written out by
// hand because they must keep two members in step.
#define FW_UI_LABEL_SETTER(Name, member, Type)                                                                        \
    void Label::Name(Type value)                                                                                      \
    {                                                                                                                 \
        if (detail::onMainThread("Label::" #Name)) {                                                                  \
            member = value;                                                                                           \
            setNeedsDisplay();                                                                                        \
        }                                                                                                             \
    }

void Label::setText(const std::string& text)
{
    if (detail::onMainThread("Label::setText")) {
        text_ = text;
        // Plain text replaces styled text; left in place, the old attributes would still choose
        // the font in layoutFont.
        attributedText_.reset();
        setNeedsDisplay();
    }
}

void Label::setAttributedText(std::optional<AttributedString> text)
{
    if (detail::onMainThread("Label::setAttributedText")) {
        // The plain string is copied out before `text` is moved away. Measuring and line breaking
        // read `text_`, so it must follow the attributed text.
        text_ = text ? text->string() : std::string();
        attributedText_ = std::move(text);
        setNeedsDisplay();
    }
}

FW_UI_LABEL_SETTER(setFont, font_, const Font&)
FW_UI_LABEL_SETTER(setTextColor, textColor_, const Color&)
FW_UI_LABEL_SETTER(setHighlightedTextColor, highlightedTextColor_, const std::optional<Color>&)
FW_UI_LABEL_SETTER(setHighlighted, highlighted_, bool)
FW_UI_LABEL_SETTER(setShadowColor, shadowColor_, const std::optional<Color>&)
FW_UI_LABEL_SETTER(setShadowOffset, shadowOffset_, const Size&)
FW_UI_LABEL_SETTER(setEnabled, enabled_, bool)
FW_UI_LABEL_SETTER(setTextAlignment, alignment_, TextAlignment)
FW_UI_LABEL_SETTER(setNumberOfLines, numberOfLines_, size_t)
FW_UI_LABEL_SETTER(setLineBreakMode, lineBreakMode_, LineBreakMode)
FW_UI_LABEL_SETTER(setAdjustsFontSizeToFitWidth, adjustsFontSize_, bool)
FW_UI_LABEL_SETTER(setMinimumScaleFactor, minimumScaleFactor_, double)
#undef FW_UI_LABEL_SETTER

Font Label::displayedFont() const
{
    // Shrinking applies to a label of exactly one line; with 0 or several lines the text can wrap
    // instead.
    if (!adjustsFontSize_ || numberOfLines_ != 1) {
        return font_;
    }
    // A factor of zero makes the minimum the full size, so nothing shrinks. A 20 point font with
    // factor 0.5 may go down to 10.
    const double minimum = minimumScaleFactor_ > 0 ? font_.pointSize * minimumScaleFactor_ : font_.pointSize;
    double actual = font_.pointSize;
    // Called for the size it leaves in `actual`; the measured size it returns is not needed.
    TextMetrics::shared().sizeWithFont(text_, font_, minimum, &actual, bounds().size.width, lineBreakMode_);
    return font_.withSize(actual);
}

Font Label::layoutFont() const
{
    // Styled text is laid out in the font of its first character, without shrinking. If that has
    // no font, the label's own is used.
    if (attributedText_) {
        if (std::optional<Font> first = attributedText_->attributesAtIndex(0).font) {
            return *first;
        }
    }
    return displayedFont();
}

Rect Label::textRectForBounds(const Rect& bounds, size_t lines) const
{
    const Font font = layoutFont();
    const auto shown = TextMetrics::shared().lines(text_, font, bounds.size.width, lines, lineBreakMode_);
    double width = 0;
    for (const auto& l : shown) {
        width = std::max(width, l.width);
    }
    // Capped by the bounds: three lines of 20 points in a height of 50 give 50.
    const double height = std::min(bounds.size.height, static_cast<double>(shown.size()) * font.lineHeight());
    width = std::min(std::ceil(width), bounds.size.width);
    double x = bounds.origin.x;
    // Text 60 wide in bounds of 100 starts 20 in when centred and 40 in when right aligned; other
    // alignments keep the left edge.
    if (alignment_ == TextAlignment::center) {
        x += (bounds.size.width - width) / 2;
    } else if (alignment_ == TextAlignment::right) {
        x += bounds.size.width - width;
    }
    return Rect::make(x, bounds.origin.y + (bounds.size.height - height) / 2, width, std::ceil(height));
}

std::vector<TextLine> Label::displayedLines(const Rect& rect) const
{
    const Font font = layoutFont();
    size_t limit = numberOfLines_;
    // Whole lines that fit, but at least one, so a label lower than its font still shows text. A
    // height of 50 with lines of 20 gives 2.
    const size_t fit = std::max<size_t>(1, static_cast<size_t>(std::floor(rect.size.height / font.lineHeight())));
    // Zero lines means no limit of the label's own, so the height decides.
    if (limit == 0 || limit > fit) {
        limit = fit;
    }
    return TextMetrics::shared().lines(text_, font, rect.size.width, limit, lineBreakMode_);
}

Size Label::sizeThatFits(const Size& size) const
{
    // A width of zero or less means unlimited, so lines are not broken for width.
    const double width = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
    // Starts from the full-size font, not displayedFont, whose shrinking depends on the present
    // bounds rather than on the size asked about.
    Font font = font_;
    if (attributedText_) {
        font = attributedText_->attributesAtIndex(0).font.value_or(font_);
    }
    const auto shown = TextMetrics::shared().lines(text_, font, width, numberOfLines_, lineBreakMode_);
    double w = 0;
    for (const auto& l : shown) {
        w = std::max(w, l.width);
    }
    return {std::ceil(w), std::ceil(static_cast<double>(shown.size()) * font.lineHeight())};
}

// ---- ImageView ------------------------------------------------------------------

ImageView::ImageView()
{
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::optional<Image> image) : ImageView()
{
    image_ = std::move(image);
    if (image_) {
        // Uses the image's declared width and height, so no pixels are decoded here.
        setFrame(Rect::make(0, 0, image_->width, image_->height));
    }
}

void ImageView::setImage(std::optional<Image> image)
{
    if (detail::onMainThread("ImageView::setImage")) {
        image_ = std::move(image);
        setNeedsDisplay();
    }
}

void ImageView::setHighlightedImage(std::optional<Image> image)
{
    if (detail::onMainThread("ImageView::setHighlightedImage")) {
        highlightedImage_ = std::move(image);
        setNeedsDisplay();
    }
}

void ImageView::setHighlighted(bool highlighted)
{
    if (detail::onMainThread("ImageView::setHighlighted")) {
        highlighted_ = highlighted;
        setNeedsDisplay();
    }
}

void ImageView::setAnimationImages(std::vector<Image> images)
{
    if (detail::onMainThread("ImageView::setAnimationImages")) {
        animationImages_ = std::move(images);
        // With no frames left, a running animation is stopped.
        if (animationImages_.empty()) {
            animating_ = false;
        }
    }
}

void ImageView::setAnimationDuration(double seconds)
{
    if (detail::onMainThread("ImageView::setAnimationDuration")) {
        // Zero is kept and means the default pace set by passSeconds.
        animationDuration_ = std::max(seconds, 0.0);
    }
}

void ImageView::setAnimationRepeatCount(size_t count)
{
    if (detail::onMainThread("ImageView::setAnimationRepeatCount")) {
        animationRepeatCount_ = count;
    }
}

void ImageView::startAnimating()
{
    if (detail::onMainThread("ImageView::startAnimating") && !animationImages_.empty()) {
        // Starting again while running keeps the start time, so the animation does not jump. One
        // that has used up its repeats no longer counts as running and starts afresh.
        if (!isAnimating()) {
            animationStart_ = VPLTime_GetMonotonicTime();
        }
        animating_ = true;
    }
}

void ImageView::stopAnimating()
{
    if (detail::onMainThread("ImageView::stopAnimating")) {
        animating_ = false;
    }
}

namespace {

// Seconds for one pass over the frames. Without a set duration each frame lasts a thirtieth of a
// second, so 15 frames take 0.5 s.
double passSeconds(double duration, size_t frames)
{
    return duration > 0 ? duration : static_cast<double>(frames) / 30.0;
}

} // namespace

bool ImageView::isAnimating() const
{
    if (!animating_ || animationImages_.empty()) {
        return false;
    }
    // A repeat count of zero runs until stopped.
    if (animationRepeatCount_ == 0) {
        return true;
    }
    const double elapsed = static_cast<double>(VPLTime_GetMonotonicTime() - animationStart_) / 1e6;
    // Three repeats of a 0.5 s pass end at 1.5 s. `animating_` stays set after that, so ask this
    // method rather than the flag.
    return elapsed < passSeconds(animationDuration_, animationImages_.size()) *
                         static_cast<double>(animationRepeatCount_);
}

size_t ImageView::currentFrameIndex() const
{
    if (!isAnimating()) {
        return 0;
    }
    const size_t n = animationImages_.size();
    const double pass = passSeconds(animationDuration_, n);
    const double elapsed = static_cast<double>(VPLTime_GetMonotonicTime() - animationStart_) / 1e6;
    // How far into the current pass, from 0 up to 1. With 4 frames, a 2 s pass and 2.6 s gone, it
    // is 0.3, and 0.3 x 4 = 1.2 gives frame 1.
    const double within = std::fmod(elapsed, pass) / pass;
    // The cap keeps the index inside the list should rounding reach `n`.
    return std::min(n - 1, static_cast<size_t>(std::floor(within * static_cast<double>(n))));
}

std::optional<Image> ImageView::displayedImage() const
{
    // A running animation wins over the highlighted image, which wins over the plain one. A
    // highlighted view without a highlighted image shows the plain one.
    if (isAnimating()) {
        return animationImages_[currentFrameIndex()];
    }
    if (highlighted_ && highlightedImage_) {
        return highlightedImage_;
    }
    return image_;
}

Size ImageView::sizeThatFits(const Size& /*size*/) const
{
    // Follows what is shown at this moment, so the answer can change with highlighting or from
    // frame to frame.
    if (const auto shown = displayedImage()) {
        return shown->size();
    }
    return {};
}

} // namespace fw::ui
