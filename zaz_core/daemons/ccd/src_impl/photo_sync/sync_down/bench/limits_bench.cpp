// The download folders' limits pass over a tree of 50,000 files (walk, stat
// each, put them in deletion order, offer each to the download check),
// beside `find -type f -printf` piped to `sort` over the same tree.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cache_monitor.h"
#include "cache_user.h"
#include "ccd_error.h"
#include "http_service.h"
#include "local_servers.h"
#include "log.h"
#include "photo_sync_down_engine.h"
#include "virtual_device.h"
#include "zaz_bench_compare.h"

// The parts of other modules the engine library asks for, not part of this
// program (no user is signed in, no service runs): the same set the
// engine's tests stand in for, so the link stops at the engine's own modules.
int Cache_ListOwnedDatasets(uint64_t, ccd::ListOwnedDatasetsOutput&, bool)
{
    return CCD_ERROR_NOT_SIGNED_IN;
}

void CacheMonitor_MarkDirty(uint64_t, const CacheItemMask&) {}

int CacheMonitor_UpdateIfNeeded(uint32_t, const CacheItemMask&)
{
    return 0;
}

int Cache_ActivateOrDeactivateUser(uint64_t, int, bool)
{
    return CCD_ERROR_NOT_SIGNED_IN;
}

int Cache_Logout(int, uint64_t, bool, int)
{
    return 0;
}

uint64_t VirtualDevice_GetDeviceId(void)
{
    return 0;
}

int CreateHardwareinfo(std::string& hardwareInfo)
{
    hardwareInfo.clear();
    return CCD_ERROR_NOT_SIGNED_IN;
}

bool ANSConn_IsActive(void)
{
    return false;
}

LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 0;
}

namespace {

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 1000;

// Camera names ("YYYYMMDD_hhmmss[_n].JPG") mostly, with a user's own
// pictures among them, in album folders.
void fill(const std::string& root)
{
    const std::string body(512, 'x');
    for (int f = 0; f < kFolders; f++) {
        const std::string dir = root + "/album" + std::to_string(f);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < kFilesPerFolder; i++) {
            char name[64];
            if (i % 10 == 9) {
                snprintf(name, sizeof name, "IMG_%05d.JPG", f * kFilesPerFolder + i);
            } else {
                // One second apart, some with a counter.
                const int k = f * kFilesPerFolder + i;
                snprintf(name, sizeof name, "2026%02d01_%02d%02d%02d%s.JPG", 1 + f % 12, k / 3600, k / 60 % 60, k % 60,
                         i % 3 == 0 ? "" : ("_" + std::to_string(i % 7)).c_str());
            }
            std::ofstream out(dir + "/" + name, std::ios::binary);
            out.write(body.data(), static_cast<std::streamsize>(1 + (f * 131 + i * 17) % body.size()));
        }
    }
}

} // namespace

int main()
{
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++) {
        LOGEnableLevel(level, false);
    }
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string dir = std::string(base) + "/zaz_photo_limits_bench_" + std::to_string(getpid());
    const std::string root = dir + "/full";
    fill(root);

    // Over a limit of one file with no file a download: every file is put
    // in order and offered, none deleted, so the tree stays for each round.
    std::vector<std::string> offered;
    offered.reserve(kFolders * kFilesPerFolder);
    auto record = [&](const std::string& path) {
        offered.push_back(path);
        return false;
    };
    const std::string listing = dir + "/find.txt";
    const std::string findSort = "find '" + root + "' -type f -printf '%s %p\\n' | sort > '" + listing + "'";
    auto ours = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            offered.clear();
            if (VistrelDown_RemoveOldPhotosOverLimits(root, 1, 0, 0, 0, record) != 0) {
                exit(1);
            }
        }
    };
    auto reference = [&](int64_t n) {
        for (int64_t i = 0; i < n; i++) {
            if (system(findSort.c_str()) != 0) {
                exit(1);
            }
        }
    };
    ours(1);
    reference(1);
    {
        std::set<std::string> found;
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);) {
            found.insert(line.substr(line.find(' ') + 1));
        }
        const std::set<std::string> ourFiles(offered.begin(), offered.end());
        zaz_bench::Require(offered.size() == size_t(kFolders * kFilesPerFolder) && ourFiles.size() == offered.size(),
                           "every file offered once");
        zaz_bench::Require(ourFiles == found, "the same files as find");
        zaz_bench::Require(std::filesystem::exists(offered.back()), "nothing deleted");
    }

    zaz_bench::Options opts;
    opts.rounds = 7;
    opts.roundSeconds = 0;
    opts.unitsPerOp = kFolders * kFilesPerFolder;
    opts.unit = "file";
    zaz_bench::Compare("photo download limits: VistrelDown_RemoveOldPhotosOverLimits over 50000 files (find | sort)",
                       ours, reference, opts);

    std::filesystem::remove_all(dir);
    return 0;
}
