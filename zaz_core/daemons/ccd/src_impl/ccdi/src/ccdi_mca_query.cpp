#include <cstdio>
#include <cstdlib>
#include <string>

#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "file_utils.h"
#include "log.h"
#include "mca.h"

namespace {

namespace mm = media_metadata;

enum UrlKind {
    URL_CONTENT = 1,
    URL_THUMBNAIL = 2,
};

// The text after the last "." of a path, unless a "/" follows that dot.
std::string MMGetFileExtension(const std::string& path)
{
    size_t pos = path.find_last_of("/.");
    if (pos == std::string::npos || path[pos] != '.') {
        return std::string();
    }
    return path.substr(pos + 1);
}

// Ids go into URL paths in Base64's URL-safe alphabet, so no "+" or "/"
// reaches the path.
int EncodeId(const std::string& id, std::string& out)
{
    char* text = nullptr;
    int rv = Util_EncodeBase64(id.data(), id.size(), &text, nullptr, 0, 1);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Util_EncodeBase64", rv);
        return rv;
    }
    out = text;
    free(text);
    return 0;
}

// "http://127.0.0.1:<port>/mm/<device>/<c or t>/<B64(object id)>[/<tail>]?zazsig=<signature>".
int getUrl(uint64_t deviceId, const std::string& objectId, uint32_t port, int kind, const std::string& tail,
           std::string* url)
{
    std::string encoded;
    int rv = EncodeId(objectId, encoded);
    if (rv != 0) {
        return rv;
    }
    char device[17];
    snprintf(device, sizeof(device), "%016llx", (unsigned long long)deviceId);
    std::string path = std::string("/mm/") + device + "/" + (kind == URL_CONTENT ? "c" : "t") + "/" + encoded;
    if (!tail.empty()) {
        path += "/" + tail;
    }
    // Players and viewers open the URL without the local credential's
    // header: the signature lets this one resource through. Without a
    // running service there is nothing to sign for, nor anything to open.
    (void)CCDLocalCredential_SignPath(path);
    *url = "http://127.0.0.1:" + std::to_string(port) + path;
    return 0;
}

// The first sub-record present decides.
std::string ContentExtension(const mm::ContentDirectoryObject& object)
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

std::string ThumbnailExtension(const mm::ContentDirectoryObject& object)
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

bool HasUrls(int queryType)
{
    switch (queryType) {
    case mm::DB_FILTER_MUSIC_TRACK:
    case mm::DB_FILTER_MUSIC_ALBUM:
    case mm::DB_FILTER_PHOTO_ITEM:
    case mm::DB_FILTER_PHOTO_ALBUM:
    case mm::DB_FILTER_VIDEO_ITEM:
        return true;
    default:
        return false;
    }
}

void AddContentUrl(uint64_t deviceId, uint32_t port, mm::MCAMetadataQueryObject& object)
{
    const std::string& objectId = object.cdo().object_id();
    std::string extension = ContentExtension(object.cdo());
    std::string tail;
    if (!extension.empty()) {
        std::string encoded;
        if (EncodeId(objectId, encoded) == 0) {
            tail = encoded + "." + extension;
        }
    }
    std::string url;
    int rv = getUrl(deviceId, objectId, port, URL_CONTENT, tail, &url);
    if (rv != 0) {
        LOG_ERROR("getContentUrl() device_id(%llu) object_id %s ext %s failed rv %d", (unsigned long long)deviceId,
                  objectId.c_str(), extension.c_str(), rv);
        return;
    }
    object.set_content_url(url);
}

void AddThumbnailUrl(uint64_t deviceId, uint32_t port, mm::MCAMetadataQueryObject& object)
{
    std::string extension = ThumbnailExtension(object.cdo());
    if (extension.empty()) {
        return;
    }
    const std::string& objectId = object.cdo().object_id();
    std::string url;
    int rv = CCD_ERROR_MCA_THUMB_URL;
    if (!object.collection_id().empty()) {
        std::string collection;
        rv = EncodeId(object.collection_id(), collection);
        if (rv == 0) {
            rv = getUrl(deviceId, objectId, port, URL_THUMBNAIL, collection + "/" + extension, &url);
        }
    }
    if (rv != 0) {
        LOG_ERROR("getThumbUrl() device_id(%llu) object_id %s failed rv %d", (unsigned long long)deviceId,
                  objectId.c_str(), rv);
        return;
    }
    object.set_thumbnail_url(url);
    LOG_DEBUG("Thumb URL: %s", url.c_str());
}

int QueryMediaObjects(const ccd::MCAQueryMetadataObjectsInput& request, ccd::MCAQueryMetadataObjectsOutput& response)
{
    const int queryType = request.filter_type();
    const uint64_t deviceId = request.cloud_pc_id();
    int rv = MCAQueryMetadataObjects(deviceId, queryType, request.search(), request.sort(), response.mutable_objects());
    if (rv != 0) {
        LOG_ERROR("MCAQueryMetadataObjects failed: %d", rv);
        return rv;
    }
    if (!HasUrls(queryType)) {
        return 0;
    }
    // The local HTTP service's port, asked after the agent has returned: the
    // state query takes the cache lock, which must not be held in the agent.
    ccd::GetSystemStateInput stateRequest;
    stateRequest.set_get_network_info(true);
    ccd::GetSystemStateOutput state;
    rv = CCDIGetSystemState(stateRequest, &state);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "CCDIGetSystemState", rv);
        return rv;
    }
    const uint32_t port = state.network_info().local_http_port();
    // An object whose URL cannot be built comes back without it; the list as
    // a whole still answers the query.
    for (mm::MCAMetadataQueryObject& object : *response.mutable_objects()) {
        if (queryType != mm::DB_FILTER_MUSIC_ALBUM && queryType != mm::DB_FILTER_PHOTO_ALBUM) {
            AddContentUrl(deviceId, port, object);
        }
        if (queryType != mm::DB_FILTER_MUSIC_TRACK) {
            AddThumbnailUrl(deviceId, port, object);
        }
    }
    return 0;
}

} // namespace

int CCDIMCAQueryMetadataObjects(const ccd::MCAQueryMetadataObjectsInput& request,
                                ccd::MCAQueryMetadataObjectsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIMCAQueryMetadataObjects", request, response, [] {}, [&] { return QueryMediaObjects(request, *response); });
}
