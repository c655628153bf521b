// The mediator as the facade and the screens use it: screens presented one
// on top of the other from the application's top-most container, closed one
// at a time, and unwound newest first with one completion.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch_testing.h"
#include "manual_clock.h"
#include "fw_ui_controller.h"
#include "yub_account_screens.h"
#include "yub_mediator.h"

namespace {

// Past the end of every transition started so far.
void finishTransitions(fw::testing::MainLoop& main)
{
    main.advance(5);
}

// A screen that notes when it is dismissed (not when it is covered).
class NotingScreen final : public fw::ui::ViewController {
public:
    NotingScreen(std::string name, std::vector<std::string>& gone) : name_(std::move(name)), gone_(gone) {}
    void viewDidDisappear(bool) override
    {
        if (!presentingViewController()) {
            gone_.push_back(name_);
        }
    }

private:
    std::string name_;
    std::vector<std::string>& gone_;
};

TEST(MediatorTest, ScreensStackOnTheTopMostContainerAndCloseOneAtATime)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    auto content = std::make_shared<fw::ui::ViewController>();
    auto navigation = fw::ui::NavigationController::initWithRootViewController(content);
    auto tabs = std::make_shared<fw::ui::TabBarController>();
    tabs->setViewControllers({navigation});

    auto mediator = YUBMediator::initWithRootViewController(content);
    ASSERT_TRUE(mediator);
    EXPECT_EQ(mediator->rootViewController(), tabs);
    EXPECT_EQ(mediator->activeViewController(), tabs);

    const fw::Dictionary data{{"textColor", fw::Value("white")}};
    mediator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, data, nullptr);
    finishTransitions(main);
    auto signIn = std::dynamic_pointer_cast<YUBSignInViewController>(tabs->presentedViewController());
    ASSERT_TRUE(signIn) << "the tab bar presents the first screen";
    EXPECT_EQ(signIn->dataDictionary(), data);
    EXPECT_EQ(signIn->mediator(), mediator);

    mediator->requestNavigationWithTag(YUBMediator::kTagSignUp, true, {}, nullptr);
    finishTransitions(main);
    auto signUp = std::dynamic_pointer_cast<YUBSignUpViewController>(signIn->presentedViewController());
    ASSERT_TRUE(signUp) << "sign-up on sign-in";
    EXPECT_TRUE(signUp->dataDictionary().empty());
    EXPECT_EQ(mediator->activeViewController(), signUp);

    // A screen that is not on top is not dismissed, and its completion waits.
    bool ran = false;
    mediator->dismissViewController(signIn, true, [&ran] { ran = true; });
    finishTransitions(main);
    EXPECT_FALSE(ran);
    EXPECT_EQ(signIn->presentedViewController(), signUp);

    mediator->requestNavigationWithTag(YUBMediator::kTagDismiss, true, {}, nullptr);
    finishTransitions(main);
    EXPECT_EQ(signIn->presentedViewController(), nullptr) << "only sign-up closed";
    EXPECT_EQ(tabs->presentedViewController(), signIn);
    mediator->requestNavigationWithTag(YUBMediator::kTagDismiss, true, {}, nullptr);
    finishTransitions(main);
    EXPECT_EQ(tabs->presentedViewController(), nullptr);
    EXPECT_EQ(mediator->activeViewController(), tabs);
}

TEST(MediatorTest, UnwindingGoesNewestFirstWithOneCompletionAndUnknownTagsDoNothing)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    std::vector<std::string> gone;
    auto root = std::make_shared<fw::ui::ViewController>();
    auto mediator = YUBMediator::initWithRootViewController(root);
    for (const char* name : {"first", "second", "third"}) {
        mediator->presentViewController(std::make_shared<NotingScreen>(name, gone), true, nullptr);
        finishTransitions(main);
    }
    int completions = 0;
    std::vector<std::string> goneAtCompletion;
    mediator->requestNavigationWithTag(YUBMediator::kTagRoot, true, {}, [&] {
        ++completions;
        goneAtCompletion = gone;
    });
    finishTransitions(main);
    EXPECT_EQ(gone, (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(goneAtCompletion, gone) << "the completion comes after the last screen went";
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    mediator->requestNavigationWithTag(YUBMediator::kTagRoot, true, {}, [&] { ++completions; });
    EXPECT_EQ(completions, 2) << "with no screen shown, at once";

    for (int64_t tag : {7, -1}) {
        bool ran = false;
        mediator->requestNavigationWithTag(tag, true, {}, [&ran] { ran = true; });
        finishTransitions(main);
        EXPECT_FALSE(ran) << tag;
        EXPECT_EQ(root->presentedViewController(), nullptr) << tag;
    }
}

// The owner may let go of the mediator while it unwinds (the facade drops it
// in the unwinding's own completion): the steps still run to the end.
TEST(MediatorTest, UnwindingFinishesWhenTheOwnerLetsGo)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    std::vector<std::string> gone;
    auto root = std::make_shared<fw::ui::ViewController>();
    auto mediator = YUBMediator::initWithRootViewController(root);
    for (const char* name : {"first", "second"}) {
        mediator->presentViewController(std::make_shared<NotingScreen>(name, gone), false, nullptr);
        finishTransitions(main);
    }
    int completions = 0;
    mediator->popToRootViewControllerWithAnimated(false, [&completions] { ++completions; });
    mediator.reset();
    finishTransitions(main);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Weak references: with the application's controller gone nothing is
// presented and nothing is kept alive.
TEST(MediatorTest, AGoneRootPresentsNothing)
{
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main{&clock};
    auto root = std::make_shared<fw::ui::ViewController>();
    auto mediator = YUBMediator::initWithRootViewController(root);
    std::weak_ptr<fw::ui::ViewController> watch = root;
    root.reset();
    EXPECT_TRUE(watch.expired()) << "the mediator does not keep its root";
    mediator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, {}, nullptr);
    finishTransitions(main);
    EXPECT_EQ(mediator->activeViewController(), nullptr);
}

} // namespace
