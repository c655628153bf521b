// The client of the engine's local HTTP service on this device. The service
// writes its port to "<document directory>/cc/iotp" and a per-launch
// credential to "cc/iotk"; the commander reads both together and sends the
// credential as "X-zaz-local" on every request to http://127.0.0.1:<port>.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw_error.h"
#include "fw_urlloading.h"
#include "fw_value.h"

class EngineManagerView;
class VQDevice;
class VQDrive;
class VQFile;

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

    // Remote files of a linked PC and the media server's file area. Every
    // call needs a device with a remote-file dataset id (else the parameter
    // error, nothing sent); a lost answer gives -9601 (or the -9601 error)
    // wherever the status code would be returned. An answer is parsed as
    // received and repaired only when that fails; 3840 when neither parses.

    // How a call repairs an answer that does not parse as received.
    enum class AnswerRepair { none, fixEscapes, doubleBackslashes, doubleBackslashesTwice };
    // The JSON value of the answer; none when neither form parses.
    // *repaired tells whether the repaired form was read.
    static std::optional<fw::Value> readAnswer(std::string_view text, AnswerRepair repair, bool* repaired = nullptr);
    // Escaped backslashes made single, every backslash doubled, a backslash
    // before a double quote dropped.
    static void fixIncorrectJSONString(std::string& text);
    // One entry object of an answer as a file record (never fails).
    VQFile parseRemoteFilefromJson(const fw::Value& entry, const std::optional<std::string>& parentPath,
                                   const VQDevice& device) const;
    // A JSON object of the pairs: keys written by the JSON writer, each value
    // JSON text of one value; none when a value is not, or a key is no UTF-8.
    static std::optional<std::string> createJSONString(const std::map<std::string, std::string>& values);

    // Listing. Each appends to the caller's list; 0, 403 (empty or non-UTF-8
    // 200 answer), the status code, or 3840.
    int32_t readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path, const VQDevice* device,
                            const std::optional<std::string>& condition, const std::optional<std::string>& sortColumn,
                            fw::ErrorPtr* error);
    int32_t readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path, const VQDevice* device,
                            fw::ErrorPtr* error);
    int32_t readRemoteFilesFullAttributes(fw::Array& list, const std::optional<std::string>& path,
                                          const VQDevice* device, const std::optional<std::string>& condition,
                                          const std::optional<std::string>& sortColumn, fw::ErrorPtr* error);
    int32_t readRemoteLibraries(std::vector<VQFile>& list, const VQDevice* device, fw::ErrorPtr* error);
    int32_t readRemoteDrive(std::vector<VQDrive>& list, const VQDevice* device, fw::ErrorPtr* error);

    // Metadata and operations: 0; -14001; -1 empty answer (desktop: none
    // found); -108 hidden; -109 shortcut without target; 3840; the status.
    // The file record comes from the listed device with the given one's id.
    int32_t getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path, const VQDevice* device,
                          fw::ErrorPtr* error);
    int32_t getRemoteFileMetadata(std::optional<fw::Dictionary>* metadata, const std::optional<std::string>& path,
                                  const VQDevice* device, fw::ErrorPtr* error);
    int32_t getRemoteDirectoryMetadata(std::optional<fw::Dictionary>* metadata, const std::optional<std::string>& path,
                                       const VQDevice* device, fw::ErrorPtr* error);
    // Fills the caller's record from the PC's "Desktop" entry.
    int32_t getRemoteDesktop(VQFile* file, const VQDevice* device, fw::ErrorPtr* error);
    int32_t setRemoteFilePermissionInDevice(const VQDevice* device, const std::string& path, bool readOnly,
                                            bool hidden, bool system, bool archive, fw::ErrorPtr* error);
    int32_t createRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t copyRemoteDirectory(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                fw::ErrorPtr* error);
    int32_t moveRemoteDirectory(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                fw::ErrorPtr* error);
    int32_t copyRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                           fw::ErrorPtr* error);
    int32_t moveRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                           fw::ErrorPtr* error);

    // Asynchronous transfers. Starts: 0 with the request id set for 200,
    // else the status code (slot untouched).
    int32_t uploadRemoteFile(const std::string& localPath, const std::optional<std::string>& fileName,
                             int64_t* requestId, const VQDevice* device, const std::string& folder,
                             fw::ErrorPtr* error);
    int32_t downloadRemoteFileToLocalFolder(const std::string& localFolder, const std::optional<std::string>& fileName,
                                            int64_t* requestId, const VQDevice* device, const std::string& path,
                                            fw::ErrorPtr* error);
    int32_t transferRemoteFileFromDevice(const VQDevice* device, const std::string& operation, int64_t* requestId,
                                         const std::string& destPath, const std::string& sourcePath,
                                         fw::ErrorPtr* error);
    int32_t listRemoteFileTransferRequest(fw::Array* requests, fw::ErrorPtr* error);
    // "uploadStatus", "totalSize" and "uploadSize" of the answer set in the
    // map; other keys kept.
    int32_t getAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId, fw::ErrorPtr* error);
    // The answer's leading integer for 200, else the status code.
    int32_t cancelAsyncUpload(int64_t requestId, fw::ErrorPtr* error);

    // Search.
    int32_t startSearchString(const std::optional<std::string>& searchString,
                              std::optional<fw::Value>* searchQueueId, const VQDevice* device,
                              const std::optional<std::string>& folder, bool disableIndex, bool recursive,
                              fw::ErrorPtr* error);
    int32_t getSearchResult(std::vector<VQFile>* results, const std::optional<fw::Value>& searchQueueId,
                            bool* ongoing, const VQDevice* device, int64_t startIndex, int64_t maxPageSize,
                            fw::ErrorPtr* error);
    int32_t getSearchResultFullAttributes(fw::Array* results, const std::optional<fw::Value>& searchQueueId,
                                          int64_t* numberReturned, bool* ongoing, const VQDevice* device,
                                          int64_t startIndex, int64_t maxPageSize, fw::ErrorPtr* error);
    int32_t cancelSearchForSearchQueueId(const std::optional<fw::Value>& searchQueueId, const VQDevice* device,
                                         fw::ErrorPtr* error);

    // The media server's uploads and file area. An upload makes every
    // directory of its target first; album and collection id components
    // that are empty, ".", "..", or hold "\", NUL or a control character are
    // the parameter error.
    fw::ErrorPtr uploadPhoto(const std::string& localPath, const std::optional<std::string>& collectionId,
                             const std::string& albumName, int64_t* requestId);
    fw::ErrorPtr uploadMusic(const std::string& localPath, int64_t* requestId);
    fw::ErrorPtr getMediaAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId);
    fw::ErrorPtr cancelMediaAsyncUpload(int64_t requestId);
    int32_t getMediaFile(std::optional<VQFile>* file, const std::optional<std::string>& path, const VQDevice* device,
                         fw::ErrorPtr* error);
    int32_t createMediaDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t deleteRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t deleteRemoteFile(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);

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
    // Remote-file helpers (remote files, transfers, search, media).
    struct Answer {
        fw::ErrorPtr status;
        std::optional<fw::Data> body;
        int64_t code() const { return statusCode(status); }
        // The body as text ("" when none or not UTF-8).
        std::string text() const;
    };
    Answer send(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                fw::ErrorPtr* error);
    int32_t directoryPage(const std::optional<std::string>& path, const VQDevice* device,
                          const std::optional<std::string>& condition, const std::optional<std::string>& sortColumn,
                          fw::ErrorPtr* error, const std::function<bool(const fw::Value&)>& append);
    int32_t fileRecord(const char* prefix, std::optional<VQFile>* file, const std::optional<std::string>& path,
                       const VQDevice& requestDevice, const VQDevice& recordDevice, fw::ErrorPtr* error);
    int32_t metadata(const char* prefix, std::optional<fw::Dictionary>* metadata,
                     const std::optional<std::string>& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t codeCall(const std::string& method, const char* prefix, const std::string& path,
                     const std::string& query, const VQDevice* device, const std::optional<std::string>& body,
                     fw::ErrorPtr* error);
    int32_t startTransfer(const VQDevice* device, const std::string& operation, const std::string& pcPath,
                          const std::string& localPath, int64_t* requestId, fw::ErrorPtr* error);
    int32_t searchResults(const std::optional<fw::Value>& searchQueueId, bool* ongoing, const VQDevice* device,
                          int64_t startIndex, int64_t maxPageSize, fw::ErrorPtr* error,
                          const std::function<bool(const fw::Value&)>& append, int64_t* numberReturned);
    fw::ErrorPtr uploadMedia(const std::vector<std::string>& levels, const std::string& localPath,
                             int64_t* requestId);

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
