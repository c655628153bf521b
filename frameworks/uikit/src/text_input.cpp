/*
 * Draws text fields, text views and the keyboard's window, and runs their editing. One
 * process-wide weak pointer says which input is editing; taking or giving up focus passes through
 * the delegate hooks that TextField and TextView fill in. Typing, deleting and pasting meet in
 * TextInput::replace, which takes ranges in UTF-16 units and edits UTF-8 bytes. A change of focus
 * reaches Keyboard, which builds or drops its window, posts the "will" notifications at once and
 * leaves the "did" ones to a timer. Editing relies on main-thread checks, while Pasteboard takes a
 * mutex.
 */
#include <algorithm>

#include "fw_log.h"
#include "fw_notification.h"
#include "fw_timer.h"
#include "fw_ui_application.h"
#include "fw_ui_renderer.h"
#include "fw_ui_text_input.h"

namespace fw::ui {

namespace {

// The one first responder of the process (the key window's), held weakly:
// a view that goes away stops editing with it.
std::weak_ptr<View> g_responder;
// Set while focus moves from one input to the next, so the keyboard does
// not go down in between.
bool g_handingOver = false;

// Gives null both for no view and for a view that is not a text input, so callers can pass on
// whatever currentResponder() returned.
TextInput* inputOf(const std::shared_ptr<View>& view)
{
    return dynamic_cast<TextInput*>(view.get());
}

// The strong pointer keeps the view alive while the caller works with it; the result is null once
// the view is gone.
std::shared_ptr<View> currentResponder()
{
    return g_responder.lock();
}

// Bullets for secure text: one per character shown.
std::string bullets(const std::string& text)
{
    std::string out;
    // Counts code points, not bytes: "é" is two bytes but one bullet. A malformed byte decodes to
    // one replacement character and so adds one bullet too.
    for (size_t i = 0, n = decodeUtf8(text).size(); i < n; ++i) {
        out += "\u2022";
    }
    return out;
}

// ---- Looks ----------------------------------------------------------------------

using fw::cg::Context;

void drawField(const TextField& field, Context& ctx, const Rect& bounds)
{
    // Paired with the restore at the end, so the clip set for the text does not reach whatever is
    // drawn next.
    ctx.saveGState();
    switch (field.borderStyle()) {
    case TextBorderStyle::roundedRect: {
        fw::cg::Path p;
        // A stroke of width 1 runs half a point to each side of its path. Inset by 0.5, it covers
        // 0 to 1 at the left edge instead of -0.5 to 0.5, half of it outside the field.
        p.addRoundedRect(bounds.insetBy(0.5, 0.5), 5);
        // White is only the fallback. With a background colour set, filling here would paint over
        // it.
        if (!field.backgroundColor()) {
            ctx.addPath(p);
            ctx.setFillColor(Color::whiteColor());
            ctx.fillPath();
        }
        ctx.addPath(p);
        ctx.setStrokeColor(Color::colorWithWhite(0.8, 1));
        ctx.setLineWidth(1);
        ctx.strokePath();
        break;
    }
    case TextBorderStyle::line:
    case TextBorderStyle::bezel:
        ctx.setStrokeColor(field.borderStyle() == TextBorderStyle::line ? Color::blackColor()
                                                                        : Color::colorWithWhite(0.5, 1));
        ctx.setLineWidth(1);
        ctx.strokeRect(bounds.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::none:
        break;
    }
    const bool placeholder = field.text().empty();
    // Secure text shows as bullets only: the characters never reach the
    // drawing.
    const std::string shown = placeholder ? field.placeholder() : field.displayedText();
    if (!shown.empty()) {
        Color color = field.textColor();
        if (placeholder) {
            color = Color::colorWithWhite(0.7, 1);
            if (field.attributedPlaceholder()) {
                // The whole placeholder is drawn in one colour, that of its first character, or
                // the grey above when that character has none.
                color = field.attributedPlaceholder()->attributesAtIndex(0).color.value_or(color);
            }
        }
        const Font& font = field.font();
        const double inset = field.borderStyle() == TextBorderStyle::none ? 0 : 7;
        const Rect area = bounds.insetBy(inset, 0);
        const double lineHeight = font.lineHeight();
        // One line centred on the field's height: with a field 30 high and a line height of 20,
        // the top is at 15 - 10 = 5. The width stops at zero for a field narrower than its two
        // insets.
        const Rect line =
            Rect::make(area.minX(), area.midY() - lineHeight / 2, std::max(0.0, area.width()), lineHeight);
        // Stays left for any alignment other than center and right.
        fw::cg::TextAlignment alignment = fw::cg::TextAlignment::left;
        if (field.textAlignment() == TextAlignment::center) {
            alignment = fw::cg::TextAlignment::center;
        } else if (field.textAlignment() == TextAlignment::right) {
            alignment = fw::cg::TextAlignment::right;
        }
        ctx.clipToRect(bounds);
        // A disabled field keeps its colour at half the alpha: 0.8 becomes 0.4.
        ctx.drawText(shown, font, field.isEnabled() ? color : color.withAlpha(color.alpha * 0.5), line, alignment,
                     LineBreakMode::clip);
    }
    ctx.restoreGState();
}

void drawTextView(const TextView& view, Context& ctx, const Rect& bounds)
{
    if (view.text().empty()) {
        return;
    }
    // The platform's insets: 8 points above and below, 5 at the sides.
    ctx.drawText(view.text(), view.font(), view.textColor(), bounds.insetBy(EdgeInsets{8, 5, 8, 5}),
                 fw::cg::TextAlignment::left, LineBreakMode::wordWrap);
}

void drawKeyboard(const KeyboardWindow& window, Context& ctx, const Rect& bounds)
{
    // The grey stands for the plain keys. With an input view in the window the flag stays off and
    // that view does its own drawing.
    if (window.showsKeys()) {
        ctx.setFillColor(Color::colorWithWhite(0.82, 1));
        ctx.fillRect(bounds);
    }
}

// The initialiser runs during static initialisation, so the three looks are registered without a
// call from elsewhere; the bool exists to give the lambda something to initialise.
const bool g_looksRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<TextField>(drawField);
    fw::cg::ScreenRenderer::registerLook<TextView>(drawTextView);
    fw::cg::ScreenRenderer::registerLook<KeyboardWindow>(drawKeyboard);
    return true;
}();

} // namespace

// ---- Responder ------------------------------------------------------------------

std::shared_ptr<View> Window::firstResponder() const
{
    // The responder is shared by the process, so it has to be matched against this window; a
    // window that does not hold it reports none.
    std::shared_ptr<View> responder = currentResponder();
    if (responder && responder->window().get() == this) {
        return responder;
    }
    return nullptr;
}

// True means that nothing in this view's subtree objects, which includes the case where nothing
// there was editing. False comes from a call off the main thread or from an input that refuses to
// end.
bool View::endEditing(bool force)
{
    if (!detail::onMainThread("View::endEditing")) {
        return false;
    }
    std::shared_ptr<View> responder = currentResponder();
    if (!responder || (responder.get() != this && !responder->isDescendantOfView(*this))) {
        return true;
    }
    TextInput* input = inputOf(responder);
    return input == nullptr || input->endEditing(force);
}

bool TextInput::isFirstResponder() const
{
    // Compares identities. After the responder has died the left side is null, which cannot equal
    // the address of a live view.
    return currentResponder().get() == &inputOwnerView();
}

// Checks run from the cheapest to the ones with effects: thread, already editing, hidden,
// disabled, then this input's delegate, and last the previous input. A refusal by this input's
// delegate therefore leaves the previous input editing undisturbed.
bool TextInput::becomeFirstResponder()
{
    View& self = inputOwnerView();
    if (!detail::onMainThread("becomeFirstResponder")) {
        return false;
    }
    if (isFirstResponder()) {
        return true;
    }
    if (self.isHidden()) {
        return false;
    }
    // The owner need not be a control; when the cast fails there is no enabled state to test.
    if (auto* control = dynamic_cast<Control*>(&self); control != nullptr && !control->isEnabled()) {
        return false;
    }
    if (!delegateShouldBegin()) {
        return false;
    }
    if (std::shared_ptr<View> previous = currentResponder()) {
        TextInput* before = inputOf(previous);
        // The keyboard stays up while focus moves: only this input's arrival
        // tells it what changed.
        g_handingOver = true;
        // Not forced, so the previous input's delegate can hold on to the focus. This input then
        // gets false and nothing has changed hands.
        const bool ended = before == nullptr || before->endEditing(false);
        g_handingOver = false;
        if (!ended) {
            return false;
        }
    }
    // Needs the view to be owned by a shared_ptr already, so this cannot be called from its
    // constructor.
    g_responder = self.shared_from_this();
    // The caret goes to the end, in UTF-16 units. This comes before the delegate hears of it, so a
    // selection the delegate sets in its callback is kept.
    selection_ = TextRange{fw::utf16Length(text_), 0};
    delegateDidBegin();
    // The delegate may have ended editing or moved the focus in its callback, and the keyboard
    // must not come up for an input that has already lost it. The result is true even then:
    // editing did begin.
    if (isFirstResponder()) {
        Keyboard::shared().responderChanged(self.shared_from_this());
    }
    return true;
}

bool TextInput::resignFirstResponder()
{
    if (!detail::onMainThread("resignFirstResponder")) {
        return false;
    }
    if (!isFirstResponder()) {
        return true;
    }
    // Asks without force, so the delegate may refuse and the input stays first responder. Use
    // endEditing(true) where that is not acceptable.
    return endEditing(false);
}

bool TextInput::endEditing(bool force)
{
    if (!isFirstResponder()) {
        return true;
    }
    // The delegate is asked even when the end is forced; force only overrides its answer.
    if (!delegateShouldEnd() && !force) {
        return false;
    }
    // Cleared before the delegate is told, so in its callback isFirstResponder() is already false
    // and it may give the focus to another input.
    g_responder.reset();
    delegateDidEnd();
    // The keyboard goes down only if nobody holds the focus now: neither an input that took it
    // during the callback above nor one waiting in becomeFirstResponder().
    if (!currentResponder() && !g_handingOver) {
        Keyboard::shared().responderChanged(nullptr);
    }
    return true;
}

void TextInput::leftWindowCheck()
{
    if (!inputOwnerView().window() && isFirstResponder()) {
        // Forced, because a delegate's refusal would leave an input editing outside any window.
        endEditing(true);
    }
}

void TextInput::setInputView(std::shared_ptr<View> view)
{
    if (detail::onMainThread("setInputView")) {
        // Only stored here. The view enters the keyboard's window when
        // Keyboard::responderChanged() next builds one, so set it before editing begins.
        inputView_ = std::move(view);
    }
}

void TextInput::setInputAccessoryView(std::shared_ptr<View> view)
{
    if (detail::onMainThread("setInputAccessoryView")) {
        accessoryView_ = std::move(view);
    }
}

// ---- Text and selection ---------------------------------------------------------

void TextInput::storeText(const std::string& text, const char* what)
{
    // The path for text set by code: the caret moves to the end, and neither the delegate nor
    // textDidChange() is called. A caller that wants the change reported does so itself, as
    // TextField::clear() does.
    if (detail::onMainThread(what)) {
        text_ = text;
        selection_ = TextRange{fw::utf16Length(text_), 0};
        inputOwnerView().setNeedsDisplay();
    }
}

void TextInput::setSelectedTextRange(TextRange range)
{
    // Capped before the cast to a signed type: SIZE_MAX would otherwise turn into -1 and count as
    // a place before the text.
    const auto clampTo = [](size_t v, size_t limit) { return static_cast<int64_t>(std::min(v, limit)); };
    const size_t limit = static_cast<size_t>(INT64_MAX);
    setSelectedTextRange(clampTo(range.location, limit), clampTo(range.length, limit));
}

void TextInput::setSelectedTextRange(int64_t location, int64_t length)
{
    if (!detail::onMainThread("setSelectedTextRange")) {
        return;
    }
    // A caret moved past either end stops there.
    const auto total = static_cast<int64_t>(fw::utf16Length(text_));
    // Both ends are clamped, not the length alone. In a text of 5 units, location 3 with length 10
    // gives 3 to 5; location -2 with length 4 gives 0 to 2, so the part before the text is cut off
    // rather than shifted in. A negative length counts as zero.
    const int64_t start = std::clamp<int64_t>(location, 0, total);
    const int64_t span = std::max<int64_t>(length, 0);
    // Location plus length could overflow, which is undefined for signed integers. That takes a
    // positive location, since the span is not negative here; the sum then stops at INT64_MAX and
    // is clamped to the text below.
    const int64_t reach = location > 0 && span > INT64_MAX - location ? INT64_MAX : location + span;
    const int64_t end = std::clamp<int64_t>(reach, start, total);
    // Whole characters: a bound inside a surrogate pair moves outwards.
    const std::u32string cps = decodeUtf8(text_);
    size_t units = 0;
    size_t from = static_cast<size_t>(start);
    size_t to = static_cast<size_t>(end);
    // Walks the characters with their unit positions. In "a😀b" the emoji takes units 1 to 3: a
    // start of 2 goes back to 1 and an end of 2 goes on to 3, so a caret put inside the pair
    // becomes a selection of the whole emoji.
    for (char32_t c : cps) {
        const size_t next = units + (c >= 0x10000 ? 2 : 1);
        if (from > units && from < next) {
            from = units;
        }
        if (to > units && to < next) {
            to = next;
        }
        units = next;
    }
    selection_ = TextRange{from, to - from};
    inputOwnerView().setNeedsDisplay();
}

// The one way in for user edits: insertText, deleteBackward and paste all end here. False means
// that this call did not apply the edit: wrong thread, not editing, a range that does not fit the
// text, or a refusal by the delegate.
bool TextInput::replace(TextRange range, const std::string& replacement, const char* what)
{
    if (!detail::onMainThread(what)) {
        return false;
    }
    if (!isFirstResponder()) {
        SystemLog("%s: the view is not editing; nothing typed", what);
        return false;
    }
    const std::optional<Utf8Span> span = utf8SpanOf(text_, range, what);
    // Tested before the delegate is asked, so it is not consulted about a range that could not be
    // replaced anyway.
    if (!span) {
        return false;
    }
    // The delegate sees exactly the change that is then made.
    if (!delegateShouldChange(range, replacement)) {
        return false;
    }
    // The delegate may have changed the text or ended editing meanwhile.
    const std::optional<Utf8Span> still = utf8SpanOf(text_, range, what);
    // The first span held byte offsets into the text as it was before the callback. If the
    // delegate shortened the text past the range, the edit is dropped.
    if (!still) {
        return false;
    }
    // The span is in bytes, the range in UTF-16 units. In "éa" the range {1, 1} is the byte at
    // offset 2.
    text_.replace(still->offset, still->length, replacement);
    // The caret lands after the new text: replacing {2, 3} with "ab" puts it at 4. Text and caret
    // are both in place before textDidChange(), whose observers may read them.
    selection_ = TextRange{range.location + fw::utf16Length(replacement), 0};
    inputOwnerView().setNeedsDisplay();
    textDidChange();
    return true;
}

bool TextInput::insertText(const std::string& text)
{
    // With an empty selection this inserts at the caret, otherwise the selected text is replaced.
    return replace(selection_, text, "insertText");
}

bool TextInput::deleteBackward()
{
    if (selection_.length > 0) {
        return replace(selection_, "", "deleteBackward");
    }
    // At the start of the text there is nothing to delete, and the delegate is not asked.
    if (selection_.location == 0) {
        return false;
    }
    // The whole character before the caret: one unit, or the two of a
    // surrogate pair.
    const size_t caret = selection_.location;
    TextRange last{caret - 1, 1};
    // A range holding half a pair has no UTF-8 span, which is how the pair is recognised. With
    // "a😀" and the caret at 3, {2, 1} fails and {1, 2} is deleted.
    if (caret >= 2 && !utf8SpanOf(text_, last, nullptr)) {
        last = TextRange{caret - 2, 2};
    }
    return replace(last, "", "deleteBackward");
}

bool TextInput::paste()
{
    const std::optional<std::string> pasted = Pasteboard::general().string();
    if (!pasted) {
        return false;
    }
    // Goes through replace() like typing, so the delegate sees the pasted text and can refuse it.
    return replace(selection_, *pasted, "paste");
}

bool TextInput::copy() const
{
    if (isSecureTextEntry()) {
        // A password never leaves its field.
        return false;
    }
    // With nothing selected the pasteboard keeps what it holds, rather than being emptied.
    if (selection_.length == 0) {
        return false;
    }
    const std::optional<Utf8Span> span = utf8SpanOf(text_, selection_, "copy");
    if (!span) {
        return false;
    }
    Pasteboard::general().setString(text_.substr(span->offset, span->length));
    return true;
}

// ---- TextField ------------------------------------------------------------------

TextField::TextField()
{
    (void)g_looksRegistered;
}

void TextField::setText(const std::string& text)
{
    storeText(text, "TextField::setText");
}

// Each setter made here checks the thread, stores the value and asks for a redraw. The name is
// spliced into the check's text, so setFont gives "TextField::setFont".
#define FW_UI_FIELD_SETTER(Name, member, Type)                                                                         \
    void TextField::Name(Type value)                                                                                   \
    {                                                                                                                  \
        if (detail::onMainThread("TextField::" #Name)) {                                                               \
            member = value;                                                                                            \
            setNeedsDisplay();                                                                                         \
        }                                                                                                              \
    }

FW_UI_FIELD_SETTER(setPlaceholder, placeholder_, const std::string&)
FW_UI_FIELD_SETTER(setFont, font_, const Font&)
FW_UI_FIELD_SETTER(setTextColor, textColor_, const Color&)
FW_UI_FIELD_SETTER(setTextAlignment, alignment_, TextAlignment)
FW_UI_FIELD_SETTER(setBorderStyle, borderStyle_, TextBorderStyle)
FW_UI_FIELD_SETTER(setSecureTextEntry, secure_, bool)
FW_UI_FIELD_SETTER(setKeyboardType, keyboardType_, KeyboardType)
FW_UI_FIELD_SETTER(setReturnKeyType, returnKeyType_, ReturnKeyType)
FW_UI_FIELD_SETTER(setAutocorrectionType, autocorrection_, TextAutocorrectionType)
FW_UI_FIELD_SETTER(setAutocapitalizationType, autocapitalization_, TextAutocapitalizationType)
FW_UI_FIELD_SETTER(setClearButtonMode, clearButtonMode_, TextFieldViewMode)
#undef FW_UI_FIELD_SETTER

void TextField::setAttributedPlaceholder(std::optional<AttributedString> placeholder)
{
    if (detail::onMainThread("TextField::setAttributedPlaceholder")) {
        // The plain string is kept beside the attributed one because drawing and matchText() read
        // placeholder_. It is copied before the move below empties the argument; passing no value
        // clears both.
        placeholder_ = placeholder ? placeholder->string() : std::string();
        attributedPlaceholder_ = std::move(placeholder);
        setNeedsDisplay();
    }
}

void TextField::setDelegate(std::weak_ptr<TextFieldDelegate> delegate)
{
    if (detail::onMainThread("TextField::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

bool TextField::isClearButtonShown() const
{
    // An empty field shows no button in any mode, even always.
    if (text().empty()) {
        return false;
    }
    switch (clearButtonMode_) {
    case TextFieldViewMode::always:
        return true;
    case TextFieldViewMode::whileEditing:
        return isFirstResponder();
    case TextFieldViewMode::unlessEditing:
        return !isFirstResponder();
    case TextFieldViewMode::never:
        break;
    }
    return false;
}

bool TextField::clear()
{
    // Acts as a press on the button, so it does nothing while the button is not shown. It does not
    // go through replace(), which would demand that the field is editing: with unlessEditing the
    // button is there just when it is not.
    if (!detail::onMainThread("TextField::clear") || !isClearButtonShown()) {
        return false;
    }
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) {
        return false;
    }
    storeText("", "TextField::clear");
    // storeText() reports nothing, so the change is announced here.
    textDidChange();
    return true;
}

bool TextField::pressReturn()
{
    if (!detail::onMainThread("TextField::pressReturn")) {
        return false;
    }
    if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) {
        return false;
    }
    // Sending the event does not end editing by itself: the field stays first responder until a
    // target or the delegate resigns it.
    sendActionsForControlEvents(ControlEvent::editingDidEndOnExit);
    return true;
}

std::string TextField::displayedText() const
{
    return secure_ ? bullets(text()) : text();
}

std::string TextField::matchText() const
{
    // Follows what the field shows: a secure field is matched by its bullets, not by its
    // characters.
    return text().empty() ? placeholder_ : displayedText();
}

bool TextField::delegateShouldBegin()
{
    auto d = delegate();
    // No delegate, or one that has gone away, counts as consent; the other "should" hooks work the
    // same way.
    return !d || d->textFieldShouldBeginEditing(*this);
}

void TextField::endTrackingWithTouch(const Touch& /*touch*/, bool inside)
{
    // A touch that slid off the field before lifting does not start editing.
    if (inside) {
        becomeFirstResponder();
    }
}

void TextField::delegateDidBegin()
{
    if (auto d = delegate()) {
        d->textFieldDidBeginEditing(*this);
    }
    // The delegate hears of the beginning before the control's targets do; at the end of editing
    // the order is reversed.
    sendActionsForControlEvents(ControlEvent::editingDidBegin);
}

bool TextField::delegateShouldEnd()
{
    auto d = delegate();
    return !d || d->textFieldShouldEndEditing(*this);
}

void TextField::delegateDidEnd()
{
    sendActionsForControlEvents(ControlEvent::editingDidEnd);
    if (auto d = delegate()) {
        d->textFieldDidEndEditing(*this);
    }
}

bool TextField::delegateShouldChange(TextRange range, const std::string& replacement)
{
    auto d = delegate();
    return !d || d->shouldChangeCharactersInRange(*this, range.location, range.length, replacement);
}

void TextField::textDidChange()
{
    sendActionsForControlEvents(ControlEvent::editingChanged);
}

// ---- TextView -------------------------------------------------------------------

TextView::TextView()
{
    // drawTextView() paints text and no background, so what lies behind must still be drawn.
    setOpaque(false);
}

void TextView::touchesEnded(const std::vector<Touch>& touches)
{
    if (editable_) {
        becomeFirstResponder();
    } else {
        // A read-only view leaves the touch to the base class instead of swallowing it.
        View::touchesEnded(touches);
    }
}

void TextView::setText(const std::string& text)
{
    storeText(text, "TextView::setText");
}

void TextView::setFont(const Font& font)
{
    if (detail::onMainThread("TextView::setFont")) {
        font_ = font;
        setNeedsDisplay();
    }
}

void TextView::setTextColor(const Color& color)
{
    if (detail::onMainThread("TextView::setTextColor")) {
        textColor_ = color;
        setNeedsDisplay();
    }
}

void TextView::setEditable(bool editable)
{
    if (detail::onMainThread("TextView::setEditable")) {
        editable_ = editable;
        // The flag is already off at this point, so a delegate that tries to start editing again
        // from its callback is turned down by delegateShouldBegin().
        if (!editable) {
            resignFirstResponder();
        }
    }
}

void TextView::setDelegate(std::weak_ptr<TextViewDelegate> delegate)
{
    if (detail::onMainThread("TextView::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

bool TextView::delegateShouldBegin()
{
    // becomeFirstResponder() asks this hook, so a read-only view refuses focus requested by code
    // as well as by touch, without troubling the delegate.
    if (!editable_) {
        return false;
    }
    auto d = delegate();
    return !d || d->textViewShouldBeginEditing(*this);
}

void TextView::delegateDidBegin()
{
    if (auto d = delegate()) {
        d->textViewDidBeginEditing(*this);
    }
}

bool TextView::delegateShouldEnd()
{
    auto d = delegate();
    return !d || d->textViewShouldEndEditing(*this);
}

void TextView::delegateDidEnd()
{
    if (auto d = delegate()) {
        d->textViewDidEndEditing(*this);
    }
}

bool TextView::delegateShouldChange(TextRange range, const std::string& replacement)
{
    auto d = delegate();
    return !d || d->shouldChangeTextInRange(*this, range, replacement);
}

void TextView::textDidChange()
{
    // Observers are told before the delegate. The view itself is the notification's object, so
    // they can tell which one changed.
    NotificationCenter::defaultCenter()->postNotificationName(TextViewTextDidChangeNotification, shared_from_this());
    if (auto d = delegate()) {
        d->textViewDidChange(*this);
    }
}

// ---- Keyboard -------------------------------------------------------------------

fw::Value valueWithRect(const Rect& rect)
{
    // The value holds its own copy of the rectangle, so the caller's may go away.
    return fw::Value::object(std::make_shared<Rect>(rect));
}

std::optional<Rect> rectFromValue(const fw::Value& value)
{
    if (std::shared_ptr<Rect> rect = value.asObject<Rect>()) {
        return *rect;
    }
    return std::nullopt;
}

Keyboard& Keyboard::shared()
{
    // Never deleted, so code that still runs during static destruction can use it.
    static Keyboard* keyboard = new Keyboard;
    return *keyboard;
}

Rect Keyboard::frame() const
{
    // While hidden, the frame lies just below the screen. That gives a show its begin frame and a
    // hide its end frame.
    return visible_ ? frame_ : frameFor(nullptr, false);
}

Rect Keyboard::frameFor(const std::shared_ptr<View>& responder, bool shown) const
{
    const Rect screen = Screen::main().bounds();
    const int orientation = Application::sharedApplication()->statusBarOrientation();
    const bool landscape = orientation == 3 || orientation == 4;
    const bool pad = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
    // The input view's height replaces this default and the accessory view's is added to it. On a
    // phone in portrait with a 44-point accessory, 216 + 44 = 260, so on a screen 480 high the
    // keyboard's top is at 220.
    double height = pad ? (landscape ? 352 : 264) : (landscape ? 162 : 216);
    if (TextInput* input = inputOf(responder)) {
        if (input->inputView()) {
            height = input->inputView()->frame().height();
        }
        if (input->inputAccessoryView()) {
            height += input->inputAccessoryView()->frame().height();
        }
    }
    const double top = shown ? screen.maxY() - height : screen.maxY();
    return Rect::make(screen.minX(), top, screen.width(), height);
}

void Keyboard::postPending()
{
    // This also runs ahead of time, from transition(). The timer must then be stopped, or it would
    // fire during the next transition and post its notifications too early.
    if (pendingTimer_) {
        std::static_pointer_cast<Timer>(pendingTimer_)->invalidate();
        pendingTimer_.reset();
    }
    // Taken out of the member before posting: an observer may move the focus, which adds to
    // pending_ while this loop runs.
    const std::vector<Pending> due = std::move(pending_);
    pending_.clear();
    for (const Pending& p : due) {
        NotificationCenter::defaultCenter()->postNotificationName(p.name, nullptr, p.userInfo);
    }
}

void Keyboard::transition(const Rect& begin, const Rect& end, const char* willName, const char* didName)
{
    // Delivers what the previous transition still owes. When a hide follows a show at once,
    // observers get "did show" before "will hide" and not after it.
    postPending();
    const fw::Dictionary info = {
        {KeyboardFrameBeginUserInfoKey, valueWithRect(begin)},
        {KeyboardFrameEndUserInfoKey, valueWithRect(end)},
        {KeyboardAnimationDurationUserInfoKey, fw::Value(kAnimationDuration)},
        {KeyboardAnimationCurveUserInfoKey, fw::Value(kAnimationCurve)},
    };
    const auto center = NotificationCenter::defaultCenter();
    // On hiding the frame's change comes first, so an observer of both ends
    // with what hiding says.
    if (willName != nullptr && std::string(willName) == KeyboardWillHideNotification) {
        center->postNotificationName(KeyboardWillChangeFrameNotification, nullptr, info);
        center->postNotificationName(willName, nullptr, info);
        pending_.push_back({KeyboardDidChangeFrameNotification, info});
        pending_.push_back({didName, info});
    } else {
        // Without names only the frame-change pair is posted, which is what orientationChanged()
        // asks for.
        if (willName != nullptr) {
            center->postNotificationName(willName, nullptr, info);
        }
        center->postNotificationName(KeyboardWillChangeFrameNotification, nullptr, info);
        if (didName != nullptr) {
            pending_.push_back({didName, info});
        }
        pending_.push_back({KeyboardDidChangeFrameNotification, info});
    }
    pendingTimer_ = Timer::scheduled(kAnimationDuration, false, [](Timer&) { Keyboard::shared().postPending(); });
}

void Keyboard::responderChanged(const std::shared_ptr<View>& responder)
{
    if (!detail::onMainThread("Keyboard::responderChanged")) {
        return;
    }
    // Read before visible_ changes, since frame() depends on it.
    const Rect begin = frame();
    if (!responder) {
        // Already down, so nothing is posted.
        if (!visible_) {
            return;
        }
        visible_ = false;
        if (window_) {
            window_->setHidden(true);
            // Loops over a copy, because removing a view changes the window's own list. Taking the
            // views out leaves the input's views free to go into a later keyboard window.
            for (const auto& sub : std::vector<std::shared_ptr<View>>(window_->subviews())) {
                sub->removeFromSuperview();
            }
            window_.reset();
        }
        transition(begin, frameFor(nullptr, false), KeyboardWillHideNotification, KeyboardDidHideNotification);
        return;
    }
    // Uses the heights the input's views have now. The layout below changes only their widths and
    // positions, so the stacked views add up to this frame's height.
    const Rect end = frameFor(responder, true);
    // A window of its own above the application's, in the keyboard's place:
    // the input view or the keys, the accessory view on top.
    if (window_) {
        window_->setHidden(true);
        for (const auto& sub : std::vector<std::shared_ptr<View>>(window_->subviews())) {
            sub->removeFromSuperview();
        }
    }
    window_ = create<KeyboardWindow>();
    window_->setWindowLevel(WindowLevelKeyboard);
    window_->setFrame(end);
    window_->setAccessibilityIdentifier("keyboard");
    double y = 0;
    TextInput* input = inputOf(responder);
    if (input != nullptr && input->inputAccessoryView()) {
        const auto& accessory = input->inputAccessoryView();
        accessory->setFrame(Rect::make(0, 0, end.width(), accessory->frame().height()));
        window_->addSubview(accessory);
        y = accessory->frame().height();
    }
    if (input != nullptr && input->inputView()) {
        const auto& view = input->inputView();
        // Starts where the accessory ends: y is 44 below a 44-point accessory and 0 without one.
        view->setFrame(Rect::make(0, y, end.width(), view->frame().height()));
        window_->addSubview(view);
    } else {
        window_->showsKeys_ = true;
    }
    window_->setHidden(true);
    window_->setHidden(false);
    // Stored before the notifications go out, so an observer that calls frame() gets the new
    // place.
    frame_ = end;
    visible_ = true;
    transition(begin, end, KeyboardWillShowNotification, KeyboardDidShowNotification);
}

void Keyboard::orientationChanged()
{
    if (!detail::onMainThread("Keyboard::orientationChanged") || !visible_) {
        return;
    }
    const Rect begin = frame_;
    // Computed afresh, since both the screen's bounds and the default height depend on the
    // orientation.
    frame_ = frameFor(currentResponder(), true);
    if (window_) {
        window_->setFrame(frame_);
        for (const auto& sub : window_->subviews()) {
            Rect f = sub->frame();
            // Only the width follows the rotation; each view keeps its height and its place in the
            // stack.
            f.size.width = frame_.width();
            sub->setFrame(f);
        }
    }
    transition(begin, frame_, nullptr, nullptr);
}

void Keyboard::resetForTesting()
{
    if (pendingTimer_) {
        std::static_pointer_cast<Timer>(pendingTimer_)->invalidate();
        pendingTimer_.reset();
    }
    // Dropped without being posted, and the responder below is cleared without telling its
    // delegate, so nothing from one test reaches observers in the next.
    pending_.clear();
    visible_ = false;
    frame_ = Rect{};
    window_.reset();
    g_responder.reset();
}

// ---- Pasteboard -----------------------------------------------------------------

Pasteboard& Pasteboard::general()
{
    static Pasteboard* pasteboard = new Pasteboard;
    return *pasteboard;
}

std::optional<std::string> Pasteboard::string() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller holds nothing that another thread could
    // change.
    return string_;
}

void Pasteboard::setString(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    string_ = text;
    // Counts every write, also one that stores the same text again.
    ++changeCount_;
}

int64_t Pasteboard::changeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changeCount_;
}

void Pasteboard::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Back to no string at all rather than an empty one, so paste() returns false.
    string_.reset();
    changeCount_ = 0;
}

} // namespace fw::ui
