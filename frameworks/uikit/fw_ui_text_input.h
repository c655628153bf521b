// Text input: text fields and text views with a selection in UTF-16 units,
// the first responder (one at a time; becoming it resigns the one before),
// the keyboard that shows for it as a window above the application's, with
// fixed frames per device and orientation and its notifications on the
// platform clock, and the in-process pasteboard. Everything here is touched
// on the main thread only; a call from another thread is logged and
// refused. A secure field's text never leaves it: descriptions, matching,
// drawing and copying see bullets or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_controller.h"
#include "fw_ui_text.h"
#include "fw_ui_view.h"
#include "fw_value.h"

namespace fw::ui {

// A view that takes typing while it is the first responder: its text, the
// selection, the keyboard's replacement and accessory views, and the edits
// a keyboard makes. Each edit asks the owner's delegate first and changes
// nothing when refused.
class TextInput {
public:
    virtual ~TextInput() = default;

    const std::string& text() const { return text_; }
    // The selection, clamped to the text; an empty one is the caret.
    TextRange selectedTextRange() const { return selection_; }
    // Clamped into the text (a start before it is its start, an end past
    // it its end) and widened to whole characters.
    void setSelectedTextRange(int64_t location, int64_t length);
    void setSelectedTextRange(TextRange range);

    bool isFirstResponder() const;
    // Asks the delegate, resigns the current first responder (false when
    // that one stays), then begins editing with the caret at the end.
    bool becomeFirstResponder();
    // Asks the delegate (false: editing goes on), then ends editing.
    bool resignFirstResponder();

    // Shown in the keyboard's place while editing; its height is the
    // keyboard's.
    std::shared_ptr<View> inputView() const { return inputView_; }
    void setInputView(std::shared_ptr<View> view);
    // Above the keyboard (or the input view) while editing.
    std::shared_ptr<View> inputAccessoryView() const { return accessoryView_; }
    void setInputAccessoryView(std::shared_ptr<View> view);

    // The keyboard's edits, for the first responder: each asks the delegate
    // with the real selection; an accepted one replaces it and puts the
    // caret after the replacement. False when refused or not editing.
    bool insertText(const std::string& text);
    // The selection, else the character before the caret; false at the
    // start or when refused. An input of its own kind may give the keys
    // other meanings (a token field's backspace on empty text).
    virtual bool deleteBackward();
    // The pasteboard's text as one change.
    virtual bool paste();
    // Copies the selection; never for secure text (false, the pasteboard
    // untouched).
    bool copy() const;

    virtual bool isSecureTextEntry() const { return false; }
    // The view this input is.
    virtual View& inputOwnerView() = 0;
    const View& inputOwnerView() const { return const_cast<TextInput*>(this)->inputOwnerView(); }

protected:
    // An input taken out of its window stops editing (its delegate is not
    // asked), so the keys do not stay up over the screen it left.
    void leftWindowCheck();
    // Sets the text from code: no delegate, no event; the caret to the end.
    void storeText(const std::string& text, const char* what);
    virtual bool delegateShouldBegin() { return true; }
    virtual void delegateDidBegin() {}
    virtual bool delegateShouldEnd() { return true; }
    virtual void delegateDidEnd() {}
    virtual bool delegateShouldChange(TextRange range, const std::string& replacement) = 0;
    virtual void textDidChange() = 0;

private:
    friend class View;
    bool endEditing(bool force);
    bool replace(TextRange range, const std::string& replacement, const char* what);

    std::string text_;
    TextRange selection_;
    std::shared_ptr<View> inputView_;
    std::shared_ptr<View> accessoryView_;
};

class TextField;

enum class TextBorderStyle { none, line, bezel, roundedRect };
enum class KeyboardType {
    defaultType,
    asciiCapable,
    numbersAndPunctuation,
    url,
    numberPad,
    phonePad,
    namePhonePad,
    emailAddress,
    decimalPad
};
enum class ReturnKeyType { defaultType, go, google, join, next, route, search, send, yahoo, done, emergencyCall };
enum class TextAutocorrectionType { defaultType, no, yes };
enum class TextAutocapitalizationType { none, words, sentences, allCharacters };
enum class TextFieldViewMode { never, whileEditing, unlessEditing, always };

// Every method optional: the defaults let the field go on.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
    // Range in UTF-16 units of the current text.
    virtual bool shouldChangeCharactersInRange(TextField&, size_t /*location*/, size_t /*length*/,
                                               const std::string& /*replacement*/)
    {
        return true;
    }
};

class TextField : public Control, public TextInput {
public:
    TextField();

    using TextInput::text;
    void setText(const std::string& text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& placeholder);
    // Its text is the placeholder.
    const std::optional<AttributedString>& attributedPlaceholder() const { return attributedPlaceholder_; }
    void setAttributedPlaceholder(std::optional<AttributedString> placeholder);
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate);

    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle style);
    bool isSecureTextEntry() const override { return secure_; }
    void setSecureTextEntry(bool secure);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType type);
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type);
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType type);
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type);
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode);
    // Whether the clear button shows now, by its mode and the editing.
    bool isClearButtonShown() const;
    // The clear button: asks the delegate, then empties the text (one
    // editingChanged). False when refused or not shown.
    bool clear();
    // The return key: asks the delegate; when it agrees, editingDidEndOnExit.
    bool pressReturn();

    // What is shown: bullets for secure text, one per character.
    std::string displayedText() const;
    // The shown text (never secure text), else the placeholder.
    std::string matchText() const override;
    View& inputOwnerView() override { return *this; }

protected:
    // A tap that lifts on the field begins editing.
    void endTrackingWithTouch(const Touch& touch, bool inside) override;
    void didMoveToWindow() override { leftWindowCheck(); }
    bool delegateShouldBegin() override;
    void delegateDidBegin() override;
    bool delegateShouldEnd() override;
    void delegateDidEnd() override;
    bool delegateShouldChange(TextRange range, const std::string& replacement) override;
    void textDidChange() override;

private:
    std::string placeholder_;
    std::optional<AttributedString> attributedPlaceholder_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::left;
    TextBorderStyle borderStyle_ = TextBorderStyle::none;
    bool secure_ = false;
    KeyboardType keyboardType_ = KeyboardType::defaultType;
    ReturnKeyType returnKeyType_ = ReturnKeyType::defaultType;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::defaultType;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::sentences;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::never;
};

// Posted after each typed change of a text view (object: the text view).
inline constexpr const char* TextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual bool shouldChangeTextInRange(TextView&, TextRange /*range*/, const std::string& /*replacement*/)
    {
        return true;
    }
    virtual void textViewDidChange(TextView&) {}
};

// Several lines of text; a placeholder is its owner's.
class TextView : public View, public TextInput {
public:
    TextView();

    using TextInput::text;
    // No delegate call and no notification.
    void setText(const std::string& text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    // A view that is not editable never becomes first responder.
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextViewDelegate> delegate);

    std::string matchText() const override { return text(); }
    View& inputOwnerView() override { return *this; }
    // A tap on an editable view begins editing.
    void touchesEnded(const std::vector<Touch>& touches) override;
    void didMoveToWindow() override { leftWindowCheck(); }

protected:
    bool delegateShouldBegin() override;
    void delegateDidBegin() override;
    bool delegateShouldEnd() override;
    void delegateDidEnd() override;
    bool delegateShouldChange(TextRange range, const std::string& replacement) override;
    void textDidChange() override;

private:
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::blackColor();
    bool editable_ = true;
    std::weak_ptr<TextViewDelegate> delegate_;
};

inline constexpr const char* KeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* KeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* KeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* KeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* KeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* KeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
// userInfo: rectangles (valueWithRect), seconds, and the curve number.
inline constexpr const char* KeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* KeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* KeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* KeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

fw::Value valueWithRect(const Rect& rect);
// None for a value that holds no rectangle.
std::optional<Rect> rectFromValue(const fw::Value& value);

// The window the keyboard (or a responder's input view) shows in: above
// every window of the application, so a touch into its frame is its own.
class KeyboardWindow : public Window {
public:
    // Set while the system keyboard itself shows (no input view).
    bool showsKeys() const { return showsKeys_; }

private:
    friend class Keyboard;
    bool showsKeys_ = false;
};

inline constexpr double WindowLevelKeyboard = 10000000;

// The keyboard of the first responder. It shows at the bottom of the screen
// when a text input becomes first responder: 216 points high on a phone in
// portrait, 162 in landscape, 264 on a tablet in portrait, 352 in
// landscape; an input view's own height in its place; plus an accessory
// view's height. Showing (also again, as focus moves) posts will-show and
// will-change-frame at once, did-show and did-change-frame when the clock
// passes the animation's 0.25 s; the last resignation posts will-change-frame
// and will-hide, then did-change-frame and did-hide. The end frame is where
// the keyboard goes, the begin frame where it was (below the screen when
// hidden). A transition that starts while one runs first posts what the
// running one still owed.
class Keyboard {
public:
    static Keyboard& shared();
    static constexpr double kAnimationDuration = 0.25;
    static constexpr int kAnimationCurve = 7;

    bool isVisible() const { return visible_; }
    // In screen coordinates, as the interface is turned; below the screen
    // while hidden.
    Rect frame() const;
    // The interface turned: posts the change-frame pair with the new frame.
    void orientationChanged();
    // None while hidden.
    std::shared_ptr<KeyboardWindow> window() const { return visible_ ? window_ : nullptr; }
    // Hidden, nothing pending, no first responder.
    void resetForTesting();

private:
    friend class TextInput;
    Keyboard() = default;
    // The first responder changed (none: editing ended).
    void responderChanged(const std::shared_ptr<View>& responder);
    Rect frameFor(const std::shared_ptr<View>& responder, bool shown) const;
    void transition(const Rect& begin, const Rect& end, const char* willName, const char* didName);
    void postPending();

    bool visible_ = false;
    Rect frame_;
    std::shared_ptr<KeyboardWindow> window_;
    std::shared_ptr<void> pendingTimer_;
    struct Pending {
        std::string name;
        fw::Dictionary userInfo;
    };
    std::vector<Pending> pending_;
};

// The general pasteboard, in process.
class Pasteboard {
public:
    static Pasteboard& general();
    std::optional<std::string> string() const;
    void setString(const std::string& text);
    // Counts every change.
    int64_t changeCount() const;
    void resetForTesting();

private:
    Pasteboard() = default;
    mutable std::mutex mutex_;
    std::optional<std::string> string_;
    int64_t changeCount_ = 0;
};

} // namespace fw::ui
