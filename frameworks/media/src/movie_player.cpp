// The movie player: states, load bits and times on the platform clock, with
// the duration from the movie's header. Every notification is posted from
// the main queue with the player as its object, in the order the changes
// happened; blocks posted for a content that was replaced since do nothing.
#include <cmath>
#include <cstdio>

#include "fw_imageio.h"
#include "fw_log.h"
#include "fw_media.h"
#include "fw_notification.h"
#include "vpl_time.h"

namespace fw::media {

namespace {

// Whole seconds are rounded down and minutes never roll over into hours: 75.9 gives "1:15" and
// 3600 gives "60:00".
std::string clockText(double seconds)
{
    const long whole = long(std::floor(seconds < 0 ? 0 : seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

// Shared ownership is needed because post and armEndTimer take weak_from_this.
std::shared_ptr<MoviePlayer> MoviePlayer::create() { return std::shared_ptr<MoviePlayer>(new MoviePlayer()); }

MoviePlayer::~MoviePlayer() { disarmEndTimer(); }

double MoviePlayer::clockSeconds() const { return double(VPLTime_GetMonotonicTime()) / 1e6; }

void MoviePlayer::setContentURL(const std::optional<URL>& url)
{
    disarmEndTimer();
    // Blocks that post has already queued hold the old number and drop out when they run.
    generation_++;
    url_ = url;
    // Set directly and not through setState, so replacing the content posts no state change.
    state_ = PlaybackState::stopped;
    loadState_ = LoadStateUnknown;
    duration_ = 0;
    position_ = 0;
    refreshView();
}

void MoviePlayer::prepareToPlay()
{
    if (!url_) {
        finish(FinishReason::playbackError);
        return;
    }
    const std::string& scheme = url_->scheme();
    if (url_->isFileURL()) {
        std::optional<double> seconds = fw::imageio::probeMovieDuration(*url_);
        if (!seconds) {
            SystemLog("MoviePlayer: %s is not a movie that can be played", url_->lastPathComponent().c_str());
            finish(FinishReason::playbackError);
            return;
        }
        duration_ = *seconds;
        setLoadState(LoadStatePlayable | LoadStatePlaythroughOK);
        // When play came before prepareToPlay the duration was still 0 and armEndTimer set no
        // timer, so it is armed here once the length is known.
        if (state_ == PlaybackState::playing) {
            armEndTimer();
        }
    } else if (scheme == "http" || scheme == "https") {
        // Nothing is probed for a stream: the duration stays as it is, and with 0 there is no end
        // timer.
        setLoadState(loadState_ | LoadStatePlayable);
    } else {
        finish(FinishReason::playbackError);
    }
}

// While playing, the time is position_ plus the clock time since startedAt_: 6 with 3.9 seconds
// elapsed gives 9.9. In other states position_ stands alone. The cap applies only to a known
// duration.
double MoviePlayer::currentPlaybackTime() const
{
    double t = position_;
    if (state_ == PlaybackState::playing) {
        t += clockSeconds() - startedAt_;
    }
    return duration_ > 0 && t > duration_ ? duration_ : t;
}

void MoviePlayer::setCurrentPlaybackTime(double seconds)
{
    // Written as a negation so that NaN becomes 0 as well as negative values.
    if (!(seconds >= 0)) {
        seconds = 0;
    }
    if (duration_ > 0 && seconds > duration_) {
        seconds = duration_;
    }
    position_ = seconds;
    // Moves together with position_; an old start would add the time played before the seek a
    // second time.
    startedAt_ = clockSeconds();
    if (state_ == PlaybackState::playing) {
        armEndTimer();
    }
    refreshView();
}

void MoviePlayer::play()
{
    if (state_ == PlaybackState::playing) {
        return;
    }
    // Only a stopped player starts from initialTime_, capped at a known duration. A paused or
    // interrupted one goes on from position_.
    if (state_ == PlaybackState::stopped) {
        position_ = duration_ > 0 && initialTime_ > duration_ ? duration_ : initialTime_;
    }
    startedAt_ = clockSeconds();
    setState(PlaybackState::playing);
    // Comes after setState because armEndTimer does nothing unless the state is playing.
    armEndTimer();
}

void MoviePlayer::pause()
{
    if (state_ != PlaybackState::playing) {
        return;
    }
    disarmEndTimer();
    setState(PlaybackState::paused);
}

void MoviePlayer::stop()
{
    disarmEndTimer();
    setState(PlaybackState::stopped);
    // Must follow setState, which writes the elapsed time into position_ when it leaves the
    // playing state.
    position_ = 0;
}

void MoviePlayer::setState(PlaybackState state)
{
    // Runs before state_ changes, since currentPlaybackTime adds the elapsed time only while the
    // state is still playing.
    if (state_ == PlaybackState::playing && state != PlaybackState::playing) {
        // The time stops where it stands now.
        position_ = currentPlaybackTime();
    }
    state_ = state;
    post(MoviePlayerPlaybackStateDidChangeNotification);
}

void MoviePlayer::setLoadState(unsigned bits)
{
    loadState_ = bits;
    post(MoviePlayerLoadStateDidChangeNotification);
}

void MoviePlayer::finish(FinishReason reason)
{
    disarmEndTimer();
    // A player that is already stopped reports the finish alone, with no state change before it.
    if (state_ != PlaybackState::stopped) {
        setState(PlaybackState::stopped);
    }
    post(MoviePlayerPlaybackDidFinishNotification, reason);
}

void MoviePlayer::armEndTimer()
{
    disarmEndTimer();
    if (duration_ <= 0 || state_ != PlaybackState::playing) {
        return;
    }
    // Measured from the current time, so every change of position or duration while playing has to
    // arm the timer again. At 6 of 10 seconds it is due in 4.
    const double left = duration_ - currentPlaybackTime();
    // The timer is owned by the player, so a strong capture would form a cycle and keep both
    // alive.
    std::weak_ptr<MoviePlayer> weak = weak_from_this();
    endTimer_ = Timer::scheduledOn(RunLoop::mainRunLoop(), left > 0 ? left : 0, false, [weak](Timer&) {
        if (auto self = weak.lock()) {
            self->reachedEnd();
        }
    });
}

void MoviePlayer::disarmEndTimer()
{
    if (endTimer_) {
        endTimer_->invalidate();
        endTimer_.reset();
    }
}

// Sets the position to the exact duration instead of going through setState, which would take it
// from the clock. The state change is queued before the finish, as in finish().
void MoviePlayer::reachedEnd()
{
    endTimer_.reset();
    position_ = duration_;
    state_ = PlaybackState::stopped;
    post(MoviePlayerPlaybackStateDidChangeNotification);
    post(MoviePlayerPlaybackDidFinishNotification, FinishReason::playbackEnded);
}

void MoviePlayer::post(const char* name, std::optional<FinishReason> reason)
{
    std::weak_ptr<MoviePlayer> weak = weak_from_this();
    // Taken when the change happens and compared when the block runs. Observers are called later,
    // so the player's state may have moved on by then.
    const uint64_t generation = generation_;
    std::string notification = name;
    dispatch::async(dispatch::mainQueue(), [weak, generation, notification, reason] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) {
            return;
        }
        self->refreshView();
        Dictionary info;
        if (reason) {
            info[MoviePlayerPlaybackDidFinishReasonUserInfoKey] = Value(int(*reason));
        }
        NotificationCenter::defaultCenter()->postNotificationName(notification, self, info);
    });
}

std::shared_ptr<ui::View> MoviePlayer::view()
{
    if (!view_) {
        view_ = ui::create<ui::View>();
        label_ = ui::create<ui::Label>();
        label_->setFrame(ui::Rect{{0, 0}, {320, 24}});
        label_->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
        view_->addSubview(label_);
        refreshView();
    }
    return view_;
}

void MoviePlayer::refreshView()
{
    // The label exists only after the first call of view(), and until then there is nothing to
    // update.
    if (!label_) {
        return;
    }
    const std::string name = url_ ? url_->lastPathComponent() : std::string();
    label_->setText(name + " " + clockText(currentPlaybackTime()) + " / " + clockText(duration_));
}

void MoviePlayerScript::setLoadState(unsigned bits) { player_->setLoadState(bits); }

// Negative values and NaN become 0, which leaves the timer disarmed. A positive duration arms it
// only while playing. No notification is posted.
void MoviePlayerScript::setDuration(double seconds)
{
    player_->duration_ = seconds > 0 ? seconds : 0;
    player_->armEndTimer();
}

void MoviePlayerScript::failPlayback() { player_->finish(FinishReason::playbackError); }

// Keeps the position, so a later play() resumes from there. In any state but playing it does
// nothing.
void MoviePlayerScript::interrupt()
{
    if (player_->state_ == PlaybackState::playing) {
        player_->disarmEndTimer();
        player_->setState(PlaybackState::interrupted);
    }
}

void MoviePlayerScript::userExit() { player_->finish(FinishReason::userExited); }

} // namespace fw::media
