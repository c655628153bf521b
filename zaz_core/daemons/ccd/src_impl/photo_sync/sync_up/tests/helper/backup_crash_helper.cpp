// The camera-roll backup in a process of its own, so that a test can end it
// anywhere (a kill, or the crash-point sweep) and start it again on the same
// engine folder:
//   backup_crash_helper ROOT CA_FILE PORT CAMERA_DIR online|offline new|known
// The user is seated in the engine cache at ROOT, its backup stream on the
// storage stand-in listening on PORT. CAMERA_DIR is the user's camera-roll
// folder in the cache record, as the sync-settings call leaves it: new (never
// watched yet) or known (watched before this start); the monitor is set up
// from the record as that call sets it up (its enable marker is the test's,
// in the user's backup-stream folder). Offline, the notification
// connection stays down and nothing is uploaded. Exit status 0 once a scan
// of this start completed (it moved the folder's marker) and the upload
// queue is empty, after a clean stop; 6 when a picture of the folder then
// has no backup-stream item. While that has not happened the helper asks for
// a scan of the folder again every second, as the application does when the
// camera roll changes, and a failed upload is tried again after a second
// (base of the growing pause), so that a start settles soon after a fault.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EventManagerPb.h"
#include "backup_test_util.h"
#include "cache.h"
#include "cache_player.h"
#include "config.h"
#include "ccd_storage.h"
#include "crash_runner.h"
#include "local_servers.h"
#include "http_service.h"
#include "log.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "photo_sync_down_jobs.h"
#include "sync_up_engine.h"
#include "vcs_proxy_test_util.h"
#include "virtual_device.h"
#include "vistrel.h"
#include "vpl_th.h"
#include "vplhttp2.h"

namespace backup_crash_helper {
namespace {

constexpr uint64_t kVistrelId = 500;
bool s_online = false;

// Rows of the upload queue; -1 when it cannot be read.
int queuedJobs()
{
    char dir[1024];
    CCDStorage_GetSyncUpDir(sizeof(dir), dir);
    return backup_test::QueuedJobCount(std::string(dir) + "db");
}

// The user's record holds the folder (a new one still marked never
// watched); the monitor is set up from it. 0 or a code.
int setUpFromTheRecord(const std::string& camera, bool known)
{
    if (Cache_LockWrite() != 0)
        return -1;
    CachePlayer* user = cache_getUserByUserId(proxy_test::kUserId);
    int index = -1;
    int rv = user == nullptr ? -1 : user->add_camera_upload_dir(camera, &index);
    if (rv == 0 && known)
        rv = user->clear_camera_upload_never_init(camera);
    if (rv == 0)
        rv = requestVistrelInit(*user);
    Cache_Unlock();
    return rv;
}

// The modification time of a file in nanoseconds; 0 when it is absent.
long long modifiedNs(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Whether every picture of the folder and its subfolders has its
// backup-stream item (what the monitor never takes left out: other files,
// hidden names).
bool everyPictureHasItsItem(const std::string& camera)
{
    std::shared_ptr<SyncDown> down = SyncDown_Instance();
    if (!down)
        return false;
    const std::string device = std::to_string(VirtualDevice_GetDeviceId());
    bool all = true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(camera)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name[0] == '.' || !Vistrel_IsPictureFile(name))
            continue;
        VistrelItemRow row;
        if (down->Jobs()->FindVistrelItem(device + "/" + name, row) != 0 || row.lpath != entry.path().string()) {
            LOG_ERROR("No backup-stream item of %s", name.c_str());
            all = false;
        }
    }
    return all;
}

} // namespace
} // namespace backup_crash_helper

// The notification connection and the local HTTP service, not part of this
// program.
bool ANSConn_IsActive(void)
{
    return backup_crash_helper::s_online;
}

LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 8080;
}

int main(int argc, char** argv)
{
    using namespace backup_crash_helper;
    if (argc != 7)
        return 2;
    const std::string root = argv[1];
    const std::string camera = argv[4];
    s_online = std::string(argv[5]) == "online";
    const bool known = std::string(argv[6]) == "known";
    VPLHttp2_SetCaFile(argv[2]);
    LOGInit("backup_crash_helper", (root + "/log").c_str());
    return zaz::faults::RunHelperScenario(
        [&] {
            if (!proxy_test::SeatUser(root))
                return 3;
            ccdConfig.syncUpRetryIntervalBaseSec = 1;
            proxy_test::ListDataset(kVistrelId, "Vistrel", 1, atoi(argv[3]));
            return SyncDown_Start(proxy_test::kUserId) == 0 && SyncUp_Start(proxy_test::kUserId) == 0 ? 0 : 4;
        },
        [&] {
            int rv = 5;
            char dir[1024];
            CCDStorage_GetUserVistrelDir(proxy_test::kUserId, sizeof(dir), dir);
            const std::string vistrelDir = dir;
            const std::string marker = vistrelDir + "/pic_src_0.touch";
            const long long before = modifiedNs(marker);
            if (setUpFromTheRecord(camera, known) == 0) {
                // A complete scan moves its start into the folder's marker.
                for (int i = 1; i <= 6000 && rv != 0; i++) {
                    const long long now = modifiedNs(marker);
                    if (now != 0 && now != before && queuedJobs() == 0) {
                        rv = 0;
                    } else {
                        if (i % 50 == 0)
                            Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0);
                        VPLThread_Sleep(20000);
                    }
                }
                if (rv == 0 && s_online && !everyPictureHasItsItem(camera))
                    rv = 6;
            }
            Vistrel_Destroy();
            SyncUp_Stop(false);
            SyncUp_WaitForDispatchers();
            SyncDown_Stop(false);
            SyncDown_WaitForDispatchers();
            Cache_Quit();
            EventManagerPb_Quit();
            LOGShutdown();
            return rv;
        });
}
