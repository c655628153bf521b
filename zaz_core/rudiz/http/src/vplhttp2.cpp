/*
 * Runs one HTTP request per VPLHttp2 handle on the calling thread, and holds the process-wide
 * transport settings that libcurl transfers use. The setters and the Get, Put, Post and Delete
 * overloads load a NSURLConnectionHelper with URI, headers, body and callbacks; startToConnect()
 * then checks them, blocks until the transfer ends and returns its result. So whatever shapes a
 * request must be set before the verb is called, and status and response headers are read after
 * it. A cancel group, tied to a thread by its Scope, lets another thread stop the requests running
 * under it.
 */
#include "vplhttp2.h"

#include <curl/curl.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "log.h"
#include "ns_url_connection_helper.h"
#include "vpl_http_log_internal.h"
#include "vpl_connect_to.h"
#include "vpl_http_util.h"
#include "vpl_trace.h"
#include "vplhttp2_connections.h"

namespace {

// Guards g_caFile, a string that one thread may replace while another copies it; the two atomics
// below need no lock.
std::mutex g_settingsMutex;
std::string g_caFile;
std::atomic<bool> g_allowCredentialsOverHttp{false};
std::atomic<uint64_t> g_maxResponseInMemory{VPLHTTP2_DEFAULT_MAX_RESPONSE_IN_MEMORY};

// The cancel group the calling thread is in, if any.
thread_local VPLHttp2_CancelGroup* t_cancelGroup = nullptr;

// Header names and query keys that carry a session credential; names are
// compared trimmed and without regard to case, query keys decoded.
const char* const kCredentialHeaders[] = {
    "x-vq-serviceTicket", "x-vq-sessionHandle", "x-das-serviceTicket", "x-das-sessionHandle",
    "serviceTicket",      "sessionHandle",      "Authorization",
};
const char* const kCredentialQueryKeys[] = {"serviceTicket", "sessionHandle", "userPwd", "serPwd"};

// Takes the name by value because trimming changes it. The comparison covers the whole name, so "
// AUTHORIZATION " matches "Authorization" but "Authorization2" does not.
bool inList(std::string name, const char* const* list, size_t count)
{
    VPLHttp_Trim(name);
    for (size_t i = 0; i < count; i++) {
        if (strcasecmp(name.c_str(), list[i]) == 0)
            return true;
    }
    return false;
}

// True when a header or the URI's query carries a credential.
bool carriesCredentials(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& headers)
{
    for (const auto& field : headers) {
        if (inList(field.first, kCredentialHeaders, sizeof(kCredentialHeaders) / sizeof(kCredentialHeaders[0])))
            return true;
    }
    size_t q = uri.find('?');
    if (q == std::string::npos)
        return false;
    size_t end = uri.find('#', q);
    const std::string query = uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
    size_t start = 0;
    // Takes one item per '&': with "a=1&serPwd=x" the first key is "a", start moves to 4, and the
    // second key "serPwd" matches. The <= lets an empty query or a trailing '&' yield one empty
    // item, which matches nothing.
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Decoding comes before the comparison, so that "user%50wd=x" is recognised as userPwd. An
        // item without '=' is taken as a key as a whole.
        std::string key = VPLHttp_DecodeUriOrEmpty(item.substr(0, item.find('=')));
        if (inList(key, kCredentialQueryKeys, sizeof(kCredentialQueryKeys) / sizeof(kCredentialQueryKeys[0])))
            return true;
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return false;
}

// The URI must parse as an absolute URL; its scheme is returned lower-cased.
bool uriScheme(const std::string& uri, std::string& scheme)
{
    CURLU* u = curl_url();
    if (!u)
        return false;
    bool ok = curl_url_set(u, CURLUPART_URL, uri.c_str(), 0) == CURLUE_OK;
    char* s = nullptr;
    if (ok && curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) {
        scheme = s;
        for (char& c : scheme)
            c = (char)tolower((unsigned char)c);
        curl_free(s);
    } else {
        ok = false;
    }
    curl_url_cleanup(u);
    return ok;
}

// Called by the HTTP library before it looks a name up: the name it is about
// to look up is the URL's host, or the address the host mapping sends that
// host to. Nonzero stops the transfer without a look-up.
int checkLookup(void*, void*, void* curlEasy)
{
    if (!VPLNet_HasLookupCheck())
        return 0;
    // The callback is not told the name, so host and port are taken from the transfer's current
    // URL. CURLU_DEFAULT_PORT fills in a port the URL leaves out, such as 443 for https, because
    // the mapping is looked up by host and port together.
    const char* url = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(curlEasy), CURLINFO_EFFECTIVE_URL, &url);
    CURLU* u = curl_url();
    if (u == nullptr)
        return 1;
    char* host = nullptr;
    char* port = nullptr;
    std::string name;
    uint16_t toPort = 0;
    if (url != nullptr && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        name = host;
        std::string mapped;
        if (VPLNet_MapConnectTo(name, (uint16_t)strtoul(port, nullptr, 10), mapped, toPort))
            name = mapped;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    // A URL that could not be taken apart leaves the name empty, and that stops the transfer just
    // as a refused name does. The host and port strings were copied or converted before being
    // freed above.
    return !name.empty() && VPLNet_MayLookUp(name.c_str()) ? 0 : 1;
}

} // namespace

void VPLHttp2_SetCaFile(const char* path)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_caFile = path ? path : "";
}

// Returns a copy made under the lock, so the caller's string stays valid when another thread sets
// a new path.
std::string VPLHttp2_GetCaFile()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_caFile;
}

// Puts the common options on an easy handle before its transfer. The returned list, null when
// there are no mappings, belongs to the caller: libcurl does not copy it, so it must live until
// the transfer is over and then be freed with curl_slist_free_all().
struct curl_slist* VPLHttp2_ApplyTransportSettings(void* curlEasy)
{
    CURL* easy = static_cast<CURL*>(curlEasy);
    // Keeps libcurl from using signals for its timeouts, which would not work with transfers on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, VPLHttp2_SharedCache());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary answer. Following it here would take the request to a
    // URI that startToConnect() has not checked for credentials.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Loopback traffic never leaves through a proxy named in the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = VPLHttp2_GetCaFile();
    // With no file set, libcurl keeps its own default CA bundle; the checks above stay on either
    // way. libcurl copies the path, so the local string may go.
    if (!ca.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    struct curl_slist* connectTo = nullptr;
    for (const std::string& entry : VPLNet_GetConnectToCurlList())
        connectTo = curl_slist_append(connectTo, entry.c_str());
    if (connectTo != nullptr)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, checkLookup);
    // The easy handle is passed as the callback's own data, since libcurl hands the callback no
    // easy handle and checkLookup() needs one to read the URL.
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, easy);
    return connectTo;
}

// Advances the transfers once without waiting and returns true when there is nothing left to
// drive. The caller must set *completed to false before the first step: it is written here only
// when a transfer finishes, and *result holds a CURLcode only once *completed is true.
bool VPLHttp2_MultiStep(void* curlMulti, int* result, bool* completed)
{
    CURLM* multi = static_cast<CURLM*>(curlMulti);
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            *result = (int)msg->data.result;
            *completed = true;
        }
    }
    return *completed || running == 0;
}

void VPLHttp2_SetAllowCredentialsOverHttp(bool allow)
{
    g_allowCredentialsOverHttp.store(allow);
}

bool VPLHttp2_GetAllowCredentialsOverHttp()
{
    return g_allowCredentialsOverHttp.load();
}

void VPLHttp2_SetMaxResponseInMemory(uint64_t bytes)
{
    // Zero stands for the default limit, not for "no limit" or "keep nothing".
    g_maxResponseInMemory.store(bytes == 0 ? VPLHTTP2_DEFAULT_MAX_RESPONSE_IN_MEMORY : bytes);
}

uint64_t VPLHttp2_GetMaxResponseInMemory()
{
    return g_maxResponseInMemory.load();
}

// A macro because it has to return from the method that uses it, which must therefore return an
// int; FindResponseHeader() returns a pointer and makes the check itself.
#define HELPER_OR_FAIL()                                                                                               \
    do {                                                                                                               \
        if (connectionHelper == nullptr) {                                                                             \
            LOG_ERROR("connectionHelper is not initialized");                                                          \
            return VPL_ERR_NOT_INIT;                                                                                   \
        }                                                                                                              \
    } while (0)

int VPLHttp2::Init()
{
    return 0;
}

// The handle owns its helper and deletes it in the destructor. The interface member, set to this
// object, is what the callbacks are registered with.
VPLHttp2::VPLHttp2() : connectionHelper(new NSURLConnectionHelper()), interface(this), debugFlag(false), useFlag(0) {}

VPLHttp2::~VPLHttp2()
{
    delete connectionHelper;
}

int VPLHttp2::SetDebug(bool debug)
{
    HELPER_OR_FAIL();
    LOG_INFO("SetDebug %d", debug ? 1 : 0);
    debugFlag = debug;
    connectionHelper->isDebugging = debug;
    return 0;
}

int VPLHttp2::SetTimeout(uint64_t timeout)
{
    HELPER_OR_FAIL();
    // The timeout comes in microseconds and is cut to whole seconds: 2500000 becomes 2, and
    // anything below 1000000 becomes 0. The clamp keeps a huge value from turning negative in the
    // int.
    uint64_t seconds = timeout / 1000000;
    connectionHelper->timeoutInterval = seconds > (uint64_t)INT_MAX ? INT_MAX : (int)seconds;
    return 0;
}

int VPLHttp2::SetReceiveGathering(uint32_t bytes)
{
    HELPER_OR_FAIL();
    connectionHelper->gatherLimit = bytes;
    return 0;
}

int VPLHttp2::SetUri(const std::string& uri)
{
    HELPER_OR_FAIL();
    // An empty URI leaves an earlier one in place and is no error here; if none was ever set,
    // startToConnect() reports it.
    if (!uri.empty())
        connectionHelper->setConnectionURIFromCString(uri.c_str());
    return 0;
}

int VPLHttp2::AddRequestHeader(const std::string& name, const std::string& value)
{
    HELPER_OR_FAIL();
    // A header skipped here or refused below still returns 0, so the request goes on without it.
    if (name.empty() || value.empty())
        return 0;
    // Values may come from outside (names of files and datasets): a line
    // break would let them add header lines of their own.
    if (name.find_first_of(":\r\n", 0, 3) != std::string::npos ||
        value.find_first_of("\r\n\0", 0, 3) != std::string::npos) {
        LOG_ERROR("Header %s not set: a line break or a colon in it", VPLHttp_MaskCredentials(name).c_str());
        return 0;
    }
    connectionHelper->addRequestHeaderWithField(name.c_str(), value.c_str());
    return 0;
}

// The common path of all verbs. The checks come first, so a refused request never reaches the
// helper's transfer; the return value is one of the errors below or, after the transfer, the
// helper's result.
int VPLHttp2::startToConnect(const char* method)
{
    HELPER_OR_FAIL();
    NSURLConnectionHelper* h = connectionHelper;
    std::string scheme;
    // A URI that does not parse gives the same error as a missing one. The scheme found here
    // decides the credential check that follows.
    if (h->connectionURIString.empty() || !uriScheme(h->connectionURIString, scheme)) {
        LOG_ERROR("URI is empty");
        return VPL_ERR_EMPTY_URI;
    }
    // A session credential goes only to a server whose certificate was checked.
    if (scheme != "https" && !VPLHttp2_GetAllowCredentialsOverHttp() &&
        carriesCredentials(h->connectionURIString, h->requestHeaders)) {
        LOG_ERROR("Refusing to send credentials over %s", scheme.c_str());
        return VPL_ERR_INVALID;
    }
    h->setConnectionMethodFromCString(method);
    if (debugFlag) {
        // A password may ride in the query ("userPwd=").
        LOG_INFO("connection URI: %s", VPLHttp_MaskCredentials(h->connectionURIString).c_str());
        LOG_INFO("connection method: %s", method);
        LOG_INFO("connection timeout: %zd", (ssize_t)h->timeoutInterval);
    }

    // From here a cancel is kept even when it comes before the transfer has
    // its connection.
    h->markRequestStarted();
    // Kept in a local so that join() and leave() reach the same group, even if a callback changes
    // the thread's group during the transfer.
    VPLHttp2_CancelGroup* group = t_cancelGroup;
    if (group != nullptr && !group->join(this)) {
        LOG_WARN("Request not started: its service is stopping");
        return VPL_ERR_CANCELED;
    }
    // The transfer runs on the calling thread, which waits for its end in
    // any case: a thread of its own per request cost a thread start and two
    // wake-ups each time, on a loaded machine more than a short request
    // itself. A cancel from another thread wakes the transfer's wait.
    h->startConnection();
    // Must follow the transfer and precede the return: once the caller has control back it may
    // destroy the handle, and CancelAll() would then call a dead object.
    if (group != nullptr) {
        group->leave(this);
    }
    return h->result();
}

// The body is copied only on success, so on an error respBody keeps what it held. startToConnect()
// checks the helper, which is why no check is needed before it.
int VPLHttp2::Get(std::string& respBody)
{
    int rv = startToConnect("GET");
    if (rv == 0)
        respBody = connectionHelper->responseData;
    return rv;
}

int VPLHttp2::Get(const std::string& recvFilePath, VPLHttp2_ProgressCb recvProgCb, void* recvProgCtx)
{
    HELPER_OR_FAIL();
    // Without a file the body would be dropped and the request reported done.
    if (recvFilePath.empty()) {
        LOG_ERROR("@Could not write to file : %s", recvFilePath.c_str());
        return VPL_ERR_BADF;
    }
    connectionHelper->setReceiveFilePathFromFilePath(recvFilePath.c_str());
    connectionHelper->registerReceiveProgressCallback(recvProgCb, interface, recvProgCtx);
    return startToConnect("GET");
}

int VPLHttp2::Get(VPLHttp2_RecvCb recvCb, void* recvCtx, VPLHttp2_ProgressCb recvProgCb, void* recvProgCtx)
{
    HELPER_OR_FAIL();
    connectionHelper->registerReceiveCallback(recvCb, interface, recvCtx);
    connectionHelper->registerReceiveProgressCallback(recvProgCb, interface, recvProgCtx);
    return startToConnect("GET");
}

int VPLHttp2::Put(const std::string& contentFilePath, VPLHttp2_ProgressCb sendProgCb, void* sendProgCtx,
                  std::string& respBody)
{
    HELPER_OR_FAIL();
    // Without a file an empty body would go out in place of the file's.
    if (contentFilePath.empty()) {
        LOG_ERROR("Error on accessing file: %s Error(%zd): %s", contentFilePath.c_str(), (ssize_t)ENOENT,
                  strerror(ENOENT));
        return VPL_ERR_BADF;
    }
    connectionHelper->setContentFilePathFromFilePath(contentFilePath.c_str());
    connectionHelper->registerSendProgressCallback(sendProgCb, interface, sendProgCtx);
    int rv = startToConnect("PUT");
    if (rv == 0)
        respBody = connectionHelper->responseData;
    return rv;
}

// The stream bundles the callback, its context and this handle. It is set before startToConnect()
// because that call runs the whole transfer.
int VPLHttp2::Put(VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t sendSize, VPLHttp2_ProgressCb sendProgCb,
                  void* sendProgCtx, std::string& respBody)
{
    HELPER_OR_FAIL();
    connectionHelper->setCallbackInputStream(new NSCallbackInputStream(sendCb, sendCtx, interface), sendSize);
    connectionHelper->registerSendProgressCallback(sendProgCb, interface, sendProgCtx);
    int rv = startToConnect("PUT");
    if (rv == 0)
        respBody = connectionHelper->responseData;
    return rv;
}

int VPLHttp2::Post(const std::string& body, std::string& respBody)
{
    HELPER_OR_FAIL();
    connectionHelper->setConnectionBodyFromData(body.data(), body.size());
    int rv = startToConnect("POST");
    if (rv == 0)
        respBody = connectionHelper->responseData;
    return rv;
}

int VPLHttp2::Post(VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t sendSize, VPLHttp2_ProgressCb sendProgCb,
                   void* sendProgCtx, std::string& respBody)
{
    HELPER_OR_FAIL();
    connectionHelper->setCallbackInputStream(new NSCallbackInputStream(sendCb, sendCtx, interface), sendSize);
    connectionHelper->registerSendProgressCallback(sendProgCb, interface, sendProgCtx);
    int rv = startToConnect("POST");
    if (rv == 0)
        respBody = connectionHelper->responseData;
    return rv;
}

int VPLHttp2::Post(const std::string& body, VPLHttp2_RecvCb recvCb, void* recvCtx, VPLHttp2_ProgressCb recvProgCb,
                   void* recvProgCtx)
{
    HELPER_OR_FAIL();
    connectionHelper->setConnectionBodyFromData(body.data(), body.size());
    connectionHelper->registerReceiveCallback(recvCb, interface, recvCtx);
    connectionHelper->registerReceiveProgressCallback(recvProgCb, interface, recvProgCtx);
    return startToConnect("POST");
}

int VPLHttp2::Delete(std::string& respBody)
{
    int rv = startToConnect("DELETE");
    // Unlike Get, Put and Post, this hands over the body after a failure too, except when the
    // result is VPL_ERR_MSGSIZE. The helper is tested because the call above also returns when
    // there is none.
    if (connectionHelper && rv != VPL_ERR_MSGSIZE)
        respBody = connectionHelper->responseData;
    return rv;
}

int VPLHttp2::GetStatusCode()
{
    HELPER_OR_FAIL();
    return connectionHelper->getStatusCode();
}

// Returns a strdup() copy that the caller must free(), or null when the header is not there.
char* VPLHttp2::FindResponseHeader(const std::string& name)
{
    if (connectionHelper == nullptr) {
        LOG_ERROR("connectionHelper is not initialized");
        return nullptr;
    }
    std::string value;
    if (!connectionHelper->findHeader(name.c_str(), value))
        return nullptr;
    return strdup(value.c_str());
}

// Marks the thread, not a handle: requests started on this thread join the group until the Scope
// ends. Saving the previous group lets Scopes nest, so they must end on the thread that made them,
// innermost first.
VPLHttp2_CancelGroup::Scope::Scope(VPLHttp2_CancelGroup* group) : previous(t_cancelGroup)
{
    t_cancelGroup = group;
}

VPLHttp2_CancelGroup::Scope::~Scope()
{
    t_cancelGroup = previous;
}

// Test and insert share one lock, so a request racing with CancelAll() is either refused here or
// already in the set and cancelled there.
bool VPLHttp2_CancelGroup::join(VPLHttp2* http)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (cancelled) {
        return false;
    }
    running.insert(http);
    return true;
}

void VPLHttp2_CancelGroup::leave(VPLHttp2* http)
{
    std::lock_guard<std::mutex> lock(mutex);
    running.erase(http);
}

void VPLHttp2_CancelGroup::CancelAll()
{
    // Under the mutex: a request leaves the group only after its transfer has
    // ended, so every handle cancelled here is still alive.
    std::lock_guard<std::mutex> lock(mutex);
    // Set before the loop, under the same lock, so that a later join() is refused. Cancel() must
    // not lead back into join() or leave() on this thread, as the mutex is not recursive.
    cancelled = true;
    for (VPLHttp2* http : running) {
        http->Cancel();
    }
}

int VPLHttp2::Cancel()
{
    HELPER_OR_FAIL();
    connectionHelper->cancelConnection();
    return 0;
}

void VPLHttp2::useOnce()
{
    if (useFlag != 0) {
        FAILED_ASSERT("rudiz_http2 handle used more than once:%d", useFlag);
    }
    useFlag = 1;
}
