#include "ccd_storage.h"

#include <cstdio>
#include <string>

#include "file_utils.h"
#include "log.h"
#include "vpl_trace.h"

namespace {

// The path buffer the root is formatted into; a longer root is cut there.
constexpr size_t kRootBufferSize = 900;

std::string s_storageRoot = "/ccd_root_not_initialized/";

// A negative or zero length gives the caller nothing but the full length, as
// snprintf does for a size of 0.
size_t BufferSize(int bufLen)
{
    return bufLen > 0 ? (size_t)bufLen : 0;
}

} // namespace

void CCDStorage_Init(const char* localAppDataPath)
{
    if (localAppDataPath == nullptr) {
        LOG_CRITICAL("storageRoot = NULL");
        FAILED_ASSERT("storageRoot = NULL");
    }
    char root[kRootBufferSize];
    snprintf(root, sizeof(root), "%s/cc", localAppDataPath);
    Util_CleanupPath(root, s_storageRoot);
}

const char* CCDStorage_GetRoot(void)
{
    return s_storageRoot.c_str();
}

#define CCD_STORAGE_DEFINE_ROOT(name, format)                                                                          \
    int name(int bufLen, char* buf)                                                                                    \
    {                                                                                                                  \
        return snprintf(buf, BufferSize(bufLen), format, s_storageRoot.c_str());                                       \
    }
#define CCD_STORAGE_DEFINE_USER(name, format)                                                                          \
    int name(uint64_t userId, int bufLen, char* buf)                                                                   \
    {                                                                                                                  \
        return snprintf(buf, BufferSize(bufLen), format, s_storageRoot.c_str(), (unsigned long long)userId);           \
    }
CCD_STORAGE_ROOT_BUILDERS(CCD_STORAGE_DEFINE_ROOT)
CCD_STORAGE_USER_BUILDERS(CCD_STORAGE_DEFINE_USER)
