// The model kept in the user defaults: stored, restored by the next
// instance, tolerant of damaged data, and whole after a crash.
#include "faults.h"
#include "manager_test_support.h"

namespace persistence_test {
namespace {

using manager_test::dataset;
using manager_test::device;
using manager_test::ManagerFixture;

std::vector<uint64_t> ids(const std::shared_ptr<const EngineManagerView::DeviceList>& list)
{
    std::vector<uint64_t> found;
    for (const auto& one : *list) {
        found.push_back(one->deviceId());
    }
    return found;
}

std::vector<std::string> names(const std::shared_ptr<const VQCCDManager::DatasetList>& list)
{
    std::vector<std::string> found;
    for (const auto& one : *list) {
        found.push_back(one->datasetName() + "#" + std::to_string(one->datasetId()));
    }
    return found;
}

class PersistenceTest : public ManagerFixture {
protected:
    // A model worth storing: two datasets, three devices, both servers, a
    // remote-file device and this phone.
    void fillModel(const std::shared_ptr<VQCCDManager>& m)
    {
        m->setDatasets(std::make_shared<const VQCCDManager::DatasetList>(VQCCDManager::DatasetList{
            dataset((uint64_t(1) << 63) + 9, "Cloud Doc", 3, 77), dataset(8, "Vistrel", 5)}));
        auto server = device(77, "pc", 2);
        server->setRfDatasetId(15);
        m->setDevices(std::make_shared<const EngineManagerView::DeviceList>(
            EngineManagerView::DeviceList{server, device(78, "tablet"), device(79, "phone")}));
        m->setMediaServer(server);
        m->setQuilletServer(device(78, "tablet"));
        m->setRemoteDevicesList(
            std::make_shared<const EngineManagerView::DeviceList>(EngineManagerView::DeviceList{device(77, "pc")}));
        auto phone = device(79, "phone");
        phone->setDeviceLocale("de_CH");
        m->setLocalDevice(phone);
        m->storeDatasets();
        m->storeDevices();
        m->storeLocalDevice();
    }
    void expectModel(const std::shared_ptr<VQCCDManager>& m)
    {
        EXPECT_EQ(names(m->datasets()), (std::vector<std::string>{"Cloud Doc#9223372036854775817", "Vistrel#8"}));
        EXPECT_EQ(m->datasets()->at(0)->clusterId(), 77u);
        EXPECT_EQ(ids(m->devices()), (std::vector<uint64_t>{77, 78, 79}));
        EXPECT_EQ(m->mediaServer()->deviceName(), "pc");
        EXPECT_EQ(m->mediaServer()->rfDatasetId(), 15u);
        // Connection states are not kept.
        EXPECT_EQ(m->mediaServer()->connectionState(), 0);
        EXPECT_EQ(m->quilletServer()->deviceId(), 78u);
        EXPECT_EQ(ids(m->remoteDevicesList()), (std::vector<uint64_t>{77}));
        EXPECT_EQ(m->localDevice()->deviceLocale(), "de_CH");
        EXPECT_EQ(m->docsDatasetId(), (uint64_t(1) << 63) + 9);
        EXPECT_FALSE(m->isOldDocsApi());
    }
    static void expectEmptyModel(const std::shared_ptr<VQCCDManager>& m)
    {
        EXPECT_TRUE(m->datasets()->empty());
        EXPECT_TRUE(m->devices()->empty());
        EXPECT_TRUE(m->remoteDevicesList()->empty());
        EXPECT_EQ(m->mediaServer()->deviceId(), 0u);
        EXPECT_EQ(m->quilletServer()->deviceId(), 0u);
        EXPECT_EQ(m->localDevice()->deviceId(), 0u);
    }
};

TEST_F(PersistenceTest, StoredModelComesBackInTheNextInstance)
{
    fillModel(manager());
    reopenDefaults();
    rewire();
    expectModel(manager());
    EXPECT_EQ(manager()->ccdiCommander()->docsDatasetId(), (uint64_t(1) << 63) + 9);
}

TEST_F(PersistenceTest, FirstStartAndAStoreOfNoServerRestoreEmptyRecords)
{
    expectEmptyModel(manager());
    EXPECT_EQ(manager()->docsDatasetId(), 0u);

    manager()->setMediaServer(nullptr);
    manager()->storeDevices();
    reopenDefaults();
    rewire();
    ASSERT_TRUE(manager()->mediaServer());
    EXPECT_EQ(manager()->mediaServer()->deviceId(), 0u);
}

TEST_F(PersistenceTest, DamagedDataEmptiesOnlyItsOwnMember)
{
    const char* keys[] = {"VQUserDefaultKeyDatasets",      "VQUserDefaultKeyDevices",
                          "VQUserDefaultKeyMediaServer",   "VQUserDefaultKeyQuilletServer",
                          "VQUserDefaultKeyRemoteDevices", "VQUserDefaultKeyLocalDevice"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        fillModel(manager());
        // Cut short, and of another kind.
        for (const fw::Value& damage : {fw::Value(fw::Data(std::string(R"({"$archive":1,"$root":[{"$cla)"))),
                                        fw::Value("not an archive")}) {
            const auto defaults = fw::UserDefaults::standardUserDefaults();
            const auto good = defaults->objectForKey(key);
            defaults->setObject(damage, key);
            reopenDefaults();
            rewire();
            const auto m = manager();
            const std::string k = key;
            EXPECT_EQ(m->datasets()->empty(), k == "VQUserDefaultKeyDatasets");
            EXPECT_EQ(m->devices()->empty(), k == "VQUserDefaultKeyDevices");
            EXPECT_EQ(m->mediaServer()->deviceId() == 0, k == "VQUserDefaultKeyMediaServer");
            EXPECT_EQ(m->quilletServer()->deviceId() == 0, k == "VQUserDefaultKeyQuilletServer");
            EXPECT_EQ(m->remoteDevicesList()->empty(), k == "VQUserDefaultKeyRemoteDevices");
            EXPECT_EQ(m->localDevice()->deviceId() == 0, k == "VQUserDefaultKeyLocalDevice");
            fw::UserDefaults::standardUserDefaults()->setObject(*good, key);
        }
    }
}

TEST_F(PersistenceTest, RestoredDatasetNamesAndTypeSetTheIdsOnBothSides)
{
    struct Case {
        const char* name;
        VQCCDManager::DatasetList stored;
        uint64_t pelna;
        uint64_t quillet;
        uint64_t docs;
        bool oldDocs;
    };
    const Case cases[] = {
        {"media metadata and synced folder", {dataset(7, "Media MetaData"), dataset(9, "Sync", 19)}, 7, 9, 0, false},
        {"documents of type 19", {dataset(11, "Cloud Doc", 19)}, 0, 11, 11, false},
        {"old documents, later wins", {dataset(12, "Cloud Doc"), dataset(13, "Doc Pondra")}, 0, 0, 13, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewire();
        manager()->setDatasets(std::make_shared<const VQCCDManager::DatasetList>(c.stored));
        manager()->storeDatasets();
        reopenDefaults();
        rewire();
        const auto m = manager();
        EXPECT_EQ(m->pelnaDatasetId(), c.pelna);
        EXPECT_EQ(m->ccdiCommander()->pelnaDatasetId(), c.pelna);
        EXPECT_EQ(m->quilletDatasetId(), c.quillet);
        EXPECT_EQ(m->ccdiCommander()->quilletDatasetId(), c.quillet);
        EXPECT_EQ(m->docsDatasetId(), c.docs);
        EXPECT_EQ(m->ccdiCommander()->docsDatasetId(), c.docs);
        EXPECT_EQ(m->isOldDocsApi(), c.oldDocs);
    }
}

TEST_F(PersistenceTest, ClearRemovesEveryPerUserKey)
{
    fillModel(manager());
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    for (const char* key : {"VQUserDefaultKeyAccountInfo", "keyUseMobileNetwork", "VQUserDefaultKeyPassCode",
                            "VQUserDefaultKeyMusicPlaylist"}) {
        defaults->setObject(fw::Value(1), key);
    }
    defaults->setObject(fw::Value("x"), "unrelated");
    manager()->clearUserDefaults();
    reopenDefaults();
    const auto reopened = fw::UserDefaults::standardUserDefaults();
    EXPECT_EQ(reopened->stringForKey("unrelated"), "x");
    for (const char* key : {"VQUserDefaultKeyAccountInfo", "VQUserDefaultKeyDatasets", "VQUserDefaultKeyDevices",
                            "VQUserDefaultKeyMediaServer", "VQUserDefaultKeyQuilletServer",
                            "VQUserDefaultKeyRemoteDevices", "VQUserDefaultKeyLocalDevice", "keyUseMobileNetwork",
                            "VQUserDefaultKeyPassCode", "VQUserDefaultKeyMusicPlaylist"}) {
        EXPECT_FALSE(reopened->objectForKey(key)) << key;
    }
    rewire();
    expectEmptyModel(manager());
}

// The clear reaches the file at once: a process killed after a sign-out
// starts without the signed-out user.
TEST_F(PersistenceTest, ClearedKeysAreGoneFromTheFileAtOnce)
{
    static constexpr const char* kPerUser[] = {
        "VQUserDefaultKeyAccountInfo",       "VQUserDefaultKeyDatasets",      "VQUserDefaultKeyDevices",
        "VQUserDefaultKeyMediaServer",       "VQUserDefaultKeyQuilletServer", "VQUserDefaultKeyRemoteDevices",
        "VQUserDefaultKeyLocalDevice",       "VQUserDefaultKeyDocsUpdatedTime", "VQUserDefaultKeyPelnaUpdatedTime",
        "VQUserDefaultKeyVistrelUpdatedTime", "VQUserDefaultKeyMusicPlaylist", "VQUserDefaultKeyAppWasLaunched",
        "VQUserDefaultKeyUsePassCode",       "keyUseMobileNetwork",           "VQUserDefaultKeyPassCode",
    };
    const auto m = manager();
    fillModel(m);
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    for (const char* key : kPerUser) {
        if (!defaults->objectForKey(key)) {
            defaults->setObject(fw::Value("alice"), key);
        }
    }
    defaults->setObject(fw::Value("x"), "unrelated");
    ASSERT_TRUE(defaults->synchronize());
    const std::string path = defaults->path();

    m->clearUserData();
    // Read from the file, as the next process would after a kill: nothing
    // writes the defaults in between.
    fw::UserDefaults::resetForTesting(path);
    const auto reread = fw::UserDefaults::standardUserDefaults();
    EXPECT_EQ(reread->stringForKey("unrelated"), "x");
    for (const char* key : kPerUser) {
        EXPECT_FALSE(reread->objectForKey(key)) << key;
    }
    rewire();
    expectEmptyModel(manager());
}

TEST_F(PersistenceTest, CrashDuringAStoreLeavesTheOldOrTheNewModel)
{
    // Old: an empty model on disk. New: the filled one. Every cut starts
    // from the same old file, and the points are counted from it too (a
    // store that changes nothing writes nothing).
    manager()->storeDatasets();
    manager()->storeDevices();
    const std::string path = fw::UserDefaults::standardUserDefaults()->path();
    const std::string oldFile = zaz::test::ReadFile(path);
    ASSERT_FALSE(oldFile.empty());
    const auto fromOld = [&] {
        ASSERT_TRUE(zaz::test::WriteFile(path, oldFile));
        fw::UserDefaults::resetForTesting(path);
        rewire();
    };
    fromOld();
    const int points = zaz::faults::CountPoints([&] { fillModel(manager()); });
    ASSERT_GT(points, 0);
    for (const auto& point : zaz::faults::WritePointCuts(points, 12)) {
        SCOPED_TRACE(point.Name());
        fromOld();
        const auto m = manager();
        const int status = zaz::faults::RunInChild([&] {
            zaz::faults::Faults faults;
            faults.CrashAt(point);
            fillModel(m);
        });
        ASSERT_EQ(status, zaz::faults::kCrashStatus);
        fw::UserDefaults::resetForTesting(path);
        rewire();
        const auto restored = manager();
        // Each store is one flush: datasets and devices are each old or new.
        const size_t datasets = restored->datasets()->size();
        const size_t devices = restored->devices()->size();
        EXPECT_TRUE(datasets == 0 || datasets == 2) << datasets;
        EXPECT_TRUE(devices == 0 || devices == 3) << devices;
        if (devices == 3) {
            EXPECT_EQ(restored->mediaServer()->deviceId(), 77u);
            EXPECT_EQ(ids(restored->remoteDevicesList()), (std::vector<uint64_t>{77}));
        }
    }
}

} // namespace
} // namespace persistence_test
