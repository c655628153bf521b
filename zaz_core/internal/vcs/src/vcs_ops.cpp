#include "vcs_ops.h"

#include <stdarg.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "file_utils.h"
#include "file_utils_safe.h"
#include "vcs_common.h"
#include "vcs_log.h"
#include "vpl_http_util.h"

namespace {

std::string format(const char* fmt, ...) VPL_PRINTF_LIKE(1, 2);
std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    int n = vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if ((size_t)n < sizeof(small))
        return std::string(small, (size_t)n);
    std::string out((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize((size_t)n);
    return out;
}

typedef unsigned long long ull;

// Request bodies come from the JSON library: members in the order written,
// every control byte escaped, so no name or hash can break the document.
// Names and paths are checked for UTF-8 before they get here; in other text
// (hashes, URLs the service gave) a bad byte is replaced rather than failing
// the request.
std::string jsonText(const nlohmann::ordered_json& body)
{
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

VcsCall plainCall(const char* op, const char* method, std::string url, std::string context, int debug)
{
    return VcsCall{op, method, std::move(url), std::string(), false, std::move(context), debug, nullptr};
}

// A call whose 2xx answer is read into out by the given parser.
template <class R>
VcsCall makeCall(const char* op, const char* method, std::string url, std::string context, int debug,
                 int (*parse)(const std::string&, R&), R* out)
{
    VcsCall call = plainCall(op, method, std::move(url), std::move(context), debug);
    call.parse = [parse, out](const std::string& body) { return parse(body, *out); };
    return call;
}

// Runs a call with an answer record; the record is empty after any failure.
template <class R>
int runFor(const VcsSession& session, VPLHttp2& request, const VcsCall& call, R& result)
{
    std::string response;
    int rv = vcs_run_request(session, request, call, response);
    if (rv != 0)
        result = R();
    return rv;
}

} // namespace

int vcs_read_folder_helper(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                           const std::string& path, uint64_t compId, uint64_t index, uint64_t max, int sortFlag,
                           const std::string& sortBy, int debug, std::string& response)
{
    VcsQuery query = {{"compId", vcs_u64(compId)}, {"index", vcs_u64(index)}, {"max", vcs_u64(max)}};
    if (sortFlag == 1)
        query.push_back({"sortBy", VPLHttp_EncodeUri(sortBy, nullptr)});
    VcsCall call =
        plainCall("vcs_read_folder_helper", "GET", vcs_make_url(session, dataset, "dir", &path, query),
                  format("dset:%llu,path:%s,compId:%llu", (ull)dataset.id, path.c_str(), (ull)compId), debug);
    return vcs_run_request(session, request, call, response);
}

int vcs_read_folder_paged(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                          const std::string& path, uint64_t compId, uint64_t index, uint64_t max, int debug,
                          VcsGetDirResponse& result)
{
    result.clear();
    std::string body;
    int rv = vcs_read_folder_helper(session, request, dataset, path, compId, index, max, 0, std::string(), debug, body);
    if (rv != 0) {
        LOG_ERROR("vcs_read_folder_helper:%d, %s,dset:%llu", rv, path.c_str(), (ull)dataset.id);
        return rv;
    }
    return VcsParse_GetDir(body, result);
}

int vcs_make_dir(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                 uint64_t parentCompId, uint64_t lastChanged, uint64_t createDate, uint64_t updateDevice, int debug,
                 VcsMakeDirResponse& result)
{
    result.clear();
    VcsCall call = makeCall<VcsMakeDirResponse>(
        "vcs_make_dir", "POST", vcs_make_url(session, dataset, "dir", &path, {{"parentCompId", vcs_u64(parentCompId)}}),
        format("dset:%llu,dirPath:%s,parentCompId:%llu", (ull)dataset.id, path.c_str(), (ull)parentCompId), debug,
        VcsParse_MakeDir, &result);
    nlohmann::ordered_json body;
    body["lastChanged"] = lastChanged;
    body["createDate"] = createDate;
    body["updateDevice"] = updateDevice;
    call.body = jsonText(body);
    call.jsonBody = true;
    return runFor(session, request, call, result);
}

int vcs_delete_dir(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                   uint64_t compId, int isRecursive, int hasDatasetVersion, uint64_t dirDatasetVersion, int debug)
{
    VcsQuery query = {{"compId", vcs_u64(compId)}};
    if (isRecursive == 1)
        query.push_back({"isRecursive", "true"});
    if (hasDatasetVersion == 1)
        query.push_back({"dirDatasetVersion", vcs_u64(dirDatasetVersion)});
    VcsCall call =
        plainCall("vcs_delete_dir", "DELETE", vcs_make_url(session, dataset, "dir", &path, query),
                  format("dset:%llu,dirPath:%s,compId:%llu", (ull)dataset.id, path.c_str(), (ull)compId), debug);
    std::string response;
    return vcs_run_request(session, request, call, response);
}

int vcs_delete_file(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                    uint64_t compId, int hasRevision, uint64_t revision, int debug)
{
    VcsQuery query = {{"compId", vcs_u64(compId)}};
    if (hasRevision == 1)
        query.push_back({"revision", vcs_u64(revision)});
    VcsCall call =
        plainCall("vcs_delete_file", "DELETE", vcs_make_url(session, dataset, "file", &path, query),
                  format("dset:%llu,path:%s,compId:%llu", (ull)dataset.id, path.c_str(), (ull)compId), debug);
    std::string response;
    return vcs_run_request(session, request, call, response);
}

int vcs_access_info_for_file_put(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, int debug,
                                 VcsAccessInfo& accessInfo)
{
    accessInfo.clear();
    VcsCall call =
        makeCall<VcsAccessInfo>("vcs_access_info_for_file_put", "GET",
                                vcs_make_url(session, dataset, "accessinfo", nullptr, {{"method", "PUT"}}),
                                format("dset:%llu", (ull)dataset.id), debug, VcsParse_AccessInfo, &accessInfo);
    return runFor(session, request, call, accessInfo);
}

int vcs_access_info_for_file_get(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                                 const std::string& path, uint64_t compId, uint64_t revision, int debug,
                                 VcsAccessInfo& accessInfo)
{
    accessInfo.clear();
    VcsCall call = makeCall<VcsAccessInfo>(
        "vcs_access_info_for_file_get", "GET",
        vcs_make_url(session, dataset, "accessinfo", &path,
                     {{"method", "GET"}, {"compId", vcs_u64(compId)}, {"revision", vcs_u64(revision)}}),
        format("dset:%llu,path:%s,compId:%llu,revision:%llu", (ull)dataset.id, path.c_str(), (ull)compId,
               (ull)revision),
        debug, VcsParse_AccessInfo, &accessInfo);
    return runFor(session, request, call, accessInfo);
}

int vcs_get_comp_id(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, const std::string& path,
                    int debug, uint64_t& compId)
{
    compId = 0;
    VcsCall call =
        makeCall<uint64_t>("vcs_get_comp_id", "POST", vcs_make_url(session, dataset, "getcompid", &path, {}),
                           format("dset:%llu,path:%s", (ull)dataset.id, path.c_str()), debug, VcsParse_CompId, &compId);
    return runFor(session, request, call, compId);
}

int vcs_get_dataset_info(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, int debug,
                         uint64_t& currentVersion)
{
    currentVersion = 0;
    VcsCall call = makeCall<uint64_t>(
        "vcs_get_dataset_info", "POST", vcs_make_url(session, dataset, "getdatasetinfo", nullptr, {}),
        format("dset:%llu", (ull)dataset.id), debug, VcsParse_DatasetInfo, &currentVersion);
    return runFor(session, request, call, currentVersion);
}

int vcs_post_file_metadata(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                           const std::string& path, uint64_t folderCompId, bool hasCompId, uint64_t compId,
                           uint64_t uploadRevision, uint64_t lastChanged, uint64_t createDate, uint64_t size,
                           const std::string& contentHash, const std::string& clientGeneratedHash,
                           uint64_t updateDevice, bool hasAccessUrl, const std::string& accessUrl, int debug,
                           VcsFileMetadataResponse& result)
{
    result.clear();
    // The service keeps whole seconds; a time before the first second would
    // be recorded as 1970 itself, so such a caller is refused here.
    if (lastChanged < 1000000 || createDate < 1000000) {
        LOG_ERROR("Times must be at least one second: lastChanged:%llu, createDate:%llu, path:%s", (ull)lastChanged,
                  (ull)createDate, path.c_str());
        return CCD_ERROR_PARAMETER;
    }
    VcsQuery query = {{"folderCompId", vcs_u64(folderCompId)}};
    if (hasCompId)
        query.push_back({"compId", vcs_u64(compId)});
    query.push_back({"uploadRevision", vcs_u64(uploadRevision)});
    VcsCall call = makeCall<VcsFileMetadataResponse>(
        "vcs_post_file_metadata", "POST", vcs_make_url(session, dataset, "filemetadata", &path, query),
        format("dset:%llu,path:%s,compId:%llu,uploadRevision:%llu", (ull)dataset.id, path.c_str(), (ull)compId,
               (ull)uploadRevision),
        debug, VcsParse_FileMetadata, &result);
    nlohmann::ordered_json body;
    body["lastChanged"] = lastChanged / 1000000;
    body["createDate"] = createDate / 1000000;
    body["lastChangedNanoSecs"] = lastChanged;
    body["createDateNanoSecs"] = createDate;
    body["size"] = size;
    body["contentHash"] = contentHash;
    body["clientGeneratedHash"] = clientGeneratedHash;
    body["updateDevice"] = updateDevice;
    if (hasAccessUrl)
        body["accessUrl"] = accessUrl;
    call.body = jsonText(body);
    call.jsonBody = true;
    return runFor(session, request, call, result);
}

int vcs_get_file_metadata_http_response(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                                        const std::string& path, uint64_t compId, int debug, std::string& response)
{
    VcsCall call = plainCall("vcs_get_file_metadata_http_response", "GET",
                             vcs_make_url(session, dataset, "filemetadata", &path, {{"compId", vcs_u64(compId)}}),
                             format("dset:%llu,path:%s", (ull)dataset.id, path.c_str()), debug);
    return vcs_run_request(session, request, call, response);
}

int vcs_get_file_metadata(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                          const std::string& path, uint64_t compId, int debug, VcsFileMetadataResponse& result)
{
    result.clear();
    std::string body;
    int rv = vcs_get_file_metadata_http_response(session, request, dataset, path, compId, debug, body);
    if (rv != 0) {
        LOG_ERROR("vcs_get_file_metadata:%d, %s,dset:%llu", rv, path.c_str(), (ull)dataset.id);
        return rv;
    }
    return VcsParse_FileMetadata(body, result);
}

int vcs_batch_post_file_metadata(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset, int debug,
                                 const std::vector<VcsBatchEntry>& entries, VcsBatchPostFileMetadataResponse& result)
{
    result.clear();
    // A folder id of 0 names no folder, and a time under one second would be
    // recorded as 1970 itself: the caller is refused before anything is sent.
    for (size_t i = 0; i < entries.size(); i++) {
        const VcsBatchEntry& e = entries[i];
        if (e.folderCompId == 0 || e.lastChanged < 1000000 || e.createDate < 1000000) {
            LOG_ERROR("Entry %zu refused: folderCompId:%llu, lastChanged:%llu, createDate:%llu, name:%s", i,
                      (ull)e.folderCompId, (ull)e.lastChanged, (ull)e.createDate, e.name.c_str());
            return CCD_ERROR_PARAMETER;
        }
        // JSON carries only UTF-8: another byte would reach the cloud as
        // U+FFFD, the file named differently there than on disk.
        if (!Util_IsValidUtf8(e.name) || !Util_IsValidUtf8(e.folderPath)) {
            LOG_ERROR("Entry %zu refused: name or folder path not UTF-8", i);
            return CCD_ERROR_PARAMETER;
        }
    }
    nlohmann::ordered_json folders = nlohmann::ordered_json::array();
    for (const VcsBatchEntry& e : entries) {
        // A run of adjacent entries with one folder id is one folder object.
        if (folders.empty() || folders.back()["folderCompId"].get<uint64_t>() != e.folderCompId) {
            nlohmann::ordered_json folder;
            folder["folderCompId"] = e.folderCompId;
            folder["folderPath"] = Util_TrimSlashes(e.folderPath);
            folder["files"] = nlohmann::ordered_json::array();
            folders.push_back(std::move(folder));
        }
        nlohmann::ordered_json file;
        file["name"] = e.name;
        file["size"] = e.size;
        file["updateDevice"] = e.updateDevice;
        if (e.hasAccessUrl)
            file["accessUrl"] = e.accessUrl;
        file["lastChanged"] = e.lastChanged / 1000000;
        file["createDate"] = e.createDate / 1000000;
        file["lastChangedNanoSecs"] = e.lastChanged;
        file["createDateNanoSecs"] = e.createDate;
        if (e.hasContentHash)
            file["contentHash"] = e.contentHash;
        file["uploadRevision"] = e.uploadRevision;
        if (e.hasBaseRevision)
            file["baseRevision"] = e.baseRevision;
        if (e.hasCompId)
            file["compId"] = e.compId;
        folders.back()["files"].push_back(std::move(file));
    }
    nlohmann::ordered_json body;
    body["folders"] = std::move(folders);

    VcsCall call = makeCall<VcsBatchPostFileMetadataResponse>(
        "vcs_batch_post_file_metadata", "POST", vcs_make_url(session, dataset, "batchfilemetadata", nullptr, {}) + "/",
        format("dset:%llu", (ull)dataset.id), debug, VcsParse_BatchPostFileMetadata, &result);
    call.body = jsonText(body);
    call.jsonBody = true;
    return runFor(session, request, call, result);
}

namespace {

int postRevisionUrl(const char* op, const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                    const std::string& path, uint64_t compId, uint64_t revision, std::string body, bool logBody,
                    std::string context, int debug)
{
    VcsCall call = plainCall(
        op, "POST",
        vcs_make_url(session, dataset, "url", &path, {{"compId", vcs_u64(compId)}, {"revision", vcs_u64(revision)}}),
        std::move(context), debug);
    call.body = std::move(body);
    call.jsonBody = logBody;
    std::string response;
    return vcs_run_request(session, request, call, response);
}

} // namespace

int vcs_post_archive_url(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                         const std::string& path, uint64_t compId, uint64_t revision, int debug)
{
    return postRevisionUrl("vcs_post_archive_url", session, request, dataset, path, compId, revision, "{}", true,
                           format("dset:%llu,path:%s,compId:%llu,revision:%llu", (ull)dataset.id, path.c_str(),
                                  (ull)compId, (ull)revision),
                           debug);
}

int vcs_post_vqr_access_url_virtual(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                                    const std::string& path, uint64_t compId, uint64_t revision,
                                    const std::string& accessUrl, int debug)
{
    nlohmann::ordered_json body;
    body["accessUrl"] = accessUrl;
    // The access URL carries the upload's authorisation: its body stays out
    // of the log.
    return postRevisionUrl("vcs_post_vqr_access_url_virtual", session, request, dataset, path, compId, revision,
                           jsonText(body), false, format("dset:%llu,path:%s", (ull)dataset.id, path.c_str()), debug);
}

int vcs_get_dataset_changes(const VcsSession& session, VPLHttp2& request, const VcsDataset& dataset,
                            uint64_t changeSince, uint64_t max, bool includeDeleted, int debug,
                            VcsGetDatasetChangesResponse& result)
{
    result.clear();
    VcsQuery query = {{"changeSince", vcs_u64(changeSince)}, {"max", vcs_u64(max)}};
    if (includeDeleted)
        query.push_back({"includeDeleted", "true"});
    VcsCall call = makeCall<VcsGetDatasetChangesResponse>(
        "vcs_get_dataset_changes", "GET", vcs_make_url(session, dataset, "datasetchanges", nullptr, query),
        format("dset:%llu,changeSince:%llu,max:%llu,includeDeleted:%d", (ull)dataset.id, (ull)changeSince, (ull)max,
               includeDeleted ? 1 : 0),
        debug, VcsParse_DatasetChanges, &result);
    return runFor(session, request, call, result);
}
