#include "yub_sign_up_view_controller.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "account_alerts.h"
#include "account_country_state.h"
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
#include "fw_ui_scroll.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"
#include "yub_data_classes.h"
#include "yub_event_report_manager.h"
#include "yub_mediator.h"
#include "yub_soap.h"
#include "yub_utility.h"

namespace {

using account_data::has;
using account_data::objectFor;

// The interface file "YUBSignUpViewController_Social": the form scrolls in
// one column below the top space (Back and the title in a bar, the five
// fields with the password's error line after the repeated password, the
// country, the product-news line and Sign up); its bottom distance follows
// the keyboard; the busy overlay covers everything.
constexpr double kSignUpBarHeight = 44;
constexpr double kSignUpBackWidth = 80;
constexpr double kSignUpSideMargin = 20;
constexpr double kSignUpRowHeight = 44;
constexpr double kSignUpRowGap = 10;
constexpr double kSignUpCheckSize = 24;
constexpr double kSignUpSystemSevenTopSpace = 20;
constexpr const char* kSignUpScrollViewConstraint = "scrollViewConstraint";
constexpr const char* kSignUpScrollViewTopSpace = "scrollViewTopSpace";
constexpr const char* kPasswordErrorLabelHeight = "passwordErrorLabelHeight";
const fw::ui::Color kSignUpLinkColor = fw::ui::Color::colorWithRed(0.0, 0.478431, 1.0, 1.0);
const fw::ui::Color kErrorColor = fw::ui::Color::colorWithRed(0.85, 0.1, 0.1, 1.0);

void layoutForm(fw::ui::ScrollView& form, double width, double errorHeight)
{
    const double inner = std::max(0.0, width - 2 * kSignUpSideMargin);
    double y = kSignUpBarHeight + kSignUpRowGap;
    for (const auto& view : form.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "btnBack") {
            view->setFrame(fw::ui::Rect::make(0, 0, kSignUpBackWidth, kSignUpBarHeight));
        } else if (id == "registerLabel") {
            view->setFrame(
                fw::ui::Rect::make(kSignUpBackWidth, 0, std::max(0.0, width - 2 * kSignUpBackWidth), kSignUpBarHeight));
        } else if (id == "btnContactAgreement") {
            view->setFrame(fw::ui::Rect::make(kSignUpSideMargin, y + (kSignUpRowHeight - kSignUpCheckSize) / 2,
                                              kSignUpCheckSize, kSignUpCheckSize));
        } else if (id == "contactAgreementLabel") {
            const double x = kSignUpSideMargin + kSignUpCheckSize + 8;
            view->setFrame(fw::ui::Rect::make(x, y, std::max(0.0, width - x - kSignUpSideMargin), kSignUpRowHeight));
            y += kSignUpRowHeight + kSignUpRowGap;
        } else if (id == "passwordError") {
            view->setFrame(fw::ui::Rect::make(kSignUpSideMargin, y, inner, errorHeight));
            y += errorHeight > 0 ? errorHeight + kSignUpRowGap : 0;
        } else if (!id.empty()) {
            view->setFrame(fw::ui::Rect::make(kSignUpSideMargin, y, inner, kSignUpRowHeight));
            y += kSignUpRowHeight + kSignUpRowGap;
        }
    }
    form.setContentSize({width, y});
}

void layoutSignUpScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const double top = account_nib::constantOf(root, kSignUpScrollViewTopSpace);
    // The bottom distance is negative while the keyboard is up.
    const double formHeight =
        std::max(0.0, b.height() - top + account_nib::constantOf(root, kSignUpScrollViewConstraint));
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        if (id == "backgroundImage") {
            view->setFrame(b);
        } else if (id == "scrollView") {
            view->setFrame(fw::ui::Rect::make(0, top, b.width(), formHeight));
            if (auto* form = dynamic_cast<fw::ui::ScrollView*>(view.get())) {
                layoutForm(*form, b.width(), account_nib::constantOf(root, kPasswordErrorLabelHeight));
            }
        }
    }
    account_nib::layoutLoadingOverlay(root);
}

void registerSignUpNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBSignUpViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setLayout(layoutSignUpScreen);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& parent,
                                       const std::shared_ptr<fw::ui::View>& view,
                                       const char* outlet) { account_nib::place(parent, connector, view, outlet); };
                place(root, fw::ui::create<fw::ui::ImageView>(), "backgroundImage");
                // The form itself is no outlet: only its bottom distance changes.
                auto form = fw::ui::create<fw::ui::ScrollView>();
                form->setAccessibilityIdentifier("scrollView");
                root->addSubview(form);
                const auto button = [&](const char* outlet, const char* action) {
                    auto view = fw::ui::create<fw::ui::Button>();
                    view->setTitleColor(kSignUpLinkColor, fw::ui::ControlState::normal);
                    place(form, view, outlet);
                    connector.connectAction(*view, fw::ui::ControlEvent::touchUpInside, action);
                    return view;
                };
                const auto field = [&](const char* outlet, const char* action) {
                    auto view = fw::ui::create<fw::ui::TextField>();
                    view->setBorderStyle(fw::ui::TextBorderStyle::roundedRect);
                    place(form, view, outlet);
                    connector.connectAction(*view, fw::ui::ControlEvent::editingChanged, action);
                    return view;
                };
                button("btnBack", "back");
                auto title = fw::ui::create<fw::ui::Label>();
                title->setTextAlignment(fw::ui::TextAlignment::center);
                title->setFont(fw::ui::Font::boldSystemFont(17));
                place(form, title, "registerLabel");
                field("account", "accountChanged")->setKeyboardType(fw::ui::KeyboardType::emailAddress);
                field("password", "passwordChanged")->setSecureTextEntry(true);
                field("confirmPassword", "confirmPasswordChanged")->setSecureTextEntry(true);
                auto error = fw::ui::create<fw::ui::Label>();
                error->setTextColor(kErrorColor);
                error->setFont(fw::ui::Font::systemFont(13));
                error->setNumberOfLines(0);
                error->setHidden(true);
                place(form, error, "passwordError");
                field("firstName", "firstNameChanged");
                field("lastName", "lasttNameChanged");
                button("btnSelectCountry", "selectCountry")->setBackgroundColor(fw::ui::Color::colorWithWhite(0.94, 1));
                button("btnContactAgreement", "agreeContact");
                auto news = fw::ui::create<fw::ui::Label>();
                news->setNumberOfLines(0);
                news->setFont(fw::ui::Font::systemFont(13));
                place(form, news, "contactAgreementLabel");
                auto signUp = button("btnSignup", "doSignUp");
                signUp->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                signUp->setTitleColor(fw::ui::Color::colorWithWhite(0.85, 1), fw::ui::ControlState::disabled);
                account_nib::addLoadingOverlay(root, connector);
                root->addConstraint(fw::ui::LayoutConstraint::make(kSignUpScrollViewConstraint, 0));
                root->addConstraint(fw::ui::LayoutConstraint::make(kSignUpScrollViewTopSpace, 0));
                root->addConstraint(fw::ui::LayoutConstraint::make(kPasswordErrorLabelHeight, 0));
                return root;
            });
    });
}

// The alert of an address that already has an account: kit two's or kit
// one's hint by the service's text, else the family account's.
constexpr std::array<int32_t, 3> kAccountExistsCodes = {440, 914, -30914};

// This screen's failure alerts, each with its log line; the account-exists
// codes have their own alert.
const AccountAlertTable& signUpFailureTable()
{
    static const AccountAlertTable table([] {
        auto rows = sharedSignInFailureRows();
        for (auto& row : rows) {
            switch (row.codes.front()) {
            case -32262:
                row.logLine = "Login fail: Exceeds devices limit";
                break;
            case -32240:
                row.logLine = "Login fail: Only 8 devices with isOrvo=false may be linked for a given user";
                break;
            case -30918:
                row.logLine = "Login fail: Orvo id not activated";
                break;
            case -30909:
                row.logLine = "Login fail: Orvo id on hold";
                break;
            case -9611:
                row.logLine = "Login fail: SSL Error";
                break;
            case -9601:
                row.logLine = "Login fail: unreachable http engine";
                break;
            case -9032:
                row.logLine = "Fail: VQ_ERROR_UNREACH";
                break;
            default:
                break;
            }
        }
        rows.push_back({.codes = {-30998, -9607},
                        .titleKey = "STRING_INVALID_MSG",
                        .brandTitle = true,
                        .messageKey = "STRING_INCORRECT_MSG",
                        .brandMessage = true,
                        .logLine = "Login fail: invalid login"});
        rows.push_back({.codes = {-107}, .titleKey = "STRING_INCORRECT", .messageKey = "STRING_EMAIL_FORMAT_INVALID"});
        rows.push_back(signInReportRow());
        return rows;
    }());
    return table;
}

// The values the process keeps for every sign-up screen (main thread only):
// the terms dialog last opened and the address of the last request.
struct SignUpProcessState {
    std::shared_ptr<YUBEULAViewController> eulaScreen;
    std::optional<std::string> accountEmail;
};

SignUpProcessState& processState()
{
    static auto* state = new SignUpProcessState;
    return *state;
}

std::string textOf(const std::shared_ptr<fw::ui::TextField>& field)
{
    return field ? field->text() : std::string();
}

// The address and the names as they are checked and sent: without the
// blanks a paste or an auto-complete leaves around them.
std::string trimmedTextOf(const std::shared_ptr<fw::ui::TextField>& field)
{
    return AccountInput::trimmed(textOf(field));
}

void sendSignUpEvent(const char* action)
{
    if (const auto events = YUBEventReportManager::sharedInstance()) {
        events->sendEventWithEventType(YUBSignUpViewController::kEventType, action, std::nullopt);
    }
}

template <class Fn>
void onMain(const std::weak_ptr<YUBSignUpViewController>& weak, Fn fn)
{
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak, fn = std::move(fn)] {
        if (const auto s = weak.lock()) {
            fn(*s);
        }
    });
}

} // namespace

std::shared_ptr<YUBSignUpViewController> YUBSignUpViewController::initWithData(const fw::Dictionary& /*dataDictionary*/)
{
    return initWithNibName(std::nullopt);
}

std::shared_ptr<YUBSignUpViewController>
YUBSignUpViewController::initWithNibName(const std::optional<std::string>& nibName)
{
    registerSignUpNib();
    auto screen = std::make_shared<YUBSignUpViewController>();
    screen->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    const std::weak_ptr<YUBSignUpViewController> weak = screen;
    screen->keyboard_ =
        std::make_unique<AccountKeyboardObservation>([weak](const fw::Notification& notice, bool hides) {
            if (const auto s = weak.lock()) {
                s->handleKeyboard(notice, hides);
            }
        });
    return screen;
}

YUBSignUpViewController::YUBSignUpViewController()
{
    using account_nib::into;
    registerOutlet("account", into(account_));
    registerOutlet("password", into(password_));
    registerOutlet("confirmPassword", into(confirmPassword_));
    registerOutlet("firstName", into(firstName_));
    registerOutlet("lastName", into(lastName_));
    registerOutlet("btnSignup", into(btnSignup_));
    registerOutlet("btnBack", into(btnBack_));
    registerOutlet("btnSelectCountry", into(btnSelectCountry_));
    registerOutlet("btnContactAgreement", into(btnContactAgreement_));
    registerOutlet("contactAgreementLabel", into(contactAgreementLabel_));
    registerOutlet("registerLabel", into(registerLabel_));
    registerOutlet("passwordError", into(passwordError_));
    registerOutlet("loadingView", into(loadingView_));
    registerOutlet("loadingLabel", into(loadingLabel_));
    registerOutlet("backgroundImage", into(backgroundImage_));
    registerAction("accountChanged", [this](fw::ui::Control&) { accountChanged(); });
    registerAction("passwordChanged", [this](fw::ui::Control&) { passwordChanged(); });
    registerAction("confirmPasswordChanged", [this](fw::ui::Control&) { confirmPasswordChanged(); });
    registerAction("firstNameChanged", [this](fw::ui::Control&) { firstNameChanged(); });
    registerAction("lasttNameChanged", [this](fw::ui::Control&) { lasttNameChanged(); });
    registerAction("doSignUp", [this](fw::ui::Control&) { doSignUp(); });
    registerAction("back", [this](fw::ui::Control&) { back(); });
    registerAction("selectCountry", [this](fw::ui::Control&) { selectCountry(); });
    registerAction("agreeContact", [this](fw::ui::Control&) { agreeContact(); });
}

YUBSignUpViewController::~YUBSignUpViewController() = default;

std::shared_ptr<YUBSignUpViewController> YUBSignUpViewController::self()
{
    return std::static_pointer_cast<YUBSignUpViewController>(shared_from_this());
}

std::optional<std::string> YUBSignUpViewController::signUpAccountEmail()
{
    return processState().accountEmail;
}

void YUBSignUpViewController::resetForTesting()
{
    processState() = {};
}

void YUBSignUpViewController::viewDidLoad()
{
    const auto root = view();
    scrollViewConstraint_ = root->constraintNamed(kSignUpScrollViewConstraint);
    scrollViewTopSpace_ = root->constraintNamed(kSignUpScrollViewTopSpace);
    passwordErrorLabelHeight_ = root->constraintNamed(kPasswordErrorLabelHeight);
    enableSignUp(false);
    const std::weak_ptr<fw::ui::TextFieldDelegate> delegate = self();
    const auto prepare = [&delegate](const std::shared_ptr<fw::ui::TextField>& field, const std::string& placeholder) {
        if (field) {
            field->setPlaceholder("  " + placeholder);
            field->setDelegate(delegate);
        }
    };
    prepare(account_, AccountText::brand("STRING_ORVO_ID"));
    prepare(password_, AccountText::text("STRING_PASSWORD"));
    prepare(confirmPassword_, AccountText::text("STRING_CONFIRM_PASSWORD"));
    prepare(firstName_, AccountText::text("STRING_FIRST_NAME"));
    prepare(lastName_, AccountText::text("STRING_LAST_NAME"));
    // Secure whatever the interface file says: the password never shows.
    for (const auto& field : {password_, confirmPassword_}) {
        if (field) {
            field->setSecureTextEntry(true);
        }
    }
    if (btnSignup_) {
        for (const auto state :
             {fw::ui::ControlState::normal, fw::ui::ControlState::highlighted, fw::ui::ControlState::disabled}) {
            btnSignup_->setTitle(AccountText::text("STRING_SIGN_UP"), state);
        }
    }
    if (registerLabel_) {
        registerLabel_->setText(AccountText::text("STRING_SIGN_UP"));
    }
    auto& countries = AccountCountryState::shared();
    countries.rebuild();
    if (btnSelectCountry_) {
        AccountCountryState::showDeviceRegion(*btnSelectCountry_);
    }
    if (contactAgreementLabel_) {
        contactAgreementLabel_->setText(AccountText::text("STRING_RECEIVE_INFORMATION_ON_PRODUCT_NEWS"));
    }
    // The box shows the flag as it stands, which earlier screens may have set.
    drawCheckBox();
    setView();
    preStatusBarStyle_ = fw::ui::Application::sharedApplication()->statusBarStyle();
}

void YUBSignUpViewController::setView()
{
    if (scrollViewTopSpace_) {
        scrollViewTopSpace_->setConstant(account_nib::systemVersionAtLeast(7) ? kSignUpSystemSevenTopSpace : 0);
    }
    if (btnBack_) {
        btnBack_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::normal);
        btnBack_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::highlighted);
        account_nib::setBackImages(*btnBack_);
    }
    if (btnSignup_) {
        const auto bundle = YUBBundle::bundle();
        const auto normal = account_nib::stretchable(fw::ui::imageNamed("btn_txt_n_social.png", bundle));
        btnSignup_->setBackgroundImage(normal, fw::ui::ControlState::normal);
        btnSignup_->setBackgroundImage(account_nib::stretchable(fw::ui::imageNamed("btn_txt_p_social.png", bundle)),
                                       fw::ui::ControlState::highlighted);
        btnSignup_->setBackgroundImage(normal, fw::ui::ControlState::disabled);
    }
    if (backgroundImage_) {
        if (const auto image = objectFor<fw::ui::Image>(dataDictionary(), "backgroundImage")) {
            backgroundImage_->setImage(*image);
        }
    }
    setTextColorFromDataDictionary();
}

void YUBSignUpViewController::setTextColorFromDataDictionary()
{
    if (const auto color = account_data::ruledTextColor(dataDictionary()); color && registerLabel_) {
        registerLabel_->setTextColor(*color);
    }
}

void YUBSignUpViewController::viewWillAppear(bool)
{
    setNeedsStatusBarAppearanceUpdate();
}

void YUBSignUpViewController::viewWillDisappear(bool)
{
    fw::ui::Application::sharedApplication()->setStatusBarStyle(preStatusBarStyle_, false);
    setNeedsStatusBarAppearanceUpdate();
}

int YUBSignUpViewController::preferredStatusBarStyle() const
{
    return has(dataDictionary(), "backgroundImage") ? fw::ui::StatusBarStyleLightContent
                                                    : fw::ui::StatusBarStyleDefault;
}

// ---- the form ---------------------------------------------------------------

bool YUBSignUpViewController::allValid() const
{
    return accountValid_ && passwordValid_ && confirmPasswordValid_ && firstNameValid_ && lastNameValid_;
}

void YUBSignUpViewController::enableSignUp(bool enabled)
{
    if (btnSignup_) {
        btnSignup_->setEnabled(enabled);
    }
}

void YUBSignUpViewController::nameFieldChanged(const std::shared_ptr<fw::ui::TextField>& field, bool& flag)
{
    // A name shows on one line: blanks alone are no name, and a control
    // character has no place in it.
    flag = !trimmedTextOf(field).empty() && !AccountInput::hasControlCharacter(textOf(field));
    enableSignUp(allValid());
}

void YUBSignUpViewController::accountChanged()
{
    accountValid_ = !trimmedTextOf(account_).empty();
    enableSignUp(allValid());
}

void YUBSignUpViewController::firstNameChanged()
{
    nameFieldChanged(firstName_, firstNameValid_);
}

void YUBSignUpViewController::lasttNameChanged()
{
    nameFieldChanged(lastName_, lastNameValid_);
}

void YUBSignUpViewController::passwordChanged()
{
    if (password_ && confirmPassword_) {
        passwordFieldChanged(*password_, *confirmPassword_, passwordValid_);
    }
}

void YUBSignUpViewController::confirmPasswordChanged()
{
    if (password_ && confirmPassword_) {
        passwordFieldChanged(*confirmPassword_, *password_, confirmPasswordValid_);
    }
}

void YUBSignUpViewController::passwordFieldChanged(fw::ui::TextField& field, fw::ui::TextField& other, bool& ownFlag)
{
    const size_t length = fw::utf16Length(field.text());
    if (length >= kMinPasswordLength && field.text() == other.text()) {
        passwordValid_ = true;
        confirmPasswordValid_ = true;
    } else {
        // The other field's flag stays as it was.
        ownFlag = false;
    }
    if (length > kMaxPasswordLength) {
        ownFlag = false;
    }
    updatePasswordError();
    enableSignUp(allValid());
}

void YUBSignUpViewController::updatePasswordError()
{
    if (!passwordError_) {
        return;
    }
    const std::string first = textOf(password_);
    const std::string second = textOf(confirmPassword_);
    const char* key = nullptr;
    if (!first.empty() && !second.empty()) {
        if (first != second) {
            key = "STRING_PASSWORD_IDENTICAL";
        } else if (fw::utf16Length(first) < kMinPasswordLength) {
            key = "STRING_CHARACTER_MINIMUN";
        }
    }
    if (key == nullptr) {
        passwordError_->setHidden(true);
        if (passwordErrorLabelHeight_) {
            passwordErrorLabelHeight_->setConstant(0);
        }
    } else {
        passwordError_->setHidden(false);
        passwordError_->setText(AccountText::text(key));
        passwordErrorAppear();
    }
    view()->setNeedsLayout();
}

void YUBSignUpViewController::passwordErrorAppear()
{
    const bool tablet = fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
    if (passwordErrorLabelHeight_) {
        passwordErrorLabelHeight_->setConstant(tablet ? kPasswordErrorHeightTablet : kPasswordErrorHeightPhone);
    }
}

bool YUBSignUpViewController::shouldChangeCharactersInRange(fw::ui::TextField& field, size_t /*location*/,
                                                            size_t length, const std::string& replacement)
{
    size_t cap = 0;
    if (&field == account_.get()) {
        cap = kMaxAccountLength;
    } else if (&field == firstName_.get() || &field == lastName_.get()) {
        cap = kMaxNameLength;
    }
    return AccountInput::acceptsReplacement(field, length, replacement, cap);
}

bool YUBSignUpViewController::textFieldShouldReturn(fw::ui::TextField& field)
{
    field.resignFirstResponder();
    return false;
}

void YUBSignUpViewController::hideKeyboard()
{
    for (const auto& field : {account_, password_, confirmPassword_, firstName_, lastName_}) {
        if (field && field->isFirstResponder()) {
            field->resignFirstResponder();
            return;
        }
    }
}

void YUBSignUpViewController::handleKeyboard(const fw::Notification& notification, bool hides)
{
    if (scrollViewConstraint_ && isViewLoaded()) {
        AccountKeyboardObservation::follow(notification, hides, *scrollViewConstraint_, view());
    }
}

// ---- country and opt-in -----------------------------------------------------

void YUBSignUpViewController::selectCountry()
{
    hideKeyboard();
    AccountCountryState::shared().openPicker(std::weak_ptr<YUBCountryPickerDelegate>(self()), view());
}

void YUBSignUpViewController::okWithSelectCountryIndex(int64_t index)
{
    auto& countries = AccountCountryState::shared();
    countries.setSelectedIndex(index);
    if (btnSelectCountry_) {
        countries.showCountryAt(index, *btnSelectCountry_);
    }
}

void YUBSignUpViewController::cancel() {}

void YUBSignUpViewController::agreeContact()
{
    auto& countries = AccountCountryState::shared();
    countries.setProductNews(!countries.productNews());
    drawCheckBox();
}

void YUBSignUpViewController::drawCheckBox()
{
    if (!btnContactAgreement_) {
        return;
    }
    const bool on = AccountCountryState::shared().productNews();
    const bool launched = !dataDictionary().empty();
    const char* name = launched ? (on ? "bt_check_c.png" : "bt_uncheck_c.png")
                                : (on ? "ico_pagenation_on.png" : "ico_pagenation_off.png");
    const auto image = fw::ui::imageNamed(name, YUBBundle::bundle());
    btnContactAgreement_->setImage(image, fw::ui::ControlState::normal);
    btnContactAgreement_->setImage(image, fw::ui::ControlState::highlighted);
}

// ---- navigation, network and progress ---------------------------------------

void YUBSignUpViewController::back()
{
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagDismiss, true, {}, nullptr);
    }
}

bool YUBSignUpViewController::canUseNetWork()
{
    return AccountNetwork::usable(false);
}

void YUBSignUpViewController::show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    alertKinds_.remember(alert, kind);
    alert->show();
}

void YUBSignUpViewController::unableConnectToNetwork()
{
    show(makeNoNetworkAlert(), AccountAlertKind::noNetwork);
}

void YUBSignUpViewController::emailFormatIsInvalid()
{
    const AccountAlertRow row{.titleKey = "STRING_INCORRECT", .messageKey = "STRING_EMAIL_FORMAT_INVALID"};
    show(AccountAlertTable::makeAlert(row, {}), AccountAlertKind::info);
}

void YUBSignUpViewController::showProgress(const char* key)
{
    if (loadingLabel_) {
        loadingLabel_->setText(AccountText::text(key));
    }
    if (loadingView_) {
        loadingView_->setHidden(false);
    }
}

void YUBSignUpViewController::closeProgress()
{
    if (loadingView_) {
        loadingView_->setHidden(true);
    }
}

void YUBSignUpViewController::showSignUpAlert()
{
    showProgress("STRING_SIGNING_UP");
}

void YUBSignUpViewController::closeSignUpProgress()
{
    closeProgress();
}

void YUBSignUpViewController::showSignInProgress()
{
    if (!fw::isMainThread()) {
        onMain(self(), [](YUBSignUpViewController& s) { s.showSignInProgress(); });
        return;
    }
    showProgress("STRING_SIGNING");
}

void YUBSignUpViewController::closeSignInProgress()
{
    if (!fw::isMainThread()) {
        onMain(self(), [](YUBSignUpViewController& s) { s.closeSignInProgress(); });
        return;
    }
    closeProgress();
}

// ---- creating the account and signing in ------------------------------------

void YUBSignUpViewController::doSignUp()
{
    hideKeyboard();
    if (!canUseNetWork()) {
        unableConnectToNetwork();
        return;
    }
    if (YUBUtility::isValidEmail(trimmedTextOf(account_))) {
        onMain(self(), [](YUBSignUpViewController& s) { s.showAgreementAlert(); });
    } else {
        emailFormatIsInvalid();
    }
    sendSignUpEvent(kEventSignUp);
}

void YUBSignUpViewController::showAgreementAlert()
{
    auto eula = YUBEULAViewController::initWithNibName(YUBEULAViewController::kNibName);
    eula->setDelegate(std::weak_ptr<YUBEULAViewControllerDelegate>(self()));
    eula->setCountryCode(AccountCountryState::shared().selectedCode());
    processState().eulaScreen = eula;
    eula->showInView(view(), true);
}

void YUBSignUpViewController::disagree() {}

void YUBSignUpViewController::agree()
{
    onMain(self(), [](YUBSignUpViewController& s) { s.showSignUpAlert(); });
    const std::string country = AccountCountryState::shared().selectedCode().value_or(kNoCountry);
    std::string email = trimmedTextOf(account_);
    if (!email.empty()) {
        processState().accountEmail = email;
    }
    std::string password = textOf(password_);
    const fw::Dictionary form{
        {"userFirstName", fw::Value(trimmedTextOf(firstName_))},
        {"userLastName", fw::Value(trimmedTextOf(lastName_))},
        {"userEmail", fw::Value(email)},
        {"userPwd", fw::Value(password)},
        {"countryCode", fw::Value(country)},
        {"language", fw::Value(VQUtility::getLangCodeWithLocaleIdentifier())},
    };
    const auto manager = ClientViews::engineManager();
    // The new account is the engine's current one: the verification screen
    // signs in with it. Held in memory only.
    if (const auto account = manager ? manager->userAccount() : nullptr) {
        account->setUserName(email);
        account->setPassword(password);
    }
    password.assign(password.size(), '\0');
    fw::dispatch::async(
        fw::dispatch::globalQueue(), [weak = std::weak_ptr<YUBSignUpViewController>(self()), manager, form]() {
            std::optional<std::string> message;
            const int32_t code = manager ? manager->registerNewAcount(form, &message) : -50008;
            onMain(weak, [code, message](YUBSignUpViewController& s) { s.handleRegistrationResult(code, message); });
        });
}

void YUBSignUpViewController::handleRegistrationResult(int32_t code, const std::optional<std::string>& message)
{
    closeSignUpProgress();
    if (code == 0) {
        sendSignUpEvent(kEventCreated);
        performSignInWithEulaAgrrement(true);
        return;
    }
    if (code == kCodeNotConfirmed) {
        if (const auto navigator = mediator()) {
            navigator->requestNavigationWithTag(YUBMediator::kTagVerify, true, dataDictionary(), nullptr);
        }
        return;
    }
    errorMessage_ = message;
    showErrorByErrorCode(code);
}

void YUBSignUpViewController::performSignInWithEulaAgrrement(bool agreement)
{
    showSignInProgress();
    // Everything sent is read here, on the main thread, from the form as
    // the user left it; the background queue only carries it.
    std::string email = trimmedTextOf(account_);
    std::string password = textOf(password_);
    std::string firstName = trimmedTextOf(firstName_);
    std::string lastName = trimmedTextOf(lastName_);
    const std::string country = AccountCountryState::shared().selectedCode().value_or(kNoCountry);
    const bool productNews = AccountCountryState::shared().productNews();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak = std::weak_ptr<YUBSignUpViewController>(self()), agreement,
                                                      email = std::move(email), password = std::move(password),
                                                      firstName = std::move(firstName), lastName = std::move(lastName),
                                                      country, productNews]() mutable {
        const auto manager = ClientViews::engineManager();
        std::optional<std::string> errorText;
        const int32_t code =
            manager ? account_sign_in::signInRepeatingOnce(*manager, email, password, agreement, &errorText) : -50008;
        if (code == 0) {
            YUBSocialSignInManager::sharedInstance()->setAccountType(AccountKeychain::kTypeOwn);
            // The customer's registration; its answer is only logged.
            const auto registration = YUBSoap::make(email, password, country, firstName, lastName, productNews);
            const long result = registration ? registration->request() : -1;
            YUBLOG("soapError = %li", result);
        }
        password.assign(password.size(), '\0');
        onMain(weak, [code, errorText = std::move(errorText)](YUBSignUpViewController& s) {
            s.closeSignInProgress();
            if (code == 0) {
                // The manager's login notice unwinds the account screens.
                return;
            }
            if (code == kCodeAgreementNeeded) {
                s.showAgreementAlert();
                return;
            }
            s.errorMessage_ = errorText;
            s.showErrorByErrorCode(code);
        });
    });
}

// ---- alerts ------------------------------------------------------------------

void YUBSignUpViewController::showErrorByErrorCode(int32_t code)
{
    if (!fw::isMainThread()) {
        onMain(self(), [code](YUBSignUpViewController& s) { s.showErrorByErrorCode(code); });
        return;
    }
    if (std::find(kAccountExistsCodes.begin(), kAccountExistsCodes.end(), code) != kAccountExistsCodes.end()) {
        YUBLOG("self.errorMessage = %s", errorMessage_.value_or("").c_str());
        showAccountExists();
        return;
    }
    const AccountAlertRow* row = signUpFailureTable().row(code);
    if (!row) {
        return;
    }
    if (row->kind == AccountAlertKind::report) {
        YUBLOG("Unkonw Error: %li", static_cast<long>(code));
    } else if (row->logLine != nullptr) {
        YUBLOG("%s", row->logLine);
    }
    const auto alert = AccountAlertTable::makeAlert(*row, row->answersScreen ? self() : nullptr);
    if (row->answersScreen) {
        alert->setTag(code);
    }
    show(alert, row->kind);
}

void YUBSignUpViewController::showAccountExists()
{
    const std::string email = processState().accountEmail.value_or("");
    if (const auto kit = socialHintKind(errorMessage_)) {
        show(makeSocialHint(*kit, email, self()), *kit);
        return;
    }
    const std::string first =
        AccountText::filled("STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_ORVO_ID_WITH_THIS_EMAIL_ADDRESS_EMAILADDRESS",
                            {fw::Value("\n " + email)}, true);
    const std::string second = AccountText::brand("STRING_SIGN_IN_WITH_ORVO_ID_");
    show(std::make_shared<fw::ui::AlertView>(AccountText::brand("STRING_SIGN_IN_WITH_ORVO_ID"),
                                             first + " \n\n " + second, self(), AccountText::text("STRING_CANCEL"),
                                             std::vector<std::string>{AccountText::text("STRING_OK")}),
         AccountAlertKind::familyAccountHint);
}

void YUBSignUpViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    const auto kind = alertKinds_.kindOf(alert);
    if (!kind) {
        return;
    }
    if (*kind == AccountAlertKind::report && buttonIndex == kAccountAlertReportButton) {
        // The address as the field shows it at the tap.
        account_sign_in::uploadReportLogs(alert.tag(), trimmedTextOf(account_));
        return;
    }
    if (buttonIndex != kAccountAlertHintOKButton) {
        return;
    }
    if (*kind == AccountAlertKind::kitOneHint || *kind == AccountAlertKind::kitTwoHint) {
        YUBLOG(*kind == AccountAlertKind::kitTwoHint ? "Should sign in with Google+" : "Should sign in with FB");
        startKitSignIn(*kind);
    } else if (*kind == AccountAlertKind::familyAccountHint) {
        fw::Dictionary data = dataDictionary();
        data["accountemail"] = fw::Value(processState().accountEmail.value_or(""));
        if (const auto navigator = mediator()) {
            navigator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, data, nullptr);
        }
    }
}

void YUBSignUpViewController::didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t)
{
    alertKinds_.forget(alert);
}

void YUBSignUpViewController::startKitSignIn(AccountAlertKind kind)
{
    if (!canUseNetWork()) {
        unableConnectToNetwork();
        return;
    }
    account_sign_in::startHintedKitSignIn(kind, dataDictionary(), self(), self(), [this] { showSignInProgress(); });
}

// ---- the social sign-in manager ---------------------------------------------

void YUBSignUpViewController::askedHideLoadingView(YUBSocialSignInManager&, bool hide)
{
    if (hide) {
        closeSignInProgress();
    } else {
        showSignInProgress();
    }
}

void YUBSignUpViewController::askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&,
                                                                           const fw::Dictionary& data)
{
    onMain(self(), [data](YUBSignUpViewController& s) {
        s.closeSignInProgress();
        if (const auto navigator = s.mediator()) {
            navigator->requestNavigationWithTag(YUBMediator::kTagGetStarted, true, data, nullptr);
        }
    });
}

void YUBSignUpViewController::askedPresentSignInViewControllerWithData(YUBSocialSignInManager&,
                                                                       const fw::Dictionary& data)
{
    onMain(self(), [data](YUBSignUpViewController& s) {
        if (const auto navigator = s.mediator()) {
            navigator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, data, nullptr);
        }
    });
}
