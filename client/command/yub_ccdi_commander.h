// The client layer's bridge to the engine in this process: every command
// fills an engine input message, calls the engine through the port on the
// caller's thread, logs, and answers the engine's code. One instance per
// process, created and held by the engine manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_manager_view.h"
#include "engine_port.h"
#include "fw_date.h"
#include "fw_value.h"
#include "vq_media_records.h"
#include "yub_data_classes.h"

class YUBCCDICommander : public std::enable_shared_from_this<YUBCCDICommander> {
public:
    static constexpr const char* kLogClass = "YUBCCDICommander";

    static constexpr int32_t kErrorParameter = -14101;
    static constexpr int32_t kErrorMissingObject = -14001;
    static constexpr int32_t kErrorNoSuchQueue = -14162;
    // The size of the engine's own log files, also given to its special log.
    static constexpr int32_t kSpecialLogSize = 1024 * 1024;

    // `view` is not owned and must outlive the commander.
    YUBCCDICommander(std::shared_ptr<EnginePort> port, EngineManagerView& view);
    YUBCCDICommander(const YUBCCDICommander&) = delete;
    YUBCCDICommander& operator=(const YUBCCDICommander&) = delete;

    // ---- state -------------------------------------------------------------------
    // Each setter only stores its value.
    bool isFileDeleting() const { return fileDeleting_.load() > 0; }
    // Counts: each YES adds one, each NO takes one (never below none), so two
    // deletions that overlap keep the flag until both have ended.
    void setIsFileDeleting(bool deleting);
    uint64_t pelnaDatasetId() const { return pelnaDatasetId_.load(); }
    void setPelnaDatasetId(uint64_t id) { pelnaDatasetId_.store(id); }
    uint64_t docsDatasetId() const { return docsDatasetId_.load(); }
    void setDocsDatasetId(uint64_t id) { docsDatasetId_.store(id); }
    uint64_t rfDatasetId() const { return rfDatasetId_.load(); }
    void setRfDatasetId(uint64_t id) { rfDatasetId_.store(id); }
    uint64_t vistrelDatasetId() const { return vistrelDatasetId_.load(); }
    void setVistrelDatasetId(uint64_t id) { vistrelDatasetId_.store(id); }
    uint64_t quilletDatasetId() const { return quilletDatasetId_.load(); }
    void setQuilletDatasetId(uint64_t id) { quilletDatasetId_.store(id); }
    uint64_t iotFilesDatasetId() const { return iotFilesDatasetId_.load(); }
    void setIotFilesDatasetId(uint64_t id) { iotFilesDatasetId_.store(id); }
    uint64_t archiveStorageDeviceId() const { return archiveStorageDeviceId_.load(); }
    void setArchiveStorageDeviceId(uint64_t id) { archiveStorageDeviceId_.store(id); }
    bool isQuilletEnabled() const { return isQuilletEnabled_.load(); }
    void setIsQuilletEnabled(bool enabled) { isQuilletEnabled_.store(enabled); }
    int32_t serviceType() const { return serviceType_.load(); }
    void setServiceType(int32_t type) { serviceType_.store(type); }

    // The engine app id ("<title id>:<short version>") and app type of the
    // service type; none and 0 until updateServiceType.
    std::optional<std::string> appId() const { return appId_.get(); }
    int32_t appType() const { return appType_.load(); }
    // The handle of the held event queue; 0 when none.
    uint64_t eventQueueHandle() const { return eventQueueHandle_.load(); }
    // True while stop() runs (the event loop then posts nothing).
    bool isStopping() const { return isStopping_.load(); }

    void updateServiceType(int32_t serviceType);
    void updateAccount(std::shared_ptr<VQCCDAccount> account);

    // ---- event queue -------------------------------------------------------------
    // Creates the engine event queue (destroying a held one first) and starts
    // one event loop for it on the background global queue.
    int32_t startEventQueue();
    // Destroys the held queue; the handle is forgotten on 0 and on -14162
    // (the engine knows no such queue), kept on any other code.
    int32_t stopEventQueue();
    // The event loop of one queue, run on the background global queue: it
    // dequeues with `handle` only and posts the engine notifications
    // (yub_ccdi_notifications.h) on its own thread, one event at a time. It
    // ends quietly once `handle` is no longer the held queue; when the engine
    // has lost the queue while it is still held (and no stop runs) it posts
    // VQNotificationEventQueueDestroyed and ends. Observers run on this
    // thread: an observer must never wait for the loop (or its thread) to end.
    void runEventLoop(uint64_t handle);

    // ---- application state -------------------------------------------------------
    // Foreground (always YES) for the app id and app type of the service type.
    int32_t updateAppState();
    int32_t setForegroundMode(bool foreground);

    // ---- system state and accounts -----------------------------------------------
    // The device's connection state as the engine knows it (1 offline,
    // 2 online, 3 standby): `state` is written only when the engine answers
    // 0 (1 when that answer carries no state); the engine's code is returned.
    int32_t getPersonalCloudState(const std::shared_ptr<VQDevice>& device, int32_t* state);
    // This device's id, locale and power mode into `device`; -14001 without one.
    int32_t getSystemState(const std::shared_ptr<VQDevice>& device);
    // The engine's SDK version; `version` untouched on failure.
    int32_t getCcdSdkVersion(std::optional<std::string>* version);
    // The first signed-in player into `account`; nobody signed in (no player,
    // or a first player with user id 0) clears its user id, account id and name.
    int32_t getCurrentAccount(const std::shared_ptr<VQCCDAccount>& account);
    // The first user the engine logged out, and why.
    int32_t getLoggedOutAccount(const std::shared_ptr<VQCCDAccount>& account, std::optional<int32_t>* reason);
    int32_t ownershiipSync();

    // ---- accounts and sign-in -----------------------------------------------------
    // Creates a user and account at the identity service (does not sign in).
    // Missing texts leave their fields out; nothing is logged before the call.
    int32_t createUserAndAccountWithCounrtyCode(std::optional<std::string> country,
                                                std::optional<std::string> language,
                                                std::optional<std::string> email,
                                                std::optional<std::string> password,
                                                std::optional<std::string> firstName,
                                                std::optional<std::string> lastName,
                                                std::optional<std::string>* errorMessage);
    // Sign-in with the account's name and password; on success the account's
    // user id is set. -14101, and no call, without a name or password.
    int32_t signinForAccount(const std::shared_ptr<VQCCDAccount>& account, bool agreement,
                             std::optional<std::string>* errorMessage);
    int32_t signinForUserAccount(const std::shared_ptr<VQCCDAccount>& account,
                                 const std::optional<std::string>& pairingToken);
    // Keys "username", "pairingtoken", "errormessage", each only when answered.
    fw::Dictionary externalLoginRequestWithAccessToken(const std::string& accessToken, const std::string& country,
                                                       const std::string& provider, int32_t* code);
    // 0 signs out the engine's signed-in user.
    int32_t signoutForUser(uint64_t userId);
    // An accepted pairing token for a device; none on failure.
    std::optional<std::string> getPairingTokenOfIotDeviceWithHardwareInfo(const std::string& hardwareInfo,
                                                                        std::optional<std::string> password,
                                                                        uint64_t userId, int32_t* code);

    // ---- service endpoints -----------------------------------------------------------
    // On success the dictionary is emptied, then filled; on failure it stays.
    int32_t getInfraHttpInfo(fw::Dictionary& info, uint64_t userId);
    int32_t getLocalHttpInfo(fw::Dictionary& info, bool withCredential);

    // ---- devices --------------------------------------------------------------------
    // Links this device to the user; -14101, and no call, for user 0.
    int32_t linkDeviceForUser(uint64_t userId);
    // Device 0 unlinks this device; -14101, and no call, for user 0.
    int32_t unlinkDevice(uint64_t deviceId, uint64_t userId);
    using DeviceList = std::vector<std::shared_ptr<VQDevice>>;
    // On success `devices` receives a new list of new records; on failure it
    // stays as it was.
    int32_t getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache);
    // Set each listed device's remote-file access or media-server flag from
    // the user's storage node of the same id (the first such device only).
    // -14101, and no call, for an empty list.
    int32_t updateRFAccessEnableForDevices(const DeviceList& devices, bool cache);
    int32_t updateMediaServerAccessEnableForDevices(const DeviceList& devices, bool cache);

    // ---- owned datasets ------------------------------------------------------------
    using DatasetList = std::vector<std::shared_ptr<VQDataset>>;
    // On success `datasets` (when given) receives a new list and every
    // dataset id, archiveStorageDeviceId and isQuilletEnabled are recomputed
    // from this listing alone (0 or false for what it lacks); a failure
    // changes nothing. -14101, and no call, for user 0.
    int32_t getOwnedDatasetsForUser(uint64_t userId, std::shared_ptr<const DatasetList>* datasets, bool cache);
    int32_t addInternetClipboardDatasetForUser(uint64_t userId);
    int32_t deleteDataset(uint64_t datasetId, uint64_t userId);

    // ---- system-state updates ------------------------------------------------------
    // Each sends only its own fields; the engine's code is returned unchanged.
    int32_t setStreamPowerMode(bool on);
    int32_t stopModule();
    int32_t setOnlyUseMobileNetwork(bool onlyMobile);
    int32_t reportNetworkChangesToCCD();

    // ---- engine start and stop ---------------------------------------------------
    std::string getCCDCachePath();
    int32_t startWithServiceType(int32_t serviceType, const std::string& titleId, const std::string& partnerId);
    void stop();
    void enableCCDLog();
    void disableCCDLog();

    // ---- datasets and devices in use (no engine call) ---------------------------
    // Dataset types: 0 media metadata, 1 docs, 2 backup stream, 3 remote files,
    // 4 IoT files.
    bool isDatasetInUsed(uint64_t datasetId) const;
    // Reads the media server's published snapshot and walks the remote-file
    // devices under their list's lock only: never the manager's instance lock,
    // which is held across engine calls.
    bool isDeviceInUsed(uint64_t deviceId) const;
    int32_t getDatasetTypeById(uint64_t datasetId) const;
    uint64_t getDatasetIdByType(int32_t datasetType) const;

    // ---- media catalogue ---------------------------------------------------------
    // Reads the catalogue objects of one media type (1-8) on one media server,
    // narrowed by `search` and ordered by `sort` (catalogue filter texts: build
    // their values with catalogueTextLiteral and catalogueNumber). Whatever the
    // engine answers, `objects` is emptied and refilled from its output. -14001
    // for no list; -14101, and no call, for a type outside 1-8.
    int32_t getMetadataObjects(std::vector<std::shared_ptr<VQMediaObject>>* objects, int32_t type,
                               uint64_t mediaServer, std::optional<std::string> search,
                               std::optional<std::string> sort);
    // One record per answered item, of the type's class, in the answer's order
    // (a music album without a track count is left out); empty for a type
    // outside 1-8. Catalogue times become dates in `zone`. Texts may be moved
    // out of the answer.
    static std::vector<std::shared_ptr<VQMediaObject>> parseMediaObjects(
        ccd::MCAQueryMetadataObjectsOutput&& output, int32_t type,
        const fw::TimeZone& zone = fw::TimeZone::local());

    // ---- sync once and sync state ------------------------------------------------
    int32_t syncOnce();
    // Dataset keys "status", "pending_files_download", "pending_files_upload",
    // "total_files_downloaded", "total_files_uploaded" (unsigned). A summary
    // replaces the dictionary's contents; a failed call or one without a
    // summary leaves it as it was. -14001 for no dictionary.
    int32_t getDatasetSyncSummary(fw::Dictionary* summary, uint64_t datasetId);
    // The same for the dataset id kept for a dataset type (0 when none).
    int32_t getDatasetSyncSummary(fw::Dictionary* summary, int32_t datasetType);
    // The feature's sync state (1-3), or 0 with the engine's code (0 when the
    // call succeeded without a state; -14101 for a number that is no sync
    // feature, and no call) stored through `errorCode` when given.
    int32_t getSyncStatusForFeature(int32_t feature, bool withCache, int32_t* errorCode);
    // Empties the dictionary, then fills "VQFieldFeatureSyncStatus",
    // "pendinf_files", "failed_files" (signed) from the feature's summary.
    // -14101, and no call, for a number that is no sync feature.
    int32_t getSyncSummary(fw::Dictionary* summary, int32_t feature, bool withCache);
    // Sets the local device's camera-roll upload and linked flags, its name
    // and playlist path (handed on to the manager) from the engine's answer;
    // a failure leaves the device as it was. -14001 for no device.
    int32_t getSyncState(std::shared_ptr<VQDevice> device, bool withCache);

    // ---- software update ------------------------------------------------------------
    static constexpr int32_t kErrorUpdateCancelled = -14332;
    // Milliseconds between two progress reads of a whole download.
    static constexpr uint32_t kUpdateProgressPollMs = 250;
    // "updateMask", "latestAppVersion", "latestCcdVersion", "appSize",
    // "changeLog", "qa", "infraDownload" on success (each present, also when
    // unset). A given dictionary is emptied first; it may be null.
    int32_t checkSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion, bool clearCache,
                                       const std::string& partnerId, const std::string& password,
                                       const std::string& sdkVersion, fw::Dictionary* result);
    // The mask, and the latest version when the mask is not 0; an installed
    // version newer than the latest clears the application bits (1 and 2).
    // Outs are written only on 0.
    int32_t checkSoftwareUpdateForGUID(const std::string& guid, const std::string& installedVersion,
                                       uint64_t* mask, std::optional<std::string>* latest, bool updateCache,
                                       const std::string& sdkVersion, const std::string& partnerId,
                                       const std::string& password);
    int32_t beginSoftwareUpdateDownloadForGUID(const std::string& guid, const std::string& version,
                                               const std::string& sdkVersion, const std::string& partnerId,
                                               const std::string& password, uint64_t* handle);
    // "byteTransferred", "totalTransferSize", "downloadStatus" on success.
    int32_t getSoftwareUpdateDownloadProgressByHandle(uint64_t handle, fw::Dictionary* result);
    int32_t endSoftwareUpdateDownloadByHandle(uint64_t handle, const std::string& fileLocation);
    int32_t cancelSoftwareUpdateDownloadByHandle(uint64_t handle);
    int32_t setSoftwareUpdateCcdVersionForGUID(const std::string& guid, const std::string& version);
    // A whole download of the latest version, in a private folder removed on
    // every path: 0 and the install URL the package names; the first failing
    // code, kErrorUpdateCancelled for a cancelled download, or -14321 for a
    // package that is unreadable or names no acceptable URL.
    int32_t getSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                     const std::string& partnerId, const std::string& password,
                                     const std::string& sdkVersion, std::optional<fw::URL>* url);

    // ---- sync settings ----------------------------------------------------------------
    // Each sends the user id and its own fields only; the engine's code is
    // returned unchanged.
    int32_t setCameraUploadEnabled(bool enabled);
    // -14001 without a line unless the service type is 1; brings the backup
    // folders in line first (whatever that answers).
    int32_t setVistrelEnabled(bool enabled);
    int32_t sendFileToVistrel(const std::string& path);
    // Whether the engine holds the picture of `size` bytes sent from path
    // (queued for upload, or in the backup stream from this device); 0, or
    // the engine's failure with `held` false.
    int32_t vistrelHoldsSentFile(const std::string& path, uint64_t size, bool& held);
    // Writes the engine's per-request results, no closing line.
    int32_t setUseMobileNetwork(bool use);
    int32_t setMyDeviceName(const std::string& name);
    int32_t enableCloudFiles();
    int32_t photoSharingSetEnabled(bool enabled);

    // ---- backup-stream folders ---------------------------------------------------------
    // The document directory joined with the folder's name, created (0700,
    // one level) when missing; the path is returned either way.
    std::string getVistrelUploadPath();
    std::string getDummyVistrelUploadPath();
    std::string getVistrelDownloadPath();
    std::string getVistrelThumbnailPath();
    // Removes every entry of the upload folder (a link, never what it points
    // to): 0, or the first failure.
    int32_t clearCrUploadFolder();
    // Brings the engine's camera-roll folders in line with the switch: only
    // the own thumbnail and dummy upload folders are registered while it is
    // on, none while it is off. A low-resolution folder is deleted only after
    // the engine accepted its removal, and only inside the document
    // directory. A failed query is returned and nothing more is sent.
    int32_t setVistrelPath(bool enabled);

    // ---- backup-stream objects ----------------------------------------------------------
    // Appends one photo per backup-stream item, in the engine's order, after
    // what `photos` holds; a failure leaves it as it was.
    int32_t queryVistrelObjects(std::vector<std::shared_ptr<VQPhoto>>& photos);
    // Hands each regular file of the upload folder to sendFileToVistrel
    // (other entries are logged and skipped): the first failure, 0 for none.
    int32_t triggerVistrelUpload();

    // ---- remote wake-up and infrastructure requests -------------------------------------
    // Wakes one of the user's devices, for the engine manager's account.
    int32_t remoteWakeup(uint64_t deviceId);
    // One request to the infrastructure web service (user credentials added
    // by the engine for a user id other than 0). -14101, and no call, for a
    // path that is empty, absolute, or holds "..", "?", "#", CR, LF or a
    // scheme, and for a method other than 1 (GET) or 2 (POST). The body is
    // never logged, only its length. Outs are written only on success.
    int32_t sendInfraHttpRequest(const std::string& path, int32_t method, const std::optional<std::string>& body,
                                 int32_t* status, std::optional<std::string>* response, uint64_t userId);

    // ---- shared files ---------------------------------------------------------------------
    // Outs are written only on success.
    int32_t photoSharingStoreFile(const std::string& filePath, const std::optional<std::string>& metadata,
                                  const std::optional<std::string>& previewPath, uint64_t* compId,
                                  std::optional<std::string>* name);
    // `result` is written only on success with at least one record. The
    // selection and sort are catalogue filter texts (build their values with
    // catalogueTextLiteral and catalogueNumber); -14101, and no call, for a
    // number that is no sync feature.
    int32_t photoSharingQueryWithSyncFeature(int32_t feature, const std::optional<std::string>& selection,
                                             const std::optional<std::string>& sort,
                                             std::vector<std::shared_ptr<VQPhotoSharingObject>>* result);
    int32_t photoSharingShareFileByCompId(uint64_t compId, const std::string& name, const std::string& recipient,
                                          bool sendMail);
    int32_t photoSharingUnshareFileByCompId(uint64_t compId, const std::string& name, const std::string& recipient);
    int32_t photoSharingDeleteFileByCompId(uint64_t compId, const std::string& name);

    // Called with the handle by each loop task when its loop has ended (the
    // engine manager counts ended loops through it; one observer at a time).
    void setLoopTaskObserver(std::function<void(uint64_t handle)> observer);

protected:
    // What the commands send: the current account's user id, 0 without one.
    uint64_t currentUserId() const;

    std::shared_ptr<EnginePort> port_;
    EngineManagerView& view_;

private:
    struct StorageAccessTwin;
    int32_t updateStorageAccess(const StorageAccessTwin& twin, const DeviceList& devices, bool cache);
    // Posts the notifications of one dequeued event (`index` in its batch).
    void dispatchEvent(int32_t index, const ccd::CcdiEvent& event);
    int32_t stopEventQueueLocked();

    std::atomic<int32_t> serviceType_{0};
    fw::Atomic<std::optional<std::string>> appId_;
    std::atomic<int32_t> appType_{0};
    fw::Atomic<std::shared_ptr<VQCCDAccount>> userAccount_;
    std::atomic<uint64_t> eventQueueHandle_{0};
    std::atomic<int64_t> fileDeleting_{0};
    std::atomic<uint64_t> pelnaDatasetId_{0};
    std::atomic<uint64_t> docsDatasetId_{0};
    std::atomic<uint64_t> rfDatasetId_{0};
    std::atomic<uint64_t> vistrelDatasetId_{0};
    std::atomic<uint64_t> archiveStorageDeviceId_{0};
    std::atomic<bool> isQuilletEnabled_{false};
    std::atomic<uint64_t> quilletDatasetId_{0};
    std::atomic<uint64_t> iotFilesDatasetId_{0};
    std::atomic<bool> isStopping_{false};

    // Serialises startEventQueue and stopEventQueue; never held while a
    // dequeue waits.
    std::mutex eventQueueMutex_;
    fw::Atomic<std::function<void(uint64_t)>> loopTaskObserver_;
};
