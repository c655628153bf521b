// The camera-roll monitor's run thread, its folder scans and the Vistrel_*
// calls.
//
// A scan takes its start time from a scratch marker ("pic_src_<n>.scan")
// made before the walk, in the file system's own clock and precision. Only a
// scan that walked the whole folder and queued every new picture moves that
// time into the folder's marker (by renaming the scratch marker over it);
// while pictures of the scan still wait in the wait queue, the move waits
// for them. A scan that fails or is ended leaves the marker where it was,
// and cancels such a waiting move (the scratch marker now holds its own
// start), so the next scan finds everything since. A picture is new by its
// modification time, and, in a folder scanned before, also by its change
// time: the time it was moved or copied in with its old times kept.
#include "vistrel.h"

#include <strings.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "exif_parser.h"
#include "file_utils.h"
#include "log.h"
#include "photo_sync.h"
#include "sync_up_engine.h"
#include "vcs_proxy.h"
#include "virtual_device.h"
#include "vpl_fs.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"
#include "vpl_wake.h"

namespace {

constexpr int kMaxDirs = 6;
constexpr int kFeatureVistrelUpload = 40;
constexpr uint64_t kNsPerSec = 1000000000ull;
constexpr uint64_t kWaitQTimeUs = 2000000;
constexpr const char* kVistrelDataset = "Vistrel";

struct MonitorDir {
    bool inUse = false;
    bool fullSyncRequested = false;
    std::string path;
    uint64_t requestUserId = 0;
};

struct WaitQEntry {
    uint64_t discovered = 0; // monotonic microseconds
    int index = 0;
    std::string dir; // relative to the source folder ("" or "/a/b")
    std::string name;
};

struct Module {
    Module()
    {
        VPLMutex_Init(&apiMutex);
        VPLMutex_Init(&stateMutex);
    }
    VPLMutex__t apiMutex;
    VPLMutex__t stateMutex; // guards dirs, workToDo, waitQ, markerPending
    VPLWakeCount work;
    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    bool workToDo = false;
    std::atomic<bool> enabled{false};
    uint64_t userId = 0;
    uint64_t waitQTime = 0;
    std::string internalDir;
    MonitorDir dirs[kMaxDirs];
    std::map<std::string, WaitQEntry> waitQ;
    // A complete scan of the folder whose marker moves once its pictures
    // left the wait queue with their jobs made.
    bool markerPending[kMaxDirs] = {};
    VPLDetachableThreadHandle_t thread{};
    std::mutex hookMutex;
    std::function<void()> cycleHook;
};

// Never destroyed: the run thread may outlive static destruction.
Module& mod()
{
    static Module* m = new Module();
    return *m;
}

std::string enableMarker(const std::string& dir)
{
    return dir + "/pic_enable.touch";
}

std::string srcMarker(const std::string& dir, int n)
{
    return dir + "/pic_src_" + std::to_string(n) + ".touch";
}

std::string cbMarker(const std::string& dir, int n)
{
    return dir + "/pic_src_cb_" + std::to_string(n) + ".touch";
}

std::string scanMarker(const std::string& dir, int n)
{
    return dir + "/pic_src_" + std::to_string(n) + ".scan";
}

// The file's modification time in nanoseconds, 0 when it cannot be examined.
uint64_t markerTimeNs(const std::string& path)
{
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == 0 ? st.mtime_ns : 0;
}

int destructiveTouch(const char* path)
{
    VPLFile_handle_t h = VPLFile_Open(path, VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY |
                                                VPLFILE_OPENFLAG_TRUNCATE, 0600);
    if (!VPLFile_IsValidHandle(h)) {
        LOG_ERROR("Create file error. file:%s, %d)", path, (int)h);
        return -1;
    }
    int rv = VPLFile_Close(h);
    if (rv != 0) {
        LOG_ERROR("Could not close %d, %d, %s", (int)h, rv, path);
    }
    return 0;
}

// Deletes a marker; a missing one is fine.
int deleteMarker(const std::string& path)
{
    int rv = VPLFile_Delete(path.c_str());
    return rv == VPL_ERR_NOENT || rv == VPL_ERR_NOTDIR ? 0 : rv;
}

// Queues the picture under "<device id>/<name>"; when another picture holds
// that name in the queue, under the first free "<stem>_<n>.<ext>" from n = 2.
int addAsNewSyncUpJob(uint64_t userId, const std::string& path, int makeCopy)
{
    uint64_t datasetId = 0;
    int rv = VCS_getDatasetID(userId, kVistrelDataset, datasetId);
    if (rv != 0 && rv != CCD_ERROR_DATASET_SUSPENDED) {
        LOG_ERROR("Vistrel dataset not found: %d", rv);
        return rv;
    }
    const uint64_t time = (uint64_t)Vistrel_PictureTime(path);
    const std::string device = std::to_string(VirtualDevice_GetDeviceId());
    const std::string base = device + "/" + Util_GetFileName(path);
    std::string cpath = base;
    for (int n = 2;; n++) {
        LOG_INFO("Upload Pic to VCS: %s,willCopy:%d,exifTime:%llu,datasetId:%llu,cpath:%s", path.c_str(), makeCopy,
                 (unsigned long long)time, (unsigned long long)datasetId, cpath.c_str());
        rv = SyncUp_AddJob(path, makeCopy, time, time, datasetId, cpath, kFeatureVistrelUpload);
        if (rv != CCD_ERROR_ALREADY_PRESENT || n > kSyncUpMaxNameSuffix) {
            break;
        }
        cpath = SyncUp_NumberedName(base, n);
    }
    if (rv != 0) {
        LOG_ERROR("SyncUp_AddJob(%s):%d", path.c_str(), rv);
    }
    return rv;
}

int processFile(const std::string& dir, const std::string& name)
{
    return addAsNewSyncUpJob(mod().userId, dir + "/" + name, 0);
}

// Moves the scan's time into the folder's marker. stateMutex held.
void commitScan(int n)
{
    Module& m = mod();
    m.markerPending[n] = false;
    int rv = VPLFile_Rename(scanMarker(m.internalDir, n).c_str(), srcMarker(m.internalDir, n).c_str());
    if (rv != 0) {
        LOG_ERROR("VPLFile_Rename:%d, %s", rv, srcMarker(m.internalDir, n).c_str());
    }
}

// Scans folder n at path. complete is set when the walk covered the whole
// folder and every new picture was queued or put into the wait queue;
// waiting when some went into the wait queue.
int performFullSync(int n, const std::string& path, bool& complete, bool& waiting)
{
    Module& m = mod();
    complete = false;
    waiting = false;
    const uint64_t cbTime = markerTimeNs(cbMarker(m.internalDir, n));
    const uint64_t prevTime = markerTimeNs(srcMarker(m.internalDir, n));
    const uint64_t lastSeen = cbTime > prevTime ? cbTime : prevTime;
    const uint64_t enableNs = markerTimeNs(enableMarker(m.internalDir));
    // Pictures of the enable marker's second count, as they always did.
    const uint64_t enableTime = enableNs / kNsPerSec * kNsPerSec;

    const std::string scratch = scanMarker(m.internalDir, n);
    deleteMarker(scratch);
    if (destructiveTouch(scratch.c_str()) != 0) {
        return -1;
    }
    uint64_t scanTime = markerTimeNs(scratch);
    if (scanTime == 0) {
        scanTime = VPLTime_GetWallClockTime() * 1000u;
    }

    int rv = 0;
    std::deque<std::string> queue{std::string()};
    while (!queue.empty() && rv == 0) {
        if (!m.running) {
            return 0;
        }
        const std::string rel = queue.front();
        queue.pop_front();
        const std::string dirPath = path + rel;
        VPLFS_dir__t dir = nullptr;
        rv = VPLFS_Opendir(dirPath.c_str(), &dir);
        if (rv != 0) {
            LOG_ERROR("Error opening (%s) err=%d", dirPath.c_str(), rv);
            break;
        }
        VPLFS_dirent__t entry;
        int readRv = 0;
        while (rv == 0 && m.running && (readRv = VPLFS_Readdir(&dir, &entry)) == 0) {
            const std::string name = entry.filename;
            if (name == "." || name == "..") {
                continue;
            }
            if (name[0] == '.') {
                LOG_DEBUG("Skipping. hidden file posix:%s", name.c_str());
                continue;
            }
            const std::string full = dirPath + "/" + name;
            VPLFS_stat__t st;
            rv = VPLFS_StatAt(dir, name.c_str(), &st);
            if (rv != 0) {
                LOG_ERROR("Error(%d) using stat on (%s,%s)", rv, dirPath.c_str(), name.c_str());
                break;
            }
            if (st.isHidden) {
                LOG_DEBUG("Skipping hidden:%s", full.c_str());
                continue;
            }
            if (st.isSymLink) {
                LOG_DEBUG("Skipping symLink:%s", full.c_str());
                continue;
            }
            if (st.type == VPLFS_TYPE_DIR) {
                queue.push_back(rel + "/" + name);
                continue;
            }
            // Each scan takes the pictures of [previous scan start, this
            // scan start): the file system stamps files at a coarse tick, so
            // one written in the tick of a scan's start, after the walk
            // passed it, belongs to the next scan.
            auto inWindow = [&](uint64_t time) { return time < scanTime && time >= enableTime && time >= lastSeen; };
            if (st.mtime_ns >= scanTime || !Vistrel_IsPictureFile(name)) {
                continue;
            }
            // A picture moved into the folder, or copied with its times kept
            // (mv, cp -p, rsync -t, file managers), keeps an old
            // modification time; its change time is when it arrived. Once
            // the folder has been scanned, that counts too. A first scan
            // goes by the modification time alone, so that switching backup
            // on never takes the pictures already there.
            uint64_t t = st.mtime_ns;
            if (!inWindow(t)) {
                if (lastSeen == 0 || !inWindow(st.ctime_ns)) {
                    continue;
                }
                t = st.ctime_ns;
            }
            const uint64_t now = VPLTime_GetWallClockTime();
            LOG_INFO("Pic Discovered:%s,%s, created:%llu,modified:%llu, srcTime:%llu,enableTime:%llu, currTime:%llu",
                     dirPath.c_str(), name.c_str(), (unsigned long long)st.vpl_ctime,
                     (unsigned long long)st.vpl_mtime, (unsigned long long)(lastSeen / 1000u),
                     (unsigned long long)(enableTime / 1000u), (unsigned long long)now);
            const uint64_t tUs = t / 1000u;
            const uint64_t age = now > tUs ? now - tUs : 0;
            if (age <= m.waitQTime) {
                WaitQEntry w;
                w.discovered = VPLTime_GetMonotonicTime();
                w.index = n;
                w.dir = rel;
                w.name = name;
                MutexAutoLock lock(&m.stateMutex);
                m.waitQ[path + rel + "/" + name] = w;
                waiting = true;
                continue;
            }
            {
                // An earlier scan may have left it waiting: its job is made
                // now, and must not be made again when that wait ends.
                MutexAutoLock lock(&m.stateMutex);
                m.waitQ.erase(path + rel + "/" + name);
            }
            rv = processFile(dirPath, name);
            if (rv != 0) {
                LOG_ERROR("processFile(%s, %s, %s, %s):%d, size:%llu", dirPath.c_str(), name.c_str(),
                          (m.internalDir + "/temp").c_str(), (m.internalDir + "/dset").c_str(), rv,
                          (unsigned long long)st.size);
            }
        }
        if (rv == 0 && readRv != 0 && readRv != VPL_ERR_MAX) {
            LOG_ERROR("Reading dir entries:%d", readRv);
            rv = readRv;
        }
        int closeRv = VPLFS_Closedir(&dir);
        if (closeRv != 0) {
            LOG_ERROR("Closedir failed:%d", closeRv);
        }
        if (rv != 0) {
            LOG_ERROR("Local traverse error, ending:%d", rv);
        }
    }
    if (rv != 0) {
        LOG_ERROR("Local traverse additions:%d", rv);
        return rv;
    }
    complete = m.running;
    return 0;
}

// Makes the jobs of the waiting pictures that are due; the time until the
// next one is due (VPLTIME_INVALID: none). stateMutex held.
VPLTime__t processWaitQ()
{
    Module& m = mod();
    VPLTime__t wait = VPLTIME_INVALID;
    bool restart = true;
    while (restart && m.running) {
        restart = false;
        wait = VPLTIME_INVALID;
        for (auto it = m.waitQ.begin(); it != m.waitQ.end() && m.running; ++it) {
            const WaitQEntry entry = it->second;
            if (entry.index < 0 || entry.index >= kMaxDirs || !m.dirs[entry.index].inUse) {
                LOG_ERROR("Should never happen:%d.  Skipping %s.", entry.index, it->first.c_str());
                continue;
            }
            const uint64_t now = VPLTime_GetMonotonicTime();
            const uint64_t age = now > entry.discovered ? now - entry.discovered : 0;
            if (age < m.waitQTime) {
                const VPLTime__t left = m.waitQTime - age;
                if (wait == VPLTIME_INVALID || left < wait) {
                    wait = left;
                }
                continue;
            }
            m.waitQ.erase(it);
            const std::string dir = m.dirs[entry.index].path + entry.dir;
            VPLFS_stat__t st;
            int rv = VPLFS_Stat((dir + "/" + entry.name).c_str(), &st);
            if (rv != 0) {
                LOG_ERROR("VPLFS_Stat:%d, %s", rv, (dir + "/" + entry.name).c_str());
                restart = true;
                break;
            }
            VPLMutex_Unlock(&m.stateMutex);
            LOG_INFO("WaitQ Pic Discovered:%s,%s, created:%llu,modified:%llu, ,enableTime:%llu, currTime:%llu",
                     dir.c_str(), entry.name.c_str(), (unsigned long long)st.vpl_ctime,
                     (unsigned long long)st.vpl_mtime, (unsigned long long)0,
                     (unsigned long long)VPLTime_GetWallClockTime());
            rv = processFile(dir, entry.name);
            VPLMutex_Lock(&m.stateMutex);
            if (rv != 0) {
                LOG_ERROR("FAILED processFile(%s,%s,%s,%s):%d size:%llu. Skipping.", dir.c_str(),
                          entry.name.c_str(), (m.internalDir + "/temp").c_str(), (m.internalDir + "/dset").c_str(),
                          rv, (unsigned long long)st.size);
                // Its folder's marker stays: the next scan finds it again.
                m.markerPending[entry.index] = false;
            }
            restart = true;
            break;
        }
    }
    // Scans whose pictures have all left the queue.
    for (int n = 0; n < kMaxDirs; n++) {
        if (!m.markerPending[n]) {
            continue;
        }
        bool left = false;
        for (const auto& w : m.waitQ) {
            left = left || w.second.index == n;
        }
        if (!left) {
            commitScan(n);
        }
    }
    return wait;
}

void* vistrelRunThread(void*)
{
    Module& m = mod();
    LOG_INFO("Run thread started");
    {
        MutexAutoLock lock(&m.stateMutex);
        m.workToDo = false;
    }
    while (m.running) {
        const std::string enablePath = enableMarker(m.internalDir);
        m.enabled = markerTimeNs(enablePath) != 0;
        for (int n = 0; n < kMaxDirs && m.enabled && m.running; n++) {
            MonitorDir dir;
            {
                MutexAutoLock lock(&m.stateMutex);
                dir = m.dirs[n];
            }
            if (!dir.inUse || !dir.fullSyncRequested) {
                continue;
            }
            bool complete = false;
            bool waiting = false;
            int rv = performFullSync(n, dir.path, complete, waiting);
            MutexAutoLock lock(&m.stateMutex);
            if (rv != 0 || !complete) {
                // This scan re-made the scratch marker with its own start:
                // an earlier complete scan whose pictures still wait may no
                // longer move it into the folder's marker, or the pictures
                // between the two scans that this one never reached would
                // count as seen.
                m.markerPending[n] = false;
            }
            if (rv != 0) {
                LOG_ERROR("performFullSync:%d, index:%d, Skipping to the next", rv, n);
                continue;
            }
            if (!m.dirs[n].inUse || m.dirs[n].path != dir.path) {
                LOG_WARN("User changed vistrel srcDir:%d, or %s -> %s", n, dir.path.c_str(),
                         m.dirs[n].path.c_str());
                continue;
            }
            if (!complete) {
                continue;
            }
            m.dirs[n].fullSyncRequested = false;
            if (waiting) {
                m.markerPending[n] = true;
            } else {
                commitScan(n);
            }
        }

        VPLTime__t waitTime = VPLTIME_INVALID;
        MutexAutoLock lock(&m.stateMutex);
        if (!m.enabled) {
            m.waitQ.clear();
            for (bool& pending : m.markerPending) {
                pending = false;
            }
        } else {
            waitTime = processWaitQ();
        }
        LOG_DEBUG("workToDo:%d, waitTimeout:%llu", (int)m.workToDo, (unsigned long long)waitTime);
        {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> hookLock(m.hookMutex);
                hook = m.cycleHook;
            }
            if (hook) {
                hook();
            }
        }
        if (!m.workToDo && m.running) {
            const uint64_t seen = m.work.Seen();
            VPLMutex_Unlock(&m.stateMutex);
            m.work.WaitSince(seen, waitTime);
            VPLMutex_Lock(&m.stateMutex);
        }
        m.workToDo = false;
    }
    LOG_ALWAYS("RunThread Stopping");
    return nullptr;
}

// Sets workToDo and wakes the run thread. stateMutex held.
void wakeRunThread()
{
    mod().workToDo = true;
    mod().work.Wake();
}

} // namespace

// ---- helpers -----------------------------------------------------------------------

bool Vistrel_IsPictureFile(const std::string& name)
{
    static const char* const kSuffixes[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".mpo"};
    for (const char* suffix : kSuffixes) {
        const size_t len = strlen(suffix);
        if (name.size() >= len && strcasecmp(name.c_str() + name.size() - len, suffix) == 0) {
            return true;
        }
    }
    return false;
}

int64_t Vistrel_LocalWallTime(int64_t base, long standardOffsetWest, bool daylightNow)
{
    return base - standardOffsetWest + (daylightNow ? 3600 : 0);
}

int64_t Vistrel_PictureTime(const std::string& path)
{
    ExifDateTimeFields fields;
    int64_t exifTime = 0;
    if (EXIFGetImageTimestamp(path.c_str(), &fields, &exifTime) == 0) {
        return exifTime;
    }
    int64_t base = 0;
    VPLFS_stat__t st;
    if (VPLFS_Stat(path.c_str(), &st) == 0) {
        LOG_INFO("Use ctime");
        base = (int64_t)st.ctime;
    } else {
        LOG_INFO("Use send time");
        base = (int64_t)(VPLTime_GetWallClockTime() / 1000000u);
    }
    tzset();
    bool daylightNow = false;
    time_t now = time(nullptr);
    if (now == (time_t)-1) {
        LOG_ERROR("time Error");
    } else {
        struct tm local;
        if (localtime_r(&now, &local) == nullptr) {
            LOG_ERROR("localtime Error");
        } else {
            daylightNow = daylight != 0 && local.tm_isdst > 0;
        }
    }
    return Vistrel_LocalWallTime(base, timezone, daylightNow);
}

void Vistrel_SetCycleHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mod().hookMutex);
    mod().cycleHook = std::move(hook);
}

// ---- the calls -------------------------------------------------------------------

int Vistrel_Init(uint64_t userId, const std::string& internalDir, uint64_t waitQTime)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Internal VistrelDir:%s, waitQTime:%llu", internalDir.c_str(), (unsigned long long)waitQTime);
    if (m.initialized) {
        return CCD_ERROR_ALREADY_INIT;
    }
    m.userId = userId;
    {
        MutexAutoLock lock(&m.stateMutex);
        for (MonitorDir& d : m.dirs) {
            d = MonitorDir();
        }
        for (bool& pending : m.markerPending) {
            pending = false;
        }
        // Pictures an earlier run left waiting belong to its folders.
        m.waitQ.clear();
    }
    int rv = Util_CreatePathEx(internalDir.c_str(), 1, 1);
    if (rv != 0) {
        LOG_ERROR("Util_CreatePath:%d, %s", rv, internalDir.c_str());
        return rv;
    }
    m.internalDir = internalDir;
    m.waitQTime = waitQTime;
    m.running = true;
    LOG_INFO("Starting vistrel thread with stack size %d", (int)VPLTHREAD_MIN_STACK_SIZE);
    rv = Util_SpawnThread(vistrelRunThread, nullptr, VPLTHREAD_MIN_STACK_SIZE, 1, &m.thread);
    if (rv != 0) {
        LOG_ERROR("VPLThread_Create:%d", rv);
        m.running = false;
        return rv;
    }
    m.initialized = true;
    return 0;
}

int Vistrel_Destroy(void)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Called");
    if (!m.initialized) {
        LOG_WARN("Not initialized");
        return CCD_ERROR_NOT_RUNNING;
    }
    LOG_INFO("Signal Vistrel Destroy");
    {
        MutexAutoLock lock(&m.stateMutex);
        m.running = false;
        wakeRunThread();
    }
    VPLDetachableThread_Join(&m.thread);
    m.initialized = false;
    m.thread = VPLDetachableThreadHandle_t{};
    return 0;
}

int Vistrel_Enable(bool enable)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Enable:%d", (int)enable);
    if (!m.initialized) {
        LOG_ERROR("Vistrel not init.");
        return CCD_ERROR_NOT_RUNNING;
    }
    const std::string marker = enableMarker(m.internalDir);
    if (enable) {
        int rv = destructiveTouch(marker.c_str());
        if (rv != 0) {
            LOG_ERROR("destructiveTouch:%d, %s", rv, marker.c_str());
            return rv;
        }
    } else {
        int rv = deleteMarker(marker);
        if (rv != 0) {
            LOG_ERROR("VPLFile_Delete:%d, %s", rv, marker.c_str());
            return rv;
        }
    }
    m.enabled = enable;
    return 0;
}

int Vistrel_UnInitClearEnable(const char* userVistrelDir)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    const std::string dir = userVistrelDir ? userVistrelDir : "";
    LOG_INFO("UnInitClearEnable:%s", dir.c_str());
    const std::string marker = enableMarker(dir);
    int rv = deleteMarker(marker);
    if (rv != 0) {
        LOG_ERROR("VPLFile_Delete:%d, %s", rv, marker.c_str());
        return rv;
    }
    m.enabled = false;
    return 0;
}

int Vistrel_GetEnable(bool& enabled)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    enabled = false;
    if (!m.initialized) {
        LOG_INFO("Vistrel not initialized");
        return CCD_ERROR_NOT_RUNNING;
    }
    VPLFS_stat__t st;
    if (VPLFS_Stat(enableMarker(m.internalDir).c_str(), &st) != 0) {
        LOG_INFO("Vistrel disabled");
        return 0;
    }
    enabled = true;
    LOG_INFO("Vistrel enable time:%llu", (unsigned long long)st.vpl_mtime);
    return 0;
}

int Vistrel_AddMonitorDir(const std::string& path, int index, bool rmPrevSrcTime)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Added VistrelDir %s, Index:%u, rmPrevSrcTime:%d", path.c_str(), (unsigned)index, (int)rmPrevSrcTime);
    if (!m.initialized) {
        LOG_ERROR("Vistrel not init.");
        return CCD_ERROR_NOT_RUNNING;
    }
    if (index < 0 || index >= kMaxDirs) {
        LOG_ERROR("Index of %u greater than max supported %d", (unsigned)index, kMaxDirs);
        return CCD_ERROR_PARAMETER;
    }
    MutexAutoLock lock(&m.stateMutex);
    if (m.dirs[index].inUse) {
        LOG_ERROR("Index %d already initialized to %s, remove before reinitializing", index,
                  m.dirs[index].path.c_str());
        return CCD_ERROR_ALREADY_INIT;
    }
    if (rmPrevSrcTime) {
        const std::string marker = srcMarker(m.internalDir, index);
        int rv = deleteMarker(marker);
        if (rv != 0) {
            LOG_WARN("VPLFile_Delete:%d, %s, Not critical, continuing.", rv, marker.c_str());
        }
    }
    m.dirs[index].inUse = true;
    m.dirs[index].fullSyncRequested = true;
    m.dirs[index].path = path;
    wakeRunThread();
    return 0;
}

int Vistrel_PerformFullSyncDir(uint64_t userId, int index)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Trigger camera roll upload with index:%d", index);
    if (!m.initialized) {
        LOG_ERROR("Vistrel not init.");
        return CCD_ERROR_NOT_RUNNING;
    }
    MutexAutoLock lock(&m.stateMutex);
    if (index < 0 || index >= kMaxDirs) {
        LOG_ERROR("Index of %d greater than max supported %d.", index, kMaxDirs);
        return CCD_ERROR_PARAMETER;
    }
    if (!m.dirs[index].inUse) {
        LOG_ERROR("Index %d not initialized.", index);
        return CCD_ERROR_PARAMETER;
    }
    m.dirs[index].requestUserId = userId;
    m.dirs[index].fullSyncRequested = true;
    wakeRunThread();
    return 0;
}

int Vistrel_RemoveMonitorDir(int index)
{
    Module& m = mod();
    MutexAutoLock api(&m.apiMutex);
    LOG_INFO("Removed %d", index);
    if (!m.initialized) {
        LOG_ERROR("Vistrel not init.");
        return CCD_ERROR_NOT_RUNNING;
    }
    MutexAutoLock lock(&m.stateMutex);
    if (index < 0 || index >= kMaxDirs) {
        LOG_INFO("Index of %d greater than max supported %d, nothing to remove.", index, kMaxDirs);
        return 0;
    }
    if (!m.dirs[index].inUse) {
        LOG_INFO("Index %d not initialized, nothing to remove", index);
        return 0;
    }
    for (const std::string& marker : {srcMarker(m.internalDir, index), scanMarker(m.internalDir, index)}) {
        int rv = deleteMarker(marker);
        if (rv != 0) {
            LOG_WARN("VPLFile_Delete:%d, %s, Not critical, continuing.", rv, marker.c_str());
        }
    }
    m.markerPending[index] = false;
    m.dirs[index] = MonitorDir();
    return 0;
}

int Vistrel_SendToCameraRoll(uint64_t userId, const std::string& path)
{
    if (!Vistrel_IsPictureFile(path)) {
        LOG_ERROR("Unsupported Vistrel File:%s", path.c_str());
        return CCD_ERROR_PARAMETER;
    }
    return addAsNewSyncUpJob(userId, path, 1);
}

int Vistrel_HoldsSentFile(const std::string& path, uint64_t size, bool& held)
{
    held = false;
    // The upload engine writes the stream's item before it drops the job,
    // so a picture it took is always in one of the two.
    int rv = SyncUp_HasJobFrom(path, size, held);
    if (rv != 0 || held) {
        return rv;
    }
    rv = SyncDown_HasVistrelItemFrom(path, size, held);
    // Without the download engine an upload leaves no item: the picture sent
    // again finds its place in the dataset taken by itself.
    return rv == CCD_ERROR_NOT_RUNNING ? 0 : rv;
}

int requestVistrelInit(CachePlayer& user)
{
    if (mod().initialized) {
        LOG_WARN("Already had Vistrel Init ");
        return 0;
    }
    if (!Cache_ThreadHasWriteLock()) {
        FAILED_ASSERT("%s", "Cache_ThreadHasWriteLock()");
    }
    const uint64_t userId = user.user_id();
    char dir[1024];
    int len = CCDStorage_GetUserVistrelDir(userId, sizeof(dir), dir);
    if (len < 0 || len >= (int)sizeof(dir)) {
        LOG_ERROR("Out of mem");
        return CCD_ERROR_NOMEM;
    }
    int rv = Util_CreatePathEx(dir, 1, 1);
    if (rv != 0) {
        LOG_ERROR("Unable to create internal vistrel upload path:%s, %d", dir, rv);
        return rv;
    }
    rv = Vistrel_Init(userId, dir, kWaitQTimeUs);
    if (rv == CCD_ERROR_ALREADY_INIT) {
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("Vistrel_Init:%d, %s", rv, dir);
        return rv;
    }
    google::protobuf::RepeatedPtrField<ccd::VistrelDir> dirs;
    user.get_camera_upload_dirs(&dirs);
    for (const ccd::VistrelDir& d : dirs) {
        const int index = (int)(uint32_t)d.index();
        const bool neverInit = d.has_never_init() && d.never_init();
        int addRv = Vistrel_AddMonitorDir(d.path(), index, neverInit);
        if (addRv != 0) {
            LOG_ERROR("Vistrel_AddMonitorDir, index:%d, rc:%d, %s, %d", index, addRv, d.path().c_str(),
                      (int)neverInit);
        } else if (neverInit) {
            user.clear_camera_upload_never_init(d.path());
        }
    }
    int result = 0;
    ccd::CachedUserDetails* details = user.cachedData.mutable_details();
    if (details->has_vistrel_enable_trigger()) {
        int enableRv = Vistrel_Enable(details->vistrel_enable_trigger());
        if (enableRv != 0) {
            LOG_ERROR("Vistrel Enable from previously set trigger:%d", enableRv);
            result = enableRv;
        } else {
            details->clear_vistrel_enable_trigger();
        }
    }
    rv = writeCachedData(&user, 0);
    if (rv != 0) {
        LOG_ERROR("Write cache file:%d", rv);
        result = rv;
    }
    if (result != 0) {
        LOG_ERROR("Vistrel Init failed:%d", result);
    }
    return result;
}
