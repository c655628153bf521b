// What the local HTTP service's parts share inside the module: the handler
// base and the dispatcher, the response utilities, the request checks and
// the per-launch local credential.
#pragma once

#include <cstdint>
#include <string>

class HttpStream;

// Header names of the local HTTP API (compared without regard to case).
#define HTTPSVC_HDR_CONTENT_LENGTH "Content-Length"
#define HTTPSVC_HDR_USER_ID "X-vq-userId"
#define HTTPSVC_HDR_SESSION_HANDLE "X-vq-sessionHandle"
#define HTTPSVC_HDR_SERVICE_TICKET "X-vq-serviceTicket"
#define HTTPSVC_HDR_DEVICE_ID "X-vq-deviceId"
#define HTTPSVC_HDR_YUB_CREDENTIAL "X-yub-credential"
#define HTTPSVC_CONTENT_TYPE_JSON "application/json"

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
// The signed-in user's id; 0 when nobody is (or the cache lock fails).
uint64_t GetCurrentUserId(void);
uint64_t HttpSvc_Utils_GetLocalDeviceId(void);
// The caller's user id, session handle and service ticket against the
// signed-in user's session: 0 to go on; otherwise the request has been
// answered (400, 401 or 500) and the result is -1 or a negative code.
int CheckReqHeaders(HttpStream* hs);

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
