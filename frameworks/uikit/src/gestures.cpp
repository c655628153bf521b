/*
 * Turns raw touches into tap, long press, pan, pinch and swipe gestures. Each recognizer is a
 * small state machine fed by touchBegan, touchMoved and touchEnded, and it leaves the possible
 * state through setState. Tap and swipe go straight to ended or failed, while long press, pan and
 * pinch go through began and changed until a lift ends them. Distances are measured in window
 * coordinates and carried into a view's coordinates only when a caller asks. Tap and long press
 * also wait on a one-shot timer, which must be dropped once touches settle the matter.
 */
#include <algorithm>
#include <cmath>

#include "fw_log.h"
#include "fw_timer.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw::ui {

namespace {

using S = GestureRecognizerState;

// How far a finger may wander and still tap or press in one place.
constexpr double kTapSlop = 10;
// The most time between the lift of one tap and the next tap going down.
constexpr double kMultiTapInterval = 0.35;
// Points of straight-line travel from touch down, in whatever direction. Exactly 10 begins a pan,
// whereas a tap still survives exactly 10.
constexpr double kPanThreshold = 10;
// Least travel along the swipe's own direction, in points.
constexpr double kSwipeDistance = 50;
// Seconds after touch down within which that travel must be covered.
constexpr double kSwipeDuration = 0.5;
// How far two fingers' distance changes before a pinch begins.
constexpr double kPinchThreshold = 3;

double distance(const Point& a, const Point& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Clears the caller's own pointer as well as stopping the timer, so calling it again does nothing.
void invalidate(std::shared_ptr<Timer>& timer)
{
    if (timer) {
        timer->invalidate();
        timer.reset();
    }
}

// Runs `fire` once after `seconds`. The timer holds the recognizer weakly, so a pending wait does
// not keep it alive, and nothing runs if it has gone by then. The recognizer must already be owned
// by a shared_ptr, or shared_from_this throws. `fire` is a plain function pointer, so it can
// capture nothing and gets the recognizer as its argument.
template <class T>
std::shared_ptr<Timer> after(T& recognizer, double seconds, void (*fire)(T&))
{
    std::weak_ptr<T> weak = std::static_pointer_cast<T>(recognizer.shared_from_this());
    return Timer::scheduled(seconds, false, [weak, fire](Timer&) {
        if (auto r = weak.lock()) {
            fire(*r);
        }
    });
}

} // namespace

// ---- TapGestureRecognizer -------------------------------------------------------

TapGestureRecognizer::~TapGestureRecognizer()
{
    invalidate(timer_);
}

void TapGestureRecognizer::setNumberOfTapsRequired(size_t taps)
{
    if (detail::onMainThread("TapGestureRecognizer::setNumberOfTapsRequired")) {
        tapsRequired_ = std::max<size_t>(1, taps);
    }
}

void TapGestureRecognizer::touchBegan(const Touch& touch)
{
    down_ = touch.locationInWindow;
    // `taps_` counts finished taps, so zero means this touch opens the sequence and sets the place
    // later taps are measured from.
    if (taps_ == 0) {
        firstDown_ = down_;
        return;
    }
    // A further tap: the wait is over; it must land where the first did.
    invalidate(timer_);
    if (distance(down_, firstDown_) > kTapSlop) {
        setState(S::failed);
    }
}

void TapGestureRecognizer::touchMoved(const Touch& touch)
{
    // Measured from this tap's own touch down, not from the first tap's.
    if (distance(touch.locationInWindow, down_) > kTapSlop) {
        setState(S::failed);
    }
}

void TapGestureRecognizer::touchEnded(const Touch& /*touch*/)
{
    ++taps_;
    if (taps_ >= tapsRequired_) {
        setState(S::ended);
        return;
    }
    // More taps are wanted, so the next must go down before the interval runs out. With two
    // required, the first lift leaves `taps_` at 1 and starts this wait; the second makes it 2 and
    // ends the gesture above.
    timer_ = after<TapGestureRecognizer>(*this, kMultiTapInterval, [](TapGestureRecognizer& r) {
        r.timer_.reset();
        if (r.state() == S::possible) {
            r.setState(S::failed);
        }
    });
}

void TapGestureRecognizer::reset()
{
    taps_ = 0;
    invalidate(timer_);
}

// ---- LongPressGestureRecognizer -------------------------------------------------

LongPressGestureRecognizer::~LongPressGestureRecognizer()
{
    invalidate(timer_);
}

void LongPressGestureRecognizer::setMinimumPressDuration(double seconds)
{
    if (detail::onMainThread("LongPressGestureRecognizer::setMinimumPressDuration")) {
        minimumPressDuration_ = std::max(0.0, seconds);
    }
}

void LongPressGestureRecognizer::setAllowableMovement(double points)
{
    if (detail::onMainThread("LongPressGestureRecognizer::setAllowableMovement")) {
        allowableMovement_ = std::max(0.0, points);
    }
}

void LongPressGestureRecognizer::touchBegan(const Touch& touch)
{
    down_ = touch.locationInWindow;
    invalidate(timer_);
    // Time alone begins the press: the finger need not move or lift. The state is checked on
    // firing because only a press still undecided may begin.
    timer_ = after<LongPressGestureRecognizer>(*this, minimumPressDuration_, [](LongPressGestureRecognizer& r) {
        r.timer_.reset();
        if (r.state() == S::possible) {
            r.setState(S::began);
        }
    });
}

void LongPressGestureRecognizer::touchMoved(const Touch& touch)
{
    // The movement limit holds only while the press is still waiting. Once it has begun, moves are
    // reported as changes however far they go.
    if (state() == S::possible) {
        if (distance(touch.locationInWindow, down_) > allowableMovement_) {
            invalidate(timer_);
            setState(S::failed);
        }
        return;
    }
    setState(S::changed);
}

void LongPressGestureRecognizer::touchEnded(const Touch& /*touch*/)
{
    invalidate(timer_);
    // A lift that finds the state still possible came before the timer fired, so the press was too
    // short.
    setState(state() == S::possible ? S::failed : S::ended);
}

void LongPressGestureRecognizer::reset()
{
    invalidate(timer_);
}

// ---- PanGestureRecognizer -------------------------------------------------------

Point PanGestureRecognizer::delta(const Point& from, const Point& to, const View* view) const
{
    // Both ends are converted as points and then subtracted, so the place of the view's origin
    // cancels out and only the move remains.
    const Point a = Touch{.locationInWindow = from, .window = lastTouch().window}.locationInView(view);
    const Point b = Touch{.locationInWindow = to, .window = lastTouch().window}.locationInView(view);
    return {b.x - a.x, b.y - a.y};
}

Point PanGestureRecognizer::translationInView(const View* view) const
{
    // Translation is the set offset plus the move since `base_`. A finger going from x 100 to 130
    // reads 30; setting zero there moves the base to 130, so at 150 it reads 20.
    const Point moved = delta(base_, current_, view);
    // The offset is in the coordinates of the view it was set with, so another view gets only the
    // move since the base.
    const Point set = view == offsetView_ ? offset_ : Point{};
    return {set.x + moved.x, set.y + moved.y};
}

void PanGestureRecognizer::setTranslation(const Point& translation, const View* view)
{
    if (detail::onMainThread("PanGestureRecognizer::setTranslation")) {
        base_ = current_;
        offset_ = translation;
        offsetView_ = view;
    }
}

Point PanGestureRecognizer::velocityInView(const View* view) const
{
    // A velocity is a difference of points per second: carried into the
    // view as the move from a point by it.
    const Point d = delta(current_, Point{current_.x + velocity_.x, current_.y + velocity_.y}, view);
    return d;
}

void PanGestureRecognizer::touchBegan(const Touch& touch)
{
    start_ = base_ = current_ = previous_ = touch.locationInWindow;
    currentTime_ = previousTime_ = touch.timestamp;
    offset_ = {};
    offsetView_ = nullptr;
    velocity_ = {};
}

void PanGestureRecognizer::touchMoved(const Touch& touch)
{
    previous_ = current_;
    previousTime_ = currentTime_;
    current_ = touch.locationInWindow;
    currentTime_ = touch.timestamp;
    // Two samples with the same time would divide by zero, so the earlier velocity stands. A move
    // of 5 points in 0.01 s gives 500 points per second.
    if (currentTime_ > previousTime_) {
        const double dt = currentTime_ - previousTime_;
        velocity_ = {(current_.x - previous_.x) / dt, (current_.y - previous_.y) / dt};
    }
    if (state() == S::possible) {
        // Crossing the threshold does not move `base_`, so the translation still counts from touch
        // down.
        if (distance(current_, start_) >= kPanThreshold) {
            setState(S::began);
        }
        return;
    }
    setState(S::changed);
}

void PanGestureRecognizer::touchEnded(const Touch& touch)
{
    // A lift at a new place counts as one last move, which may itself begin the pan before the
    // state is read below. A lift in the same place keeps the last velocity.
    if (touch.locationInWindow != current_) {
        touchMoved(touch);
    }
    setState(state() == S::possible ? S::failed : S::ended);
}

void PanGestureRecognizer::reset()
{
    // The points and times need no clearing, since the next touchBegan sets them all.
    velocity_ = {};
}

// ---- PinchGestureRecognizer -----------------------------------------------------

double PinchGestureRecognizer::spread() const
{
    return fingers_.size() < 2 ? 0 : distance(fingers_[0].at, fingers_[1].at);
}

void PinchGestureRecognizer::setScale(double scale)
{
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!detail::onMainThread("PinchGestureRecognizer::setScale") || !(scale > 0)) {
        return;
    }
    scale_ = scale;
    velocity_ = 0;
    // The base is moved so that the present spread reads as `scale`. At a spread of 200, setting 2
    // makes the base 100, and a later spread of 300 reads 3.
    if (fingers_.size() == 2 && spread() > 0) {
        base_ = spread() / scale;
    }
}

Point PinchGestureRecognizer::locationInView(const View* view) const
{
    if (fingers_.size() < 2) {
        return GestureRecognizer::locationInView(view);
    }
    const Point mid{(fingers_[0].at.x + fingers_[1].at.x) / 2, (fingers_[0].at.y + fingers_[1].at.y) / 2};
    return Touch{.locationInWindow = mid, .window = lastTouch().window}.locationInView(view);
}

void PinchGestureRecognizer::touchBegan(const Touch& touch)
{
    // A third finger is not part of the pinch.
    if (fingers_.size() >= 2) {
        return;
    }
    fingers_.push_back({touch.identifier, touch.locationInWindow});
    time_ = touch.timestamp;
    if (fingers_.size() == 2) {
        base_ = spread();
    }
}

void PinchGestureRecognizer::touchesWillMove(const std::vector<Touch>& touches)
{
    // Puts the event's fingers in place before touchMoved is called for them, so the spread never
    // mixes one finger's new place with the other's old one. `eventMoves_` counts the tracked
    // fingers' touchMoved calls still to come.
    eventMoves_ = 0;
    judged_ = false;
    for (const Touch& touch : touches) {
        for (Finger& f : fingers_) {
            if (f.id == touch.identifier) {
                f.at = touch.locationInWindow;
                ++eventMoves_;
            }
        }
    }
}

void PinchGestureRecognizer::touchMoved(const Touch& touch)
{
    const auto it =
        std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == touch.identifier; });
    if (it == fingers_.end()) {
        return;
    }
    if (eventMoves_ == 0) {
        // Handed alone, not as part of an event.
        it->at = touch.locationInWindow;
        judge(touch.timestamp);
        return;
    }
    --eventMoves_;
    // One judgement serves the whole event. When both fingers move, the first call judges and the
    // second only counts `eventMoves_` down to 0.
    if (!judged_) {
        judged_ = true;
        judge(touch.timestamp);
    }
}

void PinchGestureRecognizer::judge(double timestamp)
{
    // Two fingers down on the same point give a base of zero, which cannot be divided by.
    if (fingers_.size() < 2 || !(base_ > 0)) {
        return;
    }
    const double d = spread();
    const double scale = d / base_;
    // Velocity is change of scale per second: from 1.0 to 1.2 in 0.1 s is 2. Without a later time,
    // the old velocity is kept.
    if (timestamp > time_) {
        velocity_ = (scale - scale_) / (timestamp - time_);
        time_ = timestamp;
    }
    scale_ = scale;
    if (state() == S::possible) {
        if (std::fabs(d - base_) > kPinchThreshold) {
            setState(S::began);
        }
        return;
    }
    setState(S::changed);
}

void PinchGestureRecognizer::touchEnded(const Touch& touch)
{
    // Either tracked finger lifting finishes the pinch; the lift of an ignored third finger does
    // not.
    const bool mine = std::any_of(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == touch.identifier; });
    if (!mine) {
        return;
    }
    setState(state() == S::possible ? S::failed : S::ended);
}

void PinchGestureRecognizer::reset()
{
    // Fingers are not removed as they lift, so they must be cleared here or touchBegan would turn
    // away the next pinch's touches.
    fingers_.clear();
    eventMoves_ = 0;
    judged_ = false;
    base_ = 0;
    scale_ = 1;
    velocity_ = 0;
    time_ = 0;
}

// ---- SwipeGestureRecognizer -----------------------------------------------------

void SwipeGestureRecognizer::setDirection(unsigned directions)
{
    if (detail::onMainThread("SwipeGestureRecognizer::setDirection")) {
        direction_ = directions;
    }
}

void SwipeGestureRecognizer::touchBegan(const Touch& touch)
{
    down_ = touch.locationInWindow;
    downTime_ = touch.timestamp;
}

bool SwipeGestureRecognizer::swiped(const Touch& touch) const
{
    const double dx = touch.locationInWindow.x - down_.x;
    const double dy = touch.locationInWindow.y - down_.y;
    // For each direction, the travel along it and the travel across it; window y grows downwards,
    // so up is -dy. A move of dx 60, dy -20 is a right swipe, as 60 reaches the distance and 20 is
    // less than 60.
    const struct {
        unsigned bit;
        double along;
        double across;
    } ways[] = {{SwipeRight, dx, dy}, {SwipeLeft, -dx, dy}, {SwipeUp, -dy, dx}, {SwipeDown, dy, dx}};
    for (const auto& w : ways) {
        if ((direction_ & w.bit) != 0 && w.along >= kSwipeDistance && std::fabs(w.across) < w.along) {
            return true;
        }
    }
    return false;
}

void SwipeGestureRecognizer::touchMoved(const Touch& touch)
{
    // Time is checked first, so reaching the distance too late still fails. A swipe in time ends
    // here, while the finger is still down.
    if (touch.timestamp - downTime_ > kSwipeDuration) {
        setState(S::failed);
    } else if (swiped(touch)) {
        setState(S::ended);
    }
}

void SwipeGestureRecognizer::touchEnded(const Touch& touch)
{
    // The lift is judged as a last move, and whatever is still undecided after it fails.
    touchMoved(touch);
    if (state() == S::possible) {
        setState(S::failed);
    }
}

} // namespace fw::ui
