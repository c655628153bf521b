/*
 * Shows the first screen of the client: looping banner slides above the ways to sign up or sign
 * in. The account name remembered in the keychain decides between two forms: an empty name gives
 * the new user's form with all sign-in buttons, any other name the returning user's form with one.
 * Sizes live in named constraints; each layout pass first fits them to the bounds and the form,
 * then places the views from them, then shows the current slide again if its area changed size.
 * Slides are rebuilt at each appearance and move on by a one-shot timer that is started again
 * after each move. Buttons lead to the mediator or to the shared social sign-in manager, whose
 * callbacks move their view work to the main queue.
 */
#include "yub_welcome_view_controller.h"

#include <mutex>

#include "account_alerts.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "client_settings.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "service_pages.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"
#include "yub_banner_item.h"
#include "yub_event_report_manager.h"
#include "yub_keychain.h"
#include "yub_mediator.h"

namespace {

// The partner id that isOwnPartner compares with: it decides whether the terms line shows and
// whether a partner's button image is used.
constexpr const char* kWelcomePartnerOwnBrand = "orvo";
constexpr const char* kWelcomeEventType = "appEventTracking";
constexpr const char* kWelcomeTermsPath = "/ops/showEula";
constexpr const char* kWelcomePrivacyPath = "/ops/showPrivacy";
// The link colour of the terms line and of "sign in as another user".
const fw::ui::Color kWelcomeLinkColor = fw::ui::Color::colorWithRed(127.0 / 255, 244.0 / 255, 1.0, 1.0);
// These three are fixed for both orientations, unlike the named constants below, which
// fitConstantsFor changes.
constexpr double kPageControlHeight = 20;
constexpr double kWelcomeDescriptionHeight = 24;
constexpr double kBottomSpace = 10;

// The named constants of the welcome screen's layout, with the interface
// file's values (a phone in portrait, a new user).
struct NamedConstant {
    const char* name;
    double value;
};
// Added to the root as named constraints when the interface is built. The names are the link
// between this table, layoutWelcomeScreen and setConstant, which ignores a name it cannot find, so
// a new name has to be added here first.
constexpr NamedConstant kConstants[] = {
    {"pageControlWithCreateAndLaterSpace", 5}, {"createAndWelcomeBackSpace", 10},
    {"signinDescriptionAndLoginBtnSpace", 20}, {"loginBtnAndEulaSpace", 10},
    {"fbButtonWidth", 80}, {"fbButtonHeight", 80}, {"googlePlusButtonWidth", 80}, {"googlePlusButtonHeight", 80},
    {"orvoButtonWidth", 80}, {"orvoButtonHeight", 80}, {"loginButtonViewHeight", 80}, {"loginButtonViewWidth", 320},
    {"signUpButtonWidth", 284}, {"signUpButtonHeight", 44}, {"eulaLabelHeight", 60},
    {"signInWithAnotherUserBtnHeight", 0}, {"welcomeBackLabelHeight", 0}, {"fbAndGooglePlusSpace", 16},
    {"googlePlusAndOrvoSpace", 16},
};

// A view 284 wide in a container of 320 starts at (320 - 284) / 2 = 18. One wider than the
// container gets a negative start and hangs over equally on both sides.
fw::ui::Rect centred(double width, double y, double height, double containerWidth)
{
    return fw::ui::Rect::make((containerWidth - width) / 2, y, width, height);
}

// From the bottom up: "sign in as another user", the terms line, the row of
// sign-in buttons, the description, the welcome-back text, the sign-up
// button and the page control; the slides take what is left above.
void layoutWelcomeScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const auto c = [&root](const char* name) { return account_nib::constantOf(root, name); };
    double y = b.height() - kBottomSpace;
    // Takes a row off the bottom of the remaining space, returns the row's top and then leaves the
    // gap above it. A negative gap lets the next row overlap this one.
    const auto take = [&y](double height, double gapAbove) {
        y -= height;
        const double top = y;
        y -= gapAbove;
        return top;
    };
    // The order of these calls is the order of the rows from the bottom. With the table's values
    // and a height of 568, y starts at 558; the terms line is at 498, the buttons at 408, the
    // description at 364, the sign-up button at 310 and the page control at 285, which leaves 285
    // for the slides.
    const double anotherY = take(c("signInWithAnotherUserBtnHeight"), 0);
    const double eulaY = take(c("eulaLabelHeight"), c("loginBtnAndEulaSpace"));
    const double rowY = take(c("loginButtonViewHeight"), c("signinDescriptionAndLoginBtnSpace"));
    const double descriptionY = take(kWelcomeDescriptionHeight, 0);
    const double welcomeY = take(c("welcomeBackLabelHeight"), c("createAndWelcomeBackSpace"));
    const double signUpY = take(c("signUpButtonHeight"), c("pageControlWithCreateAndLaterSpace"));
    const double pageControlY = take(kPageControlHeight, 0);
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "backgroundImage" || id == "loadingView") {
            view->setFrame(b);
        } else if (id == "slideView") {
            // On a view too short for the rows the page control's top falls below zero; the slide
            // area then has no height rather than a negative one.
            view->setFrame(fw::ui::Rect::make(0, 0, b.width(), std::max(0.0, pageControlY)));
            // The page controller's view fills the slide area.
            for (const auto& pages : view->subviews()) {
                pages->setFrame(view->bounds());
            }
        } else if (id == "pageControl") {
            view->setFrame(fw::ui::Rect::make(0, pageControlY, b.width(), kPageControlHeight));
        } else if (id == "signUpBtn") {
            view->setFrame(centred(c("signUpButtonWidth"), signUpY, c("signUpButtonHeight"), b.width()));
        } else if (id == "welcomeBackLabel") {
            view->setFrame(fw::ui::Rect::make(0, welcomeY, b.width(), c("welcomeBackLabelHeight")));
        } else if (id == "signinDescriptionLabel") {
            view->setFrame(fw::ui::Rect::make(0, descriptionY, b.width(), kWelcomeDescriptionHeight));
        } else if (id == "loginButtonView") {
            view->setFrame(centred(c("loginButtonViewWidth"), rowY, c("loginButtonViewHeight"), b.width()));
            // The three buttons side by side, centred in the row.
            const double one = c("fbButtonWidth");
            const double two = c("googlePlusButtonWidth");
            const double own = c("orvoButtonWidth");
            const double gapOne = c("fbAndGooglePlusSpace");
            const double gapTwo = c("googlePlusAndOrvoSpace");
            // Whatever width the buttons and gaps leave free is split between the two sides. A new
            // user on a phone in portrait has 80 + 16 + 80 + 16 + 80 = 272 in a row of 320, so the
            // first button starts at 24. A returning user has one button of 80 in a row of 128,
            // which also starts at 24.
            double x = (c("loginButtonViewWidth") - (one + gapOne + two + gapTwo + own)) / 2;
            // The start moves on in the order of the subviews, so they must stay in the order
            // first kit, second kit, own sign-in. A button fitted to width 0 with gaps of 0 takes
            // no room.
            for (const auto& button : view->subviews()) {
                const std::string& bid = button->accessibilityIdentifier();
                if (bid == "kitOneLoginButton") {
                    button->setFrame(fw::ui::Rect::make(x, 0, one, c("fbButtonHeight")));
                    x += one + gapOne;
                } else if (bid == "kitTwoLoginButton") {
                    button->setFrame(fw::ui::Rect::make(x, 0, two, c("googlePlusButtonHeight")));
                    x += two + gapTwo;
                } else if (bid == "signInBtn") {
                    button->setFrame(fw::ui::Rect::make(x, 0, own, c("orvoButtonHeight")));
                }
            }
        } else if (id == "agreementView") {
            view->setFrame(fw::ui::Rect::make(0, eulaY, b.width(), c("eulaLabelHeight")));
            for (const auto& line : view->subviews()) {
                // The terms text keeps 10 points free on each side.
                line->setFrame(fw::ui::Rect::make(10, 0, std::max(0.0, b.width() - 20), c("eulaLabelHeight")));
            }
        } else if (id == "signInWithAnotherUserBtn") {
            view->setFrame(fw::ui::Rect::make(0, anotherY, b.width(), c("signInWithAnotherUserBtnHeight")));
        }
    }
}

// Registers the interfaces of both the screen and its slides under one flag, so it does not matter
// which of the two is created first.
void registerWelcomeNibs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = fw::ui::NibRegistry::shared();
        registry.registerNib(YUBWelcomeViewController::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = fw::ui::create<account_nib::LayoutView>();
            root->setBackgroundColor(fw::ui::Color::colorWithRed(0.1, 0.2, 0.35, 1));
            root->setLayout(layoutWelcomeScreen);
            // Gives each view its outlet name, the same name by which layoutWelcomeScreen finds
            // it.
            const auto place = [&](const std::shared_ptr<fw::ui::View>& parent,
                                   const std::shared_ptr<fw::ui::View>& view,
                                   const char* outlet) { account_nib::place(parent, connector, view, outlet); };
            const auto button = [&](const std::shared_ptr<fw::ui::View>& parent, const char* outlet,
                                    const char* action) {
                auto view = fw::ui::create<fw::ui::Button>();
                view->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                place(parent, view, outlet);
                // The action name must be one the screen's constructor registers.
                connector.connectAction(*view, fw::ui::ControlEvent::touchUpInside, action);
                return view;
            };
            // Later views lie above earlier ones: the background goes in first and the loading
            // view last, so that it covers the whole screen while a sign-in runs.
            place(root, fw::ui::create<fw::ui::ImageView>(), "backgroundImage");
            place(root, fw::ui::create<fw::ui::View>(), "slideView");
            place(root, fw::ui::create<fw::ui::PageControl>(), "pageControl");
            button(root, "signUpBtn", "doSignUp")->setBackgroundColor(fw::ui::Color::colorWithWhite(1, 0.25));
            for (const char* outlet : {"welcomeBackLabel", "signinDescriptionLabel"}) {
                auto label = fw::ui::create<fw::ui::Label>();
                label->setTextAlignment(fw::ui::TextAlignment::center);
                label->setTextColor(fw::ui::Color::whiteColor());
                place(root, label, outlet);
            }
            // The three sign-in buttons are children of this row, so their frames are relative to
            // it and not to the screen.
            auto row = fw::ui::create<fw::ui::View>();
            place(root, row, "loginButtonView");
            const fw::ui::Color kitOne = fw::ui::Color::colorWithRed(0.23, 0.35, 0.6, 1);
            const fw::ui::Color kitTwo = fw::ui::Color::colorWithRed(0.86, 0.29, 0.22, 1);
            button(row, "kitOneLoginButton", "doKitOneExternalSignIn")->setBackgroundColor(kitOne);
            button(row, "kitTwoLoginButton", "doKitTwoExternalSignIn")->setBackgroundColor(kitTwo);
            button(row, "signInBtn", "doSignIn")->setBackgroundColor(fw::ui::Color::colorWithRed(0, 0.48, 1, 1));
            place(root, fw::ui::create<fw::ui::View>(), "agreementView");
            button(root, "signInWithAnotherUserBtn", "doSignInAsAnotherUser");
            auto loading = fw::ui::create<fw::ui::View>();
            loading->setBackgroundColor(fw::ui::Color::colorWithWhite(0, 0.6));
            // Starts hidden; updateViewWithState shows it for the busy state.
            loading->setHidden(true);
            place(root, loading, "loadingView");
            for (const auto& constant : kConstants) {
                root->addConstraint(fw::ui::LayoutConstraint::make(constant.name, constant.value));
            }
            return root;
        });
        registry.registerNib(YUBWelcomeSlideViewController::kNibName, [](fw::ui::NibConnector& connector) {
            auto root = fw::ui::create<account_nib::LayoutView>();
            // Places a slide's views from its four named constants. With the starting values the
            // title is at 40 and 30 high, and the content begins at 40 + 30 + 20 = 90. The icon
            // shares this area with the texts: a banner item fills either the icon or the texts,
            // and viewDidLoad hides what was not given.
            root->setLayout([](fw::ui::View& page) {
                const fw::ui::Rect b = page.bounds();
                const double iconTop = account_nib::constantOf(page, "iconTopSpace");
                const double titleTop = account_nib::constantOf(page, "titleTopSpace");
                const double gap = account_nib::constantOf(page, "titleWithContentSpace");
                const double contentHeight = account_nib::constantOf(page, "contentLabelHeight");
                for (const auto& view : page.subviews()) {
                    const std::string& id = view->accessibilityIdentifier();
                    if (id == "backgroundImagePortrait" || id == "backgroundImageLandscape") {
                        view->setFrame(b);
                    } else if (id == "iconImage") {
                        view->setFrame(centred(96, iconTop, 96, b.width()));
                    } else if (id == "titleLabel") {
                        view->setFrame(fw::ui::Rect::make(20, titleTop, std::max(0.0, b.width() - 40), 30));
                    } else if (id == "contentLabel") {
                        view->setFrame(
                            fw::ui::Rect::make(20, titleTop + 30 + gap, std::max(0.0, b.width() - 40), contentHeight));
                    }
                }
            });
            const auto place = [&](const std::shared_ptr<fw::ui::View>& view, const char* outlet) {
                account_nib::place(root, connector, view, outlet);
            };
            // The landscape picture lies beneath the portrait one, so updateViewConstraints can
            // change pictures by hiding only the upper one.
            place(fw::ui::create<fw::ui::ImageView>(), "backgroundImageLandscape");
            place(fw::ui::create<fw::ui::ImageView>(), "backgroundImagePortrait");
            place(fw::ui::create<fw::ui::ImageView>(), "iconImage");
            for (const char* outlet : {"titleLabel", "contentLabel"}) {
                auto label = fw::ui::create<fw::ui::Label>();
                label->setTextAlignment(fw::ui::TextAlignment::center);
                label->setTextColor(fw::ui::Color::whiteColor());
                label->setNumberOfLines(0);
                label->setFont(std::string(outlet) == "titleLabel" ? fw::ui::Font::boldSystemFont(20)
                                                                   : fw::ui::Font::systemFont(15));
                place(label, outlet);
            }
            // These are the values for a phone in portrait. A pad keeps them in both orientations,
            // because updateViewConstraints leaves before changing them there.
            for (const auto& [name, value] : {std::pair{"iconTopSpace", 60.0}, std::pair{"titleTopSpace", 40.0},
                                              std::pair{"titleWithContentSpace", 20.0},
                                              std::pair{"contentLabelHeight", 80.0}}) {
                root->addConstraint(fw::ui::LayoutConstraint::make(name, value));
            }
            return root;
        });
    });
}

bool isPad()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

bool isLandscape(int orientation)
{
    return orientation == fw::ui::InterfaceOrientationLandscapeLeft ||
           orientation == fw::ui::InterfaceOrientationLandscapeRight;
}

// Gives a pointer into the dictionary itself, or null for a missing key, so it must not be used
// after the dictionary is gone or changed.
const fw::Value* find(const fw::Dictionary& data, const char* key)
{
    const auto it = data.find(key);
    return it == data.end() ? nullptr : &it->second;
}

// Collects the images under a key and skips elements of another type, so the positions in the
// result can differ from those in the data: an image, a string and an image give two entries. A
// missing key or a value that is no list gives an empty result.
std::vector<fw::ui::Image> imagesOf(const fw::Dictionary& data, const char* key)
{
    std::vector<fw::ui::Image> images;
    const fw::Value* value = find(data, key);
    const fw::Array* list = value ? value->asArray() : nullptr;
    if (list) {
        for (const auto& element : *list) {
            if (const auto image = element.asObject<fw::ui::Image>()) {
                images.push_back(*image);
            }
        }
    }
    return images;
}

// Also false while there is no engine manager: the screen then leaves out the terms line and takes
// the partner's button image if the data has one.
bool isOwnPartner()
{
    const auto manager = ClientViews::engineManager();
    return manager && manager->partnerId() == kWelcomePartnerOwnBrand;
}

} // namespace

// ---- the slide page --------------------------------------------------------

std::shared_ptr<YUBWelcomeSlideViewController> YUBWelcomeSlideViewController::initWithPageNumber(int64_t pageNumber)
{
    registerWelcomeNibs();
    auto page = std::make_shared<YUBWelcomeSlideViewController>();
    page->ViewController::initWithNibName(kNibName, YUBBundle::bundle());
    // The number has to equal the slide's place in slidePageArray_, because the loop and both
    // neighbour lookups use it as an index.
    page->pageNumber_ = pageNumber;
    return page;
}

YUBWelcomeSlideViewController::YUBWelcomeSlideViewController()
{
    using account_nib::into;
    registerOutlet("backgroundImagePortrait", into(backgroundImagePortrait_));
    registerOutlet("backgroundImageLandscape", into(backgroundImageLandscape_));
    registerOutlet("iconImage", into(iconImage_));
    registerOutlet("titleLabel", into(titleLabel_));
    registerOutlet("contentLabel", into(contentLabel_));
}

// Copies the stored pictures and texts into the views. A value that was never given hides its
// view, so an icon slide shows no empty labels and a text slide no empty icon.
void YUBWelcomeSlideViewController::viewDidLoad()
{
    if (background_ && backgroundImagePortrait_) {
        backgroundImagePortrait_->setImage(*background_);
    }
    if (backgroundLandscape_ && backgroundImageLandscape_) {
        backgroundImageLandscape_->setImage(*backgroundLandscape_);
    }
    if (iconImage_) {
        if (icon_) {
            iconImage_->setImage(*icon_);
        }
        iconImage_->setHidden(!icon_);
    }
    if (titleLabel_) {
        titleLabel_->setText(titleString_.value_or(""));
        titleLabel_->setHidden(!titleString_);
    }
    if (contentLabel_) {
        contentLabel_->setText(contentString_.value_or(""));
        contentLabel_->setHidden(!contentString_);
    }
    setNeedsUpdateConstraints();
}

void YUBWelcomeSlideViewController::willAnimateRotationToInterfaceOrientation(int, double)
{
    updateViewConstraints();
}

// Chooses the background and the spacing for the orientation of the status bar.
void YUBWelcomeSlideViewController::updateViewConstraints()
{
    const bool landscape = isLandscape(fw::ui::Application::sharedApplication()->statusBarOrientation());
    if (backgroundImagePortrait_) {
        // The portrait picture gives way only if there is a landscape one beneath it; otherwise it
        // stays in both orientations, as hiding it would leave no background.
        backgroundImagePortrait_->setHidden(landscape && backgroundLandscape_.has_value());
    }
    if (isPad()) {
        return;
    }
    const auto set = [this](const char* name, double value) {
        if (const auto constraint = view()->constraintNamed(name)) {
            constraint->setConstant(value);
        }
    };
    set("titleTopSpace", landscape ? 30 : 40);
    set("iconTopSpace", landscape ? 20 : 60);
    set("titleWithContentSpace", landscape ? 10 : 20);
    set("contentLabelHeight", landscape ? 50 : 80);
    // The layout reads the constants only when it runs, so new values need a new pass to take
    // effect.
    view()->setNeedsLayout();
}

// ---- the welcome screen ----------------------------------------------------

std::shared_ptr<YUBWelcomeViewController> YUBWelcomeViewController::initWithData(const fw::Dictionary&)
{
    registerWelcomeNibs();
    auto screen = std::make_shared<YUBWelcomeViewController>();
    screen->ViewController::initWithNibName(kNibName, YUBBundle::bundle());
    return screen;
}

// Ties the interface's outlet and action names to this screen; both sides must use the same
// strings. The handlers take the plain pointer, as self() cannot be used before the constructor
// has finished.
YUBWelcomeViewController::YUBWelcomeViewController()
{
    using account_nib::into;
    registerOutlet("backgroundImage", into(backgroundImage_));
    registerOutlet("signInBtn", into(signInBtn_));
    registerOutlet("signUpBtn", into(signUpBtn_));
    registerOutlet("loadingView", into(loadingView_));
    registerOutlet("kitOneLoginButton", into(kitOneLoginButton_));
    registerOutlet("kitTwoLoginButton", into(kitTwoLoginButton_));
    registerOutlet("pageControl", into(pageControl_));
    registerOutlet("slideView", into(slideView_));
    registerOutlet("signinDescriptionLabel", into(signinDescriptionLabel_));
    registerOutlet("welcomeBackLabel", into(welcomeBackLabel_));
    registerOutlet("agreementView", into(agreementView_));
    registerOutlet("signInWithAnotherUserBtn", into(signInWithAnotherUserBtn_));
    registerAction("doSignIn", [this](fw::ui::Control&) { doSignIn(); });
    registerAction("doSignUp", [this](fw::ui::Control&) { doSignUp(); });
    registerAction("doKitOneExternalSignIn", [this](fw::ui::Control&) { doKitOneExternalSignIn(); });
    registerAction("doKitTwoExternalSignIn", [this](fw::ui::Control&) { doKitTwoExternalSignIn(); });
    registerAction("doSignInAsAnotherUser", [this](fw::ui::Control&) { doSignInAsAnotherUser(); });
}

YUBWelcomeViewController::~YUBWelcomeViewController()
{
    // A pending wait never fires into a screen that is gone.
    if (autoLoopTimer_) {
        autoLoopTimer_->invalidate();
    }
}

std::shared_ptr<YUBWelcomeViewController> YUBWelcomeViewController::self()
{
    return std::static_pointer_cast<YUBWelcomeViewController>(shared_from_this());
}

// Asks whether the view is loaded first, so reading a constant does not load it. Before the load,
// and for an unknown name, the answer is 0.
double YUBWelcomeViewController::constant(const char* name)
{
    if (!isViewLoaded()) {
        return 0;
    }
    const auto constraint = view()->constraintNamed(name);
    return constraint ? constraint->constant() : 0;
}

// Works in two ways. While fitConstantsFor runs, the value is only noted in pending_, where a
// later value for the same name replaces an earlier one; outside of it the value goes to the
// constraint.
void YUBWelcomeViewController::setConstant(const char* name, double value)
{
    if (fitting_) {
        pending_[name] = value;
        return;
    }
    // A layout pass sets them: an unchanged value asks for no other pass.
    const auto constraint = view()->constraintNamed(name);
    if (constraint && constraint->constant() != value) {
        constraint->setConstant(value);
    }
}

namespace {

// Writes only a changed value, and setText does the same. Both are called from within layout
// passes, where a needless write could ask for yet another pass.
void setAlpha(const std::shared_ptr<fw::ui::View>& view, double alpha)
{
    if (view && view->alpha() != alpha) {
        view->setAlpha(alpha);
    }
}

void setText(const std::shared_ptr<fw::ui::Label>& label, const std::string& text)
{
    if (label && label->text() != text) {
        label->setText(text);
    }
}

} // namespace

// Sets up the screen once. The page count comes first because setView reads it to decide on
// swiping and gestures, and the remembered account is read within setView before its texts are
// filled.
void YUBWelcomeViewController::viewDidLoad()
{
    // Every layout pass first fits the constants to the bounds it lays out.
    if (auto* root = dynamic_cast<account_nib::LayoutView*>(view().get())) {
        // The screen owns its view and the view owns this block, so a strong pointer here would
        // keep both alive for good. If the screen has gone, the views are still placed, with the
        // constants they last had.
        root->setLayout([weak = std::weak_ptr<YUBWelcomeViewController>(self())](fw::ui::View& laidOut) {
            const auto s = weak.lock();
            if (s) {
                s->fitConstants();
            }
            layoutWelcomeScreen(laidOut);
            if (s) {
                // Comes after the placing, since the slide area has its new size only then.
                s->placeShownPage();
            }
        });
    }
    setPageCount();
    setView();
    setCoBrandView();
    setNeedsUpdateConstraints();
}

// Without a banner list there is one page, which carries just the background. An empty list gives
// 0, and then no slide is made.
void YUBWelcomeViewController::setPageCount()
{
    const fw::Value* items = find(dataDictionary(), "bannerItemArray");
    const fw::Array* list = items ? items->asArray() : nullptr;
    pageControlCount_ = list ? static_cast<int64_t>(list->size()) : 1;
    // A single page has nothing to choose between, so its dot is hidden.
    if (pageControl_ && pageControlCount_ == 1) {
        pageControl_->setHidden(true);
    }
}

// Builds the parts that do not change with the layout: the page controller with its gestures, the
// titles, the backgrounds and the colours. The slides themselves are made later, in
// createPageViewControllers.
void YUBWelcomeViewController::setView()
{
    pageController_ = std::make_shared<fw::ui::PageViewController>(
        fw::ui::PageViewControllerTransitionStyle::scroll, fw::ui::PageViewControllerNavigationOrientation::horizontal,
        fw::ui::PageViewControllerSpineLocation::min);
    // Only with two or more pages does the controller get a data source, so a lone page has no
    // neighbours to swipe to and starts no timer by touch.
    if (pageControlCount_ > 1 && slideView_) {
        pageController_->setDataSource(std::weak_ptr<fw::ui::PageViewControllerDataSource>(self()));
        pageController_->setDelegate(std::weak_ptr<fw::ui::PageViewControllerDelegate>(self()));
        auto press = std::make_shared<fw::ui::LongPressGestureRecognizer>();
        press->addTarget(self(), [](YUBWelcomeViewController& screen, fw::ui::GestureRecognizer& recognizer) {
            // A press holds the loop until the finger lifts.
            if (recognizer.state() == fw::ui::GestureRecognizerState::began) {
                screen.stopAutoLoopTimer();
            } else if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
                // Stopping comes first because startAutoLoopTimer does nothing while a timer is
                // still stored.
                screen.stopAutoLoopTimer();
                screen.startAutoLoopTimer();
            }
        });
        slideView_->addGestureRecognizer(press);
        auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
        tap->addTarget(self(), [](YUBWelcomeViewController& screen, fw::ui::GestureRecognizer& recognizer) {
            if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
                // A tap gives the shown slide a full new interval.
                screen.stopAutoLoopTimer();
                screen.startAutoLoopTimer();
            }
        });
        slideView_->addGestureRecognizer(tap);
    }
    // The child controller is added, then its view, and then it is told that the move is done: the
    // order view controller containment expects.
    addChildViewController(pageController_);
    if (slideView_) {
        slideView_->addSubview(pageController_->view());
    }
    pageController_->didMoveToParentViewController(self());
    // Must run before the welcome-back text below, which contains the remembered name.
    readRememberedAccount();
    if (welcomeBackLabel_) {
        welcomeBackLabel_->setText(
            AccountText::filled("STRING_WELCOME_BACK_USERNAME", {fw::Value(accountFullNameFromKeychain_)}));
    }
    if (signInWithAnotherUserBtn_) {
        fw::ui::AttributedString title(AccountText::text("STRING_OR_SIGN_IN_AS_ANOTHER_USER"));
        // The range covers the whole title, so the button reads as a link.
        title.addAttributes({.color = kWelcomeLinkColor, .underline = fw::ui::UnderlineStyle::single},
                            {0, title.length()});
        signInWithAnotherUserBtn_->setAttributedTitle(title, fw::ui::ControlState::normal);
    }
    if (signUpBtn_) {
        signUpBtn_->setTitle(AccountText::brand("STRING_CREATE_AN_ORVO_ID"), fw::ui::ControlState::normal);
    }
    if (kitOneLoginButton_) {
        kitOneLoginButton_->setTitle(AccountText::text("STRING_KIT_ONE_NAME"), fw::ui::ControlState::normal);
    }
    if (kitTwoLoginButton_) {
        kitTwoLoginButton_->setTitle(AccountText::text("STRING_KIT_TWO_NAME"), fw::ui::ControlState::normal);
    }
    if (signInBtn_) {
        signInBtn_->setTitle(AccountText::brand("STRING_ORVO_ID"), fw::ui::ControlState::normal);
    }
    slidePageBackgroundArray_.clear();
    // With a fixed background the screen's own image view holds the picture and the slides get
    // none, so they pass over it. Otherwise the pictures go to the slides and move with them.
    const fw::Value* fixed = find(dataDictionary(), "isFixedBackground");
    if (fixed && fixed->asString() == std::optional<std::string>("1")) {
        backgroundArray_ = imagesOf(dataDictionary(), "backgroundImages");
        if (!backgroundArray_.empty() && backgroundImage_) {
            backgroundImage_->setImage(backgroundArray_.front());
        }
    } else {
        slidePageBackgroundArray_ = imagesOf(dataDictionary(), "backgroundImages");
    }
    // The colour is optional; without it the texts keep the white given in the interface.
    if (const fw::Value* color = find(dataDictionary(), "textColor")) {
        if (const auto textColor = color->asObject<fw::ui::Color>()) {
            if (signinDescriptionLabel_) {
                signinDescriptionLabel_->setTextColor(*textColor);
            }
            if (signUpBtn_) {
                signUpBtn_->setTitleColor(*textColor, fw::ui::ControlState::normal);
            }
        }
    }
    if (isOwnPartner()) {
        // Built for a returning user as well; the next fit removes it again through
        // showReturningUserView.
        setEulaLabelView();
    }
}

// Puts a partner's picture on the sign-in button. The own brand keeps its plain button, and so
// does a partner whose data has no image.
void YUBWelcomeViewController::setCoBrandView()
{
    if (isOwnPartner() || !signInBtn_) {
        return;
    }
    const fw::Value* value = find(dataDictionary(), "loginButtonImage");
    if (const auto image = value ? value->asObject<fw::ui::Image>() : nullptr) {
        // The picture is set for each of the three states, so the button looks the same when
        // pressed or disabled.
        for (const auto state : {fw::ui::ControlState::normal, fw::ui::ControlState::highlighted,
                                 fw::ui::ControlState::disabled}) {
            signInBtn_->setBackgroundImage(*image, state);
        }
    }
}

// Loads the two values that choose the screen's form: an empty full name means a new user, and the
// type picks the one button a returning user sees. Nothing else refreshes them, so call this after
// changing the keychain items and before fitting.
void YUBWelcomeViewController::readRememberedAccount()
{
    accountTypeFromKeychain_ = AccountKeychain::read(AccountKeychain::kAccountType);
    accountFullNameFromKeychain_ = AccountKeychain::read(AccountKeychain::kAccountFullName);
}

void YUBWelcomeViewController::placeShownPage()
{
    // The page controller places a page at its size when shown: a page shown
    // before the slide area had its size is shown again at the new one.
    const fw::ui::Size size = pageController_->view()->bounds().size;
    // Runs in each layout pass; without this test it would set the shown page again every time,
    // even at an unchanged size.
    if (size == placedPageSize_) {
        return;
    }
    // Stored before the page is set again, so that a layout pass caused by that call finds the
    // size already handled.
    placedPageSize_ = size;
    const auto shown = pageController_->viewControllers();
    if (!shown.empty()) {
        pageController_->setViewControllers(shown, fw::ui::PageViewControllerNavigationDirection::forward, false,
                                            nullptr);
    }
}

// Makes a new set of slides and shows the first one without animation. It runs at each appearance,
// so returning to this screen starts the banner from the beginning.
void YUBWelcomeViewController::createPageViewControllers()
{
    slidePageArray_.clear();
    const fw::Value* items = find(dataDictionary(), "bannerItemArray");
    const fw::Array* list = items ? items->asArray() : nullptr;
    for (int64_t i = 0; i < pageControlCount_; ++i) {
        auto page = YUBWelcomeSlideViewController::initWithPageNumber(i);
        // Every slide shows the same background pair.
        if (!slidePageBackgroundArray_.empty()) {
            page->setBackground(slidePageBackgroundArray_[0]);
        }
        if (slidePageBackgroundArray_.size() > 1) {
            page->setBackgroundLandscape(slidePageBackgroundArray_[1]);
        }
        // The list is missing when setPageCount fell back to one page; that slide then gets no
        // banner content.
        if (list && static_cast<size_t>(i) < list->size()) {
            if (const auto item = (*list)[static_cast<size_t>(i)].asObject<YUBBannerItem>()) {
                if (item->itemType() == YUBBannerItem::kTypeText) {
                    page->setTitleString(item->title());
                    page->setContentString(item->contentDescription());
                } else if (item->itemType() == YUBBannerItem::kTypeIcon) {
                    page->setIcon(item->iconImage());
                }
            }
        }
        slidePageArray_.push_back(page);
    }
    if (pageControl_) {
        // The dots are reset together with the slides, as the controller goes back to the first
        // page.
        pageControl_->setNumberOfPages(pageControlCount_);
        pageControl_->setCurrentPage(0);
    }
    if (slideView_) {
        pageController_->view()->setFrame(slideView_->bounds());
    }
    // An empty banner list makes no slides, and front() must not be called on an empty array.
    if (!slidePageArray_.empty()) {
        pageController_->setViewControllers({slidePageArray_.front()},
                                            fw::ui::PageViewControllerNavigationDirection::forward, false, nullptr);
    }
}

// The slides are made before the timer starts, because the loop takes its next page from that
// array. A single page needs no timer.
void YUBWelcomeViewController::viewWillAppear(bool)
{
    createPageViewControllers();
    if (pageControlCount_ > 1) {
        startAutoLoopTimer();
    }
    setNeedsUpdateConstraints();
}

void YUBWelcomeViewController::viewWillDisappear(bool)
{
    stopAutoLoopTimer();
}

// Starts one wait, not a repeating timer, so each move of the slides has to start the next one. A
// timer that has fired stays stored until stopAutoLoopTimer clears it, which is why callers that
// want a fresh wait stop first.
void YUBWelcomeViewController::startAutoLoopTimer()
{
    if (autoLoopTimer_) {
        return;
    }
    // The main run loop holds the timer; the timer holds the screen weakly.
    const std::weak_ptr<YUBWelcomeViewController> weak = self();
    autoLoopTimer_ = fw::Timer::scheduledOn(fw::RunLoop::mainRunLoop(), kAutoLoopSeconds, false, [weak](fw::Timer&) {
        if (const auto s = weak.lock()) {
            s->autoLoopSlide();
        }
    });
}

void YUBWelcomeViewController::stopAutoLoopTimer()
{
    if (autoLoopTimer_) {
        autoLoopTimer_->invalidate();
        autoLoopTimer_.reset();
    }
}

// Moves to the slide after the shown one and wraps at the end: with three slides the numbers go 0,
// 1, 2 and then 0 again.
void YUBWelcomeViewController::autoLoopSlide()
{
    const auto shown = pageController_->viewControllers();
    const auto current = shown.empty() ? nullptr : std::dynamic_pointer_cast<YUBWelcomeSlideViewController>(shown[0]);
    if (!current || slidePageArray_.empty()) {
        return;
    }
    const size_t count = slidePageArray_.size();
    const size_t next = static_cast<size_t>(current->pageNumber()) + 1 == count
                            ? 0
                            : static_cast<size_t>(current->pageNumber()) + 1;
    const std::weak_ptr<YUBWelcomeViewController> weak = self();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, next] {
        const auto s = weak.lock();
        // Checked again because this block runs later, and an appearance in between may have
        // rebuilt the slides.
        if (!s || next >= s->slidePageArray_.size()) {
            return;
        }
        s->pageController_->setViewControllers(
            {s->slidePageArray_[next]}, fw::ui::PageViewControllerNavigationDirection::forward, true,
            [weak, next](bool) {
                if (const auto screen = weak.lock()) {
                    if (screen->pageControl_ && screen->pageControlCount_ > 0) {
                        // The dots follow once the slide has arrived, and the next wait starts
                        // with it, which keeps the loop going and gives each slide its full time.
                        screen->pageControl_->setCurrentPage(static_cast<int64_t>(next) % screen->pageControlCount_);
                    }
                    screen->stopAutoLoopTimer();
                    screen->startAutoLoopTimer();
                }
            });
    });
}

std::shared_ptr<fw::ui::ViewController> YUBWelcomeViewController::viewControllerAfter(
    fw::ui::PageViewController&, const std::shared_ptr<fw::ui::ViewController>& page)
{
    // Gives the slide to the right of a page. A page of another type, or an empty set of slides,
    // has no neighbour.
    const auto slide = std::dynamic_pointer_cast<YUBWelcomeSlideViewController>(page);
    if (!slide || slidePageArray_.empty()) {
        return nullptr;
    }
    const auto n = static_cast<size_t>(slide->pageNumber());
    // The last slide is followed by the first, so swiping goes round: of three slides, number 2
    // leads to number 0.
    return n + 1 >= slidePageArray_.size() ? slidePageArray_.front() : slidePageArray_[n + 1];
}

std::shared_ptr<fw::ui::ViewController> YUBWelcomeViewController::viewControllerBefore(
    fw::ui::PageViewController&, const std::shared_ptr<fw::ui::ViewController>& page)
{
    const auto slide = std::dynamic_pointer_cast<YUBWelcomeSlideViewController>(page);
    if (!slide || slidePageArray_.empty()) {
        return nullptr;
    }
    int64_t n = slide->pageNumber();
    // Wraps the other way. For slide 0 of three, n becomes 3 and the result is index 2; for slide
    // 2 the result is index 1.
    if (n <= 0) {
        n = static_cast<int64_t>(slidePageArray_.size());
    }
    return slidePageArray_[static_cast<size_t>(n - 1)];
}

void YUBWelcomeViewController::didFinishAnimating(fw::ui::PageViewController& pages, bool,
                                                  const std::vector<std::shared_ptr<fw::ui::ViewController>>&,
                                                  bool completed)
{
    // A swipe that was let go before the next page took over leaves the shown slide as it was, so
    // the dots need no change.
    if (!completed) {
        return;
    }
    // After a swipe the new slide gets a whole interval instead of what was left of the old one.
    stopAutoLoopTimer();
    startAutoLoopTimer();
    const auto shown = pages.viewControllers();
    if (shown.empty() || !pageControl_) {
        return;
    }
    // The slide is found by its pointer, so a page from an earlier set of slides matches nothing
    // and the dots stay put.
    for (size_t i = 0; i < slidePageArray_.size(); ++i) {
        if (slidePageArray_[i] == shown[0]) {
            pageControl_->setCurrentPage(static_cast<int64_t>(i));
        }
    }
}

void YUBWelcomeViewController::updateViewConstraints()
{
    changeForSuitableView();
}

void YUBWelcomeViewController::willAnimateRotationToInterfaceOrientation(int, double)
{
    changeForSuitableView();
}

// Fits the constants now and asks for a layout. That pass fits them once more with the bounds it
// has, so a rotation that has not yet changed the bounds still ends with the right values.
void YUBWelcomeViewController::changeForSuitableView()
{
    fitConstants();
    view()->setNeedsLayout();
}

// Gathers the constants first and writes them afterwards. For a returning user a button's width is
// set to 80 and then to 0 in the same run; written directly, both steps would change the
// constraint in every pass, and each change could ask for another pass without end.
void YUBWelcomeViewController::fitConstants()
{
    // Each constant takes only its last value of the pass.
    fitting_ = true;
    pending_.clear();
    fitConstantsFor(view()->bounds());
    // Cleared before the loop below, or setConstant would write back into pending_ instead of
    // reaching the constraints.
    fitting_ = false;
    for (const auto& [name, value] : pending_) {
        setConstant(name.c_str(), value);
    }
}

// Chooses the sizes for phone or pad, for the orientation and for the kind of user. Later calls
// override earlier ones, so the general sizes come first and the steps that set some of them to 0
// come after.
void YUBWelcomeViewController::fitConstantsFor(const fw::ui::Rect& b)
{
    // Judged by the shape of the bounds, not by the status bar; a square counts as portrait.
    const bool landscape = b.height() < b.width();
    // Only a pair of pictures can be exchanged. With a single one, setView's choice stays in both
    // orientations.
    if (backgroundArray_.size() >= 2 && backgroundImage_) {
        backgroundImage_->setImage(backgroundArray_[landscape ? 1 : 0]);
    }
    const bool newUser = accountFullNameFromKeychain_.empty();
    if (!isPad()) {
        setConstant("createAndWelcomeBackSpace", landscape ? 0 : 10);
        setConstant("signinDescriptionAndLoginBtnSpace", landscape ? 0 : 20);
        setConstant("loginBtnAndEulaSpace", landscape ? 0 : 10);
        // In landscape the negative space draws the page control 5 points over the top of the
        // sign-up button's row, which saves height.
        setConstant("pageControlWithCreateAndLaterSpace", landscape ? -5 : 5);
        setConstant("signUpButtonWidth", landscape ? 213 : 284);
        setConstant("signUpButtonHeight", landscape ? 33 : 44);
        const auto font = fw::ui::Font::systemFont(landscape ? 14 : 18);
        // The font is set only if its size differs, as this code runs in each layout pass.
        if (signUpBtn_ && signUpBtn_->titleLabel()->font().pointSize != font.pointSize) {
            signUpBtn_->titleLabel()->setFont(font);
        }
        // Sizes all three buttons alike; for a returning user showSuitableLoginBtn then sets two
        // of them back to 0.
        for (const char* name : {"fbButtonWidth", "fbButtonHeight", "googlePlusButtonWidth", "googlePlusButtonHeight",
                                 "orvoButtonWidth", "orvoButtonHeight", "loginButtonViewHeight"}) {
            setConstant(name, landscape ? 65 : 80);
        }
        if (newUser) {
            setConstant("fbAndGooglePlusSpace", 16);
            setConstant("googlePlusAndOrvoSpace", 16);
            // Leaves 24 on each side of the buttons in landscape too: 65 * 3 + 16 * 2 = 227, and
            // (275 - 227) / 2 = 24.
            setConstant("loginButtonViewWidth", landscape ? 275 : 320);
            showNewUserView();
        } else {
            // Has to follow the sign-up height set above, because it replaces that height with 0.
            showReturningUserView();
            setConstant("loginButtonViewWidth", landscape ? 113 : 128);
            showSuitableLoginBtn();
        }
    } else {
        // A pad uses one set of sizes for both orientations. The sign-up button's width and the
        // spaces between the rows are not set here, so they keep the values from kConstants.
        setConstant("signUpButtonHeight", 48);
        for (const char* name : {"fbButtonWidth", "fbButtonHeight", "googlePlusButtonWidth", "googlePlusButtonHeight",
                                 "orvoButtonWidth", "orvoButtonHeight", "loginButtonViewHeight"}) {
            setConstant(name, 100);
        }
        if (newUser) {
            setConstant("fbAndGooglePlusSpace", 24);
            setConstant("googlePlusAndOrvoSpace", 24);
            // Three buttons of 100 with two gaps of 24 take 348, which leaves 36 on each side. The
            // returning user's 172 leaves the same 36 beside one button.
            setConstant("loginButtonViewWidth", 420);
            showNewUserView();
        } else {
            showReturningUserView();
            setConstant("loginButtonViewWidth", 172);
            showSuitableLoginBtn();
        }
    }
}

// Shows sign-up, the terms line and all sign-in buttons. What belongs to a returning user is made
// transparent and also gets height 0, so it leaves no empty row.
void YUBWelcomeViewController::showNewUserView()
{
    setAlpha(signUpBtn_, 1);
    setAlpha(signInWithAnotherUserBtn_, 0);
    setConstant("signInWithAnotherUserBtnHeight", 0);
    setConstant("eulaLabelHeight", 60);
    setConstant("welcomeBackLabelHeight", 0);
    setAlpha(welcomeBackLabel_, 0);
    setText(signinDescriptionLabel_, AccountText::text("STRING_OR_SIGN_IN_WITH"));
    // The terms line comes back when a returning user's view took it away.
    if (isOwnPartner() && !linkLabel_) {
        setEulaLabelView();
    }
}

// The counterpart of showNewUserView: the sign-up button and the terms line give up their height,
// and the welcome-back text and the link to another account take theirs. Each value set in one of
// the two methods needs its opposite in the other, as doSignInAsAnotherUser can change the form
// while the screen is up.
void YUBWelcomeViewController::showReturningUserView()
{
    setText(signinDescriptionLabel_, AccountText::text("STRING_SIGN_IN_WITH"));
    removeEulaLabelView();
    setAlpha(signUpBtn_, 0);
    setConstant("signUpButtonHeight", 0);
    setAlpha(signInWithAnotherUserBtn_, 1);
    setConstant("signInWithAnotherUserBtnHeight", 20);
    setConstant("eulaLabelHeight", 0);
    setConstant("welcomeBackLabelHeight", 40);
    setAlpha(welcomeBackLabel_, 1);
}

// Leaves only the button that fits the remembered account type. The prefixes are those of the
// constants: layoutWelcomeScreen uses "fb" for the first kit's button, "googlePlus" for the
// second's and "orvo" for the own sign-in. An unknown or empty type leaves the own sign-in button.
void YUBWelcomeViewController::showSuitableLoginBtn()
{
    const char* hidden[2];
    if (accountTypeFromKeychain_ == AccountKeychain::kTypeKitTwo) {
        hidden[0] = "fb";
        hidden[1] = "orvo";
    } else if (accountTypeFromKeychain_ == AccountKeychain::kTypeKitOne) {
        hidden[0] = "googlePlus";
        hidden[1] = "orvo";
    } else {
        hidden[0] = "fb";
        hidden[1] = "googlePlus";
    }
    // A button is hidden by giving it no size. The size loop in fitConstantsFor must have run
    // before, or it would bring the button back.
    for (const char* prefix : hidden) {
        setConstant((std::string(prefix) + "ButtonWidth").c_str(), 0);
        setConstant((std::string(prefix) + "ButtonHeight").c_str(), 0);
    }
    // With the gaps gone too, the one button left sits in the middle of its row.
    setConstant("fbAndGooglePlusSpace", 0);
    setConstant("googlePlusAndOrvoSpace", 0);
}

void YUBWelcomeViewController::removeEulaLabelView()
{
    if (linkLabel_) {
        linkLabel_->removeFromSuperview();
        // Cleared as well as removed, since showNewUserView takes an empty pointer as the sign to
        // build the line again.
        linkLabel_.reset();
    }
}

// Builds the terms line: one text containing the app's name and the two phrases, with each phrase
// turned into a link. Without an agreement view nothing is made.
void YUBWelcomeViewController::setEulaLabelView()
{
    if (!agreementView_) {
        return;
    }
    const std::string terms = AccountText::text("STRING_TERMS_OF_SERVICE");
    const std::string privacy = AccountText::text("STRING_PRIVACY_POLICY");
    // An app without this entry gets an empty name in the sentence.
    const auto bundleName = fw::Bundle::mainBundle()->infoValue("CFBundleName");
    const std::string text = AccountText::filled(
        "STRING_BY_USING_APPNAME_YOU_AGREE_TO_ORVO_TERMS_OF_SERVICE_AND_PRIVACY_POLICY",
        {fw::Value(bundleName ? bundleName->asString().value_or("") : std::string()), fw::Value(terms),
         fw::Value(privacy)});
    fw::ui::AttributedString line(text);
    // The colour from the data wins if there is one; otherwise the line is white.
    std::optional<fw::ui::Color> color;
    if (const fw::Value* value = find(dataDictionary(), "textColor")) {
        if (const auto given = value->asObject<fw::ui::Color>()) {
            color = *given;
        }
    }
    line.addAttributes({.font = fw::ui::Font::systemFont(isPad() ? 16 : 11),
                        .color = color.value_or(fw::ui::Color::whiteColor())},
                       {0, line.length()});
    auto label = fw::ui::create<fw::ui::LinkLabel>();
    label->setNumberOfLines(0);
    label->setBackgroundColor(fw::ui::Color::clearColor());
    label->setTextAlignment(fw::ui::TextAlignment::center);
    label->setLinkAttributes({.color = kWelcomeLinkColor, .underline = fw::ui::UnderlineStyle::single});
    label->setActiveLinkAttributes({.color = fw::ui::Color::redColor()});
    label->setInactiveLinkAttributes({.color = fw::ui::Color::grayColor()});
    label->setText(line);
    label->setDelegate(std::weak_ptr<fw::ui::LinkLabelDelegate>(self()));
    // Makes the first occurrence of a phrase in the finished sentence a link. A phrase that a
    // translation leaves out gets no link, and an empty one is skipped because find would report
    // it at position 0.
    const auto link = [&](const std::string& phrase, const char* action) {
        const size_t at = text.find(phrase);
        if (!phrase.empty() && at != std::string::npos) {
            if (const auto url = fw::URL::fromString(action)) {
                // find counts bytes, while the label's ranges count UTF-16 units, so the text
                // before the phrase is measured again. If that text is "Où: ", it has 5 bytes in
                // UTF-8 but 4 units, and the link starts at 4.
                label->addLinkToURL(*url, {fw::utf16Length(text.substr(0, at)), fw::utf16Length(phrase)});
            }
        }
    };
    link(terms, kTermsAction);
    link(privacy, kPrivacyAction);
    // The old label goes just before the new one is added, so the agreement view holds one terms
    // line at a time.
    removeEulaLabelView();
    linkLabel_ = label;
    agreementView_->addSubview(label);
    view()->setNeedsLayout();
}

// The links hold only the names of two actions, not pages. The real address is worked out at the
// tap, so it follows the settings and language of that moment. Without an address nothing opens.
void YUBWelcomeViewController::didSelectLinkWithURL(fw::ui::LinkLabel&, const fw::URL& url)
{
    std::optional<fw::URL> page;
    if (url.absoluteString() == kTermsAction) {
        page = getTermOfServiceLink();
    } else if (url.absoluteString() == kPrivacyAction) {
        page = getPrivacyPolicyLink();
    } else {
        return;
    }
    if (page) {
        fw::ui::Application::sharedApplication()->openURL(*page);
    }
}

std::optional<fw::URL> YUBWelcomeViewController::getTermOfServiceLink() const
{
    return getFullLinkWith(kWelcomeTermsPath);
}

std::optional<fw::URL> YUBWelcomeViewController::getPrivacyPolicyLink() const
{
    return getFullLinkWith(kWelcomePrivacyPath);
}

// Puts a page's address together from the configured host, the path and the user's language. It
// gives nothing if no host is configured or the result does not parse as a URL.
std::optional<fw::URL> YUBWelcomeViewController::getFullLinkWith(const std::string& path) const
{
    const std::string host = ClientSettings::get(kServicePagesHost);
    if (host.empty()) {
        YUBLOG("the service pages' host is not configured: no page opens");
        return std::nullopt;
    }
    const auto languages = fw::Locale::preferredLanguages();
    // The first preferred language decides; with an empty list the lookup is made without a
    // locale.
    const std::string code = VQUtility::getLangCodeFromEulaAndPrivacyTableWithLocale(
        languages.empty() ? std::nullopt : std::optional<std::string>(languages.front()));
    const auto encoded = [](const std::string& value) {
        return fw::percentEncode(value, fw::CharacterSet::urlQueryComponent());
    };
    std::string query;
    // The two Chinese codes are split, because the script depends on the region: "zh-TW" gives
    // userCountry=TW&userLanguage=zh. Other codes go whole into userLanguage, so "en" gives
    // userLanguage=en.
    if (code == "zh-TW" || code == "zh-CN") {
        query = "userCountry=" + encoded(code.substr(3)) + "&userLanguage=" + encoded(code.substr(0, 2));
    } else {
        query = "userLanguage=" + encoded(code);
    }
    return fw::URL::fromString("https://" + host + path + "?" + query);
}

// Sends one event about a tap. If neither source has a report manager, the event is logged and
// dropped, and the tap's own action is not affected.
void YUBWelcomeViewController::report(const char* action)
{
    // The installed reports, else the facade's own, as its events go.
    auto manager = YUBEventReportManager::sharedInstance();
    if (!manager) {
        const auto facade = ClientViews::facade();
        manager = facade ? facade->eventReports() : nullptr;
    }
    if (!manager) {
        YUBLOG("no event reports: %s not reported", action);
        return;
    }
    manager->sendEventWithEventType(kWelcomeEventType, action, std::nullopt);
}

void YUBWelcomeViewController::doSignIn()
{
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, dataDictionary(), nullptr);
    }
    // Reported whether or not there was a mediator to open the next screen.
    report("log in_Orvo ID");
}

void YUBWelcomeViewController::doSignUp()
{
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagSignUp, true, dataDictionary(), nullptr);
    }
}

// Starts the first kit's sign-in, or shows the network alert. The tap is reported in both cases.
void YUBWelcomeViewController::doKitOneExternalSignIn()
{
    if (AccountNetwork::usable(false)) {
        // Covers the screen before the sign-in starts. The cover goes when the manager calls back
        // through askedHideLoadingView or asks for the get-started screen.
        updateViewWithState(kStateBusy);
        const auto social = YUBSocialSignInManager::sharedInstance();
        // The manager is shared, so it is given this screen and its data before each sign-in and
        // does not answer to an earlier screen.
        social->setDataDictionary(dataDictionary(), self());
        social->loginKitOne(self());
    } else {
        showNoNetworkError();
    }
    report("log in_facebook");
}

// Works like the first kit's sign-in but does not set the busy state itself; here the loading view
// waits for askedHideLoadingView.
void YUBWelcomeViewController::doKitTwoExternalSignIn()
{
    if (AccountNetwork::usable(false)) {
        const auto social = YUBSocialSignInManager::sharedInstance();
        social->setDataDictionary(dataDictionary(), self());
        social->initKitTwo(dataDictionary(), self());
    } else {
        showNoNetworkError();
    }
    report("log in_google");
}

// Forgets the remembered account and turns the screen into the new user's form in place. Without a
// keychain group no item is reset.
void YUBWelcomeViewController::doSignInAsAnotherUser()
{
    if (const auto group = AccountKeychain::group()) {
        for (const char* item :
             {AccountKeychain::kAccountType, AccountKeychain::kAccountFullName, AccountKeychain::kAccountEmail}) {
            YUBKeychainItemWrapper(item, *group).resetKeychainItem();
        }
    }
    // The values are read again before fitting, because fitConstantsFor looks at the members and
    // not at the keychain.
    readRememberedAccount();
    changeForSuitableView();
}

// Off the main thread it posts itself there and returns at once, as alerts belong to the main
// thread. The weak pointer lets the screen go in the meantime.
void YUBWelcomeViewController::showNoNetworkError()
{
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBWelcomeViewController>(self())] {
            if (const auto s = weak.lock()) {
                s->showNoNetworkError();
            }
        });
        return;
    }
    makeNoNetworkAlert()->show();
}

// Records the state and shows the loading view for the busy one. From another thread it posts
// itself to the main queue, so the change is then not yet made when the call returns.
void YUBWelcomeViewController::updateViewWithState(int state)
{
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBWelcomeViewController>(self()),
                                                        state] {
            if (const auto s = weak.lock()) {
                s->updateViewWithState(state);
            }
        });
        return;
    }
    state_ = state;
    // A state outside 1 to 3 is stored but leaves the loading view as it is.
    if (loadingView_ && state >= 1 && state <= 3) {
        loadingView_->setHidden(state != kStateBusy);
    }
}

void YUBWelcomeViewController::askedHideLoadingView(YUBSocialSignInManager&, bool hide)
{
    updateViewWithState(hide ? kStateIdle : kStateBusy);
}

void YUBWelcomeViewController::askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&,
                                                                            const fw::Dictionary& data)
{
    // Goes through the main queue whatever the calling thread and takes a copy of the data, since
    // the caller's reference may be gone when the block runs. The loading view is hidden first, so
    // it does not cover this screen if the user comes back.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBWelcomeViewController>(self()), data] {
        if (const auto s = weak.lock()) {
            s->updateViewWithState(kStateIdle);
            if (const auto navigator = s->mediator()) {
                navigator->requestNavigationWithTag(YUBMediator::kTagGetStarted, true, data, nullptr);
            }
        }
    });
}

void YUBWelcomeViewController::askedPresentSignInViewControllerWithData(YUBSocialSignInManager&,
                                                                       const fw::Dictionary& data)
{
    // Opens the sign-in screen with the manager's data instead of this screen's own. The state is
    // left alone here, so a loading view that is up stays until askedHideLoadingView or another
    // state change removes it.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBWelcomeViewController>(self()), data] {
        if (const auto s = weak.lock()) {
            if (const auto navigator = s->mediator()) {
                navigator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, data, nullptr);
            }
        }
    });
}
