// Object uploads to the storage data path: the access info from the storage
// proxy, one PUT of the local file to the access URL, then the record of the
// new revision with the storage service.
#include "ccd_error.h"
#include "config.h"
#include "docpondra_ticket.h"
#include "file_utils_safe.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "vcs_s3.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vplhttp2.h"

namespace {

// Any positive value drops the job; callers treat them all alike.
constexpr int kDropJob = 1;

bool refusedForGood(int rv)
{
    return rv == CCD_ERROR_HTTP_REQUEST || rv == CCD_ERROR_USER_ID_ZERO;
}

// The PUT of localPath to the access URL with the access headers, on http.
// The request's code when it failed, else the status translation.
int putObject(VPLHttp2& http, const std::string& accessUrl, const std::vector<std::string>& names,
              const std::vector<std::string>& values, const std::string& localPath, VPLHttp2_ProgressCb progress,
              void* ctx, bool logFailure)
{
    if (ccdConfig.debugVqrHttp) {
        http.SetDebug(true);
    }
    for (size_t i = 0; i < names.size() && i < values.size(); i++) {
        http.AddRequestHeader(names[i], values[i]);
    }
    int rv = http.SetUri(accessUrl);
    if (rv != 0) {
        return rv;
    }
    http.SetTimeout(VCS_PROXY_TIMEOUT_US);
    http.useOnce();
    std::string response;
    rv = http.Put(localPath, progress, ctx, response);
    if (rv < 0) {
        if (logFailure) {
            LOG_ERROR("VPLHttp_Request failed (%d)", rv);
        }
        return rv;
    }
    int status = http.GetStatusCode();
    rv = translateHttpStatusCode(status);
    if (rv != 0) {
        LOG_ERROR("HTTP error: %d", status);
    }
    return rv;
}

} // namespace

void s3_put_progress_callback(VPLHttp2* http, void* ctx, int64_t total, uint64_t sofar)
{
    DocPondraTicket* ticket = static_cast<DocPondraTicket*>(ctx);
    ticket->inProgress = true;
    ticket->xferTotal1 = (uint64_t)total;
    ticket->xferDone1 = sofar;
    LOG_DEBUG("S3 PUT Progress CB: http(%p), ctx(%p), total(%llu), sofar(%llu)", (void*)http, ctx,
              (unsigned long long)total, (unsigned long long)sofar);
}

int S3_putFileSyncUp(const std::string& serviceWord, const std::string& path, uint64_t time, uint64_t userId,
                     uint64_t datasetId, int hasBaseRevision, uint64_t baseRevision, uint64_t compId,
                     const std::string& contentType, const std::string& localPath, VPLHttp2* http, std::string& answer)
{
    std::string accessUrl;
    std::vector<std::string> names, values;
    int rv = VCSgetAccessInfoForFile(userId, datasetId, "", "", "PUT", "", contentType, accessUrl, names, values, "");
    if (rv != 0) {
        LOG_ERROR("VCSgetAccessInfo Failed, %d", rv);
        if (refusedForGood(rv)) {
            LOG_ERROR("VCSgetAccessInfo dropping job(%s):%d", path.c_str(), rv);
            return kDropJob;
        }
        return rv;
    }
    VPLFS_stat__t st;
    rv = VPLFS_Stat(localPath.c_str(), &st);
    if (rv != 0) {
        LOG_ERROR("Failed to stat(%s):%d, dropping job", localPath.c_str(), rv);
        return kDropJob;
    }
    VPLHttp2 own;
    VPLHttp2& request = http ? *http : own;
    LOG_DEBUG("starting PUT");
    rv = putObject(request, accessUrl, names, values, localPath, nullptr, nullptr, true);
    LOG_DEBUG("returned from PUT: rc %d", rv);
    if (rv < 0) {
        if (rv != CCD_ERROR_TRANSIENT && rv != CCD_ERROR_HTTP_REQUEST && rv != CCD_ERROR_USER_ID_ZERO) {
            return rv;
        }
        LOG_ERROR("Put file error(%s):%d, %d", path.c_str(), rv, request.GetStatusCode());
        return rv;
    }
    // A picture rewritten while it was read went up torn (old bytes, then
    // new) or old: its record is not posted, and the job is tried again
    // with the file as it is then. A file removed meanwhile was read whole
    // through the descriptor the PUT held.
    VPLFS_stat__t after;
    rv = VPLFS_Stat(localPath.c_str(), &after);
    if (rv == 0 && (after.size != st.size || after.mtime_ns != st.mtime_ns || after.ctime_ns != st.ctime_ns)) {
        LOG_WARN("File changed during its upload(%s), trying again", path.c_str());
        return VPL_ERR_AGAIN;
    }
    rv = VCSpostUpload(serviceWord, path, time, userId, datasetId, hasBaseRevision, baseRevision, compId, answer,
                       accessUrl, (int64_t)st.size);
    if (rv != 0) {
        LOG_ERROR("VCSpostUpload failed(%s):%d", path.c_str(), rv);
        if (refusedForGood(rv)) {
            LOG_ERROR("VCSpostUpload dropping job(%s):%d", path.c_str(), rv);
            return kDropJob;
        }
        return rv;
    }
    return 0;
}

int S3_putFile(DocPondraTicket* ticket)
{
    uint64_t datasetId = 0;
    int rv = VCS_getDatasetID(ticket->uid, VCS_PROXY_CLOUD_DOC_DATASET, datasetId);
    if (rv != 0) {
        LOG_ERROR("Failed to find \"Cloud Doc\" dataset: %d", rv);
        return rv;
    }
    std::string accessUrl;
    std::vector<std::string> names, values;
    rv = VCSgetAccessInfoForFile(ticket->uid, datasetId, "", "", "PUT", "", ticket->conttype, accessUrl, names, values,
                                 "");
    if (rv != 0) {
        LOG_ERROR("VCSgetAccessInfo Failed, %d", rv);
        if (refusedForGood(rv)) {
            LOG_ERROR("VCSgetAccessInfo dropping job(%s):%d", ticket->docname.c_str(), rv);
            return kDropJob;
        }
        return rv;
    }
    VPLFS_stat__t st;
    rv = VPLFS_Stat(ticket->fpath.c_str(), &st);
    if (rv != 0) {
        LOG_ERROR("Failed to stat(%s):%d, dropping job", ticket->fpath.c_str(), rv);
        return kDropJob;
    }
    VPLHttp2 http;
    {
        std::lock_guard<std::mutex> lock(ticket->mutex);
        ticket->connection = &http;
    }
    rv = putObject(http, accessUrl, names, values, ticket->fpath, s3_put_progress_callback, ticket, false);
    {
        std::lock_guard<std::mutex> lock(ticket->mutex);
        ticket->connection = nullptr;
    }
    if (rv < 0 && rv != CCD_ERROR_TRANSIENT && rv != CCD_ERROR_HTTP_REQUEST && rv != CCD_ERROR_USER_ID_ZERO) {
        LOG_ERROR("VPLHttp_Request failed!, %d", rv);
        return rv;
    }
    if (rv != 0) {
        return rv;
    }
    std::string answer;
    rv = VCSpostUploadForTicket(*ticket, answer, accessUrl, (int64_t)st.size);
    if (refusedForGood(rv)) {
        LOG_ERROR("VCSpostUpload dropping job(%s):%d", ticket->docname.c_str(), rv);
        return kDropJob;
    }
    if (rv != 0) {
        LOG_ERROR("VCSpostUpload failed!, %d", rv);
        return rv;
    }
    VcsCloudDoc_ReadRevisions(answer, true, ticket->compid, ticket->baserev, ticket->mtime);
    if (!ticket->tpath.empty()) {
        rv = VCSuploadPreview(*ticket, answer);
        if (refusedForGood(rv)) {
            LOG_ERROR("VCSuploadPreview dropping job(%s):%d", ticket->docname.c_str(), rv);
            return kDropJob;
        }
        if (rv != 0) {
            LOG_ERROR("VCSuploadPreview failed!, %d", rv);
            return rv;
        }
    }
    return 0;
}
