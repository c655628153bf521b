// An open file with a zero-copy input stream over it, for reading messages
// from a file through the message library's coded streams.
#pragma once

#include <google/protobuf/io/zero_copy_stream_impl.h>

class ProtobufPlatformInput;

class ProtobufFileReader {
public:
    ProtobufFileReader();
    ~ProtobufFileReader();
    ProtobufFileReader(const ProtobufFileReader&) = delete;
    ProtobufFileReader& operator=(const ProtobufFileReader&) = delete;

    // Releases what it held, creates missing parent directories, opens path
    // read-only. 0, or UTIL_ERR_FOPEN (logged only when logErrors is true).
    int open(const char* path, bool logErrors);

    // Null when not open; the reader keeps ownership.
    google::protobuf::io::ZeroCopyInputStream* getInputStream();

    void releaseResources();

private:
    // The bytes come from the file through the platform's reads.
    ProtobufPlatformInput* fileInput;
    google::protobuf::io::CopyingInputStreamAdaptor* inputStream;
    int fd;
};
