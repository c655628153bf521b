/*
 * Stands in for the download manager without transferring anything: requests are kept, and a test
 * plays the network by calling `answerDownload`. Finished files live in `items_`, the queue the
 * test fills in `queue_`, and completions still owed in `waiting_`, all guarded by `itemsMutex_`.
 * That mutex is not recursive, so hooks and completions run after it is released and may call back
 * into this object.
 */
#include "recording_download_manager_view.h"


namespace app_testing {

namespace {
fw::Value textArray(const std::vector<std::string>& texts)
{
    fw::Array out;
    for (const std::string& text : texts) {
        out.push_back(fw::Value(text));
    }
    return fw::Value(std::move(out));
}
} // namespace

std::shared_ptr<const VQDownloadItem> RecordingDownloadManagerView::getVQDownloadItemByObjectID(
    const std::string& objectId)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    auto it = items_.find(objectId);
    return it != items_.end() ? it->second : nullptr;
}

void RecordingDownloadManagerView::deleteFileByObjectIds(const std::vector<std::string>& objectIds)
{
    fw::Array ids;
    for (const std::string& id : objectIds) {
        ids.push_back(fw::Value(id));
    }
    record("deleteFileByObjectIds", {fw::Value(std::move(ids))});
    // The hook runs after the call is logged, so it can already find it there. The items
    // themselves stay in `items_`.
    if (onDeleteFileByObjectIds) {
        onDeleteFileByObjectIds();
    }
}

void RecordingDownloadManagerView::downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item.objectId);
    }
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        // Stored before the call is logged and the hook runs, so either can lead a test straight
        // to `requests()`. These requests carry no completion, so `answerDownload` has none to
        // call for them.
        requests_.insert(requests_.end(), items.begin(), items.end());
    }
    record("downloadVQDownloadRequestItems", {textArray(ids)});
    if (onDownloadRequests) {
        onDownloadRequests();
    }
}

std::vector<std::shared_ptr<const VQDownloadItem>> RecordingDownloadManagerView::getVQDownloadItemsByPriority(
    int32_t priority)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    std::vector<std::shared_ptr<const VQDownloadItem>> out;
    for (const auto& item : queue_) {
        if (item->priority == priority) {
            out.push_back(item);
        }
    }
    return out;
}

uint32_t RecordingDownloadManagerView::getActiveCountWithPriority(int32_t priority)
{
    record("getActiveCountWithPriority", {fw::Value(priority)});
    std::lock_guard<std::mutex> lock(itemsMutex_);
    uint32_t count = 0;
    for (const auto& item : queue_) {
        // Counts items whose status is not 1, the status `answerDownload` gives a finished file.
        // Queued statuses 0, 1 and 2 at the asked priority count as 2.
        if (item->priority == priority && item->status != 1) {
            ++count;
        }
    }
    return count;
}

void RecordingDownloadManagerView::cancelDownloadForObjectIds(const std::vector<std::string>& objectIds)
{
    record("cancelDownloadForObjectIds", {textArray(objectIds)});
}

void RecordingDownloadManagerView::deleteFileByObjectId(const std::string& objectId)
{
    record("deleteFileByObjectId", {fw::Value(objectId)});
}

void RecordingDownloadManagerView::setSuspended(bool suspended, int32_t priority)
{
    record("setSuspended", {fw::Value(suspended), fw::Value(priority)});
}

bool RecordingDownloadManagerView::downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion)
{
    std::optional<fw::URL> held;
    bool queued = false;
    // Without a URL nothing is queued and the completion is dropped uncalled; the call is still
    // logged and answers false.
    if (request.url) {
        // Must come before the lock below, because this method locks `itemsMutex_` itself.
        held = isFileDownloadedByObjectId(request.objectId);
        if (!held) {
            std::lock_guard<std::mutex> lock(itemsMutex_);
            requests_.push_back(request);
            waiting_.emplace(request.objectId, std::move(completion));
            queued = true;
        }
    }
    // Recorded once the request waits, so a test that sees the call can
    // answer it at once.
    record("downloadURL", {request.url ? fw::Value(*request.url) : fw::Value(), fw::Value(request.objectId),
                           request.fileName ? fw::Value(*request.fileName) : fw::Value(), fw::Value(request.offline),
                           fw::Value(request.priority)});
    // A file already held is answered at once, before this returns false. `completion` is still
    // intact here because it is moved away only when nothing is held.
    if (held && completion) {
        completion(held);
    }
    return queued;
}

// Answers all the waiting requests for one id, with a file or, given no path, with a failure, and
// returns how many there were; 0 means none was waiting.
size_t RecordingDownloadManagerView::answerDownload(const std::string& objectId,
                                                     const std::optional<std::string>& filePath)
{
    std::vector<DownloadCompletion> answers;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        auto [first, last] = waiting_.equal_range(objectId);
        for (auto it = first; it != last; ++it) {
            answers.push_back(std::move(it->second));
        }
        // Erased before the completions run, so a retry made inside one waits for the next answer.
        waiting_.erase(first, last);
        if (filePath) {
            auto item = std::make_shared<VQDownloadItem>();
            item->objectId = objectId;
            item->status = 1;
            item->filePath = filePath;
            // Stored before the completions run, so one that asks `isFileDownloadedByObjectId`
            // finds the file. A failure leaves an earlier item in place.
            items_[objectId] = std::move(item);
        }
    }
    for (const DownloadCompletion& answer : answers) {
        if (answer) {
            answer(filePath ? std::optional<fw::URL>(fw::URL::fileURL(*filePath)) : std::nullopt);
        }
    }
    // Includes requests that waited with an empty completion.
    return answers.size();
}

std::optional<fw::URL> RecordingDownloadManagerView::isFileDownloadedByObjectId(const std::string& objectId)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    auto it = items_.find(objectId);
    // A file counts as downloaded only with status 1 and a path; an item set with either missing
    // is treated as absent.
    if (it == items_.end() || it->second->status != 1 || !it->second->filePath) {
        return std::nullopt;
    }
    return fw::URL::fileURL(*it->second->filePath);
}

void RecordingDownloadManagerView::queueItem(std::shared_ptr<const VQDownloadItem> item)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // Fills the queue that the priority queries read; lookups by id use `items_`, so an item
    // needed in both must also go through `setItem`. It must not be null, as those queries
    // dereference it.
    queue_.push_back(std::move(item));
}

std::vector<VQDownloadRequestItem> RecordingDownloadManagerView::requests() const
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    return requests_;
}

void RecordingDownloadManagerView::setItem(std::shared_ptr<const VQDownloadItem> item)
{
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // Replaces an item with the same id. `std::move` is only a cast, so the key is read before the
    // pointer is taken.
    items_[item->objectId] = std::move(item);
}

void RecordingDownloadManagerView::setDownloadPriorityQueue(int32_t priority, int32_t policy)
{
    record("setDownloadPriorityQueue", {fw::Value(priority), fw::Value(policy)});
}

void RecordingDownloadManagerView::resumeDownload()
{
    record("resumeDownload");
}

void RecordingDownloadManagerView::removeAllCache(bool offline)
{
    // Logged only: `items_` keeps its files, so lookups still find them afterwards.
    record("removeAllCache", {fw::Value(offline)});
}

void RecordingDownloadManagerView::cleanAllData()
{
    record("cleanAllData");
}

} // namespace app_testing
