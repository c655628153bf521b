// The client layer's public interface to the files on the drives of the
// user's linked devices: listings, metadata and file operations answered by
// the local service, and the transfers it queues and follows.
//
// Every call but the pass-throughs first checks that the layer is launched
// (-50003) and signed in (-50005), then its arguments and that a device
// serves the drive (-50009); nothing is sent when a check fails. A call
// succeeds when the service answers 200 and the call reads the answer
// whole; otherwise the error is -50000 wrapping the service's status, or,
// for a 200 answer that could not be read, the reader's code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_operation.h"
#include "yub_async_operation.h"
#include "yub_data_classes.h"
#include "yub_remote_file_info.h"

class EngineManagerView;
class VQDevice;
class VQFile;
class YUBCCDLHCommander;

class YUBRemoteFileAccess {
public:
    static constexpr int kMaxConcurrentTransfers = 5;
    static constexpr int32_t kFirstDownloadRequestId = 131072;

    // The one instance, made on first use.
    static YUBRemoteFileAccess& sharedInstance();

    // The linked devices that offer their drives, after refreshing datasets
    // and devices (from the engine's cache when the engine is unreachable).
    std::vector<YUBDriveInfo> getDrivesError(fw::ErrorPtr* error);
    // 1 offline, 2 online, 3 standby; anything else 0.
    static int32_t mapVQDeviceConnectionStateToYUBDeviceStatus(int32_t state);

    // A directory's entries; a page of them when index and max are both 1
    // or more.
    std::optional<std::vector<YUBFileInfo>> readDirectoryInDrive(uint64_t driveId, const std::string& path,
                                                                 int32_t index, int32_t max,
                                                                 const std::optional<std::string>& sortColumn,
                                                                 fw::ErrorPtr* error);
    bool makeDirectoryInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error);
    bool deleteDirectoryInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error);
    bool copyDirectoryInDrive(uint64_t driveId, const std::string& newPath, const std::string& copyFromPath,
                              fw::ErrorPtr* error);
    bool moveDirectoryInDrive(uint64_t driveId, const std::string& newPath, const std::string& moveFromPath,
                              fw::ErrorPtr* error);
    // The directory's absolute path on the PC.
    std::optional<std::string> readDirectoryMetadataInDrive(uint64_t driveId, const std::string& path,
                                                            fw::ErrorPtr* error);
    std::optional<YUBFileMetadata> readFileMetadataInDrive(uint64_t driveId, const std::string& path,
                                                           fw::ErrorPtr* error);
    bool setFilePermissionInDrive(uint64_t driveId, const std::string& path, bool readOnly, bool hidden, bool system,
                                  bool archive, fw::ErrorPtr* error);
    bool deleteFileInDrive(uint64_t driveId, const std::string& path, fw::ErrorPtr* error);
    bool copyFileInDrive(uint64_t driveId, const std::string& newPath, const std::string& copyFromPath,
                         fw::ErrorPtr* error);
    bool moveFileInDrive(uint64_t driveId, const std::string& newPath, const std::string& moveFromPath,
                         fw::ErrorPtr* error);

    // Queues a download of `sourcePath` on the drive into the local
    // `destinationPath`, keeping its first `startPosition` bytes. The
    // request id, or none with -50009 when no device serves the drive.
    std::optional<std::string> downloadAsyncInDrive(uint64_t driveId, const std::string& destinationPath,
                                                    const std::string& sourcePath, uint64_t startPosition,
                                                    std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                    fw::ErrorPtr* error);
    // Registers an upload of the local `sourcePath` with the PC, which runs
    // it, and queues an operation that follows it. The PC's request id.
    std::optional<std::string> uploadAsyncInDrive(uint64_t driveId, const std::string& destinationPath,
                                                  const std::string& sourcePath,
                                                  std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                  fw::ErrorPtr* error);
    // A transfer the PC runs on its own; nothing is queued here.
    std::optional<std::string> createAsyncTransferReqeustInDrive(uint64_t driveId, const std::string& operation,
                                                                 const std::string& destinationPath,
                                                                 const std::string& sourcePath, fw::ErrorPtr* error);
    // The queued transfers of `operation` ("upload", "download") on a drive.
    std::vector<YUBRequestInfo> listAsyncTransferRequestInDrive(uint64_t driveId, const std::string& operation,
                                                                fw::ErrorPtr* error);
    // Empty when no queued transfer has the id.
    std::optional<YUBRequestStatus> checkAsyncTransferRequestStatusByRequestId(const std::string& requestId,
                                                                               fw::ErrorPtr* error);
    bool cancelAsyncTransferRequestByRequestId(const std::string& requestId, fw::ErrorPtr* error);


    // Search. The search id is the service's, as decimal text.
    std::optional<std::string> startSearchInDrive(uint64_t driveId, const std::string& path,
                                                  const std::string& searchText, bool disableIndex, bool recursive,
                                                  fw::ErrorPtr* error);
    std::optional<YUBSearchResult> getSearchResultInDrive(uint64_t driveId, const std::string& searchId,
                                                          int32_t startIndex, int32_t maxPageSize,
                                                          fw::ErrorPtr* error);
    bool cancelSearchInDrive(uint64_t driveId, const std::string& searchId, fw::ErrorPtr* error);

    // Runs a program on a PC; the call's flag for a 200 answer.
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                      const std::string& applicationKey, const std::string& minimumVersion,
                                      const std::optional<std::string>& parameters, std::optional<fw::Data>* result,
                                      fw::ErrorPtr* error);
    // The program's answer as text (empty when it could not run).
    std::string launchRemoteExecutableInDrive(uint64_t driveId, const std::string& executableName,
                                              const std::string& applicationKey, const std::string& minimumVersion,
                                              const std::optional<std::string>& parameters, fw::ErrorPtr* error);

    // Passed to the engine manager unchecked.
    std::shared_ptr<VQDevice> getVQDeviceFromDriveId(uint64_t driveId);
    bool remoteWakeUpCloudPC(const VQDevice& device);
    int32_t getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path,
                          const VQDevice* device, fw::ErrorPtr* error);
    std::optional<fw::URL> getRemoteURL(const std::string& path, uint64_t driveId);
    int32_t getLinkedDevices(std::shared_ptr<const std::vector<std::shared_ptr<VQDevice>>>* devices, bool cache);

    fw::OperationQueue& asyncTransferQueue() { return queue_; }

private:
    YUBRemoteFileAccess();
    // After the guard and the argument checks: the drive's device and the
    // local service's client; none (and -50009) when no device serves it.
    struct Target {
        std::shared_ptr<EngineManagerView> manager;
        std::shared_ptr<YUBCCDLHCommander> commander;
        YUBResolvedDrive drive;
        const VQDevice* device() const { return drive.device.get(); }
    };
    std::optional<Target> target(uint64_t driveId, fw::ErrorPtr* error);
    // Guard, target, then `call` (which gets a status slot): its outcome.
    bool onDrive(uint64_t driveId, fw::ErrorPtr* error,
                 const std::function<int32_t(const Target&, fw::ErrorPtr*)>& call);
    std::vector<std::shared_ptr<YUBAsyncOperation>> transfers();

    fw::OperationQueue queue_;
    std::atomic<int32_t> downloadRequestId_{kFirstDownloadRequestId};
};
