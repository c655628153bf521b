/*
 * Finds the device behind a drive id and rewrites a drive path into the form used for that device:
 * resolveDrive fills the struct, and path() then depends on what was filled in.
 */
#include "yub_remote_file_info.h"

#include "engine_manager_view.h"
#include "vq_records.h"

std::string YUBResolvedDrive::path(const std::string& drivePath) const
{
    if (syncedFolder) {
        const std::string prefix = "[quillet:" + std::to_string(syncedFolderId) + "]";
        return drivePath == "/" ? prefix : prefix + drivePath;
    }
    if (drivePath == "/") {
        return device && device->deviceClass() == "CloudNode" ? std::string() : drivePath;
    }
    return !drivePath.empty() && drivePath.front() == '/' ? drivePath.substr(1) : drivePath;
}

YUBResolvedDrive resolveDrive(const EngineManagerView& manager, uint64_t driveId)
{
    YUBResolvedDrive drive;
    const uint64_t syncedFolder = manager.quilletDatasetId();
    if (syncedFolder != 0 && driveId == syncedFolder) {
        drive.device = manager.quilletServer();
        drive.syncedFolder = true;
        drive.syncedFolderId = syncedFolder;
    } else {
        drive.device = manager.getVQDeviceFromDriveId(driveId);
    }
    return drive;
}

int64_t remoteTimeInSeconds(int64_t value)
{
    // The digit count picks the unit: 1700000000123 has 13 digits and becomes 1700000000, while
    // ten digits or fewer pass through unchanged.
    return std::to_string(static_cast<uint64_t>(value)).size() > 10 ? value / 1000 : value;
}
