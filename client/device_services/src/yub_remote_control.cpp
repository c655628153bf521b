#include "yub_remote_control.h"

#include <algorithm>

#include "client_log.h"
#include "device_layer.h"
#include "fw_thread.h"
#include "yub_error_manager.h"

namespace {

constexpr int64_t kUnspecified = -50000;
constexpr int64_t kNoIdFree = -50013;
constexpr int64_t kTimedOut = -10006;
constexpr uint32_t kAsyncTask = 0;
constexpr uint32_t kSyncTask = 2;
constexpr uint32_t kSessionTask = 3;

} // namespace

YUBRemoteControl::YUBRemoteControl() : timerQueue_(fw::dispatch::createSerial("YUBRemoteControl.timers")) {}

YUBRemoteControl::~YUBRemoteControl() = default;

std::shared_ptr<YUBRemoteControl> YUBRemoteControl::sharedInstance()
{
    static const std::shared_ptr<YUBRemoteControl> instance = std::make_shared<YUBRemoteControl>();
    return instance;
}

void YUBRemoteControl::setDelegate(const std::shared_ptr<YUBRemoteControlDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

std::shared_ptr<YUBRemoteControlDelegate> YUBRemoteControl::delegate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

fw::ErrorPtr YUBRemoteControl::receiveError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return receiveError_;
}

fw::Data YUBRemoteControl::getPhase1Data(const fw::Data& command, uint8_t messageType, int requestId)
{
    const size_t size = std::min(command.length(), kPhase1Payload);
    std::string frame(kFrameSize, '\0');
    frame[0] = static_cast<char>(messageType | size);
    frame[1] = static_cast<char>(requestId & 0xFF);
    std::copy_n(command.bytes().begin(), size, frame.begin() + 2);
    return fw::Data(std::move(frame));
}

fw::Data YUBRemoteControl::getPhase2Header(uint8_t messageType, size_t payloadSize, int requestId, size_t cellMaxIndex,
                                           size_t cellIndex)
{
    std::string header(5, '\0');
    header[0] = static_cast<char>(0x80 | messageType | (payloadSize & 0x0F));
    header[1] = static_cast<char>(requestId & 0xFF);
    header[2] = 0;
    header[3] = static_cast<char>(cellMaxIndex & 0xFF);
    header[4] = static_cast<char>(cellIndex & 0xFF);
    return fw::Data(std::move(header));
}

std::vector<fw::Data> YUBRemoteControl::getPhase2Data(const fw::Data& message, uint8_t messageType, int requestId)
{
    std::vector<fw::Data> cells;
    const size_t count = (message.length() + kCellPayload - 1) / kCellPayload;
    for (size_t i = 0; i < count; ++i) {
        const size_t size = i + 1 < count ? kCellPayload : message.length() - kCellPayload * (count - 1);
        std::string cell = getPhase2Header(messageType, size, requestId, count - 1, i).bytes();
        cell += message.bytes().substr(kCellPayload * i, size);
        cell.resize(kFrameSize, '\0');
        cells.emplace_back(std::move(cell));
    }
    return cells;
}

bool YUBRemoteControl::isTaskIdAvailable(int requestId) const
{
    return std::none_of(requestTask_.begin(), requestTask_.end(),
                        [requestId](const auto& task) { return task->requestId == requestId; });
}

int YUBRemoteControl::generateReqTaskId()
{
    if (requestTask_.size() >= 256) {
        return -1;
    }
    do {
        currentReqId_ = (currentReqId_ + 1) % 256;
    } while (!isTaskIdAvailable(currentReqId_));
    return currentReqId_;
}

size_t YUBRemoteControl::outstandingTasks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requestTask_.size();
}

int YUBRemoteControl::admit(uint64_t deviceId, const fw::Data& message, size_t limit, int type, fw::ErrorPtr* error,
                            std::shared_ptr<YUBRCTask>* task)
{
    if (fw::ErrorPtr refused = device_layer::checkLayer()) {
        fw::setError(error, std::move(refused));
        return -1;
    }
    if (message.length() > limit) {
        YUBLOG("Refused: a message of %zu bytes", message.length());
        fw::setError(error, YUBErrorManager::errorWithErrorCode(device_layer::kInvalidParameter));
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = generateReqTaskId();
    if (id < 0) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kNoIdFree));
        return -1;
    }
    if (type >= 0) {
        *task = std::make_shared<YUBRCTask>(id, deviceId, static_cast<uint32_t>(type));
        requestTask_.push_back(*task);
    }
    return id;
}

std::shared_ptr<YUBRCTask> YUBRemoteControl::findTask(int requestId, std::optional<uint64_t> sender) const
{
    for (const auto& task : requestTask_) {
        if (task->requestId == requestId) {
            return !sender || task->dstDeviceId == *sender ? task : nullptr;
        }
    }
    return nullptr;
}

std::shared_ptr<YUBRCTask> YUBRemoteControl::removeTask(int requestId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(requestTask_.begin(), requestTask_.end(),
                                    [requestId](const auto& task) { return task->requestId == requestId; });
    if (found == requestTask_.end()) {
        return nullptr;
    }
    std::shared_ptr<YUBRCTask> task = *found;
    requestTask_.erase(found);
    sessions_.erase(task.get());
    // The ended task's partial answers go with it.
    for (auto buffer = buffers_.begin(); buffer != buffers_.end();) {
        buffer = std::get<1>(buffer->first) == requestId ? buffers_.erase(buffer) : std::next(buffer);
    }
    return task;
}

void YUBRemoteControl::ensureListening()
{
    if (!messagingApi_->delegate()) {
        messagingApi_->setDelegate(shared_from_this());
    }
}

fw::ErrorPtr YUBRemoteControl::sendFrame(uint64_t deviceId, const fw::Data& frame)
{
    return messagingApi_->sendUniDirMessageToDeviceId(deviceId, frame);
}

void YUBRemoteControl::queueToDelegate(std::function<void(YUBRemoteControlDelegate&, YUBRemoteControl&)> call)
{
    const std::weak_ptr<YUBRemoteControl> weak = weak_from_this();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, call = std::move(call)] {
        const auto self = weak.lock();
        const auto target = self ? self->delegate() : nullptr;
        if (target) {
            call(*target, *self);
        }
    });
}

std::optional<fw::Data> YUBRemoteControl::sendReq(uint64_t deviceId, const fw::Data& message, double timeout,
                                                  fw::ErrorPtr* error, bool isPredefineCommand)
{
    std::shared_ptr<YUBRCTask> task;
    const int id = admit(deviceId, message, isPredefineCommand ? kPhase1Payload : kMaxMessage, kSyncTask, error, &task);
    if (id < 0) {
        return std::nullopt;
    }
    ensureListening();
    YUBLOG("Request %d: %zu bytes to device %llu", id, message.length(), static_cast<unsigned long long>(deviceId));
    const auto failed = [this, id, error](const fw::ErrorPtr& sent) {
        removeTask(id);
        fw::setError(error, YUBErrorManager::errorWithErrorCode(sent->code()));
        return std::nullopt;
    };
    if (isPredefineCommand) {
        if (fw::ErrorPtr sent = sendFrame(deviceId, getPhase1Data(message, kPredefinedType, id))) {
            return failed(sent);
        }
    } else {
        for (const fw::Data& cell : getPhase2Data(message, kRequestType, id)) {
            if (fw::ErrorPtr sent = sendFrame(deviceId, cell)) {
                // Nothing waits for an answer to a request the device never
                // got whole.
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    receiveError_ = sent;
                }
                return failed(sent);
            }
            fw::Thread::sleepForTimeInterval(kCellPause);
        }
    }
    if (!task->answered.wait(fw::dispatch::Deadline::in(timeout))) {
        YUBLOG("Request %d timed out after %.1f s", id, timeout);
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kTimedOut));
        cancelAsyncResp(id, false);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return task->responseData;
}

int YUBRemoteControl::sendReqAsyncResp(uint64_t deviceId, const fw::Data& message, bool needResponse,
                                       fw::ErrorPtr* error)
{
    std::shared_ptr<YUBRCTask> task;
    const int id =
        admit(deviceId, message, kMaxMessage, needResponse ? static_cast<int>(kAsyncTask) : -1, error, &task);
    if (id < 0) {
        return -1;
    }
    ensureListening();
    if (needResponse) {
        queueToDelegate(
            [id](YUBRemoteControlDelegate& target, YUBRemoteControl& self) { target.didSend(self, id, nullptr); });
    }
    for (const fw::Data& cell : getPhase2Data(message, needResponse ? kRequestType : kNoResponseType, id)) {
        if (fw::ErrorPtr sent = sendFrame(deviceId, cell)) {
            fw::setError(error, sent);
            queueToDelegate([id, sent](YUBRemoteControlDelegate& target, YUBRemoteControl& self) {
                target.didSend(self, id, sent);
            });
            cancelAsyncResp(id, false);
            return id;
        }
        fw::Thread::sleepForTimeInterval(kCellPause);
    }
    // On the remote control's own queue: it fires whether or not the
    // caller's thread runs a loop.
    const std::weak_ptr<YUBRemoteControl> weak = weak_from_this();
    fw::dispatch::after(kAsyncTimeOut, timerQueue_, [weak, id] {
        if (auto self = weak.lock()) {
            self->sendReqAsyncRespTimeOut(id);
        }
    });
    return id;
}

fw::ErrorPtr YUBRemoteControl::sendReqNoResp(uint64_t deviceId, const fw::Data& message)
{
    fw::ErrorPtr error;
    sendReqAsyncResp(deviceId, message, false, &error);
    return error;
}

void YUBRemoteControl::sendReqAsyncRespTimeOut(int requestId)
{
    std::shared_ptr<YUBRCTask> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = findTask(requestId, std::nullopt);
    }
    // Only an asynchronous task still waiting; an id reused since belongs
    // to another request.
    if (!task || task->type != kAsyncTask || cancelAsyncResp(requestId, false)) {
        return;
    }
    YUBLOG("Request %d timed out", requestId);
    queueToDelegate([requestId](YUBRemoteControlDelegate& target, YUBRemoteControl& self) {
        target.didReceiveError(self, YUBErrorManager::errorWithErrorCode(kTimedOut), requestId);
    });
}

fw::ErrorPtr YUBRemoteControl::cancelAsyncResp(int requestId, bool sendDelegate)
{
    const std::shared_ptr<YUBRCTask> task = removeTask(requestId);
    if (!task) {
        return YUBErrorManager::errorWithErrorCode(kUnspecified);
    }
    if (sendDelegate) {
        queueToDelegate([requestId](YUBRemoteControlDelegate& target, YUBRemoteControl& self) {
            target.didCancel(self, requestId);
        });
    }
    return nullptr;
}

void YUBRemoteControl::didFailWithError(YUBMessagingApi&, const fw::ErrorPtr& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiveError_ = error;
}

void YUBRemoteControl::didReceiveFromDeviceId(YUBMessagingApi&, uint64_t sender, int32_t messageType,
                                              const std::optional<std::string>&, const std::optional<fw::Data>& data)
{
    if (messageType != YUBMessagingApi::kUniDirMessage || !data || data->empty()) {
        return;
    }
    const std::string& bytes = data->bytes();
    const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t head = byte(0);
    const size_t size = head & 0x0F;
    if ((head & 0x70) != kResponseType) {
        return;
    }
    if ((head & 0x80) == 0) {
        if (bytes.size() < 2 + size) {
            return;
        }
        deliver(sender, byte(1), *data);
        return;
    }
    if (bytes.size() < 5 + size || size > kCellPayload) {
        return;
    }
    const int requestId = byte(1);
    const int responseId = byte(2);
    const size_t highest = byte(3);
    const size_t index = byte(4);
    if (index > highest) {
        return;
    }
    std::string complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only from the device the request went to.
        if (!findTask(requestId, sender)) {
            YUBLOG("Dropped a cell of %zu bytes from device %llu", size, static_cast<unsigned long long>(sender));
            return;
        }
        Reassembly& buffer = buffers_[{sender, requestId, responseId}];
        if (buffer.cells.empty()) {
            buffer.highest = highest;
            buffer.cells.resize(highest + 1);
        } else if (buffer.highest != highest) {
            return;
        }
        if (buffer.cells[index]) {
            return;
        }
        buffer.cells[index] = bytes.substr(5, size);
        if (!std::all_of(buffer.cells.begin(), buffer.cells.end(), [](const auto& cell) { return cell.has_value(); })) {
            return;
        }
        for (const auto& cell : buffer.cells) {
            complete += *cell;
        }
        buffers_.erase({sender, requestId, responseId});
    }
    deliver(sender, requestId, fw::Data(std::move(complete)));
}

void YUBRemoteControl::deliver(uint64_t sender, int requestId, const fw::Data& response)
{
    std::shared_ptr<YUBRCTask> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = findTask(requestId, sender);
    }
    if (!task) {
        return;
    }
    YUBLOG("Response of %zu bytes to request %d", response.length(), requestId);
    if (task->type == kSyncTask) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task->responseData = response;
        }
        removeTask(requestId);
        task->answered.signal();
        return;
    }
    // A session's time-out counts from the answer's arrival, so it is
    // re-armed before the delegate, however long the delegate takes.
    const bool session = task->type == kSessionTask;
    if (session) {
        setUartRxSessionTimeOutTimer(task);
    }
    if (auto target = delegate()) {
        target->didReceive(*this, response, requestId);
    }
    if (!session) {
        removeTask(requestId);
    }
}

// Predefined commands.

namespace {

uint8_t at(const fw::Data& frame, size_t i)
{
    return static_cast<uint8_t>(frame.bytes()[i]);
}

// The bytes [from, to) up to the first zero byte, when they are UTF-8.
std::optional<std::string> textUpToZero(const fw::Data& frame, size_t from, size_t to)
{
    std::string text = frame.bytes().substr(from, to - from);
    text.resize(std::min(text.size(), text.find('\0')));
    return fw::isValidUtf8(text) ? std::optional<std::string>(text) : std::nullopt;
}

fw::Data command(uint8_t code)
{
    return fw::Data(std::string(1, static_cast<char>(code)));
}

} // namespace

std::optional<std::string> YUBRemoteControl::getFirmwareVersion(uint64_t deviceId, double timeout, fw::ErrorPtr* error)
{
    fw::ErrorPtr failure;
    const std::optional<fw::Data> answer = sendReq(deviceId, command(kFirmwareVersionCode), timeout, &failure, true);
    if (failure) {
        fw::setError(error, failure);
        return std::nullopt;
    }
    if (!answer || answer->length() < 15) {
        return std::nullopt;
    }
    return textUpToZero(*answer, 2, std::min<size_t>(answer->length(), 16));
}

std::optional<YUBFirmwareUpdateStatus> YUBRemoteControl::checkIfNewUpdate(uint64_t deviceId, double timeout,
                                                                          fw::ErrorPtr* error)
{
    fw::ErrorPtr failure;
    const std::optional<fw::Data> answer = sendReq(deviceId, command(kCheckUpdateCode), timeout, &failure, true);
    if (!answer || answer->length() < 16) {
        fw::setError(error, failure ? failure : YUBErrorManager::errorWithErrorCode(kUnspecified));
        return std::nullopt;
    }
    YUBFirmwareUpdateStatus status;
    const uint8_t b3 = at(*answer, 3);
    status.updateType = b3 >> 6;
    status.downloadStatus = (b3 >> 5) & 1;
    status.waitSeconds = (b3 & 0x1F) * 256 + at(*answer, 4);
    status.firmwareVersionNew = textUpToZero(*answer, 5, 16).value_or("");
    return status;
}

uint32_t YUBRemoteControl::installUpdate(uint64_t deviceId, double timeout, fw::ErrorPtr* error)
{
    fw::ErrorPtr failure;
    const std::optional<fw::Data> answer = sendReq(deviceId, command(kInstallUpdateCode), timeout, &failure, true);
    if (failure) {
        fw::setError(error, failure);
        return 0;
    }
    if (!answer || answer->length() <= 14) {
        fw::setError(error, YUBErrorManager::errorWithErrorCode(kUnspecified));
        return 0;
    }
    return (static_cast<uint32_t>(at(*answer, 3)) << 8) | at(*answer, 4);
}

int32_t YUBRemoteControl::getBaudRateSetting(uint64_t deviceId, double timeout, fw::ErrorPtr* error)
{
    const std::optional<fw::Data> answer = sendReq(deviceId, command(kGetBaudRateCode), timeout, error, true);
    if (!answer || answer->length() < 7) {
        return -1;
    }
    const uint32_t rate =
        at(*answer, 3) | (at(*answer, 4) << 8) | (at(*answer, 5) << 16) | (static_cast<uint32_t>(at(*answer, 6)) << 24);
    return static_cast<int32_t>(rate);
}

fw::ErrorPtr YUBRemoteControl::setBaudRateSetting(uint64_t deviceId, int32_t baudRate, double timeout)
{
    const uint32_t rate = static_cast<uint32_t>(baudRate);
    std::string message(1, static_cast<char>(kSetBaudRateCode));
    for (int shift = 0; shift < 32; shift += 8) {
        message.push_back(static_cast<char>((rate >> shift) & 0xFF));
    }
    fw::ErrorPtr failure;
    if (sendReq(deviceId, fw::Data(message), timeout, &failure, true)) {
        return nullptr;
    }
    // The request's own reason: a refusal, a send failure or the time-out.
    return failure ? failure : YUBErrorManager::errorWithErrorCode(kTimedOut);
}

// UART receive sessions.

int32_t YUBRemoteControl::sessionTimeOutSeconds(double timeout)
{
    // Whole seconds; a time-out under one second still waits one.
    return timeout >= 1.0 ? static_cast<int32_t>(std::min(timeout, 2147483647.0)) : 1;
}

int YUBRemoteControl::startUartRxSession(uint64_t deviceId, const fw::Data& message, double interval, double timeout,
                                         fw::ErrorPtr* error)
{
    std::shared_ptr<YUBRCTask> task;
    const int id = admit(deviceId, message, kMaxMessage, kSessionTask, error, &task);
    if (id < 0) {
        return -1;
    }
    ensureListening();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task->timeOutSecs = sessionTimeOutSeconds(timeout);
        sessions_[task.get()] = Session{deviceId, getPhase2Data(message, kSessionType, id), interval, 0};
    }
    YUBLOG("Session %d: %zu bytes to device %llu every %.1f s", id, message.length(),
           static_cast<unsigned long long>(deviceId), interval);
    queueToDelegate(
        [id](YUBRemoteControlDelegate& target, YUBRemoteControl& self) { target.didSend(self, id, nullptr); });
    setUartRxSessionTimeOutTimer(task);
    const std::weak_ptr<YUBRemoteControl> weak = weak_from_this();
    fw::dispatch::async(timerQueue_, [weak, task] {
        if (auto self = weak.lock()) {
            self->uartRxSessionTask(task);
        }
    });
    return id;
}

fw::ErrorPtr YUBRemoteControl::stopUartRxSession(int requestId)
{
    return cancelAsyncResp(requestId, false);
}

bool YUBRemoteControl::sessionRuns(const std::shared_ptr<YUBRCTask>& task) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.count(task.get()) != 0;
}

void YUBRemoteControl::uartRxSessionTask(const std::shared_ptr<YUBRCTask>& task)
{
    Session session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sessions_.find(task.get());
        if (found == sessions_.end()) {
            return;
        }
        session = found->second;
    }
    const int id = task->requestId;
    for (const fw::Data& cell : session.cells) {
        if (!sessionRuns(task)) {
            return;
        }
        if (fw::ErrorPtr sent = sendFrame(session.deviceId, cell)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                receiveError_ = sent;
            }
            YUBLOG("Session %d ended: a poll could not be sent", id);
            queueToDelegate([id, sent](YUBRemoteControlDelegate& target, YUBRemoteControl& self) {
                target.didSend(self, id, sent);
            });
            if (sessionRuns(task)) {
                stopUartRxSession(id);
            }
            return;
        }
        fw::Thread::sleepForTimeInterval(kCellPause);
    }
    const std::weak_ptr<YUBRemoteControl> weak = weak_from_this();
    fw::dispatch::after(session.interval, timerQueue_, [weak, task] {
        if (auto self = weak.lock()) {
            self->uartRxSessionTask(task);
        }
    });
}

void YUBRemoteControl::setUartRxSessionTimeOutTimer(const std::shared_ptr<YUBRCTask>& task)
{
    uint64_t arming = 0;
    int32_t seconds = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sessions_.find(task.get());
        if (found == sessions_.end()) {
            return;
        }
        arming = ++found->second.timeOutArming;
        seconds = task->timeOutSecs;
    }
    const std::weak_ptr<YUBRemoteControl> weak = weak_from_this();
    fw::dispatch::after(seconds, timerQueue_, [weak, task, arming] {
        if (auto self = weak.lock()) {
            self->uartRxSessionTimeOut(task, arming);
        }
    });
}

void YUBRemoteControl::uartRxSessionTimeOut(const std::shared_ptr<YUBRCTask>& task, uint64_t arming)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sessions_.find(task.get());
        if (found == sessions_.end() || found->second.timeOutArming != arming) {
            return;
        }
    }
    const int id = task->requestId;
    YUBLOG("Session %d timed out", id);
    queueToDelegate([id](YUBRemoteControlDelegate& target, YUBRemoteControl& self) {
        target.didReceiveError(self, YUBErrorManager::errorWithErrorCode(kTimedOut), id);
    });
    stopUartRxSession(id);
}
