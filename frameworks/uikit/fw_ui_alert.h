// Alerts: a title, a message, buttons and optional text fields. An alert may
// be made on any thread and show() called from any thread; every other change
// (tag, delegate, buttons, style, dismissal) is refused and logged off the
// main thread. The alert appears from the main queue and is
// listed in the alert registry while on screen. The delegate hears of a
// button only when one is tapped (a test now, the application later).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_text_input.h"
#include "fw_ui_view.h"

namespace fw::ui {

class AlertView;

// Every method optional.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView&, int64_t /*buttonIndex*/) {}
    virtual void willDismissWithButtonIndex(AlertView&, int64_t /*buttonIndex*/) {}
    virtual void didDismissWithButtonIndex(AlertView&, int64_t /*buttonIndex*/) {}
};

enum class AlertViewStyle { defaultStyle, plainTextInput, secureTextInput, loginAndPasswordInput };

class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    // The cancel button (when given) is button 0, the others follow. Made
    // with std::make_shared (show() needs the shared owner).
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);
    AlertView(const AlertView&) = delete;
    AlertView& operator=(const AlertView&) = delete;

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    int64_t tag() const;
    void setTag(int64_t tag);
    std::shared_ptr<AlertViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate);

    AlertViewStyle alertViewStyle() const;
    // Makes the style's fields (one; two for login and password, the second
    // secure).
    void setAlertViewStyle(AlertViewStyle style);
    // None (logged) beyond the style's fields.
    std::shared_ptr<TextField> textFieldAtIndex(size_t index) const;

    // The new button's index; -1 when refused (off the main thread).
    int64_t addButtonWithTitle(const std::string& title);
    // None out of range.
    std::optional<std::string> buttonTitleAtIndex(int64_t index) const;
    int64_t numberOfButtons() const;
    // -1 without a cancel button.
    int64_t cancelButtonIndex() const;

    // From any thread: the alert appears when the main queue runs next.
    void show();
    bool isVisible() const;
    // Main thread: takes the alert off screen (will-, then did-dismiss to the
    // delegate; no click). Cancels a show() not yet run.
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated);
    // Main thread: the user's tap of a button of a visible alert: the
    // delegate's click, then, from the main queue, the dismissal with that
    // index. False when not visible or out of range.
    bool tapButtonAtIndex(int64_t buttonIndex);

private:
    enum class Phase { idle, showing, visible };

    const std::string title_;
    const std::string message_;
    mutable std::mutex mutex_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    int64_t tag_ = 0;
    AlertViewStyle style_ = AlertViewStyle::defaultStyle;
    std::vector<std::shared_ptr<TextField>> fields_;
    std::vector<std::string> buttons_;
    int64_t cancelIndex_ = -1;
    Phase phase_ = Phase::idle;
    uint64_t showGeneration_ = 0;
};

// The alerts on screen, in the order they appeared.
class AlertRegistry {
public:
    static AlertRegistry& shared();
    std::vector<std::shared_ptr<AlertView>> visibleAlerts() const;
    void resetForTesting();

private:
    friend class AlertView;
    void add(const std::shared_ptr<AlertView>& alert);
    void remove(const AlertView* alert);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AlertView>> alerts_;
};

} // namespace fw::ui
