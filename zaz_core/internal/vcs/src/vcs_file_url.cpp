#include "vcs_file_url.h"

#include <string.h>

#include <new>

#include "ccd_error.h"
#include "log.h"
#include "log_url.h"
#include "vcs_data_path.h"
#include "vplhttp2.h"

VCSFileUrlAccessBasicImpl::VCSFileUrlAccessBasicImpl(VCSFileUrlOperationFactory createHttpOperation,
                                                     VCSFileUrlOperationFactory createOrvoTsOperation)
    : create_http_operation(createHttpOperation), create_orvo_ts_operation(createOrvoTsOperation)
{
    if (!createHttpOperation && !createOrvoTsOperation)
        LOG_ERROR("File-URL access built without any factory: every operation will be refused");
}

VCSFileUrlOperation* VCSFileUrlAccessBasicImpl::createOperation(const VcsAccessInfo& accessInfo, bool printLog,
                                                                int& errCode)
{
    errCode = 0;
    const std::string& url = accessInfo.accessUrl;
    auto startsWith = [&url](const char* prefix) { return url.compare(0, strlen(prefix), prefix) == 0; };
    if (startsWith("orvo-ts://")) {
        if (!create_orvo_ts_operation) {
            LOG_ERROR("Not initialized to createOrvoTsOperation(%s).", LOG_UrlForLog(url).c_str());
            errCode = VPL_ERR_NOMEM;
            return nullptr;
        }
        return create_orvo_ts_operation(accessInfo, printLog, errCode);
    }
    if (startsWith("http://") || startsWith("https://")) {
        if (!create_http_operation) {
            LOG_ERROR("Not initialized to createHttpOperation(%s).", LOG_UrlForLog(url).c_str());
            errCode = -1;
            return nullptr;
        }
        return create_http_operation(accessInfo, printLog, errCode);
    }
    LOG_ERROR("Protocol in URL not recognized(%s)", LOG_UrlForLog(url).c_str());
    errCode = -1;
    return nullptr;
}

void VCSFileUrlAccessBasicImpl::destroyOperation(VCSFileUrlOperation* operation)
{
    delete operation;
}

namespace {

class VCSFileUrlOperation_HttpImpl : public VCSFileUrlOperation {
public:
    VCSFileUrlOperation_HttpImpl(const VcsAccessInfo& accessInfo, bool printLog)
        : accessInfo(accessInfo), printLog(printLog)
    {
    }

    int GetFile(const std::string& destPath) override
    {
        int rv = vcs_s3_getFileHelper(accessInfo, httpHandle, nullptr, nullptr, destPath, printLog);
        if (rv != 0)
            LOG_ERROR("vcs_s3_getFileHelper(%s):%d", destPath.c_str(), rv);
        return rv;
    }

    int PutFile(const std::string& srcPath) override
    {
        int rv = vcs_s3_putFileHelper(accessInfo, httpHandle, nullptr, nullptr, srcPath, printLog);
        if (rv != 0)
            LOG_ERROR("vcs_s3_putFileHelper(%s):%d", srcPath.c_str(), rv);
        return rv;
    }

    int PutFile(const std::string& srcPath, std::string& hashValue) override
    {
        int rv = vcs_s3_putFileHelper(accessInfo, httpHandle, nullptr, nullptr, srcPath, printLog, hashValue);
        if (rv != 0)
            LOG_ERROR("vcs_s3_putFileHelper(%s):%d", srcPath.c_str(), rv);
        return rv;
    }

    int DeleteFile() override
    {
        LOG_ERROR("Not currently supported");
        return -1;
    }

    int Cancel() override
    {
        int rv = httpHandle.Cancel();
        if (rv != 0)
            LOG_ERROR("httpHandle.Cancel():%d", rv);
        return rv;
    }

private:
    const VcsAccessInfo accessInfo;
    VPLHttp2 httpHandle;
    const bool printLog;
};

} // namespace

VCSFileUrlOperation* CreateVCSFileUrlOperation_HttpImpl(const VcsAccessInfo& accessInfo, bool printLog, int& errCode)
{
    VCSFileUrlOperation* op = new (std::nothrow) VCSFileUrlOperation_HttpImpl(accessInfo, printLog);
    if (!op) {
        LOG_ERROR("Out of mem");
        errCode = VPL_ERR_NOMEM;
    }
    return op;
}
