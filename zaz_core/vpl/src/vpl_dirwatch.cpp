#include "vpl_fs.h"

int VPLFS_StartDirWatch(const char*, VPLFS_DirWatchCallback_t, void*, VPLFS_DirWatch_t* handle)
{
    if (handle != nullptr) {
        *handle = nullptr;
    }
    return VPL_ERR_NOSYS;
}

int VPLFS_StopDirWatch(VPLFS_DirWatch_t)
{
    return VPL_ERR_INVALID;
}
