// One HTTP exchange over libcurl on the calling thread. The loop drives a
// multi handle so that an idle limit (sub-second ones too) covers every
// phase and a cancel from another thread wakes it at once. Transfers keep
// their connections, TLS sessions and name look-ups for later ones as the
// engine's client does (vplhttp2_connections.h).
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "log.h"
#include "url_loading_internal.h"
#include "vpl_http_util.h"
#include "vplhttp2.h"
#include "vplhttp2_connections.h"

namespace fw::urlloading {

namespace {

using Clock = std::chrono::steady_clock;


std::string subjectText(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio, &bytes);
    std::string text(bytes, length > 0 ? (size_t)length : 0);
    BIO_free(bio);
    return text;
}

bool isDateError(int err)
{
    return err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID ||
           err == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD || err == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

// Each thread keeps one easy handle for its exchanges (made once, reset
// before each use): a burst of small requests then costs no allocation. An
// exchange started while the thread's handle is in use gets one of its own.
struct ThreadHandles {
    CURL* easy = nullptr;
    bool inUse = false;

    ~ThreadHandles() { curl_easy_cleanup(easy); }

    struct Lease {
        Lease()
        {
            static thread_local ThreadHandles handles;
            if (!handles.inUse) {
                owner = &handles;
                handles.inUse = true;
                if (!handles.easy)
                    handles.easy = curl_easy_init();
                else
                    curl_easy_reset(handles.easy);
                easy = handles.easy;
            } else {
                easy = curl_easy_init();
            }
        }
        ~Lease()
        {
            if (owner != nullptr) {
                owner->inUse = false;
            } else {
                curl_easy_cleanup(easy);
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        ThreadHandles* owner = nullptr;
        CURL* easy = nullptr;
    };
};

struct Exchange {
    const URLRequest* request = nullptr;
    const ExchangeHooks* hooks = nullptr;
    CURL* easy = nullptr;
    std::atomic<Clock::rep> lastActivity{0};
    HTTPHeaderFields headers;
    std::shared_ptr<HTTPURLResponse> response;
    bool stopped = false;
    bool aborted = false;
    size_t bodyOffset = 0;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    // Filled by the certificate check (handshake thread = this thread).
    int verifyError = 0;
    std::string leafSubject;

    void touch() { lastActivity.store(Clock::now().time_since_epoch().count()); }
};

// The exchange whose handshakes run on this thread. A connection outlives
// the exchange that made it (later ones reuse it), so its TLS context holds
// no pointer to one.
thread_local Exchange* t_exchange = nullptr;

struct ExchangeScope {
    explicit ExchangeScope(Exchange* ex) : previous(t_exchange) { t_exchange = ex; }
    ~ExchangeScope() { t_exchange = previous; }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
    Exchange* previous;
};

int verifyCertificate(int preverifyOk, X509_STORE_CTX* store)
{
    Exchange* ex = t_exchange;
    if (ex != nullptr) {
        if (X509_STORE_CTX_get_error_depth(store) == 0) {
            if (X509* leaf = X509_STORE_CTX_get_current_cert(store))
                ex->leafSubject = subjectText(leaf);
        }
        if (!preverifyOk && ex->verifyError == 0)
            ex->verifyError = X509_STORE_CTX_get_error(store);
    }
    // The outcome is libcurl's and OpenSSL's own; this only watches it.
    return preverifyOk;
}

CURLcode prepareContext(CURL*, void* sslCtx, void*)
{
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(sslCtx), SSL_VERIFY_PEER, verifyCertificate);
    return CURLE_OK;
}

int connected(void* user, char*, char*, int, int)
{
    auto* ex = static_cast<Exchange*>(user);
    const URL& url = ex->request->url;
    if (url.scheme() != "https" || !ex->hooks->onTrusted)
        return CURL_PREREQFUNC_OK;
    TrustOutcome outcome;
    outcome.trusted = true; // a refused server never gets this far
    outcome.host = url.host();
    struct curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(ex->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
        info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
        if (X509* leaf = SSL_get0_peer_certificate(static_cast<SSL*>(info->internals)))
            outcome.leafSubject = subjectText(leaf);
    }
    const bool go = ex->hooks->onTrusted(outcome);
    ex->touch(); // the wait for an answer is not idle time of the server
    if (!go) {
        ex->aborted = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

size_t onHeader(char* bytes, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex->touch();
    std::string line(bytes, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        ex->headers.clear();
        return n;
    }
    if (!line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return n;
        std::string name = line.substr(0, colon);
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
            v++;
        std::string value = line.substr(v);
        auto [it, fresh] = ex->headers.try_emplace(name, value);
        if (!fresh)
            it->second += ", " + value;
        return n;
    }
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || ex->response)
        return n; // an interim answer; the final one follows
    curl_off_t length = -1;
    curl_easy_getinfo(ex->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    ex->response = std::make_shared<HTTPURLResponse>(ex->request->url, (int)status, std::move(ex->headers),
                                                     length < 0 ? -1 : (int64_t)length);
    ex->headers.clear();
    if (LOG_LEVEL_ON(LOG_LEVEL_DEBUG)) {
        std::string text;
        for (const auto& [k, val] : ex->response->allHeaderFields())
            text += k + ": " + val + "\r\n";
        VPL_LogHttpBuffer("response headers", text.data(), text.size());
    }
    if (ex->hooks->onResponse) {
        switch (ex->hooks->onResponse(ex->response)) {
        case ResponseAction::proceed: break;
        case ResponseAction::stop: ex->stopped = true; return 0;
        case ResponseAction::abort: ex->aborted = true; return 0;
        }
    }
    return n;
}

constexpr long kBodyPieceSize = 100 * 1024;

size_t onBody(char* bytes, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex->touch();
    if (ex->hooks->onData && !ex->hooks->onData(bytes, n)) {
        ex->aborted = true;
        return 0;
    }
    return n;
}

size_t readBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const std::string& body = ex->request->httpBody.bytes();
    const size_t n = std::min(size * count, body.size() - ex->bodyOffset);
    memcpy(buffer, body.data() + ex->bodyOffset, n);
    ex->bodyOffset += n;
    ex->touch();
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* ex = static_cast<Exchange*>(user);
    if (dlnow > ex->downloaded) {
        ex->downloaded = dlnow;
        ex->touch();
    }
    if (ulnow > ex->uploaded) {
        const curl_off_t written = ulnow - ex->uploaded;
        ex->uploaded = ulnow;
        ex->touch();
        if (ex->hooks->onSent)
            ex->hooks->onSent(written, ulnow, (int64_t)ex->request->httpBody.length());
    }
    return 0;
}

int64_t errorFor(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST: return kURLErrorCannotFindHost;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorUnsupportedURL;
    default: return kURLErrorNetworkConnectionLost;
    }
}

void setMethodAndBody(CURL* easy, const URLRequest& request, Exchange& ex)
{
    const std::string& method = request.httpMethod;
    const auto size = (curl_off_t)request.httpBody.length();
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
    } else {
        // POST, and DELETE with or without a body.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &ex);
}

} // namespace

void CancelFlag::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true);
    if (multi_ != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CancelFlag::attach(void* multi)
{
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = multi;
}

ErrorPtr requestError(const URLRequest& request)
{
    const std::string& scheme = request.url.scheme();
    if (scheme.empty() || request.url.absoluteString().empty())
        return makeURLError(kURLErrorBadURL);
    if (scheme != "http" && scheme != "https")
        return makeURLError(kURLErrorUnsupportedURL);
    if (request.url.host().empty())
        return makeURLError(kURLErrorBadURL);
    static const char* const kMethods[] = {"GET", "HEAD", "PUT", "POST", "DELETE"};
    if (std::find(std::begin(kMethods), std::end(kMethods), request.httpMethod) == std::end(kMethods))
        return makeURLError(kURLErrorUnsupportedURL);
    return nullptr;
}

namespace {

ExchangeResult exchangeOnThisThread(const URLRequest& request, const ExchangeHooks& hooks, CancelFlag& cancel)
{
    ExchangeResult result;
    Exchange ex;
    ex.request = &request;
    ex.hooks = &hooks;
    ThreadHandles::Lease lease;
    CURL* easy = lease.easy;
    // The multi handle carries the connections kept for the URL's server.
    VPLHttp2_PooledMulti pooled(request.url.absoluteString());
    CURLM* multi = static_cast<CURLM*>(pooled.get());
    if (!easy || !multi) {
        result.error = makeURLError(kURLErrorNetworkConnectionLost);
        return result;
    }
    ex.easy = easy;

    std::string target = request.url.absoluteString();
    if (const size_t hash = target.find('#'); hash != std::string::npos)
        target.resize(hash);
    // Information level: written out with the log's next batch, not at once
    // as the error and always-shown levels are (a burst of small local
    // calls would otherwise write the log file once per request).
    LOG_INFO("HTTP %s %s", request.httpMethod.c_str(), maskedURL(target).c_str());

    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    struct curl_slist* connectTo = VPLHttp2_ApplyTransportSettings(easy);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, prepareContext);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    // Bodies arrive in pieces of up to this size, as the curl tool reads
    // them: each piece is one event of a delegate connection.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBodyPieceSize);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    setMethodAndBody(easy, request, ex);

    struct curl_slist* headers = nullptr;
    std::string logged;
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
        logged += line + "\r\n";
    }
    if (!request.valueForHTTPHeaderField("Content-Type"))
        headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (LOG_LEVEL_ON(LOG_LEVEL_DEBUG))
        VPL_LogHttpBuffer("request headers", logged.data(), logged.size());

    const auto idle = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(0.0, request.timeoutInterval)));
    curl_multi_add_handle(multi, easy);
    cancel.attach(multi);
    ex.touch();
    const ExchangeScope scope(&ex);
    CURLcode done = CURLE_OK;
    bool completed = false;
    bool timedOut = false;
    while (!cancel.cancelled()) {
        int code = CURLE_OK;
        if (VPLHttp2_MultiStep(multi, &code, &completed)) {
            done = (CURLcode)code;
            break;
        }
        int waitMs = 1000;
        if (idle.count() > 0) {
            const auto quiet = Clock::now() - Clock::time_point(Clock::duration(ex.lastActivity.load()));
            if (quiet >= idle) {
                timedOut = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
            waitMs = (int)std::min<long long>(waitMs, left);
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    cancel.attach(nullptr);
    curl_multi_remove_handle(multi, easy);
    // Only an exchange that libcurl carried to its end leaves its connection
    // for the next request to the server.
    if (completed && done == CURLE_OK && !timedOut && !cancel.cancelled() && !ex.stopped && !ex.aborted)
        pooled.keep();
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);

    result.response = ex.response;
    if (cancel.cancelled()) {
        result.error = makeURLError(kURLErrorCancelled);
    } else if (timedOut || (completed && done == CURLE_OPERATION_TIMEDOUT)) {
        result.error = makeURLError(kURLErrorTimedOut);
    } else if (ex.stopped) {
        result.stopped = true;
    } else if (ex.aborted) {
        result.aborted = true;
    } else if (completed && done == CURLE_PEER_FAILED_VERIFICATION) {
        TrustOutcome refused;
        refused.badDate = isDateError(ex.verifyError);
        refused.host = request.url.host();
        refused.leafSubject = ex.leafSubject;
        result.refusedTrust = refused;
        result.error = makeURLError(refused.badDate ? kURLErrorServerCertificateHasBadDate
                                                    : kURLErrorServerCertificateUntrusted);
    } else if (!completed || done != CURLE_OK) {
        result.error = makeURLError(completed ? errorFor(done) : kURLErrorNetworkConnectionLost);
    } else if (!ex.response) {
        result.error = makeURLError(kURLErrorNetworkConnectionLost);
    }
    return result;
}

} // namespace

ExchangeResult exchange(const URLRequest& request, const ExchangeHooks& hooks, CancelFlag& cancel)
{
    ExchangeResult result = exchangeOnThisThread(request, hooks, cancel);
    // The calling thread is a worker of the dispatch pool, which may be
    // retiring just as the process exits, after OpenSSL's clean-up at exit
    // has forgotten the state each thread keeps: an exchange frees its
    // thread's, which the thread's next exchange makes again.
    OPENSSL_thread_stop();
    return result;
}

} // namespace fw::urlloading
