#include <algorithm>

#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_ui_view.h"

namespace fw::ui {

namespace detail {

bool onMainThread(const char* what)
{
    if (isMainThread()) {
        return true;
    }
    SystemLog("Programming error: %s called off the main thread; refused", what);
    return false;
}

} // namespace detail

Image Image::withPath(std::string path, double width, double height)
{
    Image image;
    image.path = std::move(path);
    image.width = width;
    image.height = height;
    return image;
}

Image Image::withBytes(Data bytes, double width, double height)
{
    Image image;
    image.bytes = std::move(bytes);
    image.width = width;
    image.height = height;
    return image;
}

// ---- View ---------------------------------------------------------------------

void View::setTag(int64_t tag)
{
    if (detail::onMainThread("View::setTag")) {
        tag_ = tag;
    }
}

void View::setHidden(bool hidden)
{
    if (detail::onMainThread("View::setHidden")) {
        hidden_ = hidden;
    }
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    if (!view || !detail::onMainThread("View::addSubview")) {
        return;
    }
    for (std::shared_ptr<View> v = shared_from_this(); v; v = v->superview()) {
        if (v == view) {
            SystemLog("Programming error: a view cannot hold itself or its ancestor; refused");
            return;
        }
    }
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
}

void View::removeFromSuperview()
{
    if (!detail::onMainThread("View::removeFromSuperview")) {
        return;
    }
    std::shared_ptr<View> parent = superview_.lock();
    superview_.reset();
    if (parent) {
        std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    }
}

std::shared_ptr<View> View::viewWithTag(int64_t tag)
{
    if (tag_ == tag) {
        return shared_from_this();
    }
    for (const auto& v : subviews_) {
        if (auto found = v->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

// ---- Control ------------------------------------------------------------------

void Control::setEnabled(bool enabled)
{
    if (detail::onMainThread("Control::setEnabled")) {
        enabled_ = enabled;
    }
}

void Control::addTarget(Action action, ControlEvent event)
{
    if (action && detail::onMainThread("Control::addTarget")) {
        actions_.emplace(event, std::move(action));
    }
}

void Control::sendActionsForControlEvents(ControlEvent event)
{
    if (!detail::onMainThread("Control::sendActionsForControlEvents")) {
        return;
    }
    // An action may add others: run the ones present now.
    std::vector<Action> now;
    auto [first, last] = actions_.equal_range(event);
    for (auto it = first; it != last; ++it) {
        now.push_back(it->second);
    }
    for (const auto& action : now) {
        action(*this);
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
    return titleForState(isEnabled() ? ControlState::normal : ControlState::disabled);
}

// ---- TextField ----------------------------------------------------------------

void TextField::setText(const std::string& text)
{
    if (detail::onMainThread("TextField::setText")) {
        text_ = text;
    }
}

void TextField::setPlaceholder(const std::string& placeholder)
{
    if (detail::onMainThread("TextField::setPlaceholder")) {
        placeholder_ = placeholder;
    }
}

void TextField::setDelegate(std::weak_ptr<TextFieldDelegate> delegate)
{
    if (detail::onMainThread("TextField::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

void TextField::setSecureTextEntry(bool secure)
{
    if (detail::onMainThread("TextField::setSecureTextEntry")) {
        secure_ = secure;
    }
}

bool TextField::becomeFirstResponder()
{
    if (!detail::onMainThread("TextField::becomeFirstResponder") || !isEnabled() || isHidden()) {
        return false;
    }
    firstResponder_ = true;
    return true;
}

bool TextField::resignFirstResponder()
{
    if (!detail::onMainThread("TextField::resignFirstResponder")) {
        return false;
    }
    if (firstResponder_) {
        firstResponder_ = false;
        sendActionsForControlEvents(ControlEvent::editingDidEnd);
    }
    return true;
}

} // namespace fw::ui
