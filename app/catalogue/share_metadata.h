// The details a shared photo carries in its metadata text: one JSON object
// written by the device that shared it, read into the columns of the share
// tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ShareMetadata {
    std::optional<std::string> sharerAccount;
    std::optional<std::string> title;     // "FileName", percent-decoded
    std::optional<std::string> albumName; // "AlbumName", percent-decoded
    std::optional<std::string> shareAlbumId;
    std::optional<std::string> cloudObjectId;
    std::optional<std::string> cloudAlbumId;
    std::optional<std::string> format;
    std::optional<std::string> resolution;
    uint64_t fileSize = 0;
    int64_t duration = 0;
    int64_t orientation = 0;
    // 0 video, 1 photo, 2 multi-angle, 3 free focus, 4 sound photo.
    int32_t mediaType = 1;
    // yyyyMMddHHmmss, shorter dates padded with "00"; 0 when unknown.
    uint64_t dateTime = 0;
    // The year and month of dateTime, "unknown" for 0.
    std::string dateFilter = "unknown";
};

// The texts longer than this are not read (a share's metadata is a few
// hundred bytes).
inline constexpr size_t kShareMetadataMaxLength = size_t(1) << 20;

// None when the text is missing, too long, not JSON or not a JSON object.
std::optional<ShareMetadata> parseShareMetadata(const std::optional<std::string>& text);

// "yyyy.MM.dd.HH.mm.ss" with two to six pieces of digits only, each in its
// field's range (year 1-9999, month 1-12, day 1-31, hour 0-23, minute and
// second 0-59); missing pieces count as "00". 0 for anything else.
uint64_t shareDateTimeFromText(const std::string& date);
