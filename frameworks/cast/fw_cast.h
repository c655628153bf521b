// The cast sender kit: a scanner of receivers, a manager per device with its
// application, media and text channels. Receivers are found only where the
// settings or a test say, on loopback; requests go out on workers and every
// report reaches its listener or delegate on the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_cast_wire.h"
#include "fw_error.h"
#include "fw_timer.h"
#include "fw_value.h"

namespace fw::cast {

inline constexpr const char* kCastErrorDomain = "com.zaz.cast";
enum ErrorCode : int64_t {
    kErrorNetwork = 1,
    kErrorTimeout = 2,
    kErrorApplicationNotFound = 3,
    kErrorInvalidRequest = 4,
    kErrorCancelled = 5,
};
ErrorPtr makeError(ErrorCode code, std::string description);

// The setting that lists receivers ("host:port" separated by commas).
inline constexpr const char* kReceiversSetting = "ZAZ_CAST_RECEIVERS";
// Seconds between probes of the known receivers.
inline constexpr double kProbeInterval = 5.0;

class Device {
public:
    // What a record stands for: the kind, never an address, tells the cloud
    // PC apart.
    enum class Kind { castReceiver, cloudPC };

    Device() = default;
    Device(std::string deviceID, std::string friendlyName, std::string ipAddress, uint16_t servicePort,
           std::string modelName, Kind kind = Kind::castReceiver)
        : deviceID(std::move(deviceID)), friendlyName(std::move(friendlyName)), ipAddress(std::move(ipAddress)),
          servicePort(servicePort), modelName(std::move(modelName)), kind(kind)
    {
    }
    static Device cloudPC(std::string deviceID, std::string friendlyName, std::string ipAddress, uint16_t servicePort,
                          std::string modelName)
    {
        return Device(std::move(deviceID), std::move(friendlyName), std::move(ipAddress), servicePort,
                      std::move(modelName), Kind::cloudPC);
    }
    bool isCloudPC() const { return kind == Kind::cloudPC; }

    std::string deviceID;
    std::string friendlyName;
    std::string ipAddress;
    uint16_t servicePort = 0;
    std::string modelName;
    Kind kind = Kind::castReceiver;
};

// Where a receiver listens: a 127.0.0.0/8 address and a port.
struct ReceiverAddress {
    std::string host;
    uint16_t port = 0;
};
// The loopback entries of a "host:port" list; every other entry is refused
// with a log line.
std::vector<ReceiverAddress> parseReceiverList(const std::string& text);
bool isLoopbackAddress(const std::string& host);

class DeviceScannerListener {
public:
    virtual ~DeviceScannerListener() = default;
    virtual void deviceDidComeOnline(const Device& device) = 0;
    virtual void deviceDidGoOffline(const Device& device) = 0;
};

class DeviceScanner : public std::enable_shared_from_this<DeviceScanner> {
public:
    static std::shared_ptr<DeviceScanner> create();
    ~DeviceScanner();

    // Listeners are held weakly.
    void addListener(const std::shared_ptr<DeviceScannerListener>& listener);
    void removeListener(const std::shared_ptr<DeviceScannerListener>& listener);
    // On the main thread: probes at once, then every kProbeInterval seconds.
    void startScan();
    void stopScan();
    bool scanning() const { return timer_ != nullptr; }
    // The devices online, in configuration order.
    std::vector<Device> devices() const;
    // Replaces the setting's list (loopback entries only).
    void setReceiversForTesting(std::vector<ReceiverAddress> receivers);

    struct Made {};
    explicit DeviceScanner(Made) {}

private:
    struct Slot {
        ReceiverAddress address;
        std::optional<Device> device;
        bool probing = false;
    };
    void probeAll();
    void answer(size_t index, uint64_t generation, std::optional<Device> device);
    std::vector<std::shared_ptr<DeviceScannerListener>> liveListeners();

    std::vector<std::weak_ptr<DeviceScannerListener>> listeners_;
    std::optional<std::vector<ReceiverAddress>> testReceivers_;
    std::vector<Slot> slots_;
    std::shared_ptr<Timer> timer_;
    uint64_t generation_ = 0;
};

struct ApplicationMetadata {
    std::string applicationID;
    std::string applicationName;
    std::vector<std::string> namespaces;
};

struct MediaImage {
    std::string url;
    int width = 0;
    int height = 0;
};

class MediaMetadata {
public:
    static constexpr const char* kTitle = "title";
    static constexpr const char* kSubtitle = "subtitle";
    static constexpr const char* kArtist = "artist";
    static constexpr const char* kAlbumTitle = "albumTitle";
    static constexpr const char* kAlbumArtist = "albumArtist";
    static constexpr const char* kComposer = "composer";
    static constexpr const char* kSeriesTitle = "seriesTitle";
    static constexpr const char* kStudio = "studio";

    // Only the standard keys are kept.
    void setString(const std::string& key, std::string value);
    std::optional<std::string> stringForKey(const std::string& key) const;
    void addImage(MediaImage image) { images_.push_back(std::move(image)); }
    const std::vector<MediaImage>& images() const { return images_; }
    const std::map<std::string, std::string>& strings() const { return strings_; }

    Value toValue() const;
    static MediaMetadata fromValue(const Value& value);

private:
    std::map<std::string, std::string> strings_;
    std::vector<MediaImage> images_;
};

enum class StreamType { none = 0, buffered = 1, live = 2 };

class MediaInformation {
public:
    MediaInformation() = default;
    MediaInformation(std::string contentID, StreamType streamType, std::string contentType, MediaMetadata metadata,
                     double streamDuration, Value customData)
        : contentID(std::move(contentID)), streamType(streamType), contentType(std::move(contentType)),
          metadata(std::move(metadata)), streamDuration(streamDuration), customData(std::move(customData))
    {
    }
    std::string contentID;
    StreamType streamType = StreamType::buffered;
    std::string contentType;
    MediaMetadata metadata;
    double streamDuration = 0;
    Value customData;
};

enum PlayerState : int {
    kPlayerStateUnknown = 0,
    kPlayerStateIdle = 1,
    kPlayerStatePlaying = 2,
    kPlayerStatePaused = 3,
    kPlayerStateBuffering = 4
};
enum IdleReason : int {
    kIdleReasonNone = 0,
    kIdleReasonFinished = 1,
    kIdleReasonCancelled = 2,
    kIdleReasonInterrupted = 3,
    kIdleReasonError = 4
};

struct MediaStatus {
    int64_t mediaSessionID = 0;
    int playerState = kPlayerStateUnknown;
    int idleReason = kIdleReasonNone;
    double streamPosition = 0;
    double volume = 1;
    bool muted = false;
    std::optional<MediaInformation> mediaInformation;
};

enum class ResumeState { unchanged, play, pause };

class DeviceManager;

// A channel of a namespace, added to a connected manager; its messages come
// in on the main thread.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    explicit Channel(std::string protocolNamespace) : namespace_(std::move(protocolNamespace)) {}
    virtual ~Channel() = default;
    const std::string& protocolNamespace() const { return namespace_; }
    // Added to a manager that is connected.
    bool isConnected() const;

protected:
    friend class DeviceManager;
    // Sends a request of this channel through its manager and answers its
    // id (-1 when not attached or not connected). On the main thread.
    int64_t send(const std::string& path, Dictionary body);
    // An event of the receiver for this channel, on the main thread.
    virtual void handleEvent(const wire::Event& event) { (void)event; }
    // A request of this channel the receiver refused or never answered.
    virtual void requestDidFail(int64_t requestID, const ErrorPtr& error) { (void)requestID, (void)error; }

private:
    std::string namespace_;
    std::weak_ptr<DeviceManager> manager_;
};

class TextMessageChannel : public Channel {
public:
    using Channel::Channel;
    // False when not attached, not connected or the text is too long.
    bool sendTextMessage(const std::string& text);
    virtual void didReceiveTextMessage(const std::string& text) { (void)text; }

protected:
    void handleEvent(const wire::Event& event) override;
};

class MediaControlChannel;
class MediaControlChannelDelegate {
public:
    virtual ~MediaControlChannelDelegate() = default;
    virtual void mediaControlChannelDidCompleteLoad(MediaControlChannel&, int64_t /*sessionID*/) {}
    virtual void mediaControlChannelDidFailToLoad(MediaControlChannel&, const ErrorPtr&) {}
    virtual void mediaControlChannelDidUpdateStatus(MediaControlChannel&) {}
    virtual void mediaControlChannelDidUpdateMetadata(MediaControlChannel&) {}
    virtual void mediaControlChannelRequestDidFail(MediaControlChannel&, int64_t /*requestID*/, const ErrorPtr&) {}
};

class MediaControlChannel : public Channel {
public:
    static constexpr const char* kNamespace = "urn:x-cast:com.google.cast.media";
    MediaControlChannel() : Channel(kNamespace) {}

    void setDelegate(const std::shared_ptr<MediaControlChannelDelegate>& delegate) { delegate_ = delegate; }

    // Each answers the request id, -1 when not attached to a connected
    // manager.
    int64_t requestStatus();
    int64_t loadMedia(const MediaInformation& info, bool autoplay);
    int64_t loadMedia(const MediaInformation& info, bool autoplay, double startTime);
    int64_t play();
    int64_t pause();
    int64_t stop();
    int64_t seekToTimeInterval(double position, ResumeState resume);

    // The last status received (none before the first).
    const std::optional<MediaStatus>& mediaStatus() const { return status_; }
    // The last status position, plus the platform time that passed since
    // while playing.
    double approximateStreamPosition() const;

protected:
    void handleEvent(const wire::Event& event) override;
    void requestDidFail(int64_t requestID, const ErrorPtr& error) override;

private:
    int64_t load(const MediaInformation& info, bool autoplay, std::optional<double> startTime);

    std::weak_ptr<MediaControlChannelDelegate> delegate_;
    std::optional<MediaStatus> status_;
    uint64_t statusTime_ = 0; // monotonic platform microseconds
    double duration_ = 0;
};

class DeviceManagerDelegate {
public:
    virtual ~DeviceManagerDelegate() = default;
    virtual void deviceManagerDidConnect(DeviceManager&) {}
    virtual void deviceManagerDidFailToConnect(DeviceManager&, const ErrorPtr&) {}
    // Error none when asked for by disconnect().
    virtual void deviceManagerDidDisconnect(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidConnectToApplication(DeviceManager&, const ApplicationMetadata&,
                                                      const std::string& /*sessionID*/, bool /*launched*/)
    {
    }
    virtual void deviceManagerDidFailToConnectToApplication(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidDisconnectFromApplication(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidFailToStopApplication(DeviceManager&, const ErrorPtr&) {}
    virtual void deviceManagerDidReceiveApplicationStatus(DeviceManager&, const ApplicationMetadata&) {}
    virtual void deviceManagerVolumeDidChange(DeviceManager&, float /*level*/, bool /*muted*/) {}
    virtual void deviceManagerDidReceiveActiveInputStatus(DeviceManager&, int /*status*/) {}
};

class DeviceManager : public std::enable_shared_from_this<DeviceManager> {
public:
    static std::shared_ptr<DeviceManager> create(Device device, std::string clientPackageName);
    ~DeviceManager();

    const Device& device() const { return device_; }
    void setDelegate(const std::shared_ptr<DeviceManagerDelegate>& delegate) { delegate_ = delegate; }

    void connect();
    // Ends the session; "disconnected" without an error follows.
    void disconnect();
    void launchApplication(const std::string& applicationID, bool relaunchIfRunning);
    void stopApplication();
    // Added while connected; held until the manager goes.
    void addChannel(const std::shared_ptr<Channel>& channel);
    int64_t setVolume(float level);
    int64_t setMuted(bool muted);
    bool isConnected() const;

    struct Made {};
    DeviceManager(Made, Device device, std::string clientPackageName);

    // For tests: returns once no manager's connect, long poll or request is
    // running on a worker (false once `limit` passed on the platform clock),
    // so a receiver or clock a test made can go.
    static bool waitForWorkForTesting(std::chrono::milliseconds limit);

    // One connection to the receiver, shared with the worker's long poll.
    struct Session;

private:
    friend class Channel;
    int64_t sendRequest(const std::string& path, Dictionary body, std::weak_ptr<Channel> channel);
    void endSession(const std::shared_ptr<Session>& session, const ErrorPtr& error);
    void deliver(const std::shared_ptr<Session>& session, const std::vector<wire::Event>& events);
    static void poll(std::weak_ptr<DeviceManager> self, std::shared_ptr<Session> session);

    const Device device_;
    const std::string client_;
    std::weak_ptr<DeviceManagerDelegate> delegate_;
    std::shared_ptr<Session> session_; // main thread only
    std::vector<std::shared_ptr<Channel>> channels_;
    int64_t nextRequestID_ = 1;
};

} // namespace fw::cast
