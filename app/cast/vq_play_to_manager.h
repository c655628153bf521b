// The application's one entry point to play-to targets: the cast receivers
// the kit finds and the user's personal-storage PC, listed together and
// driven through the same operations. Receivers are reached through the cast
// kit (reports on the main thread); the PC through command lines for its
// player programs, run as remote processes by the engine manager.
//
// Threads: the manager is used from the main thread. The PC's commands run
// on background queues or on the calling thread (playFrom, seekToInCloudPC,
// setMutedInCloudPC, getMediaInfoFromCloudPC, tryCloudPCSupportPlayTo wait
// there), and the PC's play state, position, duration and poll timer are
// written only on the main queue. Error notices and the photo-state notice
// are posted on the thread that ran the command, often a background queue:
// observers move to the main queue themselves. Status notices and the
// PC-change notice after the support test are posted on the main queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"
#include "fw_cast.h"
#include "fw_error.h"
#include "fw_timer.h"
#include "fw_url.h"
#include "fw_value.h"
#include "play_to_manager_view.h"

// Posted with the manager as object. User info keys as each comment says.
// "changedDevice": the device (a fw::cast::Device object), absent when the
// PC has no record.
inline constexpr const char* VQNotificationCastDeviceChange = "VQNotificationCastDeviceChange";
// Cast: "mediaControlChannel" (the channel object); PC: "state" (number).
inline constexpr const char* VQNotificationCastMediaControlChannelStatusUpdate =
    "VQNotificationCastMediaControlChannelStatusUpdate";
// "volume" (level), "mute" (flag).
inline constexpr const char* VQNotificationCastDeviceVolumeChange = "VQNotificationCastDeviceVolumeChange";
// "error": the error object of the failed PC command.
inline constexpr const char* VQNotificationPlayToManagerError = "VQNotificationPlayToManagerError";
// Empty user info.
inline constexpr const char* VQNotificationPlayToManagerSessionDidStart = "VQNotificationPlayToManagerSessionDidStart";
// "error" when there is one; "changedDevice": the device.
inline constexpr const char* VQNotificationPlayToManagerSessionDidEnd = "VQNotificationPlayToManagerSessionDidEnd";
// "state": the photo state.
inline constexpr const char* VQNotificationPlayToPhotoStatus = "VQNotificationPlayToPhotoStatus";

// The id of the application's own receiver, launched on every cast device.
inline const ClientSetting<std::string> kCastReceiverAppId{"castReceiverAppId", "ZAZAPP01"};

class VQPlayToMessageStreamDelegate : public fw::cast::MediaControlChannelDelegate {
public:
    virtual void playToMessageStreamDidReceivePhotoStatus(int64_t state) = 0;
};

// A text channel that only hands its messages to the base channel.
class VQPlayToMessageStream : public fw::cast::TextMessageChannel {
public:
    using TextMessageChannel::TextMessageChannel;
    void didReceiveTextMessage(const std::string& text) override;
    std::weak_ptr<VQPlayToMessageStreamDelegate> delegate;
};

class VQPlayToManager final : public PlayToManagerView,
                              public fw::cast::DeviceScannerListener,
                              public fw::cast::DeviceManagerDelegate,
                              public VQPlayToMessageStreamDelegate,
                              public std::enable_shared_from_this<VQPlayToManager> {
public:
    static constexpr const char* kLogClass = "VQPlayToManager";
    using Device = fw::cast::Device;
    using DevicePtr = std::shared_ptr<const Device>;

    static std::shared_ptr<VQPlayToManager> sharedManager();
    // Installs the shared manager as the application's play-to view.
    static void installAppView();
    // Stops the scan, the poll and waits for the commands still running,
    // then forgets the shared manager.
    static void resetForTesting();

    // ---- cast devices ---------------------------------------------------
    void performScan(bool start);
    void performScan(bool start, int32_t appType);
    // The scanner's devices in its order, then the PC's record when the PC
    // is known, online and able to play. A new list on every call.
    std::vector<DevicePtr> arrayOfPlayToDevices();
    void connectToDevice(const DevicePtr& device);
    void disconnectFromDevice();
    void deviceDisconnected();
    void deviceDisconnected(const DevicePtr& device);
    bool isConnected();
    bool isPlayingMedia();
    static bool isCloudPC(const DevicePtr& device);
    bool isNowLinkCloudPC();
    DevicePtr selectedDevice() const { return selectedDevice_.get(); }
    int32_t appType() const { return appType_.load(); }

    bool playMedia();
    bool pauseMedia();
    bool stopMedia();
    bool playStreamFrom(double seconds);
    bool setVolume(double level);
    bool setMuted(bool muted);

    // The texts of the longest form; a shorter form leaves the rest absent.
    struct MediaTexts {
        std::optional<std::string> title, subtitle, artist, albumTitle, albumArtist, composer, seriesTitle, studio;
    };
    // `from` -1.0: no start position. True when the load was sent.
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      bool autoplay, double from);
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      const std::optional<fw::URL>& coverImage, bool autoplay, double from);
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      const std::optional<fw::URL>& coverImage, const std::optional<std::string>& title, bool autoplay,
                      double from);
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      const std::optional<fw::URL>& coverImage, const MediaTexts& texts, bool autoplay, double from);

    int32_t playToManagerStatus();
    double playToManagerPosition();
    double duration();

    static std::optional<std::string> checkMimeTypeFromFilenameExtension(const std::optional<std::string>& extension);
    static int32_t mapUIImageOrientationToEXIFOrientation(int32_t orientation);
    static std::string getPlayToCloudPCMediaType(const std::string& mimeType);

    void applicationDidBecomeActive() {}
    void applicationWillResignActive() {}
    void handlePowerModeChange() {}

    // ---- the PC -----------------------------------------------------------
    // The PC's record while the facade knows a media server that is online;
    // none otherwise.
    DevicePtr getMediaServer();
    void cloudPCDeviceChange() override;
    bool executeRemoteProcessWithParameters(const std::string& commandLine, std::optional<fw::Data>* resultData,
                                            fw::ErrorPtr* error);
    // Object id: digits or the catalogue's id form; media type: "Photo",
    // "Music" or "Video". NO at once; the outcome comes as notifications.
    bool castMediaWithObjectID(const std::string& objectId, const std::string& mediaType, bool autoplay, double from);
    bool playFrom(double seconds);

    bool loadMediaInCloudPC(const std::string& objectId, const std::string& mediaType);
    bool playMediaInCloudPC();
    bool pauseMediaInCloudPC();
    bool stopMediaInCloudPC();
    bool seekToInCloudPC(double seconds);
    void setVolumeInCloudPC(double level);
    bool setMutedInCloudPC(bool muted);
    std::optional<fw::Value> getMediaInfoFromCloudPC();
    void getStreamPositionFromCloudPC();
    void getStreamDurationFromCloudPC();
    bool tryCloudPCSupportPlayTo();

    void startPlayToCloudPCTimer();
    void stopPlayToCloudPCTimer();
    void syncStreamPositionFromCloudPC();
    void postErrorNotification(const fw::ErrorPtr& error);
    void handlePlayToError(const fw::ErrorPtr& error);
    void postPlayToCloudPCStatusUpdate();
    void postPlayToCloudPCError();
    void postSessionDidStartNotification(const fw::ErrorPtr& error);
    void postSessionDidEndNotification(const fw::ErrorPtr& error, const DevicePtr& device);
    void playToMessageStreamDidReceivePhotoStatus(int64_t state) override;

    // Whether a PC answer counts as success: the call said yes with HTTP
    // 200, and both the body and the result data are JSON objects whose
    // "ErrorCode" is the number 0.
    static bool isSuccessfulAnswer(bool called, const fw::ErrorPtr& error, const std::optional<fw::Data>& resultData);

    // ---- kit reports --------------------------------------------------------
    void deviceDidComeOnline(const Device& device) override;
    void deviceDidGoOffline(const Device& device) override;
    void deviceManagerDidConnect(fw::cast::DeviceManager& manager) override;
    void deviceManagerDidFailToConnect(fw::cast::DeviceManager& manager, const fw::ErrorPtr& error) override;
    void deviceManagerDidDisconnect(fw::cast::DeviceManager& manager, const fw::ErrorPtr& error) override;
    void deviceManagerDidConnectToApplication(fw::cast::DeviceManager& manager,
                                              const fw::cast::ApplicationMetadata& metadata,
                                              const std::string& sessionID, bool launched) override;
    void deviceManagerDidFailToConnectToApplication(fw::cast::DeviceManager& manager,
                                                    const fw::ErrorPtr& error) override;
    void deviceManagerDidDisconnectFromApplication(fw::cast::DeviceManager& manager,
                                                   const fw::ErrorPtr& error) override;
    void deviceManagerDidFailToStopApplication(fw::cast::DeviceManager& manager, const fw::ErrorPtr& error) override;
    void deviceManagerDidReceiveApplicationStatus(fw::cast::DeviceManager& manager,
                                                  const fw::cast::ApplicationMetadata& metadata) override;
    void deviceManagerVolumeDidChange(fw::cast::DeviceManager& manager, float level, bool muted) override;
    void deviceManagerDidReceiveActiveInputStatus(fw::cast::DeviceManager& manager, int status) override;
    void mediaControlChannelDidCompleteLoad(fw::cast::MediaControlChannel& channel, int64_t sessionID) override;
    void mediaControlChannelDidFailToLoad(fw::cast::MediaControlChannel& channel, const fw::ErrorPtr& error) override;
    void mediaControlChannelDidUpdateStatus(fw::cast::MediaControlChannel& channel) override;
    void mediaControlChannelDidUpdateMetadata(fw::cast::MediaControlChannel& channel) override;
    void mediaControlChannelRequestDidFail(fw::cast::MediaControlChannel& channel, int64_t requestID,
                                           const fw::ErrorPtr& error) override;

    // For tests: the scanner the manager listens to.
    const std::shared_ptr<fw::cast::DeviceScanner>& deviceScanner() const { return deviceScanner_; }
    std::shared_ptr<fw::cast::MediaControlChannel> mediaControlChannel() const { return mediaControlChannel_.get(); }
    std::shared_ptr<fw::cast::DeviceManager> deviceManager() const { return deviceManager_.get(); }
    bool hasPlayToCloudPCTimer() const;
    // Returns once no command of the manager runs on a background queue.
    void waitForBackgroundWork();

    struct Made {};
    explicit VQPlayToManager(Made);
    ~VQPlayToManager() override;

private:
    // A kit report that ends the connection of `manager` (step of the
    // failure and end reports).
    void connectionEnded(fw::cast::DeviceManager& manager, const fw::ErrorPtr& error);
    // The change notice with the PC's record of this moment.
    void postCloudPCChange();
    // A scanner report: the devices it holds now, then the change notice.
    void scannerChanged(const Device& device);
    // A channel report: the channel is kept and its status notice posted.
    void channelReported(fw::cast::MediaControlChannel& channel);
    // The channel is ready to take commands: connected, channel, status.
    bool castReady();
    void postNotification(const std::string& name, fw::Dictionary userInfo);
    // Runs `block` on a background queue, counted for resetForTesting.
    void background(std::function<void(VQPlayToManager&)> block);
    void onMain(std::function<void(VQPlayToManager&)> block);
    // Sends a command and checks its answer; on failure posts the error
    // notice. None on failure, else the answer's JSON object.
    std::optional<fw::Value> runCommand(const std::string& pattern, const std::vector<std::string>& values);

    const std::string appIdentifier_;
    const std::shared_ptr<fw::cast::DeviceScanner> deviceScanner_;
    fw::Atomic<std::shared_ptr<fw::cast::DeviceManager>> deviceManager_;
    fw::Atomic<std::shared_ptr<fw::cast::MediaControlChannel>> mediaControlChannel_;
    fw::Atomic<std::optional<fw::cast::ApplicationMetadata>> applicationMetadata_;
    fw::Atomic<DevicePtr> selectedDevice_;
    std::atomic<int32_t> appType_{0};
    std::atomic<int32_t> playToManagerStatus_{0};
    std::atomic<double> playToManagerPosition_{0};
    std::atomic<double> playToManagerDuration_{0};
    std::atomic<bool> isCloudPCSupportPlayTo_{false};

    std::mutex listMutex_;
    std::vector<DevicePtr> arrayOfPlayToDevices_;
    // The scanner's devices as its last report left them, for readers off
    // the main thread (the scanner itself is read on the main thread only).
    std::vector<Device> scannerDevices_;
    // castMediaURL runs under it.
    std::recursive_mutex managerMutex_;
    // Main queue only.
    std::shared_ptr<fw::Timer> playToCloudPCTimer_;

    std::mutex workMutex_;
    std::condition_variable workDone_;
    int runningWork_ = 0;
    std::atomic<bool> closing_{false};
};
