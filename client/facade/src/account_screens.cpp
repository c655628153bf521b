// The account screens the facade opens: presentations through the account
// screens' mediator and pushes on the application's navigation controller.
#include "client_log.h"
#include "facade_errors.h"
#include "fw_ui_controller.h"
#include "yub_account_screens.h"
#include "yub_client_manager.h"
#include "yub_error_manager.h"
#include "yub_mediator.h"
#ifdef ZAZ_DEVELOPER_TOOLS
#include "yub_vq_tool_view_controller.h"
#endif

namespace {

#ifndef ZAZ_DEVELOPER_TOOLS
using facade_errors::kErrorNotAvailable;
#endif

// Opens the account screens in two ways. The presentations gather their pictures, colours and
// texts into a dictionary and go through presentWithTag, which asks the guard first, then keeps a
// new mediator in mediator_ and tells it by a tag which screen to show. The account, help and
// feedback pages go through pushScreen, which wants a signed-in user before it touches the
// navigation controller. A null error means that the request was handed on. Optional values that
// are empty leave their keys out of the dictionary.
void addImage(fw::Dictionary& data, const char* key, const YUBClientManager::Image& image)
{
    if (image) {
        data[key] = fw::Value::object(std::make_shared<fw::ui::Image>(*image));
    }
}

// The colour is copied into a shared object of its own, so the dictionary does not depend on the
// caller's argument afterwards. Without a colour the key is left out rather than set to null, so
// whoever reads the dictionary must expect it to be missing.
void addColor(fw::Dictionary& data, const YUBClientManager::Color& color)
{
    if (color) {
        data["textColor"] = fw::Value::object(std::make_shared<fw::ui::Color>(*color));
    }
}

// The sign-in and sign-up screens' keys.
fw::Dictionary backgroundAndColor(const YUBClientManager::Image& backgroundImage,
                                  const YUBClientManager::Color& textColor)
{
    // With neither value given this stays empty, the same as the {} that the short overloads pass.
    fw::Dictionary data;
    addImage(data, "backgroundImage", backgroundImage);
    addColor(data, textColor);
    return data;
}

} // namespace

// The guard wants nobody signed in and a view controller to present on. Only then is a mediator
// made, so a refused call leaves the previous one in mediator_.
fw::ErrorPtr YUBClientManager::presentWithTag(const ViewControllerPtr& viewController, int64_t tag, bool animated,
                                              const fw::Dictionary& data)
{
    if (auto refused = guard(Needs::signedOut, viewController != nullptr, false)) {
        return refused;
    }
    auto mediator = YUBMediator::initWithRootViewController(viewController);
    // The local pointer ends with this call, so the member is what keeps the facade's hold on the
    // mediator afterwards. The next presentation puts its own in this place.
    mediator_.set(mediator);
    mediator->requestNavigationWithTag(tag, animated, data, nullptr);
    // Success says only that the screen was requested. What the user then does on it is not part
    // of this answer.
    return nullptr;
}

fw::ErrorPtr YUBClientManager::presentWelcomeOnViewController(
    const ViewControllerPtr& viewController, const Image& backgroundImage,
    const std::optional<std::vector<std::shared_ptr<YUBBannerItem>>>& bannerItem, const Color& textColor,
    const Image& loginButtonImage, bool isFixedBackground, const std::optional<std::string>& clientID, bool animated)
{
    fw::Dictionary data;
    // The welcome screen's key ends in an s, while the sign-in and sign-up screens use
    // "backgroundImage". The two are not interchangeable.
    addImage(data, "backgroundImages", backgroundImage);
    // No list and an empty list differ: without a list the key is missing, while an empty one
    // still puts an empty array under it.
    if (bannerItem) {
        fw::Array items;
        for (const auto& item : *bannerItem) {
            items.push_back(fw::Value::object(item));
        }
        data["bannerItemArray"] = fw::Value(std::move(items));
    }
    addColor(data, textColor);
    addImage(data, "loginButtonImage", loginButtonImage);
    if (clientID) {
        data["clientID"] = fw::Value(*clientID);
    }
    // The flag travels as text, "1" or "0", and is present in both cases, unlike the optional
    // entries above.
    data["isFixedBackground"] = fw::Value(isFixedBackground ? "1" : "0");
    return presentWithTag(viewController, YUBMediator::kTagWelcome, animated, data);
}

// Builds the banner items itself and hands them to the overload above. The icon, if there is one,
// comes first, then one text page for each title: an icon and three titles make four items.
fw::ErrorPtr YUBClientManager::presentWelcomeOnViewController(const ViewControllerPtr& viewController,
                                                              const Image& appIcon, const Image& backgroundImage,
                                                              const std::vector<std::string>& title,
                                                              const std::vector<std::string>& text,
                                                              const Color& textColor,
                                                              const std::optional<std::string>& clientID,
                                                              bool animated)
{
    std::vector<std::shared_ptr<YUBBannerItem>> items;
    if (appIcon) {
        auto icon = std::make_shared<YUBBannerItem>();
        icon->setItemType(YUBBannerItem::kTypeIcon);
        icon->setIconImage(appIcon);
        items.push_back(std::move(icon));
    }
    for (size_t i = 0; i < title.size(); ++i) {
        auto page = std::make_shared<YUBBannerItem>();
        page->setItemType(YUBBannerItem::kTypeText);
        page->setTitle(title[i]);
        // The titles decide the number of pages. With three titles and two texts the third page
        // has no description; with three titles and five texts the last two texts are not used.
        if (i < text.size()) {
            page->setContentDescription(text[i]);
        }
        items.push_back(std::move(page));
    }
    // Both overloads take eight arguments; the banner items in third place select the other one,
    // so this does not call itself. The fixed values mean no "loginButtonImage" key and
    // "isFixedBackground" as "0".
    return presentWelcomeOnViewController(viewController, backgroundImage, items, textColor, std::nullopt, false,
                                          clientID, animated);
}

fw::ErrorPtr YUBClientManager::presentLoginViewControllerOnViewController(const ViewControllerPtr& viewController,
                                                                          bool animated)
{
    return presentLoginViewControllerOnViewController(viewController, animated, std::nullopt);
}

fw::ErrorPtr YUBClientManager::presentLoginViewControllerOnViewController(const ViewControllerPtr& viewController,
                                                                          bool animated, const Image& /*background*/)
{
    return presentWithTag(viewController, YUBMediator::kTagSignIn, animated, {});
}

fw::ErrorPtr YUBClientManager::presentLoginOnViewController(const ViewControllerPtr& viewController, bool animated)
{
    // The empty dictionary gives the sign-in screen neither a picture nor a colour key; the next
    // overload fills them in.
    return presentWithTag(viewController, YUBMediator::kTagSignIn, animated, {});
}

fw::ErrorPtr YUBClientManager::presentLoginOnViewController(const ViewControllerPtr& viewController,
                                                            const Image& backgroundImage, const Color& textColor,
                                                            bool animated)
{
    return presentWithTag(viewController, YUBMediator::kTagSignIn, animated,
                          backgroundAndColor(backgroundImage, textColor));
}

fw::ErrorPtr YUBClientManager::presentSignupViewControllerOnViewController(const ViewControllerPtr& viewController,
                                                                           bool animated)
{
    return presentWithTag(viewController, YUBMediator::kTagSignUp, animated, {});
}

fw::ErrorPtr YUBClientManager::presentCreateAccountOnViewController(const ViewControllerPtr& viewController,
                                                                    bool animated)
{
    return presentWithTag(viewController, YUBMediator::kTagSignUp, animated, {});
}

fw::ErrorPtr YUBClientManager::presentCreateAccountOnViewController(const ViewControllerPtr& viewController,
                                                                    const Image& backgroundImage,
                                                                    const Color& textColor, bool animated)
{
    return presentWithTag(viewController, YUBMediator::kTagSignUp, animated,
                          backgroundAndColor(backgroundImage, textColor));
}

// The callers make the screen before the guard is asked. On a refusal it is not pushed and goes
// away with the caller's pointer.
fw::ErrorPtr YUBClientManager::pushScreen(const std::shared_ptr<fw::ui::NavigationController>& navigationController,
                                          const ViewControllerPtr& screen, bool animated)
{
    if (auto refused = guard(Needs::signedIn, navigationController != nullptr)) {
        return refused;
    }
    navigationController->pushViewController(screen, animated);
    return nullptr;
}

fw::ErrorPtr YUBClientManager::pushAccountViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    auto account = std::make_shared<YUBAccountViewController>();
    auto refused = pushScreen(navigationController, account, animated);
    if (!refused) {
        // Remembered only once it was pushed: after a refusal accountVC_ still holds the page of
        // the last successful push. The move is possible because pushScreen took the pointer by
        // const reference.
        accountVC_.set(std::move(account));
    }
    return refused;
}

fw::ErrorPtr YUBClientManager::pushHelpViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return pushScreen(navigationController, std::make_shared<YUBHelpViewController>(), animated);
}

fw::ErrorPtr YUBClientManager::pushFeedbackViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return pushScreen(navigationController, YUBFeedbackViewController::initWithNibName(std::nullopt), animated);
}

fw::ErrorPtr YUBClientManager::pushToolViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    // Checked ahead of the build switch, so a missing navigation controller gets the same answer,
    // the value of kErrorInvalidParameter, with or without the developer tools.
    if (!navigationController) {
        return YUBErrorManager::errorWithErrorCode(-50009);
    }
#ifdef ZAZ_DEVELOPER_TOOLS
    YUBVqToolViewController::registerNib();
    navigationController->pushViewController(YUBVqToolViewController::initWithNibName(std::nullopt, nullptr),
                                             animated);
    return nullptr;
#else
    // The developer configuration tool is not part of this build.
    static_cast<void>(animated);
    return YUBErrorManager::errorWithErrorCode(kErrorNotAvailable);
#endif
}
