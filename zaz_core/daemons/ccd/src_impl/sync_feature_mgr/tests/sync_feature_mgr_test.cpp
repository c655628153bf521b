#include "sync_feature_mgr_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "SyncFeatureMgr.h"
#include "ccd_error.h"
#include "config.h"
#include "sync_feature_mgr_internal.h"

namespace sync_feature_mgr_tests {
namespace {

using sync_feature_mgr_test::Engine;

constexpr uint64_t kDataset = 400;
constexpr uint64_t kOtherDataset = 401;
constexpr int kFailingType = SYNC_TYPE_ONE_WAY_UPLOAD_HYBRID_VIRTUAL_SYNC;

// A configuration that remembers how it was made and answers what the test
// sets.
class FakeConfig final : public SyncConfig {
public:
    uint64_t user = 0;
    uint64_t dataset = 0;
    std::string category;
    std::string serverDir;
    SyncConfigThreadPool* pool = nullptr;
    SyncConfigEventCallback callback = nullptr;
    void* context = nullptr;
    uint64_t sessionHandle = 0;
    VCSArchiveAccess* archiveAccess = nullptr;
    VCSFileUrlAccess* fileUrlAccess = nullptr;
    int archiveReports = 0;
    bool resumed = false;
    // What GetStatus and LookupComponentByPath answer.
    int status = SYNC_CONFIG_STATUS_DONE;
    bool hasError = false;
    int lookupResult = 0;

    int RequestClose() override { return 0; }
    int Join() override { return 0; }
    int Pause(bool) override { return 0; }
    int Resume() override { return resumed = true, 0; }
    int ReportLocalChange(const std::string&) override { return 0; }
    int ReportRemoteChange() override { return 0; }
    int ReportPossibleRemoteChange() override { return 0; }
    int ReportArchiveStorageDeviceAvailability(bool online) override { return archiveReports += online ? 1 : 0, 0; }
    int GetStatus(int& s, bool& e, bool&, uint32_t& up, uint32_t& down, bool& scan) override
    {
        s = status;
        e = hasError;
        up = 3;
        down = 4;
        scan = true;
        return 0;
    }
    uint64_t GetUserId() override { return user; }
    uint64_t GetDatasetId() override { return dataset; }
    std::string GetLocalDir() override { return "/local"; }
    int GetSyncStateForPath(const std::string&, int& state, uint64_t&, bool&) override { return state = 2, 0; }
    int LookupComponentByPath(const std::string& relPath, uint64_t& compId, uint64_t& revision,
                              bool& isOnVqr) override
    {
        lastLookup = relPath;
        if (lookupResult != 0) {
            return lookupResult;
        }
        compId = 900 + dataset;
        revision = 7;
        isOnVqr = true;
        return 0;
    }
    int LookupAbsPath(uint64_t, uint64_t, std::string& absPath, uint64_t&, std::string&) override
    {
        absPath = serverDir;
        return 0;
    }

    // Sends an event as the configuration's threads do.
    void Send(SyncConfigEvent e)
    {
        e.sender = this;
        e.callbackContext = context;
        e.userId = user;
        e.datasetId = dataset;
        callback(e);
    }

    std::string lastLookup;
};

// Every configuration the manager made, live or destroyed.
struct Made {
    std::vector<FakeConfig*> live;
    int created = 0;
    std::vector<bool> destroyedWithPurge;
    int failWith = CCD_ERROR_SYNC_DB_MISSING;
};
Made made;

SyncConfig* createFake(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy&, const std::string&,
                       const std::string& serverDir, const dataset_access_info& access, SyncConfigThreadPool* pool,
                       bool, SyncConfigEventCallback callback, void* context, int& errOut, bool, bool)
{
    if (type == kFailingType) {
        errOut = made.failWith;
        return nullptr;
    }
    auto* c = new FakeConfig();
    c->user = userId;
    c->dataset = dataset.id;
    c->category = dataset.category;
    c->serverDir = serverDir;
    c->pool = pool;
    c->callback = callback;
    c->context = context;
    c->sessionHandle = access.sessionHandle;
    c->archiveAccess = access.archiveAccess;
    c->fileUrlAccess = access.fileUrlAccess;
    ++made.created;
    made.live.push_back(c);
    return c;
}

void destroyFake(SyncConfig* config, bool purge)
{
    std::erase(made.live, static_cast<FakeConfig*>(config));
    made.destroyedWithPurge.push_back(purge);
    delete config;
}

struct SyncFeatureMgrTest : ::testing::Test {
    void SetUp() override
    {
        made = Made();
        Engine().userId = 1001;
        Engine().sessionHandle = 5;
        Engine().serviceTicket = "ticket-1";
        Engine().catalogUpdates.clear();
        saved = ccdConfig;
        ccdConfig.uploadThreadPoolSize = 2;
        ccdConfig.downloadThreadPoolSize = 0;
        ccdConfig.downloadAndUploadUsesUploadThreadPool = 0;
        ASSERT_EQ(0, EventManagerPb_Init());
        ASSERT_EQ(0, EventManagerPb_CreateQueue(&queue));
        SyncFeatureMgr_SetConfigFactory(SyncConfigFactory{&createFake, &destroyFake});
        ASSERT_EQ(0, SyncFeatureMgr_Start());
    }
    void TearDown() override
    {
        SyncFeatureMgr_RemoveAll(false);
        SyncFeatureMgr_Stop();
        SyncFeatureMgr_SetConfigFactory(SyncConfigFactory());
        EventManagerPb_Quit();
        ccdConfig = saved;
        EXPECT_TRUE(made.live.empty());
    }

    int Add(int feature, const std::string& serverDir = "/ph/i", uint64_t dataset = kDataset,
            int type = SYNC_TYPE_ONE_WAY_DOWNLOAD)
    {
        return SyncFeatureMgr_Add(Engine().userId, dataset, nullptr, static_cast<ccd::SyncFeature_t>(feature),
                                  static_cast<SyncType>(type), SyncPolicy(), "/local/" + std::to_string(feature),
                                  serverDir, false, 0, 0, true);
    }
    FakeConfig* Last() { return made.live.empty() ? nullptr : made.live.back(); }

    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> Events()
    {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> out;
        EXPECT_EQ(0, EventManagerPb_GetEvents(queue, -1, 0, &out));
        return out;
    }

    CCDConfig saved;
    uint64_t queue = 0;
};

TEST_F(SyncFeatureMgrTest, AddKeepsAnUnchangedRegistrationAndRecreatesAChangedOneAtTheEnd)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string serverDir;
        bool recreated;
    };
    const Case cases[] = {
        {"same parameters", [] {}, "/notes", false},
        {"new server folder", [] {}, "/notes2", true},
        {"new ticket", [] { Engine().serviceTicket = "ticket-2"; }, "/notes", true},
        {"new session", [] { Engine().sessionHandle = 6; }, "/notes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_NOTES, "/notes"));
        ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/quillet"));
        FakeConfig* notes = made.live.front();
        const int before = made.created;
        c.change();
        ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_NOTES, c.serverDir));
        EXPECT_EQ(before + (c.recreated ? 1 : 0), made.created);
        ASSERT_EQ(2u, made.live.size());
        EXPECT_TRUE(Last()->resumed);
        // Both cover any path of the dataset: the first registration answers,
        // which after a re-creation is the other one.
        std::string abs;
        uint64_t mtime = 0;
        std::string hash;
        ASSERT_EQ(0, SyncFeatureMgr_LookupAbsPath(Engine().userId, kDataset, 1, 1, "x", abs, mtime, hash));
        EXPECT_EQ(c.recreated ? "/quillet" : "/notes", abs);
        if (c.recreated) {
            EXPECT_EQ(made.live.back()->serverDir, c.serverDir);
            EXPECT_NE(notes, made.live.back());
            EXPECT_EQ(Engine().sessionHandle, made.live.back()->sessionHandle);
        }
        ASSERT_EQ(0, SyncFeatureMgr_RemoveAll(false));
        Engine().serviceTicket = "ticket-1";
        Engine().sessionHandle = 5;
    }
}

TEST_F(SyncFeatureMgrTest, AddFailuresKeepTheMissingDatabaseCodeAndRegisterNothing)
{
    struct Case {
        int created;
        int expected;
    };
    const Case cases[] = {{CCD_ERROR_SYNC_DB_MISSING, CCD_ERROR_SYNC_DB_MISSING},
                          {CCD_ERROR_PARAMETER, CCD_ERROR_NO_SUITABLE_STORAGE}};
    for (const Case& c : cases) {
        made.failWith = c.created;
        EXPECT_EQ(c.expected, Add(30, "/q", kDataset, kFailingType)) << c.created;
        EXPECT_TRUE(made.live.empty());
        EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncFeatureMgr_RemoveFeature(Engine().userId, ccd::SYNC_FEATURE_QUILLET));
    }
    // Without a session nothing is created.
    Engine().userId = 2;
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN,
              SyncFeatureMgr_Add(1001, kDataset, nullptr, ccd::SYNC_FEATURE_NOTES, SYNC_TYPE_ONE_WAY_DOWNLOAD,
                                 SyncPolicy(), "/l", "/s", false, 0, 0, true));
    EXPECT_EQ(0, made.created);
}

TEST_F(SyncFeatureMgrTest, LookupComponentByPathReachesOnlyTheNamedConfiguration)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, "/ph/t"));
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL, "/mu/t", kOtherDataset));
    FakeConfig* photo = made.live.front();
    struct Case {
        const char* name;
        uint64_t user;
        uint64_t dataset;
        int feature;
        int configResult;
        int expected;
    };
    const Case cases[] = {
        {"registered", 1001, kDataset, ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, 0, 0},
        {"the configuration's error", 1001, kDataset, ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, -14882, -14882},
        {"other dataset", 1001, kOtherDataset, ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, 0, CCD_ERROR_NOT_FOUND},
        {"other feature", 1001, kDataset, ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, 0, CCD_ERROR_NOT_FOUND},
        {"other user", 1002, kDataset, ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, 0, CCD_ERROR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photo->lookupResult = c.configResult;
        photo->lastLookup.clear();
        uint64_t compId = 1, revision = 2;
        bool onVqr = false;
        EXPECT_EQ(c.expected,
                  SyncFeatureMgr_LookupComponentByPath(c.user, c.dataset, static_cast<ccd::SyncFeature_t>(c.feature),
                                                       "ca00/co1/x.jpg", compId, revision, onVqr));
        if (c.expected == 0) {
            EXPECT_EQ(900 + kDataset, compId);
            EXPECT_EQ(7u, revision);
            EXPECT_TRUE(onVqr);
        } else {
            EXPECT_EQ(1u, compId);
            EXPECT_EQ(2u, revision);
            EXPECT_FALSE(onVqr);
        }
        EXPECT_EQ(c.expected == CCD_ERROR_NOT_FOUND ? "" : "ca00/co1/x.jpg", photo->lastLookup);
    }
}

TEST_F(SyncFeatureMgrTest, StatusMapsErrorScanningAndSyncing)
{
    ccd::FeatureSyncStateType_t state{};
    uint32_t up = 0, down = 0;
    bool scanPending = false, scanning = false;
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncFeatureMgr_GetStatus(1001, ccd::SYNC_FEATURE_QUILLET, state, up, down,
                                                            scanPending, scanning));
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    struct Case {
        int status;
        bool hasError;
        ccd::FeatureSyncStateType_t state;
        bool scanning;
    };
    const Case cases[] = {
        {SYNC_CONFIG_STATUS_SYNCING, true, ccd::FEATURE_SYNC_STATE_TYPE_FAILED, false},
        {SYNC_CONFIG_STATUS_SCANNING, false, ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, true},
        {SYNC_CONFIG_STATUS_DONE, false, ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, false},
        {SYNC_CONFIG_STATUS_SYNCING, false, ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, false},
    };
    for (const Case& c : cases) {
        Last()->status = c.status;
        Last()->hasError = c.hasError;
        scanning = !c.scanning;
        ASSERT_EQ(0, SyncFeatureMgr_GetStatus(1001, ccd::SYNC_FEATURE_QUILLET, state, up, down, scanPending,
                                              scanning));
        EXPECT_EQ(c.state, state) << c.status << c.hasError;
        EXPECT_EQ(c.scanning, scanning) << c.status << c.hasError;
        EXPECT_EQ(3u, up);
        EXPECT_EQ(4u, down);
        EXPECT_TRUE(scanPending);
    }
}

TEST_F(SyncFeatureMgrTest, StatusChangesBecomeEventsByFeature)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    FakeConfig* quillet = Last();
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX, "/ph/i"));
    FakeConfig* photo = Last();

    SyncConfigEvent countChange;
    countChange.type = SYNC_CONFIG_EVENT_STATUS_CHANGE;
    countChange.statusChange.oldStatus = countChange.statusChange.newStatus = SYNC_CONFIG_STATUS_SYNCING;
    countChange.statusChange.oldUploadsRemaining = 5;
    countChange.statusChange.newUploadsRemaining = 4;
    countChange.statusChange.newDownloadsRemaining = 2;

    quillet->Send(countChange);
    auto events = Events();
    ASSERT_EQ(1, events.size());
    ASSERT_TRUE(events[0].has_sync_feature_status_change());
    const auto& change = events[0].sync_feature_status_change();
    EXPECT_EQ(ccd::SYNC_FEATURE_QUILLET, change.feature());
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING, change.status().status());
    EXPECT_EQ(4u, change.status().uploads_remaining());
    EXPECT_EQ(2u, change.status().downloads_remaining());

    // Other features report only a change of state.
    photo->Send(countChange);
    EXPECT_EQ(0, Events().size());
    SyncConfigEvent stateChange = countChange;
    stateChange.statusChange.newStatus = SYNC_CONFIG_STATUS_DONE;
    photo->Send(stateChange);
    events = Events();
    ASSERT_EQ(1, events.size());
    EXPECT_EQ(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX, events[0].sync_feature_status_change().feature());
    EXPECT_EQ(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC, events[0].sync_feature_status_change().status().status());
}

TEST_F(SyncFeatureMgrTest, HistoryOfTheSyncedFolderBecomesEventsAndIndexDownloadsUpdateTheCatalogue)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    FakeConfig* quillet = Last();
    struct Case {
        int eventType;
        int kind;
        int expected; // 0: no event
    };
    const Case cases[] = {
        {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 1, 1}, {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 2, 2},
        {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 3, 3}, {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 4, 4},
        {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 5, 5}, {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 6, 15},
        {SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY, 7, 0}, {SYNC_CONFIG_EVENT_UPLOAD_HISTORY, 1, 8},
        {SYNC_CONFIG_EVENT_UPLOAD_HISTORY, 5, 12},  {SYNC_CONFIG_EVENT_UPLOAD_HISTORY, 6, 0},
    };
    for (const Case& c : cases) {
        SyncConfigEvent e;
        e.type = c.eventType;
        e.downloadHistory.historyKind = e.uploadHistory.historyKind = c.kind;
        e.downloadHistory.absPath = e.uploadHistory.absPath = "/q/a.txt";
        e.downloadHistory.formerPath = "/q/a (old).txt";
        e.downloadHistory.time = e.uploadHistory.time = 123;
        quillet->Send(e);
        auto events = Events();
        if (c.expected == 0) {
            EXPECT_EQ(0, events.size()) << c.eventType << "/" << c.kind;
            continue;
        }
        ASSERT_EQ(1, events.size()) << c.eventType << "/" << c.kind;
        const auto& h = events[0].sync_history();
        EXPECT_EQ(c.expected, (int)h.event_type());
        EXPECT_EQ("/q/a.txt", h.path());
        EXPECT_EQ(kDataset, h.dataset_id());
        EXPECT_EQ(123u, h.event_time());
        EXPECT_EQ(c.expected == 15, h.has_related_path());
    }

    // The photo, music and video indexes update the media catalogue of
    // their kind; the thumbnails do not.
    for (int feature : {1, 3, 5, 2}) {
        ASSERT_EQ(0, Add(feature, "/m"));
        SyncConfigEvent e;
        e.type = SYNC_CONFIG_EVENT_DOWNLOAD_HISTORY;
        e.downloadHistory.historyKind = 1;
        Last()->Send(e);
    }
    EXPECT_EQ((std::vector<int>{2, 1, 3}), Engine().catalogUpdates);
    EXPECT_EQ(0, Events().size());
}

TEST_F(SyncFeatureMgrTest, PoolsAreSharedBySizeAndAbsentForSizeZero)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX, "/ph/i"));
    EXPECT_EQ(nullptr, Last()->pool); // downloads: size 0, no pool of their own
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_NOTES, "/n", kDataset, SYNC_TYPE_ONE_WAY_UPLOAD));
    SyncConfigThreadPool* up = Last()->pool;
    EXPECT_NE(nullptr, up);
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q", kDataset, SYNC_TYPE_ONE_WAY_UPLOAD));
    EXPECT_EQ(up, Last()->pool);

    // Downloads may share the upload pool.
    ccdConfig.downloadAndUploadUsesUploadThreadPool = 1;
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_MUSIC_INDEX, "/mu/i"));
    EXPECT_EQ(up, Last()->pool);
    // Or have one of their own.
    ccdConfig.downloadAndUploadUsesUploadThreadPool = 0;
    ccdConfig.downloadThreadPoolSize = 1;
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_METADATA_VIDEO_INDEX, "/vi/i"));
    EXPECT_NE(nullptr, Last()->pool);
    EXPECT_NE(up, Last()->pool);
}

TEST_F(SyncFeatureMgrTest, OnlyTheQuilletPurgeRemovesTheTemporaryFolder)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    EXPECT_EQ(0, SyncFeatureMgr_RemoveFeature(1001, ccd::SYNC_FEATURE_QUILLET));
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    EXPECT_EQ(0, SyncFeatureMgr_PurgeQuillet(1001));
    EXPECT_EQ((std::vector<bool>{false, true}), made.destroyedWithPurge);
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncFeatureMgr_PurgeQuillet(1001));
}

TEST_F(SyncFeatureMgrTest, RemovalsTakeExactlyTheirRegistrations)
{
    ASSERT_EQ(0, Add(1, "/ph/i"));
    ASSERT_EQ(0, Add(2, "/ph/t"));
    ASSERT_EQ(0, Add(1, "/ph/i", kOtherDataset));
    ASSERT_EQ(0, SyncFeatureMgr_RemoveDeletedDatasets(1001, {kOtherDataset}));
    ASSERT_EQ(1u, made.live.size());
    EXPECT_EQ(kOtherDataset, Last()->dataset);
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncFeatureMgr_Remove(1001, kDataset, ccd::SYNC_FEATURE_METADATA_PHOTO_INDEX));
    EXPECT_EQ(0, SyncFeatureMgr_RemoveByDatasetId(1001, kOtherDataset));
    EXPECT_TRUE(made.live.empty());
}

TEST_F(SyncFeatureMgrTest, ConfigurationsShareTheAccessObjectsTheirFeatureNeeds)
{
    ccdConfig.mediaMetadataSyncDownloadFromArchiveDevice = 1;
    struct Case {
        int feature;
        uint64_t dataset;
        bool archive;
        bool fileUrl;
        int archiveReports; // the media server's availability, told at once
    };
    const Case cases[] = {
        {1, kDataset, true, false, 1},      {6, kDataset, true, false, 1},  {2, kOtherDataset, true, false, 0},
        {7, kDataset, false, true, 0},      {20, kDataset, false, true, 0}, {30, kDataset, false, true, 0},
        {101, kDataset, false, false, 0},
    };
    VCSArchiveAccess* archive = nullptr;
    VCSFileUrlAccess* fileUrl = nullptr;
    for (const Case& c : cases) {
        ASSERT_EQ(0, Add(c.feature, "/s", c.dataset)) << c.feature;
        FakeConfig* config = Last();
        EXPECT_EQ(c.archive, config->archiveAccess != nullptr) << c.feature;
        EXPECT_EQ(c.fileUrl, config->fileUrlAccess != nullptr) << c.feature;
        EXPECT_EQ(c.archiveReports, config->archiveReports) << c.feature;
        if (config->archiveAccess != nullptr) {
            EXPECT_TRUE(archive == nullptr || archive == config->archiveAccess) << c.feature;
            archive = config->archiveAccess;
        }
        if (config->fileUrlAccess != nullptr) {
            EXPECT_TRUE(fileUrl == nullptr || fileUrl == config->fileUrlAccess) << c.feature;
            fileUrl = config->fileUrlAccess;
        }
    }
    // Without the archive device, the media folders download from the
    // storage alone.
    ccdConfig.mediaMetadataSyncDownloadFromArchiveDevice = 0;
    ASSERT_EQ(0, Add(3, "/mu/i"));
    EXPECT_EQ(nullptr, Last()->archiveAccess);
}

TEST_F(SyncFeatureMgrTest, StopRemovesWhatIsLeftAndAStartAfterwardsBeginsEmpty)
{
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_NOTES, "/n", kDataset, SYNC_TYPE_ONE_WAY_UPLOAD));
    ASSERT_EQ(0, Add(ccd::SYNC_FEATURE_QUILLET, "/q"));
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, SyncFeatureMgr_Start());
    EXPECT_EQ(0, SyncFeatureMgr_Stop());
    EXPECT_TRUE(made.live.empty());
    EXPECT_EQ((std::vector<bool>{false, false}), made.destroyedWithPurge);
    ASSERT_EQ(0, SyncFeatureMgr_Start());
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, SyncFeatureMgr_RemoveFeature(1001, ccd::SYNC_FEATURE_QUILLET));
    EXPECT_EQ(CCD_ERROR_NOT_IMPLEMENTED, SyncFeatureMgr_BlockUntilSyncDone());
}

} // namespace
} // namespace sync_feature_mgr_tests
