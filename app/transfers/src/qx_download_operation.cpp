#include "qx_download_operation.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>

#include "app_log.h"
#include "app_ports.h"
#include "app_views.h"
#include "fw_dispatch.h"
#include "fw_format.h"
#include "fw_notification.h"
#include "fw_run_loop.h"

namespace {

// How many written bytes are handed to the disk at a time.
constexpr uint64_t kWritebackStep = 8 << 20;

std::mutex& probeMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

QXDownloadOperation::FreeSpaceProbe& probe()
{
    static QXDownloadOperation::FreeSpaceProbe* held = new QXDownloadOperation::FreeSpaceProbe();
    return *held;
}

std::optional<uint64_t> freeDiskSpace()
{
    {
        std::lock_guard<std::mutex> lock(probeMutex());
        if (probe()) {
            return probe()();
        }
    }
    return fw::FileManager::defaultManager()->freeSpaceOfFileSystem(fw::FileManager::documentsDirectory());
}

// The percentage of `done` in `size`, in single precision and truncated as
// the screens have always shown it.
int32_t percentage(int64_t done, int64_t size)
{
    if (size < 1) {
        return 0;
    }
    if (done >= size) {
        return 100;
    }
    const float ratio = static_cast<float>(done) / static_cast<float>(size) * 100.0f;
    return std::min<int32_t>(100, static_cast<int32_t>(ratio));
}

fw::ErrorPtr sizeError()
{
    return fw::Error::make("Receive file data incorrect", kQXErrorReceivedSize, fw::Dictionary{});
}

// The first byte of "bytes <first>-<last>/<total>", or none.
std::optional<int64_t> contentRangeStart(const std::optional<std::string>& field)
{
    if (!field) {
        return std::nullopt;
    }
    std::string_view text(*field);
    constexpr std::string_view kUnit = "bytes ";
    if (!text.starts_with(kUnit)) {
        return std::nullopt;
    }
    text.remove_prefix(kUnit.size());
    int64_t first = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (ec != std::errc() || end == text.data() + text.size() || *end != '-' || first < 0) {
        return std::nullopt;
    }
    return first;
}

// The total of "bytes <first>-<last>/<total>" or "bytes */<total>", or none
// (also for an unknown total, "*").
std::optional<int64_t> contentRangeTotal(const std::optional<std::string>& field)
{
    if (!field) {
        return std::nullopt;
    }
    const size_t slash = field->rfind('/');
    if (!field->starts_with("bytes ") || slash == std::string::npos) {
        return std::nullopt;
    }
    std::string_view text = std::string_view(*field).substr(slash + 1);
    int64_t total = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
    if (ec != std::errc() || end != text.data() + text.size() || total < 0) {
        return std::nullopt;
    }
    return total;
}

bool isNoSpace(const fw::ErrorPtr& error)
{
    return error && error->domain() == fw::kPOSIXErrorDomain && error->code() == ENOSPC;
}

fw::ErrorPtr freeSpaceError(int64_t needed, uint64_t free)
{
    return fw::Error::make(fw::format("Free disk space is not enough, content size = %lld, free disk space = %llu",
                                      static_cast<long long>(needed), static_cast<unsigned long long>(free)),
                           kQXErrorFreeSpace, fw::Dictionary{});
}

} // namespace

// Forwards the connection's events to the operation while it lives; the
// generation tells a closed connection's late event from the current one's.
struct QXDownloadOperation::Events final : fw::URLConnectionDelegate {
    Events(std::weak_ptr<QXDownloadOperation> op, uint64_t generation) : op(std::move(op)), generation(generation) {}
    void didReceiveResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>& response) override
    {
        if (auto self = op.lock()) {
            self->didReceiveResponse(generation, response);
        }
    }
    void didReceiveData(fw::URLConnection&, const fw::Data& data) override
    {
        if (auto self = op.lock()) {
            self->didReceiveData(generation, data);
        }
    }
    bool willCacheResponse(fw::URLConnection&, const std::shared_ptr<fw::HTTPURLResponse>&) override { return false; }
    void didFinishLoading(fw::URLConnection&) override
    {
        if (auto self = op.lock()) {
            self->didFinishLoading(generation);
        }
    }
    void didFailWithError(fw::URLConnection&, const fw::ErrorPtr& error) override
    {
        if (auto self = op.lock()) {
            self->didFailWithError(generation, error);
        }
    }
    std::weak_ptr<QXDownloadOperation> op;
    uint64_t generation;
};

std::shared_ptr<QXDownloadOperation> QXDownloadOperation::initWithURL(
    const fw::URL& url, const std::string& objectId, const std::string& path, int64_t contentSize,
    std::optional<fw::HTTPHeaderFields> extraHeader, std::optional<std::string> requestCode, bool offline,
    int32_t priority)
{
    std::shared_ptr<QXDownloadOperation> op(new QXDownloadOperation());
    auto files = fw::FileManager::defaultManager();
    std::optional<fw::FileAttributes> attributes = files->attributesOfItem(path);
    // A link at the path could lead the writes out of the download folders.
    if (attributes && attributes->type != fw::FileType::regular) {
        files->removeItem(path);
        attributes = files->attributesOfItem(path);
    }
    std::shared_ptr<fw::FileHandle> created;
    if (attributes) {
        op->rangStart_ = static_cast<int64_t>(attributes->size);
    } else {
        // A missing file is made empty and opened in one step; the whole-file
        // write stays for a path that cannot be opened so.
        created = fw::FileHandle::forCreating(path);
        if (!created) {
            fw::writeFileAtomically(path, fw::Data());
        }
        op->rangStart_ = 0;
    }
    op->extraHeader_ = std::move(extraHeader);
    op->connectionURL_ = url;
    op->objectId_ = objectId;
    op->downloadFilePath_ = path;
    op->contentSize_ = contentSize;
    op->requestCode_ = std::move(requestCode);
    op->offline_ = offline;
    op->priority_ = priority;
    if (created) {
        std::lock_guard<std::mutex> lock(op->fileMutex_);
        op->fileHandle_ = std::move(created);
    } else {
        op->openFileHandle();
    }
    op->progress_ = contentSize != 0 ? percentage(op->rangStart_.load(), contentSize) : 0;
    return op;
}

QXDownloadOperation::~QXDownloadOperation()
{
    std::shared_ptr<fw::URLConnection> connection;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        connection = std::move(connection_);
    }
    if (connection) {
        connection->cancel();
    }
}

void QXDownloadOperation::setFreeSpaceProbeForTesting(FreeSpaceProbe newProbe)
{
    std::lock_guard<std::mutex> lock(probeMutex());
    probe() = std::move(newProbe);
}

void QXDownloadOperation::setBlockMethod(QXProgressBlock progress, QXCompletionBlock completion)
{
    progressBlock_ = std::move(progress);
    completionBlock_ = std::move(completion);
}

void QXDownloadOperation::openFileHandle()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    fileHandle_ = fw::FileHandle::forUpdating(downloadFilePath_);
}

std::string QXDownloadOperation::getDownloadDirectory() const
{
    return fw::path::deletingLastPathComponent(downloadFilePath_);
}

fw::ErrorPtr QXDownloadOperation::getError() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return error_;
}

void QXDownloadOperation::setError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    error_ = std::move(error);
}

int32_t QXDownloadOperation::getDownloadStatus() const
{
    if (isCancelled()) {
        return 4;
    }
    if (!isExecuting()) {
        return 3;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connection_ ? 0 : 2;
}

void QXDownloadOperation::start()
{
    if (!beginStart()) {
        return;
    }
    if (isCancelled()) {
        done();
        return;
    }
    startRequest();
}

void QXDownloadOperation::startRequest()
{
    const int64_t contentSize = contentSize_.load();
    if (contentSize > 0) {
        std::optional<uint64_t> space = freeDiskSpace();
        if (!space) {
            VQLLOG("cannot read the free disk space");
        }
        const uint64_t free = space.value_or(0);
        if (free < static_cast<uint64_t>(contentSize)) {
            setError(freeSpaceError(contentSize, free));
            done();
            return;
        }
        // Every byte is on disk already (the process ended before the row
        // was marked complete): a range from the end would only be refused.
        if (rangStart_.load() == contentSize) {
            finishWholeFile();
            return;
        }
    }
    // The local service's credentials go to its own origin only; any other
    // URL carries the caller's headers or none.
    std::optional<fw::URLRequest> local;
    if (!extraHeader_) {
        local = localServiceRequest(connectionURL_);
    }
    fw::URLRequest request = local ? std::move(*local) : fw::URLRequest(connectionURL_);
    request.httpMethod = "GET";
    request.httpShouldHandleCookies = false;
    request.timeoutInterval = timeoutInterval_.load();
    if (extraHeader_) {
        request.allHTTPHeaderFields = *extraHeader_;
    }
    if (const int64_t from = rangStart_.load(); from != 0) {
        request.setValueForHTTPHeaderField(fw::format("bytes=%lld-", static_cast<long long>(from)), "Range");
    }
    request.cachePolicy = fw::URLRequestCachePolicy::reloadIgnoringLocalCacheData;

    uint64_t generation = 0;
    std::shared_ptr<fw::URLConnection> connection;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        generation = ++generation_;
        auto events = std::make_shared<Events>(std::static_pointer_cast<QXDownloadOperation>(shared_from_this()),
                                               generation);
        connection = fw::URLConnection::connectionWithRequest(std::move(request), events, false);
        connection_ = connection;
    }
    fw::dispatch::async(fw::dispatch::globalQueue(), [connection] {
        std::shared_ptr<fw::RunLoop> loop = fw::RunLoop::currentRunLoop();
        connection->scheduleInRunLoop(loop);
        connection->start();
        loop->run();
    });
}

bool QXDownloadOperation::proceeds(uint64_t generation)
{
    if (!current(generation)) {
        return false; // a closed connection's late event
    }
    if (isCancelled()) {
        done();
        return false;
    }
    return true;
}

bool QXDownloadOperation::current(uint64_t generation) const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return generation == generation_ && connection_ != nullptr;
}

void QXDownloadOperation::didReceiveResponse(uint64_t generation, const std::shared_ptr<fw::HTTPURLResponse>& response)
{
    if (!proceeds(generation)) {
        return;
    }
    const int status = response->statusCode();
    const std::optional<std::string> range = response->valueForHTTPHeaderField("Content-Range");
    if (status == 416) {
        // A range from the end of a whole file is refused with the file's
        // total: the file is complete. Any other total means the bytes on
        // disk are not a part of this file; they go, so the next attempt
        // starts from nothing instead of failing the same way.
        const std::optional<int64_t> total = contentRangeTotal(range);
        const int64_t from = rangStart_.load();
        if (total && *total == from && from > 0) {
            contentSize_ = from;
            finishWholeFile();
            return;
        }
        dropPartialFile();
    }
    if (status != 200 && status != 206) {
        setError(fw::Error::make(kLogClass, status,
                                 fw::substitute(fw::Bundle::mainBundle()->localizedString("HTTP Error: %ld"),
                                                {fw::Value(status)})));
        VQLLOG("HTTP status %d for %@", status, objectId_);
        done();
        return;
    }
    const int64_t from = rangStart_.load();
    if (status == 200 && from != 0) {
        // The server sent the whole file, not the range: start it over.
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (fileHandle_) {
            fileHandle_->truncate(0);
        }
        rangStart_ = 0;
    } else if (status == 206) {
        std::optional<int64_t> first = contentRangeStart(range);
        if (!first || *first != from) {
            VQLLOG("range answered from %lld, asked from %lld", static_cast<long long>(first.value_or(-1)),
                   static_cast<long long>(from));
            // Resumed from these bytes, the next attempt would fail the same way.
            dropPartialFile();
            setError(sizeError());
            done();
            return;
        }
    }
    // The server's stated length decides where the file ends: a size the
    // caller had from an older listing would fail every attempt.
    const int64_t expected = response->expectedContentLength();
    std::optional<int64_t> stated = status == 206 ? contentRangeTotal(range) : std::nullopt;
    if (!stated && expected >= 0) {
        stated = rangStart_.load() + expected;
    }
    const int64_t known = contentSize_.load();
    if (stated && known > 0 && *stated != known) {
        VQLLOG("the server states %lld bytes, %lld were expected", static_cast<long long>(*stated),
               static_cast<long long>(known));
    }
    if (stated) {
        contentSize_ = *stated;
    } else if (known <= 0) {
        contentSize_ = -1;
    }
    // A size the caller did not give (or one the server changed) has not
    // been held against the free space yet.
    if (stated && *stated != known) {
        const int64_t needed = *stated - rangStart_.load();
        std::optional<uint64_t> space = freeDiskSpace();
        if (needed > 0 && space && *space < static_cast<uint64_t>(needed)) {
            setError(freeSpaceError(needed, *space));
            done();
        }
    }
}

void QXDownloadOperation::didReceiveData(uint64_t generation, const fw::Data& data)
{
    if (!proceeds(generation)) {
        return;
    }
    const int64_t size = contentSize_.load();
    receivingDataSize_ = static_cast<int64_t>(data.length());
    const int64_t total = rangStart_.load() + receivingDataSize_;
    if (size > 0 && total > size) {
        VQLLOG("received %lld bytes of %lld", static_cast<long long>(total), static_cast<long long>(size));
        dropPartialFile();
        setError(sizeError());
        done();
        return;
    }
    const int32_t before = percentage(rangStart_.load(), size);
    bool dropped = false;
    fw::ErrorPtr failed = writeToFile(generation, data, &dropped);
    if (dropped) {
        return; // paused or cancelled while the chunk arrived
    }
    rangStart_ = total;
    if (failed) {
        handleError(failed);
        return;
    }
    const int32_t after = percentage(total, size);
    progress_ = after;
    if (!sendProgressNotification_ && ((before == 0 && after != 0) || before / 10 != after / 10)) {
        postProgress(after);
        sendProgressNotification_ = true;
        if (progressBlock_) {
            progressBlock_(after);
        }
    } else {
        sendProgressNotification_ = false;
    }
}

void QXDownloadOperation::didFinishLoading(uint64_t generation)
{
    if (!proceeds(generation)) {
        return;
    }
    const int64_t size = contentSize_.load();
    // Without a stated length the end of the body is the end of the file.
    if (size > 0 && rangStart_.load() < size) {
        VQLLOG("received %lld bytes, expected %lld", static_cast<long long>(rangStart_.load()),
               static_cast<long long>(size));
        setError(sizeError());
    } else {
        if (size <= 0) {
            contentSize_ = rangStart_.load(); // the body's end was the file's
        }
        // The completion is stored as a complete row: its bytes must be on
        // disk before anyone hears of it.
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (fileHandle_ && !fileHandle_->synchronize()) {
            VQLLOG("cannot sync %@", downloadFilePath_);
        }
    }
    postProgress(progress_.load());
    done();
}

void QXDownloadOperation::didFailWithError(uint64_t generation, const fw::ErrorPtr& error)
{
    if (!current(generation)) {
        return;
    }
    VQLLOG("download of %@ failed: %@", objectId_, error ? error->localizedDescription() : std::string());
    handleError(error);
}

void QXDownloadOperation::handleError(const fw::ErrorPtr& error)
{
    setError(error);
    if (!downloadFilePath_.empty()) {
        fw::Dictionary info = baseUserInfo();
        info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(error));
        fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationPreError, shared_from_this(),
                                                                      info);
    }
    done();
}

fw::ErrorPtr QXDownloadOperation::writeToFile(uint64_t generation, const fw::Data& data, bool* dropped)
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    // A pause or a cancel that closed the file while this chunk was on its
    // way: the chunk goes nowhere, and no error is made of it.
    if (!current(generation) || (isCancelled() && !fileHandle_)) {
        *dropped = true;
        return nullptr;
    }
    if (!fileHandle_) {
        return fw::Error::make("fileHandle is nil", kQXErrorNoFileHandle, fw::Dictionary{});
    }
    fw::ErrorPtr failed;
    const std::optional<uint64_t> at = fileHandle_->seekToEndOfFile(&failed);
    if (!at) {
        VQLLOG("seek failed: %@", failed ? failed->localizedDescription() : std::string());
        return fw::Error::make(failed ? failed->localizedDescription() : "seek failed", kQXErrorSeek,
                               failed ? failed->userInfo() : fw::Dictionary{});
    }
    if (!fileHandle_->write(data, &failed)) {
        VQLLOG("write failed: %@", failed ? failed->localizedDescription() : std::string());
        // A kept partial file would keep the disk full for every later
        // download and for the store that records this failure.
        noSpace_ = isNoSpace(failed);
        return fw::Error::make(failed ? failed->localizedDescription() : "write failed", kQXErrorWrite,
                               failed ? failed->userInfo() : fw::Dictionary{});
    }
    // The disk gets the bytes while the rest arrives, so the sync at the end
    // waits only for the last of them, not for the whole file.
    const uint64_t end = *at + data.length();
    writebackFrom_ = std::min(writebackFrom_, *at);
    if (end - writebackFrom_ >= kWritebackStep) {
        fileHandle_->startWriteback(writebackFrom_, end - writebackFrom_);
        writebackFrom_ = end;
    }
    return nullptr;
}

void QXDownloadOperation::finishWholeFile()
{
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (fileHandle_ && !fileHandle_->synchronize()) {
            VQLLOG("cannot sync %@", downloadFilePath_);
        }
    }
    progress_ = 100;
    postProgress(100);
    done();
}

void QXDownloadOperation::dropPartialFile()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (fileHandle_) {
        fileHandle_->truncate(0);
    }
    rangStart_ = 0;
}

void QXDownloadOperation::closeFileHandle()
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (fileHandle_) {
        fileHandle_->close();
        fileHandle_ = nullptr;
    }
}

void QXDownloadOperation::closeConnection()
{
    std::shared_ptr<fw::URLConnection> connection;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++generation_; // a late event of the closed connection is dropped
        connection = std::move(connection_);
    }
    if (connection) {
        connection->cancel();
    }
}

void QXDownloadOperation::setPause(bool pause)
{
    if (pause) {
        closeConnection();
        closeFileHandle();
        return;
    }
    if (!isExecuting() || isCancelled() || ended_.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (connection_) {
            return; // not paused
        }
    }
    if (auto attributes = fw::FileManager::defaultManager()->attributesOfItem(downloadFilePath_)) {
        rangStart_ = static_cast<int64_t>(attributes->size);
    }
    openFileHandle();
    startRequest();
}

void QXDownloadOperation::cancelDownload()
{
    cancel();
    // Waiting or running, it ends here: a waiting one leaves its queue at
    // once (also a suspended queue), a running one once the chunk being
    // written is on disk.
    done();
}

void QXDownloadOperation::done()
{
    if (ended_.exchange(true)) {
        return;
    }
    closeConnection();
    closeFileHandle();
    const fw::ErrorPtr error = getError();
    if (error && (contentSize_.load() == 0 || noSpace_.load())) {
        fw::FileManager::defaultManager()->removeItem(downloadFilePath_);
    }
    if (!isCancelled()) {
        fw::Dictionary info = baseUserInfo();
        info["contentSize"] = fw::Value(static_cast<long long>(contentSize_.load()));
        info["offline"] = fw::Value(offline_);
        info["priority"] = fw::Value(priority_);
        if (error) {
            info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(error));
        }
        fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationPreComplete, shared_from_this(),
                                                                      info);
        deliver(true, error ? std::nullopt : std::optional<fw::URL>(fw::URL::fileURL(downloadFilePath_)));
    } else {
        deliver(false, std::nullopt);
    }
    finish();
}

void QXDownloadOperation::deliver(bool answered, const std::optional<fw::URL>& file)
{
    std::vector<QXCompletionBlock> joined;
    {
        std::lock_guard<std::mutex> lock(joinedMutex_);
        delivered_ = true;
        answered_ = answered;
        outcome_ = file;
        joined.swap(joined_);
    }
    if (!answered) {
        return;
    }
    if (completionBlock_) {
        completionBlock_(file);
    }
    for (const QXCompletionBlock& block : joined) {
        block(file);
    }
}

QXDownloadOperation::Join QXDownloadOperation::join(QXCompletionBlock& completion, std::optional<fw::URL>* outcome)
{
    std::lock_guard<std::mutex> lock(joinedMutex_);
    if (delivered_) {
        if (!answered_) {
            return Join::refused;
        }
        *outcome = outcome_;
        return Join::ended;
    }
    if (isCancelled()) {
        return Join::refused;
    }
    if (completion) {
        joined_.push_back(std::move(completion));
    }
    return Join::waiting;
}

fw::Dictionary QXDownloadOperation::baseUserInfo() const
{
    fw::Dictionary info;
    info["objectId"] = fw::Value(objectId_);
    info["remoteURL"] = fw::Value(connectionURL_);
    info["filePath"] = fw::Value(fw::URL::fileURL(downloadFilePath_));
    info["requestCode"] = requestCode_ ? fw::Value(*requestCode_) : fw::Value();
    return info;
}

void QXDownloadOperation::postProgress(int32_t value)
{
    fw::Dictionary info = baseUserInfo();
    info["progress"] = fw::Value(std::to_string(value));
    info["priority"] = fw::Value(priority_);
    fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationPreProgressUpdate, shared_from_this(),
                                                                  info);
}
