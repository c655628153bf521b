// The verification screen as a user drives it: opened by the mediator for a
// new account waiting for its activation, tapped, its alerts and the login
// dialog answered, against the engine manager's and the social sign-in
// manager's stand-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "account_fixture.h"
#include "fw_notification.h"
#include "fw_thread.h"
#include "fw_user_defaults.h"
#include "yub_data_classes.h"
#include "yub_mediator.h"
#include "yub_verify_orvo_id_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

const std::vector<std::string> kVerifyKeys = {
    "STRING_VERIFY_ID", "STRING_PLEASE_GO_TO", "STRING_NOT_RECEIVE", "STRING_SEND_AGAIN", "STRING_SIGN_IN",
    "STRING_SIGNING", "STRING_SIGN_IN_ORVOCLOUD", "STRING_ORVO_ID", "STRING_PASSWORD", "STRING_NETWROK_LOST_TITLE",
    "STRING_NETWROK_LOST", "STRING_OK", "STRING_CANCEL", "STRING_SEND_SUCCESS", "STRING_SEND_FAILED",
    "STRING_ID_NO_ACTIVATED", "STRING_CHECK_EMAIL", "STRING_INCORRECT", "STRING_EMAIL_FORMAT_INVALID",
    "STRING_INVALID_MSG", "STRING_INCORRECT_MSG", "STRING_REPORT_ISSUE_TITLE", "STRING_REPORT_ISSUE",
    "STRING_REPORT", "STRING_CLOSE",
    "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_SOCIALNETWORK_WITH_THIS_EMAIL_ADDRES_EMAILADDRESS",
    "STRING_SIGN_IN_WITH_SOCAILNETWORK", "STRING_SIGN_IN_WITH_SOCIALNETWORK", "STRING_KIT_ONE_NAME",
    "STRING_KIT_TWO_NAME"};

constexpr const char* kAccount = "ann@example.com";
constexpr const char* kStoredPassword = "stored-pw";

// The account is stored before the mediator opens the screen, since the screen names it in a label
// and signs in with its password. The shared pointers keep the mediator and the screen alive as
// long as the fixture, so a test built on it cannot show that a screen is freed.
struct VerifyFixture : HostedFixture {
    std::shared_ptr<YUBMediator> mediator;
    // Hides the base fixture's own member called screen, so in these tests f.screen is the view
    // controller.
    std::shared_ptr<YUBVerifyOrvoIDViewController> screen;

    VerifyFixture() : HostedFixture(kVerifyKeys)
    {
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserName(std::string(kAccount));
        account->setPassword(std::string(kStoredPassword));
        manager->setUserAccount(account);
        mediator = YUBMediator::initWithRootViewController(host);
        mediator->requestNavigationWithTag(YUBMediator::kTagVerify, true, {{"clientID", fw::Value("kit-two")}},
                                           nullptr);
        driver.advance(0.5);
        screen = std::dynamic_pointer_cast<YUBVerifyOrvoIDViewController>(host->presentedViewController());
        // An EXPECT because the ASSERT macros return from the function they stand in, which a
        // constructor does not allow. After a failed cast the pointer is null and the test body
        // still runs.
        EXPECT_TRUE(screen);
    }
    // Sign in tapped; back once the attempt (and any repeat) has answered.
    void signIn(size_t calls = 1)
    {
        ASSERT_TRUE(driver.tap(screen->btnSignin()));
        // Both halves are needed: the call is recorded before its answer has reached the screen,
        // and isSigningIn() turns false once the answer is handled. With calls = 2 the wait also
        // spans the pause between a refused attempt and its repeat. A failing ASSERT leaves this
        // helper, not the test that called it.
        ASSERT_TRUE(main.drainUntil([&] { return manager->signins().size() >= calls && !screen->isSigningIn(); }));
        driver.settle();
    }
    // Compares the whole title and gives the first visible match, or null when there is none, so
    // it can also serve as the condition of a wait.
    std::shared_ptr<fw::ui::AlertView> alert(const std::string& title) const
    {
        for (const auto& shown : driver.visibleAlerts()) {
            if (shown->title() == title) {
                return shown;
            }
        }
        return nullptr;
    }
};

TEST(VerifyScreenTest, TheScreenNamesTheAccountAndSignInWithoutANetworkSendsNothing)
{
    VerifyFixture f;
    f.snapshot("verify.png");
    EXPECT_EQ(f.screen->goActivateLabel()->text(), "[STRING_PLEASE_GO_TO ann@example.com]");
    EXPECT_EQ(f.screen->verifyOrvoID()->text(), T("STRING_VERIFY_ID"));
    EXPECT_EQ(f.screen->sendItAgain()->titleForState(fw::ui::ControlState::normal), T("STRING_SEND_AGAIN"));
    // The network goes after the screen is open, so the check under test is the one made at the
    // tap.
    f.networkOff();
    ASSERT_TRUE(f.driver.tap(f.screen->btnSignin()));
    f.driver.settle();
    const auto lost = f.alert(T("STRING_NETWROK_LOST_TITLE"));
    ASSERT_TRUE(lost) << f.driver.windowTree();
    EXPECT_EQ(lost->message(), T("STRING_NETWROK_LOST"));
    EXPECT_TRUE(f.screen->btnSignin()->isEnabled());
    // Sign-in work is not done within the tap itself, so an empty list means something once the
    // queued work has had its turn.
    f.main.drain();
    EXPECT_TRUE(f.manager->signins().empty());
}

// The title must match in full, while the message is searched for as a part of the text shown. The
// name also goes into the snapshot's file name, so two cases must not share one.
struct FailureCase {
    const char* name;
    int32_t code;
    std::optional<std::string> errorText;
    std::string title;
    std::string message; // part of it
};

class VerifyFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VerifyFailureTest, EachCodeShowsItsAlertAndSignInIsEnabledAgain)
{
    const auto& c = GetParam();
    VerifyFixture f;
    f.manager->setSigninResults({{c.code, c.errorText}});
    f.signIn();
    f.snapshot(std::string("verify-") + c.name + ".png");
    // Comparing the full list of titles proves two things at once: the failure's alert is up, and
    // no progress alert is left beside it. It is an ASSERT because the next line dereferences the
    // alert found by this title.
    ASSERT_EQ(f.alertTitles(), std::vector<std::string>{c.title}) << c.name << ": the progress alert is gone";
    EXPECT_NE(f.alert(c.title)->message().find(c.message), std::string::npos) << f.alert(c.title)->message();
    EXPECT_TRUE(f.screen->btnSignin()->isEnabled()) << c.name;
    const auto signins = f.manager->signins();
    ASSERT_EQ(signins.size(), 1u);
    EXPECT_EQ(signins[0].name, kAccount);
    EXPECT_EQ(signins[0].password, kStoredPassword);
    EXPECT_TRUE(signins[0].agreement);
    EXPECT_FALSE(signins[0].onMainThread);
}

// For the social hints the error text picks the kit: "142 143" gives kit two, while "143" alone
// gives kit one, here under 908 and in the report test under -30998. The kit's name is put in
// unformatted, hence the %@ left inside the expected text. The title and message keys of a hint
// differ by two swapped letters and are separate entries, so they cannot be merged.
INSTANTIATE_TEST_SUITE_P(
    Codes, VerifyFailureTest,
    ::testing::Values(
        FailureCase{"not-activated", -30918, std::nullopt, T("STRING_ID_NO_ACTIVATED"), T("STRING_CHECK_EMAIL")},
        FailureCase{"email-format", -107, std::nullopt, T("STRING_INCORRECT"), T("STRING_EMAIL_FORMAT_INVALID")},
        FailureCase{"kit-two-hint", -30998, "142 143", "[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_TWO_NAME %@]]",
                    "[STRING_SIGN_IN_WITH_SOCAILNETWORK [STRING_KIT_TWO_NAME %@]]"},
        FailureCase{"kit-one-hint", 908, "143", "[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_ONE_NAME %@]]",
                    "[STRING_SIGN_IN_WITH_SOCAILNETWORK [STRING_KIT_ONE_NAME %@]]"},
        FailureCase{"invalid-login", -30421, std::nullopt, T("STRING_INVALID_MSG"), T("STRING_INCORRECT_MSG")},
        FailureCase{"report", -30440, "x", "[STRING_REPORT_ISSUE_TITLE Photos]", T("STRING_REPORT_ISSUE")}),
    account_testing::caseName);

TEST(VerifyScreenTest, AnotherUserOnTheEngineIsSignedOutOnceAndTheSignInRepeatedOnce)
{
    VerifyFixture f;
    // Three refusals are scripted though two are used up: the first leads to the sign-out and the
    // repeat, the second to the alert. The third would be met by a further repeat, which would
    // then show as a third recorded sign-in.
    f.manager->setSigninResults({{-14117, std::nullopt}, {-14117, std::nullopt}, {-14117, std::nullopt}});
    f.signIn(2);
    // Gives an unwanted third attempt the chance to appear before the count is checked.
    f.main.drain();
    EXPECT_EQ(f.manager->signins().size(), 2u) << "one repeat, however often the engine refuses";
    const auto calls = f.manager->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "signOut"), 1);
    EXPECT_TRUE(f.alert("[STRING_REPORT_ISSUE_TITLE Photos]")) << "then the failure's alert";
    EXPECT_TRUE(f.screen->btnSignin()->isEnabled());
}

TEST(VerifyScreenTest, ReportUploadsTheLogsWithTheCodeAndKitOneHintStartsKitOne)
{
    {
        VerifyFixture f;
        f.manager->setSigninResults({{-30440, std::nullopt}});
        f.signIn();
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_REPORT")));
        ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
        // The code travels in angle brackets and the account's name goes with it, so the log can
        // be matched to the failure the user saw.
        account_testing::expectReportUpload(f.manager->logUploads()[0], "<-30440>", kAccount);
    }
    {
        VerifyFixture f;
        f.manager->setSigninResults({{-30998, "143"}});
        f.signIn();
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
        f.driver.settle();
        // The dictionary has to arrive before the login starts, and it carries the clientID given
        // to the mediator when the screen was opened.
        EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"setDataDictionary", "loginKitOne"}));
        EXPECT_EQ(f.social->dataDictionary().at("clientID").asString(), "kit-two");
        EXPECT_EQ(f.social->delegate(), f.screen);
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_SIGNING")}) << "the progress alert";
        f.screen->askedHideLoadingView(*f.social, true);
        f.driver.settle();
        EXPECT_TRUE(f.alertTitles().empty());
    }
}

TEST(VerifyLoginDialogTest, ARefusedPasswordOpensTheDialogWhichSignsInTheStoredUserAndSetsTheEngineUpOffTheMainThread)
{
    VerifyFixture f;
    // Set ahead of the sign-in because the engine set-up reads it; it comes back below as
    // "setUseMobileNetwork 1".
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(true), "keyUseMobileNetwork");
    // The first answer refuses the stored password and opens the dialog; the second accepts the
    // one typed there.
    f.manager->setSigninResults({{-9607, std::nullopt}, {0, std::nullopt}});
    f.signIn();
    const auto dialog = f.alert(T("STRING_SIGN_IN_ORVOCLOUD"));
    ASSERT_TRUE(dialog) << f.driver.windowTree();
    EXPECT_EQ(dialog->numberOfButtons(), 1) << "no cancel button";
    EXPECT_EQ(dialog->buttonTitleAtIndex(0), T("STRING_SIGN_IN"));
    EXPECT_FALSE(f.screen->btnSignin()->isEnabled()) << "disabled while the dialog is open";
    const auto name = dialog->textFieldAtIndex(0);
    const auto password = dialog->textFieldAtIndex(1);
    EXPECT_EQ(name->text(), kAccount);
    EXPECT_FALSE(dialog->isButtonEnabledAtIndex(0)) << "no password yet";
    ASSERT_TRUE(f.driver.type(password, "p"));
    EXPECT_TRUE(dialog->isButtonEnabledAtIndex(0));
    ASSERT_TRUE(f.driver.deleteBackward(password));
    EXPECT_FALSE(dialog->isButtonEnabledAtIndex(0)) << "erased again";
    // Walks up to the limit: 319 pasted characters and the "b" make 320, and the "c" is turned
    // away with the text left at 320.
    EXPECT_TRUE(f.driver.paste(password, std::string(319, 'a')));
    EXPECT_TRUE(f.driver.type(password, "b")) << "the 320th character taken";
    EXPECT_FALSE(f.driver.type(password, "c")) << "the 321st refused";
    EXPECT_EQ(password->text().size(), 320u);
    // Selecting the whole text first makes the paste replace it; appended to 320 characters it
    // would go over the limit. The 15 selected in the name field are likewise the full length of
    // the stored address.
    ASSERT_TRUE(f.driver.select(password, {0, 320}));
    ASSERT_TRUE(f.driver.paste(password, "typed-pw"));
    ASSERT_TRUE(f.driver.select(name, {0, 15}));
    ASSERT_TRUE(f.driver.paste(name, "other@example.com"));
    // Atomic, so the count holds whichever thread the notice is posted from.
    std::atomic<int> closed{0};
    const auto center = fw::NotificationCenter::defaultCenter();
    const auto token = center->addObserverForName(YUBVerifyOrvoIDViewController::kCloseNotification, nullptr,
                                                  [&](const fw::Notification&) { ++closed; });
    ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_SIGN_IN")));
    ASSERT_TRUE(f.main.drainUntil([&] { return closed.load() == 1; }));
    center->removeObserver(token);
    const auto signins = f.manager->signins();
    ASSERT_EQ(signins.size(), 2u);
    EXPECT_EQ(signins[1].name, kAccount) << "the stored user name, not the first field's";
    EXPECT_EQ(signins[1].password, "typed-pw");
    EXPECT_FALSE(signins[1].onMainThread);
    EXPECT_EQ(f.manager->accountCalls(), (std::vector<std::string>{"updateNetworkStatus", "setUseMobileNetwork 1",
                                                                   "setupConfigWithCache 0"}))
        << "the set-up ran off the main thread";
    const auto social = f.social->calls();
    EXPECT_EQ(social, std::vector<std::string>{"setAccountType 0"});
}

TEST(VerifyResendTest, TheResendRunsOffTheMainThreadAndItsAnswerSaysWhetherTheMailWent)
{
    for (const bool sent : {false, true}) {
        VerifyFixture f;
        f.manager->setActivationMailResult(sent);
        std::promise<void> open;
        std::shared_future<void> gate = open.get_future().share();
        std::atomic<bool> held{false};
        // The hook stops the request inside the manager, which gives the test a fixed moment to
        // look at the screen while the resend is pending. It sets held before it waits, so the
        // test knows the request has arrived; open.set_value() lets it go on.
        f.manager->setAccountHook([&](const std::string&) {
            if (fw::isMainThread()) {
                return; // held there, the main loop would stop: the test fails below instead
            }
            held = true;
            gate.wait();
        });
        ASSERT_TRUE(f.driver.tap(f.screen->sendItAgain()));
        ASSERT_TRUE(f.main.drainUntil([&] { return held.load(); }));
        // The main loop runs while the manager holds the request.
        EXPECT_TRUE(f.driver.advance(1.0));
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_SIGNING")}) << "the progress alert";
        open.set_value();
        ASSERT_TRUE(f.main.drainUntil([&] { return f.alert("OrvoCloud") != nullptr; }));
        f.driver.settle();
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{"OrvoCloud"});
        EXPECT_EQ(f.alert("OrvoCloud")->message(), sent ? T("STRING_SEND_SUCCESS") : T("STRING_SEND_FAILED"));
        const auto mails = f.manager->activationMails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].at("userEmail").asString(), kAccount);
        EXPECT_EQ(f.manager->accountCalls(), std::vector<std::string>{"sendActivationMail"}) << "off the main thread";
        // The hook refers to held and gate, which are destroyed before the fixture declared above
        // them, so it is taken off while they still exist.
        f.manager->setAccountHook(nullptr);
    }
}

} // namespace
