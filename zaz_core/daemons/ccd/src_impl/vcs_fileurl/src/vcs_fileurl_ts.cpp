// The tunnel transfers. Each operation serves one transfer: its mutex guards
// the flags and the stream pointer and is released before forwarding, so
// that Cancel from another thread can stop a running download's stream.
#include <openssl/evp.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "HttpFileDownloadStream.h"
#include "HttpFileUploadStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "ccd_error.h"
#include "file_utils.h"
#include "log.h"
#include "log_url.h"
#include "vcs_common.h"
#include "vcs_data_path.h"
#include "vcs_fileurl_ts.h"
#include "vpl_fs.h"
#include "vpl_http_util.h"
#include "vpl_th.h"

namespace {

typedef unsigned long long ull;

// A download lands in a private temporary file beside the destination and
// replaces it only after a 2xx answer: a failed or refused transfer leaves
// the destination as it was, and an error page never takes its place.
class TempDownload {
public:
    explicit TempDownload(const std::string& dest) : dest(dest) {}
    ~TempDownload()
    {
        close();
        if (!tmp.empty())
            VPLFile_Delete(tmp.c_str());
    }
    int open()
    {
        int rv = Util_CreatePathEx(dest.c_str(), 0, 1);
        if (rv != 0)
            return rv;
        tmp = vcs_temporary_beside(dest);
        file = VPLFile_Open(tmp.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | O_EXCL, 0600);
        if (!VPLFile_IsValidHandle(file)) {
            int err = file;
            file = VPLFILE_INVALID_HANDLE;
            tmp.clear();
            return err;
        }
        return 0;
    }
    VPLFile_handle_t handle() const { return file; }
    int commit()
    {
        close();
        int rv = vcs_replace_with(tmp, dest);
        if (rv == 0)
            tmp.clear();
        return rv;
    }

private:
    void close()
    {
        if (file != VPLFILE_INVALID_HANDLE) {
            VPLFile_Close(file);
            file = VPLFILE_INVALID_HANDLE;
        }
    }
    std::string dest;
    std::string tmp;
    VPLFile_handle_t file = VPLFILE_INVALID_HANDLE;
};

// Forwarding, then the answer's status, as every tunnel transfer reads them.
int forwardAndCheck(VcsTunnelForward forward, HttpStream* stream, const std::string& requestText,
                    const std::string* accessUrl)
{
    int rv = forward ? forward(stream) : CCD_ERROR_NOT_RUNNING;
    if (rv != 0) {
        LOG_WARN("ForwardToServerCcd failed: %d, treating as CCD_ERROR_TRANSIENT (-14179)", rv);
        return CCD_ERROR_TRANSIENT;
    }
    int status = stream->GetStatusCode();
    rv = vcs_translate_http_status_code(status);
    if (rv != 0) {
        if (accessUrl) {
            LOG_WARN("HTTP status was %d for request %s", status, requestText.c_str());
            LOG_WARN("     accessUrl from VCS %s", LOG_UrlForLog(*accessUrl).c_str());
        } else {
            LOG_WARN("HTTP status was %d", status);
        }
    }
    return rv;
}

// Flags and stream pointer shared by the transfer and Cancel.
struct TransferState {
    TransferState() { initRv = VPLMutex_Init(&mutex); }
    ~TransferState()
    {
        if (initRv == 0) {
            int rv = VPLMutex_Destroy(&mutex);
            if (rv != 0)
                LOG_ERROR("VPLMutex_Destroy:%d", rv);
        }
    }
    // Under the mutex: refuses a cancelled or used operation, else marks it used.
    int begin()
    {
        if (cancelled)
            return VPL_ERR_CANCELED;
        if (used)
            return VCS_FILEURL_ERR_USED;
        used = true;
        return 0;
    }
    int cancel()
    {
        MutexAutoLock lock(&mutex);
        cancelled = true;
        if (download)
            download->StopIo();
        return 0;
    }
    // Every transfer drops its stream on the way out, under the mutex, so
    // a Cancel never reaches a stream being freed.
    void release()
    {
        MutexAutoLock lock(&mutex);
        download = nullptr;
        upload = nullptr;
    }

    int initRv = -1;
    VPLMutex__t mutex;
    bool cancelled = false;                     // guarded by mutex
    bool used = false;                          // guarded by mutex
    HttpFileDownloadStream* download = nullptr; // guarded by mutex; not owned
    HttpFileUploadStream* upload = nullptr;     // guarded by mutex; not owned
};

// One download through the tunnel: refuses a cancelled or used operation,
// sends the request with the headers and ids setUp gives the stream, and
// replaces the destination only after a 2xx answer.
int tunnelDownload(TransferState& state, const std::string& destPath, const std::string& requestText,
                   const std::function<void(HttpStream&)>& setUp, VcsTunnelForward forward,
                   const std::string* accessUrl)
{
    InStringStream reqHeader(requestText);
    InStringStream reqBody;
    OutStringStream respHeader;
    TempDownload dest(destPath);
    std::unique_ptr<HttpFileDownloadStream> stream;
    {
        MutexAutoLock lock(&state.mutex);
        int rv = state.begin();
        if (rv != 0)
            return rv;
        rv = dest.open();
        if (rv != 0) {
            LOG_ERROR("Cannot open a download file beside %s: %d", destPath.c_str(), rv);
            return rv;
        }
        stream.reset(new HttpFileDownloadStream(&reqHeader, &reqBody, dest.handle(), &respHeader));
        state.download = stream.get();
        setUp(*stream);
    }
    int rv = forwardAndCheck(forward, stream.get(), requestText, accessUrl);
    state.release();
    if (rv == 0) {
        rv = dest.commit();
        if (rv != 0)
            LOG_ERROR("Cannot move the download into %s: %d", destPath.c_str(), rv);
    }
    return rv;
}

class VCSFileUrlOperation_TsImpl : public VCSFileUrlOperation {
public:
    // The transfers log alike whatever the caller asked (the flag is taken for
    // the interface's sake).
    VCSFileUrlOperation_TsImpl(const VcsAccessInfo& accessInfo, bool /*printLog*/, const VcsTunnelTarget& target,
                               uint64_t localDeviceId, VcsTunnelForward forward)
        : accessInfo(accessInfo), userId(target.userId), archiveDeviceId(target.deviceId),
          localDeviceId(localDeviceId), forward(forward)
    {
    }

    int initResult() const { return state.initRv; }

    int GetFile(const std::string& destPath) override
    {
        const std::string requestText = "GET " + VcsFileUrl_TsRequestPath(accessInfo.accessUrl) + " HTTP/1.1\r\n\r\n";
        return tunnelDownload(
            state, destPath, requestText,
            [this](HttpStream& stream) {
                stream.SetReqHeader("X-vq-tolerateFileMod", "1");
                stream.SetUserId(userId);
                stream.SetDeviceId(archiveDeviceId);
                stream.SetReqHeader("X-vq-origDeviceId", std::to_string(localDeviceId));
            },
            forward, &accessInfo.accessUrl);
    }

    int PutFile(const std::string& srcPath) override
    {
        std::string unused;
        return PutFileL(srcPath, unused, false);
    }

    int PutFile(const std::string& srcPath, std::string& hashValue) override
    {
        return PutFileL(srcPath, hashValue, true);
    }

    int DeleteFile() override
    {
        LOG_ERROR("Not implemented");
        return -1;
    }

    // An upload in progress is not stopped: it runs to its end.
    int Cancel() override { return state.cancel(); }

private:
    struct HashContext {
        VCSFileUrlOperation_TsImpl* op;
        EVP_MD_CTX* md5;
    };

    static void fileReadCb(void* ctx, size_t count, const char*)
    {
        auto* op = static_cast<VCSFileUrlOperation_TsImpl*>(ctx);
        if (!op) {
            LOG_ERROR("Null context");
            return;
        }
        op->uploadedBytes += count;
        LOG_DEBUG("[%p] uploaded %llu bytes", (void*)op, (ull)op->uploadedBytes);
    }

    static void FileReadCallbackComputeHash(void* ctx, size_t count, const char* bytes)
    {
        auto* hc = static_cast<HashContext*>(ctx);
        if (!hc) {
            LOG_ERROR("Null context");
            return;
        }
        if (EVP_DigestUpdate(hc->md5, bytes, count) != 1)
            LOG_ERROR("compute hash error");
        fileReadCb(hc->op, count, bytes);
    }

    int PutFileL(const std::string& srcPath, std::string& hashValue, bool computeDigest)
    {
        const std::string requestText = "PUT " + VcsFileUrl_TsRequestPath(accessInfo.accessUrl) + " HTTP/1.1\r\n\r\n";
        InStringStream reqHeader(requestText);
        OutStringStream resp;
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        HashContext hc{this, md5.get()};
        VPLFile_handle_t file = VPLFILE_INVALID_HANDLE;
        struct Closer {
            VPLFile_handle_t& f;
            ~Closer()
            {
                if (f != VPLFILE_INVALID_HANDLE)
                    VPLFile_Close(f);
            }
        } closer{file};
        std::unique_ptr<HttpFileUploadStream> stream;
        {
            MutexAutoLock lock(&state.mutex);
            int rv = state.begin();
            if (rv != 0)
                return rv;
            file = VPLFile_Open(srcPath.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
            if (!VPLFile_IsValidHandle(file)) {
                rv = file;
                file = VPLFILE_INVALID_HANDLE;
                LOG_ERROR("[%p]: Failed to open file %s", (void*)this, srcPath.c_str());
                return rv;
            }
            stream.reset(new (std::nothrow) HttpFileUploadStream(&reqHeader, file, &resp));
            if (!stream) {
                LOG_ERROR("this[%p]: No memory to create HttpFileUploadStream obj", (void*)this);
                return CCD_ERROR_NOMEM;
            }
            state.upload = stream.get();
            stream->SetUserId(userId);
            VPLFS_stat__t st;
            rv = VPLFS_FStat(file, &st);
            if (rv != 0) {
                LOG_ERROR("VPLFS_Stat() fail on file %s, rc %d", srcPath.c_str(), rv);
                state.upload = nullptr;
                return CCD_ERROR_NOT_FOUND;
            }
            stream->SetReqHeader("Content-Length", std::to_string((ull)st.size));
            stream->SetReqHeader("X-vq-origDeviceId", std::to_string(localDeviceId));
            if (computeDigest) {
                hashValue.clear();
                if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
                    LOG_ERROR("CSL Reset MD5 fail from file:%s, result:%d", srcPath.c_str(), -1);
                stream->SetProgressCallback(FileReadCallbackComputeHash, &hc);
            } else {
                stream->SetProgressCallback(fileReadCb, this);
            }
            stream->SetDeviceId(archiveDeviceId);
        }
        int rv = forwardAndCheck(forward, stream.get(), requestText, &accessInfo.accessUrl);
        state.release();
        if (rv != 0 || !computeDigest)
            return rv;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!md5 || EVP_DigestFinal_ex(md5.get(), digest, &len) != 1 || len != 16) {
            LOG_ERROR("CSL MD5 get result fail from file:%s, result:%d", srcPath.c_str(), -1);
            return -1;
        }
        char hex[33];
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02hhx", digest[i]);
        hashValue.assign(hex, 32);
        return 0;
    }

    const VcsAccessInfo accessInfo;
    const uint64_t userId;
    const uint64_t archiveDeviceId;
    const uint64_t localDeviceId;
    const VcsTunnelForward forward;
    TransferState state;
    uint64_t uploadedBytes = 0; // only the transferring thread
};

class VCSArchiveOperationCcdImpl : public VCSArchiveOperation {
public:
    VCSArchiveOperationCcdImpl(const VcsTunnelTarget& target, VcsTunnelForward forward)
        : userId(target.userId), mediaServerDeviceId(target.deviceId), datasetId(target.datasetId), forward(forward)
    {
    }

    int initResult() const { return state.initRv; }

    int GetFile(uint64_t compId, uint64_t revision, const std::string& datasetRelPath,
                const std::string& destPath) override
    {
        const std::string requestText = "GET /vcs_archive/" + std::to_string(mediaServerDeviceId) + "/" +
                                        std::to_string(datasetId) + "/" + std::to_string(compId) + "/" +
                                        std::to_string(revision) + " HTTP/1.1\r\n\r\n";
        return tunnelDownload(
            state, destPath, requestText,
            [&](HttpStream& stream) {
                stream.SetReqHeader("X-vq-datasetRelPath", VPLHttp_EncodeUri(datasetRelPath, nullptr));
                stream.SetReqHeader("X-vq-tolerateFileMod", "1");
                stream.SetUserId(userId);
                stream.SetDeviceId(mediaServerDeviceId);
            },
            forward, nullptr);
    }

    int Cancel() override { return state.cancel(); }

private:
    const uint64_t userId;
    const uint64_t mediaServerDeviceId;
    const uint64_t datasetId;
    const VcsTunnelForward forward;
    TransferState state;
};

// Made without throwing; a failed mutex set-up deletes it again.
template <class Op, class... Args>
Op* newOperation(int& errCode, Args&&... args)
{
    Op* op = new (std::nothrow) Op(std::forward<Args>(args)...);
    if (!op) {
        LOG_ERROR("Out of mem");
        errCode = -1;
        return nullptr;
    }
    if (op->initResult() != 0) {
        LOG_WARN("%p: VPLMutex_Init failed: %d", (void*)op, op->initResult());
        errCode = op->initResult();
        delete op;
        return nullptr;
    }
    errCode = 0;
    return op;
}

} // namespace

std::string VcsFileUrl_TsRequestPath(const std::string& accessUrl)
{
    // "orvo-ts:/" goes, leaving "/a/b/c/d/e.jpg"; a, b and c name the device
    // and dataset, the rest is the path on the device.
    std::string rest = accessUrl.size() > 9 ? accessUrl.substr(9) : std::string();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(rest, segments);
    std::string path;
    for (size_t i = 3; i < segments.size(); i++)
        path += "/" + segments[i];
    return path;
}

VCSFileUrlOperation* VcsFileUrl_NewTsOperation(const VcsAccessInfo& accessInfo, bool printLog,
                                               const VcsTunnelTarget& target, uint64_t localDeviceId,
                                               VcsTunnelForward forward, int& errCode)
{
    // The URL becomes the request line sent to another device: a blank,
    // a line break or another control byte would change that line or add
    // header lines of its own.
    for (unsigned char c : accessInfo.accessUrl) {
        if (c <= ' ' || c == 0x7f) {
            LOG_ERROR("Access URL refused: a blank or control character in it");
            errCode = CCD_ERROR_PARAMETER;
            return nullptr;
        }
    }
    return newOperation<VCSFileUrlOperation_TsImpl>(errCode, accessInfo, printLog, target, localDeviceId, forward);
}

VCSArchiveOperation* VcsFileUrl_NewArchiveOperation(const VcsTunnelTarget& target, VcsTunnelForward forward,
                                                    int& errCode)
{
    return newOperation<VCSArchiveOperationCcdImpl>(errCode, target, forward);
}

void VCSArchiveAccessCcdMediaMetadataImpl::destroyOperation(VCSArchiveOperation* operation)
{
    delete operation;
}
