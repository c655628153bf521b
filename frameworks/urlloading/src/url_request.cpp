// Requests, responses, errors, trust challenges and the redirect rules.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "fw_urlloading.h"
#include "url_loading_internal.h"

namespace fw {

namespace {

const char* describe(int64_t code)
{
    switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorInsecureRedirect: return "A redirect to an insecure origin was refused.";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorServerCertificateHasBadDate: return "The certificate for this server has expired.";
    case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    default: return "unknown error";
    }
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

// Fields that carry a credential; they never follow a hop to another origin.
bool isCredentialHeader(const std::string& name)
{
    static const char* const kNames[] = {"authorization",      "cookie",
                                         "x-yub-credential",   "x-zaz-local",
                                         "x-vq-serviceticket", "x-vq-sessionhandle",
                                         "x-yub-partnerpassword"};
    const std::string n = lower(name);
    if (n.rfind("x-vql-", 0) == 0)
        return true;
    return std::find(std::begin(kNames), std::end(kNames), n) != std::end(kNames);
}

uint16_t effectivePort(const URL& url)
{
    if (url.port())
        return *url.port();
    return url.scheme() == "https" ? 443 : 80;
}

} // namespace

ErrorPtr makeURLError(int64_t code)
{
    return Error::make(kURLErrorDomain, code, std::string(describe(code)));
}

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void URLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field)
{
    allHTTPHeaderFields.insert_or_assign(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const
{
    auto it = allHTTPHeaderFields.find(field);
    return it == allHTTPHeaderFields.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& field) const
{
    auto it = headers_.find(field);
    return it == headers_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::shared_ptr<URLCredential> URLCredential::forTrust(std::shared_ptr<const ServerTrust> trust)
{
    auto credential = std::make_shared<URLCredential>();
    credential->trust_ = std::move(trust);
    return credential;
}

bool AuthenticationChallenge::useCredential(const std::shared_ptr<URLCredential>& credential)
{
    // A credential for another trust than this challenge's is no answer to it.
    if (!credential || credential->trust() != space_.serverTrust)
        return answer(Answer::cancel);
    return answer(Answer::useCredential);
}

bool AuthenticationChallenge::cancel()
{
    return answer(Answer::cancel);
}

bool AuthenticationChallenge::continueWithoutCredential()
{
    return answer(Answer::continueWithoutCredential);
}

bool AuthenticationChallenge::answer(Answer a)
{
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responder.swap(responder_);
    }
    if (!responder)
        return false;
    responder(a);
    return true;
}

namespace urlloading {

bool sameOrigin(const URL& a, const URL& b)
{
    return a.scheme() == b.scheme() && lower(a.host()) == lower(b.host()) && effectivePort(a) == effectivePort(b);
}

bool isInsecureHop(const URL& from, const URL& to)
{
    return from.scheme() == "https" && to.scheme() != "https";
}

std::optional<URLRequest> proposedRedirect(const URLRequest& current, const HTTPURLResponse& response)
{
    const int status = response.statusCode();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const std::optional<std::string> location = response.valueForHTTPHeaderField("Location");
    if (!location)
        return std::nullopt;
    std::optional<URL> target = URL::fromString(*location, response.url());
    if (!target)
        return std::nullopt;
    URLRequest next = current;
    next.url = *target;
    const bool toGet = status == 303 ? current.httpMethod != "HEAD"
                                     : (status == 301 || status == 302) && current.httpMethod == "POST";
    if (toGet) {
        next.httpMethod = "GET";
        next.httpBody = Data();
        next.allHTTPHeaderFields.erase("Content-Type");
        next.allHTTPHeaderFields.erase("Content-Length");
    }
    if (!sameOrigin(current.url, next.url))
        stripCredentialHeaders(next);
    return next;
}

void stripCredentialHeaders(URLRequest& request)
{
    std::erase_if(request.allHTTPHeaderFields, [](const auto& field) { return isCredentialHeader(field.first); });
}

std::string maskedURL(const std::string& url)
{
    static const char* const kSecretWords[] = {"ticket", "session", "password", "token", "credential", "key", "secret"};
    std::string text = url;
    // A password in the authority ("user:password@host") is not shown either.
    if (const size_t scheme = text.find("://"); scheme != std::string::npos) {
        const size_t hostEnd = std::min(text.size(), text.find_first_of("/?#", scheme + 3));
        const size_t at = text.rfind('@', hostEnd);
        if (at != std::string::npos && at > scheme)
            text = text.substr(0, scheme + 3) + "*" + text.substr(at);
    }
    const size_t q = text.find('?');
    if (q == std::string::npos)
        return text;
    const size_t end = std::min(text.size(), text.find('#', q));
    std::string out = text.substr(0, q + 1);
    size_t start = q + 1;
    while (start <= end) {
        size_t amp = text.find('&', start);
        if (amp == std::string::npos || amp > end)
            amp = end;
        const std::string pair = text.substr(start, amp - start);
        const size_t eq = pair.find('=');
        const std::string name = lower(pair.substr(0, eq));
        bool secret = false;
        for (const char* word : kSecretWords)
            secret = secret || name.find(word) != std::string::npos;
        out += (secret && eq != std::string::npos) ? pair.substr(0, eq) + "=*" : pair;
        if (amp < end)
            out += '&';
        start = amp + 1;
    }
    return out + text.substr(end);
}

} // namespace urlloading

} // namespace fw
