// Gesture recognisers: attached to a view, they see the touches of that view
// and its subviews before the views do, and tell their targets as a gesture
// begins, changes and ends. Their timing (a second tap, a long press, a
// swipe's span) reads the platform clock. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "fw_ui_geometry.h"
#include "fw_ui_touch.h"

namespace fw {
class Timer;
} // namespace fw

namespace fw::ui {

class View;
class Window;

// The values are the platform's; ended is also "recognised" for the
// recognisers of one-off gestures (taps, swipes).
enum class GestureRecognizerState { possible = 0, began = 1, changed = 2, ended = 3, cancelled = 4, failed = 5 };

class GestureRecognizer;

// Every method optional.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    // Asked once the recogniser would begin (or recognise); false makes it
    // fail.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    // Asked once per touch as it goes down; false keeps the touch from the
    // recogniser for its whole life.
    virtual bool shouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
    // Whether the two may recognise at once (asked of either one's delegate).
    virtual bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer& /*other*/) { return false; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    GestureRecognizer() = default;
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    GestureRecognizerState state() const { return state_; }

    // The recogniser holds the owner weakly: once the owner is gone the
    // block no longer runs. The block gets the owner and the recogniser, at
    // every state but possible and failed.
    template <class T, class F>
    void addTarget(const std::shared_ptr<T>& owner, F block)
    {
        if (!owner) {
            return;
        }
        addTargetFor(std::weak_ptr<const void>(owner), [block = std::move(block)](const void* o, GestureRecognizer& r) {
            block(*const_cast<T*>(static_cast<const T*>(o)), r);
        });
    }
    // None: every target.
    void removeTarget(const std::shared_ptr<const void>& owner);

    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    // Turning it off ends a gesture in progress (cancelled, or failed when
    // it had not begun).
    void setEnabled(bool enabled);
    // When it recognises, the views stop getting the touch (they get a
    // cancellation when they had it). On by default.
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels);
    // The views get no touch while it may still recognise; they get the held
    // phases when it fails and none when it recognises.
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool delays);
    // It recognises only once the other failed, and fails when the other
    // recognises.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate);

    // Where the last touch it saw was, in the view's coordinates (none: the
    // window's); a gesture of several fingers answers their middle.
    virtual Point locationInView(const View* view) const;
    // The fingers down that it follows.
    size_t numberOfTouches() const { return touches_.size(); }

protected:
    // What the recogniser makes of its touches, in the order they come.
    virtual void touchBegan(const Touch& /*touch*/) {}
    virtual void touchMoved(const Touch& /*touch*/) {}
    virtual void touchEnded(const Touch& /*touch*/) {}
    // Ends a gesture in progress, else fails.
    virtual void touchCancelled(const Touch& /*touch*/);
    // Before the moves of one event come one at a time, all of them (only
    // those of fingers it follows): a gesture of several fingers judges the
    // event as a whole.
    virtual void touchesWillMove(const std::vector<Touch>& /*touches*/) {}
    // Back to possible: forget the gesture.
    virtual void reset() {}
    // Whether it still waits for more of a gesture with no finger down (a
    // second tap).
    virtual bool awaitsMore() const { return false; }
    void setState(GestureRecognizerState state);
    const Touch& lastTouch() const { return lastTouch_; }

private:
    friend class View;
    friend class Window;
    friend struct TouchDelivery;
    struct Target {
        std::weak_ptr<const void> owner;
        std::function<void(const void*, GestureRecognizer&)> block;
    };
    void addTargetFor(std::weak_ptr<const void> owner, std::function<void(const void*, GestureRecognizer&)> block);

    // The window's hand-over of one phase of a touch.
    void receive(const Touch& touch);
    bool engaged() const { return !touches_.empty() || awaitsMore(); }
    bool mayBegin();
    void transition(GestureRecognizerState state);
    void otherFailed();
    void resetIfDone();
    void resetNow();
    void callTargets();

    GestureRecognizerState state_ = GestureRecognizerState::possible;
    // A recognition held until the recognisers it waits on failed.
    std::optional<GestureRecognizerState> pending_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    std::weak_ptr<View> view_;
    std::weak_ptr<View> touchedView_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
    std::vector<Target> targets_;
    std::set<uint64_t> touches_;
    Touch lastTouch_;
};

// Recognises a number of taps (1 or 2 in practice) in one place: a finger
// that moves more than 10 pt fails it, and a further tap must go down
// within 0.35 s of the clock and 10 pt of the first.
class TapGestureRecognizer : public GestureRecognizer {
public:
    ~TapGestureRecognizer() override;
    size_t numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(size_t taps);

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void reset() override;
    bool awaitsMore() const override { return taps_ > 0 && state() == GestureRecognizerState::possible; }

private:
    size_t tapsRequired_ = 1;
    size_t taps_ = 0;
    Point firstDown_;
    Point down_;
    std::shared_ptr<Timer> timer_;
};

// Begins once a finger stayed down for the minimum duration on the clock
// without moving more than the allowable movement; changes as it moves,
// ends as it lifts.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    ~LongPressGestureRecognizer() override;
    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds);
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points);

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void reset() override;

private:
    double minimumPressDuration_ = 0.5;
    double allowableMovement_ = 10;
    Point down_;
    std::shared_ptr<Timer> timer_;
};

// Begins once a finger moved 10 pt; changes with every move after, ends as
// it lifts. Translation is measured from where the finger went down.
class PanGestureRecognizer : public GestureRecognizer {
public:
    // In the view's coordinates (none: the window's).
    Point translationInView(const View* view) const;
    // The translation from here on starts at `translation`.
    void setTranslation(const Point& translation, const View* view);
    // Points per second, from the last two moves and their clock times.
    Point velocityInView(const View* view) const;

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void reset() override;

private:
    Point delta(const Point& from, const Point& to, const View* view) const;
    Point start_;  // window coordinates
    Point base_;   // where setTranslation was last called, window coordinates
    Point offset_; // the translation set there, in the view it was set for
    const View* offsetView_ = nullptr;
    Point current_;
    Point previous_;
    double currentTime_ = 0;
    double previousTime_ = 0;
    Point velocity_; // window coordinates per second
};

// Two fingers moving apart or together. Begins once their distance changed
// by more than 3 pt from where they went down; changes as they move; ends
// when a finger lifts. The scale is their distance over the distance they
// started at (setScale starts it again from the value given); the velocity
// is scale per second from the last two moves and their clock times.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    double scale() const { return scale_; }
    void setScale(double scale);
    double velocity() const { return velocity_; }
    // The middle of the two fingers.
    Point locationInView(const View* view) const override;

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void reset() override;

private:
    struct Finger {
        uint64_t id = 0;
        Point at; // window coordinates
    };
    double spread() const;
    void touchesWillMove(const std::vector<Touch>& touches) override;
    void judge(double timestamp);
    std::vector<Finger> fingers_;
    // The moves of the event still to come one at a time; the first of them
    // judges the event.
    size_t eventMoves_ = 0;
    bool judged_ = false;
    double base_ = 0; // the distance the scale is measured against
    double scale_ = 1;
    double velocity_ = 0;
    double time_ = 0;
};

// The platform's bits.
enum SwipeDirection : unsigned { SwipeRight = 1, SwipeLeft = 2, SwipeUp = 4, SwipeDown = 8 };

// Recognises a finger moving 50 pt in one of its directions (more along it
// than across) within 0.5 s of going down.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    unsigned direction() const { return direction_; }
    void setDirection(unsigned directions);

protected:
    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;

private:
    bool swiped(const Touch& touch) const;
    unsigned direction_ = SwipeRight;
    Point down_;
    double downTime_ = 0;
};

} // namespace fw::ui
