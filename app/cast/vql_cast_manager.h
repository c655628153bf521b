// The cast controller: the application's one point of control for showing
// photos, videos and slideshows on a play-to target (a cast receiver on the
// network or the user's PC). It keeps what is cast and whether it plays,
// builds the target chooser and acts on the row the user picked, follows the
// play-to manager's reports, shows the connecting and failure dialogs, turns
// a photo of any source into something the target can fetch, takes part in
// the slideshow, and makes the bar views the screens show.
//
// Threads: every member is called on the main thread, and every property is
// read and written there only. The play-to manager's reports arrive on
// whatever thread posted them (error and photo-state notices come from
// background queues), so each handler moves its work to the main queue
// first. The photo manager's answers (assets, downloads) arrive on their own
// threads: a route prepares its file there and casts on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views.h"
#include "cast_notifications.h"
#include "fw_cast.h"
#include "fw_notification.h"
#include "fw_url.h"
#include "vq_play_to_manager.h"

namespace fw {
class Timer;
}
namespace fw::ui {
class ActionSheet;
class Button;
class View;
} // namespace fw::ui

// What the controller asks of the play-to manager: the shared manager in
// the application, a recorder in tests that must force a state.
class VQLCastPlayTo {
public:
    using DevicePtr = std::shared_ptr<const fw::cast::Device>;
    using MediaTexts = VQPlayToManager::MediaTexts;
    virtual ~VQLCastPlayTo() = default;

    // Forwards to VQPlayToManager::sharedManager().
    static std::shared_ptr<VQLCastPlayTo> sharedManager();

    virtual void performScan(bool start) = 0;
    virtual void performScan(bool start, int32_t appType) = 0;
    virtual std::vector<DevicePtr> arrayOfPlayToDevices() = 0;
    virtual DevicePtr selectedDevice() = 0;
    virtual void connectToDevice(const DevicePtr& device) = 0;
    virtual void disconnectFromDevice() = 0;
    // The PC's play state (1 idle, 2 playing, 3 paused, 4 buffering),
    // position and duration.
    virtual int32_t playToManagerStatus() = 0;
    virtual double playToManagerPosition() = 0;
    virtual double playToManagerDuration() = 0;
    // The cast channel's last status and its position now; none and 0
    // without a channel.
    virtual std::optional<fw::cast::MediaStatus> castMediaStatus() = 0;
    virtual double approximateStreamPosition() = 0;
    virtual bool playMedia() = 0;
    virtual bool pauseMedia() = 0;
    virtual bool playStreamFrom(double seconds) = 0;
    virtual bool setVolume(double level) = 0;
    virtual bool castMediaWithObjectID(const std::string& objectId, const std::string& mediaType, bool autoplay,
                                       double from) = 0;
    virtual bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                              bool autoplay, double from) = 0;
    virtual bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                              const std::optional<fw::URL>& coverImage, const MediaTexts& texts, bool autoplay,
                              double from) = 0;
};

// What is cast.
enum VQLCastStatus : int32_t {
    CastStatusIdle = 0,
    CastStatusPlayPhoto = 1,
    CastStatusPlayVideo = 2,
    CastStatusPlaySlideShow = 3,
};
enum VQLCastPlaybackStatus : int32_t {
    PlaybackStatusStop = 0,
    PlaybackStatusPlaying = 1,
    PlaybackStatusPause = 2,
};

class VQLCastManager final : public CastManagerView,
                             public SlideshowObserver,
                             public std::enable_shared_from_this<VQLCastManager> {
public:
    // The tag of every play-to button getCastButton makes.
    static constexpr int64_t kCastButtonTag = 3001;
    static constexpr const char* kLogClass = "VQLCastManager";
    using DevicePtr = VQLCastPlayTo::DevicePtr;
    using PhotoPtr = std::shared_ptr<VQLPhoto>;
    // The largest piece of a camera-roll item read at once.
    static constexpr size_t kCopyChunkBytes = 1 << 20;
    // The private folder of the temporary copies, under the temporary
    // directory.
    static constexpr const char* kCastFolder = "cast";

    // The one controller of the process, over the shared play-to manager.
    static std::shared_ptr<VQLCastManager> shareInstance();
    // Installs shareInstance() as the application's cast view.
    static void installAppView();
    // A new controller over that play-to manager (tests); stop it with
    // stopService().
    static std::shared_ptr<VQLCastManager> init(std::shared_ptr<VQLCastPlayTo> playToManager);
    // Stops and forgets the shared controller.
    static void resetForTesting();
    ~VQLCastManager() override;

    // ---- state --------------------------------------------------------------
    int32_t castStatus() override { return castStatus_; }
    void setCastStatus(int32_t status);
    int32_t playbackStatus() override { return playbackStatus_; }
    void setPlaybackStatus(int32_t status);
    std::shared_ptr<VQLCastPlayTo> playToManager();
    bool connectStatus() override { return connectStatus_; }
    bool isRepeat() const { return isRepeat_; }
    void setIsRepeat(bool repeat) { isRepeat_ = repeat; }
    double streamPosition() override { return streamPosition_; }
    void setStreamPosition(double seconds) override { streamPosition_ = seconds; }
    double streamDuration() override { return streamDuration_; }
    void setStreamDuration(double seconds) override { streamDuration_ = seconds; }
    std::shared_ptr<fw::Timer> castVideoUpdateTimer() const { return castVideoUpdateTimer_; }
    int32_t currentIndex() override { return currentIndex_; }
    void setCurrentIndex(int32_t index) override { currentIndex_ = index; }
    PhotoPtr nowPlayingPhoto() const { return nowPlayingPhoto_; }
    PhotoList datasource() override { return datasource_; }
    void setDatasource(const PhotoList& photos) override { datasource_ = photos; }
    double startPlayToTime() const { return startPlayToTime_; }

    // ---- service and connection ------------------------------------------------
    // Scans (app type 0) and observes the seven play-to reports; removes the
    // temporary copies an earlier run left.
    void startService() override;
    void stopService();
    DevicePtr getCurrentDevice();
    // The friendly name of getCurrentDevice(); none while playing here.
    std::optional<std::string> getCurrentDeviceName() override;
    std::shared_ptr<fw::ui::ActionSheet> getCastDevicesListActionSheet() override;
    bool handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex) override;
    bool handleCastActionSheetClickedButtonAtIndex(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                   int64_t buttonIndex) override;
    void showConnectingDialog(const std::string& deviceName);
    void showCastFailDialog();
    void castErrorHandle();
    void stopPlay() override;
    void startGetCastPlayVideoProgressTimer();
    void stopGetCastPlayVideoProgressTimer();
    void getCastStreamPosition();
    void updatePlayingStatus();

    // ---- the play-to reports (any thread) -----------------------------------------
    void handleCastDeviceChange(const fw::Notification& notification);
    void handleCastMediaStatusUpdate(const fw::Notification& notification);
    void handlePlayToManagerError(const fw::Notification& notification);
    void handleSessionChange(const fw::Notification& notification);
    void handleVolumeChange(const fw::Notification& notification);
    void handlePlayToPhotoStatus(const fw::Notification& notification);

    // ---- casting ----------------------------------------------------------------
    void playPhoto(const PhotoPtr& photo) override;
    void playPhoto(const PhotoPtr& photo, double position) override;
    void castMedia(const PhotoPtr& photo);
    void castMedia(const PhotoPtr& photo, double position);
    PhotoPtr getNowPlayPhoto() override { return nowPlayingPhoto_; }

    // ---- slideshow and controls ---------------------------------------------------
    void startPlaySlideShow() override;
    void stopPlaySlideShow() override;
    void slideshowPhoto(const PhotoPtr& photo);
    void timesup(const SlideshowSlide& slide) override;
    // userInfo "VQLSlideshowPhoto": the slide's photo (a VQLPhoto object).
    void handleSlideshowTimer(const fw::Notification& notification);
    void pausePlay() override;
    void resumePlay() override;
    void setVideoPosition(double seconds) override;

    // ---- bar views ------------------------------------------------------------------
    std::shared_ptr<fw::ui::Button> getCastButton() override;
    std::shared_ptr<fw::ui::Button> getNowPlayToButton() override;
    std::shared_ptr<fw::ui::View> getIndicatorView() override;

    // The temporary copy of the item cast last from this phone's library;
    // none.
    std::optional<std::string> castCopyPath() const { return castCopyPath_; }

    struct Made {};
    VQLCastManager(Made, std::shared_ptr<VQLCastPlayTo> playToManager);

private:
    // What one row of the chooser stands for.
    struct Choice {
        enum class Kind { thisPhone, device } kind = Kind::thisPhone;
        DevicePtr device;
    };
    // The chooser's row, or none when the sheet is not the chooser made last
    // or the index is no row of it (the cancel row included).
    std::optional<Choice> choiceFor(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex,
                                    bool* isChooser) const;
    // Whether the device is still listed (the list may have changed while
    // the sheet was open).
    bool isListed(const DevicePtr& device);
    // Both chooser handlers: at the dismissal (`dismissed`) or at the click.
    bool handleChoice(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex, bool dismissed);
    void disconnectFromPhone();
    // The position poll and a connecting dialog still waiting.
    void stopTimers();
    void connectTo(const DevicePtr& device);
    // Runs the block on the main queue with the controller alive.
    void onMain(std::function<void(VQLCastManager&)> block);
    void post(const char* name, const fw::Dictionary& userInfo = {});

    // The five routes.
    void castThroughCloudPC(const PhotoPtr& photo, double position);
    void castFromLibrary(const PhotoPtr& photo, double position);
    void castDownloaded(const PhotoPtr& photo, double position);
    void castOfflineCloudItem(const PhotoPtr& photo, double position);
    void castCloudItem(const PhotoPtr& photo, double position);
    // Casts a file this phone serves from the main queue: its public URL,
    // the content type of its extension (else "image/jpeg").
    // Called on any thread; `generation` is the cast it belongs to.
    void castLocalFile(const std::optional<std::string>& path, int32_t orientation, double position,
                       uint64_t generation, const char* logLine);
    // Removes the temporary copy of the item cast before.
    void forgetCastCopy();

    std::shared_ptr<VQLCastPlayTo> playToManager_;
    int32_t castStatus_ = CastStatusIdle;
    int32_t playbackStatus_ = PlaybackStatusStop;
    bool connectStatus_ = false;
    bool isRepeat_ = false;
    double streamPosition_ = 0;
    double streamDuration_ = 0;
    std::shared_ptr<fw::Timer> castVideoUpdateTimer_;
    int32_t currentIndex_ = 0;
    PhotoPtr nowPlayingPhoto_;
    PhotoList datasource_;
    double startPlayToTime_ = 0;

    std::weak_ptr<fw::ui::ActionSheet> chooser_;
    int64_t chooserCancelIndex_ = -1;
    std::vector<Choice> choices_;
    // The connecting dialog waiting for its half second.
    std::shared_ptr<fw::Timer> connectingDialogTimer_;
    std::optional<std::string> castCopyPath_;
    // Counts the casts: an answer for an earlier one is not cast.
    uint64_t castGeneration_ = 0;
    bool observing_ = false;
};
