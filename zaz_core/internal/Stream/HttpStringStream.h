// An HTTP exchange held in memory: the whole request is read from one input
// stream and the whole response written to one output stream.
#pragma once

#include <atomic>

#include "HttpStream.h"

class HttpStringStream : public HttpStream {
public:
    HttpStringStream(InStream* input, OutStream* output);

    void StopIo() override;
    bool IsIoStopped() override;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override;
    ssize_t ReadReqBodyData(char* buf, size_t len) override;
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override;
    ssize_t WriteRespBodyData(const char* buf, size_t len) override;

private:
    std::atomic<bool> ioStopped;
    InStream* input;
    OutStream* output;
};
