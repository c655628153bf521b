/*
 * Carries touches from a window to its views and gesture recognisers, and runs the recognisers'
 * state machine. Window::sendEvent hit-tests a new finger, files it by identifier with the view
 * and recognisers picked for it, and gives each later phase to those recognisers before the view.
 * State changes go through GestureRecognizer::transition, which calls back into TouchDelivery to
 * cancel the view's touches, release held ones or make rival recognisers step aside. Both sides
 * share the window's TouchTracking, whose delivering count keeps finger entries in place while
 * callbacks run. State changes made by callers are refused off the main thread.
 */
#include <algorithm>
#include <map>

#include "fw_log.h"
#include "fw_ui_controller.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"
#include "vpl_time.h"

namespace fw::ui {

// A null target asks for window coordinates, which is how the touch is stored, so nothing is
// converted.
Point Touch::locationInView(const View* target) const
{
    if (target == nullptr) {
        return locationInWindow;
    }
    // The window is held weakly. If it is gone, null is passed on, and convertPointFrom then reads
    // the point in the coordinates of the target's own window.
    const std::shared_ptr<Window> w = window.lock();
    return target->convertPointFrom(locationInWindow, w.get());
}

double touchTimeNow()
{
    // The cast comes before the division so the fraction survives: a count of 2500000 gives 2.5,
    // not 2.
    return static_cast<double>(VPLTime_GetMonotonicTime()) / 1e6;
}

// ---- View's touches -------------------------------------------------------------

void View::touchesBegan(const std::vector<Touch>& touches)
{
    // By default a touch climbs the superview chain until an override handles it without calling
    // this; at a root view it ends with no effect. The moved, ended and cancelled versions climb
    // the same way.
    if (auto parent = superview())
        parent->touchesBegan(touches);
}
void View::touchesMoved(const std::vector<Touch>& touches)
{
    if (auto parent = superview())
        parent->touchesMoved(touches);
}
void View::touchesEnded(const std::vector<Touch>& touches)
{
    if (auto parent = superview())
        parent->touchesEnded(touches);
}
void View::touchesCancelled(const std::vector<Touch>& touches)
{
    if (auto parent = superview())
        parent->touchesCancelled(touches);
}

// ---- Recognisers on views ------------------------------------------------------

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    if (!recognizer || !detail::onMainThread("View::addGestureRecognizer")) {
        return;
    }
    // A recogniser belongs to one view at a time. Taking it from the old view first also clears
    // its touches and state, so it arrives idle.
    if (auto old = recognizer->view(); old && old.get() != this) {
        old->removeGestureRecognizer(recognizer);
    }
    // Adding the same recogniser twice leaves one entry, otherwise a finger would list it twice
    // and it would receive each phase twice.
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) == recognizers_.end()) {
        recognizers_.push_back(recognizer);
    }
    recognizer->view_ = weak_from_this();
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer)
{
    if (!recognizer || !detail::onMainThread("View::removeGestureRecognizer")) {
        return;
    }
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) {
        return;
    }
    recognizers_.erase(it);
    recognizer->view_.reset();
    // With its identifiers gone, later phases of fingers still down no longer reach the
    // recogniser, since sendEvent checks touches_ before delivering. resetNow then sets the state
    // directly, so no target is called for the removal.
    recognizer->touches_.clear();
    recognizer->resetNow();
}

// ---- Window's delivery ----------------------------------------------------------

struct Window::TouchTracking {
    // One finger's record, made at its began phase. The view and the recognisers are settled then
    // and kept for the finger's whole life, even if it slides over other views. Both are weak, so
    // a record keeps neither alive.
    struct Finger {
        std::weak_ptr<View> view;
        std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
        // The latest phase seen, used as the template for the cancelled touch when a recogniser
        // takes the finger from the view.
        Touch last;
        // The phases held for the view while a recogniser that delays them
        // may still recognise.
        std::vector<Touch> held;
        // Tells whether the view has actually been given the began phase. A view whose began is
        // still held gets no cancel, as it knows nothing of the finger.
        bool viewBegan = false;
        // Ended for the view, or cancelled for it by a recogniser.
        bool viewDone = false;
        // The finger has left the screen. The entry may outlive this while held phases still wait
        // for a recogniser to fail.
        bool lifted = false;
    };
    // A std::map keeps references to its entries valid when others are inserted, so a Finger&
    // stays usable while callbacks run, as long as its own entry is not erased.
    std::map<uint64_t, Finger> fingers;
    // Fingers are forgotten only outside the delivery of a phase.
    int delivering = 0;
};

// The parts of delivery that recognisers reach when they change state.
struct TouchDelivery {
    using Finger = Window::TouchTracking::Finger;

    // Null when the recogniser has no view or the view is outside a window; callers then have no
    // touches to settle and return.
    static std::shared_ptr<Window::TouchTracking> trackingOf(const GestureRecognizer& r)
    {
        std::shared_ptr<View> view = r.view();
        std::shared_ptr<Window> window = view ? view->window() : nullptr;
        return window ? window->touchTracking_ : nullptr;
    }

    static bool holds(const Finger& f, const GestureRecognizer& r)
    {
        for (const auto& w : f.recognizers) {
            // Compared by identity. An expired entry locks to null and so matches nothing.
            if (w.lock().get() == &r) {
                return true;
            }
        }
        return false;
    }

    static void dispatch(View& view, const Touch& touch)
    {
        const std::vector<Touch> one{touch};
        switch (touch.phase) {
        case TouchPhase::began:
            view.touchesBegan(one);
            break;
        // Views have no separate call for a stationary finger, so it is reported as a move.
        case TouchPhase::moved:
        case TouchPhase::stationary:
            view.touchesMoved(one);
            break;
        case TouchPhase::ended:
            view.touchesEnded(one);
            break;
        case TouchPhase::cancelled:
            view.touchesCancelled(one);
            break;
        }
    }

    // Tells whether the view must still wait. A recogniser parked in pending_ keeps the state
    // possible, so it goes on holding the touches until it recognises or fails.
    static bool delayed(const Finger& f)
    {
        for (const auto& w : f.recognizers) {
            auto r = w.lock();
            if (r && r->enabled_ && r->delaysTouchesBegan_ && r->state_ == GestureRecognizerState::possible) {
                return true;
            }
        }
        return false;
    }

    // Gives a phase to the finger's view or queues it. Once the view has had ended or cancelled,
    // or a recogniser has taken the finger, further phases are dropped.
    static void toView(Finger& f, const Touch& touch)
    {
        std::shared_ptr<View> view = f.view.lock();
        if (!view || f.viewDone) {
            return;
        }
        if (delayed(f)) {
            f.held.push_back(touch);
            return;
        }
        std::vector<Touch> now;
        // Earlier phases go out before the new one: with began and moved held and ended arriving,
        // the view gets began, moved, ended. Swapping empties held first, so a nested call cannot
        // deliver them again.
        now.swap(f.held);
        now.push_back(touch);
        for (const Touch& t : now) {
            // Checked on each turn because the view's own handler may make a recogniser recognise,
            // which takes the finger away midway through the queue.
            if (f.viewDone) {
                break;
            }
            f.viewBegan = f.viewBegan || t.phase == TouchPhase::began;
            // Both flags are set before the dispatch, so that code reached from the view's handler
            // sees the phase as already given and does not cancel a finished touch.
            f.viewDone = t.phase == TouchPhase::ended || t.phase == TouchPhase::cancelled;
            dispatch(*view, t);
        }
    }

    // The recogniser began or recognised: the views lose the touches it
    // cancels, and the others on the same fingers step aside.
    static void recognized(GestureRecognizer& r)
    {
        const auto tracking = trackingOf(r);
        if (!tracking) {
            return;
        }
        ++tracking->delivering;
        // The identifiers are gathered first and looked up again one by one, because the calls
        // below run view and recogniser code that may deliver further touches.
        std::vector<uint64_t> ids;
        for (const auto& [id, f] : tracking->fingers) {
            if (holds(f, r)) {
                ids.push_back(id);
            }
        }
        for (uint64_t id : ids) {
            auto it = tracking->fingers.find(id);
            if (it == tracking->fingers.end()) {
                continue;
            }
            Finger& f = it->second;
            if (r.cancelsTouchesInView_) {
                // Phases not yet shown to the view are simply thrown away. This also lets prune
                // drop the finger if it has already lifted.
                f.held.clear();
                std::shared_ptr<View> view = f.view.lock();
                if (view && f.viewBegan && !f.viewDone) {
                    // Set before the dispatch so that a recogniser recognising inside
                    // touchesCancelled does not send a second cancel.
                    f.viewDone = true;
                    Touch cancel = f.last;
                    cancel.phase = TouchPhase::cancelled;
                    cancel.timestamp = touchTimeNow();
                    dispatch(*view, cancel);
                }
                f.viewDone = true;
            }
            // Walks a copy, since the transitions below call out to other code. Recognisers on
            // this finger that either delegate allows to run alongside r are left alone.
            for (const auto& w : std::vector<std::weak_ptr<GestureRecognizer>>(f.recognizers)) {
                auto other = w.lock();
                if (!other || other.get() == &r || simultaneous(r, *other)) {
                    continue;
                }
                // A rival that had not started fails quietly, while one already under way is
                // cancelled so that its targets hear of it. A rival already ended, cancelled or
                // failed keeps its state.
                if (other->state_ == GestureRecognizerState::possible) {
                    other->transition(GestureRecognizerState::failed);
                } else if (other->state_ == GestureRecognizerState::began ||
                           other->state_ == GestureRecognizerState::changed) {
                    other->transition(GestureRecognizerState::cancelled);
                }
            }
        }
        --tracking->delivering;
        prune(*tracking);
    }

    // The recogniser failed: phases it held go to the views, unless another
    // still holds them.
    static void failed(GestureRecognizer& r)
    {
        const auto tracking = trackingOf(r);
        if (!tracking) {
            return;
        }
        ++tracking->delivering;
        std::vector<uint64_t> ids;
        for (const auto& [id, f] : tracking->fingers) {
            // Fingers with nothing held need no work, as their view is already up to date.
            if (holds(f, r) && !f.held.empty()) {
                ids.push_back(id);
            }
        }
        for (uint64_t id : ids) {
            auto it = tracking->fingers.find(id);
            // Asked again here, since an earlier release may have run code that changed the
            // finger. If another recogniser still delays it, the phases stay queued for that one's
            // outcome.
            if (it != tracking->fingers.end() && !delayed(it->second) && !it->second.held.empty()) {
                Touch last = it->second.held.back();
                // toView expects one new phase after the held ones, so the last is taken off and
                // passed as new. With began and ended held, began stays in the queue, ended is
                // passed in, and both go out in order.
                it->second.held.pop_back();
                toView(it->second, last);
            }
        }
        --tracking->delivering;
        prune(*tracking);
    }

    // One willing delegate is enough. Each is asked with its own recogniser first.
    static bool simultaneous(GestureRecognizer& a, GestureRecognizer& b)
    {
        auto da = a.delegate();
        auto db = b.delegate();
        return (da && da->shouldRecognizeSimultaneously(a, b)) || (db && db->shouldRecognizeSimultaneously(b, a));
    }

    static void prune(Window::TouchTracking& tracking)
    {
        // Deliveries nest: a state change inside sendEvent raises the count to 2, its own prune
        // sees 1 and leaves, and the outer one clears up at 0. Erasing earlier would leave the
        // outer call with a dangling Finger reference.
        if (tracking.delivering > 0) {
            return;
        }
        // A lifted finger with phases still held must stay, or its view would miss a tap that a
        // failing recogniser is about to release.
        std::erase_if(tracking.fingers,
                      [](const auto& entry) { return entry.second.lifted && entry.second.held.empty(); });
    }
};

void Window::sendEvent(const std::vector<Touch>& touches)
{
    if (!detail::onMainThread("Window::sendEvent")) {
        return;
    }
    if (!touchTracking_) {
        touchTracking_ = std::make_shared<TouchTracking>();
    }
    // Together with the copy of the tracking pointer, this keeps the window and its records alive
    // if a handler lets go of the last reference.
    const std::shared_ptr<Window> self = std::static_pointer_cast<Window>(shared_from_this());
    const std::shared_ptr<TouchTracking> tracking = touchTracking_;
    // Each recogniser sees the event's moves of its fingers together first.
    std::vector<std::shared_ptr<GestureRecognizer>> movedFor;
    for (const Touch& touch : touches) {
        auto found = tracking->fingers.find(touch.identifier);
        if ((touch.phase != TouchPhase::moved && touch.phase != TouchPhase::stationary) ||
            found == tracking->fingers.end() || found->second.lifted) {
            continue;
        }
        for (const auto& w : found->second.recognizers) {
            auto r = w.lock();
            // The finger's list may name recognisers that have since dropped this touch, so
            // touches_ decides. The search keeps a recogniser with two moving fingers from being
            // listed twice.
            if (r && r->touches_.count(touch.identifier) != 0 &&
                std::find(movedFor.begin(), movedFor.end(), r) == movedFor.end()) {
                movedFor.push_back(r);
            }
        }
    }
    // With two fingers moving in one event, a recogniser gets both in a single touchesWillMove
    // here, then one touchMoved per finger below. It can thus judge the pair before it reacts to
    // either.
    for (const auto& r : movedFor) {
        std::vector<Touch> mine;
        for (const Touch& touch : touches) {
            if (r->touches_.count(touch.identifier) != 0 &&
                (touch.phase == TouchPhase::moved || touch.phase == TouchPhase::stationary)) {
                mine.push_back(touch);
            }
        }
        if (r->enabled_) {
            r->touchesWillMove(mine);
        }
    }
    for (Touch touch : touches) {
        touch.window = self;
        // Raised once per touch; the early exits below must lower it themselves, or fingers would
        // never be pruned again.
        ++tracking->delivering;
        if (touch.phase == TouchPhase::began) {
            std::shared_ptr<View> hit = hitTest(touch.locationInWindow);
            // A touch that hits no view is not tracked, so its later phases find no entry and are
            // ignored.
            if (!hit) {
                --tracking->delivering;
                continue;
            }
            touch.view = hit;
            TouchTracking::Finger finger;
            finger.view = hit;
            finger.last = touch;
            // A recogniser waiting for a further tap judges this one first: a
            // tap too far away ends its wait at once, and what waited on it
            // is settled before this finger picks its recognisers.
            std::vector<std::shared_ptr<GestureRecognizer>> judged;
            for (std::shared_ptr<View> v = hit; v; v = v->superview()) {
                // The list is copied because recognisers and delegates may change the view's own
                // list while it is walked.
                for (const auto& r : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) {
                    if (r->enabled_ && !r->pending_ && r->state_ == GestureRecognizerState::possible &&
                        r->awaitsMore()) {
                        judged.push_back(r);
                    }
                }
            }
            // Collected first and run afterwards, so that a recogniser failing here does not
            // change which others are judged. The touch is stored beforehand, as touchBegan may
            // ask for its location or its view.
            for (const auto& r : judged) {
                r->lastTouch_ = touch;
                r->touchedView_ = hit;
                r->touchBegan(touch);
            }
            // The recognisers of the view and its ancestors, nearest first;
            // one waiting to recognise takes no new touch.
            for (std::shared_ptr<View> v = hit; v; v = v->superview()) {
                for (const auto& r : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) {
                    // A recogniser that has begun, or has finished but not yet reset, is passed
                    // over as well as a waiting one.
                    if (!r->enabled_ || r->pending_ || r->state_ != GestureRecognizerState::possible) {
                        continue;
                    }
                    // The delegate's refusal covers the whole life of the finger, since the list
                    // is not rebuilt after began.
                    auto delegate = r->delegate();
                    if (delegate && !delegate->shouldReceiveTouch(*r, touch)) {
                        continue;
                    }
                    finger.recognizers.push_back(r);
                }
            }
            // Stored before the recognisers run, so that one recognising at once finds this finger
            // through TouchDelivery and can take it from the view.
            tracking->fingers[touch.identifier] = finger;
            for (const auto& w : finger.recognizers) {
                if (auto r = w.lock()) {
                    r->touches_.insert(touch.identifier);
                    r->touchedView_ = hit;
                    // A judged recogniser has already had touchBegan for this touch; a second call
                    // would count the same tap twice.
                    if (std::find(judged.begin(), judged.end(), r) == judged.end()) {
                        r->receive(touch);
                    }
                }
            }
        } else {
            auto found = tracking->fingers.find(touch.identifier);
            // Covers a finger that was not tracked, and one that lifted but is kept for its held
            // phases.
            if (found == tracking->fingers.end() || found->second.lifted) {
                --tracking->delivering;
                continue;
            }
            touch.view = found->second.view;
            // Saved before delivery, so that a cancel sent from within it carries the newest
            // location.
            found->second.last = touch;
            const auto recognizers = found->second.recognizers;
            for (const auto& w : recognizers) {
                auto r = w.lock();
                // Checked again for each recogniser, as an earlier one in this loop may have led
                // to it being removed or disabled.
                if (r && r->touches_.count(touch.identifier) != 0) {
                    r->receive(touch);
                }
            }
        }
        auto it = tracking->fingers.find(touch.identifier);
        if (it != tracking->fingers.end()) {
            TouchTracking::Finger& finger = it->second;
            // The view comes after the recognisers: if one of them recognised on this very phase
            // and cancels touches, the view does not get it.
            TouchDelivery::toView(finger, touch);
            if (touch.phase == TouchPhase::ended || touch.phase == TouchPhase::cancelled) {
                finger.lifted = true;
                const auto recognizers = finger.recognizers;
                for (const auto& w : recognizers) {
                    if (auto r = w.lock()) {
                        // Done after delivery, because the recogniser needs its touch while
                        // handling the end. When its last finger leaves, a finished recogniser
                        // goes back to possible for the next gesture.
                        r->touches_.erase(touch.identifier);
                        r->resetIfDone();
                    }
                }
            }
        }
        --tracking->delivering;
        TouchDelivery::prune(*tracking);
    }
}

// ---- GestureRecognizer ----------------------------------------------------------

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTargetFor(std::weak_ptr<const void> owner,
                                     std::function<void(const void*, GestureRecognizer&)> block)
{
    // A null block is dropped here, so callTargets can call each block without testing it.
    if (block && detail::onMainThread("GestureRecognizer::addTarget")) {
        targets_.push_back(Target{std::move(owner), std::move(block)});
    }
}

void GestureRecognizer::removeTarget(const std::shared_ptr<const void>& owner)
{
    if (!detail::onMainThread("GestureRecognizer::removeTarget")) {
        return;
    }
    // A null owner removes the whole list. Otherwise owner_before matches by shared ownership
    // rather than address, which also works for an owner reached through a different pointer type.
    std::erase_if(targets_, [&](const Target& t) {
        return !owner || (!t.owner.owner_before(owner) && !owner.owner_before(t.owner));
    });
}

void GestureRecognizer::setEnabled(bool enabled)
{
    if (!detail::onMainThread("GestureRecognizer::setEnabled") || enabled == enabled_) {
        return;
    }
    // Turning off a running gesture tells its targets of the cancel. One that is engaged or
    // waiting fails instead, which frees the recognisers waiting on it and the phases it held.
    if (!enabled) {
        if (state_ == GestureRecognizerState::began || state_ == GestureRecognizerState::changed) {
            transition(GestureRecognizerState::cancelled);
        } else if (state_ == GestureRecognizerState::possible && (engaged() || pending_)) {
            transition(GestureRecognizerState::failed);
        }
        // Must come before resetIfDone, which does nothing while fingers remain.
        touches_.clear();
        resetIfDone();
    }
    enabled_ = enabled;
}

void GestureRecognizer::setCancelsTouchesInView(bool cancels)
{
    if (detail::onMainThread("GestureRecognizer::setCancelsTouchesInView")) {
        cancelsTouchesInView_ = cancels;
    }
}

void GestureRecognizer::setDelaysTouchesBegan(bool delays)
{
    if (detail::onMainThread("GestureRecognizer::setDelaysTouchesBegan")) {
        delaysTouchesBegan_ = delays;
    }
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other)
{
    if (!other || other.get() == this || !detail::onMainThread("GestureRecognizer::requireGestureRecognizerToFail")) {
        return;
    }
    // Both links are weak, so two recognisers do not keep each other alive. This side is read when
    // recognising; the other side is how a result finds those that wait.
    requiredToFail_.push_back(other);
    other->dependents_.push_back(weak_from_this());
}

void GestureRecognizer::setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate)
{
    if (detail::onMainThread("GestureRecognizer::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

Point GestureRecognizer::locationInView(const View* view) const
{
    return lastTouch_.locationInView(view);
}

void GestureRecognizer::touchCancelled(const Touch& /*touch*/)
{
    // A gesture its targets already know of must end as cancelled; one not yet begun just fails,
    // without a call to them.
    setState(state_ == GestureRecognizerState::began || state_ == GestureRecognizerState::changed
                 ? GestureRecognizerState::cancelled
                 : GestureRecognizerState::failed);
}

void GestureRecognizer::receive(const Touch& touch)
{
    // Stored even when the phase is not handled below, so locationInView follows the finger after
    // recognition.
    lastTouch_ = touch;
    const bool live = state_ == GestureRecognizerState::began || state_ == GestureRecognizerState::changed ||
                      (state_ == GestureRecognizerState::possible && !pending_);
    if (!enabled_ || !live) {
        return;
    }
    // Keeps the recogniser alive if a target or delegate drops it during the call.
    const std::shared_ptr<GestureRecognizer> self = shared_from_this();
    switch (touch.phase) {
    case TouchPhase::began:
        touchBegan(touch);
        break;
    case TouchPhase::moved:
    case TouchPhase::stationary:
        touchMoved(touch);
        break;
    case TouchPhase::ended:
        touchEnded(touch);
        break;
    case TouchPhase::cancelled:
        touchCancelled(touch);
        break;
    }
}

void GestureRecognizer::setState(GestureRecognizerState state)
{
    if (detail::onMainThread("GestureRecognizer::setState")) {
        transition(state);
    }
}

// Asks the delegate, then the touched view and its ancestors below this recogniser's view. One
// refusal is enough. If the touched view is gone or no longer inside this one, the delegate's
// answer stands.
bool GestureRecognizer::mayBegin()
{
    if (auto d = delegate(); d && !d->gestureRecognizerShouldBegin(*this)) {
        return false;
    }
    // The views between the touched one and this recogniser's may keep
    // their touches (a control's own tap, say).
    const std::shared_ptr<View> mine = view();
    std::shared_ptr<View> touched = touchedView_.lock();
    if (!mine || !touched || !touched->isDescendantOfView(*mine)) {
        return true;
    }
    // For a button in a panel with the recogniser on the panel, the button is asked and the panel
    // is not. A recogniser on the touched view itself asks nobody here.
    for (std::shared_ptr<View> v = touched; v && v != mine; v = v->superview()) {
        if (!v->gestureRecognizerShouldBegin(*this)) {
            return false;
        }
    }
    return true;
}

// Sole path by which a recogniser begins, ends, fails or cancels. The order matters: gate the
// start, store the state, settle touches and rivals, call targets, free dependents, then reset.
void GestureRecognizer::transition(GestureRecognizerState state)
{
    using S = GestureRecognizerState;
    const S old = state_;
    // Repeating a state does nothing, except changed, which reports each further movement to the
    // targets.
    if (state == old && state != S::changed) {
        return;
    }
    const std::shared_ptr<GestureRecognizer> self = weak_from_this().lock();
    if (old == S::possible && (state == S::began || state == S::ended)) {
        if (!mayBegin()) {
            state = S::failed;
        } else {
            bool waits = false;
            for (const auto& w : requiredToFail_) {
                auto other = w.lock();
                if (!other) {
                    continue;
                }
                // The recogniser that had to fail has succeeded, so this one can no longer win and
                // the search stops.
                if (other->state_ == S::began || other->state_ == S::changed || other->state_ == S::ended) {
                    state = S::failed;
                    break;
                }
                // An idle required recogniser does not block. For a single tap that requires a
                // double tap to fail, the double tap is engaged after the first tap, so the single
                // tap waits.
                if (other->state_ == S::possible && (other->engaged() || other->pending_)) {
                    waits = true;
                }
            }
            if (state != S::failed && waits) {
                // The wanted state is parked and state_ stays possible. Nothing is announced until
                // otherFailed replays it or the recogniser fails.
                pending_ = state;
                return;
            }
        }
    }
    // Set before calling out, since delayed, recognized and the dependents' checks read state_ to
    // decide what is still open.
    state_ = state;
    pending_.reset();
    const bool recognizedNow = old == S::possible && (state == S::began || state == S::ended);
    if (recognizedNow) {
        // Comes before the targets, so the views have lost their touches by the time an action
        // runs.
        TouchDelivery::recognized(*this);
        for (const auto& w : std::vector<std::weak_ptr<GestureRecognizer>>(dependents_)) {
            auto d = w.lock();
            // Dependents that are idle are left alone and may still recognise a later touch.
            if (d && d->state_ == S::possible && (d->pending_ || d->engaged())) {
                d->transition(S::failed);
            }
        }
    }
    if (state == S::began || state == S::changed || state == S::ended || state == S::cancelled) {
        callTargets();
    }
    if (state == S::failed) {
        // The state is already failed, so delayed no longer counts this recogniser and its held
        // phases can go out.
        TouchDelivery::failed(*this);
        for (const auto& w : std::vector<std::weak_ptr<GestureRecognizer>>(dependents_)) {
            if (auto d = w.lock()) {
                d->otherFailed();
            }
        }
    }
    resetIfDone();
}

void GestureRecognizer::otherFailed()
{
    if (pending_) {
        const GestureRecognizerState wanted = *pending_;
        pending_.reset();
        // Runs the full checks again. If two recognisers were required and one is still undecided,
        // the state is simply parked once more.
        transition(wanted);
    }
}

void GestureRecognizer::resetIfDone()
{
    using S = GestureRecognizerState;
    // While a finger is still down the finished state stays, so a failed recogniser cannot start
    // again in the middle of the same touch.
    if (touches_.empty() && (state_ == S::ended || state_ == S::cancelled || state_ == S::failed)) {
        resetNow();
    }
}

// Sets the state without transition, so targets and dependents are not told. The reset hook runs
// last and finds the recogniser idle.
void GestureRecognizer::resetNow()
{
    state_ = GestureRecognizerState::possible;
    pending_.reset();
    reset();
}

void GestureRecognizer::callTargets()
{
    std::erase_if(targets_, [](const Target& t) { return t.owner.expired(); });
    // Blocks may add or remove targets, so a copy is walked. The owner is locked again on each
    // turn, because an earlier block may have released it; holding it keeps it alive through its
    // own block.
    const std::vector<Target> now = targets_;
    for (const Target& t : now) {
        if (const std::shared_ptr<const void> owner = t.owner.lock()) {
            t.block(owner.get(), *this);
        }
    }
}

} // namespace fw::ui
