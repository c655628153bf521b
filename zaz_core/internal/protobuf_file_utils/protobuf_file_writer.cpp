#include "protobuf_file_writer.h"

#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

// Writes each buffer whole through the platform, keeping the code of the
// first failure.
class ProtobufPlatformOutput : public google::protobuf::io::CopyingOutputStream {
public:
    explicit ProtobufPlatformOutput(VPLFile_handle_t fd) : fd_(fd) {}
    bool Write(const void* buffer, int size) override
    {
        const char* bytes = static_cast<const char*>(buffer);
        size_t done = 0;
        while (done < (size_t)size) {
            ssize_t n = VPLFile_Write(fd_, bytes + done, (size_t)size - done);
            if (n == VPL_ERR_INTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? (int)n : VPL_ERR_IO;
                return false;
            }
            done += (size_t)n;
        }
        return true;
    }
    int error() const { return error_; }

private:
    VPLFile_handle_t fd_;
    int error_ = 0;
};

ProtobufFileWriter::ProtobufFileWriter() : fileOutput(nullptr), outputStream(nullptr), fd(-1) {}

ProtobufFileWriter::~ProtobufFileWriter()
{
    releaseResources();
}

int ProtobufFileWriter::open(const char* path, int mode)
{
    releaseResources();
    if (path == nullptr) {
        return UTIL_ERR_FOPEN;
    }
    (void)Util_CreatePathEx(path, 0, 1);
    int h = VPLFile_Open(path, VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_TRUNCATE, mode);
    if (!VPLFile_IsValidHandle(h)) {
        LOG_ERROR("open(%s) returned %d", path, h);
        return UTIL_ERR_FOPEN;
    }
    fd = h;
    fileOutput = new ProtobufPlatformOutput(fd);
    outputStream = new google::protobuf::io::CopyingOutputStreamAdaptor(fileOutput);
    return 0;
}

google::protobuf::io::ZeroCopyOutputStream* ProtobufFileWriter::getOutputStream()
{
    return outputStream;
}

int ProtobufFileWriter::releaseResources()
{
    int rv = 0;
    // The stream goes first: its buffered bytes must be in the file before
    // the file is synced and closed. Deleting it would flush as well, but
    // would drop a failure (a full disk) without a word, and a file missing
    // its tail would then pass for complete.
    if (outputStream != nullptr) {
        if (!outputStream->Flush()) {
            LOG_ERROR("Flush() failed: %d", fileOutput->error());
            rv = UTIL_ERR_FWRITE;
        }
        delete outputStream;
        outputStream = nullptr;
        delete fileOutput;
        fileOutput = nullptr;
    }
    if (fd >= 0) {
        int rc = VPLFile_Sync(fd);
        if (rc != VPL_OK) {
            LOG_ERROR("VPLFile_Sync() returned %d", rc);
            rv = (rv != 0) ? rv : rc;
        }
        rc = VPLFile_Close(fd);
        if (rc != VPL_OK) {
            LOG_ERROR("VPLFile_Close() returned %d", rc);
            rv = (rv != 0) ? rv : rc;
        }
        fd = -1;
    }
    return rv;
}
