// A page of the family's account service (forgotten password, password
// change) shown full screen under a title bar with a back button, a busy
// overlay while it loads. The page may move only within the family's own
// pages: https on the service pages' host, or on the infrastructure domain
// or inside it, where the password pages lie; a link to another https page
// opens in the system's browser, and anything else is refused. Main thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_ui_controller.h"
#include "fw_ui_web_view.h"
#include "fw_url.h"

class YUBLoadingView;

class YUBForgetPasswordViewController final : public fw::ui::ViewController, public fw::ui::WebViewDelegate {
public:
    static constexpr const char* kLogClass = "YUBForgetPasswordViewController";
    static constexpr const char* kNibName = "YUBForgetPasswordViewController";
    // The back button's width and the title's trailing distance on a tablet.
    static constexpr double kTabletButtonWidth = 60;
    // The title's colour for any colour other than white.
    static constexpr double kTitleGrey = 0.2227;

    enum class Route { load, openOutside, refuse };
    // Where a navigation goes: a family page loads, another https link opens
    // outside, anything else (and another https page not from a link) is
    // refused.
    static Route routeFor(const fw::URL& url, bool linkClicked, const std::string& pagesHost,
                          const std::optional<std::string>& infraDomain);

    // The interface file is always the layer bundle's.
    static std::shared_ptr<YUBForgetPasswordViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBForgetPasswordViewController();

    const std::optional<fw::URL>& onlineURL() const { return onlineURL_; }
    void setOnlineURL(std::optional<fw::URL> url) { onlineURL_ = std::move(url); }
    const std::string& titleText() const { return titleText_; }
    void setTitleText(std::string text) { titleText_ = std::move(text); }
    const std::optional<fw::ui::Color>& titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<fw::ui::Color> color) { titleColor_ = std::move(color); }
    const std::optional<fw::ui::Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(std::optional<fw::ui::Image> image) { backgroundImage_ = std::move(image); }

    void doBack();
    static bool canUseNetWork();

    bool shouldStartLoadWithRequest(fw::ui::WebView& webView, const fw::URLRequest& request,
                                    fw::ui::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(fw::ui::WebView& webView) override;
    void didFailLoadWithError(fw::ui::WebView& webView, const fw::ErrorPtr& error) override;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    // Light over a background image, else the default.
    int preferredStatusBarStyle() const override;

    std::shared_ptr<fw::ui::WebView> webView() const { return webView_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }
    std::shared_ptr<fw::ui::Button> backButton() const { return backBtn_; }
    std::shared_ptr<fw::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<fw::ui::LayoutConstraint> backButtonWidth() const { return backButtonWidth_; }
    std::shared_ptr<fw::ui::LayoutConstraint> titleLabelTrailing() const { return titleLabelTrailing_; }

private:
    void hideLoading();

    std::optional<fw::URL> onlineURL_;
    std::shared_ptr<fw::ui::WebView> webView_;
    std::string titleText_;
    std::optional<fw::ui::Color> titleColor_;
    std::optional<fw::ui::Image> backgroundImage_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::Button> backBtn_;
    std::shared_ptr<fw::ui::Label> titleLabel_;
    std::shared_ptr<fw::ui::ImageView> backgroundImageView_;
    std::shared_ptr<fw::ui::LayoutConstraint> backButtonWidth_;
    std::shared_ptr<fw::ui::LayoutConstraint> titleLabelTrailing_;
    int preStatusBarStyle_ = 0;
    std::string pagesHost_;
    std::optional<std::string> infraDomain_;
};
