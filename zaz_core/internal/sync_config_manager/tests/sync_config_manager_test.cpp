#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "rudiz_sync_agent_notifier.pb.h"
#include "sync_config_manager.h"
#include "test_support.h"
#include "vcs_file_url.h"

namespace {

// Counts every call that reaches it; a call on an unknown handle must not.
class FakeSyncConfig final : public SyncConfig {
public:
    FakeSyncConfig(uint64_t user, uint64_t dataset) : user_(user), dataset_(dataset) {}
    int calls = 0;
    int remoteChanges = 0;

    int RequestClose() override { return ++calls, 0; }
    int Join() override { return ++calls, 0; }
    int Pause(bool) override { return ++calls, 0; }
    int Resume() override { return ++calls, 0; }
    int ReportLocalChange(const std::string&) override { return ++calls, 0; }
    int ReportRemoteChange() override { return ++remoteChanges, 0; }
    int ReportPossibleRemoteChange() override { return ++calls, 0; }
    int ReportArchiveStorageDeviceAvailability(bool) override { return ++calls, 0; }
    int GetStatus(int& status, bool&, bool&, uint32_t&, uint32_t&, bool&) override
    {
        status = 2;
        return ++calls, 0;
    }
    uint64_t GetUserId() override { return user_; }
    uint64_t GetDatasetId() override { return dataset_; }
    std::string GetLocalDir() override { return "/sync/root"; }
    int GetSyncStateForPath(const std::string& absPath, int& state, uint64_t& datasetId, bool& isSyncRoot) override
    {
        state = 1;
        datasetId = dataset_;
        isSyncRoot = absPath == GetLocalDir();
        return ++calls, 0;
    }
    int LookupComponentByPath(const std::string&, uint64_t&, uint64_t&, bool&) override { return ++calls, 0; }
    int LookupAbsPath(uint64_t, uint64_t, std::string&, uint64_t&, std::string&) override { return ++calls, 0; }

private:
    uint64_t user_;
    uint64_t dataset_;
};

constexpr int kRefusedType = 99;
constexpr int kCreateError = -14808;
int destroyed = 0;

SyncConfig* fakeCreate(uint64_t userId, const VcsDataset& dataset, int type, const SyncPolicy&, const std::string&,
                       const std::string&, const dataset_access_info&, SyncConfigThreadPool*, bool,
                       SyncConfigEventCallback, void*, int& errOut, bool, bool)
{
    if (type == kRefusedType) {
        errOut = kCreateError;
        return nullptr;
    }
    return new FakeSyncConfig(userId, dataset.id);
}

void fakeDestroy(SyncConfig* config, bool)
{
    ++destroyed;
    delete config;
}

struct ManagerTest : ::testing::Test {
    void SetUp() override
    {
        destroyed = 0;
        int err = 1;
        manager.reset(CreateSyncConfigManager(err, SyncConfigFactory{&fakeCreate, &fakeDestroy}));
        ASSERT_EQ(err, 0);
        ASSERT_NE(manager, nullptr);
    }

    int add(SyncConfig*& handle, uint64_t user, uint64_t dataset, int type = 2)
    {
        VcsDataset ds{dataset, category};
        return manager->SyncConfig_Add(handle, user, ds, type, SyncPolicy(), "/sync/root", "/srv",
                                       dataset_access_info(), nullptr, true, nullptr, nullptr, true, false);
    }

    void destroyAll(const std::vector<SyncConfig*>& handles)
    {
        for (SyncConfig* h : handles) {
            EXPECT_EQ(manager->SyncConfig_Destroy(h, false), 0);
        }
    }

    struct Deleter {
        void operator()(SyncConfigManager* m) const { DestroySyncConfigManager(m); }
    };
    std::string category = "Media";
    std::unique_ptr<SyncConfigManager, Deleter> manager;
};

TEST_F(ManagerTest, EveryOperationOnAnUnknownHandleIsRefusedWithoutTouchingIt)
{
    FakeSyncConfig stranger(7, 8);
    SyncConfig* registered = nullptr;
    ASSERT_EQ(add(registered, 7, 8), 0);

    int status = 0;
    bool b1 = false, b2 = false, b3 = false;
    uint32_t u1 = 0, u2 = 0;
    uint64_t id1 = 0, id2 = 0;
    std::string s1, s2;
    struct Case {
        const char* name;
        std::function<int(SyncConfig*)> call;
    };
    const std::vector<Case> cases = {
        {"Enable", [&](SyncConfig* h) { return manager->SyncConfig_Enable(h); }},
        {"Pause", [&](SyncConfig* h) { return manager->SyncConfig_Pause(h, false); }},
        {"GetStatus", [&](SyncConfig* h) { return manager->SyncConfig_GetStatus(h, status, b1, b2, u1, u2, b3); }},
        {"LookupComponentByPath",
         [&](SyncConfig* h) { return manager->SyncConfig_LookupComponentByPath(h, "a/b", id1, id2, b1); }},
        {"GetSyncStateForPath",
         [&](SyncConfig* h) { return manager->SyncConfig_GetSyncStateForPath(h, "/sync/root", status, id1, b1); }},
        {"LookupAbsPath", [&](SyncConfig* h) { return manager->SyncConfig_LookupAbsPath(h, 1, 2, s1, id1, s2); }},
        {"ReportPossibleRemoteChange",
         [&](SyncConfig* h) { return manager->SyncConfig_ReportPossibleRemoteChange(h); }},
        {"ReportLocalChange", [&](SyncConfig* h) { return manager->SyncConfig_ReportLocalChange(h, ""); }},
        {"ReportArchiveStorageDeviceAvailability",
         [&](SyncConfig* h) { return manager->SyncConfig_ReportArchiveStorageDeviceAvailability(h, true); }},
        {"Destroy", [&](SyncConfig* h) { return manager->SyncConfig_Destroy(h, true); }},
    };
    auto* live = static_cast<FakeSyncConfig*>(registered);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = stranger.calls;
        EXPECT_EQ(c.call(&stranger), CCD_ERROR_POOL_UNKNOWN_HANDLE);
        EXPECT_EQ(stranger.calls, before);
        if (std::string(c.name) != "Destroy") {
            // The same call on a registered handle reaches its configuration.
            int reached = live->calls;
            EXPECT_EQ(c.call(registered), 0);
            EXPECT_EQ(live->calls, reached + 1);
        }
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(manager->SyncConfig_Reserved(), CCD_ERROR_SYNC_PAUSE_TWICE);
    // The configuration's own answer comes back whole.
    EXPECT_EQ(manager->SyncConfig_GetSyncStateForPath(registered, "/sync/root", status, id1, b1), 0);
    EXPECT_TRUE(b1);
    EXPECT_EQ(id1, 8u);
    EXPECT_EQ(manager->SyncConfig_GetSyncStateForPath(registered, "/sync/root/x", status, id1, b1), 0);
    EXPECT_FALSE(b1);
    destroyAll({registered});
}

TEST_F(ManagerTest, ACreationFailureRegistersNothingAndLeavesTheHandle)
{
    SyncConfig* handle = reinterpret_cast<SyncConfig*>(0x1);
    EXPECT_EQ(add(handle, 7, 8, kRefusedType), kCreateError);
    EXPECT_EQ(handle, reinterpret_cast<SyncConfig*>(0x1));
}

TEST_F(ManagerTest, DestroyingTwiceDestroysOnce)
{
    SyncConfig* handle = nullptr;
    ASSERT_EQ(add(handle, 7, 8), 0);
    EXPECT_EQ(manager->SyncConfig_Destroy(handle, true), 0);
    EXPECT_EQ(manager->SyncConfig_Destroy(handle, true), CCD_ERROR_POOL_UNKNOWN_HANDLE);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ManagerTest, ARemoteChangeReachesEveryConfigurationOfItsUserAndDatasetOnly)
{
    SyncConfig *a = nullptr, *b = nullptr, *otherUser = nullptr, *otherDataset = nullptr;
    ASSERT_EQ(add(a, 7, 8), 0);
    ASSERT_EQ(add(b, 7, 8), 0);
    ASSERT_EQ(add(otherUser, 9, 8), 0);
    ASSERT_EQ(add(otherDataset, 7, 10), 0);

    rudiz::syncagent::notifier::DatasetContentUpdate update;
    update.set_userid(7);
    update.set_datasetid(8);
    manager->SyncConfig_ReportRemoteChangeForDataset(update);

    auto remote = [](SyncConfig* c) { return static_cast<FakeSyncConfig*>(c)->remoteChanges; };
    EXPECT_EQ(remote(a), 1);
    EXPECT_EQ(remote(b), 1);
    EXPECT_EQ(remote(otherUser), 0);
    EXPECT_EQ(remote(otherDataset), 0);
    destroyAll({a, b, otherUser, otherDataset});
}

// A two-way configuration that is never resumed: nothing is transferred.
class NoTransfers final : public VCSFileUrlAccess {
public:
    VCSFileUrlOperation* createOperation(const VcsAccessInfo&, bool, int& errCode) override
    {
        errCode = -1;
        return nullptr;
    }
    void destroyOperation(VCSFileUrlOperation*) override {}
};

// Through the manager a path gets the two-way configuration's own answer:
// the root however it is written, and nothing written for a path outside.
TEST(ManagerPathStateTest, APathGetsTheTwoWayConfigurationsOwnAnswer)
{
    zaz::test::TempDir tmp;
    const std::string root = tmp.file("root");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_TRUE(zaz::test::WriteFile(root + "/a.txt", "a"));
    int err = 1;
    std::unique_ptr<SyncConfigManager, void (*)(SyncConfigManager*)> manager(CreateSyncConfigManager(err),
                                                                               &DestroySyncConfigManager);
    ASSERT_EQ(err, 0);
    NoTransfers noTransfers;
    dataset_access_info info;
    info.urlPrefix = "https://127.0.0.1:9";
    info.fileUrlAccess = &noTransfers;
    const std::string category = "Notes";
    constexpr uint64_t kDatasetId = 4242;
    SyncPolicy policy;
    policy.error_retry_interval = 1000000;
    SyncConfig* handle = nullptr;
    ASSERT_EQ(manager->SyncConfig_Add(handle, 7, VcsDataset{kDatasetId, category}, SYNC_TYPE_TWO_WAY, policy, root,
                                      "notes", info, nullptr, true, nullptr, nullptr, true, false),
              0);

    const struct {
        std::string path;
        int state;
        bool written;
        bool isRoot;
    } cases[] = {
        {root, -1, true, true},
        {root + "/", -1, true, true},
        {root + "//", -1, true, true},
        {root + "/a.txt", -1, true, false},
        {root + "/.sync_temp/x", 8, true, false},
        {tmp.file("rootx"), 1, false, false},
        {"/elsewhere/x", 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int state = 0;
        uint64_t datasetId = 12345;
        bool isRoot = !c.isRoot;
        ASSERT_EQ(manager->SyncConfig_GetSyncStateForPath(handle, c.path, state, datasetId, isRoot), 0);
        if (c.state >= 0) {
            EXPECT_EQ(state, c.state);
        }
        EXPECT_EQ(datasetId, c.written ? kDatasetId : 12345u);
        EXPECT_EQ(isRoot, c.isRoot);
    }
    ASSERT_EQ(manager->SyncConfig_RequestClose(handle), 0);
    ASSERT_EQ(SyncConfig_Join(handle), 0);
    ASSERT_EQ(manager->SyncConfig_Destroy(handle, false), 0);
}

} // namespace
