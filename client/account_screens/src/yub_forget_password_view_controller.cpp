/*
 * Shows a web page under a title bar, with a busy overlay until the page loads or fails. The
 * interface is built in code and registered once; its views reach the screen's fields through
 * outlets named in the constructor. On loading, the screen reads the pages host and the manager's
 * domain before it requests the page, because each navigation is judged against them. Clicked
 * links to other https hosts are handed to the application, and the status bar style found at the
 * start is put back when the screen goes.
 */
#include "yub_forget_password_view_controller.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "account_network.h"
#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_ui_application.h"
#include "service_pages.h"
#include "vq_file_path_manager.h"
#include "yub_loading_view.h"

namespace {

// The interface file: a title bar (the status bar's 20 pt and 44 pt of
// bar) over the page, the busy overlay over the page.
constexpr double kStatusBarHeight = 20;
constexpr double kForgetPasswordBarHeight = 44;
constexpr double kPhoneButtonWidth = 44;
constexpr double kPhoneTitleTrailing = 44;
constexpr double kBarWhite = 0.94;
constexpr const char* kBackButtonWidth = "backButtonWidth";
constexpr const char* kTitleLabelTrailing = "titleLabelTrailing";

// Views are found by accessibility identifier, and others keep their frames. With 44 on each side,
// a 320 by 480 root gives a title 232 wide at x 44 and a page 416 high below the 64 of bar.
void layoutForgetPasswordScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const auto width = root.constraintNamed(kBackButtonWidth);
    const auto trailing = root.constraintNamed(kTitleLabelTrailing);
    // The constraints serve here as named numbers: viewDidLoad changes their constants and the
    // next layout picks them up. The phone values stand in if one is missing.
    const double button = width ? width->constant() : kPhoneButtonWidth;
    const double right = trailing ? trailing->constant() : kPhoneTitleTrailing;
    const double barBottom = kStatusBarHeight + kForgetPasswordBarHeight;
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "backgroundImageView") {
            view->setFrame(fw::ui::Rect::make(0, 0, b.width(), barBottom));
        } else if (id == "backBtn") {
            view->setFrame(fw::ui::Rect::make(0, kStatusBarHeight, button, kForgetPasswordBarHeight));
        } else if (id == "titleLabel") {
            // The clamp keeps the width from going below zero when the root is narrower than the
            // two side spaces, as it may be before it has a size.
            view->setFrame(fw::ui::Rect::make(button, kStatusBarHeight, std::max(0.0, b.width() - button - right),
                                              kForgetPasswordBarHeight));
        } else if (id == "webView" || id == "loadingView") {
            view->setFrame(fw::ui::Rect::make(0, barBottom, b.width(), std::max(0.0, b.height() - barBottom)));
        }
    }
}

void registerForgetPasswordNib()
{
    // However many screens are made, and on whichever thread, the interface is registered once.
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBForgetPasswordViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setLayout(layoutForgetPasswordScreen);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                    account_nib::place(root, connector, view, outlet);
                };
                auto bar = fw::ui::create<fw::ui::ImageView>();
                bar->setBackgroundColor(fw::ui::Color::colorWithWhite(kBarWhite, 1));
                place(bar, "backgroundImageView");
                auto back = fw::ui::create<fw::ui::Button>();
                place(back, "backBtn");
                connector.connectAction(*back, fw::ui::ControlEvent::touchUpInside, "doBack");
                auto title = fw::ui::create<fw::ui::Label>();
                title->setTextAlignment(fw::ui::TextAlignment::center);
                title->setFont(fw::ui::Font::boldSystemFont(17));
                place(title, "titleLabel");
                place(fw::ui::create<fw::ui::WebView>(), "webView");
                auto loading = fw::ui::create<YUBLoadingView>();
                // Starts hidden; viewDidLoad shows it when the network is usable.
                loading->setHidden(true);
                place(loading, "loadingView");
                auto width = fw::ui::LayoutConstraint::make(kBackButtonWidth, kPhoneButtonWidth);
                auto trailing = fw::ui::LayoutConstraint::make(kTitleLabelTrailing, kPhoneTitleTrailing);
                root->addConstraint(width);
                root->addConstraint(trailing);
                return root;
            });
    });
}

} // namespace

// Decides by scheme first, then host, and looks at the click last. The pages host must match in
// full, while the manager's domain also admits names below it.
YUBForgetPasswordViewController::Route YUBForgetPasswordViewController::routeFor(
    const fw::URL& url, bool linkClicked, const std::string& pagesHost, const std::optional<std::string>& infraDomain)
{
    const std::string host = account_text::lowercase(url.host());
    // Comes before the click is considered, so a clicked link that is not https is refused and not
    // opened outside either.
    if (account_text::lowercase(url.scheme()) != "https" || host.empty()) {
        return Route::refuse;
    }
    if (!pagesHost.empty() && host == account_text::lowercase(pagesHost)) {
        return Route::load;
    }
    if (infraDomain && !infraDomain->empty()) {
        const std::string domain = account_text::lowercase(*infraDomain);
        // The domain itself or a name inside it, label by label.
        if (host == domain ||
            (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
             host[host.size() - domain.size() - 1] == '.')) {
            return Route::load;
        }
    }
    // The same foreign https address opens outside when the person clicked it, and is refused when
    // the page went there by itself.
    return linkClicked ? Route::openOutside : Route::refuse;
}

std::shared_ptr<YUBForgetPasswordViewController> YUBForgetPasswordViewController::initWithNibName(
    const std::optional<std::string>& nibName)
{
    // Registered before the base initialiser below is given the name of the interface.
    registerForgetPasswordNib();
    auto screen = std::make_shared<YUBForgetPasswordViewController>();
    // The base class is named because this static function hides its method of the same name.
    screen->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    return screen;
}

YUBForgetPasswordViewController::YUBForgetPasswordViewController()
{
    // These names must match the ones given to place() in the interface builder, and the action
    // name the one given to connectAction().
    registerOutlet("webView", account_nib::into(webView_));
    registerOutlet("loadingView", account_nib::into(loadingView_));
    registerOutlet("backBtn", account_nib::into(backBtn_));
    registerOutlet("titleLabel", account_nib::into(titleLabel_));
    registerOutlet("backgroundImageView", account_nib::into(backgroundImageView_));
    registerAction("doBack", [this](fw::ui::Control&) { doBack(); });
}

bool YUBForgetPasswordViewController::canUseNetWork()
{
    return AccountNetwork::usable(true);
}

void YUBForgetPasswordViewController::viewDidLoad()
{
    // The interface file's constraints, by their names.
    backButtonWidth_ = view()->constraintNamed(kBackButtonWidth);
    titleLabelTrailing_ = view()->constraintNamed(kTitleLabelTrailing);
    pagesHost_ = ClientSettings::get(kServicePagesHost);
    // Without a manager the domain stays unset, and then the pages host is the only one that loads
    // inside the screen.
    if (const auto manager = ClientViews::engineManager()) {
        infraDomain_ = manager->getInfraDomain();
    }
    if (webView_) {
        // Done here and not in the constructor, because shared_from_this() needs the shared_ptr
        // that initWithNibName creates.
        webView_->setDelegate(std::static_pointer_cast<YUBForgetPasswordViewController>(shared_from_this()));
        webView_->scrollView()->setBounces(false);
    }
    const bool tablet = fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
    if (tablet && backBtn_) {
        const std::string back = AccountText::text("STRING_BACK");
        backBtn_->setTitle(back, fw::ui::ControlState::normal);
        backBtn_->setTitle(back, fw::ui::ControlState::highlighted);
    }
    if (tablet) {
        // Back button and right margin get the same width, so the title stays centred between
        // them.
        for (const auto& constraint : {backButtonWidth_, titleLabelTrailing_}) {
            if (constraint) {
                constraint->setConstant(kTabletButtonWidth);
            }
        }
    }
    if (backBtn_) {
        account_nib::setBackImages(*backBtn_);
    }
    if (titleLabel_) {
        titleLabel_->setText(titleText_);
    }
    const auto application = fw::ui::Application::sharedApplication();
    // Read before either branch below sets a style, since viewWillDisappear puts this value back.
    preStatusBarStyle_ = application->statusBarStyle();
    if (backgroundImage_) {
        if (backgroundImageView_) {
            backgroundImageView_->setImage(backgroundImage_);
        }
        // On a system before 7 the style is left as it was; preferredStatusBarStyle tests the same
        // two conditions and has to stay in step with this.
        if (account_nib::systemVersionAtLeast(7)) {
            application->setStatusBarStyle(fw::ui::StatusBarStyleLightContent, false);
        }
    } else {
        application->setStatusBarStyle(fw::ui::StatusBarStyleDefault, false);
    }
    setNeedsStatusBarAppearanceUpdate();
    // The presenter chooses between white and this grey only.
    if (!titleColor_ || *titleColor_ != fw::ui::Color::whiteColor()) {
        titleColor_ = fw::ui::Color::colorWithRed(kTitleGrey, kTitleGrey, kTitleGrey, 1);
    }
    if (titleLabel_) {
        titleLabel_->setTextColor(*titleColor_);
    }
    if (canUseNetWork() && loadingView_) {
        loadingView_->setHidden(false);
    }
    if (webView_ && onlineURL_) {
        webView_->loadRequest(fw::URLRequest(*onlineURL_));
    } else {
        // With no page requested, no finish or failure will come to take the overlay away, so it
        // is hidden here.
        hideLoading();
    }
}

void YUBForgetPasswordViewController::viewWillDisappear(bool)
{
    fw::ui::Application::sharedApplication()->setStatusBarStyle(preStatusBarStyle_, false);
    setNeedsStatusBarAppearanceUpdate();
}

int YUBForgetPasswordViewController::preferredStatusBarStyle() const
{
    return backgroundImage_ && account_nib::systemVersionAtLeast(7) ? fw::ui::StatusBarStyleLightContent
                                                                     : fw::ui::StatusBarStyleDefault;
}

void YUBForgetPasswordViewController::doBack()
{
    dismissViewController(true, nullptr);
}

bool YUBForgetPasswordViewController::shouldStartLoadWithRequest(fw::ui::WebView&, const fw::URLRequest& request,
                                                                 fw::ui::WebViewNavigationType navigationType)
{
    const bool link = navigationType == fw::ui::WebViewNavigationType::linkClicked;
    switch (routeFor(request.url, link, pagesHost_, infraDomain_)) {
    case Route::load:
        return true;
    case Route::openOutside:
        // The answer is false as well, so the page already showing stays in the web view while the
        // link opens elsewhere.
        fw::ui::Application::sharedApplication()->openURL(request.url);
        return false;
    case Route::refuse:
        break;
    }
    YUBLOG("a page outside the family's pages is not loaded");
    // Hides the overlay at once, without relying on a later finish or failure call for a load that
    // was turned down.
    hideLoading();
    return false;
}

void YUBForgetPasswordViewController::webViewDidFinishLoad(fw::ui::WebView&)
{
    hideLoading();
}

void YUBForgetPasswordViewController::didFailLoadWithError(fw::ui::WebView&, const fw::ErrorPtr&)
{
    hideLoading();
}

void YUBForgetPasswordViewController::hideLoading()
{
    if (loadingView_) {
        loadingView_->setHidden(true);
    }
}
