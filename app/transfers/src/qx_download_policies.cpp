// When a download queue picks up its stored downloads by itself, and how a
// queue is suspended and resumed.
#include "app_log.h"
#include "fw_dispatch.h"
#include "fw_run_loop.h"
#include "fw_user_defaults.h"
#include "qx_download_manager.h"

namespace {

constexpr double kDelayedResumeSeconds = 30.0;

const char* policyKey(int32_t priority)
{
    switch (priority) {
    case kQXPriorityLow:
        return kQXLowQueuePolicyKey;
    case kQXPriorityNormal:
        return kQXNormalQueuePolicyKey;
    case kQXPriorityHigh:
        return kQXHighQueuePolicyKey;
    default:
        return nullptr;
    }
}

int32_t policyOf(int32_t priority)
{
    const char* key = policyKey(priority);
    return key ? static_cast<int32_t>(fw::UserDefaults::standardUserDefaults()->integerForKey(key)) : 0;
}

} // namespace

void QXDownloadManager::setDownloadPriorityQueue(int32_t priority, int32_t policy)
{
    auto defaults = fw::UserDefaults::standardUserDefaults();
    if (const char* key = policyKey(priority)) {
        defaults->setObject(fw::Value(policy), key);
    }
    defaults->synchronize();
}

void QXDownloadManager::resumeDownload()
{
    resumeDownloadByDownloadPolicy();
}

void QXDownloadManager::resumeDownloadByDownloadPolicy()
{
    for (int32_t priority : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
        resumeDownloadWithPriorityByDownloadPolicy(priority, policyOf(priority));
    }
}

void QXDownloadManager::resumeDownloadWithPriorityByDownloadPolicy(int32_t priority, int32_t policy)
{
    auto engine = AppViews::engineManager();
    bool resume = false;
    switch (policy) {
    case 3:
        resume = true;
        break;
    case 2: {
        std::shared_ptr<const VQDevice> server = engine->mediaServer();
        resume = server && server->connectionState() == 2 && engine->isAutoSyncEnabled();
        break;
    }
    case 0:
        resume = engine->isAutoSyncEnabled();
        break;
    default:
        break;
    }
    if (resume) {
        resumeDownloadWithPriority(priority, true);
    }
}

void QXDownloadManager::resumeDownloadByDownloadPolicyAfterDelay(int32_t priority)
{
    // Each completion that leaves a queue at one operation schedules its own
    // resume: they are neither merged nor cancelled.
    std::weak_ptr<QXDownloadManager> weak = weak_from_this();
    fw::RunLoop::currentRunLoop()->performAfterDelay(kDelayedResumeSeconds, [weak, priority] {
        if (auto self = weak.lock()) {
            self->resumeDownloadWithPriorityByDownloadPolicy(priority, policyOf(priority));
        }
    });
}

void QXDownloadManager::handlePowerModeChange(const fw::Notification& notification)
{
    if (!AppViews::engineManager()->isCCDSetupComplete()) {
        VQLLOG("power mode change before the engine set-up: ignored");
        return;
    }
    auto mode = notification.userInfo.find("powerMode");
    if (mode == notification.userInfo.end()) {
        VQLLOG("power mode change without a mode");
        return;
    }
    if (mode->second.intValue() == 1) {
        for (int32_t priority : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
            const int32_t policy = policyOf(priority);
            if (policy != 1 && policy != 3) {
                cancelAllDownloadsWithoutClean(priority);
            }
        }
        return;
    }
    resumeDownloadByDownloadPolicy();
}

void QXDownloadManager::handleDeviceChange(const fw::Notification&)
{
    resumeDownloadByDownloadPolicy();
}

void QXDownloadManager::setSuspended(bool suspended, int32_t priority)
{
    setSuspended(suspended, getOperationQ(priority));
}

void QXDownloadManager::setSuspended(bool suspended, const std::shared_ptr<fw::OperationQueue>& queue)
{
    std::vector<std::shared_ptr<QXDownloadOperation>> ops = downloads(queue);
    queue->setSuspended(suspended);
    const int32_t priority = getDownloadPriority(queue);
    const int32_t status = suspended ? 2 : 3;
    for (const auto& op : ops) {
        if (!op->isExecuting()) {
            continue;
        }
        op->setPause(suspended);
        bool changed = false;
        updateItem(priority, op->getObjectId(), [&](VQDownloadItem& item) {
            if (item.status != 1) {
                item.status = status;
                changed = true;
            }
        });
        if (changed) {
            setStatusOfRows(op->getObjectId(), status);
        }
    }
}

bool QXDownloadManager::isSuspended(int32_t priority) const
{
    return getOperationQ(priority)->isSuspended();
}
