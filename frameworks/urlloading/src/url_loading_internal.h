// Shared by the blocking send and delegate connections: one HTTP exchange
// over libcurl (no redirect followed) and the redirect rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_urlloading.h"

namespace fw::urlloading {

bool sameOrigin(const URL& a, const URL& b);
// An https page never leads to a plain one.
bool isInsecureHop(const URL& from, const URL& to);
// The request a 301/302/303/307/308 with a Location proposes: 303 (and
// 301/302 after POST) become GET without body; a hop to another origin
// loses the credential fields. None for any other response.
std::optional<URLRequest> proposedRedirect(const URLRequest& current, const HTTPURLResponse& response);
void stripCredentialHeaders(URLRequest& request);
// The URL with the query values of credential keys replaced by "*".
std::string maskedURL(const std::string& url);

// Ends a running exchange from any thread.
class CancelFlag {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // The exchange's libcurl handle to wake while it runs (null: none).
    void attach(void* multi);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* multi_ = nullptr;
};

struct TrustOutcome {
    bool trusted = false;
    bool badDate = false;
    std::string host;
    std::string leafSubject;
};

enum class ResponseAction { proceed, stop, abort };

struct ExchangeHooks {
    // After the TLS handshake of a new or reused connection, before the
    // request goes out; false aborts the exchange.
    std::function<bool(const TrustOutcome&)> onTrusted;
    // The status line and headers of the final (non-1xx) response.
    std::function<ResponseAction(const std::shared_ptr<HTTPURLResponse>&)> onResponse;
    // A body piece; false aborts.
    std::function<bool(const char*, size_t)> onData;
    std::function<void(int64_t written, int64_t total, int64_t expected)> onSent;
};

struct ExchangeResult {
    // Null on success, or when the hooks stopped or aborted it.
    ErrorPtr error;
    bool stopped = false; // onResponse answered stop
    bool aborted = false; // a hook answered abort / false
    // Set when the certificate check refused the server.
    std::optional<TrustOutcome> refusedTrust;
    std::shared_ptr<HTTPURLResponse> response;
};

// One request, no redirect followed. The request must have been checked
// with requestError().
ExchangeResult exchange(const URLRequest& request, const ExchangeHooks& hooks, CancelFlag& cancel);
// A bad URL, unsupported scheme or method; null when the request can go.
ErrorPtr requestError(const URLRequest& request);

} // namespace fw::urlloading
