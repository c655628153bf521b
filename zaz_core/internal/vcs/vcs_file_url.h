// One-shot transfers of a storage object at the URL of an access info: the
// factory picks the kind of operation by the URL's scheme (the storage data
// path over http(s), the archive storage device through the tunnel), and an
// operation gets or puts one file.
#pragma once

#include <string>

#include "vcs_types.h"

// One transfer. GetFile and PutFile block the calling thread until it ends;
// Cancel is the one call meant for another thread. Results: 0, or a negative
// code.
class VCSFileUrlOperation {
public:
    virtual ~VCSFileUrlOperation() = default;
    // A failed download leaves an existing destination as it was.
    virtual int GetFile(const std::string& destPath) = 0;
    virtual int PutFile(const std::string& srcPath) = 0;
    // Also returns the content's MD5 as 32 lower-case hexadecimal digits.
    virtual int PutFile(const std::string& srcPath, std::string& hashValue) = 0;
    // Not supported by any kind: -1.
    virtual int DeleteFile() = 0;
    virtual int Cancel() = 0;
};

// Makes a new operation, or null with errCode set (never 0 then).
typedef VCSFileUrlOperation* (*VCSFileUrlOperationFactory)(const VcsAccessInfo& accessInfo, bool printLog,
                                                           int& errCode);

class VCSFileUrlAccess {
public:
    virtual ~VCSFileUrlAccess() = default;
    // errCode is set to 0 first. The caller releases the operation with
    // destroyOperation.
    virtual VCSFileUrlOperation* createOperation(const VcsAccessInfo& accessInfo, bool printLog, int& errCode) = 0;
    // Null is ignored.
    virtual void destroyOperation(VCSFileUrlOperation* operation) = 0;
};

// Dispatch by exact, case-sensitive prefix: "orvo-ts://" to the tunnel
// factory (missing: -9000), "http://" and "https://" to the HTTP factory
// (missing: -1), anything else -1.
class VCSFileUrlAccessBasicImpl : public VCSFileUrlAccess {
public:
    VCSFileUrlAccessBasicImpl(VCSFileUrlOperationFactory createHttpOperation,
                              VCSFileUrlOperationFactory createOrvoTsOperation);
    VCSFileUrlOperation* createOperation(const VcsAccessInfo& accessInfo, bool printLog, int& errCode) override;
    void destroyOperation(VCSFileUrlOperation* operation) override;

private:
    VCSFileUrlOperationFactory create_http_operation;
    VCSFileUrlOperationFactory create_orvo_ts_operation;
};

// The storage data path (vcs_data_path.h) over a request object of its own;
// Cancel ends a running transfer with VPL_ERR_CANCELED.
VCSFileUrlOperation* CreateVCSFileUrlOperation_HttpImpl(const VcsAccessInfo& accessInfo, bool printLog, int& errCode);
