// Sign-in, device linking and the device and dataset listings through the
// command object, against the real engine and the identity stand-in.
#include <algorithm>

#include "engine_fixture.h"

namespace account_devices_test {
namespace {

using AccountDevicesTest = EngineFixture;

TEST_F(AccountDevicesTest, SignInLinkListAndUnlinkThisDevice)
{
    startEngine();
    standIn_->identity.GiveDataset(kAliceUserId, "Vistrel", "USER");
    standIn_->identity.GiveDataset(kAliceUserId, "Media MetaData", "PELNA");

    auto alice = std::make_shared<VQCCDAccount>();
    alice->setUserName("alice");
    alice->setPassword("alice-password");
    std::optional<std::string> message;
    ASSERT_EQ(commander_->signinForAccount(alice, true, &message), 0);
    EXPECT_EQ(alice->userId(), kAliceUserId);
    commander_->updateAccount(alice);

    EXPECT_EQ(commander_->linkDeviceForUser(kAliceUserId), 0);
    auto thisDevice = std::make_shared<VQDevice>();
    ASSERT_EQ(commander_->getSystemState(thisDevice), 0);
    ASSERT_NE(thisDevice->deviceId(), 0u);

    std::shared_ptr<const YUBCCDICommander::DeviceList> devices;
    ASSERT_EQ(commander_->getLinkedDevices(&devices, false), 0);
    ASSERT_TRUE(devices);
    const auto listed = std::find_if(devices->begin(), devices->end(),
                                     [&](const auto& device) { return device->deviceId() == thisDevice->deviceId(); });
    ASSERT_NE(listed, devices->end());
    EXPECT_TRUE((*listed)->isDeviceLinked());
    EXPECT_EQ((*listed)->deviceClass(), "Phone");

    std::shared_ptr<const YUBCCDICommander::DatasetList> datasets;
    ASSERT_EQ(commander_->getOwnedDatasetsForUser(kAliceUserId, &datasets, false), 0);
    ASSERT_TRUE(datasets);
    EXPECT_NE(commander_->vistrelDatasetId(), 0u);
    EXPECT_NE(commander_->pelnaDatasetId(), 0u);
    EXPECT_NE(commander_->vistrelDatasetId(), commander_->pelnaDatasetId());

    fw::Dictionary local;
    ASSERT_EQ(commander_->getLocalHttpInfo(local, false), 0);
    ASSERT_EQ(local.count("localUrl"), 1u);
    EXPECT_EQ(local.at("localUrl").stringValue(), "http://127.0.0.1:" + zaz::test::ReadFile(documents() + "/cc/iotp"));

    // Unlinking this device ends alice's engine session.
    EXPECT_EQ(commander_->unlinkDevice(0, kAliceUserId), 0);
    EXPECT_EQ(commander_->signoutForUser(kAliceUserId), -14118);
}

} // namespace
} // namespace account_devices_test
