// A stream over one connected socket, kept for the life of a connection.
// Reads are buffered, so that a reader taking one byte at a time (the request
// header loader) costs one system call per buffer rather than per byte, and
// bytes read ahead stay with the connection for the next request.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "vpl_socket.h"
#include "zaz_stream.h"

class SocketStream : public Stream {
public:
    // The socket stays owned by the caller; the stream never closes it.
    explicit SocketStream(VPLSocket_t socket);
    virtual ~SocketStream();

    // One receive at most; 0 when the peer closed, after which every call
    // returns VPL_ERR_CANCELED.
    ssize_t Read(char* buf, size_t len) override;
    // One send; a partial count is returned for the caller to continue.
    ssize_t Write(const char* buf, size_t len) override;
    // The header whole (when given), then up to len bytes of the open file
    // fd from offset, sent by the kernel from the file itself; the header
    // leaves in the same segment as the file's first bytes. The count of
    // file bytes sent (0 when the file has no byte at offset) or a code;
    // VPL_ERR_OPNOTSUPP when the kernel cannot send this file so, before any
    // of its bytes (the header may have gone then, and waits for the next
    // send).
    ssize_t WriteFile(const std::string* header, int fd, uint64_t offset, size_t len);
    // Whether WriteFile may be used: not while the platform's file reads or
    // sends are replaced.
    bool CanWriteFile();
    // Only sets the flag: a receive or send under way finishes and its
    // result becomes VPL_ERR_CANCELED.
    void StopIo() override;
    bool IsIoStopped() override;

    // The longest one receive may wait for the peer (microseconds), for the
    // rest of the connection; VPLTIME_INVALID waits for ever. A receive that
    // waits longer fails with VPL_ERR_TIMEOUT and stops the stream. Setting
    // the value the connection already has costs nothing.
    void SetReceiveTimeout(VPLTime_t timeout);
    // The receive timeout in force (VPLTIME_INVALID: none).
    VPLTime_t ReceiveTimeout() const { return receiveTimeout; }

    // The bytes received and not yet read, without taking them: when there
    // are none, one receive first. With a deadline (monotonic time), nothing
    // received by then makes the result VPL_ERR_TIMEOUT, stopping the
    // stream. Returns the count (0 when the peer closed) or a code;
    // Consume then takes the first n of them. betweenMessages: no byte of
    // the next message has been taken yet, so a peer that resets the
    // connection now ends a kept connection normally (a client closing with
    // answers it did not read), which is no failure to log as an error.
    ssize_t Peek(const char** data, VPLTime_t deadline = VPLTIME_INVALID, bool betweenMessages = false);
    void Consume(size_t n);
    // Whether the peer has closed the connection or it failed, without
    // waiting and without taking any byte; bytes already received count as
    // a live peer.
    bool PeerHungUp();

private:
    // One receive into the buffer; the result of the receive.
    int fill(VPLTime_t deadline, bool betweenMessages);
    // A failed send (rv <= 0 of len > 0 bytes): stops the stream, the code.
    ssize_t sendFailed(int rv);

    std::atomic<bool> ioStopped;
    VPLSocket_t socket;
    std::vector<char> readBuf;
    size_t readPos;
    size_t readEnd;
    VPLTime_t receiveTimeout;
};
