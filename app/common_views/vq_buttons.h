// The application's own look for buttons and bars: buttons drawn from image
// slices per state (three slices with 15-point caps), the back button, an
// underlined text button and the tab-style icon button; an image toolbar, a
// transparent navigation bar and a view casting a bar's thin shadow; and the
// application-wide restyling of buttons, tab bars, action sheets and
// popovers. Images are the main bundle's, by name. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"

// "MVP_default_back_btn_L" | "_m" | "_R" at 23 | w - 33 | 10 wide, 30 high.
class VQBackButton : public fw::ui::Button {
public:
    // 10 points per character, 65 to 100 wide (65 without a title), 30 high;
    // system font 14, the title 10 points from the left.
    static std::shared_ptr<VQBackButton> initWithTitle(const std::optional<std::string>& title);
    static std::shared_ptr<VQBackButton> initWithWidth(int64_t width);
    static std::shared_ptr<VQBackButton> initWithFrame(const fw::ui::Rect& frame);
    void drawRect(const fw::ui::Rect& rect) override;
};

// "iPhone_bkg_account_0" | "_1" | "_2" in three slices.
class VQFeedbackButton : public fw::ui::Button {
public:
    void drawRect(const fw::ui::Rect& rect) override;
};

// Three slices by state, highlighted first, then selected, else normal; a
// name set by the owner wins over the built-in one.
class VQLButton : public fw::ui::Button {
public:
    std::string leftImageNormal, middleImageNormal, rightImageNormal;
    std::string leftImageHighLight, middleImageHighLight, rightImageHighLight;
    std::string leftImageSelect, middleImageSelect, rightImageSelect;

    // Each given (non-empty) name is stored; an empty one keeps the stored.
    void setNormalImage(const std::string& left, const std::string& middle, const std::string& right);
    void setHighLightImage(const std::string& left, const std::string& middle, const std::string& right);
    void setSelectImage(const std::string& left, const std::string& middle, const std::string& right);
    void setHighlighted(bool highlighted) override;
    void drawRect(const fw::ui::Rect& rect) override;
};

// Three slices by state (disabled, pressed, else on) with the title colours
// and shadows of each; a disabled title may take a colour of its own.
class VQButton : public fw::ui::Button {
public:
    std::string leftImageOff, middleImageOff, rightImageOff;
    std::string leftImageOn, middleImageOn, rightImageOn;
    std::string leftImagePress, middleImagePress, rightImagePress;
    bool isCustom_disable = false;
    int64_t red = 0, green = 0, bule = 0;
    double alpha = 1;
    bool isCustomShadow_disable = false;
    int64_t sRed = 0, sGreen = 0, sBule = 0;
    double sAlpha = 1;

    void setOffImage(const std::string& left, const std::string& middle, const std::string& right);
    void setOnImage(const std::string& left, const std::string& middle, const std::string& right);
    void setPressImage(const std::string& left, const std::string& middle, const std::string& right);
    // Components 0-255, alpha 0-1.
    void customDisableTitleRGB(int64_t r, int64_t g, int64_t b, double a);
    void customDisableTitleShadowRGB(int64_t r, int64_t g, int64_t b, double a);
    void setTitleRGBDisabled();
    void setTitleShadowRGBDisabled();
    void setHighlighted(bool highlighted) override;
    void setEnabled(bool enabled) override;
    void drawRect(const fw::ui::Rect& rect) override;

private:
    // Enabled and a finger down inside.
    bool pressedInside() const;
    // The title colour, shadow colour and shadow offset of the state.
    void applyTitleLook();
};

// The button's content with a 2-point grey line along its bottom edge.
class UIUnderlineButton : public fw::ui::Button {
public:
    void drawRect(const fw::ui::Rect& rect) override;
};

// A tab-style button: background by state, a separator at the right edge,
// the icon (30 by 30) centred above the caption.
class VQLIconButton : public fw::ui::Button {
public:
    static std::shared_ptr<VQLIconButton> initWithIcon(const std::string& icon, const std::string& pressIcon,
                                                       const std::string& text);
    std::string icon, pressIcon, text;
    void setHighlighted(bool highlighted) override;
    void drawRect(const fw::ui::Rect& rect) override;
};

// "iPhone_bg_nav_P" over the whole bar instead of the standard background.
class VQToolbar : public fw::ui::Toolbar {
public:
    void didCreate() override;
    void drawRect(const fw::ui::Rect& rect) override;
};

// Clear, drawing nothing: only the bar's items show.
class VQFloatingNavigationBar : public fw::ui::NavigationBar {
public:
    void didCreate() override;
    void drawRect(const fw::ui::Rect&) override {}
};

// Casts a navigation bar's one-pixel shadow once it goes onto a window.
class ExtendedNavBarView : public fw::ui::View {
public:
    void didMoveToWindow() override;
};

// ---- the application-wide restyling -------------------------------------------------

// Corner radius 4, unmasked, black shadow of opacity 0.4, radius 1, offset
// (0, 2).
void setCornerRadiusStyle(fw::ui::Button& button);
// The normal, highlighted and disabled background images made resizable.
void setBackgroundResizable(fw::ui::Button& button);
// Caps of half the height and half the width: only the centre stretches.
std::optional<fw::ui::Image> getResizableImage(const std::optional<fw::ui::Image>& image);

// The bar's translucency set to the flag, then slid out or in, animated.
void setTabbarHidden(fw::ui::TabBarController& tabs, bool hidden);
// Slides the tab bar off the bottom of the screen or back (0.2 s when
// animated, else at once); its hidden flag follows once the move ends,
// and the tab bar controller then lays its child out again, so the child
// keeps the space the bar left (a tool bar on the bottom edge).
void setTabbarHidden(fw::ui::TabBarController& tabs, bool hidden, bool animated);

// Every action sheet takes the application's colours: the Cancel button
// (the one titled with "STRING_CANCEL"'s text) white on dark blue with an
// 8-point margin each side, the others in blue. Installed once, however
// often it is called; each layout pass gives the same frames.
void installActionSheetColors();
// Popovers may be presented on phones too.
void allowPopoversOnPhone();
