// The sign-up screen as a user drives it: opened by the mediator, typed
// into field by field, its country, opt-in, terms dialog and alerts
// answered, against the engine manager's, the social sign-in manager's, the
// event reports' and the registration's stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "account_country_state.h"
#include "account_fixture.h"
#include "fw_date.h"
#include "fw_ui_drawing.h"
#include "recording_event_report.h"
#include "vq_file_path_manager.h"
#include "vq_utility.h"
#include "yub_data_classes.h"
#include "yub_mediator.h"
#include "yub_sign_in_view_controller.h"
#include "yub_sign_up_view_controller.h"
#include "yub_soap.h"
#include "yub_verify_orvo_id_view_controller.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;

const std::vector<std::string> kSignUpKeys = {
    "STRING_SIGN_UP",
    "STRING_ORVO_ID",
    "STRING_PASSWORD",
    "STRING_CONFIRM_PASSWORD",
    "STRING_FIRST_NAME",
    "STRING_LAST_NAME",
    "STRING_BACK",
    "STRING_RECEIVE_INFORMATION_ON_PRODUCT_NEWS",
    "STRING_PASSWORD_IDENTICAL",
    "STRING_CHARACTER_MINIMUN",
    "STRING_SIGNING_UP",
    "STRING_SIGNING",
    "STRING_NETWROK_LOST_TITLE",
    "STRING_WIFI_OR_3G_OFF",
    "STRING_OK",
    "STRING_CANCEL",
    "STRING_INCORRECT",
    "STRING_EMAIL_FORMAT_INVALID",
    "STRING_AGREEMENT",
    "STRING_AGREEMENT_MSG",
    "STRING_TERMS_OF_SERVICE",
    "STRING_PRIVACY_POLICY",
    "STRING_AGREE",
    "STRING_DISAGREE",
    "STRING_REPORT_ISSUE_TITLE",
    "STRING_REPORT_ISSUE",
    "STRING_REPORT",
    "STRING_CLOSE",
    "STRING_INVALID_MSG",
    "STRING_INCORRECT_MSG",
    "STRING_NON_ORVO_DEVICE",
    "STRING_EXCEEDS_DEVICES_LIMIT",
    "STRING_SIGN_IN_WITH_ORVO_ID",
    "STRING_SIGN_IN_WITH_ORVO_ID_",
    "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_ORVO_ID_WITH_THIS_EMAIL_ADDRESS_EMAILADDRESS",
    "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_SOCIALNETWORK_WITH_THIS_EMAIL_ADDRES_EMAILADDRESS",
    "STRING_SIGN_IN_WITH_SOCAILNETWORK",
    "STRING_SIGN_IN_WITH_SOCIALNETWORK",
    "STRING_KIT_ONE_NAME",
    "STRING_KIT_TWO_NAME"};

constexpr const char* kEmail = "ann@example.com";
constexpr const char* kPassword = "pw-SECRET";

// The registrations made, with the values they were made with.
struct SoapCall {
    std::string email;
    std::string password;
    std::string country;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    bool productNews = false;
};

class AnsweringSoap final : public YUBSoap {
public:
    using YUBSoap::YUBSoap;
    int32_t request() override { return 3; }
};

struct SignUpFixture : HostedFixture {
    std::shared_ptr<YUBMediator> mediator;
    std::shared_ptr<YUBSignUpViewController> screen;
    std::shared_ptr<RecordingEventReportManager> events = std::make_shared<RecordingEventReportManager>();
    std::shared_ptr<VQCCDAccount> engineAccount = std::make_shared<VQCCDAccount>();
    mutable std::mutex soapMutex;
    std::vector<SoapCall> soapCalls;

    explicit SignUpFixture(const fw::Dictionary& data = {{"clientID", fw::Value("kit-two")}},
                           const std::vector<std::string>& keys = kSignUpKeys)
        : HostedFixture(keys)
    {
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        fw::Locale::setCurrentForTesting("de_DE");
        AccountCountryState::shared().resetForTesting();
        YUBSignUpViewController::resetForTesting();
        YUBEventReportManager::install(events);
        manager->setUserAccount(engineAccount);
        YUBSoap::setMakerForTesting([this](const std::string& email, const std::string& password,
                                           const std::string& country, const std::optional<std::string>& first,
                                           const std::optional<std::string>& last, bool news) {
            std::lock_guard<std::mutex> guard(soapMutex);
            soapCalls.push_back({email, password, country, first, last, news});
            return std::make_shared<AnsweringSoap>(email, password, country, first, last, news);
        });
        mediator = YUBMediator::initWithRootViewController(host);
        mediator->requestNavigationWithTag(YUBMediator::kTagSignUp, true, data, nullptr);
        driver.advance(0.5);
        screen = std::dynamic_pointer_cast<YUBSignUpViewController>(host->presentedViewController());
        EXPECT_TRUE(screen);
    }
    ~SignUpFixture()
    {
        main.drain();
        YUBSoap::setMakerForTesting(nullptr);
        YUBEventReportManager::install(nullptr);
        YUBSignUpViewController::resetForTesting();
        AccountCountryState::shared().resetForTesting();
        fw::Locale::setCurrentForTesting("");
    }
    std::vector<SoapCall> soaps() const
    {
        std::lock_guard<std::mutex> guard(soapMutex);
        return soapCalls;
    }
    // Types into the field, then Return as a user leaves it.
    void enter(const std::shared_ptr<fw::ui::TextField>& field, const std::string& text)
    {
        ASSERT_TRUE(driver.type(field, text));
        // The screen answers no to Return and takes the keyboard away itself.
        EXPECT_FALSE(driver.pressReturn(field));
        ASSERT_FALSE(field->isFirstResponder());
        driver.advance(0.5);
    }
    void fill(const std::string& email, const std::string& password, const std::string& confirm)
    {
        enter(screen->account(), email);
        enter(screen->password(), password);
        enter(screen->confirmPassword(), confirm);
        enter(screen->firstName(), "Ann");
        enter(screen->lastName(), "Lee");
    }
    bool signUpEnabled() const { return screen->btnSignup()->isEnabled(); }
    std::string errorText() const
    {
        return screen->passwordError()->isHidden() ? std::string() : screen->passwordError()->text();
    }
    // Sign up tapped on a filled form; the terms dialog shown.
    void pressSignUp()
    {
        ASSERT_TRUE(driver.tap(screen->btnSignup()));
        driver.advance(0.5);
    }
    std::shared_ptr<fw::ui::View> termsButton(const char* key) const
    {
        return driver.find(screen->view(), {.text = T(key)});
    }
    // Agree tapped; back once the account request and what follows it
    // have answered.
    void agree(size_t signins)
    {
        // The service answers once the dialog has faded out, as it does
        // for a user.
        std::promise<void> answer;
        std::shared_future<void> gate = answer.get_future().share();
        manager->setAccountHook([gate](const std::string&) { gate.wait(); });
        ASSERT_TRUE(driver.tap(termsButton("STRING_AGREE")));
        driver.advance(0.5);
        EXPECT_FALSE(screen->loadingView()->isHidden()) << "the overlay while the account is made";
        EXPECT_EQ(screen->loadingLabel()->text(), T("STRING_SIGNING_UP"));
        answer.set_value();
        manager->setAccountHook(nullptr);
        ASSERT_TRUE(main.drainUntil([&] {
            return !manager->registrations().empty() && manager->signins().size() >= signins &&
                   screen->loadingView()->isHidden();
        }));
        driver.advance(0.5);
    }
};

TEST(SignUpFormTest, ThePasswordRulesDecideTheErrorLineAndTheButton)
{
    struct Case {
        const char* name;
        std::string password;
        std::string confirm;
        std::string error;
        double height;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"seven", "abcdefg", "abcdefg", T("STRING_CHARACTER_MINIMUN"), 40, false},
        {"eight", "abcdefgh", "abcdefgh", "", 0, true},
        {"forty-one", std::string(41, 'a'), std::string(41, 'a'), "", 0, false},
        {"differing-last", "abcdefgh", "abcdefgx", T("STRING_PASSWORD_IDENTICAL"), 40, false},
    };
    for (const auto& c : cases) {
        SignUpFixture f;
        f.fill(kEmail, c.password, c.confirm);
        EXPECT_EQ(f.errorText(), c.error) << c.name;
        EXPECT_EQ(f.screen->passwordErrorLabelHeight()->constant(), c.height) << c.name;
        EXPECT_EQ(f.screen->passwordError()->frame().height(), c.height) << c.name;
        EXPECT_EQ(f.signUpEnabled(), c.enabled) << c.name;
        EXPECT_TRUE(f.screen->password()->isSecureTextEntry() && f.screen->confirmPassword()->isSecureTextEntry());
        f.snapshot(std::string("sign-up-") + c.name + ".png");
    }
    // Clearing the repeated field takes the error line away.
    SignUpFixture f;
    f.fill(kEmail, "abcdefgh", "abcdefgx");
    ASSERT_TRUE(f.driver.select(f.screen->confirmPassword(), {0, 8}));
    ASSERT_TRUE(f.driver.deleteBackward(f.screen->confirmPassword()));
    EXPECT_EQ(f.errorText(), "");
    EXPECT_EQ(f.screen->passwordErrorLabelHeight()->constant(), 0);
    EXPECT_FALSE(f.signUpEnabled());
}

TEST(SignUpFormTest, TheAddressLengthLimitAndANameEmptiedAndRetyped)
{
    SignUpFixture f;
    f.fill(kEmail, "abcdefgh", "abcdefgh");
    ASSERT_TRUE(f.signUpEnabled());
    const std::string filler(321 - std::string(kEmail).size(), 'x');
    EXPECT_FALSE(f.driver.paste(f.screen->account(), filler)) << "321 characters refused";
    EXPECT_EQ(f.screen->account()->text(), kEmail);
    EXPECT_FALSE(f.driver.paste(f.screen->account(), filler + "\n")) << "a line feed does not lift the cap";
    EXPECT_EQ(f.screen->account()->text(), kEmail);
    EXPECT_FALSE(f.screen->account()->isFirstResponder()) << "the line feed acted as Return";
    f.driver.advance(0.5);
    ASSERT_TRUE(f.driver.select(f.screen->firstName(), {0, 3}));
    ASSERT_TRUE(f.driver.deleteBackward(f.screen->firstName()));
    EXPECT_FALSE(f.signUpEnabled());
    ASSERT_TRUE(f.driver.type(f.screen->firstName(), "A"));
    EXPECT_TRUE(f.signUpEnabled());
}

// Careless input as a paste or an auto-complete leaves it: blanks around the
// address and the names are not part of them, a name of blanks is no name,
// and a name with a control character in it is refused.
TEST(SignUpFormTest, BlanksAroundTheTextsAreDroppedAndControlCharactersRefused)
{
    struct Case {
        const char* name;
        std::string email;
        std::string first;
        bool enabled;
        std::string sentEmail;
        std::string sentFirst;
    };
    const std::vector<Case> cases = {
        {"blanks around the address and the name", std::string("  ") + kEmail + " ", " Ann  ", true, kEmail, "Ann"},
        {"a name of blanks", kEmail, "   ", false, "", ""},
        {"a tab in the name", kEmail, "Ann\tLee", false, "", ""},
        {"a delete character in the name", kEmail, "Ann\x7f", false, "", ""},
        {"a C1 control in the name", kEmail, "Ann\xc2\x85", false, "", ""},
        {"a name of other scripts", kEmail, "Zoë 李", true, kEmail, "Zoë 李"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignUpFixture f;
        f.enter(f.screen->account(), c.email);
        f.enter(f.screen->password(), kPassword);
        f.enter(f.screen->confirmPassword(), kPassword);
        f.enter(f.screen->firstName(), c.first);
        f.enter(f.screen->lastName(), "Lee");
        ASSERT_EQ(f.signUpEnabled(), c.enabled);
        if (!c.enabled) {
            continue;
        }
        f.pressSignUp();
        ASSERT_TRUE(f.termsButton("STRING_AGREE")) << "the address passed its check";
        f.manager->setRegistrationResults({{0, std::nullopt}});
        f.agree(1);
        const auto registrations = f.manager->registrations();
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].form.at("userEmail"), fw::Value(c.sentEmail));
        EXPECT_EQ(registrations[0].form.at("userFirstName"), fw::Value(c.sentFirst));
        ASSERT_EQ(f.manager->signins().size(), 1u);
        EXPECT_EQ(f.manager->signins()[0].name, c.sentEmail);
        ASSERT_EQ(f.soaps().size(), 1u);
        EXPECT_EQ(f.soaps()[0].email, c.sentEmail);
        EXPECT_EQ(f.soaps()[0].firstName, c.sentFirst);
    }
}

// Each name takes at most 100 characters, so it fits its one line.
TEST(SignUpFormTest, EachNameTakesAHundredCharacters)
{
    SignUpFixture f;
    for (const auto& field : {f.screen->firstName(), f.screen->lastName()}) {
        ASSERT_TRUE(f.driver.tap(field));
        EXPECT_FALSE(f.driver.paste(field, std::string(101, 'n')));
        EXPECT_TRUE(field->text().empty());
        EXPECT_TRUE(f.driver.paste(field, std::string(100, 'n')));
        EXPECT_FALSE(f.driver.type(field, "x")) << "the 101st refused";
        EXPECT_EQ(field->text(), std::string(100, 'n'));
    }
}

// A line break in any of the form's fields acts as Return and stays out.
TEST(SignUpFormTest, ALineBreakInAnyFieldActsAsReturn)
{
    SignUpFixture f;
    for (const auto& field : {f.screen->account(), f.screen->password(), f.screen->confirmPassword(),
                              f.screen->firstName(), f.screen->lastName()}) {
        ASSERT_TRUE(f.driver.tap(field));
        f.driver.paste(field, "Ann\n");
        EXPECT_EQ(field->text(), "Ann");
        EXPECT_FALSE(field->isFirstResponder());
    }
}

TEST(SignUpFormTest, TheFormFollowsATabletsLandscapeKeyboard)
{
    fw::ui::Device::currentDevice().setModelForTesting("Pad");
    SignUpFixture f;
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{768, 1024}, 2);
    f.window->setFrame({{0, 0}, {768, 1024}});
    ASSERT_TRUE(f.driver.rotate(fw::ui::InterfaceOrientationLandscapeLeft));
    f.driver.advance(0.5);
    ASSERT_TRUE(f.driver.type(f.screen->account(), "a"));
    f.driver.advance(0.5);
    EXPECT_EQ(f.driver.keyboardFrame().size, (fw::ui::Size{1024, 352}));
    EXPECT_EQ(f.screen->scrollViewConstraint()->constant(), -352);
    f.snapshot("sign-up-tablet-keyboard.png");
    f.driver.pressReturn(f.screen->account());
    f.driver.advance(0.5);
    EXPECT_EQ(f.screen->scrollViewConstraint()->constant(), 0);
    fw::ui::Device::currentDevice().setModelForTesting("Phone");
}

TEST(SignUpFormTest, TheCountryAndTheOptInAsTheUserChoosesThem)
{
    SignUpFixture f(fw::Dictionary{});
    const auto country = [&] {
        return f.screen->btnSelectCountry()->titleForState(fw::ui::ControlState::normal).value_or("");
    };
    EXPECT_EQ(country(), "Deutschland");
    const auto box = f.screen->btnContactAgreement();
    const auto off = box->imageForState(fw::ui::ControlState::normal);
    EXPECT_EQ(off, fw::ui::imageNamed("ico_pagenation_off.png", YUBBundle::bundle())) << "no launch dictionary";
    ASSERT_TRUE(f.driver.tap(box));
    EXPECT_TRUE(AccountCountryState::shared().productNews());
    EXPECT_EQ(box->imageForState(fw::ui::ControlState::normal),
              fw::ui::imageNamed("ico_pagenation_on.png", YUBBundle::bundle()));
    ASSERT_TRUE(f.driver.tap(f.screen->btnSelectCountry()));
    f.driver.advance(0.3);
    const auto picker = AccountCountryState::shared().picker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(f.driver.pickRow(picker->countryPickerView(), 0, AccountCountryState::kCountryCount - 1));
    ASSERT_TRUE(f.driver.tap(f.driver.find(f.screen->view(), {.text = T("STRING_OK")})));
    f.driver.advance(0.5);
    EXPECT_EQ(country(), "Simbabwe");

    f.fill(kEmail, kPassword, kPassword);
    f.pressSignUp();
    f.manager->setRegistrationResults({{0, std::nullopt}});
    f.agree(1);
    const auto soaps = f.soaps();
    ASSERT_EQ(soaps.size(), 1u);
    EXPECT_EQ(soaps[0].country, "ZW");
    EXPECT_TRUE(soaps[0].productNews);
}

TEST(SignUpFlowTest, ThePressChecksTheNetworkAndTheAddress)
{
    struct Case {
        const char* name;
        bool network;
        std::string email;
        std::vector<std::string> alerts;
        bool terms;
        size_t events;
    };
    const std::vector<Case> cases = {
        {"no-network", false, kEmail, {T("STRING_NETWROK_LOST_TITLE")}, false, 0},
        {"one-letter-domain", true, "a@b.c", {T("STRING_INCORRECT")}, false, 1},
        {"long-domain", true, "a@b.museum", {}, true, 1},
    };
    for (const auto& c : cases) {
        SignUpFixture f;
        f.fill(c.email, kPassword, kPassword);
        if (!c.network) {
            f.networkOff();
        }
        f.pressSignUp();
        EXPECT_EQ(f.alertTitles(), c.alerts) << c.name;
        EXPECT_EQ(f.termsButton("STRING_AGREE") != nullptr, c.terms) << c.name;
        EXPECT_EQ(f.events->events().size(), c.events) << c.name;
        if (c.events > 0) {
            EXPECT_EQ(f.events->events()[0], "appEventTracking log in_create Orvo ID") << c.name;
        }
        if (c.terms) {
            f.snapshot("sign-up-terms.png");
            ASSERT_TRUE(f.driver.tap(f.termsButton("STRING_DISAGREE")));
            f.driver.advance(0.5);
            EXPECT_TRUE(f.screen->loadingView()->isHidden()) << "disagreeing leaves the form as it was";
            EXPECT_EQ(f.screen->account()->text(), c.email);
        }
        f.main.drain();
        EXPECT_TRUE(f.manager->registrations().empty()) << c.name;
    }
}

TEST(SignUpFlowTest, ACreatedAccountSignsInRegistersTheCustomerAndClosesTheOverlay)
{
    SignUpFixture f;
    f.fill(kEmail, kPassword, kPassword);
    f.pressSignUp();
    f.manager->setRegistrationResults({{0, std::nullopt}});
    f.agree(1);

    const auto registrations = f.manager->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_FALSE(registrations[0].onMainThread);
    const fw::Dictionary expected{
        {"userFirstName", fw::Value("Ann")}, {"userLastName", fw::Value("Lee")},
        {"userEmail", fw::Value(kEmail)},    {"userPwd", fw::Value(kPassword)},
        {"countryCode", fw::Value("DE")},    {"language", fw::Value(VQUtility::getLangCodeWithLocaleIdentifier())},
    };
    EXPECT_EQ(registrations[0].form, expected);
    EXPECT_EQ(f.engineAccount->userName(), kEmail) << "the new account is the engine's";
    const auto signins = f.manager->signins();
    ASSERT_EQ(signins.size(), 1u);
    EXPECT_EQ(signins[0].name, kEmail);
    EXPECT_EQ(signins[0].password, kPassword);
    EXPECT_TRUE(signins[0].agreement);
    EXPECT_FALSE(signins[0].onMainThread);
    EXPECT_EQ(f.social->calls(), std::vector<std::string>{"setAccountType 0"});
    const auto soaps = f.soaps();
    ASSERT_EQ(soaps.size(), 1u);
    EXPECT_EQ(soaps[0].email, kEmail);
    EXPECT_EQ(soaps[0].password, kPassword);
    EXPECT_EQ(soaps[0].country, "DE");
    EXPECT_EQ(soaps[0].firstName, "Ann");
    EXPECT_EQ(soaps[0].lastName, "Lee");
    EXPECT_EQ(soaps[0].productNews, AccountCountryState::shared().productNews());
    EXPECT_EQ(f.events->events(), (std::vector<std::string>{"appEventTracking log in_create Orvo ID",
                                                            "appEventTracking log in_create Orvo ID complete"}));
    EXPECT_TRUE(f.screen->loadingView()->isHidden());
    EXPECT_TRUE(f.alertTitles().empty());
    EXPECT_EQ(f.logged("soapError = 3"), 1u);
    EXPECT_EQ(f.logged("SECRET"), 0u) << "the password reaches no log line";
}

TEST(SignUpFlowTest, TheAccountRequestsAndSignInsAnswers)
{
    struct Case {
        const char* name;
        int32_t registration;
        std::vector<FakeEngineManagerView::SigninResult> signins;
        size_t signOuts;
        std::vector<std::string> alerts;
        bool termsAgain;
        bool verify;
    };
    const std::vector<Case> cases = {
        {"not-confirmed", -10001, {}, 0, {}, false, true},
        {"other-user-twice", 0, {{-14117, {}}, {-14117, {}}}, 1, {"[STRING_REPORT_ISSUE_TITLE Photos]"}, false, false},
        {"terms", 0, {{-30440, {}}}, 0, {}, true, false},
    };
    for (const auto& c : cases) {
        const fw::Dictionary launch{{"clientID", fw::Value("kit-two")}};
        SignUpFixture f(launch);
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{c.registration, std::nullopt}});
        f.manager->setSigninResults(c.signins);
        f.agree(c.signins.size());
        EXPECT_EQ(f.manager->signins().size(), c.signins.size()) << c.name;
        const auto calls = f.manager->calls();
        EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "signOut")), c.signOuts) << c.name;
        EXPECT_EQ(f.alertTitles(), c.alerts) << c.name;
        EXPECT_EQ(f.termsButton("STRING_AGREE") != nullptr, c.termsAgain) << c.name;
        EXPECT_TRUE(f.screen->loadingView()->isHidden()) << c.name;
        const auto verify =
            std::dynamic_pointer_cast<YUBVerifyOrvoIDViewController>(f.screen->presentedViewController());
        EXPECT_EQ(verify != nullptr, c.verify) << c.name;
        if (verify) {
            EXPECT_EQ(verify->dataDictionary(), launch) << c.name;
        }
        EXPECT_TRUE(f.soaps().empty()) << c.name;
    }
}

TEST(SignUpAlertTest, TheAccountExistsAlertsAndTheReport)
{
    // Kit two's hint wins over kit one's.
    {
        SignUpFixture f;
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{-30914, std::string("143 142")}});
        f.agree(0);
        EXPECT_EQ(f.alertTitles(),
                  std::vector<std::string>{"[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_TWO_NAME %@]]"});
        f.networkOff();
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
        f.driver.settle();
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_NETWROK_LOST_TITLE")}) << "no network, no kit";
        EXPECT_TRUE(f.social->calls().empty());
    }
    // The family account's hint opens the sign-in screen with the address.
    {
        const fw::Dictionary launch{{"clientID", fw::Value("kit-two")}};
        SignUpFixture f(launch);
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{914, std::nullopt}});
        f.agree(0);
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{T("STRING_SIGN_IN_WITH_ORVO_ID")});
        EXPECT_NE(f.driver.visibleAlerts()[0]->message().find(kEmail), std::string::npos);
        f.snapshot("sign-up-account-exists.png");
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
        f.driver.advance(0.5);
        const auto signIn = std::dynamic_pointer_cast<YUBSignInViewController>(f.screen->presentedViewController());
        ASSERT_TRUE(signIn);
        fw::Dictionary expected = launch;
        expected["accountemail"] = fw::Value(kEmail);
        EXPECT_EQ(signIn->dataDictionary(), expected);
        EXPECT_EQ(signIn->accountView()->text(), kEmail);
    }
    // Kit one's hint starts kit one behind the overlay.
    {
        SignUpFixture f;
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{440, std::string("code 143")}});
        f.agree(0);
        EXPECT_EQ(f.alertTitles(),
                  std::vector<std::string>{"[STRING_SIGN_IN_WITH_SOCIALNETWORK [STRING_KIT_ONE_NAME %@]]"});
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_OK")));
        f.driver.settle();
        EXPECT_EQ(f.social->calls(), (std::vector<std::string>{"setDataDictionary", "loginKitOne"}));
        EXPECT_FALSE(f.screen->loadingView()->isHidden());
        EXPECT_EQ(f.screen->loadingLabel()->text(), T("STRING_SIGNING"));
    }
    // Without the hints' texts every title is empty: the OK is still the
    // family account's, known by its alert and not by its title.
    {
        std::vector<std::string> keys;
        for (const auto& key : kSignUpKeys) {
            if (key.find("SIGN_IN_WITH") == std::string::npos && key.find("KIT_") == std::string::npos) {
                keys.push_back(key);
            }
        }
        SignUpFixture f({{"clientID", fw::Value("kit-two")}}, keys);
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{914, std::nullopt}});
        f.agree(0);
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{""});
        ASSERT_TRUE(f.driver.tapAlertButtonAtIndex(1));
        f.driver.advance(0.5);
        EXPECT_TRUE(std::dynamic_pointer_cast<YUBSignInViewController>(f.screen->presentedViewController()));
        EXPECT_TRUE(f.social->calls().empty()) << "no kit started";
    }
    // Any other code: Report uploads the logs with the field's address.
    {
        SignUpFixture f;
        f.fill(kEmail, kPassword, kPassword);
        f.pressSignUp();
        f.manager->setRegistrationResults({{-106, std::nullopt}});
        f.agree(0);
        EXPECT_EQ(f.alertTitles(), std::vector<std::string>{"[STRING_REPORT_ISSUE_TITLE Photos]"});
        EXPECT_EQ(f.logged("Unkonw Error: -106"), 1u);
        ASSERT_TRUE(f.driver.tapAlertButton(T("STRING_REPORT")));
        ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
        account_testing::expectReportUpload(f.manager->logUploads()[0], "<-106>", kEmail);
    }
}

TEST(SignUpFlowTest, TheSocialManagersRequestsFromAnotherThreadReachTheMainThread)
{
    SignUpFixture f;
    std::thread([&] { f.screen->askedHideLoadingView(*f.social, false); }).join();
    EXPECT_TRUE(f.screen->loadingView()->isHidden()) << "not yet: the main queue has not run";
    f.main.drain();
    EXPECT_FALSE(f.screen->loadingView()->isHidden());
    EXPECT_EQ(f.screen->loadingLabel()->text(), T("STRING_SIGNING"));
    std::thread([&] { f.screen->askedHideLoadingView(*f.social, true); }).join();
    f.main.drain();
    EXPECT_TRUE(f.screen->loadingView()->isHidden());
}

} // namespace
