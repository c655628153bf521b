// The sign-in-again dialog as a user meets it: it names the engine's account,
// the sign-in button follows the typed password, the panel makes room for the
// keyboard, the sign-in reaches the facade off the main thread, each outcome
// shows its alert or closes the dialog, and the sign-out link asks for the
// sign-in page.
#include <string>
#include <thread>
#include <vector>

#include "account_dialogs_fixture.h"
#include "call_log.h"
#include "fw_ui_link_label.h"
#include "shell_functions.h"
#include "vq_password_change_alert_view.h"
#include "vql_app_delegate.h"

namespace {

using app_testing::Call;

class PasswordChangeDialogTest : public AccountDialogsTest {
protected:
    void SetUp() override
    {
        AccountDialogsTest::SetUp();
        VQPasswordChangeAlertView::resetForTesting();
        engine_->setUserAccount(AppEngineAccount{std::string("b@example.com")});
        dialog_ = VQPasswordChangeAlertView::init();
    }
    void TearDown() override
    {
        facade_->releaseLogin();
        if (dialog_ && dialog_->isVisible()) {
            dialog_->dismissAnimated(false);
        }
        VQPasswordChangeAlertView::resetForTesting();
        AccountDialogsTest::TearDown();
    }

    // Shown as the presenter shows it, the bounce in run out.
    void present(const std::string& storedId = "a@example.com")
    {
        dialog_->setOrvoID(storedId);
        dialog_->clearPassword();
        dialog_->show();
        finish();
    }
    std::shared_ptr<fw::ui::TextField> field() const { return dialog_->passwordTextField(); }
    std::shared_ptr<VQAlertButton> button() const { return dialog_->signInButton(); }
    // Types the password and taps Sign In; waits until the facade was asked.
    void signInWith(const std::string& password)
    {
        ASSERT_TRUE(driver_.type(field(), password));
        ASSERT_TRUE(driver_.tap(button()));
        ASSERT_TRUE(loop_.drainUntil([&] { return facade_->count("loginWithName") == 1; }));
    }
    bool mainThreadCall(const Call& call) const { return call.thread == mainThread_; }

    std::thread::id mainThread_ = std::this_thread::get_id();
    std::shared_ptr<VQPasswordChangeAlertView> dialog_;
};

TEST_F(PasswordChangeDialogTest, ShowsTheEngineAccountAndSignsItInOffTheMainThread)
{
    present("a@example.com");
    ASSERT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(driver_.find(dialog_->alertWindow(), {.text = std::string("b@example.com")}));
    EXPECT_EQ(dialog_->alertWindow()->windowLevel(), 1999);
    ASSERT_TRUE(VQPasswordChangeAlertView::backgroundWindow());
    EXPECT_EQ(VQPasswordChangeAlertView::backgroundWindow()->windowLevel(), 1998);
    EXPECT_EQ(dialog_->containerView()->frame(), fw::ui::Rect::make(37.5, 223.5, 300, 220));
    snapshot("password_change_dialog.png");

    signInWith("s3cret-pass");
    const std::vector<Call> login = facade_->calls("loginWithName");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].arguments[0].stringValue(), "b@example.com");
    EXPECT_EQ(login[0].arguments[1].stringValue(), "s3cret-pass");
    EXPECT_TRUE(login[0].arguments[2].boolValue());
    EXPECT_FALSE(mainThreadCall(login[0]));
    ASSERT_TRUE(loop_.drainUntil([&] { return engine_->count("setupConfigWithCache") == 1; }));
    ASSERT_TRUE(loop_.drainUntil([&] { return !dialog_->isVisible() || (finish(), false); }));
    EXPECT_EQ(app_log::textForTesting().find("s3cret-pass"), std::string::npos);
}

TEST_F(PasswordChangeDialogTest, SecondShowAndShowWhileAnotherAnimatesDoNothing)
{
    present();
    auto window = dialog_->alertWindow();
    dialog_->show();
    EXPECT_EQ(dialog_->alertWindow(), window);

    auto other = VQPasswordChangeAlertView::init();
    VQPasswordChangeAlertView::setAnimating(true);
    other->show();
    EXPECT_FALSE(other->isVisible());
    EXPECT_FALSE(other->alertWindow());
    VQPasswordChangeAlertView::setAnimating(false);
}

// The button follows the password as it is after each accepted change; a
// paste past 320 characters is refused and changes nothing.
TEST_F(PasswordChangeDialogTest, SignInButtonFollowsThePasswordAndRefusesOverlongPastes)
{
    present();
    struct Step {
        const char* what;
        std::function<bool()> edit;
        bool accepted;
        bool enabled;
    };
    const std::vector<Step> steps = {
        {"at first", [] { return true; }, true, false},
        {"type x", [&] { return driver_.type(field(), "x"); }, true, true},
        {"delete it", [&] { return driver_.deleteBackward(field()); }, true, false},
        {"paste 321", [&] { return driver_.paste(field(), std::string(321, 'p')); }, false, false},
        {"paste 320", [&] { return driver_.paste(field(), std::string(320, 'p')); }, true, true},
        {"select all, paste 321",
         [&] {
             driver_.select(field(), {0, 320});
             return driver_.paste(field(), std::string(321, 'q'));
         },
         false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.edit(), step.accepted);
        EXPECT_EQ(button()->isEnabled(), step.enabled);
        EXPECT_EQ(button()->alpha(), step.enabled ? 1.0 : 0.5);
    }
    EXPECT_EQ(field()->text(), std::string(320, 'p'));
}

TEST_F(PasswordChangeDialogTest, KeyboardMovesThePanelAndReturnOnlyClosesIt)
{
    present();
    const fw::ui::Point before = dialog_->center();
    ASSERT_TRUE(driver_.type(field(), "pw"));
    EXPECT_EQ(dialog_->center().y, before.y - 60);
    ASSERT_TRUE(driver_.pressReturn(field()));
    EXPECT_EQ(dialog_->center(), before);
    EXPECT_FALSE(field()->isFirstResponder());
    finish();
    EXPECT_EQ(facade_->count("loginWithName"), 0u);
    EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(PasswordChangeDialogTest, SuccessUpdatesTheEngineOffTheMainThreadAndCloses)
{
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(true), "keyUseMobileNetwork");
    fw::testing::NotificationRecorder posted({VQNotificationCloseVerifyID});
    present();
    signInWith("pw");
    ASSERT_TRUE(loop_.drainUntil([&] { return posted.entries().size() == 1; }));
    ASSERT_EQ(engine_->count("updateNetworkStatus"), 1u);
    const std::vector<Call> mobile = engine_->calls("setUseMobileNetwork");
    ASSERT_EQ(mobile.size(), 1u);
    EXPECT_TRUE(mobile[0].arguments[0].boolValue());
    const std::vector<Call> setup = engine_->calls("setupConfigWithCache");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_FALSE(setup[0].arguments[0].boolValue());
    EXPECT_FALSE(mainThreadCall(setup[0]));
    finish();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->alertWindow());
    EXPECT_FALSE(VQPasswordChangeAlertView::backgroundWindow());
    EXPECT_EQ(fw::ui::Application::sharedApplication()->keyWindow(), window_);
    EXPECT_FALSE(VQPasswordChangeAlertView::isAnimating());
}

// Each failure shows its alert over the hidden panel, with the loading view
// still up; every button brings the panel back with the typed password.
TEST_F(PasswordChangeDialogTest, FailuresShowTheirAlertAndBringThePanelBack)
{
    struct Case {
        int64_t code;
        const char* title;
        const char* button;
        bool uploads;
    };
    const std::vector<Case> cases = {
        {-30998, "STRING_INVALID_MSG", "STRING_OK", false},
        {-9607, "STRING_INVALID_MSG", "STRING_OK", false},
        {-9601, "STRING_INCORRECT", "STRING_OK", false},
        {-9096, "STRING_INCORRECT", "STRING_OK", false},
        {42, "STRING_REPORT_ISSUE_TITLE", "STRING_REPORT", true},
        {42, "STRING_REPORT_ISSUE_TITLE", "STRING_CLOSE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.button);
        facade_->clear();
        engine_->clear();
        facade_->setLoginCode(c.code);
        dialog_ = VQPasswordChangeAlertView::init();
        present();
        bool loadingUpWhenAlertShowed = false;
        auto observer = fw::NotificationCenter::defaultCenter()->addObserverForName(
            VQAlertViewWillShowNotification, nullptr, [&](const fw::Notification&) {
                loadingUpWhenAlertShowed = dialog_->loadingView() && dialog_->loadingView()->superview() != nullptr;
            });
        signInWith("typed");
        ASSERT_TRUE(loop_.drainUntil([&] { return shows(signIn(c.title)); }));
        fw::NotificationCenter::defaultCenter()->removeObserver(observer);
        finish();
        EXPECT_TRUE(loadingUpWhenAlertShowed);
        EXPECT_FALSE(dialog_->loadingView()->superview());
        EXPECT_TRUE(dialog_->containerView()->isHidden());
        snapshot("password_change_failure_" + std::to_string(c.code) + ".png");

        ASSERT_TRUE(tapAlertButton(signIn(c.title), signIn(c.button)));
        finish();
        EXPECT_FALSE(dialog_->containerView()->isHidden());
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_EQ(field()->text(), "typed");
        if (c.uploads) {
            ASSERT_TRUE(engine_->waitFor("logUpload", 1));
            const Call upload = engine_->calls("logUpload")[0];
            EXPECT_EQ(upload.arguments[0].stringValue(), "<42>");
            EXPECT_TRUE(upload.arguments[1].boolValue());
            EXPECT_TRUE(upload.arguments[2].boolValue());
            EXPECT_EQ(upload.arguments[3].stringValue(), "b@example.com");
            EXPECT_FALSE(upload.arguments[4].boolValue());
            EXPECT_FALSE(mainThreadCall(upload));
        } else {
            EXPECT_EQ(engine_->count("logUpload"), 0u);
        }
        EXPECT_EQ(engine_->count("setupConfigWithCache"), 0u);
        dialog_->dismissAnimated(true);
        finish();
    }
}

// The engine answers while another screen's alert is on its way in: the
// failure alert waits for that animation, then shows over the hidden panel,
// and its button brings the panel back; the user is never left on a dimmed
// screen with nothing to tap.
TEST_F(PasswordChangeDialogTest, AFailureWhileAnotherAlertAnimatesStillShowsItsAlertAndThePanelComesBack)
{
    present();
    facade_->setLoginCode(-30998);
    facade_->holdLogin();
    signInWith("wrong");
    auto other = VQAlertView::initWithTitle("Another screen's alert", std::nullopt, {}, std::string("OK"), {});
    other->show();
    ASSERT_TRUE(VQAlertView::isAnimating());
    facade_->releaseLogin();
    ASSERT_TRUE(
        loop_.drainUntil([] { return app_log::textForTesting().find("VQ_ERROR_INVALID_LOGIN") != std::string::npos; }));
    ASSERT_TRUE(VQAlertView::isAnimating()) << "the answer came during the other alert's transition";
    EXPECT_TRUE(dialog_->containerView()->isHidden());

    finish();
    ASSERT_TRUE(shows(signIn("STRING_INVALID_MSG"))) << driver_.windowTree();
    ASSERT_TRUE(tapAlertButton(signIn("STRING_INVALID_MSG"), signIn("STRING_OK")));
    finish();
    EXPECT_FALSE(dialog_->containerView()->isHidden());
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(driver_.find(dialog_->alertWindow(), {.text = signIn("STRING_SIGN_IN")}))
        << "the panel is back with its button";
    other->dismissWithClickedButtonIndex(0, false);
    finish();
}

TEST_F(PasswordChangeDialogTest, SignOutLinkAsksForTheRightPageWithoutEngineCalls)
{
    struct Case {
        int32_t serviceType;
        const char* posted;
        const char* notPosted;
    };
    for (const Case& c : {Case{5, VQNotificationCloseSignUp, VQNotificationShowSignInPage},
                          Case{1, VQNotificationShowSignInPage, VQNotificationCloseSignUp}}) {
        SCOPED_TRACE(c.serviceType);
        engine_->setServiceType(c.serviceType);
        engine_->clear();
        fw::testing::NotificationRecorder posted({VQNotificationCloseSignUp, VQNotificationShowSignInPage});
        dialog_ = VQPasswordChangeAlertView::init();
        present();
        ASSERT_TRUE(driver_.tapLink(dialog_->linkLabel(), "action:Sign_out"));
        finish();
        EXPECT_EQ(posted.entries(c.posted).size(), 1u);
        EXPECT_TRUE(posted.entries(c.notPosted).empty());
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_TRUE(facade_->calls().empty());
        EXPECT_TRUE(engine_->calls().empty());
    }
}

TEST_F(PasswordChangeDialogTest, RotationRecentresAndDismissingAHiddenDialogOnlyRestoresTheKeyWindow)
{
    dialog_->setOrvoID("a@example.com");
    dialog_->show();
    ASSERT_TRUE(dialog_->containerView()->layer()->animationForKey("bounceAndFade"));
    ASSERT_TRUE(driver_.rotate(3));
    EXPECT_FALSE(dialog_->containerView()->layer()->animationForKey("bounceAndFade"));
    finish();
    const fw::ui::Size screen = dialog_->bounds().size;
    EXPECT_EQ(screen.width, 667);
    EXPECT_EQ(dialog_->containerView()->frame(), fw::ui::Rect::make((667 - 300) / 2.0, (375 - 220) / 2.0, 300, 220));
    snapshot("password_change_dialog_landscape.png");

    dialog_->dismissAnimated(true);
    finish();
    ASSERT_FALSE(dialog_->isVisible());
    auto other = fw::ui::create<fw::ui::Window>();
    other->makeKeyAndVisible();
    dialog_->dismissWithClickedButtonIndex(1, true);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->alertWindow());
    EXPECT_EQ(fw::ui::Application::sharedApplication()->keyWindow(), window_);
}

// The whole road: the engine signs the user out for an expired password, the
// application puts the dialog up for the remembered account, the user signs
// in again, and the sign-in the facade then reports leaves the dialog closed.
TEST_F(PasswordChangeDialogTest, ASignOutForAnExpiredPasswordIsAnsweredBySigningInAgain)
{
    VQPasswordChangeAlertView::installFactory();
    fw::Dictionary info;
    info["userName"] = fw::Value(std::string("b@example.com"));
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(info), "VQUserDefaultKeyAccountInfo");
    auto delegate = VQLAppDelegate::create();
    delegate->didChangeUserSession(AppUserSession{42, 1, 4});
    finish();
    auto shown = driver_.alertWindowShowing(signIn("STRING_SIGN_IN_ORVOCLOUD"));
    ASSERT_TRUE(shown);
    auto typed = std::dynamic_pointer_cast<fw::ui::TextField>(
        driver_.find(shown, {.type = &fw::uidriver::isA<fw::ui::TextField>}));
    ASSERT_TRUE(typed);
    ASSERT_TRUE(driver_.type(typed, "new-pass"));
    auto signInButton =
        driver_.find(shown, {.text = signIn("STRING_SIGN_IN"), .type = &fw::uidriver::isA<VQAlertButton>});
    ASSERT_TRUE(signInButton);
    ASSERT_TRUE(driver_.tap(signInButton));
    ASSERT_TRUE(loop_.drainUntil([&] { return engine_->count("setupConfigWithCache") == 1; }));
    EXPECT_EQ(facade_->calls("loginWithName").at(0).arguments[0].stringValue(), "b@example.com");
    delegate->didChangeUserSession(AppUserSession{42, 0, 0});
    ASSERT_TRUE(loop_.drainUntil([&] { return (finish(), !shown->isKeyWindow() && shown->isHidden()); }));
    EXPECT_FALSE(driver_.alertWindowShowing(signIn("STRING_SIGN_IN_ORVOCLOUD")));
    EXPECT_FALSE(VQPasswordChangeAlertView::isAnimating());
}

} // namespace
