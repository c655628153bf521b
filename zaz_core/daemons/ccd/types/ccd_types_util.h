// Small pure helpers that belong to the engine's message records: folder-path
// collapsing and the cache record's folder rules, the account attribute JSON,
// LAN service names, dataset kinds, upload states and infrastructure requests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ccd_error.h"
#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"
#include "rudiz_vs_directory_service_types.pb.h"

// Engine result codes these helpers return (0 is success).
constexpr int CCDT_ERR_UNSUPPORTED_TYPE = CCD_ERROR_UNSUPPORTED_VALUE;
constexpr int CCDT_ERR_PARAMETER = CCD_ERROR_PARAMETER;
constexpr int CCDT_ERR_NOT_SIGNED_IN = CCD_ERROR_NOT_SIGNED_IN;
constexpr int CCDT_ERR_NOT_ALLOWED = CCD_ERROR_NOT_ALLOWED;
constexpr int CCDT_ERR_ALREADY_PRESENT = CCD_ERROR_ALREADY_PRESENT;
constexpr int CCDT_ERR_LIMIT_REACHED = CCD_ERROR_LIMIT_REACHED;
constexpr int CCDT_ERR_FOLDER_NOT_FOUND = CCD_ERROR_FOLDER_NOT_FOUND;

// ---------------------------------------------------------------------------
// Enumerations from outside input
// ---------------------------------------------------------------------------

// Converts a number that came from outside into an enumeration value, checking
// it with the enumeration's validity function first: the generated setters
// must never see a value outside the enumeration.
template <typename Enum>
int CcdTypes_ToEnum(int value, bool (*isValid)(int), Enum* out)
{
    if (out == nullptr || isValid == nullptr || !isValid(value)) {
        return CCDT_ERR_PARAMETER;
    }
    *out = static_cast<Enum>(value);
    return 0;
}

// ---------------------------------------------------------------------------
// Folder paths kept in the cache record
// ---------------------------------------------------------------------------

// Stands for the application's home directory in stored folder paths, which
// survive a move of that directory between installations.
extern const char CCDT_VISTREL_PATH_MARKER[]; // "[VISTREL]"

// For storing: a path equal to homeDir, or inside it (homeDir followed by a
// separator), gets that prefix replaced by the marker. Anything else, and
// every path while homeDir is empty (unknown), is returned unchanged.
std::string CcdTypes_CollapsePath(const std::string& path, const std::string& homeDir);

// For reading: a leading marker is replaced by homeDir (empty text when the
// home directory is unknown).
std::string CcdTypes_ExpandPath(const std::string& stored, const std::string& homeDir);

// The six camera-roll upload folders (slots 0 to 5) of the cache record.
// Paths are compared after expanding the stored ones; indexOut is -1 unless
// an entry was found or added (an entry whose stored index does not fit an
// int reports INT_MAX, which holds no slot).
// Add: 0 and the new slot; -14101 empty path; -14164 and the existing slot
// when present; -14175 when all six slots are taken.
int CcdTypes_AddCameraUploadDir(ccd::CachedUserDetails* details, const std::string& path, const std::string& homeDir,
                                int* indexOut);
// Remove: the last entry takes the removed entry's place; -14176 when absent.
int CcdTypes_RemoveCameraUploadDir(ccd::CachedUserDetails* details, const std::string& path, const std::string& homeDir,
                                   int* indexOut);
// Marks a folder as taken over by the backup module (never_init absent).
int CcdTypes_ClearCameraUploadNeverInit(ccd::CachedUserDetails* details, const std::string& path,
                                        const std::string& homeDir);
int CcdTypes_GetCameraUploadDir(const ccd::CachedUserDetails& details, const std::string& path,
                                const std::string& homeDir, int* indexOut, bool* neverInitOut);

// The three backup-stream download folder lists of the cache record.
enum CcdTypes_DownloadDirKind {
    CCDT_DOWNLOAD_DIR_FULL_RES = 0,
    CCDT_DOWNLOAD_DIR_LOW_RES = 1,
    CCDT_DOWNLOAD_DIR_THUMB = 2,
};

// Sets the one folder of a kind from a sync-settings request (whose dir the
// caller has normalised): -14101 for an unknown kind or a percentage above
// 100; -14175 when another folder of that kind is set; 0 and *changed false
// when the same folder with the same values is set; otherwise the list is
// replaced by one entry with every value present, and *changed is true.
int CcdTypes_SetCameraDownloadDir(ccd::CachedUserDetails* details, int kind,
                                  const ccd::CameraRollDownloadDirSpec& request, const std::string& homeDir,
                                  bool* changed);
// Clears the folder of a kind: the path must be the folder that is set
// (-14176 otherwise).
int CcdTypes_RemoveCameraDownloadDir(ccd::CachedUserDetails* details, int kind, const std::string& path,
                                     const std::string& homeDir);
// Appends the folders of a kind, expanded and in the call interface's form.
int CcdTypes_GetCameraDownloadDirs(const ccd::CachedUserDetails& details, int kind, const std::string& homeDir,
                                   google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpec>* out);

// ---------------------------------------------------------------------------
// Account creation
// ---------------------------------------------------------------------------

// Value of user attribute "129": a JSON array of the five texts of fields 10
// to 14 (absent fields count as empty), items separated by ", ".
std::string CcdTypes_UserAttribute129Json(const ccd::CreateUserAndAccountInput& input);

// ---------------------------------------------------------------------------
// LAN devices
// ---------------------------------------------------------------------------

// An advertised service name is "<user id>_<device id>_<number>": exactly
// three parts, the first two unsigned decimal numbers. -14101 otherwise.
int CcdTypes_ParseLanServiceName(const std::string& serviceName, uint64_t* userId, uint64_t* deviceId);

// Whether a discovered record would change nothing in the LAN device cache.
bool CcdTypes_LanDeviceInfoEquals(const ccd::LanDeviceInfo& a, const ccd::LanDeviceInfo& b);

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

struct CcdTypes_DatasetTypeMapping {
    rudiz::vsDirectory::DatasetType directoryType;
    // Kind of user storage that receives the dataset (its first storage of
    // that kind); -1 for a dataset made through the dataset manager.
    int storageType;
    bool viaDatasetManager;
};

// Maps a requested dataset kind (ccd::NewDatasetType_t) to what the
// directory service creates; -14001 for kind 1 and any unknown number.
int CcdTypes_MapNewDatasetType(int newDatasetType, CcdTypes_DatasetTypeMapping* out);

// ---------------------------------------------------------------------------
// Asynchronous uploads
// ---------------------------------------------------------------------------

// The upload queue's own status (0 to 6, anything above counts as failed)
// as the state and error code that clients see.
void CcdTypes_MapAsyncUploadStatus(uint32_t status, ccd::AsyncUploadState_t* state, int32_t* errorCode);
// Completion events go out only for the statuses 2 and 3.
bool CcdTypes_AsyncUploadStatusRaisesEvent(uint32_t status);
void CcdTypes_FillAsyncUploadCompletion(uint64_t transactionId, uint64_t userId, uint64_t handle, uint32_t status,
                                        ccd::EventAsyncUploadCompletion* event);

// ---------------------------------------------------------------------------
// Infrastructure HTTP requests
// ---------------------------------------------------------------------------

// What the engine knows of the signed-in user that a request names.
struct CcdTypes_InfraHttpUser {
    uint64_t sessionHandle = 0;
    std::string serviceTicket; // raw ticket bytes
    std::string regionalHost;  // host of the user's cluster
};

// The request to send: URL, method, body and headers in sending order.
struct CcdTypes_InfraHttpRequestPlan {
    std::string url;
    bool isPost = false;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int timeoutSec = 30;
};

// Works out the request for an infrastructure HTTP request input. user is
// the signed-in user that input.user_id names, or null when the input has no
// user_id or that user is not signed in. Results: 0; -14118 user not signed
// in; -14153 privileged operation with a user; -14101 unknown service,
// regional service without a user, a path that is not a plain operation path
// (a "." or ".." segment, also percent-encoded, a backslash, a blank or a
// control character), or a service ticket that cannot be encoded.
int CcdTypes_PlanInfraHttpRequest(const ccd::InfraHttpRequestInput& input, const CcdTypes_InfraHttpUser* user,
                                  const std::string& globalHost, CcdTypes_InfraHttpRequestPlan* plan);
