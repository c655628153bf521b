// An input stream over a copy of a text.
#pragma once

#include <atomic>
#include <string>

#include "zaz_stream.h"

class InStringStream : public InStream {
public:
    InStringStream();
    explicit InStringStream(const std::string& text);

    // Up to len bytes from the current position; 0 at (and after) the end.
    ssize_t Read(char* buf, size_t len) override;
    void StopIo() override;
    bool IsIoStopped() override;

private:
    std::atomic<bool> ioStopped;
    std::string text;
    size_t pos;
};
