// A connected TCP socket whose blocking reads and writes another thread can
// cut short with StopIo. The object owns the socket and closes it.
#pragma once

#include <atomic>
#include <cstddef>

#include "vpl_socket.h"
#include "vpl_types.h"

class InterruptibleSocket {
public:
    explicit InterruptibleSocket(VPLSocket_t socket);
    virtual ~InterruptibleSocket();
    InterruptibleSocket(const InterruptibleSocket&) = delete;
    InterruptibleSocket& operator=(const InterruptibleSocket&) = delete;

    // Waits up to the time-out (VPLTIME_INVALID: for ever) until the socket
    // is readable, then receives once: the byte count, 0 when the peer
    // closed, VPL_ERR_CANCELED after StopIo, VPL_ERR_TIMEOUT, or another
    // negative code on failure.
    virtual int Read(char* buf, size_t len, VPLTime_t timeout) = 0;
    // Waits until writable, then sends once: the byte count, VPL_ERR_CANCELED,
    // VPL_ERR_TIMEOUT, VPL_ERR_IO when the socket reported an error or
    // hang-up, or another negative code.
    virtual int Write(const char* buf, size_t len, VPLTime_t timeout) = 0;
    // Sends once without waiting: the bytes the socket took now, or
    // VPL_ERR_TIMEOUT at once when it took none; otherwise as Write.
    virtual int WriteIfReady(const char* buf, size_t len) = 0;
    // Receives once without waiting: as Read, with VPL_ERR_TIMEOUT at once
    // when nothing is there.
    virtual int ReadIfReady(char* buf, size_t len) = 0;
    // Once only; any thread.
    virtual void StopIo() = 0;

    // One platform receive, send or two-way shutdown on the socket; failures
    // are logged and returned.
    int recv(char* buf, size_t len);
    int send(const char* buf, size_t len);
    int shutdown();

protected:
    VPLSocket_t socket;
};

// Interrupts through a private loopback "command" connection that is polled
// together with the data socket: StopIo writes one byte into it.
class InterruptibleSocket_SigByCmdSocket : public InterruptibleSocket {
public:
    // Never fails: without a command connection the object still works, and
    // StopIo still ends a blocked wait by shutting the socket down.
    explicit InterruptibleSocket_SigByCmdSocket(VPLSocket_t socket);
    virtual ~InterruptibleSocket_SigByCmdSocket();

    int Read(char* buf, size_t len, VPLTime_t timeout) override;
    int Write(const char* buf, size_t len, VPLTime_t timeout) override;
    int WriteIfReady(const char* buf, size_t len) override;
    int ReadIfReady(char* buf, size_t len) override;
    void StopIo() override;

private:
    // Waits until the data socket reports one of its events for the wanted
    // one (0, with them in revents) or returns the code the caller returns:
    // stopped, time-out, poll failure, or a wake-up that only StopIo causes.
    int waitFor(uint16_t event, VPLTime_t timeout, int& revents);

    // 0 while I/O is allowed, 2 once stopped.
    std::atomic<int> ioStopped;
    VPLSocket_t cmdWrite;
    VPLSocket_t cmdRead;
};
