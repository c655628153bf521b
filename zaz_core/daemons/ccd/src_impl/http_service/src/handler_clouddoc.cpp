// The cloud-document handler (prefix "clouddoc"): the user's documents in
// the "Cloud Doc" dataset, forwarded to the cloud storage (listings, files,
// metadata, previews, moves), the conflict query, the download of the
// dataset's changes, and the document request queue (async).
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "ado_docpondra.h"
#include "ans_connection.h"
#include "cache.h"
#include "cache_monitor.h"
#include "ccd_error.h"
#include "ccdi_rpc.pb.h"
#include "handlers.h"
#include "http_svc.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const std::string kCloudDocDatasetName = "Cloud Doc";
const std::string kPrefixServiceName = "prefixServiceName=clouddoc";
const char* const kFilePrefix = "/clouddoc/file";

// The request URI after a leading text (as received, query included).
std::string Rest(const std::string& uri, const std::string& leading)
{
    return uri.compare(0, leading.size(), leading) == 0 ? uri.substr(leading.size()) : std::string();
}

// A member that must be a text when present.
bool TextMember(const nlohmann::json& body, const char* name, std::string& out, bool& present)
{
    auto it = body.find(name);
    present = it != body.end() && !it->is_null();
    if (!present) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// A member that must be a non-negative integer when present.
bool NumberMember(const nlohmann::json& body, const char* name, uint64_t& out, bool& present)
{
    auto it = body.find(name);
    present = it != body.end() && !it->is_null();
    if (!present) {
        return true;
    }
    if (!it->is_number_unsigned()) {
        return false;
    }
    out = it->get<uint64_t>();
    return true;
}

// The C allocator's text, released when the holder ends.
struct MallocText {
    char* text = nullptr;
    ~MallocText() { free(text); }
};

} // namespace

Handler_clouddoc::Handler_clouddoc(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_clouddoc[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_clouddoc::~Handler_clouddoc()
{
    LOG_INFO("Handler_clouddoc[%p]: Destroyed", (void*)this);
}

const std::map<std::string, Handler_clouddoc::Operation>& Handler_clouddoc::ObjectTable()
{
    static const std::map<std::string, Operation> table = {
        {"async", &Handler_clouddoc::run_async},
        {"dir", &Handler_clouddoc::run_dir},
        {"file", &Handler_clouddoc::run_file},
        {"filemetadata", &Handler_clouddoc::run_filemetadata},
        {"preview", &Handler_clouddoc::run_preview},
        {"conflict", &Handler_clouddoc::run_conflict},
        {"copyback", &Handler_clouddoc::run_copyback},
    };
    return table;
}

const std::map<std::string, Handler_clouddoc::Operation>& Handler_clouddoc::FileMethodTable()
{
    static const std::map<std::string, Operation> table = {
        {"DELETE", &Handler_clouddoc::run_file_delete},
        {"GET", &Handler_clouddoc::run_file_get},
        {"POST", &Handler_clouddoc::run_file_post},
    };
    return table;
}

const std::map<std::string, Handler_clouddoc::Operation>& Handler_clouddoc::AsyncMethodTable()
{
    static const std::map<std::string, Operation> table = {
        {"DELETE", &Handler_clouddoc::run_async_delete},
        {"GET", &Handler_clouddoc::run_async_get},
        {"POST", &Handler_clouddoc::run_async_post},
    };
    return table;
}

int Handler_clouddoc::_Run()
{
    LOG_INFO("Handler_clouddoc[%p]: Run", (void*)this);
    const Operation op = HttpSvc_ObjTypeOp(hs, this, "Handler_clouddoc", false, uri_tokens, ObjectTable());
    if (op == nullptr) {
        return 0;
    }
    const std::string uri = hs->GetUri();
    // The names after the object type go into storage URLs as they came:
    // one that is not a plain name ("..", an encoded "/") would reach
    // another dataset's path there.
    const std::string path = uri.substr(0, uri.find('?'));
    const size_t names = 1 + uri_tokens[0].size() + 1 + uri_tokens[1].size() + 1;
    std::string decoded;
    if (path.size() > names &&
        (VPLHttp_DecodeUri(path.substr(names), decoded) != 0 || !HttpSvc_PathNamesSafe(decoded))) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return (this->*op)();
}

int Handler_clouddoc::getDatasetId(uint64_t& datasetId)
{
    int rv = VCS_getDatasetID(hs->GetUserId(), kCloudDocDatasetName, datasetId);
    if (rv < 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to find Cloud Doc dataset: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return rv;
    }
    return 0;
}

int Handler_clouddoc::getServer(std::string& server)
{
    VCS_getServer(server, hs->GetUserId(), kCloudDocDatasetName);
    if (server.empty()) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to determine server host:port", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return -1;
    }
    return 0;
}

int Handler_clouddoc::checkQueryPresent(const std::string& name)
{
    std::string value;
    int rv = hs->GetQuery(name, value);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Query param %s missing: err %d", (void*)this, name.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
    }
    return rv;
}

bool Handler_clouddoc::checkMethod(const char* expected)
{
    const std::string method = hs->GetMethod();
    if (method != expected) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 405);
        return false;
    }
    return true;
}

std::string Handler_clouddoc::documentName()
{
    // The query is cut off first, then each segment is decoded on its own:
    // an encoded "?" stays in the name, and an encoded "/" or NUL cannot
    // make another path out of it.
    std::string uri = hs->GetUri();
    uri = uri.substr(0, uri.find('?'));
    std::string raw = Rest(uri, std::string(kFilePrefix) + "/");
    std::string name;
    bool refused = false;
    size_t start = 0;
    while (!raw.empty() && start <= raw.size()) {
        size_t end = raw.find('/', start);
        std::string segment;
        if (VPLHttp_DecodeUri(raw.substr(start, end == std::string::npos ? std::string::npos : end - start),
                              segment) != 0 ||
            segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos) {
            refused = true;
            break;
        }
        name += segment;
        if (end == std::string::npos) {
            break;
        }
        name += '/';
        start = end + 1;
    }
    if (refused || name.empty()) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return std::string();
    }
    return name;
}

int Handler_clouddoc::forward(const std::string& url)
{
    hs->SetUri(url);
    HttpSvc_Utils_SetDeviceIdHeader(hs);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);
    return HttpSvc_ForwardToHttp(hs);
}

int Handler_clouddoc::run_dir()
{
    if (!checkMethod("GET")) {
        return 0;
    }
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    const std::string uri = hs->GetUri();
    size_t q = uri.find('?');
    std::string query = q == std::string::npos ? std::string() : uri.substr(q + 1);
    std::string url = "https://" + server + "/vcs/dir/" + std::to_string(datasetId) + "/";
    url += query.empty() ? "?" + kPrefixServiceName : "?" + query + "&" + kPrefixServiceName;
    return forward(url);
}

int Handler_clouddoc::run_filemetadata()
{
    if (!checkMethod("GET") || checkQueryPresent("compId") != 0) {
        return 0;
    }
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    return forward("https://" + server + "/vcs/filemetadata/" + std::to_string(datasetId) +
                   Rest(hs->GetUri(), "/clouddoc/filemetadata") + "&" + kPrefixServiceName);
}

int Handler_clouddoc::run_preview()
{
    if (!checkMethod("GET") || checkQueryPresent("compId") != 0) {
        return 0;
    }
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    return forward("https://" + server + "/vcs" + Rest(hs->GetUri(), "/clouddoc"));
}

int Handler_clouddoc::run_file()
{
    const std::string method = hs->GetMethod();
    auto op = FileMethodTable().find(method);
    if (op == FileMethodTable().end()) {
        LOG_ERROR("Handler_clouddoc[%p]: No handler: method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return (this->*(op->second))();
}

int Handler_clouddoc::run_file_delete()
{
    if (checkQueryPresent("compId") != 0) {
        return 0;
    }
    std::string compIdText;
    (void)hs->GetQuery("compId", compIdText);
    if (documentName().empty()) {
        return 0;
    }
    if (strtoull(compIdText.c_str(), nullptr, 10) == 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    return forward("https://" + server + "/vcs/file/" + std::to_string(datasetId) + Rest(hs->GetUri(), kFilePrefix));
}

int Handler_clouddoc::run_file_get()
{
    if (checkQueryPresent("compId") != 0 || checkQueryPresent("revision") != 0) {
        return 0;
    }
    std::string compIdText, revisionText;
    (void)hs->GetQuery("compId", compIdText);
    (void)hs->GetQuery("revision", revisionText);
    if (documentName().empty()) {
        return 0;
    }
    const std::string uri = hs->GetUri();
    const std::string relative = Rest(uri, std::string(kFilePrefix) + "/");
    if (strtoull(compIdText.c_str(), nullptr, 10) == 0 || strtoull(revisionText.c_str(), nullptr, 10) == 0 ||
        relative.empty()) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    uint64_t datasetId = 0;
    if (getDatasetId(datasetId) != 0) {
        return 0;
    }
    std::string sessionHandle, serviceTicket;
    (void)hs->GetReqHeader(HTTPSVC_HDR_SESSION_HANDLE, sessionHandle);
    (void)hs->GetReqHeader(HTTPSVC_HDR_SERVICE_TICKET, serviceTicket);
    std::string accessUrl;
    std::vector<std::string> names, values;
    int rv = VCSgetAccessInfoForFile(hs->GetUserId(), datasetId, sessionHandle, serviceTicket, "GET", relative, "",
                                     accessUrl, names, values, kCloudDocDatasetName);
    if (rv < 0) {
        LOG_ERROR("Handler_clouddoc[%p]: VCSgetAccessInfo failed: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    hs->SetUri(accessUrl);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);
    // The access headers authorise the download: the user's session stays
    // with the storage service.
    hs->RemoveReqHeader(HTTPSVC_HDR_SESSION_HANDLE);
    hs->RemoveReqHeader(HTTPSVC_HDR_SERVICE_TICKET);
    HttpSvc_HeaderList access;
    for (size_t i = 0; i < names.size() && i < values.size(); i++) {
        access.emplace_back(names[i], values[i]);
    }
    return HttpSvc_ForwardToHttp(hs, access);
}

int Handler_clouddoc::run_file_post()
{
    if (checkQueryPresent("compId") != 0 || checkQueryPresent("moveFrom") != 0) {
        return 0;
    }
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    // The client's own body (if any) is not sent on: a move carries only
    // the device that made it.
    std::string ignored;
    (void)HttpStream_Helper::GetReqBody(hs, ignored);
    const std::string url = "https://" + server + "/vcs/filemetadata/" + std::to_string(datasetId) +
                            Rest(hs->GetUri(), kFilePrefix) + "&" + kPrefixServiceName;
    const std::string deviceId = std::to_string(HttpSvc_Utils_GetLocalDeviceId());
    const std::string body = "{\"updateDevice\":" + deviceId + "}";

    VPLHttp2 request;
    if (request.SetUri(url) != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    for (const char* name : {HTTPSVC_HDR_USER_ID, HTTPSVC_HDR_SESSION_HANDLE, HTTPSVC_HDR_SERVICE_TICKET}) {
        std::string value;
        (void)hs->GetReqHeader(name, value);
        request.AddRequestHeader(name, value);
    }
    request.AddRequestHeader(HTTPSVC_HDR_DEVICE_ID, deviceId);
    std::string answer;
    int rv = request.Post(body, answer);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: No answer from the storage: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 502);
        return 0;
    }
    return HttpSvc_WriteCollectedAnswer(hs, request.GetStatusCode(), answer);
}

int Handler_clouddoc::run_conflict()
{
    if (!checkMethod("GET") || checkQueryPresent("compId") != 0) {
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, "{\"conflict\":false}", HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_clouddoc::run_copyback()
{
    if (!checkMethod("POST")) {
        return 0;
    }
    ccd::ListOwnedDatasetsOutput out;
    int rv = Cache_ListOwnedDatasets(hs->GetUserId(), out, true);
    if (rv != 0) {
        LOG_ERROR("Could not get list of datasets: %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    uint64_t datasetId = 0;
    bool found = false;
    for (const auto& d : out.dataset_details()) {
        if (d.datasetname() != kCloudDocDatasetName) {
            continue;
        }
        if (d.suspendedflag()) {
            LOG_INFO("Cloud Doc dataset(%" PRIu64 ") suspended.", (uint64_t)d.datasetid());
            continue;
        }
        datasetId = d.datasetid();
        found = true;
        break;
    }
    if (!found) {
        LOG_ERROR("CloudDoc dataset not found!!");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    // Success is answered only when the download engine took the change.
    rv = DocSyncDown_NotifyDatasetContentChange(datasetId, 0);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to notify the document download: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, rv == CCD_ERROR_NOT_RUNNING ? 503 : 500);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, "{\"numOfRequests\":1}", HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

// ---- the document request queue ----------------------------------------------

int Handler_clouddoc::run_async()
{
    const std::string method = hs->GetMethod();
    auto op = AsyncMethodTable().find(method);
    if (op == AsyncMethodTable().end()) {
        LOG_ERROR("Handler_clouddoc[%p]: No handler: method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    int rv = ADO_Init_DocPondra();
    if (rv == 0) {
        if (ANSConn_IsActive()) {
            ADO_Enable_DocPondra();
        } else {
            ADO_Disable_DocPondra(0);
        }
    } else if (rv != CCD_ERROR_ALREADY_INIT) {
        LOG_ERROR("Failed to initialize CloudDoc support: %d", rv);
    }
    return (this->*(op->second))();
}

int Handler_clouddoc::run_async_post()
{
    std::string text;
    if (HttpStream_Helper::GetReqBody(hs, text) != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        LOG_ERROR("Handler_clouddoc[%p]: Invalid JSON string %s", (void*)this, text.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    auto refuse = [this](const char* why) {
        LOG_ERROR("%s", why);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    };
    std::string op = "upload", name, moveFrom, contentPath, previewPath, contentType;
    uint64_t compId = 0, revision = 0, baseRevision = 0, lastChanged = 0;
    bool hasOp = false, hasName = false, hasMoveFrom = false, hasContent = false, hasPreview = false, hasType = false;
    bool hasCompId = false, hasRevision = false, hasBase = false, hasLastChanged = false;
    if (!TextMember(body, "op", op, hasOp) || !TextMember(body, "name", name, hasName) ||
        !TextMember(body, "moveFrom", moveFrom, hasMoveFrom) ||
        !TextMember(body, "contentPath", contentPath, hasContent) ||
        !TextMember(body, "previewPath", previewPath, hasPreview) ||
        !TextMember(body, "contentType", contentType, hasType) || !NumberMember(body, "compId", compId, hasCompId) ||
        !NumberMember(body, "revision", revision, hasRevision) ||
        !NumberMember(body, "baseRevision", baseRevision, hasBase) ||
        !NumberMember(body, "lastChanged", lastChanged, hasLastChanged)) {
        return refuse("Member of the wrong type");
    }
    int type = 0;
    if (op == "rename") {
        type = CLOUDDOC_TYPE_RENAME;
        if (!hasName || !hasMoveFrom) {
            return refuse("Move parameter error");
        }
    } else if (op == "delete") {
        type = CLOUDDOC_TYPE_DELETE;
        if (!hasName) {
            return refuse("Delete parameter error");
        }
    } else if (op == "upload") {
        type = CLOUDDOC_TYPE_UPLOAD;
        if (!hasName || !hasContent) {
            return refuse("missing async upload parameter(s)");
        }
    } else {
        LOG_ERROR("Unrecognized op %s", op.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (hasCompId && compId == 0) {
        return refuse("compId should to be at least 1");
    }
    if (hasRevision && revision == 0) {
        return refuse("revision should to be at least 1");
    }
    if (type == CLOUDDOC_TYPE_UPLOAD) {
        if (contentPath.find('\\') != std::string::npos) {
            LOG_ERROR("Found backslash in contentPath: %s", contentPath.c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
            return 0;
        }
        if (previewPath.find('\\') != std::string::npos) {
            LOG_ERROR("Found backslash in previewPath: %s", previewPath.c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
            return 0;
        }
        if (hasBase && baseRevision == 0) {
            return refuse("baseRevision should be at least 1");
        }
    } else {
        contentPath.clear();
        previewPath.clear();
        contentType.clear();
        lastChanged = 0;
        baseRevision = 0;
    }

    ccd::ListOwnedDatasetsOutput out;
    int rv = Cache_ListOwnedDatasets(hs->GetUserId(), out, true);
    if (rv != 0) {
        LOG_ERROR("Could not get list of datasets: %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    const rudiz::vsDirectory::DatasetDetail* dataset = nullptr;
    for (const auto& d : out.dataset_details()) {
        if (d.datasetname() == kCloudDocDatasetName) {
            dataset = &d;
            break;
        }
    }
    if (dataset == nullptr) {
        LOG_ERROR("CloudDoc dataset not found!");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }

    if (type == CLOUDDOC_TYPE_UPLOAD) {
        // The queue copies these files: each must pass the local-file check
        // a client's path passes anywhere in the service.
        std::string missing;
        struct Named {
            const std::string& path;
            const char* log;
            const char* text;
        };
        const Named files[] = {{contentPath, "Failed stat on upload file %s", "Can not find upload file. "},
                               {previewPath, "Failed stat on preview file %s", "Can not find preview file. "}};
        for (const Named& file : files) {
            if (file.path.empty()) {
                continue;
            }
            int fd = -1;
            uint64_t size = 0;
            rv = HttpSvc_OpenLocalFile(file.path, HttpSvc_FileOrigin::Client, std::string(), fd, size);
            if (rv == 0) {
                close(fd);
            } else if (rv == CCD_ERROR_NOT_FOUND) {
                LOG_ERROR(file.log, file.path.c_str());
                missing += file.text;
            } else {
                LOG_ERROR("Path not allowed: %s", file.path.c_str());
                HttpSvc_Utils_SetCompleteResponse(hs, 400, "{\"errMsg\":\"Path not allowed. \"}",
                                                  HTTPSVC_CONTENT_TYPE_JSON);
                return 0;
            }
        }
        if (!missing.empty()) {
            nlohmann::json error = {{"errMsg", missing}};
            HttpSvc_Utils_SetCompleteResponse(hs, 404, error.dump(), HTTPSVC_CONTENT_TYPE_JSON);
            return 0;
        }
    }

    const bool rename = type == CLOUDDOC_TYPE_RENAME;
    uint64_t requestId = 0;
    rv = CloudDocMgr_enqueue(hs->GetUserId(), dataset->datasetid(), dataset->datasetlocation().c_str(), type,
                             rename ? moveFrom.c_str() : name.c_str(),
                             contentPath.empty() ? nullptr : contentPath.c_str(), rename ? name.c_str() : nullptr,
                             lastChanged, contentType.empty() ? nullptr : contentType.c_str(), compId,
                             revision != 0 ? revision : baseRevision,
                             previewPath.empty() ? nullptr : previewPath.c_str(), nullptr, 0, &requestId);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to queue the request: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    hs->SetRespHeader("Location", "/clouddoc/async/" + std::to_string(requestId));
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 201);
    return 0;
}

bool Handler_clouddoc::asyncRequestId(uint64_t& id)
{
    if (uri_tokens.size() != 3 || !HttpSvc_ParseDecimalU64(uri_tokens[2], id)) {
        LOG_ERROR("Handler_clouddoc[%p]: Unexpected URI: uri %s", (void*)this, hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    return true;
}

int Handler_clouddoc::run_async_get()
{
    MallocText text;
    if (uri_tokens.size() == 2) {
        int rv = CloudDocMgr_getRequestListInJson(hs->GetUserId(), &text.text);
        if (rv != 0) {
            LOG_ERROR("Handler_clouddoc[%p]: Failed to get list of requests: err %d", (void*)this, rv);
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
            return 0;
        }
        HttpSvc_Utils_SetCompleteResponse(hs, 200, text.text, HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    uint64_t id = 0;
    if (!asyncRequestId(id)) {
        return 0;
    }
    int rv = CloudDocMgr_getRequestStatusInJson(hs->GetUserId(), id, &text.text);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to find request: id %" PRIu64 ", err %d", (void*)this, id, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, rv == CCD_ERROR_NOT_FOUND ? 404 : 400);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, text.text, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_clouddoc::run_async_delete()
{
    uint64_t id = 0;
    if (!asyncRequestId(id)) {
        return 0;
    }
    LOG_INFO("Delete Request: id %" PRIu64, id);
    int rv = CloudDocMgr_cancelRequest(hs->GetUserId(), id);
    if (rv != 0) {
        LOG_ERROR("Handler_clouddoc[%p]: Failed to delete request: id %" PRIu64 ", err %d", (void*)this, id, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
