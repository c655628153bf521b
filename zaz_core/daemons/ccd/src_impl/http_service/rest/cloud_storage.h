// What the cloud-storage resources of the REST interface (file changes,
// files, file metadata) share: the signed-in user's storage session, the
// reading of names and numbers from the request, the component-id cache of
// the reads and the serialisation of uploads to one path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "vcs_types.h"

namespace HttpSvc {
namespace Ccd {

// Category of every storage call of these resources.
extern const std::string kCloudFileCategory;

// The storage session of the signed-in user and the id of the user's
// "IoT Files" dataset. 0, -14118 (nobody signed in), -14157 (no such
// dataset) or the code of the failed step. Must not be called with the
// cache lock held.
int GetVcsSessionAndDatasetId(VcsSession& session, uint64_t& datasetId);

// The same for a resource that needs only the session: 0, or -19101 with
// the failure in detail.
int CloudSession(VcsSession& session, std::string& detail);

// Leading decimal digits of text as an unsigned number (0 when none).
uint64_t CloudLeadingU64(const std::string& text);
// True when text is empty or digits only.
bool CloudAllDigits(const std::string& text);

// Component ids of (dataset, cloud path) resolved by reads, at most
// `capacity` of them; the least recently used goes first.
class CloudCompIdCache {
public:
    explicit CloudCompIdCache(size_t capacity) : capacity(capacity) {}
    bool Find(uint64_t datasetId, const std::string& path, uint64_t& compId);
    void Put(uint64_t datasetId, const std::string& path, uint64_t compId);
    void Erase(uint64_t datasetId, const std::string& path);
    size_t Size();

private:
    using Key = std::pair<uint64_t, std::string>;
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    using Order = std::list<std::pair<Key, uint64_t>>;
    std::mutex mutex;
    size_t capacity;
    Order order; // most recently used first
    std::unordered_map<Key, Order::iterator, KeyHash> index;
};

// The process-wide cache of the files resource.
CloudCompIdCache& CloudFileCompIdCache();

// Holds the upload lock of one (dataset, cloud path) for its life, so that
// two uploads of one file never compute the same revision.
class CloudPathLock {
public:
    CloudPathLock(uint64_t datasetId, const std::string& path);
    ~CloudPathLock();
    CloudPathLock(const CloudPathLock&) = delete;
    CloudPathLock& operator=(const CloudPathLock&) = delete;

private:
    struct Entry {
        std::mutex mutex;
        unsigned users = 0;
    };
    static std::mutex tableMutex;
    static std::map<std::pair<uint64_t, std::string>, Entry> table;
    std::map<std::pair<uint64_t, std::string>, Entry>::iterator entry;
};

} // namespace Ccd
} // namespace HttpSvc
