// Plain value classes that carry results between the client layer and its
// callers. A new object has every number 0, every flag false and every
// optional value none; only VQCCDAccount and YUBUserProfile may be shared
// between threads (each property is read and written whole).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_url.h"
#include "fw_value.h"

// A property of a class filled on one thread and then handed over.
#define YUB_PROPERTY(Type, name, Name)                                                                                 \
public:                                                                                                                \
    const Type& name() const                                                                                           \
    {                                                                                                                  \
        return name##_;                                                                                                \
    }                                                                                                                  \
    void set##Name(Type value)                                                                                         \
    {                                                                                                                  \
        name##_ = std::move(value);                                                                                    \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type name##_{};

// A property read and written whole from any thread.
#define YUB_ATOMIC_PROPERTY(Type, name, Name)                                                                          \
public:                                                                                                                \
    Type name() const                                                                                                  \
    {                                                                                                                  \
        return name##_.get();                                                                                          \
    }                                                                                                                  \
    void set##Name(Type value)                                                                                         \
    {                                                                                                                  \
        name##_.set(std::move(value));                                                                                 \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    fw::Atomic<Type> name##_;

// One document of a remote drive or of the cloud documents.
class VQDocument {
    YUB_PROPERTY(std::string, createDisplayTime, CreateDisplayTime)
    YUB_PROPERTY(std::optional<int64_t>, createTime, CreateTime)
    YUB_PROPERTY(std::string, datasetId, DatasetId)
    YUB_PROPERTY(std::string, datasetName, DatasetName)
    YUB_PROPERTY(std::string, deleteDisplayTime, DeleteDisplayTime)
    YUB_PROPERTY(std::optional<int64_t>, deleteTime, DeleteTime)
    YUB_PROPERTY(std::string, entryName, EntryName)
    YUB_PROPERTY(std::string, entryType, EntryType)
    YUB_PROPERTY(std::string, mimeType, MimeType)
    YUB_PROPERTY(std::string, modifyDisplayTime, ModifyDisplayTime)
    YUB_PROPERTY(std::optional<int64_t>, modifyTime, ModifyTime)
    YUB_PROPERTY(std::string, recordId, RecordId)
    YUB_PROPERTY(std::string, recordLocation, RecordLocation)
    YUB_PROPERTY(std::optional<int64_t>, size, Size)
    YUB_PROPERTY(std::optional<fw::URL>, fileRemoteUrl, FileRemoteUrl)
    YUB_PROPERTY(std::optional<fw::URL>, thumbRemoteUrl, ThumbRemoteUrl)
    YUB_PROPERTY(uint64_t, deviceId, DeviceId)
    YUB_PROPERTY(std::string, deviceName, DeviceName)
    YUB_PROPERTY(std::string, objectId, ObjectId)
    YUB_PROPERTY(std::string, fileName, FileName)
    YUB_PROPERTY(std::optional<int64_t>, fileType, FileType)
    YUB_PROPERTY(std::optional<int64_t>, compId, CompId)
    YUB_PROPERTY(std::optional<int64_t>, numOfRevisions, NumOfRevisions)
    YUB_PROPERTY(std::optional<int64_t>, revision, Revision)
    YUB_PROPERTY(std::optional<int64_t>, updateDevice, UpdateDevice)
    YUB_PROPERTY(std::optional<int64_t>, version, Version)

public:
    uint8_t isConflict() const { return isConflict_; }
    // Any non-zero value is stored as 1.
    void setIsConflict(uint8_t value) { isConflict_ = value != 0 ? 1 : 0; }

private:
    uint8_t isConflict_ = 0;
};

// The engine account the command layer uses for every user-scoped call. It
// is never archived or written anywhere, and its description leaves the
// password out.
class VQCCDAccount {
public:
    static constexpr const char* kLogClass = "VQCCDAccount";

    uint64_t userId() const { return userId_.load(); }
    void setUserId(uint64_t value) { userId_.store(value); }

    YUB_ATOMIC_PROPERTY(std::optional<std::string>, userName, UserName)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, password, Password)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, accountId, AccountId)
    YUB_ATOMIC_PROPERTY(std::optional<int64_t>, statusCode, StatusCode)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, clusterId, ClusterId)

public:
    // User id 0, everything else none.
    void reset();
    // "<VQCCDAccount userId=<id> userName=<name>>": nothing more, so no
    // password reaches a log.
    std::string describe() const;

private:
    std::atomic<uint64_t> userId_{0};
};

// One search hit on a remote drive.
class YUBSearchFileInfo {
    YUB_PROPERTY(std::string, path, Path)
    YUB_PROPERTY(std::string, type, Type)
    YUB_PROPERTY(std::optional<int64_t>, lastChanged, LastChanged)
    YUB_PROPERTY(uint64_t, size, Size)
    YUB_PROPERTY(bool, isReadOnly, IsReadOnly)
    YUB_PROPERTY(bool, isHidden, IsHidden)
    YUB_PROPERTY(bool, isSystem, IsSystem)
    YUB_PROPERTY(bool, isArchive, IsArchive)
};

// One page of a remote-drive search.
class YUBSearchResult {
    YUB_PROPERTY(int32_t, numberReturned, NumberReturned)
    YUB_PROPERTY(bool, isSearchInProgress, IsSearchInProgress)
    YUB_PROPERTY(std::vector<std::shared_ptr<YUBSearchFileInfo>>, results, Results)
};

// The signed-in user's profile.
class YUBUserProfile {
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, firstName, FirstName)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, lastName, LastName)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, countryCode, CountryCode)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, language, Language)
    YUB_ATOMIC_PROPERTY(std::optional<std::string>, userEmail, UserEmail)
};

// One changed file of the cloud files.
class YUBCloudFileInfo {
    YUB_PROPERTY(std::string, path, Path)
    YUB_PROPERTY(uint64_t, compId, CompId)
};

// One queued asynchronous remote-file transfer.
class YUBRequestInfo {
    YUB_PROPERTY(std::string, requestId, RequestId)
    YUB_PROPERTY(uint64_t, driveId, DriveId)
    YUB_PROPERTY(std::string, operation, Operation)
    YUB_PROPERTY(std::string, path, Path)
};

// The public record of one linked device; the drive record derives from it.
class YUBDeviceInfo {
    YUB_PROPERTY(uint64_t, deviceId, DeviceId)
    YUB_PROPERTY(std::string, name, Name)
    YUB_PROPERTY(std::string, className, ClassName)
    YUB_PROPERTY(int32_t, status, Status)
    YUB_PROPERTY(int32_t, lanStatus, LanStatus)

public:
    YUBDeviceInfo() = default;
    YUBDeviceInfo(const YUBDeviceInfo&) = default;
    YUBDeviceInfo& operator=(const YUBDeviceInfo&) = default;
    virtual ~YUBDeviceInfo() = default;
};
