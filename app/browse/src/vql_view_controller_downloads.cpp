// The content screens' downloads: queueing and cancelling the selection's,
// stopping, pausing and resuming all of them, dropping kept copies, and
// following the download queue's progress and completions, which also move
// the share-download cycle on (the progress alert, then the share once every
// listed photo arrived).
//
// The queue posts its notifications on its own threads. The handlers read
// the notification there and do every other step, the photos' statuses
// included, on the main queue, so the cells never draw a photo another
// thread is changing and the share list needs no lock.
#include <algorithm>
#include <cstdint>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_error.h"
#include "fw_queue.h"
#include "manager_views.h"
#include "vql_error_alert_handler.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_photo_handler.h"
#include "vql_view_controller.h"

namespace {

std::string downloadObjectId(const std::shared_ptr<VQLPhoto>& photo)
{
    return photo ? photo->objectID().value_or("") : std::string();
}

// An empty id matches nothing; otherwise a notification without an id would match the photos that
// have none, since downloadObjectId turns a missing id into an empty string.
bool isDownloadOf(const std::shared_ptr<VQLPhoto>& photo, const std::string& objectId)
{
    return photo && !objectId.empty() && downloadObjectId(photo) == objectId;
}

// The text of a notification value, empty when absent.
std::string downloadText(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second.stringValue();
}

// nullopt means the download reported no error. A missing entry and a null entry are treated
// alike, so callers can test the result as a plain yes or no.
std::optional<int64_t> downloadErrorCode(const fw::Dictionary& info)
{
    auto it = info.find("error");
    if (it == info.end() || it->second.isNull()) {
        return std::nullopt;
    }
    std::shared_ptr<fw::Error> error = it->second.asObject<fw::Error>();
    // An error entry of another form still reports a failure.
    return error ? error->code() : -1;
}

} // namespace

// ---- the selection's downloads --------------------------------------------------------------

void VQLViewController::download()
{
    // A failed check has already shown its alert and leaves the selection as it was, so the user
    // can try again without choosing the photos anew.
    if (!checkNetworkAndCloudPCStatus()) {
        return;
    }
    showWaitingView();
    std::vector<std::shared_ptr<VQLPhoto>> toQueue;
    for (const std::shared_ptr<VQLPhoto>& photo : getSelectedPhotoList()) {
        // Only photos at status 0 are queued, so one that is waiting (1), running (2) or already
        // kept (3) is not requested a second time.
        if (photo && photo->downloadStatus() == 0) {
            toQueue.push_back(photo);
        }
    }
    if (!toQueue.empty()) {
        AppViews::photoManager()->downloadPhotos(toQueue);
    }
    dismissWaitingView();
    reloadCollectionView();
    // The selection goes only after toQueue was built from it; clearing it earlier would leave
    // nothing to download.
    clearSelectedArray();
    if (isSelectedMode) {
        setIsSelectedMode(false);
    }
}

void VQLViewController::cancelDownload()
{
    std::vector<std::shared_ptr<VQLPhoto>> running;
    for (const std::shared_ptr<VQLPhoto>& photo : getSelectedPhotoList()) {
        // Statuses 1 and 2 are the unfinished downloads. A photo at 3 keeps its copy here;
        // dropping copies is the work of removeCache.
        if (photo && (photo->downloadStatus() == 1 || photo->downloadStatus() == 2)) {
            running.push_back(photo);
        }
    }
    if (!running.empty()) {
        AppViews::photoManager()->cancelDownloadPhotos(running);
        for (const std::shared_ptr<VQLPhoto>& photo : running) {
            // Set here without waiting for the queue to report back, so the reload below already
            // draws these photos as not downloading.
            photo->setDownloadStatus(0);
        }
    }
    clearSelectedArray();
    reloadCollectionView();
}

// ---- all downloads (the download information panel) ----------------------------------------

void VQLViewController::stopAllDownload()
{
    showWaitingView();
    // The callback and both later steps hold the screen weakly, so a long stop neither keeps a
    // closed screen alive nor touches one that is gone.
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    AppViews::photoManager()->cancelDownloadingPhotos([weak](const PhotoManagerView::PhotoList& cancelled) {
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, cancelled] {
            auto screen = weak.lock();
            if (!screen) {
                return;
            }
            for (const ContentItem& item : screen->dataSource()) {
                const auto* shown = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
                if (!shown || !*shown) {
                    continue;
                }
                // Compared with isEqual and not by pointer, so a photo is found even when the
                // manager's list holds another object for it. Shown photos missing from the
                // cancelled list keep their status.
                const bool wasCancelled = std::any_of(cancelled.begin(), cancelled.end(), [&](const auto& photo) {
                    return photo && (*shown)->isEqual(*photo);
                });
                if (wasCancelled) {
                    (*shown)->setDownloadStatus(0);
                }
            }
            // The waiting alert stays a while, so the stop reads as done;
            // the screen may be gone by then.
            fw::dispatch::after(kStopAllDownloadSeconds, fw::dispatch::mainQueue(), [weak] {
                if (auto later = weak.lock()) {
                    later->updataUI();
                }
            });
        });
    });
}

// The last step of stopAllDownload: it closes the waiting view opened there, after the content has
// been asked to reload.
void VQLViewController::updataUI()
{
    reloadContent();
    dismissWaitingView();
}

void VQLViewController::pauseAllDownload()
{
    showWaitingView();
    AppViews::photoManager()->pauseAllDownload(true);
    dismissWaitingView();
}

void VQLViewController::resumeAllDownload()
{
    showWaitingView();
    AppViews::photoManager()->pauseAllDownload(false);
    dismissWaitingView();
    reloadCollectionView();
}

// ---- a cell's save button -------------------------------------------------------------------

void VQLViewController::clickSaveToCloudPC(VQLCell& cell)
{
    auto collection = collectionView();
    const std::optional<fw::ui::IndexPath> at = collection ? collection->indexPathForCell(cell) : std::nullopt;
    // SIZE_MAX stands for a cell without an index path, so the lookup below is given an index that
    // no real item has.
    const size_t index = at ? at->item() : SIZE_MAX;
    std::optional<ContentItem> item = itemAt(index);
    if (!item) {
        return;
    }
    // The item is fetched first, so a cell without one leaves the old selection alone. After this
    // the selection is exactly that one item, and the methods that work on selectedArray act on
    // it.
    clearSelectedArray();
    selectedArray = {std::move(*item)};
}

// ---- the share check ------------------------------------------------------------------------

namespace {

// True for a photo that exists only on the PC and has not reached status 3. One still waiting or
// running counts too, because its file cannot be shared yet.
bool needsDownloadFirst(const std::shared_ptr<VQLPhoto>& photo)
{
    return photo && VQLPhotoHandler::isCloudPCOnlyItem(photo) && photo->downloadStatus() != 3;
}

// A cloud photo's download cancelled and its kept copy dropped; photos of
// other sources are left alone.
void dropKeptCopy(const std::shared_ptr<VQLPhoto>& photo)
{
    if (!photo || photo->sourceType() != VQLSourceTypeCloud) {
        return;
    }
    auto manager = AppViews::photoManager();
    manager->cancelDownloadPhoto(photo);
    // The status is read after the cancel, so a download that the cancel has already brought back
    // to 0 has no copy to drop, while any other status still has its copy removed.
    if (photo->downloadStatus() != 0) {
        manager->makeUnavailableOfflineForPhoto(photo);
    }
}

} // namespace

// Counts by the same test as checkIfNeedDownload but changes nothing: no download is cancelled and
// the share list stays as it is.
int64_t VQLViewController::countPhotosToDownload(const std::vector<std::shared_ptr<VQLPhoto>>& photos)
{
    return std::count_if(photos.begin(), photos.end(), needsDownloadFirst);
}

// Rebuilds the share list from the current selection and returns its size; 0 means nothing has to
// be fetched first. The progress and completion handlers later use this list to tell a share's
// downloads from ordinary ones.
int64_t VQLViewController::checkIfNeedDownload()
{
    shareItemNeedDownloadArray.clear();
    auto manager = AppViews::photoManager();
    for (const std::shared_ptr<VQLPhoto>& photo : getSelectedPhotoList()) {
        if (needsDownloadFirst(photo)) {
            // A download of this photo that is already under way is cancelled before the photo is
            // listed, so this method has side effects even for a caller that wants only the
            // number.
            manager->cancelDownloadPhoto(photo);
            shareItemNeedDownloadArray.push_back(photo);
        }
    }
    return static_cast<int64_t>(shareItemNeedDownloadArray.size());
}

// ---- dropping kept copies -------------------------------------------------------------------

void VQLViewController::removeCache()
{
    showWaitingView();
    // The list is taken before the work moves to the other queue, so a selection that changes
    // meanwhile does not alter which copies are dropped.
    const std::vector<std::shared_ptr<VQLPhoto>> photos = getSelectedPhotoList();
    std::weak_ptr<VQLViewController> weak = std::static_pointer_cast<VQLViewController>(shared_from_this());
    // The copies go whether or not the screen is still there; the screen
    // itself is only touched back on the main queue.
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, photos] {
        for (const std::shared_ptr<VQLPhoto>& photo : photos) {
            dropKeptCopy(photo);
        }
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            if (auto screen = weak.lock()) {
                screen->dismissWaitingView();
                screen->reloadCollectionView();
                // The mode may have ended while the copies were being dropped, so it is looked at
                // again here and not remembered from the start.
                if (screen->isSelectedMode) {
                    screen->cancelSelectionMode();
                }
            }
        });
    });
}

void VQLViewController::cancelDownloadAndRemoveCache(const std::shared_ptr<VQLPhoto>& photo)
{
    dropKeptCopy(photo);
}

// ---- the download queue's notifications -----------------------------------------------------

std::vector<std::shared_ptr<VQLPhoto>> VQLViewController::downloadTargets(const std::string& objectId)
{
    std::vector<std::shared_ptr<VQLPhoto>> targets;
    for (const ContentItem& item : dataSource()) {
        const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
        if (photo && isDownloadOf(*photo, objectId)) {
            targets.push_back(*photo);
            break;
        }
    }
    for (const ContentItem& item : shareItemNeedDownloadArray) {
        const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
        // The pointer comparison keeps an object that is in both lists from being updated twice.
        if (photo && isDownloadOf(*photo, objectId) &&
            std::find(targets.begin(), targets.end(), *photo) == targets.end()) {
            targets.push_back(*photo);
        }
    }
    return targets;
}

bool VQLViewController::inShareList(const std::string& objectId) const
{
    return std::any_of(shareItemNeedDownloadArray.begin(), shareItemNeedDownloadArray.end(), [&](const ContentItem& item) {
        const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
        return photo && isDownloadOf(*photo, objectId);
    });
}

void VQLViewController::onProgressUpdate(const fw::Notification& notification)
{
    const std::string objectId = downloadText(notification.userInfo, "objectId");
    // A notification carrying an error is not treated as progress; errors are acted on in
    // onDownloadComplete. Thumbnail and cache objects are dropped as well, since they are not
    // downloads the user asked for.
    if (downloadErrorCode(notification.userInfo) || objectId.empty() ||
        VQLPhotoHandler::isThumbnailOrCachePhotoObject(objectId)) {
        return;
    }
    const auto progress = notification.userInfo.find("progress");
    const int32_t percent = progress == notification.userInfo.end() ? 0 : progress->second.intValue();
    // Only copied values go to the main queue, because the notification belongs to the calling
    // thread and may be gone when the step runs.
    onMain([objectId, percent](VQLViewController& screen) { screen.progressOnMain(objectId, percent); });
}

void VQLViewController::progressOnMain(const std::string& objectId, int32_t percent)
{
    std::shared_ptr<VQLPhoto> listed;
    for (const std::shared_ptr<VQLPhoto>& photo : downloadTargets(objectId)) {
        const int32_t status = photo->downloadStatus();
        // Late progress is ignored: a photo at 0 was cancelled and one at 3 has arrived, and a
        // delayed notification must not show either as running again.
        if (status == 0 || status == 3) {
            continue;
        }
        // The first progress moves a waiting photo to running.
        if (status == 1) {
            photo->setDownloadStatus(2);
        }
        photo->setDownloadProgress(percent);
        if (!listed && inShareList(objectId)) {
            listed = photo;
        }
    }
    if (!listed) {
        return;
    }
    const uint64_t total = listed->fileSize();
    // Limited to 0 to 100 before the cast, since a negative percent would become a huge unsigned
    // number. With a total of 2,000,000 bytes and 45 percent, received is 900,000.
    const uint64_t received = total * static_cast<uint64_t>(std::clamp(percent, 0, 100)) / 100;
    const int64_t count = static_cast<int64_t>(shareItemNeedDownloadArray.size());
    int64_t arrived = 0;
    for (const ContentItem& item : shareItemNeedDownloadArray) {
        const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
        arrived += photo && *photo && (*photo)->downloadStatus() == 3 ? 1 : 0;
    }
    // The position shown is the photo now loading: with 3 listed and 1 arrived it reads 2 of 3.
    // The minimum keeps it from going past the count.
    VQLLoadingActivityAlert::setDownloadFileSize(received, total, std::min(arrived + 1, count), count,
                                                 std::static_pointer_cast<VQLViewController>(shared_from_this()));
}

void VQLViewController::onDownloadComplete(const fw::Notification& notification)
{
    const std::string objectId = downloadText(notification.userInfo, "objectId");
    if (objectId.empty() || VQLPhotoHandler::isThumbnailOrCachePhotoObject(objectId)) {
        return;
    }
    const std::string path = downloadText(notification.userInfo, "filePath");
    // An empty path becomes nullopt, so completionOnMain clears the photo's local URL instead of
    // building one from an empty string.
    std::optional<std::string> filePath = path.empty() ? std::nullopt : std::optional<std::string>(path);
    std::optional<int64_t> errorCode = downloadErrorCode(notification.userInfo);
    onMain([objectId, filePath, errorCode](VQLViewController& screen) {
        screen.completionOnMain(objectId, filePath, errorCode);
    });
}

void VQLViewController::completionOnMain(const std::string& objectId, const std::optional<std::string>& filePath,
                                         std::optional<int64_t> errorCode)
{
    const std::vector<std::shared_ptr<VQLPhoto>> targets = downloadTargets(objectId);
    if (targets.empty()) {
        return;
    }
    // Membership is settled once, for both the failure and the success path. A download outside
    // the share list updates its photos but neither stops nor starts a share.
    const bool listed = inShareList(objectId);
    if (errorCode) {
        if (*errorCode == kNoStorageErrorCode) {
            showNoStorageAlert();
        } else {
            for (const std::shared_ptr<VQLPhoto>& photo : targets) {
                photo->setDownloadStatus(1);
            }
        }
        if (listed) {
            // One listed photo failed: the share does not run.
            auto manager = AppViews::photoManager();
            for (const ContentItem& item : shareItemNeedDownloadArray) {
                if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item)) {
                    manager->cancelDownloadPhoto(*photo);
                }
            }
            progressAlert_.reset();
            VQLLoadingActivityAlert::dismiss();
            VQLErrorAlertHandler::showUnexpectedError();
        }
        return;
    }
    for (const std::shared_ptr<VQLPhoto>& photo : targets) {
        // Must come before runPendingShare, which reads these statuses to decide whether
        // everything has arrived.
        photo->setDownloadStatus(3);
        photo->setLocalURL(filePath ? std::optional<fw::URL>(fw::URL::fileURL(*filePath)) : std::nullopt);
    }
    if (listed) {
        runPendingShare();
    }
}

void VQLViewController::runPendingShare()
{
    // The share runs once, when a share is waiting and its last photo came.
    if (shareToType == 2 || shareItemNeedDownloadArray.empty()) {
        return;
    }
    const bool allArrived =
        std::all_of(shareItemNeedDownloadArray.begin(), shareItemNeedDownloadArray.end(), [](const ContentItem& item) {
            const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item);
            return photo && *photo && (*photo)->downloadStatus() == 3;
        });
    if (!allArrived) {
        return;
    }
    progressAlert_.reset();
    VQLLoadingActivityAlert::dismiss();
    // Value 0 goes to doOrvoShare and the remaining values to doShareOthers; 2 has already been
    // turned away above.
    if (shareToType != 0) {
        doShareOthers();
    } else {
        doOrvoShare();
    }
    // Marks the share as done. The list itself is not emptied here, so without this a repeated
    // completion would find every photo at 3 and share again.
    shareToType = 2;
}

void VQLViewController::showNoStorageAlert()
{
    // Several downloads can fail for lack of space in a row; closing the earlier alert first
    // leaves one on the screen instead of a pile.
    if (auto current = storageAlert()) {
        current->dismissWithClickedButtonIndex(0, true);
    }
    storageAlert_.reset();
    auto alert = VQAlertView::initWithTitle(kNoStorageTitle, kNoStorageMessage,
                                            std::static_pointer_cast<VQLViewController>(shared_from_this()),
                                            fw::Bundle::mainBundle()->localizedString("STRING_OK"), {});
    storageAlert_ = alert;
    alert->show();
    // All downloads are cancelled, not just the failed one, because the others need the same
    // space.
    AppViews::photoManager()->cancelAllDownloadPhotos();
    reloadCollectionView();
}
