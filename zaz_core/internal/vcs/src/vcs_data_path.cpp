#include "vcs_data_path.h"

#include <stdio.h>

#include <atomic>

#include "esc_hash.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log_url.h"
#include "vcs_common.h"
#include "vcs_log.h"
#include "vpl_fs.h"
#include "vpl_random.h"
#include "vpl_time.h"

typedef unsigned long long ull;

int setVcsAccessInfo(const VcsAccessInfo& accessInfo, VPLHttp2& request)
{
    for (const auto& h : accessInfo.header) {
        // The values authorise the transfer: only the name is logged.
        int rv = request.AddRequestHeader(h.first, h.second);
        if (rv != 0)
            LOG_WARN("AddRequestHeader:%d, %s", rv, h.first.c_str());
    }
    int rv = request.SetUri(accessInfo.accessUrl);
    if (rv != 0)
        LOG_ERROR("SetUri:%d, %s", rv, LOG_UrlForLog(accessInfo.accessUrl).c_str());
    return rv;
}

namespace {

// What the digest form's send callback works on.
struct DigestSource {
    VPLFile_handle_t file;
    MD5Context md5;
};

int FileReadCallback(VPLHttp2*, void* ctx, char* buf, uint32_t size)
{
    DigestSource* src = static_cast<DigestSource*>(ctx);
    uint32_t filled = 0;
    while (filled < size) {
        ssize_t n = VPLFile_Read(src->file, buf + filled, size - filled);
        if (n < 0) {
            LOG_ERROR("Error %d reading from file after reading %d bytes.", (int)n, (int)filled);
            // A short body ends the transfer with a failure, never a wrong
            // upload that the answer would call good.
            return (int)n;
        }
        if (n == 0)
            break;
        int rv = MD5Input(&src->md5, reinterpret_cast<const uint8_t*>(buf + filled), (size_t)n);
        if (rv != 0)
            LOG_ERROR("MD5Input:%d", rv);
        filled += (uint32_t)n;
    }
    return (int)filled;
}

// Request logging as asked, then the access info's headers and URL.
int prepareTransfer(const VcsAccessInfo& accessInfo, VPLHttp2& request, bool printLog)
{
    int rv = request.SetDebug(printLog);
    if (rv != 0)
        LOG_WARN("SetDebug failed(%d), Not critical. Continuing.", rv);
    rv = setVcsAccessInfo(accessInfo, request);
    if (rv != 0) {
        LOG_ERROR("setVcsAccessInfo:%d", rv);
        return CCD_ERROR_INTERNAL;
    }
    return 0;
}

enum class PutSource { File, FileWithDigest, Callback };

int putInternal(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb, void* progressCtx,
                PutSource source, const std::string& srcFilePath, VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t size,
                bool printLog, std::string* hashValue)
{
    if (source != PutSource::Callback) {
        VPLFS_stat__t st;
        int rv = VPLFS_Stat(srcFilePath.c_str(), &st);
        if (rv != 0) {
            LOG_ERROR("Failed to stat %s:%d", srcFilePath.c_str(), rv);
            return rv;
        }
    }
    int rv = prepareTransfer(accessInfo, request, printLog);
    if (rv != 0)
        return rv;

    std::string response;
    DigestSource digest;
    request.useOnce();
    switch (source) {
    case PutSource::File:
        rv = request.Put(srcFilePath, progressCb, progressCtx, response);
        break;
    case PutSource::Callback:
        rv = request.Put(sendCb, sendCtx, size, progressCb, progressCtx, response);
        break;
    case PutSource::FileWithDigest: {
        digest.file = VPLFile_Open(srcFilePath.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
        if (!VPLFile_IsValidHandle(digest.file)) {
            LOG_ERROR("Fail to open source file:%d, %s", digest.file, srcFilePath.c_str());
            return digest.file;
        }
        VPLFile_offset_t fileSize = VPLFile_Seek(digest.file, 0, VPLFILE_SEEK_END);
        if (fileSize < 0) {
            LOG_ERROR("Seek File size is invalid %llu", (ull)fileSize);
            VPLFile_Close(digest.file);
            return (int)fileSize;
        }
        VPLFile_Seek(digest.file, 0, VPLFILE_SEEK_SET);
        rv = MD5Reset(&digest.md5);
        if (rv != 0)
            LOG_ERROR("CSL Reset MD5 fail from file:%s, result:%d", srcFilePath.c_str(), rv);
        rv = request.Put(FileReadCallback, &digest, (uint64_t)fileSize, progressCb, progressCtx, response);
        VPLFile_Close(digest.file);
        break;
    }
    }
    const char* shownPath = source == PutSource::Callback ? "" : srcFilePath.c_str();
    if (rv != 0) {
        LOG_AT_LEVEL(VCS_TRANSFER_LEVEL(rv), "HTTP Put %d, %s, %s", rv, LOG_UrlForLog(accessInfo.accessUrl).c_str(),
                     shownPath);
        return rv;
    }
    int status = request.GetStatusCode();
    rv = vcs_translate_http_status_code(status);
    if (rv != 0) {
        LOG_ERROR("HTTP Put status %d mapped to %d, %s, %s", status, rv, LOG_UrlForLog(accessInfo.accessUrl).c_str(),
                  shownPath);
        LOG_WARN("rv=%d, url=\"%s\", response: %.*s", rv, LOG_UrlForLog(accessInfo.accessUrl).c_str(),
                 VCS_BODY_ARGS(response));
        return rv;
    }
    if (source == PutSource::FileWithDigest) {
        uint8_t md5[MD5_DIGESTSIZE];
        rv = MD5Result(&digest.md5, md5);
        if (rv != 0) {
            LOG_ERROR("CSL MD5 get result fail from file:%s, result:%d", srcFilePath.c_str(), rv);
            return rv;
        }
        char hex[2 * MD5_DIGESTSIZE + 1];
        for (int i = 0; i < MD5_DIGESTSIZE; i++)
            snprintf(hex + 2 * i, 3, "%02hhx", md5[i]);
        *hashValue = hex;
        LOG_DEBUG("File: %s,Hash:%s", srcFilePath.c_str(), hex);
    }
    return 0;
}

int getInternal(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb, void* progressCtx,
                const std::string* destFilePath, VPLHttp2_RecvCb recvCb, void* recvCtx, bool printLog)
{
    if (destFilePath) {
        int rv = Util_CreatePathEx(destFilePath->c_str(), 0, 1);
        if (rv != 0) {
            LOG_ERROR("Cannot create dest path:%s, %d", destFilePath->c_str(), rv);
            return rv;
        }
    }
    int rv = prepareTransfer(accessInfo, request, printLog);
    if (rv != 0)
        return rv;

    request.useOnce();
    std::string tmp;
    if (destFilePath) {
        tmp = vcs_temporary_beside(*destFilePath);
        rv = request.Get(tmp, progressCb, progressCtx);
        if (rv != 0) {
            LOG_AT_LEVEL(VCS_TRANSFER_LEVEL(rv), "HTTP Get(%s, %s):%d", LOG_UrlForLog(accessInfo.accessUrl).c_str(),
                         destFilePath->c_str(), rv);
            VPLFile_Delete(tmp.c_str());
            return rv;
        }
    } else {
        rv = request.Get(recvCb, recvCtx, progressCb, progressCtx);
        if (rv != 0) {
            LOG_AT_LEVEL(VCS_TRANSFER_LEVEL(rv), "HTTP Get(%s):%d", LOG_UrlForLog(accessInfo.accessUrl).c_str(), rv);
            return rv;
        }
    }
    int status = request.GetStatusCode();
    rv = vcs_translate_http_status_code(status);
    if (rv != 0) {
        LOG_ERROR("HTTP Get status %d mapped to %d, %s, %s", status, rv, LOG_UrlForLog(accessInfo.accessUrl).c_str(),
                  destFilePath ? destFilePath->c_str() : "");
        LOG_WARN("rv=%d, url=\"%s\"", rv, LOG_UrlForLog(accessInfo.accessUrl).c_str());
        if (destFilePath)
            VPLFile_Delete(tmp.c_str());
        return rv;
    }
    if (destFilePath) {
        rv = vcs_replace_with(tmp, *destFilePath);
        if (rv != 0) {
            LOG_ERROR("Cannot move the download into %s:%d", destFilePath->c_str(), rv);
            VPLFile_Delete(tmp.c_str());
            return rv;
        }
    }
    return 0;
}

} // namespace

// A name beside the destination (the rename stays on one file system),
// unique among this process's downloads and, through its random part, among
// other processes' downloads of the same file.
std::string vcs_temporary_beside(const std::string& path)
{
    static std::atomic<uint32_t> counter{0};
    uint64_t random = 0;
    // Without the kernel's bytes the clock still sets this process's names
    // apart from another's; the counter sets them apart within it.
    if (VPLRandom_Bytes(&random, sizeof(random)) != 0)
        random = VPLTime_GetMonotonicTime();
    char suffix[48];
    snprintf(suffix, sizeof(suffix), ".%016llx%08x.part", (ull)random, (unsigned)counter++);
    return path + suffix;
}

// The finished download is flushed to disk before it replaces the old file,
// so a crash leaves either the old content or the whole new one. A download
// that left no file replaces nothing: an empty file put in its place would
// destroy a good one.
int vcs_replace_with(const std::string& tmp, const std::string& dest)
{
    VPLFile_handle_t h = VPLFile_Open(tmp.c_str(), VPLFILE_OPENFLAG_WRITEONLY, 0);
    if (!VPLFile_IsValidHandle(h))
        return h;
    int rv = VPLFile_Sync(h);
    VPLFile_Close(h);
    if (rv != 0)
        return rv;
    rv = VPLFile_Rename(tmp.c_str(), dest.c_str());
    if (rv != 0)
        return rv;
    size_t slash = dest.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    return Util_SyncFolder(folder.c_str());
}

int vcs_s3_putFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& srcFilePath, bool printLog)
{
    return putInternal(accessInfo, request, progressCb, progressCtx, PutSource::File, srcFilePath, nullptr, nullptr, 0,
                       printLog, nullptr);
}

int vcs_s3_putFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& srcFilePath, bool printLog, std::string& hashValue)
{
    return putInternal(accessInfo, request, progressCb, progressCtx, PutSource::FileWithDigest, srcFilePath, nullptr,
                       nullptr, 0, printLog, &hashValue);
}

int vcs_s3_putFileHelperFromCb(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                               void* progressCtx, VPLHttp2_SendCb sendCb, void* sendCtx, uint64_t size, bool printLog)
{
    return putInternal(accessInfo, request, progressCb, progressCtx, PutSource::Callback, std::string(), sendCb,
                       sendCtx, size, printLog, nullptr);
}

int vcs_s3_getFileHelper(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                         void* progressCtx, const std::string& destFilePath, bool printLog)
{
    return getInternal(accessInfo, request, progressCb, progressCtx, &destFilePath, nullptr, nullptr, printLog);
}

int vcs_s3_getFileHelperToCb(const VcsAccessInfo& accessInfo, VPLHttp2& request, VPLHttp2_ProgressCb progressCb,
                             void* progressCtx, VPLHttp2_RecvCb recvCb, void* recvCtx, bool printLog)
{
    return getInternal(accessInfo, request, progressCb, progressCtx, nullptr, recvCb, recvCtx, printLog);
}
