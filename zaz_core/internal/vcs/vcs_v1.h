// The version-1 operations of the cloud storage service, which the shared
// files use: upload access info, the metadata post and read of a shared file,
// and the upload of a revision's preview picture. They send the session
// headers without a protocol version, name no category word in their URLs and
// do not look for the service's in-body error text. Each takes a fresh
// VPLHttp2 object that serves this one request and returns 0 or a negative
// code; result records are cleared first and stay empty after a failure.
// Times are engine microseconds; debug 1 also logs URL and body.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "vcs_types.h"

class VPLHttp2;

// One revision as the metadata read reports it.
struct VcsV1Revision {
    uint64_t revision = 0;
    uint64_t size = 0;
    uint64_t lastChanged = 0; // microseconds
    uint64_t updateDevice = 0;
    std::string previewUri;
    bool noVQR = false;
    std::string downloadUrl;

    void clear() { *this = VcsV1Revision(); }
};

struct VcsV1FileMetadataResponse {
    std::string name;
    uint64_t compId = 0;
    uint64_t numOfRevisions = 0;
    uint64_t originDevice = 0;
    uint64_t lastChangedNanoSecs = 0; // as the service stores it
    uint64_t createDateNanoSecs = 0;
    std::string opaqueMetadata;
    std::vector<std::string> recipientList;
    std::vector<VcsV1Revision> revisionList;

    void clear() { *this = VcsV1FileMetadataResponse(); }
};

// One revision as the metadata post reports it.
struct VcsV1PostRevision {
    uint64_t revision = 0;
    uint64_t size = 0;
    uint64_t lastChanged = 0; // microseconds
    uint64_t updateDevice = 0;
    std::string previewUri;

    void clear() { *this = VcsV1PostRevision(); }
};

struct VcsV1PostFileMetadataResponse {
    std::string name;
    uint64_t compId = 0;
    uint64_t numOfRevisions = 0;
    uint64_t originDevice = 0;
    std::vector<VcsV1PostRevision> revisionList;

    void clear() { *this = VcsV1PostFileMetadataResponse(); }
};

// Where a new file of the dataset may be uploaded.
int VcsV1_getAccessInfo(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, int debug,
                        VcsAccessInfo& accessInfo);

// Records an uploaded file. Both times must be at least one second; an
// earlier one is refused with CCD_ERROR_PARAMETER and nothing is sent. The
// opaque metadata and the content hash are sent only when their flag is 1.
int VcsV1_share_postFileMetadata(const VcsSession& session, VPLHttp2& request, uint64_t datasetId,
                                 const std::string& path, uint64_t lastChanged, uint64_t createDate, uint64_t size,
                                 int hasOpaqueMetadata, const std::string& opaqueMetadata, int hasContentHash,
                                 const std::string& contentHash, uint64_t updateDevice, const std::string& accessUrl,
                                 int debug, VcsV1PostFileMetadataResponse& result);

// Reads a file's metadata with its recipients and revisions.
int VcsV1_getFileMetadata(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                          uint64_t compId, int debug, VcsV1FileMetadataResponse& result);

// Uploads the preview picture of one revision from a local file.
int VcsV1_putPreview(const VcsSession& session, VPLHttp2& request, uint64_t datasetId, const std::string& path,
                     uint64_t compId, uint64_t revision, const std::string& previewPath, int debug);

// Answer parsers of the two metadata operations: 0, or -1 when the text is
// not JSON or not an object. Revisions that are not objects are skipped.
int VcsV1Parse_PostFileMetadata(const std::string& body, VcsV1PostFileMetadataResponse& out);
int VcsV1Parse_GetFileMetadata(const std::string& body, VcsV1FileMetadataResponse& out);
