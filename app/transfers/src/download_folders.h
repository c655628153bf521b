// The download folders held open for a bulk request's many looks at their
// files: each look starts from the open folder instead of walking the whole
// path again.
#pragma once

#include <string>

#include "vpl_error.h"
#include "vpl_fs.h"

namespace qx_download {

class OpenFolders {
public:
    OpenFolders(std::string cache, std::string offline) : paths_{std::move(cache), std::move(offline)} {}
    ~OpenFolders()
    {
        for (VPLFS_dir__t& dir : dirs_) {
            if (dir != nullptr) {
                VPLFS_Closedir(&dir);
            }
        }
    }
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;

    // Whether the folder holds an entry of that name (a link among them, as
    // a look by path has it). The name is a checked one, never a path. A
    // folder that is not there yet is tried again at the next look.
    bool contains(bool offline, const std::string& name)
    {
        VPLFS_dir__t& dir = dirs_[offline ? 1 : 0];
        const std::string& path = paths_[offline ? 1 : 0];
        VPLFS_stat__t st;
        if (dir == nullptr && VPLFS_Opendir(path.c_str(), &dir) != VPL_OK) {
            dir = nullptr;
            return VPLFS_Stat((path + "/" + name).c_str(), &st) == VPL_OK;
        }
        return VPLFS_StatAt(dir, name.c_str(), &st) == VPL_OK;
    }

private:
    std::string paths_[2];
    VPLFS_dir__t dirs_[2] = {nullptr, nullptr};
};

} // namespace qx_download
