// The shared-files part of the stand-in's cloud storage service: the
// version-1 operations (upload access info, metadata post and read, preview
// upload) and the share operations of the shared-by-me ("sbm") and
// shared-with-me ("swm") datasets, over files kept per dataset, with a data
// path of its own under "/vqr/shared/{id}". Version-1 requests must come
// without "X-vq-version", share requests with version 3; both must carry a
// session that the given check accepts (else 401).
//
// Alone it keeps the files itself. Told to keep its shared files in the
// storage proxy (the store the engine's share sync reads), a share it
// accepts also puts the file, with its recipients, opaque metadata and
// preview, into the proxy's dataset, a file whose last recipient is
// withdrawn leaves it, and its share operations also reach the shared files
// the proxy holds on their own (those another user's share left there).
#ifndef FAMILY_SERVICES_SHARED_STORAGE_SERVICES_H
#define FAMILY_SERVICES_SHARED_STORAGE_SERVICES_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "family_services.h"
#include "identity_directory.h"
#include "storage_proxy_services.h"
#include "storage_services.h"

namespace familysvc {

struct SharedFile {
    uint64_t compId = 0;
    uint64_t revision = 0;
    uint64_t size = 0;
    uint64_t lastChanged = 0; // seconds, as posted
    uint64_t createDate = 0;
    uint64_t updateDevice = 0;
    bool hasOpaqueMetadata = false;
    std::string opaqueMetadata;
    bool hasContentHash = false;
    std::string contentHash;
    std::string accessUrl;
    std::string content; // what was put at the access URL
    bool hasPreview = false;
    std::string preview;
    std::vector<std::string> recipients;
    bool mailed = false; // the last share asked for the sharing mail
};

class SharedStorageServices {
public:
    // userId header, session handle header, Base64 ticket header -> accepted.
    using SessionCheck = std::function<bool(const std::string&, const std::string&, const std::string&)>;
    // Accepts exactly that session.
    static SessionCheck Accept(const StorageSession& session);
    // Accepts a live session of the identity stand-in with its storage ticket.
    static SessionCheck Accept(const IdentityDirectory& identity);

    SharedStorageServices(FamilyServices& server, SessionCheck check);

    // The next request that passes the header checks gets this answer.
    void ScriptNext(const Reply& reply);
    // Puts a file into a dataset (as another user's share would); its
    // component id.
    uint64_t AddFile(uint64_t datasetId, const std::string& path, const std::string& content);
    // The files of a dataset by path (no leading or trailing "/").
    std::map<std::string, SharedFile> files(uint64_t datasetId) const;
    // Drops every file of the dataset (a test leaving the host as it found
    // it for the next).
    void ForgetFiles(uint64_t datasetId);
    // From now on the shared files are kept in that store too (none: no
    // longer). The store must outlive the link.
    void KeepSharedFilesIn(StorageProxyServices* proxy);

private:
    Reply answer(const Request& request);
    Reply data(const Request& request);
    Reply v1(const Request& request, const std::string& word, uint64_t datasetId, const std::string& rest);
    Reply share(const Request& request, const std::string& category, const std::string& word, uint64_t datasetId,
                const std::string& path);
    // The file as the proxy is to keep it once shared.
    void publish(uint64_t datasetId, const std::string& path, const SharedFile& file);

    FamilyServices& server_;
    SessionCheck check_;
    mutable std::mutex mutex_;
    std::map<uint64_t, std::map<std::string, SharedFile>> datasets_;
    std::map<uint64_t, std::pair<std::string, std::string>> objects_; // id -> token, content
    std::deque<Reply> scripted_;
    StorageProxyServices* proxy_ = nullptr;
    uint64_t nextCompId_ = 9007199254750001ULL;
    uint64_t nextRevision_ = 9007199254760001ULL;
    uint64_t nextObject_ = 1;
};

} // namespace familysvc

#endif
