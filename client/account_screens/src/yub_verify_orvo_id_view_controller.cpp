/*
 * Runs the screen where a user whose account awaits activation by mail can sign in or have the
 * mail sent again. Taps start on the main thread, the blocking engine calls run on other queues,
 * and their results come back to the main queue through weak pointers, so a screen that has gone
 * simply drops them. A sign-in result ends in one of four ways: done, one repeat, a password
 * dialog, or an alert chosen from a table of codes. Alerts are remembered with a kind before they
 * show, and the delegate methods use that kind to decide what a button does. The password dialog
 * is the exception and is recognised by its pointer.
 */
#include "yub_verify_orvo_id_view_controller.h"

#include <mutex>

#include "account_alerts.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_nib.h"
#include "account_sign_in.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "fw_user_defaults.h"
#include "vq_file_path_manager.h"
#include "yub_data_classes.h"
#include "yub_mediator.h"

namespace {

// The interface file: the title, the address line and the resend line in
// a column, then Sign in.
constexpr double kVerifySideMargin = 20;
constexpr double kTopSpace = 60;
constexpr double kTitleHeight = 44;
constexpr double kVerifyTextHeight = 88;
constexpr double kLineHeight = 30;
constexpr double kVerifyButtonHeight = 44;
constexpr double kVerifyRowGap = 12;
// The resend's answer is titled with the family's name as it stands.
constexpr const char* kResendTitle = "OrvoCloud";

// Stacks the root's subviews from the top in the order they were added, so that order is the order
// on screen. On a view 320 wide each row is 280 wide: the title sits at 60, the address line at 60
// + 44 + 12 = 116, the resend question at 216, the resend button at 258 and Sign in at 300.
void layoutVerifyScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    // A view narrower than the two margins, such as one not yet sized, gives a width of 0 instead
    // of a negative one.
    const double inner = std::max(0.0, b.width() - 2 * kVerifySideMargin);
    double y = kTopSpace;
    for (const auto& view : root.subviews()) {
        const std::string& id = view->accessibilityIdentifier();
        // Rows are told apart by the same names the interface uses for its outlets. A name not
        // listed here gets the plain line height, as the resend question and its button do.
        const double height = id == "verifyOrvoID"      ? kTitleHeight
                              : id == "goActivateLabel" ? kVerifyTextHeight
                              : id == "btnSignin"       ? kVerifyButtonHeight
                                                        : kLineHeight;
        view->setFrame(fw::ui::Rect::make(kVerifySideMargin, y, inner, height));
        y += height + kVerifyRowGap;
    }
}

// Runs for each new screen, but the once flag lets only the first call register the builder. The
// builder itself runs for each interface that is loaded.
void registerVerifyNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBVerifyOrvoIDViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::whiteColor());
                root->setLayout(layoutVerifyScreen);
                const auto label = [&](const char* outlet, double size, bool bold) {
                    auto view = fw::ui::create<fw::ui::Label>();
                    view->setTextAlignment(fw::ui::TextAlignment::center);
                    // Zero means no line limit, so a long address can wrap inside its row.
                    view->setNumberOfLines(0);
                    view->setFont(bold ? fw::ui::Font::boldSystemFont(size) : fw::ui::Font::systemFont(size));
                    account_nib::place(root, connector, view, outlet);
                };
                // The layout follows the order of the subviews: moving one of these placements
                // moves its row on the screen.
                label("verifyOrvoID", 20, true);
                label("goActivateLabel", 15, false);
                label("noReceivedMailLabel", 15, false);
                auto again = fw::ui::create<fw::ui::Button>();
                again->setTitleColor(fw::ui::Color::colorWithRed(0.0, 0.478431, 1.0, 1.0),
                                     fw::ui::ControlState::normal);
                account_nib::place(root, connector, again, "sendItAgain");
                // The action names here and below must match those the constructor registers, or
                // the tap reaches no handler.
                connector.connectAction(*again, fw::ui::ControlEvent::touchUpInside, "sendMailAgain");
                auto signIn = fw::ui::create<fw::ui::Button>();
                signIn->setBackgroundColor(fw::ui::Color::colorWithRed(0.0, 0.478431, 1.0, 1.0));
                signIn->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                // The dimmed title is seen while an attempt runs, since doSignin disables the
                // button until the attempt has failed.
                signIn->setTitleColor(fw::ui::Color::colorWithWhite(0.85, 1), fw::ui::ControlState::disabled);
                account_nib::place(root, connector, signIn, "btnSignin");
                connector.connectAction(*signIn, fw::ui::ControlEvent::touchUpInside, "doSignin");
                return root;
            });
    });
}

// The failure alerts of a sign-in; the invalid-login row is the starting
// point of the social-account hints.
const AccountAlertTable& verifyFailureTable()
{
    // Built on first use and kept for the life of the process, so the reference returned stays
    // valid for callers that hold on to it.
    static const AccountAlertTable table([] {
        auto rows = sharedSignInFailureRows();
        rows.push_back({.codes = {-107}, .titleKey = "STRING_INCORRECT", .messageKey = "STRING_EMAIL_FORMAT_INVALID"});
        rows.push_back(invalidLoginRow());
        rows.push_back(signInReportRow());
        return rows;
    }());
    return table;
}

// The dialog is made without a cancel title, so its single button has index 0.
constexpr int64_t kDialogSignInButton = 0;
// Field 0 holds the user name and field 1 the password in the login-and-password style.
constexpr size_t kDialogPasswordField = 1;

// Gives null both when there is no engine manager and when the manager has no account, so callers
// need a single check.
std::shared_ptr<VQCCDAccount> engineAccount()
{
    const auto manager = ClientViews::engineManager();
    return manager ? manager->userAccount() : nullptr;
}

// Posts the work to the main queue even when called from it, so it runs after the caller has
// returned. The screen is held weakly while the work waits, and the work is dropped if the screen
// has been freed by then.
template <class Screen, class Fn>
void onMain(const std::shared_ptr<Screen>& screen, Fn fn)
{
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak = std::weak_ptr<Screen>(screen), fn = std::move(fn)] {
        if (const auto s = weak.lock()) {
            fn(*s);
        }
    });
}

} // namespace

// Creates the screen under a shared_ptr, which self() and the weak captures depend on. Without a
// given name the screen loads the interface registered here.
std::shared_ptr<YUBVerifyOrvoIDViewController> YUBVerifyOrvoIDViewController::initWithNibName(
    const std::optional<std::string>& nibName)
{
    registerVerifyNib();
    auto screen = std::make_shared<YUBVerifyOrvoIDViewController>();
    screen->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    return screen;
}

// Ties the interface's names to the members and handlers. The handlers capture the plain pointer
// because shared_from_this has no owner to return until the constructor has finished.
YUBVerifyOrvoIDViewController::YUBVerifyOrvoIDViewController()
{
    using account_nib::into;
    registerOutlet("verifyOrvoID", into(verifyOrvoID_));
    registerOutlet("goActivateLabel", into(goActivateLabel_));
    registerOutlet("noReceivedMailLabel", into(noReceivedMailLabel_));
    registerOutlet("sendItAgain", into(sendItAgain_));
    registerOutlet("btnSignin", into(btnSignin_));
    registerAction("doSignin", [this](fw::ui::Control&) { doSignin(); });
    registerAction("sendMailAgain", [this](fw::ui::Control&) { sendMailAgain(); });
}

std::shared_ptr<YUBVerifyOrvoIDViewController> YUBVerifyOrvoIDViewController::self()
{
    return std::static_pointer_cast<YUBVerifyOrvoIDViewController>(shared_from_this());
}

// Reads the engine afresh at each call and gives an empty string when the manager, the account or
// the name is missing.
std::string YUBVerifyOrvoIDViewController::userName() const
{
    const auto account = engineAccount();
    return account ? account->userName().value_or("") : std::string();
}

// Each outlet is checked because initWithNibName accepts another interface name, whose file may
// lack some of these views.
void YUBVerifyOrvoIDViewController::viewDidLoad()
{
    if (verifyOrvoID_) {
        verifyOrvoID_->setText(AccountText::brand("STRING_VERIFY_ID"));
    }
    if (goActivateLabel_) {
        // The address is filled in once, at load; a later change of the engine's user name does
        // not reach this label.
        goActivateLabel_->setText(AccountText::filled("STRING_PLEASE_GO_TO", {fw::Value(userName())}));
    }
    if (noReceivedMailLabel_) {
        noReceivedMailLabel_->setText(AccountText::text("STRING_NOT_RECEIVE"));
    }
    if (sendItAgain_) {
        sendItAgain_->setTitle(AccountText::text("STRING_SEND_AGAIN"), fw::ui::ControlState::normal);
    }
    if (btnSignin_) {
        btnSignin_->setTitle(AccountText::text("STRING_SIGN_IN"), fw::ui::ControlState::normal);
        btnSignin_->setTitle(AccountText::text("STRING_SIGN_IN"), fw::ui::ControlState::highlighted);
    }
}

bool YUBVerifyOrvoIDViewController::canUseNetWork()
{
    return AccountNetwork::usable(false);
}

// The kind is remembered before the alert shows, so that a button tap already finds it in
// clickedButtonAtIndex.
void YUBVerifyOrvoIDViewController::show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    alertKinds_.remember(alert, kind);
    alert->show();
}

void YUBVerifyOrvoIDViewController::unableConnectToNetwork()
{
    // This screen's own text for it: the network is lost.
    const AccountAlertRow row{.titleKey = "STRING_NETWROK_LOST_TITLE", .messageKey = "STRING_NETWROK_LOST",
                              .kind = AccountAlertKind::noNetwork};
    // The alert gets no delegate: its button only closes it.
    show(AccountAlertTable::makeAlert(row, {}), AccountAlertKind::noNetwork);
}

void YUBVerifyOrvoIDViewController::enableSignIn()
{
    if (btnSignin_) {
        btnSignin_->setEnabled(true);
    }
}

// Disables the button before anything else, so a second tap cannot start a second attempt beside
// the first. With no network the button comes back at once; otherwise it stays disabled until a
// failure has been shown.
void YUBVerifyOrvoIDViewController::doSignin()
{
    if (btnSignin_) {
        btnSignin_->setEnabled(false);
    }
    if (!canUseNetWork()) {
        unableConnectToNetwork();
        enableSignIn();
        return;
    }
    signIn(false);
}

// Starts one attempt with the stored name and password. The repeat flag is false for the user's
// tap and true for the one retry after another user was signed out; it travels with the result so
// that handleSignInResult can tell the two apart.
void YUBVerifyOrvoIDViewController::signIn(bool repeat)
{
    showSignInProgress();
    // A queue of this attempt's own; the engine call blocks, so it never
    // runs on the main thread.
    queue_ = fw::dispatch::createSerial("com.yub.verify.signin");
    // Only a weak pointer goes to the queue, as the user may leave the screen while the engine
    // call is still blocking.
    fw::dispatch::async(*queue_, [weak = std::weak_ptr<YUBVerifyOrvoIDViewController>(self()), repeat] {
        const auto manager = ClientViews::engineManager();
        const auto account = manager ? manager->userAccount() : nullptr;
        std::optional<std::string> errorText;
        // This value stays when there is no manager or no account, so that case reaches the result
        // handler as an ordinary failure.
        int32_t code = -50008;
        if (manager && account) {
            code = manager->signinWithName(account->userName(), account->password(), true, &errorText);
            // Another user still holds the engine: sign out here, and the
            // screen signs in once more.
            if (code == kCodeOtherUserSignedIn && !repeat) {
                // The sign-out finishes on this queue before the result is posted, so the repeat
                // cannot start while it is still running.
                manager->signOut();
            }
        }
        if (code == 0) {
            // Recorded here: the manager's login notice has already queued
            // the unwinding that frees this screen.
            YUBSocialSignInManager::sharedInstance()->setAccountType(AccountKeychain::kTypeOwn);
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, code, errorText = std::move(errorText), repeat] {
            if (const auto s = weak.lock()) {
                s->handleSignInResult(code, errorText, repeat);
            }
        });
    });
}

// Runs on the main queue once per attempt. The order of the tests matters: another user's session
// is retried only on the first attempt, so the same code on the repeat falls through to the alert
// at the end.
void YUBVerifyOrvoIDViewController::handleSignInResult(int32_t code, const std::optional<std::string>& errorText,
                                                       bool repeat)
{
    // Closed before the branches, because signIn(true) stores a new progress alert in the same
    // member and the old one could no longer be reached.
    closeSignInProgress();
    queue_.reset();
    if (code == 0) {
        // The account type is recorded already; the facade closes the
        // screens on the manager's login notice.
        return;
    }
    if (code == kCodeOtherUserSignedIn && !repeat) {
        // One repeat only: a second refusal is a failure like any other.
        signIn(true);
        return;
    }
    if (code == kCodeLoginRefused) {
        // Sign in stays disabled behind the dialog; doPasswordChangeSignIn enables it again if the
        // new password fails too.
        showLoginDialog();
        return;
    }
    // Stored before the alert is chosen, as showInvalidLoginOrSocialHint reads it to decide on a
    // hint.
    errorMessage_ = errorText;
    showErrorByErrorCode(code);
    enableSignIn();
}

// Asks for the password again after the engine refused the stored one. The dialog is not entered
// in alertKinds_; the delegate methods know it by comparing with passwordChangeAlertView_.
void YUBVerifyOrvoIDViewController::showLoginDialog()
{
    auto dialog = std::make_shared<fw::ui::AlertView>(AccountText::text("STRING_SIGN_IN_ORVOCLOUD"), "", self(),
                                                      std::nullopt,
                                                      std::vector<std::string>{AccountText::text("STRING_SIGN_IN")});
    dialog->setAlertViewStyle(fw::ui::AlertViewStyle::loginAndPasswordInput);
    if (const auto name = dialog->textFieldAtIndex(0)) {
        name->setText(userName());
        name->setPlaceholder(AccountText::brand("STRING_ORVO_ID"));
    }
    if (const auto password = dialog->textFieldAtIndex(kDialogPasswordField)) {
        password->setPlaceholder(AccountText::text("STRING_PASSWORD"));
        // Makes this screen the field's delegate, so shouldChangeCharactersInRange can limit the
        // password's length.
        password->setDelegate(std::weak_ptr<fw::ui::TextFieldDelegate>(self()));
    }
    // Set before the dialog shows, because the delegate methods compare against this pointer from
    // the first callback on.
    passwordChangeAlertView_ = dialog;
    dialog->show();
}

// Keeps the dialog's button disabled while the password field is empty; other alerts are not
// restricted.
bool YUBVerifyOrvoIDViewController::alertViewShouldEnableFirstOtherButton(fw::ui::AlertView& alert)
{
    if (&alert != passwordChangeAlertView_.get()) {
        return true;
    }
    const auto password = alert.textFieldAtIndex(kDialogPasswordField);
    return password && !password->text().empty();
}

// Accepts an edit if the password would still fit the limit afterwards. Lengths are UTF-16 units,
// so an emoji beyond the basic plane counts as two. With 10 units in the field, replacing 4 of
// them with 6 gives 10 + 6 - 4 = 12, which is compared with the limit.
bool YUBVerifyOrvoIDViewController::shouldChangeCharactersInRange(fw::ui::TextField& field, size_t /*location*/,
                                                                  size_t length, const std::string& replacement)
{
    const auto dialog = passwordChangeAlertView_;
    if (!dialog || &field != dialog->textFieldAtIndex(kDialogPasswordField).get()) {
        return true;
    }
    const size_t current = fw::utf16Length(field.text());
    // The replaced length is capped at the current one, so a range longer than the text cannot
    // take the unsigned sum below zero.
    return current + fw::utf16Length(replacement) - std::min(length, current) <= kMaxPasswordLength;
}

// Signs in with the password typed into the dialog. Unlike signIn it uses the global queue and
// shows no progress alert, and on success it also sets up the engine before the screens are told
// to close.
void YUBVerifyOrvoIDViewController::doPasswordChangeSignIn()
{
    const auto dialog = passwordChangeAlertView_;
    const auto field = dialog ? dialog->textFieldAtIndex(kDialogPasswordField) : nullptr;
    // Read here, on the main thread, at the tap; the stored user name is
    // used whatever the dialog's first field shows.
    std::string password = field ? field->text() : std::string();
    std::string name = userName();
    // The block is mutable because it overwrites its own copy of the password after the engine
    // call.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak = std::weak_ptr<YUBVerifyOrvoIDViewController>(self()),
                                                      name = std::move(name), password = std::move(password)]() mutable {
        const auto manager = ClientViews::engineManager();
        std::optional<std::string> errorText;
        const int32_t code = manager ? manager->signinWithName(name, password, true, &errorText) : -50008;
        password.assign(password.size(), '\0');
        // A missing manager also gives a non-zero code and returns here, so the set-up below can
        // use the manager without another check.
        if (code != 0) {
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, code, errorText = std::move(errorText)] {
                if (const auto s = weak.lock()) {
                    s->errorMessage_ = errorText;
                    s->showErrorByErrorCode(code);
                    s->enableSignIn();
                }
            });
            return;
        }
        YUBSocialSignInManager::sharedInstance()->setAccountType(AccountKeychain::kTypeOwn);
        // The engine's set-up blocks like the sign-in: it stays on this
        // queue, and the screens hear of it when it is done.
        manager->updateNetworkStatus();
        manager->setUseMobileNetwork(
            fw::UserDefaults::standardUserDefaults()->boolForKey(AccountNetwork::kUseMobileNetworkKey));
        manager->setupConfigWithCache(false);
        // Captures nothing of this screen, so the notice to close goes out even if the screen has
        // been freed meanwhile.
        fw::dispatch::async(fw::dispatch::mainQueue(), [] {
            fw::NotificationCenter::defaultCenter()->postNotificationName(kCloseNotification);
        });
    });
}

// The user name is read on the main thread and sent as the mail address, and the request itself
// runs on the global queue. A missing manager counts as a failed send, so the user gets an answer
// in that case too.
void YUBVerifyOrvoIDViewController::sendMailAgain()
{
    showSignInProgress();
    const fw::Dictionary parameters{{"userEmail", fw::Value(userName())}};
    fw::dispatch::async(fw::dispatch::globalQueue(),
                        [weak = std::weak_ptr<YUBVerifyOrvoIDViewController>(self()), parameters] {
                            const auto manager = ClientViews::engineManager();
                            const bool sent = manager && manager->sendActivationMail(parameters);
                            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, sent] {
                                const auto s = weak.lock();
                                if (!s) {
                                    return;
                                }
                                s->closeSignInProgress();
                                auto alert = std::make_shared<fw::ui::AlertView>(
                                    kResendTitle, AccountText::text(sent ? "STRING_SEND_SUCCESS" : "STRING_SEND_FAILED"),
                                    std::weak_ptr<fw::ui::AlertViewDelegate>(), AccountText::text("STRING_OK"),
                                    std::vector<std::string>{});
                                s->show(alert, AccountAlertKind::info);
                            });
                        });
}

// Called off the main thread, it posts itself there and returns before the alert is up. The alert
// has no buttons, so the user cannot close it; closeSignInProgress has to.
void YUBVerifyOrvoIDViewController::showSignInProgress()
{
    if (!fw::isMainThread()) {
        onMain(self(), [](YUBVerifyOrvoIDViewController& s) { s.showSignInProgress(); });
        return;
    }
    // The alert has no view of its own to take a spinner: its title says
    // the screen is busy.
    signInProgress_ = std::make_shared<fw::ui::AlertView>(AccountText::text("STRING_SIGNING"), "",
                                                          std::weak_ptr<fw::ui::AlertViewDelegate>(), std::nullopt,
                                                          std::vector<std::string>{});
    signInProgress_->show();
}

void YUBVerifyOrvoIDViewController::closeSignInProgress()
{
    if (!fw::isMainThread()) {
        onMain(self(), [](YUBVerifyOrvoIDViewController& s) { s.closeSignInProgress(); });
        return;
    }
    if (signInProgress_) {
        // Index -1 belongs to no button: this is a dismissal by the program, not a choice of the
        // user.
        signInProgress_->dismissWithClickedButtonIndex(-1, true);
    }
}

// Turns a failure code into an alert. A code without a row shows nothing, and the invalid-login
// row goes on to the social hint. Rows that need an answer get this screen as delegate and carry
// the code as their tag.
void YUBVerifyOrvoIDViewController::showErrorByErrorCode(int32_t code)
{
    if (!fw::isMainThread()) {
        onMain(self(), [code](YUBVerifyOrvoIDViewController& s) { s.showErrorByErrorCode(code); });
        return;
    }
    const AccountAlertRow* row = verifyFailureTable().row(code);
    if (!row) {
        return;
    }
    if (row->kind == AccountAlertKind::invalidLogin) {
        showInvalidLoginOrSocialHint();
        return;
    }
    const auto alert = AccountAlertTable::makeAlert(*row, row->answersScreen ? self() : nullptr);
    if (row->answersScreen) {
        // clickedButtonAtIndex reads the tag back as the code to send with the report logs, so it
        // is set before the alert shows.
        alert->setTag(code);
    }
    show(alert, row->kind);
}

// Looks in the stored engine text for a sign that the account belongs to a social sign-in. If
// there is one, a hint offers that way in; if not, the plain invalid-login alert shows.
void YUBVerifyOrvoIDViewController::showInvalidLoginOrSocialHint()
{
    const auto kit = socialHintKind(errorMessage_);
    if (!kit) {
        // The row is used without a null check, so the failure table must keep a row for this
        // code.
        show(AccountAlertTable::makeAlert(*verifyFailureTable().row(-30998), {}), AccountAlertKind::invalidLogin);
        return;
    }
    show(makeSocialHint(*kit, userName(), self()), *kit);
}

// Answers the password dialog by its pointer and other alerts by their remembered kind. An alert
// without a kind, or a button that is not the one named for its kind, does nothing.
void YUBVerifyOrvoIDViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    if (&alert == passwordChangeAlertView_.get()) {
        if (buttonIndex == kDialogSignInButton) {
            doPasswordChangeSignIn();
        }
        return;
    }
    const auto kind = alertKinds_.kindOf(alert);
    if (!kind) {
        return;
    }
    if ((*kind == AccountAlertKind::kitOneHint || *kind == AccountAlertKind::kitTwoHint) &&
        buttonIndex == kAccountAlertHintOKButton) {
        startKitSignIn(*kind);
    } else if (*kind == AccountAlertKind::report && buttonIndex == kAccountAlertReportButton) {
        account_sign_in::uploadReportLogs(alert.tag(), userName());
    }
}

// Drops what was kept for the alert. For the dialog, doPasswordChangeSignIn has already copied the
// password out at the tap, so releasing it here loses nothing.
void YUBVerifyOrvoIDViewController::didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t)
{
    alertKinds_.forget(alert);
    if (&alert == passwordChangeAlertView_.get()) {
        passwordChangeAlertView_.reset();
    }
}

// The network is checked again here, as it may have gone while the hint was waiting for an answer.
void YUBVerifyOrvoIDViewController::startKitSignIn(AccountAlertKind kind)
{
    if (!canUseNetWork()) {
        unableConnectToNetwork();
        return;
    }
    account_sign_in::startHintedKitSignIn(kind, dataDictionary(), self(), self(), [this] { showSignInProgress(); });
}

// Both calls move themselves to the main thread, so this callback needs no thread check of its
// own.
void YUBVerifyOrvoIDViewController::askedHideLoadingView(YUBSocialSignInManager&, bool hide)
{
    if (hide) {
        closeSignInProgress();
    } else {
        showSignInProgress();
    }
}

void YUBVerifyOrvoIDViewController::askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&,
                                                                                 const fw::Dictionary& data)
{
    // The data is copied into the block because it runs later, when the caller's reference may no
    // longer be valid. Progress closes before the next screen is asked for.
    onMain(self(), [data](YUBVerifyOrvoIDViewController& s) {
        s.closeSignInProgress();
        if (const auto navigator = s.mediator()) {
            navigator->requestNavigationWithTag(YUBMediator::kTagGetStarted, true, data, nullptr);
        }
    });
}
