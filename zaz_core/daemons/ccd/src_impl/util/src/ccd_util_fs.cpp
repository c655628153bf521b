// Directory clean-up and the free space of a file system.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>

#include "ccd_util.h"
#include "ccd_error.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

int Util_RemoveAllFilesInDir(const std::string& dir)
{
    VPLFS_dir__t handle = nullptr;
    int rc = VPLFS_Opendir(dir.c_str(), &handle);
    if (rc != 0) {
        LOG_ERROR("VPLFS_Opendir %s failed: %d", dir.c_str(), rc);
        return CCD_ERROR_OPENDIR;
    }
    int result = 0;
    VPLFS_dirent__t entry;
    while ((rc = VPLFS_Readdir(&handle, &entry)) == 0) {
        if (strcmp(entry.filename, ".") == 0 || strcmp(entry.filename, "..") == 0) {
            continue;
        }
        char path[1024];
        snprintf(path, sizeof(path), "%s/%s", dir.c_str(), entry.filename);
        int rmRc = VPLFS_Rmdir(path);
        if (rmRc != 0) {
            LOG_WARN("VPLFS_Rmdir(%s) returned %d", path, rmRc);
        }
    }
    if (rc != VPL_ERR_MAX) {
        result = rc;
    }
    VPLFS_Closedir(&handle);
    return result;
}

int Query_GetFreeDiskSpace(const std::string& path, ccd::DiskInfo* info)
{
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) {
        int err = errno;
        LOG_ERROR("statvfs returned %d: %s", err, strerror(err));
        return CCD_ERROR_STATVFS;
    }
    const uint64_t sizeBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    const uint64_t availBytes = static_cast<uint64_t>(st.f_bavail) * st.f_bsize;
    const uint64_t freeBytes = static_cast<uint64_t>(st.f_bfree) * st.f_bsize;
    info->set_disk_size(sizeBytes);
    info->set_free_space(availBytes);
    info->set_free_inodes(st.f_favail);
    LOG_INFO("size of fs = %u fragments (%llu bytes)", static_cast<unsigned>(st.f_blocks),
             static_cast<unsigned long long>(sizeBytes));
    LOG_INFO("free inodes for non-root = %llu", static_cast<unsigned long long>(st.f_favail));
    LOG_INFO("free blocks for non-root = %u (%llu bytes)", static_cast<unsigned>(st.f_bavail),
             static_cast<unsigned long long>(availBytes));
    LOG_DEBUG("file system block size = %lu", static_cast<unsigned long>(st.f_bsize));
    LOG_DEBUG("fragment size = %lu", static_cast<unsigned long>(st.f_frsize));
    LOG_DEBUG("free blocks = %u (%llu bytes)", static_cast<unsigned>(st.f_bfree),
              static_cast<unsigned long long>(freeBytes));
    LOG_DEBUG("inodes = %u", static_cast<unsigned>(st.f_files));
    LOG_DEBUG("free inodes = %u", static_cast<unsigned>(st.f_ffree));
    LOG_DEBUG("file system ID = 0x%lx", static_cast<unsigned long>(st.f_fsid));
    LOG_DEBUG("mount flags = 0x%lx", static_cast<unsigned long>(st.f_flag));
    LOG_DEBUG("maximum filename length = %lu", static_cast<unsigned long>(st.f_namemax));
    return 0;
}
