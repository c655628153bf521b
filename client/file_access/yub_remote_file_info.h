// What the remote-file facade hands its callers about drives and files, and
// the two rules every call on a drive shares: which device serves a drive
// and how a path is written for it, and how the service's times are read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "yub_data_classes.h"

class EngineManagerView;
class VQDevice;

// A drive of a linked device.
class YUBDriveInfo : public YUBDeviceInfo {
    YUB_PROPERTY(std::string, osVersion, OsVersion)
};

// One entry of a directory listing. `targetPath` and `targetType` are set
// for shortcuts only.
class YUBFileInfo {
    YUB_PROPERTY(std::string, name, Name)
    YUB_PROPERTY(std::string, displayName, DisplayName)
    YUB_PROPERTY(std::string, type, Type)
    YUB_PROPERTY(std::string, driveType, DriveType)
    YUB_PROPERTY(int64_t, lastChanged, LastChanged)
    YUB_PROPERTY(uint64_t, size, Size)
    YUB_PROPERTY(bool, isReadOnly, IsReadOnly)
    YUB_PROPERTY(bool, isHidden, IsHidden)
    YUB_PROPERTY(bool, isSystem, IsSystem)
    YUB_PROPERTY(bool, isArchive, IsArchive)
    YUB_PROPERTY(std::string, targetPath, TargetPath)
    YUB_PROPERTY(std::string, targetType, TargetType)
};

// The metadata of one file.
class YUBFileMetadata {
    YUB_PROPERTY(std::string, name, Name)
    YUB_PROPERTY(int64_t, lastChanged, LastChanged)
    YUB_PROPERTY(uint64_t, size, Size)
    YUB_PROPERTY(bool, isReadOnly, IsReadOnly)
    YUB_PROPERTY(bool, isHidden, IsHidden)
    YUB_PROPERTY(bool, isSystem, IsSystem)
    YUB_PROPERTY(bool, isArchive, IsArchive)
};

// The device that serves a drive, and the drive's paths as the service
// takes them. The synced folder's drive (its dataset id) is served by the
// synced-folder server under "[quillet:<id>]"; any other drive id names a
// linked device, and `device` is none when no remote-file device has it.
struct YUBResolvedDrive {
    std::shared_ptr<const VQDevice> device;
    bool syncedFolder = false;
    uint64_t syncedFolderId = 0;

    // "/" is the drive's root: "[quillet:<id>]" for the synced folder, the
    // empty text on a cloud node, "/" elsewhere. Other paths lose a leading
    // "/" (the synced folder's keep it, after the prefix).
    std::string path(const std::string& drivePath) const;
};
YUBResolvedDrive resolveDrive(const EngineManagerView& manager, uint64_t driveId);

// A time of the service in seconds: values of more than 10 digits (as
// unsigned decimal text) are milliseconds.
int64_t remoteTimeInSeconds(int64_t value);
