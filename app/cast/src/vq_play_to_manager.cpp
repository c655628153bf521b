#include "vq_play_to_manager.h"

#include <utility>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_imageio.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_thread.h"
#include "fw_ui_application.h"

using fw::cast::DeviceManager;
using fw::cast::MediaControlChannel;

namespace {

std::mutex gSharedMutex;
std::shared_ptr<VQPlayToManager> gShared;

fw::Value deviceValue(const VQPlayToManager::DevicePtr& device)
{
    return fw::Value::object(std::const_pointer_cast<fw::cast::Device>(device));
}

std::string errorText(const fw::ErrorPtr& error)
{
    return error ? error->domain() + " " + std::to_string(error->code()) + " " + error->localizedDescription()
                 : std::string("(null)");
}

} // namespace

void VQPlayToMessageStream::didReceiveTextMessage(const std::string& text)
{
    TextMessageChannel::didReceiveTextMessage(text);
}

VQPlayToManager::VQPlayToManager(Made)
    : appIdentifier_(fw::Bundle::mainBundle()->bundleIdentifier()), deviceScanner_(fw::cast::DeviceScanner::create())
{
}

VQPlayToManager::~VQPlayToManager() = default;

std::shared_ptr<VQPlayToManager> VQPlayToManager::sharedManager()
{
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<VQPlayToManager>(Made{});
    }
    return gShared;
}

void VQPlayToManager::installAppView()
{
    AppViews::installPlayToManager(sharedManager());
}

void VQPlayToManager::resetForTesting()
{
    std::shared_ptr<VQPlayToManager> old;
    {
        std::lock_guard<std::mutex> lock(gSharedMutex);
        old = std::move(gShared);
    }
    if (!old) {
        return;
    }
    old->closing_ = true;
    old->performScan(false);
    if (old->playToCloudPCTimer_) {
        old->playToCloudPCTimer_->invalidate();
        old->playToCloudPCTimer_.reset();
    }
    old->waitForBackgroundWork();
    if (std::shared_ptr<DeviceManager> manager = old->deviceManager_.exchange(nullptr)) {
        manager->setDelegate(nullptr);
        manager->disconnect();
    }
    old->mediaControlChannel_.set(nullptr);
    old->selectedDevice_.set(nullptr);
}

// ---- scanning and the list ---------------------------------------------------

void VQPlayToManager::performScan(bool start)
{
    performScan(start, 0);
}

void VQPlayToManager::performScan(bool start, int32_t type)
{
    if (start) {
        deviceScanner_->addListener(shared_from_this());
        deviceScanner_->startScan();
    } else {
        deviceScanner_->stopScan();
        deviceScanner_->removeListener(shared_from_this());
    }
    appType_ = type;
}

std::vector<VQPlayToManager::DevicePtr> VQPlayToManager::arrayOfPlayToDevices()
{
    std::lock_guard<std::mutex> lock(listMutex_);
    if (fw::isMainThread()) {
        scannerDevices_ = deviceScanner_->devices();
    }
    std::vector<DevicePtr> list;
    for (const Device& device : scannerDevices_) {
        list.push_back(std::make_shared<const Device>(device));
    }
    if (DevicePtr pc = getMediaServer(); pc && isCloudPCSupportPlayTo_.load()) {
        list.push_back(std::move(pc));
    }
    arrayOfPlayToDevices_ = list;
    return list;
}

void VQPlayToManager::scannerChanged(const Device& device)
{
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        scannerDevices_ = deviceScanner_->devices();
    }
    postNotification(VQNotificationCastDeviceChange,
                     {{"changedDevice", deviceValue(std::make_shared<const Device>(device))}});
}

void VQPlayToManager::deviceDidComeOnline(const Device& device)
{
    VQLLOG("device online: %@", device.friendlyName);
    scannerChanged(device);
}

void VQPlayToManager::deviceDidGoOffline(const Device& device)
{
    VQLLOG("device offline: %@", device.friendlyName);
    scannerChanged(device);
}

// ---- selection and connection ------------------------------------------------

bool VQPlayToManager::isCloudPC(const DevicePtr& device)
{
    return device && device->isCloudPC();
}

bool VQPlayToManager::isNowLinkCloudPC()
{
    return isCloudPC(selectedDevice_.get());
}

void VQPlayToManager::connectToDevice(const DevicePtr& device)
{
    if (!device) {
        return;
    }
    if (selectedDevice_.get()) {
        disconnectFromDevice();
    }
    selectedDevice_.set(device);
    if (isCloudPC(device)) {
        std::weak_ptr<VQPlayToManager> weak = weak_from_this();
        fw::RunLoop::currentRunLoop()->performAfterDelay(1.0, [weak] {
            if (auto self = weak.lock()) {
                self->postSessionDidStartNotification(nullptr);
            }
        });
        return;
    }
    std::shared_ptr<DeviceManager> manager = DeviceManager::create(*device, appIdentifier_);
    manager->setDelegate(shared_from_this());
    deviceManager_.set(manager);
    manager->connect();
}

void VQPlayToManager::disconnectFromDevice()
{
    DevicePtr device = selectedDevice_.get();
    if (!device) {
        return;
    }
    if (isCloudPC(device)) {
        stopPlayToCloudPCTimer();
        stopMedia();
        postSessionDidEndNotification(nullptr, device);
        selectedDevice_.set(nullptr);
        return;
    }
    // Whatever stage the connection reached, its manager is told to end it
    // and is let go: a manager still connecting would otherwise live on with
    // its session.
    std::shared_ptr<DeviceManager> manager = deviceManager_.exchange(nullptr);
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.exchange(nullptr);
    selectedDevice_.set(nullptr);
    if (manager) {
        manager->setDelegate(nullptr);
        if (channel) {
            manager->stopApplication();
        } else {
            VQLLOG("WARNING! Media Control Channel is nil.");
        }
        manager->disconnect();
    }
    postSessionDidEndNotification(nullptr, device);
}

void VQPlayToManager::deviceDisconnected()
{
    mediaControlChannel_.set(nullptr);
    deviceManager_.set(nullptr);
    selectedDevice_.set(nullptr);
}

void VQPlayToManager::deviceDisconnected(const DevicePtr& device)
{
    if (device && device == selectedDevice_.get()) {
        deviceDisconnected();
    }
}

bool VQPlayToManager::isConnected()
{
    if (isNowLinkCloudPC()) {
        return true;
    }
    std::shared_ptr<DeviceManager> manager = deviceManager_.get();
    return manager && manager->isConnected();
}

bool VQPlayToManager::isPlayingMedia()
{
    if (isNowLinkCloudPC() || !isConnected()) {
        return false;
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (!channel || !channel->mediaStatus()) {
        return false;
    }
    const int state = channel->mediaStatus()->playerState;
    return state == fw::cast::kPlayerStatePlaying || state == fw::cast::kPlayerStatePaused ||
           state == fw::cast::kPlayerStateBuffering;
}

void VQPlayToManager::postSessionDidStartNotification(const fw::ErrorPtr& error)
{
    fw::Dictionary info;
    if (error) {
        info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(error));
    }
    postNotification(VQNotificationPlayToManagerSessionDidStart, std::move(info));
}

void VQPlayToManager::postSessionDidEndNotification(const fw::ErrorPtr& error, const DevicePtr& device)
{
    DevicePtr selected = selectedDevice_.get();
    if (selected && selected != device) {
        VQLLOG("session end of a device no longer selected: not posted");
        return;
    }
    fw::Dictionary info;
    if (error) {
        info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(error));
    }
    if (device) {
        info["changedDevice"] = deviceValue(device);
    }
    postNotification(VQNotificationPlayToManagerSessionDidEnd, std::move(info));
}

// ---- kit reports ---------------------------------------------------------------

void VQPlayToManager::deviceManagerDidConnect(DeviceManager& manager)
{
    VQLLOG("device manager connected: %@", manager.device().friendlyName);
    if (deviceManager_.get().get() != &manager) {
        return;
    }
    manager.launchApplication(ClientSettings::get(kCastReceiverAppId), true);
}

void VQPlayToManager::connectionEnded(DeviceManager& manager, const fw::ErrorPtr& error)
{
    VQLLOG("connection of %@ ended: %@", manager.device().friendlyName, errorText(error));
    DevicePtr device;
    if (deviceManager_.get().get() == &manager) {
        device = selectedDevice_.get();
        deviceDisconnected(device);
    } else {
        device = std::make_shared<const Device>(manager.device());
    }
    postSessionDidEndNotification(error, device);
}

void VQPlayToManager::deviceManagerDidFailToConnect(DeviceManager& manager, const fw::ErrorPtr& error)
{
    connectionEnded(manager, error);
}

void VQPlayToManager::deviceManagerDidDisconnect(DeviceManager& manager, const fw::ErrorPtr& error)
{
    connectionEnded(manager, error);
}

void VQPlayToManager::deviceManagerDidConnectToApplication(DeviceManager& manager,
                                                           const fw::cast::ApplicationMetadata& metadata,
                                                           const std::string& sessionID, bool launched)
{
    VQLLOG("connected to the application %@, session %@, launched %d", metadata.applicationID, sessionID,
           int(launched));
    if (deviceManager_.get().get() != &manager) {
        return;
    }
    auto channel = std::make_shared<MediaControlChannel>();
    channel->setDelegate(shared_from_this());
    mediaControlChannel_.set(channel);
    manager.addChannel(channel);
    channel->requestStatus();
    applicationMetadata_.set(metadata);
    postNotification(VQNotificationPlayToManagerSessionDidStart, {});
}

void VQPlayToManager::deviceManagerDidFailToConnectToApplication(DeviceManager& manager, const fw::ErrorPtr& error)
{
    connectionEnded(manager, error);
}

void VQPlayToManager::deviceManagerDidDisconnectFromApplication(DeviceManager& manager, const fw::ErrorPtr& error)
{
    connectionEnded(manager, error);
}

void VQPlayToManager::deviceManagerDidFailToStopApplication(DeviceManager&, const fw::ErrorPtr& error)
{
    VQLLOG("failed to stop the application: %@", errorText(error));
}

void VQPlayToManager::deviceManagerDidReceiveApplicationStatus(DeviceManager&,
                                                               const fw::cast::ApplicationMetadata& metadata)
{
    applicationMetadata_.set(metadata);
}

void VQPlayToManager::deviceManagerVolumeDidChange(DeviceManager&, float level, bool muted)
{
    postNotification(VQNotificationCastDeviceVolumeChange,
                     {{"volume", fw::Value(double(level))}, {"mute", fw::Value(muted)}});
}

void VQPlayToManager::deviceManagerDidReceiveActiveInputStatus(DeviceManager&, int status)
{
    VQLLOG("active input status %d", status);
}

void VQPlayToManager::channelReported(MediaControlChannel& channel)
{
    auto held = std::static_pointer_cast<MediaControlChannel>(channel.shared_from_this());
    mediaControlChannel_.set(held);
    postNotification(VQNotificationCastMediaControlChannelStatusUpdate,
                     {{"mediaControlChannel", fw::Value::object(held)}});
}

void VQPlayToManager::mediaControlChannelDidCompleteLoad(MediaControlChannel& channel, int64_t sessionID)
{
    VQLLOG("load completed, media session %lld", static_cast<long long>(sessionID));
    channelReported(channel);
}

void VQPlayToManager::mediaControlChannelDidFailToLoad(MediaControlChannel&, const fw::ErrorPtr& error)
{
    VQLLOG("load failed: %@", errorText(error));
}

void VQPlayToManager::mediaControlChannelDidUpdateStatus(MediaControlChannel& channel)
{
    if (channel.mediaStatus()) {
        VQLLOG("player state %d, idle reason %d", channel.mediaStatus()->playerState,
               channel.mediaStatus()->idleReason);
    }
    channelReported(channel);
}

void VQPlayToManager::mediaControlChannelDidUpdateMetadata(MediaControlChannel& channel)
{
    channelReported(channel);
}

void VQPlayToManager::mediaControlChannelRequestDidFail(MediaControlChannel&, int64_t requestID,
                                                        const fw::ErrorPtr& error)
{
    VQLLOG("request %lld failed: %@", static_cast<long long>(requestID), errorText(error));
}

// ---- playback on a cast device -------------------------------------------------

bool VQPlayToManager::castReady()
{
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    return isConnected() && channel && channel->mediaStatus().has_value();
}

bool VQPlayToManager::playMedia()
{
    if (isNowLinkCloudPC()) {
        background([](VQPlayToManager& self) { self.playMediaInCloudPC(); });
        return true;
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (castReady() && channel->mediaStatus()->playerState == fw::cast::kPlayerStatePaused) {
        channel->play();
        return true;
    }
    VQLLOG("WARNING! playMedia is returned.");
    return false;
}

bool VQPlayToManager::pauseMedia()
{
    if (isNowLinkCloudPC()) {
        if (playToManagerStatus_.load() == fw::cast::kPlayerStatePlaying) {
            background([](VQPlayToManager& self) { self.pauseMediaInCloudPC(); });
        }
        return true;
    }
    if (castReady()) {
        mediaControlChannel_.get()->pause();
        return true;
    }
    VQLLOG("WARNING! pauseMedia is returned.");
    return false;
}

bool VQPlayToManager::stopMedia()
{
    if (isNowLinkCloudPC()) {
        if (playToManagerStatus_.load() != fw::cast::kPlayerStateIdle) {
            background([](VQPlayToManager& self) { self.stopMediaInCloudPC(); });
        }
        return true;
    }
    if (castReady()) {
        mediaControlChannel_.get()->stop();
        return true;
    }
    VQLLOG("WARNING! stopMedia is returned.");
    return false;
}

bool VQPlayToManager::playStreamFrom(double seconds)
{
    if (isNowLinkCloudPC()) {
        background([seconds](VQPlayToManager& self) { self.playFrom(seconds); });
        return true;
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (castReady() && channel->mediaStatus()->mediaInformation &&
        channel->mediaStatus()->mediaInformation->streamDuration > 0) {
        channel->seekToTimeInterval(seconds, fw::cast::ResumeState::play);
        return true;
    }
    VQLLOG("WARNING! playStreamFrom: is returned.");
    return false;
}

bool VQPlayToManager::setVolume(double level)
{
    if (isNowLinkCloudPC()) {
        if (playToManagerStatus_.load() == fw::cast::kPlayerStatePlaying) {
            background([level](VQPlayToManager& self) { self.setVolumeInCloudPC(level); });
        }
        return true;
    }
    std::shared_ptr<DeviceManager> manager = deviceManager_.get();
    return manager && manager->setVolume(static_cast<float>(level)) >= 0;
}

bool VQPlayToManager::setMuted(bool muted)
{
    if (isNowLinkCloudPC()) {
        return playToManagerStatus_.load() == fw::cast::kPlayerStatePlaying ? setMutedInCloudPC(muted) : true;
    }
    std::shared_ptr<DeviceManager> manager = deviceManager_.get();
    return manager && manager->setMuted(muted) >= 0;
}

// ---- loading media ---------------------------------------------------------------

bool VQPlayToManager::castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType,
                                   int32_t orientation, bool autoplay, double from)
{
    return castMediaURL(url, contentType, orientation, std::nullopt, MediaTexts{}, autoplay, from);
}

bool VQPlayToManager::castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType,
                                   int32_t orientation, const std::optional<fw::URL>& coverImage, bool autoplay,
                                   double from)
{
    return castMediaURL(url, contentType, orientation, coverImage, MediaTexts{}, autoplay, from);
}

bool VQPlayToManager::castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType,
                                   int32_t orientation, const std::optional<fw::URL>& coverImage,
                                   const std::optional<std::string>& title, bool autoplay, double from)
{
    MediaTexts texts;
    texts.title = title;
    return castMediaURL(url, contentType, orientation, coverImage, texts, autoplay, from);
}

bool VQPlayToManager::castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType,
                                   int32_t orientation, const std::optional<fw::URL>& coverImage,
                                   const MediaTexts& texts, bool autoplay, double from)
{
    std::lock_guard<std::recursive_mutex> lock(managerMutex_);
    if (!selectedDevice_.get()) {
        VQLLOG("WARNING! No device is selected.");
        return false;
    }
    std::shared_ptr<DeviceManager> manager = deviceManager_.get();
    if (!manager || !manager->isConnected()) {
        VQLLOG("WARNING! Device Manager is not ready.");
        VQLLOG("device manager %@, connected %d", std::string(manager ? "present" : "(null)"),
               int(manager && manager->isConnected()));
        return false;
    }
    if (!url) {
        VQLLOG("WARNING! Remote URL is nil.");
        return false;
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (!channel) {
        VQLLOG("WARNING! Media Control Channel is nil.");
        return false;
    }
    fw::Dictionary custom{
        {"device_uuid", fw::Value(fw::ui::Device::currentDevice().identifierForVendor().value_or(""))},
        {"orientation", fw::Value(mapUIImageOrientationToEXIFOrientation(orientation))},
    };
    fw::cast::MediaMetadata metadata;
    if (coverImage) {
        metadata.addImage({coverImage->absoluteString(), 200, 100});
    }
    const std::pair<const char*, const std::optional<std::string>*> strings[] = {
        {fw::cast::MediaMetadata::kTitle, &texts.title},
        {fw::cast::MediaMetadata::kSubtitle, &texts.subtitle},
        {fw::cast::MediaMetadata::kArtist, &texts.artist},
        {fw::cast::MediaMetadata::kAlbumTitle, &texts.albumTitle},
        {fw::cast::MediaMetadata::kAlbumArtist, &texts.albumArtist},
        {fw::cast::MediaMetadata::kComposer, &texts.composer},
        {fw::cast::MediaMetadata::kSeriesTitle, &texts.seriesTitle},
        {fw::cast::MediaMetadata::kStudio, &texts.studio},
    };
    for (const auto& [key, value] : strings) {
        if (*value) {
            metadata.setString(key, **value);
        }
    }
    const fw::cast::MediaInformation info(url->absoluteString(), fw::cast::StreamType::none, contentType,
                                          std::move(metadata), 0, fw::Value(std::move(custom)));
    // -1.0 exactly is the "no start position" mark; 0.0 starts at 0.
    const int64_t request =
        from == -1.0 ? channel->loadMedia(info, autoplay) : channel->loadMedia(info, autoplay, from);
    VQLLOG("load request %lld", static_cast<long long>(request));
    return true;
}

// ---- state and conversions -------------------------------------------------------

int32_t VQPlayToManager::playToManagerStatus()
{
    if (isNowLinkCloudPC()) {
        return playToManagerStatus_.load();
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    return channel && channel->mediaStatus() ? channel->mediaStatus()->playerState : 0;
}

double VQPlayToManager::playToManagerPosition()
{
    if (isNowLinkCloudPC()) {
        return playToManagerStatus_.load() == fw::cast::kPlayerStateIdle ? 0 : playToManagerPosition_.load();
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (channel && channel->mediaStatus() && channel->mediaStatus()->playerState == fw::cast::kPlayerStatePlaying) {
        return channel->approximateStreamPosition();
    }
    return 0;
}

double VQPlayToManager::duration()
{
    if (isNowLinkCloudPC()) {
        return playToManagerStatus_.load() == fw::cast::kPlayerStateIdle ? 0 : playToManagerDuration_.load();
    }
    std::shared_ptr<MediaControlChannel> channel = mediaControlChannel_.get();
    if (channel && channel->mediaStatus() && channel->mediaStatus()->playerState == fw::cast::kPlayerStatePlaying &&
        channel->mediaStatus()->mediaInformation) {
        return channel->mediaStatus()->mediaInformation->streamDuration;
    }
    return 0;
}

std::optional<std::string>
VQPlayToManager::checkMimeTypeFromFilenameExtension(const std::optional<std::string>& extension)
{
    if (!extension) {
        return std::nullopt;
    }
    std::optional<fw::imageio::UniformType> type = fw::imageio::UniformType::fromExtension(*extension);
    if (!type) {
        return std::nullopt;
    }
    return type->preferredMIMEType();
}

int32_t VQPlayToManager::mapUIImageOrientationToEXIFOrientation(int32_t orientation)
{
    static constexpr int32_t kExif[] = {1, 3, 6, 8, 2, 4, 5, 7};
    return orientation >= 0 && orientation < 8 ? kExif[orientation] : 1;
}

std::string VQPlayToManager::getPlayToCloudPCMediaType(const std::string& mimeType)
{
    const std::string major = mimeType.substr(0, mimeType.find('/'));
    if (major.find("image") != std::string::npos) {
        return "Photo";
    }
    if (major.find("audio") != std::string::npos) {
        return "Music";
    }
    return "Video";
}

void VQPlayToManager::playToMessageStreamDidReceivePhotoStatus(int64_t state)
{
    postNotification(VQNotificationPlayToPhotoStatus, {{"state", fw::Value(static_cast<long long>(state))}});
}

// ---- plumbing ----------------------------------------------------------------------

void VQPlayToManager::postNotification(const std::string& name, fw::Dictionary userInfo)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, shared_from_this(), userInfo);
}

void VQPlayToManager::background(std::function<void(VQPlayToManager&)> block)
{
    if (closing_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        ++runningWork_;
    }
    std::shared_ptr<VQPlayToManager> self = shared_from_this();
    fw::dispatch::globalQueue().async([self, block = std::move(block)] {
        block(*self);
        std::lock_guard<std::mutex> lock(self->workMutex_);
        if (--self->runningWork_ == 0) {
            self->workDone_.notify_all();
        }
    });
}

void VQPlayToManager::onMain(std::function<void(VQPlayToManager&)> block)
{
    std::weak_ptr<VQPlayToManager> weak = weak_from_this();
    fw::dispatch::mainQueue().async([weak, block = std::move(block)] {
        auto self = weak.lock();
        if (self && !self->closing_) {
            block(*self);
        }
    });
}

void VQPlayToManager::waitForBackgroundWork()
{
    std::unique_lock<std::mutex> lock(workMutex_);
    workDone_.wait(lock, [this] { return runningWork_ == 0; });
}
