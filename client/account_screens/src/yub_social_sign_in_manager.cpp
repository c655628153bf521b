/*
 * Signs a user in to the family service with a token obtained from one of two kits, and turns
 * failures into alerts. A screen hands over its data and delegate through setDataDictionary, then
 * starts loginKitOne or initKitTwo; beginRun claims the shared running_ flag, so one sign-in runs
 * at a time. The kit's answer arrives in kitOneLoginFinished or didSignIn, the token goes to
 * externalLogin, and the user name and pairing token it returns go to signInWithPairingToken.
 * Success records the account type and picture in the keychain, while an account not yet linked
 * leads to the get-started screen. Alert methods move themselves to the main thread, and button
 * taps come back through clickedButtonAtIndex.
 */
#include "yub_social_sign_in_manager.h"

#include <charconv>
#include <mutex>
#include <set>

#include "account_alerts.h"
#include "account_keychain.h"
#include "account_network.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "social_sign_in_settings.h"

namespace KitOne = fw::signin::KitOne;
namespace KitTwo = fw::signin::KitTwo;

namespace {

// An installed manager takes precedence over the real one. The mutex guards real alone; installed
// has its own atomic access, so the two slots can change independently.
struct Instances {
    fw::Atomic<std::shared_ptr<YUBSocialSignInManager>> installed;
    std::mutex mutex;
    std::shared_ptr<YUBSocialSignInManager> real;
};

// The slots are built on the first call, which the language makes thread-safe, so code running
// during static initialisation can already use them.
Instances& instances()
{
    static Instances slots;
    return slots;
}

// The code a sign-in answers when no engine manager is there to ask.
constexpr int32_t kCodeNoEngineManager = -50008;
// The family account hint has STRING_CANCEL as its cancel button and STRING_OK as its one other
// button, which makes index 1 the OK button. Changing the buttons of that row means changing this
// number.
constexpr int64_t kOKButton = 1;
constexpr double kSystemAccountFromVersion = 9.0;
constexpr const char* kPublicProfile = "public_profile";
constexpr const char* kEmail = "email";
// What the family service puts before the existing user name (the address).
constexpr const char* kAddressTakenPrefix =
    "CreateUserAndAccount returned the following error message: IAS - Username already exists in namespace, "
    "username: ";
constexpr const char* kKitOneCancelMessage =
    "The kit one login request had been cancelled or disallowed. Please make sure you're accepted and try again "
    "later.";
constexpr const char* kKitTwoCancelMessage =
    "The kit two login request had been cancelled. Please make sure you're accepted and try again later.";

// This row has two users: the error table, where it stands last and carries no codes, and
// showReportAlert, which takes it directly for kit errors that are not looked up by code.
const AccountAlertRow& reportRow()
{
    static const AccountAlertRow row{.titleKey = "STRING_REPORT_ISSUE_TITLE",
                                     .titleTakesApplicationName = true,
                                     .messageKey = "STRING_REPORT_ISSUE",
                                     .cancelKey = "STRING_REPORT",
                                     .otherKeys = {"STRING_CLOSE"},
                                     .kind = AccountAlertKind::report,
                                     .answersScreen = true,
                                     .logLine = "Unexpected error, the report alert is shown."};
    return row;
}

// The account errors of every account screen, by code.
const AccountAlertTable& errorTable()
{
    // Codes that need the same alert share a row, as -30998 and -9607 do. A row without a logLine,
    // such as that of -32239, adds no line to the log, and answersScreen marks the rows whose
    // buttons the manager has to handle.
    static const AccountAlertTable table({
        {.codes = {-32262}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_EXCEEDS_DEVICES_LIMIT",
         .messageValues = {fw::Value(32)}, .logLine = "Exceeds devices limit."},
        {.codes = {-32240}, .titleKey = "STRING_NON_ORVO_DEVICE", .messageKey = "STRING_NON_ORVO_DEVICE_MSG",
         .logLine = "Only 8 devices that are not the family's may be linked."},
        {.codes = {-32239}, .titleKey = "STRING_NON_ORVO_DEVICE_LINK", .messageKey = "STRING_ID_IS_VAILD"},
        {.codes = {-30998, -9607}, .titleKey = "STRING_INVALID_MSG", .brandTitle = true,
         .messageKey = "STRING_INCORRECT_MSG", .brandMessage = true, .kind = AccountAlertKind::invalidLogin,
         .logLine = "Invalid sign-in."},
        {.codes = {-30918}, .titleKey = "STRING_ID_NO_ACTIVATED", .brandTitle = true, .messageKey = "STRING_CHECK_EMAIL",
         .logLine = "The family account is not activated."},
        {.codes = {YUBSocialSignInManager::kCodeAddressTaken}, .titleKey = "STRING_SIGN_IN_WITH_ORVO_ID",
         .brandTitle = true, .cancelKey = "STRING_CANCEL", .otherKeys = {"STRING_OK"},
         .kind = AccountAlertKind::familyAccountHint, .answersScreen = true,
         .logLine = "A family account already uses the address."},
        {.codes = {-30909}, .messageKey = "STRING_ORVO_ID_ON_HOLD", .logLine = "The family account is on hold."},
        {.codes = {-9611, -9610}, .titleKey = "STRING_CORRECT_YOUR_TIME", .messageKey = "STRING_CORRECT_YOUR_TIME_MSG",
         .logLine = "The secure connection failed: the device's time."},
        {.codes = {-9601, -9096}, .titleKey = "STRING_INCORRECT", .messageKey = "STRING_ERROR_UNREACHABLE",
         .logLine = "The service cannot be reached."},
        // The text names the application where it says who cannot connect.
        {.codes = {-9032}, .messageKey = "STRING_REPORT_ISSUE_TITLE_WITH_CHECK_NETWORK",
         .messageTakesApplicationName = true, .logLine = "The network is unreachable."},
        reportRow(),
    });
    return table;
}

// The version as a number ("9.0" is 9, "8.4.1" is 8.4); 0 when it does not
// start with one.
double versionNumber(const std::string& version)
{
    double value = 0;
    const char* end = version.data() + version.size();
    const char* dot = version.data();
    // Only the major and the first minor part: "8.4.1" reads as 8.4.
    int dots = 0;
    // The scan stops at the second dot or at the first character that is neither a digit nor a
    // dot. For "8.4.1" the first dot makes dots 1 and passes, the second makes it 2 and stops, so
    // "8.4" is parsed. "10.3" gives 10.3, which compares correctly with 9.0 where a text
    // comparison would not.
    while (dot != end && (*dot == '.' ? ++dots < 2 : (*dot >= '0' && *dot <= '9'))) {
        ++dot;
    }
    // from_chars expects a dot as the decimal sign whatever the locale, and leaves value at 0 when
    // there is nothing to parse, so an empty version counts as older than any real one.
    std::from_chars(version.data(), dot, value);
    return value;
}

// A missing key and a value that asString has no text for both come back as an empty optional, so
// callers need one check for the two cases.
std::optional<std::string> textOf(const fw::Dictionary& dictionary, const char* key)
{
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? std::nullopt : it->second.asString();
}

fw::Array arrayOf(const std::set<std::string>& values)
{
    return fw::Array(values.begin(), values.end());
}

// Logs get the domain and code alone; the error's message and user info stay out of this text. A
// null error is accepted and reads "none".
std::string describe(const fw::ErrorPtr& error)
{
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("none");
}

// The host of kit one's pictures: the setting, else the kit's base URL's
// host and port. Only host-name characters.
std::optional<std::string> kitOnePictureHost()
{
    // The setting wins over the kit's base URL. In the fallback the port is kept when there is
    // one, so a base URL with port 8443 yields "<host>:8443".
    std::string host = ClientSettings::get(kKitOnePictureHost);
    if (host.empty()) {
        if (const auto base = KitOne::baseURL()) {
            host = base->host() + (base->port() ? ":" + std::to_string(*base->port()) : std::string());
        }
    }
    // The host is pasted into an address as plain text, so characters such as "/", "?", "#" and
    // "@" must not get through: they would end the host early or turn part of it into user
    // information. The colon and brackets are allowed for ports and IPv6 literals.
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
                            std::string::npos) {
        return std::nullopt;
    }
    return host;
}

// "https://<host>/<id>/picture?type=large", the id one path segment.
std::optional<std::string> kitOnePictureUrl(const std::string& id)
{
    const auto host = kitOnePictureHost();
    // Percent-encoding leaves dots as they are, so an id of "." or ".." would act as a relative
    // path step and drop out of the path or remove a segment. An empty id would leave an empty
    // segment; all three are refused.
    if (!host || id.empty() || id == "." || id == "..") {
        return std::nullopt;
    }
    const auto url = fw::URL::fromString("https://" + *host + "/" + fw::percentEncode(id, fw::CharacterSet::urlPathSegment()) +
                                         "/picture?type=large");
    // The character check still lets through text that is no valid host, such as a lone colon, so
    // the finished address is parsed and its scheme and host are checked again.
    if (!url || url->scheme() != "https" || url->host().empty()) {
        return std::nullopt;
    }
    return url->absoluteString();
}

} // namespace

// ---- the instance --------------------------------------------------------

std::shared_ptr<YUBSocialSignInManager> YUBSocialSignInManager::sharedInstance()
{
    // The installed manager is looked up before the lock is taken. Otherwise the real one is
    // created on demand under the mutex, so two threads asking at once get the same object. It has
    // to be owned by a shared_ptr because the callbacks use shared_from_this.
    Instances& slots = instances();
    if (auto installed = slots.installed.get()) {
        return installed;
    }
    std::lock_guard<std::mutex> lock(slots.mutex);
    if (!slots.real) {
        slots.real.reset(new YUBSocialSignInManager());
    }
    return slots.real;
}

void YUBSocialSignInManager::install(std::shared_ptr<YUBSocialSignInManager> manager)
{
    // Installing a null pointer removes the replacement, and sharedInstance falls back to the real
    // manager.
    instances().installed.set(std::move(manager));
}

void YUBSocialSignInManager::resetForTesting()
{
    // The old manager is moved out under the lock but released after it, because old outlives the
    // inner block. A destructor that came back to sharedInstance would otherwise block on the
    // mutex it is holding. The installed manager is left alone.
    std::shared_ptr<YUBSocialSignInManager> old;
    {
        std::lock_guard<std::mutex> lock(instances().mutex);
        old = std::move(instances().real);
    }
}

// Answers whether the caller may carry on. On another thread it queues the same method for the
// main thread and returns false, and the caller must then return at once, or its work would be
// done twice. Parameter and Argument are separate types so that a method taking a const reference
// can be queued with a copy of the value.
template <typename Parameter, typename Argument>
bool YUBSocialSignInManager::onMainThread(void (YUBSocialSignInManager::*method)(Parameter), Argument argument)
{
    if (fw::isMainThread()) {
        return true;
    }
    // The argument is captured by value because the caller's own may be gone when the queue gets
    // to it, and self keeps the manager alive until then. The call does not wait, so an alert may
    // appear after the caller has moved on.
    fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this(), method, argument] {
        ((*self).*method)(argument);
    });
    return false;
}

// The same handover for methods without a parameter; the caller's duty to return on false is
// unchanged.
bool YUBSocialSignInManager::onMainThread(void (YUBSocialSignInManager::*method)())
{
    if (fw::isMainThread()) {
        return true;
    }
    fw::dispatch::async(fw::dispatch::mainQueue(), [self = shared_from_this(), method] { ((*self).*method)(); });
    return false;
}

// ---- shared state and runs -----------------------------------------------

void YUBSocialSignInManager::setDataDictionary(const fw::Dictionary& dataDictionary,
                                               std::weak_ptr<YUBSocialSignInDelegate> delegate)
{
    // Must be called before a start, since the run reports to the delegate stored here. The
    // refused screen is answered directly, because hideLoadingView would reach the screen of the
    // running sign-in instead.
    if (running_.load()) {
        // The running sign-in keeps its screen; the refused screen leaves
        // the busy state it may have entered for its own start.
        YUBLOG("A social sign-in is running: this screen's sign-in is refused.");
        if (const auto refused = delegate.lock()) {
            refused->askedHideLoadingView(*this, true);
        }
        return;
    }
    dataDictionary_.set(dataDictionary);
    // The delegate is kept weakly, so a pending sign-in does not hold its screen in memory; an
    // answer for a screen that has gone is dropped.
    delegate_.set(std::move(delegate));
}

bool YUBSocialSignInManager::beginRun(const char* start)
{
    bool idle = false;
    // Test and claim are one atomic step, so of two simultaneous starts exactly one gets true. The
    // winner owes an endRun on each way out, since a missed one would leave later starts refused.
    // The loser has changed nothing and can simply return.
    if (!running_.compare_exchange_strong(idle, true)) {
        YUBLOG("%s refused: a social sign-in is running.", start);
        return false;
    }
    // A failure of this run is shown even when an earlier run had the same.
    kitTwoError_.set(nullptr);
    return true;
}

void YUBSocialSignInManager::hideLoadingView(bool hide)
{
    // True ends the screen's progress display and false brings it up, as didSignIn does before the
    // service is called.
    if (const auto target = delegate()) {
        target->askedHideLoadingView(*this, hide);
    }
}

void YUBSocialSignInManager::presentGetStarted(const char* provider, const std::string& accessToken)
{
    if (const auto target = delegate()) {
        target->askedPresentGetStartedViewControllerWithData(
            *this, fw::Dictionary{{"provider", fw::Value(provider)}, {"accessToken", fw::Value(accessToken)}});
    }
}

// ---- account records -----------------------------------------------------

void YUBSocialSignInManager::setAccountType(const std::optional<std::string>& accountType)
{
    // An empty optional writes nothing and leaves the stored type in place. The log line reads the
    // keychain back, so it shows what is really stored and not just what was passed in.
    if (accountType) {
        AccountKeychain::write(AccountKeychain::kAccountType, *accountType);
    }
    YUBLOG("userAccountType: %s", AccountKeychain::read(AccountKeychain::kAccountType).c_str());
}

void YUBSocialSignInManager::setProfileUrl(const std::optional<std::string>& url)
{
    // As with the account type, no value means that the stored address stays.
    if (url) {
        AccountKeychain::write(AccountKeychain::kProfileUrl, *url);
    }
    YUBLOG("userProfileUrl: %s", AccountKeychain::read(AccountKeychain::kProfileUrl).c_str());
}

std::string YUBSocialSignInManager::getAccountTypeString() const
{
    return AccountKeychain::read(AccountKeychain::kAccountType);
}

std::string YUBSocialSignInManager::getAccountFullNameString() const
{
    return AccountKeychain::read(AccountKeychain::kAccountFullName);
}

bool YUBSocialSignInManager::isReachable()
{
    return AccountNetwork::usable(false);
}

// ---- the family sign-in with a kit's token -------------------------------

fw::Dictionary YUBSocialSignInManager::externalLogin(const std::string& accessToken, const char* provider,
                                                     int32_t* code)
{
    // The code is preset to kCodeNoEngineManager, so without a manager the caller sees a failure
    // and an empty dictionary. On success the dictionary supplies "username" and "pairingtoken"
    // for signInWithPairingToken, and on failure callers read "errormessage" from it. The code
    // pointer is written without a check and must not be null.
    const auto manager = ClientViews::engineManager();
    fw::Dictionary result;
    *code = kCodeNoEngineManager;
    if (manager) {
        result = manager->externalLoginWithAccessToken(accessToken, "", provider, code);
    }
    YUBLOG("externalLogin result: %s, code: %li", yubMaskedDescription(result).c_str(), static_cast<long>(*code));
    return result;
}

int32_t YUBSocialSignInManager::signInWithPairingToken(const fw::Dictionary& result)
{
    // The second half of the family sign-in, fed with the dictionary from externalLogin. A result
    // of 0 means success; a missing key is passed to the engine as an empty optional.
    const auto manager = ClientViews::engineManager();
    const int32_t code =
        manager ? manager->signinWithUserName(textOf(result, "username"), textOf(result, "pairingtoken"))
                : kCodeNoEngineManager;
    if (code != 0) {
        YUBLOG("Sign In With UserName and PairingToken error = %li", static_cast<long>(code));
    }
    return code;
}

// ---- kit one -------------------------------------------------------------

void YUBSocialSignInManager::loginKitOne(const std::shared_ptr<fw::ui::ViewController>& viewController)
{
    if (!beginRun("loginKitOne")) {
        return;
    }
    KitOne::LoginManager login;
    const double version = versionNumber(fw::ui::Device::currentDevice().systemVersion());
    // Version "9.3.5" reads as 9.3 and selects the system account outright. "8.4.1" reads as 8.4
    // and depends on whether the kit's application can be opened, and so does a version that reads
    // as 0. With neither, the login goes through the web.
    bool systemAccount = version >= kSystemAccountFromVersion;
    if (!systemAccount) {
        // The kit's own application signs in with the system's account.
        const auto appURL = fw::URL::fromString(ClientSettings::get(kKitOneAppURL));
        systemAccount = appURL && fw::ui::Application::sharedApplication()->canOpenURL(*appURL);
    }
    login.setLoginBehavior(systemAccount ? KitOne::LoginBehavior::systemAccount : KitOne::LoginBehavior::web);
    YUBLOG("loginKitOne: behaviour %d", static_cast<int>(login.loginBehavior()));
    // The run stays claimed until this callback arrives, and the captured self keeps the manager
    // alive for it.
    login.logIn({kPublicProfile, kEmail}, viewController,
                [self = shared_from_this()](const KitOne::LoginResult& result, const fw::ErrorPtr& error) {
                    self->kitOneLoginFinished(result, error);
                });
}

void YUBSocialSignInManager::kitOneLoginFinished(const KitOne::LoginResult& result, const fw::ErrorPtr& error)
{
    // The error is tested before the cancellation, so a result carrying both is treated as an
    // error. Errors, cancellations, failed pairings and successes share the endRun and
    // hideLoadingView at the bottom; the two early returns end the run themselves.
    const std::string token = result.token ? result.token->tokenString() : std::string();
    fw::Dictionary logged{{"accessToken", fw::Value(token)},
                          {"isCancelled", fw::Value(result.isCancelled)},
                          {"grantedPermissions", fw::Value(arrayOf(result.grantedPermissions))},
                          {"declinedPermissions", fw::Value(arrayOf(result.declinedPermissions))}};
    YUBLOG("kit one login: %s, error: %s", yubMaskedDescription(logged).c_str(), describe(error).c_str());
    if (error) {
        handleKitOneError(error);
    } else if (result.isCancelled) {
        showKitOneCancelAlert();
    } else {
        int32_t code = 0;
        const fw::Dictionary signedIn = externalLogin(token, kProviderKitOne, &code);
        // Not being linked is an expected answer, not a failure, so no alert is shown. The run
        // ends before the screen is presented, so a sign-in started from there is not refused.
        if (code == kCodeNotLinked) {
            // The kit stays logged in for the account the get-started
            // screen creates.
            endRun();
            presentGetStarted(kProviderKitOne, token);
            return;
        }
        if (code != 0) {
            // The message has to be stored before the alert is requested: for an address already
            // taken, addressTakenMessage builds its text from it. Hiding the progress is left to
            // showErrorByErrorCode.
            setErrorMessage(textOf(signedIn, "errormessage"));
            showErrorByErrorCode(code);
            signOutKitOne();
            endRun();
            return;
        }
        // A failed pairing-token sign-in leaves the kit logged in.
        if (const int32_t pairing = signInWithPairingToken(signedIn); pairing != 0) {
            showErrorByErrorCode(pairing);
        } else {
            sendKitOneProfileRequest();
        }
    }
    endRun();
    hideLoadingView(true);
}

void YUBSocialSignInManager::signOutKitOne()
{
    KitOne::LoginManager().logOut();
    YUBLOG("signOutKitOne");
}

void YUBSocialSignInManager::sendKitOneProfileRequest()
{
    // The kit's current token is used here, not the one the login passed on. Without the
    // public_profile permission the method returns before anything is recorded, so the account
    // type is not written either. The sign-in does not wait for the reply.
    const auto token = KitOne::AccessToken::current();
    if (!token || !token->hasGranted(kPublicProfile)) {
        YUBLOG("The kit one token has not granted public_profile: no profile request.");
        return;
    }
    KitOne::ProfileRequest("/me", {}, token->tokenString())
        .start([self = shared_from_this()](const fw::Dictionary& result, const fw::ErrorPtr& error) {
            YUBLOG("kit one profile: %s, error: %s", yubMaskedDescription(result).c_str(), describe(error).c_str());
            std::optional<std::string> id;
            // The id may come as text or as an integer, and stringValue makes text of both. Other
            // types count as no id.
            if (const auto it = result.find("id"); it != result.end() && (it->second.asString() || it->second.isInteger())) {
                id = it->second.stringValue();
            }
            // The account type does not depend on the profile's content, so it is recorded even
            // when no id came back; the picture address alone needs one.
            self->setAccountType(std::string(AccountKeychain::kTypeKitOne));
            if (id) {
                if (const auto url = kitOnePictureUrl(*id)) {
                    self->setProfileUrl(url);
                } else {
                    YUBLOG("No picture address can be made for this id.");
                }
            }
        });
}

bool YUBSocialSignInManager::handleKitOneURL(const fw::URL& url, const std::string& sourceApplication,
                                             const fw::Value& annotation)
{
    return KitOne::handleOpenURL(url, sourceApplication, annotation);
}

std::string YUBSocialSignInManager::kitVersions()
{
    return std::string("kit one version ") + KitOne::kVersion + ", kit two version " + KitTwo::kVersion;
}

// ---- kit two -------------------------------------------------------------

void YUBSocialSignInManager::initKitTwo(const fw::Dictionary& dataDictionary,
                                        const std::shared_ptr<fw::ui::ViewController>& viewController)
{
    if (!beginRun("initKitTwo")) {
        return;
    }
    YUBLOG("initKitTwo");
    // Set before signIn, because the kit may ask for its screen to be presented as soon as it
    // starts and presentSignInViewController needs a screen to present from.
    presenting_.set(viewController);
    KitTwo::SignIn& kit = KitTwo::SignIn::shared();
    // The kit object is shared and outlives a run, so the previous session is dropped before this
    // one is configured. Without a "clientID" in the dictionary the kit keeps the client ID it
    // already has.
    kit.signOut();
    kit.shouldFetchBasicProfile = true;
    kit.allowsSignInWithWebView = true;
    kit.allowsSignInWithBrowser = false;
    if (const auto clientID = textOf(dataDictionary, "clientID")) {
        kit.clientID = *clientID;
    }
    kit.scopes = {ClientSettings::get(kKitTwoLoginScope)};
    const auto self = shared_from_this();
    // Both roles must be set before signIn: the delegate receives didSignIn, which carries the run
    // on, and the UI delegate presents and dismisses the kit's screen.
    kit.setDelegate(self);
    kit.setUIDelegate(self);
    kit.signIn();
}

void YUBSocialSignInManager::presentSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc)
{
    const auto presenting = presentingViewController();
    YUBLOG("present the kit's screen: %s", presenting ? "from the starting screen" : "no screen to present from");
    // Without a starting screen, or with a null screen from the kit, nothing is presented and the
    // log is the sole trace.
    if (presenting && vc) {
        presenting->presentViewController(vc, true, nullptr);
    }
}

void YUBSocialSignInManager::dismissSignInViewController(const std::shared_ptr<fw::ui::ViewController>& vc)
{
    YUBLOG("dismiss the kit's screen");
    if (vc) {
        vc->dismissViewController(true, nullptr);
    }
}

void YUBSocialSignInManager::didSignIn(const std::shared_ptr<KitTwo::User>& user, const fw::ErrorPtr& error)
{
    // The user, its authentication and its profile can each be missing, so each is checked before
    // it is read. Tokens go into the log through yubMaskedDescription.
    const auto authentication = user ? user->authentication() : nullptr;
    const auto profile = user ? user->profile() : nullptr;
    fw::Dictionary logged{{"user", fw::Value(user != nullptr)},
                          {"authentication", fw::Value(authentication != nullptr)},
                          {"accessToken", fw::Value(authentication ? authentication->accessToken() : std::string())},
                          {"profile", fw::Value(profile ? profile->name() : std::string())}};
    YUBLOG("kit two sign-in: %s, error: %s", yubMaskedDescription(logged).c_str(), describe(error).c_str());
    // Without a network the user learns that first, whatever the kit said.
    if (!isReachable()) {
        showNoNetworkError();
        endRun();
        return;
    }
    if (error) {
        handleKitTwoError(error);
        endRun();
        return;
    }
    YUBLOG("kit two authentication: %s", authentication ? "present" : "none");
    // Neither an error nor an authentication leaves nothing to send to the service, so the run
    // ends without an alert.
    if (!authentication) {
        endRun();
        return;
    }
    // The service calls are moved to a global queue so that they do not block the calling thread.
    // The token is copied into the task, and the run stays claimed until kitTwoSignedIn ends it.
    hideLoadingView(false);
    fw::dispatch::async(fw::dispatch::globalQueue(),
                        [self = shared_from_this(), token = authentication->accessToken()] { self->kitTwoSignedIn(token); });
}

void YUBSocialSignInManager::kitTwoSignedIn(const std::string& accessToken)
{
    // Three outcomes follow: 0 goes on to the pairing sign-in, kCodeNotLinked opens the
    // get-started screen with the kit still signed in, and any other code shows an alert and signs
    // the kit out. This runs off the main thread, which showErrorByErrorCode allows for.
    int32_t code = 0;
    const fw::Dictionary signedIn = externalLogin(accessToken, kProviderKitTwo, &code);
    if (code == 0) {
        const int32_t pairing = signInWithPairingToken(signedIn);
        if (pairing != 0) {
            // The kit stays signed in; the alert ends the progress.
            endRun();
            showErrorByErrorCode(pairing);
            return;
        }
        // Both records are written before endRun. A new initKitTwo begins by signing the kit out,
        // which could take away the current user whose picture is being read here.
        setKitTwoAccountType();
        getKitTwoProfileUrl();
        endRun();
        hideLoadingView(true);
        return;
    }
    if (code == kCodeNotLinked) {
        endRun();
        presentGetStarted(kProviderKitTwo, accessToken);
        return;
    }
    // Stored ahead of the alert for the same reason as with kit one: the alert's text may be built
    // from it later, on the main thread.
    setErrorMessage(textOf(signedIn, "errormessage"));
    endRun();
    showErrorByErrorCode(code);
    signOutKitTwo();
}

void YUBSocialSignInManager::signOutKitTwo()
{
    KitTwo::SignIn::shared().signOut();
    YUBLOG("signOutKitTwo");
}

bool YUBSocialSignInManager::handleKitTwoURL(const std::shared_ptr<fw::ui::Application>& /*application*/,
                                             const fw::URL& url, const std::string& sourceApplication,
                                             const fw::Value& annotation)
{
    return KitTwo::SignIn::shared().handleURL(url, sourceApplication, annotation);
}

void YUBSocialSignInManager::setKitTwoAccountType()
{
    setAccountType(std::string(AccountKeychain::kTypeKitTwo));
}

void YUBSocialSignInManager::getKitTwoProfileUrl()
{
    // The picture comes from the kit's current user, so the kit must still be signed in. A missing
    // user, profile or image, or an address that is not https, leaves the stored picture address
    // untouched.
    const auto user = KitTwo::SignIn::shared().currentUser();
    const auto profile = user ? user->profile() : nullptr;
    const auto url = profile ? profile->imageURL(kKitTwoPictureDimension) : std::nullopt;
    if (!url || url->scheme() != "https") {
        YUBLOG("kit two has no https profile picture.");
        return;
    }
    YUBLOG("kit two profile picture: %s", url->absoluteString().c_str());
    setProfileUrl(url->absoluteString());
}

// ---- alerts --------------------------------------------------------------

void YUBSocialSignInManager::show(const std::shared_ptr<fw::ui::AlertView>& alert, AccountAlertKind kind)
{
    // The kind is remembered before the alert appears, because clickedButtonAtIndex decides by
    // kind what a tap means. Alerts shown without passing through here would have no kind to look
    // up.
    alertKinds_.remember(alert, kind);
    alert->show();
}

void YUBSocialSignInManager::showReportAlert(int64_t code)
{
    const auto alert = AccountAlertTable::makeAlert(reportRow(), weak_from_this());
    // The tag carries the error code to clickedButtonAtIndex, which puts it into the description
    // of the uploaded log. The alert holds the manager weakly, so an open alert does not keep it
    // alive.
    alert->setTag(code);
    show(alert, AccountAlertKind::report);
}

std::string YUBSocialSignInManager::addressTakenMessage()
{
    // Reduces the service's message to the address and stores it, where the OK button later finds
    // it. A message without the prefix is kept whole, and with no message at all the address
    // stored earlier is used.
    if (const auto message = errorMessage()) {
        std::string email = *message;
        const std::string prefix = kAddressTakenPrefix;
        // Erasing pulls the rest of the text back to position at, so the search resumes there and
        // not behind it. With the prefix twice in front of a name, both hits are at 0 and just the
        // name remains.
        for (size_t at = email.find(prefix); at != std::string::npos; at = email.find(prefix, at)) {
            email.erase(at, prefix.size());
        }
        setErrorMessageEmail(email);
    }
    const std::string first = AccountText::filled(
        "STRING_YOU_PREVIOUSLY_SIGNED_IN_USING_ORVO_ID_WITH_THIS_EMAIL_ADDRESS_EMAILADDRESS",
        {fw::Value("\n " + errorMessageEmail().value_or(""))}, true);
    return first + " \n\n " + AccountText::brand("STRING_SIGN_IN_WITH_ORVO_ID_");
}

void YUBSocialSignInManager::showErrorByErrorCode(int32_t code)
{
    if (!onMainThread(&YUBSocialSignInManager::showErrorByErrorCode, code)) {
        return;
    }
    // The lookup result is dereferenced at once, so the table must yield a row for every code
    // passed in, listed or not.
    const AccountAlertRow& row = *errorTable().row(code);
    if (row.logLine != nullptr) {
        YUBLOG("Error: %li, %s", static_cast<long>(code), row.logLine);
    }
    if (row.kind == AccountAlertKind::report) {
        showReportAlert(code);
    } else {
        // Rows that do not answer the screen get an empty delegate, so their buttons just close
        // the alert. The others report taps to the manager through a weak pointer.
        const auto alert =
            AccountAlertTable::makeAlert(row, row.answersScreen ? weak_from_this() : std::weak_ptr<YUBSocialSignInManager>());
        if (row.kind == AccountAlertKind::familyAccountHint) {
            // The hint's row has no messageKey because its text contains the address, which is
            // known only now. Building the text also stores the address that the OK button needs.
            alert->setMessage(addressTakenMessage());
        }
        show(alert, row.kind);
    }
    // The progress is ended here for every code, including the report alert, so callers that show
    // an error this way need not do it themselves.
    hideLoadingView(true);
}

void YUBSocialSignInManager::showKitOneErrorByErrorCode(int32_t code)
{
    if (!onMainThread(&YUBSocialSignInManager::showKitOneErrorByErrorCode, code)) {
        return;
    }
    // Kit one codes bypass the error table, whose rows describe account errors, and get the report
    // alert whatever their value.
    YUBLOG("kit one error: %li", static_cast<long>(code));
    showReportAlert(code);
    hideLoadingView(true);
}

void YUBSocialSignInManager::handleKitOneError(const fw::ErrorPtr& error)
{
    YUBLOG("A kit one error arrived: %s", describe(error).c_str());
    // The category is looked up just for the kit's own two domains. Errors from elsewhere, and a
    // null error, go straight on to the alert.
    if (error && (error->domain() == KitOne::kLoginErrorDomain || error->domain() == KitOne::kCoreErrorDomain)) {
        YUBLOG("kit one %s error %lld: %s", error->domain() == KitOne::kLoginErrorDomain ? "login" : "core",
               static_cast<long long>(error->code()), KitOne::errorCategory(error->domain(), error->code()).c_str());
    }
    showKitOneError(error);
}

void YUBSocialSignInManager::showKitOneError(const fw::ErrorPtr& error)
{
    if (!onMainThread(&YUBSocialSignInManager::showKitOneError, error)) {
        return;
    }
    // The kit's localized title and description are preferred, with the error's domain and own
    // description as the fallback. The developer message goes to the log and not to the user. A
    // null error results in an empty title and message.
    const fw::Dictionary details = error ? error->userInfo() : fw::Dictionary();
    YUBLOG("kit one developer message: %s",
           textOf(details, KitOne::kErrorDeveloperMessageKey).value_or("none").c_str());
    const std::string title =
        textOf(details, KitOne::kErrorLocalizedTitleKey).value_or(error ? error->domain() : std::string());
    const std::string message =
        textOf(details, KitOne::kErrorLocalizedDescriptionKey).value_or(error ? error->localizedDescription() : "");
    show(std::make_shared<fw::ui::AlertView>(title, message, std::weak_ptr<fw::ui::AlertViewDelegate>(),
                                             AccountText::text("STRING_OK"), std::vector<std::string>{}),
         AccountAlertKind::info);
    hideLoadingView(true);
}

void YUBSocialSignInManager::showKitOneCancelAlert()
{
    if (!onMainThread(&YUBSocialSignInManager::showKitOneCancelAlert)) {
        return;
    }
    show(std::make_shared<fw::ui::AlertView>(AccountText::text("STRING_INCORRECT"), kKitOneCancelMessage,
                                             std::weak_ptr<fw::ui::AlertViewDelegate>(), AccountText::text("STRING_OK"),
                                             std::vector<std::string>{}),
         AccountAlertKind::info);
    hideLoadingView(true);
}

void YUBSocialSignInManager::handleKitTwoError(const fw::ErrorPtr& error)
{
    // A null error is dropped before the thread switch. The comparison with the last error comes
    // after it, so repeated reports are compared one after another on the main thread and cannot
    // both pass as new.
    if (!error || !onMainThread(&YUBSocialSignInManager::handleKitTwoError, error)) {
        return;
    }
    YUBLOG("kit two error: %s", describe(error).c_str());
    const auto last = kitTwoError();
    // Domain, code and user info must all match to count as a repeat. beginRun clears the stored
    // error, so the same failure is shown again in a later run.
    if (last && last->domain() == error->domain() && last->code() == error->code() &&
        last->userInfo() == error->userInfo()) {
        // This run has shown it already.
        return;
    }
    setKitTwoError(error);
    YUBLOG("kit two error: %s (%lld)", error->localizedDescription().c_str(), static_cast<long long>(error->code()));
    switch (error->code()) {
    // These four codes are logged and remembered but bring up no alert, and the kit is not signed
    // out.
    case KitTwo::kErrorKeychain:
    case KitTwo::kErrorNoSignInHandlersInstalled:
    case KitTwo::kErrorSignInInProgress:
    case KitTwo::kErrorProviderRejected:
        return;
    // A cancellation gets a plain message without a report button, and the kit's session is left
    // as it is.
    case KitTwo::kErrorCancelled:
        show(std::make_shared<fw::ui::AlertView>(AccountText::text("STRING_INCORRECT"), kKitTwoCancelMessage,
                                                 std::weak_ptr<fw::ui::AlertViewDelegate>(),
                                                 AccountText::text("STRING_OK"), std::vector<std::string>{}),
             AccountAlertKind::info);
        return;
    default:
        showReportAlert(error->code());
        signOutKitTwo();
        return;
    }
}

void YUBSocialSignInManager::showNoNetworkError()
{
    if (!onMainThread(&YUBSocialSignInManager::showNoNetworkError)) {
        return;
    }
    show(makeNoNetworkAlert(), AccountAlertKind::noNetwork);
}

void YUBSocialSignInManager::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex)
{
    // The button index means different things in different alerts, so the kind is checked with it.
    // The kind is forgotten on dismissal, which is why the tap has to be handled here and not in
    // didDismissWithButtonIndex.
    const auto kind = alertKinds_.kindOf(alert);
    if (kind == AccountAlertKind::familyAccountHint && buttonIndex == kOKButton) {
        fw::Dictionary data = dataDictionary();
        // The address saved by addressTakenMessage is added so the sign-in screen can use it. An
        // empty one is left out, and any "accountemail" the starting screen supplied then stays.
        if (const auto email = errorMessageEmail(); email && !email->empty()) {
            data["accountemail"] = fw::Value(*email);
        }
        YUBLOG("Sign in with the family account: %s", yubMaskedDescription(data).c_str());
        const auto target = delegate();
        // This delegate method is optional: a delegate announces it by setting the
        // kAskedPresentSignIn bit, and without that bit the tap just closes the alert.
        if (target && (target->optionalMethods() & YUBSocialSignInDelegate::kAskedPresentSignIn) != 0) {
            target->askedPresentSignInViewControllerWithData(*this, data);
        }
    } else if (kind == AccountAlertKind::report && buttonIndex == kAccountAlertReportButton) {
        // The tag is the error code set by showReportAlert, so code -9999 is uploaded under the
        // description "<-9999>".
        const std::string description = "<" + std::to_string(alert.tag()) + ">";
        // The task captures the finished text and not the alert, which may be gone by the time it
        // runs. The engine manager is fetched inside the task, and without one the upload is
        // skipped; without an account the log goes up with no user name.
        fw::dispatch::async(fw::dispatch::globalQueue(), [description] {
            const auto manager = ClientViews::engineManager();
            if (!manager) {
                return;
            }
            const auto account = manager->userAccount();
            manager->logUpload(description, true, true, account ? account->userName() : std::nullopt, true);
        });
    }
}

void YUBSocialSignInManager::didDismissWithButtonIndex(fw::ui::AlertView& alert, int64_t)
{
    // Pairs with the remember call in show, so entries do not outlive alerts that report their
    // dismissal here.
    alertKinds_.forget(alert);
}
