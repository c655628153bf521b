// The engine's byte-stream interfaces: an input side, an output side and a
// stream that is both. Every transfer returns a byte count or a negative code;
// after StopIo every transfer fails with VPL_ERR_CANCELED.
#pragma once

#include <cstddef>
#include <sys/types.h>

class InStream {
public:
    virtual ~InStream() {}
    // Bytes read (0 at the end of the input), or a negative code.
    virtual ssize_t Read(char* buf, size_t len) = 0;
    // Irreversible; may be called from another thread.
    virtual void StopIo() = 0;
    virtual bool IsIoStopped() = 0;
};

class OutStream {
public:
    virtual ~OutStream() {}
    // Bytes written, or a negative code.
    virtual ssize_t Write(const char* buf, size_t len) = 0;
    virtual void StopIo() = 0;
    virtual bool IsIoStopped() = 0;
};

// One StopIo and one IsIoStopped serve both halves.
class Stream : public InStream, public OutStream {
public:
    virtual ~Stream() {}
    virtual ssize_t Read(char* buf, size_t len) override = 0;
    virtual void StopIo() override = 0;
    virtual bool IsIoStopped() override = 0;
    virtual ssize_t Write(const char* buf, size_t len) override = 0;
};
