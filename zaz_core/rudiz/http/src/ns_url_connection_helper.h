// The transfer behind one VPLHttp2 request: settings, body source and
// response sinks, the libcurl transfer on the requesting thread, the
// certificate check, the mapping of failures to engine codes, and the one end
// of the connection.
#ifndef NS_URL_CONNECTION_HELPER_H
#define NS_URL_CONNECTION_HELPER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vpl_fs.h"
#include "vpl_http_log_internal.h"
#include "vpl_th.h"
#include "vpl_types.h"
#include "vplhttp2.h"

typedef void CURLM_t;
typedef void CURL_t;

// A request body produced on demand by the caller's send callback.
class NSCallbackInputStream {
public:
    NSCallbackInputStream(VPLHttp2_SendCb sendCb, void* sendCbCtx, VPLHttp2* httpInterface);

    void open() { streamStatus = 2; }
    void close() { streamStatus = 6; }
    // The send callback's result unchanged: bytes produced, 0 at the end,
    // negative on failure.
    int read(char* buffer, uint32_t capacity);
    bool hasBytesAvailable() const { return bytesAvailable; }

    unsigned streamStatus = 0;

private:
    VPLHttp2_SendCb sendCb;
    void* sendCbCtx;
    VPLHttp2* httpInterface;
    bool bytesAvailable = true;
};

// Why the server's certificate was refused; kept so the failure maps to the
// right engine code whatever libcurl reports for the broken handshake.
enum class TrustRefusal { None, Untrusted, BadDate, Subject };

class NSURLConnectionHelper {
public:
    NSURLConnectionHelper();
    ~NSURLConnectionHelper();
    NSURLConnectionHelper(const NSURLConnectionHelper&) = delete;
    NSURLConnectionHelper& operator=(const NSURLConnectionHelper&) = delete;

    void setConnectionURIFromCString(const char* uri);
    void addRequestHeaderWithField(const char* field, const char* value);
    void setConnectionMethodFromCString(const char* method);
    void setConnectionBodyFromData(const char* data, size_t dataLength);
    void setContentFilePathFromFilePath(const char* path);
    void setReceiveFilePathFromFilePath(const char* path);
    // Takes ownership of the stream.
    void setCallbackInputStream(NSCallbackInputStream* stream, uint64_t sendSize);
    void registerReceiveCallback(VPLHttp2_RecvCb cb, VPLHttp2* iface, void* ctx);
    void registerReceiveProgressCallback(VPLHttp2_ProgressCb cb, VPLHttp2* iface, void* ctx);
    void registerSendProgressCallback(VPLHttp2_ProgressCb cb, VPLHttp2* iface, void* ctx);

    int getStatusCode() const { return responseCode; }
    // The value of the field (name compared without regard to case).
    bool findHeader(const char* name, std::string& value) const;

    // Any thread: ends a running request with VPL_ERR_CANCELED (also one
    // whose transfer has not reached its connection yet); before the request
    // is made it does nothing.
    void cancelConnection();
    // The request is being made: a cancel from now on ends it.
    void markRequestStarted();
    // On the requesting thread; returns once the connection has ended.
    void startConnection();
    void endConnection();

    // One "name: value\n" line per field.
    static std::string reformatDictionaryString(const std::vector<std::pair<std::string, std::string>>& fields);

    // Events of the transfer (also driven directly by tests and fuzzers).
    // One header line as the server sent it (status line, field, or the blank
    // line that ends a response's header).
    void didReceiveHeaderLine(const char* data, size_t length);
    void didReceiveResponse(int statusCode, const std::vector<std::pair<std::string, std::string>>& fields,
                            int64_t expectedContentLength);
    void didReceiveData(const char* data, size_t length);
    void didSendBodyData(int64_t totalWritten, int64_t totalExpected);
    void didFinishLoading();
    void didFailWithError(int errorCode, const char* description);

    bool finished() const;
    int result() const;

    // For tests: called on the transfer thread, with the taking thread's lock
    // held, each time the transfer waits for that thread to take a block
    // before it hands over more (null: nothing is called).
    static void (*transferWaitsForTakerForTest)();

    // Engine code for a libcurl result, after the certificate check's verdict.
    static int mapTransferError(int curlCode, TrustRefusal refusal);

    // How a transfer that has left its loop ends. Only a transfer that was
    // started and reported its completion can finish; one that never got
    // going, or stopped with no word of how, fails.
    enum class TransferEnd { Finish, Fail, Refused, TimedOut };
    struct TransferOutcome {
        bool started;   // the transfer was handed to libcurl
        bool completed; // libcurl reported it done, with curlCode
        int curlCode;
        bool timedOut;        // the idle limit passed
        bool callbackRefused; // a sink refused data; the result is already set
        bool responseSeen;    // a final response header arrived
        int64_t expectedLength;
    };
    static TransferEnd judgeTransferEnd(const TransferOutcome& o);

    // Fields, as the connection keeps them.
    VPLMutex__t mutex;
    uint64_t sendSize = 0;
    VPLHttp2_RecvCb recvCb = nullptr;
    void* recvCtx = nullptr;
    VPLHttp2* vplHttp2Interface = nullptr;
    VPLHttp2_ProgressCb recvProgCb = nullptr;
    void* recvProgCtx = nullptr;
    VPLHttp2_ProgressCb sendProgCb = nullptr;
    void* sendProgCtx = nullptr;
    int responseCode = 0;
    std::map<std::string, std::string> headerContent;
    int64_t expectedLength = -1;
    uint64_t progress = 0;
    bool isFinished = false;
    bool isDebugging = false;
    std::string connectionURIString;
    std::string connectionMethod;
    std::string connectionBody;
    bool hasConnectionBody = false;
    NSCallbackInputStream* callbackInputStream = nullptr;
    std::string contentFilePath;
    std::string receiveFilePath;
    int timeoutInterval = 60;
    // Receive-callback pieces are joined up to this many bytes (0: none).
    uint32_t gatherLimit = 0;
    std::string responseData;
    int errorReturnCode = 0;

    // Request header fields in the order first set; a later value of the same
    // name (without regard to case) replaces the earlier one.
    std::vector<std::pair<std::string, std::string>> requestHeaders;

    // Transfer state (private to the transfer thread unless noted).
    TrustRefusal trustRefusal = TrustRefusal::None;
    CURLM_t* connection = nullptr; // guarded by mutex; non-null while running
    std::atomic<bool> cancelRequested{false};
    // The request was made, and its transfer has reached its connection
    // (both guarded by mutex).
    bool requestStarted = false;
    bool transferBegun = false;
    std::atomic<VPLTime_t> lastActivity{0};
    // The thread that takes a long body refused a block, or found the
    // request ended.
    std::atomic<bool> takerRefused{false};
    int pendingStatus = 0;
    std::vector<std::pair<std::string, std::string>> pendingHeaders;
    bool responseSeen = false;
    bool callbackRefusedData = false;
    bool bodyOverMemoryCap = false; // the body held in memory went over its cap
    VPLHttpLogCarry logCarry;       // masking state of the logged response body
    // The request's secrets, masked in the logged response (debug only).
    std::vector<std::string> requestSecrets;
    int64_t lastUploadReported = -1;
    VPLFile_handle_t contentFile = VPLFILE_INVALID_HANDLE; // the body file while sending
    // The receive file, open from the response until the transfer's end.
    VPLFile_handle_t receiveFile = VPLFILE_INVALID_HANDLE;
    // Bytes of the receive file whose write-out to the disk has started;
    // it starts each time this many more have been written.
    uint64_t receiveWrittenBehind = 0;
    static constexpr uint64_t kReceiveWriteBehind = uint64_t(8) << 20;

private:
    void setResultIfRunning(int code);
    // Closes the receive file, if open. A request still going well fails
    // with VPL_ERR_BADF when its path no longer names the file written (it
    // was moved, removed or replaced while the body arrived): the body is
    // not where the caller will look for it.
    void closeReceiveFile();
    // Hands bytes to the receive callback; false (the request failed with
    // VPL_ERR_CALLBACK) when it refused them.
    bool deliver(const char* data, size_t length);
    // Hands over the gathered pieces (to the taking thread while one runs);
    // false when they were refused. Nothing goes to a request that has ended.
    bool flushGathered();
    std::string gathered; // the transfer thread's
    // A body longer than the gathering limit: the receive callback takes the
    // gathered bytes on a thread of its own while the transfer receives the
    // next ones (the transfer thread's; null while none runs).
    struct Handoff;
    std::unique_ptr<Handoff> handoff;
    // Starts the taking thread with what is gathered so far; false (nothing
    // changed) when it could not start.
    bool startHandoff();
    // Hands the gathered pieces to the taking thread, waiting while it is a
    // limit behind; false (the request failed with VPL_ERR_CALLBACK) once it
    // refused some.
    bool handOff();
    // Waits until all handed bytes were taken; false (as above) when some
    // were refused.
    bool drainHandoff();
    // Ends the taking thread; what it has not taken yet is dropped.
    void stopHandoff();
    bool handoffRefused() const;
    void noteRefusal();
    static void* handoffMain(void* arg);
    // Ends a body headed for memory that is, or is declared, over the cap.
    void refuseBodyInMemory(uint64_t length);
    void runTransfer();
};

// Certificate check: installed on the TLS context of each new connection.
// A connection outlives the request that made it (it may carry later ones),
// so the check holds no pointer to a request: it reports a refusal to the
// helper whose transfer runs on the calling thread, named by the Scope.
void VPLHttp2Trust_Install(void* sslCtx);
class VPLHttp2Trust_Scope {
public:
    explicit VPLHttp2Trust_Scope(NSURLConnectionHelper* helper);
    ~VPLHttp2Trust_Scope();
    VPLHttp2Trust_Scope(const VPLHttp2Trust_Scope&) = delete;
    VPLHttp2Trust_Scope& operator=(const VPLHttp2Trust_Scope&) = delete;

private:
    NSURLConnectionHelper* previous;
};
// True when the organisation text names the maker ("orvo " in any case).
bool VPLHttp2Trust_OrganisationAccepted(const char* organisation);
// The first organisation entry of a DER certificate's subject; false when
// the certificate cannot be read or has none.
bool VPLHttp2Trust_LeafOrganisation(const unsigned char* der, size_t len, std::string& organisation);

#endif
