/*
 * Turns touches into control events and lays out a button whose look depends on the control's
 * state. Touch handlers follow one finger at a time, keep the highlight in step with it and report
 * through sendActionsForControlEvents, which runs the registered targets. The enabled, highlighted
 * and selected flags combine into state(), and Button uses that value as a key into its per-state
 * maps of titles, colors and images. Changes are not applied at once: setters store a value and
 * request layout or display, and Button::layoutSubviews later copies the current values into its
 * label and image view. Setters do nothing when the main thread check fails.
 */
#include <algorithm>

#include "fw_log.h"
#include "fw_ui_gestures.h"
#include "fw_ui_view.h"

namespace fw::ui {

namespace {

// How far outside its bounds a finger may lift and still count as inside.
constexpr double kTouchSlack = 70;

// Compares ownership rather than addresses, so it needs no lock and still gives an answer for an
// owner that has already expired. Two pointers to different parts of one shared object count as
// the same owner.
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
        // Layout is needed as well as display because Button::layoutSubviews picks its title,
        // image and colors by state().
        setNeedsLayout();
        setNeedsDisplay();
    }
}

void Control::setHighlighted(bool highlighted)
{
    // touchesMoved calls this for each move of the tracked finger, so the inequality test is what
    // keeps an unchanged highlight from requesting layout every time.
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

// Flags add up, so a selected control under a finger yields highlighted | selected, a value equal
// to neither flag alone. With no flag set and the control enabled the result is 0.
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
        // The false marks a target without an owner. The flag is needed because an empty weak_ptr
        // also reports expired(), and without it these targets would be pruned as dead.
        targets_.push_back(
            Target{events, false, {}, [action = std::move(action)](const void*, Control& sender) { action(sender); }});
    }
}

// Ties a block to the lifetime of owner without extending it. The block receives the owner as a
// raw pointer when it runs, so it need not capture a strong reference of its own.
void Control::addTargetFor(std::weak_ptr<const void> owner, std::function<void(const void*, Control&)> block,
                           ControlEvent events)
{
    if (block && detail::onMainThread("Control::addTarget")) {
        targets_.push_back(Target{events, true, std::move(owner), std::move(block)});
    }
}

// Clears the given event bits and drops a target only when none remain: one added for touchDown |
// touchUpInside and removed for touchDown still fires on touchUpInside. A null owner matches every
// target, including those without an owner, while a non-null owner never matches those.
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
        // Expired owners are skipped here but not erased, since this method is const; the next
        // send prunes them.
        if (!t.owned || !t.owner.expired()) {
            bits |= static_cast<unsigned>(t.events);
        }
    }
    return static_cast<ControlEvent>(bits);
}

// Runs each matching target once per call, even if several of its event bits match. Because the
// loop walks a copy, a target removed by an earlier action in the same pass still runs, and one
// added during the pass waits for the next send.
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
    // lock() gives null instead of throwing when no shared_ptr owns the control, so events can be
    // sent in that case too.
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
    // Negative insets grow the rectangle. With bounds of 100 by 40 at the origin, x from -70 to
    // 170 and y from -70 to 110 count as inside.
    return bounds().insetBy(-kTouchSlack, -kTouchSlack).contains(point);
}

// Refuses only single-tap recognizers, and only while the control is enabled and keepsOwnTap_ is
// set. The pointer form of dynamic_cast yields null for other recognizer kinds, so those, like
// double taps, may begin.
bool Control::gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const
{
    const auto* tap = dynamic_cast<const TapGestureRecognizer*>(&recognizer);
    return !(keepsOwnTap_ && enabled_ && tap != nullptr && tap->numberOfTapsRequired() == 1);
}

void Control::touchesBegan(const std::vector<Touch>& touches)
{
    // Further fingers are ignored while one is tracked, and only the first touch of a batch is
    // taken. The later handlers match on its identifier.
    if (!enabled_ || tracking_ || touches.empty()) {
        return;
    }
    // The touchDown action may release the last outside reference, and members are still read
    // after it returns. shared_from_this throws if no shared_ptr owns the control.
    const std::shared_ptr<View> self = shared_from_this();
    const Touch& touch = touches.front();
    trackedTouch_ = touch.identifier;
    tracking_ = true;
    touchInside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEvent::touchDown);
    // tracking_ is tested again because the touchDown action may have ended or cancelled the
    // touch. A false result stops only the continueTrackingWithTouch calls; the highlight and the
    // final touch-up event still follow the finger.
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
            // Once false, this stays false until another touch begins.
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
        // Tracking is cleared before calling out, so a nested end or cancel for the same touch
        // finds nothing to do. The highlight goes off before the event is sent, so actions already
        // see the control unhighlighted.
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
        // Cancelling sends no control event; cancelTracking is the only notice given.
        cancelTracking();
        setHighlighted(false);
    }
}

// ---- Button -------------------------------------------------------------------

template <class T>
std::optional<T> Button::forState(const std::map<ControlState, T>& values, ControlState state)
{
    auto it = values.find(state);
    if (it == values.end()) {
        it = values.find(ControlState::normal);
    }
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

namespace {

template <class T>
void setForState(std::map<ControlState, T>& values, const std::optional<T>& value, ControlState state)
{
    if (value) {
        values[state] = *value;
    } else {
        // No value means erase, which brings back the fallback to normal. An empty string is
        // different: it is stored, and so hides the normal title for that state.
        values.erase(state);
    }
}

} // namespace

void Button::setTitle(const std::optional<std::string>& title, ControlState state)
{
    if (detail::onMainThread("Button::setTitle")) {
        setForState(titles_, title, state);
        setNeedsLayout();
        setNeedsDisplay();
    }
}

std::optional<std::string> Button::titleForState(ControlState state) const
{
    return forState(titles_, state);
}

std::optional<std::string> Button::currentTitle() const
{
    return titleForState(state());
}

void Button::setAttributedTitle(const std::optional<AttributedString>& title, ControlState state)
{
    if (detail::onMainThread("Button::setAttributedTitle")) {
        setForState(attributedTitles_, title, state);
        setNeedsLayout();
        setNeedsDisplay();
    }
}

std::optional<AttributedString> Button::attributedTitleForState(ControlState state) const
{
    return forState(attributedTitles_, state);
}

std::optional<std::string> Button::shownTitle() const
{
    // An attributed title wins over a plain one, whichever state the plain one was set for.
    if (const std::optional<AttributedString> attributed = currentAttributedTitle()) {
        return attributed->string();
    }
    return currentTitle();
}

std::string Button::matchText() const
{
    return shownTitle().value_or("");
}

void Button::setTitleColor(const std::optional<Color>& color, ControlState state)
{
    if (detail::onMainThread("Button::setTitleColor")) {
        setForState(titleColors_, color, state);
        // Layout is enough here because layoutSubviews hands the color to the label.
        setNeedsLayout();
    }
}

Color Button::titleColorForState(ControlState state) const
{
    return forState(titleColors_, state).value_or(Color::whiteColor());
}

void Button::setTitleShadowColor(const std::optional<Color>& color, ControlState state)
{
    if (detail::onMainThread("Button::setTitleShadowColor")) {
        setForState(shadowColors_, color, state);
        setNeedsLayout();
    }
}

std::optional<Color> Button::titleShadowColorForState(ControlState state) const
{
    return forState(shadowColors_, state);
}

void Button::setImage(const std::optional<Image>& image, ControlState state)
{
    if (detail::onMainThread("Button::setImage")) {
        setForState(images_, image, state);
        setNeedsLayout();
    }
}

std::optional<Image> Button::imageForState(ControlState state) const
{
    return forState(images_, state);
}

void Button::setBackgroundImage(const std::optional<Image>& image, ControlState state)
{
    if (detail::onMainThread("Button::setBackgroundImage")) {
        setForState(backgrounds_, image, state);
        // Only display is requested, since layoutSubviews does not use the background.
        setNeedsDisplay();
    }
}

std::optional<Image> Button::backgroundImageForState(ControlState state) const
{
    return forState(backgrounds_, state);
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets)
{
    if (detail::onMainThread("Button::setTitleEdgeInsets")) {
        titleInsets_ = insets;
        setNeedsLayout();
    }
}

void Button::setImageEdgeInsets(const EdgeInsets& insets)
{
    if (detail::onMainThread("Button::setImageEdgeInsets")) {
        imageInsets_ = insets;
        setNeedsLayout();
    }
}

// Creates the label on first use, so buttons without a title need not have one. Callers may change
// its font, which titleSize then measures with, but text, colors and visibility are overwritten at
// each layout. Returns null if first asked for off the main thread.
std::shared_ptr<Label> Button::titleLabel()
{
    if (!titleLabel_ && detail::onMainThread("Button::titleLabel")) {
        titleLabel_ = create<Label>();
        titleLabel_->setFont(Font::systemFont(15));
        titleLabel_->setTextAlignment(TextAlignment::center);
        addSubview(titleLabel_);
        setNeedsLayout();
    }
    return titleLabel_;
}

std::shared_ptr<ImageView> Button::imageView()
{
    if (!imageView_ && detail::onMainThread("Button::imageView")) {
        imageView_ = create<ImageView>();
        // Index 0 puts the image behind the label, whichever of the two is created first.
        insertSubview(imageView_, 0);
        setNeedsLayout();
    }
    return imageView_;
}

Size Button::titleSize() const
{
    const std::optional<std::string> title = shownTitle();
    if (!title || title->empty()) {
        return {};
    }
    // This method is const and cannot create the label, so it falls back to the font titleLabel()
    // would set. The two must stay the same, or the measured size would change once the label
    // exists. The huge width keeps the title on one line.
    const Font font = titleLabel_ ? titleLabel_->font() : Font::systemFont(15);
    return TextMetrics::shared().sizeWithFont(*title, font, {1e9, font.lineHeight()}, LineBreakMode::clip);
}

// Ignores the offered size. Widths add up and the taller part sets the height: a 60 by 18 title
// with a left inset of 8 and a 20 by 20 image without insets give 88 by 20.
Size Button::sizeThatFits(const Size& /*size*/) const
{
    const Size t = titleSize();
    const std::optional<Image> image = currentImage();
    const Size i = image ? image->size() : Size{};
    return {
        t.width + i.width + titleInsets_.left + titleInsets_.right + imageInsets_.left + imageInsets_.right,
        std::max(t.height + titleInsets_.top + titleInsets_.bottom, i.height + imageInsets_.top + imageInsets_.bottom)};
}

void Button::layoutSubviews()
{
    const std::optional<std::string> title = shownTitle();
    const std::optional<Image> image = currentImage();
    if (title && !titleLabel_) {
        titleLabel();
    }
    if (image && !imageView_) {
        imageView();
    }
    if (titleLabel_) {
        if (std::optional<AttributedString> attributed = currentAttributedTitle()) {
            titleLabel_->setAttributedText(std::move(attributed));
        } else {
            titleLabel_->setText(title.value_or(""));
        }
        titleLabel_->setTextColor(currentTitleColor());
        titleLabel_->setShadowColor(titleShadowColorForState(state()));
        // A view that has nothing to show is hidden rather than removed, so it can be reused when
        // a value returns.
        titleLabel_->setHidden(!title || title->empty());
    }
    if (imageView_) {
        imageView_->setImage(image);
        // An image view with animation frames stays visible even without a still image.
        imageView_->setHidden(!image && imageView_->animationImages().empty());
    }
    // Image then title as one group, placed by the alignment; each then
    // moved by its insets.
    const Rect b = bounds();
    Size t = titleSize();
    const Size i = image ? image->size() : Size{};
    const ContentHorizontalAlignment alignment = contentHorizontalAlignment();
    if (alignment == ContentHorizontalAlignment::fill) {
        t.width = std::max(0.0, b.width() - i.width);
    }
    // Shortens the title so that image, title and title insets fit. In a button 100 wide with a 20
    // wide image and a left inset of 10, a 90 wide title becomes 70. The inner max keeps the width
    // from going negative when the image alone is too wide.
    t.width = std::min(t.width, std::max(0.0, b.width() - i.width - titleInsets_.left - titleInsets_.right));
    const double total = i.width + t.width;
    // Centered by default: in bounds 200 wide from 0, a 20 wide image and a 60 wide title total
    // 80, so the image starts at 60 and the title at 80.
    double x = b.midX() - total / 2;
    if (alignment == ContentHorizontalAlignment::left || alignment == ContentHorizontalAlignment::fill) {
        x = b.minX();
    } else if (alignment == ContentHorizontalAlignment::right) {
        x = b.maxX() - total;
    }
    // Insets move a part without resizing it. When centered, it shifts by half the difference, so
    // left 10 and right 0 move it by 5; at a left or right edge the inset on that side applies in
    // full. Vertically the half difference is always used.
    const auto shift = [alignment](const EdgeInsets& in) {
        const double dx = alignment == ContentHorizontalAlignment::center  ? (in.left - in.right) / 2
                          : alignment == ContentHorizontalAlignment::right ? -in.right
                                                                           : in.left;
        return Point{dx, (in.top - in.bottom) / 2};
    };
    if (imageView_) {
        const Point d = shift(imageInsets_);
        imageView_->setFrame(Rect::make(x + d.x, b.midY() - i.height / 2 + d.y, i.width, i.height));
    }
    if (titleLabel_) {
        const Point d = shift(titleInsets_);
        titleLabel_->setFrame(Rect::make(x + i.width + d.x, b.midY() - t.height / 2 + d.y, t.width, t.height));
    }
}

} // namespace fw::ui
