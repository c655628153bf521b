// Building and taking apart the local HTTP service's media-metadata URLs.
#include "media_metadata_utils.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ccd_error.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "vpl_types.h"
#include "vplex_base64.h"

namespace {

namespace mm = media_metadata;

constexpr std::string_view kPrefix = "/mm/";
constexpr size_t kDeviceDigits = 16;

// Written straight into `out`, whose block a list reuses from one object to
// the next, rather than into a block of its own that is then copied: a list
// encodes an id for every object it holds.
int encodeId(const std::string& id, std::string& out)
{
    const size_t length = (id.size() + 2) / 3 * 4;
    out.resize(length + 1);
    size_t capacity = out.size();
    VPL_EncodeBase64(id.data(), id.size(), out.data(), &capacity, false, true);
    out.resize(length);
    return 0;
}

// Exactly 16 hexadecimal digits, either case; anything else gives 0.
uint64_t parseDevice(std::string_view text)
{
    if (text.size() != kDeviceDigits) {
        return 0;
    }
    uint64_t v = 0;
    for (char c : text) {
        int d = VPL_HexDigitValue(static_cast<unsigned char>(c));
        if (d < 0) {
            return 0;
        }
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
}

// The part of text from pos to the next slash (or the end), and where that
// slash is.
std::string_view partAt(std::string_view text, size_t pos, size_t& slash)
{
    slash = text.find('/', pos);
    return text.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
}

// Decodes an id of the URL; 0, CCD_ERROR_DECODE_NOMEM, or CCD_ERROR_BAD_URL
// for an id that decodes to nothing or is longer than any we hand out.
int decodeId(std::string_view encoded, std::string& out)
{
    size_t capacity = encoded.size() * 2;
    char* buf = static_cast<char*>(malloc(capacity + 1));
    if (buf == nullptr) {
        LOG_ERROR("Could not allocate memory");
        return CCD_ERROR_DECODE_NOMEM;
    }
    size_t len = capacity;
    VPL_DecodeBase64(encoded.data(), encoded.size(), buf, &len);
    int rc = 0;
    if (len == 0 || len > kMMMaxDecodedIdBytes || len > capacity) {
        rc = CCD_ERROR_BAD_URL;
    } else {
        out.assign(buf, len);
    }
    free(buf);
    return rc;
}

// The query (the service's signature) stays out of the log.
int badUrl(std::string_view url)
{
    url = url.substr(0, url.find('?'));
    LOG_ERROR("Invalid URL \"%.*s\"", static_cast<int>(url.size()), url.data());
    return CCD_ERROR_BAD_URL;
}

// The longest Base64 text of an id within the limit.
constexpr size_t kMaxEncodedIdBytes = (kMMMaxDecodedIdBytes + 2) / 3 * 4;

} // namespace

std::string MMGetFileExtension(const std::string& path)
{
    size_t pos = path.find_last_of("/.");
    if (pos == std::string::npos || path[pos] != '.') {
        return std::string();
    }
    return path.substr(pos + 1);
}

std::string MMGetContentExtension(const mm::ContentDirectoryObject& object)
{
    if (object.has_music_track()) {
        return MMGetFileExtension(object.music_track().absolute_path());
    }
    if (object.has_image_item()) {
        return MMGetFileExtension(object.image_item().absolute_path());
    }
    if (object.has_video_item()) {
        return MMGetFileExtension(object.video_item().absolute_path());
    }
    return std::string();
}

std::string MMGetThumbnailExtension(const mm::ContentDirectoryObject& object)
{
    if (object.has_music_album()) {
        return object.music_album().has_album_thumbnail() ? MMGetFileExtension(object.music_album().album_thumbnail())
                                                          : std::string();
    }
    if (object.has_video_item()) {
        return MMGetFileExtension(object.video_item().thumbnail());
    }
    if (object.has_image_item()) {
        return MMGetFileExtension(object.image_item().thumbnail());
    }
    if (object.has_image_album()) {
        return MMGetFileExtension(object.image_album().album_thumbnail());
    }
    return std::string();
}

int MMEncodeUrlId(const std::string& id, std::string* encoded)
{
    return encodeId(id, *encoded);
}

void MMAppendUrlPath(uint64_t deviceId, std::string_view encodedObjectId, int kind, std::string_view tail,
                     std::string* out)
{
    // The device as %016 PRIx64 would print it, written by hand: a list
    // writes it twice for every object.
    static const char kHex[] = "0123456789abcdef";
    char device[kDeviceDigits];
    for (size_t i = 0; i < kDeviceDigits; i++) {
        device[i] = kHex[(deviceId >> (4 * (kDeviceDigits - 1 - i))) & 0xf];
    }
    out->reserve(out->size() + kPrefix.size() + kDeviceDigits + 3 + encodedObjectId.size() + 1 + tail.size());
    out->append(kPrefix).append(device, kDeviceDigits).append(kind == MM_URL_CONTENT ? "/c/" : "/t/").append(encodedObjectId);
    if (!tail.empty()) {
        out->append("/").append(tail);
    }
}

int MMFormUrlPath(uint64_t deviceId, const std::string& objectId, int kind, const std::string& tail,
                  std::string* path)
{
    std::string encoded;
    int rv = encodeId(objectId, encoded);
    if (rv != 0) {
        return rv;
    }
    std::string p;
    MMAppendUrlPath(deviceId, encoded, kind, tail, &p);
    *path = std::move(p);
    return 0;
}

int MMFormContentTail(const std::string& objectId, const std::string& extension, std::string* tail)
{
    tail->clear();
    if (extension.empty()) {
        return 0;
    }
    std::string encoded;
    int rv = encodeId(objectId, encoded);
    if (rv == 0) {
        *tail = encoded + "." + extension;
    }
    return rv;
}

int MMFormThumbnailTail(const std::string& collectionId, const std::string& extension, std::string* tail)
{
    std::string encoded;
    int rv = encodeId(collectionId, encoded);
    if (rv == 0) {
        *tail = encoded + "/" + extension;
    }
    return rv;
}

int MMGetDeviceFromUrl(const std::string& uri, uint64_t* device_id)
{
    std::string_view u(uri);
    uint64_t device = 0;
    if (u.substr(0, kPrefix.size()) == kPrefix) {
        device = parseDevice(u.substr(kPrefix.size(), kDeviceDigits));
    }
    if (device == 0) {
        LOG_ERROR("Failed to parse \"%s\"", uri.c_str());
        return CCD_ERROR_BAD_URL;
    }
    if (device_id != nullptr) {
        *device_id = device;
    }
    return 0;
}

int MMParseUrl(const std::string& url, uint64_t& device_id, std::string& kind, std::string& object,
               std::string& collection, std::string& extension, int raw)
{
    // The signature the service checks comes after the path, as a query.
    std::string_view u(url);
    u = u.substr(0, u.find('?'));
    const size_t start = u.find(kPrefix);
    if (start == std::string_view::npos) {
        return badUrl(u);
    }
    size_t slash = 0;
    std::string_view part = partAt(u, start + kPrefix.size(), slash);
    if (slash == std::string_view::npos) {
        return badUrl(u);
    }
    device_id = parseDevice(part);
    if (device_id == 0) {
        return badUrl(u);
    }
    part = partAt(u, slash + 1, slash);
    if (slash == std::string_view::npos) {
        return badUrl(u);
    }
    kind.assign(part);
    part = partAt(u, slash + 1, slash);
    if (raw == 1) {
        if (part.size() > kMaxEncodedIdBytes) {
            return badUrl(u);
        }
        object.assign(part);
    } else {
        int rc = decodeId(part, object);
        if (rc != 0) {
            return rc == CCD_ERROR_BAD_URL ? badUrl(u) : rc;
        }
    }
    if (slash == std::string_view::npos) {
        return 0;
    }
    const size_t extra = slash + 1;
    if (kind == "c") {
        const size_t dot = u.find('.', extra);
        if (dot != std::string_view::npos) {
            extension.assign(partAt(u, dot + 1, slash));
        }
        return 0;
    }
    if (kind == "t") {
        part = partAt(u, extra, slash);
        // The collection names a folder of the thumbnail cache.
        std::string decoded;
        int rc = decodeId(part, decoded);
        if (rc == 0 && !Util_IsSafePathComponent(decoded)) {
            rc = CCD_ERROR_BAD_URL;
        }
        if (rc != 0) {
            return rc == CCD_ERROR_BAD_URL ? badUrl(u) : rc;
        }
        collection = std::move(decoded);
        if (slash != std::string_view::npos) {
            extension.assign(partAt(u, slash + 1, slash));
        }
        return 0;
    }
    return badUrl(u);
}

int MMRemoveExtraInfoFromUrl(const std::string& url, std::string& out)
{
    const size_t start = url.find(kPrefix);
    if (start == std::string::npos) {
        return badUrl(url);
    }
    const size_t p = start + kPrefix.size();
    if (p + kDeviceDigits >= url.size() || url[p + kDeviceDigits] != '/') {
        return badUrl(url);
    }
    const size_t slash = url.find('/', p + kDeviceDigits + 3);
    out = slash == std::string::npos ? url : url.substr(0, slash);
    return 0;
}
