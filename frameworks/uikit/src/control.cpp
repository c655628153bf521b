#include <algorithm>

#include "fw_log.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw::ui {

namespace {

// How far outside its bounds a finger may lift and still count as inside.
constexpr double kTouchSlack = 70;

bool sameOwner(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

// ---- Control ------------------------------------------------------------------

void Control::setEnabled(bool enabled)
{
    if (detail::onMainThread("Control::setEnabled") && enabled != enabled_) {
        enabled_ = enabled;
        setNeedsLayout();
        setNeedsDisplay();
    }
}

void Control::setHighlighted(bool highlighted)
{
    if (detail::onMainThread("Control::setHighlighted") && highlighted != highlighted_) {
        highlighted_ = highlighted;
        setNeedsLayout();
        setNeedsDisplay();
    }
}

void Control::setSelected(bool selected)
{
    if (detail::onMainThread("Control::setSelected") && selected != selected_) {
        selected_ = selected;
        setNeedsLayout();
        setNeedsDisplay();
    }
}

ControlState Control::state() const
{
    unsigned bits = 0;
    if (highlighted_) {
        bits |= static_cast<unsigned>(ControlState::highlighted);
    }
    if (!enabled_) {
        bits |= static_cast<unsigned>(ControlState::disabled);
    }
    if (selected_) {
        bits |= static_cast<unsigned>(ControlState::selected);
    }
    return static_cast<ControlState>(bits);
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment alignment)
{
    if (detail::onMainThread("Control::setContentHorizontalAlignment")) {
        contentAlignment_ = alignment;
        setNeedsLayout();
    }
}

void Control::addTarget(Action action, ControlEvent events)
{
    if (action && detail::onMainThread("Control::addTarget")) {
        targets_.push_back(Target{events, false, {},
                                  [action = std::move(action)](const void*, Control& sender) { action(sender); }});
    }
}

void Control::addTargetFor(std::weak_ptr<const void> owner, std::function<void(const void*, Control&)> block,
                           ControlEvent events)
{
    if (block && detail::onMainThread("Control::addTarget")) {
        targets_.push_back(Target{events, true, std::move(owner), std::move(block)});
    }
}

void Control::removeTarget(const std::shared_ptr<const void>& owner, ControlEvent events)
{
    if (!detail::onMainThread("Control::removeTarget")) {
        return;
    }
    for (Target& t : targets_) {
        if (!owner || (t.owned && sameOwner(t.owner, owner))) {
            t.events = static_cast<ControlEvent>(static_cast<unsigned>(t.events) & ~static_cast<unsigned>(events));
        }
    }
    std::erase_if(targets_, [](const Target& t) { return static_cast<unsigned>(t.events) == 0; });
}

ControlEvent Control::allControlEvents() const
{
    unsigned bits = 0;
    for (const Target& t : targets_) {
        if (!t.owned || !t.owner.expired()) {
            bits |= static_cast<unsigned>(t.events);
        }
    }
    return static_cast<ControlEvent>(bits);
}

void Control::sendActionsForControlEvents(ControlEvent events)
{
    if (!detail::onMainThread("Control::sendActionsForControlEvents")) {
        return;
    }
    // An action may add or remove targets, or drop the last reference to
    // the control: run the ones present now, on a control kept alive.
    std::erase_if(targets_, [](const Target& t) { return t.owned && t.owner.expired(); });
    std::vector<Target> now;
    for (const Target& t : targets_) {
        if (intersects(t.events, events)) {
            now.push_back(t);
        }
    }
    const std::shared_ptr<View> self = weak_from_this().lock();
    for (const Target& t : now) {
        if (!t.owned) {
            t.block(nullptr, *this);
        } else if (const std::shared_ptr<const void> owner = t.owner.lock()) {
            t.block(owner.get(), *this);
        }
    }
}

std::shared_ptr<View> Control::hitTest(const Point& point)
{
    return enabled_ ? View::hitTest(point) : nullptr;
}

bool Control::withinSlack(const Point& point) const
{
    return bounds().insetBy(-kTouchSlack, -kTouchSlack).contains(point);
}

bool Control::keepsTapFrom(const GestureRecognizer& recognizer) const
{
    const auto* tap = dynamic_cast<const TapGestureRecognizer*>(&recognizer);
    return enabled_ && tap != nullptr && tap->numberOfTapsRequired() == 1;
}

void Control::touchesBegan(const std::vector<Touch>& touches)
{
    if (!enabled_ || tracking_ || touches.empty()) {
        return;
    }
    const std::shared_ptr<View> self = shared_from_this();
    const Touch& touch = touches.front();
    trackedTouch_ = touch.identifier;
    tracking_ = true;
    touchInside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEvent::touchDown);
    continues_ = tracking_ && beginTrackingWithTouch(touch);
}

void Control::touchesMoved(const std::vector<Touch>& touches)
{
    for (const Touch& touch : touches) {
        if (!tracking_ || touch.identifier != trackedTouch_) {
            continue;
        }
        const std::shared_ptr<View> self = shared_from_this();
        touchInside_ = withinSlack(touch.locationInView(this));
        setHighlighted(touchInside_);
        if (continues_) {
            continues_ = continueTrackingWithTouch(touch);
        }
    }
}

void Control::touchesEnded(const std::vector<Touch>& touches)
{
    for (const Touch& touch : touches) {
        if (!tracking_ || touch.identifier != trackedTouch_) {
            continue;
        }
        const std::shared_ptr<View> self = shared_from_this();
        const bool inside = withinSlack(touch.locationInView(this));
        tracking_ = false;
        touchInside_ = false;
        endTrackingWithTouch(touch, inside);
        setHighlighted(false);
        sendActionsForControlEvents(inside ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
    }
}

void Control::touchesCancelled(const std::vector<Touch>& touches)
{
    for (const Touch& touch : touches) {
        if (!tracking_ || touch.identifier != trackedTouch_) {
            continue;
        }
        const std::shared_ptr<View> self = shared_from_this();
        tracking_ = false;
        touchInside_ = false;
        cancelTracking();
        setHighlighted(false);
    }
}

// ---- Button -------------------------------------------------------------------

void Button::setTitle(const std::optional<std::string>& title, ControlState state)
{
    if (!detail::onMainThread("Button::setTitle")) {
        return;
    }
    if (title) {
        titles_[state] = *title;
    } else {
        titles_.erase(state);
    }
    setNeedsLayout();
    setNeedsDisplay();
}

std::optional<std::string> Button::titleForState(ControlState state) const
{
    auto it = titles_.find(state);
    if (it == titles_.end()) {
        it = titles_.find(ControlState::normal);
    }
    if (it == titles_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> Button::currentTitle() const
{
    return titleForState(state());
}

} // namespace fw::ui
