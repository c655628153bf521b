// The cloud storage service of the stand-in: the REST interface (version 3)
// under "/vcs/{category}/{word}/{datasetId}[/{path}]" (and the change list
// without a category, "/vcs/datasetchanges/{datasetId}", as the engine's
// local service relays it) over a small tree per
// dataset (listings, metadata, batch metadata, revision URLs and the paged
// change list of every change), and the data path under "/vqr/obj/{id}" that its access info
// points at. Ids and revisions lie above 2^53 so that any reader that passes
// them through a double is caught.
#ifndef STORAGE_SERVICES_H
#define STORAGE_SERVICES_H

#include <stdint.h>

#include <deque>
#include <map>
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

    const StorageSession& session() const { return session_; }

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
    };
    void SetDataMode(DataMode mode, std::shared_ptr<Gate> gate = nullptr);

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
    Reply uncategorisedChanges(const Request& request);
    bool sessionAccepted(const Request& request) const;
    Reply data(const Request& request);

    FamilyServices& server_;
    StorageSession session_;
    std::unique_ptr<Impl> impl_;
};

} // namespace familysvc

#endif
