// What a file of the library is, and its pictures.
#pragma once

#include <optional>
#include <string>

#include "fw_imageio.h"
#include "store.h"

namespace fw::assets::detail {

// The EXIF orientation (1-8) of an image orientation (0-7).
int exifOrientationOf(int imageOrientation);
// The EXIF capture time of a picture's properties, when it is a real date.
std::optional<Date> exifDate(const Dictionary& properties);
// Type, capture date, duration, orientation and size of a file a scan
// sees for the first time, from its open descriptor (and its path, for a
// movie's header walk).
void describeFile(AssetRecord& record, int fd, const std::string& fullPath);
// The whole of an open file, none above `limit` bytes.
std::optional<Data> readOpenFile(int fd, uint64_t limit);
// The picture of a photo asset.
std::optional<imageio::ImageSource> sourceOf(const std::string& folder, const AssetRecord& record);
// Upright, the long side (or with `square` the side of the middle square)
// `longSide` pixels, never enlarged.
std::optional<ui::Image> thumbnailOf(const std::string& folder, const AssetRecord& record, uint32_t longSide,
                                     bool square);
// The same from the photo's picture, already read.
std::optional<ui::Image> thumbnailOfSource(const imageio::ImageSource& source, const AssetRecord& record,
                                           uint32_t longSide, bool square);
// Thumbnails and full-screen pictures decoded from photos since the process
// began.
uint64_t picturesDecodedSoFar();

} // namespace fw::assets::detail
