// An HTTP exchange that sends a file: the request header comes from a stream,
// the request body from an open file, and the response goes to a stream.
#pragma once

#include <atomic>
#include <cstddef>

#include "HttpStream.h"
#include "vpl_fs.h"

class HttpFileUploadStream : public HttpStream {
public:
    // Called after every successful read of body bytes from the file.
    typedef void (*ProgressCallback)(void* ctx, size_t bytes, const char* data);

    HttpFileUploadStream(InStream* iss_reqhdr, VPLFile_handle_t file, OutStream* oss_resp);

    void SetProgressCallback(ProgressCallback cb, void* ctx);
    void StopIo() override;
    bool IsIoStopped() override;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override;
    ssize_t ReadReqBodyData(char* buf, size_t len) override;
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override;
    ssize_t WriteRespBodyData(const char* buf, size_t len) override;

private:
    std::atomic<bool> ioStopped;
    InStream* iss_reqhdr;
    VPLFile_handle_t file;
    OutStream* oss_resp;
    ProgressCallback progressCb;
    void* progressCtx;
};
