/*
 * Keeps the error and queue status shared by the transfer operations, and follows an upload that
 * the local service carries out itself. start() stays in a polling loop that asks the commander
 * for progress, passes it to the delegate and leaves on a final status or a lost answer.
 * finishWithError() is the single way out and reports the result once.
 */
#include "yub_async_operation.h"

#include <algorithm>

#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_condition.h"
#include "fw_value.h"
#include "yub_ccdlh_commander.h"
#include "yub_utility.h"

namespace {

// A missing key counts as 0.
uint64_t sizeIn(const fw::Dictionary& progress, const char* key)
{
    auto found = progress.find(key);
    return found != progress.end() ? found->second.unsignedLongLongValue() : 0;
}

} // namespace

YUBAsyncUploadOperation::YUBAsyncUploadOperation(std::string requestId,
                                                 std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                 uint64_t driveId, std::string remoteFilePath,
                                                 const std::string& /*localFilePath*/)
    : YUBAsyncOperation(std::move(requestId), driveId, std::move(remoteFilePath)), delegate_(std::move(delegate))
{
}

int32_t YUBAsyncOperation::queueStatus() const
{
    // Checked first, so an operation that was cancelled but is still running already reports as
    // cancelled.
    if (isCancelled()) {
        return kYUBRequestCancelled;
    }
    return isExecuting() ? kYUBRequestActive : kYUBRequestWaiting;
}

fw::ErrorPtr YUBAsyncOperation::storedError() const
{
    // The lock covers copying the pointer, so a reader cannot meet storeError() halfway through
    // replacing it.
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
}

void YUBAsyncOperation::storeError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = std::move(error);
}

void YUBAsyncUploadOperation::start()
{
    if (isFinished() || isCancelled()) {
        finishWithError(nullptr);
        return;
    }
    if (!beginStart()) {
        return;
    }
    pollUploadProgress();
}

void YUBAsyncUploadOperation::pollUploadProgress()
{
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    const std::shared_ptr<YUBCCDLHCommander> commander = manager ? manager->ccdlhCommander() : nullptr;
    // The service knows the upload by number, so an id that is not numeric ends the watch before
    // the first question.
    const std::optional<uint64_t> id = YUBUtility::convertStringToNumber(requestId_);
    if (!commander) {
        finishWithError(makeHttpEngineUnreachableError());
        return;
    }
    if (!id) {
        finishWithError(makeParameterError("requestId"));
        return;
    }
    const int64_t requestId = static_cast<int64_t>(*id);
    fw::Dictionary progress;
    fw::Condition pause;
    fw::ErrorPtr error;
    while (true) {
        // Cancelling does not leave the loop: the service is asked to cancel in each round until
        // it reports a final status or the call fails.
        if (isCancelled()) {
            commander->cancelAsyncUpload(requestId, nullptr);
        }
        fw::ErrorPtr status;
        const int32_t result = commander->getAsyncUploadProgress(&progress, requestId, &status);
        // The status error is passed on when there is one; the unreachable code, or a failure
        // without a status, becomes the unreachable error.
        if (result != 0) {
            // A lost answer ends the watch as failed, never as done.
            error = result == kHttpEngineUnreachableCode || !status ? makeHttpEngineUnreachableError() : status;
            break;
        }
        // Locked anew in each round, so a delegate that has gone away is skipped while the watch
        // goes on.
        const std::shared_ptr<YUBRemoteFileAccessTransferDelegate> delegate = delegate_.lock();
        const uint64_t total = sizeIn(progress, "totalSize");
        const uint64_t uploaded = sizeIn(progress, "uploadSize");
        // The first answer announces the start, whatever its status, so didStart comes before
        // progress and only once.
        if (!started_) {
            totalSize_.store(total);
            transferredSize_.store(uploaded);
            if (delegate) {
                delegate->didStartWithRequestId(sender(), requestId_, total);
            }
            started_ = true;
        }
        auto found = progress.find("uploadStatus");
        const std::string state = found != progress.end() && found->second.stringPtr() != nullptr
                                      ? *found->second.stringPtr()
                                      : std::string();
        // Still queued at the service: no progress is reported, and the loop pauses and asks
        // again.
        if (state == "wait") {
        } else if (state == "active" || (state == "done" && uploaded >= total)) {
            totalSize_.store(total);
            // Capped at the total: 520 of 500 is reported as 500. A "done" with 450 of 500 does
            // not get here and becomes the size error below.
            transferredSize_.store(std::min(uploaded, total));
            if (delegate) {
                delegate->didProgressWithRequestId(sender(), requestId_, std::min(uploaded, total));
            }
            if (state == "done") {
                break;
            }
        } else if (state == "done") {
            error = fw::Error::make(kSizeErrorDomain, kSizeErrorCode);
            break;
        } else {
            // "error", and a status this client does not know or none: the
            // upload cannot be taken as done.
            if (state != "error") {
                YUBLOG("unknown upload status \"%s\"", state.c_str());
            }
            error = fw::Error::make(kStatusErrorDomain, kStatusErrorCode);
            break;
        }
        // The predicate stays false, so this waits the full interval, and a cancellation is
        // noticed only after it.
        pause.waitFor(kPollInterval, [] { return false; });
    }
    finishWithError(error);
}

void YUBAsyncUploadOperation::finishWithError(fw::ErrorPtr error)
{
    // Only the first call passes, so the delegate gets one final result.
    if (finishSent_.exchange(true)) {
        return;
    }
    int32_t result = isCancelled() ? kYUBRequestCancelled : kYUBRequestDone;
    if (error) {
        YUBLOG("upload %s failed: %s %lld", requestId_.c_str(), error->domain().c_str(),
               static_cast<long long>(error->code()));
        // An error replaces the cancelled result as well, so a cancelled upload that ends in an
        // error is reported as failed.
        result = kYUBRequestFailed;
    }
    // Stored before the delegate is called, which can then read the reason.
    storeError(error);
    if (const std::shared_ptr<YUBRemoteFileAccessTransferDelegate> delegate = delegate_.lock()) {
        delegate->didFinishWithRequestId(sender(), requestId_, result);
    }
    finish();
}
