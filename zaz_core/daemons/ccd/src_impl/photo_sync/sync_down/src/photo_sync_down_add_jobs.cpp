// Download jobs for the backup-stream items of one file type once a
// download folder is set for it: items already present stay, items uploaded
// from this device are copied from their source, the others are downloaded.
#include <cerrno>
#include <cstdlib>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "vpl_fs.h"

int SyncDown::AddSyncDownJobs(uint64_t datasetId, int fileType)
{
    static const struct {
        const char* prefix;
        uint64_t feature;
    } kTypes[] = {{"photos/", 50}, {"lowres/", 60}, {"thumbnail/", 70}};
    if (fileType < 0 || fileType > 2) {
        LOG_ERROR("Unexpected file type!");
        return 0;
    }
    if (!jobs_) {
        return CCD_ERROR_NOT_RUNNING;
    }
    const std::string prefix = kTypes[fileType].prefix;
    const uint64_t feature = kTypes[fileType].feature;
    VistrelDownloadDir folder;
    int rv = getVistrelDownloadDir(fileType, folder);
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_WARN("no download dir set for type:%d", fileType);
        return rv;
    }
    if (rv != 0) {
        LOG_ERROR("Failed to get Vistrel download dir for fileType:%d err: %d", fileType, rv);
        return rv;
    }
    DbCondition condition;
    condition.sql = "file_type=?";
    condition.values = {(int64_t)fileType};
    std::vector<VistrelItem> items;
    rv = jobs_->QueryVistrelItems(condition, DbOrder(), items);
    if (rv != 0) {
        LOG_ERROR("Failed to read items of type %d: %d", fileType, rv);
    }
    for (const VistrelItem& item : items) {
        std::string localPath;
        // Names come from the cloud: the local place stays inside the folder.
        if (item.name.compare(0, prefix.size(), prefix) != 0 ||
            Util_JoinPathSafe(folder.dir, item.name.substr(prefix.size()), localPath) != 0) {
            LOG_ERROR("Skipping item %s: its name makes no local path in %s", item.name.c_str(), folder.dir.c_str());
            continue;
        }
        if (localPath != item.lpath) {
            rv = jobs_->UpdateLocalPath(item.name, localPath);
            if (rv != 0) {
                LOG_ERROR("Failed to store local path of %s: %d", item.name.c_str(), rv);
            }
        }
        if (VPLFile_CheckAccess(localPath.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0) {
            LOG_DEBUG("skip %s - local file exists", localPath.c_str());
            continue;
        }
        if (!item.identifier.empty()) {
            rv = Util_CreatePathEx(localPath.c_str(), 0, 1);
            if (rv != 0) {
                LOG_WARN("Failed to create ancestor dirs for %s: %d", localPath.c_str(), rv);
            }
            rv = copyFile(item.identifier, localPath);
            if (rv == 0) {
                LOG_DEBUG("Copy file from %s to %s.", item.identifier.c_str(), localPath.c_str());
                continue;
            }
            LOG_ERROR("Failed to copy file from %s to %s: %d. Try to download from infra.", item.identifier.c_str(),
                      localPath.c_str(), rv);
        }
        errno = 0;
        char* end = nullptr;
        const uint64_t compId = std::strtoull(item.compId.c_str(), &end, 10);
        uint64_t jobId = 0;
        rv = errno != 0 || end == item.compId.c_str() || *end != '\0'
                 ? CCD_ERROR_PARAMETER
                 : jobs_->AddJob(datasetId, item.name, compId, localPath, feature, 1, jobId);
        if (rv != 0) {
            LOG_ERROR("Add SyncDown Job Error! name:%s localpath:%s syncFeature:%llu error:%d", item.name.c_str(),
                      localPath.c_str(), (unsigned long long)feature, rv);
        }
    }
    return 0;
}
