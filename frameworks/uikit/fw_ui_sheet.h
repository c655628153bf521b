// Action sheets and popovers. On a phone a sheet is a panel of buttons that
// rises from the bottom over a dimmed screen; on a tablet it shows in a
// popover at its anchor, without its cancel button (a tap outside cancels
// it). A popover holds a controller's view in a panel that points at a
// rectangle or a bar item; on a phone it is refused unless the program
// allows it. Sheets and popovers have no queue: two shown at once are both
// on screen and both listed. The model changes at once; the did-present and
// did-dismiss calls come when the platform clock passes the 0.3 s the
// transition takes (at once when not animated). Main thread only: a call
// from another thread is logged and refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"

namespace fw::ui {

class ActionSheet;
class PopoverController;

// Above the application's windows, below the status bar and alerts.
inline constexpr double WindowLevelSheet = 500;
// The transition of a sheet, in or out.
inline constexpr double kSheetTransitionSeconds = 0.3;

// Every method optional. optionalMethods() says which the delegate answers
// where the platform asks only a delegate that does.
class ActionSheetDelegate {
public:
    static constexpr uint32_t kActionSheetCancel = 1u << 0;

    virtual ~ActionSheetDelegate() = default;
    virtual uint32_t optionalMethods() const { return 0; }
    // A button was tapped; the dismissal with its index follows.
    virtual void clickedButtonAtIndex(ActionSheet&, int64_t /*buttonIndex*/) {}
    virtual void willPresentActionSheet(ActionSheet&) {}
    virtual void didPresentActionSheet(ActionSheet&) {}
    virtual void willDismissWithButtonIndex(ActionSheet&, int64_t /*buttonIndex*/) {}
    virtual void didDismissWithButtonIndex(ActionSheet&, int64_t /*buttonIndex*/) {}
    // The sheet is cancelled (a tap outside its popover). A delegate that
    // does not declare it hears a click of the cancel button instead; the
    // dismissal with the cancel index follows either way.
    virtual void actionSheetCancel(ActionSheet&) {}
};

class ActionSheet : public std::enable_shared_from_this<ActionSheet> {
public:
    // Called after each layout of a shown sheet with the button views it
    // shows (index order; a tablet's hidden cancel button is not among
    // them). It runs on every pass, so what it does must be idempotent.
    using LayoutHook = std::function<void(ActionSheet&, const std::vector<std::shared_ptr<Button>>&)>;

    // The destructive button (when given) is button 0, the others follow,
    // the cancel button (when given) comes last. Made with
    // std::make_shared (showing needs the shared owner).
    ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles);
    ActionSheet(const ActionSheet&) = delete;
    ActionSheet& operator=(const ActionSheet&) = delete;
    ~ActionSheet();

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate);
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag);

    // The new button's index; -1 when refused.
    int64_t addButtonWithTitle(const std::string& title);
    int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
    // None out of range.
    std::optional<std::string> buttonTitleAtIndex(int64_t index) const;
    // -1 for none; an index out of range is refused (logged).
    int64_t cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int64_t index);
    int64_t destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int64_t index);
    // The first button that is neither cancel nor destructive; -1 if none.
    int64_t firstOtherButtonIndex() const;

    // Phone: from the bottom of the screen. Tablet: in a popover, centred in
    // the view (showInView), pointing at the rectangle (in the view's
    // coordinates), the bar item's view, or the bar.
    void showInView(const std::shared_ptr<View>& view);
    void showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated);
    void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
    void showFromToolbar(const std::shared_ptr<Toolbar>& toolbar);
    void showFromTabBar(const std::shared_ptr<TabBar>& tabBar);
    // Will-dismiss at once, did-dismiss once the sheet is gone; no click.
    // Nothing for a sheet not shown (each dismissal is told once).
    void dismissWithClickedButtonIndex(int64_t buttonIndex, bool animated);
    bool isVisible() const { return phase_ == Phase::presenting || phase_ == Phase::visible; }
    // Whether the sheet shows (or last showed) in a popover.
    bool isInPopover() const { return popover_ != nullptr; }

    // The view holding the title and the buttons while shown.
    std::shared_ptr<View> panel() const;
    // The button view for the index while shown; none for the cancel button
    // in a popover, and out of range.
    std::shared_ptr<Button> buttonViewAtIndex(int64_t index) const;
    // The button views shown, in index order.
    std::vector<std::shared_ptr<Button>> buttonViews() const;

    // Process-wide; none: no hook.
    static void setLayoutHook(LayoutHook hook);
    static LayoutHook layoutHook();

private:
    enum class Phase { idle, presenting, visible, dismissing };
    class Panel;
    class PopoverListener;
    friend class Panel;
    friend class PopoverListener;
    friend class SheetRegistry;

    // Shows on a phone from the bottom, on a tablet in a popover at the
    // anchor (in the view's coordinates; none: centred, no arrow).
    void show(const char* what, const std::shared_ptr<View>& view, std::optional<Rect> anchor, unsigned arrows,
              bool animated);
    // Refused (logged) off the main thread or out of range.
    bool setButtonIndex(const char* what, int64_t index, int64_t& slot);
    void buttonTapped(int64_t index);
    void cancelFromOutside();
    void finishDismissal(int64_t index, uint64_t generation);
    void buildButtons(bool withCancel);

    std::string title_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
    int64_t tag_ = 0;
    std::vector<std::string> buttons_;
    int64_t cancelIndex_ = -1;
    int64_t destructiveIndex_ = -1;
    Phase phase_ = Phase::idle;
    uint64_t generation_ = 0;
    std::shared_ptr<Window> window_;                   // phone
    std::shared_ptr<PopoverController> popover_;       // tablet
    std::shared_ptr<PopoverListener> popoverListener_; // tablet
    std::shared_ptr<Panel> panel_;
    std::vector<std::shared_ptr<Button>> buttonViews_; // by index; none where not shown
    std::shared_ptr<void> presentTimer_;
};

// The sheets on screen, in the order they appeared.
class SheetRegistry {
public:
    static SheetRegistry& shared();
    std::vector<std::shared_ptr<ActionSheet>> visibleSheets() const { return sheets_; }
    // Also drops the layout hook, the popovers on screen and the phone flag.
    void resetForTesting();

private:
    friend class ActionSheet;
    void add(const std::shared_ptr<ActionSheet>& sheet);
    void remove(const ActionSheet* sheet);

    std::vector<std::shared_ptr<ActionSheet>> sheets_;
};

// As the platform numbers them; combined with |.
enum PopoverArrowDirection : unsigned {
    PopoverArrowUp = 1u << 0,
    PopoverArrowDown = 1u << 1,
    PopoverArrowLeft = 1u << 2,
    PopoverArrowRight = 1u << 3,
    PopoverArrowAny = 0xfu,
    PopoverArrowUnknown = 0xffffffffu,
};

// Every method optional.
class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    // Asked for a tap outside the popover; false keeps it.
    virtual bool popoverControllerShouldDismissPopover(PopoverController&) { return true; }
    // After a tap outside dismissed it (not after dismissPopoverAnimated).
    virtual void popoverControllerDidDismissPopover(PopoverController&) {}
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
public:
    // Made with std::make_shared. The popover keeps itself while shown.
    explicit PopoverController(std::shared_ptr<ViewController> content);
    PopoverController(const PopoverController&) = delete;
    PopoverController& operator=(const PopoverController&) = delete;
    ~PopoverController();

    const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
    Size popoverContentSize() const { return contentSize_; }
    void setPopoverContentSize(const Size& size);
    std::shared_ptr<PopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate);

    // Points at the rectangle (in the view's coordinates) from the first
    // permitted side with room; refused (logged) on a phone unless allowed,
    // or while shown. True when shown.
    bool presentFromRect(const Rect& rect, const std::shared_ptr<View>& view, unsigned arrowDirections, bool animated);
    // At the item's view in its bar; refused for an item in no bar.
    bool presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrowDirections, bool animated);
    void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return window_ != nullptr; }
    // The side the arrow is on while shown (PopoverArrowUnknown when none).
    unsigned popoverArrowDirection() const { return arrow_; }
    // The panel holding the content, in screen coordinates while shown.
    std::shared_ptr<View> panel() const { return panel_; }
    // The full-screen view behind the panel that takes a tap outside.
    std::shared_ptr<View> backdrop() const;

    // Process-wide, off by default: a popover on a phone is refused.
    static void setAllowedOnPhone(bool allowed);
    static bool allowedOnPhone();
    // The popovers on screen, in the order they appeared.
    static std::vector<std::shared_ptr<PopoverController>> visiblePopovers();

private:
    class Backdrop;
    friend class ActionSheet;
    friend class Backdrop;
    friend class SheetRegistry;

    // Without the phone check (sheets use it on tablets only); anchor in
    // screen coordinates, none: centred without an arrow.
    bool present(std::optional<Rect> anchorOnScreen, unsigned arrows);
    void tappedOutside();
    void takeDown();

    std::shared_ptr<ViewController> content_;
    Size contentSize_{320, 480};
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<View> panel_;
    unsigned arrow_ = PopoverArrowUnknown;
};

} // namespace fw::ui
