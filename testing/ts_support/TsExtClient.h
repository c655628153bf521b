// A local client of the tunnel's extension server, one blocking request at a
// time: it sends open, read, write and close requests (or any raw bytes) and
// receives the server's responses. Every receive gives up after a generous
// limit, so a silent server fails a test instead of hanging it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TsExtClient {
public:
    struct Response {
        uint8_t type = 0;
        uint32_t requestId = 0;
        int32_t result = 0;
        std::string data; // a read response's bytes
    };

    TsExtClient() = default;
    ~TsExtClient();
    TsExtClient(const TsExtClient&) = delete;
    TsExtClient& operator=(const TsExtClient&) = delete;

    // Connects to the server on 127.0.0.1: 0 or a negative errno.
    int Connect(uint16_t port);

    // Requests, each with the next request id; 0 or a negative errno.
    int SendOpen(uint64_t userId, uint64_t deviceId, const std::string& service);
    int SendRead(uint32_t maxLength);
    int SendWrite(const std::string& data);
    int SendClose();
    // A common header as given (the data, if any, sent with SendRaw).
    int SendHeader(uint8_t type, uint32_t totalLength);
    int SendRaw(const void* bytes, size_t length);

    // The next response: 0, CCD_ERROR_TS_CLOSED when the server closed the
    // connection (or a malformed response came), CCD_ERROR_TS_TIMEOUT.
    int Receive(Response& response);
    // True when the server closes the connection without sending anything
    // more.
    bool ClosedWithoutResponse();

    // One request and its response: the response's result, or Receive's
    // failure.
    int Open(uint64_t userId, uint64_t deviceId, const std::string& service);
    int Write(const std::string& data);
    int Read(uint32_t maxLength, std::string& data);
    int Close();

    uint32_t LastRequestId() const { return nextId_ - 1; }

private:
    int ReceiveExact(void* bytes, size_t length);
    int Call(int sent, uint8_t expectedType, Response& response);

    int fd_ = -1;
    uint32_t nextId_ = 1;
};
