// The remote-file handler (prefixes "rf" and "media_rf"): the user's
// datasets and linked devices, and the operations on a dataset, sent to the
// cloud-storage translator when the dataset lives in the cloud storage and
// through the tunnel to the hosting device otherwise.
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "async_agent.h"
#include "ccd_error.h"
#include "cache.h"
#include "cache_monitor.h"
#include "cache_player.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "handlers.h"
#include "http_service.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr int kProtocolVss = 1;
constexpr int kProtocolVcs = 2;

const char* const kInvalidRequest = "{\"errMsg\": \"invalid request\"}";

const char* DatasetTypeName(int type)
{
    static const char* const names[] = {
        "USER",        "CAMERA",
        "PELNA",       "CR_UP",
        "CR_DOWN",     "PIM",
        "CACHE",       "PIM_CONTACTS",
        "PIM_EVENTS",  "PIM_NOTES",
        "PIM_TASKS",   "PIM_FAVORITES",
        "MEDIA",       "MEDIA_METADATA",
        "FS",          "VIRT_DRIVE",
        "PELNA_MEDIA", "USER_CONTENT_METADATA",
        "QUILLET",     "SBM",
        "SWM",         "IOT_FILES",
        "CVR",
    };
    if (type < 1 || type > (int)(sizeof(names) / sizeof(names[0]))) {
        return "";
    }
    return names[type - 1];
}

} // namespace

Handler_rf::Handler_rf(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_rf[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_rf::~Handler_rf()
{
    LOG_INFO("Handler_rf[%p]: Destroyed", (void*)this);
}

const std::map<std::string, Handler_rf::Operation>& Handler_rf::ResourceTable()
{
    static const std::map<std::string, Operation> table = {
        {"async", &Handler_rf::process_async},
        {"dataset", &Handler_rf::process_dataset},
        {"device", &Handler_rf::process_device},
        {"dir", &Handler_rf::process_dir},
        {"file", &Handler_rf::process_file},
        {"filemetadata", &Handler_rf::process_filemetadata},
        {"search", &Handler_rf::process_search},
        {"whitelist", &Handler_rf::process_whitelist},
        {"dirmetadata", &Handler_rf::process_dirmetadata},
    };
    return table;
}

int Handler_rf::_Run()
{
    LOG_INFO("Handler_rf[%p]: Run", (void*)this);
    const Operation op = HttpSvc_ObjTypeOp(hs, this, "Handler_rf", false, segments, ResourceTable());
    if (op == nullptr) {
        return 0;
    }
    return (this->*op)();
}

int Handler_rf::process_dataset()
{
    ccd::ListOwnedDatasetsOutput out;
    int rv = Cache_ListOwnedDatasets(hs->GetUserId(), out, true);
    if (rv != 0) {
        LOG_ERROR("Could not get list of datasets: %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : out.dataset_details()) {
        list.push_back({{"datasetId", d.datasetid()},
                        {"datasetName", d.datasetname()},
                        {"datasetType", DatasetTypeName((int)d.datasettype())},
                        {"clusterId", d.clusterid()}});
    }
    nlohmann::ordered_json body = {{"datasetList", list}};
    HttpSvc_Utils_SetCompleteResponse(hs, 200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                      HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_rf::process_device()
{
    ccd::ListLinkedDevicesInput in;
    ccd::ListLinkedDevicesOutput out;
    in.set_user_id(hs->GetUserId());
    in.set_only_use_cache(true);
    LOG_INFO("Handle_rf[%p]: Call CCDIListLinkedDevices", (void*)this);
    int rv = CCDIListLinkedDevices(in, &out);
    if (rv < 0) {
        LOG_ERROR("Handle_rf[%p]: CCDIListLinkedDevices failed: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int i = 0;
    for (const auto& d : out.linked_devices()) {
        LOG_INFO("device[%d]: name(%s) id(%" PRIu64 ")", i++, d.device_name().c_str(), (uint64_t)d.device_id());
        list.push_back({{"deviceClass", d.device_class()},
                        {"deviceId", d.device_id()},
                        {"deviceName", d.device_name()},
                        {"isOrvo", d.is_orvo()},
                        {"isPsn", d.is_storage_node()},
                        {"osVersion", d.os_version()}});
    }
    nlohmann::ordered_json body = {{"deviceList", list}};
    HttpSvc_Utils_SetCompleteResponse(hs, 200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                      HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

// The cluster id comes back apart from the outcome: a dataset in the cloud
// storage needs none, and its id may well be 0.
int Handler_rf::findDeviceHostingDataset(uint64_t datasetId, int& protocol, uint64_t& clusterId)
{
    CacheAutoLock lock;
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock: err %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return rv;
    }
    CachePlayer* user = cache_getUserByUserId(hs->GetUserId());
    if (user == nullptr) {
        LOG_ERROR("user %" PRIu64 " not signed-in", hs->GetUserId());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 401);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    const rudiz::vsDirectory::DatasetDetail* dataset = user->cache_findDatasetById(datasetId);
    if (dataset == nullptr) {
        LOG_ERROR("No dataset of id %" PRIu64, datasetId);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return CCD_ERROR_NOT_FOUND;
    }
    protocol =
        dataset->datasetlocation().find("<protocol>VCS</protocol>") != std::string::npos ? kProtocolVcs : kProtocolVss;
    clusterId = dataset->clusterid();
    return 0;
}

int Handler_rf::processDatasetOperation(size_t minSegments, Kind kind)
{
    if (segments.size() < minSegments || segments[2].empty()) {
        LOG_ERROR("Invalid request, http_method=%s, uri=%s", hs->GetMethod().c_str(), hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponse(hs, 400, kInvalidRequest, HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    const uint64_t datasetId = strtoull(segments[2].c_str(), nullptr, 10);
    int protocol = 0;
    uint64_t deviceId = 0;
    if (findDeviceHostingDataset(datasetId, protocol, deviceId) != 0) {
        return 0;
    }
    const bool hasCloudForm = kind == Kind::Dir || kind == Kind::File || kind == Kind::FileMetadata;
    if (protocol != kProtocolVcs) {
        if (hasCloudForm) {
            LOG_INFO("Handler_rf[%p]: Using VSS protocol", (void*)this);
        }
        hs->SetDeviceId(deviceId);
        hs->RemoveReqHeader(HTTPSVC_HDR_SERVICE_TICKET);
        hs->RemoveReqHeader(HTTPSVC_HDR_SESSION_HANDLE);
        return ForwardToServerCcd(hs);
    }
    if (hasCloudForm) {
        LOG_INFO("Handler_rf[%p]: Using VCS protocol", (void*)this);
    }
    const std::string uri = hs->GetUri();
    const std::string method = hs->GetMethod();
    auto has = [&uri](const char* key) { return uri.find(key) != std::string::npos; };
    bool refused = false;
    switch (kind) {
    case Kind::Dir:
        refused = has("copyFrom") || has("moveFrom") || has("renameFrom");
        break;
    case Kind::File:
        refused = has("copyFrom") || has("moveFrom");
        break;
    case Kind::FileMetadata:
        refused = method == "PUT";
        break;
    case Kind::Other:
        refused = true;
        break;
    }
    if (refused) {
        LOG_ERROR("Unsupported request, http_method=%s, uri=%s", method.c_str(), uri.c_str());
        HttpSvc_Utils_SetCompleteResponse(hs, 400, kInvalidRequest, HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    if (kind == Kind::Dir && method == "PUT") {
        hs->SetMethod("POST");
    }
    return Handler_rf_Translate(hs, segments[2]);
}

int Handler_rf::process_async()
{
    static const std::map<std::string, Operation> methods = {
        {"DELETE", &Handler_rf::process_async_delete},
        {"GET", &Handler_rf::process_async_get},
        {"POST", &Handler_rf::process_async_post},
    };
    asyncAgent = GetRFSharedAsyncAgent();
    const std::string method = hs->GetMethod();
    auto op = methods.find(method);
    if (op == methods.end()) {
        LOG_ERROR("Handler_rf[%p]: Unsupported method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (!asyncAgent) {
        LOG_ERROR("No AsyncAgent obj");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    return (this->*(op->second))();
}

bool Handler_rf::asyncRequestId(uint64_t& id)
{
    if (segments.size() != 3 || segments[2].empty()) {
        LOG_ERROR("Malformed URI: uri %s", hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponse(hs, 400, "{\"errMsg\": \"bad uri\"}", HTTPSVC_CONTENT_TYPE_JSON);
        return false;
    }
    id = (uint64_t)strtoll(segments[2].c_str(), nullptr, 10);
    return true;
}

int Handler_rf::process_async_get()
{
    if (segments.size() == 2) {
        std::string list;
        int rv = asyncAgent->GetRequestList(list);
        HttpSvc_Utils_SetCompleteResponse(hs, rv == 0 ? 200 : 500, list, HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    uint64_t id = 0;
    if (!asyncRequestId(id)) {
        return 0;
    }
    AsyncAgent::Status status;
    int rv = asyncAgent->GetRequestStatus(id, status);
    if (rv == 0) {
        static const char* const kStates[] = {"wait", "active", "done", "error", "cancelling", "error", "active"};
        const char* text = status.state >= 0 && status.state <= 6 ? kStates[status.state] : "error";
        nlohmann::ordered_json body = {
            {"id", status.id}, {"status", text}, {"totalSize", status.size}, {"xferedSize", status.sent}};
        HttpSvc_Utils_SetCompleteResponse(hs, 200, body.dump(), HTTPSVC_CONTENT_TYPE_JSON);
    } else {
        answerAsyncError(rv);
    }
    return 0;
}

void Handler_rf::answerAsyncError(int rv)
{
    if (rv == CCD_ERROR_PARAMETER) {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, "{\"errMsg\":\"bad request\"}", HTTPSVC_CONTENT_TYPE_JSON);
    } else if (rv == CCD_ERROR_NOT_FOUND) {
        HttpSvc_Utils_SetCompleteResponse(hs, 404, "{\"errMsg\":\"does not exist\"}", HTTPSVC_CONTENT_TYPE_JSON);
    } else if (rv == CCD_ERROR_WRONG_STATE) {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, "{\"errMsg\":\"wrong state to cancel\"}", HTTPSVC_CONTENT_TYPE_JSON);
    } else {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, "", HTTPSVC_CONTENT_TYPE_JSON);
    }
}

int Handler_rf::process_async_delete()
{
    uint64_t id = 0;
    if (!asyncRequestId(id)) {
        return 0;
    }
    int rv = asyncAgent->CancelRequest(id);
    if (rv == 0) {
        HttpSvc_Utils_SetCompleteResponse(hs, 200, "", HTTPSVC_CONTENT_TYPE_JSON);
    } else {
        answerAsyncError(rv);
    }
    return 0;
}

int Handler_rf::process_async_post()
{
    std::string text;
    if (HttpStream_Helper::GetReqBody(hs, text) < 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object()) {
        LOG_ERROR("Handler_rf[%p]: Invalid JSON string", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (!request.contains("datasetId") || !request["datasetId"].is_number_integer() || !request.contains("op") ||
        !request["op"].is_string() || !request.contains("path") || !request["path"].is_string() ||
        !request.contains("filepath") || !request["filepath"].is_string()) {
        LOG_ERROR("Parameter(s) missing");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    const uint64_t datasetId = (uint64_t)request["datasetId"].get<int64_t>();
    const std::string op = request["op"].get<std::string>();
    const std::string path = request["path"].get<std::string>();
    const std::string filepath = request["filepath"].get<std::string>();
    if (op == "download") {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 501);
        return 0;
    }
    if (op != "upload") {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    LOG_INFO("ds=%" PRIu64 ", op=%s, path=%s", datasetId, op.c_str(), path.c_str());
    int protocol = 0;
    uint64_t deviceId = 0;
    if (findDeviceHostingDataset(datasetId, protocol, deviceId) != 0) {
        return 0;
    }
    // The path becomes a header line of the stored request: no byte in it
    // may end that line. The file must be one a client may name.
    int fd = -1;
    uint64_t size = 0;
    bool lineSafe = filepath.find_first_of("\r\n") == std::string::npos;
    int rv = lineSafe ? HttpSvc_OpenLocalFile(filepath, HttpSvc_FileOrigin::Client, "", fd, size) : CCD_ERROR_PARAMETER;
    if (rv != 0) {
        LOG_ERROR("Handler_rf[%p]: VPLFS_Stat failed: path refused, err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    close(fd);
    const std::string header = "POST /" + segments[0] + "/file/" + std::to_string(datasetId) + "/" +
                               VPLHttp_EncodeUri(path, "") + " HTTP/1.1\r\nX-vq-srcfile: " + filepath + "\r\n";
    uint64_t id = 0;
    rv = asyncAgent->AddRequest(hs->GetUserId(), deviceId, size, header, id);
    if (rv != 0) {
        LOG_WARN("Failed to add async request to queue: err %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 503);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, std::to_string(id), "text/plain");
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
