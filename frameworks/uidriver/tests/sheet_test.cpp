/*
 * Checks action sheets, popovers and alerts as a user and as code meets them, on a phone and on a
 * tablet. The SheetTest fixture builds the screen for a device in use(), which a test calls before
 * it shows anything, and menu() makes the usual four-button sheet. Showing or dismissing reports
 * its "will" call at once and its "did" call when the clock has passed the transition, so tests
 * alternate between reading the recorder and advancing the driver. Driver actions that cannot be
 * done return false and add a message to failures, which tests count and then clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver_screen.h"
#include "fw_testing.h"

namespace sheet_test {
namespace {

using fw::ui::ActionSheet;
using fw::ui::PopoverController;

// Every delegate call in order.
class SheetRecorder : public fw::ui::ActionSheetDelegate {
public:
    // A bit mask of the optional delegate methods this recorder claims to have. With the cancel
    // bit unset, a cancelled sheet reports a click on the cancel index instead of calling
    // actionSheetCancel.
    uint32_t declared = 0;
    std::vector<std::string> calls;

    uint32_t optionalMethods() const override { return declared; }
    void clickedButtonAtIndex(ActionSheet&, int64_t i) override { calls.push_back("click " + std::to_string(i)); }
    void willPresentActionSheet(ActionSheet&) override { calls.push_back("will present"); }
    void didPresentActionSheet(ActionSheet&) override { calls.push_back("did present"); }
    void willDismissWithButtonIndex(ActionSheet&, int64_t i) override
    {
        calls.push_back("will dismiss " + std::to_string(i));
    }
    void didDismissWithButtonIndex(ActionSheet&, int64_t i) override
    {
        calls.push_back("did dismiss " + std::to_string(i));
    }
    void actionSheetCancel(ActionSheet&) override { calls.push_back("cancel"); }
    // Hands over the calls and leaves the list empty, so each check sees just what came since the
    // previous take().
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class PopoverRecorder : public fw::ui::PopoverControllerDelegate {
public:
    std::vector<std::string> calls;
    bool popoverControllerShouldDismissPopover(PopoverController&) override
    {
        calls.push_back("should dismiss");
        // Consent: with this answer a tap outside goes on to dismiss the popover.
        return true;
    }
    void popoverControllerDidDismissPopover(PopoverController&) override { calls.push_back("did dismiss"); }
};

// Picks the model and the screen size in SheetTest::use; both have to agree for the device to be
// laid out as one kind or the other.
enum class Device { phone, tablet };

// A screen with a tool bar at the bottom holding a flexible space and the
// More item, on a phone or a tablet.
class SheetTest : public ::testing::Test {
protected:
    // Called from the test body, since the device differs between tests and one test calls it for
    // both devices in turn. Each call replaces the window, the tool bar and the More item, so
    // pointers to the earlier ones must not be used afterwards.
    void use(Device device)
    {
        // The model and the screen bounds come before the window, because the window's bounds,
        // read below, place the tool bar.
        if (device == Device::tablet) {
            fw::ui::Device::currentDevice().setModelForTesting("TestPad");
            fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024});
        } else {
            fw::ui::Device::currentDevice().setModelForTesting("Phone");
            fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{320, 568});
        }
        s.window = fw::ui::create<fw::ui::Window>();
        s.window->setRootViewController(std::make_shared<fw::ui::ViewController>());
        s.window->makeKeyAndVisible();
        const fw::ui::Rect b = s.window->bounds();
        const auto root = s.window->rootViewController()->view();
        root->setBackgroundColor(fw::ui::Color::whiteColor());
        toolbar = fw::ui::create<fw::ui::Toolbar>();
        // The bottom 44 points of the window, for example y from 524 to 568 on the phone.
        toolbar->setFrame(fw::ui::Rect::make(0, b.height() - 44, b.width(), 44));
        more = fw::ui::BarButtonItem::withTitle("STRING_MORE %@", fw::ui::BarButtonItemStyle::plain);
        // The flexible space takes up the free width and pushes More to the right end of the bar.
        toolbar->setItems({fw::ui::BarButtonItem::withSystemItem(fw::ui::BarButtonSystemItem::flexibleSpace), more});
        root->addSubview(toolbar);
        // Lays the bar out, so that the item has a button view by the time a test points a sheet
        // at it.
        s.driver.settle();
    }
    // The device object is shared by the whole process, so the model set by use() is taken off
    // again after each test.
    void TearDown() override { fw::ui::Device::currentDevice().setModelForTesting(std::nullopt); }

    // Delete (destructive, 0), Slideshow (1), Detail (2), Cancel (3).
    std::shared_ptr<ActionSheet> menu()
    {
        // The cancel title comes before the destructive one in the arguments, but the indexes
        // follow another order: destructive first, then the others, then cancel.
        return std::make_shared<ActionSheet>("STRING_PHOTO_ACTIONS %@", recorder, "STRING_CANCEL %@",
                                             "STRING_DELETE %@",
                                             std::vector<std::string>{"STRING_SLIDESHOW %@", "STRING_DETAIL %@"});
    }

    driver_testing::DriverScreen s;
    // Its messages are a plain list that tests clear themselves, so that an expected failure is
    // not counted again later.
    driver_testing::Failures failures;
    std::shared_ptr<fw::ui::Toolbar> toolbar;
    std::shared_ptr<fw::ui::BarButtonItem> more;
    std::shared_ptr<SheetRecorder> recorder = std::make_shared<SheetRecorder>();
};

TEST_F(SheetTest, FromABarItemAPhoneShowsAPanelAtTheBottomAndATabletAPopoverWithoutCancel)
{
    for (Device device : {Device::phone, Device::tablet}) {
        const bool tablet = device == Device::tablet;
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        use(device);
        auto sheet = menu();
        EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
        EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
        EXPECT_EQ(sheet->cancelButtonIndex(), 3);
        ASSERT_TRUE(more->buttonView());
        sheet->showFromBarButtonItem(more, true);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(s.driver.visibleSheets(), std::vector<std::shared_ptr<ActionSheet>>{sheet});
        // The sheet already counts as visible here, although its transition has not run.
        EXPECT_EQ(recorder->take(), std::vector<std::string>{"will present"});
        s.driver.advance(fw::ui::kSheetTransitionSeconds);
        EXPECT_EQ(recorder->take(), std::vector<std::string>{"did present"});

        const fw::ui::Rect screen = fw::ui::Screen::main().bounds();
        // Converted to nullptr, both rectangles are in the same outer coordinates and can be
        // compared with each other and with the screen.
        const fw::ui::Rect panel = sheet->panel()->convertRectTo(sheet->panel()->bounds(), nullptr);
        const fw::ui::Rect item = more->buttonView()->convertRectTo(more->buttonView()->bounds(), nullptr);
        EXPECT_EQ(sheet->isInPopover(), tablet);
        EXPECT_EQ(PopoverController::visiblePopovers().size(), tablet ? 1u : 0u);
        // The tablet leaves out the button but not the index: cancelButtonIndex() is 3 on both
        // devices, while the view at 3 exists on the phone alone.
        EXPECT_EQ(static_cast<bool>(sheet->buttonViewAtIndex(3)), !tablet);
        EXPECT_EQ(sheet->buttonViews().size(), tablet ? 3u : 4u);
        if (tablet) {
            // Above the item it points at, with room to spare on the screen.
            EXPECT_LE(panel.maxY(), item.minY());
            EXPECT_GE(item.midX(), panel.minX());
            EXPECT_LE(item.midX(), panel.maxX());
            EXPECT_LT(panel.width(), screen.width() / 2);
        } else {
            // On the phone the panel spans the full width and sits on the bottom edge of the
            // screen.
            EXPECT_EQ(panel.maxY(), screen.maxY());
            EXPECT_EQ(panel.width(), screen.width());
        }
        s.driver.snapshotIfEnabled(tablet ? "action-sheet-tablet.png" : "action-sheet-phone.png");

        // The cancel button is not there to choose on a tablet.
        EXPECT_EQ(s.driver.chooseSheetButton("STRING_CANCEL %@"), !tablet);
        EXPECT_EQ(failures.messages.size(), tablet ? 1u : 0u);
        if (!tablet) {
            EXPECT_EQ(recorder->take(), (std::vector<std::string>{"click 3", "will dismiss 3"}));
            s.driver.advance(fw::ui::kSheetTransitionSeconds);
            EXPECT_EQ(recorder->take(), std::vector<std::string>{"did dismiss 3"});
            // The same sheet object can be shown again after its dismissal. This also gives the
            // phone an open sheet for the steps shared with the tablet below.
            sheet->showFromToolbar(toolbar);
            s.driver.advance(fw::ui::kSheetTransitionSeconds);
            EXPECT_EQ(recorder->take(), (std::vector<std::string>{"will present", "did present"}));
        }
        // Removes the tablet's expected failure, so the check at the end of the loop finds an
        // empty list.
        failures.messages.clear();

        ASSERT_TRUE(s.driver.chooseSheetButton("STRING_SLIDESHOW %@"));
        EXPECT_EQ(recorder->take(), (std::vector<std::string>{"click 1", "will dismiss 1"}));
        // Visibility ends with the choice, before the transition has run; did dismiss follows only
        // after it.
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(s.driver.visibleSheets().empty());
        s.driver.advance(fw::ui::kSheetTransitionSeconds);
        EXPECT_EQ(recorder->take(), std::vector<std::string>{"did dismiss 1"});
        EXPECT_TRUE(PopoverController::visiblePopovers().empty());
        // Gone: the tool bar takes taps again.
        EXPECT_TRUE(s.driver.tap(more->buttonView()));
        EXPECT_TRUE(failures.messages.empty()) << failures.first();
    }
}

TEST_F(SheetTest, ButtonsAreChosenByATitleShownOnceAndElseByIndex)
{
    use(Device::phone);
    // A missing text shows the same key on two buttons.
    auto sheet = std::make_shared<ActionSheet>("", recorder, "STRING_CANCEL %@", std::nullopt,
                                               std::vector<std::string>{"STRING_MISSING", "STRING_MISSING"});
    auto other = menu();
    other->showInView(s.window);
    sheet->showInView(s.window);
    // The list is in the order of showing, and the driver answers the last one.
    EXPECT_EQ(s.driver.visibleSheets(), (std::vector<std::shared_ptr<ActionSheet>>{other, sheet}));
    s.driver.advance(fw::ui::kSheetTransitionSeconds);
    // Both sheets report to the same recorder, so the calls of their presentation have to go
    // before the refusals are checked.
    recorder->calls.clear();

    struct Case {
        const char* title;
        const char* failure;
    } cases[] = {{"STRING_MISSING", "2 buttons have that title"}, {"STRING_SLIDESHOW %@", "no button has that title"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        failures.messages.clear();
        EXPECT_FALSE(s.driver.chooseSheetButton(c.title));
        ASSERT_EQ(failures.messages.size(), 1u);
        EXPECT_NE(failures.first().find(c.failure), std::string::npos) << failures.first();
        // A refused choice must not reach the delegate.
        EXPECT_TRUE(recorder->calls.empty());
    }
    failures.messages.clear();
    // The index settles what the title could not: it picks the second of the two equal buttons.
    EXPECT_TRUE(s.driver.chooseSheetButtonAtIndex(1));
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"click 1", "will dismiss 1"}));
    // An index beyond the buttons fails with a message, just as an unknown title does.
    EXPECT_FALSE(s.driver.chooseSheetButtonAtIndex(7));
    EXPECT_EQ(failures.messages.size(), 1u);
    failures.messages.clear();

    // The sheet shown first is still there, and the next to answer.
    s.driver.advance(fw::ui::kSheetTransitionSeconds);
    EXPECT_EQ(s.driver.visibleSheets(), std::vector<std::shared_ptr<ActionSheet>>{other});
    // Works now because the sheet with this title has become the top one.
    EXPECT_TRUE(s.driver.chooseSheetButton("STRING_DETAIL %@"));
    EXPECT_TRUE(failures.messages.empty()) << failures.first();
}

TEST_F(SheetTest, ATapOutsideATabletSheetCancelsItOnceWithTheCancelIndex)
{
    use(Device::tablet);
    struct Case {
        uint32_t declared;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"click 3", "will dismiss 3", "did dismiss 3"}},
        {fw::ui::ActionSheetDelegate::kActionSheetCancel, {"cancel", "will dismiss 3", "did dismiss 3"}},
    };
    for (const Case& c : cases) {
        // Set before the sheet is built, so the mask holds whenever the sheet asks for it.
        recorder->declared = c.declared;
        auto sheet = menu();
        sheet->showFromRect(fw::ui::Rect::make(300, 400, 40, 40), s.window, false);
        // Drops the calls of the presentation; the expected lists start with the tap.
        recorder->calls.clear();
        ASSERT_TRUE(s.driver.tapOutside());
        s.driver.advance(fw::ui::kSheetTransitionSeconds);
        EXPECT_EQ(recorder->calls, c.calls);
        EXPECT_FALSE(sheet->isVisible());
        // Once: a second dismissal tells nobody.
        sheet->dismissWithClickedButtonIndex(3, false);
        EXPECT_EQ(recorder->calls, c.calls);
    }
    EXPECT_FALSE(s.driver.tapOutside()); // nothing left to tap beside
    EXPECT_EQ(failures.messages.size(), 1u);
}

TEST_F(SheetTest, TheLayoutHookSeesTheSameButtonsOnEveryPass)
{
    use(Device::phone);
    // Keeps shared pointers to the buttons of every pass. That holds the old buttons alive, so
    // equal pointers later mean the same objects and not new ones at a reused address.
    std::vector<std::vector<std::shared_ptr<fw::ui::Button>>> passes;
    ActionSheet::setLayoutHook([&](ActionSheet& sheet, const std::vector<std::shared_ptr<fw::ui::Button>>& buttons) {
        EXPECT_EQ(sheet.title(), "STRING_PHOTO_ACTIONS %@");
        passes.push_back(buttons);
        // What a restyling does, again on each pass.
        for (const auto& b : buttons) {
            b->setBackgroundColor(fw::ui::Color::colorWithWhite(0.2, 1));
        }
    });
    auto sheet = menu();
    sheet->showInView(s.window);
    s.driver.settle();
    // Showing the sheet and settling takes exactly one layout pass, the base for the count of 3
    // below.
    ASSERT_EQ(passes.size(), 1u);
    for (int i = 0; i < 2; ++i) {
        // Marks the layout as needed; the settle that follows runs it, giving one more pass for
        // each turn of the loop.
        sheet->panel()->setNeedsLayout();
        s.driver.settle();
    }
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].size(), 4u);
    // Compares pointers, not titles: the buttons must be kept from pass to pass, or a restyling
    // would be lost with the old ones.
    EXPECT_EQ(passes[1], passes[0]);
    EXPECT_EQ(passes[2], passes[0]);
}

TEST_F(SheetTest, APopoverOnAPhoneIsRefusedUnlessAllowedAndATapOutsideIsToldOnce)
{
    use(Device::phone);
    auto content = std::make_shared<fw::ui::ViewController>();
    auto popover = std::make_shared<PopoverController>(content);
    auto listener = std::make_shared<PopoverRecorder>();
    popover->setDelegate(listener);
    popover->setPopoverContentSize({200, 120});
    {
        // The inner block limits the capture to the refused call.
        fw::testing::ConsoleCapture console;
        EXPECT_FALSE(popover->presentFromBarButtonItem(more, fw::ui::PopoverArrowAny, true));
        EXPECT_TRUE(console.contains("a popover on a phone is refused"));
    }
    EXPECT_FALSE(popover->isPopoverVisible());

    // A switch for the class, not for this popover, and therefore thrown before presenting again.
    PopoverController::setAllowedOnPhone(true);
    ASSERT_TRUE(popover->presentFromBarButtonItem(more, fw::ui::PopoverArrowAny, true));
    EXPECT_TRUE(popover->isPopoverVisible());
    // More is at the bottom of the screen, so the popover stands above it and its arrow points
    // down.
    EXPECT_EQ(popover->popoverArrowDirection(), fw::ui::PopoverArrowDown);
    EXPECT_TRUE(content->view()->window());
    ASSERT_TRUE(s.driver.tapOutside());
    // A tap outside asks first and tells afterwards, each once.
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"should dismiss", "did dismiss"}));
    EXPECT_FALSE(popover->isPopoverVisible());

    // Dismissed in code: no did-dismiss.
    ASSERT_TRUE(popover->presentFromRect(fw::ui::Rect::make(10, 100, 20, 20), s.window, fw::ui::PopoverArrowUp, false));
    EXPECT_EQ(popover->popoverArrowDirection(), fw::ui::PopoverArrowUp);
    listener->calls.clear();
    // Even an animated dismissal takes the popover off the visible list at once: the clock is not
    // advanced before the check below.
    popover->dismissPopoverAnimated(true);
    EXPECT_TRUE(listener->calls.empty());
    EXPECT_TRUE(PopoverController::visiblePopovers().empty());
}

TEST_F(SheetTest, SheetCallsOffTheMainThreadAreLoggedAndRefused)
{
    use(Device::phone);
    fw::testing::ConsoleCapture console;
    auto sheet = menu();
    std::thread worker([&] { sheet->showInView(s.window); });
    // Joined before anything else touches the sheet, so the two threads do not use it at the same
    // time.
    worker.join();
    s.driver.settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(s.driver.visibleSheets().empty());
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(console.contains("ActionSheet::showInView called off the main thread"));

    // The refused call has left the sheet usable: shown from the main thread, it appears.
    sheet->showInView(s.window);
    std::thread dismisser([&] { sheet->dismissWithClickedButtonIndex(0, false); });
    dismisser.join();
    // Still open, so the dismissal from the worker had no effect.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(console.contains("ActionSheet::dismissWithClickedButtonIndex called off the main thread"));
}

// Alerts answered by the driver: a title shown once, else by index.
TEST_F(SheetTest, AlertButtonsAreTappedByATitleShownOnceAndElseByIndex)
{
    use(Device::phone);
    class Clicks : public fw::ui::AlertViewDelegate {
    public:
        std::vector<int64_t> clicked;
        void clickedButtonAtIndex(fw::ui::AlertView&, int64_t i) override { clicked.push_back(i); }
    };
    auto clicks = std::make_shared<Clicks>();
    // An alert numbers its cancel button first: cancel is 0 and the others are 1 and 2, unlike an
    // action sheet, where cancel comes last. The title used twice is therefore at 0 and 1.
    auto alert = std::make_shared<fw::ui::AlertView>("STRING_BACKGROUND_UPLOAD %@", "", clicks, "STRING_MISSING",
                                                     std::vector<std::string>{"STRING_MISSING", "STRING_OK %@"});
    alert->show();
    s.driver.settle();
    struct Case {
        const char* title;
        const char* failure;
    } cases[] = {{"STRING_MISSING", "2 buttons have that title"}, {"STRING_LATER %@", "no button has that title"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        failures.messages.clear();
        EXPECT_FALSE(s.driver.tapAlertButton(c.title));
        ASSERT_EQ(failures.messages.size(), 1u);
        EXPECT_NE(failures.first().find(c.failure), std::string::npos) << failures.first();
    }
    // Neither refusal pressed a button, and the alert is still up for the tap by index.
    EXPECT_TRUE(clicks->clicked.empty());
    failures.messages.clear();
    EXPECT_TRUE(s.driver.tapAlertButtonAtIndex(1));
    EXPECT_EQ(clicks->clicked, std::vector<int64_t>{1});
    EXPECT_FALSE(alert->isVisible());

    // The same alert is shown a second time, now to be answered by a title that is on it once.
    alert->show();
    s.driver.settle();
    EXPECT_TRUE(s.driver.tapAlertButton("STRING_OK %@"));
    EXPECT_EQ(clicks->clicked, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(failures.messages.empty()) << failures.first();
}

} // namespace
} // namespace sheet_test
