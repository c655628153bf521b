#include "inside_folder.h"

#include <filesystem>

#include "file_utils_safe.h"
#include "fw_file.h"

int32_t removeInsideFolder(const std::string& folder, const std::string& path)
{
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    if (folder.empty() || !target.is_absolute() || !Util_IsSafePathComponent(name) ||
        !Util_IsContainedPath(folder, target.parent_path().string())) {
        return kRemoveRefused;
    }
    fw::ErrorPtr error;
    if (fw::FileManager::defaultManager()->removeItem(path, &error)) {
        return 0;
    }
    if (error && error->domain() == fw::kPOSIXErrorDomain && error->code() > 0) {
        return static_cast<int32_t>(-error->code());
    }
    return kRemoveRefused;
}
