// The "files" resource of /cloud: reads, writes and deletes single files of a
// cloud-storage dataset by dataset id and path. Every path segment from the
// client that becomes part of a cloud path is checked to be one safe name
// before any storage call.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "cloud_storage.h"
#include "config.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "handler_iot.h"
#include "log.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vcs_proxy.h"
#include "virtual_device.h"
#include "vpl_http_uri.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Moves single files between the client's HTTP stream and the storage. handle_cloud_files checks
// the method, the segments and, for changes, the dataset type; a handler then builds the checked
// path, opens a session and resolves component ids. Bodies stream through two callbacks that get
// the handler as their context, so no file is held whole here. An upload sends its bytes first and
// commits the metadata afterwards under a lock on the path. Reads share a cache of component ids,
// and uploads and deletes erase their path from it.
constexpr int kVcsNoSuchPath = -35352;
// Counts the directories above the file, not the file itself; a depth of exactly 15 is accepted.
constexpr size_t kMaxDirDepth = 15;
// 157,286,400 bytes. A body of exactly this size still passes, because cloudUploadSize refuses
// only what is greater.
constexpr uint64_t kMaxUploadSize = 150ULL * 1048576;

// Finds %2F and %5C, in either case, in a segment that is not decoded yet. Once decoded, "a%2Fb"
// looks the same as a path of two names, so the raw text is needed. The loop bound keeps both
// look-aheads inside the string, and a text shorter than three characters gives false.
bool HasEncodedSeparator(const std::string& raw)
{
    for (size_t i = 0; i + 2 < raw.size(); i++) {
        if (raw[i] == '%' && ((raw[i + 1] == '2' && (raw[i + 2] == 'f' || raw[i + 2] == 'F')) ||
                              (raw[i + 1] == '5' && (raw[i + 2] == 'c' || raw[i + 2] == 'C')))) {
            return true;
        }
    }
    return false;
}

size_t CountSlashes(const std::string& path)
{
    size_t n = 0;
    for (char c : path) {
        n += c == '/';
    }
    return n;
}

// The segment joined to the next one when there are exactly 7 (version 1).
std::string V1FileText(const std::vector<std::string>& segments)
{
    // Index 5 must exist; the entry points of files and filemetadata make sure of that by
    // admitting only six or seven segments. With "sub" at 5 and "a.jpg" at 6 the result is
    // "sub/a.jpg".
    return segments.size() == 7 ? segments[5] + "/" + segments[6] : segments[5];
}

} // namespace

// Writes the reply for three results of isSupportedDataset and returns 0, meaning that the client
// has its answer. Other codes, such as CCD_ERROR_NOT_SIGNED_IN, come back unchanged and the caller
// still has to translate them.
int Handler_iot::replyDatasetCheckError(int code)
{
    switch (code) {
    case CCD_ERROR_REST_INVALID_PARAMETERS:
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(code, "Dataset not found"),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    case CCD_ERROR_REST_UNSUPPORTED_API:
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(code, "Dataset type not supported"),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    // isSupportedDataset gives this code when the cache lock could not be taken. The client sees
    // status 500 with the remote-unreachable code in the body, not the internal one.
    case CCD_ERROR_INTERNAL:
        HttpSvc_Utils_SetCompleteResponse(hs, 500,
                                          formErrorBodyJson(CCD_ERROR_REST_REMOTE_UNREACHABLE, "LockForRead failed"),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    default:
        return code;
    }
}

// Checks that the dataset is among those owned by the signed-in user and has exactly the accepted
// type. The distinct error codes matter, because replyDatasetCheckError chooses the status and the
// message by them.
int Handler_iot::isSupportedDataset(uint64_t datasetId, int acceptedType)
{
    uint64_t userId = 0;
    {
        // The lock covers just the copying of the user id. The block ends before the directory
        // lookup, so that call does not hold up other users of the cache, and the user pointer is
        // not kept beyond the lock.
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("autoLock.LockForRead():%d", rv);
            return CCD_ERROR_INTERNAL;
        }
        CachePlayer* user = cache_getTheUser();
        if (user == nullptr) {
            LOG_ERROR("No user signed in");
            return CCD_ERROR_NOT_SIGNED_IN;
        }
        userId = user->user_id();
    }
    rudiz::vsDirectory::DatasetDetail detail;
    if (VCS_getOwnedDatasetDetail(userId, datasetId, detail) < 0) {
        LOG_ERROR("Handler_iot[%p]: Unknown dataset: did %" PRIu64, (void*)this, datasetId);
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    if ((int)detail.datasettype() != acceptedType) {
        LOG_ERROR("Handler_iot[%p]: Not supported dataset type: %d", (void*)this, (int)detail.datasettype());
        return CCD_ERROR_REST_UNSUPPORTED_API;
    }
    return 0;
}

int Handler_iot::handle_cloud_files()
{
    const std::string method = hs->GetMethod();
    if (method != "PUT" && method != "GET" && method != "DELETE") {
        replyMethodNotAllowed(hs, "PUT, GET, DELETE");
        return 0;
    }
    if (uriSegments.size() < 5) {
        return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_REST_MALFORMED_REQUEST,
                                                       "Invalid URI:" + uri);
    }
    if (method != "GET") {
        // Each changing method has one dataset type: PUT needs IOT_FILES and DELETE needs CVR. A
        // GET skips the check and the directory lookup that goes with it.
        int rv = isSupportedDataset(CloudLeadingU64(uriSegments[3]),
                                    method == "PUT" ? rudiz::vsDirectory::IOT_FILES : rudiz::vsDirectory::CVR);
        if (rv != 0) {
            rv = replyDatasetCheckError(rv);
            // A 0 means that replyDatasetCheckError has answered already, so the code must not go
            // through the translation, which is for replies not yet made.
            return rv == 0 ? 0 : translateReturnCodeForErrorHttpResponse(__LINE__, rv, "");
        }
    }
    std::string detail;
    int rv = 0;
    // Tested before the version, so a DELETE under version 1 also takes its path from segment 4
    // on, as the general form does.
    if (method == "DELETE") {
        rv = handle_cloud_files_delete(detail);
    } else if (apiVerNum == 1) {
        // The version 1 handlers index segments 4 and 5 without a test of their own and rely on
        // this one.
        if (uriSegments.size() != 6 && uriSegments.size() != 7) {
            return translateReturnCodeForErrorHttpResponse(__LINE__, CCD_ERROR_REST_MALFORMED_REQUEST,
                                                           "Invalid URI:" + uri);
        }
        rv = method == "PUT" ? handle_cloud_files_put_v1(detail) : handle_cloud_files_get_v1(detail);
    } else {
        rv = method == "PUT" ? handle_cloud_files_put(detail) : handle_cloud_files_get(detail);
    }
    return translateReturnCodeForErrorHttpResponse(__LINE__, rv, detail);
}

// ---- paths ------------------------------------------------------------------

int Handler_iot::cloudSegmentsSafe(size_t from, std::string& detail)
{
    // The frame decoded each segment on its own; the raw ones tell an
    // escaped separator from a typed one.
    std::vector<std::string> raw;
    // Splits the same URI again so that raw[i] and uriSegments[i] are two views of one segment.
    // The caller's start index leaves out the segments that are no part of the file path: 4 for
    // the general form, 5 for version 1.
    VPLHttp_SplitUri(uri, raw);
    for (size_t i = from; i < uriSegments.size() && i < raw.size(); i++) {
        // A name the storage cannot take as text is refused here: not every
        // storage keeps, or lists back, bytes that are not UTF-8.
        bool safe = !HasEncodedSeparator(raw[i]) && Util_IsValidUtf8(uriSegments[i]);
        // A typed '\' separates names like '/'.
        size_t start = 0;
        // Tests each piece between backslashes on its own, so "a\b" is checked as "a" and as "b".
        // The <= gives a trailing backslash its last, empty piece: for "a\" the start goes from 0
        // to 2 to 3, and the loop ends.
        while (safe && start <= uriSegments[i].size()) {
            size_t end = uriSegments[i].find('\\', start);
            if (end == std::string::npos) {
                end = uriSegments[i].size();
            }
            std::string piece = uriSegments[i].substr(start, end - start);
            // Empty pieces come from leading, trailing or doubled separators and name nothing, so
            // they pass. The first unsafe piece ends the loop.
            safe = piece.empty() || Util_IsSafePathComponent(piece);
            start = end + 1;
        }
        if (!safe) {
            LOG_ERROR("Handler_iot[%p]: Unsafe path segment %zu:%s", (void*)this, i, raw[i].c_str());
            detail = "Invalid path segment(" + raw[i] + ")";
            return CCD_ERROR_REST_INVALID_PARAMETERS;
        }
    }
    return 0;
}

// Builds the cloud path from segment 4 on and also returns its directory and file name. GET, PUT,
// DELETE and the filemetadata reader share it, so one request path gives the same text in each of
// them. That matters because this text is the key of the component id cache and of the upload
// lock.
int Handler_iot::cloudGeneralPath(std::string& parent, std::string& name, std::string& cloudPath, std::string& detail)
{
    int rv = cloudSegmentsSafe(4, detail);
    if (rv != 0) {
        return rv;
    }
    std::string filePath;
    for (size_t i = 4; i < uriSegments.size(); i++) {
        filePath += "/" + uriSegments[i];
    }
    std::string cleaned;
    Util_CleanupPath(filePath.c_str(), cleaned);
    if (!cleaned.empty()) {
        // The last name is the file, so the directories are one fewer than the slashes: 3 slashes
        // give depth 2, and 16 are the most accepted. The test for an empty path comes first
        // because 0 minus 1 would wrap to a huge unsigned number.
        size_t depth = CountSlashes(cleaned) - 1;
        if (depth > kMaxDirDepth) {
            detail = "Max depth of " + std::to_string(kMaxDirDepth) + " directory exceeded, " + std::to_string(depth);
            return CCD_ERROR_REST_INVALID_PARAMETERS;
        }
    }
    parent = Util_GetParentPath(cleaned);
    name = Util_GetFileName(cleaned);
    Util_AppendToPath(parent, name, cloudPath);
    return 0;
}

// Checks and cleans the file part only. The device in segment 4 is left to the callers, which test
// it differently: reads want digits, uploads want the id of this device. The slash count is
// returned without a verdict because the callers word their depth errors differently.
int Handler_iot::cloudV1FilePath(std::string& cleaned, size_t& slashes, std::string& detail)
{
    int rv = cloudSegmentsSafe(5, detail);
    if (rv != 0) {
        return rv;
    }
    Util_CleanupPath(V1FileText(uriSegments).c_str(), cleaned);
    slashes = CountSlashes(cleaned);
    return 0;
}

// Settles the upload's length before any storage call. The same number later serves as the length
// of the transfer and as the size in the committed metadata, so both agree.
int Handler_iot::cloudUploadSize(const std::string& filePath, uint64_t& size, std::string& detail)
{
    std::string length;
    if (hs->GetReqHeader(HTTPSVC_HDR_CONTENT_LENGTH, length) != 0) {
        detail = "No Content-Length in request to PUT " + filePath;
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    // Read as a number or refused: a length read as 0 would commit an
    // empty revision over the file.
    if (!HttpSvc_ParseDecimalU64(length, size)) {
        detail = "Invalid Content-Length(" + length + ")";
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    if (size > kMaxUploadSize) {
        detail = "Content-Length upload limit of 150 MB per PUT request exceeded:" + std::to_string(size) + " bytes";
        return CCD_ERROR_REST_CONTENT_LENGTH_EXCEEDED;
    }
    return 0;
}

// ---- reading ------------------------------------------------------------------

int Handler_iot::handle_cloud_files_get(std::string& detail)
{
    std::string parent, name, cloudPath;
    int rv = cloudGeneralPath(parent, name, cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    return cloudFileRead(CloudLeadingU64(uriSegments[3]), cloudPath, detail);
}

int Handler_iot::handle_cloud_files_get_v1(std::string& detail)
{
    std::string cloudPath;
    int rv = cloudV1SourcePath(cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    return cloudFileRead(CloudLeadingU64(uriSegments[3]), cloudPath, detail);
}

// Puts the device in front of the file part, giving a path of the form device/name or
// device/sub/name. The filemetadata reader of version 1 uses it too, so a file is found under the
// same path by both resources.
int Handler_iot::cloudV1SourcePath(std::string& cloudPath, std::string& detail)
{
    std::string cleaned;
    size_t slashes = 0;
    int rv = cloudV1FilePath(cleaned, slashes, detail);
    if (rv != 0) {
        return rv;
    }
    if (slashes > 1) {
        detail = "Max depth of 1 directory exceeded, " + std::to_string(slashes);
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    const std::string& device = uriSegments[4];
    // cloudV1FilePath starts its checks behind this segment, so the digits test is what keeps the
    // device a single plain name in the path.
    if (!CloudAllDigits(device)) {
        detail = "sourceDevice invalid (" + device + ")";
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    std::string devicePath;
    Util_AppendToPath(device, Util_GetParentPath(cleaned), devicePath);
    Util_AppendToPath(devicePath, Util_GetFileName(cleaned), cloudPath);
    return 0;
}

// Reads in four steps, each needing the result of the one before: component id, metadata for the
// revision, access info for that revision, transfer. Returns 0 when the body was relayed,
// kReplyPartlySent when the connection can only be closed, and another code while the caller can
// still send an error reply.
int Handler_iot::cloudFileRead(uint64_t datasetId, const std::string& cloudPath, std::string& detail)
{
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    uint64_t compId = 0;
    bool known = false;
    bool fromCache = false;
    auto given = query.find("compId");
    // An id from the query goes before the cache. It is not stored there, so it has no effect on
    // later reads of the path, and a failure with it is final, because the retry below is for
    // cached ids.
    if (given != query.end()) {
        if (!CloudAllDigits(given->second)) {
            detail = "strCompId invalid(" + given->second + ")";
            return CCD_ERROR_REST_INVALID_PARAMETERS;
        }
        compId = CloudLeadingU64(given->second);
        known = true;
    } else if (CloudFileCompIdCache().Find(datasetId, cloudPath, compId)) {
        // Remembers that the id may be out of date, which allows the one retry below.
        known = fromCache = true;
    }
    VcsSession session;
    int rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{datasetId, kCloudFileCategory};
    VcsFileMetadataResponse metadata;
    // Runs at most twice. Only a cached id leads to a second round, and that round clears
    // fromCache first, so its result stands whether good or bad.
    for (;;) {
        if (!known) {
            VPLHttp2 request;
            rv = vcs_get_comp_id(session, request, dataset, cloudPath, 1, compId);
            if (rv != 0) {
                LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", datasetId, cloudPath.c_str(), rv);
                return rv;
            }
            // Later reads of the path can then skip the lookup, until an upload, a delete or a
            // failed metadata read erases the entry.
            CloudFileCompIdCache().Put(datasetId, cloudPath, compId);
            known = true;
        }
        VPLHttp2 request;
        rv = vcs_get_file_metadata(session, request, dataset, cloudPath, compId, 1, metadata);
        if (rv != 0 && fromCache) {
            // The file was replaced or removed since its id was cached:
            // resolve the path once more.
            LOG_INFO("Cached compId %" PRIu64 " of (%" PRIu64 ",%s) not known:%d", compId, datasetId, cloudPath.c_str(),
                     rv);
            CloudFileCompIdCache().Erase(datasetId, cloudPath);
            fromCache = known = false;
            continue;
        }
        if (rv != 0) {
            LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s):%d", compId, cloudPath.c_str(), rv);
            return rv;
        }
        break;
    }
    // The revision to fetch is read from element 0, so an empty list has to stop here, and more
    // than one entry would leave the choice open.
    if (metadata.revisionList.size() != 1) {
        LOG_ERROR("RevisionList for (%" PRIu64 ",%s) not 1 but %zu", compId, cloudPath.c_str(),
                  metadata.revisionList.size());
        detail = "RevisionListErr(" + cloudPath + ")";
        return CCD_ERROR_REST_INTERNAL;
    }
    const uint64_t revision = metadata.revisionList[0].revision;
    VcsAccessInfo access;
    {
        VPLHttp2 request;
        rv = vcs_access_info_for_file_get(session, request, dataset, cloudPath, compId, revision, 1, access);
        if (rv != 0) {
            LOG_ERROR("vcs_access_info_for_file_get(%" PRIu64 ",%" PRIu64 ",%s):%d", compId, revision,
                      cloudPath.c_str(), rv);
            return rv;
        }
    }
    // Has to be cleared before the transfer starts. The receive callback fills in the header only
    // while this is false, and the check after the transfer uses it to notice that no chunk came.
    cloudFileGet_headerSent = false;
    VPLHttp2 request;
    // The body goes to the client in large blocks, written while the next
    // ones arrive from the storage.
    request.SetReceiveGathering(kHttpSvcRelayGathering);
    std::string range;
    // The range is passed on without being interpreted. The storage applies it, and its status,
    // for instance 206 with a Content-Range, reaches the client through cloudFileGet_setHeader.
    if (hs->GetReqHeader(HTTPSVC_HDR_RANGE, range) == 0) {
        request.AddRequestHeader(HTTPSVC_HDR_RANGE, range);
    }
    // The transfer is traced only when storage traffic tracing is set: a
    // trace would copy the user's file into the log, a piece per chunk.
    rv = vcs_s3_getFileHelperToCb(access, request, nullptr, nullptr, cloudFileGet_VPLHttp2_RecvCb, this,
                                  ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        LOG_ERROR("vcs_s3_getFileHelperToCb(%" PRIu64 ",%s):%d", compId, cloudPath.c_str(), rv);
        // What went out on the client's connection decides: an answer begun
        // can only be ended by the close.
        if (hs->RespHeaderSent()) {
            // cloudFileGet_headerSent could not decide this: it turns true when the header fields
            // are filled in, which is before the first Write.
            return kReplyPartlySent;
        }
        // The storage refused without a body (416 for a range past the end):
        // its status and range reach the client, then the connection ends as
        // after any storage error status.
        const int status = request.GetStatusCode();
        // A transfer that failed without an HTTP error status, for example one that never got an
        // answer, does not enter here and ends in the plain error return.
        if (status >= 400 && status <= 599) {
            cloudFileGet_setHeader(&request);
            // Set after cloudFileGet_setHeader, which may have copied the length of the storage's
            // own error body. That body is not relayed, and a client told to expect it would wait
            // for bytes that do not come.
            hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
            hs->SetRespHeader("Connection", "close");
            (void)hs->FlushRespHeader();
            return kReplyPartlySent;
        }
        // Nothing relayed yet: the client still gets an answer of its own.
        return rv;
    }
    if (!cloudFileGet_headerSent) {
        // An empty file: no body chunk came to set the header.
        cloudFileGet_setHeader(&request);
        std::string length;
        // A length given by the storage is kept; the 0 is filled in only when there was none.
        if (hs->GetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, length) != 0) {
            hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
        }
    }
    return 0;
}

// Copies the status and the three listed headers from the storage's answer; its other headers do
// not reach the client. It only fills in the reply, and sending is left to the caller's Write or
// flush. It needs an answer whose header has arrived, so it cannot run before the transfer.
void Handler_iot::cloudFileGet_setHeader(VPLHttp2* http)
{
    HttpSvc_Utils_AddStdRespHeaders(hs);
    for (const char* name : {"Content-Length", "Content-Type", "Content-Range"}) {
        char* value = http->FindResponseHeader(name);
        if (value != nullptr) {
            hs->SetRespHeader(name, value);
            // FindResponseHeader hands over a text that the caller has to free, and null when the
            // header is absent.
            free(value);
        }
    }
    hs->SetStatusCode(http->GetStatusCode());
    cloudFileGet_headerSent = true;
}

// Relays one chunk from the storage to the client and returns the number of bytes taken, which
// equals count on success. The first chunk is also the moment to fill in the reply header, since
// the storage's status is known by then and nothing has been written yet.
int Handler_iot::cloudFileGet_VPLHttp2_RecvCb(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    Handler_iot* self = static_cast<Handler_iot*>(ctx);
    if (!self->cloudFileGet_headerSent) {
        self->cloudFileGet_setHeader(http);
    }
    uint32_t written = 0;
    // Goes on until the whole chunk is out, because Write may take less than offered; the cast
    // below fits since n is at most the 32-bit rest.
    while (written < count) {
        ssize_t n = self->hs->Write(buf + written, count - written);
        if (n <= 0) {
            // A client that takes nothing more ends the download too.
            LOG_ERROR("[%p] Write():%zd. Cancelling...", (void*)self, n);
            http->Cancel();
            // A Write result of 0 becomes -1, so a client that takes nothing is reported as a
            // failure and not as a count of bytes.
            return n < 0 ? (int)n : -1;
        }
        written += (uint32_t)n;
    }
    return (int)written;
}

// ---- writing --------------------------------------------------------------------

int Handler_iot::handle_cloud_files_put(std::string& detail)
{
    // Taken once at the start and passed for both time values of the commit, so they are equal and
    // do not depend on how long the transfer takes.
    const uint64_t now = VPLTime_GetWallClockTime();
    const uint64_t deviceId = VirtualDevice_GetDeviceId();
    std::string filePath;
    // This joined text only serves the error messages of cloudUploadSize. The path sent to the
    // storage is the checked and cleaned one from cloudGeneralPath.
    for (size_t i = 4; i < uriSegments.size(); i++) {
        filePath += "/" + uriSegments[i];
    }
    uint64_t size = 0;
    int rv = cloudUploadSize(filePath, size, detail);
    if (rv != 0) {
        return rv;
    }
    std::string parent, name, cloudPath;
    rv = cloudGeneralPath(parent, name, cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    VcsSession session;
    rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{CloudLeadingU64(uriSegments[3]), kCloudFileCategory};
    uint64_t parentCompId = 0;
    {
        VPLHttp2 request;
        rv = vcs_get_comp_id(session, request, dataset, parent, 1, parentCompId);
    }
    // The empty path is the root of the dataset. There is no level above it in which it could be
    // created, so the search for missing directories would be of no use.
    if (rv == kVcsNoSuchPath && parent.empty()) {
        detail = "No component(" + parent + ")";
        return kVcsNoSuchPath;
    }
    if (rv == kVcsNoSuchPath) {
        // The missing directories, from the parent up to the first one found.
        std::vector<std::string> segments;
        VPLHttp_SplitUri(parent, segments);
        // Ordered from the deepest directory upwards. For the parent "a/b/c" with only "a"
        // present, the list becomes "a/b/c", "a/b" and aboveId is the id of "a".
        std::vector<std::string> missing = {parent};
        std::string current = parent;
        uint64_t aboveId = 0;
        bool found = false;
        // The bound ends the climb even when no level is found. Three segments allow four lookups,
        // and the third already asks for the root.
        for (size_t i = 0; i <= segments.size() && !found; i++) {
            current = Util_GetParentPath(current);
            VPLHttp2 request;
            rv = vcs_get_comp_id(session, request, dataset, current, 1, aboveId);
            if (rv == 0) {
                found = true;
            } else {
                missing.push_back(current);
            }
        }
        // Not even the root was found, so there is no id under which a directory could be made; rv
        // still holds the result of the last lookup.
        if (!found) {
            LOG_ERROR("vcs_get_comp_id failed to get root dir comp id:%d", rv);
            return rv;
        }
        // Goes backwards, from the topmost missing directory down, because each vcs_make_dir needs
        // the id of the directory above it. The index is compared before it is decreased, so the
        // body sees size - 1 down to 0.
        for (size_t i = missing.size(); i-- > 0;) {
            VPLHttp2 request;
            VcsMakeDirResponse made;
            rv = vcs_make_dir(session, request, dataset, missing[i], aboveId, 1, 1, deviceId, 1, made);
            if (rv != 0) {
                LOG_ERROR("vcs_make_dir(%s,%" PRIu64 "):%d", missing[i].c_str(), aboveId, rv);
                return rv;
            }
            // The directory just made is the parent of the next one. After the last round this is
            // the id of the directory that will hold the file.
            aboveId = made.compId;
        }
        parentCompId = aboveId;
    } else if (rv != 0) {
        LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", dataset.id, parent.c_str(), rv);
        return rv;
    }
    return cloudFileUpload(session, dataset, cloudPath, parentCompId, size, now, deviceId);
}

// Uploads into this device's own directory, either directly or one sub-directory down. The size,
// the depth and the device are checked before a session is opened, so a refused request makes no
// storage call and creates no directory.
int Handler_iot::handle_cloud_files_put_v1(std::string& detail)
{
    const uint64_t now = VPLTime_GetWallClockTime();
    uint64_t size = 0;
    int rv = cloudUploadSize(V1FileText(uriSegments), size, detail);
    if (rv != 0) {
        return rv;
    }
    std::string cleaned;
    size_t slashes = 0;
    rv = cloudV1FilePath(cleaned, slashes, detail);
    if (rv != 0) {
        return rv;
    }
    if (slashes > 1) {
        detail = "Max depth of 1 directory exceeded. " + std::to_string(slashes) + "directory levels.";
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    const std::string sub = Util_GetParentPath(cleaned);
    const std::string name = Util_GetFileName(cleaned);
    const uint64_t deviceId = VirtualDevice_GetDeviceId();
    const std::string deviceDir = std::to_string(deviceId);
    // Compared as text, so "0123" does not match an id of 123. This also settles which characters
    // segment 4 can hold, as cloudV1FilePath does not check it; the path itself is built from
    // deviceDir.
    if (deviceDir != uriSegments[4]) {
        detail = "deviceId(" + uriSegments[4] + ") does not match local device ID";
        return CCD_ERROR_REST_INVALID_PARAMETERS;
    }
    VcsSession session;
    rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{CloudLeadingU64(uriSegments[3]), kCloudFileCategory};
    std::string parentPath, cloudPath;
    Util_AppendToPath(deviceDir, sub, parentPath);
    Util_AppendToPath(parentPath, name, cloudPath);
    auto lookUp = [&](const std::string& path, uint64_t& id) {
        VPLHttp2 request;
        return vcs_get_comp_id(session, request, dataset, path, 1, id);
    };
    auto makeDir = [&](const std::string& path, uint64_t above, uint64_t& id) {
        VPLHttp2 request;
        VcsMakeDirResponse made;
        int made_rv = vcs_make_dir(session, request, dataset, path, above, 1, 1, deviceId, 1, made);
        if (made_rv != 0) {
            LOG_ERROR("vcs_make_dir(%s,%" PRIu64 "):%d", path.c_str(), above, made_rv);
        }
        // Has a meaning only when the result is 0, which is why the callers test it before they
        // use the id.
        id = made.compId;
        return made_rv;
    };
    uint64_t parentCompId = 0;
    rv = lookUp(parentPath, parentCompId);
    if (rv == kVcsNoSuchPath) {
        // At most two levels: the device directory and a sub-directory.
        uint64_t aboveId = 0;
        // Without a sub-directory the parent is the device directory, and the lookup above has
        // just shown it missing, so it is created without asking again. With "55/sub" and nothing
        // there yet, "55" is looked up and missing, then made under the root, and "55/sub" is made
        // under "55".
        const bool hasSub = parentPath != deviceDir;
        if (!hasSub || lookUp(deviceDir, aboveId) != 0) {
            uint64_t rootId = 0;
            // The empty path stands for the root of the dataset, whose id is needed only when the
            // device directory has to be made.
            rv = lookUp("", rootId);
            if (rv != 0) {
                LOG_ERROR("vcs_get_comp_id(%s):%d", "", rv);
                return rv;
            }
            rv = makeDir(deviceDir, rootId, aboveId);
            if (rv != 0) {
                return rv;
            }
        }
        if (hasSub) {
            rv = makeDir(parentPath, aboveId, parentCompId);
            if (rv != 0) {
                return rv;
            }
        } else {
            // The device directory made above is itself the parent of the file.
            parentCompId = aboveId;
        }
    } else if (rv != 0) {
        LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", dataset.id, parentPath.c_str(), rv);
        return rv;
    }
    return cloudFileUpload(session, dataset, cloudPath, parentCompId, size, now, deviceId);
}

// Transfers the body first and posts the file's metadata last, so an error on the way returns
// without a commit for this file. The parent directory must exist already, as its id goes into the
// commit. The callers have also checked that size is within the limit.
int Handler_iot::cloudFileUpload(const VcsSession& session, const VcsDataset& dataset, const std::string& cloudPath,
                                 uint64_t parentCompId, uint64_t size, uint64_t now, uint64_t deviceId)
{
    VcsAccessInfo access;
    int rv = 0;
    {
        VPLHttp2 request;
        rv = vcs_access_info_for_file_put(session, request, dataset, 1, access);
        if (rv != 0) {
            LOG_ERROR("vcs_access_info_for_file_put(%s):%d", cloudPath.c_str(), rv);
            return rv;
        }
    }
    // The send callback takes the body from the client's stream with Read, so the request header
    // has to be passed over first or it would be sent as content.
    hs->SkipHeader();
    {
        VPLHttp2 request;
        // Runs before the path lock is taken, so a slow client does not block others: two uploads
        // of one file may transfer side by side and wait for each other only at the commit.
        rv = vcs_s3_putFileHelperFromCb(access, request, nullptr, nullptr, cloudFilePut_VPLHttp2_SendCb, this, size,
                                        ccdConfig.debugVcsHttp != 0);
        if (rv != 0) {
            LOG_ERROR("vcs_s3_putFileHelper(%s):%d", cloudPath.c_str(), rv);
            return rv;
        }
    }
    // From the revision read to the commit, one upload of this file at a time.
    CloudPathLock lock(dataset.id, cloudPath);
    uint64_t compId = 0;
    bool exists = false;
    // The number for a file that does not exist yet; it stays 1 when the lookup below reports no
    // such path.
    uint64_t uploadRevision = 1;
    {
        VPLHttp2 request;
        rv = vcs_get_comp_id(session, request, dataset, cloudPath, 1, compId);
    }
    // The id and the revision are read after the transfer and under the lock. Read earlier, they
    // could be overtaken by another upload finishing in the meantime.
    if (rv == 0) {
        VPLHttp2 request;
        VcsFileMetadataResponse metadata;
        rv = vcs_get_file_metadata(session, request, dataset, cloudPath, compId, 1, metadata);
        if (rv != 0) {
            LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s):%d", compId, cloudPath.c_str(), rv);
            return rv;
        }
        if (metadata.revisionList.size() != 1) {
            LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s): RevisionList size not 1, but is %zu. Multiple "
                      "revisions not expected",
                      compId, cloudPath.c_str(), metadata.revisionList.size());
            return CCD_ERROR_REST_INTERNAL;
        }
        exists = true;
        // Revision 7 in the storage makes this upload revision 8. Without the lock two uploads
        // could both read 7 and both post 8.
        uploadRevision = metadata.revisionList[0].revision + 1;
    } else if (rv != kVcsNoSuchPath) {
        LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", dataset.id, cloudPath.c_str(), rv);
        return rv;
    }
    VcsFileMetadataResponse committed;
    {
        VPLHttp2 request;
        // access.accessUrl ties the commit to the bytes sent above. For a new file exists is
        // false, which tells the storage that compId names no component.
        rv = vcs_post_file_metadata(session, request, dataset, cloudPath, parentCompId, exists, compId, uploadRevision,
                                    now, now, size, "", "", deviceId, true, access.accessUrl, 1, committed);
    }
    // Whatever the outcome, a read resolves this path afresh.
    CloudFileCompIdCache().Erase(dataset.id, cloudPath);
    if (rv != 0) {
        LOG_ERROR("vcs_post_file_metadata(%s, parent:%" PRIu64 ", compId:%d-%" PRIu64 ", revision:%" PRIu64
                  ", size:%" PRIu64 "):%d",
                  cloudPath.c_str(), parentCompId, (int)exists, compId, uploadRevision, size, rv);
        return rv;
    }
    LOG_INFO("File Upload(%s, %" PRIu64 ") successful", committed.name.c_str(), committed.compId);
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

// Fills the storage's buffer from the client's request body. A result equal to capacity means that
// more may follow, a smaller one is what was left at the end of the body, and a negative one is a
// failure.
int Handler_iot::cloudFilePut_VPLHttp2_SendCb(VPLHttp2*, void* ctx, char* buf, uint32_t capacity)
{
    Handler_iot* self = static_cast<Handler_iot*>(ctx);
    if (capacity == 0) {
        return 0;
    }
    uint32_t filled = 0;
    // A short Read is not the end of the body, so reading goes on until the buffer is full: with a
    // capacity of 4096, a read of 3000 is followed by a request for 1096.
    while (filled < capacity) {
        ssize_t n = self->hs->Read(buf + filled, capacity - filled);
        if (n < 0) {
            LOG_ERROR("Read(%lu, %u/%lu):%zd", (unsigned long)capacity, filled, (unsigned long)capacity, n);
            return (int)n;
        }
        // Read gives 0 both at the proper end of the body and when the client is gone;
        // ReqBodyCutShort tells the two apart.
        if (n == 0) {
            if (self->hs->ReqBodyCutShort()) {
                // The client went away before its whole body: nothing of it
                // may be committed.
                LOG_ERROR("Request body cut short after %u bytes", filled);
                return -1;
            }
            LOG_INFO("hs->Read Completed: Total %u bytes", filled);
            return (int)filled;
        }
        filled += (uint32_t)n;
    }
    return (int)capacity;
}

// ---- deleting --------------------------------------------------------------------

int Handler_iot::handle_cloud_files_delete(std::string& detail)
{
    std::string parent, name, cloudPath;
    int rv = cloudGeneralPath(parent, name, cloudPath, detail);
    if (rv != 0) {
        return rv;
    }
    std::map<std::string, std::string> query;
    VPLHttp_SplitQueryString(uri, query);
    uint64_t compId = 0;
    auto givenCompId = query.find("compId");
    if (givenCompId != query.end()) {
        // Both query values are checked before the session is opened, so a malformed one is
        // refused without a storage call.
        if (!CloudAllDigits(givenCompId->second)) {
            detail = "strCompId invalid(" + givenCompId->second + ")";
            return CCD_ERROR_REST_INVALID_PARAMETERS;
        }
        compId = CloudLeadingU64(givenCompId->second);
    }
    uint64_t revision = 0;
    auto givenRevision = query.find("revision");
    if (givenRevision != query.end()) {
        if (!CloudAllDigits(givenRevision->second)) {
            detail = "revision invalid(" + givenRevision->second + ")";
            return CCD_ERROR_REST_INVALID_PARAMETERS;
        }
        revision = CloudLeadingU64(givenRevision->second);
    }
    VcsSession session;
    rv = CloudSession(session, detail);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{CloudLeadingU64(uriSegments[3]), kCloudFileCategory};
    // Asks whether the parameter was given, not whether the id is 0, so compId=0 from the client
    // is passed on as it is.
    if (givenCompId == query.end()) {
        VPLHttp2 request;
        rv = vcs_get_comp_id(session, request, dataset, cloudPath, 1, compId);
        if (rv != 0) {
            LOG_ERROR("vcs_get_comp_id(%" PRIu64 ", %s):%d", dataset.id, cloudPath.c_str(), rv);
            return rv;
        }
    }
    {
        VPLHttp2 request;
        // The flag before revision tells the storage whether the client named one. Without it, a
        // missing revision and revision=0 would look the same.
        rv = vcs_delete_file(session, request, dataset, cloudPath, compId, givenRevision != query.end(), revision, 1);
    }
    // Erased before the result is examined: after a failed call it may be unclear whether the file
    // is gone, and the next read then looks the path up again.
    CloudFileCompIdCache().Erase(dataset.id, cloudPath);
    if (rv != 0) {
        LOG_ERROR("vcs_delete_file(%" PRIu64 ",%" PRIu64 ",%s):%d", compId, revision, cloudPath.c_str(), rv);
        return rv;
    }
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 200);
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
