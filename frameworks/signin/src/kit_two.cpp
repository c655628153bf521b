// Kit two: one shared sign-in object, answered by the provider script or the
// kit's sign-in screen, with the basic profile fetched from the kit's base
// URL. didSignIn comes from the queue the caller chose, never from whatever
// thread finished the work.
#include <cstdlib>

#include "fw_json.h"
#include "fw_log.h"
#include "fw_security.h"
#include "fw_signin.h"
#include "fw_urlloading.h"

namespace fw::signin::KitTwo {

namespace {

std::string setting(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

ErrorPtr kitError(int64_t code, const std::string& description)
{
    return Error::make(kErrorDomain, code, description);
}

// The picture's URL from the profile route, or an error.
std::optional<std::string> fetchPicture(const std::string& token, ErrorPtr* failure)
{
    std::string base = setting("ZAZ_KIT_TWO_BASE_URL", "");
    std::optional<URL> baseURL = URL::fromString(base);
    if (!baseURL || baseURL->scheme() != "https" || baseURL->host().empty()) {
        *failure = kitError(kErrorProviderRejected, "The kit's base URL must be an https URL.");
        return std::nullopt;
    }
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::optional<URL> url = URL::fromString(base + "/kit-two/profile");
    if (!url) {
        *failure = kitError(kErrorProviderRejected, "The kit's base URL must be an https URL.");
        return std::nullopt;
    }
    URLRequest request(*url, 30);
    std::string bearer = "Bearer " + token;
    request.setValueForHTTPHeaderField(bearer, "Authorization");
    security::WipeSecret(bearer);
    std::shared_ptr<HTTPURLResponse> response;
    ErrorPtr error;
    std::optional<Data> body = URLConnection::sendSynchronousRequest(request, &response, &error);
    auto header = request.allHTTPHeaderFields.find("Authorization");
    if (header != request.allHTTPHeaderFields.end()) {
        security::WipeSecret(header->second);
    }
    if (!body || !response || response->statusCode() != 200) {
        *failure = Error::make(kErrorDomain, kErrorProviderRejected,
                               std::string("The provider did not answer the profile request."), std::nullopt, error);
        return std::nullopt;
    }
    std::optional<Value> parsed = JSON::parse(*body);
    const Dictionary* object = parsed ? parsed->asDictionary() : nullptr;
    auto picture = object != nullptr ? object->find("picture") : Dictionary::const_iterator();
    if (object == nullptr || picture == object->end() || !picture->second.asString()) {
        *failure = kitError(kErrorProviderRejected, "The provider's profile answer has no picture.");
        return std::nullopt;
    }
    return *picture->second.asString();
}

} // namespace

std::optional<URL> Profile::imageURL(unsigned dimension) const
{
    if (!picture_) {
        return std::nullopt;
    }
    std::optional<URL> base = URL::fromString(*picture_);
    // Pictures are shown to the user and kept in the account records: only
    // an https address is handed out.
    if (!base || base->scheme() != "https") {
        return std::nullopt;
    }
    const char* join = picture_->find('?') == std::string::npos ? "?" : "&";
    return URL::fromString(*picture_ + join + "sz=" + std::to_string(dimension));
}

SignIn& SignIn::shared()
{
    static SignIn signIn;
    return signIn;
}

void SignIn::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clientID.clear();
    scopes.clear();
    shouldFetchBasicProfile = true;
    allowsSignInWithWebView = true;
    allowsSignInWithBrowser = true;
    delegate_.reset();
    uiDelegate_.reset();
    callbackQueue_ = dispatch::Queue();
    waiting_ = false;
    user_.reset();
}

void SignIn::setDelegate(const std::shared_ptr<SignInDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

void SignIn::setUIDelegate(const std::shared_ptr<SignInUIDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uiDelegate_ = delegate;
}

void SignIn::setCallbackQueue(const dispatch::Queue& queue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    callbackQueue_ = queue;
}

void SignIn::signIn()
{
    std::shared_ptr<SignInUIDelegate> ui;
    bool busy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy = waiting_;
        ui = uiDelegate_.lock();
    }
    if (busy) {
        // The waiting sign-in keeps its screen and its delegate.
        finish(nullptr, kitError(kErrorSignInInProgress, "A sign-in is already waiting for the user."));
        return;
    }
    ProviderScript::Answer answer = ProviderScript::shared().take();
    switch (answer.kind) {
    case ProviderScript::Kind::approve: approved(answer.token); return;
    case ProviderScript::Kind::cancel: finish(nullptr, kitError(kErrorCancelled, "The user canceled the sign-in flow.")); return;
    case ProviderScript::Kind::fail: finish(nullptr, Error::make(answer.domain, answer.code, answer.userInfo)); return;
    case ProviderScript::Kind::waitForUser: break;
    }
    if (!ui) {
        finish(nullptr, kitError(kErrorNoSignInHandlersInstalled, "No sign-in screen can be shown."));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = true;
    }
    auto screen = std::make_shared<SignInScreen>("Sign in with kit two");
    std::weak_ptr<SignInScreen> weakScreen = screen;
    std::weak_ptr<SignInUIDelegate> weakUi = ui;
    screen->setAnswered([this, weakScreen, weakUi](bool approve) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_ = false;
        }
        auto s = weakScreen.lock();
        if (auto d = weakUi.lock(); d && s) {
            d->dismissSignInViewController(s);
        }
        if (approve) {
            approved(ProviderScript::shared().userApproval().token);
        } else {
            finish(nullptr, kitError(kErrorCancelled, "The user canceled the sign-in flow."));
        }
    });
    ui->presentSignInViewController(screen);
}

void SignIn::approved(const std::string& token)
{
    bool fetch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fetch = shouldFetchBasicProfile;
    }
    if (!fetch) {
        auto user = std::make_shared<User>(nullptr, std::make_shared<Authentication>(token));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            user_ = user;
        }
        finish(user, nullptr);
        return;
    }
    dispatch::async(dispatch::globalQueue(), [this, token] {
        ErrorPtr failure;
        std::optional<std::string> picture = fetchPicture(token, &failure);
        if (!picture) {
            SystemLog("kit two: sign-in failed: %s", failure->localizedDescription().c_str());
            finish(nullptr, failure);
            return;
        }
        auto user = std::make_shared<User>(std::make_shared<Profile>("", picture),
                                           std::make_shared<Authentication>(token));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            user_ = user;
        }
        finish(user, nullptr);
    });
}

void SignIn::finish(const std::shared_ptr<User>& user, const ErrorPtr& error)
{
    dispatch::Queue queue;
    std::weak_ptr<SignInDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue = callbackQueue_.valid() ? callbackQueue_ : dispatch::mainQueue();
        delegate = delegate_;
    }
    SystemLog("kit two: sign-in finished (user %s, error %s)", user ? "present" : "none",
              error ? (error->domain() + " " + std::to_string(error->code())).c_str() : "none");
    queue.async([delegate, user, error] {
        if (auto d = delegate.lock()) {
            d->didSignIn(user, error);
        }
    });
}

void SignIn::signOut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    user_.reset();
}

bool SignIn::handleURL(const URL& url, const std::string& /*sourceApplication*/, const Value& /*annotation*/)
{
    return url.scheme() == setting("ZAZ_KIT_TWO_URL_SCHEME", "kittwo");
}

std::shared_ptr<User> SignIn::currentUser() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return user_;
}

} // namespace fw::signin::KitTwo
