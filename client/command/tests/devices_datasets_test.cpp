// Device linking, the linked-device and owned-dataset listings, and the
// storage access flags: the messages sent and the records and ids kept.
#include <optional>
#include <string>

#include "command_fixture.h"
#include "fw_ui_application.h"

namespace devices_datasets_test {
namespace {

using DeviceList = YUBCCDICommander::DeviceList;
using DatasetList = YUBCCDICommander::DatasetList;

class DevicesTest : public command_test::CommandFixture {
protected:
    void TearDown() override
    {
        fw::ui::Device::currentDevice().resetForTesting();
        CommandFixture::TearDown();
    }
};

TEST_F(DevicesTest, LinkSendsTheClassOfTheModel)
{
    fw::ui::Device& device = fw::ui::Device::currentDevice();
    device.setNameForTesting("kitchen");
    device.setCameraAvailableForTesting(false);
    device.setModelForTesting("TestPad");
    EXPECT_EQ(commander_->linkDeviceForUser(42), 0);
    device.setModelForTesting("TestPhone");
    device.setCameraAvailableForTesting(true);
    ccdi_->script("CCDILinkDevice", -14118);
    EXPECT_EQ(commander_->linkDeviceForUser(42), -14118);
    EXPECT_EQ(commander_->linkDeviceForUser(0), -14101);

    const auto inputs = ccdi_->inputs<ccd::LinkDeviceInput>("CCDILinkDevice");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].user_id(), 42u);
    EXPECT_EQ(inputs[0].device_name(), "kitchen");
    EXPECT_EQ(inputs[0].device_class(), "Tablet");
    EXPECT_TRUE(inputs[0].has_has_camera());
    EXPECT_FALSE(inputs[0].has_camera());
    EXPECT_TRUE(inputs[0].has_is_orvo());
    EXPECT_FALSE(inputs[0].is_orvo());
    EXPECT_FALSE(inputs[0].has_reserved_text());
    EXPECT_EQ(inputs[1].device_class(), "Phone");
    EXPECT_TRUE(inputs[1].has_camera());
}

TEST_F(DevicesTest, UnlinkOfThisDeviceSendsNoDeviceId)
{
    EXPECT_EQ(commander_->unlinkDevice(0, 42), 0);
    EXPECT_EQ(commander_->unlinkDevice(7, 42), 0);
    EXPECT_EQ(commander_->unlinkDevice(7, 0), -14101);
    const auto inputs = ccdi_->inputs<ccd::UnlinkDeviceInput>("CCDIUnlinkDevice");
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_FALSE(inputs[0].has_device_id());
    EXPECT_EQ(inputs[0].user_id(), 42u);
    EXPECT_EQ(inputs[1].device_id(), 7u);
}

TEST_F(DevicesTest, ListingMakesNewRecordsByTheTable)
{
    signIn(42);
    ccd::ListLinkedDevicesOutput answer;
    ccd::LinkedDeviceInfo* full = answer.add_linked_devices();
    full->set_device_id(7);
    full->set_device_name("nas");
    full->set_device_class("Server");
    full->set_protocol_version("2.1");
    full->set_is_orvo(true);
    full->set_is_storage_node(true);
    full->mutable_connection_status()->set_state(ccd::DeviceConnectionState_t(3));
    full->mutable_connection_status()->set_standby_since(99);
    full->mutable_connection_status()->set_updating(true);
    full->mutable_lan_connection_status()->set_state(ccd::DeviceConnectionState_t(2));
    full->set_feature_media_server_capable(true);
    ccd::LinkedDeviceInfo* bare = answer.add_linked_devices();
    bare->set_device_id(8);
    bare->set_feature_media_server_capable(false); // present, and false
    answer.add_linked_devices()->set_device_id(9);
    ccdi_->script("CCDIListLinkedDevices", 0, answer);

    std::shared_ptr<const DeviceList> devices;
    ASSERT_EQ(commander_->getLinkedDevices(&devices, true), 0);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    const VQDevice& nas = *devices->at(0);
    EXPECT_TRUE(nas.isDeviceLinked());
    EXPECT_EQ(nas.deviceId(), 7u);
    EXPECT_EQ(nas.deviceName(), "nas");
    EXPECT_EQ(nas.deviceClass(), "Server");
    EXPECT_EQ(nas.protocolVersion(), "2.1");
    EXPECT_TRUE(nas.isOrvo() && nas.isStorageNode() && nas.isMediaServer() && nas.isUpdating());
    EXPECT_EQ(nas.connectionState(), 3);
    EXPECT_EQ(nas.standbySince(), 99u);
    EXPECT_EQ(nas.lanConnectionState(), 2);
    for (size_t i : {1u, 2u}) {
        const VQDevice& plain = *devices->at(i);
        SCOPED_TRACE(i);
        EXPECT_TRUE(plain.isDeviceLinked());
        EXPECT_EQ(plain.connectionState(), 1);
        EXPECT_EQ(plain.lanConnectionState(), 1);
        EXPECT_FALSE(plain.isUpdating() || plain.isLanUpdating() || plain.isMediaServer() || plain.isStorageNode());
        EXPECT_EQ(plain.standbySince(), 0u);
        EXPECT_EQ(plain.deviceName(), "");
    }
    const auto input = ccdi_->inputs<ccd::ListLinkedDevicesInput>("CCDIListLinkedDevices").at(0);
    EXPECT_EQ(input.user_id(), 42u);
    EXPECT_TRUE(input.only_use_cache());
    EXPECT_TRUE(input.has_storage_nodes_only());
    EXPECT_FALSE(input.storage_nodes_only());

    // A failure keeps the list; an empty answer gives a new empty one.
    const auto kept = devices;
    ccdi_->script("CCDIListLinkedDevices", -14118);
    EXPECT_EQ(commander_->getLinkedDevices(&devices, false), -14118);
    EXPECT_EQ(devices, kept);
    EXPECT_EQ(commander_->getLinkedDevices(&devices, false), 0);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(kept->size(), 3u);
}

rudiz::vsDirectory::DatasetDetail detail(uint64_t id, std::optional<std::string> name,
                                         std::optional<int> type = std::nullopt)
{
    rudiz::vsDirectory::DatasetDetail result;
    result.set_datasetid(id);
    if (name) {
        result.set_datasetname(*name);
    }
    if (type) {
        result.set_datasettype(rudiz::vsDirectory::DatasetType(*type));
    }
    return result;
}

class DatasetsTest : public command_test::CommandFixture {
protected:
    void list(const std::vector<rudiz::vsDirectory::DatasetDetail>& details, int32_t code = 0)
    {
        ccd::ListOwnedDatasetsOutput answer;
        for (const auto& one : details) {
            *answer.add_dataset_details() = one;
        }
        ccdi_->script("CCDIListOwnedDatasets", code, answer);
    }
};

TEST_F(DatasetsTest, ListingSetsTheIdsByNameAndType)
{
    auto quilletWithDevices = detail(50, "Sync", 19);
    quilletWithDevices.add_archivestoragedeviceid(700);
    quilletWithDevices.add_archivestoragedeviceid(701);
    list({detail(10, "Media MetaData"), detail(11, "Doc Pondra"), detail(12, "Cloud Doc"), detail(13, "Vistrel"),
          detail(14, "Device Storage"), detail(15, "IoT Files"), detail(16, "media metadata"), detail(17, std::nullopt),
          quilletWithDevices});
    std::shared_ptr<const DatasetList> datasets;
    ASSERT_EQ(commander_->getOwnedDatasetsForUser(42, &datasets, true), 0);
    ASSERT_EQ(datasets->size(), 9u);
    EXPECT_EQ(datasets->at(6)->datasetName(), "media metadata");
    EXPECT_EQ(datasets->at(7)->datasetType(), 0);
    EXPECT_EQ(commander_->pelnaDatasetId(), 10u);
    EXPECT_EQ(commander_->docsDatasetId(), 12u);
    EXPECT_EQ(view_.oldDocsApi(), std::optional<bool>(false));
    EXPECT_EQ(commander_->vistrelDatasetId(), 13u);
    EXPECT_EQ(commander_->rfDatasetId(), 14u);
    EXPECT_EQ(commander_->iotFilesDatasetId(), 15u);
    EXPECT_EQ(commander_->quilletDatasetId(), 50u);
    EXPECT_EQ(commander_->archiveStorageDeviceId(), 700u);
    EXPECT_TRUE(commander_->isQuilletEnabled());
    const auto input = ccdi_->inputs<ccd::ListOwnedDatasetsInput>("CCDIListOwnedDatasets").at(0);
    EXPECT_EQ(input.user_id(), 42u);
    EXPECT_TRUE(input.reserved_flag());
    EXPECT_TRUE(input.only_use_cache());
}

TEST_F(DatasetsTest, AnotherUsersListingLeavesNoIdOfThePrevious)
{
    auto archived = detail(50, "Sync", 19);
    archived.add_archivestoragedeviceid(700);
    list({detail(13, "Vistrel"), archived});
    ASSERT_EQ(commander_->getOwnedDatasetsForUser(42, nullptr, false), 0); // no list: the ids still change
    EXPECT_EQ(commander_->vistrelDatasetId(), 13u);

    // User B has a synced folder without archive devices and no Vistrel.
    list({detail(60, "Sync", 19), detail(61, "Media MetaData")});
    ASSERT_EQ(commander_->getOwnedDatasetsForUser(43, nullptr, false), 0);
    EXPECT_EQ(commander_->vistrelDatasetId(), 0u);
    EXPECT_EQ(commander_->quilletDatasetId(), 60u);
    EXPECT_FALSE(commander_->isQuilletEnabled());
    EXPECT_EQ(commander_->archiveStorageDeviceId(), 0u);
    EXPECT_EQ(commander_->pelnaDatasetId(), 61u);
}

TEST_F(DatasetsTest, AFailedListingOrUserZeroChangesNothing)
{
    list({detail(10, "Media MetaData"), detail(11, "Doc Pondra")});
    std::shared_ptr<const DatasetList> datasets;
    ASSERT_EQ(commander_->getOwnedDatasetsForUser(42, &datasets, false), 0);
    EXPECT_EQ(view_.oldDocsApi(), std::optional<bool>(true));
    const auto kept = datasets;

    list({}, -14118);
    EXPECT_EQ(commander_->getOwnedDatasetsForUser(42, &datasets, false), -14118);
    EXPECT_EQ(commander_->getOwnedDatasetsForUser(0, &datasets, false), -14101);
    EXPECT_EQ(ccdi_->count("CCDIListOwnedDatasets"), 2u);
    EXPECT_EQ(datasets, kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(commander_->pelnaDatasetId(), 10u);
    EXPECT_EQ(commander_->docsDatasetId(), 11u);
    EXPECT_TRUE(command_test::loggedLine("Error! userId and datasetList are required."));
}

TEST_F(DatasetsTest, AddAndDeleteSendTheirIds)
{
    EXPECT_EQ(commander_->addInternetClipboardDatasetForUser(42), 0);
    ccdi_->script("CCDIDeleteDataset", -14120);
    EXPECT_EQ(commander_->deleteDataset(9, 42), -14120);
    const auto added = ccdi_->inputs<ccd::AddDatasetInput>("CCDIAddDataset").at(0);
    EXPECT_EQ(added.user_id(), 42u);
    EXPECT_EQ(added.dataset_name(), "Internet Clipboard");
    EXPECT_EQ(added.dataset_type(), 4);
    const auto deleted = ccdi_->inputs<ccd::DeleteDatasetInput>("CCDIDeleteDataset").at(0);
    EXPECT_EQ(deleted.user_id(), 42u);
    EXPECT_EQ(deleted.dataset_id(), 9u);
    EXPECT_TRUE(command_test::loggedLine("Error: DeleteDataset: -14120"));
}

std::shared_ptr<VQDevice> device(uint64_t id)
{
    auto result = std::make_shared<VQDevice>();
    result->setDeviceId(id);
    return result;
}

TEST_F(DevicesTest, StorageFlagsGoToTheFirstDeviceOfTheNodesId)
{
    signIn(42);
    ccd::ListUserStorageOutput answer;
    auto* absentFlag = answer.add_storage();
    absentFlag->set_storageclusterid(5);
    absentFlag->set_featuremediaserverenabled(true);
    auto* open = answer.add_storage();
    open->set_storageclusterid(7);
    open->set_featureremotefileaccessenabled(true);
    open->set_featuremediaserverenabled(true);
    auto* noCluster = answer.add_storage();
    noCluster->set_featureremotefileaccessenabled(true);
    ccdi_->script("CCDIListUserStorage", 0, answer);
    ccdi_->script("CCDIListUserStorage", 0, answer);

    const DeviceList devices{device(5), device(7), device(7), device(0), device(9)};
    for (const auto& one : devices) {
        one->setRfAccessEnabled(true);
    }
    devices[4]->setIsMediaServer(true);
    ASSERT_EQ(commander_->updateRFAccessEnableForDevices(devices, true), 0);
    EXPECT_FALSE(devices[0]->rfAccessEnabled());
    EXPECT_TRUE(devices[1]->rfAccessEnabled());
    EXPECT_TRUE(devices[3]->rfAccessEnabled());
    EXPECT_TRUE(devices[4]->rfAccessEnabled()); // no storage node: kept
    EXPECT_FALSE(devices[0]->isMediaServer());

    devices[2]->setRfAccessEnabled(false);
    ASSERT_EQ(commander_->updateMediaServerAccessEnableForDevices(devices, false), 0);
    EXPECT_TRUE(devices[0]->isMediaServer());
    EXPECT_TRUE(devices[1]->isMediaServer());
    EXPECT_FALSE(devices[2]->isMediaServer()); // second of the same id
    EXPECT_FALSE(devices[3]->isMediaServer());
    EXPECT_TRUE(devices[4]->isMediaServer());
    EXPECT_FALSE(devices[2]->rfAccessEnabled()); // the media twin leaves it
    EXPECT_FALSE(devices[0]->rfAccessEnabled());

    const auto inputs = ccdi_->inputs<ccd::ListUserStorageInput>("CCDIListUserStorage");
    EXPECT_EQ(inputs.at(0).user_id(), 42u);
    EXPECT_TRUE(inputs.at(0).only_use_cache());
    EXPECT_FALSE(inputs.at(1).only_use_cache());

    EXPECT_EQ(commander_->updateRFAccessEnableForDevices({}, true), -14101);
    EXPECT_EQ(commander_->updateMediaServerAccessEnableForDevices({}, true), -14101);
    EXPECT_EQ(ccdi_->count("CCDIListUserStorage"), 2u);
    EXPECT_TRUE(command_test::loggedLine("devices should not be empty."));
    // A line for each device checked against a node, and one for each found.
    for (const char* line : {"checking device:  (5). userStorage cluster ID: 7, enabled status: 1",
                             "found device: , set access enabled: YES",
                             "checking device:  (0) userStorage cluster ID: 0, media server enabled status: 0",
                             "found device: , set mediaserver access enabled: NO"}) {
        EXPECT_TRUE(command_test::loggedLine(line)) << line;
    }
    // The walk for a node stops at its first device.
    EXPECT_FALSE(command_test::loggedLine("checking device:  (9) userStorage cluster ID: 0, media server enabled status: 0"));
}

TEST_F(DevicesTest, AFailedStorageListingChangesNoDevice)
{
    ccdi_->script("CCDIListUserStorage", -14118);
    const DeviceList devices{device(0)};
    devices[0]->setRfAccessEnabled(true);
    EXPECT_EQ(commander_->updateRFAccessEnableForDevices(devices, true), -14118);
    EXPECT_TRUE(devices[0]->rfAccessEnabled());
    EXPECT_TRUE(command_test::loggedLine("Fail to listUserStorage. error code: -14118"));
}

} // namespace
} // namespace devices_datasets_test
