/*
 * Checks what buttons, bars, the tab bar and action sheets draw or hold after a change of state.
 * For drawn looks, drawingOf redraws a view into a recording, and drawnImages turns the recorded
 * images back into names and rectangles that a test compares in drawing order. Other looks are
 * read straight from the view, its title colours or its layer. The tab bar and sheet tests also
 * depend on the manual clock: driver_ has to advance it before a move or a presentation counts as
 * ended.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common_views_fixture.h"
#include "fw_graphics.h"
#include "fw_ui_sheet.h"
#include "recording_app_shell_view.h"
#include "vq_buttons.h"

namespace common_views_test {
namespace {

using namespace fw::ui;
using Call = fw::cg::RecordingContext::Call;

// What a view draws: each named image and where it went.
std::vector<DrawnImage> drawingOf(View& view, const std::vector<std::string>& names)
{
    // Marking the view first forces a new recording, so a call made after a state change does not
    // hand back the earlier drawing. A view without a recording yields an empty list, which then
    // fails the name comparison instead of crashing.
    view.setNeedsDisplay();
    view.displayIfNeeded();
    return view.drawing() ? drawnImages(*view.drawing(), names) : std::vector<DrawnImage>{};
}

// Drops the rectangles but keeps the order, so comparing with a list of names also checks which
// image was drawn first.
std::vector<std::string> namesOf(const std::vector<DrawnImage>& drawn)
{
    std::vector<std::string> out;
    for (const auto& d : drawn) {
        out.push_back(d.name);
    }
    return out;
}

// The order matters: the tests compare whole lists, and the rectangles they check run from the
// left end to the right end in this order.
std::vector<std::string> slices(const std::string& prefix)
{
    return {prefix + "_0", prefix + "_1", prefix + "_2"};
}

// Adds an application shell to the common fixture. The shell is in place before a test body
// creates its first button.
class ButtonsTest : public CommonViewsTest {
protected:
    void SetUp() override
    {
        // The base class sets up the application environment first; the shell is given its version
        // before it is installed, so no reader meets another value.
        CommonViewsTest::SetUp();
        shell_->osVersion_ = 8.0f;
        AppViews::installAppShell(shell_);
    }
    std::shared_ptr<app_testing::RecordingAppShellView> shell_ = std::make_shared<app_testing::RecordingAppShellView>();
};

// The expected width is ten points a character, held between 65 and 100: "ab" would be 20 and
// becomes 65, eight characters give 80, and twelve would be 120 and become 100. No title at all
// gives the minimum.
TEST_F(ButtonsTest, TheBackButtonGrowsTenPointsACharacterBetween65And100)
{
    struct Case {
        std::optional<std::string> title;
        double width;
    };
    for (const Case& c : {Case{"ab", 65}, Case{"abcdefgh", 80}, Case{"abcdefghijkl", 100}, Case{std::nullopt, 65}}) {
        SCOPED_TRACE(c.title.value_or("(none)"));
        auto button = VQBackButton::initWithTitle(c.title);
        EXPECT_EQ(button->frame(), Rect::make(0, 0, c.width, 30));
        // Both sides are optionals, so a button made without a title must report none, not an
        // empty string.
        EXPECT_EQ(button->titleForState(ControlState::normal), c.title);
        EXPECT_EQ(button->titleLabel()->font(), Font::systemFont(14));
        EXPECT_EQ(button->titleEdgeInsets(), (EdgeInsets{0, 10, 0, 0}));
    }
    auto button = VQBackButton::initWithTitle(std::string("Albums"));
    const std::vector<std::string> names = {"MVP_default_back_btn_L", "MVP_default_back_btn_m",
                                            "MVP_default_back_btn_R"};
    // "Albums" has six characters, so 60 is raised to 65. The ends keep their widths of 23 and 10,
    // the middle takes the remaining 65 - 33 = 32, and the right end therefore starts at 23 + 32 =
    // 55.
    std::vector<DrawnImage> drawn = drawingOf(*button, names);
    ASSERT_EQ(namesOf(drawn), names);
    EXPECT_EQ(drawn[0].rect, Rect::make(0, 0, 23, 30));
    EXPECT_EQ(drawn[1].rect, Rect::make(23, 0, 65 - 33, 30));
    EXPECT_EQ(drawn[2].rect, Rect::make(55, 0, 10, 30));
    // A width given directly is used as it is, with no title to measure.
    EXPECT_EQ(VQBackButton::initWithWidth(90)->frame(), Rect::make(0, 0, 90, 30));
}

TEST_F(ButtonsTest, TheSliceButtonsDrawTheSlicesOfTheirState)
{
    // The candidates include the slices a button must not draw. A wrong choice then appears in the
    // failure under its own name, where an image outside this list would only read "?".
    std::vector<std::string> all;
    for (const char* p : {"iPhone_btn_signIn_press", "iPhone_btn_signIn_off", "iPhone_btn_signIn_on", "btn_signIn_off",
                          "btn_signIn_press", "btn_signIn_on", "iPhone_bkg_account"}) {
        for (const std::string& n : slices(p)) {
            all.push_back(n);
        }
    }
    all.push_back("ic_loading_01");
    struct Case {
        const char* what;
        bool highlighted, selected;
        std::vector<std::string> expected;
    };
    // Highlighting outranks selection: with both set the press slices are expected, and the off
    // slices appear for selection alone.
    for (const Case& c : {Case{"highlighted and selected", true, true, slices("iPhone_btn_signIn_press")},
                          Case{"selected", false, true, slices("iPhone_btn_signIn_off")},
                          Case{"normal", false, false, slices("iPhone_btn_signIn_on")}}) {
        SCOPED_TRACE(c.what);
        auto button = create<VQLButton>();
        button->setFrame(Rect::make(0, 0, 200, 44));
        button->setSelected(c.selected);
        button->setHighlighted(c.highlighted);
        // This has to come before drawingOf, which marks the view itself and would hide a missing
        // mark.
        EXPECT_TRUE(button->needsDisplay());
        std::vector<DrawnImage> drawn = drawingOf(*button, all);
        EXPECT_EQ(namesOf(drawn), c.expected);
        // Stops the test here if a slice is missing, because the lines below index the list. The
        // ends are 15 wide, so at a width of 200 the middle is 200 - 2 * 15 = 170 and the right
        // end starts at 185.
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_EQ(drawn[0].rect, Rect::make(0, 0, 15, 44));
        EXPECT_EQ(drawn[1].rect, Rect::make(15, 0, 170, 44));
        EXPECT_EQ(drawn[2].rect, Rect::make(185, 0, 15, 44));
    }
    auto custom = create<VQLButton>();
    custom->setFrame(Rect::make(0, 0, 100, 44));
    // An empty name leaves its slice alone. The first call replaces just the left slice, and the
    // second, with three empty names, must not bring the default back.
    custom->setNormalImage("ic_loading_01", "", "");
    custom->setNormalImage("", "", "");
    EXPECT_EQ(namesOf(drawingOf(*custom, all)),
              (std::vector<std::string>{"ic_loading_01", "iPhone_btn_signIn_on_1", "iPhone_btn_signIn_on_2"}));

    // This button picks its slices by whether it is enabled, from the set without the iPhone
    // prefix. Enabling it again must bring back the on slices, so the choice is made at each
    // drawing and not kept from the first.
    auto off = create<VQButton>();
    off->setFrame(Rect::make(0, 0, 100, 44));
    off->setEnabled(false);
    EXPECT_EQ(namesOf(drawingOf(*off, all)), slices("btn_signIn_off"));
    off->setEnabled(true);
    EXPECT_EQ(namesOf(drawingOf(*off, all)), slices("btn_signIn_on"));
    EXPECT_EQ(off->titleShadowColorForState(ControlState::normal),
              Color::colorWithRed(45 / 255.0, 65 / 255.0, 52 / 255.0, 1));

    // The button is neither selected nor highlighted here, and its slices come from a background
    // set of its own.
    auto feedback = create<VQFeedbackButton>();
    feedback->setFrame(Rect::make(0, 0, 300, 50));
    EXPECT_EQ(namesOf(drawingOf(*feedback, all)), slices("iPhone_bkg_account"));
}

// Runs once with colours set by the caller and once with the defaults. The setters take components
// from 0 to 255 and an alpha from 0 to 1, so (255, 0, 0, 0.5) has to come back as the colour (1,
// 0, 0, 0.5).
TEST_F(ButtonsTest, ADisabledButtonShowsItsOwnTitleColour)
{
    struct Case {
        bool custom;
        Color title, shadow;
    };
    const Color grey = Color::colorWithRed(245 / 255.0, 245 / 255.0, 245 / 255.0, 1);
    for (const Case& c : {Case{true, Color::colorWithRed(1, 0, 0, 0.5), Color::colorWithRed(0, 0, 1, 1)},
                          Case{false, grey, Color::colorWithRed(115 / 255.0, 135 / 255.0, 30 / 255.0, 1)}}) {
        SCOPED_TRACE(c.custom);
        auto button = create<VQButton>();
        button->setFrame(Rect::make(20, 100, 200, 44));
        button->setTitle(std::string("Sign in"), ControlState::normal);
        if (c.custom) {
            button->customDisableTitleRGB(255, 0, 0, 0.5);
            button->customDisableTitleShadowRGB(0, 0, 255, 1);
        }
        // currentTitleColor depends on the state, so the button is disabled before the colour is
        // read; the custom colours were already given while it was enabled.
        button->setEnabled(false);
        root_->view()->addSubview(button);
        driver_.settle();
        snapshot(c.custom ? "vqbutton_disabled_custom.png" : "vqbutton_disabled.png");
        EXPECT_EQ(button->currentTitleColor(), c.title);
        EXPECT_EQ(button->titleShadowColorForState(ControlState::disabled), c.shadow);
        EXPECT_EQ(button->titleLabel()->shadowOffset(), (Size{0, 1}));
        // Both cases use the same root view and the same frame; without this the second snapshot
        // would hold the first button as well.
        button->removeFromSuperview();
    }
}

TEST_F(ButtonsTest, TheIconButtonDrawsItsBackgroundSeparatorIconAndCaption)
{
    const std::vector<std::string> names = {"iPhone_bn_tab_p.png",   "iPhone_bn_tab_n.png", "iPhone_bn_tab_f.png",
                                            "iPhone_separation.png", "ic_loading_01",       "ic_loading_02"};
    auto button = VQLIconButton::initWithIcon("ic_loading_01", "ic_loading_02", "Photos");
    button->setFrame(Rect::make(0, 0, 80, 49));
    struct Case {
        bool highlighted, enabled;
        const char *background, *icon;
    };
    // Highlighting changes both the background and the icon. Disabling changes the background
    // alone and keeps the normal icon.
    for (const Case& c : {Case{false, true, "iPhone_bn_tab_n.png", "ic_loading_01"},
                          Case{true, true, "iPhone_bn_tab_p.png", "ic_loading_02"},
                          Case{false, false, "iPhone_bn_tab_f.png", "ic_loading_01"}}) {
        SCOPED_TRACE(c.background);
        button->setEnabled(c.enabled);
        button->setHighlighted(c.highlighted);
        std::vector<DrawnImage> drawn = drawingOf(*button, names);
        // Three images and no more: drawnImages also lists images it cannot name, so an extra one
        // would raise the count. Their order is the painting order, with the background first so
        // that it does not cover the others.
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_EQ(drawn[0].name, c.background);
        EXPECT_EQ(drawn[0].rect, Rect::make(0, 0, 80, 49));
        EXPECT_EQ(drawn[1].name, "iPhone_separation.png");
        // The separator is 2 points wide and ends at the right edge: 80 - 2 = 78.
        EXPECT_EQ(drawn[1].rect, Rect::make(78, 0, 2, 49));
        EXPECT_EQ(drawn[2].name, c.icon);
        // The icon is centred across the button: (80 - 30) / 2 = 25. Upwards, (49 - 30) / 2 = 9.5
        // less 10 is -0.5, and the conversion to int cuts towards zero, so y is 0 and not -1.
        EXPECT_EQ(drawn[2].rect, Rect::make(25, 0, 30, 30)) << "y = int(9.5 - 10)";
        // The caption is text, which drawnImages passes over, so it is looked up in the raw
        // recording.
        const auto& entries = button->drawing()->entries();
        auto text =
            std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == Call::drawText; });
        ASSERT_NE(text, entries.end());
        EXPECT_EQ(text->args.text, "Photos");
    }
}

TEST_F(ButtonsTest, TheUnderlineAndTheBarsDrawTheirOwnLook)
{
    auto underline = create<UIUnderlineButton>();
    underline->setFrame(Rect::make(0, 0, 120, 30));
    underline->displayIfNeeded();
    const auto& entries = underline->drawing()->entries();
    // One stroke anywhere in the recording is enough. The path itself is not compared, only the
    // line width set for it.
    auto stroke =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == Call::strokePath; });
    EXPECT_NE(stroke, entries.end());
    auto width =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == Call::setLineWidth; });
    ASSERT_NE(width, entries.end());
    EXPECT_EQ(width->args.numbers.at(0), 2);

    auto toolbar = create<VQToolbar>();
    toolbar->setFrame(Rect::make(0, 0, 375, 44));
    // A single candidate is enough to rule out other images: an unknown one would still be listed,
    // as "?", and make the size 2.
    std::vector<DrawnImage> drawn = drawingOf(*toolbar, {"iPhone_bg_nav_P"});
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].name, "iPhone_bg_nav_P");
    EXPECT_EQ(drawn[0].rect, Rect::make(0, 0, 375, 44));
    // The image keeps its own 320 by 44 although it was drawn 375 wide. An absent image falls back
    // to an empty one, so the comparison fails without reading an empty optional.
    EXPECT_EQ(toolbar->backgroundImage().value_or(Image()).size(), (Size{320, 44}))
        << "the same image stands for the standard background the bar's look paints";

    auto floating = create<VQFloatingNavigationBar>();
    EXPECT_EQ(floating->backgroundColor(), Color::clearColor());

    auto shadow = create<ExtendedNavBarView>();
    shadow->setFrame(Rect::make(0, 64, 375, 40));
    // The view joins the window's hierarchy before its layer is read. The shadow offset is one
    // pixel expressed in points, 1 / 2 = 0.5.
    root_->view()->addSubview(shadow);
    EXPECT_EQ(shadow->layer()->shadowOffset(), (Size{0, 0.5})) << "one pixel at scale 2";
    EXPECT_EQ(shadow->layer()->shadowOpacity(), 0.25);
    EXPECT_EQ(shadow->layer()->shadowRadius(), 0);
}

// The caps are half the image on each side: 20 by 40 gives 40 / 2 = 20 at top and bottom and 20 /
// 2 = 10 at left and right, leaving just the centre to stretch.
TEST_F(ButtonsTest, AResizableImageStretchesOnlyItsCentre)
{
    // The size is passed in, so the test needs no image file at this path.
    auto image = Image::withPath("/nonexistent.png", 20, 40);
    std::optional<Image> resizable = getResizableImage(image);
    ASSERT_TRUE(resizable);
    EXPECT_EQ(resizable->capInsets(), (EdgeInsets{20, 10, 20, 10}));
    EXPECT_EQ(resizable->resizingMode, Image::ResizingMode::stretch);
    // No image in gives no image out, so a caller may pass on an optional without testing it.
    EXPECT_FALSE(getResizableImage(std::nullopt));

    auto button = create<Button>();
    button->setBackgroundImage(image, ControlState::normal);
    // The second image has another size so that each state must get caps from its own image: 8 / 2
    // = 4 here against 20 and 10 for the normal state.
    button->setBackgroundImage(Image::withPath("/other.png", 8, 8), ControlState::disabled);
    setBackgroundResizable(*button);
    EXPECT_EQ(button->backgroundImageForState(ControlState::normal)->capInsets(), (EdgeInsets{20, 10, 20, 10}));
    EXPECT_EQ(button->backgroundImageForState(ControlState::disabled)->capInsets(), (EdgeInsets{4, 4, 4, 4}));
    setCornerRadiusStyle(*button);
    EXPECT_EQ(button->layer()->cornerRadius(), 4);
    // Masking would clip the layer to its bounds and cut off the shadow, which lies outside them;
    // the rounding has to work without it.
    EXPECT_FALSE(button->layer()->masksToBounds());
    EXPECT_EQ(button->layer()->shadowOffset(), (Size{0, 2}));
    EXPECT_EQ(button->layer()->shadowOpacity(), 0.4);
}

TEST_F(ButtonsTest, TheTabBarSlidesOffAndBackHiddenOnlyOnceTheMoveEnds)
{
    auto first = std::make_shared<ViewController>();
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({first, std::make_shared<ViewController>()});
    window_->setRootViewController(tabs);
    // The heights below are the reference for the rest of the test, so the new root controller
    // must have settled before they are read.
    finish();
    std::shared_ptr<TabBar> bar = tabs->tabBar();
    const double barHeight = bar->frame().height();
    const double contentHeight = first->view()->frame().height();

    // Without animation the frames change inside the call, with the bar's top at the screen's
    // lower edge, 667, and the content taller by the bar's height. The hidden flag still follows
    // later, once the clock has run.
    setTabbarHidden(*tabs, true, false);
    EXPECT_EQ(bar->frame().minY(), 667) << "moved at once";
    EXPECT_EQ(first->view()->frame().height(), contentHeight + barHeight);
    EXPECT_FALSE(bar->isHidden());
    driver_.settle();
    EXPECT_TRUE(bar->isHidden());

    // The move back is animated when the last argument is left out. At 0.1 s the bar is still
    // hidden; 0.1 + 0.15 = 0.25 s is past the end of the 0.2 s move.
    setTabbarHidden(*tabs, false);
    EXPECT_FALSE(bar->isTranslucent());
    driver_.advance(0.1);
    EXPECT_TRUE(bar->isHidden()) << "until the 0.2 s move ends";
    driver_.advance(0.15);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->frame().minY(), 667 - barHeight);
    EXPECT_EQ(first->view()->frame().height(), contentHeight);
}

// Overrides nothing; it gives the sheets a delegate object to hold.
struct SheetDelegate : fw::ui::ActionSheetDelegate {};

TEST_F(ButtonsTest, ActionSheetsTakeTheColoursAndTheCancelButtonIsNarrowedOnce)
{
    // Installing twice is deliberate: the cancel button must still lose its 16 points once, not
    // once for each installation.
    installActionSheetColors();
    installActionSheetColors();
    auto delegate = std::make_shared<SheetDelegate>();
    auto sheet = std::make_shared<ActionSheet>("Share", delegate, std::string("Cancel"), std::nullopt,
                                               std::vector<std::string>{"Mail", "Copy"});
    sheet->showInView(root_->view());
    finish();
    snapshot("action_sheet.png");
    std::shared_ptr<Button> cancel = sheet->buttonViewAtIndex(sheet->cancelButtonIndex());
    std::shared_ptr<Button> mail = sheet->buttonViewAtIndex(0);
    ASSERT_TRUE(cancel && mail);
    const Rect once = cancel->frame();
    // The cancel button gives up 8 points on each side, so it is 16 narrower than the others and
    // starts 8 further right.
    EXPECT_EQ(once.width(), mail->frame().width() - 16);
    EXPECT_EQ(once.minX(), mail->frame().minX() + 8);
    // Each pass asks for a layout and then calls the hook directly as well, so a hook that
    // narrowed from the current frame would shrink the button further every time.
    for (int pass = 0; pass < 3; ++pass) {
        sheet->panel()->setNeedsLayout();
        sheet->panel()->layoutIfNeeded();
        ActionSheet::layoutHook()(*sheet, sheet->buttonViews());
    }
    EXPECT_EQ(cancel->frame(), once) << "narrowed once, however many passes";
    const Color blue = Color::colorWithRed(47 / 255.0, 72 / 255.0, 117 / 255.0, 1);
    EXPECT_EQ(cancel->titleColorForState(ControlState::normal), Color::whiteColor());
    EXPECT_EQ(cancel->backgroundColor(), Color::colorWithRed(47 / 255.0, 72 / 255.0, 117 / 255.0, 0.85));
    EXPECT_EQ(mail->titleColorForState(ControlState::normal), blue);
    // Ends this sheet and lets its exit run out, so the next sheet is the only one on screen.
    ASSERT_TRUE(driver_.chooseSheetButton("Cancel"));
    finish();

    // A cancel button titled otherwise is one of the others.
    auto other = std::make_shared<ActionSheet>("Share", delegate, std::string("Close"), std::nullopt,
                                               std::vector<std::string>{"Mail"});
    other->showInView(root_->view());
    finish();
    // The loop takes in the "Close" button too: being the cancel button by index earns it neither
    // the white title nor the filled background.
    for (const auto& button : other->buttonViews()) {
        EXPECT_EQ(button->titleColorForState(ControlState::normal), blue);
        // The background may be unset, so it is tested before it is read.
        EXPECT_FALSE(button->backgroundColor() &&
                     *button->backgroundColor() == Color::colorWithRed(47 / 255.0, 72 / 255.0, 117 / 255.0, 0.85));
    }
    EXPECT_EQ(other->buttonViewAtIndex(other->cancelButtonIndex())->frame().width(),
              other->buttonViewAtIndex(0)->frame().width());

    ASSERT_TRUE(driver_.chooseSheetButton("Close"));
    finish();

    // The destructive button keeps the sheet's own red.
    auto marked = std::make_shared<ActionSheet>("Cast to", delegate, std::string("Cancel"), std::string("TV"),
                                                std::vector<std::string>{"Phone"});
    marked->showInView(root_->view());
    finish();
    // A negative index would mean there is no such button, and the lookup below needs a real one.
    ASSERT_GE(marked->destructiveButtonIndex(), 0);
    EXPECT_EQ(marked->buttonViewAtIndex(marked->destructiveButtonIndex())->titleColorForState(ControlState::normal),
              Color::colorWithRed(1, 0.23, 0.19, 1));
    EXPECT_EQ(marked->buttonViewAtIndex(1)->titleColorForState(ControlState::normal), blue);
    ASSERT_TRUE(driver_.chooseSheetButton("Cancel"));
    finish();

    // The fixture's default screen has its tablet flag off, so this asks for the permission on a
    // phone.
    allowPopoversOnPhone();
    EXPECT_TRUE(PopoverController::allowedOnPhone());
}

} // namespace
} // namespace common_views_test
