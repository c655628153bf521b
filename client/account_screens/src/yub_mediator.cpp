#include "yub_mediator.h"

#include <mutex>

#include "client_log.h"
#include "fw_ui_controller.h"
#include "yub_account_screens.h"
#include "yub_get_started_view_controller.h"
#include "yub_verify_orvo_id_view_controller.h"
#include "yub_welcome_view_controller.h"

namespace {

std::mutex& makerLock()
{
    static std::mutex lock;
    return lock;
}

YUBMediator::Maker& maker()
{
    static YUBMediator::Maker installed;
    return installed;
}

// The last containment parent (not the presenting one) of the controller.
std::shared_ptr<fw::ui::ViewController> topMostContainer(std::shared_ptr<fw::ui::ViewController> viewController)
{
    while (viewController) {
        auto parent = viewController->parentViewController();
        if (!parent) {
            break;
        }
        viewController = std::move(parent);
    }
    return viewController;
}

// The real mediator, for make_shared (the constructor is protected).
class Mediator final : public YUBMediator {
public:
    Mediator() = default;
};

} // namespace

std::shared_ptr<YUBMediator> YUBMediator::initWithRootViewController(
    const std::shared_ptr<fw::ui::ViewController>& viewController)
{
    Maker make;
    {
        std::lock_guard lock(makerLock());
        make = maker();
    }
    if (make) {
        return make(viewController);
    }
    auto mediator = std::make_shared<Mediator>();
    const auto root = topMostContainer(viewController);
    mediator->setRootViewController(root);
    mediator->setActiveViewController(root);
    return mediator;
}

void YUBMediator::installMaker(Maker make)
{
    std::lock_guard lock(makerLock());
    maker() = std::move(make);
}

void YUBMediator::switchRootViewController(const std::shared_ptr<fw::ui::ViewController>& viewController)
{
    const auto root = topMostContainer(viewController);
    const auto current = rootViewController();
    if (current && current != root) {
        popToRootViewControllerWithAnimated(false, nullptr);
    }
    setRootViewController(root);
    setActiveViewController(root);
}

std::shared_ptr<fw::ui::ViewController> YUBMediator::makeScreen(int64_t tag, const fw::Dictionary& dataDictionary)
{
    std::shared_ptr<YUBAccountScreen> screen;
    switch (tag) {
    case kTagSignIn:
        screen = YUBSignInViewController::initWithData(dataDictionary);
        break;
    case kTagSignUp:
        screen = YUBSignUpViewController::initWithData(dataDictionary);
        break;
    case kTagWelcome:
        screen = YUBWelcomeViewController::initWithData(dataDictionary);
        break;
    case kTagVerify:
        screen = YUBVerifyOrvoIDViewController::initWithNibName(std::nullopt);
        break;
    case kTagGetStarted:
        screen = YUBGetStartedViewController::initWithNibName(std::nullopt);
        break;
    default:
        YUBLOG("tag %lld: no screen has this tag", static_cast<long long>(tag));
        return nullptr;
    }
    screen->setMediator(weak_from_this());
    screen->setDataDictionary(dataDictionary);
    return screen;
}

void YUBMediator::requestNavigationWithTag(int64_t tag, bool animated, const fw::Dictionary& dataDictionary,
                                           Completion completion)
{
    switch (tag) {
    case kTagRoot:
        popToRootViewControllerWithAnimated(animated, std::move(completion));
        return;
    case kTagDismiss:
        dismissViewController(activeViewController(), animated, std::move(completion));
        return;
    case kTagSignIn:
    case kTagSignUp:
    case kTagVerify:
    case kTagWelcome:
    case kTagGetStarted:
        if (auto screen = makeScreen(tag, dataDictionary)) {
            presentViewController(screen, animated, std::move(completion));
        }
        return;
    default:
        return;
    }
}

void YUBMediator::presentViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                        bool animated, Completion completion)
{
    const auto active = activeViewController();
    if (!active || !viewController) {
        return;
    }
    active->presentViewController(viewController, animated, std::move(completion));
    // The new screen is the active one from the moment it is being presented.
    if (viewController->presentingViewController() == active) {
        setActiveViewController(viewController);
    }
}

void YUBMediator::dismissViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                        bool animated, Completion completion)
{
    const auto active = activeViewController();
    if (!active || viewController != active) {
        return;
    }
    const auto presenter = active->presentingViewController();
    if (!presenter) {
        return;
    }
    setActiveViewController(presenter);
    presenter->dismissViewController(animated, std::move(completion));
}

void YUBMediator::popToRootViewControllerWithAnimated(bool animated, Completion completion)
{
    const auto active = activeViewController();
    if (!active || active == rootViewController()) {
        if (completion) {
            completion();
        }
        return;
    }
    popOne(animated, std::move(completion));
}

void YUBMediator::popOne(bool animated, Completion completion)
{
    const auto top = activeViewController();
    const auto presenter = top ? top->presentingViewController() : nullptr;
    if (!presenter) {
        // The chain broke (a controller went away): nothing left to dismiss.
        if (completion) {
            completion();
        }
        return;
    }
    setActiveViewController(presenter);
    if (presenter == rootViewController()) {
        presenter->dismissViewController(animated, std::move(completion));
        return;
    }
    // The unwinding holds the mediator until its last step, so the caller's
    // completion runs even when the owner lets go meanwhile.
    presenter->dismissViewController(animated, [self = shared_from_this(), animated,
                                                completion = std::move(completion)]() mutable {
        self->popOne(animated, std::move(completion));
    });
}
