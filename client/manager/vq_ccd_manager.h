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
//   1. instanceLock_      - sign-in, account refresh, sign-out, the dataset
//                           and device refreshes, the foreground mode;
//   2. remoteDevicesLock_ - rebuilding, archiving, restoring, searching or
//                           emptying the remote-device list.
// The command layer's event-thread check takes only the list lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_manager_view.h"
#include "fw_queue.h"
#include "fw_ui_alert.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "fw_value.h"
#include "vq_records.h"
#include "yub_data_classes.h"

class EnginePort;
class VQReachability;
class YUBCCDICommander;
class YUBCCDLHCommander;
class YUBDocsCommander;
class YUBOPSCommander;
class YUBVQLCommander;

// Posted (no sender, no user info) on the starting thread once the engine
// and its event queue run, before isCCDStarted turns true.
inline constexpr const char* VQNotificationCCDStarted = "VQNotificationCCDStarted";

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
    // The tag of the certificate alert.
    static constexpr int64_t kSslErrorAlertTag = 9610;

    // What the instance talks through. An empty web-service member takes
    // its "not built yet" stand-in; the engine must be given.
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
    int32_t serviceType() const { return serviceType_.load(); }
    void setServiceType(int32_t serviceType);
    bool isCCDLogEnabled() const { return isCCDLogEnabled_.load(); }
    void setIsCCDLogEnabled(bool enabled);
    bool isCCDStarted() const { return isCCDStarted_.load(); }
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
    std::optional<std::string> getLocalHostPort();
    // "http://127.0.0.1:<port>"; none while the port is unknown.
    std::optional<fw::URL> getLocalHostUrl();
    // The standing headers and the per-launch credential header.
    fw::HTTPHeaderFields getLocalHttpHeaders() const;

    // ---- identities and service addresses -------------------------------------------
    // Copies the engine's local and infrastructure identities into the two
    // clients; the local query's code.
    int32_t updateHttpInfo();
    void setYubCredential(std::optional<std::string> credential);
    int32_t getInfraHttpInfo(fw::Dictionary& info, uint64_t userId);
    std::optional<std::string> getInfraDomain();
    std::optional<std::string> getForgotPasswordUrlString();
    std::optional<std::string> getLogUploadUrlString();
    std::optional<std::string> getVideoUrlString();

    // ---- datasets ----------------------------------------------------------------------
    void updateDatasetsWithCache(bool cache);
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

    // ---- parts built later ------------------------------------------------------------------
    void updateDevicesWithCache(bool cache);

    // ---- members --------------------------------------------------------------------------
    std::shared_ptr<YUBCCDICommander> ccdiCommander() const { return ccdiCommander_; }
    std::shared_ptr<YUBOPSCommander> opsCommander() const { return opsCommander_; }
    std::shared_ptr<YUBDocsCommander> docsCommander() const { return docsCommander_; }
    std::shared_ptr<YUBVQLCommander> vqlCommander() const { return vqlCommander_; }
    const fw::dispatch::Queue& dispatchQueue() const { return dispatchQueue_; }
    std::shared_ptr<VQReachability> internetReach() const { return internetReach_.get(); }

    std::shared_ptr<const DatasetList> datasets() const { return datasets_.get(); }
    std::shared_ptr<const DeviceList> devices() const { return devices_.get(); }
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
    uint64_t docsDatasetId() const { return docsDatasetId_.load(); }
    bool isOldDocsApi() const { return isOldDocsApi_.load(); }

    std::optional<std::string> partnerPassword() const { return partnerPassword_.get(); }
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
    // "/cloud/v2/files/<cloud-files dataset id>/<path as one encoded segment>"
    // on the local service.
    std::optional<fw::URL> getCloudFileURL(const std::optional<std::string>& cloudPath) const override;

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
    // The infrastructure address (the production one in place of the
    // engine's address without domain) followed by `path`.
    std::optional<std::string> infraAddressWithPath(const char* path);
    void logNotBuiltYet(const char* what) const;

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
    fw::Atomic<std::shared_ptr<const VQDevice>> mediaServer_;
    fw::Atomic<std::shared_ptr<const VQDevice>> quilletServer_;

    std::atomic<bool> isCCDStarted_{false};
    std::atomic<bool> isCCDSetupComplete_{false};
    std::atomic<bool> isCCDLogEnabled_{true};
    std::atomic<bool> isManualLogout_{false};
    ManualLoginFlag manualLogin_;
    std::atomic<bool> isOldDocsApi_{false};
    std::atomic<bool> isSupportSourceDevice_{false};
    std::atomic<bool> isSupportQuillet_{false};
    std::atomic<bool> isSupportInternetClipboard_{false};
    std::atomic<bool> singleSignOn_{false};
    std::atomic<int32_t> serviceType_{0};
    std::atomic<uint64_t> pelnaDatasetId_{0};
    std::atomic<uint64_t> quilletDatasetId_{0};
    std::atomic<uint64_t> iotFilesDatasetId_{0};
    std::atomic<uint64_t> docsDatasetId_{0};

    fw::Atomic<std::shared_ptr<VQCCDAccount>> userAccount_;
    fw::Atomic<std::shared_ptr<VQReachability>> internetReach_;
    fw::Atomic<std::optional<std::string>> titleId_;
    fw::Atomic<std::optional<std::string>> partnerId_;
    // Kept in memory only: never logged, stored or archived.
    fw::Atomic<std::optional<std::string>> partnerPassword_;
    fw::Atomic<std::optional<std::string>> brandId_;
    mutable fw::Atomic<std::optional<std::string>> yubCredential_;

    // Event-loop tasks started and ended (the retirement waits for them).
    std::mutex loopsMutex_;
    std::condition_variable loopsChanged_;
    uint64_t loopsStarted_ = 0;
    uint64_t loopsEnded_ = 0;
};
