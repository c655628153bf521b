// The user's PC as a play-to target: command lines for its player programs,
// run as remote processes, the answers' check and the position poll.
#include <utility>

#include "app_log.h"
#include "app_views.h"
#include "fw_format.h"
#include "fw_json.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "vq_play_to_manager.h"

namespace {

constexpr const char* kPhotoProgram = "Lumivar.exe";
constexpr const char* kPhotoProgramKey = "Lumivar";
constexpr const char* kMediaProgram = "Castrelo.exe";
constexpr const char* kMediaProgramKey = "Castrelo";
constexpr const char* kMinimumVersion = "0";
// Only a placeholder shown with the record; the kind marks the PC.
constexpr const char* kCloudPCDisplayAddress = "10.10.10.10";
constexpr uint16_t kCloudPCPort = 123;
constexpr size_t kMaxObjectIdBytes = 128;

// Digits, or the catalogue's id form (letters, digits, "_", ".", ":", "-"),
// never beginning with "-": an id is one plain word of the command line.
bool isValidObjectId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxObjectIdBytes || id[0] == '-') {
        return false;
    }
    for (unsigned char c : id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                           c == '.' || c == ':' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The answer's "ErrorCode" is the number 0 (a flag or a text is not).
bool hasZeroErrorCode(const std::optional<fw::Value>& answer)
{
    if (!answer || !answer->asDictionary()) {
        return false;
    }
    const fw::Value* code = answer->find("ErrorCode");
    return code && code->isNumber() && code->kind() != fw::Value::Kind::Bool && code->doubleValue() == 0;
}

fw::ErrorPtr refusedLineError(const std::string& what)
{
    return fw::Error::make("VQPlayToManager", -1, "refused to send: " + what);
}

} // namespace

bool VQPlayToManager::isSuccessfulAnswer(bool called, const fw::ErrorPtr& error,
                                         const std::optional<fw::Data>& resultData)
{
    if (!called || !error || error->code() != 200) {
        return false;
    }
    if (!hasZeroErrorCode(fw::JSON::parse(error->localizedDescription()))) {
        return false;
    }
    return resultData && hasZeroErrorCode(fw::JSON::parse(*resultData));
}

VQPlayToManager::DevicePtr VQPlayToManager::getMediaServer()
{
    std::shared_ptr<const VQDevice> server = AppViews::facade()->getMediaServer();
    if (!server || server->connectionState() != 2) {
        return nullptr;
    }
    return std::make_shared<const Device>(
        Device::cloudPC(fw::format("%llu", static_cast<unsigned long long>(server->deviceId())), server->deviceName(),
                        kCloudPCDisplayAddress, kCloudPCPort, "PC"));
}

void VQPlayToManager::postCloudPCChange()
{
    DevicePtr pc = getMediaServer();
    fw::Dictionary info;
    if (pc) {
        info["changedDevice"] = fw::Value::object(std::const_pointer_cast<Device>(pc));
    }
    postNotification(VQNotificationCastDeviceChange, std::move(info));
}

void VQPlayToManager::cloudPCDeviceChange()
{
    // The record of this moment goes out first, before the test can answer.
    const bool known = AppViews::facade()->getMediaServer() != nullptr;
    postCloudPCChange();
    if (known) {
        background([](VQPlayToManager& self) {
            self.isCloudPCSupportPlayTo_ = self.tryCloudPCSupportPlayTo();
            self.onMain([](VQPlayToManager& me) { me.postCloudPCChange(); });
        });
    }
}

bool VQPlayToManager::executeRemoteProcessWithParameters(const std::string& commandLine,
                                                         std::optional<fw::Data>* resultData, fw::ErrorPtr* error)
{
    std::shared_ptr<const VQDevice> server = AppViews::facade()->getMediaServer();
    if (!server) {
        if (error) {
            *error = fw::Error::make("VQPlayToManager", -1, std::string("no media server"));
        }
        return false;
    }
    const bool photo = appType_.load() == 0;
    return AppViews::engineManager()->executeRemoteProcessInDevice(*server, photo ? kPhotoProgram : kMediaProgram,
                                                                   photo ? kPhotoProgramKey : kMediaProgramKey,
                                                                   kMinimumVersion, commandLine, resultData, error);
}

std::optional<fw::Value> VQPlayToManager::runCommand(const std::string& pattern, const std::vector<std::string>& values)
{
    std::optional<std::string> line = AppViews::engineManager()->pcCommandLine(pattern, values);
    if (!line) {
        postErrorNotification(refusedLineError(pattern));
        return std::nullopt;
    }
    std::optional<fw::Data> result;
    fw::ErrorPtr error;
    const bool called = executeRemoteProcessWithParameters(*line, &result, &error);
    if (!isSuccessfulAnswer(called, error, result)) {
        postErrorNotification(error ? error : fw::Error::make("VQPlayToManager", -1, std::string("no answer")));
        return std::nullopt;
    }
    return fw::JSON::parse(*result);
}

// ---- commands ------------------------------------------------------------------------

bool VQPlayToManager::loadMediaInCloudPC(const std::string& objectId, const std::string& mediaType)
{
    // The PC's players take photos and music; a video goes as a photo.
    std::string type;
    if (mediaType == "Photo" || mediaType == "Video") {
        type = "Photo";
    } else if (mediaType == "Music") {
        type = "Music";
    }
    if (type.empty() || !isValidObjectId(objectId)) {
        VQLLOG("load refused: type or object id not allowed");
        postErrorNotification(refusedLineError("load"));
        return false;
    }
    std::optional<fw::Value> answer = runCommand("--command load --type %@ --objectId %@", {type, objectId});
    onMain([](VQPlayToManager& self) {
        self.playToManagerPosition_ = 0;
        self.playToManagerDuration_ = 0;
    });
    if (!answer) {
        return false;
    }
    if (type == "Photo") {
        playToMessageStreamDidReceivePhotoStatus(1);
    } else {
        getStreamDurationFromCloudPC();
    }
    return true;
}

bool VQPlayToManager::playMediaInCloudPC()
{
    if (!runCommand("--command play", {})) {
        return false;
    }
    startPlayToCloudPCTimer();
    onMain([](VQPlayToManager& self) {
        self.playToManagerStatus_ = fw::cast::kPlayerStatePlaying;
        self.postPlayToCloudPCStatusUpdate();
    });
    return true;
}

bool VQPlayToManager::pauseMediaInCloudPC()
{
    if (!runCommand("--command pause", {})) {
        return false;
    }
    onMain([](VQPlayToManager& self) {
        self.playToManagerStatus_ = fw::cast::kPlayerStatePaused;
        self.stopPlayToCloudPCTimer();
    });
    return true;
}

bool VQPlayToManager::stopMediaInCloudPC()
{
    if (!runCommand("--command stop", {})) {
        return false;
    }
    onMain([](VQPlayToManager& self) {
        self.playToManagerStatus_ = fw::cast::kPlayerStateIdle;
        self.stopPlayToCloudPCTimer();
    });
    return true;
}

bool VQPlayToManager::seekToInCloudPC(double seconds)
{
    return runCommand("--command seek --position %@", {fw::format("%f", seconds)}).has_value();
}

void VQPlayToManager::setVolumeInCloudPC(double level)
{
    runCommand("--command setStreamVolume --volume %@", {fw::format("%f", level * 100.0)});
}

bool VQPlayToManager::setMutedInCloudPC(bool muted)
{
    // Its own rules: no error notice, only the result data's code counts.
    std::optional<std::string> line =
        AppViews::engineManager()->pcCommandLine("--command setStreamMute --mute %@", {muted ? "1" : "0"});
    if (!line) {
        return false;
    }
    std::optional<fw::Data> result;
    fw::ErrorPtr error;
    if (!executeRemoteProcessWithParameters(*line, &result, &error)) {
        return false;
    }
    std::optional<fw::Value> answer = result ? fw::JSON::parse(*result) : std::nullopt;
    if (!hasZeroErrorCode(answer)) {
        const fw::Value* code = answer ? answer->find("ErrorCode") : nullptr;
        VQLLOG("setStreamMute errorCode:%i", code ? static_cast<int>(code->intValue()) : -1);
        return false;
    }
    return true;
}

std::optional<fw::Value> VQPlayToManager::getMediaInfoFromCloudPC()
{
    return runCommand("--command getMediaInfo", {});
}

void VQPlayToManager::getStreamPositionFromCloudPC()
{
    background([](VQPlayToManager& self) {
        std::optional<fw::Value> answer = self.runCommand("--command getStreamPosition", {});
        if (!answer) {
            return;
        }
        const fw::Value* position = answer->find("Position");
        const double seconds = position ? position->doubleValue() : 0;
        self.onMain([seconds](VQPlayToManager& me) { me.playToManagerPosition_ = seconds; });
    });
}

void VQPlayToManager::getStreamDurationFromCloudPC()
{
    background([](VQPlayToManager& self) {
        std::optional<fw::Value> answer = self.runCommand("--command getStreamDuration", {});
        if (!answer) {
            return;
        }
        const fw::Value* duration = answer->find("Duration");
        const double seconds = duration ? duration->doubleValue() : 0;
        self.onMain([seconds](VQPlayToManager& me) { me.playToManagerDuration_ = seconds; });
    });
}

bool VQPlayToManager::tryCloudPCSupportPlayTo()
{
    std::optional<std::string> line = AppViews::engineManager()->pcCommandLine("--command", {});
    if (!line) {
        return false;
    }
    std::optional<fw::Data> result;
    fw::ErrorPtr error;
    if (executeRemoteProcessWithParameters(*line, &result, &error)) {
        return true;
    }
    // A time-out or another failure leaves the PC listed: only a missing
    // program (404) or a failing one (500) takes it out.
    return !(error && (error->code() == 404 || error->code() == 500));
}

bool VQPlayToManager::castMediaWithObjectID(const std::string& objectId, const std::string& mediaType, bool autoplay,
                                            double from)
{
    if (!isNowLinkCloudPC()) {
        return false;
    }
    background([objectId, mediaType, autoplay, from](VQPlayToManager& self) {
        self.stopPlayToCloudPCTimer();
        if (!self.loadMediaInCloudPC(objectId, mediaType) || !autoplay) {
            return;
        }
        if (from == 0.0 || from == -1.0) {
            self.playMediaInCloudPC();
        } else {
            self.playFrom(from);
        }
    });
    return false;
}

bool VQPlayToManager::playFrom(double seconds)
{
    if (playToManagerStatus_.load() == fw::cast::kPlayerStatePlaying) {
        return seekToInCloudPC(seconds);
    }
    if (!playMediaInCloudPC()) {
        return false;
    }
    return seekToInCloudPC(seconds);
}

// ---- the position poll -----------------------------------------------------------------

bool VQPlayToManager::hasPlayToCloudPCTimer() const
{
    return playToCloudPCTimer_ && playToCloudPCTimer_->isValid();
}

void VQPlayToManager::startPlayToCloudPCTimer()
{
    onMain([](VQPlayToManager& self) {
        if (self.playToCloudPCTimer_) {
            self.playToCloudPCTimer_->invalidate();
            self.playToCloudPCTimer_.reset();
        }
        std::weak_ptr<VQPlayToManager> weak = self.weak_from_this();
        self.playToCloudPCTimer_ = fw::Timer::scheduledOn(fw::RunLoop::mainRunLoop(), 1.0, true, [weak](fw::Timer&) {
            if (auto me = weak.lock()) {
                me->syncStreamPositionFromCloudPC();
            }
        });
    });
}

void VQPlayToManager::stopPlayToCloudPCTimer()
{
    onMain([](VQPlayToManager& self) {
        if (self.playToCloudPCTimer_) {
            VQLLOG("removePlayToCloudPCTimer");
            self.playToCloudPCTimer_->invalidate();
            self.playToCloudPCTimer_.reset();
        }
    });
}

void VQPlayToManager::syncStreamPositionFromCloudPC()
{
    getStreamPositionFromCloudPC();
    const double duration = playToManagerDuration_.load();
    const double position = playToManagerPosition_.load();
    VQLLOG("duration %f, position %f", duration, position);
    if (duration != 0 && position >= duration) {
        if (playToCloudPCTimer_) {
            playToCloudPCTimer_->invalidate();
            playToCloudPCTimer_.reset();
        }
        playToManagerPosition_ = 0;
        playToManagerStatus_ = fw::cast::kPlayerStateIdle;
        postPlayToCloudPCStatusUpdate();
    }
}

// ---- notices ---------------------------------------------------------------------------------

void VQPlayToManager::postErrorNotification(const fw::ErrorPtr& error)
{
    VQLLOG("PlayToManager error, error = %@",
           error ? std::to_string(error->code()) + " " + error->localizedDescription() : std::string("(null)"));
    stopPlayToCloudPCTimer();
    if (isNowLinkCloudPC()) {
        handlePlayToError(error);
    }
    fw::Dictionary info;
    if (error) {
        info["error"] = fw::Value::object(std::const_pointer_cast<fw::Error>(error));
    }
    postNotification(VQNotificationPlayToManagerError, std::move(info));
}

void VQPlayToManager::handlePlayToError(const fw::ErrorPtr& error)
{
    if (error && (error->code() == 500 || error->code() == 404)) {
        isCloudPCSupportPlayTo_ = false;
    }
}

void VQPlayToManager::postPlayToCloudPCStatusUpdate()
{
    postNotification(VQNotificationCastMediaControlChannelStatusUpdate,
                     {{"state", fw::Value(static_cast<int>(playToManagerStatus_.load()))}});
}

void VQPlayToManager::postPlayToCloudPCError()
{
    postPlayToCloudPCStatusUpdate();
}
