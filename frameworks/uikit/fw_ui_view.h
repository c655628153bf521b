// Views without drawing: a tree of views with tags and visibility, controls
// with target-actions per event, buttons with a title per state and text
// fields with a delegate. Images and colours are values that screens carry.
// Changes happen on the main thread; a change from another thread is logged
// as a programming error and refused.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_value.h"

namespace fw::ui {

// An image by path or by bytes, with its size in points; never decoded here.
struct Image {
    std::string path;
    Data bytes;
    double width = 0;
    double height = 0;

    static Image withPath(std::string path, double width = 0, double height = 0);
    static Image withBytes(Data bytes, double width = 0, double height = 0);
    bool operator==(const Image&) const = default;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Color&) const = default;
};

namespace detail {
// True on the main thread; else logs "<what> called off the main thread".
bool onMainThread(const char* what);
} // namespace detail

class View : public std::enable_shared_from_this<View> {
public:
    View() = default;
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    int64_t tag() const { return tag_; }
    void setTag(int64_t tag);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Moves the view from its current superview, if any; a view cannot hold
    // itself or one of its ancestors.
    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // This view or the first descendant with the tag, depth first.
    std::shared_ptr<View> viewWithTag(int64_t tag);

private:
    int64_t tag_ = 0;
    bool hidden_ = false;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
};

enum class ControlEvent { touchUpInside, editingChanged, editingDidEnd, editingDidEndOnExit, valueChanged };

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void addTarget(Action action, ControlEvent event);
    // Runs the actions of the event in the order they were added.
    void sendActionsForControlEvents(ControlEvent event);

private:
    bool enabled_ = true;
    std::multimap<ControlEvent, Action> actions_;
};

enum class ControlState { normal, highlighted, disabled, selected };

class Button : public Control {
public:
    void setTitle(const std::optional<std::string>& title, ControlState state);
    // The title set for the state, else the normal one.
    std::optional<std::string> titleForState(ControlState state) const;
    // The title of the state the button is in now (disabled or normal).
    std::optional<std::string> currentTitle() const;

private:
    std::map<ControlState, std::string> titles_;
};

class TextField;

// Every method optional: the defaults let the field go on.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldReturn(TextField&) { return true; }
    // Range in UTF-16 units of the current text.
    virtual bool shouldChangeCharactersInRange(TextField&, size_t /*location*/, size_t /*length*/,
                                               const std::string& /*replacement*/)
    {
        return true;
    }
};

class TextField : public Control {
public:
    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& placeholder);
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);

    bool isFirstResponder() const { return firstResponder_; }
    bool becomeFirstResponder();
    // Ends editing: sends editingDidEnd when the field was editing.
    bool resignFirstResponder();

private:
    std::string text_;
    std::string placeholder_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool secure_ = false;
    bool firstResponder_ = false;
};

} // namespace fw::ui
