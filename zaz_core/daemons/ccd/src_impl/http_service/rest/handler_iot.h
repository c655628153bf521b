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

// A device connection state as the REST interface names it ("OFFLINE",
// "ONLINE", "STANDBY"), or otherwise for any other value.
const char* RestConnStateText(int state, const char* otherwise);

// The signed-in user's id and activation id, copied under the cache read
// lock: 0, the lock's code, or -14118 when nobody is signed in.
int RestSignedInUser(uint64_t& userId, uint32_t& activationId);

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

    // Cloud messages, provisioning token, peer devices and messages.
    int handle_cloud_messages();
    int handle_cloud_provisioningToken();
    int handle_peer_devices();
    int handle_peer_messages();
    int handle_peer_messages_GET();
    int handle_peer_messages_POST();
    // Segment 3 as a device id (decimal digits, not 0); false after a 400
    // with this detail.
    bool deviceIdInUri(uint64_t& deviceId, const char* detail);
    // A response that stays open and carries one line per engine event
    // queued from now on, until the client goes or the service stops.
    int replyEventStream(const HttpSvc_EventLine& lineOf, const char* what);
    // The request body as a JSON object; false after a 400.
    bool readJsonBody(JSON_Node& body);
    // status with the error body of code and detail; 0.
    int replyError(int status, int code, const std::string& detail);
    // 404 without body for a path of the wrong shape; 0.
    int replyInvalidUri();
    // 405 allowing POST only; 0.
    int replyPostOnly();

    // Devices, device information and user information.
    int handle_cloud_devices();
    int handle_cloud_deviceinfo();
    int handle_self_deviceinfo();
    int handle_self_userinfo();
    int updateDeviceInfoFromBody(uint64_t deviceId);

    // Activation from the credentials the family's applications share.
    int handle_self_activate();
    int handle_self_activate_POST(std::string& errorText);
    int clearLocalDeviceCredentials();

    // Command and I/O-stream servers of local programs.
    int handle_self_commands();
    int handle_self_iostreams();
    int handle_self_iostrmchannels();
    int handle_self_commands_POST();
    int handle_self_commands_DELETE();
    int handle_self_iostreams_POST();
    int handle_self_iostrmchannels_POST();
    int handle_self_iostreams_DELETE();
    int registerIostreamServer(bool channel);
    int unregisterServer(bool command);
    // The credential check, then POST or DELETE; other methods get 405.
    int postOrDelete(Resource post, Resource del);
    // The registration body with its address and port; false after a reply.
    bool readServerAddress(JSON_Node& body, std::string& ipAddr, uint32_t& port);

    // Configuration, notifications and status.
    int handle_self_config();
    int handle_self_config_GET();
    int handle_self_config_PUT();
    int handle_self_notifications();
    int handle_self_status();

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
    // The credential check; false after a 401 with errCode 19003 and detail.
    bool credentialOr401(const char* detail);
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
