// Messages between the signed-in user's devices. Stored messages live in the
// user's data-access stores: per destination an index of at most 32 entries
// ("msg-<sender>-<destination>") and one slot store per entry
// ("msg-<sender>-<destination>-data-<i>"); each reader keeps a read mark per
// sender ("rmsg-<sender>-<reader>"). New messages and reads are announced
// with two fixed uni-directional payloads. Uni-directional messages are
// relayed at once by the local service and never stored. Message texts and
// payloads are logged by their length only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_value.h"

namespace fw {
class URLConnection;
}

// One unread stored message: its sender and its send time.
class YUBMessageIndex {
public:
    YUBMessageIndex(uint64_t srcDeviceId, std::string sendTime)
        : srcDeviceId_(srcDeviceId), sendTime_(std::move(sendTime))
    {
    }
    uint64_t srcDeviceId() const { return srcDeviceId_; }
    const std::string& sendTime() const { return sendTime_; }

private:
    uint64_t srcDeviceId_;
    std::string sendTime_;
};

class YUBMessagingApi {
public:
    static constexpr const char* kLogClass = "YUBMessagingApi";
    // "A new stored message waits for you" and "I have read your messages".
    static constexpr const char* kNewMessagePayload = "#MSGv1**********";
    static constexpr const char* kReadPayload = "#RMSGv1*********";
    static constexpr size_t kIndexCapacity = 32;

    // The handler of a read: the sender, the message's send time and text
    // and none; or 0, none, none and the failure that ended the pass.
    using ContentHandler = std::function<void(uint64_t srcDeviceId, const std::optional<std::string>& sendTime,
                                              const std::optional<std::string>& data, const fw::ErrorPtr& error)>;

    YUBMessagingApi() = default;
    virtual ~YUBMessagingApi() = default;
    YUBMessagingApi(const YUBMessagingApi&) = delete;
    YUBMessagingApi& operator=(const YUBMessagingApi&) = delete;

    // The process-wide instance, made on first use. The facade and the
    // remote control make their own; instances share nothing.
    static std::shared_ptr<YUBMessagingApi> sharedInstance();

    // The open notification connection, and its failures since its last
    // reply.
    std::shared_ptr<fw::URLConnection> connection() const { return connection_.get(); }
    void setConnection(std::shared_ptr<fw::URLConnection> connection) { connection_.set(std::move(connection)); }
    int32_t retryConnectionCount() const { return retryConnectionCount_.load(); }
    void setRetryConnectionCount(int32_t count) { retryConnectionCount_.store(count); }

    // Stores the text for the device and announces it. None on success, or
    // the one send time of the old message whose slot it took; none with
    // `error` set on failure. The slot is written before the index, so an
    // index never names a slot that is not there, and the new send time is
    // later than every time already in the index.
    virtual std::optional<std::vector<std::string>> sendMessageToDeviceId(uint64_t deviceId, const std::string& data,
                                                                          fw::ErrorPtr* error);
    // The device's messages not read yet, in send-time order; the handler
    // then gets each of them in that order on a global queue, and the read
    // mark follows the newest handed over (it never moves back). None with
    // `error` set on failure.
    virtual std::optional<std::vector<YUBMessageIndex>> readMessageAsyncFromDeviceId(uint64_t deviceId,
                                                                                     ContentHandler handler,
                                                                                     fw::ErrorPtr* error);
    // The send time of the last of this phone's messages the device handed
    // to its host; none (and none in `error`) when it read none.
    virtual std::optional<std::string> getLastReadTimeWithDeviceId(uint64_t deviceId, fw::ErrorPtr* error);
    // Relays the bytes at once; -50009 for a text beginning with "#MSG" or
    // "#RMSG", which stand for the stores' announcements.
    virtual fw::ErrorPtr sendUniDirMessageToDeviceId(uint64_t deviceId, const fw::Data& data);

    // "%.3f" seconds since 1970 of the platform clock.
    static std::string createStringWithCurrentTime();
    static std::string createLastSentTimeStoreIdFromSrcDeviceId(uint64_t srcDeviceId, uint64_t dstDeviceId);
    static std::string createLastReadTimeStoreIdFromSrcDeviceId(uint64_t srcDeviceId, uint64_t dstDeviceId);
    // The slot id with this phone as sender; none without a local device.
    static std::optional<std::string> createDataStoreIdWithDstDeviceId(uint64_t dstDeviceId, long index);
    // -1, 0 or 1 as the first time is earlier, equal or later (a text
    // without a number counts as 0).
    static int compareDoubleString(const std::optional<std::string>& first, const std::optional<std::string>& second);
    // The bytes as Base64 to the device, without any check.
    fw::ErrorPtr sendUnencodedMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data);

private:
    fw::Atomic<std::shared_ptr<fw::URLConnection>> connection_;
    std::atomic<int32_t> retryConnectionCount_{0};
    // Serialises the read-modify-write of an index by this instance's sends.
    std::mutex indexMutex_;
};
