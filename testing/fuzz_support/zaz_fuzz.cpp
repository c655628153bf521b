/*
 * Turns logging off, writes input files and hands out scratch folders named after the process,
 * whose paths gather in a mutex-guarded list for one exit handler to delete.
 */
#include "zaz_fuzz.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "log.h"

void ZazFuzz_SilenceLog(void)
{
    for (int level = 0; level < LOG_NUM_LEVELS; level++) {
        LOGEnableLevel(level, false);
    }
}

namespace {

std::mutex g_mutex;
std::vector<std::string> g_scratch;

void RemoveScratch()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& dir : g_scratch) {
        std::error_code ec;
        // The error_code form does not throw on a file system error, so one stubborn folder does
        // not keep the rest from being removed.
        std::filesystem::remove_all(dir, ec);
    }
}

} // namespace

std::string ZazFuzz_ScratchDir(const char* name)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/" + name + "." + std::to_string(getpid());
    // EEXIST is accepted, so asking twice for one name gives the same folder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        abort();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first folder finds the list empty, so the handler is registered once.
    if (g_scratch.empty()) {
        atexit(RemoveScratch);
    }
    g_scratch.push_back(dir);
    return dir;
}

bool ZazFuzz_WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose comes first so that the file is closed after a short write too; its own failure to
    // flush also counts.
    return fclose(f) == 0 && ok;
}
