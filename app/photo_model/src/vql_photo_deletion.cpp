// Deleting a selection of photos of any source from the browse screens and
// the viewer, and the shared-with-me tab's badge.
#include "vql_photo_handler.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "app_log.h"
#include "fw_thread.h"
#include "shell_functions.h"
#include "vql_photo_manager.h"

namespace {

using PhotoList = std::vector<VQLPhotoPtr>;
using Recipients = std::optional<std::vector<std::string>>;

// The photo's recipients as the share manager takes them: its list split at
// ","; none when it has none.
Recipients recipientsOf(const VQLPhotoPtr& photo)
{
    std::optional<std::string> list = photo->recipientList();
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = list->find(',', start);
        out.push_back(list->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// One deletion handed to its owner: the photos, and for shared photos the
// recipients they go with.
struct Group {
    bool shared = false;
    PhotoList photos;
    Recipients recipients;
};

// Sums the groups' answers and calls the caller once the last one answered.
class Tally {
public:
    Tally(size_t groups, std::function<void(int32_t)> completion)
        : remaining_(groups), completion_(std::move(completion))
    {
    }
    std::function<void(int32_t)> answerOnce(const std::shared_ptr<Tally>& self)
    {
        auto answered = std::make_shared<std::once_flag>();
        return [self, answered](int32_t deleted) { std::call_once(*answered, [&] { self->add(deleted); }); };
    }

private:
    void add(int32_t deleted)
    {
        std::function<void(int32_t)> done;
        int32_t total = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            total_ += deleted > 0 ? deleted : 0;
            if (--remaining_ != 0) {
                return;
            }
            done = std::move(completion_);
            total = total_;
        }
        if (done) {
            done(total);
        }
    }

    std::mutex mutex_;
    size_t remaining_;                        // guarded by mutex_
    int32_t total_ = 0;                       // guarded by mutex_
    std::function<void(int32_t)> completion_; // guarded by mutex_
};

// The photos of the selection these screens may delete, grouped by who
// deletes them: shared with me in one group, shared by me one group per
// recipient list (in the order first seen), everything else for the facade,
// which is asked even with nothing to delete.
std::vector<Group> groupsOf(const PhotoList& photos)
{
    static constexpr const char* kLogClass = "VQLPhotoHandler";
    Group withMe{true, {}, std::nullopt};
    std::vector<Group> byMe;
    Group rest;
    for (const VQLPhotoPtr& photo : photos) {
        if (!photo) {
            continue;
        }
        switch (photo->sourceType()) {
        case VQLSourceTypeCameraRoll:
            VQLLOG("a camera-roll photo is not deleted here: %@", photo->describe());
            continue;
        case VQLSourceTypeVistrel:
            if (VQLPhotoHandler::checkCloudPCStatus()) {
                VQLLOG("the PC is online, its copy goes with it: %@", photo->describe());
                continue;
            }
            rest.photos.push_back(photo);
            continue;
        case VQLSourceTypeSWM:
            if (withMe.photos.empty()) {
                withMe.recipients = recipientsOf(photo);
            }
            withMe.photos.push_back(photo);
            continue;
        case VQLSourceTypeSBM: {
            Recipients recipients = recipientsOf(photo);
            auto same = std::find_if(byMe.begin(), byMe.end(),
                                     [&](const Group& group) { return group.recipients == recipients; });
            if (same == byMe.end()) {
                byMe.push_back(Group{true, {photo}, std::move(recipients)});
            } else {
                same->photos.push_back(photo);
            }
            continue;
        }
        default:
            rest.photos.push_back(photo);
            continue;
        }
    }
    std::vector<Group> groups;
    if (!withMe.photos.empty()) {
        groups.push_back(std::move(withMe));
    }
    for (Group& group : byMe) {
        groups.push_back(std::move(group));
    }
    if (!rest.photos.empty() || groups.empty()) {
        groups.push_back(std::move(rest));
    }
    return groups;
}

} // namespace

bool VQLPhotoHandler::deletePhotos(const std::optional<std::vector<VQLPhotoPtr>>& photos,
                                   const std::function<void(int32_t deleted)>& completion,
                                   const std::function<void(int32_t deleted, int32_t total)>& progress)
{
    if (!photos) {
        return false;
    }
    bool anyCloud = false;
    for (const VQLPhotoPtr& photo : *photos) {
        anyCloud = anyCloud || (photo && photo->sourceType() == VQLSourceTypeCloud);
    }
    if (anyCloud) {
        if (!checkNetworkAndCloudPCStatus()) {
            return false;
        }
    } else if (!VQLCanUseMobileNetwork()) {
        AppViews::appShell()->showYourConnectionIsLost();
        return false;
    }

    std::vector<Group> groups = groupsOf(*photos);
    auto tally = std::make_shared<Tally>(groups.size(), completion);
    for (const Group& group : groups) {
        std::function<void(int32_t)> answer = tally->answerOnce(tally);
        if (group.shared) {
            AppViews::emailShareManager()->photoSharingDeleteFileList(group.photos, group.recipients, answer);
        } else {
            VQLPhotoManager::defaultPhotoManager()->deletePhotos(group.photos, answer, progress);
        }
    }
    return true;
}

void VQLPhotoHandler::updateSWMNewPhotosBadgeWithCountToNavigationbar(
    const std::shared_ptr<fw::ui::ViewController>& controller)
{
    if (!fw::isMainThread()) {
        VQLLOG("the badge is set on the main thread only");
        return;
    }
    seBadgeWithCount(VQLPhotoManager::defaultPhotoManager()->getSWMUnReadPhotos(), controller);
}
