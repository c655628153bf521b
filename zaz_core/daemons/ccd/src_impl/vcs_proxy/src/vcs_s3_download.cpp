// Object downloads: access info from the proxy, then one GET of the data
// path into a file, a local client's stream, or both.
#include <cstring>
#include <ctime>
#include <memory>

#include "HttpStream.h"
#include "VcsTransaction.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "ccd_util.h"
#include "config.h"
#include "http_request.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "vcs_s3.h"
#include "vpl_time.h"

namespace {

// The transaction's flags as the storage transfers use them.
enum { kStatusSent = 0, kRunning = 1, kFinished = 2, kHeaderReady = 3 };

const char kCloudDocFilePrefix[] = "/clouddoc/file/";
const char kVcsFilePrefix[] = "/vcs/file/";

bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

// The session texts a local request forwarded; empty when absent.
void sessionTexts(const http_request& request, std::string& handle, std::string& ticket)
{
    const std::string* h = request.find_header("x-vq-sessionHandle");
    const std::string* t = request.find_header("x-vq-serviceTicket");
    handle = h != nullptr ? *h : std::string();
    ticket = t != nullptr ? *t : std::string();
}

// The dataset and the path with query that a local URI names. 0, -1 for a
// URI of another form, or the cloud-document look-up's code.
int localUri(uint64_t userId, const std::string& uri, uint64_t& datasetId, std::string& pathQuery)
{
    if (uri.compare(0, strlen(kCloudDocFilePrefix), kCloudDocFilePrefix) == 0) {
        pathQuery = uri.substr(strlen(kCloudDocFilePrefix));
        int rv = VCS_getDatasetID(userId, VCS_PROXY_CLOUD_DOC_DATASET, datasetId);
        if (rv != 0) {
            LOG_ERROR("Failed to find \"Cloud Doc\" dataset: %d", rv);
            return rv;
        }
    } else if (uri.compare(0, strlen(kVcsFilePrefix), kVcsFilePrefix) == 0) {
        size_t slash = uri.find('/', strlen(kVcsFilePrefix));
        if (slash == std::string::npos) {
            LOG_ERROR("Unexpected URI %s", uri.c_str());
            return -1;
        }
        datasetId = 0;
        for (size_t i = strlen(kVcsFilePrefix); i < uri.size() && uri[i] >= '0' && uri[i] <= '9'; i++) {
            datasetId = datasetId * 10 + (uint64_t)(uri[i] - '0');
        }
        pathQuery = uri.substr(slash + 1);
    } else {
        LOG_ERROR("Unexpected URI %s", uri.c_str());
        return -1;
    }
    LOG_DEBUG("datasetId=%llu", (unsigned long long)datasetId);
    LOG_DEBUG("path_query=%s", pathQuery.c_str());
    return 0;
}

// Access info for a GET of the file, added to http as its headers and URI.
int prepareDataPath(VcsTransaction* t, VPLHttp2& http, uint64_t datasetId, const std::string& pathQuery,
                    const std::string& handle, const std::string& ticket)
{
    std::string accessUrl;
    std::vector<std::string> names;
    std::vector<std::string> values;
    int rv =
        VCSgetAccessInfoForFile(t->uid, datasetId, handle, ticket, "GET", pathQuery, "", accessUrl, names, values, "");
    if (rv != 0) {
        LOG_ERROR("VCSgetAccessInfo Failed");
        return rv;
    }
    if (ccdConfig.debugVqrHttp != 0) {
        http.SetDebug(true);
    }
    for (size_t i = 0; i < names.size(); i++) {
        http.AddRequestHeader(names[i], values[i]);
    }
    http.SetUri(accessUrl);
    http.SetTimeout(VCS_PROXY_TIMEOUT_US);
    return 0;
}

// Marks the stream's status as set; true for the one call that set it first.
bool claimStatus(VcsTransaction* t)
{
    VPLMutex_Lock(&t->mutex);
    bool first = t->flags[kStatusSent] == 0;
    t->flags[kStatusSent] = 1;
    VPLMutex_Unlock(&t->mutex);
    return first;
}

void markEnded(VcsTransaction* t)
{
    VPLMutex_Lock(&t->mutex);
    t->flags[kRunning] = 0;
    t->flags[kFinished] = 1;
    VPLMutex_Unlock(&t->mutex);
}

// Writes all of buf at the file's position. 0, or the failing write's code.
int writeAll(VPLFile_handle_t file, const char* buf, uint32_t count, uint32_t& left)
{
    left = count;
    while (left > 0) {
        ssize_t n = VPLFile_Write(file, buf + (count - left), left);
        if (n <= 0) {
            return n < 0 ? (int)n : -1;
        }
        left -= (uint32_t)n;
    }
    return 0;
}

// The file size in a metadata answer: "size" of the first revision.
int sizeFromMetadata(const std::string& answer, uint64_t& size)
{
    JSON_Node root;
    if (JSON_Parse(answer, root) != 0) {
        LOG_ERROR("cJSON2_Parse error!");
        LOG_ERROR("ErrorPtr: %s", answer.c_str());
        return -1;
    }
    const JSON_Node* list = nullptr;
    if (JSON_getJSONObject(&root, "revisionList", list) != 0) {
        LOG_ERROR("No revisionList in the file's metadata");
        return -1;
    }
    LOG_INFO("revisionList array size: ================>%d", (int)list->children.size());
    int64_t value = 0;
    if (list->children.empty() || JSON_getInt64(&list->children[0], "size", value) != 0) {
        LOG_ERROR("Can not find size, error!");
        return -1;
    }
    size = (uint64_t)value;
    LOG_INFO("size: ================>%llu", (unsigned long long)size);
    return 0;
}

// The response header a local media client expects of the file.
void prepareResponseHeader(VcsTransaction* t, uint64_t fileSize, const std::string* range)
{
    char date[64];
    time_t now = (time_t)(VPLTime_GetWallClockTime() / 1000000);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    uint64_t length = fileSize;
    if (range != nullptr) {
        uint64_t first = 0, last = 0;
        if (Util_ParseRange(range, fileSize, &first, &last) == 0) {
            length = last + 1 - first;
            LOG_INFO("Range:================>%s", range->c_str());
            LOG_INFO("FileSize:=============>%llu", (unsigned long long)fileSize);
            LOG_INFO("Start:================>%llu", (unsigned long long)first);
            LOG_INFO("End:  ================>%llu", (unsigned long long)last);
            LOG_INFO("contentLengthValue: ================>%llu", (unsigned long long)length);
        } else {
            LOG_ERROR("Parse fail, range: %s", range->c_str());
        }
    }
    VPLMutex_Lock(&t->mutex);
    http_response& r = t->response;
    r.append_header("Date", date);
    r.append_header("Ext", "");
    r.append_header("Server", "Orvo Media Streaming Server");
    r.append_header("realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*");
    r.append_header("transferMode.dlna.org", "Interactive");
    r.append_header("Accept-Ranges", "bytes");
    r.append_header("Connection", "Keep-Alive");
    r.append_header("Content-Length", std::to_string(length));
    t->flags[kHeaderReady] = 1;
    VPLMutex_Unlock(&t->mutex);
}

} // namespace

void s3_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar)
{
    LOG_DEBUG("S3 GET Progress CB: http(%p), ctx(%p), total(%llu), sofar(%llu)", (void*)http, ctx,
              (unsigned long long)total, (unsigned long long)sofar);
}

int s3_get_recv_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    VcsTransaction* t = static_cast<VcsTransaction*>(ctx);
    // An error answer's body is the data path's error page, not the file:
    // it is taken and dropped, and the status decides the result.
    if (!is2xx(http->GetStatusCode())) {
        return (int)count;
    }
    if (VPLFile_IsValidHandle(t->file)) {
        uint32_t left = 0;
        return writeAll(t->file, buf, count, left) == 0 ? (int)count : 0;
    }
    VPLMutex_Lock(&t->mutex);
    while (t->response.get_body().size() > VCS_S3_RESPONSE_BODY_MAX) {
        if (VPLCond_TimedWait(&t->cond, &t->mutex, VCS_S3_BODY_WAIT_US) != 0) {
            VPLMutex_Unlock(&t->mutex);
            return 0;
        }
    }
    t->response.append_body(buf, count);
    if (t->response.status() == 500) {
        t->response.set_status(t->response.find_header("Range") != nullptr ? 206 : 200);
        t->flags[kFinished] = 1;
    }
    VPLMutex_Unlock(&t->mutex);
    return (int)count;
}

int S3_getFile(VcsTransaction* t)
{
    if (t == nullptr || t->request == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    std::string handle, ticket;
    sessionTexts(*t->request, handle, ticket);

    std::string answer;
    int rv = VCSreadFile_helper(t->uid, handle, ticket, t->deviceid, t->request->uri(), answer);
    if (rv < 0) {
        return rv;
    }
    LOG_INFO("response: ================>%s", answer.c_str());
    uint64_t fileSize = 0;
    if (sizeFromMetadata(answer, fileSize) != 0) {
        return -1;
    }

    uint64_t datasetId = 0;
    std::string pathQuery;
    rv = localUri(t->uid, t->request->uri(), datasetId, pathQuery);
    if (rv != 0) {
        return rv;
    }

    std::unique_ptr<VPLHttp2> own;
    VPLHttp2* http = VcsProxy_RequestObject(*t, own);
    if (prepareDataPath(t, *http, datasetId, pathQuery, handle, ticket) != 0) {
        return -1;
    }

    const std::string* range = t->request->find_header("Range");
    if (range != nullptr) {
        LOG_INFO("Range request found: %s", range->c_str());
        uint64_t first = 0, last = 0;
        if (Util_ParseRange(range, fileSize, &first, &last) == 0) {
            http->AddRequestHeader("Range", *range);
        } else {
            LOG_ERROR("Parse fail, range: %s", range->c_str());
            LOG_ERROR("Skip range header!!");
        }
    }
    prepareResponseHeader(t, fileSize, range);

    http->useOnce();
    rv = http->Get(s3_get_recv_callback, t, s3_progress_callback, nullptr);
    markEnded(t);
    if (rv < 0) {
        LOG_ERROR("VPLHttp_Request failed!");
        return rv;
    }
    return translateHttpStatusCode(http->GetStatusCode());
}

int s3_write_file_and_httpstream_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    VcsTransaction* t = static_cast<VcsTransaction*>(ctx);
    int status = http->GetStatusCode();
    if (!is2xx(status)) {
        // The local client learns the storage's status; the error page
        // itself reaches neither the client nor the file.
        if (claimStatus(t) && t->stream != nullptr) {
            t->stream->SetStatusCode(status);
            t->stream->SetRespHeader("Content-Length", "0");
            t->stream->FlushRespHeader();
        }
        return (int)count;
    }
    if (count == 0) {
        return 0;
    }
    if (VPLFile_IsValidHandle(t->file)) {
        uint32_t left = 0;
        int rv = writeAll(t->file, buf, count, left);
        if (rv != 0) {
            LOG_ERROR("Write to File Failed! (%d):%d, still write to HttpStream.", (int)left, rv);
            VPLFile_Close(t->file);
            t->file = VPLFILE_INVALID_HANDLE;
        }
    } else {
        LOG_WARN("No valid file handle, write to HttpStream only!");
    }
    if (t->stream == nullptr) {
        return (int)count;
    }
    if (claimStatus(t)) {
        t->stream->SetStatusCode(200);
    }
    ssize_t written = t->stream->Write(buf, count);
    LOG_DEBUG("Write to HttpStream size:%d", (int)count);
    if (written != (ssize_t)count) {
        LOG_ERROR("Write to HS Failed! (%d):%d", (int)count, (int)written);
        t->stream->SetStatusCode(500);
        return 0;
    }
    return (int)count;
}

int S3_getFile2HttpStreamAndFile(VcsTransaction* t)
{
    if (t == nullptr || t->request == nullptr) {
        return CCD_ERROR_PARAMETER;
    }
    std::string handle, ticket;
    sessionTexts(*t->request, handle, ticket);
    uint64_t datasetId = 0;
    std::string pathQuery;
    int rv = localUri(t->uid, t->request->uri(), datasetId, pathQuery);
    if (rv != 0) {
        return rv;
    }

    std::unique_ptr<VPLHttp2> own;
    VPLHttp2* http = VcsProxy_RequestObject(*t, own);
    rv = prepareDataPath(t, *http, datasetId, pathQuery, handle, ticket);
    if (rv != 0) {
        return rv;
    }
    VPLMutex_Lock(&t->mutex);
    t->flags[kStatusSent] = 0;
    VPLMutex_Unlock(&t->mutex);

    http->useOnce();
    rv = http->Get(s3_write_file_and_httpstream_callback, t, s3_progress_callback, nullptr);
    markEnded(t);
    if (rv < 0) {
        LOG_ERROR("VPLHttp_Request failed!");
        // A status that already went out stays: a failure found later (a
        // stream that refused bytes: 500) must not be overwritten by the
        // storage's 200. One that never went out tells what happened.
        if (claimStatus(t) && t->stream != nullptr) {
            int status = http->GetStatusCode();
            t->stream->SetStatusCode(status >= 100 ? status : 500);
        }
        return rv;
    }
    return translateHttpStatusCode(http->GetStatusCode());
}
