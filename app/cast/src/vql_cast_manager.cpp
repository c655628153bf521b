// The cast controller's state, service, chooser, connection, play-to report
// handlers, position poll, slideshow, transport controls and bar views.
#include "vql_cast_manager.h"

#include <map>
#include <mutex>
#include <utility>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_date.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_queue.h"
#include "fw_thread.h"
#include "fw_timer.h"
#include "fw_ui_application.h"
#include "fw_ui_drawing.h"
#include "fw_ui_sheet.h"
#include "fw_ui_view.h"
#include "shell_functions.h"
#include "vq_alert_view.h"
#include "vql_analytics_manager.h"
#include "vql_error_alert_handler.h"
#include "vql_event_reporter.h"
#include "vql_loading_activity_alert.h"
#include "vql_photo.h"
#include "vql_play_to_indicator.h"

namespace {

std::string localized(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key);
}

// Every occurrence of the placeholder replaced by the value.
std::string replacing(std::string text, const std::string& placeholder, const std::string& value)
{
    // The search resumes after the inserted value, so a value that itself contains the placeholder
    // is not expanded again: "%N%" replaced by "a%N%" gives "a%N%" and the loop ends. The
    // placeholder must not be empty, since an empty one matches at every position.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string thisPhoneName()
{
    return fw::ui::Device::currentDevice().name();
}

// Identity is the pair of deviceID and kind, not the pointer, because a new scan may list the same
// device through another object. A null on either side gives false, even when both are null, so
// "no target" does not equal "no device".
bool sameDevice(const VQLCastManager::DevicePtr& a, const VQLCastManager::DevicePtr& b)
{
    return a && b && a->deviceID == b->deviceID && a->kind == b->kind;
}

// The forwarder to the application's play-to manager.
class SharedPlayToManager final : public VQLCastPlayTo {
public:
    // Each call fetches the application's manager afresh through manager(), so the forwarder holds
    // no state and any number of them can exist side by side.
    void performScan(bool start) override { manager()->performScan(start); }
    void performScan(bool start, int32_t appType) override { manager()->performScan(start, appType); }
    std::vector<DevicePtr> arrayOfPlayToDevices() override { return manager()->arrayOfPlayToDevices(); }
    DevicePtr selectedDevice() override { return manager()->selectedDevice(); }
    void connectToDevice(const DevicePtr& device) override { manager()->connectToDevice(device); }
    void disconnectFromDevice() override { manager()->disconnectFromDevice(); }
    int32_t playToManagerStatus() override { return manager()->playToManagerStatus(); }
    double playToManagerPosition() override { return manager()->playToManagerPosition(); }
    double playToManagerDuration() override { return manager()->duration(); }
    std::optional<fw::cast::MediaStatus> castMediaStatus() override
    {
        // The channel can be absent, for instance when nothing is connected through it. The caller
        // then gets no status, and the position below reads 0.0, instead of a null access.
        auto channel = manager()->mediaControlChannel();
        return channel ? channel->mediaStatus() : std::nullopt;
    }
    double approximateStreamPosition() override
    {
        auto channel = manager()->mediaControlChannel();
        return channel ? channel->approximateStreamPosition() : 0.0;
    }
    bool playMedia() override { return manager()->playMedia(); }
    bool pauseMedia() override { return manager()->pauseMedia(); }
    bool playStreamFrom(double seconds) override { return manager()->playStreamFrom(seconds); }
    bool setVolume(double level) override { return manager()->setVolume(level); }
    bool castMediaWithObjectID(const std::string& objectId, const std::string& mediaType, bool autoplay,
                               double from) override
    {
        return manager()->castMediaWithObjectID(objectId, mediaType, autoplay, from);
    }
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      bool autoplay, double from) override
    {
        return manager()->castMediaURL(url, contentType, orientation, autoplay, from);
    }
    bool castMediaURL(const std::optional<fw::URL>& url, const std::string& contentType, int32_t orientation,
                      const std::optional<fw::URL>& coverImage, const MediaTexts& texts, bool autoplay,
                      double from) override
    {
        return manager()->castMediaURL(url, contentType, orientation, coverImage, texts, autoplay, from);
    }

private:
    static std::shared_ptr<VQPlayToManager> manager() { return VQPlayToManager::sharedManager(); }
};

// Guards the pointer below, not the object it points to; the manager's own fields are not covered
// by it.
std::mutex gCastManagerMutex;
std::shared_ptr<VQLCastManager> gCastManager; // guarded by gCastManagerMutex

} // namespace

// Hands out a new forwarder on each call. That costs little, and every forwarder reaches the same
// application manager.
std::shared_ptr<VQLCastPlayTo> VQLCastPlayTo::sharedManager()
{
    return std::make_shared<SharedPlayToManager>();
}

// ---- making -------------------------------------------------------------------------

VQLCastManager::VQLCastManager(Made, std::shared_ptr<VQLCastPlayTo> playToManager)
    : playToManager_(std::move(playToManager))
{
    // The fields start as no device available, idle and stopped. The setters are used so that the
    // first values show up in the log like later changes.
    connectStatus_ = false;
    setCastStatus(CastStatusIdle);
    setPlaybackStatus(PlaybackStatusStop);
}

VQLCastManager::~VQLCastManager()
{
    // The notification center was given this raw pointer as the observer key, so the registration
    // has to go before the address becomes invalid.
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<VQLCastManager> VQLCastManager::init(std::shared_ptr<VQLCastPlayTo> playToManager)
{
    // The object must be owned by a shared_ptr from the start: onMain, the timers and the
    // slideshow registration rely on weak_from_this or shared_from_this. The Made argument marks
    // construction through this function.
    return std::make_shared<VQLCastManager>(Made{}, std::move(playToManager));
}

// Creates the instance on first use, under the lock, so two threads asking at once get the same
// one. The null argument leaves the play-to manager to be looked up later, by playToManager().
std::shared_ptr<VQLCastManager> VQLCastManager::shareInstance()
{
    std::lock_guard<std::mutex> lock(gCastManagerMutex);
    if (!gCastManager) {
        gCastManager = init(nullptr);
    }
    return gCastManager;
}

void VQLCastManager::installAppView()
{
    AppViews::installCastManager(shareInstance());
}

// Drops the shared instance so that the next shareInstance() builds a new one. A caller may still
// hold the old object, so its observers and timers are shut down explicitly and not left to the
// destructor.
void VQLCastManager::resetForTesting()
{
    std::shared_ptr<VQLCastManager> shared;
    {
        std::lock_guard<std::mutex> lock(gCastManagerMutex);
        // The pointer is moved out under the lock, but the cleanup and a possible destruction
        // happen after the lock is released. That way neither runs while shareInstance() callers
        // are blocked.
        shared = std::move(gCastManager);
    }
    if (shared) {
        fw::NotificationCenter::defaultCenter()->removeObserver(shared.get());
        shared->observing_ = false;
        shared->stopTimers();
    }
}

// Ends both the position poll and a connecting dialog that is still waiting. Safe to repeat,
// because each timer pointer is cleared once its timer is invalidated.
void VQLCastManager::stopTimers()
{
    stopGetCastPlayVideoProgressTimer();
    if (connectingDialogTimer_) {
        connectingDialogTimer_->invalidate();
        connectingDialogTimer_.reset();
    }
}

std::shared_ptr<VQLCastPlayTo> VQLCastManager::playToManager()
{
    // A manager passed to init is kept, which lets a caller supply its own; otherwise the shared
    // forwarder is made on first need and reused afterwards.
    if (!playToManager_) {
        playToManager_ = VQLCastPlayTo::sharedManager();
    }
    return playToManager_;
}

// Stores and logs the value but posts nothing. Callers that want the views to refresh post the
// matching notification themselves, as castErrorHandle does.
void VQLCastManager::setCastStatus(int32_t status)
{
    VQLLOG("CastStatusIdle[0], CastStatusPlayPhoto[1], CastStatusPlayVideo[2], CastStatusPlaySlideShow[3]");
    VQLLOG("old cast status=[%d] ---> [%d]", castStatus_, status);
    castStatus_ = status;
}

void VQLCastManager::setPlaybackStatus(int32_t status)
{
    VQLLOG("PlaybackStatusStop[0], PlaybackStatusPlaying[1], PlaybackStatusPause[2]");
    VQLLOG("playbackStatus[%d] --> [%d]", playbackStatus_, status);
    playbackStatus_ = status;
}

// Queues the block even when the caller is already on the main thread, so it runs after the
// current work and not inside it. The queue holds a weak reference: if the manager is gone by
// then, the block is dropped, and while it runs the locked pointer keeps the manager alive.
void VQLCastManager::onMain(std::function<void(VQLCastManager&)> block)
{
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    fw::dispatch::mainQueue().async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) {
            block(*self);
        }
    });
}

void VQLCastManager::post(const char* name, const fw::Dictionary& userInfo)
{
    fw::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, userInfo);
}

// ---- service ------------------------------------------------------------------------

void VQLCastManager::startService()
{
    // The scan is requested on each call, while the observers below are added once. Calling
    // startService again therefore restarts the search without delivering each notice twice.
    playToManager()->performScan(true, 0);
    if (!observing_) {
        observing_ = true;
        auto center = fw::NotificationCenter::defaultCenter();
        std::weak_ptr<VQLCastManager> weak = weak_from_this();
        using Handler = void (VQLCastManager::*)(const fw::Notification&);
        // Names and handlers are kept in one table so that they register the same way. Session
        // start and session end share a handler, which tells them apart by the notification's
        // name.
        const std::pair<const char*, Handler> observed[] = {
            {VQNotificationCastDeviceChange, &VQLCastManager::handleCastDeviceChange},
            {VQNotificationCastMediaControlChannelStatusUpdate, &VQLCastManager::handleCastMediaStatusUpdate},
            {VQNotificationPlayToManagerError, &VQLCastManager::handlePlayToManagerError},
            {VQNotificationPlayToManagerSessionDidStart, &VQLCastManager::handleSessionChange},
            {VQNotificationPlayToManagerSessionDidEnd, &VQLCastManager::handleSessionChange},
            {VQLNotificationVolumeChange, &VQLCastManager::handleVolumeChange},
            {VQNotificationPlayToPhotoStatus, &VQLCastManager::handlePlayToPhotoStatus},
        };
        for (const auto& [name, handler] : observed) {
            // The observer key is the raw pointer, needed for removeObserver, but the callback
            // works through the weak pointer, so a notice arriving during teardown does nothing.
            // The handler is copied into the lambda by an init capture because a structured
            // binding can't be captured directly in C++17.
            center->addObserver(this, name, nullptr, [weak, handler = handler](const fw::Notification& n) {
                if (auto self = weak.lock()) {
                    ((*self).*handler)(n);
                }
            });
        }
    }
    // Copies an earlier run left behind go now.
    forgetCastCopy();
    fw::FileManager::defaultManager()->removeItem(fw::FileManager::temporaryDirectory() + "/" + kCastFolder);
}

void VQLCastManager::stopService()
{
    playToManager()->performScan(false);
    fw::NotificationCenter::defaultCenter()->removeObserver(this);
    // Clearing the flag lets a later startService register the observers again. Blocks that onMain
    // has already queued still run after this.
    observing_ = false;
    stopTimers();
}

VQLCastManager::DevicePtr VQLCastManager::getCurrentDevice()
{
    return playToManager()->selectedDevice();
}

// Returns no value when there is no target, so callers can tell that case from a device whose name
// is empty.
std::optional<std::string> VQLCastManager::getCurrentDeviceName()
{
    if (const DevicePtr device = getCurrentDevice()) {
        return device->friendlyName;
    }
    return std::nullopt;
}

// ---- the chooser --------------------------------------------------------------------

std::shared_ptr<fw::ui::ActionSheet> VQLCastManager::getCastDevicesListActionSheet()
{
    // The selection is read once and used for the marked row and for the duplicate check, so the
    // list stays consistent even if the target changes while it is built.
    const DevicePtr selected = getCurrentDevice();
    const std::string phone = thisPhoneName();
    auto sheet =
        std::make_shared<fw::ui::ActionSheet>(localized("STRING_CAST_TO"), std::weak_ptr<fw::ui::ActionSheetDelegate>(),
                                              std::nullopt, std::nullopt, std::vector<std::string>());
    // The order of this vector is the order of the buttons: choice i belongs to button i.
    // choiceFor depends on that, so a row added to one must be added to the other.
    std::vector<Choice> choices;
    // The current target comes first, marked.
    if (selected) {
        choices.push_back({Choice::Kind::device, selected});
    }
    choices.push_back({Choice::Kind::thisPhone, nullptr});
    // Every other device is its own row, even when it shares a name with the
    // target or with this phone: the row, not its title, says what it is.
    for (const DevicePtr& device : playToManager()->arrayOfPlayToDevices()) {
        // The target already has its row at the top. Skipping it here keeps it from appearing
        // twice, and null entries are left out.
        if (device && !sameDevice(device, selected)) {
            choices.push_back({Choice::Kind::device, device});
        }
    }
    // A name that several rows share is followed by each device's address,
    // so the user can tell them apart.
    auto nameOf = [&phone](const Choice& choice) { return choice.device ? choice.device->friendlyName : phone; };
    // Counting comes before any title is built, so the first of two equal names gets its suffix
    // too. With two devices called "TV" both rows read "TV (address:port)"; a device named like
    // this phone also gets one, while the phone's own row stays plain because it has no address.
    std::map<std::string, size_t> uses;
    for (const Choice& choice : choices) {
        ++uses[nameOf(choice)];
    }
    for (const Choice& choice : choices) {
        std::string title = nameOf(choice);
        if (choice.device && uses[title] > 1) {
            title += " (" + choice.device->ipAddress + ":" + std::to_string(choice.device->servicePort) + ")";
        }
        sheet->addButtonWithTitle(title);
    }
    // Row 0 is the current target, or this phone when there is no target, so the marking falls on
    // where the media plays now.
    sheet->setDestructiveButtonIndex(0);
    // Cancel is added after all choices, so its index lies just past the last of them: with a
    // target and two other devices the rows are 0 to 3 and Cancel is 4.
    chooserCancelIndex_ = sheet->addButtonWithTitle(localized("STRING_CANCEL"));
    sheet->setCancelButtonIndex(chooserCancelIndex_);
    // The manager keeps a weak reference to the sheet, used later to recognise its callbacks.
    // Building a new chooser replaces both the reference and the choices, so an older sheet is no
    // longer answered.
    chooser_ = sheet;
    choices_ = std::move(choices);
    return sheet;
}

// An empty result has two meanings, which isChooser separates: false means the sheet belongs to
// someone else, true means the user cancelled or the index fits no row. The pointer must not be
// null, as it is written on every path.
std::optional<VQLCastManager::Choice> VQLCastManager::choiceFor(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                                int64_t buttonIndex, bool* isChooser) const
{
    // An expired chooser locks to null. The test for a non-null sheet keeps a null argument from
    // matching it.
    std::shared_ptr<fw::ui::ActionSheet> chooser = chooser_.lock();
    *isChooser = sheet && chooser == sheet;
    if (!*isChooser) {
        return std::nullopt;
    }
    VQLLOG("button title=%@", sheet->buttonTitleAtIndex(buttonIndex).value_or(std::string("(null)")));
    // The range check covers a dismissal without a button, which may report a negative index, and
    // protects the vector access below.
    if (buttonIndex == chooserCancelIndex_ || buttonIndex < 0 || buttonIndex >= int64_t(choices_.size())) {
        return std::nullopt;
    }
    return choices_[size_t(buttonIndex)];
}

// Asks the play-to manager for the present list, not the one the sheet was built from, since a
// device can vanish while the sheet is open.
bool VQLCastManager::isListed(const DevicePtr& device)
{
    for (const DevicePtr& listed : playToManager()->arrayOfPlayToDevices()) {
        if (sameDevice(listed, device)) {
            return true;
        }
    }
    return false;
}

void VQLCastManager::disconnectFromPhone()
{
    // Playback is marked stopped even without a target. The disconnection and its notice are
    // skipped in that case, so observers aren't told of a change that didn't happen.
    setPlaybackStatus(PlaybackStatusStop);
    if (getCurrentDevice()) {
        playToManager()->disconnectFromDevice();
        post(VQLNotificationCastConnectedDeviceChanged);
    }
}

void VQLCastManager::connectTo(const DevicePtr& device)
{
    // The notice carries the connecting key and goes out before the connection is requested, so
    // views can show the pending state first. The notices sent on session start or end come
    // without the key.
    post(VQLNotificationCastConnectedDeviceChanged, {{kCastConnectingKey, fw::Value("1")}});
    playToManager()->connectToDevice(device);
    // A second choice within the half second replaces the first timer, so the dialog names the
    // latest device and appears once.
    if (connectingDialogTimer_) {
        connectingDialogTimer_->invalidate();
    }
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    const std::string name = device->friendlyName;
    // The delay spares a fast connection the dialog: a session that starts after 0.2 seconds
    // cancels the timer in handleSessionChange, while one that needs 2 seconds shows it from 0.5
    // on.
    connectingDialogTimer_ = fw::Timer::scheduled(0.5, false, [weak, name](fw::Timer&) {
        if (auto self = weak.lock()) {
            // The one-shot timer has fired, so the pointer is cleared; a non-null pointer means
            // that a dialog is still waiting.
            self->connectingDialogTimer_.reset();
            self->showConnectingDialog(name);
        }
    });
}

bool VQLCastManager::handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex)
{
    return handleChoice(sheet, buttonIndex, true);
}

bool VQLCastManager::handleCastActionSheetClickedButtonAtIndex(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                               int64_t buttonIndex)
{
    return handleChoice(sheet, buttonIndex, false);
}

// The dismissal reports the choice and the time cast; the click ends the
// play type and counts a new target instead.
bool VQLCastManager::handleChoice(const std::shared_ptr<fw::ui::ActionSheet>& sheet, int64_t buttonIndex,
                                  bool dismissed)
{
    bool isChooser = false;
    // Returning false tells the caller that the sheet is not this chooser and may be handled
    // elsewhere. Cancel counts as handled and returns true without any change.
    std::optional<Choice> choice = choiceFor(sheet, buttonIndex, &isChooser);
    if (!isChooser) {
        return false;
    }
    if (!choice) {
        return true;
    }
    if (choice->kind == Choice::Kind::thisPhone) {
        if (dismissed) {
            VQLEventReporter::sendReport("play to_local", std::nullopt);
            // Time cast is measured from startPlayToTime_, which the dismissal of a device choice
            // sets: set at 1000 and ended at 1090, it reports 90 seconds.
            const double duration = fw::Date::now().timeIntervalSince1970() - startPlayToTime_;
            VQLLOG("playToSections = %f", duration);
            VQLEventReporter::sendReport("play_to_stop", fw::Dictionary{{"playToDuration", fw::Value(duration)}});
        } else {
            AppViews::appShell()->setCurrentPlayType(0);
        }
        // The session-end notice the disconnection causes resets castStatus.
        disconnectFromPhone();
        return true;
    }
    const DevicePtr selected = getCurrentDevice();
    if (dismissed) {
        startPlayToTime_ = fw::Date::now().timeIntervalSince1970();
        VQLEventReporter::sendReport("play to_device", std::nullopt);
        VQLLOG("selected device=%@, chosen device=%@", selected ? selected->friendlyName : std::string("(null)"),
               choice->device->friendlyName);
    }
    // The choice was stored when the sheet was built, so the device may have dropped off the list
    // since. It is checked here because connectTo itself does not look.
    if (!isListed(choice->device)) {
        VQLLOG("the chosen device is no longer listed");
        return true;
    }
    // Choosing the current target again changes nothing. The same test spares the second callback
    // for one tap a new connection once the play-to manager reports the chosen device as selected.
    if (!sameDevice(choice->device, selected)) {
        connectTo(choice->device);
        if (!dismissed) {
            const bool isPC = VQPlayToManager::isCloudPC(choice->device);
            VQLAnalyticsManager::sharedManager()->sendEventWithAction(
                "play_to", isPC ? std::optional<std::string>("cloud pc") : std::nullopt, std::nullopt);
        }
    }
    return true;
}

void VQLCastManager::showConnectingDialog(const std::string& deviceName)
{
    VQLLoadingActivityAlert::showLoadingAlert(replacing(localized("STRING_CASTING_TO"), "%DeviceName%", deviceName));
}

void VQLCastManager::showCastFailDialog()
{
    auto alert =
        VQAlertView::initWithTitle(localized("STRING_CASTING_FAILED"), localized("STRING_CASTING_FAILED_DESCRIPTION"),
                                   std::weak_ptr<VQAlertViewDelegate>(), localized("STRING_OK"), {});
    alert->show();
}

void VQLCastManager::castErrorHandle()
{
    VQLLOG("cast status=%d", castStatus_);
    // stopPlay has to run while castStatus_ still says video, as setting idle first would make
    // this test fail and leave the position poll running. Afterwards the status is idle for every
    // kind of cast, and the notice lets the views follow.
    if (castStatus_ == CastStatusPlayVideo) {
        stopPlay();
    }
    setCastStatus(CastStatusIdle);
    post(VQLNotificationCastConnectStatusChange);
}

void VQLCastManager::stopPlay()
{
    VQLLOG("stop play");
    // Ending a slideshow sends the target no command, so the last photo can stay up and the status
    // falls back to a single photo. The other branch stops the poll, goes idle and pauses the
    // target.
    if (castStatus_ == CastStatusPlaySlideShow) {
        AppViews::slideshowManager()->removeSlideshowRegister(shared_from_this());
        setCastStatus(CastStatusPlayPhoto);
    } else {
        setPlaybackStatus(PlaybackStatusStop);
        stopGetCastPlayVideoProgressTimer();
        setCastStatus(CastStatusIdle);
        // The item stays loaded on the target, paused.
        playToManager()->pauseMedia();
    }
    streamPosition_ = 0;
    streamDuration_ = 0;
}

// ---- the position poll ----------------------------------------------------------------

void VQLCastManager::startGetCastPlayVideoProgressTimer()
{
    // Playing reports can come repeatedly, and each one calls this. The check keeps a single
    // timer, so there is one position notice a second and not several.
    if (castVideoUpdateTimer_) {
        VQLLOG("the position poll runs already");
        return;
    }
    std::weak_ptr<VQLCastManager> weak = weak_from_this();
    castVideoUpdateTimer_ = fw::Timer::scheduled(1.0, true, [weak](fw::Timer&) {
        if (auto self = weak.lock()) {
            self->getCastStreamPosition();
        }
    });
}

void VQLCastManager::stopGetCastPlayVideoProgressTimer()
{
    if (castVideoUpdateTimer_) {
        castVideoUpdateTimer_->invalidate();
        castVideoUpdateTimer_.reset();
    }
}

void VQLCastManager::getCastStreamPosition()
{
    auto manager = playToManager();
    // A cloud PC target reports position and duration through the play-to manager; other targets
    // do so through the media channel. There the duration comes from the media information and is
    // 0.0 while that is absent, so a reader must not divide by it unchecked.
    if (VQPlayToManager::isCloudPC(getCurrentDevice())) {
        streamPosition_ = manager->playToManagerPosition();
        streamDuration_ = manager->playToManagerDuration();
    } else {
        streamPosition_ = manager->approximateStreamPosition();
        std::optional<fw::cast::MediaStatus> status = manager->castMediaStatus();
        streamDuration_ = status && status->mediaInformation ? status->mediaInformation->streamDuration : 0.0;
    }
    VQLLOG("stream position=%f, duration=%f", streamPosition_, streamDuration_);
    post(VQLNotificationCastStreamPositionChanged);
}

void VQLCastManager::updatePlayingStatus()
{
    setPlaybackStatus(PlaybackStatusPlaying);
    // Reads the position at once, so views don't wait a second for the first tick of the poll.
    getCastStreamPosition();
}

// ---- the play-to reports -----------------------------------------------------------------
// Each may come on any thread: the work runs on the main queue.

void VQLCastManager::handleCastDeviceChange(const fw::Notification&)
{
    onMain([](VQLCastManager& self) {
        std::vector<DevicePtr> devices = self.playToManager()->arrayOfPlayToDevices();
        VQLLOG("play-to devices=%d", int(devices.size()));
        const bool available = !devices.empty();
        // The notice marks a change between some devices and none, not a change of the list: going
        // from 0 to 2 posts it, going from 2 to 3 does not.
        if (available != self.connectStatus_) {
            self.connectStatus_ = available;
            self.post(VQLNotificationCastConnectStatusChange);
        }
        // Without any device nothing can be cast, so the status is forced to idle even when the
        // availability did not just change.
        if (!self.connectStatus_) {
            self.setCastStatus(CastStatusIdle);
        }
    });
}

void VQLCastManager::handleCastMediaStatusUpdate(const fw::Notification&)
{
    onMain([](VQLCastManager& self) {
        auto manager = self.playToManager();
        std::optional<fw::cast::MediaStatus> status = manager->castMediaStatus();
        VQLLOG("media status, player state=%d", status ? status->playerState : 0);
        const int32_t state = manager->playToManagerStatus();
        // The end of an item is recognised in two ways: by manager state 1 for a cloud PC, and by
        // the idle reason of the media status for others. A status with neither sign of the end
        // nor state 2 leaves the fields alone, so a pause set by pausePlay survives it.
        const bool finished = (VQPlayToManager::isCloudPC(self.getCurrentDevice()) && state == 1) ||
                              (status && status->idleReason == fw::cast::kIdleReasonFinished);
        if (finished) {
            AppViews::appShell()->setCurrentPlayType(0);
            self.setPlaybackStatus(PlaybackStatusStop);
            self.setCastStatus(CastStatusIdle);
            self.streamDuration_ = 0;
            self.streamPosition_ = 0;
            self.stopGetCastPlayVideoProgressTimer();
            self.post(VQLNotificationCastStreamStatusChanged);
        }
        // State 2 is treated as playing. This is where a resumePlay takes effect: playback is
        // marked, the poll starts unless it already runs, and the position is read at once.
        if (state == 2) {
            AppViews::appShell()->setCurrentPlayType(1);
            self.setPlaybackStatus(PlaybackStatusPlaying);
            self.startGetCastPlayVideoProgressTimer();
            self.updatePlayingStatus();
            self.post(VQLNotificationCastStreamStatusChanged);
        }
    });
}

void VQLCastManager::handlePlayToManagerError(const fw::Notification& notification)
{
    // The user info is copied because the block runs later, when the notification reference may no
    // longer be valid.
    fw::Dictionary info = notification.userInfo;
    onMain([info](VQLCastManager& self) {
        VQLLOG("play-to error notice");
        auto error = info.find("error");
        if (error == info.end()) {
            return;
        }
        VQLLOG("error=%@", error->second.stringValue());
        self.showCastFailDialog();
        self.castErrorHandle();
    });
}

void VQLCastManager::handleSessionChange(const fw::Notification& notification)
{
    // Both facts are taken from the notification now and carried as plain values, since the block
    // runs after this handler has returned. An end without an error, such as one the user asked
    // for, shows no failure dialog.
    const bool ended = notification.name == VQNotificationPlayToManagerSessionDidEnd;
    const bool failed = notification.userInfo.count("error") > 0;
    onMain([ended, failed](VQLCastManager& self) {
        if (failed) {
            VQLLOG("session %@ with an error", std::string(ended ? "ended" : "started"));
            self.showCastFailDialog();
        }
        if (ended) {
            // With the status set to idle first, stopPlay takes its branch for non-slideshow
            // casts: it ends the poll, clears position and duration and leaves the status idle. A
            // running slideshow is therefore unregistered separately below.
            self.setCastStatus(CastStatusIdle);
            AppViews::appShell()->setCurrentPlayType(0);
            self.setPlaybackStatus(PlaybackStatusStop);
            self.stopPlay();
            AppViews::slideshowManager()->removeSlideshowRegister(self.shared_from_this());
        }
        // A connecting dialog still waiting for its half second would come
        // up after the session it announces and stay: it is dropped.
        if (self.connectingDialogTimer_) {
            self.connectingDialogTimer_->invalidate();
            self.connectingDialogTimer_.reset();
        }
        VQLLoadingActivityAlert::dismiss();
        self.post(VQLNotificationCastConnectedDeviceChanged);
    });
}

void VQLCastManager::handleVolumeChange(const fw::Notification& notification)
{
    auto entry = notification.userInfo.find(KeyVolume);
    std::optional<double> volume = entry == notification.userInfo.end() ? std::nullopt : entry->second.asDouble();
    onMain([volume](VQLCastManager& self) {
        // A notice without the value is no volume of 0: the target keeps its
        // own.
        if (!volume) {
            VQLLOG("volume notice without a volume");
            return;
        }
        VQLLOG("volume=%f", double(float(*volume)));
        // The level is rounded to float precision before it is sent, so 0.3 goes out as about
        // 0.30000001.
        self.playToManager()->setVolume(double(float(*volume)));
    });
}

void VQLCastManager::handlePlayToPhotoStatus(const fw::Notification& notification)
{
    auto entry = notification.userInfo.find("state");
    // A missing or non-numeric state counts as 0, that is, as a photo that was not shown.
    const bool shown = entry != notification.userInfo.end() && entry->second.asDouble().value_or(0) != 0;
    onMain([shown](VQLCastManager& self) {
        // During a slideshow the slide is reported done whether or not it was shown, so one
        // unsupported photo raises no alert in the middle of the show. Outside a slideshow a
        // failure is told to the user.
        if (self.castStatus_ == CastStatusPlaySlideShow) {
            AppViews::slideshowManager()->slideshowRegisterActionIsDone(self.shared_from_this());
        } else if (!shown) {
            VQLErrorAlertHandler::showUnsupportedItemFormatAlert();
        }
    });
}

// ---- slideshow and controls --------------------------------------------------------------

void VQLCastManager::startPlaySlideShow()
{
    setCastStatus(CastStatusPlaySlideShow);
    setPlaybackStatus(PlaybackStatusPlaying);
    // The registration is what brings the slides: the slideshow manager holds this object and
    // calls timesup, which casts the photo. It comes after both statuses are set, so a slide finds
    // them in place.
    AppViews::slideshowManager()->addSlideshowRegister(shared_from_this());
}

// Unlike stopPlay during a slideshow, this also marks playback as stopped. The target gets no
// command here either.
void VQLCastManager::stopPlaySlideShow()
{
    setCastStatus(CastStatusPlayPhoto);
    setPlaybackStatus(PlaybackStatusStop);
    AppViews::slideshowManager()->removeSlideshowRegister(shared_from_this());
}

// Shared by both slide sources. Without a target it returns before touching the statuses, so a
// slide that comes after a disconnection can't mark a cast as running.
void VQLCastManager::slideshowPhoto(const PhotoPtr& photo)
{
    if (!getCurrentDevice()) {
        return;
    }
    setCastStatus(CastStatusPlaySlideShow);
    setPlaybackStatus(PlaybackStatusPlaying);
    castMedia(photo, -1.0);
}

void VQLCastManager::timesup(const SlideshowSlide& slide)
{
    // Called off the main thread, it queues itself with a copy of the slide and returns; on the
    // main thread it goes straight on. The fields below are thus written on the main thread alone.
    if (!fw::isMainThread()) {
        onMain([slide](VQLCastManager& self) { self.timesup(slide); });
        return;
    }
    VQLLOG("slide index=%d", slide.index);
    // The photo is remembered even when no target is selected and slideshowPhoto casts nothing.
    nowPlayingPhoto_ = slide.photo;
    slideshowPhoto(nowPlayingPhoto_);
}

void VQLCastManager::handleSlideshowTimer(const fw::Notification& notification)
{
    auto entry = notification.userInfo.find("VQLSlideshowPhoto");
    // The photo is taken out before the work is queued, and the captured pointer keeps it for the
    // block. A notice without the entry yields null, which is logged and ignored.
    PhotoPtr photo = entry == notification.userInfo.end() ? nullptr : entry->second.asObject<VQLPhoto>();
    onMain([photo](VQLCastManager& self) {
        if (!photo) {
            VQLLOG("can't get the photo");
            return;
        }
        self.slideshowPhoto(photo);
    });
}

void VQLCastManager::pausePlay()
{
    VQLLOG("pause, stream position=%f", streamPosition_);
    // A still photo has no playback to pause, so a slideshow pauses by leaving the register: no
    // further slides arrive and the target gets no command.
    if (castStatus_ == CastStatusPlaySlideShow) {
        AppViews::slideshowManager()->removeSlideshowRegister(shared_from_this());
        return;
    }
    setPlaybackStatus(PlaybackStatusPause);
    // The poll stops along with the playback, so streamPosition_ keeps the last value read until
    // playing is reported again.
    stopGetCastPlayVideoProgressTimer();
    playToManager()->pauseMedia();
}

void VQLCastManager::resumePlay()
{
    // The next media status (playing) marks the playback and restarts the
    // poll.
    playToManager()->playMedia();
}

void VQLCastManager::setVideoPosition(double seconds)
{
    VQLLOG("set video position=%f", seconds);
    // The comparison is exact: asking for 42.0 while the stored position is 42.0 sends nothing,
    // 42.5 seeks. The new position is stored at once, so readers see it before the next poll.
    if (seconds == streamPosition_) {
        return;
    }
    streamPosition_ = seconds;
    playToManager()->playStreamFrom(seconds);
}

// ---- bar views -----------------------------------------------------------------------------

std::shared_ptr<fw::ui::Button> VQLCastManager::getCastButton()
{
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame({{0, 0}, {32, 32}});
    button->setImage(fw::ui::imageNamed("ic_playto_n"), fw::ui::ControlState::normal);
    button->setImage(fw::ui::imageNamed("ic_playto_p"), fw::ui::ControlState::highlighted);
    button->setImage(fw::ui::imageNamed("ic_playto_f"), fw::ui::ControlState::selected);
    // The selected look is fixed when the button is made. A later connection or disconnection does
    // not change it, so the owner has to update or rebuild the button on the device notice.
    button->setSelected(getCurrentDevice() != nullptr);
    // Scripts and tests find the image-only button by this tag.
    button->setTag(kCastButtonTag);
    return button;
}

std::shared_ptr<fw::ui::Button> VQLCastManager::getNowPlayToButton()
{
    // Null means that there is nothing to show: no target, or playback that is paused or stopped.
    // Callers must check for it before adding the button to a bar.
    if (!getCurrentDevice() || playbackStatus_ != PlaybackStatusPlaying) {
        VQLLOG("not playing on a cast device!");
        return nullptr;
    }
    std::vector<fw::ui::Image> frames;
    for (int i = 1; i <= 8; ++i) {
        // Frames are named nowplay_f_1.png to nowplay_f_8.png. One that can't be loaded is
        // skipped, which shortens the animation but doesn't prevent the button.
        if (std::optional<fw::ui::Image> frame = fw::ui::imageNamed(fw::format("nowplay_f_%d.png", i))) {
            frames.push_back(*frame);
        }
    }
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame({{0, 0}, {32, 32}});
    button->setImage(fw::ui::imageNamed("nowplay_n"), fw::ui::ControlState::normal);
    button->setImage(fw::ui::imageNamed("nowplay_p"), fw::ui::ControlState::highlighted);
    button->setImage(fw::ui::imageNamed("nowplay_d"), fw::ui::ControlState::disabled);
    auto imageView = button->imageView();
    imageView->setAnimationImages(std::move(frames));
    imageView->setAnimationDuration(1.0);
    imageView->setAnimationRepeatCount(0);
    imageView->startAnimating();
    return button;
}

// Returns null without a target or when the indicator can't be made, so the caller must check
// before adding it.
std::shared_ptr<fw::ui::View> VQLCastManager::getIndicatorView()
{
    DevicePtr device = getCurrentDevice();
    if (!device) {
        return nullptr;
    }
    std::shared_ptr<VQLPlayToIndicator> indicator = VQLPlayToIndicator::init();
    if (!indicator) {
        return nullptr;
    }
    // The title label is held weakly by the indicator, so it is locked first. If it is gone, the
    // indicator is still returned, with its text unset here.
    if (auto title = indicator->title.lock()) {
        title->setText("Now Playing on \"" + device->friendlyName + "\"");
    }
    return indicator;
}
