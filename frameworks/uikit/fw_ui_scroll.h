// Scroll views: the bounds origin is the content offset, so subviews live
// in content coordinates and hit testing and conversions follow it. A drag
// is a user's finger through the scroll view's own pan recogniser; the
// deceleration after it and animated offsets are one step of 0.3 s on the
// platform clock (the offset is the target at once, the end events come when
// the clock passes). Zooming scales the delegate's view within the limits.
// A refresh control above the content starts refreshing when a drag pulls
// the content 65 pt past its top. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw {
class Timer;
} // namespace fw

namespace fw::ui {

class RefreshControl;
class ScrollView;

// Every method optional.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    // After every change of the offset.
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // Velocity in points per second of the offset; the delegate may change
    // the target (kept within the limits).
    virtual void scrollViewWillEndDragging(ScrollView&, const Point& /*velocity*/, Point* /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*decelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* /*view*/) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View* /*view*/, double /*scale*/) {}
};

enum class ScrollIndicatorStyle { defaultStyle, black, white };

class ScrollView : public View {
public:
    // The platform's two rates.
    static constexpr double kDecelerationRateNormal = 0.998;
    static constexpr double kDecelerationRateFast = 0.99;
    // Deceleration and animated offsets take one step of this long.
    static constexpr double kScrollAnimationSeconds = 0.3;

    ScrollView();
    ~ScrollView() override;
    void didCreate() override;

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate);

    Point contentOffset() const { return bounds().origin; }
    // Kept within the limits; didScroll when it changes. Animated: the
    // offset is set at once and didEndScrollingAnimation follows 0.3 s of
    // the clock later.
    void setContentOffset(const Point& offset, bool animated = false);
    Size contentSize() const { return contentSize_; }
    void setContentSize(const Size& size);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    // The smallest and largest offsets from the size, the inset and the
    // bounds.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool enabled);
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    // Whether a drag may pull the content past its limits.
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces);
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool bounces);
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool bounces);
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool enabled);
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows);
    ScrollIndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(ScrollIndicatorStyle style);
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate);
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool scrolls);

    // A finger is down on the content (tracking) and has moved it
    // (dragging); decelerating until the step after a drag ends.
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }

    // The least scroll that shows the rectangle (content coordinates).
    void scrollRectToVisible(const Rect& rect, bool animated);

    // The recogniser of the drags: its translation and velocity are the
    // drag's.
    std::shared_ptr<PanGestureRecognizer> panGestureRecognizer() const { return pan_; }

    double minimumZoomScale() const { return minimumZoom_; }
    void setMinimumZoomScale(double scale);
    double maximumZoomScale() const { return maximumZoom_; }
    void setMaximumZoomScale(double scale);
    double zoomScale() const { return zoomScale_; }
    // Kept within the limits; scales the delegate's view for zooming (its
    // frame becomes its unscaled size times the scale, at the content's
    // origin), the content size follows, and the view is marked for layout
    // so its owner may centre it. didZoom when it changes.
    void setZoomScale(double scale, bool animated = false);
    // The scale that fits the rectangle (the smaller of bounds / rectangle
    // per axis, kept within the limits) and the offset of its origin at that
    // scale (kept within the limits). A rectangle with no area is refused.
    void zoomToRect(const Rect& rect, bool animated);
    // The recogniser of the pinches that zoom: willBeginZooming as it
    // begins, the scale kept within the limits with the point between the
    // fingers kept under them and didZoom as it changes, didEndZooming as it
    // ends. It does not begin without a view for zooming or when the limits
    // are one scale.
    std::shared_ptr<PinchGestureRecognizer> pinchGestureRecognizer() const { return pinch_; }

    // The refresh control above the content (added as a subview); none
    // takes it away.
    std::shared_ptr<RefreshControl> refreshControl() const { return refresh_.lock(); }

    // Whether the content can move along the axis at all.
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;

    bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const override;

protected:
    // After the offset changed, before didScroll: lists lay out their
    // visible rows here.
    virtual void contentOffsetDidChange() {}
    // Moves the offset back within the limits once the content changed,
    // without didScroll.
    void keepOffsetWithinLimits();

private:
    friend class RefreshControl;
    class PanGate;
    void handlePan(PanGestureRecognizer& pan);
    void handlePinch(PinchGestureRecognizer& pinch);
    bool canZoom() const;
    bool pinching() const;
    void beginDrag();
    void moveDrag(const Point& translation);
    void endDrag(const Point& velocity);
    Point clamped(const Point& offset) const;
    Point pagedTarget(const Point& offset, const Point& velocity) const;
    void applyOffset(const Point& offset);
    void applyZoom(double scale);
    void finishDecelerating();
    void refreshInsetChanged(double delta);
    // Whether a pan with this translation moves this scroll view.
    bool movesWith(const Point& translation) const;

    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PanGate> gate_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    double pinchStartScale_ = 1;
    std::weak_ptr<RefreshControl> refresh_;
    std::shared_ptr<Timer> step_;
    Size contentSize_;
    EdgeInsets contentInset_;
    Point dragStart_;
    bool paging_ = false;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool directionalLock_ = false;
    bool lockedHorizontal_ = false;
    bool lockedVertical_ = false;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    bool scrollsToTop_ = true;
    ScrollIndicatorStyle indicatorStyle_ = ScrollIndicatorStyle::defaultStyle;
    double decelerationRate_ = kDecelerationRateNormal;
    bool tracking_ = false;
    bool dragging_ = false;
    bool decelerating_ = false;
    bool zooming_ = false;
    double minimumZoom_ = 1;
    double maximumZoom_ = 1;
    double zoomScale_ = 1;
};

// A control at the top of a scroll view's content. A drag that pulls the
// content 65 pt or more past its top starts refreshing and sends
// valueChanged once; while refreshing, the top inset is 60 pt larger. Its
// frame is the owner's; its behaviour follows the scroll view only.
class RefreshControl : public Control {
public:
    static constexpr double kTriggerDistance = 65;
    static constexpr double kRefreshingInset = 60;

    const std::optional<AttributedString>& attributedTitle() const { return title_; }
    void setAttributedTitle(std::optional<AttributedString> title);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(const std::optional<Color>& color);
    bool isRefreshing() const { return refreshing_; }
    // No event.
    void beginRefreshing();
    // The inset goes back, animated 0.3 s.
    void endRefreshing();

    void didMoveToSuperview() override;
    void didCreate() override;
    void layoutSubviews() override;
    // Spins while refreshing, in the middle of the control.
    std::shared_ptr<ActivityIndicatorView> spinner() const { return spinner_; }

private:
    friend class ScrollView;
    std::shared_ptr<ScrollView> scrollView() const;
    // From the scroll view's drag: true when it started refreshing.
    bool pulled(double distancePastTop);

    std::optional<AttributedString> title_;
    std::optional<Color> tint_;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    bool refreshing_ = false;
    bool appliedInset_ = false;
};

} // namespace fw::ui
