/*
 * Plays a user's editing of text: typing, deleting, selecting, pasting, pressing return and
 * tapping links. The first four go through focused(), which hands back an input that is first
 * responder, or null after reporting why, so they stop without a second report. pressReturn()
 * instead needs a field that is already editing, and tapLink() goes through reach() and touch().
 * Actions that can change the text settle the interface before they report success, so a test can
 * look at the result at once.
 */
#include "fw_uidriver.h"

namespace fw::uidriver {

namespace {

// dynamic_cast of a null pointer gives null, so a missing view and a view of another type both end
// in the one check in focused().
ui::TextInput* inputOf(const std::shared_ptr<ui::View>& view)
{
    return dynamic_cast<ui::TextInput*>(view.get());
}

// The input, editing: tapped first (as a user must) when it is not.
ui::TextInput* focused(UiDriver& driver, const std::string& action, const std::shared_ptr<ui::View>& view)
{
    ui::TextInput* input = inputOf(view);
    if (input == nullptr) {
        driver.fail(action + ": " + (view ? view->describe() : std::string("no view")) +
                    " is not a text field or text view");
        return nullptr;
    }
    if (input->isFirstResponder()) {
        // Typing needs no touch (the keys may cover the field), but the
        // field must still be there to see.
        const auto window = view->window();
        // Walks from the view up through its superviews, since one hidden or nearly transparent
        // ancestor hides the field too. Being disabled counts for the field alone: a disabled
        // control above it does not stop the typing.
        for (std::shared_ptr<ui::View> v = view; v; v = v->superview()) {
            const auto* control = dynamic_cast<const ui::Control*>(v.get());
            if (v->isHidden() || v->alpha() <= 0.01 || (v == view && control != nullptr && !control->isEnabled())) {
                driver.fail(action + ": " + view->describe() + " is editing but cannot be seen or used: " +
                            (v == view ? std::string("it") : v->describe()) + " is hidden, transparent or disabled");
                return nullptr;
            }
        }
        if (!window || window->isHidden()) {
            driver.fail(action + ": " + view->describe() + " is editing but not in a visible window");
            return nullptr;
        }
        return input;
    }
    // tap() has already reported why it could not reach the view.
    if (!driver.tap(view)) {
        return nullptr;
    }
    if (!input->isFirstResponder()) {
        driver.fail(action + ": " + view->describe() + " did not begin editing when tapped");
        return nullptr;
    }
    return input;
}

} // namespace

bool UiDriver::type(const std::shared_ptr<ui::View>& view, const std::string& text)
{
    ui::TextInput* input = focused(*this, "type", view);
    if (input == nullptr) {
        return false;
    }
    // One key at a time; each refused key leaves the text as it was.
    bool all = true;
    for (const char32_t c : ui::decodeUtf8(text)) {
        // Checked before each key, because handling the previous one may have ended the editing.
        if (!input->isFirstResponder()) {
            fail("type: " + view->describe() + " stopped editing while being typed into");
            return false;
        }
        // insertText() stands left of && so that it runs even after a refusal: if a field refuses
        // letters, typing "1a2" still enters 1 and 2, and the result is false.
        all = input->insertText(ui::encodeUtf8(std::u32string(1, c))) && all;
    }
    settle();
    return all;
}

bool UiDriver::deleteBackward(const std::shared_ptr<ui::View>& view)
{
    ui::TextInput* input = focused(*this, "deleteBackward", view);
    if (input == nullptr) {
        return false;
    }
    const bool changed = input->deleteBackward();
    settle();
    return changed;
}

bool UiDriver::select(const std::shared_ptr<ui::View>& view, ui::TextRange range)
{
    ui::TextInput* input = focused(*this, "select", view);
    if (input == nullptr) {
        return false;
    }
    input->setSelectedTextRange(range);
    return true;
}

bool UiDriver::paste(const std::shared_ptr<ui::View>& view, const std::string& text)
{
    ui::TextInput* input = focused(*this, "paste", view);
    if (input == nullptr) {
        return false;
    }
    // The text stays on the general pasteboard after the paste, in place of what was there.
    ui::Pasteboard::general().setString(text);
    const bool changed = input->paste();
    settle();
    return changed;
}

bool UiDriver::pressReturn(const std::shared_ptr<ui::TextField>& field)
{
    if (!field || !field->isFirstResponder()) {
        fail("pressReturn: " + (field ? field->describe() : std::string("no field")) +
             " is not editing, so there is no return key");
        return false;
    }
    const bool returned = field->pressReturn();
    settle();
    return returned;
}

bool UiDriver::tapLink(const std::shared_ptr<ui::LinkLabel>& label, const std::string& url)
{
    if (!label) {
        fail("tapLink: no label");
        return false;
    }
    // The first link with this URL decides the outcome, even when a later one has the same URL.
    for (const auto& link : label->links()) {
        if (link.url.absoluteString() != url) {
            continue;
        }
        const std::vector<ui::Rect> rects = label->rectsForLink(link);
        if (rects.empty()) {
            fail("tapLink: the link to " + url + " of " + label->describe() + " is not shown");
            return false;
        }
        // Aims at the middle of the first rectangle: a link broken over two lines has several, and
        // the centre of their union could miss the text.
        const std::optional<Reached> at = reach("tapLink", label, ui::Point{rects[0].midX(), rects[0].midY()});
        const bool tapped = at && touch(*at, {}, 0, 0, 1);
        settle();
        return tapped;
    }
    fail("tapLink: " + label->describe() + " has no link to " + url);
    return false;
}

ui::Rect UiDriver::keyboardFrame() const
{
    return ui::Keyboard::shared().frame();
}

} // namespace fw::uidriver
