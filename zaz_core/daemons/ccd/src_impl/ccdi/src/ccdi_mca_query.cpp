#include <string>
#include <utility>

#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "mca.h"
#include "media_metadata_utils.h"

namespace {

namespace mm = media_metadata;

// "http://127.0.0.1:<port>" and the object's path, signed: players and
// viewers open the URL without the local credential's header, and the
// signature lets this one resource through. Without a running service there
// is nothing to sign for, nor anything to open.
int getUrl(CCDLocalCredential_Signer& signer, uint64_t deviceId, const std::string& objectId,
           const std::string& origin, int kind, const std::string& tail, std::string* url)
{
    std::string path;
    int rv = MMFormUrlPath(deviceId, objectId, kind, tail, &path);
    if (rv != 0) {
        return rv;
    }
    (void)signer.sign(path);
    url->reserve(origin.size() + path.size());
    url->assign(origin).append(path);
    return 0;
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

void AddContentUrl(CCDLocalCredential_Signer& signer, uint64_t deviceId, const std::string& origin,
                   mm::MCAMetadataQueryObject& object)
{
    const std::string& objectId = object.cdo().object_id();
    std::string extension = MMGetContentExtension(object.cdo());
    std::string tail;
    (void)MMFormContentTail(objectId, extension, &tail);
    std::string url;
    int rv = getUrl(signer, deviceId, objectId, origin, MM_URL_CONTENT, tail, &url);
    if (rv != 0) {
        LOG_ERROR("getContentUrl() device_id(%llu) object_id %s ext %s failed rv %d", (unsigned long long)deviceId,
                  objectId.c_str(), extension.c_str(), rv);
        return;
    }
    object.set_content_url(std::move(url));
}

void AddThumbnailUrl(CCDLocalCredential_Signer& signer, uint64_t deviceId, const std::string& origin,
                     mm::MCAMetadataQueryObject& object)
{
    std::string extension = MMGetThumbnailExtension(object.cdo());
    if (extension.empty()) {
        return;
    }
    const std::string& objectId = object.cdo().object_id();
    std::string url;
    int rv = CCD_ERROR_MCA_THUMB_URL;
    if (!object.collection_id().empty()) {
        std::string tail;
        rv = MMFormThumbnailTail(object.collection_id(), extension, &tail);
        if (rv == 0) {
            rv = getUrl(signer, deviceId, objectId, origin, MM_URL_THUMBNAIL, tail, &url);
        }
    }
    if (rv != 0) {
        LOG_ERROR("getThumbUrl() device_id(%llu) object_id %s failed rv %d", (unsigned long long)deviceId,
                  objectId.c_str(), rv);
        return;
    }
    // The URL carries its signature: the log names the object only.
    LOG_DEBUG("Thumb URL made for object %s", objectId.c_str());
    object.set_thumbnail_url(std::move(url));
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
    const std::string origin = "http://127.0.0.1:" + std::to_string(state.network_info().local_http_port());
    // An object whose URL cannot be built comes back without it; the list as
    // a whole still answers the query.
    CCDLocalCredential_Signer signer;
    for (mm::MCAMetadataQueryObject& object : *response.mutable_objects()) {
        if (queryType != mm::DB_FILTER_MUSIC_ALBUM && queryType != mm::DB_FILTER_PHOTO_ALBUM) {
            AddContentUrl(signer, deviceId, origin, object);
        }
        if (queryType != mm::DB_FILTER_MUSIC_TRACK) {
            AddThumbnailUrl(signer, deviceId, origin, object);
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
