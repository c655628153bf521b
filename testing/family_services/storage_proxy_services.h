// The storage service as the engine's storage proxy reaches it: the routes a
// dataset's storage cluster answers (its storageClusterHostName and
// storageClusterPort), with the caller named by four headers instead of a
// REST session, and a data path under "/vqr/px/{id}" that its access info
// points at.
//
//   GET    /vcs/[{category}/]accessinfo/{datasetId}/{path}?method=GET|PUT
//   GET    /vcs/filemetadata/{datasetId}/{path}?compId=[&prefixServiceName=]
//   POST   /vcs/filemetadata/{datasetId}/{path}[?baseRevision=&compId=]  upload record
//   POST   /vcs/filemetadata/{datasetId}/{path}?moveFrom={path}&...       {"updateDevice":D}
//   DELETE /vcs/file/{datasetId}/{path}?...
//   GET    /vcs/dir/{datasetId}/?...&prefixServiceName=clouddoc            top folder listing
//   GET    /vcs/datasetchanges/{datasetId}?...
//   GET and PUT /vcs/preview/{datasetId}/{path}?...
#ifndef STORAGE_PROXY_SERVICES_H
#define STORAGE_PROXY_SERVICES_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "family_services.h"

namespace familysvc {

// What every proxy request must carry, as header texts.
struct ProxyCaller {
    std::string userId = "12345";
    std::string sessionHandle = "-7000000000000000001";
    std::string serviceTicket = "dGlja2V0AP8QIGJ5dGVz";
    std::string deviceId = "9223372036854775927";
};

// Its routes stay in the server's table: stop the server before destroying it.
class StorageProxyServices {
public:
    StorageProxyServices(FamilyServices& server, const ProxyCaller& caller = ProxyCaller());
    ~StorageProxyServices();
    StorageProxyServices(const StorageProxyServices&) = delete;
    StorageProxyServices& operator=(const StorageProxyServices&) = delete;

    // The caller accepted from now on (an engine's signed-in user).
    void SetCaller(const ProxyCaller& caller);
    ProxyCaller Caller() const;
    // From now on a caller is accepted when this check passes its user id,
    // session handle and ticket headers (the sessions an identity service
    // hands out), whatever device it names, instead of the one caller.
    using CallerCheck = std::function<bool(const std::string&, const std::string&, const std::string&)>;
    void SetCallerCheck(CallerCheck check);

    // Stores a file of one revision (its change time and updating device as
    // given); returns its component id.
    uint64_t AddFile(uint64_t datasetId, const std::string& path, const std::string& content,
                     uint64_t lastChanged = 1700000000, uint64_t updateDevice = 77);
    // The file's latest content and revision (empty and 0 when absent).
    std::string ContentOf(uint64_t datasetId, const std::string& path) const;
    uint64_t RevisionOf(uint64_t datasetId, const std::string& path) const;
    bool Exists(uint64_t datasetId, const std::string& path) const;
    // How many data-path PUTs reached the objects of the file's revisions.
    int PutsOf(uint64_t datasetId, const std::string& path) const;
    // The paths of the dataset's files, in order.
    std::vector<std::string> PathsOf(uint64_t datasetId) const;
    // While set, every request under "/vcs/" and the data path is answered
    // 503, as a storage service out of reach.
    void SetUnavailable(bool unavailable);
    // Frees the bytes every stored object holds; ids, tokens and counts stay
    // (a benchmark putting many large files, once it has checked them).
    void DropStoredBytes();
    // The preview picture stored under the file's path (empty when none).
    std::string PreviewOf(uint64_t datasetId, const std::string& path) const;
    void SetPreview(uint64_t datasetId, const std::string& path, const std::string& picture);

    // A backed-up photo ("Album/title.jpg") as the backup stream holds it:
    // "photos/" (content) and "lowres/" (lowRes) components, the full
    // resolution one with the preview a thumbnail is made from. Returns the
    // full-resolution component's id.
    uint64_t PublishPhoto(uint64_t datasetId, const std::string& albumAndTitle, const std::string& content,
                          const std::string& lowRes, const std::string& preview);
    // A shared file (a shared-by-me or shared-with-me dataset): a new
    // revision with its recipients, opaque metadata and preview. Its id.
    uint64_t Share(uint64_t datasetId, const std::string& path, const std::string& content,
                   const std::vector<std::string>& recipients, const std::string& opaqueMetadata,
                   const std::string& preview);
    // Removes a file (a photo's components one by one, an unshared file):
    // its change list then reports it deleted.
    void DeleteFile(uint64_t datasetId, const std::string& path);

    // A file the user's storage host accepted a share of, as that host keeps
    // it: one revision, under the host's own component id and revision.
    struct SharedRecord {
        uint64_t compId = 0;
        uint64_t revision = 0;
        std::string content;
        uint64_t lastChanged = 0; // seconds
        uint64_t updateDevice = 0;
        std::vector<std::string> recipients;
        std::string opaqueMetadata;
        bool hasPreview = false;
        std::string preview;
    };
    // Puts the shared file in place of whatever the path held; its change
    // list then reports it.
    void PutShared(uint64_t datasetId, const std::string& path, const SharedRecord& record);
    // The component id of the file at the path (0 when none).
    uint64_t CompIdOf(uint64_t datasetId, const std::string& path) const;
    // Changes who the file of that path and component id is shared with;
    // one left with no recipient is removed, as an unshared file is. False
    // when the store holds no such file.
    bool ChangeRecipients(uint64_t datasetId, const std::string& path, uint64_t compId,
                          const std::function<void(std::vector<std::string>&)>& change);

    // The user's own storage host (the cloud storage service beside the
    // identity service, which the engine's local service asks for a shared
    // photo's bytes) answers the reads of the shared-by-me and shared-with-me
    // categories ("GET /vcs/sbm/..." and "GET /vcs/swm/...") from this store
    // as well, where the shared files lie. Stop that server before
    // destroying this.
    void AnswerSharedReadsOn(FamilyServices& userHost);

    // The next request under "/vcs/" that passes the header checks gets this
    // answer instead of its own; the next data-path GET likewise.
    void ScriptNext(const Reply& reply);
    void ScriptNextData(const Reply& reply);
    // The next request of that method to that operation ("accessinfo",
    // "filemetadata", "file", "datasetchanges", "preview", or "data" for the
    // data path) that passes the caller checks gets this answer; answers
    // scripted for one route serve in the order given, one request each.
    void ScriptRoute(const std::string& method, const std::string& operation, const Reply& reply);
    // Forgets every answer scripted for a route that no request took yet.
    void ClearRouteScripts();
    // Every request of that method to that operation is shown to watcher
    // (on the stand-in's thread) once it has arrived whole, before it is
    // served as usual: a test can change the world under a transfer.
    using Watcher = std::function<void(const Request&)>;
    void WatchRoute(const std::string& method, const std::string& operation, Watcher watcher);

private:
    struct Impl;
    struct RouteScripts;
    static std::shared_ptr<RouteScripts> newRouteScripts();
    bool takeRouteScript(const std::string& method, const std::string& operation, Reply& reply);
    void showWatchers(const std::string& method, const std::string& operation, const Request& request);
    Reply vcs(const Request& request);
    Reply data(const Request& request);

    FamilyServices& server_;
    ProxyCaller caller_;
    CallerCheck check_;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<RouteScripts> routeScripts_;
};

} // namespace familysvc

#endif
