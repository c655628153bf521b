/*
 * Drives the client facade's account calls against a scripted engine, service and mediator, and
 * checks both the error code that comes back and what was sent on. An empty error means success; a
 * refusal is often paired with a count of zero on the engine call it must prevent. Tests either
 * launch with nobody signed in or go through startSignedIn, which has to queue the engine's system
 * state before the launch asks for it. The sign-out suite installs its own social manager, which
 * samples the engine count, the keychain and the profile file at the moment a kit is signed out.
 * The last test uses no facade and looks for the top view controller in a hand-built window.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facade_fixture.h"
#include "fw_json.h"
#include "fw_security.h"
#include "fw_ui_controller.h"
#include "recording_mediator.h"
#include "yub_account_screens.h"
#include "yub_keychain.h"

namespace account_test {
namespace {

class AccountTest : public facade_test::FacadeTest {
protected:
    // The recording manager goes in after the base fixture is ready. It is installed through a
    // static call, so it would outlast this test object if TearDown did not clear it.
    void SetUp() override
    {
        FacadeTest::SetUp();
        YUBSocialSignInManager::install(social_);
    }
    // The base fixture is torn down first, while a manager is still installed. The install of
    // nullptr then drops whichever manager is there, including the one LogoutTest puts in place of
    // social_.
    void TearDown() override
    {
        FacadeTest::TearDown();
        YUBSocialSignInManager::install(nullptr);
    }
    // Started under the partner id, with user 42 signed in.
    void startSignedIn(const std::string& partner)
    {
        // One player with user id 42 is what makes isLoggedIn true after the launch. The profile
        // test later finds the same number in its request as "userId=42".
        ccd::GetSystemStateOutput state;
        state.mutable_players()->add_player()->set_user_id(42);
        // A script call queues one answer, so the same state is queued 32 times to cover repeated
        // questions during the launch and the rest of the test.
        for (int i = 0; i < 32; ++i) {
            ccdi_->script("CCDIGetSystemState", 0, state);
        }
        fw::ErrorPtr error;
        // A failed ASSERT returns from this helper alone. The calling test carries on, so its
        // later failures may only be the result of this one.
        ASSERT_TRUE(launch("0000000604000002", partner, delegate_, &error));
        // Work the launch has queued must run before the two state checks below can hold.
        executor_->runAll();
        ASSERT_TRUE(facade()->isStarted());
        ASSERT_TRUE(facade()->isLoggedIn());
    }
    // Two results travel separately: `code` is the engine call's own result, `status` is the HTTP
    // status inside its output. A request the engine carried but the service failed is therefore
    // (0, 500), while a failed engine call is a negative code.
    void scriptProfile(int32_t code, int32_t status, const std::string& body)
    {
        ccd::InfraHttpRequestOutput output;
        output.set_response_code(status);
        output.set_response_data(body);
        ccdi_->script("CCDIInfraHttpRequest", code, output);
    }

    // Held here as well as by the installed manager, so a test can read the recorded calls after
    // using the facade.
    std::shared_ptr<RecordingSocialSignInManager> social_ = std::make_shared<RecordingSocialSignInManager>();
};

// Before the launch there is neither a start nor a user, and logout answers -50003. After the
// launch the same call answers -50005, so the check for a start comes before the check for a user.
TEST_F(AccountTest, GuardsDecideInOrder)
{
    EXPECT_EQ(facade()->loginWithName(std::string("ann"), std::string("pw"), true)->code(), -50003);
    fw::ErrorPtr error;
    // This call hands its error out through the parameter, so the empty result and the code are
    // checked separately.
    EXPECT_FALSE(facade()->getUserProfileWithError(&error));
    EXPECT_EQ(error->code(), -50003);
    EXPECT_EQ(facade()->logout()->code(), -50003);

    fw::ErrorPtr launchError;
    ASSERT_TRUE(launch("0000000604000002", "partner", delegate_, &launchError));
    executor_->runAll();
    EXPECT_EQ(facade()->changePassword(std::string("a"), std::string("b"))->code(), -50005);
    EXPECT_EQ(facade()->logout()->code(), -50005);
    // The refusal has to come from the facade itself: the engine has not been asked to sign anyone
    // out.
    EXPECT_EQ(ccdi_->count("CCDILogout"), 0u);
    // With the client started and nobody signed in, the remaining obstacle is the missing
    // password. It is refused with -50009 before the engine sees a login.
    EXPECT_EQ(facade()->loginWithName(std::string("ann"), std::nullopt, true)->code(), -50009);
    EXPECT_EQ(ccdi_->count("CCDILogin"), 0u);
}

TEST_F(AccountTest, CreateAccountReachesTheEngineOnlyWhenSignedOut)
{
    // The same arguments are used in three states, so the different answers come from the state
    // and the scripted code: -50003 before the launch, no error for engine code 0, and -14100
    // passed through unchanged.
    const auto create = [this] { return facade()->createAccountWithFirstName("Ann", "Lee", "ann@example.com", "pw",
                                                                             "TW", "zh"); };
    EXPECT_EQ(create()->code(), -50003);

    fw::ErrorPtr launchError;
    ASSERT_TRUE(launch("0000000604000002", "partner", delegate_, &launchError));
    executor_->runAll();
    ccdi_->script("CCDICreateUserAndAccount", 0, ccd::CreateUserAndAccountOutput());
    EXPECT_FALSE(create());
    ccdi_->script("CCDICreateUserAndAccount", -14100, ccd::CreateUserAndAccountOutput());
    EXPECT_EQ(create()->code(), -14100);
    const auto sent = ccdi_->inputs<ccd::CreateUserAndAccountInput>("CCDICreateUserAndAccount");
    // Three calls were made but two inputs are expected. The one before the launch stopped at the
    // facade, while the one the engine rejected still counts as sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].username(), "ann@example.com");
    EXPECT_EQ(sent[0].first_name(), "Ann");
    // The namespace is the partner id given at the launch; the create call has no argument for it.
    EXPECT_EQ(sent[0].partner_namespace(), "partner");
}

// A signed-in user turns the call that succeeded above into -50006, and the count of zero shows
// that the engine was not asked.
TEST_F(AccountTest, CreateAccountIsRefusedWhileSignedIn)
{
    startSignedIn("partner");
    EXPECT_EQ(facade()->createAccountWithFirstName("Ann", "Lee", "ann@example.com", "pw", "TW", "zh")->code(), -50006);
    EXPECT_EQ(ccdi_->count("CCDICreateUserAndAccount"), 0u);
}

// A sign-in through the manager: the account type is set only on success,
// the log names the service's message and never the password, which stays
// in the manager's memory only.
TEST_F(AccountTest, LoginSetsTheAccountTypeOnlyOnSuccessAndLogsNoPassword)
{
    fw::ErrorPtr launchError;
    ASSERT_TRUE(launch("0000000604000002", "partner", delegate_, &launchError));
    executor_->runAll();
    const auto reply = [](int status, std::string body) {
        familysvc::Reply r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = "application/json";
        return r;
    };
    // The sign-in is answered by the service here, not by an engine script. Status 400 with an
    // error body is the refusal.
    service_.Script("POST", "/self/v1/apps", reply(400, R"({"errCode": 32262, "errStr": "Too many devices"})"));
    const auto refused = facade()->loginWithName(std::string("ann"), std::string("pw-SECRET-1"), true);
    ASSERT_TRUE(refused);
    // The service's errCode comes back negated: 32262 in the body becomes -32262 in the error.
    EXPECT_EQ(refused->code(), -32262);
    EXPECT_TRUE(social_->calls().empty());
    EXPECT_NE(client_log::textForTesting().find("errorMessage = Too many devices"), std::string::npos);

    service_.Script("POST", "/self/v1/apps", reply(200, R"({"userId": 42})"));
    EXPECT_FALSE(facade()->loginWithName(std::string("ann"), std::string("pw-SECRET-2"), true));
    // A single entry after two sign-ins: the refused one set no account type, and the accepted one
    // set it once.
    EXPECT_EQ(social_->calls(), (std::vector<std::string>{"setAccountType 0"}));
    // The two passwords differ in their last digit, so this shows that the one kept in memory
    // belongs to the accepted call.
    EXPECT_EQ(VQCCDManager::sharedCCDManager()->userAccount()->password(), "pw-SECRET-2");
    // Both passwords contain the same marker, so one search covers the refused and the accepted
    // sign-in.
    EXPECT_EQ(client_log::textForTesting().find("SECRET"), std::string::npos);
    // The settings file is read from disk, which also catches a password that was stored without
    // being logged.
    EXPECT_EQ(zaz::test::ReadFile(fw::UserDefaults::standardUserDefaults()->path()).find("SECRET"),
              std::string::npos);
}

// The user is signed in, so the sign-in guard passes and the partner id alone decides. Under
// "orvo" the answer is -50012, whereas the next test gets past this point under "partner".
TEST_F(AccountTest, ChangePasswordIsRefusedUnderTheMakersPartnerIdBeforeAnythingIsSent)
{
    startSignedIn("orvo");
    EXPECT_EQ(facade()->changePassword(std::string("old"), std::string("new"))->code(), -50012);
    // The facade must refuse before calling the account service, so the recorder has no update
    // call.
    EXPECT_EQ(vql_->log.count("updateUserAttributeFieldsWithEmail"), 0u);
    EXPECT_EQ(facade()->loginWithName(std::string("ann"), std::string("pw"), true)->code(), -50006);
}

TEST_F(AccountTest, ChangePasswordAnswers)
{
    startSignedIn("partner");
    // The service answers with an error object even when it succeeds. Code 200 has to be read as
    // success and turned into an empty error.
    vql_->errorAnswer = fw::Error::make(kYubErrorDomain, 200);
    EXPECT_FALSE(facade()->changePassword(std::string("old"), std::string("new")));
    // Other codes are not handed on as they are: 500 reaches the caller as the general -50000.
    vql_->errorAnswer = fw::Error::make(kYubErrorDomain, 500);
    const auto error = facade()->changePassword(std::string("old"), std::string("new"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50000);
    const auto calls = vql_->log.calls();
    // Both changes reached the service, the failed one included, so two calls are recorded.
    ASSERT_EQ(calls.size(), 2u);
    // Four of the five fields are passed as absent, so a password change leaves the others alone.
    // The recorder writes a marker in place of the password's text.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"<none>", "<none>", "<none>", "<none>", "<password>"}));
}

TEST_F(AccountTest, ProfileFromTheInfrastructureService)
{
    startSignedIn("partner");
    // lastName is a number on purpose. A field of the wrong type becomes an absent value, while
    // the other two fields and the profile as a whole are still delivered.
    scriptProfile(0, 200, R"({"firstName": "Ann", "lastName": 7, "userEmail": "ann@example.com"})");
    fw::ErrorPtr error;
    const auto profile = facade()->getUserProfileWithError(&error);
    ASSERT_TRUE(profile);
    EXPECT_FALSE(error);
    EXPECT_EQ(profile->firstName(), "Ann");
    EXPECT_EQ(profile->lastName(), std::nullopt);
    EXPECT_EQ(profile->userEmail(), "ann@example.com");
    // back() takes the latest request, so requests sent earlier do not disturb the check.
    const auto sent = ccdi_->inputs<ccd::InfraHttpRequestInput>("CCDIInfraHttpRequest").back();
    EXPECT_EQ(sent.path(), "json/getuserprofile");
    EXPECT_EQ(sent.post_data(), "userId=42");

    // In the first row the engine succeeds and HTTP status 500 becomes the error code. In the
    // second the engine fails, and its -14120 wins over the status. A null text means that the
    // description is not compared.
    const struct {
        int32_t code;
        int32_t status;
        int64_t error;
        const char* text;
    } failures[] = {{0, 500, 500, "Unknown error."}, {-14120, 0, -14120, nullptr}};
    for (const auto& c : failures) {
        scriptProfile(c.code, c.status, "{}");
        // Cleared for each row, because an error left from the row before would satisfy the
        // ASSERT_TRUE below.
        error = nullptr;
        EXPECT_FALSE(facade()->getUserProfileWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.error);
        if (c.text != nullptr) {
            EXPECT_EQ(error->localizedDescription(), c.text);
        }
    }
}

TEST_F(AccountTest, ResetPasswordAddressCarriesEscapedJson)
{
    ClientSettings::setForTesting(kResetPasswordHostLabel.key, fw::Value("account"));
    scriptInfraDomain("https://www.x.y/");
    fw::ErrorPtr error;
    ASSERT_TRUE(launch("0000000604000002", std::string("par\"tner"), delegate_, &error));
    executor_->runAll();

    // A user name is sent only if it looks like an e-mail address; otherwise the field is empty.
    // The third name has an @ and a dot, but pasted unescaped into the JSON it would close the
    // string and add a key "x", so an @ alone must not be enough.
    const struct {
        const char* user;
        const char* sent;
    } cases[] = {{"ann@example.com", "ann@example.com"}, {"ann", ""}, {"\"},\"x\":\"@a.bc", ""}};
    for (const auto& c : cases) {
        scriptInfraDomain("https://www.x.y/");
        const std::string url = facade()->getResetPasswordUrlWithLocale(std::string("en"), std::string(c.user));
        const std::string prefix = "https://account.x.y/resetPassword/welcome/#/";
        ASSERT_EQ(url.substr(0, prefix.size()), prefix) << url;
        // Everything after the prefix is Base64 of a JSON object. Parsing it shows that the quote
        // in the partner id was escaped, since a bare quote would break the object.
        const auto decoded = fw::Data::fromBase64(url.substr(prefix.size()));
        ASSERT_TRUE(decoded);
        const auto json = fw::JSON::parse(decoded->bytes());
        ASSERT_TRUE(json) << decoded->bytes();
        EXPECT_EQ(json->find("partnerId")->stringValue(), "par\"tner");
        EXPECT_EQ(json->find("username")->stringValue(), c.sent);
        EXPECT_TRUE(json->find("locale"));
        // Position 1 is directly after the opening brace, so partnerId has to be the first key,
        // with no space before it.
        EXPECT_EQ(decoded->bytes().find("\"partnerId\""), 1u);
    }
}

TEST_F(AccountTest, PresentationsOpenTheirScreenThroughANewMediator)
{
    RecordingMediators mediators;
    const auto root = std::make_shared<fw::ui::ViewController>();
    // Nothing has been launched yet. These presentations work without a start, but a missing root
    // controller is refused with -50009 and leaves no request behind.
    EXPECT_EQ(facade()->presentLoginOnViewController(nullptr, true)->code(), -50009);

    // Three titles meet two descriptions here, and the button image and the colour are absent. The
    // checks on the welcome data below depend on both.
    EXPECT_FALSE(facade()->presentWelcomeOnViewController(root, fw::ui::Image::withPath("icon.png"), std::nullopt,
                                                          {"a", "b", "c"}, {"x", "y"}, std::nullopt,
                                                          std::string("client"), false));
    // Kept for comparison: the next presentation must not go through the mediator of this one.
    const auto first = facade()->mediator();
    EXPECT_FALSE(facade()->presentCreateAccountOnViewController(root, fw::ui::Image::withPath("bg.png"), std::nullopt,
                                                                true));
    EXPECT_NE(facade()->mediator(), first);

    const auto requests = mediators.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].root, root);
    EXPECT_EQ(requests[0].tag, 5);
    EXPECT_FALSE(requests[0].animated);
    EXPECT_FALSE(requests[0].withCompletion);
    const auto& welcome = requests[0].data;
    EXPECT_EQ(welcome.at("isFixedBackground").stringValue(), "0");
    EXPECT_EQ(welcome.at("clientID").stringValue(), "client");
    // Absent arguments must leave their keys out of the dictionary altogether. The sum is zero
    // only if none of the three keys is there.
    EXPECT_EQ(welcome.count("loginButtonImage") + welcome.count("backgroundImages") + welcome.count("textColor"), 0u);
    const fw::Array* pages = welcome.at("bannerItemArray").asArray();
    ASSERT_TRUE(pages);
    std::vector<std::string> described;
    // Each page is flattened to "type:title:description", with "-" for an absent text and ":icon"
    // if it has an image.
    for (const auto& page : *pages) {
        const auto item = page.asObject<YUBBannerItem>();
        ASSERT_TRUE(item);
        described.push_back(std::to_string(item->itemType()) + ":" + item->title().value_or("-") + ":" +
                            item->contentDescription().value_or("-") + (item->iconImage() ? ":icon" : ""));
    }
    // The icon becomes a page of its own at the front. Titles and descriptions are then paired by
    // index, so "c", the third title, has no description and ends in "-".
    EXPECT_EQ(described, (std::vector<std::string>{"0:-:-:icon", "1:a:x", "1:b:y", "1:c:-"}));
    EXPECT_EQ(requests[1].tag, 1);
    EXPECT_TRUE(requests[1].animated);
    ASSERT_TRUE(requests[1].data.count("backgroundImage"));
    EXPECT_EQ(requests[1].data.at("backgroundImage").asObject<fw::ui::Image>()->path, "bg.png");
    EXPECT_EQ(requests[1].data.count("textColor"), 0u);

    startSignedIn("partner");
    // With a user signed in, the sign-up screen is refused and the request count stays at two.
    EXPECT_EQ(facade()->presentSignupViewControllerOnViewController(root, true)->code(), -50006);
    EXPECT_EQ(mediators.requests().size(), 2u);
}

TEST_F(AccountTest, PushedScreensNeedASignedInUser)
{
    const auto navigation =
        fw::ui::NavigationController::initWithRootViewController(std::make_shared<fw::ui::ViewController>());
    EXPECT_EQ(facade()->pushAccountViewControllerOnNavigationController(navigation, false)->code(), -50003);
    // Still not launched, yet the answer is -50009 and not -50003: the tool screen asks for a
    // navigation controller but not for a start or a user.
    EXPECT_EQ(facade()->pushToolViewControllerOnNavigationController(nullptr, false)->code(), -50009);
    // The tool is pushed in developer builds only; -50007 elsewhere.
    const auto tool = facade()->pushToolViewControllerOnNavigationController(navigation, false);
    // A push shows in the stack only after the main loop has run, so the loop is drained before
    // the stack is read.
    mainLoop_.drain();
#ifdef ZAZ_DEVELOPER_TOOLS
    EXPECT_FALSE(tool);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    // Takes the tool off again, so that both build kinds go on with the root alone and the count
    // of three below holds for either.
    navigation->popViewController(false);
    mainLoop_.drain();
#else
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->code(), -50007);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
#endif
    startSignedIn("partner");
    EXPECT_EQ(facade()->pushHelpViewControllerOnNavigationController(nullptr, false)->code(), -50009);
    EXPECT_FALSE(facade()->pushAccountViewControllerOnNavigationController(navigation, false));
    EXPECT_FALSE(facade()->pushFeedbackViewControllerOnNavigationController(navigation, false));
    mainLoop_.drain();
    const auto stack = navigation->viewControllers();
    ASSERT_EQ(stack.size(), 3u);
    // Index 0 is the root. The account screen on the stack must be the very object the facade
    // hands out, not another of the same type.
    EXPECT_EQ(stack[1], facade()->accountVC());
    EXPECT_TRUE(std::dynamic_pointer_cast<YUBFeedbackViewController>(stack[2]));
}

// What the account left on this device, as each kit sign-out finds it.
class TraceCheckingSocialSignIn final : public YUBSocialSignInManager {
public:
    // The callback is run at each sign-out and reads the live state, so the recorded text shows
    // what was left at that moment.
    explicit TraceCheckingSocialSignIn(std::function<std::string()> traces) : traces_(std::move(traces)) {}
    void signOutKitOne() override { calls.push_back("kit one: " + traces_()); }
    void signOutKitTwo() override { calls.push_back("kit two: " + traces_()); }
    // The remaining overrides satisfy the interface and record nothing, so `calls` holds kit
    // sign-outs alone, in order.
    bool handleKitOneURL(const fw::URL&, const std::string&, const fw::Value&) override { return false; }
    bool handleKitTwoURL(const std::shared_ptr<fw::ui::Application>&, const fw::URL&, const std::string&,
                         const fw::Value&) override
    {
        return false;
    }
    void setAccountType(const std::optional<std::string>&) override {}
    std::string kitVersions() override { return {}; }
    void setDataDictionary(const fw::Dictionary&, std::weak_ptr<YUBSocialSignInDelegate>) override {}
    void loginKitOne(const std::shared_ptr<fw::ui::ViewController>&) override {}
    void initKitTwo(const fw::Dictionary&, const std::shared_ptr<fw::ui::ViewController>&) override {}

    std::vector<std::string> calls;

private:
    // The callback given by the test captures the fixture, so this manager must not be called once
    // the fixture is gone. AccountTest's TearDown uninstalls it in time.
    std::function<std::string()> traces_;
};

// One row of the sign-out suite: the engine's scripted answer, the code the caller should see, and
// whether the local traces go. The two codes differ where an engine error counts as success.
struct LogoutCase {
    const char* name;
    int32_t engineCode;
    int64_t errorCode; // 0: no error
    bool cleansUp;
};

class LogoutTest : public AccountTest, public ::testing::WithParamInterface<LogoutCase> {
protected:
    // Items are written and looked up in this same access group. With different groups, stored()
    // would miss an item that is still there.
    static std::string group() { return fw::security::Keychain_GetConfig().bundleSeedId + ".sharePreference"; }
    // Looks the item up by its identifier and group. Any status other than success counts as not
    // stored.
    static bool stored(const char* identifier)
    {
        fw::security::Query query;
        query.accessGroup = group();
        query.generic = identifier;
        fw::security::GenericPassword item;
        return fw::security::Keychain_CopyMatching(query, &item) == fw::security::errSecSuccess;
    }
    static std::string profileImage() { return VQFilePathManager::getYubDirectory() + "/profileImage.jpg"; }
    // Signed-out engine calls made, account items kept, profile file kept.
    std::string traces() const
    {
        std::string text = std::to_string(ccdi_->count("CCDILogout")) + " sign-out,";
        for (const char* identifier : kAccountItems) {
            text += stored(identifier) ? " 1" : " 0";
        }
        return text + (std::filesystem::exists(profileImage()) ? ", file" : ", no file");
    }

    // The order here is the order of the digits in traces().
    static constexpr const char* kAccountItems[] = {"userAccountFullName", "userAccountEmail", "userAccountCountry",
                                                    "userProfileUrl"};
};

// Puts all traces in place, signs out with the row's engine code, and compares the state during
// and after the call.
TEST_P(LogoutTest, SignsOutThenRemovesTheAccountsTracesOnlyWhenTheEngineAgreed)
{
    const LogoutCase& c = GetParam();
    auto social = std::make_shared<TraceCheckingSocialSignIn>([this] { return traces(); });
    // Replaces the recorder from SetUp before the launch, so the whole signed-in session uses the
    // checking manager.
    YUBSocialSignInManager::install(social);
    startSignedIn("partner");
    // Values differ: the keychain keeps one item per account value.
    for (const char* identifier : kAccountItems) {
        YUBKeychainItemWrapper(identifier, group()).setObject(fw::Value(std::string("Ann ") + identifier),
                                                              kSecAttrAccount);
    }
    // Another item of the group, not the account's own.
    YUBKeychainItemWrapper("userAccountType", group()).setObject(fw::Value("0"), kSecAttrAccount);
    ASSERT_TRUE(zaz::test::WriteFile(profileImage(), "jpeg"));
    // The starting state is asserted too: if an item had not been written, finding it gone
    // afterwards would prove nothing.
    ASSERT_EQ(traces(), "0 sign-out, 1 1 1 1, file");
    ccdi_->script("CCDILogout", c.engineCode);

    const auto error = facade()->logout();

    // An empty error is mapped to 0, so accepted and refused rows share one comparison.
    EXPECT_EQ(error ? error->code() : 0, c.errorCode);
    EXPECT_EQ(ccdi_->count("CCDILogout"), 1u);
    // Both kit entries must already say "1 sign-out": the engine is asked first, and the kits
    // follow only once it has agreed.
    if (c.cleansUp) {
        // The kits go first, while the keychain and the file are untouched.
        EXPECT_EQ(social->calls, (std::vector<std::string>{"kit one: 1 sign-out, 1 1 1 1, file",
                                                           "kit two: 1 sign-out, 1 1 1 1, file"}));
        EXPECT_EQ(traces(), "1 sign-out, 0 0 0 0, no file");
    } else {
        // After a refusal the user is still signed in, so neither the kits nor the stored items
        // may be touched.
        EXPECT_TRUE(social->calls.empty());
        EXPECT_EQ(traces(), "1 sign-out, 1 1 1 1, file");
    }
    // Holds for every row: the clean-up removes the four named items, not the whole group.
    EXPECT_TRUE(stored("userAccountType"));
}

// -14118 is an engine error, but the user is already signed out, so the caller sees success and
// the clean-up still runs. -14120 is handed back unchanged and nothing is removed.
INSTANTIATE_TEST_SUITE_P(Codes, LogoutTest,
                         ::testing::Values(LogoutCase{"Accepted", 0, 0, true},
                                           LogoutCase{"AlreadySignedOut", -14118, 0, true},
                                           LogoutCase{"Refused", -14120, -14120, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The search goes from the key window's root through the selected tab to the top of its navigation
// stack, and then to whatever that controller presents.
TEST(TopViewControllerTest, WalksTabsNavigationAndPresentations)
{
    fw::testing::Screen screen;
    fw::testing::MainLoop mainLoop;
    const auto inner = std::make_shared<fw::ui::ViewController>();
    const auto pushed = std::make_shared<fw::ui::ViewController>();
    const auto navigation = fw::ui::NavigationController::initWithRootViewController(inner);
    navigation->pushViewController(pushed, false);
    const auto tabs = std::make_shared<fw::ui::TabBarController>();
    // The first tab holds an unrelated controller, so the expected result is reached only if the
    // search follows the selected index.
    tabs->setViewControllers({std::make_shared<fw::ui::ViewController>(), navigation});
    tabs->setSelectedIndex(1);
    const auto window = std::make_shared<fw::ui::Window>();
    window->setRootViewController(tabs);
    fw::ui::Application::sharedApplication()->setKeyWindow(window);
    mainLoop.drain();
    EXPECT_EQ(YUBClientManager::topViewController(), pushed);

    const auto presented = std::make_shared<fw::ui::ViewController>();
    pushed->presentViewController(presented, false, nullptr);
    mainLoop.drain();
    // The same window now gives a different answer, because a presented controller takes
    // precedence over the one presenting it.
    EXPECT_EQ(YUBClientManager::topViewController(), presented);
    // Without a key window there is no top controller. This also takes the local window off the
    // shared application before the test ends.
    fw::ui::Application::sharedApplication()->setKeyWindow(nullptr);
    EXPECT_FALSE(YUBClientManager::topViewController());
}

} // namespace
} // namespace account_test
