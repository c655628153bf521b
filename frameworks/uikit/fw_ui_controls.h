// The standard controls beyond the button: a switch, a segmented control, a
// slider, a page control, and the views that only show a state: a progress
// bar, a spinner, a count badge and a label that scrolls a text too wide for
// it. A user's touch changes a control's value and sends valueChanged; a
// change in code sends nothing. Whatever moves (the spinner, the marquee)
// reads the platform clock and rests outside a window. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_geometry.h"
#include "fw_ui_view.h"

namespace fw::ui {

// 51 x 31 points; a tap anywhere on it turns it over.
class Switch : public Control {
public:
    Switch() { setKeepsOwnTap(true); }
    bool isOn() const { return on_; }
    // No event: only a user's tap sends valueChanged.
    void setOn(bool on, bool animated = false);
    const std::optional<Color>& onTintColor() const { return onTintColor_; }
    void setOnTintColor(const std::optional<Color>& color);

    Size sizeThatFits(const Size& size) const override;

protected:
    void endTrackingWithTouch(const Touch& touch, bool inside) override;

private:
    bool on_ = false;
    std::optional<Color> onTintColor_;
};

// Segments of equal width side by side; a tap on another segment selects it.
class SegmentedControl : public Control {
public:
    SegmentedControl() { setKeepsOwnTap(true); }
    explicit SegmentedControl(std::vector<std::string> titles);

    size_t numberOfSegments() const { return titles_.size(); }
    std::optional<std::string> titleForSegmentAtIndex(size_t index) const;
    void setTitle(const std::string& title, size_t index);
    // At the index (clamped to the end).
    void insertSegmentWithTitle(const std::string& title, size_t index);
    void removeAllSegments();
    // -1: none.
    int64_t selectedSegmentIndex() const { return selected_; }
    // No event; an index outside -1 ... segments - 1 is refused and logged.
    void setSelectedSegmentIndex(int64_t index);
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(const std::optional<Color>& color);

    // In the control's coordinates.
    Rect rectForSegmentAtIndex(size_t index) const;
    // None outside every segment.
    std::optional<size_t> segmentAtPoint(const Point& point) const;
    std::string matchText() const override;

protected:
    bool beginTrackingWithTouch(const Touch& touch) override;
    void endTrackingWithTouch(const Touch& touch, bool inside) override;

private:
    std::vector<std::string> titles_;
    int64_t selected_ = -1;
    std::optional<size_t> pressed_;
    std::optional<Color> tintColor_;
};

// A thumb dragged along a track. The value stays within the minimum and
// the maximum, also when they change. A drag begins only on the thumb;
// continuous sliders send valueChanged at every move that changes the
// value, the others once as the drag ends.
class Slider : public Control {
public:
    double value() const { return value_; }
    void setValue(double value, bool animated = false);
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double minimum);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double maximum);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous);
    const std::optional<Color>& minimumTrackTintColor() const { return minimumTrackTint_; }
    void setMinimumTrackTintColor(const std::optional<Color>& color);
    const std::optional<Color>& maximumTrackTintColor() const { return maximumTrackTint_; }
    void setMaximumTrackTintColor(const std::optional<Color>& color);

    Rect trackRectForBounds(const Rect& bounds) const;
    Rect thumbRectForBounds(const Rect& bounds, const Rect& track, double value) const;
    // Where the thumb's centre would be for the value, not clamped (a
    // finger may drag past either end), in the slider's coordinates.
    Point thumbCentreForValue(double value) const;

    Size sizeThatFits(const Size& size) const override;
    // A pan or swipe of an ancestor does not take a drag of the thumb.
    bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const override;

protected:
    bool beginTrackingWithTouch(const Touch& touch) override;
    bool continueTrackingWithTouch(const Touch& touch) override;
    void endTrackingWithTouch(const Touch& touch, bool inside) override;
    void cancelTracking() override;

private:
    double valueAt(double x) const;
    void moveTo(const Touch& touch);

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool continuous_ = true;
    bool dragging_ = false;
    double grab_ = 0; // the finger's distance from the thumb's centre
    bool changedInDrag_ = false;
    std::optional<Color> minimumTrackTint_;
    std::optional<Color> maximumTrackTint_;
};

class ProgressView : public View {
public:
    ProgressView();
    double progress() const { return progress_; }
    // Kept within 0 ... 1.
    void setProgress(double progress, bool animated = false);
    const std::optional<Color>& progressTintColor() const { return progressTint_; }
    void setProgressTintColor(const std::optional<Color>& color);
    const std::optional<Color>& trackTintColor() const { return trackTint_; }
    void setTrackTintColor(const std::optional<Color>& color);
    Size sizeThatFits(const Size& size) const override;

private:
    double progress_ = 0;
    std::optional<Color> progressTint_;
    std::optional<Color> trackTint_;
};

enum class ActivityIndicatorViewStyle { whiteLarge, white, gray };

// Twelve spokes turning once a second on the clock while animating in a
// window; hidden while stopped unless told otherwise.
class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::white);
    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style);
    const std::optional<Color>& color() const { return color_; }
    void setColor(const std::optional<Color>& color);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    // The brightest spoke now, 0 ... 11 (0 while stopped or outside a window).
    size_t frameIndex() const;

    Size sizeThatFits(const Size& size) const override;
    void didMoveToWindow() override;

private:
    ActivityIndicatorViewStyle style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    uint64_t start_ = 0; // monotonic platform time
};

// A row of dots, one per page; a tap on either half of it moves one page
// that way.
class PageControl : public Control {
public:
    PageControl() { setKeepsOwnTap(true); }
    int64_t numberOfPages() const { return pages_; }
    void setNumberOfPages(int64_t pages);
    // Kept within 0 ... pages - 1 (0 without pages); no event.
    int64_t currentPage() const { return current_; }
    void setCurrentPage(int64_t page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    const std::optional<Color>& pageIndicatorTintColor() const { return pageTint_; }
    void setPageIndicatorTintColor(const std::optional<Color>& color);
    const std::optional<Color>& currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(const std::optional<Color>& color);
    // Whether it shows (and takes touches): not with one page when it hides
    // for a single page.
    bool showsDots() const { return pages_ > 0 && !(hidesForSinglePage_ && pages_ == 1); }
    // The dots' rectangles, in the control's coordinates.
    std::vector<Rect> dotRects() const;
    Size sizeForNumberOfPages(int64_t pages) const;

    std::shared_ptr<View> hitTest(const Point& point) override;
    Size sizeThatFits(const Size& size) const override;

protected:
    void endTrackingWithTouch(const Touch& touch, bool inside) override;

private:
    int64_t pages_ = 0;
    int64_t current_ = 0;
    bool hidesForSinglePage_ = false;
    std::optional<Color> pageTint_;
    std::optional<Color> currentTint_;
};

// A count in a rounded badge: as wide as its text needs and at least as
// wide as it is high. What it says ("99+" and the like) is the caller's.
class BadgeView : public View {
public:
    BadgeView();
    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    const Color& badgeColor() const { return badgeColor_; }
    void setBadgeColor(const Color& color);
    // Zero for an empty text, which draws nothing.
    Size sizeThatFits(const Size& size) const override;
    std::string matchText() const override { return text_; }

private:
    std::string text_;
    Font font_ = Font::boldSystemFont(13);
    Color textColor_ = Color::whiteColor();
    Color badgeColor_ = Color::colorWithRed(1, 0.23, 0.19, 1);
};

// A label that scrolls a text wider than itself: to its end at `rate`
// points per second, a pause, back, a pause, and again (type 0). A text
// that fits stays put. The offset reads the clock from the moment the label
// entered a window; outside one it rests at the start.
class MarqueeLabel : public Label {
public:
    int marqueeType() const { return type_; }
    void setMarqueeType(int type);
    double rate() const { return rate_; }
    void setRate(double pointsPerSecond);
    // The pause at either end, seconds.
    double animationDelay() const { return delay_; }
    void setAnimationDelay(double seconds);
    // How far the text is scrolled to the left now.
    double scrollOffset() const;
    // Starts the scroll over from the start.
    void restartLabel();
    void didMoveToWindow() override;

private:
    int type_ = 0;
    double rate_ = 30;
    double delay_ = 1;
    uint64_t start_ = 0; // monotonic platform time
};

} // namespace fw::ui
