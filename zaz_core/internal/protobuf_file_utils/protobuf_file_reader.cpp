/*
 * Stacks two objects on a file descriptor: an adapter that turns the message library's read calls
 * into platform reads, and a buffering stream over it that callers parse from. Each layer borrows
 * the one beneath, so release runs from the top down: stream, adapter, descriptor. Opening starts
 * with that release, so one reader can serve several files in turn.
 */
#include "protobuf_file_reader.h"

#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

// Reads through the platform; a failed read ends the stream as its end would.
class ProtobufPlatformInput : public google::protobuf::io::CopyingInputStream {
public:
    explicit ProtobufPlatformInput(VPLFile_handle_t fd) : fd_(fd) {}
    int Read(void* buffer, int size) override
    {
        for (;;) {
            ssize_t n = VPLFile_Read(fd_, buffer, (size_t)size);
            // An interrupted read has moved no data, so it is retried; passed on as -1, it would
            // make a whole file look cut short.
            if (n == VPL_ERR_INTR) {
                continue;
            }
            return n < 0 ? -1 : (int)n;
        }
    }

private:
    VPLFile_handle_t fd_;
};

ProtobufFileReader::ProtobufFileReader() : fileInput(nullptr), inputStream(nullptr), fd(-1) {}

ProtobufFileReader::~ProtobufFileReader()
{
    releaseResources();
}

int ProtobufFileReader::open(const char* path, bool logErrors)
{
    releaseResources();
    if (path == nullptr) {
        return UTIL_ERR_FOPEN;
    }
    (void)Util_CreatePathEx(path, 0, 1);
    int h = VPLFile_Open(path, VPLFILE_OPENFLAG_READONLY, 0);
    if (!VPLFile_IsValidHandle(h)) {
        if (logErrors) {
            LOG_ERROR("open(%s) returned %d", path, h);
        }
        return UTIL_ERR_FOPEN;
    }
    // Set only once the handle is known to be valid, so a failed open leaves -1 here and both
    // pointers null.
    fd = h;
    fileInput = new ProtobufPlatformInput(fd);
    inputStream = new google::protobuf::io::CopyingInputStreamAdaptor(fileInput);
    return 0;
}

google::protobuf::io::ZeroCopyInputStream* ProtobufFileReader::getInputStream()
{
    return inputStream;
}

void ProtobufFileReader::releaseResources()
{
    delete inputStream;
    inputStream = nullptr;
    delete fileInput;
    fileInput = nullptr;
    if (fd >= 0) {
        int rc = VPLFile_Close(fd);
        if (rc != VPL_OK) {
            LOG_ERROR("close() returned %d", rc);
        }
        fd = -1;
    }
}
