// The manager's instance, its creation, the engine's start and stop, the
// local service's address and the members the command layers read.
#include "vq_ccd_manager.h"

#include <chrono>

#include "client_log.h"
#include "client_views.h"
#include "fw_notification.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "manager_keys.h"
#include "vq_file_path_manager.h"
#include "vq_reachability.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"
#include "yub_ccdlh_commander.h"
#include "vq_utility.h"
#include "yub_utility.h"
#include "yub_docs_commander.h"
#include "yub_ops_commander.h"
#include "yub_vql_commander.h"

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<VQCCDManager>& instanceSlot()
{
    static std::shared_ptr<VQCCDManager> instance;
    return instance;
}

VQCCDManager::Wiring& nextWiring()
{
    static VQCCDManager::Wiring wiring;
    return wiring;
}

// The engine notifications the manager handles, in registration order.
constexpr const char* kEngineNotifications[] = {
    VQNotificationStorageNodeChange,       VQNotificationDeviceConnectionChange,
    VQNotificationNotUsedDeviceConnectionChange, VQNotificationDeviceInfoChange,
    VQNotificationNotUsedDeviceInfoChange, VQNotificationEventQueueDestroyed,
    VQNotificationDatasetContentChange,    VQNotificationDatasetChange,
    VQNotificationPowerModeChange,         VQNotificationSyncFeatureStatusChange,
    VQNotificationEndpointMessage,
};

// How long a retirement waits for the event loop's task to end (real time:
// a safety limit of the test helper, not a product deadline).
constexpr auto kLoopEndLimit = std::chrono::seconds(30);

} // namespace

std::shared_ptr<VQCCDManager> VQCCDManager::sharedCCDManager()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    std::shared_ptr<VQCCDManager>& slot = instanceSlot();
    if (!slot) {
        if (!nextWiring().engine) {
            // A program that never wired its engine cannot go on.
            ::client_log::write(kLogClass, __func__, __LINE__, "Error! No engine is wired.");
            std::abort();
        }
        std::shared_ptr<VQCCDManager> manager(new VQCCDManager(nextWiring()));
        manager->init();
        slot = std::move(manager);
    }
    return slot;
}

void VQCCDManager::installWiring(Wiring wiring)
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    nextWiring() = std::move(wiring);
}

void VQCCDManager::resetForTesting(Wiring wiring)
{
    std::shared_ptr<VQCCDManager> old;
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        old = std::move(instanceSlot());
        instanceSlot().reset();
        nextWiring() = std::move(wiring);
    }
    if (old) {
        old->retire();
    }
}

VQCCDManager::VQCCDManager(const Wiring& wiring)
{
    registerRecordClasses();
    // Creation steps 1 and 2: the model's empty values, then the commanders.
    datasets_.set(std::make_shared<const DatasetList>());
    opsCommander_ = wiring.ops ? wiring.ops : std::make_shared<YUBOPSCommander>();
    ccdiCommander_ = std::make_shared<YUBCCDICommander>(wiring.engine, *this);
    ccdiCommander_->setIsFileDeleting(false);
    ccdlhCommander_ = std::make_shared<YUBCCDLHCommander>(*this, VQFilePathManager::getDocumentDirectory());
    vqlCommander_ = wiring.vql ? wiring.vql : std::make_shared<YUBVQLCommander>(*this);
    docsCommander_ = wiring.docs ? wiring.docs : std::make_shared<YUBDocsCommander>();
    // Step 3.
    docsDevices_.set(std::make_shared<const DeviceList>());
    dispatchQueue_ = fw::dispatch::createSerial("VQCCDManagerQueue");
    // Step 4.
    userAccount_.set(std::make_shared<VQCCDAccount>());
    localDevice_.set(std::make_shared<const VQDevice>());
    remoteDevicesList_.set(std::make_shared<const DeviceList>());
    devices_.set(std::make_shared<const DeviceList>());
}

VQCCDManager::~VQCCDManager() = default;

void VQCCDManager::init()
{
    const std::weak_ptr<VQCCDManager> weak = weak_from_this();
    ClientViews::installEngineManager(shared_from_this());
    YUBUtility::setBrandIdSource([weak]() -> std::optional<std::string> {
        const auto self = weak.lock();
        return self ? self->brandId() : std::nullopt;
    });
    ccdiCommander_->setLoopTaskObserver([weak](uint64_t) {
        if (const auto self = weak.lock()) {
            std::lock_guard<std::mutex> guard(self->loopsMutex_);
            ++self->loopsEnded_;
            self->loopsChanged_.notify_all();
        }
    });

    // Step 5, then step 6.
    restoreAccount();
    restoreDatasets();
    restoreDevices();

    // Step 7: the reachability notifier, scheduled on the main run loop.
    fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        fw::NotificationCenter::defaultCenter()->addObserver(
            self.get(), kVQNetworkReachabilityChangedNotification, self->internetReach(),
            [weak](const fw::Notification& notification) {
                if (const auto manager = weak.lock()) {
                    manager->handleNetworkChange(notification);
                }
            });
        const auto reach = VQReachability::sharedReachabilityWithZeroAddress();
        self->internetReach_.set(reach);
        if (reach) {
            reach->startNotifier();
        }
    });

    // Step 8: the engine notifications, each handled on the loop's thread.
    for (const char* name : kEngineNotifications) {
        fw::NotificationCenter::defaultCenter()->addObserver(this, name, nullptr,
                                                             [weak](const fw::Notification& notification) {
                                                                 if (const auto self = weak.lock()) {
                                                                     self->handleEngineNotification(notification);
                                                                 }
                                                             });
    }

    // At shutdown: the engine stops before the defaults are written.
    const auto application = fw::ui::Application::sharedApplication();
    application->addShutdownHook("VQCCDManager.stopCCD", [weak] {
        if (const auto self = weak.lock(); self && self->isCCDStarted()) {
            self->stopCCD();
        }
    });
    application->addShutdownHook("VQCCDManager.synchronize",
                                 [] { fw::UserDefaults::standardUserDefaults()->synchronize(); });
}

void VQCCDManager::retire()
{
    YUBLOG("retire");
    // The loop's task reads this instance through the command layer: it must
    // have ended before the instance may go.
    uint64_t started = 0;
    {
        std::lock_guard<std::mutex> guard(loopsMutex_);
        started = loopsStarted_;
    }
    if (started > 0) {
        ccdiCommander_->stopEventQueue();
        std::unique_lock<std::mutex> lock(loopsMutex_);
        if (!loopsChanged_.wait_for(lock, kLoopEndLimit, [this] { return loopsEnded_ >= loopsStarted_; })) {
            YUBLOG("Error! The event loop did not end.");
        }
    }
    // Nothing more reaches this instance through the process-wide objects.
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    if (const auto reach = internetReach_.exchange(nullptr)) {
        reach->stopNotifier();
    }
    if (ClientViews::engineManager().get() == this) {
        ClientViews::installEngineManager(nullptr);
    }
    YUBUtility::setBrandIdSource(nullptr);
    // The serial queue keeps what it holds alive; later blocks find the
    // instance retired and do nothing.
    retired_.store(true);
}

void VQCCDManager::restoreAccount()
{
    const auto info = fw::UserDefaults::standardUserDefaults()->dictionaryForKey(manager_keys::kAccountInfo);
    if (!info) {
        return;
    }
    const auto userId = info->find("userId");
    // Only an exact unsigned 64-bit number is a user id; text or a negative
    // number leaves the account empty.
    const std::optional<uint64_t> id = userId != info->end() ? userId->second.asUInt64() : std::nullopt;
    if (!id) {
        YUBLOG("Error! The stored account has no usable user id.");
        return;
    }
    const auto account = userAccount();
    account->setUserId(*id);
    const auto userName = info->find("userName");
    account->setUserName(userName != info->end() ? userName->second.asString() : std::nullopt);
    ccdiCommander_->updateAccount(account);
}

// ---- launch, start and stop -------------------------------------------------------------

int32_t VQCCDManager::startService(int32_t serviceType, const std::string& titleId, const std::string& partnerId,
                                   const std::string& partnerPassword, bool singleSignOn)
{
    setServiceType(serviceType);
    titleId_.set(titleId);
    partnerId_.set(partnerId);
    partnerPassword_.set(partnerPassword);
    singleSignOn_.store(singleSignOn);
    return startCCD();
}

void VQCCDManager::setServiceType(int32_t serviceType)
{
    YUBLOG("serviceType: %i -> %i", serviceType_.load(), serviceType);
    serviceType_.store(serviceType);
}

int32_t VQCCDManager::startCCD()
{
    const int32_t type = serviceType();
    const bool sourceDevice = type == 4 || type == 5 || type == 7;
    const bool clipboard = type == 6;
    isSupportInternetClipboard_.store(clipboard);
    isSupportSourceDevice_.store(sourceDevice);
    isSupportQuillet_.store(true);

    if (isCCDStarted()) {
        YUBLOG("CCD has been started");
        return 0;
    }
    const int32_t code = ccdiCommander_->startWithServiceType(type, titleId(), partnerId());
    if (code != 0) {
        return code;
    }
    startEventLoop();
    fw::NotificationCenter::defaultCenter()->postNotificationName(VQNotificationCCDStarted);
    isCCDStarted_.store(true);
    return 0;
}

int32_t VQCCDManager::startEventLoop()
{
    // Counted before the task can end, so the count never runs below zero.
    std::lock_guard<std::mutex> guard(loopsMutex_);
    const int32_t code = ccdiCommander_->startEventQueue();
    if (code == 0) {
        ++loopsStarted_;
    }
    return code;
}

uint64_t VQCCDManager::eventLoopsRunning()
{
    std::lock_guard<std::mutex> guard(loopsMutex_);
    return loopsStarted_ - loopsEnded_;
}

void VQCCDManager::stopCCD()
{
    ccdiCommander_->stop();
    ccdlhCommander_->setIotPort(std::nullopt);
    isCCDStarted_.store(false);
}

int32_t VQCCDManager::stopModule()
{
    const int32_t code = ccdiCommander_->stopModule();
    if (code == 0) {
        isCCDStarted_.store(false);
    }
    return code;
}

void VQCCDManager::setIsCCDLogEnabled(bool enabled)
{
    isCCDLogEnabled_.store(enabled);
    if (enabled) {
        ccdiCommander_->enableCCDLog();
    } else {
        ccdiCommander_->disableCCDLog();
    }
}

// ---- the local service --------------------------------------------------------------------

std::optional<std::string> VQCCDManager::getLocalHostPort()
{
    return ccdlhCommander_->iotPort();
}

std::optional<fw::URL> VQCCDManager::getLocalHostUrl()
{
    const auto port = getLocalHostPort();
    if (!port) {
        return std::nullopt;
    }
    // The service binds this address only (a name could resolve elsewhere).
    return fw::URL::fromString("http://127.0.0.1:" + *port);
}

std::optional<fw::URL> VQCCDManager::getRemoteURL(const std::string& path, uint64_t datasetId) const
{
    const auto port = ccdlhCommander_->iotPort();
    if (!port) {
        return std::nullopt;
    }
    uint64_t target = datasetId;
    std::string remotePath = path;
    const uint64_t quillet = quilletDatasetId();
    if (quillet != 0 && datasetId == quillet) {
        const auto server = quilletServer();
        target = server ? server->rfDatasetId().value_or(0) : 0;
        remotePath = "[quillet:" + std::to_string(quillet) + "]";
        if (!path.empty()) {
            remotePath += "/" + path;
        }
    }
    return fw::URL::fromString("http://127.0.0.1:" + *port + "/rf/file/" + std::to_string(target) + "/" +
                               VQUtility::urlEncodedSegment(remotePath));
}

fw::HTTPHeaderFields VQCCDManager::getLocalHttpHeaders() const
{
    fw::HTTPHeaderFields headers;
    if (const auto standing = ccdlhCommander_->httpHeaders()) {
        headers = *standing;
    }
    if (const auto credential = ccdlhCommander_->iotCredential()) {
        headers[kLocalCredentialHeader] = *credential;
    }
    return headers;
}

// ---- the view -------------------------------------------------------------------------------

std::string VQCCDManager::titleId() const
{
    return titleId_.get().value_or("");
}

std::string VQCCDManager::partnerId() const
{
    return partnerId_.get().value_or("");
}

void VQCCDManager::withRemoteDevices(const std::function<void(const DeviceList&)>& fn) const
{
    std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
    const auto list = remoteDevicesList_.get();
    fn(list ? *list : DeviceList{});
}

namespace {

template <class List>
std::shared_ptr<const List> orEmptyList(std::shared_ptr<const List> list)
{
    return list ? std::move(list) : std::make_shared<const List>();
}

} // namespace

void VQCCDManager::setDatasets(std::shared_ptr<const DatasetList> datasets)
{
    datasets_.set(orEmptyList(std::move(datasets)));
}

void VQCCDManager::setDevices(std::shared_ptr<const DeviceList> devices)
{
    devices_.set(orEmptyList(std::move(devices)));
}

void VQCCDManager::setDocsDevices(std::shared_ptr<const DeviceList> devices)
{
    docsDevices_.set(orEmptyList(std::move(devices)));
}

void VQCCDManager::setRemoteDevicesList(std::shared_ptr<const DeviceList> devices)
{
    std::lock_guard<std::recursive_mutex> guard(remoteDevicesLock_);
    remoteDevicesList_.set(orEmptyList(std::move(devices)));
}

void VQCCDManager::setLocalDevice(std::shared_ptr<const VQDevice> device)
{
    std::lock_guard<std::mutex> guard(localDeviceLock_);
    localDevice_.set(device ? std::move(device) : std::make_shared<const VQDevice>());
}

void VQCCDManager::setIsManualLogin(bool manual, std::optional<uint64_t> forUser)
{
    manualLogin_.set(manual, forUser);
}

void VQCCDManager::setPlaylistPath(const std::string& path)
{
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    defaults->setObject(fw::Value(path), manager_keys::kMusicPlaylist);
    defaults->synchronize();
}

