// Kit one: login through the provider stand-in, the access token kept in the
// keychain, and profile requests to the kit's base URL. The token string is
// a credential: it goes only into the keychain and the bearer header.
#include <cstdlib>

#include "fw_json.h"
#include "fw_log.h"
#include "fw_security.h"
#include "fw_signin.h"
#include "fw_urlloading.h"

namespace fw::signin::KitOne {

namespace {

constexpr const char* kTokenAccount = "kit-one.access-token";
constexpr const char* kTokenService = "fw.signin.kit-one";

std::string setting(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

const char* loginCategory(int64_t code)
{
    switch (code) {
    case 300: return "Reserved";
    case 301: return "Unknown";
    case 302: return "Password changed";
    case 303: return "User checkpointed";
    case 304: return "User mismatch";
    case 305: return "Unconfirmed user";
    case 306: return "System account disabled for the application";
    case 307: return "System account unavailable";
    case 308: return "Bad challenge string";
    default: return "Other";
    }
}

const char* coreCategory(int64_t code)
{
    switch (code) {
    case 0: return "Reserved";
    case 1: return "Encryption";
    case 2: return "Invalid argument";
    case 3: return "Unknown";
    case 4: return "Network";
    case 5: return "Application events flush";
    case 6: return "Graph request returned a non-text MIME type";
    case 7: return "Graph request protocol mismatch";
    case 8: return "Graph API error";
    case 9: return "Dialog unavailable";
    case 10: return "Access token required";
    case 11: return "Application version unsupported";
    case 12: return "Browser unavailable";
    default: return "Other";
    }
}

struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::shared_ptr<const AccessToken> current;
};

Store& store()
{
    static Store s;
    return s;
}

std::set<std::string> stringSet(const Value* v)
{
    std::set<std::string> out;
    if (const Array* a = v != nullptr ? v->asArray() : nullptr) {
        for (const Value& e : *a) {
            if (auto s = e.asString()) {
                out.insert(*s);
            }
        }
    }
    return out;
}

Array toArray(const std::set<std::string>& set)
{
    Array a;
    for (const std::string& s : set) {
        a.emplace_back(s);
    }
    return a;
}

std::shared_ptr<const AccessToken> loadFromKeychain()
{
    security::Query query;
    query.account = kTokenAccount;
    query.service = kTokenService;
    security::GenericPassword item;
    if (security::Keychain_CopyMatching(query, &item) != security::errSecSuccess) {
        return nullptr;
    }
    std::optional<Value> parsed = JSON::parse(item.valueData);
    const Dictionary* d = parsed ? parsed->asDictionary() : nullptr;
    if (d == nullptr || d->count("token") == 0 || !d->at("token").asString()) {
        SystemLog("kit one: the kept access token cannot be read; signed out");
        return nullptr;
    }
    auto granted = d->find("granted");
    auto declined = d->find("declined");
    std::string token = *d->at("token").asString();
    auto result = std::make_shared<const AccessToken>(token, stringSet(granted != d->end() ? &granted->second : nullptr),
                                                      stringSet(declined != d->end() ? &declined->second : nullptr));
    security::WipeSecret(token);
    return result;
}

void saveToKeychain(const std::shared_ptr<const AccessToken>& token)
{
    security::Query query;
    query.account = kTokenAccount;
    query.service = kTokenService;
    security::Keychain_Delete(query);
    if (!token) {
        return;
    }
    std::optional<std::string> json = JSON::write(Value(Dictionary{{"token", token->tokenString()},
                                                                   {"granted", toArray(token->permissions())},
                                                                   {"declined", toArray(token->declinedPermissions())}}));
    if (!json) {
        return;
    }
    security::GenericPassword item;
    item.account = kTokenAccount;
    item.service = kTokenService;
    item.valueData = *json;
    security::WipeSecret(*json);
    item.accessible = security::kSecAttrAccessibleAlwaysThisDeviceOnly;
    const security::OSStatus status = security::Keychain_Add(item, nullptr);
    if (status != security::errSecSuccess) {
        SystemLog("kit one: the access token could not be kept (status %d)", int(status));
    }
}

void onMain(std::function<void()> block) { dispatch::async(dispatch::mainQueue(), std::move(block)); }

} // namespace

ErrorPtr makeError(const std::string& domain, int64_t code, Dictionary userInfo)
{
    const bool login = domain == kLoginErrorDomain;
    const std::string category = login ? loginCategory(code) : coreCategory(code);
    userInfo.try_emplace(kErrorLocalizedTitleKey, Value(std::string(login ? "Sign-in failed" : "Kit error")));
    userInfo.try_emplace(kErrorLocalizedDescriptionKey, Value(category));
    userInfo.try_emplace(kErrorDeveloperMessageKey, Value(domain + " " + std::to_string(code) + ": " + category));
    userInfo.try_emplace(kLocalizedDescriptionKey, userInfo.at(kErrorLocalizedDescriptionKey));
    return Error::make(domain, code, std::move(userInfo));
}

std::string sdkVersion() { return kVersion; }

std::optional<URL> baseURL()
{
    std::optional<URL> url = URL::fromString(setting("ZAZ_KIT_ONE_BASE_URL", ""));
    if (!url || url->scheme() != "https" || url->host().empty()) {
        return std::nullopt;
    }
    return url;
}

std::string errorCategory(const std::string& domain, int64_t code)
{
    if (domain == kLoginErrorDomain) {
        return loginCategory(code);
    }
    return domain == kCoreErrorDomain ? coreCategory(code) : "Other";
}

AccessToken::AccessToken(std::string tokenString, std::set<std::string> granted, std::set<std::string> declined)
    : token_(std::move(tokenString)), granted_(std::move(granted)), declined_(std::move(declined))
{
}

std::shared_ptr<const AccessToken> AccessToken::current()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.loaded) {
        s.current = loadFromKeychain();
        s.loaded = true;
    }
    return s.current;
}

void AccessToken::setCurrent(const std::shared_ptr<const AccessToken>& token)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = token;
    s.loaded = true;
    saveToKeychain(token);
}

void AccessToken::resetForTesting()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current.reset();
    s.loaded = false;
}

std::string AccessToken::describe() const
{
    std::string text = "<AccessToken token=(hidden) permissions=[";
    const char* sep = "";
    for (const std::string& p : granted_) {
        text += sep + p;
        sep = ", ";
    }
    text += "] declined=[";
    sep = "";
    for (const std::string& p : declined_) {
        text += sep + p;
        sep = ", ";
    }
    return text + "]>";
}

void LoginManager::logIn(const std::vector<std::string>& permissions, const std::shared_ptr<ui::ViewController>& from,
                         Handler handler)
{
    auto finishWith = [permissions, handler](const ProviderScript::Answer& answer) {
        LoginResult result;
        ErrorPtr error;
        switch (answer.kind) {
        case ProviderScript::Kind::approve: {
            result.declinedPermissions = {answer.declined.begin(), answer.declined.end()};
            if (answer.granted.empty()) {
                for (const std::string& p : permissions) {
                    if (result.declinedPermissions.count(p) == 0) {
                        result.grantedPermissions.insert(p);
                    }
                }
            } else {
                result.grantedPermissions = {answer.granted.begin(), answer.granted.end()};
            }
            result.token = std::make_shared<const AccessToken>(answer.token, result.grantedPermissions,
                                                               result.declinedPermissions);
            AccessToken::setCurrent(result.token);
            break;
        }
        case ProviderScript::Kind::cancel: result.isCancelled = true; break;
        case ProviderScript::Kind::fail: error = makeError(answer.domain, answer.code, answer.userInfo); break;
        case ProviderScript::Kind::waitForUser: break;
        }
        SystemLog("kit one: login finished (token %s, cancelled %d, %zu granted, %zu declined, error %s)",
                  result.token ? "present" : "none", int(result.isCancelled), result.grantedPermissions.size(),
                  result.declinedPermissions.size(),
                  error ? (error->domain() + " " + std::to_string(error->code())).c_str() : "none");
        onMain([handler, result, error] {
            if (handler) {
                handler(result, error);
            }
        });
    };

    ProviderScript::Answer answer = ProviderScript::shared().take();
    if (answer.kind != ProviderScript::Kind::waitForUser) {
        finishWith(answer);
        return;
    }
    if (!from) {
        ProviderScript::Answer failed;
        failed.kind = ProviderScript::Kind::fail;
        failed.domain = kCoreErrorDomain;
        failed.code = kCoreDialogUnavailable;
        finishWith(failed);
        return;
    }
    auto screen = std::make_shared<SignInScreen>("Sign in with kit one");
    std::weak_ptr<SignInScreen> weakScreen = screen;
    screen->setAnswered([finishWith, weakScreen](bool approved) {
        if (auto s = weakScreen.lock()) {
            s->dismissViewController(true, nullptr);
        }
        ProviderScript::Answer a;
        if (approved) {
            a = ProviderScript::shared().userApproval();
        } else {
            a.kind = ProviderScript::Kind::cancel;
        }
        finishWith(a);
    });
    from->presentViewController(screen, true, nullptr);
}

void LoginManager::logOut() { AccessToken::setCurrent(nullptr); }

ProfileRequest::ProfileRequest(std::string path, Dictionary parameters, std::string tokenString)
    : path_(std::move(path)), parameters_(std::move(parameters)), token_(std::move(tokenString))
{
}

void ProfileRequest::start(Handler handler)
{
    auto deliver = [handler](Dictionary result, ErrorPtr error) {
        onMain([handler, result = std::move(result), error] {
            if (handler) {
                handler(result, error);
            }
        });
    };
    const std::string base = setting("ZAZ_KIT_ONE_BASE_URL", "");
    if (!baseURL()) {
        SystemLog("kit one: profile request refused: the kit's base URL is not an https URL");
        deliver({}, makeError(kCoreErrorDomain, kCoreInvalidArgument,
                              {{kErrorDeveloperMessageKey, Value("The kit's base URL must be an https URL.")}}));
        return;
    }
    std::string query;
    for (const auto& [name, value] : parameters_) {
        query += (query.empty() ? "?" : "&") + percentEncode(name, CharacterSet::urlQueryComponent()) + "=" +
                 percentEncode(value.stringValue(), CharacterSet::urlQueryComponent());
    }
    std::string text = base;
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    std::optional<URL> url = URL::fromString(text + (path_.rfind('/', 0) == 0 ? "" : "/") + path_ + query);
    if (!url) {
        deliver({}, makeError(kCoreErrorDomain, kCoreInvalidArgument));
        return;
    }
    URLRequest request(*url, 30);
    std::string bearer = "Bearer " + token_;
    request.setValueForHTTPHeaderField(bearer, "Authorization");
    security::WipeSecret(bearer);
    dispatch::async(dispatch::globalQueue(), [request, deliver]() mutable {
        std::shared_ptr<HTTPURLResponse> response;
        ErrorPtr error;
        std::optional<Data> body = URLConnection::sendSynchronousRequest(request, &response, &error);
        auto header = request.allHTTPHeaderFields.find("Authorization");
        if (header != request.allHTTPHeaderFields.end()) {
            security::WipeSecret(header->second);
        }
        if (!body || !response) {
            deliver({}, makeError(kCoreErrorDomain, kCoreNetwork,
                                  {{kErrorDeveloperMessageKey, Value(error ? error->localizedDescription()
                                                                           : std::string("no answer"))}}));
            return;
        }
        std::optional<Value> parsed = JSON::parse(*body);
        const Dictionary* object = parsed ? parsed->asDictionary() : nullptr;
        if (response->statusCode() != 200) {
            Dictionary info;
            if (object != nullptr && object->count("error") != 0 && object->at("error").asDictionary() != nullptr) {
                const Dictionary& e = *object->at("error").asDictionary();
                if (e.count("message") != 0) {
                    info[kErrorDeveloperMessageKey] = e.at("message");
                }
            }
            info["com.kitone.sdk:HTTPStatusCode"] = Value(response->statusCode());
            deliver({}, makeError(kCoreErrorDomain, kCoreGraphRequestGraphAPI, std::move(info)));
            return;
        }
        if (object == nullptr) {
            deliver({}, makeError(kCoreErrorDomain, kCoreGraphRequestProtocolMismatch));
            return;
        }
        deliver(*object, nullptr);
    });
}

bool handleOpenURL(const URL& url, const std::string& /*sourceApplication*/, const Value& /*annotation*/)
{
    return url.scheme() == setting("ZAZ_KIT_ONE_URL_SCHEME", "kitone");
}

} // namespace fw::signin::KitOne
