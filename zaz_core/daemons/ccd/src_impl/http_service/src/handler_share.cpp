// The "share" handler: photos the user shares and photos shared with the
// user. A thumbnail comes from the copy the photo download engine fetched;
// the photo itself streams from the cloud storage straight to the client.
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "file_utils_vcs_category.h"
#include "handlers.h"
#include "http_svc.h"
#include "log.h"
#include "photo_sync.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vcs_v1.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

constexpr uint64_t kSharedByMe = 81;
constexpr uint64_t kSharedWithMe = 82;

// The feature's local thumbnail folder for the user.
std::string ThumbnailFolder(uint64_t feature, uint64_t userId)
{
    char path[1024];
    int n = feature == kSharedByMe ? CCDStorage_GetUserSharedByMeDir(userId, sizeof(path), path)
                                   : CCDStorage_GetUserSharedWithMeDir(userId, sizeof(path), path);
    return n < 0 || n >= (int)sizeof(path) ? std::string() : std::string(path);
}

const std::string& Category(uint64_t feature)
{
    return feature == kSharedByMe ? VCS_CATEGORY_SHARED_BY_ME : VCS_CATEGORY_SHARED_WITH_ME;
}

// The image type of a path's file name, "image/unknown" when not an image.
std::string ContentTypeOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return HttpSvc_Helper_GetMimeType(dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

// Leading decimal digits; 0 when there are none (or too many).
uint64_t LeadingU64(const std::string& text)
{
    uint64_t value = 0;
    return HttpSvc_ParseLeadingDecimalU64(text, value) ? value : 0;
}

// The reply's standard header, type and status, once the storage said 2xx.
template <class Transfer>
void StartReply(Transfer& transfer)
{
    transfer.started = true;
    HttpSvc_Utils_AddStdRespHeaders(transfer.hs);
    transfer.hs->SetRespHeader("Content-Type", transfer.contentType);
    transfer.hs->SetStatusCode(200);
}

} // namespace

// What the download's receive callback writes through.
struct Handler_share::Transfer {
    HttpStream* hs;
    const std::string& contentType;
    bool started = false;   // the storage's status and length were taken
    bool chunked = false;   // the storage gave no length
    int refusedStatus = 0;  // the storage's error status; nothing was written
    uint64_t length = 0;    // the storage's Content-Length, when given
    bool hasLength = false;
};

Handler_share::Handler_share(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_share[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_share::~Handler_share()
{
    LOG_INFO("Handler_share[%p]: Destroyed", (void*)this);
}

int Handler_share::_Run()
{
    LOG_INFO("Handler_share[%p]: Run", (void*)this);
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    if (segments.size() < 2 || segments[0] != "share") {
        if (segments.size() < 2) {
            LOG_ERROR("Incomplete URI:%s", HttpSvc_UriForLog(uri).c_str());
        } else {
            LOG_ERROR("Bad dispatch, not share:%s", HttpSvc_UriForLog(uri).c_str());
        }
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    const std::string method = hs->GetMethod();
    if (method != "GET" || segments[1] != "file" || segments.size() == 3) {
        LOG_ERROR("Unsupported HTTP url(%s) for Method(%s) at line(%d)", HttpSvc_UriForLog(uri).c_str(),
                  method.c_str(), __LINE__);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    int rv = get_share_file();
    if (rv != 0) {
        LOG_ERROR("get_share_file(%s):%d. Closing connection", HttpSvc_UriForLog(uri).c_str(), rv);
    }
    return rv;
}

int Handler_share::get_share_file()
{
    const std::string uri = hs->GetUri();
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    for (const char* key : {"feature", "compId", "type"}) {
        if (query.find(key) == query.end()) {
            LOG_ERROR("missing required query param:%s in (%s)", key, HttpSvc_UriForLog(uri).c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
            return 0;
        }
    }
    const uint64_t feature = LeadingU64(query["feature"]);
    const uint64_t compId = LeadingU64(query["compId"]);
    const uint64_t type = LeadingU64(query["type"]);
    if (compId == 0) {
        LOG_ERROR("compId invalid:%" PRIu64, compId);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (feature != kSharedByMe && feature != kSharedWithMe) {
        LOG_ERROR("feature invalid:%" PRIu64, feature);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (type > 1) {
        LOG_ERROR("type invalid:%" PRIu64, type);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    int rv = 0;
    if (type == 1) {
        rv = get_share_file_handleThumbnailRes(compId, feature);
        if (rv != 0) {
            LOG_ERROR("get_share_file_handleThumbnailRes(%" PRIu64 ",%" PRIu64 "):%d. Closing connection", compId,
                      feature, rv);
        }
    } else {
        rv = get_share_file_handleSharedRes(compId, feature);
        if (rv != 0) {
            LOG_ERROR("get_share_file_handleSharedRes(%" PRIu64 ",%" PRIu64 "):%d. Closing connection", compId,
                      feature, rv);
        }
    }
    return rv;
}

int Handler_share::get_share_file_handleThumbnailRes(uint64_t compId, uint64_t feature)
{
    uint64_t revision = 0, size = 0, datasetId = 0;
    std::string name, relThumbPath;
    bool thumbDownloaded = false;
    int rv = SyncDown_QuerySharedFilesEntryByCompId(compId, feature, revision, size, datasetId, name, thumbDownloaded,
                                                    relThumbPath);
    if (rv != 0) {
        LOG_ERROR("SyncDown_QuerySharedFilesGetThumbPathByCompId(%" PRIu64 ",%" PRIu64 "):%d", compId, feature, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    if (!thumbDownloaded) {
        LOG_INFO("Thumbnail(%" PRIu64 ") not yet downloaded", compId);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    }
    const std::string folder = ThumbnailFolder(feature, hs->GetUserId());
    const std::string path = folder + "/" + relThumbPath;
    // The stored path is joined to the folder: it must not lead out of it.
    int fd = -1;
    uint64_t fileSize = 0;
    rv = folder.empty() ? CCD_ERROR_PARAMETER
                        : HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Engine, folder, fd, fileSize);
    if (rv == CCD_ERROR_PARAMETER) {
        LOG_ERROR("Thumbnail(%" PRIu64 ") path leads outside its folder: %s", compId, relThumbPath.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("VPLFile_Open(%s):%d", path.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    HttpSvc_Utils_AddStdRespHeaders(hs);
    rv = HttpSvc_SendLocalFile(hs, fd, fileSize, path, true, ContentTypeOf(path));
    if (rv != 0) {
        LOG_ERROR("utilForwardLocalFile(%s):%d. Aborting connection.", path.c_str(), rv);
    }
    return rv;
}

int Handler_share::get_share_file_handleSharedRes(uint64_t compId, uint64_t feature)
{
    uint64_t revision = 0, size = 0, datasetId = 0;
    std::string name, relThumbPath;
    bool thumbDownloaded = false;
    int rv = SyncDown_QuerySharedFilesEntryByCompId(compId, feature, revision, size, datasetId, name, thumbDownloaded,
                                                    relThumbPath);
    if (rv != 0) {
        LOG_ERROR("SyncDown_QuerySharedFilesEntryByCompId(%" PRIu64 ",%" PRIu64 "):%d", compId, feature, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    const uint64_t storedSize = size;
    rv = streamFromVcsServer(compId, revision, size, datasetId, name, ContentTypeOf(name), Category(feature));
    if (rv != 0) {
        LOG_ERROR("streamFromVcsServer(%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "):%d", name.c_str(), compId,
                  revision, size, datasetId, rv);
        return kReplyPartlySent;
    }
    if (size != storedSize) {
        rv = SyncDown_UpdateSharedFilesItemByCompId(compId, datasetId, size);
        if (rv != 0) {
            LOG_ERROR("SyncDown_UpdateSharedFilesItemByCompId fail(%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64 "):%d",
                      name.c_str(), compId, datasetId, size, rv);
        }
    }
    return 0;
}

int Handler_share::streamFromVcsServer(uint64_t compId, uint64_t revision, uint64_t& size, uint64_t datasetId,
                                       const std::string& name, const std::string& contentType,
                                       const std::string& category)
{
    VcsSession session;
    int rv = HttpSvc_UserVcsSession(hs->GetUserId(), session);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{datasetId, category};
    VcsAccessInfo access;
    {
        VPLHttp2 request;
        rv = vcs_access_info_for_file_get(session, request, dataset, name, compId, revision, 0, access);
        if (rv != 0) {
            LOG_ERROR("vcs_access_info_for_file_get(%" PRIu64 ",%s,%" PRIu64 ",%" PRIu64 "):%d", datasetId,
                      name.c_str(), compId, revision, rv);
            return rv;
        }
    }
    if (size == 0) {
        VPLHttp2 request;
        VcsV1FileMetadataResponse metadata;
        rv = VcsV1_getFileMetadata(session, request, datasetId, name, compId, 0, metadata);
        if (rv != 0) {
            LOG_ERROR("VcsV1_getFileMetadata(compId:%" PRIu64 ",%s,did:%" PRIu64 "):%d", compId, name.c_str(),
                      datasetId, rv);
        } else if (metadata.revisionList.empty()) {
            LOG_ERROR("No revisions(compId:%" PRIu64 ",%s,did:%" PRIu64 ")", compId, name.c_str(), datasetId);
        } else {
            size = metadata.revisionList.back().size;
        }
    }
    // The reply's length is the storage's, taken with its status before the
    // first byte goes out: an error page never streams as the photo.
    Transfer transfer{hs, contentType};
    VPLHttp2 request;
    request.SetReceiveGathering(kHttpSvcRelayGathering);
    rv = vcs_s3_getFileHelperToCb(access, request, nullptr, nullptr, &sharedFileGet_VPLHttp2_RecvCb, &transfer, false);
    if (rv == 0 && !transfer.started) {
        // An answer without body never reached the callback.
        StartReply(transfer);
        transfer.hasLength = true;
        hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
    }
    if (rv != 0) {
        LOG_ERROR("vcs_s3_getFileHelperToCb(%" PRIu64 ",%" PRIu64 ",%" PRIu64 ", %s):%d", compId, revision, size,
                  name.c_str(), rv);
        if (!hs->RespHeaderSent()) {
            LOG_ERROR("Storage answered %d for (%s)", transfer.refusedStatus, name.c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 502);
            return 0;
        }
        return rv;
    }
    if (transfer.chunked) {
        static const char kLastChunk[] = "0\r\n\r\n";
        if (hs->Write(kLastChunk, sizeof(kLastChunk) - 1) < 0) {
            return kReplyPartlySent;
        }
    }
    rv = hs->FlushRespHeader();
    if (rv < 0) {
        return rv;
    }
    if (size == 0 && transfer.hasLength) {
        size = transfer.length;
    }
    LOG_INFO("Finished getting file(%s).", name.c_str());
    return 0;
}

int Handler_share::sharedFileGet_VPLHttp2_RecvCb(VPLHttp2* request, void* ctx, const char* buf, uint32_t count)
{
    auto* transfer = static_cast<Transfer*>(ctx);
    HttpStream* hs = transfer->hs;
    if (!transfer->started) {
        const int status = request->GetStatusCode();
        if (status < 200 || status > 299) {
            transfer->refusedStatus = status;
            return -1;
        }
        StartReply(*transfer);
        char* length = request->FindResponseHeader(HTTPSVC_HDR_CONTENT_LENGTH);
        if (length != nullptr) {
            transfer->hasLength = HttpSvc_ParseDecimalU64(length, transfer->length);
            free(length);
        }
        if (transfer->hasLength) {
            hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(transfer->length));
        } else {
            hs->SetRespHeader("Transfer-Encoding", "chunked");
            transfer->chunked = true;
        }
    }
    int rv = HttpSvc_WriteRelayedBlock(hs, buf, count, transfer->chunked);
    if (rv < 0) {
        LOG_ERROR("Write():%ld", (long)rv);
    }
    return rv;
}

} // namespace Ccd
} // namespace HttpSvc
