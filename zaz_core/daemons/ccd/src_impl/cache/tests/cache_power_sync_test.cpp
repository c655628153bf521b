// The power state and the user's sync configurations, against recording
// fakes of the notification connection, the sync feature manager, the
// upload queue and the directory service's dataset creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SyncFeatureMgr.h"
#include "ans_connection.h"
#include "cache_internal.h"
#include "cache_monitor.h"
#include "cache_power.h"
#include "cache_sync_configs.h"
#include "cache_test_util.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "config.h"
#include "photo_sync.h"
#include "query.h"
#include "rudiz_vsds_client.h"

namespace {

std::mutex s_mutex;
std::vector<std::string> s_calls;
int s_addResult = 0;
int s_addDataSetResult = 0;

void Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(call);
}

std::vector<std::string> Take(const std::string& prefix = "")
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<std::string> out;
    for (const std::string& c : s_calls) {
        if (c.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(c);
        }
    }
    s_calls.clear();
    return out;
}

} // namespace

// ---- recording fakes ---------------------------------------------------------

void ANSConn_GoingToSleepCb(void)
{
    Record("sleep");
}
void ANSConn_ResumeFromSleepCb(void)
{
    Record("resume");
}
void ANSConn_SetForegroundMode(int seconds)
{
    Record("interval(" + std::to_string(seconds) + ")");
}
void ANSConn_PerformBackgroundTasks(void)
{
    Record("background");
}
int SyncFeatureMgr_Lock(int)
{
    return 0;
}
void SyncFeatureMgr_Unlock(void) {}
int SyncFeatureMgr_ReportPossibleRemoteChange(uint64_t userId)
{
    Record("remoteChange(" + std::to_string(userId) + ")");
    return 0;
}
int SyncFeatureMgr_Add(uint64_t, uint64_t datasetId, const void*, ccd::SyncFeature_t feature, SyncType type,
                       const SyncPolicy& policy, const std::string& localDir, const std::string& serverDir,
                       bool metadataFlag, uint64_t, uint64_t, bool allowCreateDb)
{
    Record("add(" + std::to_string(datasetId) + "," + std::to_string((int)feature) + "," + std::to_string((int)type) +
           "," + localDir + "," + serverDir + "," + (metadataFlag ? "m" : "-") + (allowCreateDb ? "c" : "-") +
           ",loser=" + std::to_string(policy.what_to_do_with_loser) + ")");
    return s_addResult;
}
int SyncFeatureMgr_RemoveDeletedDatasets(uint64_t, const std::vector<uint64_t>& ids)
{
    Record("keepOnly(" + std::to_string(ids.size()) + ")");
    return 0;
}
int SyncFeatureMgr_RemoveByDatasetId(uint64_t, uint64_t datasetId)
{
    Record("remove(" + std::to_string(datasetId) + ")");
    return 0;
}
int SyncFeatureMgr_SetActive(uint64_t, uint64_t, ccd::SyncFeature_t feature, bool active)
{
    Record("active(" + std::to_string((int)feature) + "," + (active ? "1" : "0") + ")");
    return 0;
}
int McaThumbResumeMigrate(uint64_t)
{
    return 0;
}
int SyncUp_NotifyConnectionChange(bool connected)
{
    Record(std::string("syncUp(") + (connected ? "1" : "0") + ")");
    return 0;
}
void CacheMonitor_MarkDirty(uint64_t userId, const CacheItemMask& mask)
{
    Record("markDirty(" + std::to_string(userId) + "," + std::to_string(mask.items[0]) + ")");
}
void Cache_NotifySyncDownModule(uint64_t userId, uint64_t datasetId, int)
{
    Record("syncDown(" + std::to_string(userId) + "," + std::to_string(datasetId) + ")");
}
VPLSoapProxy* Query_LockVsdsProxy(void)
{
    return nullptr;
}
void Query_UnlockVsdsProxy(VPLSoapProxy*) {}
int VPLVsDirectory_AddDataSet(VPLSoapProxy*, uint64_t timeout, const rudiz::vsDirectory::AddDataSetInput& in,
                              rudiz::vsDirectory::AddDataSetOutput& out)
{
    Record("AddDataSet(" + in.datasetname() + "," + std::to_string((int)in.datasettypeid()) + "," +
           std::to_string(in.storageclusterid()) + "," + in.version() + "," + std::to_string(timeout) + ")");
    out.set_datasetid(555);
    return s_addDataSetResult;
}

namespace {

using cache_test::CacheTest;

constexpr uint64_t kUser = 42;
constexpr uint32_t kActivation = 7; // what SignIn gives

class PowerSyncTest : public CacheTest {
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        Take();
        s_addResult = 0;
        s_addDataSetResult = 0;
        ccdConfig.mediaMetadataThumbVirtDownload = 1;
        ccdConfig.quilletSyncConfigErrPollInterval = 0;
        SignIn(kUser, "alice");
    }

    ccd::CachedUserDetails& Details() { return *ActivePlayerList[0].cachedData.mutable_details(); }

    void AddDataset(uint64_t id, const std::string& name, rudiz::vsDirectory::DatasetType type, bool suspended = false,
                    bool archive = false)
    {
        ASSERT_EQ(0, Cache_LockWrite());
        rudiz::vsDirectory::DatasetDetail* d = Details().add_datasets()->mutable_details();
        d->set_datasetid(id);
        d->set_datasetname(name);
        d->set_contenttype("");
        d->set_lastupdated(0);
        d->set_datasettype(type);
        d->set_suspendedflag(suspended);
        if (archive) {
            d->add_archivestoragedeviceid(99);
        }
        Cache_Unlock();
    }

    int PowerState()
    {
        EXPECT_EQ(0, Cache_Lock());
        int state = s_powerState.powerMode;
        Cache_Unlock();
        return state;
    }
};

TEST_F(PowerSyncTest, PowerFormula)
{
    struct Row {
        int interval;
        bool foreground, stream, onlyMobile, r16, r17, r18, networkOff;
        int state;
    };
    const Row rows[] = {
        // interval 0 or below: foreground unless the network forbids it
        {0, false, false, false, true, true, false, false, 2},
        {-5, false, false, false, false, false, false, false, 2},
        {0, false, false, true, false, false, true, false, 1},
        {0, true, false, true, false, false, false, false, 2},
        {0, false, false, false, false, false, false, true, 1},
        // background allowed
        {60, true, false, false, true, true, false, false, 2},
        {60, false, true, false, true, true, false, false, 3},
        {60, true, true, true, false, false, true, false, 1},
        {60, false, true, false, false, false, false, true, 1},
        {60, false, false, false, false, false, false, false, 3},
        {60, false, false, false, true, false, false, false, 1},
        {60, false, false, false, false, true, false, false, 1},
        {60, false, false, true, false, false, true, false, 1},
        {60, false, false, true, false, false, false, false, 3},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(0, Cache_LockWrite());
        s_powerState.backgroundModeIntervalSec = r.interval;
        s_powerState.foregroundAppId = r.foreground ? "app" : "";
        Details().set_background_data_disabled(r.r16);
        Details().set_auto_sync_disabled(r.r17);
        Details().set_mobile_network_data_disabled(r.r18);
        Cache_Unlock();
        ASSERT_EQ(0, Cache_SetStreamPowerMode(r.stream));
        ASSERT_EQ(0, Cache_SetOnlyMobileNetworkAvailable(r.onlyMobile));
        ASSERT_EQ(0, Cache_SetDeprecatedNetworkEnable(!r.networkOff));
        ASSERT_EQ(0, Cache_UpdatePowerMode(kActivation));
        EXPECT_EQ(r.state, PowerState()) << "interval " << r.interval << " fg " << r.foreground << " stream "
                                         << r.stream << " mobile " << r.onlyMobile << " r16 " << r.r16 << " r17 "
                                         << r.r17 << " r18 " << r.r18 << " off " << r.networkOff;
        // Whatever the state, a negative interval never reaches the connection.
        for (const std::string& c : Take("interval(")) {
            EXPECT_EQ(std::string::npos, c.find('-')) << c;
        }
    }
}

TEST_F(PowerSyncTest, TransitionsSuspendResumeCatchUpAndPost)
{
    ASSERT_EQ(0, Cache_SetBackgroundModeInterval(600));
    TakeEvents();
    // No user: no sync, the connection sleeps.
    ASSERT_EQ(0, Cache_UpdatePowerMode(0));
    EXPECT_EQ(Take(), std::vector<std::string>{"sleep"});
    // The application comes to the foreground: resume, no catch-up.
    ASSERT_EQ(0, Cache_SetForegroundMode(true, "app", 1));
    std::vector<std::string> calls = Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remoteChange(42)"), 0);
    ASSERT_EQ(0, Cache_SetForegroundMode(false, "other", 0)); // not the foreground app: nothing
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(2, PowerState());
    // To background and back: the return syncs once.
    ASSERT_EQ(0, Cache_SetForegroundMode(false, "app", 0));
    EXPECT_EQ(Take("interval"), std::vector<std::string>{"interval(600)"});
    EXPECT_EQ(3, PowerState());
    ASSERT_EQ(0, Cache_SetForegroundMode(true, "app", 1));
    calls = Take();
    std::vector<std::string> catchUp = {"interval(0)", "remoteChange(42)", "syncDown(42,0)", "syncUp(0)"};
    ASSERT_GE(calls.size(), catchUp.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), catchUp);
    // The same state again posts nothing and only refreshes the interval.
    TakeEvents();
    ASSERT_EQ(0, Cache_UpdatePowerMode(kActivation));
    EXPECT_EQ(Take("interval"), std::vector<std::string>{"interval(0)"});
    EXPECT_TRUE(TakeEvents().empty());
    // No network at all: no sync; back: resume without catch-up.
    ASSERT_EQ(0, Cache_SetDeprecatedNetworkEnable(false));
    ASSERT_EQ(0, Cache_UpdatePowerMode(kActivation));
    EXPECT_EQ(Take("sleep").size(), 1u);
    ASSERT_EQ(0, Cache_SetDeprecatedNetworkEnable(true));
    ASSERT_EQ(0, Cache_UpdatePowerMode(kActivation));
    calls = Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remoteChange(42)"), 0);
    std::vector<ccd::CcdiEvent> events = TakeEvents();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ccd::POWER_MODE_NO_SYNC, events[0].power_mode_change().power_mode());
    EXPECT_EQ(ccd::POWER_MODE_FOREGROUND, events[1].power_mode_change().power_mode());
}

TEST_F(PowerSyncTest, NegativeStoredIntervalIsForeground)
{
    ASSERT_EQ(0, Cache_SetBackgroundModeInterval(-30));
    EXPECT_EQ(0, Cache_GetRequestedBgModeIntervalSec());
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_EQ(-30, cache_getMainState().background_mode_interval_sec());
    EXPECT_EQ(0, cache_getBackgroundModeIntervalSecs());
    Cache_Unlock();
    ASSERT_EQ(0, Cache_UpdatePowerMode(kActivation));
    EXPECT_EQ(2, PowerState());
    for (const std::string& c : Take("interval(")) {
        EXPECT_EQ("interval(0)", c);
    }
}

TEST_F(PowerSyncTest, SyncConfigurations)
{
    using rudiz::vsDirectory::QUILLET;
    using rudiz::vsDirectory::USER_CONTENT_METADATA;
    char mmDir[1024];
    CCDStorage_GetUserMmDir(kUser, sizeof(mmDir), mmDir);
    const std::string mm = mmDir;
    auto meta = [&](int feature, int type, const std::string& root, const std::string& suffix, bool flag) {
        return "add(10," + std::to_string(feature) + "," + std::to_string(type) + "," + root + suffix + "," + suffix +
               "," + (flag ? "m" : "-") + "c,loser=2)";
    };
    const std::vector<std::string> allSeven = {meta(1, 2, mm, "/ph/i", true),      meta(2, 2, mm, "/ph/t", false),
                                               meta(3, 2, mm, "/mu/i", true),      meta(4, 2, mm, "/mu/t", false),
                                               meta(5, 2, mm, "/vi/i", true),      meta(6, 2, mm, "/vi/t", false),
                                               meta(7, 0, mm, "/playlists", false)};

    struct Row {
        const char* what;
        std::function<void(ccd::CachedUserDetails&)> setUp;
        bool suspended;
        int virtDownload;
        int addResult;
        std::vector<std::string> expected; // add and remove calls in order
    };
    const Row rows[] = {
        {"plain", [](ccd::CachedUserDetails&) {}, false, 1, 0, allSeven},
        {"suspended", [](ccd::CachedUserDetails&) {}, true, 1, 0, {"remove(10)"}},
        {"thumbs off, virtual download 0",
         [](ccd::CachedUserDetails& d) { d.add_thumb_sync_disabled(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL); },
         false,
         0,
         0,
         {allSeven[0], allSeven[2], allSeven[3], allSeven[4], allSeven[5], allSeven[6]}},
        {"thumbs off, virtual download 1",
         [](ccd::CachedUserDetails& d) { d.add_thumb_sync_disabled(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL); },
         false,
         1,
         0,
         {allSeven[0], meta(2, 4, mm, "/ph/t", false), allSeven[2], allSeven[3], allSeven[4], allSeven[5],
          allSeven[6]}},
        {"migration before its delete phase",
         [](ccd::CachedUserDetails& d) { d.mutable_thumb_migrate()->set_dst_dir("/new"); },
         false,
         1,
         0,
         {allSeven[0], allSeven[2], allSeven[4], allSeven[6]}},
        {"migration in its delete phase, thumbnails moved",
         [](ccd::CachedUserDetails& d) {
             d.mutable_thumb_migrate()->set_delete_phase(true);
             d.set_mm_thumb_download_path("/new");
         },
         false,
         1,
         0,
         {allSeven[0], meta(2, 2, "/new", "/ph/t", false), allSeven[2], meta(4, 2, "/new", "/mu/t", false), allSeven[4],
          meta(6, 2, "/new", "/vi/t", false), allSeven[6]}},
        {"notes and the synced folder",
         [](ccd::CachedUserDetails& d) {
             d.set_notes_sync_enabled(true);
             d.set_notes_sync_path("/notes");
             d.mutable_quillet_settings()->set_enable_sync(true);
             d.mutable_quillet_settings()->set_sync_path("/home//q/");
         },
         true,
         1,
         0,
         {"remove(10)", "add(11,20,0,/notes,/sync,mc,loser=2)", "remove(13)", "add(12,30,0,/home/q,,-c,loser=2)"}},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(0, Cache_LockWrite());
        Details().clear_datasets();
        Details().clear_thumb_sync_disabled();
        Details().clear_thumb_migrate();
        Details().clear_mm_thumb_download_path();
        Details().clear_notes_sync_enabled();
        Details().clear_quillet_settings();
        r.setUp(Details());
        Cache_Unlock();
        AddDataset(10, "Media MetaData VCS", USER_CONTENT_METADATA, r.suspended);
        AddDataset(11, "Notes", USER_CONTENT_METADATA);
        AddDataset(12, "mine", QUILLET, false, true);
        AddDataset(13, "old", QUILLET);
        ccdConfig.mediaMetadataThumbVirtDownload = r.virtDownload;
        s_addResult = r.addResult;
        Take();
        cache_registerSyncConfigs(kUser);
        std::vector<std::string> addsAndRemoves;
        for (const std::string& c : Take()) {
            if (c.rfind("add(", 0) == 0 || c.rfind("remove(", 0) == 0) {
                addsAndRemoves.push_back(c);
            }
        }
        EXPECT_EQ(addsAndRemoves, r.expected) << r.what;
    }

    // The synced folder's database is gone: the monitor is asked to
    // re-create the dataset at once.
    ASSERT_EQ(0, Cache_LockWrite());
    Details().mutable_quillet_settings()->set_enable_sync(true);
    Details().mutable_quillet_settings()->set_sync_path("/q");
    Cache_Unlock();
    s_addResult = CCD_ERROR_SYNC_DB_MISSING;
    cache_registerSyncConfigs(kUser);
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_EQ(12u, Details().quillet_recreate_dataset_id());
    Cache_Unlock();
}

TEST_F(PowerSyncTest, FeaturesFollowTheForegroundApplication)
{
    AddDataset(10, "Media MetaData VCS", rudiz::vsDirectory::USER_CONTENT_METADATA);
    struct Row {
        int appType;
        const char* active; // features 1..7
        std::vector<int> oneTimeSync;
    };
    const Row rows[] = {
        {0, "0000000", {}},
        {1, "1100000", {1, 2, 101, 102, 50, 60}},
        {2, "0011001", {3, 4, 103, 104, 7}},
        {3, "0000110", {5, 6, 105, 106}},
        {4, "0011111", {3, 4, 103, 104, 5, 6, 105, 106, 7}},
        {5, "1111111", {1, 2, 101, 102, 50, 60, 3, 4, 103, 104, 5, 6, 105, 106, 7}},
        {6, "0000000", {}},
    };
    int n = 0;
    for (const Row& r : rows) {
        ASSERT_EQ(0, Cache_SetForegroundMode(true, "app" + std::to_string(n++), r.appType));
        std::string active;
        for (const std::string& c : Take("active(")) {
            active += c[c.size() - 2];
        }
        ASSERT_GE(active.size(), 7u);
        EXPECT_EQ(active.substr(active.size() - 7), r.active) << r.appType;
        std::vector<std::pair<ccd::SyncFeature_t, bool>> features;
        cache_getSyncFeaturesForAppType(r.appType, features);
        std::vector<int> got;
        for (const auto& f : features) {
            got.push_back((int)f.first);
            EXPECT_EQ(f.second, (f.first >= 101 && f.first <= 106) || f.first == 7);
        }
        EXPECT_EQ(got, r.oneTimeSync) << r.appType;
    }
    // In background every feature pauses.
    ASSERT_EQ(0, Cache_SetBackgroundModeInterval(600));
    ASSERT_EQ(0, Cache_SetForegroundMode(false, "app6", 0));
    EXPECT_EQ(Take("active("), (std::vector<std::string>{"active(1,0)", "active(2,0)", "active(3,0)", "active(4,0)",
                                                         "active(5,0)", "active(6,0)", "active(7,0)"}));
}

TEST_F(PowerSyncTest, DatasetsLookedUpAndCreated)
{
    uint64_t id = 1;
    EXPECT_EQ(CCD_ERROR_DATASET_MISSING, GetIoTDatasetByUserId(kUser, id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, GetMediaMetadataDatasetByUserId(kUser + 1, id));
    AddDataset(20, "IoT Files", rudiz::vsDirectory::IOT_FILES);
    EXPECT_EQ(0, GetIoTDatasetByUserId(kUser, id));
    EXPECT_EQ(20u, id);

    // Present: nothing asked. Missing: created; "exists" counts as success.
    EXPECT_EQ(0, Cache_CreateIotDatasetIfNeededHack(kActivation));
    EXPECT_TRUE(Take("AddDataSet").empty());
    struct Row {
        int (*create)(uint32_t);
        int serviceResult;
        int result;
        std::string call;
    };
    const Row rows[] = {
        {Cache_CreateNotesDatasetIfNeeded, 0, 0, "AddDataSet(Notes,18,0,3.0,30000000)"},
        {Cache_CreateSbmDatasetIfNeeded, -32285, 0, "AddDataSet(Shared by Me,20,0,3.0,30000000)"},
        {Cache_CreateSwmDatasetIfNeeded, -32289, -32289, "AddDataSet(Shared with Me,21,0,3.0,30000000)"},
    };
    for (const Row& r : rows) {
        s_addDataSetResult = r.serviceResult;
        EXPECT_EQ(r.result, r.create(kActivation)) << r.call;
        EXPECT_EQ(Take("AddDataSet"), std::vector<std::string>{r.call});
    }
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_CreateNotesDatasetIfNeeded(kActivation + 1));
}

TEST_F(PowerSyncTest, ClearingCachedMediaMetadataOnlyEmptiesDownloadFolders)
{
    // A moved thumbnail folder with a trailing separator is still a root.
    const std::string moved = root_.path() + "/thumbs/";
    for (const char* sub : {"ph/t", "playlists"}) {
        std::filesystem::create_directories(moved + sub);
        zaz::test::WriteFile(moved + sub + "/file", "x");
    }
    ASSERT_EQ(0, Cache_LockWrite());
    Details().set_mm_thumb_download_path(moved);
    cache_clearMMCacheByType(ActivePlayerList[0], ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL);
    cache_clearMMCacheByType(ActivePlayerList[0], ccd::SYNC_FEATURE_METADATA_PLAYLISTS);
    Cache_Unlock();
    EXPECT_FALSE(std::filesystem::exists(moved + "ph/t"));
    EXPECT_TRUE(std::filesystem::exists(moved + "playlists/file"));
}

TEST_F(PowerSyncTest, UpdatedDatasetListSendsTheRequestedCatchUpOnce)
{
    ASSERT_EQ(0, Cache_LockWrite());
    ActivePlayerList[0].catchupNotifyRequested = true;
    Cache_Unlock();
    // Without datasets the request waits for a list that has some.
    cache_processUpdatedDatasetList(kUser);
    EXPECT_TRUE(Take("syncDown").empty());
    AddDataset(10, "Media MetaData VCS", rudiz::vsDirectory::USER_CONTENT_METADATA);
    cache_processUpdatedDatasetList(kUser);
    cache_processUpdatedDatasetList(kUser);
    EXPECT_EQ(Take("syncDown"), std::vector<std::string>{"syncDown(42,0)"});
}

TEST_F(PowerSyncTest, DatasetLookUpsStopWhenTheLockFails)
{
    AddDataset(20, "IoT Files", rudiz::vsDirectory::IOT_FILES);
    // A cache that has shut down frees the user slot: the look-up must not
    // go on without the lock.
    ASSERT_EQ(0, Cache_Quit());
    uint64_t id = 1;
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, GetIoTDatasetByUserId(kUser, id));
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, GetMediaMetadataDatasetByUserId(kUser, id));
    EXPECT_EQ(0u, id);
}

} // namespace
