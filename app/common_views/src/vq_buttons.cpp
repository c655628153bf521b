/*
 * Draws buttons and bars from named images, and adds free functions that restyle framework
 * controls. The sliced buttons keep a left, middle and right image name for each look; their
 * setters replace the names they are given, and drawRect picks the set for the current state and
 * puts a built-in name wherever a slot is still empty. State changes reach the screen through
 * overridden setters that call the base class first and then ask for a redraw. The rest works on
 * framework objects directly: layer shadows, stretchable backgrounds, the sliding of a tab bar,
 * and a layout hook that recolours action sheets and narrows their Cancel button.
 */
#include "vq_buttons.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common_views_support.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_sheet.h"
#include "shell_functions.h"

using namespace fw::ui;
using common_views::drawNamedImage;
using common_views::drawThreeSlices;

namespace {

// Width of the left and right end pieces; the middle piece takes what is left. VQFeedbackButton
// drawing 100 wide gets 15, 70 and 15.
constexpr double kCap = 15;

// Channels run from 0 to 255 and alpha from 0 to 1. Dividing by 255.0 keeps the fraction; an
// integer division would turn 180 / 255 into 0.
Color rgb(int r, int g, int b, double a = 1)
{
    return Color::colorWithRed(r / 255.0, g / 255.0, b / 255.0, a);
}

// Returns a reference to one of its arguments. Callers pass literals, whose temporary strings live
// until the end of the full expression, so the result has to be used inside the same call and not
// be kept.
const std::string& orDefault(const std::string& set, const std::string& builtIn)
{
    return set.empty() ? builtIn : set;
}

// Each given (non-empty) name replaces the stored one.
void storeGiven(std::string& left, std::string& middle, std::string& right, const std::string& newLeft,
                const std::string& newMiddle, const std::string& newRight)
{
    // The pairs hold pointers, so the assignment writes to the caller's own strings. Given "a", ""
    // and "c", the left and right slots change and the middle keeps its name; an empty name
    // therefore cannot bring a slot back to its built-in image.
    for (auto [slot, name] :
         {std::pair{&left, &newLeft}, std::pair{&middle, &newMiddle}, std::pair{&right, &newRight}}) {
        if (!name->empty()) {
            *slot = *name;
        }
    }
}

} // namespace

// ---- back and feedback buttons ------------------------------------------------------

std::shared_ptr<VQBackButton> VQBackButton::initWithTitle(const std::optional<std::string>& title)
{
    auto button = create<VQBackButton>();
    double width = 65;
    // Ten points for each UTF-16 unit, kept between 65 and 100: 4 units give 40 and so 65, 8 give
    // 80, 12 give 120 and so 100. Without a title the width stays 65.
    if (title) {
        const double perCharacter = 10.0 * static_cast<double>(fw::utf16Length(*title));
        width = std::clamp(perCharacter, 65.0, 100.0);
    }
    button->setFrame(Rect::make(0, 0, width, 30));
    button->setTitle(title, ControlState::normal);
    button->titleLabel()->setFont(Font::systemFont(14));
    // The second inset is the left one; it shifts the title away from the left end piece.
    button->setTitleEdgeInsets(EdgeInsets{0, 10, 0, 0});
    return button;
}

std::shared_ptr<VQBackButton> VQBackButton::initWithWidth(int64_t width)
{
    // The width is taken as given, without the 65 to 100 limits that initWithTitle applies, and no
    // title, font or inset is set.
    return initWithFrame(Rect::make(0, 0, static_cast<double>(width), 30));
}

std::shared_ptr<VQBackButton> VQBackButton::initWithFrame(const Rect& frame)
{
    auto button = create<VQBackButton>();
    button->setFrame(frame);
    return button;
}

void VQBackButton::drawRect(const Rect& rect)
{
    const double w = rect.width();
    // The three pieces meet edge to edge: 23 on the left, 10 on the right and w - 33 between them.
    // The narrowest titled button, 65 wide, has a middle of 32. The split needs a width above 33
    // to leave any middle.
    drawNamedImage("MVP_default_back_btn_L", Rect::make(0, 0, 23, 30));
    drawNamedImage("MVP_default_back_btn_m", Rect::make(23, 0, w - 33, 30));
    drawNamedImage("MVP_default_back_btn_R", Rect::make(w - 10, 0, 10, 30));
}

void VQFeedbackButton::drawRect(const Rect& rect)
{
    // The left cap takes the frame's height, the others the pass's.
    const double w = rect.width();
    const double h = rect.height();
    drawNamedImage("iPhone_bkg_account_0", Rect::make(0, 0, kCap, frame().height()));
    drawNamedImage("iPhone_bkg_account_1", Rect::make(kCap, 0, w - 2 * kCap, h));
    drawNamedImage("iPhone_bkg_account_2", Rect::make(w - kCap, 0, kCap, h));
}

// ---- slice buttons ----------------------------------------------------------------------

void VQLButton::setNormalImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImageNormal, middleImageNormal, rightImageNormal, left, middle, right);
}

void VQLButton::setHighLightImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImageHighLight, middleImageHighLight, rightImageHighLight, left, middle, right);
}

void VQLButton::setSelectImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImageSelect, middleImageSelect, rightImageSelect, left, middle, right);
}

void VQLButton::setHighlighted(bool highlighted)
{
    // The base class must store the flag first, because drawRect reads it through isHighlighted to
    // choose the images, and the redraw is what makes the new choice visible.
    Button::setHighlighted(highlighted);
    setNeedsDisplay();
}

void VQLButton::drawRect(const Rect& rect)
{
    // Highlighted is tested before selected, so a selected button that is being pressed shows the
    // pressed images and returns to the selected ones afterwards.
    if (isHighlighted()) {
        drawThreeSlices(orDefault(leftImageHighLight, "iPhone_btn_signIn_press_0"),
                        orDefault(middleImageHighLight, "iPhone_btn_signIn_press_1"),
                        orDefault(rightImageHighLight, "iPhone_btn_signIn_press_2"), rect, kCap);
    } else if (isSelected()) {
        drawThreeSlices(orDefault(leftImageSelect, "iPhone_btn_signIn_off_0"),
                        orDefault(middleImageSelect, "iPhone_btn_signIn_off_1"),
                        orDefault(rightImageSelect, "iPhone_btn_signIn_off_2"), rect, kCap);
    } else {
        drawThreeSlices(orDefault(leftImageNormal, "iPhone_btn_signIn_on_0"),
                        orDefault(middleImageNormal, "iPhone_btn_signIn_on_1"),
                        orDefault(rightImageNormal, "iPhone_btn_signIn_on_2"), rect, kCap);
    }
}

// The off set is drawn while the button is disabled, the press set while a touch is held inside
// it, and the on set otherwise. Storing names does not ask for a redraw, so new ones appear with
// the next drawing pass.
void VQButton::setOffImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImageOff, middleImageOff, rightImageOff, left, middle, right);
}

void VQButton::setOnImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImageOn, middleImageOn, rightImageOn, left, middle, right);
}

void VQButton::setPressImage(const std::string& left, const std::string& middle, const std::string& right)
{
    storeGiven(leftImagePress, middleImagePress, rightImagePress, left, middle, right);
}

// Channels run from 0 to 255 and alpha from 0 to 1. The values are only stored here: they reach
// the title when applyTitleLook next runs on a disabled button, as it does from setEnabled or a
// drawing pass.
void VQButton::customDisableTitleRGB(int64_t r, int64_t g, int64_t b, double a)
{
    isCustom_disable = true;
    red = r;
    green = g;
    bule = b;
    alpha = a;
}

// The shadow has its own flag and values, so the title and its shadow can be customised
// independently of each other.
void VQButton::customDisableTitleShadowRGB(int64_t r, int64_t g, int64_t b, double a)
{
    isCustomShadow_disable = true;
    sRed = r;
    sGreen = g;
    sBule = b;
    sAlpha = a;
}

// Writes the colour of the disabled state alone. Without a custom one it is the same light grey,
// 245, that applyTitleLook gives an enabled title.
void VQButton::setTitleRGBDisabled()
{
    setTitleColor(isCustom_disable ? rgb(static_cast<int>(red), static_cast<int>(green), static_cast<int>(bule), alpha)
                                   : rgb(245, 245, 245),
                  ControlState::disabled);
}

void VQButton::setTitleShadowRGBDisabled()
{
    setTitleShadowColor(isCustomShadow_disable
                            ? rgb(static_cast<int>(sRed), static_cast<int>(sGreen), static_cast<int>(sBule), sAlpha)
                            : rgb(115, 135, 30),
                        ControlState::disabled);
}

void VQButton::setHighlighted(bool highlighted)
{
    Button::setHighlighted(highlighted);
    // Comes after the base call, since the colours depend on the button's state, and before the
    // redraw, so the title changes together with the images.
    applyTitleLook();
    setNeedsDisplay();
}

// Both conditions must hold: a touch that is still tracked but has been dragged outside does not
// count as pressed. drawRect and applyTitleLook both ask here, which keeps images and title
// colours in agreement.
bool VQButton::pressedInside() const
{
    return isTracking() && isTouchInside();
}

// Title and shadow colours are stored per control state, but the label has a single shadow offset.
// That offset must be set again on each change: 1 downwards when disabled, 2 upwards when enabled.
void VQButton::applyTitleLook()
{
    if (!isEnabled()) {
        setTitleRGBDisabled();
        setTitleShadowRGBDisabled();
        titleLabel()->setShadowOffset({0, 1});
        return;
    }
    // The same title colour is written for either state; only the shadow colour differs between
    // pressed and not pressed.
    const ControlState state = pressedInside() ? ControlState::highlighted : ControlState::normal;
    setTitleColor(rgb(245, 245, 245), state);
    setTitleShadowColor(pressedInside() ? rgb(35, 55, 10) : rgb(45, 65, 52), state);
    titleLabel()->setShadowOffset({0, -2});
}

void VQButton::setEnabled(bool enabled)
{
    // The base call has to come first, because applyTitleLook decides by isEnabled.
    Button::setEnabled(enabled);
    // The title shows the colours of the new state at once, before the
    // next drawing pass sets them again.
    applyTitleLook();
    setNeedsDisplay();
}

void VQButton::drawRect(const Rect& rect)
{
    // Disabled is tested first and so wins over a touch that is still being tracked.
    if (!isEnabled()) {
        drawThreeSlices(orDefault(leftImageOff, "btn_signIn_off_0"), orDefault(middleImageOff, "btn_signIn_off_1"),
                        orDefault(rightImageOff, "btn_signIn_off_2"), rect, kCap);
    } else if (pressedInside()) {
        drawThreeSlices(orDefault(leftImagePress, "btn_signIn_press_0"),
                        orDefault(middleImagePress, "btn_signIn_press_1"),
                        orDefault(rightImagePress, "btn_signIn_press_2"), rect, kCap);
    } else {
        drawThreeSlices(orDefault(leftImageOn, "btn_signIn_on_0"), orDefault(middleImageOn, "btn_signIn_on_1"),
                        orDefault(rightImageOn, "btn_signIn_on_2"), rect, kCap);
    }
    // Running in the drawing pass as well lets the title catch up with changes that did not go
    // through setHighlighted or setEnabled, such as a custom disabled colour stored while the
    // button was already disabled.
    applyTitleLook();
}

// ---- underline and icon buttons ---------------------------------------------------------

void UIUnderlineButton::drawRect(const Rect& rect)
{
    fw::cg::Context* ctx = currentContext();
    if (!ctx) {
        return;
    }
    // Saving and restoring the state keeps the stroke colour and line width from affecting
    // whatever is drawn next in the same context.
    ctx->saveGState();
    ctx->setStrokeColor(rgb(180, 180, 180));
    ctx->setLineWidth(2);
    ctx->beginPath();
    // The stroke is centred on the bottom edge, so of its 2 points of thickness one lies inside
    // the rect and one below it.
    ctx->moveTo(0, rect.height());
    ctx->lineTo(rect.width(), rect.height());
    ctx->strokePath();
    ctx->restoreGState();
}

// Stores names and caption but sets no frame, so the caller has to size the button. An empty
// caption is allowed and is skipped when drawing.
std::shared_ptr<VQLIconButton> VQLIconButton::initWithIcon(const std::string& iconName, const std::string& pressName,
                                                           const std::string& caption)
{
    auto button = create<VQLIconButton>();
    button->icon = iconName;
    button->pressIcon = pressName;
    button->text = caption;
    return button;
}

void VQLIconButton::setHighlighted(bool highlighted)
{
    Button::setHighlighted(highlighted);
    setNeedsDisplay();
}

void VQLIconButton::drawRect(const Rect& rect)
{
    const bool pressed = state() == ControlState::highlighted;
    std::string background = pressed ? "iPhone_bn_tab_p.png" : "iPhone_bn_tab_n.png";
    std::string iconName = pressed ? pressIcon : icon;
    // Comes last so that it overrides both choices above: a disabled button gets its own
    // background and the normal icon, whatever the pressed test gave.
    if (!isEnabled()) {
        background = "iPhone_bn_tab_f.png";
        iconName = icon;
    }
    const double w = rect.width();
    const double h = rect.height();
    drawNamedImage(background, Rect::make(0, 0, w, h));
    drawNamedImage("iPhone_separation.png", Rect::make(w - 2, 0, 2, h));
    // The icon is 30 by 30, centred across and raised 10 above the middle; the casts cut the
    // origin to whole points. At 75 by 60, x is 22.5 and becomes 22, and y is 15 - 10 = 5, so the
    // icon ends at 35.
    drawNamedImage(iconName,
                   Rect::make(static_cast<int64_t>((w - 30) / 2), static_cast<int64_t>((h - 30) / 2 - 10), 30, 30));
    if (!text.empty()) {
        if (fw::cg::Context* ctx = currentContext()) {
            const Font font = Font::fontWithName("Helvetica-Bold", 12);
            // One line as high as the font, ending 10 above the bottom. At a height of 60 it runs
            // from 38 to 50, just below the icon that ends at 35.
            ctx->drawText(text, font, Color::whiteColor(), Rect::make(0, h - font.pointSize - 10, w, font.pointSize),
                          fw::cg::TextAlignment::center, fw::cg::LineBreakMode::clip);
        }
    }
}

// ---- bars --------------------------------------------------------------------------------

void VQToolbar::didCreate()
{
    Toolbar::didCreate();
    // The bar's standard look paints over what drawRect draws: the same
    // image as its background keeps the standard one from showing.
    if (std::optional<Image> image = imageNamed("iPhone_bg_nav_P")) {
        setBackgroundImage(image->resizableImage(EdgeInsets{}, Image::ResizingMode::stretch));
    }
}

void VQToolbar::drawRect(const Rect&)
{
    // Uses the bar's whole frame and not the rect of the pass, so a partial redraw does not
    // squeeze the image into a smaller area.
    drawNamedImage("iPhone_bg_nav_P", Rect::make(0, 0, frame().width(), frame().height()));
}

void VQFloatingNavigationBar::didCreate()
{
    NavigationBar::didCreate();
    setBackgroundColor(Color::clearColor());
}

void ExtendedNavBarView::didMoveToWindow()
{
    std::shared_ptr<Layer> l = layer();
    // One device pixel expressed in points, 0.5 at a scale of 2. With a radius of 0 the shadow has
    // no blur and shows as a hairline along the bottom edge.
    l->setShadowOffset({0, 1.0 / Screen::main().scale()});
    l->setShadowRadius(0);
    l->setShadowColor(Color::blackColor());
    l->setShadowOpacity(0.25);
}

// ---- categories --------------------------------------------------------------------------

void setCornerRadiusStyle(Button& button)
{
    std::shared_ptr<Layer> l = button.layer();
    l->setCornerRadius(4);
    // The shadow lies outside the layer's bounds, so masking to them would cut it off.
    l->setMasksToBounds(false);
    l->setShadowColor(Color::blackColor());
    l->setShadowOpacity(0.4);
    l->setShadowRadius(1);
    l->setShadowOffset({0, 2});
}

std::optional<Image> getResizableImage(const std::optional<Image>& image)
{
    if (!image) {
        return std::nullopt;
    }
    // Half the size on each side turns the whole image into caps around its centre: a 40 by 30
    // image gets 15 at top and bottom and 20 at left and right. The corners keep their shape and
    // the centre is what stretches.
    const Size s = image->size();
    return image->resizableImage(EdgeInsets{s.height / 2, s.width / 2, s.height / 2, s.width / 2},
                                 Image::ResizingMode::stretch);
}

void setBackgroundResizable(Button& button)
{
    // Each of the three states is handled by itself, and one without a background image is left
    // alone.
    for (ControlState state : {ControlState::normal, ControlState::highlighted, ControlState::disabled}) {
        if (std::optional<Image> background = button.backgroundImageForState(state)) {
            button.setBackgroundImage(getResizableImage(background), state);
        }
    }
}

void setTabbarHidden(TabBarController& tabs, bool hidden)
{
    // Translucency follows the hidden flag and is set before the animated move begins. The
    // overload with three arguments does not touch it.
    tabs.tabBar()->setTranslucent(hidden);
    setTabbarHidden(tabs, hidden, true);
}

void setTabbarHidden(TabBarController& tabs, bool hidden, bool animated)
{
    std::shared_ptr<TabBar> bar = tabs.tabBar();
    const Rect screen = Screen::main().bounds();
    // y is the new top edge of the bar. On a screen 568 high with a bar of 49, hiding puts it at
    // 568, just past the bottom, and showing puts it at 519.
    double y = screen.height();
    const float version = VQLGetAppDelegate()->osVersion();
    std::shared_ptr<Application> app = Application::sharedApplication();
    // Below version 8.0 bounds of 320 by 480 stay so in landscape, where the bottom edge is at
    // 320. Without an application object the height is used.
    if (app && isLandscape(app->statusBarOrientation()) && version < 8.0f) {
        // Bounds that do not turn with the screen.
        y = screen.width();
    }
    const double barHeight = bar->frame().height();
    if (!hidden) {
        y -= barHeight;
    }
    std::shared_ptr<View> content = tabs.selectedViewController() ? tabs.selectedViewController()->view() : nullptr;
    std::shared_ptr<View> root = tabs.view();
    const bool modernBars = VQLIsSystem7OrLater();
    // The animation block captures locals by reference and so relies on being run before this
    // function returns. The completion may run later, which is why it copies the flag and holds
    // the views weakly.
    View::animate(
        animated ? 0.2 : 0.0,
        [&] {
            if (modernBars) {
                Rect f = bar->frame();
                bar->setFrame(Rect::make(f.minX(), y, f.width(), f.height()));
                if (content) {
                    // The height changes relative to its present value: with a bar of 49, content
                    // 519 high becomes 568 on hiding and 519 again on showing. Calls therefore
                    // have to alternate between hiding and showing for the sizes to stay right.
                    Rect c = content->frame();
                    content->setFrame(
                        Rect::make(c.minX(), c.minY(), c.width(), c.height() + (hidden ? barHeight : -barHeight)));
                }
                return;
            }
            // Here each subview other than the bar gets y as its height, so one that starts at 0
            // ends exactly where the bar begins. The value is absolute, so repeating a call gives
            // the same frames.
            for (const std::shared_ptr<View>& view : root->subviews()) {
                Rect f = view->frame();
                if (view == bar) {
                    view->setFrame(Rect::make(f.minX(), y, f.width(), f.height()));
                } else {
                    view->setFrame(Rect::make(f.minX(), f.minY(), f.width(), y));
                }
            }
        },
        [weak = std::weak_ptr<TabBar>(bar), root = std::weak_ptr<View>(root), hidden](bool) {
            if (std::shared_ptr<TabBar> b = weak.lock()) {
                // The flag changes after the move, so a bar being hidden stays visible while it
                // slides out.
                b->setHidden(hidden);
            }
            // The tab bar controller sizes its child by the bar's flag:
            // a layout pass it made while the bar moved (a tool bar shown
            // in the same step, say) left the child the size the bar had
            // before, so it lays out again by the flag now set.
            if (std::shared_ptr<View> container = root.lock()) {
                container->setNeedsLayout();
            }
        });
}

namespace {

// The frame a Cancel button had before the restyling narrowed it, and the
// narrowed one it was given, so a pass that finds the narrowed frame
// narrows the kept one again rather than the narrowed.
struct NarrowedFrame {
    // Weak, so the map does not keep a closed sheet's button alive and can tell when its entry is
    // out of date.
    std::weak_ptr<Button> button;
    Rect unnarrowed;
    Rect narrowed;
};

std::map<const Button*, NarrowedFrame>& narrowedFrames()
{
    // Allocated once and never deleted, so no destructor runs for it at program exit.
    static auto* frames = new std::map<const Button*, NarrowedFrame>;
    return *frames;
}

void restyleSheet(ActionSheet& sheet, const std::vector<std::shared_ptr<Button>>& buttons)
{
    auto& frames = narrowedFrames();
    // Must happen before any lookup: the map is keyed by address, and a new button may be given
    // the address of a destroyed one and would otherwise find that one's frames.
    std::erase_if(frames, [](const auto& entry) { return entry.second.button.expired(); });
    const std::string cancel = common_views::localized("STRING_CANCEL");
    const Color blue = rgb(47, 72, 117);
    // The destructive button keeps the sheet's red: it marks what a choice
    // would end or is already chosen (the cast chooser's current target).
    const std::shared_ptr<Button> destructive =
        sheet.destructiveButtonIndex() >= 0 ? sheet.buttonViewAtIndex(sheet.destructiveButtonIndex()) : nullptr;
    for (const std::shared_ptr<Button>& button : buttons) {
        if (!button || button == destructive) {
            continue;
        }
        // Cancel is recognised by its translated title, not by an index. Other buttons get the
        // blue title and keep their background and frame.
        if (button->titleForState(ControlState::normal).value_or("") != cancel) {
            button->setTitleColor(blue, ControlState::normal);
            continue;
        }
        button->setBackgroundColor(rgb(47, 72, 117, 0.85));
        button->setTitleColor(Color::whiteColor(), ControlState::normal);
        Rect unnarrowed = button->frame();
        auto kept = frames.find(button.get());
        // A button at x 0, 300 wide, becomes x 8, 284 wide. If the next pass finds it still at 8
        // and 284, the kept 0 and 300 are used and give the same result instead of 16 and 268. A
        // frame set anew by the sheet does not match and is taken as the unnarrowed one.
        if (kept != frames.end() && kept->second.narrowed == unnarrowed) {
            unnarrowed = kept->second.unnarrowed;
        }
        const Rect narrowed =
            Rect::make(unnarrowed.minX() + 8, unnarrowed.minY(), unnarrowed.width() - 16, unnarrowed.height());
        button->setFrame(narrowed);
        frames[button.get()] = {button, unnarrowed, narrowed};
    }
}

using SheetHook = void (*)(ActionSheet&, const std::vector<std::shared_ptr<Button>>&);

} // namespace

void installActionSheetColors()
{
    ActionSheet::LayoutHook current = ActionSheet::layoutHook();
    if (current) {
        // target returns a pointer only if the hook holds a plain function of this exact type, and
        // the address then tells whether it is ours. Repeated calls thus change nothing, while a
        // different hook is replaced and not called any more.
        if (const SheetHook* ours = current.target<SheetHook>(); ours && *ours == &restyleSheet) {
            return;
        }
    }
    ActionSheet::setLayoutHook(&restyleSheet);
}

void allowPopoversOnPhone()
{
    PopoverController::setAllowedOnPhone(true);
}
