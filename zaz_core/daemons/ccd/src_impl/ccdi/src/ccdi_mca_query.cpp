#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "mca.h"
#include "media_metadata_utils.h"
#include "vpl_th.h"

namespace {

namespace mm = media_metadata;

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

// The URLs of a list's objects: "http://127.0.0.1:<port>" and the object's
// path, signed. Players and viewers open the URL without the local
// credential's header, and the signature lets this one resource through.
// Without a running service there is nothing to sign for, nor anything to
// open. An object's two URLs share its encoded id, encoded once, and the
// working texts are kept from one object to the next.
class ObjectUrls {
public:
    ObjectUrls(const CCDLocalCredential_Signer& signer, uint64_t deviceId, const std::string& origin)
        : signer_(signer), deviceId_(deviceId), origin_(origin)
    {
    }

    void add(int queryType, mm::MCAMetadataQueryObject& object)
    {
        idEncoded_ = false;
        if (queryType != mm::DB_FILTER_MUSIC_ALBUM && queryType != mm::DB_FILTER_PHOTO_ALBUM) {
            addContentUrl(object);
        }
        if (queryType != mm::DB_FILTER_MUSIC_TRACK) {
            addThumbnailUrl(object);
        }
    }

private:
    // The object id's Base64url text in encodedId_; 0 or the failure.
    int encodeObjectId(const std::string& objectId)
    {
        if (!idEncoded_) {
            idResult_ = MMEncodeUrlId(objectId, &encodedId_);
            idEncoded_ = true;
        }
        return idResult_;
    }

    // The collection id's Base64url text in encodedCollection_, kept while
    // the objects of one collection follow each other (a list holds them
    // together); 0 or the failure.
    int encodeCollection(const std::string& collectionId)
    {
        if (collectionId != collection_ || !collectionEncoded_) {
            int rv = MMEncodeUrlId(collectionId, &encodedCollection_);
            collectionEncoded_ = rv == 0;
            if (rv != 0) {
                return rv;
            }
            collection_ = collectionId;
        }
        return 0;
    }

    // The signed URL of the object's path with tail_ as its tail.
    int url(const std::string& objectId, int kind, std::string* url)
    {
        int rv = encodeObjectId(objectId);
        if (rv != 0) {
            return rv;
        }
        // Room for the whole URL with its signature parameter, so it is
        // written once into its own block.
        url->reserve(origin_.size() + 32 + encodedId_.size() + tail_.size() + 80);
        url->assign(origin_);
        MMAppendUrlPath(deviceId_, encodedId_, kind, tail_, url);
        (void)signer_.sign(*url, origin_.size());
        return 0;
    }

    void addContentUrl(mm::MCAMetadataQueryObject& object)
    {
        const std::string& objectId = object.cdo().object_id();
        const std::string extension = MMGetContentExtension(object.cdo());
        tail_.clear();
        if (!extension.empty() && encodeObjectId(objectId) == 0) {
            tail_.append(encodedId_).append(".").append(extension);
        }
        std::string content;
        int rv = url(objectId, MM_URL_CONTENT, &content);
        if (rv != 0) {
            LOG_ERROR("getContentUrl() device_id(%llu) object_id %s ext %s failed rv %d",
                      (unsigned long long)deviceId_, objectId.c_str(), extension.c_str(), rv);
            return;
        }
        object.set_content_url(std::move(content));
    }

    void addThumbnailUrl(mm::MCAMetadataQueryObject& object)
    {
        const std::string extension = MMGetThumbnailExtension(object.cdo());
        if (extension.empty()) {
            return;
        }
        const std::string& objectId = object.cdo().object_id();
        std::string thumbnail;
        int rv = CCD_ERROR_MCA_THUMB_URL;
        if (!object.collection_id().empty()) {
            rv = encodeCollection(object.collection_id());
            if (rv == 0) {
                tail_.assign(encodedCollection_).append("/").append(extension);
                rv = url(objectId, MM_URL_THUMBNAIL, &thumbnail);
            }
        }
        if (rv != 0) {
            LOG_ERROR("getThumbUrl() device_id(%llu) object_id %s failed rv %d", (unsigned long long)deviceId_,
                      objectId.c_str(), rv);
            return;
        }
        // The URL carries its signature: the log names the object only.
        LOG_DEBUG("Thumb URL made for object %s", objectId.c_str());
        object.set_thumbnail_url(std::move(thumbnail));
    }

    const CCDLocalCredential_Signer& signer_;
    const uint64_t deviceId_;
    const std::string& origin_;
    bool idEncoded_ = false;
    int idResult_ = 0;
    std::string encodedId_;
    bool collectionEncoded_ = false;
    std::string collection_;
    std::string encodedCollection_;
    std::string tail_;
};

// A long list's URLs are made on more than one core: an object's URLs
// depend on that object alone, so the list is cut into runs of at least
// kUrlRunObjects, each with its own working texts, one on this thread and
// the others on threads of their own. They share one signer, so the whole
// list is signed under one reading of the credential. The answer's arena
// takes allocations from any thread. A thread that cannot be made leaves its
// run to this one.
constexpr int kUrlRunObjects = 8192;
constexpr int kMaxUrlRuns = 4;
// The runs only hash and copy texts.
constexpr size_t kUrlRunStack = 256 * 1024;

struct UrlRun {
    const CCDLocalCredential_Signer* signer;
    uint64_t deviceId;
    const std::string* origin;
    int queryType;
    google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject>* objects;
    int from;
    int to;
    VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;

    void run() const
    {
        ObjectUrls urls(*signer, deviceId, *origin);
        for (int i = from; i < to; i++) {
            urls.add(queryType, *objects->Mutable(i));
        }
    }
    static void* threadMain(void* arg)
    {
        static_cast<const UrlRun*>(arg)->run();
        return nullptr;
    }
};

void AddUrls(uint64_t deviceId, const std::string& origin, int queryType,
             google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject>& objects)
{
    const int count = objects.size();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int runs = std::max(1, std::min({kMaxUrlRuns, cores, count / kUrlRunObjects}));
    const CCDLocalCredential_Signer signer;
    std::vector<UrlRun> parts;
    parts.reserve(static_cast<size_t>(runs));
    const auto runStart = [&](int r) { return static_cast<int>(static_cast<int64_t>(count) * r / runs); };
    for (int r = 0; r < runs; r++) {
        parts.push_back(UrlRun{&signer, deviceId, &origin, queryType, &objects, runStart(r), runStart(r + 1)});
    }
    for (size_t r = 1; r < parts.size(); r++) {
        int rv = Util_SpawnThread(&UrlRun::threadMain, &parts[r], kUrlRunStack, 1, &parts[r].thread);
        if (rv != 0) {
            LOG_WARN("No thread for the URLs from object %d on (%d): made on this one", parts[r].from, rv);
            parts[r].thread = VPLTHREAD_INVALID;
        }
    }
    parts[0].run();
    for (size_t r = 1; r < parts.size(); r++) {
        if (parts[r].thread == VPLTHREAD_INVALID) {
            parts[r].run();
        }
    }
    for (UrlRun& part : parts) {
        if (part.thread != VPLTHREAD_INVALID) {
            VPLDetachableThread_Join(&part.thread);
        }
    }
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
    // An object whose URL cannot be built comes back without it; the list as
    // a whole still answers the query.
    AddUrls(deviceId, "http://127.0.0.1:" + std::to_string(state.network_info().local_http_port()), queryType,
            *response.mutable_objects());
    return 0;
}

} // namespace

int CCDIMCAQueryMetadataObjects(const ccd::MCAQueryMetadataObjectsInput& request,
                                ccd::MCAQueryMetadataObjectsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIMCAQueryMetadataObjects", request, response, [] {}, [&] { return QueryMediaObjects(request, *response); });
}
