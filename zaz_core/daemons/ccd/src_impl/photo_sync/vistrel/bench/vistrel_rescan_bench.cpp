// A rescan of a camera-roll folder of 100,000 pictures in 100 subfolders
// where nothing is new since the previous scan, beside find DIR -newer
// MARKER over the same folder with the folder's own scan marker. Both must
// find nothing: the monitor's scan completes (its start becomes the marker,
// which a job it failed to make would prevent; no upload engine runs here)
// and find prints no line.
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "log.h"
#include "photo_sync.h"
#include "vistrel.h"
#include "vpl_fs.h"
#include "zaz_bench_compare.h"

// The notification connection and the local HTTP service, not part of this
// program.
bool ANSConn_IsActive(void)
{
    return false;
}

struct LocalServers;
LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 8080;
}

namespace {

constexpr int kPictures = 100000;
constexpr uint64_t kUserId = 12345;

std::mutex s_mutex;
std::condition_variable s_cond;
uint64_t s_cycles = 0;

int64_t timeNs(const std::string& path)
{
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == 0 ? (int64_t)st.mtime_ns : 0;
}

void rescan()
{
    std::unique_lock<std::mutex> lock(s_mutex);
    const uint64_t before = s_cycles;
    lock.unlock();
    if (Vistrel_PerformFullSyncDir(kUserId, 0) != 0) {
        fprintf(stderr, "bench: the rescan was refused\n");
        exit(1);
    }
    lock.lock();
    s_cond.wait(lock, [&] { return s_cycles > before; });
}

} // namespace

int main()
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string dir = std::string(base) + "/zaz_vistrel_bench_" + std::to_string(getpid());
    LOGInit("vistrel_rescan_bench", (dir + "/log").c_str());
    for (int level = LOG_LEVEL_TRACE; level < LOG_LEVEL_ERROR; level++)
        LOGEnableLevel(level, false);
    const std::string roll = dir + "/DCIM";
    const std::string internal = dir + "/vistrel";
    std::filesystem::create_directories(internal);
    for (int i = 0; i < kPictures; i++) {
        char name[64];
        snprintf(name, sizeof(name), "/%03d/IMG_%05d.JPG", i / 1000, i);
        if (i % 1000 == 0)
            std::filesystem::create_directories(roll + std::string(name, 4));
        FILE* f = fopen((roll + name).c_str(), "w");
        if (f == nullptr || fputs("jpeg", f) < 0 || fclose(f) != 0) {
            fprintf(stderr, "bench: cannot write %s\n", name);
            return 1;
        }
    }
    // Backup switched on two seconds after the last picture was taken (the
    // enable time counts in whole seconds): the first scan finds nothing
    // either and leaves the folder's marker.
    const std::string enable = internal + "/pic_enable.touch";
    FILE* f = fopen(enable.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "bench: cannot write in %s\n", internal.c_str());
        return 1;
    }
    fclose(f);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)(timeNs(roll + "/099/IMG_99999.JPG") / 1000000000 + 2);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, enable.c_str(), times, 0);
    Vistrel_SetCycleHook([] {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_cycles++;
        s_cond.notify_all();
    });
    if (Vistrel_Init(kUserId, internal, 2000000) != 0 || Vistrel_AddMonitorDir(roll, 0, true) != 0) {
        fprintf(stderr, "bench: the monitor did not start\n");
        return 1;
    }
    // The first scan completes: its start becomes the folder's marker.
    const std::string marker = internal + "/pic_src_0.touch";
    while (timeNs(marker) == 0)
        usleep(10000);
    int64_t markerBefore = timeNs(marker);
    rescan();
    zaz_bench::Require(timeNs(marker) > markerBefore, "the monitor's rescan completed and moved its marker");
    const std::string find = std::string(FIND_TOOL) + " " + roll + " -newer " + marker;
    FILE* p = popen(find.c_str(), "r");
    char line[4096];
    zaz_bench::Require(p != nullptr && fgets(line, sizeof(line), p) == nullptr, "find lists nothing new");
    pclose(p);

    zaz_bench::Options o;
    o.rounds = 7;
    o.roundSeconds = 0.5;
    o.unitsPerOp = kPictures;
    o.unit = "pictures";
    markerBefore = timeNs(marker);
    zaz_bench::Compare(
        "vistrel/rescan 100k nothing new vs find -newer",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++)
                rescan();
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                FILE* f = popen(find.c_str(), "r");
                char out[4096];
                zaz_bench::Require(f != nullptr && fgets(out, sizeof(out), f) == nullptr, "find lists nothing new");
                pclose(f);
            }
        },
        o);
    zaz_bench::Require(timeNs(marker) > markerBefore, "every rescan completed");
    Vistrel_Destroy();
    LOGShutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
