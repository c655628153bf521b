/*
 * Lets the person confirm a country and a product-news choice, then signs in with the access token
 * and provider found in the screen's data dictionary. Country and news choice live in the shared
 * country state, so the button and the check box are only views of it. Continue shows the busy
 * overlay and runs two requests in turn on a background queue, which hold the screen weakly and
 * bring the result code back to the main queue. Success leaves the overlay up until the screen is
 * unwound; a failure picks an alert by its code and returns the screen to idle.
 */
#include "yub_get_started_view_controller.h"

#include <mutex>

#include "account_alerts.h"
#include "account_country_state.h"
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
#include "yub_mediator.h"
#include "yub_social_sign_in_manager.h"

namespace {

// The interface file: Back in the bar, then the heading, the request, the
// country button, the product-news line (check box and text) and Continue
// in a column below the top space; the busy overlay covers everything.
constexpr double kGetStartedBarHeight = 44;
constexpr double kGetStartedBackWidth = 80;
constexpr double kGetStartedSideMargin = 20;
constexpr double kHeadingHeight = 44;
constexpr double kGetStartedTextHeight = 66;
constexpr double kGetStartedRowHeight = 44;
constexpr double kGetStartedRowGap = 12;
constexpr double kGetStartedCheckSize = 24;
constexpr double kGetStartedSystemSevenTopSpace = 20;
constexpr const char* kGetStartedScrollViewTopSpace = "scrollViewTopSpace";
const fw::ui::Color kGetStartedLinkColor = fw::ui::Color::colorWithRed(0.0, 0.478431, 1.0, 1.0);

// The column follows the order of the subviews, with y carried from one row to the next. With a
// top space of 20 the rows start at 76 for the heading, 132 for the request, 210 for the country
// button, 266 for the product-news line and 322 for Continue.
void layoutGetStartedScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const auto topSpace = root.constraintNamed(kGetStartedScrollViewTopSpace);
    const double top = topSpace ? topSpace->constant() : 0;
    const double inner = std::max(0.0, b.width() - 2 * kGetStartedSideMargin);
    double y = top + kGetStartedBarHeight + kGetStartedRowGap;
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        // Stands in the bar above the column, so it does not move y.
        if (id == "btnBack") {
            view->setFrame(fw::ui::Rect::make(0, top, kGetStartedBackWidth, kGetStartedBarHeight));
        } else if (id == "btnContactAgreement") {
            // Centred in its row: (44 - 24) / 2 puts it 10 below y. It leaves y alone because the
            // label shares the row, so the check box must come before the label among the
            // subviews.
            view->setFrame(fw::ui::Rect::make(kGetStartedSideMargin,
                                              y + (kGetStartedRowHeight - kGetStartedCheckSize) / 2,
                                              kGetStartedCheckSize, kGetStartedCheckSize));
        } else if (id == "contactAgreementLabel") {
            // 20 of margin, 24 of box and 8 of gap start the text at 52; on a 320 wide screen that
            // leaves 248 for it.
            const double x = kGetStartedSideMargin + kGetStartedCheckSize + 8;
            view->setFrame(
                fw::ui::Rect::make(x, y, std::max(0.0, b.width() - x - kGetStartedSideMargin), kGetStartedRowHeight));
            y += kGetStartedRowHeight + kGetStartedRowGap;
        } else if (id == "getStartedLabel" || id == "recommendLabel" || id == "btnSelectCountry" ||
                   id == "btnContinue") {
            // A dialog floating over the screen places itself.
            const double height = id == "getStartedLabel"  ? kHeadingHeight
                                  : id == "recommendLabel" ? kGetStartedTextHeight
                                                           : kGetStartedRowHeight;
            view->setFrame(fw::ui::Rect::make(kGetStartedSideMargin, y, inner, height));
            y += height + kGetStartedRowGap;
        }
    }
    account_nib::layoutLoadingOverlay(root);
}

void registerGetStartedNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBGetStartedViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setLayout(layoutGetStartedScreen);
                const auto place = [&](const std::shared_ptr<fw::ui::View>& parent,
                                       const std::shared_ptr<fw::ui::View>& view,
                                       const char* outlet) { account_nib::place(parent, connector, view, outlet); };
                const auto button = [&](const char* outlet, const char* action) {
                    auto view = fw::ui::create<fw::ui::Button>();
                    // A default that the caller may replace on the returned button, as Continue
                    // does below with white.
                    view->setTitleColor(kGetStartedLinkColor, fw::ui::ControlState::normal);
                    place(root, view, outlet);
                    connector.connectAction(*view, fw::ui::ControlEvent::touchUpInside, action);
                    return view;
                };
                const auto label = [&](const char* outlet, double size, bool bold) {
                    auto view = fw::ui::create<fw::ui::Label>();
                    // Zero lines means no limit, so a long translation wraps instead of being cut
                    // to one line.
                    view->setNumberOfLines(0);
                    view->setFont(bold ? fw::ui::Font::boldSystemFont(size) : fw::ui::Font::systemFont(size));
                    place(root, view, outlet);
                    return view;
                };
                // The order of these calls is the order of the column, since the layout walks the
                // subviews as they were added. Moving a call moves its row.
                button("btnBack", "back");
                label("getStartedLabel", 22, true)->setTextAlignment(fw::ui::TextAlignment::center);
                label("recommendLabel", 15, false)->setTextAlignment(fw::ui::TextAlignment::center);
                auto country = button("btnSelectCountry", "selectCountry");
                country->setBackgroundColor(fw::ui::Color::colorWithWhite(0.94, 1));
                button("btnContactAgreement", "agreeContact");
                label("contactAgreementLabel", 13, false);
                auto next = button("btnContinue", "doSignUp");
                next->setBackgroundColor(kGetStartedLinkColor);
                next->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                account_nib::addLoadingOverlay(root, connector);
                // Begins at 0; viewDidLoad raises it to 20 from system 7 on, and the layout reads
                // it back by name.
                root->addConstraint(fw::ui::LayoutConstraint::make(kGetStartedScrollViewTopSpace, 0));
                return root;
            });
    });
}

// This screen's failure alerts: the e-mail-in-use row is its own, and the
// service's error text is not looked at.
const AccountAlertTable& getStartedFailureTable()
{
    // Built at the first failure and then reused, as the rows do not change.
    static const AccountAlertTable table({
        {.codes = {-32262}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_EXCEEDS_DEVICES_LIMIT",
         .messageValues = {fw::Value(32)}},
        {.codes = {-32240}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_NON_ORVO_DEVICE_MSG"},
        {.codes = {-32239}, .titleKey = "STRING_NON_ORVO_DEVICE_LINK", .messageKey = "STRING_ID_IS_VAILD"},
        {.codes = {-30918}, .titleKey = "STRING_ID_NO_ACTIVATED", .brandTitle = true, .messageKey = "STRING_CHECK_EMAIL"},
        {.codes = {-30914}, .titleKey = "STRING_EMAIL_IN_USE",
         .messageKey = "STRING_EMAIL_ALREADY_IN_USE_SOCIAL_SIGN_IN", .brandMessage = true},
        {.codes = {-30909}, .messageKey = "STRING_ORVO_ID_ON_HOLD"},
        {.codes = {-30998, -9607}, .titleKey = "STRING_INVALID_MSG", .brandTitle = true,
         .messageKey = "STRING_INCORRECT_MSG", .brandMessage = true},
        {.codes = {-9611, -9610}, .titleKey = "STRING_CORRECT_YOUR_TIME", .messageKey = "STRING_CORRECT_YOUR_TIME_MSG"},
        {.codes = {-9601, -9096}, .titleKey = "STRING_INCORRECT", .messageKey = "STRING_ERROR_UNREACHABLE"},
        {.codes = {-9032}, .messageKey = "STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK"},
        {.titleKey = "STRING_REPORT_ISSUE_TITLE", .titleTakesApplicationName = true, .messageKey = "STRING_REPORT_ISSUE",
         .cancelKey = "STRING_REPORT", .otherKeys = {"STRING_CLOSE"}, .kind = AccountAlertKind::report,
         .answersScreen = true},
    });
    return table;
}

// A missing key and a value that is not text both give an empty string, so callers cannot tell
// them from text that is empty.
std::string textFor(const fw::Dictionary& data, const char* key)
{
    const auto it = data.find(key);
    return it == data.end() ? std::string() : it->second.asString().value_or("");
}

} // namespace

std::shared_ptr<YUBGetStartedViewController> YUBGetStartedViewController::initWithNibName(
    const std::optional<std::string>& /*nibName*/)
{
    // Must come before the base initialiser is given kNibName. The name passed by the caller is
    // not used.
    registerGetStartedNib();
    auto screen = std::make_shared<YUBGetStartedViewController>();
    screen->ViewController::initWithNibName(kNibName, YUBBundle::bundle());
    return screen;
}

YUBGetStartedViewController::YUBGetStartedViewController()
{
    using account_nib::into;
    // Outlet and action names here pair with those in the interface builder; a rename has to be
    // made in both places.
    registerOutlet("getStartedLabel", into(getStartedLabel_));
    registerOutlet("recommendLabel", into(recommendLabel_));
    registerOutlet("btnContinue", into(btnContinue_));
    registerOutlet("btnBack", into(btnBack_));
    registerOutlet("btnSelectCountry", into(btnSelectCountry_));
    registerOutlet("contactAgreementLabel", into(contactAgreementLabel_));
    registerOutlet("btnContactAgreement", into(btnContactAgreement_));
    registerOutlet("loadingView", into(loadingView_));
    registerOutlet("loadingLabel", into(loadingLabel_));
    registerAction("doSignUp", [this](fw::ui::Control&) { doSignUp(); });
    registerAction("back", [this](fw::ui::Control&) { back(); });
    registerAction("selectCountry", [this](fw::ui::Control&) { selectCountry(); });
    registerAction("agreeContact", [this](fw::ui::Control&) { agreeContact(); });
}

// Gives a shared pointer of this class for callbacks and delegates. It needs an owning shared_ptr,
// so it cannot be used in the constructor.
std::shared_ptr<YUBGetStartedViewController> YUBGetStartedViewController::self()
{
    return std::static_pointer_cast<YUBGetStartedViewController>(shared_from_this());
}

void YUBGetStartedViewController::viewDidLoad()
{
    const auto application = fw::ui::Application::sharedApplication();
    // Taken before the style is changed on the next line, because viewWillDisappear restores it.
    preStatusBarStyle_ = application->statusBarStyle();
    application->setStatusBarStyle(fw::ui::StatusBarStyleDefault, false);
    scrollViewTopSpace_ = view()->constraintNamed(kGetStartedScrollViewTopSpace);
    if (scrollViewTopSpace_) {
        scrollViewTopSpace_->setConstant(account_nib::systemVersionAtLeast(7) ? kGetStartedSystemSevenTopSpace : 0);
    }
    if (getStartedLabel_) {
        getStartedLabel_->setText(AccountText::text("STRING_GET_STARTED"));
    }
    if (recommendLabel_) {
        recommendLabel_->setText(AccountText::text("STRING_PLEASE_CONFIRM_YOUR_COUNTRY_TO_HELP_US_SERVE_YOU_BETTER"));
    }
    if (btnBack_) {
        btnBack_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::normal);
        btnBack_->setTitle(AccountText::text("STRING_BACK"), fw::ui::ControlState::highlighted);
        account_nib::setBackImages(*btnBack_);
    }
    if (btnContinue_) {
        for (const auto state : {fw::ui::ControlState::normal, fw::ui::ControlState::highlighted,
                                 fw::ui::ControlState::disabled}) {
            btnContinue_->setTitle(AccountText::text("STRING_CONTINUE"), state);
        }
    }
    if (contactAgreementLabel_) {
        contactAgreementLabel_->setText(AccountText::text("STRING_RECEIVE_INFORMATION_ON_PRODUCT_NEWS"));
    }
    if (loadingLabel_) {
        loadingLabel_->setText(AccountText::text("STRING_SIGNING"));
    }
    auto& countries = AccountCountryState::shared();
    // Comes before the country button and the check box are filled, as the check box is drawn from
    // this same shared state.
    countries.rebuild();
    if (btnSelectCountry_) {
        AccountCountryState::showDeviceRegion(*btnSelectCountry_);
    }
    drawCheckBox();
    // Starts with the overlay hidden, whatever the interface set.
    updateViewWithState(kStateIdle);
}

void YUBGetStartedViewController::viewWillAppear(bool)
{
    setNeedsStatusBarAppearanceUpdate();
}

void YUBGetStartedViewController::viewWillDisappear(bool)
{
    fw::ui::Application::sharedApplication()->setStatusBarStyle(preStatusBarStyle_, false);
}

int YUBGetStartedViewController::preferredStatusBarStyle() const
{
    return fw::ui::StatusBarStyleDefault;
}

void YUBGetStartedViewController::selectCountry()
{
    // Passed weakly, so an open picker does not keep this screen alive. Its answer arrives in
    // okWithSelectCountryIndex or cancel.
    AccountCountryState::shared().openPicker(std::weak_ptr<YUBCountryPickerDelegate>(self()), view());
}

void YUBGetStartedViewController::okWithSelectCountryIndex(int64_t index)
{
    auto& countries = AccountCountryState::shared();
    // Storing the index is what counts for the sign-in, which reads the selected code from the
    // shared state; the button only shows it.
    countries.setSelectedIndex(index);
    if (btnSelectCountry_) {
        countries.showCountryAt(index, *btnSelectCountry_);
    }
}

// Leaves the country chosen before the picker opened as it was.
void YUBGetStartedViewController::cancel() {}

void YUBGetStartedViewController::agreeContact()
{
    auto& countries = AccountCountryState::shared();
    // Flips the shared flag first and then draws from it, so the picture cannot differ from the
    // stored choice.
    countries.setProductNews(!countries.productNews());
    drawCheckBox();
}

void YUBGetStartedViewController::drawCheckBox()
{
    if (btnContactAgreement_) {
        const bool on = AccountCountryState::shared().productNews();
        const auto image = fw::ui::imageNamed(on ? "ic_checked.png" : "ic_uncheck.png", YUBBundle::bundle());
        btnContactAgreement_->setImage(image, fw::ui::ControlState::normal);
        // The same picture for the pressed state keeps the box from changing its look under the
        // finger.
        btnContactAgreement_->setImage(image, fw::ui::ControlState::highlighted);
    }
}

void YUBGetStartedViewController::back()
{
    // Without a mediator the tap does nothing.
    if (const auto navigator = mediator()) {
        navigator->requestNavigationWithTag(YUBMediator::kTagDismiss, true, {}, nullptr);
    }
}

bool YUBGetStartedViewController::canUseNetWork()
{
    return AccountNetwork::usable(false);
}

void YUBGetStartedViewController::unableConnectToNetwork()
{
    const auto alert = makeNoNetworkAlert();
    alertKinds_.remember(alert, AccountAlertKind::noNetwork);
    alert->show();
}

void YUBGetStartedViewController::doSignUp()
{
    // Tested before the busy state is set, so the screen stays usable behind the alert.
    if (!canUseNetWork()) {
        unableConnectToNetwork();
        return;
    }
    // With no country selected the request still goes out, carrying kNoCountry.
    const std::string country = AccountCountryState::shared().selectedCode().value_or(kNoCountry);
    // Set before the work is queued, so the overlay is up while the requests run.
    updateViewWithState(kStateBusy);
    // Both values are copied out here, on the calling thread, so the background work does not read
    // the screen's dictionary.
    std::string token = textFor(dataDictionary(), "accessToken");
    std::string provider = textFor(dataDictionary(), "provider");
    // Both requests wait on the service: a background queue carries them,
    // the results come back to the main queue.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak = std::weak_ptr<YUBGetStartedViewController>(self()),
                                                      token = std::move(token), country,
                                                      provider = std::move(provider)]() mutable {
        const auto manager = ClientViews::engineManager();
        // Stands if there is no engine manager, so that case takes the failure path and not the
        // success one.
        int32_t code = -50008;
        std::string userName;
        if (manager) {
            const fw::Dictionary answer = manager->externalLoginWithAccessToken(token, country, provider, &code);
            // Read before the code is tested, so a failed first request can still supply the name
            // used in a report.
            userName = textFor(answer, "username");
            // The second request needs the pairing token from the first and runs only after it
            // succeeded. Its result replaces the code, so 0 afterwards means that both went
            // through.
            if (code == 0) {
                std::string pairingToken = textFor(answer, "pairingtoken");
                code = manager->signinWithUserName(userName, pairingToken);
                pairingToken.assign(pairingToken.size(), '\0');
            }
        }
        if (code == 0) {
            // Recorded here: the manager's login notice has already queued
            // the unwinding that frees this screen.
            recordSocialProfile(provider);
        }
        token.assign(token.size(), '\0');
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, code, userName] {
            if (const auto s = weak.lock()) {
                // Stored before the result is handled, because a failure alert may lead to a
                // report that uploads this name.
                s->userName_ = userName;
                s->handleSignInResult(code);
            }
        });
    });
}

void YUBGetStartedViewController::handleSignInResult(int32_t code)
{
    // A failure shows its alert and goes back to idle, which lets the person try again.
    if (code != 0) {
        showErrorByErrorCode(code);
        return;
    }
    // The profile is recorded already; the screen stays busy until the
    // facade unwinds the screens on the manager's login notice.
}

void YUBGetStartedViewController::recordSocialProfile(const std::string& provider)
{
    const auto social = YUBSocialSignInManager::sharedInstance();
    // A provider other than these two records nothing, and the sign-in still counts as successful.
    if (provider == YUBSocialSignInManager::kProviderKitOne) {
        social->sendKitOneProfileRequest();
    } else if (provider == YUBSocialSignInManager::kProviderKitTwo) {
        social->getKitTwoProfileUrl();
        social->setKitTwoAccountType();
    }
}

void YUBGetStartedViewController::updateViewWithState(int state)
{
    // Called from another thread, it queues itself on the main queue and returns, so the state and
    // the overlay change only there. The new state is then not yet set when the caller goes on.
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBGetStartedViewController>(self()),
                                                        state] {
            if (const auto s = weak.lock()) {
                s->updateViewWithState(state);
            }
        });
        return;
    }
    state_ = state;
    // Busy shows the overlay; idle and ready hide it. Another value is stored but leaves the
    // overlay as it is.
    if (loadingView_ && (state == kStateIdle || state == kStateReady || state == kStateBusy)) {
        loadingView_->setHidden(state != kStateBusy);
    }
}

void YUBGetStartedViewController::showErrorByErrorCode(int32_t code)
{
    // Moves to the main queue in the same way, since an alert is built and shown below.
    if (!fw::isMainThread()) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<YUBGetStartedViewController>(self()),
                                                        code] {
            if (const auto s = weak.lock()) {
                s->showErrorByErrorCode(code);
            }
        });
        return;
    }
    // A code without a row brings up no alert, yet the screen still returns to idle at the end.
    if (const AccountAlertRow* row = getStartedFailureTable().row(code)) {
        const auto alert = AccountAlertTable::makeAlert(*row, row->answersScreen ? self() : nullptr);
        if (row->answersScreen) {
            // The tag carries the code to clickedButtonAtIndex, which gets the alert but not the
            // code.
            alert->setTag(code);
        }
        // Recorded before the alert is shown, because the click handler looks the kind up to
        // recognise a report.
        alertKinds_.remember(alert, row->kind);
        alert->show();
    }
    updateViewWithState(kStateIdle);
}

void YUBGetStartedViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    // Both must hold: the same button index on an alert of another kind is ignored, and so is
    // Close on the report alert.
    if (alertKinds_.kindOf(alert) != AccountAlertKind::report || buttonIndex != kAccountAlertReportButton) {
        return;
    }
    // As the other account screens do: the logs go with the code.
    account_sign_in::uploadReportLogs(alert.tag(), userName_);
}

void YUBGetStartedViewController::didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t)
{
    // Dropped at dismissal and not at the click, since the click handler still needs the kind. The
    // entry goes whichever button closed the alert.
    alertKinds_.forget(alert);
}
