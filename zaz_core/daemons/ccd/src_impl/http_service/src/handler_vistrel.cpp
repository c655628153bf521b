// The backup-stream handler (prefix "vistrel"): lists the photos of one
// album of the user's "Vistrel" dataset, serves one photo's file from a
// local copy or by downloading it on demand, and deletes a photo from the
// cloud storage and then its local copies.
#include <cinttypes>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "db_query_text.h"
#include "handlers.h"
#include "http_svc.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_jobs.h"
#include "vcs_proxy.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const std::string kVistrelDatasetName = "Vistrel";

// The item-table columns a condition of this handler names.
const DbQueryColumns kItemColumns = {"comp_id", "orig_comp_id", "title", "album_name", "file_type"};

// One "column = 'value'" part of a condition, every single quote doubled.
std::string Equals(const std::string& column, const std::string& value)
{
    std::string out = column + " = '";
    for (char c : value) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string JsonText(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The list's layout: members in a fixed order, a blank only after the
// comma that follows "name" and between items.
std::string ItemListJson(const std::vector<VistrelItem>& items)
{
    std::string out = "{\"PhotoList\":[";
    for (size_t i = 0; i < items.size(); i++) {
        const VistrelItem& item = items[i];
        if (i > 0) {
            out += ", ";
        }
        out += "{\"name\":" + JsonText(item.name) + ", ";
        out += "\"originDevice\":" + std::to_string(item.originDevice) + ",";
        out += "\"identifier\":" + JsonText(item.identifier) + ",";
        out += "\"title\":" + JsonText(item.title) + ",";
        out += "\"albumname\":" + JsonText(item.albumName) + ",";
        out += "\"date_time\":" + std::to_string(item.dateTime) + ",";
        out += "\"file_size\":" + std::to_string(item.fileSize) + ",";
        if (!item.fullResUrl.empty()) {
            out += "\"full_res_url\":" + JsonText(item.fullResUrl);
        } else if (!item.lowResUrl.empty()) {
            out += "\"low_res_url\":" + JsonText(item.lowResUrl);
        } else {
            out += "\"thumb_url\":" + JsonText(item.thumbUrl);
        }
        out += "}";
    }
    return out + "], \"numOfPhotos\":" + std::to_string(items.size()) + "}";
}

// The text after the last "." (empty without one).
std::string Extension(const std::string& name)
{
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The folders the engine writes backup-stream files to for this user: the
// download folders of every file type and the on-demand cache.
std::vector<std::string> EngineFolders(uint64_t userId)
{
    std::vector<std::string> folders;
    char dir[1024];
    int len = CCDStorage_GetUserSyncDownDir(userId, sizeof(dir), dir);
    if (len > 0 && len < (int)sizeof(dir)) {
        folders.emplace_back(dir);
    }
    CacheAutoLock lock;
    if (lock.LockForRead() < 0) {
        return folders;
    }
    CachePlayer* user = cache_getUserByUserId(userId);
    if (user == nullptr) {
        return folders;
    }
    google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> dirs[3];
    user->get_camera_download_full_res_dirs(&dirs[0]);
    user->get_camera_download_low_res_dirs(&dirs[1]);
    user->get_camera_download_thumb_dirs(&dirs[2]);
    for (const auto& list : dirs) {
        for (const auto& spec : list) {
            if (!spec.dir().empty()) {
                folders.push_back(spec.dir());
            }
        }
    }
    return folders;
}

} // namespace

Handler_vistrel::Handler_vistrel(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_vistrel[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_vistrel::~Handler_vistrel()
{
    LOG_INFO("Handler_vistrel[%p]: Destroyed", (void*)this);
}

const std::map<std::string, Handler_vistrel::Operation>& Handler_vistrel::ResourceTable()
{
    static const std::map<std::string, Operation> table = {
        {"file", &Handler_vistrel::run_file},
        {"fileinfo", &Handler_vistrel::run_fileinfo},
    };
    return table;
}

const std::map<std::string, Handler_vistrel::Operation>& Handler_vistrel::FileMethodTable()
{
    static const std::map<std::string, Operation> table = {
        {"DELETE", &Handler_vistrel::run_file_delete},
        {"GET", &Handler_vistrel::run_file_get},
    };
    return table;
}

int Handler_vistrel::_Run()
{
    LOG_INFO("Handler_vistrel[%p]: Run", (void*)this);
    const Operation op = HttpSvc_ObjTypeOp(hs, this, "Handler_vistrel", false, uri_tokens, ResourceTable());
    if (op == nullptr) {
        return 0;
    }
    return (this->*op)();
}

int Handler_vistrel::run_file()
{
    const std::string method = hs->GetMethod();
    auto op = FileMethodTable().find(method);
    if (op == FileMethodTable().end()) {
        LOG_ERROR("Handler_vistrel[%p]: No handler: method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return (this->*(op->second))();
}

int Handler_vistrel::checkQueryPresent(const std::string& name)
{
    std::string value;
    int rv = hs->GetQuery(name, value);
    if (rv != 0) {
        LOG_ERROR("Handler_vistrel[%p]: Query param %s missing: err %d", (void*)this, name.c_str(), rv);
    }
    return rv;
}

bool Handler_vistrel::readQuery(const char* name, const char* what, std::string& value)
{
    int rv = hs->GetQuery(name, value);
    if (rv != 0) {
        LOG_ERROR("Handler_vistrel[%p]: Error when obtaining %s: err %d", (void*)this, what, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    return true;
}

std::string Handler_vistrel::itemTitle()
{
    // The query is cut off before the title is decoded, so that an encoded
    // "?" or "/" stays part of it.
    std::string uri = hs->GetUri();
    uri = uri.substr(0, uri.find('?'));
    size_t slash = uri.find_last_of('/');
    std::string raw = slash == std::string::npos ? std::string() : uri.substr(slash + 1);
    std::string title;
    if (VPLHttp_DecodeUri(raw, title) != 0 || title.find('\0') != std::string::npos) {
        return std::string();
    }
    return title;
}

bool Handler_vistrel::fileTitle(std::string& title)
{
    title = itemTitle();
    if (title.empty()) {
        LOG_ERROR("Handler_vistrel[%p]: Error when obtaining title: %s ", (void*)this, hs->GetUri().c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    return true;
}

int Handler_vistrel::queryItems(const std::vector<std::string>& parts, std::vector<VistrelItem>& items)
{
    std::string criteria;
    for (const std::string& part : parts) {
        criteria += criteria.empty() ? part : " AND " + part;
    }
    LOG_DEBUG("criteria: %s", criteria.c_str());
    DbQueryCondition condition;
    int rv = DbQueryText_ParseCondition(criteria, kItemColumns, condition);
    if (rv == 0) {
        rv = SyncDown_QueryVistrelItemsInternal(condition, DbOrder(), items);
    }
    if (rv != 0) {
        LOG_ERROR("Handler_vistrel[%p]: Error when Query: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
    }
    return rv;
}

int Handler_vistrel::run_fileinfo()
{
    const std::string method = hs->GetMethod();
    if (method != "GET") {
        LOG_ERROR("Handler_vistrel[%p]: Unexpected method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 405);
        return 0;
    }
    for (const char* name : {"albumname", "type"}) {
        if (checkQueryPresent(name) != 0) {
            LOG_ERROR("Handler_vistrel[%p]: Invalid request, http_method=%s, uri=%s", (void*)this, method.c_str(),
                      hs->GetUri().c_str());
            HttpSvc_Utils_SetCompleteResponse(
                hs, 400, std::string("{\"errMsg\": \"query parameter: ") + name + " is required.\"}",
                HTTPSVC_CONTENT_TYPE_JSON);
            return 0;
        }
    }
    std::string album, type;
    if (!readQuery("albumname", "album name", album) || !readQuery("type", "type", type)) {
        return 0;
    }
    std::vector<std::string> parts = {Equals("file_type", type), Equals("album_name", album)};
    // "/vistrel/fileinfo/?..." has an empty last segment: the whole album.
    const std::string title = itemTitle();
    if (!title.empty()) {
        parts.push_back(Equals("title", title));
    }
    std::vector<VistrelItem> items;
    if (queryItems(parts, items) != 0) {
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, ItemListJson(items), HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_vistrel::getDatasetId(uint64_t& datasetId)
{
    int rv = VCS_getDatasetID(hs->GetUserId(), kVistrelDatasetName, datasetId);
    if (rv < 0) {
        LOG_ERROR("Handler_vistrel[%p]: Failed to find vistrel dataset: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
    }
    return rv < 0 ? rv : 0;
}

int Handler_vistrel::getServer(std::string& server)
{
    VCS_getServer(server, hs->GetUserId(), kVistrelDatasetName);
    if (server.empty()) {
        LOG_ERROR("Handler_vistrel[%p]: Failed to determine server host:port", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return -1;
    }
    return 0;
}

int Handler_vistrel::sendLocalFile(const std::string& path, bool clientPath, int& rv)
{
    int fd = -1;
    uint64_t size = 0;
    int opened = clientPath ? HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, std::string(), fd, size)
                            : HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Engine, EngineFolders(hs->GetUserId()),
                                                    fd, size);
    if (opened != 0) {
        LOG_ERROR("Handler_vistrel[%p]: VPLFS_state error path = %s, err = %d", (void*)this, path.c_str(), opened);
        return -1;
    }
    LOG_INFO("Handler_vistrel[%p]: Open %s", (void*)this, path.c_str());
    // Once the file is open the answer is its content; a reply that breaks
    // off after its header ends the connection.
    rv = HttpSvc_SendLocalFile(hs, fd, size, path, true, HttpSvc_Helper_GetMimeType(Extension(path)));
    return 0;
}

int Handler_vistrel::run_file_get()
{
    if (checkQueryPresent("compId") != 0 || checkQueryPresent("type") != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    std::string compId, typeText;
    if (!readQuery("compId", "compId", compId) || !readQuery("type", "type", typeText)) {
        return 0;
    }
    uint64_t type = 0;
    if (!HttpSvc_ParseDecimalU64(typeText, type)) {
        LOG_ERROR("Handler_vistrel[%p]: Error when obtaining type: err %d", (void*)this, CCD_ERROR_PARAMETER);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    std::string title;
    if (!fileTitle(title)) {
        return 0;
    }
    uint64_t datasetId = 0;
    if (getDatasetId(datasetId) != 0) {
        return 0;
    }
    std::vector<VistrelItem> items;
    if (queryItems({Equals("title", title), Equals("file_type", typeText),
                    "(" + Equals("comp_id", compId) + " OR " + Equals("orig_comp_id", compId) + ")"},
                   items) != 0) {
        return 0;
    }
    LOG_DEBUG("Item counts: %lu", (unsigned long)items.size());
    if (items.empty()) {
        LOG_ERROR("Handler_vistrel[%p]: No query result comp_id=%s file_type=%s", (void*)this, compId.c_str(),
                  typeText.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (items.size() > 1) {
        LOG_WARN("Handler_vistrel[%p]: query should has only one result comp_id=%s file_type=%s", (void*)this,
                 compId.c_str(), typeText.c_str());
    }
    const VistrelItem& item = items[0];
    uint64_t itemCompId = 0;
    (void)HttpSvc_ParseDecimalU64(item.compId, itemCompId);

    std::string cached;
    int rv = SyncDown_GetCacheFilePath(hs->GetUserId(), datasetId, itemCompId, type, item.name, cached);
    if (rv != 0) {
        LOG_WARN("Handler_vistrel[%p]: No cached file path: err %d", (void*)this, rv);
        cached.clear();
    }
    // Local sources in order; each must pass the local-file check: the
    // engine's copies inside its own folders, the identifier (a path on
    // this device) inside the folders clients may name.
    struct Source {
        const std::string& path;
        bool clientPath;
        const char* word;
        const char* failed;
    };
    const Source sources[] = {
        {cached, false, "cached", "Using cached file failed."},
        {item.identifier, true, "identifier", "Using identifier file failed."},
        {item.lpath, false, "lpath", "Using lpath file failed."},
    };
    for (const Source& source : sources) {
        if (source.path.empty()) {
            continue;
        }
        LOG_INFO("Handler_vistrel[%p]: read %s file: %s", (void*)this, source.word, source.path.c_str());
        int sent = 0;
        if (sendLocalFile(source.path, source.clientPath, sent) == 0) {
            return sent;
        }
        LOG_WARN("Handler_vistrel[%p]: %s", (void*)this, source.failed);
    }

    LOG_WARN("Handler_vistrel[%p]: No local or cached file available! Try to download from server.", (void*)this);
    if (type != 2) {
        hs->SetStatusCode(200);
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(item.fileSize));
        hs->SetRespHeader("Content-Type", HttpSvc_Helper_GetMimeType(Extension(item.name)));
    }
    std::string downloaded;
    rv = SyncDown_DownloadOnDemand(datasetId, item.name, itemCompId, type, hs, downloaded);
    LOG_DEBUG("download Path:%s", downloaded.c_str());
    if (rv != 0) {
        LOG_ERROR("Handler_vistrel[%p]: Error when SyncDown_DownloadOnDemand: err %d", (void*)this, rv);
        if (hs->RespHeaderSent()) {
            return rv < 0 ? rv : kReplyPartlySent;
        }
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (type != 2) {
        int flushed = hs->FlushRespHeader();
        return flushed < 0 ? flushed : 0;
    }
    int sent = 0;
    if (sendLocalFile(downloaded, false, sent) != 0) {
        LOG_ERROR("Handler_vistrel[%p]: Error when load local file: err %d", (void*)this, CCD_ERROR_NOT_FOUND);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    }
    return sent;
}

int Handler_vistrel::run_file_delete()
{
    std::string compId;
    if (checkQueryPresent("compId") != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (!readQuery("compId", "compId", compId)) {
        return 0;
    }
    std::string title;
    if (!fileTitle(title)) {
        return 0;
    }
    std::vector<VistrelItem> items;
    if (queryItems({Equals("file_type", "0"), Equals("comp_id", compId), Equals("title", title)}, items) != 0) {
        return 0;
    }
    LOG_DEBUG("Item count: %lu", (unsigned long)items.size());
    if (items.size() != 1) {
        LOG_ERROR("Handler_vistrel[%p]: comp_id(%s) is not a full-res item.", (void*)this, compId.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    const VistrelItem& item = items[0];
    uint64_t datasetId = 0;
    std::string server;
    if (getDatasetId(datasetId) != 0 || getServer(server) != 0) {
        return 0;
    }
    // Album and title come from the item table and may hold any byte: each
    // goes into the URL as one encoded segment.
    const std::string uri = "https://" + server + "/vcs/file/" + std::to_string(datasetId) + "/photos/" +
                            VPLHttp_EncodeUri(item.albumName, nullptr) + "/" + VPLHttp_EncodeUri(item.title, nullptr) +
                            "?compId=" + VPLHttp_EncodeUri(compId, nullptr) + "&revision=1";
    LOG_DEBUG("New URI: %s", uri.c_str());
    hs->SetUri(uri);
    HttpSvc_Utils_SetDeviceIdHeader(hs);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);

    std::string body;
    int status = 0;
    int storageStatus = 0;
    int rv = useHttpAgent(body, status, storageStatus);
    if (rv != 0) {
        // No answer from the storage: the client hears so instead of
        // waiting on a connection that ends without one.
        LOG_ERROR("Handler_vistrel[%p]: No answer from the storage: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 502);
        return 0;
    }
    if (status == 200 || (status == 400 && storageStatus == 5316)) {
        LOG_INFO("Delete local records and photos immediately. compId = %s, title = %s", compId.c_str(),
                 item.title.c_str());
        uint64_t itemCompId = 0;
        (void)HttpSvc_ParseDecimalU64(item.compId, itemCompId);
        rv = SyncDown_DeleteLocalPhoto(item.title, itemCompId);
        if (rv != 0) {
            LOG_ERROR("Failed to delete! rv = %d", rv);
            HttpSvc_Utils_SetCompleteResponse(hs, 500, "Error", "text/plain");
        } else {
            HttpSvc_Utils_SetCompleteResponse(hs, 200, "", "text/plain");
        }
        return 0;
    }
    if (hs->RespHeaderSent()) {
        return 0;
    }
    return HttpSvc_WriteCollectedAnswer(hs, status, body);
}

int Handler_vistrel::useHttpAgent(std::string& body, int& status, int& storageStatus)
{
    status = 0;
    storageStatus = 0;
    VPLHttp2 request;
    const std::string uri = hs->GetUri();
    if (request.SetUri(uri) != 0) {
        LOG_ERROR("Bad URI: uri %s", uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        status = 400;
        return 0;
    }
    request.SetTimeout(30000000);
    for (const char* name : kHttpSvcRelayedHeaders) {
        std::string value;
        if (hs->GetReqHeader(name, value) == 0) {
            request.AddRequestHeader(name, value);
        }
    }
    int rv = request.Delete(body);
    if (rv != 0) {
        return rv;
    }
    status = request.GetStatusCode();
    char* code = request.FindResponseHeader("x-vq-status-code");
    if (code != nullptr) {
        storageStatus = code[0] != '\0' ? atoi(code) : 0;
        free(code);
    }
    if (status != 200) {
        LOG_WARN("Status Code:%d", status);
        LOG_WARN("Resp Body:%s", body.c_str());
        LOG_WARN("x_vq_status_code: %d", storageStatus);
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
