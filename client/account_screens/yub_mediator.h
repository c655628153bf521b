// The account screens' navigator. Made on a view controller of the
// application, it takes that controller's top-most container as its root and
// presents each screen it is asked for by tag on the screen before
// (modally, one on top of the other); it closes the top one, or unwinds
// them all back to the root. It keeps neither the application's controllers
// nor the screens alive: both references are weak. Main thread only.
//
// A test may install a maker: initWithRootViewController then answers the
// maker's mediator instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fw_value.h"

namespace fw::ui {
class ViewController;
}

class YUBMediator : public std::enable_shared_from_this<YUBMediator> {
public:
    static constexpr const char* kLogClass = "YUBMediator";
    using Maker = std::function<std::shared_ptr<YUBMediator>(const std::shared_ptr<fw::ui::ViewController>& root)>;
    using Completion = std::function<void()>;

    // Tags: 0 sign-in, 1 sign-up, 2 account verification, 3 back to the root,
    // 4 close the top screen, 5 welcome, 6 get-started.
    static constexpr int64_t kTagSignIn = 0;
    static constexpr int64_t kTagSignUp = 1;
    static constexpr int64_t kTagVerify = 2;
    static constexpr int64_t kTagRoot = 3;
    static constexpr int64_t kTagDismiss = 4;
    static constexpr int64_t kTagWelcome = 5;
    static constexpr int64_t kTagGetStarted = 6;

    virtual ~YUBMediator() = default;
    YUBMediator(const YUBMediator&) = delete;
    YUBMediator& operator=(const YUBMediator&) = delete;

    // The installed maker's mediator, else a new mediator on the top-most
    // container of `viewController`.
    static std::shared_ptr<YUBMediator> initWithRootViewController(
        const std::shared_ptr<fw::ui::ViewController>& viewController);
    static void installMaker(Maker maker);

    // A new root (its top-most container); when one differs from it, the
    // screens shown are unwound first (no animation, no completion).
    void switchRootViewController(const std::shared_ptr<fw::ui::ViewController>& viewController);

    // The one entry of the facade and the screens. Presenting tags make the
    // screen, give it this mediator and the dictionary (empty: none) and
    // present it; other tags than 0 to 6 do nothing and drop the completion.
    virtual void requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary& dataDictionary,
                                          Completion completion);

    // Presents on the active view controller, which it then replaces.
    void presentViewController(const std::shared_ptr<fw::ui::ViewController>& viewController, bool animated,
                               Completion completion);
    // Only the active view controller is dismissed; any other is left, and
    // its completion not run.
    void dismissViewController(const std::shared_ptr<fw::ui::ViewController>& viewController, bool animated,
                               Completion completion);
    // Dismisses the screens one at a time, newest first, each after the one
    // before has gone; the completion runs once, after the last (at once
    // when none is shown).
    void popToRootViewControllerWithAnimated(bool animated, Completion completion);

    std::shared_ptr<fw::ui::ViewController> rootViewController() const { return root_.lock(); }
    void setRootViewController(const std::shared_ptr<fw::ui::ViewController>& root) { root_ = root; }
    std::shared_ptr<fw::ui::ViewController> activeViewController() const { return active_.lock(); }
    void setActiveViewController(const std::shared_ptr<fw::ui::ViewController>& active) { active_ = active; }

protected:
    // Mediators live in a shared owner (the facade's): the screens and the
    // steps of an unwinding reach the mediator through it.
    YUBMediator() = default;

private:
    // One step of the unwinding.
    void popOne(bool animated, Completion completion);
    std::shared_ptr<fw::ui::ViewController> makeScreen(int64_t tag, const fw::Dictionary& dataDictionary);

    std::weak_ptr<fw::ui::ViewController> active_;
    std::weak_ptr<fw::ui::ViewController> root_;
};
