// The client of the engine's local HTTP service on this device. The service
// writes its port to "<document directory>/cc/iotp" and a per-launch
// credential to "cc/iotk"; the commander reads both together and sends the
// credential as "X-zaz-local" on every request to http://127.0.0.1:<port>.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_urlloading.h"
#include "fw_value.h"

class EngineManagerView;

// The error of a call given a value it cannot send.
inline constexpr const char* kVQParameterErrorDomain = "VQ_ERROR_PARAMETER";
inline constexpr int64_t kVQParameterErrorCode = -14001;
// The code that stands for "no answer came" where 0 would read as success.
inline constexpr int64_t kHttpEngineUnreachableCode = -9601;
inline constexpr const char* kHttpEngineUnreachableText = "Http engine is unreachable.";
// The header that carries the service's per-launch credential.
inline constexpr const char* kLocalCredentialHeader = "X-zaz-local";

fw::ErrorPtr makeParameterError(const std::string& description);
fw::ErrorPtr makeHttpEngineUnreachableError();

class YUBCCDLHCommander {
public:
    using Headers = fw::HTTPHeaderFields;
    static constexpr const char* kLogClass = "YUBCCDLHCommander";
    static constexpr double kDefaultTimeout = 60;
    static constexpr double kRedirectWait = 60;

    YUBCCDLHCommander(EngineManagerView& manager, std::string documentDirectory);
    ~YUBCCDLHCommander();
    YUBCCDLHCommander(const YUBCCDLHCommander&) = delete;
    YUBCCDLHCommander& operator=(const YUBCCDLHCommander&) = delete;

    // The stored port; when none is stored, reads the port and the
    // credential files again (each must be a regular file of this user, not
    // a link). A port other than 1 to 65535 in plain digits, or a credential
    // other than 1 to 256 visible ASCII characters, leaves both none.
    std::optional<std::string> iotPort();
    // The credential read with the port (reading both when none is stored).
    std::optional<std::string> iotCredential();
    // None clears port and credential, so the next request reads both again.
    // A port given here is checked as a read one is; it keeps the credential.
    void setIotPort(const std::optional<std::string>& port);

    // The standing headers: replaced whole; each send reads one snapshot.
    std::shared_ptr<const Headers> httpHeaders() const;
    void setHttpHeaders(Headers headers);

    // Sends to the local service and waits. `path` begins with "/" and is
    // already encoded. True for status 200 and 201 (the body then goes to
    // *result); *error always receives the status error (code 0 when no
    // answer came). Without a valid port nothing is sent.
    bool sendHttpRequest(const std::string& path, const Headers* extraHeaders, const std::string& method,
                         const std::optional<std::string>& body, std::optional<fw::Data>* result,
                         fw::ErrorPtr* error);
    bool sendHttpRequest(const std::string& path, const Headers* extraHeaders, double timeout,
                         const std::string& method, const std::optional<std::string>& body,
                         std::optional<fw::Data>* result, fw::ErrorPtr* error);

    // Starts a connection whose events reach `delegate` on the calling
    // thread's run loop; none (and nothing sent) without a valid port.
    std::shared_ptr<fw::URLConnection> sendAsynchronousHttpRequest(
        const std::string& path, const Headers* extraHeaders, const std::string& method,
        const std::optional<std::string>& body, std::shared_ptr<fw::URLConnectionDelegate> delegate);
    std::shared_ptr<fw::URLConnection> sendAsynchronousHttpRequest(
        const std::string& path, const Headers* extraHeaders, double timeout, const std::string& method,
        const std::optional<std::string>& body, std::shared_ptr<fw::URLConnectionDelegate> delegate);

    // Where the address redirects to (its "Location"), or the address of
    // the answer itself; none when no answer came within 60 seconds. Each
    // lookup has its own state; its plain GET carries no header of ours.
    std::optional<std::string> getRedirectedUrl(const std::string& url);
    // The answer of the last lookup that got one.
    std::optional<std::string> redirectedURLString() const { return redirectedURLString_.get(); }

    // The result forms of the REST calls, from the status error. A lost
    // answer (code 0) never reads as success.
    // None for 200, else the status error (the unreachable error for 0).
    static fw::ErrorPtr errorUnless200(const fw::ErrorPtr& status);
    // 0 for 200, else the code (-9601 for 0).
    static int32_t codeResult(const fw::ErrorPtr& status);
    static int64_t statusCode(const fw::ErrorPtr& status) { return status ? status->code() : 0; }

    EngineManagerView& manager() const { return manager_; }

private:
    struct Endpoint {
        std::string port;
        std::string credential;
    };
    std::shared_ptr<const Endpoint> endpoint();
    std::optional<fw::URLRequest> buildRequest(const std::string& path, const Headers* extraHeaders, double timeout,
                                               const std::string& method, const std::optional<std::string>& body);

    EngineManagerView& manager_;
    const std::string documentDirectory_;
    fw::Atomic<std::shared_ptr<const Endpoint>> endpoint_;
    fw::Atomic<std::shared_ptr<const Headers>> httpHeaders_;
    fw::Atomic<std::optional<std::string>> redirectedURLString_;
};
