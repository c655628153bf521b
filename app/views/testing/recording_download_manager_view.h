#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "manager_views.h"

namespace app_testing {

class RecordingDownloadManagerView final : public DownloadManagerView, public CallLog {
public:
    // Recorded as "downloadURL" with the URL text (null for none), object
    // id, file name (null for none), offline flag and priority. Without a
    // URL it is refused: false, no answer. A held item of status 1 with a
    // file answers at once on the caller's thread; any other request waits
    // for answerDownload, and one never answered stands for a cancelled
    // download.
    bool downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion) override;
    // Ends the waiting downloads of that object id on the calling thread:
    // with a file the item becomes complete (status 1) and the completions
    // get its URL; without one they get none (failed). How many answered.
    size_t answerDownload(const std::string& objectId, const std::optional<std::string>& filePath);
    // From the held items: the file of one of status 1; not recorded.
    std::optional<fw::URL> isFileDownloadedByObjectId(const std::string& objectId) override;
    // The item the test set for the object id, or none; not recorded.
    std::shared_ptr<const VQDownloadItem> getVQDownloadItemByObjectID(const std::string& objectId) override;
    // Recorded with the ids as an array of texts.
    void deleteFileByObjectIds(const std::vector<std::string>& objectIds) override;
    void setItem(std::shared_ptr<const VQDownloadItem> item);
    // Runs inside every deleteFileByObjectIds (to see what was stored then).
    std::function<void()> onDeleteFileByObjectIds;

    void setDownloadPriorityQueue(int32_t priority, int32_t policy) override;
    void resumeDownload() override;
    void removeAllCache(bool offline) override;
    void cleanAllData() override;
    // Recorded with the object ids as an array; the requests are kept whole.
    void downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items) override;
    // Runs inside every downloadVQDownloadRequestItems, after the requests
    // were kept (to hold the caller there).
    std::function<void()> onDownloadRequests;
    // The queued entries (queueItem) of that priority, in the order queued.
    std::vector<std::shared_ptr<const VQDownloadItem>> getVQDownloadItemsByPriority(int32_t priority) override;
    // The queued entries of that priority whose status is not 1.
    uint32_t getActiveCountWithPriority(int32_t priority) override;
    // Recorded with the priority.
    void cancelAllDownloadsWithPriority(int32_t priority) override { record("cancelAllDownloadsWithPriority", {fw::Value(priority)}); }
    void cancelDownloadForObjectIds(const std::vector<std::string>& objectIds) override;
    void deleteFileByObjectId(const std::string& objectId) override;
    void setSuspended(bool suspended, int32_t priority) override;
    void queueItem(std::shared_ptr<const VQDownloadItem> item);
    std::vector<VQDownloadRequestItem> requests() const;

private:
    mutable std::mutex itemsMutex_;
    std::map<std::string, std::shared_ptr<const VQDownloadItem>> items_;
    std::vector<std::shared_ptr<const VQDownloadItem>> queue_;
    std::vector<VQDownloadRequestItem> requests_;
    std::multimap<std::string, DownloadCompletion> waiting_;
};

} // namespace app_testing
