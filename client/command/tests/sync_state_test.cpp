#include "command_fixture.h"

namespace sync_state_test {
namespace {

using command_test::loggedLine;

constexpr const char* kSyncState = "CCDIGetSyncState";

class SyncStateTest : public command_test::CommandFixture {
protected:
    std::vector<ccd::GetSyncStateInput> queries() const
    {
        return ccdi_->inputs<ccd::GetSyncStateInput>(kSyncState);
    }
    void scriptDatasetSummary(const ccd::DatasetSyncStateSummary& summary)
    {
        ccd::GetSyncStateOutput output;
        *output.add_dataset_sync_state_summary() = summary;
        ccdi_->script(kSyncState, 0, output);
    }
    void scriptFeatureSummary(const ccd::FeatureSyncStateSummary& summary)
    {
        ccd::GetSyncStateOutput output;
        *output.add_feature_sync_state_summary() = summary;
        ccdi_->script(kSyncState, 0, output);
    }
};

TEST_F(SyncStateTest, SyncOnceSendsAppIdAndUser)
{
    commander_->updateServiceType(0);
    signIn(42);
    EXPECT_EQ(commander_->syncOnce(), 0);
    ccdi_->script("CCDISyncOnce", -14177);
    EXPECT_EQ(commander_->syncOnce(), -14177);
    const auto sent = ccdi_->inputs<ccd::SyncOnceInput>("CCDISyncOnce");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].app_id(), "0000000604000004:3.10.1");
    EXPECT_EQ(sent[0].user_id(), 42u);
    EXPECT_TRUE(loggedLine("syncOnce success."));
    EXPECT_TRUE(loggedLine("Fail to syncOnce! error code: -14177"));
}

TEST_F(SyncStateTest, DatasetSummaryHoldsOnlyTheLatestAnswer)
{
    EXPECT_EQ(commander_->getDatasetSyncSummary(nullptr, uint64_t{9}), -14001);
    EXPECT_TRUE(loggedLine("syncSummary should not be nil!"));
    EXPECT_EQ(ccdi_->count(kSyncState), 0u);

    signIn(42);
    fw::Dictionary summary{{"caller's key", fw::Value("kept?")}};
    ccd::DatasetSyncStateSummary statusOnly;
    statusOnly.set_status(ccd::DATASET_SYNC_STATE_TYPE_NOT_IN_SYNC);
    scriptDatasetSummary(statusOnly);
    ASSERT_EQ(commander_->getDatasetSyncSummary(&summary, uint64_t{9}), 0);
    EXPECT_EQ(summary, (fw::Dictionary{{"status", fw::Value(uint64_t{3})}}));

    ccd::DatasetSyncStateSummary pending;
    pending.set_pending_files_downloaded(4);
    pending.set_pending_files_upload(UINT32_MAX);
    scriptDatasetSummary(pending);
    ASSERT_EQ(commander_->getDatasetSyncSummary(&summary, UINT64_MAX), 0);
    EXPECT_EQ(summary, (fw::Dictionary{{"pending_files_download", fw::Value(uint64_t{4})},
                                       {"pending_files_upload", fw::Value(uint64_t{UINT32_MAX})}}));

    // Failed, or answered without a summary: the dictionary stays as it was.
    const fw::Dictionary before = summary;
    ccdi_->script(kSyncState, -14118);
    EXPECT_EQ(commander_->getDatasetSyncSummary(&summary, uint64_t{9}), -14118);
    EXPECT_EQ(commander_->getDatasetSyncSummary(&summary, uint64_t{9}), 0);
    EXPECT_EQ(summary, before);
    EXPECT_TRUE(loggedLine("has no dataset_sync_state_summary"));

    const auto sent = queries();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].user_id(), 42u);
    ASSERT_EQ(sent[1].get_sync_state_summary_for_datasets_size(), 1);
    EXPECT_EQ(sent[1].get_sync_state_summary_for_datasets(0), UINT64_MAX);
    EXPECT_FALSE(sent[1].has_only_use_cache()); // the engine may refresh first
}

TEST_F(SyncStateTest, DatasetSummaryByTypeQueriesTheTypesDataset)
{
    commander_->setPelnaDatasetId(77);
    fw::Dictionary summary;
    EXPECT_EQ(commander_->getDatasetSyncSummary(&summary, 0), 0);
    EXPECT_EQ(commander_->getDatasetSyncSummary(&summary, 5), 0); // no such type
    const auto sent = queries();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get_sync_state_summary_for_datasets(0), 77u);
    EXPECT_EQ(sent[1].get_sync_state_summary_for_datasets(0), 0u);
    EXPECT_TRUE(loggedLine("getDatasetSyncSummary:{} forDatasetType 5"));
}

TEST_F(SyncStateTest, FeatureStatus)
{
    signIn(42);
    constexpr int32_t kUntouched = 12345;
    int32_t error = kUntouched;

    ccdi_->script(kSyncState, -14118);
    EXPECT_EQ(commander_->getSyncStatusForFeature(40, false, nullptr), 0);
    EXPECT_TRUE(loggedLine("has no sync status, error code = -14118"));

    ccd::FeatureSyncStateSummary withError;
    withError.set_status(ccd::FEATURE_SYNC_STATE_TYPE_SYNCING);
    withError.set_error(-14101);
    scriptFeatureSummary(withError);
    EXPECT_EQ(commander_->getSyncStatusForFeature(50, true, &error), withError.status());
    EXPECT_EQ(error, kUntouched);

    ccd::FeatureSyncStateSummary notServed;
    notServed.set_error(-14101);
    scriptFeatureSummary(notServed);
    EXPECT_EQ(commander_->getSyncStatusForFeature(81, true, &error), 0);
    EXPECT_EQ(error, 0);

    const auto sent = queries();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].user_id(), 42u);
    ASSERT_EQ(sent[1].get_feature_sync_state_summary_size(), 1);
    EXPECT_EQ(sent[1].get_feature_sync_state_summary(0), ccd::SYNC_FEATURE_VISTREL_DOWNLOAD_FULL_RES);
    EXPECT_TRUE(sent[1].only_use_cache());
    EXPECT_TRUE(sent[0].has_only_use_cache());
    EXPECT_FALSE(sent[0].only_use_cache());

    // Numbers that are no sync feature never reach the engine's message.
    for (const int32_t feature : {0, 8, 83, 200, -1}) {
        SCOPED_TRACE(feature);
        error = kUntouched;
        EXPECT_EQ(commander_->getSyncStatusForFeature(feature, true, &error), 0);
        EXPECT_EQ(error, -14101);
    }
    EXPECT_EQ(ccdi_->count(kSyncState), 3u);
}

TEST_F(SyncStateTest, FeatureSummaryStartsFromAnEmptyDictionary)
{
    ccd::FeatureSyncStateSummary state;
    state.set_status(ccd::FEATURE_SYNC_STATE_TYPE_IN_SYNC);
    state.set_pending_files(3);
    state.set_failed_files(UINT32_MAX);
    scriptFeatureSummary(state);
    fw::Dictionary summary{{"stale", fw::Value(1)}};
    ASSERT_EQ(commander_->getSyncSummary(&summary, 40, true), 0);
    EXPECT_EQ(summary, (fw::Dictionary{{"VQFieldFeatureSyncStatus", fw::Value(int64_t{state.status()})},
                                       {"pendinf_files", fw::Value(int64_t{3})},
                                       {"failed_files", fw::Value(int64_t{UINT32_MAX})}}));
    EXPECT_NE(command_test::clientLogText().find(" ForFeature: 40 withCache:YES\n"), std::string::npos);

    ccdi_->script(kSyncState, -14118);
    EXPECT_EQ(commander_->getSyncSummary(&summary, 40, false), -14118);
    EXPECT_TRUE(summary.empty());
    EXPECT_TRUE(loggedLine("has no sync status or size of summary is larger then one"));

    summary["stale"] = fw::Value(1);
    EXPECT_EQ(commander_->getSyncSummary(&summary, 8, false), -14101);
    EXPECT_TRUE(summary.empty());
    EXPECT_EQ(ccdi_->count(kSyncState), 2u);
}

TEST_F(SyncStateTest, SyncStateOfTheLocalDevice)
{
    EXPECT_EQ(commander_->getSyncState(nullptr, false), -14001);
    EXPECT_TRUE(loggedLine("'device' must not be nil."));
    EXPECT_EQ(ccdi_->count(kSyncState), 0u);

    signIn(42);
    auto device = std::make_shared<VQDevice>();
    device->setDeviceName("old name");
    device->setIsDeviceLinked(true);
    device->setIsCameraRollUploadEnabled(true);
    device->setPlaylistPath("old path");

    // A failure touches nothing.
    ccdi_->script(kSyncState, -14118);
    EXPECT_EQ(commander_->getSyncState(device, true), -14118);
    EXPECT_EQ(device->deviceName(), "old name");
    EXPECT_TRUE(device->isDeviceLinked());
    EXPECT_TRUE(device->isCameraRollUploadEnabled());
    EXPECT_TRUE(loggedLine("getSyncState Fail!! Error code: -14118"));

    // Unlinked: no name, flags false, the name kept.
    ccd::GetSyncStateOutput unlinked;
    unlinked.set_is_device_linked(false);
    ccdi_->script(kSyncState, 0, unlinked);
    EXPECT_EQ(commander_->getSyncState(device, false), 0);
    EXPECT_EQ(device->deviceName(), "old name");
    EXPECT_FALSE(device->isDeviceLinked());
    EXPECT_FALSE(device->isCameraRollUploadEnabled());
    EXPECT_EQ(device->playlistPath(), "old path");
    EXPECT_FALSE(view_.playlistPath());

    ccd::GetSyncStateOutput linked;
    linked.set_is_device_linked(true);
    linked.set_my_device_name("Alice's phone");
    linked.set_is_camera_roll_upload_enabled(true);
    linked.set_media_playlist_path("/root/cache/users/000000000000002a/mm/playlists");
    ccdi_->script(kSyncState, 0, linked);
    EXPECT_EQ(commander_->getSyncState(device, true), 0);
    EXPECT_EQ(device->deviceName(), "Alice's phone");
    EXPECT_TRUE(device->isDeviceLinked());
    EXPECT_TRUE(device->isCameraRollUploadEnabled());
    EXPECT_EQ(device->playlistPath(), linked.media_playlist_path());
    EXPECT_EQ(view_.playlistPath(), linked.media_playlist_path());

    const auto sent = queries();
    ASSERT_EQ(sent.size(), 3u);
    for (const ccd::GetSyncStateInput& input : sent) {
        EXPECT_EQ(input.user_id(), 42u);
        EXPECT_TRUE(input.get_device_name());
        EXPECT_TRUE(input.get_reserved_totals());
        EXPECT_TRUE(input.get_is_camera_roll_upload_enabled());
        EXPECT_TRUE(input.get_is_network_activity_enabled());
        EXPECT_TRUE(input.get_media_playlist_path());
        EXPECT_TRUE(input.has_only_use_cache());
    }
    EXPECT_FALSE(sent[1].only_use_cache());
    EXPECT_TRUE(sent[2].only_use_cache());
    EXPECT_NE(command_test::clientLogText().find(" withCache:YES\n"), std::string::npos);
}

} // namespace
} // namespace sync_state_test
