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
class VQDevice;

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

    // Account, device and cloud-file calls. Every value goes into the path
    // as one encoded segment or into the query as one encoded component;
    // bodies come from the JSON writer.
    std::optional<fw::Dictionary> getVqlInfo();
    fw::ErrorPtr activate();
    fw::ErrorPtr loginWithBody(const std::string& body, std::optional<fw::Data>* result);
    // Nothing sent (and none) without a name or token.
    fw::ErrorPtr updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName);
    fw::ErrorPtr updateRegisterToken(const std::optional<std::string>& token);
    std::optional<std::string> getHardwareInfoWithError(fw::ErrorPtr* error);
    // The media server's addresses (only when the answer lists them) and
    // port (as the answer holds it); false when the send fails or the answer
    // is no JSON object.
    bool getNetowrkInfoOfCloudPcAndReturnIps(fw::Array* addresses, std::optional<fw::Value>* port);
    // The file path keeps its "/" levels, each part encoded.
    bool addWhitelistWithFile(const std::optional<std::string>& filePath, const std::optional<std::string>& objectId);
    std::optional<std::string> getUrlOfWhitelistWithFile(const std::optional<std::string>& filePath);
    // 0 for 200 or 201, else -1.
    int32_t deleteVistrelItemByTitle(const std::string& title, const std::string& componentId);
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                      const std::string& applicationKey, const std::string& minimumVersion,
                                      const std::optional<std::string>& parameters, std::optional<fw::Data>* result,
                                      fw::ErrorPtr* error);
    fw::ErrorPtr getAllChangeListWithResultData(std::optional<fw::Data>* result);
    // A maximum of 0 means no limit.
    fw::ErrorPtr getChangeListWithChangeSince(uint32_t changeSince, uint32_t maximum, std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> streamFileAsyncFromCloudPath(const std::string& cloudPath,
                                                                    std::shared_ptr<fw::URLConnectionDelegate> delegate);

    // Data-access store and peer-message calls. The user id in paths,
    // queries and bodies is the caller's; "x-das-userId" is the signed-in
    // account's. Times are truncated toward zero.
    std::optional<fw::Data> getEndpointListsWithUserId(uint64_t userId, fw::ErrorPtr* error);
    std::optional<fw::Data> getEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                            fw::ErrorPtr* error);
    fw::ErrorPtr setEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                 const std::string& parameters);
    std::optional<fw::Data> getSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                           const std::string& sessionId, fw::ErrorPtr* error);
    fw::ErrorPtr setSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                const std::string& sessionId, const std::string& parameters);
    std::optional<fw::Data> getSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                     const std::string& event, double startTime, double duration,
                                                     uint32_t limit, const std::optional<std::string>& sessionId,
                                                     fw::ErrorPtr* error);
    // Parameters that are not JSON text: the parameter error, nothing sent.
    fw::ErrorPtr setSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                          const std::optional<std::string>& sessionId, double currentClock,
                                          double startClock, const std::string& seriesType,
                                          const std::string& parameters);
    std::optional<fw::Data> getStoreContentsWithUserId(uint64_t userId, const std::string& storeId,
                                                       fw::ErrorPtr* error);
    fw::ErrorPtr setStoreContentsWithUserId(uint64_t userId, const std::string& storeId, double timeToLive,
                                            const std::string& parameters);
    fw::ErrorPtr sendUniDirMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data);
    std::shared_ptr<fw::URLConnection> getMessageNotificationWithDelegate(
        std::shared_ptr<fw::URLConnectionDelegate> delegate);

    // HTTP service relay. The command loses a leading "/" and keeps its "/"
    // levels, each encoded as one segment; an empty, "." or ".." level is a
    // parameter error and nothing is sent. The caller's headers come after
    // the credential header (and may replace it).
    std::optional<fw::Dictionary> registerHttpServiceWithIp(const std::optional<std::string>& address, int64_t port,
                                                            fw::ErrorPtr* error);
    fw::ErrorPtr unregisterHttpServiceWithServiceId(const std::string& serviceId);
    fw::ErrorPtr getHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                         const Headers* headers, const std::optional<std::string>& body,
                                                         std::optional<fw::Data>* result);
    fw::ErrorPtr putHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                         const Headers* headers, const std::optional<std::string>& body,
                                                         std::optional<fw::Data>* result);
    fw::ErrorPtr getIOStreamSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                      const Headers* headers, const std::optional<std::string>& body,
                                                      std::optional<fw::Data>* result);
    // None (and the parameter error in *error) for a refused command.
    std::shared_ptr<fw::URLConnection> getHttpServiceAsynchronouslyWithDeviceId(
        uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
        std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error = nullptr);
    std::shared_ptr<fw::URLConnection> putHttpServiceAsynchronouslyWithDeviceId(
        uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
        std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error = nullptr);
    std::shared_ptr<fw::URLConnection> getIOStreamAsynchronouslyWithDeviceId(
        uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
        std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error = nullptr);

private:
    struct Endpoint {
        std::string port;
        std::string credential;
    };
    std::shared_ptr<const Endpoint> endpoint();
    Headers credentialHeaders() const;
    Headers credentialAndUserHeaders() const;
    // "/peer/v1/devices/<id>/<kind>/<command levels>", or none.
    static std::optional<std::string> relayPath(uint64_t deviceId, const char* kind, const std::string& command);
    Headers relayHeaders(const Headers* headers) const;
    fw::ErrorPtr relaySync(uint64_t deviceId, const char* kind, const std::string& command, const Headers* headers,
                           const std::string& method, const std::optional<std::string>& body,
                           std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> relayAsync(uint64_t deviceId, const char* kind, const std::string& command,
                                                  const Headers* headers, const std::string& method,
                                                  const std::optional<std::string>& body,
                                                  std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                  fw::ErrorPtr* error);
    // Sends and answers the status error.
    fw::ErrorPtr statusOf(const std::string& path, const Headers& headers, const std::string& method,
                          const std::optional<std::string>& body, std::optional<fw::Data>* result);
    // The body when the code is 200; the status error into *error.
    std::optional<fw::Data> dataIf200(const std::string& path, const Headers& headers, fw::ErrorPtr* error);
    std::optional<fw::URLRequest> buildRequest(const std::string& path, const Headers* extraHeaders, double timeout,
                                               const std::string& method, const std::optional<std::string>& body);

    EngineManagerView& manager_;
    const std::string documentDirectory_;
    fw::Atomic<std::shared_ptr<const Endpoint>> endpoint_;
    fw::Atomic<std::shared_ptr<const Headers>> httpHeaders_;
    fw::Atomic<std::optional<std::string>> redirectedURLString_;
};
