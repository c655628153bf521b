// Records that the storage client fills and that its callers (sync engine,
// storage proxy, local services) pass around: credentials, dataset names,
// access info, file metadata and folder listings.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// The caller's credentials and the service address. Operations only read it.
struct VcsSession {
    uint64_t userId = 0;
    uint64_t deviceId = 0;     // this device; 0 means none
    std::string urlPrefix;     // scheme, host and port, no trailing slash
    int64_t sessionHandle = 0; // written signed on the wire
    std::string serviceTicket; // raw bytes, sent Base64-encoded

    void clear() { *this = VcsSession(); }
};

// Names the dataset of a request; category refers to one of the process-wide
// category texts (file_utils_vcs_category.h), which outlive every request.
struct VcsDataset {
    uint64_t id;
    const std::string& category;
};

// Where the bytes of a storage object live and the headers that authorise a
// transfer there, in the service's order.
struct VcsAccessInfo {
    std::string accessUrl;
    std::vector<std::pair<std::string, std::string>> header;
    std::string locationName;

    void clear() { *this = VcsAccessInfo(); }
};

// One stored revision of a file. Times are engine microseconds.
struct VcsRevision {
    uint64_t revision = 0;
    uint64_t size = 0;
    std::string previewUri;
    std::string downloadUrl;
    uint64_t lastChanged = 0;
    uint64_t updateDevice = 0;
    bool noVQR = false; // content not held on the cloud storage

    void clear() { *this = VcsRevision(); }
};

struct VcsFileMetadataResponse {
    std::string name;
    uint64_t compId = 0;
    uint64_t numOfRevisions = 0;
    uint64_t originDevice = 0;
    uint64_t lastChangedNanoSecs = 0; // microseconds, despite the name
    uint64_t createDateNanoSecs = 0;
    std::vector<VcsRevision> revisionList;

    void clear() { *this = VcsFileMetadataResponse(); }
};

// One file of a folder listing.
struct VcsFileEntry {
    std::string name;
    uint64_t compId = 0;
    uint64_t version = 0;
    uint64_t originDevice = 0;
    uint64_t numOfRevisions = 0;
    uint64_t lastChangedNanoSecs = 0;
    uint64_t createDateNanoSecs = 0;
    VcsRevision latestRevision;
    std::string clientGeneratedHash;

    void clear() { *this = VcsFileEntry(); }
};

// One subfolder of a folder listing.
struct VcsDirEntry {
    std::string name;
    uint64_t compId = 0;
    uint64_t version = 0;

    VcsDirEntry() = default;
    VcsDirEntry(const std::string& name, uint64_t compId, uint64_t version)
        : name(name), compId(compId), version(version)
    {
    }
};

// One page of a folder listing.
struct VcsGetDirResponse {
    std::vector<VcsFileEntry> files;
    std::vector<VcsDirEntry> dirs;
    uint64_t numOfFiles = 0; // entries of the whole folder, for paging
    uint64_t currentDirVersion = 0;

    void clear() { *this = VcsGetDirResponse(); }
};

struct VcsMakeDirResponse {
    std::string name;
    uint64_t compId = 0;
    uint64_t originDevice = 0;
    uint64_t lastChanged = 0; // microseconds

    void clear() { *this = VcsMakeDirResponse(); }
};
