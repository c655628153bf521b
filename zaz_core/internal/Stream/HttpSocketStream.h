// The HTTP exchange of one request on a connection: request and response
// both travel over the connection's SocketStream.
#pragma once

#include <atomic>

#include "HttpStream.h"
#include "SocketStream.h"

class HttpSocketStream : public HttpStream {
public:
    explicit HttpSocketStream(SocketStream* ss);
    // When this request leaves the connection in an unknown place (refused,
    // cut short, or body left unread), the connection's stream is stopped
    // so that no further request is read from it.
    virtual ~HttpSocketStream();

    void StopIo() override;
    bool IsIoStopped() override;

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override;
    ssize_t ReadReqBodyData(char* buf, size_t len) override;
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override;
    ssize_t WriteRespBodyData(const char* buf, size_t len) override;

private:
    std::atomic<bool> ioStopped;
    SocketStream* ss;
};
