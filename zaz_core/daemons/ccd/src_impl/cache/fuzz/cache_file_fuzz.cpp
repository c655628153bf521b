// Feeds arbitrary bytes to the cache's two file readers through real files:
// the first byte picks the file (even: a user's userdata.bin, odd: main.bin),
// the rest is its content. Whatever the bytes, a user record is either
// refused or names the folder's user with a user name, and a start on a
// damaged main.bin either succeeds or reports the namespace of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "zaz_fuzz.h"

namespace {

constexpr uint64_t kUserId = 0x1234;
std::string g_root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_root = ZazFuzz_ScratchDir("ccd_cache_file_fuzz");
    CCDStorage_Init(g_root.c_str());
    char dir[1024];
    CCDStorage_GetUserCacheDir(kUserId, sizeof(dir), dir);
    std::filesystem::create_directories(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    char path[1024];
    if ((data[0] & 1) == 0) {
        CCDStorage_GetUserDataPath(kUserId, sizeof(path), path);
        if (!ZazFuzz_WriteFile(path, data + 1, size - 1)) {
            return 0;
        }
        ccd::CachedUserSummary summary;
        ccd::CachedUserDetails details;
        int rv = readCachedUserData(kUserId, &summary, &details);
        ZazFuzz_Require(rv != 0 || (summary.user_id() == kUserId && summary.has_username()));
        ZazFuzz_Require(rv <= 0);
        return 0;
    }
    CCDStorage_GetMainStatePath(sizeof(path), path);
    if (!ZazFuzz_WriteFile(path, data + 1, size - 1)) {
        return 0;
    }
    int rv = Cache_Init("orvo", false);
    ZazFuzz_Require(rv == 0 || rv == CCD_ERROR_NAMESPACE_MISMATCH);
    ZazFuzz_Require(Cache_Quit() == 0);
    return 0;
}
