// The social sign-in kits "kit one" and "kit two". The provider is a
// stand-in: an interactive sign-in is answered by the ProviderScript a test
// or the driver set, else by the kit's own sign-in screen ("Approve",
// "Cancel"), which a test or a script taps like a user. Profile calls go
// over https with the server verified, the token only in a bearer header.
// Tokens never appear in a log line, a description, an error or a URL.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw_dispatch.h"
#include "fw_error.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"
#include "fw_url.h"
#include "fw_value.h"

namespace fw::signin {

// What the provider answers to the next interactive sign-in of either kit.
class ProviderScript {
public:
    enum class Kind { approve, cancel, fail, waitForUser };
    struct Answer {
        Kind kind = Kind::waitForUser;
        std::string token; // approve
        std::vector<std::string> granted;
        std::vector<std::string> declined;
        std::string domain; // fail
        int64_t code = 0;
        Dictionary userInfo;
    };

    static ProviderScript& shared();
    void resetForTesting();

    // Answers, used in order, one per sign-in; with none left the kit's
    // sign-in screen waits for the user.
    void approve(const std::string& token, std::vector<std::string> granted = {},
                 std::vector<std::string> declined = {});
    void cancel();
    void fail(const std::string& domain, int64_t code, Dictionary userInfo = {});
    void waitForUser();
    // What a tap on "Approve" of the sign-in screen grants (a random token
    // when none was set).
    void setUserApproval(const std::string& token, std::vector<std::string> granted = {},
                         std::vector<std::string> declined = {});

    // The next answer (waitForUser when none is left).
    Answer take();
    // The answer of a user who tapped "Approve".
    Answer userApproval() const;

private:
    ProviderScript() = default;
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::optional<Answer> userApproval_;
};

// The kits' own sign-in screen: a title and the buttons "Approve" and
// "Cancel". A tap answers once. While it is presented it covers the screen
// in a window of its own above the application's, where a user (or the
// driver) finds it.
class SignInScreen : public ui::ViewController {
public:
    static constexpr double kWindowLevel = 1500;
    using Answered = std::function<void(bool approved)>;
    explicit SignInScreen(std::string title) : title_(std::move(title)) {}
    void setAnswered(Answered answered) { answered_ = std::move(answered); }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    const std::string& title() const { return title_; }

private:
    void answer(bool approved);
    std::string title_;
    Answered answered_;
    std::shared_ptr<ui::Window> window_;
};

// ---------------------------------------------------------------------------

namespace KitOne {

inline constexpr const char* kLoginErrorDomain = "com.kitone.sdk.login";
inline constexpr const char* kCoreErrorDomain = "com.kitone.sdk.core";
inline constexpr const char* kErrorLocalizedTitleKey = "com.kitone.sdk:ErrorLocalizedTitleKey";
inline constexpr const char* kErrorLocalizedDescriptionKey = "com.kitone.sdk:ErrorLocalizedDescriptionKey";
inline constexpr const char* kErrorDeveloperMessageKey = "com.kitone.sdk:ErrorDeveloperMessageKey";

// Login error codes 300-308 and core error codes 0-12.
enum LoginErrorCode : int64_t {
    kLoginReserved = 300,
    kLoginUnknown = 301,
    kLoginPasswordChanged = 302,
    kLoginUserCheckpointed = 303,
    kLoginUserMismatch = 304,
    kLoginUnconfirmedUser = 305,
    kLoginSystemAccountAppDisabled = 306,
    kLoginSystemAccountUnavailable = 307,
    kLoginBadChallengeString = 308,
};
enum CoreErrorCode : int64_t {
    kCoreReserved = 0,
    kCoreEncryption = 1,
    kCoreInvalidArgument = 2,
    kCoreUnknown = 3,
    kCoreNetwork = 4,
    kCoreAppEventsFlush = 5,
    kCoreGraphRequestNonTextMimeType = 6,
    kCoreGraphRequestProtocolMismatch = 7,
    kCoreGraphRequestGraphAPI = 8,
    kCoreDialogUnavailable = 9,
    kCoreAccessTokenRequired = 10,
    kCoreAppVersionUnsupported = 11,
    kCoreBrowserUnavailable = 12,
};

// An error of the kit: the three user-info entries are always present
// (the given ones, else the code's own texts).
ErrorPtr makeError(const std::string& domain, int64_t code, Dictionary userInfo = {});

// The kit's version, as the application logs it.
inline constexpr const char* kVersion = "4.11.0";
std::string sdkVersion();

// The kit's base URL (the setting ZAZ_KIT_ONE_BASE_URL) when it is an https
// URL with a host; none otherwise.
std::optional<URL> baseURL();

// The category of an error code of the kit's login or core domain, as the
// kit names it ("Other" for a code or domain it does not know).
std::string errorCategory(const std::string& domain, int64_t code);

enum class LoginBehavior : int { native = 0, browser = 1, systemAccount = 2, web = 3 };

class AccessToken {
public:
    AccessToken(std::string tokenString, std::set<std::string> granted, std::set<std::string> declined);
    // The signed-in token, kept across runs in the keychain; none when
    // logged out.
    static std::shared_ptr<const AccessToken> current();
    static void setCurrent(const std::shared_ptr<const AccessToken>& token);
    static void resetForTesting(); // forgets the in-memory copy only

    const std::string& tokenString() const { return token_; }
    bool hasGranted(const std::string& permission) const { return granted_.count(permission) != 0; }
    const std::set<std::string>& permissions() const { return granted_; }
    const std::set<std::string>& declinedPermissions() const { return declined_; }
    // The permissions, never the token.
    std::string describe() const;

private:
    std::string token_;
    std::set<std::string> granted_;
    std::set<std::string> declined_;
};

struct LoginResult {
    std::shared_ptr<const AccessToken> token; // none when cancelled or failed
    bool isCancelled = false;
    std::set<std::string> grantedPermissions;
    std::set<std::string> declinedPermissions;
};

class LoginManager {
public:
    using Handler = std::function<void(const LoginResult& result, const ErrorPtr& error)>;

    void setLoginBehavior(LoginBehavior behavior) { behavior_ = behavior; }
    LoginBehavior loginBehavior() const { return behavior_; }
    // The handler runs once, from the main queue. Without a script answer
    // the kit's sign-in screen is presented modally from the controller.
    void logIn(const std::vector<std::string>& permissions, const std::shared_ptr<ui::ViewController>& from,
               Handler handler);
    void logOut();

private:
    LoginBehavior behavior_ = LoginBehavior::native;
};

// A profile request to the kit's base URL (the setting ZAZ_KIT_ONE_BASE_URL,
// https only). The handler runs once, from the main queue, with the answer's
// JSON object or an error of the core domain.
class ProfileRequest {
public:
    using Handler = std::function<void(const Dictionary& result, const ErrorPtr& error)>;
    ProfileRequest(std::string path, Dictionary parameters, std::string tokenString);
    void start(Handler handler);

private:
    std::string path_;
    Dictionary parameters_;
    std::string token_;
};

// True for a URL of the kit's scheme (the setting ZAZ_KIT_ONE_URL_SCHEME,
// "kitone" by default).
bool handleOpenURL(const URL& url, const std::string& sourceApplication, const Value& annotation);

} // namespace KitOne

// ---------------------------------------------------------------------------

namespace KitTwo {

inline constexpr const char* kErrorDomain = "com.kittwo.signin";
// The kit's version, as the application logs it.
inline constexpr const char* kVersion = "2.4.1";
enum ErrorCode : int64_t {
    kErrorKeychain = -2,
    kErrorNoSignInHandlersInstalled = -3,
    // A sign-in was asked for while one waits for the user.
    kErrorSignInInProgress = -4,
    kErrorCancelled = -5,
    kErrorProviderRejected = 400,
};

class Profile {
public:
    Profile(std::string name, std::optional<std::string> picture) : name_(std::move(name)), picture_(std::move(picture)) {}
    const std::string& name() const { return name_; }
    bool hasImage() const { return picture_.has_value(); }
    // The picture at a size in pixels (https only); none without one.
    std::optional<URL> imageURL(unsigned dimension) const;

private:
    std::string name_;
    std::optional<std::string> picture_;
};

class Authentication {
public:
    explicit Authentication(std::string accessToken) : accessToken_(std::move(accessToken)) {}
    const std::string& accessToken() const { return accessToken_; }

private:
    std::string accessToken_;
};

class User {
public:
    User(std::shared_ptr<Profile> profile, std::shared_ptr<Authentication> authentication)
        : profile_(std::move(profile)), authentication_(std::move(authentication))
    {
    }
    std::shared_ptr<Profile> profile() const { return profile_; }
    std::shared_ptr<Authentication> authentication() const { return authentication_; }

private:
    std::shared_ptr<Profile> profile_;
    std::shared_ptr<Authentication> authentication_;
};

class SignInDelegate {
public:
    virtual ~SignInDelegate() = default;
    virtual void didSignIn(const std::shared_ptr<User>& user, const ErrorPtr& error) = 0;
};

class SignInUIDelegate {
public:
    virtual ~SignInUIDelegate() = default;
    virtual void presentSignInViewController(const std::shared_ptr<ui::ViewController>& vc) = 0;
    virtual void dismissSignInViewController(const std::shared_ptr<ui::ViewController>& vc) = 0;
};

class SignIn {
public:
    static SignIn& shared();
    void resetForTesting();

    std::string clientID;
    std::vector<std::string> scopes;
    bool shouldFetchBasicProfile = true;
    bool allowsSignInWithWebView = true;
    bool allowsSignInWithBrowser = true;

    // Held weakly.
    void setDelegate(const std::shared_ptr<SignInDelegate>& delegate);
    void setUIDelegate(const std::shared_ptr<SignInUIDelegate>& delegate);
    // The queue didSignIn comes from (the main queue by default).
    void setCallbackQueue(const dispatch::Queue& queue);

    // A script answer, else the sign-in screen through the UI delegate.
    // With a basic profile asked for, the profile comes from the kit's base
    // URL (the setting ZAZ_KIT_TWO_BASE_URL, https only) before didSignIn.
    void signIn();
    void signOut();
    // True for a URL of the kit's scheme (ZAZ_KIT_TWO_URL_SCHEME, "kittwo"
    // by default).
    bool handleURL(const URL& url, const std::string& sourceApplication, const Value& annotation);
    std::shared_ptr<User> currentUser() const;

private:
    SignIn() = default;
    void approved(const std::string& token);
    void finish(const std::shared_ptr<User>& user, const ErrorPtr& error);

    mutable std::mutex mutex_;
    std::weak_ptr<SignInDelegate> delegate_;
    std::weak_ptr<SignInUIDelegate> uiDelegate_;
    dispatch::Queue callbackQueue_;
    bool waiting_ = false;
    std::shared_ptr<User> user_;
};

} // namespace KitTwo

} // namespace fw::signin
