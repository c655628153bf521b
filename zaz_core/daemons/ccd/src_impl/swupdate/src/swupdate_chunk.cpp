// A download chunk taking the pieces of a body (apart from the download, so
// that a check of it links nothing else).
#include <inttypes.h>

#include "log.h"
#include "swupdate_internal.h"

uint32_t SWUpdateChunk::take(VPLFile_handle_t file, const char* data, uint32_t length)
{
    if (length > size - received) {
        LOG_ERROR("Received too much data from server %" PRIu64 ":%" PRIu64 ":%" PRIu64, received, (uint64_t)length,
                  size);
        return 0;
    }
    ssize_t written = VPLFile_WriteAt(file, data, length, (VPLFile_offset_t)(offset + received));
    if (written != (ssize_t)length) {
        LOG_INFO("SWU: write of data failed! - %ld", (long)written);
        return 0;
    }
    received += length;
    return length;
}
