// The device REST interface under the prefixes cloud, self and peer: the
// request path cut into object, API version and resource, the resource
// tables, the credential check and the error replies its resources share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http_svc.h"

namespace rudiz {
namespace ias {
class DeviceSessionInfoBlob;
}
} // namespace rudiz
struct JSON_Node;
class VPLHttp2;
struct VcsSession;
struct VcsDataset;

// Largest JSON request body the interface reads.
constexpr size_t kRestMaxJsonBody = 64 * 1024;

namespace HttpSvc {
namespace Ccd {

class Handler_iot : public Handler {
public:
    explicit Handler_iot(HttpStream* hs);
    ~Handler_iot() override;

    // {"errCode": N, "errStr": "..."}: N the code without its sign, errStr the
    // code's text and the detail (escaped; left out when both are empty).
    static std::string formErrorBodyJson(int code, const std::string& detail);
    // 405 with the Allow list and no body.
    static void replyMethodNotAllowed(HttpStream* hs, const std::string& allow);

protected:
    int _Run() override;

private:
    using Resource = int (Handler_iot::*)();

    int handle_cloud();
    int handle_peer();
    int handle_self();
    // cloud and peer: the credential first, then the resource.
    int handleCredentialed(const char* failureDetail, const std::vector<std::pair<const char*, Resource>>& table);
    // Resources whose handlers come later: 503 without body.
    int handle_notBuilt();

    // Cloud messages, provisioning token, peer devices and messages.
    int handle_cloud_messages();
    int handle_cloud_provisioningToken();
    int handle_peer_devices();
    int handle_peer_messages();
    int handle_peer_messages_GET();
    int handle_peer_messages_POST();
    // Segment 3 as a device id (decimal digits, not 0); false after a 400.
    bool peerDeviceId(uint64_t& deviceId);
    // The request body as a JSON object; false after a 400.
    bool readJsonBody(JSON_Node& body);
    // status with the error body of code and detail; 0.
    int replyError(int status, int code, const std::string& detail);
    // 404 without body for a path of the wrong shape; 0.
    int replyInvalidUri();
    // 405 allowing POST only; 0.
    int replyPostOnly();

    int handle_self_apps();
    int handle_self_apps_POST();
    int handle_self_apps_DELETE();
    int loginWithSession(const JSON_Node& body, uint64_t& userId, uint64_t& deviceId);
    int loginWithCredentials(const JSON_Node& body, bool singleSignOn, uint64_t& userId);
    int answerLogin(uint64_t userId, uint64_t deviceId, const std::string& appId);
    // Signs the user who was just signed in out again and drops the record,
    // so that a failure after the sign-in leaves nobody half signed in.
    void undoLogin(uint64_t userId);

    // Session token (the application's "sessionToken").
    int decodeSessionToken(const std::string& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId,
                           uint64_t& deviceId);

    // Cloud storage: file changes, files and file metadata.
    int handle_cloud_filechanges();
    int handle_cloud_filechanges_helper_v1(std::string& detail);
    int handle_cloud_filechanges_helper(std::string& detail);
    int sendFileChanges(bool v1, std::string& detail);
    int handle_cloud_files();
    int handle_cloud_files_get(std::string& detail);
    int handle_cloud_files_get_v1(std::string& detail);
    int handle_cloud_files_put(std::string& detail);
    int handle_cloud_files_put_v1(std::string& detail);
    int handle_cloud_files_delete(std::string& detail);
    int handle_cloud_filemetadata();
    int handle_cloud_filemetadata_get(std::string& detail);
    int handle_cloud_filemetadata_get_v1(std::string& detail);
    // 0 when the signed-in user owns the dataset and it has this type.
    int isSupportedDataset(uint64_t datasetId, int acceptedType);
    // Replies for a failed dataset check: 0, or the code when not answered.
    int replyDatasetCheckError(int code);
    // Cloud paths from the request (cloud_files.cpp).
    int cloudSegmentsSafe(size_t from, std::string& detail);
    int cloudGeneralPath(std::string& parent, std::string& name, std::string& cloudPath, std::string& detail);
    int cloudV1FilePath(std::string& cleaned, size_t& slashes, std::string& detail);
    int cloudV1SourcePath(std::string& cloudPath, std::string& detail);
    int cloudUploadSize(const std::string& filePath, uint64_t& size, std::string& detail);
    int cloudFileRead(uint64_t datasetId, const std::string& cloudPath, std::string& detail);
    int cloudFileUpload(const VcsSession& session, const VcsDataset& dataset, const std::string& cloudPath,
                        uint64_t parentCompId, uint64_t size, uint64_t now, uint64_t deviceId);
    void cloudFileGet_setHeader(VPLHttp2* http);
    static int cloudFileGet_VPLHttp2_RecvCb(VPLHttp2* http, void* ctx, const char* buf, uint32_t count);
    static int cloudFilePut_VPLHttp2_SendCb(VPLHttp2* http, void* ctx, char* buf, uint32_t capacity);

    // 0 when X-yub-credential equals the signed-in user's credential.
    int validateYubCredential();
    // Answers for a resource's result code; 0, or the closing-connection
    // code when the reply was already partly sent.
    int translateReturnCodeForErrorHttpResponse(int line, int code, const std::string& detail);

    std::string uri;
    std::vector<std::string> uriSegments;
    int apiVerNum = 0;
    bool yubCredential_validated = false;
    bool cloudFileGet_headerSent = false;
};

} // namespace Ccd
} // namespace HttpSvc
