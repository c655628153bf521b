// What the manager's tests share: a fresh manager over the recording engine
// port and recording web-service clients, in a private application root
// whose main thread is the test's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "fw_archive.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "fw_user_defaults.h"
#include "recording_ccdi.h"
#include "recording_web_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace manager_test {

inline std::string clientLogText()
{
    return client_log::textForTesting();
}

// How many log lines end with `text` after "]:".
inline size_t loggedLines(const std::string& text)
{
    const std::string log = clientLogText();
    const std::string needle = "]:" + text + "\n";
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

inline rudiz::vsDirectory::DatasetDetail datasetDetail(uint64_t id, const std::string& name, int type = 0,
                                                       uint64_t clusterId = 0)
{
    rudiz::vsDirectory::DatasetDetail detail;
    detail.set_datasetid(id);
    detail.set_datasetname(name);
    if (type != 0) {
        detail.set_datasettype(rudiz::vsDirectory::DatasetType(type));
    }
    if (clusterId != 0) {
        detail.set_clusterid(clusterId);
    }
    return detail;
}

inline std::shared_ptr<VQDevice> device(uint64_t id, const std::string& name, int32_t state = 0)
{
    auto record = std::make_shared<VQDevice>();
    record->setDeviceId(id);
    record->setDeviceName(name);
    record->setConnectionState(state);
    return record;
}

inline std::shared_ptr<VQDataset> dataset(uint64_t id, const std::string& name, int32_t type = 0, uint64_t cluster = 0)
{
    auto record = std::make_shared<VQDataset>();
    record->setDatasetId(id);
    record->setDatasetName(name);
    record->setDatasetType(type);
    record->setClusterId(cluster);
    return record;
}

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json",
                                         R"({"CFBundleShortVersionString": "3.10.1"})"));
        VQFilePathManager::resetForTesting();
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
        rewire();
    }
    void TearDown() override
    {
        VQCCDManager::resetForTesting();
        ClientSettings::resetForTesting();
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
    }

    // The next manager is built over this fixture's recorders (and a fresh
    // engine recorder); the current one is retired.
    void rewire()
    {
        ccdi_ = std::make_shared<RecordingCcdi>();
        VQCCDManager::resetForTesting({ccdi_, ops_, docs_, vql_});
    }
    // Writes the defaults to disk and reads them back as a new process would.
    static void reopenDefaults()
    {
        const auto defaults = fw::UserDefaults::standardUserDefaults();
        ASSERT_TRUE(defaults->synchronize());
        fw::UserDefaults::resetForTesting(defaults->path());
    }
    std::shared_ptr<VQCCDManager> manager() { return VQCCDManager::sharedCCDManager(); }

    // Makes `userId` the signed-in user of the manager and the command layer.
    void signIn(uint64_t userId)
    {
        manager()->userAccount()->setUserId(userId);
        manager()->ccdiCommander()->updateAccount(manager()->userAccount());
    }
    // The engine's next owned-dataset listing.
    void scriptDatasets(const std::vector<rudiz::vsDirectory::DatasetDetail>& details, int32_t code = 0)
    {
        ccd::ListOwnedDatasetsOutput answer;
        for (const auto& detail : details) {
            *answer.add_dataset_details() = detail;
        }
        ccdi_->script("CCDIListOwnedDatasets", code, answer);
    }

    fw::testing::Screen screen_;
    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop mainLoop_;
    std::shared_ptr<RecordingCcdi> ccdi_;
    std::shared_ptr<RecordingOPSCommander> ops_ = std::make_shared<RecordingOPSCommander>();
    std::shared_ptr<RecordingDocsCommander> docs_ = std::make_shared<RecordingDocsCommander>();
    std::shared_ptr<RecordingVQLCommander> vql_ = std::make_shared<RecordingVQLCommander>();
};

} // namespace manager_test
