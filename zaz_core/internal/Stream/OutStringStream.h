// An output stream that collects everything written to it.
#pragma once

#include <atomic>
#include <string>

#include "zaz_stream.h"

class OutStringStream : public OutStream {
public:
    OutStringStream();

    ssize_t Write(const char* buf, size_t len) override;
    void StopIo() override;
    bool IsIoStopped() override;
    // A copy of everything written so far.
    std::string GetOutput();

private:
    std::atomic<bool> ioStopped;
    std::string out;
};
