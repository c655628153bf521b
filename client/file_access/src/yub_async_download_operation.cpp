/*
 * Downloads one remote file through the local service, from the start or from a given position.
 * start() checks the service address, prepares the local file and hands the request to the worker,
 * whose callbacks then check the answer, append the data and compare the sizes. Success, failure
 * and cancellation end in done(), which commits or discards the file and tells the delegate once.
 * transferredSize_ counts from the beginning of the file, kept bytes included, and so serves as
 * range start, progress value and final file length.
 */
#include "yub_async_download_operation.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "client_log.h"
#include "client_views.h"
#include "connection_worker.h"
#include "download_file.h"
#include "engine_manager_view.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "yub_ccdlh_commander.h"

using file_access::DownloadFile;
using file_access::folderOf;
using file_access::freeSpaceError;

YUBAsyncDownloadOperation::YUBAsyncDownloadOperation(std::string requestId,
                                                     std::weak_ptr<YUBRemoteFileAccessTransferDelegate> delegate,
                                                     uint64_t driveId, const std::string& remoteFilePath,
                                                     std::string localFilePath, uint64_t startPosition,
                                                     uint64_t datasetId)
    : YUBAsyncOperation(std::move(requestId), driveId, std::move(localFilePath)), delegate_(std::move(delegate)),
      startPosition_(startPosition), file_(std::make_unique<DownloadFile>(filePath_)),
      worker_(std::make_unique<file_access::ConnectionWorker>())
{
    transferredSize_.store(startPosition);
    const std::shared_ptr<EngineManagerView> manager = ClientViews::engineManager();
    // Without a manager the URL, port and credential stay unset, and start() is left to report the
    // failure through the delegate.
    if (!manager) {
        return;
    }
    connectionURL_ = manager->getRemoteURL(remoteFilePath, datasetId);
    if (const std::shared_ptr<YUBCCDLHCommander> commander = manager->ccdlhCommander()) {
        if (const auto standing = commander->httpHeaders()) {
            extraHeader_ = *standing;
        }
        servicePort_ = commander->iotPort();
        credential_ = commander->iotCredential();
    }
}

// Defined here, where the types held by the unique_ptr members are complete, as their deletion
// needs.
YUBAsyncDownloadOperation::~YUBAsyncDownloadOperation() = default;

// Measures the file system of the documents directory. An unknown amount counts as 0, so start()
// then refuses a download whose size is already known.
uint64_t YUBAsyncDownloadOperation::getFreeDiskSpace() const
{
    const std::string documents = fw::FileManager::documentsDirectory();
    if (freeSpace_) {
        return freeSpace_(documents).value_or(0);
    }
    fw::ErrorPtr error;
    const auto free = fw::FileManager::defaultManager()->freeSpaceOfFileSystem(documents, &error);
    if (!free) {
        YUBLOG("free space unknown: %s %" PRId64, error ? error->domain().c_str() : "",
               error ? error->code() : int64_t{0});
    }
    return free.value_or(0);
}

std::string YUBAsyncDownloadOperation::modifyURL(const fw::URL& url)
{
    if (url.host() != "127.0.0.1") {
        return url.absoluteString();
    }
    std::string rest = url.encodedPath();
    if (const auto query = url.query()) {
        rest += "?" + *query;
    }
    return rest;
}

void YUBAsyncDownloadOperation::start()
{
    // An operation cancelled while still queued goes through done() too, so its delegate hears of
    // the end.
    if (isFinished() || isCancelled()) {
        done();
        return;
    }
    if (!beginStart()) {
        return;
    }
    // The service is reached outside the commander's sends: only at its own
    // address and port, and always with its credential.
    if (!file_access::isLocalServiceURL(connectionURL_, servicePort_, credential_)) {
        storeError(makeHttpEngineUnreachableError());
        done();
        return;
    }
    if (fw::ErrorPtr error = prepareFile()) {
        storeError(error);
        done();
        return;
    }
    const uint64_t total = totalSize_.load();
    if (total != 0) {
        if (fw::ErrorPtr error = freeSpaceError(total, getFreeDiskSpace())) {
            storeError(error);
            done();
            return;
        }
    }
    fw::URLRequest request(*connectionURL_, timeoutInterval_);
    request.httpShouldHandleCookies = false;
    request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
    // This assignment replaces the whole header map, so the credential and the range have to be
    // set after it.
    request.allHTTPHeaderFields = extraHeader_;
    request.setValueForHTTPHeaderField(*credential_, kLocalCredentialHeader);
    // With 300 bytes kept the header reads "bytes=300-", which asks for everything from byte 300
    // on.
    if (const uint64_t from = transferredSize_.load(); from != 0) {
        request.setValueForHTTPHeaderField("bytes=" + std::to_string(from) + "-", "Range");
    }
    // shared_from_this() needs the operation to be owned by a shared_ptr already.
    auto self = std::static_pointer_cast<YUBAsyncDownloadOperation>(shared_from_this());
    worker_->run(std::move(request), std::make_shared<file_access::ForwardingDelegate<YUBAsyncDownloadOperation>>(self));
}

// Chooses how the file is opened. With 500 bytes present, start 300 continues in place, start 0
// goes to a temporary file and start 600 is refused; a missing or empty file with start 0 is
// written in place.
fw::ErrorPtr YUBAsyncDownloadOperation::prepareFile()
{
    const std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(filePath_);
    if (attributes && attributes->type != fw::FileType::regular) {
        return fw::Error::posix(EISDIR, filePath_);
    }
    const uint64_t present = attributes ? attributes->size : 0;
    if (startPosition_ > present) {
        // Bytes to keep that the file does not hold.
        return fw::Error::make(kErrorDomain, kRangeNotSatisfiable);
    }
    if (startPosition_ == 0 && present != 0) {
        // The whole file comes again: the old one stays until the new is complete.
        return file_->openTemporary();
    }
    return file_->openInPlace(startPosition_, &createdTarget_);
}

namespace {

// Whether a partial answer's "Content-Range: bytes <first>-<last>/<size>"
// begins at `start`.
bool rangeStartsAt(const fw::HTTPURLResponse& response, uint64_t start)
{
    const std::optional<std::string> range = response.valueForHTTPHeaderField("Content-Range");
    static constexpr std::string_view kUnit = "bytes ";
    if (!range || range->compare(0, kUnit.size(), kUnit) != 0) {
        return false;
    }
    const size_t dash = range->find('-', kUnit.size());
    if (dash == std::string::npos) {
        return false;
    }
    const std::string first = range->substr(kUnit.size(), dash - kUnit.size());
    // Up to 19 digits always fit in 64 unsigned bits, so std::stoull cannot throw for a value out
    // of range.
    return !first.empty() && first.find_first_not_of("0123456789") == std::string::npos && first.size() <= 19 &&
           std::stoull(first) == start;
}

} // namespace

void YUBAsyncDownloadOperation::didReceiveResponse(const fw::HTTPURLResponse& response)
{
    if (isCancelled()) {
        done();
        return;
    }
    const int status = response.statusCode();
    if (status != 200 && status != 206) {
        storeError(file_access::httpStatusError(kErrorDomain, status));
        done();
        return;
    }
    if (status == 206 && !rangeStartsAt(response, transferredSize_.load())) {
        // Bytes of another place in the file would be appended to the kept ones.
        YUBLOG("download %s: the partial answer does not start at %llu", requestId_.c_str(),
               static_cast<unsigned long long>(transferredSize_.load()));
        storeError(fw::Error::make(kSizeErrorDomain, kSizeErrorCode));
        done();
        return;
    }
    if (status == 200 && transferredSize_.load() != 0) {
        // The whole file came in answer to a range: it replaces the kept
        // bytes, which stay untouched until it is complete.
        transferredSize_.store(0);
        // openTemporary() also closes the in-place handle, so what follows goes to the new file.
        // The counter is already 0 and matches that empty file.
        if (fw::ErrorPtr error = file_->openTemporary()) {
            handleError(error);
            return;
        }
    }
    const int64_t length = response.expectedContentLength();
    // A negative length means that none was declared; didFinishLoading() then skips the size
    // comparison.
    lengthKnown_ = length >= 0;
    if (lengthKnown_) {
        const uint64_t toCome = static_cast<uint64_t>(length);
        const std::optional<uint64_t> free =
            freeSpace_ ? freeSpace_(folderOf(filePath_))
                       : fw::FileManager::defaultManager()->freeSpaceOfFileSystem(folderOf(filePath_));
        // Only the bytes still to come need room, in the target's own folder. Unlike in start(),
        // an unknown amount of free space lets the download go on.
        if (fw::ErrorPtr error = free ? freeSpaceError(toCome, *free) : nullptr) {
            storeError(error);
            done();
            return;
        }
        // The declared length covers this answer only: 300 kept bytes plus 200 to come make a
        // total of 500. A total set earlier is kept.
        if (totalSize_.load() == 0) {
            totalSize_.store(transferredSize_.load() + toCome);
        }
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didStartWithRequestId(sender(), requestId_, totalSize_.load());
    }
}

void YUBAsyncDownloadOperation::didReceiveData(const fw::Data& data)
{
    if (isCancelled()) {
        done();
        return;
    }
    // After done() the handle is closed, so a late piece would only produce a write error.
    if (finishSent_.load()) {
        return;
    }
    if (fw::ErrorPtr error = file_->write(data)) {
        handleError(error);
        return;
    }
    // Counted after the write succeeded, so commit() does not cut the file to a length that was
    // never written. fetch_add returns the old value, hence the second addition.
    const uint64_t transferred = transferredSize_.fetch_add(data.length()) + data.length();
    if (const auto delegate = delegate_.lock()) {
        delegate->didProgressWithRequestId(sender(), requestId_, transferred);
    }
}

void YUBAsyncDownloadOperation::didFinishLoading()
{
    if (!isCancelled() && !finishSent_.load()) {
        const uint64_t total = totalSize_.load();
        const uint64_t transferred = transferredSize_.load();
        // A body without a declared length is complete when loading ends.
        if (!lengthKnown_) {
            totalSize_.store(transferred);
        } else if (transferred < total || (total != 0 && transferred == 0)) {
            YUBLOG("Receive file size incorrect, received = %llu, server said = %llu",
                   static_cast<unsigned long long>(transferred), static_cast<unsigned long long>(total));
            // With 450 of 500 bytes received, the stored error makes done() discard instead of
            // commit.
            storeError(fw::Error::make(kSizeErrorDomain, kSizeErrorCode));
        }
        if (const auto delegate = delegate_.lock()) {
            delegate->didProgressWithRequestId(sender(), requestId_, transferred);
        }
    }
    done();
}

void YUBAsyncDownloadOperation::didFailWithError(const fw::ErrorPtr& error)
{
    YUBLOG("download %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
    handleError(error);
}

void YUBAsyncDownloadOperation::handleError(fw::ErrorPtr error)
{
    storeError(std::move(error));
    done();
}

void YUBAsyncDownloadOperation::done()
{
    // Several callbacks can lead here; the exchange lets the first one through, so the file is
    // settled and the delegate told once.
    if (finishSent_.exchange(true)) {
        return;
    }
    fw::ErrorPtr error = storedError();
    const bool cancelled = isCancelled();
    if (!error && !cancelled) {
        // The file ends where the download ended, on disk before it counts.
        error = file_->commit(transferredSize_.load());
    } else {
        file_->discard();
        // For example, a 404 answer before a size was known would otherwise leave an empty file.
        // Once a size is known, the partial file stays for a later resume.
        if (error && createdTarget_ && totalSize_.load() == 0) {
            // Nothing worth resuming in a file this download made.
            fw::FileManager::defaultManager()->removeItem(filePath_);
        }
    }
    // Stored before the delegate is called, so that storedError() already includes a failed
    // commit.
    storeError(error);
    worker_->stop();
    int32_t result = cancelled ? kYUBRequestCancelled : kYUBRequestDone;
    if (error) {
        YUBLOG("download %s failed: %s %" PRId64, requestId_.c_str(), error->domain().c_str(), error->code());
        // An error outranks a cancellation: a cancelled download with a stored error is reported
        // as failed.
        result = kYUBRequestFailed;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->didFinishWithRequestId(sender(), requestId_, result);
    }
    finish();
}
