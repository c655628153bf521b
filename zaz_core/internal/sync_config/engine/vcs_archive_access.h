// How the sync engine fetches a file version from the archive the user's
// media server keeps, when the cloud holds only the file's metadata: the
// engine's owner fills this in (the daemon with its tunnel to the media
// server), so the sync engine needs nothing of the tunnel itself.
#pragma once

#include <stdint.h>

#include <string>

// One fetch of a file version. Cancel may come before or during GetFile and
// is sticky (VPL_ERR_CANCELED); a second GetFile fails.
class VCSArchiveOperation {
public:
    virtual ~VCSArchiveOperation() = default;
    virtual int GetFile(uint64_t compId, uint64_t revision, const std::string& datasetRelPath,
                        const std::string& destPath) = 0;
    virtual int Cancel() = 0;
};

class VCSArchiveAccess {
public:
    virtual ~VCSArchiveAccess() = default;
    // Null with errCode set when no media server can serve.
    virtual VCSArchiveOperation* createOperation(int& errCode) = 0;
    // Null is ignored.
    virtual void destroyOperation(VCSArchiveOperation* operation) = 0;
};
