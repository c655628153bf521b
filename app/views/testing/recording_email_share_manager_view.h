#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "fw_ui_controller.h"
#include "manager_views.h"

namespace app_testing {

class RecordingEmailShareManagerView final : public EmailShareManagerView, public CallLog {
public:
    // Recorded with the photos' object ids (an array) and the recipients (an
    // array, null for none); the completion gets the whole count and the
    // answer is true, unless refuseNext_ is set: then 0 and false.
    bool photoSharingDeleteFileList(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                    const std::optional<std::vector<std::string>>& recipients,
                                    const std::function<void(int32_t removed)>& completion) override;
    std::atomic<bool> refuseNext_{false};
    // Recorded with the albums' collection ids (and, for shared with me,
    // their accounts); the completion gets the number of albums and the
    // answer is true.
    bool unshareSBMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                            const std::function<void(int32_t removed)>& completion) override;
    bool unshareSWMByAlbums(const std::vector<std::shared_ptr<VQLAlbum>>& albums,
                            const std::function<void(int32_t removed)>& completion) override;
    // The removals above (photoSharingDeleteFileList after refuseNext_)
    // take the next scripted answer when there is one instead: the counts
    // its completion is called with, in order (none for an empty list); the
    // answer is true when the last count is the whole.
    void scriptCounts(std::vector<int32_t> counts);
    void cleanShareFolderAtLaunch() override { record("cleanShareFolderAtLaunch"); }
    // Recorded with the recipients (null for none), the photos' object ids
    // and the page type; a plain screen.
    std::shared_ptr<fw::ui::ViewController> makeShareScreen(const std::optional<std::vector<std::string>>& recipients,
                                                            const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                                                            int32_t pageType) override;
    // Recorded with the albums' collection ids and their photos' count; a
    // plain screen.
    std::shared_ptr<fw::ui::ViewController> makeShareAlbumScreen(
        const std::vector<std::shared_ptr<VQLAlbum>>& albums) override;
    // Recorded with the photos' object ids, the recipients (null for none),
    // the create flag, the album's name and id. Without photos or
    // recipients: false and no report. Otherwise reports status 3, then 1
    // per photo (afterPhoto_, when set, runs after each), and at the end,
    // with the stop flag set, shareFinal_ (2 when the flag was set before).
    bool sharePhotos(const std::optional<std::vector<std::shared_ptr<VQLPhoto>>>& photos,
                     const std::optional<std::vector<std::string>>& emails, bool createAlbum,
                     const std::optional<std::string>& albumName, const std::optional<std::string>& albumId,
                     const ShareReport& callback) override;
    std::atomic<int32_t> shareFinal_{1};
    std::function<void(const std::shared_ptr<VQLPhoto>& shared)> afterPhoto_;

private:
    // Runs the completion with the next scripted counts, or once with
    // `whole`; true when the last count given is the whole.
    bool answerRemoval(size_t whole, const std::function<void(int32_t removed)>& completion);
    std::mutex scriptedMutex_;
    std::deque<std::vector<int32_t>> scriptedCounts_;
};

} // namespace app_testing
