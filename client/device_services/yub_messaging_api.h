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

#include "message_line_reader.h"

namespace fw {
class URLConnection;
struct Notification;
} // namespace fw

class YUBMessagingApi;

// Receives what the messaging object hears from the user's other devices.
// Calls of one messaging object never overlap.
class YUBMessagingApiDelegate {
public:
    virtual ~YUBMessagingApiDelegate() = default;
    // Type 0: a uni-directional payload (none when its Base64 was bad);
    // 1: the device stored messages this phone has not read; 2: the device
    // read this phone's messages, with its read mark (none when it has
    // none).
    virtual void didReceiveFromDeviceId(YUBMessagingApi& api, uint64_t srcDeviceId, int32_t messageType,
                                        const std::optional<std::string>& lastReadTime,
                                        const std::optional<fw::Data>& data) = 0;
    virtual void didFailWithError(YUBMessagingApi& api, const fw::ErrorPtr& error) = 0;
};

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

class YUBMessagingApi : public std::enable_shared_from_this<YUBMessagingApi> {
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

    static constexpr int32_t kUniDirMessage = 0;
    static constexpr int32_t kNewMessages = 1;
    static constexpr int32_t kMessagesRead = 2;
    // Reconnections in a row without a reply before the failure goes to
    // the delegate; the back-off doubles from 1 s up to its ceiling.
    static constexpr int32_t kMaxReconnections = 10;
    static constexpr double kMaxBackOffSeconds = 60.0;

    // Made only through make_shared: the notification connection and the
    // observers hold it weakly.
    YUBMessagingApi() = default;
    virtual ~YUBMessagingApi();
    YUBMessagingApi(const YUBMessagingApi&) = delete;
    YUBMessagingApi& operator=(const YUBMessagingApi&) = delete;

    // The process-wide instance, made on first use. The facade and the
    // remote control make their own; instances share nothing.
    static std::shared_ptr<YUBMessagingApi> sharedInstance();

    // While a delegate is set, one notification connection stays open
    // (reopened after a failure or an end, after a back-off on the platform
    // clock) and the stores are searched for unread messages now, when the
    // network comes back and when the application returns to the
    // foreground. None closes the connection.
    void setDelegate(const std::shared_ptr<YUBMessagingApiDelegate>& delegate);
    std::shared_ptr<YUBMessagingApiDelegate> delegate() const;
    // Type 1 for every device whose index is newer than this phone's read
    // mark of it; nothing once a device list or store read fails.
    void searchAllUnreadMessageToDelegate();
    void handleReachabilityChanged(const fw::Notification& notification);
    void appWillEnterForeground(const fw::Notification& notification);
    // The notification connection's events; those of a connection no
    // longer current are ignored.
    void connectionDidReceiveResponse(fw::URLConnection& connection);
    void connectionDidReceiveData(fw::URLConnection& connection, const fw::Data& data);
    void connectionDidFailWithError(fw::URLConnection& connection, const fw::ErrorPtr& error);
    void connectionDidFinishLoading(fw::URLConnection& connection);
    // The pause before reconnection `count` (1, 2, 4 ... 60 s).
    static double backOffSeconds(int32_t count);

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
    virtual std::optional<std::vector<YUBMessageIndex>>
    readMessageAsyncFromDeviceId(uint64_t deviceId, ContentHandler handler, fw::ErrorPtr* error);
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
    class Listener;
    void openConnection(uint64_t generation);
    void connectionEnded(fw::URLConnection& connection, const fw::ErrorPtr& error);
    bool isCurrent(const fw::URLConnection& connection) const;
    void handleLine(YUBMessagingApiDelegate& delegate, std::string_view line);

    // setDelegate runs under instanceMutex_; every delegate call under
    // deliveryMutex_ (recursive: a delegate may search from inside a call).
    std::mutex instanceMutex_;
    std::recursive_mutex deliveryMutex_;
    mutable std::mutex stateMutex_;
    std::weak_ptr<YUBMessagingApiDelegate> delegate_; // guarded by stateMutex_
    // Bumped by every setDelegate: observers of an older one are not added.
    uint64_t delegateGeneration_ = 0; // guarded by stateMutex_
    // Bumped by every setDelegate and every end of a connection: only the
    // opening of the latest one goes ahead.
    uint64_t generation_ = 0;  // guarded by stateMutex_
    MessageLineReader reader_; // guarded by deliveryMutex_; fresh per connection
    fw::Atomic<std::shared_ptr<fw::URLConnection>> connection_;
    std::atomic<int32_t> retryConnectionCount_{0};
    // Serialises the read-modify-write of an index by this instance's sends.
    std::mutex indexMutex_;
};
