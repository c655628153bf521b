#include "vq_password_change_alert_view.h"

#include <algorithm>

#include "app_log.h"
#include "app_views.h"
#include "fw_format.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_ui_text.h"
#include "shell_functions.h"
#include "vql_preferences.h"

using namespace fw::ui;

namespace password_dialog_detail {

constexpr const char* kTable = "SignIn";
constexpr const char* kSignOutLink = "action:Sign_out";
constexpr double kPanelHeight = 220;

AccountDialogClassState& classWide()
{
    static AccountDialogClassState state;
    return state;
}

std::string text(const char* key)
{
    return account_dialogs::localized(key, std::string(kTable));
}

std::shared_ptr<Label> caption(const std::string& value, const Rect& frame, std::optional<Font> font)
{
    auto label = fw::ui::create<Label>();
    label->setFrame(frame);
    label->setText(value);
    if (font) {
        label->setFont(*font);
    }
    label->setTextColor(Color::whiteColor());
    label->setBackgroundColor(Color::clearColor());
    return label;
}

void post(const char* name)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr);
}

class Factory final : public PasswordChangeDialogFactory {
public:
    std::shared_ptr<PasswordChangeDialogView> makeDialog() override { return VQPasswordChangeAlertView::init(); }
};

} // namespace password_dialog_detail

namespace pd = password_dialog_detail;

std::shared_ptr<VQPasswordChangeAlertView> VQPasswordChangeAlertView::init()
{
    auto dialog = fw::ui::create<VQPasswordChangeAlertView>();
    dialog->title_ = pd::text("STRING_SIGN_IN_ORVOCLOUD");
    return dialog;
}

void VQPasswordChangeAlertView::installFactory()
{
    AppViews::installPasswordChangeDialogs(std::make_shared<pd::Factory>());
}

bool VQPasswordChangeAlertView::isAnimating()
{
    return pd::classWide().animating;
}

void VQPasswordChangeAlertView::setAnimating(bool animating)
{
    pd::classWide().animating = animating;
}

std::shared_ptr<AccountDialogBackgroundWindow> VQPasswordChangeAlertView::backgroundWindow()
{
    return pd::classWide().background;
}

void VQPasswordChangeAlertView::resetForTesting()
{
    pd::classWide().reset();
}

AccountDialogClassState& VQPasswordChangeAlertView::classState() const
{
    return pd::classWide();
}

std::shared_ptr<AccountDialogBackgroundWindow> VQPasswordChangeAlertView::makeBackgroundWindow() const
{
    return fw::ui::create<VQPasswordChangeAlertBackgroundWindow>();
}

std::shared_ptr<ViewController> VQPasswordChangeAlertView::makeController()
{
    return std::make_shared<VQPasswordChangeAlertViewController>(self());
}

std::shared_ptr<VQPasswordChangeAlertView> VQPasswordChangeAlertView::self()
{
    return std::static_pointer_cast<VQPasswordChangeAlertView>(shared_from_this());
}

void VQPasswordChangeAlertView::setOrvoID(const std::string& accountId)
{
    std::lock_guard<std::mutex> lock(idMutex_);
    orvoID_ = accountId;
}

std::string VQPasswordChangeAlertView::orvoID() const
{
    std::lock_guard<std::mutex> lock(idMutex_);
    return orvoID_;
}

void VQPasswordChangeAlertView::setSignInEnabled(bool enabled)
{
    if (!signInButton_) {
        return;
    }
    signInButton_->setEnabled(enabled);
    signInButton_->setAlpha(enabled ? 1.0 : 0.5);
}

void VQPasswordChangeAlertView::clearPassword()
{
    if (passwordTextField_) {
        passwordTextField_->setText("");
    }
    setSignInEnabled(false);
}

void VQPasswordChangeAlertView::setup()
{
    setupContainerView();
    updateTitleLabel();
    updateLinkLabel();
    invalidateLayout();
}

void VQPasswordChangeAlertView::show()
{
    if (!beginShow()) {
        return;
    }
    buildContent();
    validateLayout();
    originalCenter_ = center();
    transitionIn([] { pd::classWide().animating = false; });
}

void VQPasswordChangeAlertView::buildContent()
{
    const Font captionFont = Font::fontWithName("Arial-BoldMT", 18);
    containerView_->addSubview(pd::caption(pd::text("STRING_ORVO_ID"), Rect::make(12, 40, 260, 25), captionFont));

    std::string account;
    if (auto manager = AppViews::engineManager()) {
        account = manager->userAccount().value_or(AppEngineAccount{}).userName.value_or("");
    }
    setOrvoID(account);
    containerView_->addSubview(pd::caption(account, Rect::make(12, 60, 260, 25), std::nullopt));

    linkLabel_ = fw::ui::create<LinkLabel>();
    linkLabel_->setFrame(Rect::make(12, 85, 260, 25));
    TextAttributes whole;
    whole.font = Font::boldSystemFont(18);
    AttributedString signOut(pd::text("STRING_SIGN_OUT_THIS_ORVOID"), whole);
    linkLabel_->setText(signOut);
    linkLabel_->setTextColor(Color::whiteColor());
    linkLabel_->setBackgroundColor(Color::clearColor());
    if (auto url = fw::URL::fromString(pd::kSignOutLink)) {
        linkLabel_->addLinkToURL(*url, TextRange{0, signOut.length()});
    }
    linkLabel_->setDelegate(std::static_pointer_cast<LinkLabelDelegate>(self()));
    containerView_->addSubview(linkLabel_);

    containerView_->addSubview(pd::caption(pd::text("STRING_PASSWORD"), Rect::make(12, 110, 260, 25), captionFont));

    passwordTextField_ = fw::ui::create<TextField>();
    passwordTextField_->setFrame(Rect::make(12, 135, 278, 25));
    passwordTextField_->setBackgroundColor(Color::whiteColor());
    passwordTextField_->setSecureTextEntry(true);
    passwordTextField_->setText("");
    passwordTextField_->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self()));
    containerView_->addSubview(passwordTextField_);

    layoutDirty_ = true;
    validateLayout();

    signInButton_ = fw::ui::create<VQAlertButton>();
    signInButton_->setFrame(Rect::make(10, 169, containerView_->frame().size.width - 20, 44));
    signInButton_->setTitle(pd::text("STRING_SIGN_IN"), ControlState::normal);
    signInButton_->setTitleColor(Color::blackColor(), ControlState::normal);
    signInButton_->titleLabel()->setTextColor(Color::blackColor());
    signInButton_->addTarget(
        self(), [](VQPasswordChangeAlertView& dialog, Control&) { dialog.buttonAction(); },
        ControlEvent::touchUpInside);
    setSignInEnabled(false);
    containerView_->addSubview(signInButton_);
}

void VQPasswordChangeAlertView::validateLayout()
{
    if (!layoutDirty_ || !containerView_) {
        return;
    }
    layoutDirty_ = false;
    layoutPanel(pd::kPanelHeight);
}

void VQPasswordChangeAlertView::teardown()
{
    passwordTextField_.reset();
    signInButton_.reset();
    AccountDialogFrame::teardown();
}

void VQPasswordChangeAlertView::dismissAnimated(bool animated)
{
    dismissAnimated(animated, true);
}

void VQPasswordChangeAlertView::dismissWithClickedButtonIndex(int64_t /*buttonIndex*/, bool animated)
{
    dismissAnimated(animated, true);
}

void VQPasswordChangeAlertView::dismissAnimated(bool animated, bool /*cleanup*/)
{
    if (visible_) {
        std::weak_ptr<VQPasswordChangeAlertView> weak = self();
        auto finish = [weak] {
            if (auto dialog = weak.lock()) {
                dialog->visible_ = false;
                dialog->teardown();
            }
            pd::classWide().animating = false;
        };
        if (animated) {
            pd::classWide().animating = true;
            transitionOut(finish);
            hideBackground(true);
        } else {
            // Nobody asks for this today: the dialog ends hidden with its
            // windows released at once.
            hideBackground(false);
            finish();
        }
    }
    restoreKeyWindow();
}

// Typing: the button follows the password as it is after an accepted change;
// a change past 320 characters is refused and changes nothing.
bool VQPasswordChangeAlertView::shouldChangeCharactersInRange(TextField& field, size_t /*location*/, size_t length,
                                                              const std::string& replacement)
{
    const size_t current = fw::utf16Length(field.text());
    const size_t proposed = current + fw::utf16Length(replacement) - std::min(length, current);
    if (proposed > kMaxPasswordLength) {
        return false;
    }
    setSignInEnabled(proposed != 0);
    return true;
}

void VQPasswordChangeAlertView::textFieldDidBeginEditing(TextField& /*field*/)
{
    keyBoardHeightCorrection_ = kKeyboardCorrection;
    moveForKeyboard();
}

bool VQPasswordChangeAlertView::textFieldShouldReturn(TextField& field)
{
    keyBoardHeightCorrection_ = 0;
    moveForKeyboard();
    field.resignFirstResponder();
    endEditing(true);
    return true;
}

void VQPasswordChangeAlertView::moveForKeyboard()
{
    setHidden(true);
    layoutIfNeeded();
    const int orientation = Application::sharedApplication()->statusBarOrientation();
    Point c = originalCenter_;
    if (orientation == 1 || orientation == 2) {
        c.y -= keyBoardHeightCorrection_;
    } else {
        c.x -= keyBoardHeightCorrection_;
    }
    setCenter(c);
    setHidden(false);
}

void VQPasswordChangeAlertView::buttonAction()
{
    VQLLOG("get button action");
    pd::classWide().animating = true;
    keyBoardHeightCorrection_ = 0;
    moveForKeyboard();
    auto dialog = self();
    fw::dispatch::globalQueue().async([dialog] { dialog->doSignIn(); });
}

void VQPasswordChangeAlertView::setupLoadingView()
{
    vqLoadingView_ = VQLoadingView::setupLoadingView();
    if (!vqLoadingView_) {
        return;
    }
    const Size screen = Screen::main().bounds().size;
    switch (Application::sharedApplication()->statusBarOrientation()) {
    case 1:
    case 2:
        vqLoadingView_->setFrameWhenRotateWidth(screen.width, screen.height);
        break;
    case 3:
    case 4:
        vqLoadingView_->setFrameWhenRotateWidth(screen.height, screen.width);
        break;
    default:
        break;
    }
}

// Runs off the main thread: it only queues the steps, so the main queue's
// order puts the loading view up, then the outcome, then its removal. The
// password is read on the main queue, where the field lives, and handed
// straight to the facade.
void VQPasswordChangeAlertView::doSignIn()
{
    auto dialog = self();
    fw::dispatch::mainQueue().async([dialog] {
        std::string password;
        if (dialog->passwordTextField_) {
            dialog->passwordTextField_->resignFirstResponder();
            password = dialog->passwordTextField_->text();
        }
        dialog->setupLoadingView();
        if (dialog->vqLoadingView_) {
            dialog->vqLoadingView_->showLoadingView(dialog);
        }
        if (dialog->containerView_) {
            dialog->containerView_->setHidden(true);
        }
        const std::string account = dialog->orvoID();
        fw::dispatch::globalQueue().async([dialog, account, password = std::move(password)]() mutable {
            int64_t code = 0;
            if (fw::ErrorPtr error = AppViews::facade()->loginWithName(account, password, true)) {
                code = error->code();
            }
            std::fill(password.begin(), password.end(), '\0');
            // One hand-off: the outcome's alert never shows over a loading
            // view whose removal is still to come from this thread.
            fw::dispatch::mainQueue().async([dialog, code] {
                dialog->signInOutcome(code);
                // After a success the loading view stays until the set-up
                // that follows it is done.
                if (dialog->vqLoadingView_ && !dialog->configuring_) {
                    dialog->vqLoadingView_->removeLoadingView();
                }
            });
        });
    });
}

void VQPasswordChangeAlertView::signInOutcome(int64_t code)
{
    if (code == 0) {
        VQLLOG("VQ_ERROR_OK");
        auto manager = AppViews::engineManager();
        manager->updateNetworkStatus();
        manager->setUseMobileNetwork(VQLPreferences::getUseMobileNetworkValue());
        // The engine-manager set-up blocks; it runs off the main thread with
        // the loading view kept up, and the dialog goes once it is done.
        configuring_ = true;
        auto dialog = self();
        fw::dispatch::globalQueue().async([dialog, manager] {
            manager->setupConfigWithCache(false);
            fw::dispatch::mainQueue().async([dialog] {
                dialog->configuring_ = false;
                if (dialog->vqLoadingView_) {
                    dialog->vqLoadingView_->removeLoadingView();
                }
                pd::post(VQNotificationCloseVerifyID);
                dialog->dismissWithClickedButtonIndex(1, true);
            });
        });
        return;
    }
    if (code == -30998 || code == -9607) {
        VQLLOG("VQ_ERROR_INVALID_LOGIN: %lld ", static_cast<long long>(code));
        failToSignIn();
    } else if (code == -9601 || code == -9096) {
        VQLLOG("VQ_ERROR_UNREACHABLE: %lld", static_cast<long long>(code));
        failToReachHTTP();
    } else {
        VQLLOG("Unkonw Error: %lld", static_cast<long long>(code));
        errorCode_ = code;
        reportIssue();
    }
}

void VQPasswordChangeAlertView::showContainerAgain()
{
    if (containerView_) {
        containerView_->setHidden(false);
    }
}

// The dialog's own windows (1998, 1999) stand above the alerts' normal level:
// a failure alert there would be dimmed and out of a finger's reach, so it is
// raised above them.
void VQPasswordChangeAlertView::showFailureAlert(const std::shared_ptr<VQAlertView>& alert)
{
    alert->setAlertViewWindowLevel(kFailureAlertLevel);
    alert->show();
}

// Each failure alert carries its own button actions; every button brings the
// panel back with the typed password.
void VQPasswordChangeAlertView::showOkAlert(const char* titleKey, const char* messageKey)
{
    std::weak_ptr<VQPasswordChangeAlertView> weak = self();
    auto alert = VQAlertView::initWithTitle(pd::text(titleKey), pd::text(messageKey));
    alert->addButtonWithTitle(pd::text("STRING_OK"), VQAlertViewButtonTypeCancel, [weak](VQAlertView&) {
        if (auto dialog = weak.lock()) {
            dialog->showContainerAgain();
        }
    });
    showFailureAlert(alert);
}

void VQPasswordChangeAlertView::failToSignIn()
{
    showOkAlert("STRING_INVALID_MSG", "STRING_INCORRECT_MSG");
}

void VQPasswordChangeAlertView::failToReachHTTP()
{
    showOkAlert("STRING_INCORRECT", "STRING_ERROR_UNREACHABLE");
}

void VQPasswordChangeAlertView::reportIssue()
{
    std::weak_ptr<VQPasswordChangeAlertView> weak = self();
    auto alert = VQAlertView::initWithTitle(pd::text("STRING_REPORT_ISSUE_TITLE"), pd::text("STRING_REPORT_ISSUE"));
    alert->setTag(2);
    // The account id is the report's e-mail address: the service answers
    // the account's owner.
    alert->addButtonWithTitle(pd::text("STRING_REPORT"), VQAlertViewButtonTypeCancel, [weak](VQAlertView&) {
        auto dialog = weak.lock();
        if (!dialog) {
            return;
        }
        const std::string description = fw::format("<%lld>", static_cast<long long>(dialog->errorCode_));
        const std::string email = dialog->orvoID();
        fw::dispatch::globalQueue().async([description, email] {
            if (auto manager = AppViews::engineManager()) {
                manager->logUpload(description, true, true, email, false);
            }
        });
        dialog->showContainerAgain();
    });
    alert->addButtonWithTitle(pd::text("STRING_CLOSE"), VQAlertViewButtonTypeDefault, [weak](VQAlertView&) {
        if (auto dialog = weak.lock()) {
            dialog->showContainerAgain();
        }
    });
    showFailureAlert(alert);
}

void VQPasswordChangeAlertView::didSelectLinkWithURL(LinkLabel& /*label*/, const fw::URL& /*url*/)
{
    VQLLOG("action:Sign out this Orvo ID");
    auto manager = AppViews::engineManager();
    pd::post(manager && manager->serviceType() == 5 ? VQNotificationCloseSignUp : VQNotificationShowSignInPage);
    dismissWithClickedButtonIndex(1, true);
}
