/*
 * Connects HttpStream to its transports: a socket, a pair of sub-streams, or a file standing in
 * for the request body (upload) or the response body (download). HttpStream::Read and Write drive
 * the parsing and counting and call the hooks here to move the raw bytes. Each class keeps an
 * ioStopped flag that its hooks test before they touch a sub-stream or file. StopIo sets that flag
 * first and then stops the sub-streams, so a later hook call is refused with VPL_ERR_CANCELED.
 */
#include "HttpFileDownloadStream.h"
#include "HttpFileUploadStream.h"
#include "HttpSocketStream.h"
#include "HttpStringStream.h"

#include <cstring>

#include "log.h"
#include "vpl_error.h"
#include "vpl_time.h"

namespace {
void StopIfRunning(InStream* s)
{
    if (s && !s->IsIoStopped()) {
        s->StopIo();
    }
}
void StopIfRunning(OutStream* s)
{
    if (s && !s->IsIoStopped()) {
        s->StopIo();
    }
}

// One transport operation through a sub-stream: refused once the HTTP stream
// is stopped, and answered with HTTPSTREAM_ERR_NO_STREAM when it has none.
ssize_t ReadFrom(bool stopped, InStream* s, char* buf, size_t len)
{
    // The missing stream is tested first, so a stream without this part reports
    // HTTPSTREAM_ERR_NO_STREAM even after it was stopped.
    if (!s) {
        return HTTPSTREAM_ERR_NO_STREAM;
    }
    return stopped ? VPL_ERR_CANCELED : s->Read(buf, len);
}

ssize_t WriteTo(bool stopped, OutStream* s, const char* buf, size_t len)
{
    if (!s) {
        return HTTPSTREAM_ERR_NO_STREAM;
    }
    return stopped ? VPL_ERR_CANCELED : s->Write(buf, len);
}
} // namespace

// ---- HttpSocketStream

HttpSocketStream::HttpSocketStream(SocketStream* ss)
    : ioStopped(false), ss(ss), headerTimeout(kDefaultHeaderTimeout), headerDeadline(VPLTIME_INVALID),
      headerStarted(false), bodyDeadline(VPLTIME_INVALID)
{
    RequireHost();
}

ssize_t HttpSocketStream::PeekReqHeaderData(const char** data)
{
    if (!ss) {
        return HTTPSTREAM_ERR_NO_STREAM;
    }
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    // The deadline is fixed once, at the first header read, and not renewed by later ones. With a
    // timeout of 10 s and a first read at 100 s it stays at 110 s: a client that sends a few bytes
    // at 109 s has 1 s left for the rest.
    if (headerDeadline == VPLTIME_INVALID && headerTimeout != VPLTIME_INVALID) {
        ss->SetReceiveTimeout(headerTimeout);
        VPLTime_t now = VPLTime_GetMonotonicTime();
        // The sum is capped just below VPLTIME_INVALID: it must neither wrap around nor equal the
        // value that means no deadline.
        headerDeadline = headerTimeout < VPLTIME_INVALID - now ? now + headerTimeout : VPLTIME_INVALID - 1;
        // The header's first read: the receive timeout just set ends with
        // the deadline, both counted from this read. On the system's clock
        // the receive itself waits, one system call, where a wait on the
        // clock costs a try, a poll and the receive; a kept connection's
        // client sends its next request only once it has the answer, so
        // this read nearly always waits.
        if (headerTimeout > 0 && ss->ReceiveTimeout() == headerTimeout && VPLTime_IsSystemClock()) {
            // Without a deadline SocketStream goes straight to the blocking receive, bounded by
            // the socket's receive timeout. That is why ReceiveTimeout() is compared first:
            // SetReceiveTimeout keeps the old value when the socket option could not be set.
            return ss->Peek(data, VPLTIME_INVALID, !headerStarted);
        }
    }
    return ss->Peek(data, headerDeadline, !headerStarted);
}

void HttpSocketStream::ConsumeReqHeaderData(size_t n)
{
    if (ss) {
        ss->Consume(n);
    }
    // From here on a connection reset falls inside a request, and SocketStream logs it as an
    // error; before the first consumed byte it is only a client leaving between requests.
    if (n > 0) {
        headerStarted = true;
    }
}

// An unread rest of the request, or a response shorter than announced, would be mistaken for the
// next message on this connection. Stopping the socket stream makes its later reads and writes
// fail, so it cannot be used for another request.
HttpSocketStream::~HttpSocketStream()
{
    if (ss && MustCloseConnection() && !ss->IsIoStopped()) {
        LOG_DEBUG("HttpSocketStream[%p]: Request left the connection unusable; closing it", static_cast<void*>(this));
        ss->StopIo();
    }
}

void HttpSocketStream::StopIo()
{
    ioStopped = true;
    // SocketStream is both an InStream and an OutStream; the cast picks one overload, and stopping
    // the one object ends both directions.
    StopIfRunning(static_cast<InStream*>(ss));
}

bool HttpSocketStream::IsIoStopped()
{
    return ioStopped;
}

bool HttpSocketStream::PeerHungUp()
{
    return ss == nullptr || ss->PeerHungUp();
}

ssize_t HttpSocketStream::ReadReqHeaderData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, ss, buf, len);
}

ssize_t HttpSocketStream::ReadReqBodyData(char* buf, size_t len)
{
    // Without a body deadline the plain read is used, which can receive large pieces directly into
    // the caller's buffer.
    if (bodyDeadline == VPLTIME_INVALID || !ss || ioStopped) {
        return ReadFrom(ioStopped, ss, buf, len);
    }
    const char* data = nullptr;
    ssize_t n = ss->Peek(&data, bodyDeadline);
    if (n <= 0) {
        return n;
    }
    // Whatever exceeds len stays in the socket's buffer for the next read. If 16384 bytes are
    // there and len is 4096, 4096 are taken and 12288 remain.
    size_t take = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    memcpy(buf, data, take);
    ss->Consume(take);
    return static_cast<ssize_t>(take);
}

ssize_t HttpSocketStream::WriteRespHeaderData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, ss, buf, len);
}

ssize_t HttpSocketStream::WriteRespBodyData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, ss, buf, len);
}

ssize_t HttpSocketStream::WriteRespFileData(const std::string* header, int fd, uint64_t offset, size_t len)
{
    if (!ss) {
        return HTTPSTREAM_ERR_NO_STREAM;
    }
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    if (!ss->CanWriteFile()) {
        // The base version sends just the header and returns HTTPSTREAM_ERR_NO_FILE_SEND, which
        // tells the caller to send the file's bytes through Write.
        return HttpStream::WriteRespFileData(header, fd, offset, len);
    }
    ssize_t n = ss->WriteFile(header, fd, offset, len);
    // The kernel refuses the file only after WriteFile has sent the header. The translated code
    // makes WriteFileRange mark the header as written, so it does not go out twice.
    return n == VPL_ERR_OPNOTSUPP ? HTTPSTREAM_ERR_NO_FILE_SEND : n;
}

// ---- HttpStringStream

HttpStringStream::HttpStringStream(InStream* input, OutStream* output) : ioStopped(false), input(input), output(output)
{
}

void HttpStringStream::StopIo()
{
    ioStopped = true;
    StopIfRunning(input);
    StopIfRunning(output);
}

bool HttpStringStream::IsIoStopped()
{
    return ioStopped;
}

// Header and body come from the same input, one after the other, so a header read must not run
// into the body. The default PeekReqHeaderData asks for one byte at a time for this reason.
ssize_t HttpStringStream::ReadReqHeaderData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, input, buf, len);
}

ssize_t HttpStringStream::ReadReqBodyData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, input, buf, len);
}

ssize_t HttpStringStream::WriteRespHeaderData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, output, buf, len);
}

ssize_t HttpStringStream::WriteRespBodyData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, output, buf, len);
}

// ---- HttpFileUploadStream

HttpFileUploadStream::HttpFileUploadStream(InStream* iss_reqhdr, VPLFile_handle_t file, OutStream* oss_resp)
    : ioStopped(false), iss_reqhdr(iss_reqhdr), file(file), oss_resp(oss_resp), progressCb(nullptr),
      progressCtx(nullptr)
{
}

void HttpFileUploadStream::SetProgressCallback(ProgressCallback cb, void* ctx)
{
    progressCb = cb;
    progressCtx = ctx;
}

void HttpFileUploadStream::StopIo()
{
    ioStopped = true;
    StopIfRunning(iss_reqhdr);
    StopIfRunning(oss_resp);
}

bool HttpFileUploadStream::IsIoStopped()
{
    return ioStopped;
}

ssize_t HttpFileUploadStream::ReadReqHeaderData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, iss_reqhdr, buf, len);
}

// The body comes from the file, while the header came from iss_reqhdr. A file that ends before the
// announced length returns 0 here, which HttpStream::Read turns into VPL_ERR_IO.
ssize_t HttpFileUploadStream::ReadReqBodyData(char* buf, size_t len)
{
    if (ioStopped) {
        return VPL_ERR_CANCELED;
    }
    ssize_t n = VPLFile_Read(file, buf, len);
    // The callback runs inside the read, on the reader's thread, and gets the size of this piece,
    // not a running total.
    if (n > 0 && progressCb) {
        progressCb(progressCtx, static_cast<size_t>(n), buf);
    }
    return n;
}

ssize_t HttpFileUploadStream::WriteRespHeaderData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, oss_resp, buf, len);
}

ssize_t HttpFileUploadStream::WriteRespBodyData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, oss_resp, buf, len);
}

// ---- HttpFileDownloadStream

HttpFileDownloadStream::HttpFileDownloadStream(InStream* issReqHdr, InStream* issReqBody, VPLFile_handle_t file,
                                               OutStream* ossResp)
    : ioStopped(false), issReqHdr(issReqHdr), issReqBody(issReqBody), file(file), ossResp(ossResp)
{
}

void HttpFileDownloadStream::StopIo()
{
    ioStopped = true;
    StopIfRunning(issReqHdr);
    StopIfRunning(issReqBody);
    StopIfRunning(ossResp);
}

bool HttpFileDownloadStream::IsIoStopped()
{
    return ioStopped;
}

ssize_t HttpFileDownloadStream::ReadReqHeaderData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, issReqHdr, buf, len);
}

// Unlike in the other variants, the request body has an input of its own, separate from the
// header's.
ssize_t HttpFileDownloadStream::ReadReqBodyData(char* buf, size_t len)
{
    return ReadFrom(ioStopped, issReqBody, buf, len);
}

ssize_t HttpFileDownloadStream::WriteRespHeaderData(const char* buf, size_t len)
{
    return WriteTo(ioStopped, ossResp, buf, len);
}

// Only the body goes to the file; the response header goes to ossResp. A short write is continued
// by writeAll, which treats 0 as VPL_ERR_IO.
ssize_t HttpFileDownloadStream::WriteRespBodyData(const char* buf, size_t len)
{
    return ioStopped ? VPL_ERR_CANCELED : VPLFile_Write(file, buf, len);
}
