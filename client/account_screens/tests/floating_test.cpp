// The floating dialog as a user meets it: centred over the screen, laid out
// anew when the screen turns, one at a time, closed by a tap on the mask
// once its fade has run on the clock.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "fw_ui_controller.h"
#include "yub_floating_controller.h"
#include "yub_floating_mask_control.h"

namespace {

struct FloatingFixture : account_testing::HostedFixture {
    static std::shared_ptr<fw::ui::ViewController> dialog(int64_t tag)
    {
        auto content = std::make_shared<fw::ui::ViewController>();
        content->view()->setTag(tag);
        return content;
    }
    fw::ui::Rect frameOnScreen() const
    {
        const auto floating = YUBFloatingController::sharedFloatingController();
        return floating->frameView()->convertRectTo(floating->frameView()->bounds(), host->view().get());
    }
    bool shown() const
    {
        const auto floating = YUBFloatingController::sharedFloatingController();
        return floating->isViewLoaded() && floating->view()->superview() == host->view();
    }
};

TEST(FloatingControllerTest, TheFrameIsCentredForTheHostsOrientation)
{
    FloatingFixture f;
    const auto floating = YUBFloatingController::sharedFloatingController();
    EXPECT_EQ(floating, YUBFloatingController::sharedFloatingController()) << "one instance";
    EXPECT_EQ(floating->supportedInterfaceOrientations(), fw::ui::InterfaceOrientationMaskAll);
    floating->showInView(f.host->view(), FloatingFixture::dialog(1), true);
    f.driver.advance(0.3);
    EXPECT_EQ(f.frameOnScreen(), (fw::ui::Rect{{33, 87}, {254, 394}}));
    EXPECT_EQ(floating->view()->alpha(), 1);

    // The screen turns: the mask follows the host and the frame takes the
    // other size.
    ASSERT_TRUE(f.driver.rotate(fw::ui::InterfaceOrientationLandscapeRight));
    f.driver.advance(0.5);
    ASSERT_EQ(f.host->view()->bounds().size, (fw::ui::Size{568, 320}));
    EXPECT_EQ(f.frameOnScreen(), (fw::ui::Rect{{77, 43}, {414, 234}}));

    // A dialog's own size for both orientations keeps the frame's size.
    floating->setPortraitFrameSize({300, 200});
    floating->setLandscapeFrameSize({300, 200});
    EXPECT_EQ(f.frameOnScreen().size, (fw::ui::Size{300, 200}));
}

TEST(FloatingControllerTest, OneDialogAtATimeAndTheMaskClosesItWhenTheFadeEnds)
{
    FloatingFixture f;
    const auto floating = YUBFloatingController::sharedFloatingController();
    const auto first = FloatingFixture::dialog(1);
    floating->showInView(f.host->view(), first, true);
    floating->showInView(f.host->view(), FloatingFixture::dialog(2), true);
    f.driver.advance(0.3);
    EXPECT_EQ(floating->contentViewController(), first) << "the second show is ignored";
    EXPECT_TRUE(f.driver.find(f.host->view(), {.tag = 1}));
    EXPECT_FALSE(f.driver.find(f.host->view(), {.tag = 2}));

    // A tap on the dimmed area, away from the frame.
    ASSERT_TRUE(f.driver.tapAt(floating->maskControl(), {5, 5}));
    f.driver.advance(0.29);
    EXPECT_TRUE(f.shown()) << "still fading out";
    floating->showInView(f.host->view(), FloatingFixture::dialog(3), true);
    EXPECT_EQ(floating->contentViewController(), first) << "a show during the fade-out is ignored";
    f.driver.advance(0.02);
    EXPECT_FALSE(f.shown());
    EXPECT_FALSE(floating->isPresented());

    // Without animation a new show works at once.
    const auto third = FloatingFixture::dialog(3);
    floating->showInView(f.host->view(), third, false);
    floating->dismissAnimated(false);
    EXPECT_FALSE(floating->isPresented());
    floating->showInView(f.host->view(), FloatingFixture::dialog(4), false);
    f.driver.settle();
    EXPECT_TRUE(f.driver.find(f.host->view(), {.tag = 4}));
}

// The screens under a dialog can be unwound at any moment (a sign-in that
// succeeds takes every account screen away): whatever became of the last
// dialog, the next screen's dialog shows.
TEST(FloatingControllerTest, TheNextDialogShowsWhateverBecameOfTheLastOne)
{
    struct Case {
        const char* name;
        bool tapTheMask;    // the fade-out begins
        bool hostLeaves;    // the screens are unwound before it ends
        bool dismissAtOnce; // the dialog is closed at once during the fade
    };
    const Case cases[] = {
        {"the host leaves during the fade-out", true, true, false},
        {"the host leaves with the dialog up", false, true, false},
        {"closed at once during the fade, then shown again", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingFixture f;
        const auto floating = YUBFloatingController::sharedFloatingController();
        floating->showInView(f.host->view(), FloatingFixture::dialog(1), true);
        f.driver.advance(0.3);
        if (c.tapTheMask) {
            ASSERT_TRUE(f.driver.tapAt(floating->maskControl(), {5, 5}));
            f.driver.advance(0.1);
        }
        if (c.dismissAtOnce) {
            floating->dismissAnimated(false);
        }
        if (c.hostLeaves) {
            f.host->view()->removeFromSuperview();
        }
        f.driver.advance(0.5);

        // Another screen asks for its dialog.
        auto next = std::make_shared<fw::ui::ViewController>();
        f.window->setRootViewController(next);
        f.driver.settle();
        floating->showInView(next->view(), FloatingFixture::dialog(2), true);
        f.driver.advance(0.5);
        EXPECT_TRUE(floating->isPresented());
        EXPECT_EQ(floating->view()->superview(), next->view());
        EXPECT_EQ(floating->view()->alpha(), 1);
        EXPECT_TRUE(f.driver.find(next->view(), {.tag = 2})) << f.driver.windowTree();
    }
}

// A delegate that may or may not answer the notice.
class ResizeListener final : public YUBFloatingMaskControlDelegate {
public:
    explicit ResizeListener(bool answers) : answers_(answers) {}
    void floatingMaskControlDidResize(YUBFloatingMaskControl&) override { ++notices; }
    uint32_t optionalMethods() const override { return answers_ ? kDidResize : 0; }
    int notices = 0;

private:
    bool answers_;
};

TEST(FloatingMaskControlTest, EveryFrameIsToldToADelegateThatAnswers)
{
    fw::testing::MainLoop main;
    struct Case {
        const char* name;
        bool answers;
        bool dropDelegate;
        int notices;
    } cases[] = {
        {"answers", true, false, 2},
        {"does not answer", false, false, 0},
        {"gone", true, true, 0},
    };
    for (const auto& c : cases) {
        auto mask = fw::ui::create<YUBFloatingMaskControl>();
        auto listener = std::make_shared<ResizeListener>(c.answers);
        mask->setResizeDelegate(listener);
        auto keep = listener;
        if (c.dropDelegate) {
            listener.reset();
            keep.reset();
        }
        const fw::ui::Rect frame{{0, 0}, {100, 50}};
        mask->setFrame(frame);
        mask->setFrame(frame);
        EXPECT_EQ(mask->frame(), frame) << c.name;
        if (keep) {
            EXPECT_EQ(keep->notices, c.notices) << c.name << ": the same frame twice is told twice";
        }
    }
}

} // namespace
