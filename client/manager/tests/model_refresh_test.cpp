// The dataset refresh, the local device refresh, the device lookups and
// placeholders, and readers walking the model while it is replaced.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "manager_test_support.h"

namespace model_refresh_test {
namespace {

using manager_test::datasetDetail;
using manager_test::device;
using manager_test::ManagerFixture;

class ModelRefreshTest : public ManagerFixture {
protected:
    std::shared_ptr<VQCCDManager> startedAs(int32_t serviceType)
    {
        manager()->setServiceType(serviceType);
        EXPECT_EQ(manager()->startCCD(), 0);
        signIn(42);
        return manager();
    }
    std::vector<std::string> storedDatasetNames()
    {
        reopenDefaults();
        rewire();
        std::vector<std::string> found;
        const auto datasets = manager()->datasets();
        for (const auto& one : *datasets) {
            found.push_back(one->datasetName());
        }
        return found;
    }
};

TEST_F(ModelRefreshTest, InternetClipboardIsCreatedOnlyAfterAListingThatLacksIt)
{
    const auto m = startedAs(6);
    struct Step {
        const char* name;
        int32_t listing;
        std::vector<rudiz::vsDirectory::DatasetDetail> listed;
        size_t creations;
    };
    const Step steps[] = {
        {"listed without it", 0, {datasetDetail(3, "Vistrel")}, 1},
        {"still without it", 0, {datasetDetail(3, "Vistrel")}, 2},
        {"listing failed", -14200, {}, 2},
        {"listed", 0, {datasetDetail(3, "Vistrel"), datasetDetail(4, "Internet Clipboard")}, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        scriptDatasets(step.listed, step.listing);
        m->updateDatasetsWithCache(true);
        EXPECT_EQ(ccdi_->count("CCDIAddDataset"), step.creations);
    }
    const auto added = ccdi_->inputs<ccd::AddDatasetInput>("CCDIAddDataset").at(0);
    EXPECT_EQ(added.user_id(), 42u);
    EXPECT_EQ(ccdi_->inputs<ccd::ListOwnedDatasetsInput>("CCDIListOwnedDatasets").at(0).only_use_cache(), true);
    EXPECT_EQ(storedDatasetNames(), (std::vector<std::string>{"Vistrel", "Internet Clipboard"}));
}

TEST_F(ModelRefreshTest, IdsFollowTheListingAndTheServiceType)
{
    struct Case {
        int32_t type;
        uint64_t pelna;
        uint64_t docs;
    };
    // The first listing names everything; the second lacks the IoT files.
    const Case cases[] = {{1, 7, 0}, {2, 7, 0}, {0, 0, 8}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A first start: nothing restored.
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey("VQUserDefaultKeyDatasets");
        rewire();
        const auto m = startedAs(c.type);
        scriptDatasets({datasetDetail(7, "Media MetaData"), datasetDetail(8, "Cloud Doc"),
                        datasetDetail(9, "IoT Files"), datasetDetail(10, "Sync", 19)});
        m->updateDatasetsWithCache(false);
        EXPECT_EQ(m->pelnaDatasetId(), c.pelna);
        EXPECT_EQ(m->docsDatasetId(), c.docs);
        EXPECT_EQ(m->iotFilesDatasetId(), 9u);
        EXPECT_EQ(m->quilletDatasetId(), 10u);
        EXPECT_EQ(m->datasets()->size(), 4u);

        // A failed listing keeps the list and every id.
        scriptDatasets({}, -14200);
        m->updateDatasetsWithCache(false);
        EXPECT_EQ(m->iotFilesDatasetId(), 9u);
        EXPECT_EQ(m->datasets()->size(), 4u);

        // A listing that lacks a dataset clears its id on both sides.
        scriptDatasets({datasetDetail(7, "Media MetaData"), datasetDetail(8, "Cloud Doc")});
        m->updateDatasetsWithCache(false);
        EXPECT_EQ(m->iotFilesDatasetId(), 0u);
        EXPECT_EQ(m->ccdiCommander()->iotFilesDatasetId(), 0u);
        EXPECT_EQ(m->datasets()->size(), 2u);
    }
}

TEST_F(ModelRefreshTest, MediaServerTakesTheLastDatasetOnItsCluster)
{
    const auto m = startedAs(1);
    m->setMediaServer(device(500, "pc"));
    scriptDatasets({datasetDetail(20, "Device Storage", 0, 500), datasetDetail(21, "Other", 0, 501),
                    datasetDetail(22, "Virt Drive", 0, 500)});
    m->updateDatasetsWithCache(true);
    const auto before = m->mediaServer();
    m->updateDatasetIdForMediaServer();
    EXPECT_EQ(m->mediaServer()->rfDatasetId(), 22u);
    // Installed as a new record: a holder of the old one keeps it whole.
    EXPECT_FALSE(before->rfDatasetId());
    EXPECT_EQ(m->mediaServer()->deviceName(), "pc");

    auto target = device(1, "x");
    VQCCDManager::updateRfUploadPath(*target);
    EXPECT_EQ(target->rfUploadPath(), "[USERPROFILE]/Mobile Uploads");
}

TEST_F(ModelRefreshTest, LocalDeviceTakesThePhoneNameWhenTheEngineAccepts)
{
    fw::ui::Device::currentDevice().setNameForTesting("Anna's phone");
    struct Case {
        const char* name;
        std::optional<std::string> engineName;
        int32_t queries;
        int32_t rename;
        size_t renames;
        std::string stored;
    };
    const Case cases[] = {
        {"names equal", "Anna's phone", 0, 0, 0, "Anna's phone"},
        {"differ, refused", "old name", 0, -14200, 1, "old name"},
        {"differ, taken", "old name", 0, 0, 1, "Anna's phone"},
        {"queries fail", std::nullopt, -14200, 0, 1, "Anna's phone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first start: no stored record.
        fw::UserDefaults::standardUserDefaults()->removeObjectForKey("VQUserDefaultKeyLocalDevice");
        rewire();
        const auto m = startedAs(1);
        ccd::GetSystemStateOutput system;
        system.set_device_id(900);
        system.set_device_locale("fr_FR");
        ccdi_->script("CCDIGetSystemState", c.queries, system);
        ccd::GetSyncStateOutput sync;
        if (c.engineName) {
            sync.set_my_device_name(*c.engineName);
        }
        ccdi_->script("CCDIGetSyncState", c.queries, sync);
        ccdi_->script("CCDIUpdateSyncSettings", c.rename);
        const auto before = m->localDevice();
        m->updateLocalDevice();
        EXPECT_EQ(ccdi_->count("CCDIUpdateSyncSettings"), c.renames);
        EXPECT_EQ(m->localDevice()->deviceName(), c.stored);
        EXPECT_EQ(m->localDevice()->deviceId(), c.queries == 0 ? 900u : 0u);
        EXPECT_EQ(before->deviceName(), "");
        // The stored record equals the one in memory.
        reopenDefaults();
        rewire();
        EXPECT_EQ(manager()->localDevice()->deviceName(), c.stored);
        EXPECT_EQ(manager()->localDevice()->deviceLocale(), c.queries == 0 ? "fr_FR" : "");
    }
    fw::ui::Device::currentDevice().setNameForTesting(std::nullopt);
}

// A power-mode event handled while this device's record is refreshed: the
// record ends with both changes, neither writer's lost to the other.
TEST_F(ModelRefreshTest, ConcurrentChangesOfThisDevicesRecordAreAllKept)
{
    fw::ui::Device::currentDevice().setNameForTesting("Anna's phone");
    const auto m = startedAs(1);
    m->setIsCCDSetupComplete(true);
    ccd::GetSyncStateOutput sync;
    sync.set_my_device_name("Anna's phone");
    ccdi_->script("CCDIGetSyncState", 0, sync);
    std::thread event;
    ccdi_->during("CCDIGetSyncState", [m, &event] {
        auto handled = std::make_shared<std::promise<void>>();
        event = std::thread([m, handled] {
            m->handlePowerModeChange(fw::Notification{"powerMode", nullptr, fw::Dictionary{{"powerMode", fw::Value(3)}}});
            handled->set_value();
        });
        // Long enough for a handler that does not wait for the refresh to
        // be done before the refresh installs its record.
        handled->get_future().wait_for(std::chrono::milliseconds(300));
    });
    m->updateLocalDevice();
    event.join();
    EXPECT_EQ(m->localDevice()->powerMode(), 3);
    EXPECT_EQ(m->localDevice()->deviceName(), "Anna's phone");
    fw::ui::Device::currentDevice().setNameForTesting(std::nullopt);
}

TEST_F(ModelRefreshTest, LookupsPlaceholdersAndInfraConnection)
{
    const auto m = startedAs(4);
    m->setDevices(std::make_shared<const EngineManagerView::DeviceList>(
        EngineManagerView::DeviceList{device(1, "first", 3), device(2, "second", 2), device(1, "twin", 2)}));
    EXPECT_EQ(m->findDeviceByDeviceId(1)->deviceName(), "first");
    EXPECT_EQ(m->getDeviceConnectionState(1), 3);
    EXPECT_FALSE(m->findDeviceByDeviceId(7));
    EXPECT_EQ(m->getDeviceConnectionState(7), 1);

    // Without a synced-folder server: state 0, no OS version.
    const auto bare = m->createFakeVQDeviceForQuillet();
    EXPECT_EQ(bare->deviceName(), "Quillet");
    EXPECT_EQ(bare->connectionState(), 0);
    EXPECT_EQ(bare->deviceId(), 0u);
    m->setQuilletServer(nullptr);
    EXPECT_EQ(m->createFakeVQDeviceForQuillet()->osVersion(), "");

    scriptDatasets({datasetDetail(55, "Sync", 19)});
    m->updateDatasetsWithCache(true);
    auto server = device(60, "nas", 3);
    server->setOsVersion("10.2");
    m->setQuilletServer(server);
    const auto quillet = m->createFakeVQDeviceForQuillet();
    EXPECT_EQ(quillet->deviceClass(), "Quillet");
    EXPECT_EQ(quillet->deviceId(), 55u);
    EXPECT_EQ(quillet->rfDatasetId(), 55u);
    EXPECT_EQ(quillet->connectionState(), 3);
    EXPECT_EQ(quillet->osVersion(), "10.2");
    EXPECT_NE(m->createFakeVQDeviceForQuillet(), quillet);

    const auto clipboard = VQCCDManager::createFakeVQDeviceForInternetClipboardByDatasetId(77);
    EXPECT_EQ(clipboard->deviceName(), "Internet Clipboard");
    EXPECT_EQ(clipboard->deviceClass(), "Internet Clipboard");
    EXPECT_EQ(clipboard->deviceId(), 77u);
    EXPECT_EQ(clipboard->rfDatasetId(), 77u);
    EXPECT_EQ(clipboard->connectionState(), 2);
    EXPECT_FALSE(clipboard->isDeviceLinked());

    struct Case {
        int32_t code;
        std::optional<int32_t> state;
        bool connected;
    };
    const Case cases[] = {{0, 1, false}, {0, 2, true}, {0, 3, true}, {0, std::nullopt, false}, {-14200, 2, false}};
    for (const Case& c : cases) {
        ccd::GetPersonalCloudStateOutput output;
        auto* status = output.add_device_statuses();
        if (c.state) {
            status->set_state(ccd::DeviceConnectionState_t(*c.state));
        }
        ccdi_->script("CCDIGetPersonalCloudState", c.code, output);
        EXPECT_EQ(m->isInfraConnected(), c.connected) << c.code << " " << c.state.value_or(0);
    }
}

TEST_F(ModelRefreshTest, RemoteUrlsCarryThePathAsOneEncodedSegment)
{
    const auto m = startedAs(4);
    // No port written by the engine yet: no address.
    EXPECT_FALSE(m->getRemoteURL("Docs/a b.txt", 77));

    const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", "4711"));
    ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", "cred-1"));
    scriptDatasets({datasetDetail(55, "Sync", 19)});
    m->updateDatasetsWithCache(true);
    auto server = device(60, "nas", 3);
    server->setRfDatasetId(61);
    m->setQuilletServer(server);

    struct Case {
        std::string path;
        uint64_t dataset;
        std::string url;
    };
    const Case cases[] = {
        {"Docs/Sub/a b.txt", 77, "http://127.0.0.1:4711/rf/file/77/Docs%2FSub%2Fa%20b.txt"},
        {"", 77, "http://127.0.0.1:4711/rf/file/77/"},
        {"Docs/x", 55, "http://127.0.0.1:4711/rf/file/61/%5Bquillet%3A55%5D%2FDocs%2Fx"},
        {"", 55, "http://127.0.0.1:4711/rf/file/61/%5Bquillet%3A55%5D"},
        // Dots alone stay the path's segment, not a step out of the file tree.
        {".", 77, "http://127.0.0.1:4711/rf/file/77/%2E"},
        {"..", 77, "http://127.0.0.1:4711/rf/file/77/%2E%2E"},
    };
    for (const Case& c : cases) {
        const auto url = m->getRemoteURL(c.path, c.dataset);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(url->absoluteString(), c.url);
    }

    // Cloud files: the service's own address, the path as one segment.
    EXPECT_FALSE(m->getCloudFileURL(std::nullopt));
    const std::string files = "http://127.0.0.1:4711/cloud/v2/files/" + std::to_string(m->iotFilesDatasetId()) + "/";
    for (const auto& [path, segment] : {std::pair<std::string, std::string>{"photos/a b.jpg", "photos%2Fa%20b.jpg"},
                                        {".", "%2E"},
                                        {"..", "%2E%2E"}}) {
        const auto cloud = m->getCloudFileURL(path);
        ASSERT_TRUE(cloud) << path;
        EXPECT_EQ(cloud->absoluteString(), files + segment);
    }
}

TEST_F(ModelRefreshTest, ReadersNeverSeeAPartialList)
{
    const auto m = startedAs(1);
    std::vector<rudiz::vsDirectory::DatasetDetail> listing;
    for (uint64_t id = 1; id <= 20; ++id) {
        listing.push_back(datasetDetail(id, "Set " + std::to_string(id)));
    }
    constexpr int kRefreshes = 50;
    for (int i = 0; i < kRefreshes; ++i) {
        scriptDatasets(listing);
    }
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto datasets = m->datasets();
                if (!datasets->empty() && datasets->size() != 20) {
                    ++torn;
                }
                for (const auto& one : *datasets) {
                    if (one->datasetName().rfind("Set ", 0) != 0) {
                        ++torn;
                    }
                }
                const auto devices = m->devices();
                for (const auto& one : *devices) {
                    if (one->deviceId() == 0) {
                        ++torn;
                    }
                }
            }
        });
    }
    for (int i = 0; i < kRefreshes; ++i) {
        m->updateDatasetsWithCache(true);
        EngineManagerView::DeviceList devices;
        for (uint64_t id = 1; id <= 10; ++id) {
            devices.push_back(device(id, "d"));
        }
        m->setDevices(std::make_shared<const EngineManagerView::DeviceList>(std::move(devices)));
    }
    done.store(true);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace model_refresh_test
