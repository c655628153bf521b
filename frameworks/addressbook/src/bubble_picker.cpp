// The bubble contact picker: a bubble per chosen contact laid out in rows
// by the text metrics, then the text field in what is left of the last row
// (or on a row of its own). The field's own keys carry the picker's
// meanings: backspace on empty text selects, then removes, the last bubble;
// a paste hands the pasteboard's text to the delegate instead of inserting.
#include <algorithm>
#include <cmath>

#include "fw_addressbook.h"

namespace fw::addressbook {

namespace {
// Keeps an ordered row of contact buttons and a text field in step with one optional selected key.
// Taps, edits and backspaces change that key through select, which also repaints the buttons;
// adding or removing a contact ends in relayout, which places everything and fits the picker's
// height to the rows. The field and its listener reach the picker through weak owners that are set
// on the first layout, so until then they act without it. The delegate is looked up anew for each
// event and may be gone.
constexpr double kPadding = 4;
constexpr double kFieldMinWidth = 80;
} // namespace

class BubbleContactPicker::Field : public ui::TextField {
public:
    // Weak because the picker owns the field through field_; a strong pointer back would keep both
    // alive for good.
    std::weak_ptr<BubbleContactPicker> owner;
    bool deleteBackward() override
    {
        auto picker = owner.lock();
        // With text in the field, or without the focus, the key keeps its ordinary meaning.
        if (picker && isFirstResponder() && text().empty()) {
            picker->backspaceOnEmpty();
            return true;
        }
        return ui::TextField::deleteBackward();
    }
    bool paste() override
    {
        auto picker = owner.lock();
        if (!picker || !isFirstResponder()) {
            return false;
        }
        const std::optional<std::string> text = ui::Pasteboard::general().string();
        if (text) {
            picker->pasted(*text);
        }
        // False on every path, and the base class is not called, so the field's text stays as it
        // was even when the delegate got the pasteboard's text.
        return false;
    }
};

class BubbleContactPicker::FieldListener : public ui::TextFieldDelegate {
public:
    std::weak_ptr<BubbleContactPicker> owner;
    bool textFieldShouldReturn(ui::TextField& field) override
    {
        if (auto picker = owner.lock()) {
            if (auto d = picker->delegate()) {
                d->didClickEnter(*picker, field.text());
            }
        }
        return true;
    }
    bool shouldChangeCharactersInRange(ui::TextField&, size_t, size_t, const std::string&) override
    {
        if (auto picker = owner.lock()) {
            // An edit drops the selection, so a bubble marked by one backspace is not removed by a
            // later one after typing in between: that one selects again.
            picker->select(std::nullopt);
        }
        return true;
    }
};

BubbleContactPicker::BubbleContactPicker()
{
    // The owner cannot be set yet, as shared_from_this does not work inside a constructor;
    // layoutSubviews does it.
    auto field = std::make_shared<Field>();
    field->setFont(font_);
    field_ = field;
    listener_ = std::make_shared<FieldListener>();
    field_->setDelegate(listener_);
    setBackgroundColor(ui::Color::whiteColor());
}

void BubbleContactPicker::setPlaceholder(const std::string& text)
{
    field_->setPlaceholder(text);
}

void BubbleContactPicker::setPlaceholderColor(const ui::Color& color)
{
    ui::TextAttributes attributes;
    attributes.color = color;
    // Colours the placeholder text the field has at this moment, so the text has to be set first.
    field_->setAttributedPlaceholder(ui::AttributedString(field_->placeholder(), attributes));
}

void BubbleContactPicker::setFont(const ui::Font& font)
{
    font_ = font;
    field_->setFont(font);
    for (Bubble& b : bubbles_) {
        b.view->titleLabel()->setFont(font);
    }
    setNeedsLayout();
}

void BubbleContactPicker::setLimitToOne(bool limit)
{
    limitToOne_ = limit;
}

void BubbleContactPicker::addContact(const std::string& key, const std::string& title)
{
    // Tested before the limit below, so adding the sole contact again leaves its bubble in place.
    if (std::any_of(bubbles_.begin(), bubbles_.end(), [&](const Bubble& b) { return b.key == key; })) {
        return;
    }
    if (limitToOne_) {
        while (!bubbles_.empty()) {
            bubbles_.back().view->removeFromSuperview();
            bubbles_.pop_back();
        }
    }
    auto view = ui::create<ui::Button>();
    view->setTitle(title, ui::ControlState::normal);
    view->setTitleColor(ui::Color::colorWithRed(0.1, 0.3, 0.7, 1), ui::ControlState::normal);
    view->setTitleColor(ui::Color::whiteColor(), ui::ControlState::selected);
    view->titleLabel()->setFont(font_);
    view->setBackgroundColor(ui::Color::colorWithRed(0.85, 0.9, 1, 1));
    view->layer()->setCornerRadius(6);
    // The picker holds the button and the button holds this closure, so a strong pointer in it
    // would be a cycle. The call needs a picker that is already owned by a shared_ptr.
    std::weak_ptr<BubbleContactPicker> weakSelf =
        std::static_pointer_cast<BubbleContactPicker>(shared_from_this());
    view->addTarget(
        [weakSelf, key](ui::Control&) {
            if (auto self = weakSelf.lock()) {
                self->select(key);
            }
        },
        ui::ControlEvent::touchUpInside);
    addSubview(view);
    bubbles_.push_back(Bubble{key, title, view});
    field_->setText("");
    relayout();
}

// Tells the delegate nothing; backspaceOnEmpty does that itself, so didRemoveContact reports the
// user's removals and not the program's.
void BubbleContactPicker::removeContact(const std::string& key)
{
    auto it = std::find_if(bubbles_.begin(), bubbles_.end(), [&](const Bubble& b) { return b.key == key; });
    if (it == bubbles_.end()) {
        return;
    }
    it->view->removeFromSuperview();
    bubbles_.erase(it);
    if (selected_ == key) {
        selected_.reset();
    }
    relayout();
}

std::vector<std::string> BubbleContactPicker::contactKeys() const
{
    std::vector<std::string> keys;
    for (const Bubble& b : bubbles_) {
        keys.push_back(b.key);
    }
    return keys;
}

std::optional<std::string> BubbleContactPicker::selectedContact() const
{
    return selected_;
}

std::string BubbleContactPicker::typedText() const
{
    return field_->text();
}

bool BubbleContactPicker::resignFirstResponder()
{
    select(std::nullopt);
    return field_->resignFirstResponder();
}

bool BubbleContactPicker::becomeFirstResponder()
{
    return field_->becomeFirstResponder();
}

void BubbleContactPicker::backspaceOnEmpty()
{
    if (bubbles_.empty()) {
        return;
    }
    // With bubbles A and B and nothing selected, the first backspace selects B, the second removes
    // it and the third selects A. After a tap on A, one backspace removes A although B is last.
    if (!selected_) {
        select(bubbles_.back().key);
        return;
    }
    // A copy, because removeContact resets selected_ and the delegate still needs the key
    // afterwards.
    const std::string key = *selected_;
    // Keeps the picker alive to the end of the call, even if the delegate lets go of it.
    std::shared_ptr<View> keep = shared_from_this();
    removeContact(key);
    if (auto d = delegate()) {
        d->didRemoveContact(*this, key);
    }
}

void BubbleContactPicker::pasted(const std::string& text)
{
    if (auto d = delegate()) {
        d->willPaste(*this, text);
    }
}

void BubbleContactPicker::select(std::optional<std::string> key)
{
    selected_ = std::move(key);
    for (Bubble& b : bubbles_) {
        // An empty selection equals no key, so passing nullopt turns every bubble off.
        const bool on = selected_ == b.key;
        b.view->setSelected(on);
        b.view->setBackgroundColor(on ? ui::Color::colorWithRed(0.1, 0.3, 0.7, 1)
                                      : ui::Color::colorWithRed(0.85, 0.9, 1, 1));
    }
}

void BubbleContactPicker::relayout()
{
    setNeedsLayout();
    layoutIfNeeded();
}

void BubbleContactPicker::layoutSubviews()
{
    // The missing superview marks the first layout: the wiring is done once, here, where
    // shared_from_this can be used.
    if (!field_->superview()) {
        auto field = std::static_pointer_cast<Field>(field_);
        auto self = std::static_pointer_cast<BubbleContactPicker>(shared_from_this());
        field->owner = self;
        listener_->owner = self;
        field_->addTarget(
            self,
            [](BubbleContactPicker& picker, ui::Control&) {
                if (auto d = picker.delegate()) {
                    d->textDidChange(picker, picker.typedText());
                }
            },
            ui::ControlEvent::editingChanged);
        addSubview(field_);
    }
    const double width = bounds().width();
    const double rowHeight = std::ceil(font_.lineHeight()) + 8;
    double x = kPadding;
    double y = kPadding;
    const ui::TextMetrics& metrics = ui::TextMetrics::shared();
    for (Bubble& b : bubbles_) {
        // A long title is cut to the row: in a picker 200 wide a bubble gets at most 192.
        const double w = std::min(std::ceil(metrics.widthOf(b.title, font_)) + 16, width - 2 * kPadding);
        // The first test keeps a full-width bubble from leaving an empty row above it. At width
        // 200, bubbles 87 wide start at 4 and 95; the next would start at 186 and pass 196, so it
        // wraps.
        if (x > kPadding && x + w > width - kPadding) {
            x = kPadding;
            y += rowHeight + kPadding;
        }
        b.view->setFrame(ui::Rect::make(x, y, w, rowHeight));
        x += w + kPadding;
    }
    // At width 200, one bubble of 87 leaves 101 for the field, which stays beside it; two leave
    // 10, and the field moves to a new row.
    if (x > kPadding && width - kPadding - x < kFieldMinWidth) {
        x = kPadding;
        y += rowHeight + kPadding;
    }
    field_->setFrame(ui::Rect::make(x, y, std::max(0.0, width - kPadding - x), rowHeight));
    const double height = y + rowHeight + kPadding;
    if (laidOut_ && height == laidOutHeight_) {
        return;
    }
    const bool changed = laidOut_;
    // Recorded before setFrame, so a layout set off by the new frame finds the same height and
    // stops. The first layout sets the height without calling didResize.
    laidOut_ = true;
    laidOutHeight_ = height;
    ui::Rect f = frame();
    setFrame(ui::Rect::make(f.minX(), f.minY(), f.width(), height));
    if (changed) {
        if (auto d = delegate()) {
            d->didResize(*this);
        }
    }
}

} // namespace fw::addressbook
