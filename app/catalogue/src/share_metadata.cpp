#include "share_metadata.h"

#include <cstdio>
#include <vector>

#include "fw_json.h"
#include "fw_url.h"
#include "vql_cloud_photo_manager2.h"

namespace share_metadata {
namespace {

std::optional<std::string> textOf(const fw::Value& object, const char* key)
{
    const fw::Value* member = object.find(key);
    return member != nullptr ? member->asString() : std::nullopt;
}

std::optional<std::string> decodedTextOf(const fw::Value& object, const char* key)
{
    auto text = textOf(object, key);
    return text ? fw::percentDecode(*text) : std::nullopt;
}

bool allDigits(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// An unsigned decimal text or a non-negative integer; 0 for anything else
// and for a value past 64 bits.
uint64_t unsignedOf(const fw::Value* member)
{
    if (member == nullptr) {
        return 0;
    }
    if (member->isInteger()) {
        return member->asUInt64().value_or(0);
    }
    auto text = member->asString();
    if (!text || !allDigits(*text)) {
        return 0;
    }
    uint64_t value = 0;
    for (char c : *text) {
        uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A number, or a text by its leading integer.
int64_t integerOf(const fw::Value* member)
{
    return member != nullptr ? member->longLongValue() : 0;
}

int32_t mediaTypeOf(int64_t duration, const std::optional<std::string>& externalFormat)
{
    if (duration > 0) {
        return 0;
    }
    if (externalFormat == "FC") {
        return 3;
    }
    if (externalFormat == "MA") {
        return 2;
    }
    if (externalFormat == "PS") {
        return 4;
    }
    return 1;
}

} // namespace
} // namespace share_metadata

uint64_t shareDateTimeFromText(const std::string& date)
{
    struct Range {
        unsigned low;
        unsigned high;
    };
    static constexpr Range kRanges[6] = {{1, 9999}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t dot = date.find('.', start);
        pieces.push_back(date.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos || pieces.size() > 6) {
            break;
        }
        start = dot + 1;
    }
    if (pieces.size() < 2 || pieces.size() > 6) {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < 6; ++i) {
        unsigned piece = 0;
        if (i < pieces.size()) {
            const std::string& text = pieces[i];
            if (!share_metadata::allDigits(text) || text.size() > 4) {
                return 0;
            }
            piece = unsigned(std::stoul(text));
            if (piece < kRanges[i].low || piece > kRanges[i].high) {
                return 0;
            }
        }
        value = value * (i == 0 ? 1 : 100) + piece;
    }
    return value;
}

std::optional<ShareMetadata> parseShareMetadata(const std::optional<std::string>& text)
{
    if (!text || text->size() > kShareMetadataMaxLength) {
        return std::nullopt;
    }
    std::optional<fw::Value> parsed = fw::JSON::parse(*text);
    if (!parsed || parsed->asDictionary() == nullptr) {
        return std::nullopt;
    }
    const fw::Value& object = *parsed;
    ShareMetadata m;
    m.sharerAccount = share_metadata::textOf(object, "SharerAccount");
    m.title = share_metadata::decodedTextOf(object, "FileName");
    m.albumName = share_metadata::decodedTextOf(object, "AlbumName");
    m.shareAlbumId = share_metadata::textOf(object, "ShareAlbumId");
    m.cloudObjectId = share_metadata::textOf(object, "CloudObjectId");
    m.cloudAlbumId = share_metadata::textOf(object, "CloudAlbumId");
    m.format = share_metadata::textOf(object, "Format");
    m.resolution = share_metadata::textOf(object, "Resolution");
    m.fileSize = share_metadata::unsignedOf(object.find("FileSize"));
    m.duration = share_metadata::integerOf(object.find("Duration"));
    m.orientation = share_metadata::integerOf(object.find("Orientation"));
    m.mediaType = share_metadata::mediaTypeOf(m.duration, share_metadata::textOf(object, "ExternalFormat"));
    if (auto date = share_metadata::textOf(object, "Date")) {
        m.dateTime = shareDateTimeFromText(*date);
    }
    m.dateFilter = m.dateTime == 0 ? std::string("unknown")
                                   : VQLCloudPhotoManager2::dateFilterForDateTime(std::to_string(m.dateTime));
    return m;
}
