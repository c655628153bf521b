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
    bool PeerHungUp() override;

    // How long a client may take to send the whole request header, counted
    // from the first attempt to read it (microseconds); a client slower than
    // that (or one that sends nothing) is refused with VPL_ERR_TIMEOUT and
    // the connection closed, so that slow clients cannot hold the service's
    // threads. It also becomes the connection's receive timeout (see
    // SocketStream), so a client silent that long in the middle of a body is
    // cut off too. VPLTIME_INVALID waits for ever.
    void SetHeaderTimeout(VPLTime_t timeout) { headerTimeout = timeout; }
    static constexpr VPLTime_t kDefaultHeaderTimeout = 30 * 1000000ULL;
    // The monotonic time by which the whole request body must have arrived;
    // a body read after it fails with VPL_ERR_TIMEOUT and stops the
    // connection, so that a client trickling bytes cannot hold a thread.
    // VPLTIME_INVALID (the default) sets no total deadline.
    void SetBodyDeadline(VPLTime_t deadline) { bodyDeadline = deadline; }

protected:
    ssize_t ReadReqHeaderData(char* buf, size_t len) override;
    ssize_t ReadReqBodyData(char* buf, size_t len) override;
    ssize_t WriteRespHeaderData(const char* buf, size_t len) override;
    ssize_t WriteRespBodyData(const char* buf, size_t len) override;
    ssize_t WriteRespFileData(const std::string* header, int fd, uint64_t offset, size_t len) override;
    ssize_t PeekReqHeaderData(const char** data) override;
    void ConsumeReqHeaderData(size_t n) override;

private:
    std::atomic<bool> ioStopped;
    SocketStream* ss;
    VPLTime_t headerTimeout;
    VPLTime_t headerDeadline;
    // A byte of this request's header has been taken: until then the
    // connection is between requests.
    bool headerStarted;
    VPLTime_t bodyDeadline;
};
