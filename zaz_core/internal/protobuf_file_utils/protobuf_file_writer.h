// An open file with a zero-copy output stream over it, for writing messages
// to a file through the message library's coded streams.
#pragma once

#include <google/protobuf/io/zero_copy_stream_impl.h>

class ProtobufPlatformOutput;

class ProtobufFileWriter {
public:
    ProtobufFileWriter();
    ~ProtobufFileWriter();
    ProtobufFileWriter(const ProtobufFileWriter&) = delete;
    ProtobufFileWriter& operator=(const ProtobufFileWriter&) = delete;

    // Releases what it held, creates missing parent directories, opens path
    // write-only, created and truncated, with the given permission bits.
    // 0 or UTIL_ERR_FOPEN.
    int open(const char* path, int mode);

    // Null when not open; the writer keeps ownership. A coded stream wrapped
    // around it must be destroyed before releaseResources.
    google::protobuf::io::ZeroCopyOutputStream* getOutputStream();

    // Flushes the stream's buffer into the file, syncs the file to storage
    // and closes it. Failures are logged; the result tells whether every
    // byte reached storage: 0, UTIL_ERR_FWRITE when the buffered bytes could
    // not be written, or the platform code of the failed sync or close. A
    // caller about to put the file in place of an older one checks it.
    int releaseResources();

private:
    // The bytes reach the file through the platform's writes.
    ProtobufPlatformOutput* fileOutput;
    google::protobuf::io::CopyingOutputStreamAdaptor* outputStream;
    int fd;
};
