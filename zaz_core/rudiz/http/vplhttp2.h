// The engine's one HTTP client: a VPLHttp2 object carries exactly one request
// (GET, PUT, POST or DELETE), blocking its caller while the transfer runs.
#ifndef VPLHTTP2_H
#define VPLHTTP2_H

#include <stdint.h>

#include <mutex>
#include <set>
#include <string>

#include "vpl_error.h"

// The platform table names -9028 for a URI that cannot be formed.
#ifndef VPL_ERR_EMPTY_URI
#define VPL_ERR_EMPTY_URI VPL_ERR_NO_URI
#endif

class VPLHttp2;
class NSURLConnectionHelper;

// The requests of a set of threads that one stop must end together, such as
// the handlers of a service: a request made on a thread inside the group's
// Scope belongs to the group while it runs. CancelAll, from any thread,
// cancels every request of the group that runs, and makes every later one
// fail at once with VPL_ERR_CANCELED, so no wait on a peer outlives the stop.
class VPLHttp2_CancelGroup {
public:
    VPLHttp2_CancelGroup() = default;
    VPLHttp2_CancelGroup(const VPLHttp2_CancelGroup&) = delete;
    VPLHttp2_CancelGroup& operator=(const VPLHttp2_CancelGroup&) = delete;

    void CancelAll();

    // Puts the calling thread into the group for the life of the object.
    class Scope {
    public:
        explicit Scope(VPLHttp2_CancelGroup* group);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        VPLHttp2_CancelGroup* previous;
    };

private:
    friend class VPLHttp2;
    // False when the group is cancelled already: the request must not start.
    bool join(VPLHttp2* http);
    void leave(VPLHttp2* http);

    std::mutex mutex;
    std::set<VPLHttp2*> running;
    bool cancelled = false;
};

// Every callback gets the handle first (status and response headers can be
// read through it) and the context registered with the callback second.
// Receive: must return exactly count; any other value ends the request with
// VPL_ERR_CALLBACK. Called once more with count 0 (must return 0) when the
// response declared a body of 0 bytes.
typedef int (*VPLHttp2_RecvCb)(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
// Send: fills buf with up to capacity bytes; 0 at the end, negative on failure.
typedef int (*VPLHttp2_SendCb)(VPLHttp2* http, void* ctx, char* buf, uint32_t capacity);
// Progress: expected total (-1 unknown for receiving) and bytes so far.
typedef void (*VPLHttp2_ProgressCb)(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar);

class VPLHttp2 {
public:
    // Process-wide set-up; nothing to do.
    static int Init();

    VPLHttp2();
    ~VPLHttp2();
    VPLHttp2(const VPLHttp2&) = delete;
    VPLHttp2& operator=(const VPLHttp2&) = delete;

    int SetDebug(bool debug);
    // Microseconds; the request uses whole seconds. The limit is on idleness:
    // a transfer that keeps moving is never cut off.
    int SetTimeout(uint64_t timeout);
    int SetUri(const std::string& uri);
    // For a receive callback: body pieces that arrive back to back are
    // joined, up to bytes, and handed over when that many have gathered,
    // when nothing more is waiting on the connection, and before the request
    // returns (not after a cancel); order and bytes as they came. 0 (the
    // default) hands each piece over as it arrives. The blocks of a body
    // longer than bytes are taken on a thread of the request's own, so the
    // next pieces arrive while the callback takes one; at most one more
    // block waits for it (the connection waits beyond that). The callback is
    // never called on two threads at once, and its last call has returned
    // when the request does.
    int SetReceiveGathering(uint32_t bytes);
    int AddRequestHeader(const std::string& name, const std::string& value);

    int Get(std::string& respBody);
    // An empty file path (here and for Put) fails with VPL_ERR_BADF before
    // anything is sent.
    int Get(const std::string& recvFilePath, VPLHttp2_ProgressCb recvProgCb, void* recvProgCtx);
    int Get(VPLHttp2_RecvCb recvCb, void* recvCtx, VPLHttp2_ProgressCb recvProgCb, void* recvProgCtx);

    int Put(const std::string& contentFilePath, VPLHttp2_ProgressCb sendProgCb, void* sendProgCtx,
            std::string& respBody);
    int Put(VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t sendSize, VPLHttp2_ProgressCb sendProgCb, void* sendProgCtx,
            std::string& respBody);

    int Post(const std::string& body, std::string& respBody);
    int Post(VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t sendSize, VPLHttp2_ProgressCb sendProgCb,
             void* sendProgCtx, std::string& respBody);
    int Post(const std::string& body, VPLHttp2_RecvCb recvCb, void* recvCtx, VPLHttp2_ProgressCb recvProgCb,
             void* recvProgCtx);

    // The response body is assigned to the string even when the result is
    // not 0 (it stays as it was when the body went over the cap).
    int Delete(std::string& respBody);

    int GetStatusCode();
    // A malloc'ed copy of the field's value (name compared without regard to
    // case), or null; the caller frees it.
    char* FindResponseHeader(const std::string& name);

    // From any thread while the request runs.
    int Cancel();

    // A handle carries one request: a second use stops the process.
    void useOnce();

private:
    int startToConnect(const char* method);

    NSURLConnectionHelper* connectionHelper;
    VPLHttp2* interface;
    bool debugFlag;
    int useFlag;
};

// Process-wide settings of the HTTP client.
// The CA certificates (PEM file) that server chains must lead to; null or
// empty restores the system's default bundle.
void VPLHttp2_SetCaFile(const char* path);
// The CA file set above; empty for the system's default bundle.
std::string VPLHttp2_GetCaFile();
// Puts the transport settings every transfer of the process shares on a
// libcurl easy handle: the process-wide cache of TLS sessions and name
// look-ups (vplhttp2_connections.h), no signals, http and https only, no
// redirect followed by libcurl, no proxy for loopback, the server's chain and
// host name always verified against the CA file, and the connect-to list (a
// service host may be sent to another address; the certificate is still
// checked against the host name of the URL). Returns the connect-to list
// (null when empty), which must outlive the transfer and is freed with
// curl_slist_free_all.
struct curl_slist* VPLHttp2_ApplyTransportSettings(void* curlEasy);
// One round of a libcurl multi handle that drives one transfer: runs what is
// ready and answers true once the transfer is over; *completed tells whether
// libcurl reported its end, with its CURLcode in *result.
bool VPLHttp2_MultiStep(void* curlMulti, int* result, bool* completed);
// Requests that carry credentials (a service-ticket header, a SOAP call) are
// refused unless they go over https; tests that talk to a plain-http server
// turn this on.
void VPLHttp2_SetAllowCredentialsOverHttp(bool allow);
bool VPLHttp2_GetAllowCredentialsOverHttp();

// Response bodies read into a string (the operations with a response-body
// string) are held in memory whole, so they are capped: a body longer than
// the cap, whether declared so or found so as it arrives, ends the request
// with VPL_ERR_MSGSIZE (-9014) and leaves the caller's string as it was.
// Bodies given to a file or a receive callback have no such cap. 0 restores
// the default of 64 MiB.
#define VPLHTTP2_DEFAULT_MAX_RESPONSE_IN_MEMORY (64ull << 20)
void VPLHttp2_SetMaxResponseInMemory(uint64_t bytes);
uint64_t VPLHttp2_GetMaxResponseInMemory();

#endif
