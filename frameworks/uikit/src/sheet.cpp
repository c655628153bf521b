/*
 * Shows action sheets and popovers, each in a window of its own above the application's. A sheet
 * moves from idle through presenting, visible and dismissing back to idle: show builds a panel of
 * buttons and puts it at the bottom of the screen on a phone or into a PopoverController on a
 * tablet, and a tap reaches the delegate before dismissWithClickedButtonIndex and finishDismissal
 * take it down. Steps that run later carry the generation_ of their showing and do nothing once it
 * is stale. SheetRegistry and g_popovers own what is on screen, so callers may let go of it.
 */
#include <algorithm>

#include "fw_dispatch.h"
#include "fw_log.h"
#include "fw_timer.h"
#include "fw_ui_application.h"
#include "fw_ui_renderer.h"
#include "fw_ui_sheet.h"

namespace fw::ui {

namespace {

constexpr double kSheetButtonHeight = 44;
constexpr double kSheetMargin = 8;
constexpr double kSheetTitleHeight = 36;
constexpr double kPopoverSheetWidth = 272;
constexpr double kPopoverArrowSize = 13;
// Where a popover may stand: inside the screen, clear of the status bar.
constexpr double kPopoverScreenMargin = 10;

const Color kSheetTint = Color::colorWithRed(0, 0.48, 1, 1);
const Color kSheetDestructive = Color::colorWithRed(1, 0.23, 0.19, 1);

ActionSheet::LayoutHook g_layoutHook;
bool g_popoverOnPhone = false;
// The popovers now shown, in the order presented. An entry keeps its controller alive until
// takeDown removes it.
std::vector<std::shared_ptr<PopoverController>> g_popovers;

bool isTabletIdiom()
{
    return Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::pad;
}

// The rectangle in screen coordinates.
Rect screenRectOf(const Rect& rect, const View& view)
{
    // Converting to nullptr gives window coordinates; adding the window's origin makes them screen
    // coordinates, which present compares with the screen's bounds.
    const Rect inWindow = view.convertRectTo(rect, nullptr);
    const std::shared_ptr<Window> window = view.window();
    const Point origin = window ? window->frame().origin : Point{0, 0};
    return inWindow.offsetBy(origin.x, origin.y);
}

// Runs the block after the transition time, or at once when not animated. In the second case it
// runs before this call returns, so callers must have their state ready first.
template <class F>
void afterTransition(bool animated, F block)
{
    if (!animated) {
        block();
        return;
    }
    Timer::scheduledOn(RunLoop::mainRunLoop(), kSheetTransitionSeconds, false, [block](Timer&) { block(); });
}

// The dimmed screen behind a phone's sheet, holding the panel at its
// bottom; it takes the touches that miss the panel, so nothing behind
// the sheet is reached.
class SheetBackdrop : public View {
public:
    // Weak because the backdrop already owns the panel as a subview; this pointer only tells
    // layoutSubviews which child to place.
    std::weak_ptr<View> panel;

    void layoutSubviews() override
    {
        if (std::shared_ptr<View> p = panel.lock()) {
            const Rect b = bounds();
            // The height is asked for anew in each pass, so a changed title resizes the panel
            // while its bottom edge stays on the screen's.
            const Size size = p->sizeThatFits({b.width(), b.height()});
            p->setFrame(Rect::make(b.minX(), b.maxY() - size.height, b.width(), size.height));
        }
    }
    std::string describe() const override { return View::describe() + " sheet backdrop"; }
};

// The small triangle from a popover's panel to its anchor.
class PopoverArrow : public View {
public:
    // The way the arrow points, which is towards the anchor: up means the panel stands below it.
    unsigned direction = PopoverArrowUp;
    std::string describe() const override { return View::describe() + " popover arrow"; }
};

// Fills the triangle to the edges of the arrow's frame, with the tip on the side named by the
// direction. The default case points right and also takes an unknown direction.
void drawArrow(const PopoverArrow& arrow, fw::cg::Context& ctx, const Rect& b)
{
    fw::cg::Path p;
    switch (arrow.direction) {
    case PopoverArrowUp:
        p.moveTo(b.midX(), b.minY());
        p.lineTo(b.maxX(), b.maxY());
        p.lineTo(b.minX(), b.maxY());
        break;
    case PopoverArrowDown:
        p.moveTo(b.minX(), b.minY());
        p.lineTo(b.maxX(), b.minY());
        p.lineTo(b.midX(), b.maxY());
        break;
    case PopoverArrowLeft:
        p.moveTo(b.minX(), b.midY());
        p.lineTo(b.maxX(), b.minY());
        p.lineTo(b.maxX(), b.maxY());
        break;
    default:
        p.moveTo(b.minX(), b.minY());
        p.lineTo(b.maxX(), b.midY());
        p.lineTo(b.minX(), b.maxY());
        break;
    }
    p.closePath();
    ctx.addPath(p);
    ctx.setFillColor(Color::colorWithWhite(0.6, 1));
    ctx.fillPath();
}

// Registers the drawing function while the globals are initialised, before an arrow can be shown;
// the bool exists only to give that call an initialiser to run in.
const bool g_sheetLooksRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<PopoverArrow>(drawArrow);
    return true;
}();

} // namespace

// ---- the panel -----------------------------------------------------------------

// The title over the buttons; on a phone the cancel button stands apart at
// the bottom. Calls the layout hook after each pass.
class ActionSheet::Panel : public View {
public:
    explicit Panel(std::weak_ptr<ActionSheet> sheet) : sheet_(std::move(sheet)) {}

    void didCreate() override
    {
        (void)g_sheetLooksRegistered;
        setBackgroundColor(Color::colorWithWhite(0.88, 1));
        title_ = create<Label>();
        title_->setFont(Font::systemFont(13));
        title_->setTextColor(Color::colorWithWhite(0.45, 1));
        title_->setTextAlignment(TextAlignment::center);
        title_->setNumberOfLines(2);
        addSubview(title_);
    }

    std::shared_ptr<Label> titleLabel() const { return title_; }

    // Stacks the title and buttons from the top and leaves the cancel button for last, whatever
    // its index. The steps must agree with sizeThatFits, which the phone's backdrop and the
    // tablet's popover use to size the panel.
    void layoutSubviews() override
    {
        std::shared_ptr<ActionSheet> sheet = sheet_.lock();
        if (!sheet) {
            return;
        }
        const Rect b = bounds();
        const double inner = b.width() - 2 * kSheetMargin;
        double y = kSheetMargin;
        title_->setHidden(sheet->title_.empty());
        title_->setText(sheet->title_);
        if (!sheet->title_.empty()) {
            title_->setFrame(Rect::make(kSheetMargin, y, inner, kSheetTitleHeight));
            y += kSheetTitleHeight + 1;
        }
        std::shared_ptr<Button> cancel;
        for (size_t i = 0; i < sheet->buttonViews_.size(); ++i) {
            const std::shared_ptr<Button>& button = sheet->buttonViews_[i];
            // A null slot is a button left out of this showing, the cancel button on a tablet. The
            // slot stays so that positions keep matching button indices.
            if (!button) {
                continue;
            }
            if (static_cast<int64_t>(i) == sheet->cancelIndex_) {
                cancel = button;
                continue;
            }
            button->setFrame(Rect::make(kSheetMargin, y, inner, kSheetButtonHeight));
            y += kSheetButtonHeight + 1;
        }
        if (cancel) {
            // Undoes the one-point gap after the last button and puts a full margin there. With a
            // title and two other buttons y is 135, so the cancel button starts at 142.
            cancel->setFrame(Rect::make(kSheetMargin, y - 1 + kSheetMargin, inner, kSheetButtonHeight));
        }
        // The hook is called through a local copy, so it may replace itself while running. Passes
        // made while the sheet is not visible are not reported.
        if (ActionSheet::LayoutHook hook = ActionSheet::layoutHook(); hook && sheet->isVisible()) {
            hook(*sheet, sheet->buttonViews());
        }
    }

    // Mirrors layoutSubviews. A title, two buttons and a cancel button add up as 8 + 37 + 45 + 45
    // + 45 + 7 = 187, and the last line makes it 194: the cancel button ends at 186 and a margin
    // of 8 follows. The proposed height is ignored.
    Size sizeThatFits(const Size& size) const override
    {
        std::shared_ptr<ActionSheet> sheet = sheet_.lock();
        double h = kSheetMargin;
        if (sheet) {
            if (!sheet->title_.empty()) {
                h += kSheetTitleHeight + 1;
            }
            for (size_t i = 0; i < sheet->buttonViews_.size(); ++i) {
                if (sheet->buttonViews_[i]) {
                    h += kSheetButtonHeight + 1;
                    if (static_cast<int64_t>(i) == sheet->cancelIndex_) {
                        h += kSheetMargin - 1;
                    }
                }
            }
        }
        // Each row counted a gap of 1 after itself; the last gap is replaced by the bottom margin.
        return {size.width, h + kSheetMargin - 1};
    }

    std::string describe() const override
    {
        std::shared_ptr<ActionSheet> sheet = sheet_.lock();
        return View::describe() + " action sheet \"" + (sheet ? sheet->title_ : std::string()) + "\"";
    }

private:
    std::weak_ptr<ActionSheet> sheet_;
    std::shared_ptr<Label> title_;
};

// Hears the tablet popover's tap outside and cancels the sheet instead.
class ActionSheet::PopoverListener : public PopoverControllerDelegate {
public:
    explicit PopoverListener(std::weak_ptr<ActionSheet> sheet) : sheet_(std::move(sheet)) {}
    bool popoverControllerShouldDismissPopover(PopoverController&) override
    {
        if (std::shared_ptr<ActionSheet> sheet = sheet_.lock()) {
            // Starts the sheet's own dismissal, with its phases and delegate calls. Letting the
            // popover go as well would remove the window before the sheet's transition is over.
            sheet->cancelFromOutside();
        }
        return false; // the sheet takes its popover down itself
    }

private:
    std::weak_ptr<ActionSheet> sheet_;
};

// ---- the sheet -----------------------------------------------------------------

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), delegate_(std::move(delegate))
{
    // Fixes the order of indices: destructive first, then the others, then cancel. A destructive
    // title, two others and a cancel title get 0, 1, 2 and 3.
    if (destructiveButtonTitle) {
        destructiveIndex_ = 0;
        buttons_.push_back(std::move(*destructiveButtonTitle));
    }
    for (std::string& t : otherButtonTitles) {
        buttons_.push_back(std::move(t));
    }
    if (cancelButtonTitle) {
        cancelIndex_ = static_cast<int64_t>(buttons_.size());
        buttons_.push_back(std::move(*cancelButtonTitle));
    }
}

ActionSheet::~ActionSheet()
{
    if (window_) {
        window_->setHidden(true);
    }
}

void ActionSheet::setTitle(const std::string& title)
{
    if (!detail::onMainThread("ActionSheet::setTitle")) {
        return;
    }
    title_ = title;
    if (panel_) {
        panel_->setNeedsLayout();
        // An empty title takes no row, so a new title can change the panel's height. On a phone
        // the parent sets the panel's frame, so laying out the panel alone would leave the old
        // height.
        if (std::shared_ptr<View> backdrop = panel_->superview()) {
            backdrop->setNeedsLayout();
        }
    }
}

void ActionSheet::setDelegate(std::weak_ptr<ActionSheetDelegate> delegate)
{
    if (detail::onMainThread("ActionSheet::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

void ActionSheet::setTag(int64_t tag)
{
    if (detail::onMainThread("ActionSheet::setTag")) {
        tag_ = tag;
    }
}

// Returns the new button's index. A title added after construction comes behind the cancel title
// in index but is still laid out above it. It gets a view at the next showing, because
// buttonViews_ is filled only by buildButtons.
int64_t ActionSheet::addButtonWithTitle(const std::string& title)
{
    if (!detail::onMainThread("ActionSheet::addButtonWithTitle")) {
        return -1;
    }
    buttons_.push_back(title);
    return static_cast<int64_t>(buttons_.size()) - 1;
}

std::optional<std::string> ActionSheet::buttonTitleAtIndex(int64_t index) const
{
    if (index < 0 || index >= numberOfButtons()) {
        return std::nullopt;
    }
    return buttons_[static_cast<size_t>(index)];
}

// Shared check for the cancel and destructive slots. With three buttons it takes -1 to 2, where -1
// means no such button; a refused index leaves the slot as it was.
bool ActionSheet::setButtonIndex(const char* what, int64_t index, int64_t& slot)
{
    if (!detail::onMainThread(what)) {
        return false;
    }
    if (index < -1 || index >= numberOfButtons()) {
        SystemLog("Programming error: %s(%lld) for %lld buttons refused", what, static_cast<long long>(index),
                  static_cast<long long>(numberOfButtons()));
        return false;
    }
    slot = index;
    return true;
}

void ActionSheet::setCancelButtonIndex(int64_t index)
{
    setButtonIndex("ActionSheet::setCancelButtonIndex", index, cancelIndex_);
}

void ActionSheet::setDestructiveButtonIndex(int64_t index)
{
    setButtonIndex("ActionSheet::setDestructiveButtonIndex", index, destructiveIndex_);
}

// Looks for the first index with no special role: with destructive 0 and cancel 3 it is 1. Gives
// -1 when every button has a role or there are none.
int64_t ActionSheet::firstOtherButtonIndex() const
{
    for (int64_t i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_ && i != destructiveIndex_) {
            return i;
        }
    }
    return -1;
}

void ActionSheet::showInView(const std::shared_ptr<View>& view)
{
    // Without an anchor a tablet centres the popover in the view and draws no arrow. A phone
    // ignores the anchor in all the show methods.
    show("ActionSheet::showInView", view, std::nullopt, PopoverArrowAny, true);
}

void ActionSheet::showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated)
{
    show("ActionSheet::showFromRect", view, rect, PopoverArrowAny, animated);
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated)
{
    std::shared_ptr<View> anchor = item ? item->buttonView() : nullptr;
    // Off the main thread the refusal is left to show, whose first check reports the wrong thread.
    if (!anchor && isMainThread()) {
        SystemLog("Programming error: an action sheet shown from a bar item in no bar; refused");
        return;
    }
    show("ActionSheet::showFromBarButtonItem", anchor, anchor ? std::optional<Rect>(anchor->bounds()) : std::nullopt,
         PopoverArrowAny, animated);
}

void ActionSheet::showFromToolbar(const std::shared_ptr<Toolbar>& toolbar)
{
    // The down arrow makes the popover stand above the bar. A null toolbar is passed on, as show
    // refuses a null view.
    show("ActionSheet::showFromToolbar", toolbar, toolbar ? std::optional<Rect>(toolbar->bounds()) : std::nullopt,
         PopoverArrowDown, true);
}

void ActionSheet::showFromTabBar(const std::shared_ptr<TabBar>& tabBar)
{
    show("ActionSheet::showFromTabBar", tabBar, tabBar ? std::optional<Rect>(tabBar->bounds()) : std::nullopt,
         PopoverArrowDown, true);
}

// Makes a fresh panel and one slot per title, so views from an earlier showing are never reused
// and a changed list of titles or roles takes effect.
void ActionSheet::buildButtons(bool withCancel)
{
    panel_ = create<Panel>(weak_from_this());
    buttonViews_.assign(buttons_.size(), nullptr);
    // The sheet owns the panel, the panel its buttons and the buttons these actions; a strong
    // pointer in them would close a cycle.
    std::weak_ptr<ActionSheet> weak = weak_from_this();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const int64_t index = static_cast<int64_t>(i);
        if (index == cancelIndex_ && !withCancel) {
            continue;
        }
        auto button = create<Button>();
        button->setTitle(buttons_[i], ControlState::normal);
        button->setTitleColor(index == destructiveIndex_ ? kSheetDestructive : kSheetTint, ControlState::normal);
        button->setTitleColor(Color::colorWithWhite(0.6, 1), ControlState::highlighted);
        button->titleLabel()->setFont(index == cancelIndex_ ? Font::boldSystemFont(20) : Font::systemFont(20));
        button->setBackgroundColor(Color::colorWithWhite(0.98, 1));
        button->layer()->setCornerRadius(4);
        button->addTarget(
            [weak, index](Control&) {
                if (std::shared_ptr<ActionSheet> sheet = weak.lock()) {
                    sheet->buttonTapped(index);
                }
            },
            ControlEvent::touchUpInside);
        panel_->addSubview(button);
        buttonViews_[i] = button;
    }
}

void ActionSheet::show(const char* what, const std::shared_ptr<View>& view, std::optional<Rect> anchor, unsigned arrows,
                       bool animated)
{
    if (!detail::onMainThread(what)) {
        return;
    }
    // A sheet without a shared owner is refused, because the registry and the deferred blocks
    // below need one to hold or watch.
    std::shared_ptr<ActionSheet> self = weak_from_this().lock();
    if (!self || !view || !view->window()) {
        SystemLog("Programming error: %s without a shared owner or a view in a window; refused", what);
        return;
    }
    // A sheet on its way out is refused too: its finishDismissal is still to come and must find
    // the phase and windows of its own showing.
    if (isVisible() || phase_ == Phase::dismissing) {
        SystemLog("Programming error: %s for a sheet already on screen; refused", what);
        return;
    }
    if (std::shared_ptr<ActionSheetDelegate> d = delegate()) {
        // Called before the buttons are built, so titles and indices the delegate changes here are
        // already part of this showing.
        d->willPresentActionSheet(*this);
    }
    // Marks this showing. Blocks left over from an earlier one compare their number with it and
    // give up.
    const uint64_t generation = ++generation_;
    phase_ = Phase::presenting;
    const bool tablet = isTabletIdiom();
    // A tablet leaves the cancel button out, as a tap outside the popover cancels there.
    buildButtons(!tablet);
    if (tablet) {
        auto content = std::make_shared<ViewController>();
        const Size size = panel_->sizeThatFits({kPopoverSheetWidth, 0});
        panel_->setFrame(Rect::make(0, 0, size.width, size.height));
        panel_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        content->view()->setFrame(panel_->frame());
        content->view()->addSubview(panel_);
        popover_ = std::make_shared<PopoverController>(content);
        popover_->setPopoverContentSize(size);
        // The popover keeps its delegate weakly, so popoverListener_ is what keeps the listener
        // alive.
        popoverListener_ = std::make_shared<PopoverListener>(weak_from_this());
        popover_->setDelegate(popoverListener_);
        const Rect viewOnScreen = screenRectOf(view->bounds(), *view);
        // Goes straight to present: the view was checked above, and the anchor must be in screen
        // coordinates.
        popover_->present(anchor ? std::optional<Rect>(screenRectOf(*anchor, *view)) : std::nullopt, arrows);
        if (!anchor) {
            // Centred in the view, without an arrow.
            popover_->panel()->setCenter({viewOnScreen.midX(), viewOnScreen.midY()});
        }
    } else {
        // Drops a popover kept from an earlier showing, so dismissal deals only with the window
        // made here.
        popover_.reset();
        window_ = create<Window>();
        window_->setWindowLevel(WindowLevelSheet);
        auto backdrop = create<SheetBackdrop>();
        backdrop->setFrame(window_->bounds());
        backdrop->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        backdrop->setBackgroundColor(Color::colorWithWhite(0, 0.4));
        backdrop->panel = panel_;
        backdrop->addSubview(panel_);
        window_->addSubview(backdrop);
        // Shown last, once the backdrop and panel are in place.
        window_->setHidden(false);
    }
    // From here on the registry owns the sheet, and the caller may drop its pointer.
    SheetRegistry::shared().add(self);
    std::weak_ptr<ActionSheet> weak = self;
    afterTransition(animated, [weak, generation] {
        std::shared_ptr<ActionSheet> sheet = weak.lock();
        // The phase alone is not enough: a sheet dismissed and shown again within the transition
        // time is presenting once more, and only the generation tells this older block that it is
        // not its turn.
        if (!sheet || sheet->generation_ != generation || sheet->phase_ != Phase::presenting) {
            return; // dismissed before it was in
        }
        sheet->phase_ = Phase::visible;
        if (std::shared_ptr<ActionSheetDelegate> d = sheet->delegate()) {
            d->didPresentActionSheet(*sheet);
        }
    });
}

void ActionSheet::buttonTapped(int64_t index)
{
    if (!isVisible()) {
        return;
    }
    // One tap dismisses: the panel takes no second one meanwhile.
    panel_->setUserInteractionEnabled(false);
    if (std::shared_ptr<ActionSheetDelegate> d = delegate()) {
        d->clickedButtonAtIndex(*this, index);
    }
    // The dismissal waits for the next turn of the main queue. If the delegate has dismissed the
    // sheet itself by then, dismissWithClickedButtonIndex finds it no longer visible and returns;
    // if it has shown it again, the generation differs.
    std::weak_ptr<ActionSheet> weak = weak_from_this();
    const uint64_t generation = generation_;
    dispatch::async(dispatch::mainQueue(), [weak, index, generation] {
        if (std::shared_ptr<ActionSheet> sheet = weak.lock(); sheet && sheet->generation_ == generation) {
            sheet->dismissWithClickedButtonIndex(index, true);
        }
    });
}

// Handles the tablet's tap outside. A delegate that has actionSheetCancel gets that call; another
// one hears a click on the cancel button if there is one. A panel that no longer takes touches has
// a tapped button pending, so the tap outside is dropped.
void ActionSheet::cancelFromOutside()
{
    if (!isVisible() || !panel_->isUserInteractionEnabled()) {
        return;
    }
    // Keeps the sheet alive through the delegate calls, which may release its other owners.
    std::shared_ptr<ActionSheet> keep = shared_from_this();
    if (std::shared_ptr<ActionSheetDelegate> d = delegate()) {
        if ((d->optionalMethods() & ActionSheetDelegate::kActionSheetCancel) != 0) {
            d->actionSheetCancel(*this);
        } else if (cancelIndex_ >= 0) {
            d->clickedButtonAtIndex(*this, cancelIndex_);
        }
    }
    // The index may be -1 when the sheet has no cancel button; the delegate then gets -1 in the
    // dismissal callbacks. If the delegate has already dismissed the sheet, this call does
    // nothing.
    dismissWithClickedButtonIndex(cancelIndex_, true);
}

void ActionSheet::dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated)
{
    if (!detail::onMainThread("ActionSheet::dismissWithClickedButtonIndex") || !isVisible()) {
        return;
    }
    // The registry may hold the last owner.
    std::shared_ptr<ActionSheet> keep = shared_from_this();
    const uint64_t generation = generation_;
    // Set before the delegate is called, and needed by finishDismissal, which runs only for a
    // sheet in this phase.
    phase_ = Phase::dismissing;
    if (std::shared_ptr<ActionSheetDelegate> d = delegate()) {
        d->willDismissWithButtonIndex(*this, buttonIndex);
    }
    SheetRegistry::shared().remove(this);
    // Going: touches pass to what lies behind.
    if (window_) {
        window_->setUserInteractionEnabled(false);
    }
    if (popover_ && popover_->window_) {
        popover_->window_->setUserInteractionEnabled(false);
    }
    // Held until it is gone, so the delegate hears the end even when the
    // owner let the sheet go.
    afterTransition(animated, [keep, buttonIndex, generation] { keep->finishDismissal(buttonIndex, generation); });
}

void ActionSheet::finishDismissal(int64_t index, uint64_t generation)
{
    // Lets one showing end only once, and keeps a late block from tearing down a newer one.
    if (generation != generation_ || phase_ != Phase::dismissing) {
        return;
    }
    std::shared_ptr<ActionSheet> keep = shared_from_this();
    if (window_) {
        window_->setHidden(true);
        window_.reset();
    }
    if (popover_) {
        popover_->takeDown();
    }
    buttonViews_.clear();
    // Back to idle before the last callback, so the delegate may show the same sheet again from
    // didDismissWithButtonIndex.
    phase_ = Phase::idle;
    if (std::shared_ptr<ActionSheetDelegate> d = delegate()) {
        d->didDismissWithButtonIndex(*this, index);
    }
}

std::shared_ptr<View> ActionSheet::panel() const
{
    return isVisible() ? panel_ : nullptr;
}

// Null for an index out of range, for a sheet not on screen and for a cancel button left out on a
// tablet.
std::shared_ptr<Button> ActionSheet::buttonViewAtIndex(int64_t index) const
{
    if (!isVisible() || index < 0 || index >= static_cast<int64_t>(buttonViews_.size())) {
        return nullptr;
    }
    return buttonViews_[static_cast<size_t>(index)];
}

// Skips the empty slots, so a position in the result can differ from the button's index.
std::vector<std::shared_ptr<Button>> ActionSheet::buttonViews() const
{
    std::vector<std::shared_ptr<Button>> shown;
    for (const auto& b : buttonViews_) {
        if (b) {
            shown.push_back(b);
        }
    }
    return shown;
}

void ActionSheet::setLayoutHook(LayoutHook hook)
{
    if (detail::onMainThread("ActionSheet::setLayoutHook")) {
        g_layoutHook = std::move(hook);
    }
}

ActionSheet::LayoutHook ActionSheet::layoutHook()
{
    return g_layoutHook;
}

// ---- registry ------------------------------------------------------------------

SheetRegistry& SheetRegistry::shared()
{
    static SheetRegistry registry;
    return registry;
}

// Hides all windows without going through dismissal, so delegates hear nothing. Both lists are
// swapped out first, so whatever hiding or releasing an entry sets off finds them already empty
// and cannot disturb the loops.
void SheetRegistry::resetForTesting()
{
    std::vector<std::shared_ptr<ActionSheet>> sheets;
    sheets.swap(sheets_);
    for (const auto& sheet : sheets) {
        if (sheet->window_) {
            sheet->window_->setHidden(true);
        }
    }
    std::vector<std::shared_ptr<PopoverController>> popovers;
    popovers.swap(g_popovers);
    for (const auto& popover : popovers) {
        if (popover->window_) {
            popover->window_->setHidden(true);
        }
    }
    g_layoutHook = nullptr;
    g_popoverOnPhone = false;
}

void SheetRegistry::add(const std::shared_ptr<ActionSheet>& sheet)
{
    sheets_.push_back(sheet);
}

// Does nothing when the sheet is not listed. The entry may be its last owner, and letting it die
// inside erase would run its destructor while the vector is being shifted.
void SheetRegistry::remove(const ActionSheet* sheet)
{
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [sheet](const auto& s) { return s.get() == sheet; });
    if (it != sheets_.end()) {
        std::shared_ptr<ActionSheet> keep = *it; // released after the erase
        sheets_.erase(it);
    }
}

// ---- popovers ------------------------------------------------------------------

// Fills the popover's window behind its panel; a finger that lands here is
// a tap outside.
class PopoverController::Backdrop : public View {
public:
    explicit Backdrop(std::weak_ptr<PopoverController> popover) : popover_(std::move(popover)) {}
    void touchesBegan(const std::vector<Touch>&) override {}
    void touchesMoved(const std::vector<Touch>&) override {}
    // Only a finished touch counts as a tap; one that is cancelled leaves the popover up.
    void touchesEnded(const std::vector<Touch>&) override
    {
        if (std::shared_ptr<PopoverController> popover = popover_.lock()) {
            popover->tappedOutside();
        }
    }
    void touchesCancelled(const std::vector<Touch>&) override {}
    std::string describe() const override { return View::describe() + " popover backdrop"; }

private:
    std::weak_ptr<PopoverController> popover_;
};

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController()
{
    if (window_) {
        window_->setHidden(true);
    }
}

// Read by present alone, so a new size shows at the next presentation and does not resize a
// popover on screen.
void PopoverController::setPopoverContentSize(const Size& size)
{
    if (detail::onMainThread("PopoverController::setPopoverContentSize")) {
        contentSize_ = size;
    }
}

void PopoverController::setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate)
{
    if (detail::onMainThread("PopoverController::setDelegate")) {
        delegate_ = std::move(delegate);
    }
}

// One switch for all popovers. It is consulted in presentFromRect, so a phone refuses popovers
// there until it is set.
void PopoverController::setAllowedOnPhone(bool allowed)
{
    if (detail::onMainThread("PopoverController::setAllowedOnPhone")) {
        g_popoverOnPhone = allowed;
    }
}

bool PopoverController::allowedOnPhone()
{
    return g_popoverOnPhone;
}

std::vector<std::shared_ptr<PopoverController>> PopoverController::visiblePopovers()
{
    return g_popovers;
}

std::shared_ptr<View> PopoverController::backdrop() const
{
    // present adds the backdrop as the window's first subview, and the panel and arrow go inside
    // it.
    return window_ && !window_->subviews().empty() ? window_->subviews().front() : nullptr;
}

bool PopoverController::presentFromRect(const Rect& rect, const std::shared_ptr<View>& view, unsigned arrowDirections,
                                        bool /*animated*/)
{
    if (!detail::onMainThread("PopoverController::presentFromRect")) {
        return false;
    }
    if (!view || !view->window()) {
        SystemLog("Programming error: a popover presented from a view in no window; refused");
        return false;
    }
    if (!isTabletIdiom() && !g_popoverOnPhone) {
        SystemLog("Programming error: a popover on a phone is refused (not allowed on this device)");
        return false;
    }
    return present(screenRectOf(rect, *view), arrowDirections);
}

bool PopoverController::presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrowDirections,
                                                 bool animated)
{
    if (!detail::onMainThread("PopoverController::presentFromBarButtonItem")) {
        return false;
    }
    std::shared_ptr<View> anchor = item ? item->buttonView() : nullptr;
    if (!anchor) {
        SystemLog("Programming error: a popover presented from a bar item in no bar; refused");
        return false;
    }
    return presentFromRect(anchor->bounds(), anchor, arrowDirections, animated);
}

bool PopoverController::present(std::optional<Rect> anchor, unsigned arrows)
{
    // window_ doubles as the sign that the popover is up; takeDown clears it.
    if (window_) {
        SystemLog("Programming error: a popover presented while it is shown; refused");
        return false;
    }
    const Rect screen = Screen::main().bounds();
    // A screen of 768 by 1024 leaves x from 10 to 758 and y from 30 to 1014, as 20 points at the
    // top go to the status bar.
    const Rect area =
        Rect::make(screen.minX() + kPopoverScreenMargin, screen.minY() + 20 + kPopoverScreenMargin,
                   screen.width() - 2 * kPopoverScreenMargin, screen.height() - 20 - 2 * kPopoverScreenMargin);
    // Content larger than the area is cut to it, so 272 by 1200 becomes 272 by 984 on that screen.
    const Size size{std::min(contentSize_.width, area.width()), std::min(contentSize_.height, area.height())};
    Rect frame = Rect::make(area.midX() - size.width / 2, area.midY() - size.height / 2, size.width, size.height);
    arrow_ = PopoverArrowUnknown;
    if (anchor) {
        const Rect a = *anchor;
        struct Side {
            unsigned direction;
            Rect frame;
            bool fits;
        };
        // One candidate for each side of the anchor, in order of preference: below, above, right
        // of it and left of it. A side fits when the room between the arrow and the edge of the
        // area holds the panel. With the anchor ending at 400, the side below has 1014 - 413 = 601
        // points.
        const Side sides[] = {
            {PopoverArrowUp,
             Rect::make(a.midX() - size.width / 2, a.maxY() + kPopoverArrowSize, size.width, size.height),
             area.maxY() - (a.maxY() + kPopoverArrowSize) >= size.height},
            {PopoverArrowDown,
             Rect::make(a.midX() - size.width / 2, a.minY() - kPopoverArrowSize - size.height, size.width, size.height),
             a.minY() - kPopoverArrowSize - area.minY() >= size.height},
            {PopoverArrowLeft,
             Rect::make(a.maxX() + kPopoverArrowSize, a.midY() - size.height / 2, size.width, size.height),
             area.maxX() - (a.maxX() + kPopoverArrowSize) >= size.width},
            {PopoverArrowRight,
             Rect::make(a.minX() - kPopoverArrowSize - size.width, a.midY() - size.height / 2, size.width, size.height),
             a.minX() - kPopoverArrowSize - area.minX() >= size.width},
        };
        const Side* chosen = nullptr;
        for (const Side& side : sides) {
            // The first allowed side that fits wins. If none fits, the first allowed one is kept,
            // so a popover is shown even where space is short.
            if ((arrows & side.direction) != 0 && (side.fits || !chosen)) {
                if (side.fits) {
                    chosen = &side;
                    break;
                }
                chosen = &side;
            }
        }
        if (!chosen) {
            // The mask named none of the four sides, so the panel goes below the anchor.
            chosen = &sides[0];
        }
        arrow_ = chosen->direction;
        frame = chosen->frame;
        // Kept inside the area along the side it stands on.
        frame.origin.x = std::clamp(frame.origin.x, area.minX(), std::max(area.minX(), area.maxX() - size.width));
        // std::clamp needs a lower bound no greater than its upper one; the inner max keeps that
        // true.
        frame.origin.y = std::clamp(frame.origin.y, area.minY(), std::max(area.minY(), area.maxY() - size.height));
    }

    window_ = create<Window>();
    window_->setWindowLevel(WindowLevelSheet);
    auto backdrop = create<Backdrop>(weak_from_this());
    backdrop->setFrame(window_->bounds());
    backdrop->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    window_->addSubview(backdrop);
    panel_ = create<View>();
    panel_->setFrame(frame);
    panel_->setBackgroundColor(Color::colorWithWhite(0.97, 1));
    panel_->layer()->setCornerRadius(8);
    panel_->layer()->setShadowColor(Color::blackColor());
    panel_->layer()->setShadowOpacity(0.3);
    panel_->layer()->setBorderWidth(1);
    panel_->layer()->setBorderColor(Color::colorWithWhite(0.6, 1));
    panel_->setClipsToBounds(true);
    const std::shared_ptr<View> contentView = content_->view();
    contentView->setFrame(panel_->bounds());
    contentView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    panel_->addSubview(contentView);
    if (anchor) {
        auto arrow = create<PopoverArrow>();
        arrow->direction = arrow_;
        const Rect a = *anchor;
        const double reach = kPopoverArrowSize;
        // The arrow follows the anchor, not the panel's middle, and keeps clear of the panel's
        // corners. With an anchor centred at 20 and a panel from 10 to 282, the centre is held
        // between 36 and 256, so the arrow spans 23 to 49.
        switch (arrow_) {
        case PopoverArrowUp:
            arrow->setFrame(Rect::make(std::clamp(a.midX(), frame.minX() + 2 * reach, frame.maxX() - 2 * reach) - reach,
                                       frame.minY() - reach, 2 * reach, reach));
            break;
        case PopoverArrowDown:
            arrow->setFrame(Rect::make(std::clamp(a.midX(), frame.minX() + 2 * reach, frame.maxX() - 2 * reach) - reach,
                                       frame.maxY(), 2 * reach, reach));
            break;
        case PopoverArrowLeft:
            arrow->setFrame(Rect::make(frame.minX() - reach,
                                       std::clamp(a.midY(), frame.minY() + 2 * reach, frame.maxY() - 2 * reach) - reach,
                                       reach, 2 * reach));
            break;
        default:
            arrow->setFrame(Rect::make(frame.maxX(),
                                       std::clamp(a.midY(), frame.minY() + 2 * reach, frame.maxY() - 2 * reach) - reach,
                                       reach, 2 * reach));
            break;
        }
        // The arrow lies outside the panel's frame and the panel clips its content, so it has to
        // be a child of the backdrop.
        backdrop->addSubview(arrow);
    }
    backdrop->addSubview(panel_);
    window_->setHidden(false);
    // The list now owns the controller, which therefore must itself be held by a shared_ptr.
    g_popovers.push_back(shared_from_this());
    content_->viewWillAppear(false);
    content_->viewDidAppear(false);
    return true;
}

// Asks the delegate first, and a refusal leaves the popover as it is. scrollViews and sheets
// aside, only this path sends popoverControllerDidDismissPopover; a dismissal by code does not.
void PopoverController::tappedOutside()
{
    std::shared_ptr<PopoverController> keep = shared_from_this();
    std::shared_ptr<PopoverControllerDelegate> d = delegate();
    if (d && !d->popoverControllerShouldDismissPopover(*this)) {
        return;
    }
    // The delegate may have dismissed the popover while being asked; it then gets no second
    // notice.
    if (!window_) {
        return;
    }
    takeDown();
    if (d) {
        d->popoverControllerDidDismissPopover(*this);
    }
}

void PopoverController::dismissPopoverAnimated(bool /*animated*/)
{
    if (detail::onMainThread("PopoverController::dismissPopoverAnimated")) {
        takeDown();
    }
}

// Safe to call again, as without a window there is nothing to do; finishDismissal relies on that
// when the popover is already down.
void PopoverController::takeDown()
{
    if (!window_) {
        return;
    }
    // The entry in g_popovers may be the last owner, so this pointer keeps the object alive past
    // the erase at the end.
    std::shared_ptr<PopoverController> keep = shared_from_this();
    content_->viewWillDisappear(false);
    window_->setHidden(true);
    window_.reset();
    if (panel_) {
        panel_->removeFromSuperview();
    }
    content_->viewDidDisappear(false);
    g_popovers.erase(std::remove(g_popovers.begin(), g_popovers.end(), keep), g_popovers.end());
}

} // namespace fw::ui
