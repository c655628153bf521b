// Requests to one device of the user's family, carried as 16-byte frames in
// uni-directional device messages of the remote control's own messaging
// object; a one-byte request id ties each answer to its request. Answers
// are accepted only from the request's destination and are reassembled per
// (sender, request id, response id). Payloads are logged by length only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fw_error.h"
#include "fw_queue.h"
#include "fw_sync.h"
#include "fw_value.h"
#include "yub_messaging_api.h"

class YUBRemoteControl;

// A device's answer to "is there new firmware".
struct YUBFirmwareUpdateStatus {
    uint32_t updateType = 0;
    uint32_t downloadStatus = 0;
    int32_t waitSeconds = 0;
    std::string firmwareVersionNew;
    std::string currentFirmwareVersion;
};

class YUBRemoteControlDelegate {
public:
    virtual ~YUBRemoteControlDelegate() = default;
    virtual void didSend(YUBRemoteControl& control, int requestId, const fw::ErrorPtr& error) = 0;
    virtual void didReceive(YUBRemoteControl& control, const fw::Data& response, int requestId) = 0;
    virtual void didCancel(YUBRemoteControl& control, int requestId) = 0;
    virtual void didReceiveError(YUBRemoteControl& control, const fw::ErrorPtr& error, int requestId) = 0;
};

// One outstanding request. Type 0: asynchronous with response; 2:
// synchronous (with its own wait and response slot); 3: UART receive
// session.
class YUBRCTask {
public:
    YUBRCTask(int requestId, uint64_t dstDeviceId, uint32_t type)
        : type(type), dstDeviceId(dstDeviceId), requestId(requestId)
    {
    }
    const uint32_t type;
    const uint64_t dstDeviceId;
    const int requestId;
    int32_t timeOutSecs = 0;
    // A synchronous task's wait and answer.
    fw::dispatch::Semaphore answered;
    std::optional<fw::Data> responseData;
    fw::ErrorPtr failure;
};

class YUBRemoteControl : public YUBMessagingApiDelegate, public std::enable_shared_from_this<YUBRemoteControl> {
public:
    static constexpr const char* kLogClass = "YUBRemoteControl";
    static constexpr size_t kFrameSize = 16;
    static constexpr size_t kPhase1Payload = 14;
    static constexpr size_t kCellPayload = 11;
    static constexpr size_t kMaxMessage = 256 * kCellPayload;
    static constexpr uint8_t kRequestType = 0x00;
    static constexpr uint8_t kNoResponseType = 0x10;
    static constexpr uint8_t kSessionType = 0x20;
    static constexpr uint8_t kResponseType = 0x50;
    static constexpr uint8_t kPredefinedType = 0x60;
    static constexpr double kCellPause = 0.5;
    static constexpr double kAsyncTimeOut = 60.0;

    YUBRemoteControl();
    ~YUBRemoteControl() override;
    static std::shared_ptr<YUBRemoteControl> sharedInstance();

    void setDelegate(const std::shared_ptr<YUBRemoteControlDelegate>& delegate);
    std::shared_ptr<YUBRemoteControlDelegate> delegate() const;
    const std::shared_ptr<YUBMessagingApi>& messagingApi() const { return messagingApi_; }

    std::optional<fw::Data> sendReq(uint64_t deviceId, const fw::Data& message, double timeout, fw::ErrorPtr* error,
                                    bool isPredefineCommand = false);
    int sendReqAsyncResp(uint64_t deviceId, const fw::Data& message, fw::ErrorPtr* error)
    {
        return sendReqAsyncResp(deviceId, message, true, error);
    }
    int sendReqAsyncResp(uint64_t deviceId, const fw::Data& message, bool needResponse, fw::ErrorPtr* error);
    fw::ErrorPtr sendReqNoResp(uint64_t deviceId, const fw::Data& message);
    fw::ErrorPtr cancelAsyncResp(int requestId, bool sendDelegate = true);

    // Predefined commands: one phase-1 frame each, answered by one frame.
    static constexpr uint8_t kFirmwareVersionCode = 0x00;
    static constexpr uint8_t kCheckUpdateCode = 0x01;
    static constexpr uint8_t kInstallUpdateCode = 0x02;
    static constexpr uint8_t kGetBaudRateCode = 0x03;
    static constexpr uint8_t kSetBaudRateCode = 0x04;
    // The text of the answer's bytes 2 to 15 up to the first zero byte;
    // none for an answer of fewer than 15 bytes or text that is not UTF-8.
    std::optional<std::string> getFirmwareVersion(uint64_t deviceId, double timeout, fw::ErrorPtr* error);
    // None with the request's error, or -50000 for a short answer.
    std::optional<YUBFirmwareUpdateStatus> checkIfNewUpdate(uint64_t deviceId, double timeout, fw::ErrorPtr* error);
    // The device's 16-bit result; 0 with the error set.
    uint32_t installUpdate(uint64_t deviceId, double timeout, fw::ErrorPtr* error);
    // -1 without a whole answer (the request's error, if any, in `error`).
    int32_t getBaudRateSetting(uint64_t deviceId, double timeout, fw::ErrorPtr* error);
    // None once the device answered; else the request's own error.
    fw::ErrorPtr setBaudRateSetting(uint64_t deviceId, int32_t baudRate, double timeout);

    // Sends the message to the device now and every `interval` seconds on
    // the remote control's own queue, handing every complete answer to the
    // delegate, until stopped, a poll fails or no answer came for the
    // time-out (whole seconds, at least one). The session's id, or -1 with
    // the error set. Never sleeps on the caller's thread.
    int startUartRxSession(uint64_t deviceId, const fw::Data& message, double interval, double timeout,
                           fw::ErrorPtr* error);
    fw::ErrorPtr stopUartRxSession(int requestId);
    static int32_t sessionTimeOutSeconds(double timeout);

    // The frames of a request: a predefined command in one phase-1 frame,
    // any other message in cells of 11 bytes.
    static fw::Data getPhase1Data(const fw::Data& command, uint8_t messageType, int requestId);
    static fw::Data getPhase2Header(uint8_t messageType, size_t payloadSize, int requestId, size_t cellMaxIndex,
                                    size_t cellIndex);
    static std::vector<fw::Data> getPhase2Data(const fw::Data& message, uint8_t messageType, int requestId);

    // The next free id after the last one handed out (wrapping 255 to 0);
    // -1 when all 256 are in use.
    int generateReqTaskId();
    bool isTaskIdAvailable(int requestId) const;
    size_t outstandingTasks() const;

    // The messaging object's delegate: device answers.
    void didReceiveFromDeviceId(YUBMessagingApi& api, uint64_t srcDeviceId, int32_t messageType,
                                const std::optional<std::string>& lastReadTime,
                                const std::optional<fw::Data>& data) override;
    void didFailWithError(YUBMessagingApi& api, const fw::ErrorPtr& error) override;

    // The last failure the messaging object or a cell send reported.
    fw::ErrorPtr receiveError() const;

protected:
    // The queue the remote control's timers run on.
    const fw::dispatch::Queue& timerQueue() const { return timerQueue_; }
    // Checks the request and registers its task in one hold of the task
    // lock; -1 with the error set when refused.
    int admit(uint64_t deviceId, const fw::Data& message, size_t limit, int type, fw::ErrorPtr* error,
              std::shared_ptr<YUBRCTask>* task);
    std::shared_ptr<YUBRCTask> findTask(int requestId, std::optional<uint64_t> sender) const;
    std::shared_ptr<YUBRCTask> removeTask(int requestId);
    void deliver(uint64_t sender, int requestId, const fw::Data& response);
    void ensureListening();
    fw::ErrorPtr sendFrame(uint64_t deviceId, const fw::Data& frame);
    void queueToDelegate(std::function<void(YUBRemoteControlDelegate&, YUBRemoteControl&)> call);

private:
    void sendReqAsyncRespTimeOut(int requestId);
    // One poll of a session, then the next one after its interval.
    void uartRxSessionTask(const std::shared_ptr<YUBRCTask>& task);
    // (Re)arms the session's time-out: an earlier arming no longer fires.
    void setUartRxSessionTimeOutTimer(const std::shared_ptr<YUBRCTask>& task);
    void uartRxSessionTimeOut(const std::shared_ptr<YUBRCTask>& task, uint64_t arming);
    bool sessionRuns(const std::shared_ptr<YUBRCTask>& task) const;

    struct Session {
        uint64_t deviceId = 0;
        std::vector<fw::Data> cells;
        double interval = 0;
        uint64_t timeOutArming = 0;
    };

    const std::shared_ptr<YUBMessagingApi> messagingApi_ = std::make_shared<YUBMessagingApi>();
    const fw::dispatch::Queue timerQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<YUBRemoteControlDelegate> delegate_;    // guarded by mutex_
    std::vector<std::shared_ptr<YUBRCTask>> requestTask_; // guarded by mutex_
    int currentReqId_ = 0;                                // guarded by mutex_
    fw::ErrorPtr receiveError_;                           // guarded by mutex_
    // Reassembly of phase-2 responses by (sender, request id, response id).
    struct Reassembly {
        size_t highest = 0;
        std::vector<std::optional<std::string>> cells;
    };
    std::map<std::tuple<uint64_t, int, int>, Reassembly> buffers_; // guarded by mutex_
    std::map<const YUBRCTask*, Session> sessions_;                 // guarded by mutex_
};
