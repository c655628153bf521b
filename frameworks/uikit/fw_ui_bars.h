// Bars and their items: bar button items (titled, with an image, a custom
// view or one of the system's), the navigation items a controller shows in
// a navigation bar, tab-bar items, and the navigation bar, tool bar and tab
// bar as views. Each bar builds one button view per item it shows, so a
// finger (and the driver) reaches an item through hit testing like any other
// control. Main thread only: a call from another thread is logged and
// refused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_text.h"
#include "fw_ui_view.h"

namespace fw::ui {

class NavigationBar;
class TabBar;
class Toolbar;

// The platform's numbers.
enum class BarButtonSystemItem {
    done = 0,
    cancel = 1,
    add = 4,
    flexibleSpace = 5,
    fixedSpace = 6,
    action = 9,
    trash = 16,
};

enum class BarButtonItemStyle { plain = 0, bordered = 1, done = 2 };

enum class BarStyle { defaultStyle = 0, black = 1, blackTranslucent = 2 };

// Which bar height a background image is for.
enum class BarMetrics { defaultMetrics = 0, landscapePhone = 1 };

inline constexpr double NavigationBarHeight = 44;
inline constexpr double ToolbarHeight = 44;
inline constexpr double TabBarHeight = 49;
inline constexpr double StatusBarHeight = 20;

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem& sender)>;

    BarButtonItem() = default;
    BarButtonItem(const BarButtonItem&) = delete;
    BarButtonItem& operator=(const BarButtonItem&) = delete;

    static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, BarButtonItemStyle style,
                                                    Action action = nullptr);
    static std::shared_ptr<BarButtonItem> withImage(const Image& image, BarButtonItemStyle style,
                                                    Action action = nullptr);
    // The system's own look and title (spaces show nothing).
    static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item, Action action = nullptr);
    // The view is shown as it is; a control in it sends its own actions.
    static std::shared_ptr<BarButtonItem> withCustomView(const std::shared_ptr<View>& view);

    // The action lives as long as the item.
    void setAction(Action action);
    // The item holds the owner weakly: once the owner is gone a tap does
    // nothing. The block gets the owner and the item.
    template <class T, class F>
    void setTarget(const std::shared_ptr<T>& owner, F block)
    {
        if (!owner) {
            return;
        }
        setTargetFor(std::weak_ptr<const void>(owner), [block = std::move(block)](const void* o, BarButtonItem& item) {
            block(*const_cast<T*>(static_cast<const T*>(o)), item);
        });
    }
    // What a tap does: the action, or the target's block while its owner
    // lives. Nothing for a disabled item.
    void sendAction();

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& title);
    const std::optional<Image>& image() const { return image_; }
    void setImage(const std::optional<Image>& image);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style);
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isSpace() const;
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(const std::shared_ptr<View>& view);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    // 0: as wide as the content (a fixed space's own width otherwise).
    double width() const { return width_; }
    void setWidth(double width);
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(const std::optional<Color>& color);
    void setTitleTextAttributes(const TextAttributes& attributes, ControlState state);
    std::optional<TextAttributes> titleTextAttributes(ControlState state) const;

    // The view that shows the item in the bar it is in (the custom view for
    // a custom item); none while it is in no bar, or for a space.
    std::shared_ptr<View> buttonView() const { return buttonView_.lock(); }

private:
    friend class NavigationBar;
    friend class Toolbar;
    friend struct BarLayout;
    void setTargetFor(std::weak_ptr<const void> owner, std::function<void(const void*, BarButtonItem&)> block);
    void changed();

    std::optional<std::string> title_;
    std::optional<Image> image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::plain;
    std::optional<BarButtonSystemItem> systemItem_;
    std::shared_ptr<View> customView_;
    bool enabled_ = true;
    int64_t tag_ = 0;
    double width_ = 0;
    std::optional<Color> tintColor_;
    std::map<ControlState, TextAttributes> titleAttributes_;
    Action action_;
    bool hasOwner_ = false;
    std::weak_ptr<const void> owner_;
    std::function<void(const void*, BarButtonItem&)> ownedBlock_;
    std::weak_ptr<View> buttonView_;
    std::weak_ptr<View> bar_; // the bar showing it, told of changes
};

// What a controller shows in the navigation bar while it is on top.
class NavigationItem : public std::enable_shared_from_this<NavigationItem> {
public:
    NavigationItem() = default;
    NavigationItem(const NavigationItem&) = delete;
    NavigationItem& operator=(const NavigationItem&) = delete;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& title);
    // Shown in place of the title when set.
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(const std::shared_ptr<View>& view);

    // Left items stand from the left edge inwards, right items from the
    // right edge inwards (the first is outermost).
    const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
    const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setLeftBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated = false);
    void setRightBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated = false);
    void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);

    // What the back button shows while the next controller is on top; none:
    // this item's title (else "Back").
    const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(const std::shared_ptr<BarButtonItem>& item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides, bool animated = false);

private:
    friend class NavigationBar;
    void changed();

    std::optional<std::string> title_;
    std::shared_ptr<View> titleView_;
    std::vector<std::shared_ptr<BarButtonItem>> left_;
    std::vector<std::shared_ptr<BarButtonItem>> right_;
    std::shared_ptr<BarButtonItem> back_;
    bool hidesBack_ = false;
    std::weak_ptr<NavigationBar> bar_;
};

class TabBarItem : public std::enable_shared_from_this<TabBarItem> {
public:
    TabBarItem() = default;
    TabBarItem(const TabBarItem&) = delete;
    TabBarItem& operator=(const TabBarItem&) = delete;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(const std::optional<std::string>& title);
    const std::optional<Image>& image() const { return image_; }
    void setImage(const std::optional<Image>& image);
    // Shown while the tab is selected; none: the image.
    const std::optional<Image>& selectedImage() const { return selectedImage_; }
    void setSelectedImage(const std::optional<Image>& image);
    // A short text in a badge at the item's top right; none: no badge.
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(const std::optional<std::string>& value);
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void setTitleTextAttributes(const TextAttributes& attributes, ControlState state);
    std::optional<TextAttributes> titleTextAttributes(ControlState state) const;

    // The view showing the item in its tab bar; none while in none.
    std::shared_ptr<View> buttonView() const { return buttonView_.lock(); }

private:
    friend class TabBar;
    void changed();

    std::optional<std::string> title_;
    std::optional<Image> image_;
    std::optional<Image> selectedImage_;
    std::optional<std::string> badge_;
    int64_t tag_ = 0;
    bool enabled_ = true;
    std::map<ControlState, TextAttributes> titleAttributes_;
    std::weak_ptr<View> buttonView_;
    std::weak_ptr<TabBar> bar_;
};

// What the three bars share: style, colours and background images.
class BarView : public View {
public:
    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style);
    // The items' colour.
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(const std::optional<Color>& color);
    // The bar's own colour.
    const std::optional<Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(const std::optional<Color>& color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    void setBackgroundImage(const std::optional<Image>& image, BarMetrics metrics = BarMetrics::defaultMetrics);
    std::optional<Image> backgroundImage(BarMetrics metrics = BarMetrics::defaultMetrics) const;
    const std::optional<Image>& shadowImage() const { return shadowImage_; }
    void setShadowImage(const std::optional<Image>& image);

private:
    BarStyle barStyle_ = BarStyle::defaultStyle;
    std::optional<Color> tintColor_;
    std::optional<Color> barTintColor_;
    bool translucent_ = true;
    std::map<BarMetrics, Image> backgrounds_;
    std::optional<Image> shadowImage_;
};

// 44 pt high. Shows the top item: its title (or title view) in the middle,
// its left items from the left edge, its right items from the right edge,
// and, unless the item hides it or has left items, a back button for the
// item below it.
class NavigationBar : public BarView {
public:
    NavigationBar();

    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated = false);
    std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
    std::shared_ptr<NavigationItem> backItem() const;

    const TextAttributes& titleTextAttributes() const { return titleAttributes_; }
    void setTitleTextAttributes(const TextAttributes& attributes);

    // The back button shown now; none when there is none.
    std::shared_ptr<Button> backButton() const;
    // The label showing the top item's title (hidden under a title view).
    std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
    // Runs when a finger taps the back button (the navigation controller pops).
    void setBackAction(std::function<void()> action);

    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;
    std::string describe() const override;

private:
    friend class NavigationItem;
    std::vector<std::shared_ptr<NavigationItem>> items_;
    TextAttributes titleAttributes_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Button> backButton_;
    std::vector<std::shared_ptr<View>> itemViews_;
    std::function<void()> backAction_;
};

// 44 pt high. Items stand side by side from the left; the width left over
// is shared among the flexible spaces.
class Toolbar : public BarView {
public:
    Toolbar();

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);

    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;
    std::string describe() const override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> itemViews_;
};

class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    // A user's tap on an item's view.
    virtual void tabBarDidSelectItem(TabBar& /*bar*/, const std::shared_ptr<TabBarItem>& /*item*/) {}
};

// 49 pt high; the items share its width equally, each an image over its
// title with its badge at the top right.
class TabBar : public BarView {
public:
    TabBar();

    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool animated = false);
    std::shared_ptr<TabBarItem> selectedItem() const { return selected_.lock(); }
    // Tells no delegate.
    void setSelectedItem(const std::shared_ptr<TabBarItem>& item);
    void setDelegate(std::weak_ptr<TabBarDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::optional<Color>& selectedImageTintColor() const { return selectedTint_; }
    void setSelectedImageTintColor(const std::optional<Color>& color);
    const std::optional<Image>& selectionIndicatorImage() const { return selectionIndicator_; }
    void setSelectionIndicatorImage(const std::optional<Image>& image);

    void layoutSubviews() override;
    Size sizeThatFits(const Size& size) const override;
    std::string describe() const override;

private:
    friend class TabBarItem;
    void itemTapped(const std::shared_ptr<TabBarItem>& item);

    std::vector<std::shared_ptr<TabBarItem>> items_;
    std::weak_ptr<TabBarItem> selected_;
    std::weak_ptr<TabBarDelegate> delegate_;
    std::optional<Color> selectedTint_;
    std::optional<Image> selectionIndicator_;
    std::vector<std::shared_ptr<View>> itemViews_;
};

} // namespace fw::ui
