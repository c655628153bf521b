/*
 * Takes an alert from idle through showing to visible and back to idle, telling a weakly held
 * delegate at each stage. show() only marks the alert and posts the rest to the main queue; a tap
 * likewise posts the dismissal, so both take effect in a later main queue block. The registry owns
 * every alert added to it until that alert is dismissed or the registry is reset. Each alert's
 * mutex guards its fields and is released before the delegate is called, because the delegate may
 * call straight back into the alert.
 */
#include <algorithm>

#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_ui_alert.h"

namespace fw::ui {

// A cancel button always takes index 0 and pushes the others up: cancel "No" with others "Yes" and
// "Later" gives indexes 0, 1 and 2. Without one, the others start at 0.
AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate))
{
    if (cancelButtonTitle) {
        buttons_.push_back(*cancelButtonTitle);
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) {
        buttons_.push_back(std::move(t));
    }
}

std::string AlertView::title() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return title_;
}

void AlertView::setTitle(const std::string& title)
{
    // Off the main thread the change is dropped and the caller gets no result to tell it so. The
    // other setters do the same, while the getters take only the lock.
    if (!detail::onMainThread("AlertView::setTitle")) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = title;
}

std::string AlertView::message() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
}

void AlertView::setMessage(const std::string& message)
{
    if (!detail::onMainThread("AlertView::setMessage")) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = message;
}

int64_t AlertView::tag() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tag_;
}

void AlertView::setTag(int64_t tag)
{
    if (!detail::onMainThread("AlertView::setTag")) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    tag_ = tag;
}

std::shared_ptr<AlertViewDelegate> AlertView::delegate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Null once the delegate is gone. Otherwise the returned pointer keeps it alive while the
    // caller uses it.
    return delegate_.lock();
}

void AlertView::setDelegate(std::weak_ptr<AlertViewDelegate> delegate)
{
    if (!detail::onMainThread("AlertView::setDelegate")) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

AlertViewStyle AlertView::alertViewStyle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return style_;
}

// Builds a fresh set of text fields, even when the style is unchanged, so text typed into the old
// ones is not carried over. The default style has no field, login and password has two, any other
// style one.
void AlertView::setAlertViewStyle(AlertViewStyle style)
{
    if (!detail::onMainThread("AlertView::setAlertViewStyle")) {
        return;
    }
    std::vector<std::shared_ptr<TextField>> fields;
    const size_t count = style == AlertViewStyle::defaultStyle ? 0
                         : style == AlertViewStyle::loginAndPasswordInput ? 2
                                                                           : 1;
    for (size_t i = 0; i < count; i++) {
        fields.push_back(create<TextField>());
    }
    if (style == AlertViewStyle::secureTextInput) {
        fields[0]->setSecureTextEntry(true);
    } else if (style == AlertViewStyle::loginAndPasswordInput) {
        // The second of the two fields is the password; the first stays readable.
        fields[1]->setSecureTextEntry(true);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        style_ = style;
        fields_ = std::move(fields);
        // The new fields have no target yet, so watchFields() must be allowed to run again.
        fieldsWatched_ = false;
    }
    // An alert that is not visible yet leaves this to the block posted by show().
    if (isVisible()) {
        watchFields();
        updateFirstOtherButton();
    }
}

// Makes each edit of a text field ask the delegate again about the first other button. The flag
// limits this to once per set of fields, so showing the same alert twice adds no second target.
void AlertView::watchFields()
{
    std::vector<std::shared_ptr<TextField>> fields;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fieldsWatched_) {
            return;
        }
        fieldsWatched_ = true;
        // Copied so that the targets are added without holding the lock.
        fields = fields_;
    }
    std::shared_ptr<AlertView> self = shared_from_this();
    for (const auto& field : fields) {
        field->addTarget(
            self, [](AlertView& alert, Control&) { alert.updateFirstOtherButton(); }, ControlEvent::editingChanged);
    }
}

// With no delegate the button is enabled. The delegate is asked before the lock is taken, since it
// will often read a text field, and textFieldAtIndex() locks the same non-recursive mutex.
void AlertView::updateFirstOtherButton()
{
    std::shared_ptr<AlertViewDelegate> delegate = this->delegate();
    const bool enabled = !delegate || delegate->alertViewShouldEnableFirstOtherButton(*this);
    std::lock_guard<std::mutex> lock(mutex_);
    firstOtherEnabled_ = enabled;
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= fields_.size()) {
        SystemLog("Programming error: alert text field %zu of %zu", index, fields_.size());
        return nullptr;
    }
    return fields_[index];
}

// Returns the new button's index, 2 when two buttons were there before, or -1 when refused off the
// main thread.
int64_t AlertView::addButtonWithTitle(const std::string& title)
{
    if (!detail::onMainThread("AlertView::addButtonWithTitle")) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    buttons_.push_back(title);
    return static_cast<int64_t>(buttons_.size()) - 1;
}

std::optional<std::string> AlertView::buttonTitleAtIndex(int64_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int64_t>(buttons_.size())) {
        return std::nullopt;
    }
    return buttons_[static_cast<size_t>(index)];
}

int64_t AlertView::numberOfButtons() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(buttons_.size());
}

int64_t AlertView::cancelButtonIndex() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelIndex_;
}

// The lowest index that is not the cancel button: 1 for "No" (cancel) and "Yes", -1 when cancel is
// the only button.
int64_t AlertView::firstOtherButtonIndex() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (static_cast<int64_t>(i) != cancelIndex_) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

bool AlertView::isButtonEnabledAtIndex(int64_t index) const
{
    // Fetched before locking, because firstOtherButtonIndex() takes the same mutex.
    const int64_t firstOther = firstOtherButtonIndex();
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int64_t>(buttons_.size())) {
        return false;
    }
    // Only the first other button can be disabled. When there is none, -1 matches no valid index
    // and the button counts as enabled.
    return index != firstOther || firstOtherEnabled_;
}

void AlertView::show()
{
    // Gives null for an alert without a shared owner, where shared_from_this() would throw.
    std::shared_ptr<AlertView> self = weak_from_this().lock();
    if (!self) {
        SystemLog("Programming error: an alert shown without a shared owner; refused");
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call while showing or visible does nothing.
        if (phase_ != Phase::idle) {
            return;
        }
        phase_ = Phase::showing;
        // Tells one showing from the next. After show, dismiss, show, the first block holds 1
        // while the counter is 2, so it returns although the phase is showing again; only the
        // second block presents the alert.
        generation = ++showGeneration_;
    }
    dispatch::async(dispatch::mainQueue(), [self, generation] {
        const auto stillShowing = [&] {
            std::lock_guard<std::mutex> lock(self->mutex_);
            return self->phase_ == Phase::showing && self->showGeneration_ == generation;
        };
        if (!stillShowing()) {
            return; // dismissed before it appeared
        }
        if (std::shared_ptr<AlertViewDelegate> delegate = self->delegate()) {
            delegate->willPresentAlertView(*self);
        }
        // Comes after the will-call, which may have changed the style and so replaced the fields.
        self->watchFields();
        self->updateFirstOtherButton();
        {
            // The will-call may have dismissed it.
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->phase_ != Phase::showing || self->showGeneration_ != generation) {
                return;
            }
            self->phase_ = Phase::visible;
        }
        AlertRegistry::shared().add(self);
        if (std::shared_ptr<AlertViewDelegate> delegate = self->delegate()) {
            delegate->didPresentAlertView(*self);
        }
    });
}

bool AlertView::isVisible() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_ == Phase::visible;
}

void AlertView::dismissWithClickedButtonIndex(int64_t buttonIndex, bool /*animated*/)
{
    if (!detail::onMainThread("AlertView::dismissWithClickedButtonIndex")) {
        return;
    }
    // The registry may hold the last owner.
    std::shared_ptr<AlertView> keepAlive = weak_from_this().lock();
    std::shared_ptr<AlertViewDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Not presented yet: going back to idle makes the posted block give up, and no dismissal
        // call is made.
        if (phase_ == Phase::showing) {
            phase_ = Phase::idle;
            return;
        }
        if (phase_ != Phase::visible) {
            return;
        }
        delegate = delegate_.lock();
    }
    if (delegate) {
        delegate->willDismissWithButtonIndex(*this, buttonIndex);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Idle and out of the registry before the did-call, so the delegate may show the same
        // alert again from there.
        phase_ = Phase::idle;
        delegate = delegate_.lock(); // the will-call may have cleared it
    }
    AlertRegistry::shared().remove(this);
    if (delegate) {
        delegate->didDismissWithButtonIndex(*this, buttonIndex);
    }
}

// Returns false for an alert that is not visible, an index out of range or a disabled button; the
// delegate then hears nothing.
bool AlertView::tapButtonAtIndex(int64_t buttonIndex)
{
    if (!detail::onMainThread("AlertView::tapButtonAtIndex")) {
        return false;
    }
    std::shared_ptr<AlertView> self = shared_from_this();
    std::shared_ptr<AlertViewDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::visible || buttonIndex < 0 || buttonIndex >= static_cast<int64_t>(buttons_.size())) {
            return false;
        }
        delegate = delegate_.lock();
    }
    if (!isButtonEnabledAtIndex(buttonIndex)) {
        return false;
    }
    if (delegate) {
        delegate->clickedButtonAtIndex(*this, buttonIndex);
    }
    // Posted, so the alert is still visible when this returns true. If the click handler has
    // already dismissed it and it is idle, the block does nothing.
    dispatch::async(dispatch::mainQueue(), [self, buttonIndex] { self->dismissWithClickedButtonIndex(buttonIndex, true); });
    return true;
}

// ---- registry -----------------------------------------------------------------

AlertRegistry& AlertRegistry::shared()
{
    static AlertRegistry registry;
    return registry;
}

std::vector<std::shared_ptr<AlertView>> AlertRegistry::visibleAlerts() const
{
    // Returns a copy, in order of appearance, so callers can loop over it while alerts are
    // dismissed.
    std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
}

void AlertRegistry::resetForTesting()
{
    // Declared before the lock and so destroyed after it: alerts whose last owner was the registry
    // die with the mutex free. No delegate is told.
    std::vector<std::shared_ptr<AlertView>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(alerts_);
}

void AlertRegistry::add(const std::shared_ptr<AlertView>& alert)
{
    std::lock_guard<std::mutex> lock(mutex_);
    alerts_.push_back(alert);
}

void AlertRegistry::remove(const AlertView* alert)
{
    std::shared_ptr<AlertView> keep; // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // Matched by address; an alert that is not registered, after a reset for instance, is ignored.
    auto it = std::find_if(alerts_.begin(), alerts_.end(), [alert](const auto& a) { return a.get() == alert; });
    if (it != alerts_.end()) {
        keep = *it;
        alerts_.erase(it);
    }
}

} // namespace fw::ui
