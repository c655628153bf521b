#include "recording_email_share_manager_view.h"

#include "fw_ui_controller.h"
#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

namespace {
// Recipients as an array of their addresses, null for none.
fw::Value addressesOf(const std::optional<std::vector<std::string>>& addresses)
{
    if (!addresses) {
        return fw::Value();
    }
    fw::Array list;
    for (const std::string& address : *addresses) {
        list.push_back(fw::Value(address));
    }
    return fw::Value(std::move(list));
}
} // namespace

bool RecordingEmailShareManagerView::photoSharingDeleteFileList(
    const std::vector<std::shared_ptr<VQLPhoto>>& photos, const std::optional<std::vector<std::string>>& recipients,
    const std::function<void(int32_t removed)>& completion)
{
    record("photoSharingDeleteFileList", {objectIdsOf(photos), addressesOf(recipients)});
    if (refuseNext_.exchange(false)) {
        if (completion) {
            completion(0);
        }
        return false;
    }
    return answerRemoval(photos.size(), completion);
}

bool RecordingEmailShareManagerView::unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                                        const std::function<void(int32_t removed)>& completion)
{
    record("unshareSBMByAlbums", {collectionIdsOf(albums)});
    return answerRemoval(albums.size(), completion);
}

bool RecordingEmailShareManagerView::unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                                                        const std::function<void(int32_t removed)>& completion)
{
    fw::Array accounts;
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        accounts.push_back(album && album->shareAccount ? fw::Value(*album->shareAccount) : fw::Value());
    }
    record("unshareSWMByAlbums", {collectionIdsOf(albums), fw::Value(std::move(accounts))});
    return answerRemoval(albums.size(), completion);
}

void RecordingEmailShareManagerView::scriptCounts(std::vector<int32_t> counts)
{
    std::lock_guard<std::mutex> lock(scriptedMutex_);
    scriptedCounts_.push_back(std::move(counts));
}

bool RecordingEmailShareManagerView::answerRemoval(size_t whole, const std::function<void(int32_t removed)>& completion)
{
    std::vector<int32_t> counts{static_cast<int32_t>(whole)};
    {
        std::lock_guard<std::mutex> lock(scriptedMutex_);
        if (!scriptedCounts_.empty()) {
            counts = std::move(scriptedCounts_.front());
            scriptedCounts_.pop_front();
        }
    }
    if (completion) {
        for (int32_t count : counts) {
            completion(count);
        }
    }
    return !counts.empty() && static_cast<size_t>(counts.back()) == whole;
}

bool RecordingEmailShareManagerView::sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                                                 const std::optional<std::vector<std::string>>& emails,
                                                 bool createAlbum, const std::optional<std::string>& albumName,
                                                 const std::optional<std::string>& albumId, const ShareReport& callback)
{
    record("sharePhotos", {objectIdsOf(photos.value_or(std::vector<std::shared_ptr<VQLPhoto>>{})), addressesOf(emails),
                           fw::Value(createAlbum), textOrNull(albumName), textOrNull(albumId)});
    if (!photos || photos->empty() || !emails || emails->empty() || !callback) {
        return false;
    }
    std::atomic<bool> stop{false};
    callback(&stop, nullptr, 3);
    for (const std::shared_ptr<VQLPhoto>& photo : *photos) {
        if (stop.load()) {
            break;
        }
        callback(&stop, photo, 1);
        if (afterPhoto_) {
            afterPhoto_(photo);
        }
    }
    const int32_t final = stop.exchange(true) ? 2 : shareFinal_.load();
    callback(&stop, nullptr, final);
    return true;
}

std::shared_ptr<fw::ui::ViewController> RecordingEmailShareManagerView::makeShareScreen(
    const std::optional<std::vector<std::string>>& recipients, const std::vector<std::shared_ptr<VQLPhoto>>& photos,
    int32_t pageType)
{
    fw::Value recipientsValue;
    if (recipients) {
        fw::Array list;
        for (const std::string& recipient : *recipients) {
            list.push_back(fw::Value(recipient));
        }
        recipientsValue = fw::Value(std::move(list));
    }
    record("makeShareScreen", {recipientsValue, objectIdsOf(photos), fw::Value(static_cast<int64_t>(pageType))});
    return std::make_shared<fw::ui::ViewController>();
}

std::shared_ptr<fw::ui::ViewController> RecordingEmailShareManagerView::makeShareAlbumScreen(
    const std::vector<std::shared_ptr<VQLAlbum>>& albums)
{
    fw::Array ids;
    int64_t photoCount = 0;
    for (const std::shared_ptr<VQLAlbum>& album : albums) {
        ids.push_back(album && album->collectionID ? fw::Value(*album->collectionID) : fw::Value());
        photoCount += album ? static_cast<int64_t>(album->photos.size()) : 0;
    }
    record("makeShareAlbumScreen", {fw::Value(std::move(ids)), fw::Value(photoCount)});
    return std::make_shared<fw::ui::ViewController>();
}

} // namespace app_testing
