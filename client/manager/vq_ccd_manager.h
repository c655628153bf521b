// The engine manager: the one object through which the application reaches
// the engine and keeps its model of it (launch identity, account, linked
// devices, owned datasets, start state) and the commanders it talks through.
//
// Publication: the lists and device records that refresh threads replace
// (datasets, devices, docsDevices, remoteDevicesList, mediaServer,
// quilletServer, localDevice) are immutable snapshots, built completely and
// then installed whole; a reader keeps the snapshot it read. Flags and ids
// are atomics; texts and objects are fw::Atomic.
//
// Locks, always taken in this order:
//   1. instanceLock_      - sign-in, account refresh, sign-out, the clearing
//                           of the user data, the dataset and device
//                           refreshes, the foreground mode;
//   2. remoteDevicesLock_ - rebuilding, archiving, restoring, searching or
//                           emptying the remote-device list;
//   3. localDeviceLock_   - one change of this device's record, copy to
//                           install (the engine's answers read under it).
// The command layer's event-thread check takes only the list lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_manager_view.h"
#include "fw_condition.h"
#include "fw_error.h"
#include "fw_json.h"
#include "fw_notification.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "fw_value.h"
#include "pc_command_line.h"
#include "vq_records.h"
#include "yub_data_classes.h"

class EnginePort;
class VQDrive;
class VQFile;
class VQMediaObject;
class VQPhoto;
class VQPhotoSharingObject;
class VQReachability;
class YUBCCDICommander;
class YUBCCDLHCommander;
class YUBDocsCommander;
class YUBOPSCommander;
class YUBVQLCommander;

// Posted (no sender, no user info) on the starting thread once the engine
// and its event queue run, before isCCDStarted turns true.
inline constexpr const char* VQNotificationCCDStarted = "VQNotificationCCDStarted";

// Posted (no sender) before a feedback log upload; user info "email" and
// "description", each only when given.
inline constexpr const char* VQNotificationSendFeedbackClicked = "VQNotificationSendFeedbackClicked";

// Posted (no sender) once per set-up after sign-in; user info
// "ResultErrorCode" (the set-up's result).
inline constexpr const char* VQNotificationCCDSetupComplete = "VQNotificationCCDSetupComplete";
// Posted (no sender) when the backup stream should be read again; user info
// "datasetId", "datasetType" and "RefreshTime" (seconds since 1970, double).
inline constexpr const char* VQNotificationPelnaRefreshComplete = "VQNotificationPelnaRefreshComplete";
// Posted (no sender, no user info) when the documents should be listed again.
inline constexpr const char* VQNotificationDocsRefresh = "VQNotificationDocsRefresh";

// Posted (no sender) by the device event handlers after the model's
// refresh: a status change of any linked device / of a device in use, with
// the received user info; a connection change of any linked device / of a
// device in use, with the received entries plus "device" (the record, when
// the manager knows the id).
inline constexpr const char* VQNotificationAllDeviceStatusChange = "VQNotificationAllDeviceStatusChange";
inline constexpr const char* VQNotificationDeviceStatusChange = "VQNotificationDeviceStatusChange";
inline constexpr const char* VQNotificationAllDeviceChange = "VQNotificationAllDeviceChange";
inline constexpr const char* VQNotificationDeviceChange = "VQNotificationDeviceChange";
// Posted (no sender) for every endpoint message, with the received user info.
inline constexpr const char* VQNotificationEndpointMessageReceived = "VQNotificationEndpointMessageReceived";

class VQCCDManager final : public EngineManagerView,
                           public fw::ui::AlertViewDelegate,
                           public std::enable_shared_from_this<VQCCDManager> {
public:
    static constexpr const char* kLogClass = "VQCCDManager";

    using DatasetList = std::vector<std::shared_ptr<VQDataset>>;

    // The manager's own result codes beside the engine's.
    static constexpr int32_t kErrorNotStarted = -201;
    static constexpr int32_t kErrorSetupNotComplete = -202;
    static constexpr int32_t kErrorMissingArgument = -14001;
    // The engine's logout answer for a user no longer signed in: a sign-out
    // already done.
    static constexpr int32_t kErrorNotSignedIn = -14118;
    // The tag of the certificate alert.
    static constexpr int64_t kSslErrorAlertTag = 9610;

    // What the instance talks through. An empty web-service member takes
    // the real commander; the engine must be given.
    struct Wiring {
        std::shared_ptr<EnginePort> engine;
        std::shared_ptr<YUBOPSCommander> ops;
        std::shared_ptr<YUBDocsCommander> docs;
        std::shared_ptr<YUBVQLCommander> vql;
    };

    // The process-wide instance, created on the first call with the wiring
    // in force (a program calls useProductionWiring before).
    static std::shared_ptr<VQCCDManager> sharedCCDManager();
    // The engine in this process and the web-service stand-ins (library
    // client_manager_production, which links the engine).
    static void useProductionWiring();
    // The wiring the next instance is built with.
    static void installWiring(Wiring wiring);
    // Stops the instance's event loop and serial queue, forgets it, and has
    // the next instance built with `wiring`.
    static void resetForTesting(Wiring wiring = {});

    ~VQCCDManager() override;
    VQCCDManager(const VQCCDManager&) = delete;
    VQCCDManager& operator=(const VQCCDManager&) = delete;

    // ---- launch, start and stop ---------------------------------------------------
    int32_t startService(int32_t serviceType, const std::string& titleId, const std::string& partnerId,
                         const std::string& partnerPassword, bool singleSignOn);
    // Sets the support flags of the service type, then starts the engine
    // and its event queue once (0 when it runs already).
    int32_t startCCD();
    void stopCCD();
    int32_t stopModule();
    int32_t serviceType() const override { return serviceType_.load(); }
    void setServiceType(int32_t serviceType);
    bool isCCDLogEnabled() const { return isCCDLogEnabled_.load(); }
    void setIsCCDLogEnabled(bool enabled);
    bool isCCDStarted() const override { return isCCDStarted_.load(); }
    // Event-loop tasks started by startCCD that have not ended yet.
    uint64_t eventLoopsRunning();
    bool isCCDSetupComplete() const { return isCCDSetupComplete_.load(); }
    void setIsCCDSetupComplete(bool complete) { isCCDSetupComplete_.store(complete); }
    bool isSupportSourceDevice() const { return isSupportSourceDevice_.load(); }
    bool isSupportQuillet() const { return isSupportQuillet_.load(); }
    bool isSupportInternetClipboard() const { return isSupportInternetClipboard_.load(); }

    // ---- the local service ----------------------------------------------------------
    std::shared_ptr<YUBCCDLHCommander> getCCDLHCommander() const { return ccdlhCommander_; }
    // The port as the local-service client holds it; none until the engine
    // has written a valid port.
    std::optional<std::string> getLocalHostPort() override;
    // "http://127.0.0.1:<port>"; none while the port is unknown.
    std::optional<fw::URL> getLocalHostUrl() override;
    // The standing headers and the per-launch credential header.
    fw::HTTPHeaderFields getLocalHttpHeaders() const override;

    // ---- identities and service addresses -------------------------------------------
    // Copies the engine's local and infrastructure identities into the two
    // clients; the local query's code.
    int32_t updateHttpInfo();
    void setYubCredential(std::optional<std::string> credential);
    int32_t getInfraHttpInfo(fw::Dictionary& info, uint64_t userId) override;
    std::optional<std::string> getInfraDomain() override;
    // The local service's user information, through the commander.
    std::optional<fw::Dictionary> getVqlInfo() override;
    std::optional<std::string> getForgotPasswordUrlString() override;
    std::optional<std::string> getLogUploadUrlString() override;
    std::optional<std::string> getVideoUrlString();

    // ---- datasets ----------------------------------------------------------------------
    void updateDatasetsWithCache(bool cache) override;
    // The media server's remote-file dataset from the datasets' cluster ids
    // (the last match wins); installs a new media-server record.
    void updateDatasetIdForMediaServer();
    static void updateRfUploadPath(VQDevice& device);

    // ---- this device ---------------------------------------------------------------------
    void updateLocalDevice();

    // ---- device lookups and placeholders ------------------------------------------------
    std::shared_ptr<VQDevice> findDeviceByDeviceId(uint64_t deviceId) const;
    int32_t getDeviceConnectionState(uint64_t deviceId) const;
    bool isInfraConnected();
    std::shared_ptr<VQDevice> createFakeVQDeviceForQuillet() const;
    static std::shared_ptr<VQDevice> createFakeVQDeviceForInternetClipboardByDatasetId(uint64_t datasetId);
    // Shows the certificate alert (main thread).
    void sslError();
    void alertView(fw::ui::AlertView& alert, int64_t buttonIndex);
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

    // ---- persistence ----------------------------------------------------------------------
    void storeDatasets();
    void storeDevices();
    void storeLocalDevice();
    void restoreDatasets();
    void restoreDevices();
    void clearUserDefaults();

    // ---- network, power mode, mobile network ---------------------------------------------
    // Queues one re-evaluation of the network on "VQCCDManagerQueue".
    void updateNetworkStatus() override;
    void restorePowerMode();
    int32_t setUseMobileNetwork(bool use) override;
    int32_t setForegroundMode(bool foreground);
    int32_t setStreamPowerMode(bool on);
    bool logUpload(const std::optional<std::string>& description, bool shareData, bool notifyByMail,
                   const std::optional<std::string>& email, bool errorReport) override;
    bool isAutoSyncEnabled();
    void forcePowerModeToNoSync();

    // ---- devices -----------------------------------------------------------------------------
    // Rebuilds the linked devices and, by service type, the media server or
    // the remote-file devices and the synced-folder server; the code of the
    // linked-device query.
    int32_t updateDevicesWithCache(bool cache) override;

    // ---- sign-in ------------------------------------------------------------------------------
    int32_t signinWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                           bool agreement, std::optional<std::string>* errorMessage) override;
    int32_t signinAccountWithAgreement(bool agreement, std::optional<std::string>* errorMessage);
    int32_t signinWithUserName(const std::optional<std::string>& name,
                               const std::optional<std::string>& pairingToken) override;
    // 0, the engine's code from the service's "errCode", the HTTP status, or
    // -9601 when no answer came.
    int32_t loginWithBody(const std::string& body, std::optional<fw::Data>* reply,
                          std::optional<std::string>* errorMessage);
    fw::Dictionary externalLoginWithAccessToken(const std::string& accessToken, const std::string& country,
                                                const std::string& provider, int32_t* code) override;
    std::optional<std::string> getPairingTokenOfIotDeviceWithHardwareInfo(const std::string& hardwareInfo,
                                                                          const std::optional<std::string>& password,
                                                                          int32_t* code);
    std::optional<std::string> getHardwareInfoWithError(fw::ErrorPtr* error);
    fw::ErrorPtr activate();
    bool isAccountExists() override;
    bool isAppFirstRun();

    // ---- account creation ----------------------------------------------------------------
    // The engine's account creation; -14001 for an address over 320 UTF-16
    // units (nothing sent).
    int32_t createAccountWithFirstName(const std::string& firstName, const std::string& lastName,
                                       const std::string& email, const std::string& password,
                                       const std::string& countryCode, const std::string& language);
    // With the launch's partner id.
    int32_t registerNewAcount(const fw::Dictionary& parameters, std::optional<std::string>* errorMessage) override;
    // The family's own partner registers through the operations service
    // (the form's values encoded; -1 for a reply that is not a JSON object
    // or has no "statusCode"); any other partner through the engine.
    int32_t registerNewAcount(const fw::Dictionary& parameters, const std::string& partnerId,
                              std::optional<std::string>* errorMessage);
    // -106 (also for no text), -107 or 5002.
    static int32_t signUpDataFormatErrorParser(const std::optional<std::string>& text);
    // True only when the service answered HTTP 200 with "statusCode" 0;
    // false, and nothing sent, without a service ticket and session handle.
    bool sendActivationMail(const fw::Dictionary& parameters) override;

    // ---- push registration ------------------------------------------------------------
    // Requests go to the push service of the infrastructure domain (an https
    // address from the settings); another domain gets an error of code
    // -14001 and nothing is sent. Failures come back as sendURLRequest's
    // error (code: the HTTP status; 0 when no answer came).
    // The new registration's id (HTTP 201 only).
    std::optional<std::string> obtainRegistrationIdWithToken(const std::string& token, const std::string& appName,
                                                             fw::ErrorPtr* error);
    // Tags: the user's name and id, this device's id and the application;
    // -14001 while nobody is signed in. None on HTTP 200.
    fw::ErrorPtr upsertRegistrationId(const std::string& registrationId, const std::string& token,
                                      const std::string& appName);
    fw::ErrorPtr deleteRegistrationId(const std::string& registrationId, const std::string& appName);
    fw::ErrorPtr pushNotificationToTargetTags(const std::vector<std::string>& tags, const std::string& message,
                                              const std::string& appName);
    // The cloud REST client's event report, its error unchanged.
    fw::ErrorPtr sendEventReportWithParameters(const std::string& body) override;

    // ---- help FAQ --------------------------------------------------------------------------
    // Records are dictionaries with the service's keys; a text field that is
    // absent, null or blank is left out, and a "LinkURL" that is not an
    // http(s) link too. Requests go to the https address of the settings.
    // The departments, whatever the status; `error` gets the status (an
    // "Online FAQ" error; a missing or non-integer "intStatus" is -1).
    // None, `error` untouched, for no answer or no list.
    std::optional<HelpRecords> getHelpRootCategory(fw::ErrorPtr* error);
    std::optional<HelpRecords> getHelpChildCategory(int64_t departmentId);
    std::optional<HelpRecords> getHelpFaq(int64_t departmentId, int64_t categoryId);
    // None for a status other than 0 (`error` gets it, also 0).
    std::optional<HelpRecords> getHelpRootCategoryFaq(int64_t departmentId, fw::ErrorPtr* error) override;
    // The FAQ of every department; none when the departments fail, with the
    // status or the transport's (negative) code in `error`.
    std::optional<HelpRecords> getHelpAllFaq(fw::ErrorPtr* error);
    // The entries up to the first element that is not an object.
    static HelpRecords getFaqData(const fw::Value& answer);
    // The parsed answer (any status) of a GET of an https URL; none without one.
    std::optional<fw::Value> getHttpResponseToJson(const std::string& url);
    // One entry ("Title", "LinkURL") per offline page of the service type.
    HelpRecords getOfflineCatagory() override;
    fw::Dictionary getOfflineDictionary(const std::string& prefix);
    static std::optional<std::string> getFAQTitle(const std::optional<std::string>& html);
    static std::string getHelpFaqLanguageCode();

    // ---- sign-out and account state ----------------------------------------------------
    int32_t signOut() override;
    int32_t unlinkDevice(uint64_t deviceId, uint64_t userId);
    void clearUserData();
    int32_t updateUserAccount();
    int32_t getLoggedOutAccount(const std::shared_ptr<VQCCDAccount>& account, std::optional<int32_t>* reason);
    void setDataUpdatedTime(double time, int32_t datasetType);
    double getUpdatedTime(int32_t datasetType);
    bool hasUpdatedDataSince(double time, int32_t datasetType);
    std::optional<std::string> getPlaylistPath();

    // ---- engine and network event handlers -------------------------------------------
    // Routes an engine notification to its handler below (the event loop's thread).
    void handleEngineNotification(const fw::Notification& notification);
    void handleStorageNodeChange(const fw::Notification& notification);
    void handleDeviceConnectionChange(const fw::Notification& notification);
    void handleNotUsedDeviceConnectionChange(const fw::Notification& notification);
    void handleDeviceInfoChange(const fw::Notification& notification);
    void handleNotUsedDeviceInfoChange(const fw::Notification& notification);
    // Restarts the engine's event queue, then (set-up complete) refreshes
    // datasets and devices once from the cache.
    void handleEventQueueDestroyed(const fw::Notification& notification);
    void handleDatasetContentChange(const fw::Notification& notification);
    void handleDatasetChange(const fw::Notification& notification);
    void handlePowerModeChange(const fw::Notification& notification);
    void handleSyncFeatureStatusChange(const fw::Notification& notification);
    void handleEndpointMessage(const fw::Notification& notification);
    void handleNetworkChange(const fw::Notification& notification);
    // Whether the current service type uses the sync feature.
    bool isSyncFeatureInUsed(int64_t feature) const;

    // ---- edits on the PC --------------------------------------------------------------
    // Each runs one command of the album and metadata program on the media
    // server: the program's answer (0 success, else its own code); -1 when a
    // value cannot go on the command line (nothing sent), there is no media
    // server, the call fails or the answer holds no number.
    int32_t deleteMedia(const std::string& mediaType, const std::string& objectId);
    // The object id is not sent.
    int32_t deleteFolder(const std::string& mediaType, const std::string& collection, const std::string& objectId);
    int32_t rotateImage(const std::string& mediaType, const std::string& objectId, int64_t orientation,
                        const std::string& format);
    int32_t removePhoto(const std::string& objectId, const std::string& album);
    int32_t addPhoto(const std::string& objectId, const std::string& newAlbum, const std::string& albumName);
    int32_t addPhoto(const std::string& objectId, const std::string& album);
    int32_t createNewVirtualAlbum(const std::string& album, const std::string& albumName);
    int32_t deleteVirtualAlbum(const std::string& album);
    static std::string httpErrorParser(int32_t status);

    // ---- remote files and wake-up ----------------------------------------------------------
    // The local-service URL of a path on a linked device: that device's
    // remote-file dataset; none when no device has the id or the port is unknown.
    std::optional<fw::URL> getRemoteURLWithDriveId(const std::string& path, uint64_t driveId) const;
    // True at once for an online device, false at once for an offline one;
    // otherwise asks the engine to wake it and waits up to 60 s (platform
    // clock) for signalDeviceOnline of its id. Several wake-ups wait apart.
    bool remoteWakeUpCloudPC(const VQDevice& device) override;
    // The device came online: every wake-up waiting for it returns true.
    void signalDeviceOnline(uint64_t deviceId);
    int32_t readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path, const VQDevice* device,
                            const std::optional<std::string>& condition, const std::optional<std::string>& sortColumn,
                            fw::ErrorPtr* error);
    // Without condition and sort column.
    int32_t readRemoteFiles(std::vector<VQFile>& list, const std::optional<std::string>& path, const VQDevice* device,
                            fw::ErrorPtr* error);
    // "Public_Desktop" then "Desktop" into one list; the second listing's result.
    int32_t readRemoteFilesFromDesktops(std::vector<VQFile>& list, const VQDevice* device,
                                        const std::optional<std::string>& condition,
                                        const std::optional<std::string>& sortColumn, fw::ErrorPtr* error);
    // Handed unchanged to the local service or the engine.
    int32_t getMediaFile(std::optional<VQFile>* file, const std::optional<std::string>& path, const VQDevice* device,
                         fw::ErrorPtr* error);
    int32_t createMediaDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    fw::ErrorPtr getMediaAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId);
    fw::ErrorPtr cancelMediaAsyncUpload(int64_t requestId);
    int32_t readRemoteFilesFullAttributes(fw::Array& list, const std::optional<std::string>& path,
                                          const VQDevice* device, const std::optional<std::string>& condition,
                                          const std::optional<std::string>& sortColumn, fw::ErrorPtr* error);
    int32_t readRemoteLibraries(std::vector<VQFile>& list, const VQDevice* device, fw::ErrorPtr* error);
    int32_t readRemoteDrive(std::vector<VQDrive>& list, const VQDevice* device, fw::ErrorPtr* error);
    fw::ErrorPtr updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName);
    int32_t uploadRemoteFile(const std::string& localPath, const std::optional<std::string>& fileName,
                             int64_t* requestId, const VQDevice* device, const std::string& folder,
                             fw::ErrorPtr* error);
    int32_t downloadRemoteFileToLocalFolder(const std::string& localFolder, const std::optional<std::string>& fileName,
                                            int64_t* requestId, const VQDevice* device, const std::string& path,
                                            fw::ErrorPtr* error);
    int32_t transferRemoteFileFromDevice(const VQDevice* device, const std::string& operation, int64_t* requestId,
                                         const std::string& destPath, const std::string& sourcePath,
                                         fw::ErrorPtr* error);
    int32_t listRemoteFileTransferRequest(fw::Array* requests, fw::ErrorPtr* error);
    int32_t getAsyncUploadProgress(fw::Dictionary* progress, int64_t requestId, fw::ErrorPtr* error);
    int32_t cancelAsyncUpload(int64_t requestId, fw::ErrorPtr* error);
    int32_t getRemoteFile(std::optional<VQFile>* file, const std::optional<std::string>& path, const VQDevice* device,
                          fw::ErrorPtr* error);
    int32_t getRemoteFileMetadata(std::optional<fw::Dictionary>* metadata, const std::optional<std::string>& path,
                                  const VQDevice* device, fw::ErrorPtr* error);
    int32_t getRemoteDirectoryMetadata(std::optional<fw::Dictionary>* metadata, const std::optional<std::string>& path,
                                       const VQDevice* device, fw::ErrorPtr* error);
    int32_t getRemoteDesktop(VQFile* file, const VQDevice* device, fw::ErrorPtr* error);
    int32_t setRemoteFilePermissionInDevice(const VQDevice* device, const std::string& path, bool readOnly,
                                            bool hidden, bool system, bool archive, fw::ErrorPtr* error);
    int32_t createRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t deleteRemoteDirectory(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t copyRemoteDirectory(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                fw::ErrorPtr* error);
    int32_t moveRemoteDirectory(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                                fw::ErrorPtr* error);
    int32_t deleteRemoteFile(const std::string& path, const VQDevice* device, fw::ErrorPtr* error);
    int32_t copyRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                           fw::ErrorPtr* error);
    int32_t moveRemoteFile(const std::string& newPath, const std::string& sourcePath, const VQDevice* device,
                           fw::ErrorPtr* error);
    int32_t startSearchString(const std::optional<std::string>& searchString, std::optional<fw::Value>* searchQueueId,
                              const VQDevice* device, const std::optional<std::string>& folder, bool disableIndex,
                              bool recursive, fw::ErrorPtr* error);
    int32_t getSearchResult(std::vector<VQFile>* results, const std::optional<fw::Value>& searchQueueId, bool* ongoing,
                            const VQDevice* device, int64_t startIndex, int64_t maxPageSize, fw::ErrorPtr* error);
    int32_t getSearchResultFullAttributes(fw::Array* results, const std::optional<fw::Value>& searchQueueId,
                                          int64_t* numberReturned, bool* ongoing, const VQDevice* device,
                                          int64_t startIndex, int64_t maxPageSize, fw::ErrorPtr* error);
    int32_t cancelSearchForSearchQueueId(const std::optional<fw::Value>& searchQueueId, const VQDevice* device,
                                         fw::ErrorPtr* error);
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                      const std::string& applicationKey, const std::string& minimumVersion,
                                      const std::optional<std::string>& parameters, std::optional<fw::Data>* result,
                                      fw::ErrorPtr* error);
    int32_t getLinkedDevices(std::shared_ptr<const DeviceList>* devices, bool cache) override;
    int32_t deleteDataset(uint64_t datasetId, uint64_t userId);

    // ---- device services and cloud files -------------------------------------------------
    // The local-service URL of a file of the cloud-files dataset; none for
    // no path or while the service's port is unknown.
    std::optional<fw::URL> getCloudFileURL(const std::optional<std::string>& cloudPath) const override;
    // An infrastructure request for the signed-in user (0 when none).
    int32_t sendInfraHttpRequest(const std::string& path, int32_t method, const std::optional<std::string>& body,
                                 int32_t* status, std::optional<std::string>* response);
    int32_t sendInfraHttpRequest(const std::string& path, int32_t method, const std::optional<std::string>& body,
                                 int32_t* status, std::optional<std::string>* response, uint64_t userId);
    // Handed unchanged to the local service or the engine.
    std::optional<fw::Dictionary> registerHttpServiceWithIp(const std::optional<std::string>& address, int64_t port,
                                                            fw::ErrorPtr* error);
    fw::ErrorPtr unregisterHttpServiceWithServiceId(const std::string& serviceId);
    fw::ErrorPtr getHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                         const fw::HTTPHeaderFields* headers,
                                                         const std::optional<std::string>& body,
                                                         std::optional<fw::Data>* result);
    fw::ErrorPtr putHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                         const fw::HTTPHeaderFields* headers,
                                                         const std::optional<std::string>& body,
                                                         std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> getHttpServiceAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                                const std::string& command,
                                                                                const fw::HTTPHeaderFields* headers,
                                                                                const std::optional<std::string>& body,
                                                                                std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                                fw::ErrorPtr* error);
    std::shared_ptr<fw::URLConnection> putHttpServiceAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                                const std::string& command,
                                                                                const fw::HTTPHeaderFields* headers,
                                                                                const std::optional<std::string>& body,
                                                                                std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                                fw::ErrorPtr* error);
    fw::ErrorPtr getIOStreamSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                      const fw::HTTPHeaderFields* headers,
                                                      const std::optional<std::string>& body,
                                                      std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> getIOStreamAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                             const std::string& command,
                                                                             const fw::HTTPHeaderFields* headers,
                                                                             const std::optional<std::string>& body,
                                                                             std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                             fw::ErrorPtr* error);
    fw::ErrorPtr getAllChangeListWithResultData(std::optional<fw::Data>* result);
    fw::ErrorPtr getChangeListWithChangeSince(uint32_t changeSince, uint32_t maximum, std::optional<fw::Data>* result);
    std::shared_ptr<fw::URLConnection> streamFileAsyncFromCloudPath(const std::string& cloudPath,
                                                                    std::shared_ptr<fw::URLConnectionDelegate> delegate);
    std::optional<fw::Data> getEndpointListsWithUserId(uint64_t userId, fw::ErrorPtr* error);
    std::optional<fw::Data> getEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                            fw::ErrorPtr* error);
    fw::ErrorPtr setEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                 const std::string& parameters);
    std::optional<fw::Data> getSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                           const std::string& sessionId, fw::ErrorPtr* error);
    fw::ErrorPtr setSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                const std::string& sessionId, const std::string& parameters);
    std::optional<fw::Data> getSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                     const std::string& event, double startTime, double duration,
                                                     uint32_t limit, const std::optional<std::string>& sessionId,
                                                     fw::ErrorPtr* error);
    fw::ErrorPtr setSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                          const std::optional<std::string>& sessionId, double currentClock,
                                          double startClock, const std::string& seriesType,
                                          const std::string& parameters);
    std::optional<fw::Data> getStoreContentsWithUserId(uint64_t userId, const std::string& storeId,
                                                       fw::ErrorPtr* error);
    fw::ErrorPtr setStoreContentsWithUserId(uint64_t userId, const std::string& storeId, double timeToLive,
                                            const std::string& parameters);
    fw::ErrorPtr sendUniDirMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data);
    std::shared_ptr<fw::URLConnection> getMessageNotificationWithDelegate(std::shared_ptr<fw::URLConnectionDelegate> delegate);
    fw::ErrorPtr updateRegisterToken(const std::optional<std::string>& token);
    bool getNetowrkInfoOfCloudPcAndReturnIps(fw::Array* addresses, std::optional<fw::Value>* port);
    bool addWhitelistWithFile(const std::optional<std::string>& filePath, const std::optional<std::string>& objectId);
    std::optional<std::string> getUrlOfWhitelistWithFile(const std::optional<std::string>& filePath);
    int32_t enableCloudFiles() override;
    int32_t photoSharingSetEnabled(bool enabled);
    int32_t photoSharingStoreFile(const std::string& filePath, const std::optional<std::string>& metadata,
                                  const std::optional<std::string>& previewPath, uint64_t* compId,
                                  std::optional<std::string>* name);
    int32_t photoSharingQueryWithSyncFeature(int32_t feature, const std::optional<std::string>& selection,
                                             const std::optional<std::string>& sort,
                                             std::vector<std::shared_ptr<VQPhotoSharingObject>>* result);
    int32_t photoSharingShareFileByCompId(uint64_t compId, const std::string& name, const std::string& recipient,
                                          bool sendMail);
    int32_t photoSharingUnshareFileByCompId(uint64_t compId, const std::string& name, const std::string& recipient);
    int32_t photoSharingDeleteFileByCompId(uint64_t compId, const std::string& name);

    // ---- set-up after sign-in and sync status ----------------------------------------
    // Brings the engine and the model into use after a sign-in (start,
    // local device, identities, datasets, devices, sync state, media server,
    // cloud PC version) and posts VQNotificationCCDSetupComplete once: 0,
    // -14001 (nobody signed in), -105 (no media server), -104 (cloud PC too
    // old) or the failed step's engine code.
    int32_t setupConfigWithCache(bool cache) override;
    // True unless the cloud PC (the media server, or the storage node that
    // serves media) speaks a protocol older than 2.
    bool isCloudPCVersionValidWithCache(bool cache);
    int32_t getSyncStatusForFeature(int32_t feature, bool cache, int32_t* errorCode);
    int32_t getSyncStatusForFeature(int32_t feature, bool cache);
    int32_t getSyncSummary(fw::Dictionary* summary, int32_t feature, bool cache);
    int32_t getDatasetSyncSummary(fw::Dictionary* summary, int32_t datasetType);

    // ---- media reads ----------------------------------------------------------------------
    using MediaList = std::vector<std::shared_ptr<VQMediaObject>>;
    // Each replaces the list's content with the catalogue's records of the
    // media server (refreshing the devices first when none is known and
    // automatic sync is possible).
    int32_t readPhotoAlbumsFromCCD(MediaList* albums);
    int32_t readPhotosFromCCD(MediaList* photos);
    // The photos of one album (the id goes in as one quoted literal).
    int32_t readPhotosFromCCD(MediaList* photos, const std::string& albumId);
    // -201 before the engine runs, -202 before the set-up completed. The
    // condition is the caller's own; the sort field must name a catalogue
    // column (optionally "table.column", then " ASC" or " DESC"), else
    // -14001 and no query.
    int32_t readVideos(MediaList* videos);
    int32_t readVideos(MediaList* videos, const std::optional<std::string>& condition,
                       const std::optional<std::string>& sortField);
    int32_t readVideoAlbums(MediaList* albums);
    int32_t readVideoAlbums(MediaList* albums, const std::optional<std::string>& condition,
                            const std::optional<std::string>& sortField);
    // Appends the songs whose album is known, each with its album's
    // thumbnail; the list is left as it was on failure.
    int32_t readSongs(MediaList* songs);
    // The object id the photo gets once uploaded to the media server.
    std::string getObjectIdForPhoto(const std::string& photoPath, const std::optional<std::string>& collectionId,
                                    const std::string& albumName);
    fw::ErrorPtr uploadPhoto(const std::string& photoPath, const std::optional<std::string>& collectionId,
                             const std::string& albumName, int64_t* requestId);
    fw::ErrorPtr uploadMusic(const std::string& musicPath, int64_t* requestId);

    // ---- backup stream, documents and sync trigger ---------------------------------------
    using PhotoList = std::vector<std::shared_ptr<VQPhoto>>;
    int32_t readVistrelPhotosByIndex(PhotoList& photos);
    // Appends one record per file of the download folder's album folders,
    // sorted by title; always 0.
    int32_t readVistrelPhotos(PhotoList& photos);
    // Deletes the local files of a record of the download folder: -14001,
    // and nothing deleted, unless its album is "Vistrel" and both its paths
    // lie inside that folder.
    int32_t deleteVistrelItem(const VQPhoto* photo);
    int32_t deleteVistrelItemByTitle(const std::string& title, const std::string& componentId);
    std::string getVistrelUploadPath();
    int32_t triggerVistrelUpload();
    int32_t sendFileToVistrel(const std::string& path);
    int32_t clearCrUploadFolder();
    // Posts VQNotificationPelnaRefreshComplete; always 0.
    int32_t refreshVistrel();
    // One sync pass of the engine; always 0.
    int32_t syncPelna();
    // Posts VQNotificationDocsRefresh; always 0.
    int32_t refreshDocs();
    int32_t readConflictDocs(std::vector<std::shared_ptr<VQDocument>>& revisions, const VQDocument& document);
    int32_t moveDocument(const VQDocument& document, const std::string& newName);
    int32_t deleteDocument(const VQDocument& document);
    fw::ErrorPtr updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                    const std::optional<std::string>& firstName,
                                                    const std::optional<std::string>& lastName,
                                                    const std::optional<int64_t>& privilegeBits,
                                                    const std::optional<std::string>& oldPassword,
                                                    const std::optional<std::string>& newPassword);
    // "<url>?fmt=<format>&height=<h>&width=<w>", the format encoded as one
    // query value.
    std::optional<fw::URL> readPhotoURL(const fw::URL& url, const std::string& format, int64_t width, int64_t height);

    // ---- documents of the old kind --------------------------------------------------------
    using DocumentList = std::vector<std::shared_ptr<VQDocument>>;
    std::optional<DocumentList> ListDocs(fw::ErrorPtr* error);
    // Service type 0: installs the devices that hold documents as a new
    // docsDevices. 0; -301 or -300 for a failed request, docsDevices kept.
    int32_t getRootDirForServiceType(int32_t serviceType);
    // The documents of every device of docsDevices; none when there is none.
    std::optional<DocumentList> readDirectory();
    // None for a failed request or an answer with nothing to list.
    std::optional<DocumentList> readDirectoryWithPath(const std::string& path, const VQDevice& device);
    std::optional<DocumentList> parseStringToDocuments(const std::string& answer, const VQDevice& device);
    std::optional<fw::URL> buildDownloadUrlWithPath(const std::string& path, const std::string& entryName);
    std::optional<fw::URL> buildThumbUrlWithPath(const std::string& path, const std::string& entryName);
    // Deletes the documents in order (old kind through the operations
    // service, current kind through the documents client): 0, or the first
    // failure, after which nothing more is deleted (current kind: the HTTP
    // status or the transport error's code; old kind: -301 for the query
    // error, -300 for any other failure). The command layer's file-deleting
    // state is held for exactly the duration of the call.
    int32_t deleteFiles(const DocumentList& documents);
    // The documents client's change list since `version`, unchanged.
    std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                     std::optional<std::string>* currentVersion);

    // ---- public content URLs ----------------------------------------------------------------
    // Whether the cloud PC answers on this network: probed at the first call
    // after creation or after invalidation, then the stored answer.
    bool isCloudPcInTheSameDomain();
    void setIsCloudPcInTheSameDomain(bool same) { isCloudPcInTheSameDomain_.store(same); }
    // The network or a device's connection changed: the next call probes again.
    void invalidateCloudPcDomainCache() { isCloudPcDoaminCacheValidated_.store(false); }
    // "address:port" of the cloud PC's last successful probe.
    std::optional<std::string> cachedCloudPcIpAndPort() const { return cachedCloudPcIpAndPort_.get(); }
    // One HEAD (0.3 s limit) to a dotted-quad IPv4 address reachable over
    // Wi-Fi; any HTTP answer counts.
    bool isInTheSameDomainForIp(const std::string& address, int64_t port);
    // A URL another device on this network can fetch: through the cloud PC
    // when it is near (content URL and id given), else through this phone.
    // None when no URL can be formed (no whitelist URL, no Wi-Fi address).
    std::optional<std::string> getPublicUrlWithContentUrl(const std::string& contentUrl,
                                                          const std::optional<std::string>& localPath,
                                                          const std::optional<std::string>& contentId);
    // The last IPv4 address of the Wi-Fi interface; none without one.
    static std::optional<std::string> getDeviceIpAddress();

    // ---- software update ------------------------------------------------------------------
    // The engine's version; none when the engine reports an error.
    std::optional<std::string> getCcdSdkVersion();
    // The update check of an application or of the client layer itself
    // (`isCheckingSdk`): on 0 writes `answer` (0 none, 1 available,
    // 2 required) from the engine's mask. A certificate failure (-9610,
    // -9611) also brings up the clock alert on the main queue; on any
    // failure `answer` is left alone.
    int32_t checkSoftwareUpdateForGUID(const std::string& guid, const std::string& version, int32_t* answer,
                                       std::optional<std::string>* latest, bool updateCache,
                                       const std::string& sdkVersion, const std::string& partnerId,
                                       const std::string& password, bool isCheckingSdk);
    // The same check; here the "available" bits (1, 4) win over the
    // "required" ones (2, 8).
    int32_t checkSoftwareUpdateForGUID(const std::string& guid, const std::string& version, int32_t* answer,
                                       std::optional<std::string>* latest, bool updateCache,
                                       const std::string& sdkVersion, const std::string& partnerId,
                                       const std::string& password);
    int32_t checkSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion, bool clearCache,
                                       const std::string& partnerId, const std::string& password,
                                       const std::string& sdkVersion, fw::Dictionary* result);
    int32_t getSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                     const std::string& partnerId, const std::string& password,
                                     const std::string& sdkVersion, std::optional<fw::URL>* url);
    int32_t setSoftwareUpdateCcdVersionForGUID(const std::string& guid, const std::string& version);
    int32_t beginSoftwareUpdateDownloadForGUID(const std::string& guid, const std::string& version,
                                               const std::string& sdkVersion, const std::string& partnerId,
                                               const std::string& password, uint64_t* handle);
    int32_t getSoftwareUpdateDownloadProgressByHandle(uint64_t handle, fw::Dictionary* result);
    int32_t endSoftwareUpdateDownloadByHandle(uint64_t handle, const std::string& fileLocation);
    int32_t cancelSoftwareUpdateDownloadByHandle(uint64_t handle);

    // ---- members --------------------------------------------------------------------------
    std::shared_ptr<YUBCCDICommander> ccdiCommander() const { return ccdiCommander_; }
    std::shared_ptr<YUBOPSCommander> opsCommander() const { return opsCommander_; }
    std::shared_ptr<YUBDocsCommander> docsCommander() const { return docsCommander_; }
    std::shared_ptr<YUBVQLCommander> vqlCommander() const { return vqlCommander_; }
    const fw::dispatch::Queue& dispatchQueue() const { return dispatchQueue_; }
    std::shared_ptr<VQReachability> internetReach() const { return internetReach_.get(); }

    std::shared_ptr<const DatasetList> datasets() const { return datasets_.get(); }
    std::shared_ptr<const DeviceList> devices() const override { return devices_.get(); }
    std::shared_ptr<const DeviceList> docsDevices() const { return docsDevices_.get(); }
    // The snapshot as last installed (no lock taken).
    std::shared_ptr<const DeviceList> remoteDevicesList() const { return remoteDevicesList_.get(); }
    // Each writer installs a complete value (none: the empty list or record).
    void setDatasets(std::shared_ptr<const DatasetList> datasets);
    void setDevices(std::shared_ptr<const DeviceList> devices);
    void setDocsDevices(std::shared_ptr<const DeviceList> devices);
    // Under the list's lock.
    void setRemoteDevicesList(std::shared_ptr<const DeviceList> devices);
    void setLocalDevice(std::shared_ptr<const VQDevice> device);
    void setMediaServer(std::shared_ptr<const VQDevice> device) { mediaServer_.set(std::move(device)); }
    void setQuilletServer(std::shared_ptr<const VQDevice> device) { quilletServer_.set(std::move(device)); }

    uint64_t pelnaDatasetId() const { return pelnaDatasetId_.load(); }
    uint64_t docsDatasetId() const override { return docsDatasetId_.load(); }
    bool isOldDocsApi() const { return isOldDocsApi_.load(); }

    std::optional<std::string> partnerPassword() const override { return partnerPassword_.get(); }
    std::optional<std::string> brandId() const { return brandId_.get(); }
    void setBrandId(std::optional<std::string> brandId) { brandId_.set(std::move(brandId)); }
    void setSingleSignOn(bool on) { singleSignOn_.store(on); }

    // ---- EngineManagerView ---------------------------------------------------------------
    std::string titleId() const override;
    std::string partnerId() const override;
    std::shared_ptr<VQCCDAccount> userAccount() const override { return userAccount_.get(); }
    std::shared_ptr<const VQDevice> mediaServer() const override { return mediaServer_.get(); }
    void withRemoteDevices(const std::function<void(const DeviceList&)>& fn) const override;
    bool isManualLogin() const override { return manualLogin_.isSet(); }
    void setIsManualLogin(bool manual, std::optional<uint64_t> forUser) override;
    bool takeManualLogin(uint64_t userId) override { return manualLogin_.take(userId); }
    bool isManualLogout() const override { return isManualLogout_.load(); }
    void setIsManualLogout(bool manual) override { isManualLogout_.store(manual); }
    void setIsOldDocsApi(bool oldDocsApi) override { isOldDocsApi_.store(oldDocsApi); }
    // Stored under "VQUserDefaultKeyMusicPlaylist".
    void setPlaylistPath(const std::string& path) override;
    // The cached credential; fetched from the engine when none is cached.
    std::optional<std::string> yubCredential() const override;
    bool singleSignOn() const override { return singleSignOn_.load(); }
    std::shared_ptr<const VQDevice> localDevice() const override { return localDevice_.get(); }
    uint64_t quilletDatasetId() const override { return quilletDatasetId_.load(); }
    std::shared_ptr<const VQDevice> quilletServer() const override { return quilletServer_.get(); }
    uint64_t iotFilesDatasetId() const override { return iotFilesDatasetId_.load(); }
    std::shared_ptr<YUBCCDLHCommander> ccdlhCommander() const override { return ccdlhCommander_; }
    // The local-service URL of a path in a remote-file dataset; none while the
    // service's port is unknown. The synced-folder dataset is reached through
    // its server's remote-file dataset, its paths under "[quillet:<id>]".
    std::optional<fw::URL> getRemoteURL(const std::string& path, uint64_t datasetId) const override;

    // A field-by-field copy of a device record (archived and live fields).
    static std::shared_ptr<VQDevice> copyDevice(const VQDevice& device);

private:
    explicit VQCCDManager(const Wiring& wiring);
    // The creation steps that need the instance's own pointer.
    void init();
    // Stops the event loop (waiting for its task to end) and unhooks the
    // instance from the process-wide centre, views and hooks.
    void retire();
    void restoreAccount();
    // Starts the engine's event queue and its loop task, counted in
    // eventLoopsRunning (the retirement waits for every counted task).
    int32_t startEventLoop();
    // The login request and device link of both sign-ins.
    int32_t signinWithBody(const fw::JSON::Object& body, std::optional<std::string>* errorMessage);
    // The sign-out of that user (unlink, logout, notification).
    int32_t signOutUser(uint64_t userId);
    // True (and logged) when the user data was cleared since `generation`
    // was read: the refresh then drops what it learned.
    bool clearedSince(uint64_t generation, const char* refresh) const;
    // Changes a copy of this device's record and installs it, as one
    // publication (under localDeviceLock_).
    void changeLocalDevice(const std::function<void(const std::shared_ptr<VQDevice>&)>& change);
    // The id of the last dataset of `datasets` kept on that device.
    std::optional<uint64_t> lastDatasetOnCluster(uint64_t deviceId) const;
    // The synced-folder placeholder for that server (none: no server).
    std::shared_ptr<VQDevice> quilletPlaceholder(const VQDevice* server) const;
    // The infrastructure address (the production one in place of the
    // engine's address without domain) followed by `path`.
    std::optional<std::string> infraAddressWithPath(const char* path);
    int32_t runMediaServerCommand(const std::string& key, std::string_view pattern,
                                  const std::vector<PcCommandLine::Value>& values);
    // A push-service request with its headers and body; none (error set)
    // when the domain has no service or its address is not https.
    std::optional<fw::URLRequest> pushRequest(const char* method, const std::string& path, const std::string& appName,
                                              const std::optional<std::string>& body, fw::ErrorPtr* error);
    // Sends it; none when the status is `success`, else the error.
    fw::ErrorPtr sendPushRequest(const char* method, const std::string& path, const std::string& appName,
                                 const std::optional<fw::JSON::Object>& body, int64_t success,
                                 std::optional<fw::Data>* reply);
    static std::string registrationPath(const std::string& registrationId);
    // The help service's answer to `query`; none with `failure` set (the
    // transport's negative code, -1 for an answer that is not JSON).
    std::optional<fw::Value> fetchHelpAnswer(const std::string& query, int64_t* failure);
    std::optional<fw::Value> fetchHelpUrl(const std::string& url, int64_t* failure);
    std::optional<HelpRecords> helpDepartments(fw::ErrorPtr* error, int64_t* failure);
    std::optional<HelpRecords> departmentFaq(int64_t departmentId, fw::ErrorPtr* error, int64_t* failure);
    std::vector<const char*> offlinePagePrefixes() const;
    // The device refresh and wake-up signal of a connection event; the
    // received entries plus "device".
    fw::Dictionary refreshForConnectionChange(const fw::Notification& notification);
    // Device events seen so far, dropped ones included (each device handler
    // counts before it asks whether the set-up has completed).
    uint64_t deviceEventsSeen() const { return deviceEventsSeen_.load(); }
    // Run by the set-up once it has completed: when device events came
    // since `seen` (taken before its device refresh), they may have been
    // dropped after that refresh had read the engine, so the devices are
    // read again from the engine's cache, which holds their last states.
    void catchUpDeviceEventsSince(uint64_t seen);
    // The media server's device id for a catalogue read, after one device
    // refresh when none is known and automatic sync is possible (0: none).
    uint64_t mediaServerForRead();
    // One catalogue query of the media server; a failure is logged as
    // `failure` followed by the code.
    int32_t readCatalogue(MediaList* list, int32_t type, std::optional<std::string> search, const char* failure);
    // The cloud PC among the devices: the first storage node of protocol 2
    // or more that serves media, else the last storage node of protocol 1.
    static std::shared_ptr<VQDevice> cloudPcOf(const DeviceList& devices);
    // The video and video-album reads: started, set up, a catalogue sort field.
    int32_t readVideoObjects(MediaList* list, int32_t type, const std::optional<std::string>& condition,
                             const std::optional<std::string>& sortField);
    // The operations service's listing of one folder of the documents dataset.
    std::string readDirectoryRequest(const std::string& path);
    // "userId", "datasetId" and "path" of the operations service's
    // documents requests.
    std::map<std::string, std::string> documentsRequestParameters(const std::string& path);
    // A download or preview URL (logged with the ticket and handle masked);
    // none while the service's address is unknown.
    std::optional<fw::URL> buildDocumentUrl(const char* operation, bool withUserName, const std::string& path,
                                            const std::string& entryName);
    // The two update checks, apart from how the mask becomes the answer.
    int32_t checkUpdate(const std::string& guid, const std::string& version, int32_t* answer,
                        std::optional<std::string>* latest, bool updateCache, const std::string& sdkVersion,
                        const std::string& partnerId, const std::string& password, int32_t (*answerOf)(uint64_t, bool),
                        bool isCheckingSdk);

    std::recursive_mutex instanceLock_;
    mutable std::recursive_mutex remoteDevicesLock_;

    std::shared_ptr<YUBOPSCommander> opsCommander_;
    std::shared_ptr<YUBCCDICommander> ccdiCommander_;
    std::shared_ptr<YUBCCDLHCommander> ccdlhCommander_;
    std::shared_ptr<YUBVQLCommander> vqlCommander_;
    std::shared_ptr<YUBDocsCommander> docsCommander_;
    fw::dispatch::Queue dispatchQueue_;

    fw::Atomic<std::shared_ptr<const DatasetList>> datasets_;
    fw::Atomic<std::shared_ptr<const DeviceList>> devices_;
    fw::Atomic<std::shared_ptr<const DeviceList>> docsDevices_;
    fw::Atomic<std::shared_ptr<const DeviceList>> remoteDevicesList_;
    fw::Atomic<std::shared_ptr<const VQDevice>> localDevice_;
    // Taken by every change of localDevice_ from copy to install, so that no
    // writer's change is lost to another's (a leaf: nothing is locked under it).
    std::mutex localDeviceLock_;
    fw::Atomic<std::shared_ptr<const VQDevice>> mediaServer_;
    fw::Atomic<std::shared_ptr<const VQDevice>> quilletServer_;
    // What storeDevices last put under one key: the stored forms of the
    // records and the archive made of them. A refresh that finds the same
    // forms, and the defaults still holding that archive, archives nothing.
    struct StoredDevices {
        std::vector<VQDevice::StoredForm> forms;
        fw::Value archive;
    };
    std::map<std::string, StoredDevices> storedDevices_; // guarded by instanceLock_

    std::atomic<bool> isCCDStarted_{false};
    std::atomic<bool> isCCDSetupComplete_{false};
    std::atomic<uint64_t> deviceEventsSeen_{0};
    std::atomic<bool> isCCDLogEnabled_{true};
    std::atomic<bool> isManualLogout_{false};
    ManualLoginFlag manualLogin_;
    std::atomic<bool> isOldDocsApi_{false};
    std::atomic<bool> isSupportSourceDevice_{false};
    std::atomic<bool> isSupportQuillet_{false};
    std::atomic<bool> isSupportInternetClipboard_{false};
    std::atomic<bool> singleSignOn_{false};
    // Set when the instance is retired: queued work then does nothing.
    std::atomic<bool> retired_{false};
    std::atomic<int32_t> serviceType_{0};
    std::atomic<uint64_t> pelnaDatasetId_{0};
    std::atomic<uint64_t> quilletDatasetId_{0};
    std::atomic<uint64_t> iotFilesDatasetId_{0};
    std::atomic<uint64_t> docsDatasetId_{0};
    // Raised by each clearing of the user data: a refresh that began in an
    // earlier generation installs and stores nothing.
    std::atomic<uint64_t> sessionGeneration_{0};

    fw::Atomic<std::shared_ptr<VQCCDAccount>> userAccount_;
    fw::Atomic<std::shared_ptr<VQReachability>> internetReach_;
    fw::Atomic<std::optional<std::string>> titleId_;
    fw::Atomic<std::optional<std::string>> partnerId_;
    // Kept in memory only: never logged, stored or archived.
    fw::Atomic<std::optional<std::string>> partnerPassword_;
    fw::Atomic<std::optional<std::string>> brandId_;
    // The cached credential and the count of its replacements, together
    // under their lock: a fetch caches its answer only when nothing replaced
    // or cleared the cache while it ran (that answer may be the last
    // session's).
    mutable std::mutex credentialMutex_;
    mutable std::optional<std::string> yubCredential_;
    mutable uint64_t credentialChanges_ = 0;

    std::atomic<bool> isCloudPcDoaminCacheValidated_{false};
    std::atomic<bool> isCloudPcInTheSameDomain_{false};
    fw::Atomic<std::optional<std::string>> cachedCloudPcIpAndPort_;

    // The wake-ups in progress, each with the device it waits for and
    // whether that device came online; guarded by wakeCondition_'s lock.
    struct WakeWaiter {
        uint64_t deviceId;
        bool awake;
    };
    fw::Condition wakeCondition_;
    std::vector<WakeWaiter*> wakeWaiters_;

    // Event-loop tasks started and ended (the retirement waits for them).
    std::mutex loopsMutex_;
    std::condition_variable loopsChanged_;
    uint64_t loopsStarted_ = 0;
    uint64_t loopsEnded_ = 0;
};
