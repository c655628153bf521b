#include <gtest/gtest.h>

#include "call_log.h"
#include "fw_ui_application.h"
#include "settings_fixture.h"
#include "vql_setup_pages.h"

namespace {

class CountingSetupDelegate final : public VQLSetupCloudPCViewControllerDelegate, public app_testing::CallLog {
public:
    void setupCloudPCDone() override { record("setupCloudPCDone"); }
};

class SetupPagesTest : public SettingsTest {
protected:
    // The window's root, turned to the orientation on a screen of that size,
    // then the page presented over it.
    std::shared_ptr<VQLSetupCloudPCViewController> presentSetupPage(fw::ui::Size screen, int orientation,
                                                                    std::shared_ptr<CountingSetupDelegate> delegate)
    {
        fw::ui::Screen::main().setBoundsForTesting(screen, 2);
        root_ = std::make_shared<fw::ui::ViewController>();
        window_->setRootViewController(root_);
        driver_.settle();
        if (fw::ui::Application::sharedApplication()->statusBarOrientation() != orientation) {
            EXPECT_TRUE(driver_.rotate(orientation));
            finish();
        }
        auto page = std::make_shared<VQLSetupCloudPCViewController>();
        page->delegate = delegate;
        root_->presentViewController(page, true, nullptr);
        finish();
        return page;
    }
    std::shared_ptr<fw::ui::ViewController> root_;
};

TEST_F(SetupPagesTest, TheOKButtonSitsByTheScreensShortSideInLandscape)
{
    struct Case {
        fw::ui::Size screen;
        int orientation;
        double okBottom;
        double imageHeight;
    };
    const Case cases[] = {
        {{320, 568}, fw::ui::InterfaceOrientationLandscapeRight, 12, 120},
        {{375, 667}, fw::ui::InterfaceOrientationLandscapeLeft, 28, 120},
        {{375, 667}, fw::ui::InterfaceOrientationPortrait, 20, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.width);
        auto page = presentSetupPage(c.screen, c.orientation, nullptr);
        EXPECT_EQ(page->getShortLine(), c.screen.width);
        EXPECT_EQ(page->constant("okButtonBottomHeight"), c.okBottom);
        EXPECT_EQ(page->constant("imageViewHeight"), c.imageHeight);
        root_->dismissViewController(false, nullptr);
        finish();
    }
}

TEST_F(SetupPagesTest, OKTellsTheDelegateOnceAndLeavesThePageOrDismissesItWithoutOne)
{
    auto delegate = std::make_shared<CountingSetupDelegate>();
    auto page = presentSetupPage({375, 667}, fw::ui::InterfaceOrientationPortrait, delegate);
    driver_.snapshotIfEnabled("setup_cloud_pc.png");
    ASSERT_TRUE(driver_.tap(page->button()));
    finish();
    EXPECT_EQ(delegate->count("setupCloudPCDone"), 1u);
    EXPECT_EQ(root_->presentedViewController(), page);

    root_->dismissViewController(false, nullptr);
    finish();
    auto alone = presentSetupPage({375, 667}, fw::ui::InterfaceOrientationPortrait, nullptr);
    ASSERT_TRUE(driver_.tap(alone->button()));
    finish();
    EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(SetupPagesTest, TheStoragePageNamesThePCOrNothingAndTheIntroductionClosesItsOverlay)
{
    auto storage = std::make_shared<VQLPersonalCloudStorage>();
    storage->view();
    EXPECT_EQ(storage->orvoDeviceName()->text(), "");
    EXPECT_EQ(storage->navigationItem()->title(), "Personal Cloud Storage");
    auto server = std::make_shared<VQDevice>();
    server->setDeviceName("Den PC");
    facade_->setMediaServer(server);
    auto named = std::make_shared<VQLPersonalCloudStorage>();
    named->view();
    EXPECT_EQ(named->orvoDeviceName()->text(), "Den PC");

    auto intro = std::make_shared<VQLIntroduceViewController>();
    intro->view()->setFrame(window_->bounds());
    window_->addSubview(intro->view());
    driver_.settle();
    ASSERT_TRUE(driver_.tap(intro->closeButton()));
    EXPECT_FALSE(intro->view()->superview());
}

} // namespace
