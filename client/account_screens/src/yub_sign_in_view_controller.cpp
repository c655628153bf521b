#include "yub_sign_in_view_controller.h"

#include <mutex>

#include "account_alerts.h"
#include "account_data.h"
#include "account_input.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_nib.h"
#include "account_sign_in.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_date.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "vq_file_path_manager.h"
#include "yub_forget_password_view_controller.h"
#include "yub_mediator.h"

namespace {

using account_data::has;
using account_data::objectFor;
using account_nib::stretchable;

// The interface file "YUBSignInViewController_Social": a back button and the
// title in a bar, then the two fields, Sign in, the forgotten-password link
// and the sign-up line in the content, which the keyboard's frame pushes
// up; the busy overlay covers everything.
constexpr double kSignInBarHeight = 44;
constexpr double kSignInSideMargin = 20;
constexpr double kSignInBackWidth = 80;
constexpr double kFieldHeight = 44;
constexpr double kSignInRowGap = 10;
constexpr double kLinkHeight = 30;
constexpr double kSignUpHeight = 44;
constexpr double kSignInSystemSevenTopSpace = 20;
constexpr const char* kSignInScrollViewConstraint = "scrollViewConstraint";
constexpr const char* kSignInScrollViewTopSpace = "scrollViewTopSpace";
constexpr const char* kSignInPartnerOwnBrand = "orvo";
// The link colour, RGB (0, 122, 255).
const fw::ui::Color kSignInLinkColor = fw::ui::Color::colorWithRed(0.0, 0.478431, 1.0, 1.0);

void layoutSignInScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const double top = account_nib::constantOf(root, kSignInScrollViewTopSpace);
    // The bottom distance is negative while the keyboard is up.
    const double contentHeight =
        std::max(0.0, b.height() - top + account_nib::constantOf(root, kSignInScrollViewConstraint));
    const double inner = std::max(0.0, b.width() - 2 * kSignInSideMargin);
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "backgroundImage" || id == "loadingView") {
            view->setFrame(b);
        } else if (id == "contentView") {
            view->setFrame(fw::ui::Rect::make(0, top, b.width(), contentHeight));
            double y = 0;
            for (const auto& row : view->subviews()) {
                const std::string& rowId = row->accessibilityIdentifier();
                if (rowId == "cancelButton") {
                    row->setFrame(fw::ui::Rect::make(0, 0, kSignInBackWidth, kSignInBarHeight));
                } else if (rowId == "titleView") {
                    row->setFrame(fw::ui::Rect::make(
                        kSignInBackWidth, 0, std::max(0.0, b.width() - 2 * kSignInBackWidth), kSignInBarHeight));
                    y = kSignInBarHeight + 2 * kSignInRowGap;
                } else {
                    const double height = rowId == "forgotPasswordButton" ? kLinkHeight
                                          : rowId == "haveNoOrvoIdYetAndSignUpNowLabel" ? kSignUpHeight
                                                                                        : kFieldHeight;
                    row->setFrame(fw::ui::Rect::make(kSignInSideMargin, y, inner, height));
                    y += height + kSignInRowGap;
                }
            }
        }
    }
    // The busy overlay's text in its centre.
    for (const auto& view : root.subviews()) {
        if (view->accessibilityIdentifier() == "loadingView") {
            for (const auto& label : view->subviews()) {
                label->setFrame(fw::ui::Rect::make(0, b.height() * 0.5 + 30, b.width(), 30));
            }
        }
    }
}

void registerSignInNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(YUBSignInViewController::kNibName, [](fw::ui::NibConnector&
                                                                                            connector) {
            auto root = fw::ui::create<account_nib::LayoutView>();
            root->setBackgroundColor(fw::ui::Color::whiteColor());
            root->setLayout(layoutSignInScreen);
            const auto place = [&](const std::shared_ptr<fw::ui::View>& parent, const std::shared_ptr<fw::ui::View>& view,
                                   const char* outlet) { account_nib::place(parent, connector, view, outlet); };
            place(root, fw::ui::create<fw::ui::ImageView>(), "backgroundImage");
            auto content = fw::ui::create<fw::ui::View>();
            place(root, content, "contentView");
            auto back = fw::ui::create<fw::ui::Button>();
            back->setTitleColor(kSignInLinkColor, fw::ui::ControlState::normal);
            place(content, back, "cancelButton");
            connector.connectAction(*back, fw::ui::ControlEvent::touchUpInside, "doCancel");
            auto title = fw::ui::create<fw::ui::Label>();
            title->setTextAlignment(fw::ui::TextAlignment::center);
            title->setFont(fw::ui::Font::boldSystemFont(17));
            place(content, title, "titleView");
            for (const char* outlet : {"accountView", "passwordView"}) {
                auto field = fw::ui::create<fw::ui::TextField>();
                field->setBorderStyle(fw::ui::TextBorderStyle::roundedRect);
                place(content, field, outlet);
                connector.connectAction(*field, fw::ui::ControlEvent::editingChanged, "didEditingChanged");
                connector.connectAction(*field, fw::ui::ControlEvent::editingDidEndOnExit, "didEndOnExit");
            }
            auto signIn = fw::ui::create<fw::ui::Button>();
            signIn->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
            signIn->setTitleColor(fw::ui::Color::colorWithWhite(0.85, 1), fw::ui::ControlState::disabled);
            place(content, signIn, "signInButton");
            connector.connectAction(*signIn, fw::ui::ControlEvent::touchUpInside, "doSignIn");
            auto forgot = fw::ui::create<fw::ui::Button>();
            place(content, forgot, "forgotPasswordButton");
            connector.connectAction(*forgot, fw::ui::ControlEvent::touchUpInside, "doForgotPassword");
            auto signUp = fw::ui::create<fw::ui::Label>();
            signUp->setTextAlignment(fw::ui::TextAlignment::center);
            signUp->setNumberOfLines(0);
            signUp->setFont(fw::ui::Font::systemFont(15));
            place(content, signUp, "haveNoOrvoIdYetAndSignUpNowLabel");
            auto loading = fw::ui::create<fw::ui::View>();
            loading->setBackgroundColor(fw::ui::Color::colorWithWhite(0, 0.6));
            loading->setHidden(true);
            place(root, loading, "loadingView");
            auto spinner = fw::ui::create<fw::ui::ActivityIndicatorView>(fw::ui::ActivityIndicatorViewStyle::whiteLarge);
            spinner->startAnimating();
            loading->addSubview(spinner);
            auto signing = fw::ui::create<fw::ui::Label>();
            signing->setTextColor(fw::ui::Color::whiteColor());
            signing->setTextAlignment(fw::ui::TextAlignment::center);
            place(loading, signing, "signingInView");
            root->addConstraint(fw::ui::LayoutConstraint::make(kSignInScrollViewConstraint, 0));
            root->addConstraint(fw::ui::LayoutConstraint::make(kSignInScrollViewTopSpace, 0));
            return root;
        });
    });
}

fw::ui::AttributedString underlined(const std::string& text, const fw::ui::Color& color)
{
    fw::ui::AttributedString title(text);
    title.addAttributes({.color = color, .underline = fw::ui::UnderlineStyle::single}, {0, title.length()});
    return title;
}

// The failure alerts; the invalid-login row is the starting point of the
// social-account hints.
const AccountAlertTable& signInFailureTable()
{
    static const AccountAlertTable table([] {
        auto rows = sharedSignInFailureRows();
        rows.push_back(invalidLoginRow());
        rows.push_back(signInReportRow());
        return rows;
    }());
    return table;
}

} // namespace

std::shared_ptr<YUBSignInViewController> YUBSignInViewController::initWithData(const fw::Dictionary& /*dataDictionary*/)
{
    return initWithNibName(std::nullopt);
}

std::shared_ptr<YUBSignInViewController> YUBSignInViewController::initWithNibName(
    const std::optional<std::string>& nibName)
{
    registerSignInNib();
    auto screen = std::make_shared<YUBSignInViewController>();
    screen->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    // The keyboard's notices reach the screen while it lives.
    const std::weak_ptr<YUBSignInViewController> weak = screen;
    screen->keyboard_ =
        std::make_unique<AccountKeyboardObservation>([weak](const fw::Notification& notice, bool hides) {
            if (const auto s = weak.lock()) {
                s->handleKeyboard(notice, hides);
            }
        });
    return screen;
}

YUBSignInViewController::YUBSignInViewController()
{
    using account_nib::into;
    registerOutlet("titleView", into(titleView_));
    registerOutlet("accountView", into(accountView_));
    registerOutlet("passwordView", into(passwordView_));
    registerOutlet("loadingView", into(loadingView_));
    registerOutlet("signInButton", into(signInButton_));
    registerOutlet("forgotPasswordButton", into(forgotPasswordButton_));
    registerOutlet("signingInView", into(signingInView_));
    registerOutlet("haveNoOrvoIdYetAndSignUpNowLabel", into(haveNoOrvoIdYetAndSignUpNowLabel_));
    registerOutlet("cancelButton", into(cancelButton_));
    registerOutlet("backgroundImage", into(backgroundImage_));
    registerOutlet("contentView", into(contentView_));
    registerAction("doSignIn", [this](fw::ui::Control&) { doSignIn(); });
    registerAction("doCancel", [this](fw::ui::Control&) { doCancel(); });
    registerAction("doForgotPassword", [this](fw::ui::Control&) { doForgotPassword(); });
    registerAction("didEditingChanged", [this](fw::ui::Control&) { didEditingChanged(); });
    registerAction("didEndOnExit", [this](fw::ui::Control& sender) {
        if (auto* field = dynamic_cast<fw::ui::TextField*>(&sender)) {
            didEndOnExit(*field);
        }
    });
}

YUBSignInViewController::~YUBSignInViewController() = default;

// The address as it is checked and sent: without the blanks a paste or an
// auto-complete leaves around it.
std::string YUBSignInViewController::accountText() const
{
    return accountView_ ? AccountInput::trimmed(accountView_->text()) : std::string();
}

std::shared_ptr<YUBSignInViewController> YUBSignInViewController::self()
{
    return std::static_pointer_cast<YUBSignInViewController>(shared_from_this());
}

void YUBSignInViewController::setBackgroundColor(std::optional<fw::ui::Color> color)
{
    backgroundColor_ = std::move(color);
    if (backgroundColor_ && isViewLoaded()) {
        view()->setBackgroundColor(backgroundColor_);
    }
}

std::optional<fw::ui::Color> YUBSignInViewController::ruledTextColor() const
{
    return account_data::ruledTextColor(dataDictionary());
}

void YUBSignInViewController::viewDidLoad()
{
    scrollViewConstraint_ = view()->constraintNamed(kSignInScrollViewConstraint);
    scrollViewTopSpace_ = view()->constraintNamed(kSignInScrollViewTopSpace);
    if (backgroundColor_) {
        view()->setBackgroundColor(backgroundColor_);
    }
    const std::weak_ptr<fw::ui::TextFieldDelegate> delegate = self();
    if (titleView_) {
        titleView_->setText(AccountText::text("STRING_SIGN_IN"));
    }
    if (accountView_) {
        accountView_->setPlaceholder("  " + AccountText::brand("STRING_ORVO_ID"));
        accountView_->setDelegate(delegate);
        accountView_->setKeyboardType(fw::ui::KeyboardType::emailAddress);
    }
    if (passwordView_) {
        passwordView_->setPlaceholder("  " + AccountText::text("STRING_PASSWORD"));
        passwordView_->setSecureTextEntry(true);
        passwordView_->setDelegate(delegate);
    }
    if (signInButton_) {
        signInButton_->setTitle(AccountText::text("STRING_SIGN_IN"), fw::ui::ControlState::normal);
    }
    if (signingInView_) {
        signingInView_->setText(AccountText::text("STRING_SIGNING"));
    }
    setUpSignUpLine();
    setUpViews();
    preStatusBarStyle_ = fw::ui::Application::sharedApplication()->statusBarStyle();
    if (accountView_) {
        const auto it = dataDictionary().find("accountemail");
        const auto email = it == dataDictionary().end() ? std::nullopt : it->second.asString();
        if (email) {
            accountView_->setText(*email);
        } else if (const std::string stored = getAccountEmailString(); !stored.empty()) {
            accountView_->setText(stored);
        }
    }
    updateViewWithState(kStateIdle);
}

void YUBSignInViewController::setUpViews()
{
    if (scrollViewTopSpace_) {
        scrollViewTopSpace_->setConstant(account_nib::systemVersionAtLeast(7) ? kSignInSystemSevenTopSpace : 0);
    }
    if (cancelButton_) {
        cancelButton_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::normal);
        cancelButton_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::highlighted);
        account_nib::setBackImages(*cancelButton_);
    }
    const auto forgotTitle = [this](const fw::ui::Color& color) {
        if (forgotPasswordButton_) {
            const auto title = underlined(AccountText::text("STRING_FORGET_PASSWORD"), color);
            forgotPasswordButton_->setAttributedTitle(title, fw::ui::ControlState::normal);
            forgotPasswordButton_->setAttributedTitle(title, fw::ui::ControlState::highlighted);
        }
    };
    forgotTitle(kSignInLinkColor);
    if (signInButton_) {
        const auto bundle = YUBBundle::bundle();
        const auto normal = stretchable(fw::ui::imageNamed("btn_txt_n_social.png", bundle));
        signInButton_->setBackgroundImage(normal, fw::ui::ControlState::normal);
        signInButton_->setBackgroundImage(normal, fw::ui::ControlState::disabled);
        signInButton_->setBackgroundImage(stretchable(fw::ui::imageNamed("btn_txt_p_social.png", bundle)),
                                          fw::ui::ControlState::highlighted);
    }
    if (backgroundImage_) {
        if (const auto image = objectFor<fw::ui::Image>(dataDictionary(), "backgroundImage")) {
            backgroundImage_->setImage(*image);
        }
    }
    if (const auto color = ruledTextColor()) {
        if (titleView_) {
            titleView_->setTextColor(*color);
        }
        forgotTitle(*color);
    }
}

void YUBSignInViewController::setUpSignUpLine()
{
    if (!haveNoOrvoIdYetAndSignUpNowLabel_) {
        return;
    }
    const fw::ui::Color color = ruledTextColor().value_or(kSignInLinkColor);
    const std::string first = AccountText::brand("STRING_NO_ORVO_ID_YET");
    const std::string second = AccountText::text("STRING_SIGN_UP_NOW");
    fw::ui::AttributedString line(first + " " + second);
    signUpRange_ = {fw::utf16Length(first) + 1, fw::utf16Length(second)};
    line.addAttributes({.color = color, .underline = fw::ui::UnderlineStyle::single}, signUpRange_);
    haveNoOrvoIdYetAndSignUpNowLabel_->setAttributedText(line);
    haveNoOrvoIdYetAndSignUpNowLabel_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
    tap->addTarget(self(), [](YUBSignInViewController& screen, fw::ui::GestureRecognizer& recognizer) {
        if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
            screen.doSignUp(recognizer);
        }
    });
    haveNoOrvoIdYetAndSignUpNowLabel_->addGestureRecognizer(tap);
}

void YUBSignInViewController::doSignUp(fw::ui::GestureRecognizer& recognizer)
{
    const auto& label = haveNoOrvoIdYetAndSignUpNowLabel_;
    if (!label || !label->attributedText()) {
        return;
    }
    // The line laid out as the label shows it, centred in its bounds.
    const fw::ui::Size size = label->bounds().size;
    const fw::ui::TextLayout layout(*label->attributedText(), size, label->lineBreakMode(), label->numberOfLines(),
                                    label->font());
    const fw::ui::Rect used = layout.usedRect();
    const fw::ui::Point at = recognizer.locationInView(label.get());
    const fw::ui::Point inText{at.x - ((size.width - used.width()) * 0.5 - used.origin.x),
                               at.y - ((size.height - used.height()) * 0.5 - used.origin.y)};
    const auto index = layout.characterIndexAtPoint(inText);
    if (!index || *index < signUpRange_.location || *index >= signUpRange_.end()) {
        return;
    }
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagSignUp, true, dataDictionary(), nullptr);
    }
}

void YUBSignInViewController::viewWillAppear(bool)
{
    setNeedsStatusBarAppearanceUpdate();
}

void YUBSignInViewController::viewWillDisappear(bool)
{
    fw::ui::Application::sharedApplication()->setStatusBarStyle(preStatusBarStyle_, false);
}

int YUBSignInViewController::preferredStatusBarStyle() const
{
    return has(dataDictionary(), "backgroundImage") ? fw::ui::StatusBarStyleLightContent
                                                    : fw::ui::StatusBarStyleDefault;
}

void YUBSignInViewController::handleKeyboard(const fw::Notification& notification, bool hides)
{
    if (scrollViewConstraint_ && isViewLoaded()) {
        AccountKeyboardObservation::follow(notification, hides, *scrollViewConstraint_, view());
    }
}

void YUBSignInViewController::updateViewWithState(int state)
{
    if (!fw::isMainThread()) {
        std::weak_ptr<YUBSignInViewController> weak = self();
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, state] {
            if (const auto s = weak.lock()) {
                s->updateViewWithState(state);
            }
        });
        return;
    }
    state_ = state;
    switch (state) {
    case kStateBusy:
        if (loadingView_) {
            loadingView_->setHidden(false);
        }
        if (signInButton_) {
            signInButton_->setEnabled(false);
        }
        if (accountView_ && accountView_->isFirstResponder()) {
            accountView_->resignFirstResponder();
        } else if (passwordView_ && passwordView_->isFirstResponder()) {
            passwordView_->resignFirstResponder();
        }
        break;
    case kStateReady:
    case kStateIdle:
        if (loadingView_) {
            loadingView_->setHidden(true);
        }
        if (signInButton_) {
            signInButton_->setEnabled(state == kStateReady);
        }
        break;
    default:
        break;
    }
}

void YUBSignInViewController::didEditingChanged()
{
    const bool complete = accountView_ && passwordView_ && !accountText().empty() &&
                          !passwordView_->text().empty();
    updateViewWithState(complete ? kStateReady : kStateIdle);
}

void YUBSignInViewController::didEndOnExit(fw::ui::TextField& field)
{
    field.resignFirstResponder();
}

bool YUBSignInViewController::textFieldShouldReturn(fw::ui::TextField&)
{
    return true;
}

bool YUBSignInViewController::shouldChangeCharactersInRange(fw::ui::TextField& field, size_t /*location*/,
                                                            size_t length, const std::string& replacement)
{
    return AccountInput::acceptsReplacement(field, length, replacement,
                                            &field == accountView_.get() ? kMaxAccountLength : 0);
}

bool YUBSignInViewController::isReachable()
{
    return AccountNetwork::usable(false);
}

void YUBSignInViewController::showNoNetworkError()
{
    show(makeNoNetworkAlert(), AccountAlertKind::noNetwork);
}

std::string YUBSignInViewController::getAccountEmailString() const
{
    return AccountKeychain::read(AccountKeychain::kAccountEmail);
}

void YUBSignInViewController::doSignIn()
{
    if (!isReachable()) {
        showNoNetworkError();
        return;
    }
    performSignInWithEulaAgrrement(false);
}

void YUBSignInViewController::performSignInWithEulaAgrrement(bool agreement)
{
    updateViewWithState(kStateBusy);
    // Both texts are read here, on the main thread, while the fields are
    // the user's; the background queue only carries them to the manager.
    std::string account = accountText();
    std::string password = passwordView_ ? passwordView_->text() : std::string();
    std::weak_ptr<YUBSignInViewController> weak = self();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, agreement, account = std::move(account),
                                                      password = std::move(password)]() mutable {
        const auto manager = ClientViews::engineManager();
        std::optional<std::string> errorText;
        int32_t code = -50008;
        if (manager) {
            code = account_sign_in::signInRepeatingOnce(*manager, account, password, agreement, &errorText);
        }
        password.assign(password.size(), '\0');
        if (code == 0) {
            // Recorded here: the manager's login notice has already queued
            // the unwinding that frees this screen.
            YUBSocialSignInManager::sharedInstance()->setAccountType(AccountKeychain::kTypeOwn);
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, code, errorText = std::move(errorText)] {
            if (const auto s = weak.lock()) {
                s->handleSignInResult(code, errorText);
            }
        });
    });
}

void YUBSignInViewController::handleSignInResult(int32_t code, const std::optional<std::string>& errorText)
{
    if (code == 0) {
        // The account type is recorded already; the facade unwinds the
        // screens on the manager's login notice.
        return;
    }
    if (code == kCodeAgreementNeeded) {
        showAgreementAlert();
        updateViewWithState(kStateReady);
        return;
    }
    errorMessage_ = errorText;
    showErrorByErrorCode(code);
}

void YUBSignInViewController::showAgreementAlert()
{
    eulaViewController_ = YUBEULAViewController::initWithNibName(YUBEULAViewController::kNibName);
    eulaViewController_->setDelegate(self());
    eulaViewController_->showInView(view(), true);
}

void YUBSignInViewController::agree()
{
    performSignInWithEulaAgrrement(true);
}

void YUBSignInViewController::disagree()
{
    // The screen stays ready.
}

void YUBSignInViewController::show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    alertKinds_.remember(alert, kind);
    alert->show();
}

void YUBSignInViewController::showErrorByErrorCode(int32_t code)
{
    if (!fw::isMainThread()) {
        std::weak_ptr<YUBSignInViewController> weak = self();
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, code] {
            if (const auto s = weak.lock()) {
                s->showErrorByErrorCode(code);
            }
        });
        return;
    }
    const AccountAlertRow* row = signInFailureTable().row(code);
    if (row && row->kind == AccountAlertKind::invalidLogin) {
        showInvalidLoginOrSocialHint();
    } else if (row) {
        const auto alert = AccountAlertTable::makeAlert(*row, row->answersScreen ? self() : nullptr);
        if (row->answersScreen) {
            alert->setTag(code);
        }
        show(alert, row->kind);
    }
    updateViewWithState(kStateReady);
}

void YUBSignInViewController::showInvalidLoginOrSocialHint()
{
    const auto kit = socialHintKind(errorMessage_);
    if (!kit) {
        const AccountAlertRow* row = signInFailureTable().row(-30998);
        show(AccountAlertTable::makeAlert(*row, {}), AccountAlertKind::invalidLogin);
        return;
    }
    show(makeSocialHint(*kit, accountText(), self()), *kit);
}

void YUBSignInViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    const auto kind = alertKinds_.kindOf(alert);
    if (!kind) {
        return;
    }
    if ((*kind == AccountAlertKind::kitOneHint || *kind == AccountAlertKind::kitTwoHint) &&
        buttonIndex == kAccountAlertHintOKButton) {
        startKitSignIn(*kind);
    } else if (*kind == AccountAlertKind::report && buttonIndex == kAccountAlertReportButton) {
        // The account as the field shows it at the tap.
        account_sign_in::uploadReportLogs(alert.tag(), accountText());
    }
}

void YUBSignInViewController::didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t)
{
    alertKinds_.forget(alert);
}

void YUBSignInViewController::startKitSignIn(AccountAlertKind kind)
{
    if (!isReachable()) {
        showNoNetworkError();
        return;
    }
    account_sign_in::startHintedKitSignIn(kind, dataDictionary(), self(), self(),
                                          [this] { updateViewWithState(kStateBusy); });
}

void YUBSignInViewController::askedHideLoadingView(YUBSocialSignInManager&, bool hide)
{
    updateViewWithState(hide ? kStateReady : kStateBusy);
}

void YUBSignInViewController::askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&,
                                                                           const fw::Dictionary& data)
{
    std::weak_ptr<YUBSignInViewController> weak = self();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, data] {
        if (const auto s = weak.lock()) {
            s->updateViewWithState(kStateReady);
            if (const auto navigator = s->mediator()) {
                navigator->requestNavigationWithTag(YUBMediator::kTagGetStarted, true, data, nullptr);
            }
        }
    });
}

void YUBSignInViewController::askedPresentSignInViewControllerWithData(YUBSocialSignInManager&,
                                                                       const fw::Dictionary& data)
{
    std::weak_ptr<YUBSignInViewController> weak = self();
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, data] {
        if (const auto s = weak.lock()) {
            s->setDataDictionary(data);
            const auto it = data.find("accountemail");
            const auto email = it == data.end() ? std::nullopt : it->second.asString();
            if (email && s->accountView_) {
                s->accountView_->setText(*email);
            }
        }
    });
}

void YUBSignInViewController::doCancel()
{
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagDismiss, true, {}, nullptr);
    }
}

void YUBSignInViewController::doForgotPassword()
{
    if (!isReachable()) {
        showNoNetworkError();
        return;
    }
    const std::string account = accountText();
    std::weak_ptr<YUBSignInViewController> weak = self();
    // The page's address asks the engine: off the main thread.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, account] {
        std::optional<std::string> link;
        const auto manager = ClientViews::engineManager();
        if (manager && manager->partnerId() == kSignInPartnerOwnBrand) {
            link = manager->getForgotPasswordUrlString();
        } else if (const auto facade = ClientViews::facade()) {
            const auto languages = fw::Locale::preferredLanguages();
            link = facade->getResetPasswordUrlWithLocale(
                languages.empty() ? std::nullopt : std::optional<std::string>(languages.front()), account);
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, link] {
            const auto s = weak.lock();
            if (!s) {
                return;
            }
            auto page = YUBForgetPasswordViewController::initWithNibName(std::nullopt);
            page->setTitleText(AccountText::text("STRING_FORGET_PASSWORD"));
            if (const auto image = objectFor<fw::ui::Image>(s->dataDictionary(), "backgroundImage")) {
                page->setBackgroundImage(*image);
            }
            page->setTitleColor(s->ruledTextColor());
            page->setOnlineURL(link ? fw::URL::fromString(*link) : std::nullopt);
            s->presentViewController(page, true, nullptr);
        });
    });
}
