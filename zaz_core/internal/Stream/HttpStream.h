// One HTTP exchange as a stream: reading yields the request (header text,
// then the body by Content-Length), writing takes the response (raw, or set
// through the interface followed by the body). Variants bind the four
// transport operations to a socket, files, other streams or strings.
#pragma once

#include <cstdint>
#include <string>

#include "ccd_error.h"
#include "http_request.h"
#include "http_response.h"
#include "vpl_error.h"
#include "zaz_stream.h"

// The request header could not be read completely.
#define HTTPSTREAM_ERR_HEADER_INCOMPLETE CCD_ERROR_BAD_DATA
// A variant was built without the stream it needs.
#define HTTPSTREAM_ERR_NO_STREAM CCD_ERROR_NOT_RUNNING
// The transport cannot send a file's bytes itself: they are to be read and
// written (WriteFileRange).
#define HTTPSTREAM_ERR_NO_FILE_SEND VPL_ERR_OPNOTSUPP

class HttpStream : public Stream {
public:
    HttpStream();
    virtual ~HttpStream();

    ssize_t Read(char* buf, size_t len) override;
    ssize_t Write(const char* buf, size_t len) override;

    // Request side. Each first loads the request header from the transport.
    std::string GetMethod();
    std::string GetUri();
    // The same without a copy, valid until the request is next changed:
    // empty while the header could not be read.
    const std::string& ReqUri();
    int SetMethod(const std::string& method);
    int SetUri(const std::string& uri);
    int GetQuery(const std::string& name, std::string& value);
    int GetReqHeader(const std::string& name, std::string& value);
    // The header's value in place, valid until the request is next changed;
    // null when it is missing or the header could not be read.
    const std::string* FindReqHeader(const std::string& name);
    int SetReqHeader(const std::string& name, const std::string& value);
    int RemoveReqHeader(const std::string& name);
    // Marks the header delivered so that Read yields body bytes only.
    void SkipHeader();
    // The input ended before the body its Content-Length announced; Read
    // then fails with VPL_ERR_IO instead of reporting the end of the request.
    bool ReqBodyCutShort() const { return reqBodyCutShort; }
    // When the request header was refused as malformed: the status that
    // answers it (400, 413, 414, 431 or 501); 0 otherwise, also when the
    // input merely ended or timed out.
    int ReqRefusalStatus() const { return req.refusal_status(); }
    const char* ReqRefusalReason() const { return req.refusal_reason(); }
    // Whether the client asked that the connection end with this exchange:
    // "Connection: close", or HTTP/1.0 without "Connection: keep-alive".
    // False while no request header has been read.
    bool ReqAsksClose() const;
    // Whether the response header set says "Connection: close".
    bool RespClosesConnection() const;
    // Puts the closing summary line of the exchange at debug level: for
    // refused or empty exchanges, whose count a client controls.
    void SetSummaryQuiet() { summaryQuiet = true; }

    // Response side.
    int SetStatusCode(int code);
    int SetRespHeader(const std::string& name, const std::string& value);
    int GetStatusCode();
    int GetRespHeader(const std::string& name, std::string& value);
    int FlushRespHeader();
    // Whether the response header has gone out (set or relayed raw).
    bool RespHeaderSent() const { return respHeaderWritten; }
    uint64_t GetBytesOut();
    // Up to len bytes of the open file fd from offset as the response body,
    // after the header set through the interface (sent first when it has
    // not gone yet), handed to the transport's own file send where it has
    // one, so the bytes are not copied through this process: the count of
    // file bytes sent (0 when the file has no byte at offset), or a code.
    // HTTPSTREAM_ERR_NO_FILE_SEND when the transport has none (or the
    // exchange is not one of a header set through the interface); the header
    // may have gone then, and the body goes by Write as usual.
    ssize_t WriteFileRange(int fd, uint64_t offset, size_t len);
    // Whether the client has closed its side of the connection (or the
    // connection failed), looked at without waiting; a request kept open
    // for a long answer asks between writes. False where the transport
    // cannot tell.
    virtual bool PeerHungUp() { return false; }

    void SetUserId(uint64_t id) { userId = id; }
    uint64_t GetUserId() { return userId; }
    void SetDeviceId(uint64_t id) { deviceId = id; }
    uint64_t GetDeviceId() { return deviceId; }

protected:
    virtual ssize_t ReadReqHeaderData(char* buf, size_t len) = 0;
    virtual ssize_t ReadReqBodyData(char* buf, size_t len) = 0;
    virtual ssize_t WriteRespHeaderData(const char* buf, size_t len) = 0;
    virtual ssize_t WriteRespBodyData(const char* buf, size_t len) = 0;
    // The transport's file send for WriteFileRange: the header text whole
    // first when given, then up to len bytes of fd from offset, the count of
    // those or a code. By default there is none: the header goes through
    // WriteRespHeaderData and the result is HTTPSTREAM_ERR_NO_FILE_SEND.
    virtual ssize_t WriteRespFileData(const std::string* header, int fd, uint64_t offset, size_t len);

    // The request header is loaded from what the transport holds: Peek
    // offers the bytes at hand without taking them (the count, 0 at the end
    // of input, or a code), Consume takes the first n. The loader thus takes
    // a whole buffer at once and still leaves every byte after the header
    // with the transport. By default one byte is read at a time.
    virtual ssize_t PeekReqHeaderData(const char** data);
    virtual void ConsumeReqHeaderData(size_t n);

    // True when the transport this request came on must not carry another
    // request: the request was refused, its header never completed, body
    // bytes it announced were left unread, or the response went out shorter
    // than its header announced.
    bool MustCloseConnection();

    // For requests that come from a client: an HTTP/1.1 request without Host
    // is refused.
    void RequireHost() { req.set_host_required(true); }

private:
    int loadReqHeader();
    void dropHeaderBlock();
    ssize_t writeAll(bool header, const char* buf, size_t len);

    http_request req;
    http_response resp;
    // The header text Read hands out, built once when the first of it goes.
    std::string headerBlock;
    bool headerBlockBuilt;
    char peekByte;
    bool reqHeaderDelivered;
    uint64_t headerBytesDelivered;
    uint64_t bodyBytesIn;
    bool reqBodyCutShort;
    bool respHeaderWritten;
    uint64_t bytesOut;
    uint64_t userId;
    uint64_t deviceId;
    // Why the header could not be loaded (0 while none was tried or it
    // succeeded); kept so that every later Read reports it.
    int loadError;
    bool summaryQuiet = false;
};
