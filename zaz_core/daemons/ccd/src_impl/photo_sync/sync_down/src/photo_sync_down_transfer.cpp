// The single job steps of the download engine: a file revision or a preview
// into the job's temporary file, then the copy-back to the job's local place.
#include <atomic>

#include "VcsTransaction.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "http_request.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_features.h"
#include "vcs_proxy.h"
#include "vcs_s3.h"
#include "virtual_device.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"
#include "vplhttp2.h"

namespace {

using syncdown::kFeatureSharedByMe;
using syncdown::kFeatureSharedWithMe;
using syncdown::kFeatureThumbnail;

bool isSharedFeature(uint64_t feature)
{
    return feature == kFeatureSharedByMe || feature == kFeatureSharedWithMe;
}

std::string requestPath(const char* word, const SyncDownJob& job, uint64_t revision)
{
    return std::string("/vcs/") + word + "/" + std::to_string(job.did) + "/" + VPLHttp_EncodeUri(job.cpath, "/") +
           "?compId=" + std::to_string(job.cid) + "&revision=" + std::to_string(revision);
}

int openTmpFile(const std::string& path, VPLFile_handle_t& file)
{
    file = VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_TRUNCATE,
                        0600);
    if (!VPLFile_IsValidHandle(file)) {
        int rv = (int)file;
        file = VPLFILE_INVALID_HANDLE;
        return rv < 0 ? rv : VPL_ERR_FAIL;
    }
    return 0;
}

void closeFile(VcsTransaction& transaction)
{
    if (VPLFile_IsValidHandle(transaction.file)) {
        VPLFile_Close(transaction.file);
        transaction.file = VPLFILE_INVALID_HANDLE;
    }
}

// A transfer's answer that says the file is gone for good.
int goneIfNotFound(int rv, VPLHttp2* http)
{
    if (rv != 0 && http != nullptr && http->GetStatusCode() == 404) {
        return kSyncDownFileGone;
    }
    return rv;
}

} // namespace

void SyncDown::getTmpFilePath(const std::string& relative, const std::string& directory, std::string& out)
{
    size_t at = relative.rfind("tmp/");
    out = directory + (at == std::string::npos ? relative : relative.substr(at));
}

int SyncDown::getJobDownloadReady(uint64_t cutoff, SyncDownJob& job)
{
    int rv = jobs_->GetNextDownloadJob(cutoff, job);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("No more job ready for download");
    } else if (rv != 0) {
        LOG_ERROR("Failed to get job ready for download: %d", rv);
    }
    return rv;
}

int SyncDown::getJobCopybackReady(uint64_t cutoff, SyncDownJob& job)
{
    int rv = jobs_->GetNextCopybackJob(cutoff, job);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_DEBUG("No more job ready for copyback");
    } else if (rv != 0) {
        LOG_ERROR("Failed to get job ready for copyback: %d", rv);
    }
    return rv;
}

int SyncDown::runRegistered(uint64_t key, VPLHttp2* http, const std::function<int()>& transfer)
{
    {
        // A stop that came before this transfer began cancels it here.
        VPLMutex_Lock(&mutex_);
        if (stopRequested_) {
            VPLMutex_Unlock(&mutex_);
            return VPL_ERR_CANCELED;
        }
        inFlightTransfers_[key] = http;
        VPLMutex_Unlock(&mutex_);
    }
    int rv = transfer();
    VPLMutex_Lock(&mutex_);
    inFlightTransfers_.erase(key);
    VPLMutex_Unlock(&mutex_);
    return rv;
}

int SyncDown::downloadRevision(SyncDownJob& job, uint64_t revision, HttpStream* stream)
{
    VcsTransaction transaction(1);
    transaction.uid = UserId();
    transaction.deviceid = VirtualDevice_GetDeviceId();
    transaction.request->set_uri(requestPath("file", job, revision));
    transaction.stream = stream;

    std::string path;
    getTmpFilePath(job.dl_path, syncDownDir_, path);
    int rv = Util_CreatePathEx(path.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", path.c_str());
        if (stream == nullptr) {
            return rv;
        }
        LOG_INFO("Send server response to httpstream only.");
    } else {
        rv = openTmpFile(path, transaction.file);
        if (rv != 0) {
            LOG_ERROR("Failed to open %s for write: %d", path.c_str(), rv);
            if (stream == nullptr) {
                return rv;
            }
            LOG_INFO("Send server response to httpstream only.");
        }
    }
    const bool fileOpen = VPLFile_IsValidHandle(transaction.file);
    transaction.http = new VPLHttp2();
    rv = runRegistered(job.id, transaction.http, [&] { return S3_getFile2HttpStreamAndFile(&transaction); });
    rv = goneIfNotFound(rv, transaction.http);
    // The file was closed by the transfer when a write to it failed.
    const bool fileWhole = VPLFile_IsValidHandle(transaction.file);
    if (rv == 0 && fileWhole && VPLFile_Sync(transaction.file) != 0) {
        LOG_ERROR("Failed to sync %s", path.c_str());
        rv = VPL_ERR_IO;
    }
    closeFile(transaction);
    if (rv == 0 && (!fileOpen || !fileWhole)) {
        rv = VPL_ERR_NOENT;
    }
    return rv;
}

int SyncDown::downloadPreview(SyncDownJob& job, uint64_t revision, uint64_t feature)
{
    VcsTransaction transaction(1);
    transaction.uid = UserId();
    transaction.deviceid = VirtualDevice_GetDeviceId();
    std::string uri;
    if (feature == kFeatureThumbnail) {
        if (job.cpath.find('/') == std::string::npos) {
            LOG_ERROR("job.cpath is not thumbnail! %s", job.cpath.c_str());
            return -1;
        }
        VistrelItemRow row;
        int rv = jobs_->FindVistrelItem(job.cpath, row);
        if (rv == CCD_ERROR_NOT_FOUND) {
            LOG_ERROR("Can not find %s in DB", job.cpath.c_str());
            return -1;
        }
        if (row.previewurl.empty()) {
            LOG_ERROR("previewurl is empty");
            return -1;
        }
        // The stored URL goes after the storage server's address with the
        // user's session: it must stay a path on that server.
        if (!VcsProxy_StoredUrlIsSafe(row.previewurl)) {
            LOG_ERROR("Refused preview URL of %s", job.cpath.c_str());
            return CCD_ERROR_PARAMETER;
        }
        uri = row.previewurl;
    } else {
        // The storage proxy takes a preview request as "/preview/..." and
        // sends it to the server's "/vcs/preview/..." route.
        uri = requestPath("preview", job, revision).substr(std::string("/vcs").size());
    }
    transaction.request->set_uri(uri);

    std::string path;
    getTmpFilePath(job.dl_path, syncDownDir_, path);
    int rv = Util_CreatePathEx(path.c_str(), 0, 1);
    if (rv != 0) {
        LOG_ERROR("Failed to create directory for %s", path.c_str());
        return rv;
    }
    LOG_DEBUG("download Path: %s", path.c_str());
    rv = openTmpFile(path, transaction.file);
    if (rv != 0) {
        LOG_ERROR("Failed to open %s for write: %d", path.c_str(), rv);
        return rv;
    }
    transaction.http = new VPLHttp2();
    rv = runRegistered(job.id, transaction.http,
                       [&] { return VCSgetPreview(transaction, job.did, feature == kFeatureThumbnail ? 1 : 0); });
    rv = goneIfNotFound(rv, transaction.http);
    if (rv == 0 && VPLFile_Sync(transaction.file) != 0) {
        LOG_ERROR("Failed to sync %s", path.c_str());
        rv = VPL_ERR_IO;
    }
    closeFile(transaction);
    return rv;
}

void SyncDown::dropJob(const SyncDownJob& job, int reason)
{
    LOG_ERROR("SDjobid drop(%llu,%s) err: %d", (unsigned long long)job.id, job.cpath.c_str(), reason);
    int rv = jobs_->RemoveJob(job.id);
    if (rv != 0) {
        LOG_ERROR("Failed to remove job %llu: %d", (unsigned long long)job.id, rv);
    }
}

int SyncDown::tryDownload(SyncDownJob& job)
{
    LOG_DEBUG("id %llu cpath %s", (unsigned long long)job.id, job.cpath.c_str());
    if (job.dl_path.empty()) {
        job.dl_path = "tmp/sd_" + std::to_string(job.id);
        int rv = jobs_->SetJobDownloadPath(job.id, job.dl_path);
        if (rv != 0) {
            LOG_ERROR("Failed to set download path: %d", rv);
            return rv;
        }
    }
    int rv = jobs_->TimestampJobTryDownload(job.id);
    if (rv != 0) {
        LOG_ERROR("Failed to set download try timestamp: compname=%s", job.cpath.c_str());
        return rv;
    }
    if (job.feature == kFeatureThumbnail || isSharedFeature(job.feature)) {
        rv = downloadPreview(job, job.dl_rev, job.feature);
    } else {
        rv = downloadRevision(job, job.dl_rev, nullptr);
    }
    if (rv == 0) {
        LOG_INFO("SDjobid downloaded(%llu,%s)", (unsigned long long)job.id, job.cpath.c_str());
        int done = jobs_->TimestampJobDoneDownload(job.id);
        if (done != 0) {
            LOG_ERROR("Failed to set download done timestamp: compname=%s", job.cpath.c_str());
            return done;
        }
        done = jobs_->SetJobDownloadedRevision(job.id, job.dl_rev);
        if (done != 0) {
            LOG_ERROR("Failed to set downloaded revision of (%llu,%s): %d", (unsigned long long)job.did,
                      job.cpath.c_str(), done);
            return done;
        }
        return 0;
    }
    // Gone for good, or a request that can never be made: no retry.
    if (rv > 0 || rv == kSyncDownFileGone || rv == CCD_ERROR_PARAMETER) {
        dropJob(job, rv);
        return rv;
    }
    if (checkIfValidDatasetAndComponent(job) == 1) {
        LOG_WARN("SDjobid retry(%llu,%s) err: %d", (unsigned long long)job.id, job.cpath.c_str(), rv);
        jobs_->ReportJobDownloadFailed(job.id);
        return rv;
    }
    dropJob(job, rv);
    return rv;
}

// A failed download is retried unless the cloud says the file is gone: its
// dataset is no longer the user's, or its backup-stream row or shared entry
// was removed. A question that cannot be answered now keeps the job.
int SyncDown::checkIfValidDatasetAndComponent(const SyncDownJob& job)
{
    bool isVistrel = false, isSbm = false, isSwm = false;
    int rv = getDatasetInfo(job.did, isVistrel, isSbm, isSwm);
    if (rv == CCD_ERROR_NOT_FOUND) {
        return 0;
    }
    if (rv != 0) {
        LOG_WARN("getDatasetInfo(%llu):%d, Continuing", (unsigned long long)job.did, rv);
        return 1;
    }
    if (isVistrel) {
        // One row per name: the row of the job's name must still carry the
        // job's component.
        VistrelItemRow row;
        rv = jobs_->FindVistrelItem(job.cpath, row);
        if (rv != 0 && rv != CCD_ERROR_NOT_FOUND) {
            LOG_WARN("FAILED to query Vistrel DB!");
            return 1;
        }
        if (rv == CCD_ERROR_NOT_FOUND || row.compId != job.cid) {
            LOG_WARN("Comp Id %llu with name=%s is not found in Vistrel DB.", (unsigned long long)job.cid,
                     job.cpath.c_str());
            return 0;
        }
        return 1;
    }
    if (!isSbm && !isSwm) {
        LOG_WARN("Dataset Id %llu is not used in SyncDown module.", (unsigned long long)job.did);
        return 0;
    }
    uint64_t revision = 0, size = 0, datasetId = 0;
    std::string name, relThumbPath;
    bool thumbDownloaded = false;
    rv = jobs_->sharedFilesEntryGetByCompId(job.cid, job.feature, revision, size, datasetId, name, thumbDownloaded,
                                            relThumbPath);
    if (rv == CCD_ERROR_NO_SHARED_FILE) {
        LOG_WARN("Comp Id %llu is not found in SBM/SWM DB.", (unsigned long long)job.cid);
        return 0;
    }
    if (rv != 0) {
        LOG_WARN("FAILED to query SBM/SWM DB!");
        return 1;
    }
    if (name.empty()) {
        LOG_WARN("Comp %llu has no name in SBM/SWM DB.", (unsigned long long)job.cid);
        return 0;
    }
    return 1;
}

bool SyncDown::localPathAllowed(const SyncDownJob& job)
{
    const uint64_t user = UserId();
    std::vector<std::string> folders;
    if (isSharedFeature(job.feature)) {
        char dir[1024];
        int len = job.feature == kFeatureSharedByMe ? CCDStorage_GetUserSharedByMeDir(user, sizeof(dir), dir)
                                                     : CCDStorage_GetUserSharedWithMeDir(user, sizeof(dir), dir);
        if (len > 0 && len < (int)sizeof(dir)) {
            folders.push_back(dir);
        }
    } else {
        CacheAutoLock lock;
        if (lock.LockForRead() < 0) {
            return false;
        }
        CachePlayer* player = cache_getUserByUserId(user);
        if (player == nullptr) {
            return false;
        }
        google::protobuf::RepeatedPtrField<ccd::CameraRollDownloadDirSpecInternal> dirs;
        if (job.feature == 50) {
            player->get_camera_download_full_res_dirs(&dirs);
        } else if (job.feature == 60) {
            player->get_camera_download_low_res_dirs(&dirs);
        } else if (job.feature == kFeatureThumbnail) {
            player->get_camera_download_thumb_dirs(&dirs);
        }
        for (const auto& d : dirs) {
            folders.push_back(d.dir());
        }
    }
    for (const std::string& folder : folders) {
        if (!folder.empty() && job.lpath != folder && Util_IsContainedPath(folder, job.lpath)) {
            return true;
        }
    }
    return false;
}

int SyncDown::tryCopyback(const SyncDownJob& job)
{
    LOG_DEBUG("id %llu cpath %s", (unsigned long long)job.id, job.cpath.c_str());
    // The local place is made from cloud names: it must stay inside the
    // folder the job's feature writes to.
    if (!localPathAllowed(job)) {
        LOG_ERROR("Local path of job %llu is outside its download folder", (unsigned long long)job.id);
        dropJob(job, CCD_ERROR_PARAMETER);
        return CCD_ERROR_PARAMETER;
    }
    std::string tmpPath;
    getTmpFilePath(job.dl_path, syncDownDir_, tmpPath);
    int result = jobs_->TimestampJobTryCopyback(job.id);
    if (result != 0) {
        LOG_ERROR("Failed to set copyback try timestamp: cpath=%s", job.cpath.c_str());
    }
    int rv = 0;
    if (result == 0 && isSharedFeature(job.feature)) {
        rv = Util_CreatePathEx(job.lpath.c_str(), 0, 1);
        if (rv != 0) {
            LOG_ERROR("Util_CreatePath(%s):%d", job.lpath.c_str(), rv);
        } else {
            rv = VPLFile_Rename(tmpPath.c_str(), job.lpath.c_str());
            if (rv != 0) {
                LOG_ERROR("VPLFile_Rename(%s->%s):%d", tmpPath.c_str(), job.lpath.c_str(), rv);
            }
        }
        if (rv == 0) {
            int mark = jobs_->sharedFilesUpdateThumbDownloaded(job.cid, job.feature, true);
            if (mark != 0) {
                LOG_ERROR("sharedFilesUpdateThumbDownloaded(%llu,%llu):%d.  Continuing.",
                          (unsigned long long)job.cid, (unsigned long long)job.feature, mark);
            }
        }
        result = rv;
    } else if (result == 0) {
        rv = Util_CreatePathEx(job.lpath.c_str(), 0, 1);
        if (rv != 0) {
            LOG_WARN("Failed to create ancestor dirs for %s: %d", job.lpath.c_str(), rv);
        } else {
            rv = VPLFile_Rename(tmpPath.c_str(), job.lpath.c_str());
            if (rv != 0) {
                LOG_WARN("Failed to move file from %s to %s: %d", tmpPath.c_str(), job.lpath.c_str(), rv);
                LOG_WARN("Try to copyFile");
                rv = copyFile(tmpPath, job.lpath);
                if (rv != 0) {
                    LOG_ERROR("Failed to copy file from %s to %s: %d", tmpPath.c_str(), job.lpath.c_str(), rv);
                }
            }
        }
        result = rv;
    }
    if (result == 0) {
        int done = jobs_->TimestampJobDoneCopyback(job.id);
        if (done != 0) {
            LOG_ERROR("Failed to set copyback done timestamp: compname=%s", job.cpath.c_str());
            result = done;
        } else {
            LOG_DEBUG("id %llu done", (unsigned long long)job.id);
        }
        LOG_DEBUG("id %llu drop", (unsigned long long)job.id);
        int removed = jobs_->RemoveJob(job.id);
        if (removed != 0) {
            LOG_ERROR("Failed to remove job %llu: %d", (unsigned long long)job.id, removed);
            if (result == 0) {
                result = removed;
            }
        }
        return result;
    }
    LOG_DEBUG("id %llu retry", (unsigned long long)job.id);
    int counted = jobs_->ReportJobCopybackFailed(job.id);
    if (counted != 0) {
        LOG_ERROR("Failed to inc copyback fail count %llu: %d", (unsigned long long)job.id, counted);
    }
    return result;
}

// ---- downloads on demand ------------------------------------------------------------

int SyncDown::DownloadOnDemand(SyncDownJob& job, HttpStream* stream)
{
    // Requests for one item may run at once: each has its own temporary
    // file, and the cache file appears whole by a rename.
    static std::atomic<uint64_t> s_request{0};
    const uint64_t request = ++s_request;
    LOG_INFO("Download photo name:%s compId: %llu type:%llu", job.cpath.c_str(), (unsigned long long)job.cid,
             (unsigned long long)job.feature);
    getTmpFilePath(job.dl_path, syncDownDir_, job.lpath);
    job.dl_path += "." + std::to_string(request) + ".tmp";
    std::string tmpPath;
    getTmpFilePath(job.dl_path, syncDownDir_, tmpPath);

    int rv = job.feature == kFeatureThumbnail ? downloadPreview(job, job.dl_rev, kFeatureThumbnail)
                                              : downloadRevision(job, job.dl_rev, stream);
    if (rv != 0) {
        if (rv == VPL_ERR_NOENT) {
            LOG_ERROR("Response to httpstream successfully, but writing to file failed. Try to delete cache file.");
        } else {
            LOG_ERROR("Download failed. Try to delete cache file.");
        }
        int del = VPLFile_Delete(tmpPath.c_str());
        if (del != 0) {
            VPLFS_stat__t st;
            if (VPLFS_Stat(tmpPath.c_str(), &st) != 0) {
                LOG_WARN("File %s does not exist. Count as success.", tmpPath.c_str());
            } else {
                LOG_ERROR("Deletion of %s failed:%d.", tmpPath.c_str(), del);
            }
        }
        job.lpath.clear();
        return rv;
    }
    rv = VPLFile_Rename(tmpPath.c_str(), job.lpath.c_str());
    if (rv != 0) {
        LOG_ERROR("Failed to rename \"%s\" to \"%s\": %d", tmpPath.c_str(), job.lpath.c_str(), rv);
        job.lpath.clear();
        VPLFile_Delete(tmpPath.c_str());
    }
    LOG_DEBUG("Download Path: %s", job.lpath.c_str());
    return rv;
}
