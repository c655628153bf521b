// What the local HTTP service's parts share inside the module: the handler
// base and the dispatcher, the response utilities, the request checks and
// the per-launch local credential.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class HttpStream;
class VPLHttp2;
struct VcsSession;

// Header names of the local HTTP API (compared without regard to case).
#define HTTPSVC_HDR_CONTENT_LENGTH "Content-Length"
#define HTTPSVC_HDR_USER_ID "X-vq-userId"
#define HTTPSVC_HDR_SESSION_HANDLE "X-vq-sessionHandle"
#define HTTPSVC_HDR_SERVICE_TICKET "X-vq-serviceTicket"
#define HTTPSVC_HDR_DEVICE_ID "X-vq-deviceId"
#define HTTPSVC_HDR_YUB_CREDENTIAL "X-yub-credential"
#define HTTPSVC_HDR_HOST "Host"
#define HTTPSVC_HDR_RANGE "Range"
#define HTTPSVC_CONTENT_TYPE_JSON "application/json"

// A handler's result when its reply broke off after the response header had
// gone out: the connection must end, the client cannot tell otherwise.
constexpr int kReplyPartlySent = -14186;

namespace HttpSvc {
namespace Ccd {

// One request's handler: built over the request's stream (not owned), run
// once, destroyed by the dispatcher.
class Handler {
public:
    explicit Handler(HttpStream* hs) : hs(hs) {}
    virtual ~Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    // -1 when the handler has run already; otherwise _Run's result.
    int Run();

protected:
    // Answers the request on hs. 0, or non-zero when the connection must end.
    virtual int _Run() = 0;
    HttpStream* hs;

private:
    bool hasRun = false;
};

// Hands the request to the handler of its first path segment. 0 when the
// request was answered and the connection may carry another; non-zero when
// no complete request was read or the handler failed.
int Dispatch(HttpStream* hs);

} // namespace Ccd
} // namespace HttpSvc

// ---- response utilities ----------------------------------------------------

int HttpSvc_Utils_AddStdRespHeaders(HttpStream* hs);
int HttpSvc_Utils_SetCompleteResponseNoBody(HttpStream* hs, int status);
int HttpSvc_Utils_SetCompleteResponse(HttpStream* hs, int status, const std::string& body,
                                      const std::string& contentType);
int HttpSvc_Utils_SetCompleteResponseAndClose(HttpStream* hs, int status, const std::string& body,
                                              const std::string& contentType);
int HttpSvc_Utils_SetDeviceIdHeader(HttpStream* hs);
// An error reply's body, {"errCode":N,"errStr":"T"} written by the JSON
// library: N the code without its sign; T the code's text (may be null),
// " - " and the detail, or whichever of the two is not empty; errStr left
// out when both are empty.
std::string HttpSvc_ErrorBodyJson(int code, const char* text, const std::string& detail);
// The storage session of a user for this device: the user's cached session
// and the storage's URL prefix. 0 or the failed step's code (logged).
int HttpSvc_UserVcsSession(uint64_t userId, VcsSession& session);
// The signed-in user's id; 0 when nobody is (or the cache lock fails).
uint64_t GetCurrentUserId(void);
uint64_t HttpSvc_Utils_GetLocalDeviceId(void);
// The caller's user id, session handle and service ticket against the
// signed-in user's session: 0 to go on; otherwise the request has been
// answered (400, 401 or 500) and the result is -1 or a negative code.
int CheckReqHeaders(HttpStream* hs);

// A request URI as the log may show it: the signature of a signed URL and
// the key of a remote execution masked.
std::string HttpSvc_UriForLog(const std::string& uri);

// Whether a decoded path of names joined by "/" (no leading "/") names only
// plain names: every one passes the shared path-component check, so no ".",
// "..", empty name or control byte reaches a storage URL, where the dots
// would be collapsed into another dataset's path.
bool HttpSvc_PathNamesSafe(const std::string& names);

// Whether an answer of this status ends with its header (1xx, 204, 304).
bool HttpSvc_StatusHasNoBody(int status);

// A path segment as an unsigned decimal number: digits only, no overflow.
bool HttpSvc_ParseDecimalU64(const std::string& text, uint64_t& out);

// The leading digits of a segment as an unsigned decimal number; the first
// other byte ends it. False when it starts with no digit or overflows.
bool HttpSvc_ParseLeadingDecimalU64(const std::string& text, uint64_t& out);

// The first steps of a handler that serves object types, "/<service>/<object
// type>/...": the caller checked against the signed-in user and the URI split
// into segments (at least two). False when the request has been answered
// already: the check's refusal, or 400 for a URI without an object type (the
// URI logged masked when maskUri). "name" is the handler's name in the log.
bool HttpSvc_ObjTypeRequest(HttpStream* hs, const void* handler, const char* name, bool maskUri,
                            std::vector<std::string>& segments);
// Answers 400 for an object type no operation serves.
void HttpSvc_NoObjTypeHandler(HttpStream* hs, const void* handler, const char* name, const std::string& objType);

// The operation of the request's object type in the handler's table; null
// when the request has been answered already (see HttpSvc_ObjTypeRequest).
template <class Op>
Op HttpSvc_ObjTypeOp(HttpStream* hs, const void* handler, const char* name, bool maskUri,
                     std::vector<std::string>& segments, const std::map<std::string, Op>& table)
{
    if (!HttpSvc_ObjTypeRequest(hs, handler, name, maskUri, segments)) {
        return nullptr;
    }
    auto op = table.find(segments[1]);
    if (op == table.end()) {
        HttpSvc_NoObjTypeHandler(hs, handler, name, segments[1]);
        return nullptr;
    }
    return op->second;
}

// The device a request passed on through the tunnel goes to: the third
// segment of a URI of the handler's form (formOk), read by the handler's
// number rule, set on the stream. False when the request has been answered
// with 400 (the URI logged masked).
bool HttpSvc_TunnelTargetDevice(HttpStream* hs, const void* handler, const char* name, bool formOk,
                                bool (*parse)(const std::string&, uint64_t&), const std::vector<std::string>& segments,
                                uint64_t& deviceId);

// Whether a presented secret equals the stored one: exact length, every byte,
// in time that depends on the stored length only. An empty stored value
// never matches, so a secret that was never set opens nothing.
bool HttpSvc_SecretEquals(const std::string& presented, const std::string& stored);

// ---- the per-launch local credential ----------------------------------------

// Makes a new credential from the secret random source and writes it as hex
// to the file "iotk" of the storage root (0600, the root 0700). 0 or a
// negative code; hexOut is set only on success.
int HttpSvc_LocalCredential_Create(std::string& hexOut);
// Removes the credential file, so that a stopped engine's value opens nothing.
void HttpSvc_LocalCredential_Remove(void);

// ---- stop hooks --------------------------------------------------------------

// A handler about to block on something outside the service (a tunnel read,
// an event wait) registers how to end that wait, for the life of the hook.
// A stop of the service runs every registered action on the stopping thread
// before it joins the connection threads; a hook made after the stop began
// runs its action at once. The destructor waits for an action that runs, so
// the action may use what the handler owns. An action must not block. HTTP
// client calls need no hook: the stop cancels those of its threads already.
// Outside a connection thread (an in-memory exchange) a hook does nothing.
class HttpSvc_StopHook {
public:
    explicit HttpSvc_StopHook(std::function<void()> cancel);
    ~HttpSvc_StopHook();
    HttpSvc_StopHook(const HttpSvc_StopHook&) = delete;
    HttpSvc_StopHook& operator=(const HttpSvc_StopHook&) = delete;

private:
    friend class HttpSvc_StopHooks;
    std::function<void()> cancel;
    class HttpSvc_StopHooks* registeredWith = nullptr;
};

// The hooks of one service.
class HttpSvc_StopHooks {
public:
    HttpSvc_StopHooks() = default;
    HttpSvc_StopHooks(const HttpSvc_StopHooks&) = delete;
    HttpSvc_StopHooks& operator=(const HttpSvc_StopHooks&) = delete;
    // Runs every action, and makes every later hook run its own at once.
    void RunAll();

    // Puts the calling thread's hooks into this set for the life of the object.
    class Scope {
    public:
        explicit Scope(HttpSvc_StopHooks* hooks);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HttpSvc_StopHooks* previous;
    };

private:
    friend class HttpSvc_StopHook;
    // False when the set has run already: the caller runs its action itself.
    bool add(HttpSvc_StopHook* hook);
    void remove(HttpSvc_StopHook* hook);
    std::mutex mutex;
    std::set<HttpSvc_StopHook*> hooks;
    bool ran = false;
};

// ---- forwarding --------------------------------------------------------------

// The request headers that never leave this device with a forwarded request.
extern const char* const kHttpSvcCredentialHeaders[4];

// The request headers a relay to the storage carries over, in this order.
extern const char* const kHttpSvcRelayedHeaders[10];

// Header lines as (name, value), in order.
using HttpSvc_HeaderList = std::vector<std::pair<std::string, std::string>>;

// Relays the request to the server its URI names (a full http(s) URL, set
// by the handler) and writes the server's answer as the response: 0 when
// the request was answered (502 when the server could not be reached, 500
// when out of memory); a negative code when the answer broke off after its
// header went out, after which the connection must end. extraHeaders go to
// the server after the carried ones.
int HttpSvc_ForwardToHttp(HttpStream* hs, const HttpSvc_HeaderList& extraHeaders = HttpSvc_HeaderList());

// Answers with a server's status and its whole body held in memory, adding
// only Content-Length: 0, or the write's error (the connection must end).
int HttpSvc_WriteCollectedAnswer(HttpStream* hs, int status, const std::string& body);

// Sets the response status to the server's and copies the server's Date,
// Server, Content-Length and Content-Type where present; whether the server
// declared a Content-Length.
bool HttpSvc_CopyRelayedHeader(HttpStream* hs, VPLHttp2& request);
// What a relay gathers of the server's body before writing it to the client
// (VPLHttp2::SetReceiveGathering): the server's TLS records come one at a
// time, and a write to the client for each would cost a send per 16 KiB.
constexpr uint32_t kHttpSvcRelayGathering = 256 * 1024;

// Writes one block of a relayed answer's body, as a chunk when chunked:
// count when all of it went out, -1 otherwise.
int HttpSvc_WriteRelayedBlock(HttpStream* hs, const char* buf, uint32_t count, bool chunked);

// ---- streams of engine events ------------------------------------------------

namespace ccd {
class CcdiEvent;
}

// The line an event adds to a stream (true), or false to pass it over.
using HttpSvc_EventLine = std::function<bool(const ccd::CcdiEvent& event, std::string& line)>;

// Writes the line of every event of the queue as it arrives, each with one
// write, after the response header has gone out. The wait for events runs
// in slices of at most a second, between which the stream ends when the
// service stops or the client has hung up. 0 when the client has gone (also
// a failed write); kReplyPartlySent when the service stops or the event
// manager fails, so that the connection ends. The caller owns the queue.
// A failed write is logged as the stream `what` ("app message",
// "notification") of the handler `handler` stopping.
int HttpSvc_StreamEvents(HttpStream* hs, uint64_t queue, const HttpSvc_EventLine& lineOf, const void* handler,
                         const char* what);

// ---- local files ---------------------------------------------------------

// Where a local file may be taken from.
enum class HttpSvc_FileOrigin {
    // A path a client named: inside one of the setting localFileRoots, never
    // inside the engine's storage root (its configuration folder included).
    Client,
    // A file the engine wrote itself: inside the folder the caller names.
    Engine,
};

// Opens a local file for a reply or an upload: refuses NUL and control
// bytes and ".." components; opens without blocking (a FIFO cannot hold the
// caller) and without following a final symbolic link, then the file the
// descriptor reaches must be a regular file inside an allowed root. 0 with
// fd (read-only, the caller closes it) and size; CCD_ERROR_PARAMETER for a
// refused path, CCD_ERROR_NOT_FOUND when the file cannot be opened.
int HttpSvc_OpenLocalFile(const std::string& path, HttpSvc_FileOrigin origin, const std::string& engineFolder, int& fd,
                          uint64_t& size);
// The same with several folders, any of which may hold a file the engine
// wrote (ignored for a client's path).
int HttpSvc_OpenLocalFile(const std::string& path, HttpSvc_FileOrigin origin,
                          const std::vector<std::string>& engineFolders, int& fd, uint64_t& size);

// Answers the request with the content of an open file (one byte range at
// most). Takes ownership of fd. 0 when answered (also with 416); a negative
// code when the reply broke off after its header went out (also when the file
// shrank meanwhile), after which the connection must end.
int HttpSvc_SendLocalFile(HttpStream* hs, int fd, uint64_t size, const std::string& name, bool setContentType,
                          const std::string& contentType);

// Answers the request with a local file: 400 when the path is refused or
// cannot be opened, otherwise as HttpSvc_SendLocalFile.
int utilForwardLocalFile(HttpStream* hs, const std::string& path, HttpSvc_FileOrigin origin,
                         const std::string& engineFolder, int setContentType, const std::string& contentType);

// Removes what thumbnail downloads of the user left behind (a crash between
// a download and its removal).
void HttpSvc_RemoveThumbnailTempFiles(uint64_t userId);

// The image MIME type of a file extension (any letter case), or "image/unknown".
std::string HttpSvc_Helper_GetMimeType(const std::string& extension);
