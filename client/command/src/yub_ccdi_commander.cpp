#include "yub_ccdi_commander.h"

#include "client_log.h"
#include "fw_bundle.h"
#include "fw_queue.h"
#include "vq_file_path_manager.h"

namespace {

// The engine's log levels: TRACE, DBG, INFO, WRN, ERR, CRITICAL, ALWAYS.
constexpr int32_t kLogLevelCount = 7;
constexpr int32_t kLogLevelError = 4;
constexpr int32_t kLogLevelCritical = 5;

constexpr const char* kEngineLogName = "VQCCDICommander";

std::string shortVersion()
{
    const std::shared_ptr<fw::Bundle> bundle = fw::Bundle::mainBundle();
    if (!bundle) {
        return "";
    }
    const std::optional<fw::Value> value = bundle->infoValue("CFBundleShortVersionString");
    if (!value) {
        return "";
    }
    return value->stringValue();
}

} // namespace

YUBCCDICommander::YUBCCDICommander(std::shared_ptr<EnginePort> port, EngineManagerView& view)
    : port_(std::move(port)), view_(view)
{
}

void YUBCCDICommander::setIsFileDeleting(bool deleting)
{
    if (deleting) {
        fileDeleting_.fetch_add(1);
        return;
    }
    int64_t count = fileDeleting_.load();
    while (count > 0 && !fileDeleting_.compare_exchange_weak(count, count - 1)) {
    }
}

uint64_t YUBCCDICommander::currentUserId() const
{
    const std::shared_ptr<VQCCDAccount> account = userAccount_.get();
    return account ? account->userId() : 0;
}

void YUBCCDICommander::updateServiceType(int32_t serviceType)
{
    YUBLOG("setServiceType: %i", serviceType);
    serviceType_.store(serviceType);
    const std::string version = shortVersion();
    struct Row {
        const char* titleId;
        int32_t appType;
    };
    static constexpr Row kRows[] = {
        {"0000000604000004", 0}, {"6254532821138854", 1}, {"0000000604000003", 2},
        {"0000000604000002", 3}, {"0000000604000005", 0}, {"0000000604000006", 0},
    };
    std::string appId;
    int32_t appType = 0;
    if (static_cast<uint32_t>(serviceType) < std::size(kRows)) {
        const Row& row = kRows[serviceType];
        appId = std::string(row.titleId) + ":" + version;
        appType = row.appType;
    } else {
        appId = view_.titleId() + ":" + version;
    }
    appId_.set(std::move(appId));
    appType_.store(appType);
}

void YUBCCDICommander::updateAccount(std::shared_ptr<VQCCDAccount> account)
{
    YUBLOG("updateAccount: %s", account ? account->describe().c_str() : "(null)");
    userAccount_.set(std::move(account));
}

// ---- event queue ------------------------------------------------------------------

int32_t YUBCCDICommander::startEventQueue()
{
    std::lock_guard<std::mutex> guard(eventQueueMutex_);
    YUBLOG("startEventQueue");
    if (eventQueueHandle_.load() != 0) {
        YUBLOG("EventQueue exists already. Destroy current queue and create one.");
        const int32_t stopped = stopEventQueueLocked();
        // A queue the engine no longer knows is gone already: go on.
        if (stopped != 0 && stopped != kErrorNoSuchQueue) {
            return stopped;
        }
    }
    ccd::EventsCreateQueueInput input;
    ccd::EventsCreateQueueOutput output;
    const int32_t code = port_->CCDIEventsCreateQueue(input, &output);
    if (code != 0) {
        YUBLOG("Error! Fail to startEventQueue. Error Code: %li", static_cast<long>(code));
        return code;
    }
    const uint64_t handle = output.queue_handle();
    eventQueueHandle_.store(handle);
    YUBLOG("Get queue handle: %llu", static_cast<unsigned long long>(handle));
    fw::dispatch::async(fw::dispatch::globalQueue(fw::dispatch::Priority::kBackground),
                        [self = shared_from_this(), handle] {
                            self->runEventLoop(handle);
                            if (const auto observer = self->loopTaskObserver_.get()) {
                                observer(handle);
                            }
                        });
    return 0;
}

int32_t YUBCCDICommander::stopEventQueue()
{
    std::lock_guard<std::mutex> guard(eventQueueMutex_);
    return stopEventQueueLocked();
}

int32_t YUBCCDICommander::stopEventQueueLocked()
{
    YUBLOG("stopEventQueue");
    // Taken out first, so a loop reading the handle meanwhile sees that its
    // queue is no longer current.
    const uint64_t handle = eventQueueHandle_.exchange(0);
    ccd::EventsDestroyQueueInput input;
    input.set_queue_handle(handle);
    const int32_t code = port_->CCDIEventsDestroyQueue(input, nullptr);
    if (code != 0) {
        YUBLOG("Error stopEventQueue: %li", static_cast<long>(code));
        if (code != kErrorNoSuchQueue) {
            eventQueueHandle_.store(handle);
        }
    }
    return code;
}

void YUBCCDICommander::setLoopTaskObserver(std::function<void(uint64_t)> observer)
{
    loopTaskObserver_.set(std::move(observer));
}

// ---- datasets and devices in use ---------------------------------------------------

bool YUBCCDICommander::isDatasetInUsed(uint64_t datasetId) const
{
    switch (serviceType()) {
    case 0:
        return datasetId == docsDatasetId();
    case 1:
        return datasetId == pelnaDatasetId() || datasetId == vistrelDatasetId();
    case 2:
    case 3:
        return datasetId == pelnaDatasetId();
    case 4:
    case 5:
    case 7:
        return datasetId == rfDatasetId();
    default:
        return false;
    }
}

bool YUBCCDICommander::isDeviceInUsed(uint64_t deviceId) const
{
    if (deviceId == 0) {
        return false;
    }
    switch (serviceType()) {
    case 1:
    case 2:
    case 3: {
        const std::shared_ptr<const VQDevice> server = view_.mediaServer();
        const uint64_t serverId = server ? server->deviceId() : 0;
        YUBLOG("media server deviceId:%llu, event device Id:%llu", static_cast<unsigned long long>(serverId),
               static_cast<unsigned long long>(deviceId));
        return serverId == deviceId;
    }
    case 4:
    case 5:
    case 7: {
        bool found = false;
        view_.withRemoteDevices([&](const EngineManagerView::DeviceList& devices) {
            for (const std::shared_ptr<VQDevice>& device : devices) {
                const uint64_t id = device ? device->deviceId() : 0;
                YUBLOG("check remote device id:%llu, event device Id:%llu", static_cast<unsigned long long>(id),
                       static_cast<unsigned long long>(deviceId));
                if (id == deviceId) {
                    YUBLOG("found device!");
                    found = true;
                    return;
                }
            }
        });
        return found;
    }
    default:
        return false;
    }
}

int32_t YUBCCDICommander::getDatasetTypeById(uint64_t datasetId) const
{
    if (datasetId == pelnaDatasetId()) {
        return 0;
    }
    if (datasetId == docsDatasetId()) {
        return 1;
    }
    if (datasetId == vistrelDatasetId()) {
        return 2;
    }
    if (datasetId == iotFilesDatasetId()) {
        return 4;
    }
    return 3;
}

uint64_t YUBCCDICommander::getDatasetIdByType(int32_t datasetType) const
{
    switch (datasetType) {
    case 0:
        return pelnaDatasetId();
    case 1:
        return docsDatasetId();
    case 2:
        return vistrelDatasetId();
    case 3:
        return rfDatasetId();
    case 4:
        return iotFilesDatasetId();
    default:
        return 0;
    }
}

// ---- engine start and stop ----------------------------------------------------------

std::string YUBCCDICommander::getCCDCachePath()
{
    YUBLOG("getCCDCachePath");
    return VQFilePathManager::getDocumentDirectory();
}

int32_t YUBCCDICommander::startWithServiceType(int32_t serviceType, const std::string& titleId,
                                               const std::string& partnerId)
{
    YUBLOG("CCDstart");
    const std::string cachePath = getCCDCachePath();
    // The engine would take a path it cannot read as "no path" and use its
    // built-in root instead.
    if (!fw::isValidUtf8(cachePath)) {
        YUBLOG("CCDStart Failed! Error code : %li", static_cast<long>(kErrorParameter));
        return kErrorParameter;
    }
    port_->LOGInit(EngineLogInitInput{kEngineLogName, cachePath}, nullptr);
    port_->CCDWaitForExit({}, nullptr);
    updateServiceType(serviceType);
    const int32_t code =
        port_->ccdStartOrStop(EngineStartInput{"ccd", getCCDCachePath(), std::nullopt, titleId, partnerId, 0}, nullptr);
    std::string engineTitleId;
    port_->CCDGetTitleId({}, &engineTitleId);
    YUBLOG("ANSInstanceId = %s", engineTitleId.c_str());
    if (code != 0) {
        YUBLOG("CCDStart Failed! Error code : %li", static_cast<long>(code));
    }
    return code;
}

void YUBCCDICommander::stop()
{
    YUBLOG("stop");
    isStopping_.store(true);
    stopEventQueue();
    port_->CCDShutdown({}, nullptr);
    port_->CCDWaitForExit({}, nullptr);
    isStopping_.store(false);
}

void YUBCCDICommander::enableCCDLog()
{
    YUBLOG("enableCCDLog");
    for (int32_t level = 0; level < kLogLevelCount; ++level) {
        port_->LOGEnableLevel(EngineLogLevelInput{level, true}, nullptr);
    }
    port_->LOGStopSpecialLogs({}, nullptr);
    port_->LOGStartSpecialLog(EngineSpecialLogInput{kEngineLogName, kSpecialLogSize}, nullptr);
}

void YUBCCDICommander::disableCCDLog()
{
    YUBLOG("disableCCDLog");
    // Errors are never silenced.
    for (int32_t level = 0; level < kLogLevelCount; ++level) {
        const bool keep = level == kLogLevelError || level == kLogLevelCritical;
        port_->LOGEnableLevel(EngineLogLevelInput{level, keep}, nullptr);
    }
    port_->LOGStopSpecialLogs({}, nullptr);
}
