// The audio player: accepts the two stream kinds sound photos carry, runs for
// the stream's duration on the platform clock and tells its delegate, from
// the main run loop, when the end is reached.
#include <cstring>

#include "fw_imageio.h"
#include "fw_media.h"
#include "vpl_time.h"

namespace fw::media {

namespace {

double monotonicSeconds() { return double(VPLTime_GetMonotonicTime()) / 1e6; }

// The type follows a 4-byte size, so 8 bytes must be there before the compare.
bool isMovieStream(const Data& data)
{
    return data.length() >= 8 && std::memcmp(data.data() + 4, "ftyp", 4) == 0;
}

} // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::create(const Data& data, ErrorPtr* error)
{
    std::optional<double> duration;
    if (isMovieStream(data)) {
        // A movie stream whose duration cannot be read still gives a player, with duration 0; only
        // the WAVE branch can end in the error below.
        duration = fw::imageio::probeMovieDuration(data).value_or(0);
    } else {
        duration = probeWaveDuration(data);
    }
    if (!duration) {
        setError(error, Error::make(kMediaErrorDomain, -1, std::string("The data is not a sound the player reads.")));
        return nullptr;
    }
    return std::shared_ptr<AudioPlayer>(new AudioPlayer(*duration));
}

AudioPlayer::~AudioPlayer()
{
    if (endTimer_) {
        endTimer_->invalidate();
    }
}

double AudioPlayer::currentTime() const
{
    if (!playing_) {
        return position_;
    }
    const double t = position_ + (monotonicSeconds() - startedAt_);
    // Capped because the end timer may fire a little after the duration has passed.
    return t < duration_ ? t : duration_;
}

bool AudioPlayer::play()
{
    // A repeated play() keeps the running timer and start time.
    if (playing_) {
        return true;
    }
    playing_ = true;
    startedAt_ = monotonicSeconds();
    // Weak, so the pending timer does not keep the player alive.
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    endTimer_ = Timer::scheduledOn(RunLoop::mainRunLoop(), duration_ - position_, false, [weak](Timer&) {
        if (auto self = weak.lock()) {
            self->reachedEnd();
        }
    });
    return true;
}

void AudioPlayer::stop()
{
    if (endTimer_) {
        endTimer_->invalidate();
        endTimer_.reset();
    }
    playing_ = false;
    position_ = 0;
}

void AudioPlayer::reachedEnd()
{
    // State is cleared before the delegate is told, so the delegate sees a stopped player and may
    // call play() again from inside the call.
    endTimer_.reset();
    playing_ = false;
    position_ = 0;
    if (auto delegate = delegate_.lock()) {
        delegate->audioPlayerDidFinishPlaying(*this, true);
    }
}

} // namespace fw::media
