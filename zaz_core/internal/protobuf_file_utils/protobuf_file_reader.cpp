#include "protobuf_file_reader.h"

#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

ProtobufFileReader::ProtobufFileReader() : inputStream(nullptr), fd(-1) {}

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
    fd = h;
    inputStream = new google::protobuf::io::FileInputStream(fd);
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
    if (fd >= 0) {
        int rc = VPLFile_Close(fd);
        if (rc != VPL_OK) {
            LOG_ERROR("close() returned %d", rc);
        }
        fd = -1;
    }
}
