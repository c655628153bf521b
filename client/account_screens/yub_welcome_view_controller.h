// The welcome screen a user who is not signed in meets first: a row of
// slide pages that turns by itself every 4 s (a tap restarts the wait, a
// long press holds it), the page control, and the ways in: the family
// account, kit one, kit two, or a new account. A remembered account turns
// it into a welcome-back screen with only that account's button and a way
// to sign in as another user; the family's own partner shows a terms line
// whose two phrases open the service's pages.
//
// The loop's timer holds the screen weakly and is invalidated when the
// screen disappears and when it is destroyed, so it never fires into a
// screen that is gone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_timer.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_ui_link_label.h"
#include "fw_ui_page_controller.h"
#include "fw_ui_text.h"
#include "fw_url.h"
#include "fw_value.h"
#include "yub_account_screen.h"
#include "yub_social_sign_in_manager.h"

// One slide page: a background pair, an icon, or a title with its text.
class YUBWelcomeSlideViewController final : public fw::ui::ViewController {
public:
    static constexpr const char* kNibName = "YUBWelcomeSlidePage0";

    static std::shared_ptr<YUBWelcomeSlideViewController> initWithPageNumber(int64_t pageNumber);
    YUBWelcomeSlideViewController();

    int64_t pageNumber() const { return pageNumber_; }
    void setBackground(std::optional<fw::ui::Image> image) { background_ = std::move(image); }
    void setBackgroundLandscape(std::optional<fw::ui::Image> image) { backgroundLandscape_ = std::move(image); }
    void setIcon(std::optional<fw::ui::Image> image) { icon_ = std::move(image); }
    void setTitleString(std::optional<std::string> text) { titleString_ = std::move(text); }
    void setContentString(std::optional<std::string> text) { contentString_ = std::move(text); }

    void viewDidLoad() override;
    void updateViewConstraints() override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

    std::shared_ptr<fw::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<fw::ui::Label> contentLabel() const { return contentLabel_; }
    std::shared_ptr<fw::ui::ImageView> iconImage() const { return iconImage_; }

private:
    int64_t pageNumber_ = 0;
    std::optional<fw::ui::Image> background_;
    std::optional<fw::ui::Image> backgroundLandscape_;
    std::optional<fw::ui::Image> icon_;
    std::optional<std::string> titleString_;
    std::optional<std::string> contentString_;
    std::shared_ptr<fw::ui::ImageView> backgroundImagePortrait_;
    std::shared_ptr<fw::ui::ImageView> backgroundImageLandscape_;
    std::shared_ptr<fw::ui::ImageView> iconImage_;
    std::shared_ptr<fw::ui::Label> titleLabel_;
    std::shared_ptr<fw::ui::Label> contentLabel_;
};

class YUBWelcomeViewController final : public YUBAccountScreen,
                                       public YUBSocialSignInDelegate,
                                       public fw::ui::PageViewControllerDataSource,
                                       public fw::ui::PageViewControllerDelegate,
                                       public fw::ui::LinkLabelDelegate {
public:
    static constexpr const char* kLogClass = "YUBWelcomeViewController";
    static constexpr const char* kNibName = "YUBWelcomeViewController_Social";
    static constexpr double kAutoLoopSeconds = 4.0;
    static constexpr const char* kTermsAction = "action:show-terms_of_service";
    static constexpr const char* kPrivacyAction = "action:show-privacy_policy";
    // View states.
    static constexpr int kStateIdle = 1;
    static constexpr int kStateBusy = 3;

    // Loads the layer bundle's interface file; the dictionary is not kept
    // (the mediator sets it right after).
    static std::shared_ptr<YUBWelcomeViewController> initWithData(const fw::Dictionary& dataDictionary);
    YUBWelcomeViewController();
    ~YUBWelcomeViewController() override;

    // Actions.
    void doSignIn();
    void doSignUp();
    void doKitOneExternalSignIn();
    void doKitTwoExternalSignIn();
    void doSignInAsAnotherUser();

    // Off the main thread they go to the main queue first.
    void updateViewWithState(int state);
    void showNoNetworkError();
    int state() const { return state_; }

    std::optional<fw::URL> getTermOfServiceLink() const;
    std::optional<fw::URL> getPrivacyPolicyLink() const;
    // The page on the service pages' host in the user's first preferred
    // language; none without a host.
    std::optional<fw::URL> getFullLinkWith(const std::string& path) const;

    // The page controller (with more than one page).
    std::shared_ptr<fw::ui::ViewController> viewControllerBefore(
        fw::ui::PageViewController& pages, const std::shared_ptr<fw::ui::ViewController>& page) override;
    std::shared_ptr<fw::ui::ViewController> viewControllerAfter(
        fw::ui::PageViewController& pages, const std::shared_ptr<fw::ui::ViewController>& page) override;
    void didFinishAnimating(fw::ui::PageViewController& pages, bool finished,
                            const std::vector<std::shared_ptr<fw::ui::ViewController>>& previous,
                            bool completed) override;
    // The terms line.
    void didSelectLinkWithURL(fw::ui::LinkLabel& label, const fw::URL& url) override;
    // The social sign-in manager's requests (any thread).
    void askedHideLoadingView(YUBSocialSignInManager& manager, bool hide) override;
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager& manager,
                                                      const fw::Dictionary& data) override;
    void askedPresentSignInViewControllerWithData(YUBSocialSignInManager& manager,
                                                  const fw::Dictionary& data) override;
    uint32_t optionalMethods() const override { return kAskedPresentSignIn; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void updateViewConstraints() override;
    void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

    // The screen's parts, for the look and the tests' eyes.
    std::shared_ptr<fw::ui::PageViewController> pageController() const { return pageController_; }
    std::shared_ptr<fw::ui::PageControl> pageControl() const { return pageControl_; }
    std::shared_ptr<fw::ui::View> slideView() const { return slideView_; }
    std::shared_ptr<fw::ui::Button> signInBtn() const { return signInBtn_; }
    std::shared_ptr<fw::ui::Button> signUpBtn() const { return signUpBtn_; }
    std::shared_ptr<fw::ui::Button> kitOneLoginButton() const { return kitOneLoginButton_; }
    std::shared_ptr<fw::ui::Button> kitTwoLoginButton() const { return kitTwoLoginButton_; }
    std::shared_ptr<fw::ui::Button> signInWithAnotherUserBtn() const { return signInWithAnotherUserBtn_; }
    std::shared_ptr<fw::ui::Label> welcomeBackLabel() const { return welcomeBackLabel_; }
    std::shared_ptr<fw::ui::Label> signinDescriptionLabel() const { return signinDescriptionLabel_; }
    std::shared_ptr<fw::ui::LinkLabel> linkLabel() const { return linkLabel_; }
    std::shared_ptr<fw::ui::View> loadingView() const { return loadingView_; }
    const std::vector<std::shared_ptr<YUBWelcomeSlideViewController>>& slidePages() const { return slidePageArray_; }
    bool hasAutoLoopTimer() const { return autoLoopTimer_ != nullptr; }
    // A named constant of the screen's layout (0 when it has none).
    double constant(const char* name);

private:
    void setPageCount();
    void setView();
    void setCoBrandView();
    void createPageViewControllers();
    void placeShownPage();
    void startAutoLoopTimer();
    void stopAutoLoopTimer();
    void autoLoopSlide();
    // The constants for the bounds and the remembered account, then a
    // layout pass.
    void changeForSuitableView();
    // The constants alone (each layout pass runs it first).
    void fitConstants();
    void fitConstantsFor(const fw::ui::Rect& bounds);
    void showNewUserView();
    void showReturningUserView();
    void showSuitableLoginBtn();
    void setEulaLabelView();
    void removeEulaLabelView();
    void readRememberedAccount();
    void setConstant(const char* name, double value);
    void report(const char* action);
    std::shared_ptr<YUBWelcomeViewController> self();

    std::shared_ptr<fw::ui::ImageView> backgroundImage_;
    std::shared_ptr<fw::ui::Button> signInBtn_;
    std::shared_ptr<fw::ui::Button> signUpBtn_;
    std::shared_ptr<fw::ui::View> loadingView_;
    std::shared_ptr<fw::ui::Button> kitOneLoginButton_;
    std::shared_ptr<fw::ui::Button> kitTwoLoginButton_;
    std::shared_ptr<fw::ui::PageControl> pageControl_;
    std::shared_ptr<fw::ui::View> slideView_;
    std::shared_ptr<fw::ui::Label> signinDescriptionLabel_;
    std::shared_ptr<fw::ui::Label> welcomeBackLabel_;
    std::shared_ptr<fw::ui::View> agreementView_;
    std::shared_ptr<fw::ui::Button> signInWithAnotherUserBtn_;
    std::shared_ptr<fw::ui::PageViewController> pageController_;
    std::vector<std::shared_ptr<YUBWelcomeSlideViewController>> slidePageArray_;
    std::vector<fw::ui::Image> slidePageBackgroundArray_;
    std::vector<fw::ui::Image> backgroundArray_;
    int64_t pageControlCount_ = 1;
    std::shared_ptr<fw::ui::LinkLabel> linkLabel_;
    std::shared_ptr<fw::Timer> autoLoopTimer_;
    int state_ = 0;
    std::string accountTypeFromKeychain_;
    std::string accountFullNameFromKeychain_;
    // While the constants are fitted: their values, set once at the end.
    bool fitting_ = false;
    fw::ui::Size placedPageSize_;
    std::map<std::string, double> pending_;
};
