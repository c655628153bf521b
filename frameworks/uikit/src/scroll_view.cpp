/*
 * Holds the scrolling, paging and zooming logic of a view whose content offset is the origin of
 * its bounds, and the pull-to-refresh control that sits inside it. Touches arrive through a pan
 * and a pinch recognizer made in didCreate; a drag runs through beginDrag, moveDrag and endDrag,
 * and applyOffset stores each new offset and tells the delegate. Nothing here steps a movement
 * frame by frame: the final offset is set at once, and a one-shot timer in step_ marks when the
 * animation or deceleration counts as over. A new drag or setContentOffset drops that timer first.
 * The setters act only when the main-thread check passes.
 */
#include <algorithm>
#include <cmath>

#include "fw_log.h"
#include "fw_timer.h"
#include "fw_ui_scroll.h"

namespace fw::ui {

namespace {

// Tolerance for comparing offsets and scales, so that rounding does not pass for room to scroll:
// an offset of 99.9999999999 against a limit of 100 counts as being at the limit.
constexpr double kEpsilon = 1e-9;

double clampTo(double v, double lo, double hi)
{
    // The lower bound is applied last, so it wins when the bounds cross: clampTo(5, 0, -10) gives
    // 0. std::clamp would be undefined there. A NaN value also comes out as lo.
    return std::max(lo, std::min(v, hi));
}

// The one step of a deceleration or an animated scroll on the clock.
template <class F>
std::shared_ptr<Timer> afterStep(ScrollView& view, F fire)
{
    // The timer holds the view weakly, so a pending step does not keep a released view alive. The
    // caller stores the returned timer in step_, where a later drag or scroll can find and cancel
    // it.
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(view.shared_from_this());
    return Timer::scheduled(ScrollView::kScrollAnimationSeconds, false, [weak, fire](Timer&) {
        if (auto v = weak.lock()) {
            fire(*v);
        }
    });
}

} // namespace

// Lets the scroll view's own pan begin only when the drag is this scroll
// view's: it is enabled, and either it has room in the drag's direction or
// no scroll view around it has (the zoomed page inside the paging view
// keeps a drag until it reaches its edge).
class ScrollView::PanGate : public GestureRecognizerDelegate {
public:
    explicit PanGate(ScrollView& owner) : owner_(owner) {}
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override
    {
        // The gate serves both recognizers, so the pinch has to be told apart before the cast to a
        // pan below.
        if (&recognizer == owner_.pinch_.get()) {
            return owner_.canZoom();
        }
        // Two fingers pinch; they do not drag.
        if (!owner_.scrollEnabled_ || owner_.pinching()) {
            return false;
        }
        const Point t = static_cast<PanGestureRecognizer&>(recognizer).translationInView(nullptr);
        if (owner_.movesWith(t)) {
            return true;
        }
        // This view has no room in the drag's direction, so an enclosing scroll view that does
        // have room gets the drag. With a zoomed page at its right edge, a further drag to the
        // left goes to the pager around it.
        for (auto v = owner_.superview(); v; v = v->superview()) {
            if (auto outer = std::dynamic_pointer_cast<ScrollView>(v);
                outer && outer->scrollEnabled_ && outer->movesWith(t)) {
                return false;
            }
        }
        // Nobody has room, so the drag can only rubber-band. That needs bounces_ and an axis that
        // scrolls at all; a drag of equal x and y counts as vertical, as it does in movesWith.
        const bool horizontal = std::fabs(t.x) > std::fabs(t.y);
        return owner_.bounces_ && (horizontal ? owner_.canScrollHorizontally() : owner_.canScrollVertically());
    }

private:
    ScrollView& owner_;
};

ScrollView::ScrollView()
{
    setClipsToBounds(true);
}

ScrollView::~ScrollView()
{
    if (step_) {
        step_->invalidate();
    }
}

// Set up here and not in the constructor, because shared_from_this needs a shared_ptr that already
// owns the view.
void ScrollView::didCreate()
{
    pan_ = std::make_shared<PanGestureRecognizer>();
    gate_ = std::make_shared<PanGate>(*this);
    // The same gate object decides for the pan and the pinch, and gate_ keeps it alive for both.
    pan_->setDelegate(gate_);
    pan_->addTarget(
        std::static_pointer_cast<ScrollView>(shared_from_this()),
        [](ScrollView& self, GestureRecognizer& r) { self.handlePan(static_cast<PanGestureRecognizer&>(r)); });
    addGestureRecognizer(pan_);
    pinch_ = std::make_shared<PinchGestureRecognizer>();
    pinch_->setDelegate(gate_);
    pinch_->addTarget(
        std::static_pointer_cast<ScrollView>(shared_from_this()),
        [](ScrollView& self, GestureRecognizer& r) { self.handlePinch(static_cast<PinchGestureRecognizer&>(r)); });
    addGestureRecognizer(pinch_);
}

void ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate> delegate)
{
    if (detail::onMainThread("ScrollView::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

Point ScrollView::minimumContentOffset() const
{
    return {-contentInset_.left, -contentInset_.top};
}

Point ScrollView::maximumContentOffset() const
{
    const Rect b = bounds();
    const Point lo = minimumContentOffset();
    // The maximum never falls below the minimum, so content smaller than the view stays pinned to
    // its top left. Content 1000 high with a bottom inset of 50 in a view 480 high can scroll to
    // 570; content 300 high with a top inset of 64 gives -180, which is raised to -64, the
    // minimum.
    return {std::max(lo.x, contentSize_.width + contentInset_.right - b.width()),
            std::max(lo.y, contentSize_.height + contentInset_.bottom - b.height())};
}

Point ScrollView::clamped(const Point& offset) const
{
    const Point lo = minimumContentOffset();
    const Point hi = maximumContentOffset();
    return {clampTo(offset.x, lo.x, hi.x), clampTo(offset.y, lo.y, hi.y)};
}

bool ScrollView::canScrollHorizontally() const
{
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x + kEpsilon;
}

bool ScrollView::canScrollVertically() const
{
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y + kEpsilon;
}

// Says whether a drag along its dominant axis would move the content before hitting a limit.
// PanGate asks it for this view's own drags, and gestureRecognizerShouldBegin for drags of the
// views around it, so both sides settle a nested drag by the same test.
bool ScrollView::movesWith(const Point& translation) const
{
    // The finger moving right shows what lies to the left.
    const Point o = contentOffset();
    const Point lo = minimumContentOffset();
    const Point hi = maximumContentOffset();
    if (std::fabs(translation.x) > std::fabs(translation.y)) {
        return translation.x > 0 ? o.x > lo.x + kEpsilon : o.x < hi.x - kEpsilon;
    }
    return translation.y > 0 ? o.y > lo.y + kEpsilon : o.y < hi.y - kEpsilon;
}

bool ScrollView::gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const
{
    // A drag of a scroll view around this one is this one's while it has
    // room in that direction.
    const auto* pan = dynamic_cast<const PanGestureRecognizer*>(&recognizer);
    // Only the pan of some other scroll view is judged here. Other recognizers get the plain View
    // answer, and this view's own pan has already been put to its gate.
    if (pan == nullptr || pan == pan_.get() || std::dynamic_pointer_cast<ScrollView>(recognizer.view()) == nullptr) {
        return View::gestureRecognizerShouldBegin(recognizer);
    }
    // A pinch of this page does not page the view around it.
    if (pinching()) {
        return false;
    }
    // A view with scrolling turned off must not hold back the drag of the one around it, whatever
    // room it has left.
    if (!scrollEnabled_) {
        return View::gestureRecognizerShouldBegin(recognizer);
    }
    return !movesWith(pan->translationInView(nullptr));
}

// Writes the bounds directly instead of through applyOffset, so neither contentOffsetDidChange nor
// the delegate hears of this correction.
void ScrollView::keepOffsetWithinLimits()
{
    Rect b = bounds();
    b.origin = clamped(b.origin);
    setBounds(b);
}

// Stores the offset as given, without clamping: moveDrag relies on this to pull past the edges,
// and callers that need the limits pass a clamped value. An unchanged offset returns early, so the
// delegate is not told of a scroll that did not happen.
void ScrollView::applyOffset(const Point& offset)
{
    Rect b = bounds();
    if (b.origin == offset) {
        return;
    }
    b.origin = offset;
    setBounds(b);
    contentOffsetDidChange();
    if (auto d = delegate()) {
        d->scrollViewDidScroll(*this);
    }
}

void ScrollView::setContentOffset(const Point& offset, bool animated)
{
    if (!detail::onMainThread("ScrollView::setContentOffset")) {
        return;
    }
    // A pending step belongs to an earlier movement. It is cancelled without its ending callback,
    // so the delegate does not hear the end of a scroll that was replaced.
    if (step_) {
        step_->invalidate();
        step_.reset();
        decelerating_ = false;
    }
    // The offset is in place before this method returns, animated or not; the flag only adds the
    // later scrollViewDidEndScrollingAnimation.
    applyOffset(clamped(offset));
    if (animated) {
        step_ = afterStep(*this, [](ScrollView& v) {
            // Cleared before the delegate is called, so that a setContentOffset made from the
            // callback can store its own step without losing it here.
            v.step_.reset();
            if (auto d = v.delegate()) {
                d->scrollViewDidEndScrollingAnimation(v);
            }
        });
    }
}

// Only stores the size and asks for layout; the current offset is not touched here, even if it now
// lies beyond the new limits.
void ScrollView::setContentSize(const Size& size)
{
    if (detail::onMainThread("ScrollView::setContentSize")) {
        contentSize_ = size;
        setNeedsLayout();
    }
}

void ScrollView::setContentInset(const EdgeInsets& insets)
{
    if (detail::onMainThread("ScrollView::setContentInset")) {
        contentInset_ = insets;
        setNeedsLayout();
    }
}

void ScrollView::setPagingEnabled(bool enabled)
{
    if (detail::onMainThread("ScrollView::setPagingEnabled")) {
        paging_ = enabled;
    }
}

void ScrollView::setScrollEnabled(bool enabled)
{
    if (detail::onMainThread("ScrollView::setScrollEnabled")) {
        scrollEnabled_ = enabled;
    }
}

void ScrollView::setBounces(bool bounces)
{
    if (detail::onMainThread("ScrollView::setBounces")) {
        bounces_ = bounces;
    }
}

void ScrollView::setAlwaysBounceVertical(bool bounces)
{
    if (detail::onMainThread("ScrollView::setAlwaysBounceVertical")) {
        alwaysBounceVertical_ = bounces;
    }
}

void ScrollView::setAlwaysBounceHorizontal(bool bounces)
{
    if (detail::onMainThread("ScrollView::setAlwaysBounceHorizontal")) {
        alwaysBounceHorizontal_ = bounces;
    }
}

void ScrollView::setDirectionalLockEnabled(bool enabled)
{
    if (detail::onMainThread("ScrollView::setDirectionalLockEnabled")) {
        directionalLock_ = enabled;
    }
}

void ScrollView::setShowsVerticalScrollIndicator(bool shows)
{
    if (detail::onMainThread("ScrollView::setShowsVerticalScrollIndicator")) {
        showsVertical_ = shows;
    }
}

void ScrollView::setShowsHorizontalScrollIndicator(bool shows)
{
    if (detail::onMainThread("ScrollView::setShowsHorizontalScrollIndicator")) {
        showsHorizontal_ = shows;
    }
}

void ScrollView::setIndicatorStyle(ScrollIndicatorStyle style)
{
    if (detail::onMainThread("ScrollView::setIndicatorStyle")) {
        indicatorStyle_ = style;
    }
}

void ScrollView::setDecelerationRate(double rate)
{
    if (detail::onMainThread("ScrollView::setDecelerationRate")) {
        // The cap below 1 keeps the division by (1 - rate) in endDrag finite.
        decelerationRate_ = clampTo(rate, 0, 0.9999);
    }
}

void ScrollView::setScrollsToTop(bool scrolls)
{
    if (detail::onMainThread("ScrollView::setScrollsToTop")) {
        scrollsToTop_ = scrolls;
    }
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated)
{
    if (!detail::onMainThread("ScrollView::scrollRectToVisible")) {
        return;
    }
    const Rect b = bounds();
    Point o = b.origin;
    // Moves the origin by the least amount that shows the range. With the origin at 0 and an
    // extent of 100, a range of 150 to 180 gives 80. A range longer than the extent cannot fit, so
    // its start is shown instead.
    const auto axis = [](double& origin, double extent, double lo, double hi) {
        if (hi - lo > extent || lo < origin) {
            origin = lo;
        } else if (hi > origin + extent) {
            origin = hi - extent;
        }
    };
    axis(o.x, b.width(), rect.minX(), rect.maxX());
    axis(o.y, b.height(), rect.minY(), rect.maxY());
    setContentOffset(o, animated);
}

// ---- Dragging ---------------------------------------------------------------------

void ScrollView::handlePan(PanGestureRecognizer& pan)
{
    using S = GestureRecognizerState;
    switch (pan.state()) {
    case S::began:
        beginDrag();
        moveDrag(pan.translationInView(this));
        break;
    case S::changed:
        moveDrag(pan.translationInView(this));
        break;
    case S::ended: {
        const Point v = pan.velocityInView(this);
        // The finger's velocity is negated because the offset grows as the finger moves left or
        // up. From here on velocity means that of the offset, which is also what the delegate
        // receives.
        endDrag({-v.x, -v.y});
        break;
    }
    case S::cancelled:
        // A cancelled drag ends with zero velocity, so it still settles on a page or inside the
        // limits and the delegate still gets its ending calls.
        endDrag({});
        break;
    default:
        break;
    }
}

void ScrollView::beginDrag()
{
    if (step_) {
        // A finger on the content stops what moves it.
        step_->invalidate();
        step_.reset();
        decelerating_ = false;
    }
    tracking_ = dragging_ = true;
    lockedHorizontal_ = lockedVertical_ = false;
    // moveDrag and pagedTarget both measure from this offset, so it must be taken before the first
    // move of the drag.
    dragStart_ = contentOffset();
    if (auto d = delegate()) {
        d->scrollViewWillBeginDragging(*this);
    }
}

void ScrollView::moveDrag(const Point& translation)
{
    // The first move picks the axis and the choice holds until the next beginDrag. A translation
    // of (3, -8) locks the vertical one and x stays where it is; equal parts lock the horizontal
    // one.
    if (directionalLock_ && !lockedHorizontal_ && !lockedVertical_) {
        (std::fabs(translation.x) >= std::fabs(translation.y) ? lockedHorizontal_ : lockedVertical_) = true;
    }
    Point o = contentOffset();
    if (canScrollHorizontally() && !lockedVertical_) {
        // Computed from the start of the drag and not from the last offset, so clamped moves do
        // not add up to an error. From 200, a translation of -30 gives 230.
        o.x = dragStart_.x - translation.x;
    }
    if (canScrollVertically() && !lockedHorizontal_) {
        o.y = dragStart_.y - translation.y;
    }
    if (!bounces_) {
        o = clamped(o);
    }
    applyOffset(o);
    if (auto refresh = refresh_.lock(); refresh && bounces_) {
        // Positive once the content is pulled below its top limit: a minimum of -64 and an offset
        // of -130 report 66. Without bouncing the offset was clamped above, so there is nothing to
        // report.
        refresh->pulled(minimumContentOffset().y - contentOffset().y);
    }
}

// Picks the page to rest on, axis by axis: the next one in the direction of the velocity, or the
// nearest at zero velocity. With pages of 320, a drag begun at 320 and let go at 400 moving
// forward gives ceil(1.25) = 2, so 640. Let go at 900 it would give page 3, but the limit of one
// page from the start holds it at 640.
Point ScrollView::pagedTarget(const Point& offset, const Point& velocity) const
{
    const Rect b = bounds();
    const auto axis = [](double at, double start, double page, double v) {
        if (page <= 0) {
            return at;
        }
        const double from = std::round(start / page);
        const double here = at / page;
        // The tolerance keeps an offset that is on a page boundary but for rounding from being
        // pushed on to the next page.
        double to = v > 0 ? std::ceil(here - kEpsilon) : v < 0 ? std::floor(here + kEpsilon) : std::round(here);
        // Never more than one page from where the drag began.
        to = clampTo(to, from - 1, from + 1);
        return to * page;
    };
    Point t = offset;
    if (canScrollHorizontally()) {
        t.x = axis(offset.x, dragStart_.x, b.width(), velocity.x);
    }
    if (canScrollVertically()) {
        t.y = axis(offset.y, dragStart_.y, b.height(), velocity.y);
    }
    return t;
}

void ScrollView::endDrag(const Point& velocity)
{
    const Point at = contentOffset();
    Point target = at;
    if (paging_) {
        target = pagedTarget(at, velocity);
    } else {
        // Where the content would come to rest at the deceleration rate.
        const double reach = decelerationRate_ / (1 - decelerationRate_) / 1000;
        if (canScrollHorizontally()) {
            target.x += velocity.x * reach;
        }
        if (canScrollVertically()) {
            target.y += velocity.y * reach;
        }
    }
    target = clamped(target);
    if (auto d = delegate()) {
        d->scrollViewWillEndDragging(*this, velocity, &target);
    }
    // The delegate may have rewritten the target, so the limits are applied again.
    target = clamped(target);
    tracking_ = dragging_ = false;
    // Also true when the finger lets go past an edge at zero velocity: the clamped target then
    // differs from the offset, and the content goes back through the deceleration path.
    const bool decelerate = target != at;
    if (auto d = delegate()) {
        d->scrollViewDidEndDragging(*this, decelerate);
    }
    if (!decelerate) {
        return;
    }
    decelerating_ = true;
    if (auto d = delegate()) {
        d->scrollViewWillBeginDecelerating(*this);
    }
    applyOffset(target);
    step_ = afterStep(*this, [](ScrollView& v) { v.finishDecelerating(); });
}

void ScrollView::finishDecelerating()
{
    // State is reset before the delegate is called, so the callback sees a view at rest and may
    // start a new scroll.
    step_.reset();
    decelerating_ = false;
    if (auto d = delegate()) {
        d->scrollViewDidEndDecelerating(*this);
    }
}

// ---- Zooming ----------------------------------------------------------------------

void ScrollView::setMinimumZoomScale(double scale)
{
    if (detail::onMainThread("ScrollView::setMinimumZoomScale")) {
        minimumZoom_ = scale;
    }
}

void ScrollView::setMaximumZoomScale(double scale)
{
    if (detail::onMainThread("ScrollView::setMaximumZoomScale")) {
        maximumZoom_ = scale;
    }
}

void ScrollView::applyZoom(double scale)
{
    // Limits given the wrong way round hold at the minimum.
    const double s = clampTo(scale, minimumZoom_, std::max(minimumZoom_, maximumZoom_));
    // Catches zero and negative scales, which badly set limits can produce, before anything is
    // stored; zoomScale_ is later used as a divisor in handlePinch.
    if (!(s > 0)) {
        SystemLog("Programming error: zoom scale %g refused", s);
        return;
    }
    const bool changed = std::fabs(s - zoomScale_) > kEpsilon;
    zoomScale_ = s;
    auto d = delegate();
    std::shared_ptr<View> zoomed = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (zoomed) {
        // The bounds do not include the transform, so each zoom starts from the unscaled size and
        // scales do not compound. A view of 200 by 100 at scale 2 gets its centre at (200, 100)
        // and a content size of 400 by 200, which keeps its top left at the content origin.
        const Size unscaled = zoomed->bounds().size;
        zoomed->setTransform(AffineTransform::makeScale(s, s));
        zoomed->setCenter({unscaled.width * s / 2, unscaled.height * s / 2});
        contentSize_ = {unscaled.width * s, unscaled.height * s};
        setNeedsLayout();
    }
    applyOffset(clamped(contentOffset()));
    if (changed && d) {
        d->scrollViewDidZoom(*this);
    }
}

void ScrollView::setZoomScale(double scale, bool animated)
{
    if (!detail::onMainThread("ScrollView::setZoomScale")) {
        return;
    }
    applyZoom(scale);
    if (animated) {
        // The scale is already applied; scrolling to the current offset only serves to deliver the
        // end-of-animation callback.
        setContentOffset(contentOffset(), true);
    }
}

void ScrollView::zoomToRect(const Rect& rect, bool animated)
{
    if (!detail::onMainThread("ScrollView::zoomToRect")) {
        return;
    }
    if (!(rect.size.width > 0) || !(rect.size.height > 0)) {
        SystemLog("Programming error: zoomToRect with a rectangle of no area refused");
        return;
    }
    const Rect b = bounds();
    // The smaller ratio lets the whole rectangle fit: 100 by 100 in a view of 320 by 480 asks for
    // 3.2, not 4.8. The offset below uses zoomScale_ because applyZoom may have limited that
    // scale.
    applyZoom(std::min(b.width() / rect.size.width, b.height() / rect.size.height));
    setContentOffset({rect.origin.x * zoomScale_, rect.origin.y * zoomScale_}, animated);
}

bool ScrollView::canZoom() const
{
    auto d = delegate();
    return d && std::max(minimumZoom_, maximumZoom_) - minimumZoom_ > kEpsilon &&
           d->viewForZoomingInScrollView(const_cast<ScrollView&>(*this)) != nullptr;
}

bool ScrollView::pinching() const
{
    return pinch_ && pinch_->numberOfTouches() >= 2;
}

void ScrollView::handlePinch(PinchGestureRecognizer& pinch)
{
    auto d = delegate();
    std::shared_ptr<View> zoomed = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    switch (pinch.state()) {
    case GestureRecognizerState::began:
        zooming_ = true;
        pinchStartScale_ = zoomScale_;
        if (d) {
            d->scrollViewWillBeginZooming(*this, zoomed.get());
        }
        [[fallthrough]];
    case GestureRecognizerState::changed: {
        // The content under the fingers' middle stays under it.
        const Point centre = pinch.locationInView(this);
        const double before = zoomScale_;
        // Taken before applyZoom, which can itself move the offset.
        const Point onScreen{centre.x - contentOffset().x, centre.y - contentOffset().y};
        // The gesture's scale is applied to the zoom the pinch began with, not to the last value,
        // so successive changes do not multiply.
        applyZoom(pinchStartScale_ * pinch.scale());
        const double k = zoomScale_ / before;
        // Scales the content point under the fingers and puts it back at the same place on screen.
        // With the offset at 100 and the fingers at 150, zooming from 1 to 2 gives 150 * 2 - 50 =
        // 250. The limits take precedence near an edge.
        applyOffset(clamped({centre.x * k - onScreen.x, centre.y * k - onScreen.y}));
        break;
    }
    case GestureRecognizerState::ended:
    case GestureRecognizerState::cancelled:
        zooming_ = false;
        if (d) {
            d->scrollViewDidEndZooming(*this, zoomed.get(), zoomScale_);
        }
        break;
    default:
        break;
    }
}

// ---- Refresh control --------------------------------------------------------------

void ScrollView::refreshInsetChanged(double delta)
{
    EdgeInsets insets = contentInset_;
    // Works as a difference, so a top inset the application sets during a refresh survives when
    // the control takes its own share off again.
    insets.top += delta;
    setContentInset(insets);
}

std::shared_ptr<ScrollView> RefreshControl::scrollView() const
{
    return std::dynamic_pointer_cast<ScrollView>(superview());
}

// Registers the control with the scroll view it lands in, so that moveDrag can report pulls to it.
// Of several controls added to one scroll view, the last one hears them.
void RefreshControl::didMoveToSuperview()
{
    if (auto scroll = scrollView()) {
        scroll->refresh_ = std::static_pointer_cast<RefreshControl>(shared_from_this());
    }
}

// The spinner must exist before layout, tinting or refreshing, as those methods use it without a
// check.
void RefreshControl::didCreate()
{
    spinner_ = create<ActivityIndicatorView>(ActivityIndicatorViewStyle::gray);
    spinner_->setHidesWhenStopped(true);
    spinner_->stopAnimating();
    addSubview(spinner_);
}

void RefreshControl::layoutSubviews()
{
    const Rect b = bounds();
    const double side = std::min({20.0, b.width(), b.height()});
    spinner_->setFrame(Rect::make(b.midX() - side / 2, b.midY() - side / 2, side, side));
}

void RefreshControl::setAttributedTitle(std::optional<AttributedString> title)
{
    if (detail::onMainThread("RefreshControl::setAttributedTitle")) {
        title_ = std::move(title);
        setNeedsDisplay();
    }
}

void RefreshControl::setTintColor(const std::optional<Color>& color)
{
    if (detail::onMainThread("RefreshControl::setTintColor")) {
        tint_ = color;
        spinner_->setColor(color);
        setNeedsDisplay();
    }
}

void RefreshControl::beginRefreshing()
{
    if (!detail::onMainThread("RefreshControl::beginRefreshing") || refreshing_) {
        return;
    }
    refreshing_ = true;
    spinner_->startAnimating();
    if (auto scroll = scrollView()) {
        scroll->refreshInsetChanged(kRefreshingInset);
        // Remembered because the control may start refreshing outside a scroll view; endRefreshing
        // then has no inset to take back.
        appliedInset_ = true;
    }
    setNeedsDisplay();
}

void RefreshControl::endRefreshing()
{
    if (!detail::onMainThread("RefreshControl::endRefreshing") || !refreshing_) {
        return;
    }
    refreshing_ = false;
    spinner_->stopAnimating();
    setNeedsDisplay();
    auto scroll = scrollView();
    if (!scroll || !appliedInset_) {
        return;
    }
    appliedInset_ = false;
    View::animate(ScrollView::kScrollAnimationSeconds, [&] {
        scroll->refreshInsetChanged(-kRefreshingInset);
        // While a finger is down the offset belongs to the drag. Otherwise the content is brought
        // back within the limits that the smaller inset leaves.
        if (!scroll->isDragging()) {
            scroll->applyOffset(scroll->clamped(scroll->contentOffset()));
        }
    });
}

bool RefreshControl::pulled(double distancePastTop)
{
    // moveDrag reports every move, so refreshing_ is what makes one long pull fire only once.
    if (refreshing_ || distancePastTop < kTriggerDistance || !isEnabled()) {
        return false;
    }
    // Starts before the action is sent, so the handler finds the control refreshing and may end it
    // right away.
    beginRefreshing();
    sendActionsForControlEvents(ControlEvent::valueChanged);
    return true;
}

} // namespace fw::ui
