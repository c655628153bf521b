// URL loading over libcurl: requests and responses, a blocking send, and
// connections that report to a delegate on a run loop. Redirects are decided
// here (never by libcurl), server certificates are always verified, and one
// process-wide connection cache is shared by every transfer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_run_loop.h"
#include "fw_url.h"
#include "fw_value.h"

namespace fw {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

enum URLErrorCode : int64_t {
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorInsecureRedirect = -1022,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorServerCertificateHasBadDate = -1201,
    kURLErrorServerCertificateUntrusted = -1202,
};

// An error of kURLErrorDomain with the code's fixed description.
ErrorPtr makeURLError(int64_t code);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HTTPHeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

enum class URLRequestCachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData, returnCacheDataElseLoad };

struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(URL u, double timeout = 60) : url(std::move(u)), timeoutInterval(timeout) {}

    URL url;
    // GET, HEAD, PUT, POST or DELETE; any other is refused when sent.
    std::string httpMethod = "GET";
    // Seconds without a byte moving, in any phase, before the transfer
    // fails; 0 for none.
    double timeoutInterval = 60;
    HTTPHeaderFields allHTTPHeaderFields;
    Data httpBody;
    // Kept only: there is no cache and no cookie store.
    URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy;
    bool httpShouldHandleCookies = true;

    // Replaces a field of the same name (in any case).
    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

class HTTPURLResponse {
public:
    HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headers, int64_t expectedContentLength)
        : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)),
          expectedContentLength_(expectedContentLength)
    {
    }

    // After redirects.
    const URL& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    // -1 when unknown.
    int64_t expectedContentLength() const { return expectedContentLength_; }

private:
    URL url_;
    int statusCode_;
    HTTPHeaderFields headers_;
    int64_t expectedContentLength_;
};

inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// The outcome of the server's certificate check.
class ServerTrust {
public:
    ServerTrust(bool trusted, std::string host, std::string leafSubject)
        : trusted_(trusted), host_(std::move(host)), leafSubject_(std::move(leafSubject))
    {
    }
    // True when the chain leads to a trusted CA, the dates hold and the
    // certificate names the host.
    bool evaluate() const { return trusted_; }
    const std::string& host() const { return host_; }
    const std::string& leafSubject() const { return leafSubject_; }

private:
    bool trusted_;
    std::string host_;
    std::string leafSubject_;
};

struct ProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocol;
    std::string authenticationMethod;
    std::shared_ptr<const ServerTrust> serverTrust;
};

class URLCredential {
public:
    static std::shared_ptr<URLCredential> forTrust(std::shared_ptr<const ServerTrust> trust);
    const std::shared_ptr<const ServerTrust>& trust() const { return trust_; }

private:
    std::shared_ptr<const ServerTrust> trust_;
};

// A server-trust challenge; it takes one answer (a later one is refused and
// answers false). A failed evaluation is never accepted, whatever the answer.
class AuthenticationChallenge {
public:
    enum class Answer { none, useCredential, cancel, continueWithoutCredential };
    using Responder = std::function<void(Answer)>;

    AuthenticationChallenge(ProtectionSpace space, Responder responder)
        : space_(std::move(space)), responder_(std::move(responder))
    {
    }

    const ProtectionSpace& protectionSpace() const { return space_; }
    bool useCredential(const std::shared_ptr<URLCredential>& credential);
    bool cancel();
    bool continueWithoutCredential();

private:
    bool answer(Answer a);

    ProtectionSpace space_;
    std::mutex mutex_;
    Responder responder_; // empty once answered
};

class URLConnection;

// Every method is optional.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    // Asked before the first send (no redirect response) and for each
    // redirect. None before the first send cancels; none for a redirect
    // hands the redirecting response on.
    virtual std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& request,
                                                      const std::shared_ptr<HTTPURLResponse>& /*redirectResponse*/)
    {
        return request;
    }
    virtual void didReceiveResponse(URLConnection&, const std::shared_ptr<HTTPURLResponse>&) {}
    virtual void didReceiveData(URLConnection&, const Data&) {}
    virtual void didSendBodyData(URLConnection&, int64_t /*written*/, int64_t /*totalWritten*/,
                                 int64_t /*expected*/)
    {
    }
    // Asked once before the end; the answer is only recorded.
    virtual bool willCacheResponse(URLConnection&, const std::shared_ptr<HTTPURLResponse>&) { return true; }
    virtual void didFinishLoading(URLConnection&) {}
    virtual void didFailWithError(URLConnection&, const ErrorPtr&) {}
    virtual bool canAuthenticateAgainstProtectionSpace(URLConnection&, const ProtectionSpace&) { return false; }
    virtual void didReceiveAuthenticationChallenge(URLConnection&, const std::shared_ptr<AuthenticationChallenge>&) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // Blocks the caller. Any HTTP status is a response; only a failed
    // transfer gives none and an error. Redirects are followed. The body is
    // capped by the HTTP client's in-memory cap.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request,
                                                      std::shared_ptr<HTTPURLResponse>* response, ErrorPtr* error);

    static std::shared_ptr<URLConnection> connectionWithRequest(URLRequest request,
                                                                std::shared_ptr<URLConnectionDelegate> delegate,
                                                                bool startImmediately = true);

    // Before start(); default: the run loop of the thread that calls start().
    // The connection does not keep its loop alive: a loop destroyed before
    // the connection's last event cancels it (no further delegate call).
    void scheduleInRunLoop(std::shared_ptr<RunLoop> runLoop);
    void start();
    // From any thread; no delegate method starts after it returns.
    void cancel();

    const URLRequest& originalRequest() const { return original_; }
    // The answer of willCacheResponse, once asked.
    std::optional<bool> cacheAnswer() const;

    struct State;
    URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate);
    ~URLConnection();

private:
    void run();

    URLRequest original_;
    std::shared_ptr<State> state_;
};

} // namespace fw
