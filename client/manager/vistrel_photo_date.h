// The capture time of a photo of the backup stream's download folder, as a
// yyyyMMddHHmmss number.
#pragma once

#include <cstdint>
#include <string>

// The EXIF digitised date and time, else the main image's date and time,
// else the file name (extension dropped, "_" removed): the leading digits of
// that text, with ":" and " " removed, as a number; 0 when it begins with no
// digit. Only the file's header is read; nothing is kept between calls.
uint64_t vistrelPhotoDateTime(const std::string& path);
