// The play-to indicator as the user sees it: made from its nib with the
// label connected, or plain without one, on a window through the driver.
#include <gtest/gtest.h>

#include <memory>

#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "manual_clock.h"
#include "vql_play_to_indicator.h"

namespace play_to_indicator_test {
namespace {

using namespace fw::ui;

// Puts a 375 by 667 point window with a plain white root view up before each test and checks the
// two ways an indicator is made. The one from init() comes with a label that the indicator only
// points to weakly, and the driver must find its text once the indicator is on the window. The one
// from initWithFrame() has no label and no subviews.
class PlayToIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is shared by the whole process. Clearing it first means that the builder
        // found for kNib after init() can't be left over from an earlier test.
        NibRegistry::shared().resetForTesting();
        Screen::main().setBoundsForTesting(Size{375, 667}, 2);
        window = create<Window>();
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->setBackgroundColor(Color::whiteColor());
        driver.settle();
    }
    void TearDown() override
    {
        window->setHidden(true);
        NibRegistry::shared().resetForTesting();
        Screen::main().resetForTesting();
    }

    fw::testing::TempAppRoot appRoot;
    // Declared before the loop, which holds its address, so the clock is destroyed after the loop.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop loop{&clock};
    fw::testing::Screen screen;
    fw::uidriver::UiDriver driver;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
};

TEST_F(PlayToIndicatorTest, FromItsNibTheLabelShowsTheDeviceName)
{
    std::shared_ptr<VQLPlayToIndicator> indicator = VQLPlayToIndicator::init();
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(NibRegistry::shared().builder(VQLPlayToIndicator::kNib));
    std::shared_ptr<Label> title = indicator->title.lock();
    ASSERT_TRUE(title);
    // title is a weak pointer, so the label has to sit in the indicator's own view tree to stay
    // alive.
    EXPECT_EQ(title->superview().get(), indicator.get());

    title->setText("Living room");
    indicator->setFrame(Rect::make(67, 300, 240, 36));
    root->view()->addSubview(indicator);
    driver.settle();
    EXPECT_TRUE(driver.find(window, {.text = "Living room", .type = &fw::uidriver::isA<Label>}));
    driver.snapshotIfEnabled("play_to_indicator.png");
}

TEST_F(PlayToIndicatorTest, APlainIndicatorHasNoLabel)
{
    std::shared_ptr<VQLPlayToIndicator> indicator = VQLPlayToIndicator::initWithFrame(Rect::make(0, 0, 240, 36));
    ASSERT_TRUE(indicator);
    EXPECT_FALSE(indicator->title.lock());
    EXPECT_TRUE(indicator->subviews().empty());
    EXPECT_EQ(indicator->frame().width(), 240);
}

} // namespace
} // namespace play_to_indicator_test
