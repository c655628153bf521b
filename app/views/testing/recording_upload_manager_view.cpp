/*
 * Logs upload requests and cancellations without transferring anything.
 */
#include "recording_upload_manager_view.h"

#include "recorded_values.h"

namespace app_testing {

void RecordingUploadManagerView::uploadLocalPhotoPath(const std::string& localPath,
                                                      const std::optional<std::string>& fileName,
                                                      const std::optional<std::string>& albumName,
                                                      const std::optional<std::string>& albumID, int32_t type)
{
    // Absent names and ids are passed through textOrNull rather than skipped, so the entry has
    // five arguments and the type is always the fifth.
    record("uploadLocalPhotoPath", {fw::Value(localPath), textOrNull(fileName), textOrNull(albumName),
                                    textOrNull(albumID), fw::Value(type)});
}

void RecordingUploadManagerView::cancelUploadItems(const std::vector<std::string>& localPaths)
{
    fw::Array paths;
    for (const std::string& path : localPaths) {
        paths.push_back(fw::Value(path));
    }
    // The paths form one argument: two paths give one array of two elements, and no paths give an
    // empty array.
    record("cancelUploadItems", {fw::Value(paths)});
}

} // namespace app_testing
