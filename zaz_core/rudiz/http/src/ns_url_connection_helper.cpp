#include "ns_url_connection_helper.h"

#include <curl/curl.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "log.h"
#include "vpl_http_log_internal.h"
#include "vpl_http_util.h"
#include "vpl_time.h"
#include "vplhttp2_connections.h"

namespace {

// The idle clock of the transfers: the platform's, which tests replace.
VPLTime_t now()
{
    return VPLTime_GetMonotonicTime();
}

struct WaitContext {
    CURLM* multi;
    const std::atomic<bool>* cancelled;
    // The thread that takes a long body refused a block: the transfer ends.
    const std::atomic<bool>* refused;
};

// One wait for the transfer's sockets, as the platform clock asks for it: 1
// when there is something to do (a socket moved, one of curl's own timers is
// due within the wait, or a cancel woke the wait), 0 when the whole wait
// passed idle. curl does not count its wake-up as a ready socket, so a
// cancel must be looked at here: on a clock that only moves when the waits
// are idle, a wait on a quiet kept connection would not end otherwise.
int curlWaitFn(void* ctx, VPLTime_t timeout)
{
    const WaitContext* wc = static_cast<const WaitContext*>(ctx);
    CURLM* multi = wc->multi;
    if (wc->cancelled->load() || wc->refused->load())
        return 1;
    long waitMs = timeout == VPLTIME_INVALID ? INT_MAX : (long)std::min<VPLTime_t>(timeout / 1000, INT_MAX);
    long curlMs = -1;
    bool curlDue = curl_multi_timeout(multi, &curlMs) == CURLM_OK && curlMs >= 0 && curlMs < waitMs;
    if (curlDue)
        waitMs = curlMs;
    int ready = 0;
    if (curl_multi_poll(multi, nullptr, 0, (int)waitMs, &ready) != CURLM_OK)
        return 1;
    return ready > 0 || curlDue || wc->cancelled->load() || wc->refused->load() ? 1 : 0;
}

std::string lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return out;
}

bool isGetOrDelete(const std::string& method)
{
    return method == "GET" || method == "DELETE";
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the libcurl callbacks of one transfer need.
struct Transfer {
    NSURLConnectionHelper* helper;
    bool callbackRefused = false;
    // Body from memory for methods other than POST.
    size_t memoryOffset = 0;
    int64_t lastDownload = 0;
};

void touch(NSURLConnectionHelper* h)
{
    h->lastActivity.store(now());
}

size_t headerCallback(char* data, size_t size, size_t count, void* userp)
{
    Transfer* t = static_cast<Transfer*>(userp);
    NSURLConnectionHelper* h = t->helper;
    size_t len = size * count;
    touch(h);
    h->didReceiveHeaderLine(data, len);
    if (h->callbackRefusedData) {
        // Refused on its header (a body declared beyond the cap).
        t->callbackRefused = true;
        return 0;
    }
    return len;
}

size_t writeCallback(char* data, size_t size, size_t count, void* userp)
{
    Transfer* t = static_cast<Transfer*>(userp);
    NSURLConnectionHelper* h = t->helper;
    size_t len = size * count;
    touch(h);
    // A connection ended by a cancel from another thread takes no more data.
    if (h->finished())
        return 0;
    h->didReceiveData(data, len);
    if (h->callbackRefusedData) {
        t->callbackRefused = true;
        return 0;
    }
    return len;
}

size_t readFromStream(char* buffer, size_t size, size_t count, void* userp)
{
    Transfer* t = static_cast<Transfer*>(userp);
    NSURLConnectionHelper* h = t->helper;
    touch(h);
    size_t cap = std::min<size_t>(size * count, UINT32_MAX);
    int n = h->callbackInputStream->read(buffer, (uint32_t)cap);
    if (n < 0 || (size_t)n > cap)
        return CURL_READFUNC_ABORT;
    return (size_t)n;
}

size_t readFromFile(char* buffer, size_t size, size_t count, void* userp)
{
    Transfer* t = static_cast<Transfer*>(userp);
    touch(t->helper);
    for (;;) {
        ssize_t n = VPLFile_Read(t->helper->contentFile, buffer, size * count);
        if (n == VPL_ERR_INTR)
            continue;
        return n < 0 ? CURL_READFUNC_ABORT : (size_t)n;
    }
}

size_t readFromMemory(char* buffer, size_t size, size_t count, void* userp)
{
    Transfer* t = static_cast<Transfer*>(userp);
    touch(t->helper);
    const std::string& body = t->helper->connectionBody;
    size_t n = std::min(size * count, body.size() - t->memoryOffset);
    memcpy(buffer, body.data() + t->memoryOffset, n);
    t->memoryOffset += n;
    return n;
}

// Rewinds a body that can be sent again: libcurl does so when a kept
// connection turns out to have been closed by the server and the request
// goes out anew on a fresh one.
int seekFile(void* userp, curl_off_t offset, int origin)
{
    Transfer* t = static_cast<Transfer*>(userp);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    return VPLFile_Seek(t->helper->contentFile, (int64_t)offset, VPLFILE_SEEK_SET) < 0 ? CURL_SEEKFUNC_FAIL
                                                                                       : CURL_SEEKFUNC_OK;
}

int seekMemory(void* userp, curl_off_t offset, int origin)
{
    Transfer* t = static_cast<Transfer*>(userp);
    if (origin != SEEK_SET || offset < 0 || (size_t)offset > t->helper->connectionBody.size())
        return CURL_SEEKFUNC_CANTSEEK;
    t->memoryOffset = (size_t)offset;
    return CURL_SEEKFUNC_OK;
}

int xferInfoCallback(void* userp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    (void)dltotal;
    Transfer* t = static_cast<Transfer*>(userp);
    NSURLConnectionHelper* h = t->helper;
    if (dlnow != t->lastDownload) {
        t->lastDownload = dlnow;
        touch(h);
    }
    if (ulnow > 0 && ulnow != h->lastUploadReported) {
        h->lastUploadReported = ulnow;
        touch(h);
        int64_t total = ultotal > 0 ? (int64_t)ultotal : (h->sendSize > 0 ? (int64_t)h->sendSize : -1);
        h->didSendBodyData(ulnow, total);
    }
    return h->cancelRequested.load() ? 1 : 0;
}

CURLcode sslCtxCallback(CURL* curl, void* sslctx, void* userp)
{
    (void)curl;
    (void)userp;
    VPLHttp2Trust_Install(sslctx);
    return CURLE_OK;
}

} // namespace

// ---------------------------------------------------------------------------

NSCallbackInputStream::NSCallbackInputStream(VPLHttp2_SendCb cb, void* ctx, VPLHttp2* iface)
    : sendCb(cb), sendCbCtx(ctx), httpInterface(iface)
{
}

int NSCallbackInputStream::read(char* buffer, uint32_t capacity)
{
    if (!sendCb) {
        bytesAvailable = false;
        return 0;
    }
    int n = sendCb(httpInterface, sendCbCtx, buffer, capacity);
    bytesAvailable = n > 0;
    return n;
}

// ---------------------------------------------------------------------------

// What the transfer and the taking thread share, under its own lock.
struct NSURLConnectionHelper::Handoff {
    Handoff()
    {
        VPLMutex_Init(&mutex);
        VPLCond_Init(&changed);
    }
    ~Handoff()
    {
        VPLCond_Destroy(&changed);
        VPLMutex_Destroy(&mutex);
    }
    VPLMutex__t mutex;
    VPLCond__t changed;
    std::string filling;   // handed over, not yet taken, in order
    bool taking = false;   // the callback holds a block
    bool stopping = false; // the transfer has ended
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
};

NSURLConnectionHelper::NSURLConnectionHelper()
{
    globalInit();
    VPLMutex_Init(&mutex);
}

NSURLConnectionHelper::~NSURLConnectionHelper()
{
    // Fed the events by hand, a helper never reaches a transfer's end.
    if (receiveFile >= 0)
        VPLFile_Close(receiveFile);
    delete callbackInputStream;
    VPLMutex_Destroy(&mutex);
}

void NSURLConnectionHelper::setConnectionURIFromCString(const char* uri)
{
    // Only ASCII forms a URI; anything else leaves none.
    for (const char* p = uri; *p; p++) {
        if ((unsigned char)*p >= 0x80) {
            connectionURIString.clear();
            return;
        }
    }
    connectionURIString = uri;
}

void NSURLConnectionHelper::addRequestHeaderWithField(const char* field, const char* value)
{
    std::string key = lower(field);
    for (auto& h : requestHeaders) {
        if (lower(h.first) == key) {
            h.second = value;
            return;
        }
    }
    requestHeaders.emplace_back(field, value);
}

void NSURLConnectionHelper::setConnectionMethodFromCString(const char* method)
{
    connectionMethod = method;
}

void NSURLConnectionHelper::setConnectionBodyFromData(const char* data, size_t dataLength)
{
    connectionBody.assign(data, dataLength);
    hasConnectionBody = true;
}

void NSURLConnectionHelper::setContentFilePathFromFilePath(const char* path)
{
    contentFilePath = path;
}

void NSURLConnectionHelper::setReceiveFilePathFromFilePath(const char* path)
{
    receiveFilePath = path;
}

void NSURLConnectionHelper::setCallbackInputStream(NSCallbackInputStream* stream, uint64_t size)
{
    delete callbackInputStream;
    callbackInputStream = stream;
    sendSize = size;
}

void NSURLConnectionHelper::registerReceiveCallback(VPLHttp2_RecvCb cb, VPLHttp2* iface, void* ctx)
{
    recvCb = cb;
    recvCtx = ctx;
    vplHttp2Interface = iface;
}

void NSURLConnectionHelper::registerReceiveProgressCallback(VPLHttp2_ProgressCb cb, VPLHttp2* iface, void* ctx)
{
    recvProgCb = cb;
    recvProgCtx = ctx;
    vplHttp2Interface = iface;
}

void NSURLConnectionHelper::registerSendProgressCallback(VPLHttp2_ProgressCb cb, VPLHttp2* iface, void* ctx)
{
    sendProgCb = cb;
    sendProgCtx = ctx;
    vplHttp2Interface = iface;
}

bool NSURLConnectionHelper::findHeader(const char* name, std::string& value) const
{
    auto it = headerContent.find(lower(name));
    if (it == headerContent.end())
        return false;
    value = it->second;
    return true;
}

std::string
NSURLConnectionHelper::reformatDictionaryString(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& f : fields) {
        out += f.first;
        out += ": ";
        out += f.second;
        out += "\n";
    }
    return out;
}

bool NSURLConnectionHelper::finished() const
{
    MutexAutoLock lock(const_cast<VPLMutex__t*>(&mutex));
    return isFinished;
}

int NSURLConnectionHelper::result() const
{
    MutexAutoLock lock(const_cast<VPLMutex__t*>(&mutex));
    return errorReturnCode;
}

void NSURLConnectionHelper::setResultIfRunning(int code)
{
    MutexAutoLock lock(&mutex);
    if (!isFinished)
        errorReturnCode = code;
}

void NSURLConnectionHelper::markRequestStarted()
{
    MutexAutoLock lock(&mutex);
    requestStarted = true;
}

void NSURLConnectionHelper::cancelConnection()
{
    MutexAutoLock lock(&mutex);
    // Before the request is made a cancel changes nothing; once the
    // transfer has let its connection go, the outcome is decided.
    if (isFinished || !requestStarted || (connection == nullptr && transferBegun))
        return;
    if (errorReturnCode != VPL_ERR_CALLBACK)
        errorReturnCode = VPL_ERR_CANCELED;
    // A cancel that comes before the transfer has its connection is kept:
    // the transfer then never starts waiting on the peer.
    cancelRequested.store(true);
    if (connection == nullptr)
        return;
    curl_multi_wakeup(static_cast<CURLM*>(connection));
    endConnection();
}

void NSURLConnectionHelper::closeReceiveFile()
{
    if (receiveFile < 0)
        return;
    struct stat written;
    struct stat named;
    const bool same = fstat(receiveFile, &written) == 0 && stat(receiveFilePath.c_str(), &named) == 0 &&
                      written.st_dev == named.st_dev && written.st_ino == named.st_ino;
    VPLFile_Close(receiveFile);
    receiveFile = VPLFILE_INVALID_HANDLE;
    if (!same && result() == 0 && !cancelRequested.load()) {
        LOG_ERROR("@The received file is no longer at %s", receiveFilePath.c_str());
        setResultIfRunning(VPL_ERR_BADF);
    }
}

void NSURLConnectionHelper::endConnection()
{
    MutexAutoLock lock(&mutex);
    isFinished = true;
}

void NSURLConnectionHelper::didReceiveHeaderLine(const char* data, size_t len)
{
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        size_t sp = line.find(' ');
        pendingStatus = sp == std::string::npos ? 0 : atoi(line.c_str() + sp + 1);
        pendingHeaders.clear();
    } else if (line.empty()) {
        // Interim (1xx) answers are not responses of the request.
        // A blank line without a status line before it (after trailers)
        // starts no response.
        if (pendingStatus >= 200) {
            responseSeen = true;
            didReceiveResponse(pendingStatus, pendingHeaders, -1);
            if (callbackRefusedData) {
                return; // refused on its header
            }
        }
        pendingStatus = 0;
        pendingHeaders.clear();
    } else if (line[0] != ' ' && line[0] != '\t') {
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            VPLHttp_Trim(name);
            VPLHttp_Trim(value);
            pendingHeaders.emplace_back(name, value);
        }
    }
}

void NSURLConnectionHelper::didReceiveResponse(int statusCode,
                                               const std::vector<std::pair<std::string, std::string>>& fields,
                                               int64_t expectedContentLength)
{
    // What an earlier response of the exchange left gathered is its own.
    flushGathered();
    if (handoff) {
        drainHandoff();
        stopHandoff();
    }
    responseCode = statusCode;
    LOG_INFO("@Response status code: %zd", (ssize_t)statusCode);
    if (isDebugging) {
        std::string text = reformatDictionaryString(fields);
        VPL_LogHttpBuffer("receive header", text.data(), text.size(), &requestSecrets);
    }
    headerContent.clear();
    for (const auto& f : fields)
        headerContent[lower(f.first)] = f.second;

    expectedLength = -1;
    auto cl = headerContent.find("content-length");
    if (cl != headerContent.end()) {
        errno = 0;
        long long v = strtoll(cl->second.c_str(), nullptr, 10);
        if (v >= 0 && v < LLONG_MAX) {
            expectedLength = v;
            LOG_INFO("@Got expectedLength from Content-Length: %lld", (long long)expectedLength);
        } else {
            LOG_WARN("@Got unexpected Content-Length in header: %s", cl->second.c_str());
        }
    }
    if (expectedLength == -1) {
        expectedLength = expectedContentLength;
        LOG_INFO("@Got expectedLength from expectedContentLength: %lld", (long long)expectedLength);
    }
    if (!receiveFilePath.empty()) {
        // Each response's body stands alone in the file, as in memory.
        if (receiveFile >= 0)
            VPLFile_Close(receiveFile);
        VPLFile_Delete(receiveFilePath.c_str());
        // A received file may hold the user's data: its owner's alone. It
        // stays open for the body's pieces: one open and close per piece
        // cost a pair of system calls every 16 KiB.
        receiveFile =
            VPLFile_Open(receiveFilePath.c_str(),
                         VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, 0600);
        receiveWrittenBehind = 0;
    }
    progress = 0;
    logCarry = VPLHttpLogCarry();
    // Each response's body stands alone: a body kept from an earlier response
    // would otherwise be joined to this one.
    responseData.clear();
    if (!recvCb && receiveFilePath.empty() && expectedLength > 0 &&
        (uint64_t)expectedLength > VPLHttp2_GetMaxResponseInMemory())
        refuseBodyInMemory((uint64_t)expectedLength);
}

void NSURLConnectionHelper::refuseBodyInMemory(uint64_t length)
{
    if (!bodyOverMemoryCap)
        LOG_ERROR("Response body of %llu bytes or more is over the %llu bytes held in memory",
                  (unsigned long long)length, (unsigned long long)VPLHttp2_GetMaxResponseInMemory());
    bodyOverMemoryCap = true;
    callbackRefusedData = true;
    responseData.clear();
    responseData.shrink_to_fit();
    setResultIfRunning(VPL_ERR_MSGSIZE);
}

void NSURLConnectionHelper::didReceiveData(const char* data, size_t length)
{
    progress += length;
    if (isDebugging)
        VPL_LogHttpPiece("receive body", data, length, logCarry, &requestSecrets);
    if (recvProgCb)
        recvProgCb(vplHttp2Interface, recvProgCtx, expectedLength, progress);
    if (recvCb && gatherLimit == 0) {
        deliver(data, length);
    } else if (recvCb) {
        // A body that runs past the limit is taken on a thread of its own
        // while the rest arrives: relaying it to a local client then costs
        // the transfer no write of its own.
        if (!handoff && (progress > gatherLimit || (expectedLength > 0 && (uint64_t)expectedLength > gatherLimit)))
            startHandoff();
        // The gathered pieces stay within the limit; one as large as the
        // limit itself goes on as it is.
        if (gathered.size() + length > gatherLimit && !flushGathered())
            return;
        if (length < gatherLimit) {
            gathered.append(data, length);
        } else if (handoff) {
            gathered.assign(data, length);
            flushGathered();
        } else {
            deliver(data, length);
        }
    } else if (!receiveFilePath.empty()) {
        if (receiveFile < 0) {
            LOG_ERROR("@Could not write to file : %s", receiveFilePath.c_str());
            setResultIfRunning(VPL_ERR_BADF);
            return;
        }
        size_t done = 0;
        while (done < length) {
            ssize_t w = VPLFile_Write(receiveFile, data + done, length - done);
            if (w == VPL_ERR_INTR)
                continue;
            if (w <= 0) {
                LOG_ERROR("@Could not write to file : %s", receiveFilePath.c_str());
                setResultIfRunning(VPL_ERR_BADF);
                break;
            }
            done += (size_t)w;
        }
        // The disk takes the body behind the network: a download that is
        // made durable once it is complete (flushed before it replaces the
        // file it updates) then waits only for its last piece, not for the
        // whole body to go out after the network is done. A refused start
        // changes nothing: the later flush writes the range all the same.
        if (progress - receiveWrittenBehind >= kReceiveWriteBehind) {
            VPLFile_StartWriteback(receiveFile, (VPLFile_offset_t)receiveWrittenBehind,
                                   (VPLFile_offset_t)(progress - receiveWrittenBehind));
            receiveWrittenBehind = progress;
        }
    } else if (bodyOverMemoryCap || responseData.size() + length > VPLHttp2_GetMaxResponseInMemory()) {
        refuseBodyInMemory(responseData.size() + length);
    } else {
        responseData.append(data, length);
    }
}

bool NSURLConnectionHelper::deliver(const char* data, size_t length)
{
    int taken = recvCb(vplHttp2Interface, recvCtx, data, (uint32_t)length);
    if (taken < 0 || (size_t)taken != length) {
        callbackRefusedData = true;
        setResultIfRunning(VPL_ERR_CALLBACK);
        return false;
    }
    return true;
}

bool NSURLConnectionHelper::flushGathered()
{
    if (gathered.empty())
        return !callbackRefusedData;
    if (handoff)
        return handOff();
    bool taken = false;
    // A cancelled request takes no more data.
    if (!callbackRefusedData && !finished())
        taken = deliver(gathered.data(), gathered.size());
    gathered.clear();
    return taken;
}

bool NSURLConnectionHelper::startHandoff()
{
    handoff = std::make_unique<Handoff>();
    handoff->filling.reserve(gatherLimit);
    if (Util_SpawnThread(handoffMain, this, VPLTHREAD_MIN_STACK_SIZE, 1, &handoff->thread) != VPL_OK) {
        // The pieces are handed over on the transfer's own thread instead.
        handoff.reset();
        return false;
    }
    return true;
}

void* NSURLConnectionHelper::handoffMain(void* arg)
{
    NSURLConnectionHelper* h = static_cast<NSURLConnectionHelper*>(arg);
    Handoff& o = *h->handoff;
    std::string block;
    block.reserve(h->gatherLimit);
    MutexAutoLock lock(&o.mutex);
    for (;;) {
        while (o.filling.empty() && !o.stopping)
            VPLCond_TimedWait(&o.changed, &o.mutex, VPLTIME_INVALID);
        if (o.filling.empty())
            break;
        block.clear();
        block.swap(o.filling);
        o.taking = true;
        // The transfer may be waiting for room behind this block: it goes on
        // now, not once the callback is done with the block.
        VPLCond_Broadcast(&o.changed);
        VPLMutex_Unlock(&o.mutex);
        // A cancelled request takes no more data.
        const bool taken = !h->finished() && h->recvCb(h->vplHttp2Interface, h->recvCtx, block.data(),
                                                       (uint32_t)block.size()) == (int)block.size();
        VPLMutex_Lock(&o.mutex);
        o.taking = false;
        if (!taken) {
            h->takerRefused.store(true);
            o.filling.clear();
        }
        VPLCond_Broadcast(&o.changed);
        if (!taken) {
            // The transfer may be waiting on a quiet connection: it ends now.
            MutexAutoLock helperLock(&h->mutex);
            if (h->connection != nullptr)
                curl_multi_wakeup(static_cast<CURLM*>(h->connection));
            break;
        }
    }
    return nullptr;
}

void (*NSURLConnectionHelper::transferWaitsForTakerForTest)() = nullptr;

bool NSURLConnectionHelper::handOff()
{
    Handoff& o = *handoff;
    {
        MutexAutoLock lock(&o.mutex);
        // What waits for the callback stays within the limit (a block as
        // large as the limit waits alone): meanwhile the server's further
        // bytes wait on the connection, as they would for a slow callback.
        while (!takerRefused.load() && !o.filling.empty() && o.filling.size() + gathered.size() > gatherLimit) {
            if (transferWaitsForTakerForTest != nullptr)
                transferWaitsForTakerForTest();
            VPLCond_TimedWait(&o.changed, &o.mutex, VPLTIME_INVALID);
        }
        if (!takerRefused.load()) {
            if (o.filling.empty())
                o.filling.swap(gathered);
            else
                o.filling.append(gathered);
            gathered.clear();
            VPLCond_Signal(&o.changed);
            return true;
        }
    }
    gathered.clear();
    noteRefusal();
    return false;
}

bool NSURLConnectionHelper::drainHandoff()
{
    Handoff& o = *handoff;
    {
        MutexAutoLock lock(&o.mutex);
        while (!takerRefused.load() && (o.taking || !o.filling.empty()))
            VPLCond_TimedWait(&o.changed, &o.mutex, VPLTIME_INVALID);
        if (!takerRefused.load())
            return true;
    }
    noteRefusal();
    return false;
}

bool NSURLConnectionHelper::handoffRefused() const
{
    return handoff && takerRefused.load();
}

void NSURLConnectionHelper::noteRefusal()
{
    callbackRefusedData = true;
    setResultIfRunning(VPL_ERR_CALLBACK);
}

void NSURLConnectionHelper::stopHandoff()
{
    {
        MutexAutoLock lock(&handoff->mutex);
        handoff->filling.clear();
        handoff->stopping = true;
        VPLCond_Broadcast(&handoff->changed);
    }
    VPLDetachableThread_Join(&handoff->thread);
    handoff.reset();
}

void NSURLConnectionHelper::didSendBodyData(int64_t totalWritten, int64_t totalExpected)
{
    if (sendProgCb)
        sendProgCb(vplHttp2Interface, sendProgCtx, totalExpected, (uint64_t)totalWritten);
}

void NSURLConnectionHelper::didFinishLoading()
{
    if (expectedLength >= 0) {
        if (progress < (uint64_t)expectedLength) {
            LOG_WARN("Unexpected Truncation, Content-Length: %lld, received: %lld", (long long)expectedLength,
                     (long long)progress);
            setResultIfRunning(VPL_ERR_RESPONSE_TRUNCATED);
        } else if (progress > (uint64_t)expectedLength) {
            LOG_WARN("Received more data than expected, Content-Length: %lld, received: %lld",
                     (long long)expectedLength, (long long)progress);
            setResultIfRunning(VPL_ERR_BAD_RESPONSE);
        }
    }
    if (expectedLength == 0 && recvCb) {
        if (recvCb(vplHttp2Interface, recvCtx, nullptr, 0) != 0)
            setResultIfRunning(VPL_ERR_CALLBACK);
    }
    endConnection();
}

void NSURLConnectionHelper::didFailWithError(int errorCode, const char* description)
{
    LOG_INFO("Connection failed with error(%zd): %s", (ssize_t)errorCode, description ? description : "");
    setResultIfRunning(mapTransferError(errorCode, trustRefusal));
    endConnection();
}

NSURLConnectionHelper::TransferEnd NSURLConnectionHelper::judgeTransferEnd(const TransferOutcome& o)
{
    if (!o.started)
        return TransferEnd::Fail;
    if (o.timedOut)
        return TransferEnd::TimedOut;
    if (o.callbackRefused)
        return TransferEnd::Refused;
    if (!o.completed)
        return TransferEnd::Fail;
    // A connection that closed before the declared length is judged by the
    // length check, as a finished transfer. A body of unknown length cut off
    // (a chunked body without its last chunk) stays a failure: nothing would
    // tell the caller it is incomplete.
    if (o.curlCode == CURLE_OK || (o.curlCode == CURLE_PARTIAL_FILE && o.responseSeen && o.expectedLength >= 0))
        return TransferEnd::Finish;
    return TransferEnd::Fail;
}

int NSURLConnectionHelper::mapTransferError(int curlCode, TrustRefusal refusal)
{
    switch (refusal) {
    case TrustRefusal::BadDate:
        return VPL_ERR_SSL_DATE_INVALID;
    case TrustRefusal::Untrusted:
    case TrustRefusal::Subject:
        return VPL_ERR_SSL;
    case TrustRefusal::None:
        break;
    }
    switch (curlCode) {
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return VPL_ERR_IO;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return VPL_ERR_SSL;
    case CURLE_COULDNT_CONNECT:
        return VPL_ERR_CONNREFUSED;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return VPL_ERR_NETUNREACH;
    case CURLE_OPERATION_TIMEDOUT:
        return VPL_ERR_TIMEOUT;
    default:
        return VPL_ERR_HTTP_ENGINE;
    }
}

void NSURLConnectionHelper::startConnection()
{
    if (isDebugging) {
        std::string text = reformatDictionaryString(requestHeaders);
        VPL_LogHttpBuffer("send header", text.data(), text.size());
        // An answer may quote a secret of the request (an error text that
        // names a refused password): its log masks them wherever they are.
        requestSecrets = VPLHttp_CredentialValues(text + connectionURIString);
        if (hasConnectionBody) {
            std::vector<std::string> more = VPLHttp_CredentialValues(connectionBody);
            requestSecrets.insert(requestSecrets.end(), more.begin(), more.end());
            // Longest first again, so that a value inside a longer one does
            // not break the longer one's mask.
            std::stable_sort(requestSecrets.begin(), requestSecrets.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        }
    }
    runTransfer();
    // The calling thread may be a detached worker that is still ending when
    // the process exits, after OpenSSL's clean-up at exit has forgotten the
    // state each thread keeps (its random generators, its error queue): that
    // state would then never be freed. A request frees it, as the thread of
    // its own a request once had did when it ended; the thread's next
    // request makes it again.
    OPENSSL_thread_stop();
}

void NSURLConnectionHelper::runTransfer()
{
    enum { None, Stream, Memory, File } body = None;
    int64_t bodySize = -1;
    const char* method = connectionMethod.c_str();

    if (callbackInputStream) {
        if (isGetOrDelete(connectionMethod)) {
            LOG_ERROR("Requesting %s with callbackInputStream being set", method);
        } else {
            LOG_INFO("send data from callbackInputStream, sendSize:%llu", (unsigned long long)sendSize);
            body = Stream;
        }
    } else if (hasConnectionBody) {
        if (isGetOrDelete(connectionMethod)) {
            LOG_ERROR("Requesting %s with connectionBody being set", method);
        } else {
            if (isDebugging)
                VPL_LogHttpBuffer("send body", connectionBody.data(), connectionBody.size());
            body = Memory;
            bodySize = (int64_t)connectionBody.size();
        }
    } else if (!contentFilePath.empty()) {
        if (isGetOrDelete(connectionMethod)) {
            LOG_ERROR("Requesting %s with contentFilePath being set", method);
        } else {
            VPLFS_stat__t st;
            int rc = VPLFS_Stat(contentFilePath.c_str(), &st);
            int f = rc == VPL_OK ? VPLFile_Open(contentFilePath.c_str(), VPLFILE_OPENFLAG_READONLY, 0) : rc;
            if (f < 0) {
                LOG_ERROR("Error on accessing file: %s Error(%d)", contentFilePath.c_str(), f);
                setResultIfRunning(VPL_ERR_BADF);
                endConnection();
                return;
            }
            if (isDebugging)
                LOG_INFO("send file path: %s", contentFilePath.c_str());
            contentFile = f;
            body = File;
            bodySize = (int64_t)st.size;
        }
    }

    Transfer t;
    t.helper = this;
    CURL* easy = curl_easy_init();
    // The multi handle carries the connections kept for the URL's server.
    VPLHttp2_PooledMulti pooled(connectionURIString);
    CURLM* multi = static_cast<CURLM*>(pooled.get());
    struct curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};
    if (!easy || !multi) {
        if (easy)
            curl_easy_cleanup(easy);
        if (contentFile >= 0)
            VPLFile_Close(contentFile);
        contentFile = VPLFILE_INVALID_HANDLE;
        didFailWithError(CURLE_OUT_OF_MEMORY, "transfer could not be created");
        return;
    }

    // A streamed body carries a length only when the caller declared one.
    if (body == Stream) {
        for (auto it = requestHeaders.begin(); it != requestHeaders.end(); ++it) {
            if (lower(it->first) == "content-length") {
                char* end = nullptr;
                long long v = strtoll(it->second.c_str(), &end, 10);
                if (end != it->second.c_str() && v >= 0) {
                    bodySize = v;
                    requestHeaders.erase(it);
                }
                break;
            }
        }
    }

    // One idle limit covers every phase, connecting and the handshake
    // included: nothing arrives while they stall, so the loop below ends
    // them too.
    int idleSeconds = timeoutInterval > 0 ? timeoutInterval : 60;
    curl_easy_setopt(easy, CURLOPT_URL, connectionURIString.c_str());
    struct curl_slist* connectTo = VPLHttp2_ApplyTransportSettings(easy);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslCtxCallback);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, xferInfoCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    bool post = connectionMethod == "POST";
    if (connectionMethod == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (body == None) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)0);
        } else if (body == Memory) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, connectionBody.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)connectionBody.size());
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)bodySize);
        }
    } else if (connectionMethod == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)(body == None ? 0 : bodySize));
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    }
    if (body == Stream) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFromStream);
        callbackInputStream->open();
    } else if (body == File) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFromFile);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekFile);
    } else if (body == Memory && !post) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFromMemory);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekMemory);
    } else if (body == None && !post) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFromMemory);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekMemory);
    }
    // Every read and seek function above takes the transfer.
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);

    bool contentTypeGiven = false;
    for (const auto& h : requestHeaders) {
        std::string line = h.first + ": " + h.second;
        headers = curl_slist_append(headers, line.c_str());
        contentTypeGiven = contentTypeGiven || lower(h.first) == "content-type";
    }
    // A body goes with the type its caller names, or with none: never the
    // form type libcurl would put on a POST by itself.
    if (!contentTypeGiven) {
        headers = curl_slist_append(headers, "Content-Type:");
    }
    // The body goes at once; no round trip waiting for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    const CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK)
        LOG_ERROR("curl_multi_add_handle failed: %s", curl_multi_strerror(added));
    lastActivity.store(now());
    {
        MutexAutoLock lock(&mutex);
        transferBegun = true;
        if (!isFinished && added == CURLM_OK)
            connection = multi;
    }

    CURLcode done = CURLE_OK;
    bool completed = false;
    bool timedOut = false;
    // Handshakes of this transfer run on this thread: the certificate check
    // reports its refusal to this helper.
    VPLHttp2Trust_Scope trustScope(this);
    takerRefused.store(false);
    WaitContext waitContext{multi, &cancelRequested, &takerRefused};
    const VPLTime_t idleLimit = (VPLTime_t)idleSeconds * 1000000u;
    while (added == CURLM_OK && !cancelRequested.load()) {
        int code = CURLE_OK;
        if (VPLHttp2_MultiStep(multi, &code, &completed)) {
            done = (CURLcode)code;
            break;
        }
        if (handoffRefused()) {
            noteRefusal();
            t.callbackRefused = true;
            break;
        }
        if (!gathered.empty()) {
            // More already waiting joins what is gathered; otherwise the
            // pieces go to the callback before the wait.
            int ready = 0;
            if (curl_multi_poll(multi, nullptr, 0, 0, &ready) == CURLM_OK && ready > 0)
                continue;
            if (!flushGathered()) {
                t.callbackRefused = true;
                break;
            }
        }
        VPLTime_t t0 = now();
        VPLTime_t last = lastActivity.load();
        if (t0 > last && t0 - last >= idleLimit) {
            timedOut = true;
            break;
        }
        // Idle waits are on the platform clock, so a test clock sees them.
        VPLTime_Wait(100000, curlWaitFn, &waitContext);
    }
    {
        MutexAutoLock lock(&mutex);
        connection = nullptr;
    }
    // The pieces gathered when the transfer ended, before its end is told.
    if (cancelRequested.load())
        gathered.clear();
    else if (!gathered.empty() && !flushGathered())
        t.callbackRefused = true;
    if (handoff) {
        if (!cancelRequested.load() && !drainHandoff())
            t.callbackRefused = true;
        stopHandoff();
    }
    // Every piece of the body has been written.
    closeReceiveFile();

    if (!cancelRequested.load()) {
        const TransferOutcome outcome{added == CURLM_OK, completed,    (int)done,     timedOut,
                                      t.callbackRefused, responseSeen, expectedLength};
        switch (judgeTransferEnd(outcome)) {
        case TransferEnd::TimedOut:
            didFailWithError(CURLE_OPERATION_TIMEDOUT, "idle time-out");
            break;
        case TransferEnd::Refused:
            endConnection();
            break;
        case TransferEnd::Finish:
            didFinishLoading();
            break;
        case TransferEnd::Fail:
            if (!completed || done == CURLE_OK) {
                didFailWithError(CURLE_FAILED_INIT, added != CURLM_OK ? "transfer could not be started"
                                                                      : "transfer ended without a result");
            } else {
                didFailWithError(done, errbuf[0] ? errbuf : curl_easy_strerror(done));
            }
            break;
        }
    }
    if (callbackInputStream)
        callbackInputStream->close();
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    // Only a transfer that libcurl carried to its end leaves its connection
    // for the next request to the server; the connections of one cancelled,
    // timed out, refused by a sink or failed go with their multi handle.
    if (added == CURLM_OK && completed && done == CURLE_OK && !timedOut && !t.callbackRefused &&
        !cancelRequested.load())
        pooled.keep();
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    if (contentFile >= 0)
        VPLFile_Close(contentFile);
    contentFile = VPLFILE_INVALID_HANDLE;
    endConnection();
    // The paths are the transfer thread's: cleared here rather than by an end
    // that another thread's cancel may bring while data still arrives.
    contentFilePath.clear();
    receiveFilePath.clear();
}
