/*
 * Lets a test see which uploads were requested or cancelled. The calls are independent of each
 * other, so a cancellation is logged whether or not its path was uploaded before.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "manager_views.h"

namespace app_testing {

// Records each call with its arguments (the paths as an array).
class RecordingUploadManagerView final : public UploadManagerView, public CallLog {
public:
    void uploadLocalPhotoPath(const std::string& localPath, const std::optional<std::string>& fileName,
                              const std::optional<std::string>& albumName, const std::optional<std::string>& albumID,
                              int32_t type) override;
    void cancelUploadItems(const std::vector<std::string>& localPaths) override;
    // Logged without arguments, unlike a cancellation with an empty path list.
    void cancelAllUploadItems() override { record("cancelAllUploadItems"); }
};

} // namespace app_testing
