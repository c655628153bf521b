#include <algorithm>

#include "fw_log.h"
#include "fw_ui_bars.h"

namespace fw::ui {

namespace {

// Sets a value the bar shows, on the main thread only, and lays it out again.
template <class V, class W>
bool setShown(const char* what, V& member, const W& value)
{
    if (!detail::onMainThread(what)) {
        return false;
    }
    member = value;
    return true;
}

} // namespace

// ---- BarButtonItem ----------------------------------------------------------

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style,
                                                        Action action)
{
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
        hasOwner_ = true;
        owner_ = std::move(owner);
        ownedBlock_ = std::move(block);
    }
}

void BarButtonItem::sendAction()
{
    if (!enabled_ || !detail::onMainThread("BarButtonItem::sendAction")) {
        return;
    }
    // Held for the call: the action may drop the item from its bar.
    std::shared_ptr<BarButtonItem> self = shared_from_this();
    if (hasOwner_) {
        if (auto owner = owner_.lock()) {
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
    if (setShown("NavigationItem::setBackBarButtonItem", back_, item)) {
        changed();
    }
}

void NavigationItem::setHidesBackButton(bool hides, bool /*animated*/)
{
    if (setShown("NavigationItem::setHidesBackButton", hidesBack_, hides)) {
        changed();
    }
}

void NavigationItem::changed()
{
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
    if (setShown("TabBarItem::setSelectedImage", selectedImage_, image)) {
        changed();
    }
}

void TabBarItem::setBadgeValue(const std::optional<std::string>& value)
{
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
    return backButton_ && backButton_->superview().get() == this ? backButton_ : nullptr;
}

void NavigationBar::setBackAction(std::function<void()> action)
{
    backAction_ = std::move(action);
}

void NavigationBar::layoutSubviews() {}

Size NavigationBar::sizeThatFits(const Size& size) const
{
    return {size.width, NavigationBarHeight};
}

std::string NavigationBar::describe() const
{
    return View::describe();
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

void Toolbar::layoutSubviews() {}

Size Toolbar::sizeThatFits(const Size& size) const
{
    return {size.width, ToolbarHeight};
}

std::string Toolbar::describe() const
{
    return View::describe();
}

// ---- TabBar -----------------------------------------------------------------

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
        setNeedsDisplay();
    }
}

void TabBar::itemTapped(const std::shared_ptr<TabBarItem>& item)
{
    if (auto delegate = delegate_.lock()) {
        delegate->tabBarDidSelectItem(*this, item);
    }
}

void TabBar::layoutSubviews() {}

Size TabBar::sizeThatFits(const Size& size) const
{
    return {size.width, TabBarHeight};
}

std::string TabBar::describe() const
{
    return View::describe();
}

} // namespace fw::ui
