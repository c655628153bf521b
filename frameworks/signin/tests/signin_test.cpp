#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "family_services.h"
#include "fw_dispatch_testing.h"
#include "fw_signin.h"
#include "fw_testing.h"
#include "fw_uidriver.h"
#include "fw_uikit_testing.h"
#include "signin_provider_services.h"
#include "vplhttp2.h"

namespace signin_test {
namespace {

using familysvc::SignInProviderServices;
using namespace fw::signin;

struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }
    const char* name_;
};

// The provider stand-in over TLS with its CA trusted, a window with a root
// screen, and every log line collected.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() : provider(server)
    {
        EXPECT_TRUE(server.Start());
        EXPECT_TRUE(server.authority().writeCaFile(root.file("ca.pem")));
        VPLHttp2_SetCaFile(root.file("ca.pem").c_str());
        ProviderScript::shared().resetForTesting();
        KitOne::AccessToken::resetForTesting();
        KitTwo::SignIn::shared().resetForTesting();
        window->setRootViewController(home);
        window->makeKeyAndVisible();
        main.drain();
    }
    ~SignInTest() override
    {
        main.drain();
        VPLHttp2_SetCaFile(nullptr);
        server.Stop();
        ProviderScript::shared().resetForTesting();
        KitOne::AccessToken::resetForTesting();
        KitTwo::SignIn::shared().resetForTesting();
    }

    void expectNoSecretLogged()
    {
        for (const std::string& line : console.lines()) {
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        }
        for (const auto& seen : provider.seen()) {
            EXPECT_EQ(seen.target.find("SECRET"), std::string::npos) << seen.target;
        }
    }

    fw::testing::ConsoleCapture console;
    fw::testing::MainLoop main;
    fw::testing::Screen screen;
    fw::testing::TempAppRoot root;
    familysvc::FamilyServices server;
    SignInProviderServices provider;
    std::shared_ptr<fw::ui::ViewController> home = std::make_shared<fw::ui::ViewController>();
    std::shared_ptr<fw::ui::Window> window = std::make_shared<fw::ui::Window>();
    fw::uidriver::UiDriver driver;
};

struct Login {
    int calls = 0;
    KitOne::LoginResult result;
    fw::ErrorPtr error;
    std::thread::id thread;
};

KitOne::LoginManager::Handler record(Login& login)
{
    return [&login](const KitOne::LoginResult& result, const fw::ErrorPtr& error) {
        login.calls++;
        login.result = result;
        login.error = error;
        login.thread = std::this_thread::get_id();
    };
}

TEST_F(SignInTest, KitOneLogsInOnItsScreenAndAsksTheProfileWithABearerToken)
{
    ScopedEnv base("ZAZ_KIT_ONE_BASE_URL", server.baseUrl());
    provider.IssueToken("tok-SECRET", "1001");
    ProviderScript::shared().setUserApproval("tok-SECRET");

    Login login;
    KitOne::LoginManager manager;
    manager.setLoginBehavior(KitOne::LoginBehavior::systemAccount);
    manager.logIn({"public_profile", "email"}, home, record(login));
    main.drain();
    EXPECT_EQ(login.calls, 0) << "waits for the user";
    auto approve = driver.find(nullptr, {.text = "Approve"});
    ASSERT_NE(approve, nullptr);
    ASSERT_TRUE(driver.tap(approve));
    driver.settle();
    EXPECT_FALSE(home->presentedViewController());
    ASSERT_EQ(login.calls, 1);
    EXPECT_EQ(login.thread, std::this_thread::get_id());
    ASSERT_NE(login.result.token, nullptr);
    EXPECT_EQ(login.result.token->tokenString(), "tok-SECRET");
    EXPECT_TRUE(login.result.token->hasGranted("email"));
    EXPECT_EQ(login.error, nullptr);

    // Kept across runs: a fresh process reads it back from the keychain.
    KitOne::AccessToken::resetForTesting();
    auto current = KitOne::AccessToken::current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->tokenString(), "tok-SECRET");
    EXPECT_EQ(current->describe().find("SECRET"), std::string::npos);

    fw::Dictionary answer;
    fw::ErrorPtr error;
    bool done = false;
    KitOne::ProfileRequest("/kit-one/me", {}, current->tokenString())
        .start([&](const fw::Dictionary& result, const fw::ErrorPtr& e) {
            answer = result;
            error = e;
            done = true;
        });
    ASSERT_TRUE(main.drainUntil([&] { return done; }));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(answer["id"].stringValue(), "1001");
    ASSERT_EQ(provider.seen().size(), 1u);
    EXPECT_EQ(provider.seen()[0].authorization, "Bearer tok-SECRET");
    EXPECT_EQ(provider.seen()[0].target, "/kit-one/me");

    manager.logOut();
    EXPECT_EQ(KitOne::AccessToken::current(), nullptr);
    KitOne::AccessToken::resetForTesting();
    EXPECT_EQ(KitOne::AccessToken::current(), nullptr);
    expectNoSecretLogged();
}

TEST_F(SignInTest, KitOneCancelsFailuresAndRefusals)
{
    Login cancelled;
    ProviderScript::shared().cancel();
    KitOne::LoginManager().logIn({"public_profile"}, home, record(cancelled));
    EXPECT_EQ(cancelled.calls, 0) << "from the main queue";
    main.drain();
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_TRUE(cancelled.result.isCancelled);
    EXPECT_EQ(cancelled.result.token, nullptr);

    Login failed;
    ProviderScript::shared().fail(KitOne::kLoginErrorDomain, KitOne::kLoginUserMismatch);
    KitOne::LoginManager().logIn({"public_profile"}, home, record(failed));
    main.drain();
    ASSERT_NE(failed.error, nullptr);
    EXPECT_EQ(failed.error->domain(), KitOne::kLoginErrorDomain);
    EXPECT_EQ(failed.error->code(), 304);
    for (const char* key : {KitOne::kErrorLocalizedTitleKey, KitOne::kErrorLocalizedDescriptionKey,
                            KitOne::kErrorDeveloperMessageKey}) {
        EXPECT_TRUE(failed.error->userInfo().count(key)) << key;
    }

    // Profile requests that go wrong: each an error of the core domain.
    provider.IssueToken("tok-SECRET", "1001");
    const std::string https = server.baseUrl();
    const std::string http = "http" + https.substr(5);
    struct Case {
        const char* name;
        std::string base;
        std::optional<SignInProviderServices::Failure> failure;
        std::string token;
        int64_t code;
        size_t requests; // reaching the provider
    } cases[] = {
        {"plain http base refused", http, std::nullopt, "tok-SECRET", KitOne::kCoreInvalidArgument, 0},
        {"wrong token", https, std::nullopt, "tok-OTHER-SECRET", KitOne::kCoreGraphRequestGraphAPI, 1},
        {"server error", https, SignInProviderServices::Failure::serverError, "tok-SECRET",
         KitOne::kCoreGraphRequestGraphAPI, 1},
        {"body cut short", https, SignInProviderServices::Failure::cutBody, "tok-SECRET", KitOne::kCoreNetwork, 1},
    };
    for (const Case& c : cases) {
        ScopedEnv base("ZAZ_KIT_ONE_BASE_URL", c.base);
        if (c.failure) {
            provider.ScriptFailure(SignInProviderServices::kKitOneMe, *c.failure);
        }
        const size_t before = provider.seen().size();
        fw::ErrorPtr error;
        bool done = false;
        KitOne::ProfileRequest("/kit-one/me", {{"fields", fw::Value("id")}}, c.token)
            .start([&](const fw::Dictionary&, const fw::ErrorPtr& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(main.drainUntil([&] { return done; })) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), KitOne::kCoreErrorDomain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(provider.seen().size() - before, c.requests) << c.name;
        EXPECT_EQ(error->userInfo().count(KitOne::kErrorDeveloperMessageKey), 1u) << c.name;
    }
    expectNoSecretLogged();
}

TEST(SignInURLTest, KitsAnswerOnlyTheirSchemes)
{
    struct Case {
        const char* url;
        bool kitOne;
        bool kitTwo;
    } cases[] = {
        {"kitone://authorize#access_token=x", true, false},
        {"kittwo://oauth2callback?code=x", false, true},
        {"https://example.test/", false, false},
        {"orvo://open", false, false},
    };
    for (const Case& c : cases) {
        auto url = fw::URL::fromString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(KitOne::handleOpenURL(*url, "com.example.app", fw::Value()), c.kitOne) << c.url;
        EXPECT_EQ(KitTwo::SignIn::shared().handleURL(*url, "com.example.app", fw::Value()), c.kitTwo) << c.url;
    }
    EXPECT_EQ(KitOne::sdkVersion(), "4.11.0");
}

class KitTwoDelegate : public KitTwo::SignInDelegate, public KitTwo::SignInUIDelegate {
public:
    explicit KitTwoDelegate(std::shared_ptr<fw::ui::ViewController> presenter) : presenter_(std::move(presenter)) {}
    void didSignIn(const std::shared_ptr<KitTwo::User>& user, const fw::ErrorPtr& error) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        users.push_back(user);
        codes.push_back(error ? error->code() : 0);
        threads.push_back(std::this_thread::get_id());
    }
    void presentSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc) override
    {
        presented++;
        presenter_->presentViewController(vc, true, nullptr);
    }
    void dismissSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc) override
    {
        dismissed++;
        vc->dismissViewController(true, nullptr);
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size();
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<KitTwo::User>> users;
    std::vector<int64_t> codes;
    std::vector<std::thread::id> threads;
    int presented = 0;
    int dismissed = 0;

private:
    std::shared_ptr<fw::ui::ViewController> presenter_;
};

TEST_F(SignInTest, KitTwoDeliversOnTheChosenQueue)
{
    ScopedEnv base("ZAZ_KIT_TWO_BASE_URL", server.baseUrl());
    provider.IssueToken("tok2-SECRET", "2002");
    provider.SetPicture("https://images.kit-two.test/u/2002/photo.jpg");
    fw::testing::SerialExecutor callbacks({"kit-two-callbacks"});
    KitTwo::SignIn& kit = KitTwo::SignIn::shared();
    auto delegate = std::make_shared<KitTwoDelegate>(home);
    kit.setDelegate(delegate);
    kit.setUIDelegate(delegate);
    kit.setCallbackQueue(fw::dispatch::createSerial("kit-two-callbacks"));
    kit.clientID = "client-id";
    kit.scopes = {"https://kit-two.test/auth/plus.login"};

    ProviderScript::shared().approve("tok2-SECRET");
    kit.signIn();
    ASSERT_TRUE(main.drainUntil([&] { return callbacks.pending() > 0; }));
    EXPECT_EQ(delegate->calls(), 0u) << "only on the chosen queue";
    callbacks.runAll();
    ASSERT_EQ(delegate->calls(), 1u);
    EXPECT_EQ(delegate->codes[0], 0);
    ASSERT_NE(delegate->users[0], nullptr);
    EXPECT_EQ(delegate->users[0]->authentication()->accessToken(), "tok2-SECRET");
    auto user = kit.currentUser();
    ASSERT_NE(user, nullptr);
    auto image = user->profile()->imageURL(200);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->absoluteString(), "https://images.kit-two.test/u/2002/photo.jpg?sz=200");
    EXPECT_EQ(provider.seen().back().authorization, "Bearer tok2-SECRET");

    // Cancelled by the script; then a sign-in waiting on the screen, a second
    // one refused meanwhile, and the user's cancel.
    ProviderScript::shared().cancel();
    kit.signIn();
    kit.signIn();
    EXPECT_EQ(delegate->presented, 1);
    kit.signIn();
    EXPECT_EQ(delegate->presented, 1) << "the waiting sign-in keeps its screen";
    main.drain();
    auto cancel = driver.find(nullptr, {.text = "Cancel"});
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(driver.tap(cancel));
    driver.settle();
    EXPECT_EQ(delegate->dismissed, 1);
    EXPECT_FALSE(home->presentedViewController());
    callbacks.runAll();
    EXPECT_EQ(delegate->codes, (std::vector<int64_t>{0, KitTwo::kErrorCancelled, KitTwo::kErrorSignInInProgress,
                                                     KitTwo::kErrorCancelled}));
    kit.signOut();
    EXPECT_EQ(kit.currentUser(), nullptr);
    expectNoSecretLogged();
}

TEST(SignInProfileTest, PicturesAreHandedOutOnlyOverHttps)
{
    struct Case {
        std::optional<std::string> picture;
        std::optional<std::string> url;
    } cases[] = {
        {"https://img.test/p.jpg", "https://img.test/p.jpg?sz=200"},
        {"https://img.test/p?v=1", "https://img.test/p?v=1&sz=200"},
        {"http://img.test/p.jpg", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        KitTwo::Profile profile("", c.picture);
        auto url = profile.imageURL(200);
        EXPECT_EQ(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, c.url)
            << c.picture.value_or("(none)");
    }
}

} // namespace
} // namespace signin_test
