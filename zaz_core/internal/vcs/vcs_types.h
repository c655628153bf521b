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

// ---- batch metadata post (times in engine microseconds)

// One file of a batch metadata post. Entries of one folder are passed next to
// each other: each run of equal folderCompId becomes one folder of the
// request. folderCompId is never 0 and both times are at least one second.
struct VcsBatchEntry {
    uint64_t folderCompId = 0;
    std::string folderPath;
    std::string name;
    uint64_t size = 0;
    uint64_t updateDevice = 0;
    bool hasAccessUrl = false;
    std::string accessUrl;
    uint64_t lastChanged = 0;
    uint64_t createDate = 0;
    bool hasContentHash = false;
    std::string contentHash;
    uint64_t uploadRevision = 0;
    bool hasBaseRevision = false;
    uint64_t baseRevision = 0;
    bool hasCompId = false;
    uint64_t compId = 0;
};

// A stored revision as the batch answer reports it (no download URL).
struct VcsBatchRevision {
    uint64_t revision = 0;
    uint64_t size = 0;
    uint64_t lastChanged = 0; // microseconds
    uint64_t updateDevice = 0;
    std::string previewUri;
    bool noVQR = false;
};

struct VcsBatchFileResult {
    std::string name;
    bool success = false;
    int errCode = 0; // engine code of the service's error text; 0 when none
    uint64_t compId = 0;
    uint64_t numOfRevisions = 0;
    uint64_t lastChangedNanoSecs = 0; // microseconds, despite the name
    uint64_t createDateNanoSecs = 0;
    std::vector<VcsBatchRevision> revisionList;
};

struct VcsBatchFolderResult {
    uint64_t folderCompId = 0;
    std::vector<VcsBatchFileResult> files;
};

// Taken folder by folder and file by file, the file results match the
// entries sent one to one, in order; a caller checks the counts first.
struct VcsBatchPostFileMetadataResponse {
    uint64_t entriesReceived = 0;
    uint64_t entriesFailed = 0;
    std::vector<VcsBatchFolderResult> folders;

    void clear() { *this = VcsBatchPostFileMetadataResponse(); }
};

// The names the sync engine reads the batch answer's parts by.
using VcsBatchPostFolder = VcsBatchFolderResult;
using VcsBatchPostFile = VcsBatchFileResult;
using VcsBatchPostRevision = VcsBatchRevision;

// ---- dataset changes

struct VcsDatasetChange {
    std::string name;
    uint64_t compId = 0;
    std::string type;
    bool isDeleted = false;

    void clear() { *this = VcsDatasetChange(); }
};

// One page of a dataset's changes; hasNextVersion says more pages follow.
struct VcsGetDatasetChangesResponse {
    uint64_t currentVersion = 0;
    bool hasNextVersion = false;
    uint64_t nextVersion = 0;
    std::vector<VcsDatasetChange> changeList;

    void clear() { *this = VcsGetDatasetChangesResponse(); }
};
