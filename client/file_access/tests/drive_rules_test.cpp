/*
 * Checks, with tables of cases, which device serves a drive, how a path is rewritten for it, and
 * how service times are brought to seconds. A fake view supplies two ordinary devices and a synced
 * folder with its own server, and no service is involved.
 */
#include <gtest/gtest.h>

#include "fake_engine_manager_view.h"
#include "vq_records.h"
#include "yub_remote_file_info.h"

namespace drive_rules_test {
namespace {

std::shared_ptr<VQDevice> device(uint64_t id, const std::string& deviceClass)
{
    auto made = std::make_shared<VQDevice>();
    made->setDeviceId(id);
    made->setDeviceClass(deviceClass);
    return made;
}

TEST(DriveRulesTest, DevicesAndPathsOfADrive)
{
    FakeEngineManagerView view;
    view.setRemoteDevices({device(10, "PC"), device(11, "CloudNode")});
    view.setQuilletDatasetId(55);
    view.setQuilletServer(device(60, "NAS"));

    struct Case {
        uint64_t drive;
        std::string path;
        std::optional<uint64_t> deviceId; // none: no device serves the drive
        std::string resolved;
    };
    // Drive 55 equals the synced folder's id, so it goes to server 60 and its paths keep their
    // slash behind the prefix. Drive 99 has no device, yet its path is still rewritten.
    const Case cases[] = {
        {10, "/", 10, "/"},
        {10, "/Users/a b.txt", 10, "Users/a b.txt"},
        {10, "Users/x", 10, "Users/x"},
        {11, "/", 11, ""},
        {11, "/Docs", 11, "Docs"},
        {55, "/", 60, "[quillet:55]"},
        {55, "/Docs/x", 60, "[quillet:55]/Docs/x"},
        {99, "/a", std::nullopt, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.drive) + " " + c.path);
        const YUBResolvedDrive drive = resolveDrive(view, c.drive);
        EXPECT_EQ(drive.device ? std::optional<uint64_t>(drive.device->deviceId()) : std::nullopt, c.deviceId);
        EXPECT_EQ(drive.path(c.path), c.resolved);
    }
    // Without a synced folder, drive 0 is no drive.
    view.setQuilletDatasetId(0);
    EXPECT_FALSE(resolveDrive(view, 0).device);
}

TEST(DriveRulesTest, ServiceTimesInSeconds)
{
    // Read as unsigned, -1 has twenty digits and is therefore divided; the division is signed and
    // rounds toward zero, giving 0.
    const std::pair<int64_t, int64_t> cases[] = {
        {1700000000, 1700000000},       // seconds
        {9999999999, 9999999999},       // ten digits: still seconds
        {1700000000123, 1700000000},    // milliseconds
        {-1700000000123, -1700000000},  // read as unsigned: many digits
        {-1, 0},
    };
    for (const auto& [value, seconds] : cases) {
        EXPECT_EQ(remoteTimeInSeconds(value), seconds) << value;
    }
}

} // namespace
} // namespace drive_rules_test
