// What nearly every action of a content screen runs first: the selection
// expanded into a flat list of photos with its count, and the network and
// PC checks with their alerts.
#include "app_log.h"
#include "fw_bundle.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vql_error_alert_handler.h"
#include "vql_photo.h"
#include "vql_view_controller.h"

namespace {

// Two different scales: kCloudVideo is compared with a photo's type(), the two shared values with
// an album's albumType.
constexpr int32_t kCloudVideo = 4;
constexpr int32_t kSharedWithMe = 6;
constexpr int32_t kSharedByMe = 7;

std::string localizedText(const char* key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// A lookup that found no list and one that found an empty list both count as 0, so a failed lookup
// adds nothing to the total.
size_t countOf(const std::optional<PhotoManagerView::PhotoList>& photos)
{
    return photos ? photos->size() : 0;
}

// The alerting checks show their alerts on the main thread only.
bool alertsAllowedHere(const char* what)
{
    if (fw::isMainThread()) {
        return true;
    }
    VQLLOG("programming error: %s called off the main thread; refused", what);
    return false;
}

} // namespace

std::vector<std::shared_ptr<VQLPhoto>> VQLViewController::getSelectedPhotoList()
{
    // With shareToType 0 the cloud videos are left out. The result therefore depends on the share
    // being prepared, not on the selection alone, and changing shareToType between two calls can
    // change the list.
    return photosOfItems(selectedArray, shareToType == 0);
}

// Flattens albums and single photos in the order of items. Null items are skipped, an album whose
// lookup gives no list adds nothing, and a photo picked both by itself and through its album
// appears twice, as nothing removes duplicates.
std::vector<std::shared_ptr<VQLPhoto>> VQLViewController::photosOfItems(const std::vector<ContentItem>& items,
                                                                        bool leaveOutCloudVideos)
{
    std::vector<std::shared_ptr<VQLPhoto>> photos;
    auto manager = AppViews::photoManager();
    for (const ContentItem& item : items) {
        if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item); album && *album) {
            const VQLAlbum& a = **album;
            std::optional<PhotoManagerView::PhotoList> found;
            if (a.albumType == kSharedByMe) {
                found = manager->getPhotosInSBMAlbum(a.collectionID.value_or(""));
            } else if (a.albumType == kSharedWithMe) {
                found = manager->getPhotosInSWMAlbum(a.collectionID.value_or(""), a.shareAccount.value_or(""));
            } else {
                found = manager->getPhotosInAlbum(*album);
                // Only this branch filters an album's videos; photos of the two shared album kinds
                // are taken as they come. The videoCount test spares the pass over albums that
                // hold no videos.
                if (found && leaveOutCloudVideos && a.videoCount > 0) {
                    std::erase_if(*found, [](const std::shared_ptr<VQLPhoto>& p) { return p && p->type() == kCloudVideo; });
                }
            }
            if (found) {
                photos.insert(photos.end(), found->begin(), found->end());
            }
        } else if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item); photo && *photo) {
            if (!(leaveOutCloudVideos && (*photo)->type() == kCloudVideo)) {
                photos.push_back(*photo);
            }
        }
    }
    return photos;
}

// Follows the same rules as photosOfItems, so a change to one belongs in the other. Shared albums
// are counted by fetching their photos, while other albums use their stored counts and load no
// list.
int64_t VQLViewController::getSelectPhotosCount()
{
    int64_t count = 0;
    auto manager = AppViews::photoManager();
    for (const ContentItem& item : selectedArray) {
        if (const auto* album = std::get_if<std::shared_ptr<VQLAlbum>>(&item); album && *album) {
            const VQLAlbum& a = **album;
            if (a.albumType == kSharedByMe) {
                count += static_cast<int64_t>(countOf(manager->getPhotosInSBMAlbum(a.collectionID.value_or(""))));
            } else if (a.albumType == kSharedWithMe) {
                count += static_cast<int64_t>(
                    countOf(manager->getPhotosInSWMAlbum(a.collectionID.value_or(""), a.shareAccount.value_or(""))));
            } else {
                // An album with itemCount 120 and videoCount 20 counts as 100 when shareToType is
                // 0, and as 120 for any other value.
                count += a.itemCount - (shareToType == 0 && a.videoCount > 0 ? a.videoCount : 0);
            }
        } else if (const auto* photo = std::get_if<std::shared_ptr<VQLPhoto>>(&item); photo && *photo) {
            count += shareToType == 0 && (*photo)->type() == kCloudVideo ? 0 : 1;
        }
    }
    return count;
}

bool VQLViewController::checkCloudPCStatus()
{
    // Status 2 alone counts as connected; every other value makes checkNetworkAndCloudPCStatus
    // show its PC alert.
    return VQLGetCloudPCConnectionStatus() == 2;
}

int32_t VQLViewController::getUsableNetworkStatus()
{
    return VQLGetNetworkStatus();
}

bool VQLViewController::checkNetworkStatus()
{
    return VQLCanUseMobileNetwork();
}

void VQLViewController::showNetworkAlert()
{
    auto alert = VQAlertView::initWithTitle(localizedText("STRING_NETWROK_LOST_TITLE"), localizedText("STRING_YOU_HAVE_USE_MOBILE_NETWORK"),
                                            std::static_pointer_cast<VQLViewController>(shared_from_this()),
                                            localizedText("STRING_CANCEL"), {localizedText("STRING_SETTINGS")});
    // Kept before the alert is shown, because alertViewClickedButtonAtIndex recognises the alert
    // by comparing it with networkAlert_.
    networkAlert_ = alert;
    alert->show();
}

// Returns true only when the network can be used now. Status 0 shows the lost-connection alert,
// status 1 the alert with the settings button, and both return false, so a caller just stops
// without an alert of its own.
bool VQLViewController::getNetworkStatus()
{
    if (!alertsAllowedHere("getNetworkStatus")) {
        return false;
    }
    switch (getUsableNetworkStatus()) {
    case 0:
        VQLErrorAlertHandler::showYourConnectionIsLost();
        return false;
    case 1:
        showNetworkAlert();
        return false;
    default:
        return true;
    }
}

bool VQLViewController::checkNetworkAndCloudPCStatus()
{
    if (!alertsAllowedHere("checkNetworkAndCloudPCStatus")) {
        return false;
    }
    // The network is judged before the PC, so a user without a network gets the network alert and
    // not a second one about the PC.
    const int32_t status = getUsableNetworkStatus();
    if (status == 0 || status == 1) {
        return getNetworkStatus();
    }
    if (checkCloudPCStatus()) {
        return true;
    }
    VQLErrorAlertHandler::showCannotConnectToYourCloudPc();
    return false;
}

void VQLViewController::alertViewClickedButtonAtIndex(VQAlertView& alert, int64_t buttonIndex)
{
    // An alert that is already gone locks to null, which cannot equal the address of a live alert,
    // so stale references match nothing here.
    if (&alert == networkAlert_.lock().get()) {
        handleNetworkAlertButton(buttonIndex);
    } else if (&alert == progressAlert_.lock().get()) {
        // The share-download progress alert's one button is its Cancel: the
        // share stops with its downloads and the selection ends.
        progressAlert_.reset();
        // Runs before cancelSelectionMode because it works out its photos from selectedArray,
        // which must still hold the selection.
        cancelSelectionDownloads();
        cancelSelectionMode();
    }
    // The storage alert's one button only closes it.
}

void VQLViewController::cancelSelectionDownloads()
{
    auto manager = AppViews::photoManager();
    for (const std::shared_ptr<VQLPhoto>& photo : getSelectedPhotoList()) {
        manager->cancelDownloadPhoto(photo);
    }
}
