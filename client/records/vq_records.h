// The client layer's records of the user's personal cloud: one device and
// one dataset, each archivable. Plain data: accessors, one reset and the
// archive form. The remote-file fields of a device and the ids of a dataset
// may be read on one thread while another writes them; they are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "fw_archive.h"
#include "fw_value.h"

// A field without its own synchronisation: one getter, one setter.
#define VQ_RECORD_FIELD(Type, name, Name)                                                                             \
public:                                                                                                               \
    Type name() const { return name##_; }                                                                             \
    void set##Name(Type value) { name##_ = std::move(value); }                                                        \
                                                                                                                      \
private:                                                                                                              \
    Type name##_{};

class VQDevice final : public fw::Coding {
    VQ_RECORD_FIELD(int32_t, connectionState, ConnectionState)
    VQ_RECORD_FIELD(std::string, deviceClass, DeviceClass)
    VQ_RECORD_FIELD(uint64_t, deviceId, DeviceId)
    VQ_RECORD_FIELD(std::string, deviceName, DeviceName)
    VQ_RECORD_FIELD(bool, hasCamera, HasCamera)
    VQ_RECORD_FIELD(bool, isOrvo, IsOrvo)
    VQ_RECORD_FIELD(bool, isStorageNode, IsStorageNode)
    VQ_RECORD_FIELD(bool, isUpdating, IsUpdating)
    VQ_RECORD_FIELD(std::string, osVersion, OsVersion)
    VQ_RECORD_FIELD(std::string, protocolVersion, ProtocolVersion)
    VQ_RECORD_FIELD(uint64_t, standbySince, StandbySince)
    VQ_RECORD_FIELD(std::string, deviceLocale, DeviceLocale)
    VQ_RECORD_FIELD(bool, isCameraRollUploadEnabled, IsCameraRollUploadEnabled)
    VQ_RECORD_FIELD(bool, isDeviceLinked, IsDeviceLinked)
    VQ_RECORD_FIELD(std::string, playlistPath, PlaylistPath)
    VQ_RECORD_FIELD(bool, isMediaServer, IsMediaServer)
    VQ_RECORD_FIELD(int32_t, powerMode, PowerMode)
    VQ_RECORD_FIELD(bool, isLanUpdating, IsLanUpdating)
    VQ_RECORD_FIELD(uint64_t, lanStandbySince, LanStandbySince)
    VQ_RECORD_FIELD(int32_t, lanConnectionState, LanConnectionState)

public:
    static constexpr const char* kClassName = "VQDevice";

    VQDevice() = default;
    VQDevice(const VQDevice&) = delete;
    VQDevice& operator=(const VQDevice&) = delete;

    std::optional<uint64_t> rfDatasetId() const { return rfDatasetId_.get(); }
    void setRfDatasetId(std::optional<uint64_t> id) { rfDatasetId_.set(id); }
    std::optional<std::string> rfUploadPath() const { return rfUploadPath_.get(); }
    void setRfUploadPath(std::optional<std::string> path) { rfUploadPath_.set(std::move(path)); }
    bool rfAccessEnabled() const { return rfAccessEnabled_.load(); }
    void setRfAccessEnabled(bool enabled) { rfAccessEnabled_.store(enabled); }

    // Every field 0, false or none, except powerMode: 1 (no sync).
    void reset();

    // Every value the archive holds, in the order it writes them: two records
    // with equal forms archive to the same bytes, so a caller can tell that a
    // stored archive is still current without building it again.
    using StoredForm = std::tuple<std::string, uint64_t, std::string, bool, bool, bool, bool, std::string, std::string,
                                  std::string, bool, bool, std::string, bool, std::optional<uint64_t>,
                                  std::optional<std::string>, bool, bool>;
    StoredForm storedForm() const;

    std::string className() const override { return kClassName; }
    // Writes storedForm(), and nothing else.
    void encodeWithCoder(fw::KeyedArchiver& coder) const override;
    static std::shared_ptr<VQDevice> initWithCoder(fw::KeyedUnarchiver& coder);

private:
    fw::Atomic<std::optional<uint64_t>> rfDatasetId_;
    fw::Atomic<std::optional<std::string>> rfUploadPath_;
    std::atomic<bool> rfAccessEnabled_{false};
};

class VQDataset final : public fw::Coding {
    VQ_RECORD_FIELD(std::string, contentType, ContentType)
    VQ_RECORD_FIELD(std::string, datasetName, DatasetName)
    VQ_RECORD_FIELD(int32_t, datasetType, DatasetType)

public:
    static constexpr const char* kClassName = "VQDataset";

    VQDataset() = default;
    VQDataset(const VQDataset&) = delete;
    VQDataset& operator=(const VQDataset&) = delete;

    uint64_t datasetId() const { return datasetId_.load(); }
    void setDatasetId(uint64_t id) { datasetId_.store(id); }
    uint64_t clusterId() const { return clusterId_.load(); }
    void setClusterId(uint64_t id) { clusterId_.store(id); }

    std::string className() const override { return kClassName; }
    void encodeWithCoder(fw::KeyedArchiver& coder) const override;
    static std::shared_ptr<VQDataset> initWithCoder(fw::KeyedUnarchiver& coder);

private:
    std::atomic<uint64_t> datasetId_{0};
    std::atomic<uint64_t> clusterId_{0};
};

#undef VQ_RECORD_FIELD

// Makes the unarchiver know "VQDevice" and "VQDataset" (once per process;
// later calls do nothing).
void registerRecordClasses();
