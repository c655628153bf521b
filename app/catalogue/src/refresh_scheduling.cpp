#include "catalogue_internal.h"
#include "fw_notification.h"
#include "manager_views.h"
#include "manager_views.h"
#include "vql_cloud_photo_manager2.h"
#include "yub_ccdi_notifications.h"

namespace refresh_scheduling {
namespace {

struct KindRow {
    RefreshKind kind;
    int32_t feature; // announced at its start and completion
    const char* skipLine;
    const char* threadName;
    void (VQLCloudPhotoManager2::*body)();
};

// The backup-stream refresh announces feature 1, as the metadata refresh.
const KindRow kKinds[] = {
    {RefreshKind::MetadataAndVistrel, VQLSyncFeatureMetadata, "refreshMetadataAndVistrelThread is runnig, skip!",
     "refresh.metadataAndVistrel", &VQLCloudPhotoManager2::updateMetadataAndVistrel},
    {RefreshKind::Metadata, VQLSyncFeatureMetadata, "refreshMetadataThread is runnig, skip!", "refresh.metadata",
     &VQLCloudPhotoManager2::updateMetadata},
    {RefreshKind::Vistrel, VQLSyncFeatureMetadata, "runRefreshVistrelThread is runnig, skip!", "refresh.vistrel",
     &VQLCloudPhotoManager2::updateVistrelIndex},
    {RefreshKind::ShareWithMe, VQLSyncFeatureShareWithMe, "runRefreshShareWithMeThread is runnig, skip!",
     "refresh.shareWithMe", &VQLCloudPhotoManager2::updateShareWithMe},
    {RefreshKind::ShareByMe, VQLSyncFeatureShareByMe, "runRefreshShareByMeThread is runnig, skip!", "refresh.shareByMe",
     &VQLCloudPhotoManager2::updateShareByMe},
};

const KindRow& rowOf(RefreshKind kind)
{
    return kKinds[static_cast<size_t>(kind)];
}

// The engine's feature, -1 when it gave none.
int32_t featureOf(const fw::Notification& notification)
{
    auto feature = notification.userInfo.find("syncFeature");
    return feature != notification.userInfo.end() ? feature->second.intValue() : -1;
}

int64_t integerOr0(const fw::Dictionary& userInfo, const char* key)
{
    auto it = userInfo.find(key);
    return it != userInfo.end() ? it->second.longLongValue() : 0;
}

} // namespace
} // namespace refresh_scheduling

namespace sched = refresh_scheduling;

void VQLCloudPhotoManager2::start()
{
    std::lock_guard<std::mutex> lock(startMutex_);
    stopping_.store(false);
    AppViews::facade()->photoSharingSetEnabled(true);
    if (!observing_) {
        observing_ = true;
        std::weak_ptr<VQLCloudPhotoManager2> weak = weak_from_this();
        auto observe = [this, weak](const char* name, void (VQLCloudPhotoManager2::*handler)(const fw::Notification&)) {
            fw::NotificationCenter::defaultCenter()->addObserver(this, name, nullptr,
                                                                 [weak, handler](const fw::Notification& notification) {
                                                                     if (auto catalogue = weak.lock()) {
                                                                         ((*catalogue).*handler)(notification);
                                                                     }
                                                                 });
        };
        observe(VQNotificationPelnaRefreshStart, &VQLCloudPhotoManager2::handleCCDRefreshStart);
        observe(app_engine_notifications::kPelnaRefreshComplete, &VQLCloudPhotoManager2::handleCCDRefreshComplete);
        observe(app_engine_notifications::kCCDSetupComplete, &VQLCloudPhotoManager2::handleCCDSetupComplete);
        observe(QXNotificationOnComplete, &VQLCloudPhotoManager2::handleDownloadComplete);
        observe(VQNotificationStorageNodeChange, &VQLCloudPhotoManager2::handleStorageNodeChange);
        observe(VQNotificationVistrelDbUpdateComplete, &VQLCloudPhotoManager2::handleVistrelDbUpdate);
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureMetadata) == 0 ||
        getUpdateTimeForSyncFeature(VQLSyncFeatureVistrelDownload) == 0) {
        runRefreshMetadataAndVistrelThread();
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe) == 0) {
        refreshShareByMe();
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureShareWithMe) == 0) {
        refreshShareWithMe();
    }
}

void VQLCloudPhotoManager2::stopObserving()
{
    fw::NotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    std::lock_guard<std::mutex> lock(startMutex_);
    observing_ = false;
}

void VQLCloudPhotoManager2::stopRefreshes()
{
    std::lock_guard<std::mutex> lock(startMutex_);
    stopping_.store(true);
    for (const sched::KindRow& row : sched::kKinds) {
        std::shared_ptr<fw::Thread> thread;
        {
            std::lock_guard<std::mutex> starter(slot(row.kind).starter);
            thread = slot(row.kind).last;
        }
        if (thread) {
            thread->join();
        }
    }
}

void VQLCloudPhotoManager2::refreshMetadataAndVistrel()
{
    runRefreshMetadataAndVistrelThread();
}
void VQLCloudPhotoManager2::refreshMetadata()
{
    runRefreshMetadataThread();
}
void VQLCloudPhotoManager2::refreshVistrel()
{
    runRefreshVistrelThread();
}
void VQLCloudPhotoManager2::refreshShareWithMe()
{
    runRefreshShareWithMeThread();
}
void VQLCloudPhotoManager2::refreshShareByMe()
{
    runRefreshShareByMeThread();
}
void VQLCloudPhotoManager2::runRefreshMetadataAndVistrelThread()
{
    runRefreshThread(RefreshKind::MetadataAndVistrel);
}
void VQLCloudPhotoManager2::runRefreshMetadataThread()
{
    runRefreshThread(RefreshKind::Metadata);
}
void VQLCloudPhotoManager2::runRefreshVistrelThread()
{
    runRefreshThread(RefreshKind::Vistrel);
}
void VQLCloudPhotoManager2::runRefreshShareWithMeThread()
{
    runRefreshThread(RefreshKind::ShareWithMe);
}
void VQLCloudPhotoManager2::runRefreshShareByMeThread()
{
    runRefreshThread(RefreshKind::ShareByMe);
}

void VQLCloudPhotoManager2::setRefreshBodyForTesting(RefreshKind kind, RefreshBody body)
{
    std::lock_guard<std::mutex> starter(slot(kind).starter);
    slot(kind).testBody = std::move(body);
}

void VQLCloudPhotoManager2::runRefreshThread(RefreshKind kind)
{
    const sched::KindRow& row = sched::rowOf(kind);
    RefreshSlot& s = slot(kind);
    std::lock_guard<std::mutex> starter(s.starter);
    if (stopping_.load()) {
        VQLLOG("%s refused: refreshes are stopped", row.threadName);
        return;
    }
    if (s.thread.get()) {
        VQLLOG("%s", row.skipLine);
        s.again = true;
        return;
    }
    // The thread holds the catalogue until its end protocol has run.
    auto self = shared_from_this();
    auto thread = std::make_shared<fw::Thread>([self, kind] { self->runRefreshBody(kind); }, row.threadName);
    s.thread.set(thread);
    s.last = thread;
    if (!thread->start()) {
        VQLLOG("%s could not start", row.threadName);
        s.thread.set(nullptr);
        return;
    }
    // Still under the starter lock: the body clears its property under the
    // same lock before it posts completion, so a run's start notice always
    // comes first.
    postRefreshStartForFeature(row.feature);
}

void VQLCloudPhotoManager2::runRefreshBody(RefreshKind kind)
{
    const sched::KindRow& row = sched::rowOf(kind);
    RefreshSlot& s = slot(kind);
    for (;;) {
        RefreshBody body;
        {
            std::lock_guard<std::mutex> starter(s.starter);
            body = s.testBody;
        }
        if (body) {
            body(*this);
        } else {
            (this->*row.body)();
        }
        // The end protocol: the body has released metadataLock; the kind is
        // idle again before its completion is announced, unless it was asked
        // for while it ran: a request skipped then would leave out what the
        // engine brought after this run had read it, so the same thread runs
        // once more, announced as a run of its own.
        {
            std::lock_guard<std::mutex> starter(s.starter);
            if (!s.again || stopping_.load()) {
                s.again = false;
                s.thread.set(nullptr);
                break;
            }
            s.again = false;
        }
        postRefreshcompleteForFeature(row.feature);
        std::lock_guard<std::mutex> starter(s.starter);
        postRefreshStartForFeature(row.feature);
    }
    postRefreshcompleteForFeature(row.feature);
}

void VQLCloudPhotoManager2::handleCCDRefreshStart(const fw::Notification& notification)
{
    int32_t feature = sched::featureOf(notification);
    fw::Dictionary userInfo;
    auto time = notification.userInfo.find("RefreshTime");
    if (time != notification.userInfo.end()) {
        userInfo[VQLFieldRefreshTime] = time->second;
    }
    switch (feature) {
    case VQLSyncFeatureVistrelUpload:
        userInfo["failed_files"] = fw::Value(sched::integerOr0(notification.userInfo, "failed_files"));
        userInfo["pendinf_files"] = fw::Value(sched::integerOr0(notification.userInfo, "pendinf_files"));
        [[fallthrough]];
    case VQLSyncFeatureMetadata:
    case VQLSyncFeatureShareByMe:
    case VQLSyncFeatureShareWithMe:
    // The engine starting its backup-stream download is a start, not a
    // completion: nothing is stamped until it reports the end, so a download
    // that never finished is fetched again.
    case VQLSyncFeatureVistrelDownload:
        userInfo[VQLFieldSyncFeature] = fw::Value(feature);
        fw::NotificationCenter::defaultCenter()->postNotificationName(VQLNotificationRefreshStart, nullptr, userInfo);
        break;
    default:
        break;
    }
}

void VQLCloudPhotoManager2::handleCCDRefreshComplete(const fw::Notification& notification)
{
    switch (sched::featureOf(notification)) {
    case VQLSyncFeatureMetadata:
        runRefreshMetadataThread();
        break;
    case VQLSyncFeatureVistrelUpload:
        postRefreshcompleteForFeature(VQLSyncFeatureVistrelUpload);
        break;
    case VQLSyncFeatureVistrelDownload:
        updateRefreshTimeForFeature(VQLSyncFeatureVistrelDownload);
        postRefreshcompleteForFeature(VQLSyncFeatureVistrelDownload);
        break;
    case VQLSyncFeatureShareByMe:
        runRefreshShareByMeThread();
        break;
    case VQLSyncFeatureShareWithMe:
        runRefreshShareWithMeThread();
        break;
    default:
        break;
    }
}

void VQLCloudPhotoManager2::handleCCDSetupComplete(const fw::Notification&)
{
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureMetadata) == 0) {
        runRefreshMetadataThread();
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureVistrelDownload) == 0) {
        runRefreshVistrelThread();
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureShareByMe) == 0) {
        refreshShareByMe();
    }
    if (getUpdateTimeForSyncFeature(VQLSyncFeatureShareWithMe) == 0) {
        refreshShareWithMe();
    }
}

namespace {

// A download of the offline queue: priority 4 or -4, and the queue says it
// put the file in its offline folder (the path's text does not tell: every
// path under ~/.cache holds "cache").
bool isOfflineDownload(const fw::Dictionary& userInfo)
{
    int64_t priority = sched::integerOr0(userInfo, "priority");
    if (priority != 4 && priority != -4) {
        return false;
    }
    auto offline = userInfo.find("offline");
    return offline != userInfo.end() && offline->second.boolValue();
}

} // namespace

bool VQLCloudPhotoManager2::downloadIsOfflineCopy(const fw::Dictionary& userInfo)
{
    return userInfo.count("error") == 0 && isOfflineDownload(userInfo);
}

void VQLCloudPhotoManager2::handleDownloadComplete(const fw::Notification& notification)
{
    const fw::Dictionary& userInfo = notification.userInfo;
    auto objectId = userInfo.find("objectId");
    if (objectId == userInfo.end() || !isOfflineDownload(userInfo)) {
        return;
    }
    // A failed copy goes back to "not on the device", so that the photo
    // neither looks downloading for ever nor is refused when asked again.
    setPhotosByObjectIDs({objectId->second.stringValue()}, userInfo.count("error") == 0 ? 3 : 0);
}

void VQLCloudPhotoManager2::handleStorageNodeChange(const fw::Notification&)
{
    if (!AppViews::facade()->getMediaServer()) {
        runRefreshMetadataThread();
    }
}

void VQLCloudPhotoManager2::handleVistrelDbUpdate(const fw::Notification&)
{
    runRefreshVistrelThread();
}
