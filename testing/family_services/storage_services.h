// The cloud storage service of the stand-in: the REST interface (version 3)
// under "/vcs/{category}/{word}/{datasetId}[/{path}]" (and the change list
// without a category, "/vcs/datasetchanges/{datasetId}", as the engine's
// local service relays it) over a small tree per
// dataset (listings, metadata, batch metadata, revision URLs and the paged
// change list of every change), and the data path under "/vqr/obj/{id}" that its access info
// points at. Ids and revisions lie above 2^53 so that any reader that passes
// them through a double is caught.
//
// The storage model: every change raises the dataset's version and the
// version of every folder above the changed entry (a folder's version rises
// with any change below it); a file's version rises with each new revision.
// What is gone is answered as the service does: a folder that cannot be
// listed ERRCODE 5352, a listing under a stale component id 5324, a file
// whose path is gone 5350, a revision that is gone 5325, a path that now
// holds another component 5316. Tests change the tree as another device
// would (PutFile, MakeFolder, Remove, Rename) and make single routes fail
// (AddFault). The category "notes" (remote files) takes requests as the
// engine relays a client's: without Content-Type, and a file's metadata
// posted after an upload ("uploadRevision=1") in seconds with its access URL.
// In the category "dd" (files a device stores) a metadata post names the
// revision it makes: 1 for a new file, the latest plus one for an existing
// one (any other answered 409); a new revision of an existing file gets
// that number.
#ifndef STORAGE_SERVICES_H
#define STORAGE_SERVICES_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

// The session every REST request must carry.
struct StorageSession {
    uint64_t userId = 12345;
    int64_t sessionHandle = -7000000000000000001LL;
    std::string serviceTicket = std::string("ticket\x00\xff\x10 bytes", 15);
};

// A fault answered in place of the storage's own reply, for the requests of
// one route. Rules are matched in the order they were added; a request meets
// at most one rule, and a rule that has served its requests is dropped.
struct StorageFault {
    // The REST word ("dir", "accessinfo", "getdatasetinfo", "getcompid",
    // "filemetadata", ...) or "data" for the data path, or "batchentry" for
    // one file of a batch metadata post (path: the file's path): with
    // errcode its own result carries "ERRCODE(n)", without it the answer
    // leaves that file's result out. A "data" PUT with cutAfter keeps that
    // many bytes of the content and closes the connection in its answer.
    std::string route;
    std::string method; // empty: any method
    std::string path;   // REST only: the path in the dataset; empty: any
    unsigned skip = 0;  // matching requests answered normally first
    unsigned times = 1; // requests that get the fault; 0: every one from then on
    int status = 0;     // this HTTP status (with a short body) in place of the answer
    int errcode = 0;    // a 200 answer "ERRCODE(n)" in place of the answer
    std::optional<Reply> reply; // this answer in place of the storage's
    size_t cutAfter = SIZE_MAX; // the answer's connection closes after this many body bytes
    bool stall = false;         // after half of the body, the answer waits once for ReleaseStalls (two minutes at most)
    bool bumpVersion = false;   // "dir" GET: the folder's version rises once this page is answered
};

// Its routes stay in the server's table: stop the server before destroying it.
class StorageServices {
public:
    // The dataset made at start, with "/Photos" (a folder) and
    // "/Photos/a b.jpg" (a file of one revision holding kSeedContent).
    static constexpr uint64_t kDatasetId = 9007199254740995ULL;
    static constexpr const char* kSeedContent = "seed photo bytes";
    // A second dataset, holding only its root folder, under the largest id.
    static constexpr uint64_t kEmptyDatasetId = UINT64_MAX;

    StorageServices(FamilyServices& server, const StorageSession& session = StorageSession());
    ~StorageServices();
    StorageServices(const StorageServices&) = delete;
    StorageServices& operator=(const StorageServices&) = delete;

    StorageSession session() const;
    // The session accepted from now on (an engine's signed-in user).
    void SetSession(const StorageSession& session);
    // From now on a request is accepted when this check passes its headers
    // (user id, session handle, Base64 ticket) instead of the one session:
    // the sessions an identity service hands out.
    using SessionCheck = std::function<bool(const std::string&, const std::string&, const std::string&)>;
    void SetSessionCheck(SessionCheck check);

    // The next REST request (or uncategorised change list) that passes the
    // header checks gets this answer instead of its own (queued, one per
    // request).
    void ScriptNext(const Reply& reply);

    // How the data path answers from now on.
    enum class DataMode {
        Normal,
        ShortBody,   // GET: the connection closes after half of the body
        SlowBody,    // GET: after its first 1 KiB piece the body waits for the gate
        Forbidden,   // 403
        Unavailable, // 503
        HeldPut,     // PUT: the content is taken (and answered) once the gate opens
    };
    void SetDataMode(DataMode mode, std::shared_ptr<Gate> gate = nullptr);
    // Access info for a PUT answers URLs of the tunnel to an archive storage
    // device from now on: urlPrefix + "up" + a number, no headers (empty:
    // the data path again). A metadata post may name such a URL: the
    // revision keeps it, its content is not on the cloud storage ("noVQR"),
    // and access info for it answers that URL.
    void SetTunnelPuts(const std::string& urlPrefix);
    // A metadata post of a known file whose upload revision is not above the
    // latest one is refused as a revision conflict (ERRCODE 5302), as the
    // storage does when another device updated the file first.
    void SetRevisionChecks(bool on);
    // Version-1 file metadata ("/vcs/filemetadata/{datasetId}/{path}", sent
    // without X-vq-version, as the shared-file reader asks it): whether each
    // revision carries its size (the default) or leaves it out, as older
    // records of shared files do. Counted as the route "v1 filemetadata".
    void SetV1RevisionSizes(bool on);

    // Called (outside the storage's lock) with the dataset's id after a REST
    // request changed a dataset's content, as the service then tells the
    // user's devices.
    void OnContentChanged(std::function<void(uint64_t)> observer);

    // Faults per route (see StorageFault).
    void AddFault(const StorageFault& fault);
    void ClearFaults();
    // Lets every stalled answer go on; also done when the storage is destroyed.
    void ReleaseStalls();
    // Requests that reached a route (REST word or "data"), faults included.
    unsigned RequestCount(const std::string& route) const;
    // PUTs of the data path whose body was exactly this content.
    unsigned PutCount(const std::string& content) const;
    // Every batch metadata post so far: its files and its folder objects.
    std::vector<std::pair<size_t, size_t>> BatchPosts() const;

    // ---- the tree, changed as another device would ----------------------
    // Paths are relative to the dataset's top folder, without slashes at the
    // ends. Missing folders above a new entry are made.
    // Adds a file or a new revision of it (content held on the cloud
    // storage; mtime in microseconds); returns its component id.
    uint64_t PutFile(const std::string& path, const std::string& content, uint64_t mtime = 1700000000000000ULL,
                     uint64_t dataset = kDatasetId);
    uint64_t MakeFolder(const std::string& path, uint64_t dataset = kDatasetId);
    // The content hash a posting client gave the file's latest revision.
    void SetHash(const std::string& path, const std::string& hash, uint64_t dataset = kDatasetId);
    // A dataset holding only its root folder, unless it exists already.
    void AddDataset(uint64_t dataset);
    // Removes a file or a folder with everything below it; false when absent.
    bool Remove(const std::string& path, uint64_t dataset = kDatasetId);
    // Moves an entry (a folder with everything below it), keeping component
    // ids; false when the source is absent or the target exists.
    bool Rename(const std::string& from, const std::string& to, uint64_t dataset = kDatasetId);
    // Whether the latest revision's content is held on the cloud storage
    // (listings say "noVQR" when it is not).
    void SetOnCloud(const std::string& path, bool onCloud, uint64_t dataset = kDatasetId);
    // Every file of a dataset with the content of its latest revision.
    std::map<std::string, std::string> Files(uint64_t dataset = kDatasetId) const;
    uint64_t DatasetVersion(uint64_t dataset = kDatasetId) const;
    uint64_t RevisionOf(const std::string& path, uint64_t dataset = kDatasetId) const;

    // Component id of a path of the seed dataset (0 when absent).
    uint64_t CompIdOf(const std::string& path) const;
    // Content stored for the latest revision of a file (empty when absent).
    std::string ContentOf(const std::string& path) const;
    // What was posted for the latest revision of a file: its access URL
    // (empty when none), and whether it was marked archived.
    std::string AccessUrlOf(const std::string& path) const;
    bool ArchivedOf(const std::string& path) const;

private:
    struct Impl;
    Reply rest(const Request& request);
    Reply v1Metadata(const Request& request);
    Reply restAnswer(const Request& request, const std::string& category, const std::string& word,
                     uint64_t datasetId, const std::string& path);
    Reply uncategorisedChanges(const Request& request);
    bool sessionAccepted(const Request& request) const;
    Reply data(const Request& request);

    FamilyServices& server_;
    StorageSession session_;
    SessionCheck check_;
    std::function<void(uint64_t)> contentChanged_;
    std::unique_ptr<Impl> impl_;
};

} // namespace familysvc

#endif
