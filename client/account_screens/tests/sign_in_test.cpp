// The sign-in screen as a user drives it: typed into, tapped, its alerts
// answered by their buttons, against the engine manager's and the social
// sign-in manager's stand-ins.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "account_keychain.h"
#include "fw_ui_renderer.h"
#include "fw_user_defaults.h"
#include "yub_forget_password_view_controller.h"
#include "yub_mediator.h"
#include "yub_sign_in_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

// Tests ask for texts by these exact keys, SOCAILNETWORK and SOCIALNETWORK being two different
// ones: the first is the hint's message, the second its title.
const std::vector<std::string> kSignInKeys = {
    "STRING_SIGN_IN", "STRING_ORVO_ID", "STRING_PASSWORD", "STRING_SIGNING", "STRING_BACK", "STRING_FORGET_PASSWORD",
    "STRING_NO_ORVO_ID_YET", "STRING_SIGN_UP_NOW", "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF", "STRING_OK",
    "STRING_CANCEL", "STRING_NON_ORVO_DEVICE", "STRING_EXCEEDS_DEVICES_LIMIT", "STRING_NON_ORVO_DEVICE_MSG",
    "STRING_NON_ORVO_DEVICE_LINK", "STRING_ID_IS_VAILD", "STRING_ID_NO_ACTIVATED", "STRING_CHECK_EMAIL",
    "STRING_ORVO_ID_ON_HOLD", "STRING_CORRECT_YOUR_TIME", "STRING_CORRECT_YOUR_TIME_MSG", "STRING_INCORRECT",
    "STRING_ERROR_UNREACHABLE", "STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK", "STRING_REPORT_ISSUE_TITLE",
    "STRING_REPORT_ISSUE", "STRING_REPORT", "STRING_CLOSE", "STRING_INVALID_MSG", "STRING_INCORRECT_MSG",
    "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_SOCIALNETWORK_WITH_THIS_EMAIL_ADDRES_EMAILADDRESS",
    "STRING_SIGN_IN_WITH_SOCAILNETWORK", "STRING_SIGN_IN_WITH_SOCIALNETWORK", "STRING_KIT_ONE_NAME",
    "STRING_KIT_TWO_NAME", "STRING_AGREEMENT", "STRING_AGREEMENT_MSG", "STRING_TERMS_OF_SERVICE",
    "STRING_PRIVACY_POLICY", "STRING_AGREE", "STRING_DISAGREE"};

// Presents the screen through the mediator and gives the tests a user's steps: fill both fields,
// sign in, answer an alert by its title and button. The helpers wait for the background work, so a
// test can check results straight after them.
struct SignInFixture : HostedFixture {
    std::shared_ptr<YUBMediator> mediator;
    std::shared_ptr<YUBSignInViewController> screen;

    explicit SignInFixture(const fw::Dictionary& data = {}) : HostedFixture(kSignInKeys)
    {
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        // Set before the screen opens as the usual partner. The forgotten-password test changes it
        // afterwards, and the screen follows the value in force at the tap.
        manager->setPartnerId("orvo");
        open(data);
    }
    // Separate from the constructor so that a test can dismiss the screen and open it again, for
    // instance after changing the texts. Each call makes a new mediator and replaces the old one.
    void open(const fw::Dictionary& data)
    {
        mediator = YUBMediator::initWithRootViewController(host);
        mediator->requestNavigationWithTag(YUBMediator::kTagSignIn, true, data, nullptr);
        driver.advance(0.5);
        screen = std::dynamic_pointer_cast<YUBSignInViewController>(host->presentedViewController());
        EXPECT_TRUE(screen);
    }
    // Types both fields as a user does.
    void fill(const std::string& account, const std::string& password)
    {
        // A failed assertion leaves just this helper and not the calling test, so later checks
        // still run and may fail as a consequence.
        ASSERT_TRUE(driver.type(screen->accountView(), account));
        ASSERT_TRUE(driver.type(screen->passwordView(), password));
    }
    // Sign in tapped; back once the background sign-in has answered.
    void signIn(size_t calls = 1)
    {
        ASSERT_TRUE(driver.tap(screen->signInButton()));
        // The number of calls is the total since the fixture began, so a second sign-in in the
        // same test asks for 2. The state is checked as well, because a recorded call alone does
        // not show that the screen has dealt with its answer.
        ASSERT_TRUE(main.drainUntil([&] { return manager->signins().size() >= calls && screen->state() != 3; }));
        driver.settle();
    }
    // The alert on screen with that title.
    std::shared_ptr<fw::ui::AlertView> alert(const std::string& title) const
    {
        for (const auto& shown : driver.visibleAlerts()) {
            if (shown->title() == title) {
                return shown;
            }
        }
        return nullptr;
    }
    // Taps the button of the alert with that title, as a user does.
    bool answer(const std::string& title, const std::string& button)
    {
        // The driver finds a button by its text alone, and OK appears in many alerts, so the title
        // is checked first. The failure is added by hand because a fatal assertion cannot be used
        // in a function that returns a value.
        if (!alert(title)) {
            ADD_FAILURE() << "no alert titled " << title << "\n" << driver.windowTree();
            return false;
        }
        const bool tapped = driver.tapAlertButton(button);
        // Time for the alert to go away and for what the button started to appear, before the
        // caller looks at the screen.
        driver.advance(0.5);
        return tapped;
    }
};

TEST(SignInScreenTest, TheAccountFieldTakes320CharactersAndSignInNeedsBothFields)
{
    SignInFixture f;
    EXPECT_EQ(f.screen->passwordView()->isSecureTextEntry(), true);
    EXPECT_FALSE(f.screen->signInButton()->isEnabled()) << "both empty";
    // The limit is met exactly, so the next single character is the first one too many. The two
    // refusals after it leave the 320 characters untouched.
    const std::string exactly(320, 'a');
    EXPECT_TRUE(f.driver.paste(f.screen->accountView(), exactly));
    EXPECT_EQ(f.screen->accountView()->text().size(), 320u) << "exactly 320 accepted";
    EXPECT_FALSE(f.driver.type(f.screen->accountView(), "b")) << "the 321st refused";
    EXPECT_EQ(f.screen->accountView()->text().size(), 320u);
    // Line breaks get a treatment of their own, as the next test shows, so this makes sure that a
    // text with one is still measured against the limit.
    EXPECT_FALSE(f.driver.paste(f.screen->accountView(), std::string(40, 'c') + "\n"))
        << "a line feed does not lift the cap";
    EXPECT_EQ(f.screen->accountView()->text(), exactly);
    EXPECT_FALSE(f.screen->signInButton()->isEnabled()) << "no password yet";
    {
        // The driver reports a tap it cannot make as a failure. Here that is the wanted result, so
        // the report is collected within this block and checked instead of failing the test.
        fw::testing::DriverFailures failures;
        EXPECT_FALSE(f.driver.tap(f.screen->signInButton())) << "a disabled button is not tappable";
        EXPECT_FALSE(failures.messages().empty());
    }
    EXPECT_TRUE(f.driver.type(f.screen->passwordView(), "pw"));
    EXPECT_TRUE(f.screen->signInButton()->isEnabled());
    // Typing the password is what completes the pair: the screen is ready with both fields filled,
    // and nothing has been sent yet.
    EXPECT_EQ(f.screen->state(), YUBSignInViewController::kStateReady);
    EXPECT_TRUE(f.manager->signins().empty());
}

// A pasted address often carries a line break or blanks around it: the
// break acts as Return and is never part of the text, and the address is
// sent without the blanks, so the right password is not refused.
TEST(SignInScreenTest, ALineBreakActsAsReturnAndTheAddressIsSentWithoutBlanks)
{
    struct Case {
        const char* name;
        std::string pasted;
        std::string shown;
    };
    // In the second case the break in the middle is dropped and the two halves join, so "exam" and
    // "ple.com" become "example.com". The blanks around the address stay visible in the field and
    // are removed when it is sent.
    const std::vector<Case> cases = {
        {"trailing line feed", "ann@example.com\n", "ann@example.com"},
        {"line breaks inside and blanks around", " ann@exam\r\nple.com  ", " ann@example.com  "},
        {"only a line feed", "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture f;
        // The field is given the focus first. Otherwise the later check that it is not the first
        // responder would hold without the break having done anything.
        ASSERT_TRUE(f.driver.tap(f.screen->accountView()));
        f.driver.paste(f.screen->accountView(), c.pasted);
        EXPECT_EQ(f.screen->accountView()->text(), c.shown);
        EXPECT_FALSE(f.screen->accountView()->isFirstResponder()) << "the break acted as Return";
        // A lone line feed leaves no address, so there is nothing to sign in with and the case
        // ends at the focus check.
        if (c.shown.empty()) {
            continue;
        }
        ASSERT_TRUE(f.driver.type(f.screen->passwordView(), "pw"));
        ASSERT_TRUE(f.driver.tap(f.screen->signInButton()));
        // Waiting for the recorded call is enough, since the name that was sent is all that is
        // checked.
        ASSERT_TRUE(f.main.drainUntil([&] { return f.manager->signins().size() == 1; }));
        EXPECT_EQ(f.manager->signins()[0].name, "ann@example.com");
    }
    SignInFixture f;
    // Blanks count as nothing for the button too, matching what would be left of the address when
    // sent.
    f.fill("   ", "pw");
    EXPECT_FALSE(f.screen->signInButton()->isEnabled()) << "an address of blanks is no address";
}

// One answer of the sign-in service and the single alert it must lead to. The code and the error
// text belong together, as the same code can end in different alerts depending on the text.
struct CodeCase {
    // Also part of the snapshot's file name, so two cases with one name would overwrite each
    // other's picture.
    const char* name;
    int32_t code;
    std::optional<std::string> errorText;
    std::string title;   // of the alert shown
    // Searched for within the message, so a longer message passes. The title and the buttons have
    // to match in full, the buttons in their order.
    std::string message; // part of its message
    std::vector<std::string> buttons;
};

class SignInFailureTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SignInFailureTest, EachCodeShowsItsAlertAndTheScreenIsReadyAgain)
{
    const auto& c = GetParam();
    SignInFixture f;
    // One result for one sign-in. The texts and the state are checked afterwards, because after
    // each of these failures the user must be able to try again without typing anew.
    f.manager->setSigninResults({{c.code, c.errorText}});
    f.fill("ann@example.com", "pw");
    f.signIn();
    f.snapshot(std::string("sign-in-") + c.name + ".png");
    const auto alerts = f.driver.visibleAlerts();
    // Exactly one alert, so a code that raised its own alert and a general one on top would fail
    // here.
    ASSERT_EQ(alerts.size(), 1u) << c.name;
    EXPECT_EQ(alerts[0]->title(), c.title) << c.name;
    EXPECT_NE(alerts[0]->message().find(c.message), std::string::npos) << c.name << ": " << alerts[0]->message();
    std::vector<std::string> buttons;
    for (int64_t i = 0; i < alerts[0]->numberOfButtons(); ++i) {
        buttons.push_back(alerts[0]->buttonTitleAtIndex(i).value_or(""));
    }
    EXPECT_EQ(buttons, c.buttons) << c.name;
    EXPECT_EQ(f.screen->state(), YUBSignInViewController::kStateReady) << c.name;
    EXPECT_EQ(f.screen->accountView()->text(), "ann@example.com") << "the texts stay";
}

// Code -30998 splits on the error text: without one it is a wrong login, with "142" in it the
// kit-two hint. With "143 142" kit two wins although 143 stands first, so the order in the text
// does not decide. "code 143" shows that the number is found inside other words. Code -50000 with
// a text naming neither number falls through to the report alert. For -9032 the alert has an empty
// title and carries everything in its message.
INSTANTIATE_TEST_SUITE_P(
    Codes, SignInFailureTest,
    ::testing::Values(
        CodeCase{"device-limit", -32262, std::nullopt, T("STRING_NON_ORVO_DEVICE"), "[STRING_EXCEEDS_DEVICES_LIMIT 32]",
                 {T("STRING_OK")}},
        CodeCase{"time", -9610, std::nullopt, T("STRING_CORRECT_YOUR_TIME"), T("STRING_CORRECT_YOUR_TIME_MSG"),
                 {T("STRING_OK")}},
        CodeCase{"kit-two-first", -30998, "143 142", "[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_TWO_NAME %@]]",
                 "[STRING_SIGN_IN_WITH_SOCAILNETWORK [STRING_KIT_TWO_NAME %@]]", {T("STRING_CANCEL"), T("STRING_OK")}},
        CodeCase{"kit-one", -30914, "code 143", "[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_ONE_NAME %@]]",
                 "[STRING_SIGN_IN_WITH_SOCAILNETWORK [STRING_KIT_ONE_NAME %@]]", {T("STRING_CANCEL"), T("STRING_OK")}},
        CodeCase{"invalid-login", -30998, std::nullopt, T("STRING_INVALID_MSG"), T("STRING_INCORRECT_MSG"),
                 {T("STRING_OK")}},
        CodeCase{"report", -50000, "anything", "[STRING_REPORT_ISSUE_TITLE Photos]", T("STRING_REPORT_ISSUE"),
                 {T("STRING_REPORT"), T("STRING_CLOSE")}},
        CodeCase{"no-connection", -9032, std::nullopt, "", "[STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK Photos]",
                 {T("STRING_OK")}}),
    account_testing::caseName);

// Four separate screens, one for each block, so that calls recorded by one button cannot be taken
// for another's.
TEST(SignInAlertButtonsTest, HintOKStartsTheKitOnlyWithANetworkAndReportUploadsOffTheMainThread)
{
    {
        SignInFixture f;
        f.manager->setSigninResults({{-30998, "142"}});
        f.fill("ann@example.com", "pw");
        f.signIn();
        // The network goes after the sign-in has been answered, so the hint is already on screen.
        // This proves that the network is checked again when OK is tapped.
        f.networkOff();
        const std::string hint = "[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_TWO_NAME %@]]";
        ASSERT_TRUE(f.answer(hint, T("STRING_OK")));
        EXPECT_TRUE(f.alert(T("STRING_NETWROK_LOST_TITLE"))) << "the no-network alert";
        EXPECT_TRUE(f.social->calls().empty()) << "nothing started";
    }
    {
        // The dictionary the screen was opened with has to reach the social manager before the kit
        // is started, which is why the order of the two calls is checked as well as the client id.
        SignInFixture f({{"clientID", fw::Value("kit-two-client")}});
        f.manager->setSigninResults({{-30998, "142"}});
        f.fill("ann@example.com", "pw");
        f.signIn();
        ASSERT_TRUE(f.answer("[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_TWO_NAME %@]]", T("STRING_OK")));
        EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"setDataDictionary", "initKitTwo"}));
        EXPECT_EQ(f.social->dataDictionary().at("clientID").asString(), "kit-two-client");
        EXPECT_EQ(f.social->delegate(), f.screen) << "the screen answers the manager";
    }
    {
        SignInFixture f;
        f.manager->setSigninResults({{-30998, "143"}});
        f.fill("ann@example.com", "pw");
        f.signIn();
        ASSERT_TRUE(f.answer("[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_ONE_NAME %@]]", T("STRING_OK")));
        EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"setDataDictionary", "loginKitOne"}));
        // The screen stays busy while the kit has its turn, and leaves that state when the manager
        // asks it to. The test makes that request itself in the next line.
        EXPECT_EQ(f.screen->state(), YUBSignInViewController::kStateBusy);
        f.screen->askedHideLoadingView(*f.social, true);
        EXPECT_EQ(f.screen->state(), YUBSignInViewController::kStateReady);
    }
    {
        SignInFixture f;
        f.manager->setSigninResults({{-50000, std::nullopt}});
        f.fill("ann@example.com", "pw");
        f.signIn();
        // The account as shown when Report is tapped.
        ASSERT_TRUE(f.driver.type(f.screen->accountView(), "x"));
        ASSERT_TRUE(f.answer("[STRING_REPORT_ISSUE_TITLE Photos]", T("STRING_REPORT")));
        ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
        // The "x" was typed after the sign-in had failed, and still it is part of the uploaded
        // account. The report therefore reads the field at the tap and does not keep the name that
        // was sent.
        account_testing::expectReportUpload(f.manager->logUploads().front(), "<-50000>", "ann@example.comx");
    }
}

// Two alerts of one kind of text: with a text missing from the table every
// title and button reads empty, and only the alert itself tells them apart.
TEST(SignInAlertButtonsTest, ButtonsAreKnownByTheirAlertEvenWhenTextsAreMissing)
{
    SignInFixture f;
    // The table is emptied after the screen is up, so the alerts raised from here on have empty
    // titles and buttons. The helpers that go by title or text are of no use, and the buttons are
    // tapped by index.
    f.writeStrings({});
    // The first answer raises the report alert and the second the kit hint, in the order the two
    // sign-ins are made.
    f.manager->setSigninResults({{-50000, std::nullopt}, {-30998, "142"}});
    f.fill("ann@example.com", "pw");
    f.signIn();
    const auto report = f.driver.visibleAlerts();
    ASSERT_EQ(report.size(), 1u);
    // Close the report alert with its second button (Close), which must not
    // start a kit sign-in nor upload the logs.
    ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(1));
    f.driver.advance(0.5);
    // The second sign-in of this test, hence a total of 2.
    f.signIn(2);
    const auto hint = f.driver.visibleAlerts();
    ASSERT_EQ(hint.size(), 1u);
    // The two alerts order their buttons differently: index 0 is Report in the first and Cancel in
    // the hint, index 1 is Close in the first and OK in the hint. If the screen took one alert for
    // the other, Close would start a kit and Cancel would upload the logs.
    ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(0)) << "Cancel of the hint";
    f.driver.advance(0.5);
    EXPECT_TRUE(f.social->calls().empty());
    EXPECT_TRUE(f.manager->logUploads().empty());
}

TEST(SignInFlowTest, AnotherUserIsSignedOutOnceAndTheSignInRepeatedOnce)
{
    SignInFixture f;
    // The same refusal twice: the first leads to a sign-out and a repeat, the second must not.
    // Were it handled like the first, the screen could go on signing out and in without end.
    f.manager->setSigninResults({{-14117, std::nullopt}, {-14117, std::nullopt}});
    f.fill("ann@example.com", "pw");
    f.signIn(2);
    EXPECT_EQ(f.manager->signins().size(), 2u) << "one repeat";
    const auto calls = f.manager->calls();
    // Counted among all the manager's calls, since two sign-ins with a sign-out after each would
    // still satisfy the check before.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "signOut"), 1);
    EXPECT_TRUE(f.alert("[STRING_REPORT_ISSUE_TITLE Photos]")) << "the second refusal is a failure";
}

TEST(SignInFlowTest, TheTermsDialogSignsInAgainOnAgreeAndLeavesTheScreenReadyOnDisagree)
{
    for (const bool agree : {true, false}) {
        SignInFixture f;
        // The first answer asks for the terms and the second accepts the sign-in. On disagree the
        // second answer stays unused.
        f.manager->setSigninResults({{-30440, std::nullopt}, {0, std::nullopt}});
        f.fill("ann@example.com", "pw");
        f.signIn();
        f.snapshot("sign-in-terms.png");
        // The terms dialog is part of the screen's own view and not an alert, so its buttons are
        // looked up there by text.
        ASSERT_TRUE(f.driver.tap(f.driver.find(f.screen->view(), {.text = T(agree ? "STRING_AGREE" : "STRING_DISAGREE")})));
        if (agree) {
            ASSERT_TRUE(f.main.drainUntil([&] { return f.manager->signins().size() == 2; }));
            f.driver.advance(0.5);
            // The repeat differs from the first attempt by its agreement flag, which is how the
            // service learns of the user's choice.
            EXPECT_TRUE(f.manager->signins()[1].agreement);
            EXPECT_FALSE(f.manager->signins()[0].agreement);
            EXPECT_EQ(f.social->calls(), std::vector<std::string>{"setAccountType 0"}) << "the family's own account";
        } else {
            f.driver.advance(0.5);
            EXPECT_EQ(f.manager->signins().size(), 1u);
            EXPECT_EQ(f.screen->state(), YUBSignInViewController::kStateReady);
        }
    }
}

TEST(SignInFlowTest, ThePasswordGoesOnlyToTheManager)
{
    SignInFixture f;
    // A failing answer is used on purpose: it takes the path that raises a report alert, where
    // details of the attempt might be written to the log.
    f.manager->setSigninResults({{-50000, "refused"}});
    f.fill("ann@example.com", "pw-SECRET");
    f.signIn();
    ASSERT_EQ(f.manager->signins().size(), 1u);
    EXPECT_EQ(f.manager->signins()[0].password, "pw-SECRET");
    EXPECT_TRUE(f.manager->signins()[0].onMainThread == false) << "the sign-in runs off the main thread";
    // Brings the stored defaults up to date on disk, so that the file read next holds what the
    // screen has saved.
    fw::UserDefaults::standardUserDefaults()->synchronize();
    const auto defaults = fw::readFile(fw::UserDefaults::standardUserDefaults()->path(), 1u << 20);
    // With no defaults file there is nothing to search, and empty data stands for that case.
    EXPECT_EQ(defaults.value_or(fw::Data()).bytes().find("SECRET"), std::string::npos);
    EXPECT_EQ(client_log::textForTesting().find("SECRET"), std::string::npos);
    // The password is still in its field at this point, so the dump of the window must not spell
    // out the text of a secure field.
    EXPECT_EQ(f.driver.windowTree().find("SECRET"), std::string::npos);
}

// The enabled button's white title stands on the button's image all the
// way across, not on a hole the image leaves in its middle.
TEST(SignInScreenTest, TheEnabledSignInButtonsImageFillsItsMiddle)
{
    SignInFixture f;
    f.fill("ann@example.com", "pw");
    // The disabled button may look different, so the drawing is checked just for the enabled one.
    ASSERT_TRUE(f.screen->signInButton()->isEnabled());
    f.snapshot("sign-in-enabled.png");
    const auto button = f.screen->signInButton();
    // Drawn at scale 1, so positions worked out from the button's bounds can be used as pixel
    // positions.
    const std::optional<fw::cg::Bitmap> drawn = fw::cg::ScreenRenderer::renderView(*button, 1);
    ASSERT_TRUE(drawn);
    const fw::ui::Size size = button->bounds().size;
    // Beside the title, on the button's middle line.
    for (const double x : {size.width * 0.2, size.width * 0.8}) {
        // A button 300 wide would be sampled at x 60 and x 240, away from the title in the middle,
        // so the pixels belong to the image and not to the letters.
        const fw::cg::Rgba pixel = drawn->pixelAt(static_cast<uint32_t>(x), static_cast<uint32_t>(size.height / 2));
        EXPECT_EQ(pixel.alpha, 255) << "at x " << x;
        // White has a red value of 255, so anything under 200 is clearly darker than the white
        // title that stands on it.
        EXPECT_LT(pixel.red, 200) << "at x " << x;
    }
}

TEST(SignInScreenTest, OnlyATapOnTheSignUpPhraseOpensTheSignUpScreen)
{
    // The colour is held as one shared object, and the sign-up screen must end up with a
    // dictionary equal to this one.
    const fw::Dictionary data{{"textColor", fw::Value::object(std::make_shared<fw::ui::Color>(fw::ui::Color::redColor()))}};
    SignInFixture f(data);
    // The tap positions depend on real words, so the texts are changed and the screen opened a
    // second time to pick them up. The first one is dismissed and given time to go, as the host
    // has to be free to present again.
    f.useEnglishTexts();
    f.screen->dismissViewController(false, nullptr);
    f.driver.advance(0.5);
    f.open(data);
    f.snapshot("sign-in.png");
    const auto label = f.screen->signUpLabel();
    const auto& text = label->attributedText()->string();
    const double width = fw::ui::TextMetrics::shared().widthOf(text, label->font());
    // The positions below are valid for a single centred line. A text that wrapped would put the
    // phrase somewhere else.
    ASSERT_LT(width, label->bounds().width()) << "one line";
    // In a label 300 wide with a text 200 wide the text starts at 50, so the taps land at 54, on
    // the first word, and at 246, on the last.
    const double left = (label->bounds().width() - width) / 2;
    ASSERT_TRUE(f.driver.tapAt(label, {left + 4, label->bounds().height() / 2}));
    f.driver.advance(0.5);
    EXPECT_EQ(f.screen->presentedViewController(), nullptr) << "the first word does nothing";
    ASSERT_TRUE(f.driver.tapAt(label, {left + width - 4, label->bounds().height() / 2}));
    f.driver.advance(0.5);
    const auto signUp = std::dynamic_pointer_cast<YUBAccountScreen>(f.screen->presentedViewController());
    ASSERT_TRUE(signUp);
    EXPECT_EQ(signUp->dataDictionary(), data) << "with this screen's dictionary";
}

TEST(SignInScreenTest, TheKeyboardPushesTheContentUpAndBackDown)
{
    SignInFixture f;
    ASSERT_TRUE(f.driver.type(f.screen->accountView(), "a"));
    f.driver.advance(0.5);
    // The constant is the negative of the keyboard's full height, which moves the content up by
    // exactly the part that gets covered.
    EXPECT_EQ(f.screen->scrollViewConstraint()->constant(), -f.driver.keyboardFrame().size.height);
    // Return gives up the focus, the keyboard goes, and the constant has to come back to 0 so that
    // the content does not stay shifted.
    ASSERT_TRUE(f.driver.pressReturn(f.screen->accountView()));
    f.driver.advance(0.5);
    EXPECT_EQ(f.screen->scrollViewConstraint()->constant(), 0);
}

TEST(SignInScreenTest, TheForgottenPasswordPageOfThePartner)
{
    // The first partner gets the manager's address as it is. For the other the screen opens a
    // reset page instead, with the device's first preferred language and the typed account in its
    // query, the @ left unescaped.
    for (const char* partner : {"orvo", "acme"}) {
        SignInFixture f;
        f.manager->setPartnerId(partner);
        f.manager->setForgotPasswordUrl("https://infra.example.net/ops/forgotpassword");
        ASSERT_TRUE(f.driver.type(f.screen->accountView(), "ann@example.com"));
        ASSERT_TRUE(f.driver.tap(f.screen->forgotPasswordButton()));
        // The page does not have to be there right after the tap, so the test waits until
        // something is presented and checks its type afterwards.
        ASSERT_TRUE(f.main.drainUntil([&] { return f.screen->presentedViewController() != nullptr; }));
        f.driver.advance(0.5);
        const auto page = std::dynamic_pointer_cast<YUBForgetPasswordViewController>(f.screen->presentedViewController());
        ASSERT_TRUE(page) << partner;
        ASSERT_TRUE(page->onlineURL()) << partner;
        if (std::string(partner) == "orvo") {
            EXPECT_EQ(page->onlineURL()->absoluteString(), "https://infra.example.net/ops/forgotpassword");
        } else {
            EXPECT_EQ(page->onlineURL()->absoluteString(),
                      "https://reset.test/resetPassword?locale=" + fw::Locale::preferredLanguages().front() +
                          "&username=ann@example.com");
        }
        EXPECT_EQ(page->titleText(), T("STRING_FORGET_PASSWORD"));
    }
    // With no network the tap ends in the alert, and no page is presented behind it.
    SignInFixture f;
    f.networkOff();
    ASSERT_TRUE(f.driver.tap(f.screen->forgotPasswordButton()));
    f.driver.advance(0.5);
    EXPECT_TRUE(f.alert(T("STRING_NETWROK_LOST_TITLE")));
    EXPECT_EQ(f.screen->presentedViewController(), nullptr);
}

} // namespace
