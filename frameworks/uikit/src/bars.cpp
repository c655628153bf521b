/*
 * Turns item objects into the views of navigation bars, toolbars and tab bars, and paints the
 * bars' backgrounds. A setter that changes what is shown stores the value on the main thread and
 * marks the bar for layout or redraw; the views catch up when layoutSubviews() next runs. Each
 * layoutSubviews() makes or reuses one view per visible item, places it, and collects the views in
 * a list that BarLayout::retire() compares with the previous one to take out what is no longer
 * shown. Bars hold their items strongly, while items point back to bar and button weakly, so the
 * two do not keep each other alive.
 */
#include <algorithm>
#include <cmath>

#include "fw_format.h"
#include "fw_log.h"
#include "fw_ui_application.h"
#include "fw_ui_bars.h"
#include "fw_ui_controls.h"
#include "fw_ui_renderer.h"

namespace fw::ui {

namespace {

// Sets a value the bar shows, on the main thread only, and lays it out again.
template <class V, class W>
bool setShown(const char* what, V& member, const W& value)
{
    // False tells the caller that the member is untouched, so it must skip its own follow-up. The
    // layout or redraw request is made by the caller, because some values need one and some the
    // other.
    if (!detail::onMainThread(what)) {
        return false;
    }
    // The old value is not compared, so setting an equal value still returns true and costs one
    // more layout or redraw.
    member = value;
    return true;
}

// Last resort for button titles when neither the item nor the bar has a tint, and for the selected
// tab when no selected tint is set.
const Color kSystemTint = Color::colorWithRed(0.0, 0.48, 1.0, 1.0);
const Color kDisabledTitle = Color::colorWithWhite(0.6, 1.0);
// Added on both sides of a button's content, so it counts twice in a width.
constexpr double kItemPadding = 8;
constexpr double kBarMargin = 8;
// Lower limit for buttons the bar makes itself. Explicit item widths and custom views may be
// narrower.
constexpr double kItemMinWidth = 30;
const Font kItemFont = Font::systemFont(15);

// A bar's own look: its background image for the bar's metrics, else its
// bar tint or its style's colour, and a hairline on the side facing the
// content.
void drawBar(const BarView& bar, fw::cg::Context& ctx, const Rect& bounds)
{
    // A phone turned sideways uses the landscape-phone images where the
    // bar has them.
    const int orientation = Application::sharedApplication()->statusBarOrientation();
    const bool landscapePhone = Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::phone &&
                                (orientation == 3 || orientation == 4);
    std::optional<Image> image =
        bar.backgroundImage(landscapePhone ? BarMetrics::landscapePhone : BarMetrics::defaultMetrics);
    // Landscape images are optional, so a phone on its side falls back to the default one. In
    // portrait this repeats the same lookup and finds the same nothing.
    if (!image) {
        image = bar.backgroundImage(BarMetrics::defaultMetrics);
    }
    // An image that cannot be decoded counts as none, so the bar still gets a filled background.
    if (image && image->isDecodable()) {
        image->drawInRect(bounds);
    } else {
        Color fill = bar.barStyle() == BarStyle::defaultStyle ? Color::colorWithWhite(0.97, 1.0)
                                                              : Color::colorWithWhite(0.08, 1.0);
        // The bar tint replaces the style's colour altogether, its alpha included; the two are not
        // blended.
        if (bar.barTintColor()) {
            fill = *bar.barTintColor();
        }
        // Translucency scales the alpha the colour already has: a bar tint with alpha 0.5 is
        // filled at 0.46. A background image is drawn as it is, whatever this flag says.
        if (bar.isTranslucent()) {
            fill = Color::colorWithRed(fill.red, fill.green, fill.blue, fill.alpha * 0.92);
        }
        ctx.setFillColor(fill);
        ctx.fillRect(bounds);
    }
    // Painted last so that it lies over the image or the fill.
    ctx.setFillColor(Color::colorWithWhite(0.0, 0.3));
    // A navigation bar has its content below it, the other bars above. In a navigation bar 44 high
    // the line therefore covers 43.5 to 44, in a toolbar 0 to 0.5.
    const bool top = dynamic_cast<const NavigationBar*>(&bar) != nullptr;
    ctx.fillRect(Rect::make(bounds.minX(), top ? bounds.maxY() - 0.5 : bounds.minY(), bounds.width(), 0.5));
}

// The lambda runs while the program's globals are set up, so the look is registered without anyone
// calling for it. The bool exists only to give that call a place.
const bool g_barLookRegistered = [] {
    fw::cg::ScreenRenderer::registerLook<BarView>(drawBar);
    return true;
}();

} // namespace

// Builds and places the views that show bar button items.
struct BarLayout {
    // The view showing the item in `bar` (made once and kept while the item
    // is shown there); none for a space.
    static std::shared_ptr<View> viewFor(const std::shared_ptr<BarButtonItem>& item, BarView& bar,
                                         std::vector<std::shared_ptr<View>>& kept)
    {
        // A space takes part in layout by its width alone, so callers must expect a null view and
        // still move on by widthOf().
        if (item->isSpace()) {
            return nullptr;
        }
        // Lets BarButtonItem::changed() find the bar to lay out again. An item that moves to
        // another bar is pointed at the new one here, on that bar's next layout.
        item->bar_ = bar.weak_from_this();
        // A custom view is shown untouched: title, image, tint, font and the enabled flag of the
        // item are not applied to it.
        if (item->customView_) {
            item->buttonView_ = item->customView_;
            kept.push_back(item->customView_);
            return item->customView_;
        }
        // The item's link to its button is weak. The button lives as long as a bar holds it, so an
        // item shown again after being retired may find none and get a new one. The cast also
        // fails when the previous view was a custom view that is no Button.
        std::shared_ptr<Button> button = std::dynamic_pointer_cast<Button>(item->buttonView_.lock());
        if (!button) {
            button = create<Button>();
            // Held weakly so that the button does not prolong the item's life; a tap after the
            // item is gone does nothing.
            std::weak_ptr<BarButtonItem> weak = item;
            button->addTarget(
                [weak](Control&) {
                    if (auto i = weak.lock()) {
                        i->sendAction();
                    }
                },
                ControlEvent::touchUpInside);
            item->buttonView_ = button;
        }
        // The item's own tint wins over the bar's, and the system tint fills in when both are
        // unset. A colour in the normal title attributes beats all three, as the title colour
        // below shows.
        const Color tint = item->tintColor_.value_or(bar.tintColor().value_or(kSystemTint));
        const auto normal = item->titleTextAttributes(ControlState::normal);
        button->setTitle(item->title_, ControlState::normal);
        button->setImage(item->image_, ControlState::normal);
        button->setTitleColor(normal && normal->color ? *normal->color : tint, ControlState::normal);
        button->setTitleColor(kDisabledTitle, ControlState::disabled);
        Font font = normal && normal->font ? *normal->font : kItemFont;
        // Done items are bold only in the default font; a font set through the attributes is used
        // exactly as given.
        if (item->style_ == BarButtonItemStyle::done && !(normal && normal->font)) {
            font.bold = true;
        }
        button->titleLabel()->setFont(font);
        button->setEnabled(item->enabled_);
        // The caller's list holds the button strongly until retire() stores it in the bar. Without
        // this a button just created would be lost before it is added as a subview.
        kept.push_back(button);
        return button;
    }

    // Measures with the same font that viewFor() gives the button, apart from the bold of done
    // items. A title 41.3 wide becomes 42 + 16 = 58; one 10 wide would be 26 and is raised to 30.
    static double widthOf(const BarButtonItem& item, const View* view)
    {
        // Zero or less means no width was set. This comes first, so an explicit width also
        // overrides custom views and gives a fixed space its size.
        if (item.width_ > 0) {
            return item.width_;
        }
        if (item.customView_) {
            return item.customView_->frame().width();
        }
        // Reached by a space without a width, which then takes no room.
        if (!view) {
            return 0;
        }
        double w = 0;
        // Image and title widths are added with no gap between them.
        if (item.image_) {
            w += item.image_->size().width;
        }
        if (item.title_) {
            auto attributes = item.titleTextAttributes(ControlState::normal);
            const Font font = attributes && attributes->font ? *attributes->font : kItemFont;
            w += std::ceil(TextMetrics::shared().widthOf(*item.title_, font));
        }
        return std::max(kItemMinWidth, w + 2 * kItemPadding);
    }

    // Places the item's view at x: a button the bar made takes the bar's
    // height, a custom view keeps its own, centred.
    static void place(const BarButtonItem* item, const std::shared_ptr<View>& view, double x, double width,
                      double barHeight)
    {
        // A custom view 30 high in a bar 44 high keeps its height and starts at 7. One with no
        // height, or as tall as the bar or taller, gets the full bar height. A null item, as
        // passed for the back button, is treated like a button the bar made.
        const double own = view->frame().height();
        const double h = item && item->customView_ && own > 0 && own < barHeight ? own : barHeight;
        view->setFrame(Rect::make(x, (barHeight - h) / 2, width, h));
    }

    // Takes out of the bar the views it showed and shows no more.
    static void retire(View& bar, std::vector<std::shared_ptr<View>>& old,
                       const std::vector<std::shared_ptr<View>>& now)
    {
        for (const auto& v : old) {
            // The superview is checked because a view may have moved to another bar since the last
            // layout; removing it then would tear it out of its new place.
            if (std::find(now.begin(), now.end(), v) == now.end() && v->superview().get() == &bar) {
                v->removeFromSuperview();
            }
        }
        // Dropping the old list releases the retired views. A button nobody else holds is
        // destroyed here, and the item's weak link to it expires.
        old = now;
    }
};

namespace {
} // namespace

// ---- BarButtonItem ----------------------------------------------------------

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style,
                                                        Action action)
{
    // The factories write the fields directly: a new item is in no bar yet, so there is nothing to
    // lay out, and the main-thread check of the setters does not apply.
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = title;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(const Image& image, BarButtonItemStyle style, Action action)
{
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = image;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem systemItem, Action action)
{
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = systemItem;
    item->action_ = std::move(action);
    // System items are shown as text titles here, and done alone also changes the style, which
    // makes its title bold.
    switch (systemItem) {
    case BarButtonSystemItem::done:
        item->title_ = "Done";
        item->style_ = BarButtonItemStyle::done;
        break;
    case BarButtonSystemItem::cancel:
        item->title_ = "Cancel";
        break;
    case BarButtonSystemItem::add:
        item->title_ = "+";
        break;
    case BarButtonSystemItem::action:
        item->title_ = "Share";
        break;
    case BarButtonSystemItem::trash:
        item->title_ = "Delete";
        break;
    // Spaces need nothing but systemItem_, which isSpace() and the toolbar's width sharing read.
    case BarButtonSystemItem::flexibleSpace:
    case BarButtonSystemItem::fixedSpace:
        break;
    }
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(const std::shared_ptr<View>& view)
{
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = view;
    return item;
}

void BarButtonItem::setAction(Action action)
{
    // An item has either a plain action or an owner with a block. Setting one clears the other, so
    // the last call wins. Nothing visible changes, hence no layout.
    if (detail::onMainThread("BarButtonItem::setAction")) {
        action_ = std::move(action);
        hasOwner_ = false;
        owner_.reset();
        ownedBlock_ = nullptr;
    }
}

void BarButtonItem::setTargetFor(std::weak_ptr<const void> owner,
                                 std::function<void(const void*, BarButtonItem&)> block)
{
    if (detail::onMainThread("BarButtonItem::setTarget")) {
        action_ = nullptr;
        // A flag of its own is needed because an expired owner_ looks the same as one never set,
        // and sendAction() must tell these cases apart.
        hasOwner_ = true;
        owner_ = std::move(owner);
        ownedBlock_ = std::move(block);
    }
}

void BarButtonItem::sendAction()
{
    // The entry point for taps on the item's button. A disabled item is silent also when code
    // calls this directly.
    if (!enabled_ || !detail::onMainThread("BarButtonItem::sendAction")) {
        return;
    }
    // Held for the call: the action may drop the item from its bar.
    std::shared_ptr<BarButtonItem> self = shared_from_this();
    // Once the owner is gone the item does nothing; it does not fall through to action_. Locking
    // keeps the owner alive until its block returns.
    if (hasOwner_) {
        if (auto owner = owner_.lock()) {
            // Called through a copy, since the block may call setAction() or setTargetFor() on
            // this very item and so replace the function that is running. The plain action below
            // is copied for the same reason.
            auto block = ownedBlock_;
            block(owner.get(), *self);
        }
        return;
    }
    if (action_) {
        auto action = action_;
        action(*self);
    }
}

bool BarButtonItem::isSpace() const
{
    return systemItem_ == BarButtonSystemItem::flexibleSpace || systemItem_ == BarButtonSystemItem::fixedSpace;
}

void BarButtonItem::setTitle(const std::optional<std::string>& title)
{
    if (setShown("BarButtonItem::setTitle", title_, title)) {
        changed();
    }
}

void BarButtonItem::setImage(const std::optional<Image>& image)
{
    if (setShown("BarButtonItem::setImage", image_, image)) {
        changed();
    }
}

void BarButtonItem::setStyle(BarButtonItemStyle style)
{
    if (setShown("BarButtonItem::setStyle", style_, style)) {
        changed();
    }
}

void BarButtonItem::setCustomView(const std::shared_ptr<View>& view)
{
    if (setShown("BarButtonItem::setCustomView", customView_, view)) {
        changed();
    }
}

void BarButtonItem::setEnabled(bool enabled)
{
    if (setShown("BarButtonItem::setEnabled", enabled_, enabled)) {
        changed();
    }
}

void BarButtonItem::setWidth(double width)
{
    // Setting 0 goes back to the measured width.
    if (setShown("BarButtonItem::setWidth", width_, width)) {
        changed();
    }
}

void BarButtonItem::setTintColor(const std::optional<Color>& color)
{
    if (setShown("BarButtonItem::setTintColor", tintColor_, color)) {
        changed();
    }
}

void BarButtonItem::setTitleTextAttributes(const TextAttributes& attributes, ControlState state)
{
    if (detail::onMainThread("BarButtonItem::setTitleTextAttributes")) {
        // Replaces the whole entry for the state; fields left out of the new attributes are not
        // kept from the old. Bar layout reads the normal state only.
        titleAttributes_[state] = attributes;
        changed();
    }
}

std::optional<TextAttributes> BarButtonItem::titleTextAttributes(ControlState state) const
{
    auto it = titleAttributes_.find(state);
    if (it == titleAttributes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void BarButtonItem::changed()
{
    // The link is empty until a bar has laid the item out, and locks to null after the bar is
    // gone. In both cases nothing needs doing, because the next layout reads the current fields
    // anyway.
    if (auto bar = bar_.lock()) {
        bar->setNeedsLayout();
    }
}

// ---- NavigationItem ---------------------------------------------------------

void NavigationItem::setTitle(const std::optional<std::string>& title)
{
    if (setShown("NavigationItem::setTitle", title_, title)) {
        changed();
    }
}

void NavigationItem::setTitleView(const std::shared_ptr<View>& view)
{
    if (setShown("NavigationItem::setTitleView", titleView_, view)) {
        changed();
    }
}

void NavigationItem::setLeftBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated)
{
    // Replaces the complete list, not just its first entry. A null item becomes an empty list, so
    // it removes all left items and lets the back button return; a list holding null would break
    // the layout loops.
    setLeftBarButtonItems(item ? std::vector<std::shared_ptr<BarButtonItem>>{item}
                               : std::vector<std::shared_ptr<BarButtonItem>>{},
                          animated);
}

void NavigationItem::setRightBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated)
{
    setRightBarButtonItems(item ? std::vector<std::shared_ptr<BarButtonItem>>{item}
                                : std::vector<std::shared_ptr<BarButtonItem>>{},
                           animated);
}

void NavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    if (setShown("NavigationItem::setLeftBarButtonItems", left_, std::move(items))) {
        changed();
    }
}

void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    if (setShown("NavigationItem::setRightBarButtonItems", right_, std::move(items))) {
        changed();
    }
}

void NavigationItem::setBackBarButtonItem(const std::shared_ptr<BarButtonItem>& item)
{
    // Read when this item lies just below the top one: its title then labels the back button that
    // leads here.
    if (setShown("NavigationItem::setBackBarButtonItem", back_, item)) {
        changed();
    }
}

void NavigationItem::setHidesBackButton(bool hides, bool /*animated*/)
{
    // Counts while this item is on top; the items below do not influence the button.
    if (setShown("NavigationItem::setHidesBackButton", hidesBack_, hides)) {
        changed();
    }
}

void NavigationItem::changed()
{
    // The bar links itself to its whole stack, not just to the top item, so a new title on the
    // item below also refreshes the back button.
    if (auto bar = bar_.lock()) {
        bar->setNeedsLayout();
    }
}

// ---- TabBarItem -------------------------------------------------------------

void TabBarItem::setTitle(const std::optional<std::string>& title)
{
    if (setShown("TabBarItem::setTitle", title_, title)) {
        changed();
    }
}

void TabBarItem::setImage(const std::optional<Image>& image)
{
    if (setShown("TabBarItem::setImage", image_, image)) {
        changed();
    }
}

void TabBarItem::setSelectedImage(const std::optional<Image>& image)
{
    // Without a selected image the tab shows its ordinary image in both states.
    if (setShown("TabBarItem::setSelectedImage", selectedImage_, image)) {
        changed();
    }
}

void TabBarItem::setBadgeValue(const std::optional<std::string>& value)
{
    // No value and an empty string both hide the badge.
    if (setShown("TabBarItem::setBadgeValue", badge_, value)) {
        changed();
    }
}

void TabBarItem::setEnabled(bool enabled)
{
    if (setShown("TabBarItem::setEnabled", enabled_, enabled)) {
        changed();
    }
}

void TabBarItem::setTitleTextAttributes(const TextAttributes& attributes, ControlState state)
{
    if (detail::onMainThread("TabBarItem::setTitleTextAttributes")) {
        titleAttributes_[state] = attributes;
        changed();
    }
}

std::optional<TextAttributes> TabBarItem::titleTextAttributes(ControlState state) const
{
    auto it = titleAttributes_.find(state);
    if (it == titleAttributes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void TabBarItem::changed()
{
    // The link is made when the tab bar lays the item out, so changes made before that wait for
    // the bar's first layout.
    if (auto bar = bar_.lock()) {
        bar->setNeedsLayout();
    }
}

// ---- BarView ----------------------------------------------------------------

void BarView::setBarStyle(BarStyle style)
{
    if (setShown("BarView::setBarStyle", barStyle_, style)) {
        setNeedsDisplay();
    }
}

void BarView::setTintColor(const std::optional<Color>& color)
{
    // The tint is handed to the buttons during layout, so a redraw would not be enough. The bar
    // tint below is read while painting, and there a redraw does it.
    if (setShown("BarView::setTintColor", tintColor_, color)) {
        setNeedsLayout();
    }
}

void BarView::setBarTintColor(const std::optional<Color>& color)
{
    if (setShown("BarView::setBarTintColor", barTintColor_, color)) {
        setNeedsDisplay();
    }
}

void BarView::setTranslucent(bool translucent)
{
    if (setShown("BarView::setTranslucent", translucent_, translucent)) {
        setNeedsDisplay();
    }
}

void BarView::setBackgroundImage(const std::optional<Image>& image, BarMetrics metrics)
{
    if (!detail::onMainThread("BarView::setBackgroundImage")) {
        return;
    }
    // Passing no image erases the entry for these metrics, which lets drawBar() fall back to the
    // default image or the plain fill.
    if (image) {
        backgrounds_[metrics] = *image;
    } else {
        backgrounds_.erase(metrics);
    }
    setNeedsDisplay();
}

std::optional<Image> BarView::backgroundImage(BarMetrics metrics) const
{
    auto it = backgrounds_.find(metrics);
    if (it == backgrounds_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void BarView::setShadowImage(const std::optional<Image>& image)
{
    if (setShown("BarView::setShadowImage", shadowImage_, image)) {
        setNeedsDisplay();
    }
}

// ---- NavigationBar ----------------------------------------------------------

NavigationBar::NavigationBar()
{
    setFrame(Rect::make(0, 0, 320, NavigationBarHeight));
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool /*animated*/)
{
    if (!detail::onMainThread("NavigationBar::setItems")) {
        return;
    }
    items_ = std::move(items);
    setNeedsLayout();
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const
{
    // The item before the last. The size test must come first: the size is unsigned, so with fewer
    // than two items the subtraction would wrap or point at no earlier item.
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void NavigationBar::setTitleTextAttributes(const TextAttributes& attributes)
{
    if (setShown("NavigationBar::setTitleTextAttributes", titleAttributes_, attributes)) {
        setNeedsLayout();
    }
}

std::shared_ptr<Button> NavigationBar::backButton() const
{
    // The button object is kept for reuse after it leaves the bar, so being non-null is not
    // enough; its superview tells whether it is showing.
    return backButton_ && backButton_->superview().get() == this ? backButton_ : nullptr;
}

void NavigationBar::setBackAction(std::function<void()> action)
{
    // Looked up at the moment of a tap, so it may be set before or after the back button exists.
    backAction_ = std::move(action);
}

// Works from the edges inwards: back button or left items, then right items, then the title in the
// room left over. The title must come last because it depends on where both sides ended.
void NavigationBar::layoutSubviews()
{
    const Rect b = bounds();
    const double h = b.height();
    std::vector<std::shared_ptr<View>> shown;
    const std::shared_ptr<NavigationItem> top = topItem();
    for (const auto& item : items_) {
        item->bar_ = std::static_pointer_cast<NavigationBar>(shared_from_this());
    }
    // Cursors that move towards each other as views are placed; between them lies the free room.
    double left = kBarMargin;
    double right = b.width() - kBarMargin;
    const Color tint = tintColor().value_or(kSystemTint);
    const std::shared_ptr<NavigationItem> back = backItem();
    // Left items take the back button's place. With none of them, it still needs an item to go
    // back to and a top item that does not hide it.
    if (top && back && !top->hidesBackButton() && top->leftBarButtonItems().empty()) {
        if (!backButton_) {
            backButton_ = create<Button>();
            std::weak_ptr<View> weak = weak_from_this();
            backButton_->addTarget(
                [weak](Control&) {
                    // A bar that is gone locks to null, and the cast passes null on, so the test
                    // on bar covers it. The action is copied because it may replace backAction_
                    // while it runs.
                    if (auto bar = std::static_pointer_cast<NavigationBar>(weak.lock()); bar && bar->backAction_) {
                        auto action = bar->backAction_;
                        action();
                    }
                },
                ControlEvent::touchUpInside);
        }
        // Label in order of preference: the title of the lower item's back bar button, that item's
        // own title, then this word. An item titled Inbox gives "< Inbox".
        std::string title = "Back";
        if (back->backBarButtonItem() && back->backBarButtonItem()->title()) {
            title = *back->backBarButtonItem()->title();
        } else if (back->title()) {
            title = *back->title();
        }
        backButton_->setTitle("< " + title, ControlState::normal);
        backButton_->setTitleColor(tint, ControlState::normal);
        backButton_->titleLabel()->setFont(kItemFont);
        // Same formula as BarLayout::widthOf(), with the "< " prefix measured too.
        const double w = std::max(kItemMinWidth,
                                  std::ceil(TextMetrics::shared().widthOf("< " + title, kItemFont)) + 2 * kItemPadding);
        BarLayout::place(nullptr, backButton_, left, w, h);
        // Layout runs often, so a view is added only when it is not in this bar already.
        if (backButton_->superview().get() != this) {
            addSubview(backButton_);
        }
        shown.push_back(backButton_);
        left += w;
    } else if (backButton_ && backButton_->superview().get() == this) {
        // Taken out but kept in backButton_, ready with its tap handler for the next time.
        backButton_->removeFromSuperview();
    }
    if (top) {
        for (const auto& item : top->leftBarButtonItems()) {
            auto v = BarLayout::viewFor(item, *this, shown);
            const double w = BarLayout::widthOf(*item, v.get());
            if (v) {
                BarLayout::place(item.get(), v, left, w, h);
                if (v->superview().get() != this) {
                    addSubview(v);
                }
            }
            // Moved on for spaces as well, which have a width but no view.
            left += w;
        }
        for (const auto& item : top->rightBarButtonItems()) {
            auto v = BarLayout::viewFor(item, *this, shown);
            const double w = BarLayout::widthOf(*item, v.get());
            // Right items grow inwards, so the first in the list ends up outermost. In a bar 320
            // wide the cursor starts at 312: a first item 50 wide sits at 262, a second 40 wide at
            // 222.
            right -= w;
            if (v) {
                BarLayout::place(item.get(), v, right, w, h);
                if (v->superview().get() != this) {
                    addSubview(v);
                }
            }
        }
    }
    // The title in the middle of the bar, kept between the items.
    if (!titleLabel_) {
        titleLabel_ = create<Label>();
        titleLabel_->setTextAlignment(TextAlignment::center);
        addSubview(titleLabel_);
    }
    const Font font = titleAttributes_.font.value_or(Font::boldSystemFont(17));
    const Color defaultColor = barStyle() == BarStyle::defaultStyle ? Color::blackColor() : Color::whiteColor();
    titleLabel_->setFont(font);
    titleLabel_->setTextColor(titleAttributes_.color.value_or(defaultColor));
    const std::shared_ptr<View> titleView = top ? top->titleView() : nullptr;
    titleLabel_->setText(top && top->title() ? *top->title() : "");
    // The label stays in the bar at all times and is just hidden when a title view replaces it or
    // there is no title.
    titleLabel_->setHidden(titleView != nullptr || !top || !top->title());
    const double room = std::max(0.0, right - left);
    // Centres on the whole bar, then shifts by as little as needed to clear the items. With a bar
    // 320 wide, left at 8 and right at 232, a title 200 wide would start at 60 and is moved to 32.
    // The inner max keeps the clamp's limits in order when the items leave no room, as std::clamp
    // requires.
    auto centred = [&](double w, double height) {
        w = std::min(w, room);
        double x = (b.width() - w) / 2;
        x = std::clamp(x, left, std::max(left, right - w));
        return Rect::make(x, (h - height) / 2, w, height);
    };
    if (titleView) {
        // The frame the view has now serves as its wished size, cut to the room and to the bar's
        // height.
        titleView->setFrame(centred(titleView->frame().width(), std::min(h, titleView->frame().height())));
        if (titleView->superview().get() != this) {
            addSubview(titleView);
        }
        shown.push_back(titleView);
    }
    // Measures the label's text, so it has to follow setText() above.
    titleLabel_->setFrame(centred(std::ceil(TextMetrics::shared().widthOf(titleLabel_->text(), font)), h));
    shown.push_back(titleLabel_);
    // Has to come after everything shown is in the list; a view missing from it would be taken out
    // of the bar.
    BarLayout::retire(*this, itemViews_, shown);
}

Size NavigationBar::sizeThatFits(const Size& size) const
{
    return {size.width, NavigationBarHeight};
}

std::string NavigationBar::describe() const
{
    auto top = topItem();
    return View::describe() + (top && top->title() ? " title=\"" + *top->title() + "\"" : std::string());
}

// ---- Toolbar ----------------------------------------------------------------

Toolbar::Toolbar()
{
    setFrame(Rect::make(0, 0, 320, ToolbarHeight));
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    if (!detail::onMainThread("Toolbar::setItems")) {
        return;
    }
    items_ = std::move(items);
    setNeedsLayout();
}

// Two passes are needed: a flexible space can only be sized when the widths of all other items are
// known.
void Toolbar::layoutSubviews()
{
    const Rect b = bounds();
    const double h = b.height();
    std::vector<std::shared_ptr<View>> shown;
    std::vector<std::shared_ptr<View>> views;
    double used = 0;
    size_t flexible = 0;
    for (const auto& item : items_) {
        auto v = BarLayout::viewFor(item, *this, shown);
        // Keeps a null for each space so that its indexes match items_, unlike shown, which holds
        // real views only.
        views.push_back(v);
        if (item->systemItem() == BarButtonSystemItem::flexibleSpace) {
            flexible++;
        } else {
            used += BarLayout::widthOf(*item, v.get());
        }
    }
    // The width left over goes to the flexible spaces in equal shares.
    const double share = flexible == 0 ? 0 : std::max(0.0, b.width() - 2 * kBarMargin - used) / flexible;
    double x = kBarMargin;
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        const double w = item->systemItem() == BarButtonSystemItem::flexibleSpace
                             ? share
                             : BarLayout::widthOf(*item, views[i].get());
        if (views[i]) {
            BarLayout::place(item.get(), views[i], x, w, h);
            if (views[i]->superview().get() != this) {
                addSubview(views[i]);
            }
        }
        x += w;
    }
    BarLayout::retire(*this, itemViews_, shown);
}

Size Toolbar::sizeThatFits(const Size& size) const
{
    return {size.width, ToolbarHeight};
}

std::string Toolbar::describe() const
{
    return View::describe() + fw::format(" items=%zu", items_.size());
}

// ---- TabBar -----------------------------------------------------------------

namespace {

// One tab: the image over the title, the badge at the top right.
class TabBarButton : public Control {
public:
    void didCreate() override
    {
        setKeepsOwnTap(true);
        indicator_ = create<ImageView>();
        indicator_->setUserInteractionEnabled(false);
        // Added before the others so that it lies beneath them.
        addSubview(indicator_);
        image_ = create<ImageView>();
        title_ = create<Label>();
        title_->setTextAlignment(TextAlignment::center);
        title_->setFont(Font::systemFont(10));
        badge_ = create<BadgeView>();
        badge_->setBadgeColor(Color::redColor());
        badge_->setTextColor(Color::whiteColor());
        for (const auto& v : std::initializer_list<std::shared_ptr<View>>{image_, title_, badge_}) {
            // The parts ignore touches, so that a tap anywhere on the tab reaches the control
            // itself.
            v->setUserInteractionEnabled(false);
            addSubview(v);
        }
    }

    // Called on every layout of the tab bar with a button that may have shown another state
    // before, so it sets hidden flags, images and colours afresh in both directions.
    void show(const TabBarItem& item, bool selected, const Color& tint, const std::optional<Color>& selectedTint,
              const std::optional<Image>& indicator)
    {
        // The selection indicator lies under the selected tab.
        indicator_->setImage(indicator);
        indicator_->setHidden(!selected || !indicator);
        title_->setText(item.title().value_or(""));
        std::optional<Image> image = selected && item.selectedImage() ? item.selectedImage() : item.image();
        image_->setImage(image);
        // The colour comes from the attributes of the current state alone, so a selected tab
        // without its own colour uses the selected tint, not the normal attributes' colour. The
        // font does fall back to the normal attributes, and with none there the label keeps the
        // font it has.
        const auto attributes = item.titleTextAttributes(selected ? ControlState::selected : ControlState::normal);
        const auto normal = item.titleTextAttributes(ControlState::normal);
        // The bar's tint applies to unselected tabs only.
        const Color shownTint = selected ? selectedTint.value_or(kSystemTint) : tint;
        title_->setTextColor(attributes && attributes->color ? *attributes->color : shownTint);
        if (attributes && attributes->font) {
            title_->setFont(*attributes->font);
        } else if (normal && normal->font) {
            title_->setFont(*normal->font);
        }
        badge_->setText(item.badgeValue().value_or(""));
        badge_->setHidden(!item.badgeValue() || item.badgeValue()->empty());
        setEnabled(item.isEnabled());
        setSelected(selected);
        // A new image or badge text changes the sizes layoutSubviews() works with.
        setNeedsLayout();
    }

    void layoutSubviews() override
    {
        const Rect b = bounds();
        indicator_->setFrame(b);
        const Size imageSize = image_->image() ? image_->image()->size() : Size{30, 30};
        // The image is centred in a box of 30 by 30 that starts 4 below the top. One of 24 by 20
        // in a tab 64 wide lands at x 20, y 9. Each side is limited by itself, so 60 by 40 becomes
        // 30 by 30.
        const double iw = std::min(imageSize.width, 30.0);
        const double ih = std::min(imageSize.height, 30.0);
        image_->setFrame(Rect::make((b.width() - iw) / 2, 4 + (30 - ih) / 2, iw, ih));
        title_->setFrame(Rect::make(0, b.height() - 15, b.width(), 13));
        const Size badge = badge_->sizeThatFits(b.size);
        // Starts 8 right of the middle, so it overlaps the corner of a full-size image, which
        // reaches 15 to the right.
        badge_->setFrame(Rect::make(b.width() / 2 + 8, 2, badge.width, badge.height));
    }

    std::string matchText() const override { return title_->text(); }
    std::string describe() const override
    {
        std::string d = Control::describe() + " tab=\"" + title_->text() + "\"";
        if (!badge_->isHidden()) {
            d += " badge=\"" + badge_->text() + "\"";
        }
        return d;
    }

private:
    std::shared_ptr<ImageView> indicator_;
    std::shared_ptr<ImageView> image_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<BadgeView> badge_;
};

} // namespace

TabBar::TabBar()
{
    setFrame(Rect::make(0, 0, 320, TabBarHeight));
}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool /*animated*/)
{
    if (!detail::onMainThread("TabBar::setItems")) {
        return;
    }
    items_ = std::move(items);
    setNeedsLayout();
}

void TabBar::setSelectedItem(const std::shared_ptr<TabBarItem>& item)
{
    if (detail::onMainThread("TabBar::setSelectedItem")) {
        // Selecting from code does not inform the delegate. The item is held weakly; if it is gone
        // or not among the bar's items, no tab shows as selected.
        selected_ = item;
        setNeedsLayout();
    }
}

void TabBar::setSelectedImageTintColor(const std::optional<Color>& color)
{
    if (setShown("TabBar::setSelectedImageTintColor", selectedTint_, color)) {
        setNeedsLayout();
    }
}

void TabBar::setSelectionIndicatorImage(const std::optional<Image>& image)
{
    if (setShown("TabBar::setSelectionIndicatorImage", selectionIndicator_, image)) {
        setNeedsLayout();
    }
}

void TabBar::itemTapped(const std::shared_ptr<TabBarItem>& item)
{
    // A tap is only reported: selected_ stays as it is until someone calls setSelectedItem().
    if (auto delegate = delegate_.lock()) {
        delegate->tabBarDidSelectItem(*this, item);
    }
}

void TabBar::layoutSubviews()
{
    const Rect b = bounds();
    const auto self = std::static_pointer_cast<TabBar>(shared_from_this());
    std::vector<std::shared_ptr<View>> shown;
    // The test for no items avoids dividing by zero.
    const double w = items_.empty() ? 0 : b.width() / static_cast<double>(items_.size());
    const Color tint = tintColor().value_or(Color::colorWithWhite(0.57, 1.0));
    const auto selected = selected_.lock();
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        item->bar_ = self;
        auto button = std::dynamic_pointer_cast<TabBarButton>(item->buttonView_.lock());
        if (!button) {
            button = create<TabBarButton>();
            std::weak_ptr<TabBarItem> weakItem = item;
            std::weak_ptr<TabBar> weakBar = self;
            button->addTarget(
                [weakItem, weakBar](Control&) {
                    // Both ends are weak, so both must still exist before the tap is passed on.
                    auto bar = weakBar.lock();
                    auto it = weakItem.lock();
                    if (bar && it) {
                        bar->itemTapped(it);
                    }
                },
                ControlEvent::touchUpInside);
            item->buttonView_ = button;
        }
        button->show(*item, item == selected, tint, selectedTint_, selectionIndicator_);
        // Rounded down to whole points to keep edges sharp: three tabs in 320 start at 0, 106 and
        // 213, each 106 wide.
        button->setFrame(Rect::make(std::floor(w * static_cast<double>(i)), 0, std::floor(w), b.height()));
        if (button->superview().get() != this) {
            addSubview(button);
        }
        shown.push_back(button);
    }
    BarLayout::retire(*this, itemViews_, shown);
}

Size TabBar::sizeThatFits(const Size& size) const
{
    return {size.width, TabBarHeight};
}

std::string TabBar::describe() const
{
    return View::describe() + fw::format(" items=%zu", items_.size());
}

} // namespace fw::ui
