/*
 * Keeps the state, geometry and touch handling of the small controls. Nothing is drawn here; a
 * change of look asks for display instead. The public setters do their work on the main thread
 * only and leave the state alone elsewhere. In the controls that track touches, the tracking
 * methods change the value through the same setter a program would use and then send valueChanged,
 * so setting a value from code sends no event. The spinner and the scrolling label run no timer:
 * they remember a start time and work out their frame or offset from the clock when asked.
 */
#include <algorithm>
#include <cmath>

#include "fw_log.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "vpl_time.h"

namespace fw::ui {

namespace {

constexpr Size kSwitchSize{51, 31};
// The centre of the thumb stays half of this away from both ends of the track.
constexpr double kThumbDiameter = 28;
// A finger this close to the thumb grabs it.
constexpr double kThumbSlop = 10;
constexpr double kDot = 7;
// The gap between two dots, so neighbours start 7 + 9 = 16 apart.
constexpr double kDotSpacing = 9;
constexpr size_t kSpinnerSpokes = 12;

// Sets a value that changes what the view shows, on the main thread only.
template <class V, class W>
void setShown(View& view, const char* what, V& member, const W& value)
{
    // Off the main thread the member keeps its old value. The new value isn't compared with the
    // old one, so setting the same value again still asks for display.
    if (detail::onMainThread(what)) {
        member = value;
        view.setNeedsDisplay();
    }
}

double secondsSince(uint64_t start)
{
    // `start` must come from this same clock and not lie ahead of it: the subtraction is unsigned
    // and would wrap to a huge number. A difference of 2500000 gives 2.5 seconds.
    return static_cast<double>(VPLTime_GetMonotonicTime() - start) / 1e6;
}

} // namespace

// ---- Switch -------------------------------------------------------------------

void Switch::setOn(bool on, bool /*animated*/)
{
    if (detail::onMainThread("Switch::setOn") && on != on_) {
        on_ = on;
        setNeedsDisplay();
    }
}

void Switch::setOnTintColor(const std::optional<Color>& color)
{
    setShown(*this, "Switch::setOnTintColor", onTintColor_, color);
}

Size Switch::sizeThatFits(const Size& /*size*/) const
{
    return kSwitchSize;
}

void Switch::endTrackingWithTouch(const Touch& /*touch*/, bool inside)
{
    // A finger lifted outside leaves the switch as it was. The state changes before the event goes
    // out, so a handler reads the new one.
    if (inside) {
        setOn(!on_);
        sendActionsForControlEvents(ControlEvent::valueChanged);
    }
}

// ---- SegmentedControl ---------------------------------------------------------

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : titles_(std::move(titles))
{
    setKeepsOwnTap(true);
}

std::optional<std::string> SegmentedControl::titleForSegmentAtIndex(size_t index) const
{
    if (index >= titles_.size()) {
        return std::nullopt;
    }
    return titles_[index];
}

void SegmentedControl::setTitle(const std::string& title, size_t index)
{
    if (!detail::onMainThread("SegmentedControl::setTitle")) {
        return;
    }
    // A title can only replace an existing one, so an index past the end is refused here, while
    // insertSegmentWithTitle takes it as "append".
    if (index >= titles_.size()) {
        SystemLog("Programming error: segment %zu of %zu given a title; refused", index, titles_.size());
        return;
    }
    titles_[index] = title;
    setNeedsDisplay();
}

void SegmentedControl::insertSegmentWithTitle(const std::string& title, size_t index)
{
    if (!detail::onMainThread("SegmentedControl::insertSegmentWithTitle")) {
        return;
    }
    index = std::min(index, titles_.size());
    titles_.insert(titles_.begin() + static_cast<std::ptrdiff_t>(index), title);
    // The selection stays with its segment, not with its number. With segment 1 selected,
    // inserting at 0 or 1 moves the selection to 2, and inserting at 2 leaves it. No selection is
    // -1, which is below any index and so stays.
    if (selected_ >= static_cast<int64_t>(index)) {
        ++selected_;
    }
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments()
{
    if (detail::onMainThread("SegmentedControl::removeAllSegments")) {
        titles_.clear();
        // Has to go together with the titles: matchText indexes titles_ by selected_ with no check
        // of the upper end.
        selected_ = -1;
        setNeedsDisplay();
    }
}

void SegmentedControl::setSelectedSegmentIndex(int64_t index)
{
    if (!detail::onMainThread("SegmentedControl::setSelectedSegmentIndex")) {
        return;
    }
    // -1 is allowed and means that nothing is selected. The cast of the size matters: compared as
    // unsigned, -1 would become a huge number and be refused.
    if (index < -1 || index >= static_cast<int64_t>(titles_.size())) {
        SystemLog("Programming error: segment %lld of %zu selected; refused", static_cast<long long>(index),
                  titles_.size());
        return;
    }
    selected_ = index;
    setNeedsDisplay();
}

void SegmentedControl::setTintColor(const std::optional<Color>& color)
{
    setShown(*this, "SegmentedControl::setTintColor", tintColor_, color);
}

Rect SegmentedControl::rectForSegmentAtIndex(size_t index) const
{
    const Rect b = bounds();
    // An index out of range gets a rect without area at the top left corner, and the division
    // below never sees zero titles.
    if (titles_.empty() || index >= titles_.size()) {
        return Rect::make(b.minX(), b.minY(), 0, 0);
    }
    const double w = b.width() / static_cast<double>(titles_.size());
    return Rect::make(b.minX() + w * static_cast<double>(index), b.minY(), w, b.height());
}

std::optional<size_t> SegmentedControl::segmentAtPoint(const Point& point) const
{
    // Rect::contains leaves out the right edge, so a point on the line between two segments
    // belongs to the right one. With 3 segments over a width of 300, x = 100 is segment 1 and x =
    // 300 is none.
    for (size_t i = 0; i < titles_.size(); ++i) {
        if (rectForSegmentAtIndex(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string SegmentedControl::matchText() const
{
    return selected_ >= 0 ? titles_[static_cast<size_t>(selected_)] : "";
}

bool SegmentedControl::beginTrackingWithTouch(const Touch& touch)
{
    // Remembers where the touch went down, or nothing if it hit no segment. endTrackingWithTouch
    // compares against it.
    pressed_ = segmentAtPoint(touch.locationInView(this));
    return true;
}

void SegmentedControl::endTrackingWithTouch(const Touch& touch, bool inside)
{
    const std::optional<size_t> at = segmentAtPoint(touch.locationInView(this));
    const std::optional<size_t> pressed = pressed_;
    // Cleared before the event is sent, so that a handler finds no press left over.
    pressed_.reset();
    // The finger has to lift over the segment it went down on; sliding to a neighbour selects
    // neither. A tap on the selected segment sends no event.
    if (inside && at && at == pressed && static_cast<int64_t>(*at) != selected_) {
        setSelectedSegmentIndex(static_cast<int64_t>(*at));
        sendActionsForControlEvents(ControlEvent::valueChanged);
    }
}

// ---- Slider -------------------------------------------------------------------

void Slider::setValue(double value, bool /*animated*/)
{
    if (!detail::onMainThread("Slider::setValue")) {
        return;
    }
    // NaN is caught first because std::clamp would hand it back: every comparison with it is
    // false. The clamp needs minimum_ <= maximum_, an order that setMinimumValue and
    // setMaximumValue keep.
    value = std::isnan(value) ? minimum_ : std::clamp(value, minimum_, maximum_);
    if (value != value_) {
        value_ = value;
        setNeedsDisplay();
    }
}

void Slider::setMinimumValue(double minimum)
{
    if (!detail::onMainThread("Slider::setMinimumValue") || std::isnan(minimum)) {
        return;
    }
    minimum_ = minimum;
    // The other end gives way when the two would cross: a range of 0 to 1 given a minimum of 5
    // becomes 5 to 5. The value is then clamped into the new range, here to 5, without an event.
    maximum_ = std::max(maximum_, minimum_);
    setValue(value_);
}

void Slider::setMaximumValue(double maximum)
{
    if (!detail::onMainThread("Slider::setMaximumValue") || std::isnan(maximum)) {
        return;
    }
    maximum_ = maximum;
    minimum_ = std::min(minimum_, maximum_);
    setValue(value_);
}

void Slider::setContinuous(bool continuous)
{
    if (detail::onMainThread("Slider::setContinuous")) {
        continuous_ = continuous;
    }
}

void Slider::setMinimumTrackTintColor(const std::optional<Color>& color)
{
    setShown(*this, "Slider::setMinimumTrackTintColor", minimumTrackTint_, color);
}

void Slider::setMaximumTrackTintColor(const std::optional<Color>& color)
{
    setShown(*this, "Slider::setMaximumTrackTintColor", maximumTrackTint_, color);
}

Rect Slider::trackRectForBounds(const Rect& bounds) const
{
    return Rect::make(bounds.minX(), bounds.midY() - 1, bounds.width(), 2);
}

Point Slider::thumbCentreForValue(double value) const
{
    const Rect track = trackRectForBounds(bounds());
    const double span = maximum_ - minimum_;
    // With both ends equal there is nothing to divide by, and the thumb rests at the left end.
    const double fraction = span > 0 ? (value - minimum_) / span : 0;
    const double travel = std::max(0.0, track.width() - kThumbDiameter);
    // The thumb stays wholly inside the track, so its centre travels the width less one diameter.
    // On a track of 128 from x = 0 the travel is 100, and a value halfway puts the centre at 14 +
    // 50 = 64.
    return {track.minX() + kThumbDiameter / 2 + fraction * travel, track.midY()};
}

Rect Slider::thumbRectForBounds(const Rect& /*bounds*/, const Rect& track, double value) const
{
    const Point c = thumbCentreForValue(std::clamp(value, minimum_, maximum_));
    return Rect::make(c.x - kThumbDiameter / 2, track.midY() - kThumbDiameter / 2, kThumbDiameter, kThumbDiameter);
}

double Slider::valueAt(double x) const
{
    // The inverse of thumbCentreForValue, and the two must change together. With the same track of
    // 128 and a range of 0 to 1, x = 64 gives (64 - 14) / 100 = 0.5. A track no wider than the
    // thumb leaves no travel to divide by and answers the minimum.
    const Rect track = trackRectForBounds(bounds());
    const double travel = track.width() - kThumbDiameter;
    if (travel <= 0) {
        return minimum_;
    }
    const double fraction = (x - track.minX() - kThumbDiameter / 2) / travel;
    return std::clamp(minimum_ + fraction * (maximum_ - minimum_), minimum_, maximum_);
}

Size Slider::sizeThatFits(const Size& size) const
{
    return {size.width, 34};
}

bool Slider::gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const
{
    // While the thumb is held, pans and swipes may not begin, so they can't compete for the same
    // movement. Other recognizers are not held back.
    const bool drag = dynamic_cast<const PanGestureRecognizer*>(&recognizer) != nullptr ||
                      dynamic_cast<const SwipeGestureRecognizer*>(&recognizer) != nullptr;
    return !(drag && dragging_);
}

bool Slider::beginTrackingWithTouch(const Touch& touch)
{
    const Point p = touch.locationInView(this);
    const Rect b = bounds();
    const Rect thumb = thumbRectForBounds(b, trackRectForBounds(b), value_);
    // The negative inset widens the target by the slop on each side, from 28 to 48. A touch
    // elsewhere on the track is declined, so tapping the track doesn't move the thumb.
    if (!thumb.insetBy(-kThumbSlop, -kThumbSlop).contains(p)) {
        return false;
    }
    dragging_ = true;
    // The distance from the finger to the centre of the thumb, which moveTo takes off again so
    // that the thumb doesn't jump at the first move. Grabbed at 70 with its centre at 64, the
    // thumb goes to 74 when the finger reaches 80.
    grab_ = p.x - thumb.midX();
    changedInDrag_ = false;
    return true;
}

void Slider::moveTo(const Touch& touch)
{
    const double before = value_;
    setValue(valueAt(touch.locationInView(this).x - grab_));
    // Compares the value after clamping, so pulling on beyond an end counts as no change and sends
    // nothing. Once set, the flag lasts for the rest of the drag.
    changedInDrag_ = changedInDrag_ || value_ != before;
    if (continuous_ && value_ != before) {
        sendActionsForControlEvents(ControlEvent::valueChanged);
    }
}

bool Slider::continueTrackingWithTouch(const Touch& touch)
{
    if (dragging_) {
        moveTo(touch);
    }
    return dragging_;
}

void Slider::endTrackingWithTouch(const Touch& touch, bool /*inside*/)
{
    if (!dragging_) {
        return;
    }
    // The place where the finger lifts still counts, inside the slider or not. If the slider is
    // continuous, this last move sends its own event.
    moveTo(touch);
    dragging_ = false;
    // Once for the drag, even one that came back to where it started.
    if (!continuous_ && changedInDrag_) {
        sendActionsForControlEvents(ControlEvent::valueChanged);
    }
}

void Slider::cancelTracking()
{
    // The value the drag had reached stays, and no event is sent.
    dragging_ = false;
}

// ---- ProgressView -------------------------------------------------------------

ProgressView::ProgressView()
{
    setUserInteractionEnabled(false);
}

void ProgressView::setProgress(double progress, bool /*animated*/)
{
    if (detail::onMainThread("ProgressView::setProgress")) {
        progress_ = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
        setNeedsDisplay();
    }
}

void ProgressView::setProgressTintColor(const std::optional<Color>& color)
{
    setShown(*this, "ProgressView::setProgressTintColor", progressTint_, color);
}

void ProgressView::setTrackTintColor(const std::optional<Color>& color)
{
    setShown(*this, "ProgressView::setTrackTintColor", trackTint_, color);
}

Size ProgressView::sizeThatFits(const Size& size) const
{
    return {size.width, 2};
}

// ---- ActivityIndicatorView ----------------------------------------------------

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style) : style_(style)
{
    setUserInteractionEnabled(false);
    setOpaque(false);
    // Nothing turns yet, so the view starts hidden until startAnimating shows it.
    setHidden(true);
    // Reads style_, which the initializer has already set. During construction this calls the
    // version of this class, even when a subclass overrides it.
    const Size s = sizeThatFits({});
    setFrame(Rect::make(0, 0, s.width, s.height));
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style)
{
    setShown(*this, "ActivityIndicatorView::setActivityIndicatorViewStyle", style_, style);
}

void ActivityIndicatorView::setColor(const std::optional<Color>& color)
{
    setShown(*this, "ActivityIndicatorView::setColor", color_, color);
}

void ActivityIndicatorView::startAnimating()
{
    if (!detail::onMainThread("ActivityIndicatorView::startAnimating")) {
        return;
    }
    // Starting again while it turns keeps the running start time, so the spinner doesn't jump back
    // to its first frame.
    if (!animating_) {
        animating_ = true;
        start_ = VPLTime_GetMonotonicTime();
    }
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating()
{
    if (!detail::onMainThread("ActivityIndicatorView::stopAnimating")) {
        return;
    }
    animating_ = false;
    if (hidesWhenStopped_) {
        setHidden(true);
    }
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    if (!detail::onMainThread("ActivityIndicatorView::setHidesWhenStopped")) {
        return;
    }
    hidesWhenStopped_ = hides;
    // While it turns, the new setting waits for stopAnimating. At rest it applies at once, and
    // passing false shows the still spinner.
    if (!animating_) {
        setHidden(hides);
    }
}

size_t ActivityIndicatorView::frameIndex() const
{
    if (!animating_ || !window()) {
        return 0;
    }
    // One turn takes a second, so seconds are turns. After 1.5 seconds, 1.5 * 12 = 18 steps, and
    // 18 % 12 gives frame 6.
    const double turns = secondsSince(start_);
    return static_cast<size_t>(std::floor(turns * static_cast<double>(kSpinnerSpokes))) % kSpinnerSpokes;
}

Size ActivityIndicatorView::sizeThatFits(const Size& /*size*/) const
{
    return style_ == ActivityIndicatorViewStyle::whiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicatorView::didMoveToWindow()
{
    // The turn starts over in a new window: nothing turned while outside.
    start_ = VPLTime_GetMonotonicTime();
}

// ---- PageControl --------------------------------------------------------------

void PageControl::setNumberOfPages(int64_t pages)
{
    if (!detail::onMainThread("PageControl::setNumberOfPages")) {
        return;
    }
    pages_ = std::max<int64_t>(0, pages);
    // Keeps the current page among the pages: going from 5 pages to 3 while on page 4 lands on
    // page 2. The inner max keeps the upper bound at 0 when there are no pages, as std::clamp
    // needs its bounds in order.
    current_ = std::clamp<int64_t>(current_, 0, std::max<int64_t>(0, pages_ - 1));
    setNeedsDisplay();
}

void PageControl::setCurrentPage(int64_t page)
{
    if (detail::onMainThread("PageControl::setCurrentPage")) {
        current_ = std::clamp<int64_t>(page, 0, std::max<int64_t>(0, pages_ - 1));
        setNeedsDisplay();
    }
}

void PageControl::setHidesForSinglePage(bool hides)
{
    setShown(*this, "PageControl::setHidesForSinglePage", hidesForSinglePage_, hides);
}

void PageControl::setPageIndicatorTintColor(const std::optional<Color>& color)
{
    setShown(*this, "PageControl::setPageIndicatorTintColor", pageTint_, color);
}

void PageControl::setCurrentPageIndicatorTintColor(const std::optional<Color>& color)
{
    setShown(*this, "PageControl::setCurrentPageIndicatorTintColor", currentTint_, color);
}

Size PageControl::sizeForNumberOfPages(int64_t pages) const
{
    const double n = static_cast<double>(std::max<int64_t>(0, pages));
    // The last dot has no gap after it: 3 pages take 3 * 16 - 9 = 39. Zero pages would come out as
    // -9, hence the separate case.
    return {n > 0 ? n * (kDot + kDotSpacing) - kDotSpacing : 0, 37};
}

std::vector<Rect> PageControl::dotRects() const
{
    std::vector<Rect> dots;
    if (!showsDots()) {
        return dots;
    }
    const Rect b = bounds();
    const double width = sizeForNumberOfPages(pages_).width;
    // Centres the row. In bounds 100 wide starting at 0, three dots begin at 50 - 19.5 = 30.5,
    // then 46.5 and 62.5.
    double x = b.midX() - width / 2;
    for (int64_t i = 0; i < pages_; ++i) {
        dots.push_back(Rect::make(x, b.midY() - kDot / 2, kDot, kDot));
        x += kDot + kDotSpacing;
    }
    return dots;
}

std::shared_ptr<View> PageControl::hitTest(const Point& point)
{
    // Without dots the control takes no touches either.
    return showsDots() ? Control::hitTest(point) : nullptr;
}

Size PageControl::sizeThatFits(const Size& /*size*/) const
{
    return sizeForNumberOfPages(pages_);
}

void PageControl::endTrackingWithTouch(const Touch& touch, bool inside)
{
    if (!inside || pages_ == 0) {
        return;
    }
    const int64_t before = current_;
    // The half of the control that was touched decides, not the dot under the finger.
    // setCurrentPage clamps the step, so going back from the first page or on from the last
    // changes nothing and sends no event.
    setCurrentPage(touch.locationInView(this).x < bounds().midX() ? current_ - 1 : current_ + 1);
    if (current_ != before) {
        sendActionsForControlEvents(ControlEvent::valueChanged);
    }
}

// ---- BadgeView ----------------------------------------------------------------

BadgeView::BadgeView()
{
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void BadgeView::setText(const std::string& text)
{
    setShown(*this, "BadgeView::setText", text_, text);
}

void BadgeView::setFont(const Font& font)
{
    setShown(*this, "BadgeView::setFont", font_, font);
}

void BadgeView::setTextColor(const Color& color)
{
    setShown(*this, "BadgeView::setTextColor", textColor_, color);
}

void BadgeView::setBadgeColor(const Color& color)
{
    setShown(*this, "BadgeView::setBadgeColor", badgeColor_, color);
}

Size BadgeView::sizeThatFits(const Size& /*size*/) const
{
    if (text_.empty()) {
        return {0, 0};
    }
    const double height = std::ceil(font_.lineHeight()) + 4;
    const double width = std::ceil(TextMetrics::shared().widthOf(text_, font_)) + 12;
    // Never narrower than high, so a short text still gets a square. Text 6 wide with a line
    // height of 15.2 gives a height of 16 + 4 = 20 and a width of 18, raised to 20.
    return {std::max(width, height), height};
}

// ---- MarqueeLabel -------------------------------------------------------------

void MarqueeLabel::setMarqueeType(int type)
{
    if (detail::onMainThread("MarqueeLabel::setMarqueeType")) {
        type_ = type;
        restartLabel();
    }
}

void MarqueeLabel::setRate(double pointsPerSecond)
{
    if (detail::onMainThread("MarqueeLabel::setRate")) {
        // NaN and negative rates become 0, which scrollOffset takes as standing still.
        rate_ = std::isnan(pointsPerSecond) ? 0 : std::max(0.0, pointsPerSecond);
        restartLabel();
    }
}

void MarqueeLabel::setAnimationDelay(double seconds)
{
    if (detail::onMainThread("MarqueeLabel::setAnimationDelay")) {
        // Must not be negative, or the phases in scrollOffset would overlap.
        delay_ = std::isnan(seconds) ? 0 : std::max(0.0, seconds);
        restartLabel();
    }
}

void MarqueeLabel::restartLabel()
{
    start_ = VPLTime_GetMonotonicTime();
    setNeedsDisplay();
}

void MarqueeLabel::didMoveToWindow()
{
    restartLabel();
}

double MarqueeLabel::scrollOffset() const
{
    // Also keeps a rate of 0 out of the division below.
    if (!window() || rate_ <= 0) {
        return 0;
    }
    const double overflow = TextMetrics::shared().widthOf(text(), displayedFont()) - bounds().width();
    if (overflow <= 0) {
        return 0;
    }
    // To the end, a pause, back, a pause; again.
    const double travel = overflow / rate_;
    // With an overflow of 60, a rate of 30 and a delay of 1, travel is 2 and the period 6: out
    // until 2, resting at 60 until 3, back until 5, resting at 0 until 6. At t = 4 the offset is
    // 60 - (4 - 2 - 1) * 30 = 30.
    const double period = 2 * (travel + delay_);
    const double t = std::fmod(secondsSince(start_), period);
    if (t < travel) {
        return t * rate_;
    }
    if (t < travel + delay_) {
        return overflow;
    }
    if (t < 2 * travel + delay_) {
        return overflow - (t - travel - delay_) * rate_;
    }
    return 0;
}

} // namespace fw::ui
