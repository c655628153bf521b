// The social sign-in manager with both kit stand-ins, the provider's routes
// of the family-services stand-in and the engine manager's fake view: each
// sign-in answered by the provider's script (or the kit's own screen, tapped
// as a user does), each alert answered by its buttons through the driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "account_fixture.h"
#include "account_keychain.h"
#include "family_services.h"
#include "faults.h"
#include "fw_queue.h"
#include "fw_security.h"
#include "fw_signin.h"
#include "fw_ui_application.h"
#include "signin_provider_services.h"
#include "social_sign_in_settings.h"
#include "vplhttp2.h"
#include "yub_social_sign_in_manager.h"

namespace {

using account_testing::HostedFixture;
using account_testing::T;
using fw::signin::ProviderScript;
namespace KitOne = fw::signin::KitOne;
namespace KitTwo = fw::signin::KitTwo;

const std::vector<std::string> kKeys = {
    "STRING_OK", "STRING_CANCEL", "STRING_INCORRECT", "STRING_NETWROK_LOST_TITLE", "STRING_WIFI_OR_3G_OFF",
    "STRING_NON_ORVO_DEVICE", "STRING_EXCEEDS_DEVICES_LIMIT", "STRING_INVALID_MSG", "STRING_INCORRECT_MSG",
    "STRING_REPORT_ISSUE_TITLE", "STRING_REPORT_ISSUE", "STRING_REPORT", "STRING_CLOSE", "STRING_SIGN_IN_WITH_ORVO_ID",
    "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_ORVO_ID_WITH_THIS_EMAIL_ADDRESS_EMAILADDRESS",
    "STRING_SIGN_IN_WITH_ORVO_ID_", "STRING_ERROR_UNREACHABLE"};

const std::string kAddressTakenPrefix =
    "CreateUserAndAccount returned the following error message: IAS - Username already exists in namespace, "
    "username: ";

// What a screen hears from the manager, in order, with the thread.
class RecordingDelegate final : public YUBSocialSignInDelegate {
public:
    explicit RecordingDelegate(bool answersSignIn) : answersSignIn_(answersSignIn) {}
    struct Message {
        std::string name; // "show", "hide", "getStarted", "signIn"
        fw::Dictionary data;
        bool onMain = false;
    };
    void askedHideLoadingView(YUBSocialSignInManager&, bool hide) override { add(hide ? "hide" : "show", {}); }
    void askedPresentGetStartedViewControllerWithData(YUBSocialSignInManager&, const fw::Dictionary& data) override
    {
        add("getStarted", data);
    }
    void askedPresentSignInViewControllerWithData(YUBSocialSignInManager&, const fw::Dictionary& data) override
    {
        add("signIn", data);
    }
    uint32_t optionalMethods() const override { return answersSignIn_ ? kAskedPresentSignIn : 0; }

    std::vector<Message> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            out.push_back(m.name);
        }
        return out;
    }

private:
    void add(std::string name, fw::Dictionary data)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(Message{std::move(name), std::move(data), fw::isMainThread()});
    }
    const bool answersSignIn_;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    const char* name_;
};

// The real manager over both kits, the provider's stand-in over TLS with
// its CA trusted, system version 9.0, and a screen (the host) that started
// the sign-in and answers the optional request.
struct SocialFixture : HostedFixture {
    familysvc::FamilyServices server;
    familysvc::SignInProviderServices provider{server};
    std::unique_ptr<ScopedEnv> kitOneBase;
    std::unique_ptr<ScopedEnv> kitTwoBase;
    std::shared_ptr<YUBSocialSignInManager> kits;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(true);
    const fw::Dictionary data{{"clientID", fw::Value("client-of-the-screen")}, {"textColor", fw::Value("white")}};

    SocialFixture() : HostedFixture(kKeys)
    {
        EXPECT_TRUE(server.Start());
        EXPECT_TRUE(server.authority().writeCaFile(root.file("ca.pem")));
        VPLHttp2_SetCaFile(root.file("ca.pem").c_str());
        kitOneBase = std::make_unique<ScopedEnv>("ZAZ_KIT_ONE_BASE_URL", server.baseUrl() + "/kit-one");
        kitTwoBase = std::make_unique<ScopedEnv>("ZAZ_KIT_TWO_BASE_URL", server.baseUrl());
        resetKits();
        fw::writeFileAtomically(root.bundlePath() + "/Info.json", fw::Data(R"({"CFBundleDisplayName": "Photos"})"));
        fw::ui::Device::currentDevice().setSystemVersionForTesting("9.0");
        YUBSocialSignInManager::install(nullptr);
        YUBSocialSignInManager::resetForTesting();
        kits = YUBSocialSignInManager::sharedInstance();
        kits->setDataDictionary(data, delegate);
    }
    ~SocialFixture()
    {
        driver.settle();
        fw::ui::Device::currentDevice().setSystemVersionForTesting(std::nullopt);
        fw::ui::Application::sharedApplication()->setURLHandler(nullptr);
        YUBSocialSignInManager::resetForTesting();
        resetKits();
        VPLHttp2_SetCaFile(nullptr);
        server.Stop();
    }
    static void resetKits()
    {
        ProviderScript::shared().resetForTesting();
        KitOne::AccessToken::resetForTesting();
        KitTwo::SignIn::shared().resetForTesting();
    }
    // The alert on screen (the only one).
    std::shared_ptr<fw::ui::AlertView> onlyAlert() const
    {
        const auto alerts = driver.visibleAlerts();
        EXPECT_EQ(alerts.size(), 1u) << driver.windowTree();
        return alerts.size() == 1 ? alerts[0] : nullptr;
    }
    std::string title() const
    {
        const auto alert = onlyAlert();
        return alert ? alert->title() : "(no alert)";
    }
    // Taps a button of the alert on screen as a user does.
    void tapButton(size_t index)
    {
        ASSERT_TRUE(driver.tapAlertButtonAtIndex(index));
        driver.advance(0.5);
    }
    // Runs the main queue until the delegate heard `count` messages.
    bool heard(size_t count)
    {
        const bool done = main.drainUntil([&] { return delegate->messages().size() >= count; });
        driver.settle();
        return done;
    }
    std::string type() const { return AccountKeychain::read(AccountKeychain::kAccountType); }
    std::string picture() const { return AccountKeychain::read(AccountKeychain::kProfileUrl); }
    // host:port of the kit's base URL.
    std::string providerHost() const { return server.baseUrl().substr(std::string("https://").size()); }
};

// ---- account records ------------------------------------------------------

TEST(SocialRecordsTest, TheAccountTypeIsWrittenOnlyWhenPresentAndChanged)
{
    SocialFixture f;
    EXPECT_EQ(f.kits->getAccountTypeString(), "") << "nothing stored yet";
    EXPECT_EQ(f.kits->getAccountFullNameString(), "");
    int writes = 0;
    {
        zaz::faults::Faults faults;
        f.kits->setAccountType(std::string("0"));
        f.kits->setAccountType(std::string("0"));
        writes = faults.Calls("rename");
    }
    EXPECT_EQ(writes, 1) << "the same type twice: one keychain write";
    f.kits->setAccountType(std::nullopt);
    EXPECT_EQ(f.kits->getAccountTypeString(), "0") << "an absent value leaves the record";
    EXPECT_EQ(account_testing::AccountFixture::logged("userAccountType: 0"), 3u) << "the value read back is logged";
    AccountKeychain::write(AccountKeychain::kAccountFullName, "Ann Lee");
    EXPECT_EQ(f.kits->getAccountFullNameString(), "Ann Lee");
}

// ---- kit one --------------------------------------------------------------

struct BehaviourCase {
    const char* version;
    bool appInstalled;
    int behaviour;
    bool asksForTheApp;
};

TEST(SocialKitOneTest, TheLoginBehaviourFollowsTheSystemVersionAndTheKitsApplication)
{
    const BehaviourCase cases[] = {{"9.0", false, 2, false}, {"8.4", true, 2, true}, {"8.4", false, 3, true}};
    for (const auto& c : cases) {
        SocialFixture f;
        fw::ui::Device::currentDevice().setSystemVersionForTesting(std::string(c.version));
        std::vector<std::string> asked;
        fw::ui::Application::sharedApplication()->setURLHandler([&](const fw::URL& url, bool open) {
            asked.push_back(url.absoluteString() + (open ? " open" : ""));
            return c.appInstalled;
        });
        ProviderScript::shared().cancel();
        f.kits->loginKitOne(f.host);
        ASSERT_TRUE(f.heard(2)) << c.version;
        EXPECT_EQ(account_testing::AccountFixture::logged("loginKitOne: behaviour " + std::to_string(c.behaviour)), 1u)
            << c.version << " installed " << c.appInstalled;
        EXPECT_EQ(asked, c.asksForTheApp ? std::vector<std::string>{"fb://"} : std::vector<std::string>{})
            << c.version;
    }
}

struct KitOneCase {
    const char* name;
    std::function<void()> provider;
    std::vector<FakeEngineManagerView::ExternalLoginResult> external;
    std::vector<int32_t> pairing;
    std::string title;   // of the alert; empty: none
    std::string message; // part of its message
    std::vector<std::string> heard;
    std::string type;
    bool kitLoggedIn;
};

class SocialKitOneEndTest : public ::testing::TestWithParam<KitOneCase> {};

TEST_P(SocialKitOneEndTest, EachEndOfTheLoginReachesTheScreenAndTheRecordsAsItShould)
{
    const auto& c = GetParam();
    SocialFixture f;
    f.provider.IssueToken("tok-SECRET", "123");
    f.manager->setExternalLoginResults(c.external);
    f.manager->setPairingSigninCodes(c.pairing);
    c.provider();
    f.kits->loginKitOne(f.host);
    ASSERT_TRUE(f.heard(c.heard.size())) << c.name;
    if (c.type == "1") {
        ASSERT_TRUE(f.main.drainUntil([&] { return !f.picture().empty(); })) << c.name;
    }
    f.driver.settle();
    EXPECT_EQ(f.delegate->names(), c.heard) << c.name;
    if (c.title.empty()) {
        EXPECT_TRUE(f.driver.visibleAlerts().empty()) << c.name;
    } else {
        EXPECT_EQ(f.title(), c.title) << c.name;
        const auto alert = f.onlyAlert();
        EXPECT_NE(alert ? alert->message().find(c.message) : std::string::npos, std::string::npos) << c.name;
    }
    EXPECT_EQ(f.type(), c.type) << c.name;
    EXPECT_EQ(KitOne::AccessToken::current() != nullptr, c.kitLoggedIn) << c.name;
    EXPECT_FALSE(f.kits->isSignInRunning()) << c.name << ": the run has ended";
    for (const auto& m : f.delegate->messages()) {
        EXPECT_TRUE(m.onMain) << c.name << ": kit one's messages come on the main thread";
    }
    const auto logins = f.manager->externalLogins();
    if (!c.external.empty()) {
        ASSERT_EQ(logins.size(), 1u) << c.name;
        EXPECT_EQ(logins[0].accessToken, "tok-SECRET");
        EXPECT_EQ(logins[0].country, "");
        EXPECT_EQ(logins[0].provider, "facebook");
    } else {
        EXPECT_TRUE(logins.empty()) << c.name;
    }
    if (c.name == std::string("not-linked")) {
        const auto data = f.delegate->messages()[0].data;
        EXPECT_EQ(data, (fw::Dictionary{{"provider", fw::Value("facebook")}, {"accessToken", fw::Value("tok-SECRET")}}));
    }
    if (c.type == "1") {
        EXPECT_EQ(f.picture(), "https://" + f.providerHost() + "/123/picture?type=large");
        ASSERT_EQ(f.manager->pairingSignins().size(), 1u);
        EXPECT_EQ(f.manager->pairingSignins()[0].name, "ann");
        EXPECT_EQ(f.manager->pairingSignins()[0].pairingToken, "pair-SECRET");
    }
    EXPECT_EQ(client_log::textForTesting().find("SECRET"), std::string::npos) << c.name;
}

const fw::Dictionary kSignedIn{{"username", fw::Value("ann")}, {"pairingtoken", fw::Value("pair-SECRET")}};

INSTANTIATE_TEST_SUITE_P(
    Ends, SocialKitOneEndTest,
    ::testing::Values(
        KitOneCase{"kit-error", [] { ProviderScript::shared().fail(KitOne::kLoginErrorDomain, 304); }, {}, {},
                   "Sign-in failed", "User mismatch", {"hide", "hide"}, "", false},
        KitOneCase{"cancel", [] { ProviderScript::shared().cancel(); }, {}, {}, T("STRING_INCORRECT"),
                   "The kit one login request had been cancelled or disallowed.", {"hide", "hide"}, "", false},
        KitOneCase{"not-linked", [] { ProviderScript::shared().approve("tok-SECRET"); }, {{-30452, {}}}, {}, "", "",
                   {"getStarted"}, "", true},
        KitOneCase{"invalid", [] { ProviderScript::shared().approve("tok-SECRET"); },
                   {{-30998, {{"errormessage", fw::Value("service text")}}}}, {}, T("STRING_INVALID_MSG"),
                   T("STRING_INCORRECT_MSG"), {"hide"}, "", false},
        KitOneCase{"device-limit", [] { ProviderScript::shared().approve("tok-SECRET"); }, {{0, kSignedIn}}, {-32262},
                   T("STRING_NON_ORVO_DEVICE"), "[STRING_EXCEEDS_DEVICES_LIMIT 32]", {"hide", "hide"}, "", true},
        KitOneCase{"signed-in", [] { ProviderScript::shared().approve("tok-SECRET"); }, {{0, kSignedIn}}, {0}, "", "",
                   {"hide"}, "1", true}),
    account_testing::caseName);

TEST(SocialKitOneTest, AnInvalidSignInKeepsTheServicesText)
{
    SocialFixture f;
    f.manager->setExternalLoginResults({{-30998, {{"errormessage", fw::Value("service text")}}}});
    ProviderScript::shared().approve("tok-SECRET");
    f.kits->loginKitOne(f.host);
    ASSERT_TRUE(f.heard(1));
    EXPECT_EQ(f.kits->errorMessage(), "service text");
}

TEST(SocialKitOneTest, ThePictureIdIsOneSegmentAndNothingIsStoredWithoutThePublicProfile)
{
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::string> granted;
        std::string type;
        std::string picture; // after the host
    } cases[] = {
        {"dot-dot id", "../x", {}, "1", "/..%2Fx/picture?type=large"},
        {"no public profile", "123", {"email"}, "", ""},
    };
    for (const auto& c : cases) {
        SocialFixture f;
        ClientSettings::setForTesting(kKitOnePictureHost.key, fw::Value("pictures.test"));
        f.provider.IssueToken("tok-SECRET", c.id);
        f.manager->setExternalLoginResults({{0, kSignedIn}});
        ProviderScript::shared().approve("tok-SECRET", c.granted);
        f.kits->loginKitOne(f.host);
        ASSERT_TRUE(f.heard(1)) << c.name;
        if (!c.type.empty()) {
            ASSERT_TRUE(f.main.drainUntil([&] { return !f.picture().empty(); })) << c.name;
        } else {
            f.driver.advance(1);
        }
        EXPECT_EQ(f.type(), c.type) << c.name;
        EXPECT_EQ(f.picture(), c.picture.empty() ? "" : "https://pictures.test" + c.picture) << c.name;
        EXPECT_EQ(f.provider.seen().size(), c.type.empty() ? 0u : 1u) << c.name;
    }
}

TEST(SocialKitOneTest, ASecondSignInFromAnotherScreenIsRefusedAndTheFirstScreenGetsTheResults)
{
    SocialFixture f;
    f.manager->setExternalLoginResults({{-30452, {}}});
    ProviderScript::shared().setUserApproval("tok-SECRET");
    f.kits->loginKitOne(f.host);
    f.driver.settle();
    const auto approve = f.driver.find(nullptr, {.text = "Approve"});
    ASSERT_NE(approve, nullptr) << "the kit waits for the user" << f.driver.windowTree();

    const auto other = std::make_shared<RecordingDelegate>(true);
    f.kits->setDataDictionary({{"clientID", fw::Value("other")}}, other);
    f.kits->loginKitOne(f.host);
    f.kits->initKitTwo({{"clientID", fw::Value("other")}}, f.host);
    EXPECT_EQ(other->names(), std::vector<std::string>{"hide"}) << "the refused screen leaves its busy state";
    EXPECT_EQ(f.kits->dataDictionary(), f.data) << "the run keeps its data";
    EXPECT_EQ(f.kits->delegate(), f.delegate) << "and its screen";
    EXPECT_EQ(account_testing::AccountFixture::logged("refused: a social sign-in is running."), 2u);

    ASSERT_TRUE(f.driver.tap(approve));
    ASSERT_TRUE(f.heard(1));
    EXPECT_EQ(f.delegate->names(), std::vector<std::string>{"getStarted"});
    EXPECT_EQ(other->names(), std::vector<std::string>{"hide"});
    EXPECT_EQ(f.manager->externalLogins().size(), 1u);

    // Ended: the next screen may start.
    f.kits->setDataDictionary({{"clientID", fw::Value("other")}}, other);
    EXPECT_EQ(f.kits->delegate(), other);
}

// ---- kit two --------------------------------------------------------------

TEST(SocialKitTwoTest, TheKitIsConfiguredInOrderAndKeepsItsClientIdWithoutOne)
{
    for (const bool withClient : {true, false}) {
        SocialFixture f;
        KitTwo::SignIn& kit = KitTwo::SignIn::shared();
        kit.clientID = "kept";
        ProviderScript::shared().cancel();
        f.kits->initKitTwo(withClient ? f.data : fw::Dictionary{}, f.host);
        EXPECT_EQ(kit.clientID, withClient ? "client-of-the-screen" : "kept");
        EXPECT_EQ(kit.scopes, std::vector<std::string>{"https://www.googleapis.com/auth/plus.login"});
        EXPECT_TRUE(kit.shouldFetchBasicProfile);
        EXPECT_TRUE(kit.allowsSignInWithWebView);
        EXPECT_FALSE(kit.allowsSignInWithBrowser);
        EXPECT_EQ(f.kits->presentingViewController(), f.host);
        f.driver.advance(0.5);
    }
}

struct KitTwoCase {
    const char* name;
    bool network;
    std::function<void()> provider;
    std::string title; // empty: no alert
    std::vector<std::string> heard;
    size_t signOuts;
};

class SocialKitTwoEndTest : public ::testing::TestWithParam<KitTwoCase> {};

TEST_P(SocialKitTwoEndTest, EachFailureOfTheKitEndsAsItShould)
{
    const auto& c = GetParam();
    SocialFixture f;
    if (!c.network) {
        f.networkOff();
    }
    c.provider();
    f.kits->initKitTwo(f.data, f.host);
    f.driver.advance(0.5);
    if (c.title.empty()) {
        EXPECT_TRUE(f.driver.visibleAlerts().empty()) << c.name;
    } else {
        EXPECT_EQ(f.title(), c.title) << c.name;
    }
    EXPECT_EQ(f.delegate->names(), c.heard) << c.name;
    EXPECT_EQ(account_testing::AccountFixture::logged("]:signOutKitTwo"), c.signOuts) << c.name;
    EXPECT_TRUE(f.manager->externalLogins().empty()) << c.name;
    EXPECT_FALSE(f.kits->isSignInRunning()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SocialKitTwoEndTest,
    ::testing::Values(
        KitTwoCase{"no-network", false, [] { ProviderScript::shared().fail(KitTwo::kErrorDomain, 1000); },
                   T("STRING_NETWROK_LOST_TITLE"), {}, 0},
        KitTwoCase{"cancel", true, [] { ProviderScript::shared().cancel(); }, T("STRING_INCORRECT"), {}, 0},
        KitTwoCase{"keychain", true, [] { ProviderScript::shared().fail(KitTwo::kErrorDomain, -2); }, "", {}, 0},
        KitTwoCase{"other", true, [] { ProviderScript::shared().fail(KitTwo::kErrorDomain, 1000); },
                   "[STRING_REPORT_ISSUE_TITLE Photos]", {}, 1}),
    account_testing::caseName);

TEST(SocialKitTwoTest, TheReportOfAKitErrorIsTaggedAndTheSameErrorShowsOncePerRun)
{
    SocialFixture f;
    ProviderScript::shared().fail(KitTwo::kErrorDomain, 1000);
    f.kits->initKitTwo(f.data, f.host);
    f.driver.advance(0.5);
    const auto report = f.onlyAlert();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tag(), 1000);
    EXPECT_EQ(report->message(), T("STRING_REPORT_ISSUE"));
    f.tapButton(1); // Close

    // The kit reports the same error again in this run: nothing more.
    const auto again = fw::Error::make(KitTwo::kErrorDomain, 1000, fw::Dictionary{});
    f.kits->didSignIn(nullptr, again);
    f.driver.advance(0.5);
    EXPECT_TRUE(f.driver.visibleAlerts().empty()) << "an equal error is handled once per run";

    // A new run shows it again.
    ProviderScript::shared().fail(KitTwo::kErrorDomain, 1000);
    f.kits->initKitTwo(f.data, f.host);
    f.driver.advance(0.5);
    ASSERT_TRUE(f.onlyAlert()) << "a new run clears the last error";
    EXPECT_EQ(f.onlyAlert()->tag(), 1000);
}

TEST(SocialKitTwoTest, ASignInReportedOnAWorkerThreadSignsInFromTheGlobalQueue)
{
    for (const bool https : {true, false}) {
        SocialFixture f;
        f.provider.IssueToken("tok-SECRET", "7");
        f.provider.SetPicture(https ? "https://images.kit-two.test/u/photo.jpg" : "http://images.kit-two.test/u/photo.jpg");
        KitTwo::SignIn::shared().setCallbackQueue(fw::dispatch::globalQueue());
        f.manager->setExternalLoginResults({{0, kSignedIn}});
        ProviderScript::shared().approve("tok-SECRET");
        f.kits->initKitTwo(f.data, f.host);
        ASSERT_TRUE(f.heard(2)) << https;
        const auto messages = f.delegate->messages();
        ASSERT_EQ(f.delegate->names(), (std::vector<std::string>{"show", "hide"})) << https;
        EXPECT_FALSE(messages[0].onMain) << "show from the kit's thread";
        EXPECT_FALSE(messages[1].onMain) << "hide from the global queue";
        EXPECT_EQ(f.type(), "2");
        EXPECT_EQ(f.picture(), https ? "https://images.kit-two.test/u/photo.jpg?sz=200" : "")
            << "only an https picture is kept";
        const auto logins = f.manager->externalLogins();
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].provider, "google");
        EXPECT_FALSE(logins[0].onMainThread);
        EXPECT_EQ(f.manager->pairingSignins().size(), 1u);
        EXPECT_NE(KitTwo::SignIn::shared().currentUser(), nullptr) << "the kit stays signed in";
    }
}

// ---- alerts ---------------------------------------------------------------

TEST(SocialAlertsTest, TheAddressTakenAlertOffersTheFamilySignInOnlyToAScreenThatAnswersIt)
{
    struct Case {
        const char* name;
        bool answers;
        size_t button;
        bool signIn;
    } cases[] = {{"OK", true, 1, true}, {"no optional method", false, 1, false}, {"Cancel", true, 0, false}};
    for (const auto& c : cases) {
        SocialFixture f;
        const auto screen = std::make_shared<RecordingDelegate>(c.answers);
        f.kits->setDataDictionary(f.data, screen);
        f.kits->setErrorMessage(kAddressTakenPrefix + "a@b.c");
        f.kits->showErrorByErrorCode(-30914);
        f.driver.settle();
        const auto alert = f.onlyAlert();
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->title(), T("STRING_SIGN_IN_WITH_ORVO_ID"));
        EXPECT_EQ(alert->message(),
                  "[STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_ORVO_ID_WITH_THIS_EMAIL_ADDRESS_EMAILADDRESS \n a@b.c] \n\n " +
                      T("STRING_SIGN_IN_WITH_ORVO_ID_"));
        EXPECT_EQ(f.kits->errorMessageEmail(), "a@b.c");
        f.tapButton(c.button);
        if (c.signIn) {
            ASSERT_EQ(screen->names(), (std::vector<std::string>{"hide", "signIn"})) << c.name;
            fw::Dictionary expected = f.data;
            expected["accountemail"] = fw::Value("a@b.c");
            EXPECT_EQ(screen->messages()[1].data, expected);
        } else {
            EXPECT_EQ(screen->names(), std::vector<std::string>{"hide"}) << c.name;
        }
        EXPECT_TRUE(f.manager->logUploads().empty());
    }
}

TEST(SocialAlertsTest, ReportUploadsTheLogsWithTheCodeOffTheMainThreadAndCloseDoesNothing)
{
    for (const size_t button : {0u, 1u}) {
        SocialFixture f;
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserName(std::string("ann@example.com"));
        f.manager->setUserAccount(account);
        f.kits->showErrorByErrorCode(1000);
        f.driver.settle();
        EXPECT_EQ(f.title(), "[STRING_REPORT_ISSUE_TITLE Photos]");
        f.tapButton(button);
        if (button == 1) {
            f.driver.advance(1);
            EXPECT_TRUE(f.manager->logUploads().empty()) << "Close";
            continue;
        }
        ASSERT_TRUE(f.main.drainUntil([&] { return !f.manager->logUploads().empty(); }));
        account_testing::expectReportUpload(f.manager->logUploads()[0], "<1000>", "ann@example.com");
    }
}

// With the texts missing every title and button reads empty: only the
// alert itself tells the address-taken alert from a report alert.
TEST(SocialAlertsTest, ButtonsAreKnownByTheirAlertEvenWhenTextsAreMissing)
{
    SocialFixture f;
    f.writeStrings({});
    f.kits->showErrorByErrorCode(1000);
    f.driver.settle();
    f.tapButton(1); // Close of the report alert
    f.kits->setErrorMessage(kAddressTakenPrefix + "a@b.c");
    f.kits->showErrorByErrorCode(-30914);
    f.driver.settle();
    f.tapButton(0); // Cancel of the address-taken alert
    f.driver.advance(1);
    EXPECT_EQ(f.delegate->names(), (std::vector<std::string>{"hide", "hide"})) << "no family sign-in asked";
    EXPECT_TRUE(f.manager->logUploads().empty()) << "no logs sent";
}

TEST(SocialAlertsTest, AnAlertAskedForOffTheMainThreadComesLaterOnTheMainThread)
{
    SocialFixture f;
    std::thread([&] { f.kits->showErrorByErrorCode(-9601); }).join();
    EXPECT_TRUE(f.driver.visibleAlerts().empty()) << "returned before the alert exists";
    EXPECT_TRUE(f.delegate->messages().empty());
    f.driver.settle();
    EXPECT_EQ(f.title(), T("STRING_INCORRECT"));
    ASSERT_EQ(f.delegate->names(), std::vector<std::string>{"hide"});
    EXPECT_TRUE(f.delegate->messages()[0].onMain);
}

// ---- secrets --------------------------------------------------------------

TEST(SocialSecretsTest, NoTokenReachesTheLogTheAlertsOrTheAccountRecords)
{
    SocialFixture f;
    f.provider.IssueToken("tok-SECRET", "123");
    // Kit one signed in, kit two not linked, then refused by the service.
    f.manager->setExternalLoginResults({{0, kSignedIn},
                                        {-30452, {}},
                                        {-30914, {{"errormessage", fw::Value("refused")},
                                                  {"pairingtoken", fw::Value("pair-SECRET")}}}});
    ProviderScript::shared().approve("tok-SECRET");
    f.kits->loginKitOne(f.host);
    ASSERT_TRUE(f.heard(1));
    ASSERT_TRUE(f.main.drainUntil([&] { return !f.picture().empty(); }));
    for (int run = 0; run < 2; ++run) {
        const size_t before = f.delegate->messages().size();
        ProviderScript::shared().approve("tok-SECRET");
        f.kits->initKitTwo(f.data, f.host);
        ASSERT_TRUE(f.heard(before + 2));
    }
    std::string texts = client_log::textForTesting() + f.driver.windowTree();
    for (const char* record : {AccountKeychain::kAccountType, AccountKeychain::kProfileUrl,
                               AccountKeychain::kAccountFullName, AccountKeychain::kAccountEmail,
                               AccountKeychain::kAccountCountry}) {
        texts += AccountKeychain::read(record);
    }
    EXPECT_EQ(texts.find("pair-SECRET"), std::string::npos);
    EXPECT_EQ(client_log::textForTesting().find("SECRET"), std::string::npos);
    // Every keychain file but the kit's own token store (the kit keeps its
    // login across runs, as a provider's kit does).
    const std::string keychain = fw::security::Keychain_GetConfig().root;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(keychain)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto bytes = fw::readFile(entry.path().string(), 1u << 20).value_or(fw::Data()).bytes();
        if (bytes.find("kit-one.access-token") != std::string::npos) {
            continue;
        }
        ++files;
        EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 2u) << "the account records were written";
}

} // namespace
