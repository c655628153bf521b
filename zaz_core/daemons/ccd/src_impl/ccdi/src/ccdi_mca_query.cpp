#include <algorithm>
#include <optional>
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
#include "media_catalog.h"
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
// "http://127.0.0.1:" and a port of at most five digits.
constexpr size_t kOriginRoom = 24;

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
        // written once into its own block; a URL made before the origin is
        // known has room for it in front (see PrefixOrigin).
        url->reserve(std::max(origin_.size(), kOriginRoom) + 32 + encodedId_.size() + tail_.size() + 80);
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
// depend on that object alone. They share one signer, so the whole list is
// signed under one reading of the credential. The answer's arena takes
// allocations from any thread. A thread that cannot be made leaves its work
// to this one.
constexpr int kUrlRunObjects = 8192;
constexpr int kMaxUrlRuns = 4;
// The runs only hash and copy texts.
constexpr size_t kUrlRunStack = 256 * 1024;

int UrlCores()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The objects of a list from `from` on, after the query: cut into runs of
// at least kUrlRunObjects, each with its own working texts, one on this
// thread and the others on threads of their own.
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

void AddUrls(const CCDLocalCredential_Signer& signer, uint64_t deviceId, const std::string& origin, int queryType,
             google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject>& objects, int from)
{
    const int count = objects.size() - from;
    if (count <= 0) {
        return;
    }
    const int runs = std::max(1, std::min({kMaxUrlRuns, UrlCores(), count / kUrlRunObjects}));
    std::vector<UrlRun> parts;
    parts.reserve(static_cast<size_t>(runs));
    const auto runStart = [&](int r) { return from + static_cast<int>(static_cast<int64_t>(count) * r / runs); };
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

// The URLs of the objects the catalogue tells of while it still reads the
// list: once a list has proved long, threads of their own make the URLs of
// the objects told so far, piece by piece, while this thread goes on
// reading rows, so that a long list's URLs cost little more than its last
// piece after the statement's end. A short list's objects wait for finish(),
// which makes what is left on this thread. The local service's port is
// asked only once the query has answered (the state query takes the cache
// lock, which must not be held in the agent): these URLs are the signed
// paths, which PrefixOrigin then completes.
class UrlPipeline final : public McaRowSink {
public:
    UrlPipeline(const CCDLocalCredential_Signer& signer, uint64_t deviceId, int queryType)
        : signer_(signer), deviceId_(deviceId), queryType_(queryType)
    {
        VPLMutex_Init(&mutex_);
        VPLCond_Init(&told_);
    }
    ~UrlPipeline()
    {
        finish();
        VPLCond_Destroy(&told_);
        VPLMutex_Destroy(&mutex_);
    }
    UrlPipeline(const UrlPipeline&) = delete;
    UrlPipeline& operator=(const UrlPipeline&) = delete;

    void objectsRead(mm::MCAMetadataQueryObject* const* objects, size_t count) override
    {
        size_t toldSoFar = 0;
        {
            MutexAutoLock lock(&mutex_);
            objects_.insert(objects_.end(), objects, objects + count);
            toldSoFar = objects_.size();
        }
        VPLCond_Signal(&told_);
        if (!started_ && toldSoFar >= static_cast<size_t>(kUrlRunObjects)) {
            startThreads();
        }
    }

    // Makes the URLs of the objects that no thread has taken and waits for
    // the threads; answers how many objects were told of (the first ones of
    // the list). Nothing is told afterwards.
    size_t finish()
    {
        {
            MutexAutoLock lock(&mutex_);
            finished_ = true;
        }
        VPLCond_Broadcast(&told_);
        work(false);
        for (VPLDetachableThreadHandle_t& thread : threads_) {
            VPLDetachableThread_Join(&thread);
        }
        threads_.clear();
        MutexAutoLock lock(&mutex_);
        return objects_.size();
    }

private:
    static constexpr size_t kPiece = 512;

    void startThreads()
    {
        started_ = true;
        const int count = std::min(kMaxUrlRuns, UrlCores()) - 1;
        for (int i = 0; i < count; i++) {
            VPLDetachableThreadHandle_t thread = VPLTHREAD_INVALID;
            int rv = Util_SpawnThread(&UrlPipeline::threadMain, this, kUrlRunStack, 1, &thread);
            if (rv != 0) {
                LOG_WARN("No thread for a list's URLs (%d): made on this one", rv);
                break;
            }
            threads_.push_back(thread);
        }
    }

    static void* threadMain(void* arg)
    {
        static_cast<UrlPipeline*>(arg)->work(true);
        return nullptr;
    }

    // Takes pieces until none is left; a thread of its own waits for more
    // until finish().
    void work(bool wait)
    {
        ObjectUrls urls(signer_, deviceId_, origin_);
        mm::MCAMetadataQueryObject* piece[kPiece];
        for (;;) {
            size_t n = 0;
            {
                MutexAutoLock lock(&mutex_);
                while (wait && taken_ == objects_.size() && !finished_) {
                    VPLCond_TimedWait(&told_, &mutex_, VPLTIME_INVALID);
                }
                n = std::min(kPiece, objects_.size() - taken_);
                std::copy_n(objects_.begin() + static_cast<std::ptrdiff_t>(taken_), n, piece);
                taken_ += n;
            }
            if (n == 0) {
                return;
            }
            for (size_t i = 0; i < n; i++) {
                urls.add(queryType_, *piece[i]);
            }
        }
    }

    const CCDLocalCredential_Signer& signer_;
    const uint64_t deviceId_;
    const std::string origin_; // none yet
    const int queryType_;
    VPLMutex__t mutex_;
    VPLCond__t told_;
    // Guarded by mutex_: the objects told of, how many of them a thread has
    // taken, and whether finish() has begun.
    std::vector<mm::MCAMetadataQueryObject*> objects_;
    size_t taken_ = 0;
    bool finished_ = false;
    // This thread's alone.
    bool started_ = false;
    std::vector<VPLDetachableThreadHandle_t> threads_;
};

// The first `count` objects' URLs, made as signed paths while the query
// read, completed with the origin in the room left for it; or, when there is
// no origin to give them, taken away again.
void PrefixOrigin(google::protobuf::RepeatedPtrField<mm::MCAMetadataQueryObject>& objects, size_t count,
                  const std::string* origin)
{
    for (size_t i = 0; i < count; i++) {
        mm::MCAMetadataQueryObject& object = *objects.Mutable(static_cast<int>(i));
        if (origin == nullptr) {
            object.clear_content_url();
            object.clear_thumbnail_url();
            continue;
        }
        if (object.has_content_url()) {
            object.mutable_content_url()->insert(0, *origin);
        }
        if (object.has_thumbnail_url()) {
            object.mutable_thumbnail_url()->insert(0, *origin);
        }
    }
}

int QueryMediaObjects(const ccd::MCAQueryMetadataObjectsInput& request, ccd::MCAQueryMetadataObjectsOutput& response)
{
    const int queryType = request.filter_type();
    const uint64_t deviceId = request.cloud_pc_id();
    auto* objects = response.mutable_objects();
    const bool urls = HasUrls(queryType);
    const CCDLocalCredential_Signer signer;
    std::optional<UrlPipeline> pipeline;
    if (urls) {
        pipeline.emplace(signer, deviceId, queryType);
    }
    int rv = MCAQueryMetadataObjects(deviceId, queryType, request.search(), request.sort(), objects,
                                     pipeline ? &*pipeline : nullptr);
    const size_t told = pipeline ? pipeline->finish() : 0;
    if (rv != 0) {
        LOG_ERROR("MCAQueryMetadataObjects failed: %d", rv);
        PrefixOrigin(*objects, told, nullptr);
        return rv;
    }
    if (!urls) {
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
        PrefixOrigin(*objects, told, nullptr);
        return rv;
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(state.network_info().local_http_port());
    PrefixOrigin(*objects, told, &origin);
    // An object whose URL cannot be built comes back without it; the list as
    // a whole still answers the query.
    AddUrls(signer, deviceId, origin, queryType, *objects, static_cast<int>(told));
    return 0;
}

} // namespace

int CCDIMCAQueryMetadataObjects(const ccd::MCAQueryMetadataObjectsInput& request,
                                ccd::MCAQueryMetadataObjectsOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIMCAQueryMetadataObjects", request, response, [] {}, [&] { return QueryMediaObjects(request, *response); });
}
