// What the photo facade's sources share: the download queue's priority of
// photos not asked for at once, the completed download of an id, the checked
// reading of a camera-roll asset and the check of file names from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app_views.h"
#include "fw_assets.h"
#include "fw_url.h"
#include "fw_value.h"
#include "vql_cache_manager.h"

namespace photo_manager {

inline constexpr int32_t kLowPriority = -4;

// The file of the completed download of that id, in any queue.
std::optional<std::string> downloadedPath(const std::optional<std::string>& objectId);
// The whole representation, read in pieces of at most 1 MiB; none (logged)
// when it cannot be held or a piece reads short.
std::optional<fw::Data> readWhole(const fw::assets::Representation& representation);
// The name when it is one plain path component with an extension of 1 to 8
// ASCII letters or digits, else the object id with the name's extension when
// that one is safe; none when the object id is no plain component either.
std::optional<std::string> checkedFileName(const std::string& name, const std::string& objectId);

// A thumbnail's download: that URL under that object id, file name object id
// + ".JPG", into the download cache at normal priority; none without an id
// that makes a plain file name.
std::optional<VQDownloadRequestItem> thumbnailRequest(const std::optional<fw::URL>& url,
                                                      const std::optional<std::string>& objectId);
// The image of a downloaded file, re-wrapped with that scale (its own when
// none) and orientation when one is given; none without a file or image.
std::shared_ptr<fw::ui::Image> downloadedFileImage(const std::optional<fw::URL>& fileURL,
                                                   std::optional<double> scale = std::nullopt,
                                                   std::optional<int32_t> orientation = std::nullopt);

// Hands the request to the download queue; a request that could not be
// built answers nothing, as a refused one does.
void queueDownload(const std::optional<VQDownloadRequestItem>& request, DownloadCompletion completion);
// The image as a held object; empty for none.
VQLCacheManager::Object imageObject(std::optional<fw::ui::Image> image);
// The multi-picture object read from the file; empty when none is read.
VQLCacheManager::Object mpoObject(const std::optional<std::string>& path);

} // namespace photo_manager
