// The cloud-storage translator: a remote-file request on a dataset kept in
// the cloud storage becomes calls of the storage's REST interface (category
// "notes"). Directory, file-delete and metadata requests are relayed with a
// rewritten URL; a directory create and the metadata after an upload are
// built here and run in memory; a download goes to the access URL the
// storage names; an upload streams the client's body to the storage's data
// path and then records it.
#include <cinttypes>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "cache.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "config.h"
#include "handlers.h"
#include "http_svc.h"
#include "log.h"
#include "simple_http_common.h"
#include "vcs_ops.h"
#include "vcs_proxy.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr int kVcsNotFound = -35352;
constexpr uint64_t kUploadTimeoutUs = 30000000;

class HsToVcsTranslator {
public:
    HsToVcsTranslator(HttpStream* hs, const std::string& datasetIdText) : hs(hs)
    {
        // The leading digits; the first other byte ends the number.
        for (char c : datasetIdText) {
            if (c < '0' || c > '9') {
                break;
            }
            datasetId = datasetId * 10 + (uint64_t)(c - '0');
        }
        LOG_INFO("HsToVcsTranslator[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
    }
    ~HsToVcsTranslator() { LOG_INFO("HsToVcsTranslator[%p]: Destroyed", (void*)this); }
    HsToVcsTranslator(const HsToVcsTranslator&) = delete;
    HsToVcsTranslator& operator=(const HsToVcsTranslator&) = delete;

    int Run();

private:
    using Operation = int (HsToVcsTranslator::*)();

    int run_rf();
    // The operation of the request's method, or 400.
    int runMethod(const std::map<std::string, Operation>& methods);
    int run_dir();
    int run_file();
    int run_filemetadata();
    int run_dir_get() { return forward("dir/"); }
    int run_dir_delete() { return forward("dir/"); }
    int run_file_delete() { return forward("file/"); }
    int run_dir_post();
    int run_file_get();
    int run_file_post();

    int answer(int status)
    {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, status);
        return 0;
    }
    int unexpectedUri();
    int getServer(std::string& server);
    int getCompId(const std::string& forPath, uint64_t& compId);
    std::string storageUrl(const std::string& server, const char* kind) const;
    // Appends key=value to url unless the client's query holds the key; a
    // lookup of forPath gives the value. Non-zero after answering.
    int addCompIdUnlessGiven(std::string& url, const char* key, const std::string& forPath);
    void appendKey(std::string& url, const char* key, const std::string& value);
    int forward(const char* kind);
    // Runs a request text in memory through the HTTP forwarder and writes
    // the storage's whole answer to the client.
    int runInMemory(const std::string& requestText);
    std::string inMemoryRequest(const std::string& url, bool withContentType, bool withVersion,
                                const std::string& body);
    static int readReqBodyCb(VPLHttp2* http, void* ctx, char* buf, uint32_t size);

    HttpStream* hs;
    uint64_t datasetId = 0;
    std::string path;
    std::string query;
    std::string category;
    bool noQuery = true;
    std::vector<std::string> uri_tokens;
};

std::string ReqHeader(HttpStream* hs, const char* name)
{
    std::string value;
    hs->GetReqHeader(name, value);
    return value;
}

// Drops the trailing "/", the last component and the "/" before it.
std::string GetParentPath(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end != std::string::npos) {
        size_t slash = path.find_last_of('/', end);
        if (slash != std::string::npos) {
            size_t keep = path.find_last_not_of('/', slash);
            if (keep != std::string::npos) {
                return path.substr(0, keep + 1);
            }
        }
    }
    return !path.empty() && path[0] == '/' ? "/" : "";
}

int HsToVcsTranslator::Run()
{
    LOG_INFO("HsToVcsTranslator[%p]: Run", (void*)this);
    if (CheckReqHeaders(hs) != 0) {
        return 0;
    }
    const std::string uri = hs->GetUri();
    VPLHttp_SplitUri(uri, uri_tokens);
    if (uri_tokens.size() < 2) {
        return unexpectedUri();
    }
    if (uri_tokens[0] != "rf") {
        LOG_ERROR("HsToVcsTranslator[%p]: No handler: service %s", (void*)this, uri_tokens[0].c_str());
        return answer(400);
    }
    noQuery = uri.find('?') == std::string::npos;
    return run_rf();
}

int HsToVcsTranslator::unexpectedUri()
{
    LOG_ERROR("HsToVcsTranslator[%p]: Unexpected URI: uri %s", (void*)this, HttpSvc_UriForLog(hs->GetUri()).c_str());
    return answer(400);
}

int HsToVcsTranslator::run_rf()
{
    static const std::map<std::string, Operation> objTypes = {
        {"dir", &HsToVcsTranslator::run_dir},
        {"file", &HsToVcsTranslator::run_file},
        {"filemetadata", &HsToVcsTranslator::run_filemetadata},
    };
    auto op = objTypes.find(uri_tokens[1]);
    if (op == objTypes.end()) {
        LOG_ERROR("HsToVcsTranslator[%p]: No handler: objtype %s", (void*)this, uri_tokens[1].c_str());
        return answer(400);
    }
    if (uri_tokens.size() < 3) {
        return unexpectedUri();
    }
    const std::string uri = hs->GetUri();
    const std::string prefix = "/" + uri_tokens[0] + "/" + uri_tokens[1] + "/" + uri_tokens[2];
    if (uri.compare(0, prefix.size(), prefix) != 0) {
        return unexpectedUri();
    }
    std::string rest = uri.substr(prefix.size());
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        query = rest.substr(q);
        rest.resize(q);
    }
    if (VPLHttp_DecodeUri(rest, path) != 0) {
        return unexpectedUri();
    }
    if (path.compare(0, 2, "//") == 0) {
        path.erase(0, 1);
    }
    // The names go into the storage URL, where "." and ".." would be
    // collapsed into another dataset's path.
    if (path.size() > 1 && !HttpSvc_PathNamesSafe(path.substr(1))) {
        return unexpectedUri();
    }
    category = "notes";
    hs->RemoveReqHeader("X-vq-version");
    hs->SetReqHeader("X-vq-version", "3");
    return (this->*(op->second))();
}

int HsToVcsTranslator::runMethod(const std::map<std::string, Operation>& methods)
{
    auto op = methods.find(hs->GetMethod());
    if (op == methods.end()) {
        LOG_ERROR("HsToVcsTranslator[%p]: No handler: method %s", (void*)this, hs->GetMethod().c_str());
        return answer(400);
    }
    return (this->*(op->second))();
}

int HsToVcsTranslator::run_dir()
{
    static const std::map<std::string, Operation> methods = {
        {"DELETE", &HsToVcsTranslator::run_dir_delete},
        {"GET", &HsToVcsTranslator::run_dir_get},
        {"POST", &HsToVcsTranslator::run_dir_post},
    };
    return runMethod(methods);
}

int HsToVcsTranslator::run_file()
{
    static const std::map<std::string, Operation> methods = {
        {"DELETE", &HsToVcsTranslator::run_file_delete},
        {"GET", &HsToVcsTranslator::run_file_get},
        {"POST", &HsToVcsTranslator::run_file_post},
    };
    return runMethod(methods);
}

int HsToVcsTranslator::run_filemetadata()
{
    if (hs->GetMethod() != "GET") {
        LOG_ERROR("HsToVcsTranslator[%p]: Unexpected method %s", (void*)this, hs->GetMethod().c_str());
        return answer(405);
    }
    return forward("filemetadata/");
}

int HsToVcsTranslator::getServer(std::string& server)
{
    VCS_getServer(server, hs->GetUserId(), datasetId);
    if (server.empty()) {
        LOG_ERROR("HsToVcsTranslator[%p]: Failed to determine server host:port", (void*)this);
        answer(500);
        return -1;
    }
    return 0;
}

int HsToVcsTranslator::getCompId(const std::string& forPath, uint64_t& compId)
{
    VcsSession session;
    int rv = HttpSvc_UserVcsSession(hs->GetUserId(), session);
    if (rv != 0) {
        answer(500);
        return rv;
    }

    VPLHttp2 request;
    rv = vcs_get_comp_id(session, request, VcsDataset{datasetId, category}, forPath, 1, compId);
    if (rv != 0) {
        LOG_ERROR("vcs_get_comp_id(%" PRIu64 ",%s,%" PRIu64 ",%s):%d", session.userId, session.urlPrefix.c_str(),
                  datasetId, forPath.c_str(), rv);
        answer(rv == kVcsNotFound ? 404 : 500);
        return rv;
    }
    return 0;
}

std::string HsToVcsTranslator::storageUrl(const std::string& server, const char* kind) const
{
    return "https://" + server + "/vcs/" + category + "/" + kind + std::to_string(datasetId) +
           VPLHttp_EncodeUri(path, "/") + query;
}

void HsToVcsTranslator::appendKey(std::string& url, const char* key, const std::string& value)
{
    url += (noQuery ? "?" : "&") + std::string(key) + "=" + value;
    noQuery = false;
}

int HsToVcsTranslator::addCompIdUnlessGiven(std::string& url, const char* key, const std::string& forPath)
{
    std::string given;
    if (hs->GetQuery(key, given) == 0) {
        return 0;
    }
    uint64_t compId = 0;
    int rv = getCompId(forPath, compId);
    if (rv != 0) {
        return rv;
    }
    appendKey(url, key, std::to_string(compId));
    return 0;
}

int HsToVcsTranslator::forward(const char* kind)
{
    std::string server;
    if (getServer(server) != 0) {
        return 0;
    }
    std::string url = storageUrl(server, kind);
    if (addCompIdUnlessGiven(url, "compId", path) != 0) {
        return 0;
    }
    hs->SetUri(url);
    HttpSvc_Utils_SetDeviceIdHeader(hs);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);
    return HttpSvc_ForwardToHttp(hs);
}

std::string HsToVcsTranslator::inMemoryRequest(const std::string& url, bool withContentType, bool withVersion,
                                               const std::string& body)
{
    std::string text = "POST " + url + " HTTP/1.1\r\n";
    if (withContentType) {
        text += "Content-Type: application/json\r\n";
    }
    for (const char* name : {HTTPSVC_HDR_USER_ID, HTTPSVC_HDR_SESSION_HANDLE, HTTPSVC_HDR_SERVICE_TICKET}) {
        text += std::string(name) + ": " + ReqHeader(hs, name) + "\r\n";
    }
    std::string version = ReqHeader(hs, "X-vq-version");
    if (withVersion) {
        text += "X-vq-version: " + version + "\r\n";
    }
    text += std::string(HTTPSVC_HDR_DEVICE_ID) + ": " + std::to_string(HttpSvc_Utils_GetLocalDeviceId()) + "\r\n";
    text += std::string(HTTPSVC_HDR_CONTENT_LENGTH) + ": " + std::to_string(body.size()) + "\r\n\r\n";
    return text + body;
}

int HsToVcsTranslator::runInMemory(const std::string& requestText)
{
    InStringStream in(requestText);
    OutStringStream out;
    std::unique_ptr<HttpStringStream> stream(new (std::nothrow) HttpStringStream(&in, &out));
    if (!stream) {
        LOG_ERROR("HsToVcsTranslator[%p]: No memory to create HttpStringStream obj", (void*)this);
        return answer(500);
    }
    int rv = HttpSvc_ForwardToHttp(stream.get());
    const std::string answerText = out.GetOutput();
    if (hs->Write(answerText.data(), answerText.size()) != (ssize_t)answerText.size()) {
        return kReplyPartlySent;
    }
    return rv;
}

int HsToVcsTranslator::run_dir_post()
{
    std::string server;
    if (getServer(server) != 0) {
        return 0;
    }
    std::string url = storageUrl(server, "dir/");
    if (addCompIdUnlessGiven(url, "parentCompId", GetParentPath(path)) != 0) {
        return 0;
    }
    const uint64_t now = VPLTime_GetWallClockTime() / 1000000;
    nlohmann::ordered_json body = {
        {"lastChanged", now}, {"createDate", now}, {"updateDevice", HttpSvc_Utils_GetLocalDeviceId()}};
    std::string version;
    bool hasVersion = hs->GetReqHeader("X-vq-version", version) == 0;
    return runInMemory(inMemoryRequest(url, true, hasVersion, body.dump()));
}

int HsToVcsTranslator::run_file_get()
{
    const std::string handle = ReqHeader(hs, HTTPSVC_HDR_SESSION_HANDLE);
    const std::string ticket = ReqHeader(hs, HTTPSVC_HDR_SERVICE_TICKET);
    const std::string version = ReqHeader(hs, "X-vq-version");
    std::string relative = VPLHttp_EncodeUri(path.empty() ? path : path.substr(1), "/") + query;
    if (addCompIdUnlessGiven(relative, "compId", path) != 0) {
        return 0;
    }
    std::string accessUrl;
    std::vector<std::string> names;
    std::vector<std::string> values;
    int rv = VCSgetAccessInfo(hs->GetUserId(), datasetId, handle, ticket, "GET", relative, "", category, version,
                              accessUrl, names, values, "");
    if (rv < 0) {
        LOG_ERROR("HsToVcsTranslator[%p]: VCSgetAccessInfo failed: err %d", (void*)this, rv);
        return answer(500);
    }
    hs->SetUri(accessUrl);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);
    for (size_t i = 0; i < names.size() && i < values.size(); i++) {
        hs->SetReqHeader(names[i], values[i]);
    }
    return HttpSvc_ForwardToHttp(hs);
}

int HsToVcsTranslator::readReqBodyCb(VPLHttp2*, void* ctx, char* buf, uint32_t size)
{
    return (int)static_cast<HsToVcsTranslator*>(ctx)->hs->Read(buf, size);
}

int HsToVcsTranslator::run_file_post()
{
    std::string server;
    if (getServer(server) != 0) {
        return 0;
    }
    const std::string version = ReqHeader(hs, "X-vq-version");
    std::string accessUrl;
    std::vector<std::string> names;
    std::vector<std::string> values;
    int rv = VCSgetAccessInfo(hs->GetUserId(), datasetId, "", "", "PUT", "", "", category, version, accessUrl, names,
                              values, "");
    if (rv < 0) {
        LOG_ERROR("HsToVcsTranslator[%p]: VCSgetAccessInfo failed: err %d", (void*)this, rv);
        return answer(500);
    }
    std::string metadataUrl = storageUrl(server, "filemetadata/");
    if (addCompIdUnlessGiven(metadataUrl, "folderCompId", GetParentPath(path)) != 0) {
        return 0;
    }
    metadataUrl += "&uploadRevision=1";
    noQuery = false;

    std::string lengthText;
    uint64_t size = 0;
    rv = hs->GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, lengthText);
    if (rv != 0 || !simple_http::ParseContentLength(lengthText, size)) {
        LOG_ERROR("HsToVcsTranslator[%p]: Content-Length missing: err %d", (void*)this,
                  rv != 0 ? rv : CCD_ERROR_PARAMETER);
        return answer(400);
    }
    const uint64_t now = VPLTime_GetWallClockTime() / 1000000;
    // The access URL is the storage's text: written as a JSON string, so a
    // quote in it cannot change the document.
    nlohmann::ordered_json body = {{"lastChanged", now},
                                   {"createDate", now},
                                   {"size", size},
                                   {"updateDevice", HttpSvc_Utils_GetLocalDeviceId()},
                                   {"accessUrl", accessUrl}};
    const std::string metadataRequest = inMemoryRequest(metadataUrl, false, !version.empty(), body.dump());

    VPLHttp2 upload;
    if (ccdConfig.debugVcsHttp != 0) {
        upload.SetDebug(true);
    }
    for (size_t i = 0; i < names.size() && i < values.size(); i++) {
        upload.AddRequestHeader(names[i], values[i]);
    }
    upload.SetUri(accessUrl);
    upload.SetTimeout(kUploadTimeoutUs);
    // Only the body follows for the send callback.
    hs->SkipHeader();
    std::string uploadAnswer;
    rv = upload.Put(&readReqBodyCb, this, size, nullptr, nullptr, uploadAnswer);
    if (rv != 0) {
        // The storage never took the content: nothing is recorded, and the
        // client learns that the server behind this one failed.
        LOG_ERROR("HsToVcsTranslator[%p]: File upload failed: err %d, status %d", (void*)this, rv,
                  upload.GetStatusCode());
        return answer(502);
    }
    int status = upload.GetStatusCode();
    if (status < 200 || status > 299) {
        LOG_ERROR("HsToHttpAdapter[%p]: File upload failed", (void*)this);
        return answer(500);
    }
    return runInMemory(metadataRequest);
}

} // namespace

int Handler_rf_Translate(HttpStream* hs, const std::string& datasetIdText)
{
    auto* translator = new (std::nothrow) HsToVcsTranslator(hs, datasetIdText);
    if (translator == nullptr) {
        LOG_ERROR("No memory to create HsToVcsTranslator obj");
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    int rv = translator->Run();
    delete translator;
    return rv;
}

} // namespace Ccd
} // namespace HttpSvc

int HttpSvc_UserVcsSession(uint64_t userId, VcsSession& session)
{
    session.clear();
    session.userId = userId;
    session.deviceId = HttpSvc_Utils_GetLocalDeviceId();
    VsdsSessionInfo info;
    int rv = Cache_GetSessionForVsdsCommon(&session.userId, 0, info);
    if (rv != 0) {
        LOG_ERROR("Cache_GetSessionForVsdsByUser(%" PRIu64 "):%d", userId, rv);
        return rv;
    }
    session.sessionHandle = (int64_t)info.sessionHandle;
    session.serviceTicket = info.serviceTicket;

    ccd::GetInfraHttpInfoInput in;
    ccd::GetInfraHttpInfoOutput out;
    in.set_user_id(userId);
    in.set_service(ccd::INFRA_HTTP_SERVICE_VCS);
    rv = CCDIGetInfraHttpInfo(in, &out);
    if (rv != 0) {
        LOG_ERROR("CCDIGetInfraHttpInfo(%" PRIu64 ") failed: %d", userId, rv);
        return rv;
    }
    session.urlPrefix = out.url_prefix();
    return 0;
}
