// An HTTP exchange that receives a file: the request header and body come
// from two streams, the response header goes to a stream and the response
// body into an open file.
#pragma once

#include <atomic>

#include "HttpStream.h"
#include "vpl_fs.h"

class HttpFileDownloadStream : public HttpStream {
public:
    HttpFileDownloadStream(InStream* issReqHdr, InStream* issReqBody, VPLFile_handle_t file, OutStream* ossResp);

    void StopIo() override;
    bool IsIoStopped() override;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override;
    ssize_t ReadReqBodyData(char* buf, size_t len) override;
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override;
    ssize_t WriteRespBodyData(const char* buf, size_t len) override;

private:
    std::atomic<bool> ioStopped;
    InStream* issReqHdr;
    InStream* issReqBody;
    VPLFile_handle_t file;
    OutStream* ossResp;
};
