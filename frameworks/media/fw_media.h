// Movie and audio players on the platform clock, and the audio session.
// Nothing is decoded and no sound device is opened: a player knows its
// duration from the file's header (the movie box's header, a RIFF WAVE
// header) or from a script, and its time advances with the clock while it
// plays. Notifications and delegate calls come from the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw_dispatch.h"
#include "fw_error.h"
#include "fw_uikit.h"
#include "fw_url.h"
#include "fw_value.h"

namespace fw::media {

inline constexpr const char* kMediaErrorDomain = "fw.media";

// ---------------------------------------------------------------------------
// Movie player

inline constexpr const char* MoviePlayerLoadStateDidChangeNotification = "MoviePlayerLoadStateDidChangeNotification";
inline constexpr const char* MoviePlayerPlaybackStateDidChangeNotification =
    "MoviePlayerPlaybackStateDidChangeNotification";
inline constexpr const char* MoviePlayerPlaybackDidFinishNotification = "MoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* MoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MoviePlayerPlaybackDidFinishReasonUserInfoKey";

enum class PlaybackState : int { stopped = 0, playing = 1, paused = 2, interrupted = 3 };
// Bits of the load state.
enum LoadState : unsigned { LoadStateUnknown = 0, LoadStatePlayable = 1, LoadStatePlaythroughOK = 2 };
enum class FinishReason : int { playbackEnded = 0, playbackError = 1, userExited = 2 };

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
public:
    // Made shared: notifications carry the player as their object.
    static std::shared_ptr<MoviePlayer> create();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;
    ~MoviePlayer();

    // A file or http(s) URL; setting one resets the player (stopped, nothing
    // loaded, time 0, duration unknown).
    void setContentURL(const std::optional<URL>& url);
    const std::optional<URL>& contentURL() const { return url_; }

    // A file: its duration from the movie header, then playable and
    // play-through posted from the main queue; a file that cannot be read
    // as a movie finishes with reason 1. http(s): playable at once, duration
    // unknown (0) unless a script gives one. Nothing is fetched.
    void prepareToPlay();
    // Starts from the initial playback time when stopped, else resumes.
    void play();
    void pause();
    // Back to the start; posts only the state change.
    void stop();

    PlaybackState playbackState() const { return state_; }
    unsigned loadState() const { return loadState_; }
    // 0 while unknown.
    double duration() const { return duration_; }
    // Advances with the clock while playing.
    double currentPlaybackTime() const;
    // Seeks, clamped to [0, duration] (to 0 and up while the duration is
    // unknown).
    void setCurrentPlaybackTime(double seconds);
    double initialPlaybackTime() const { return initialTime_; }
    void setInitialPlaybackTime(double seconds) { initialTime_ = seconds < 0 ? 0 : seconds; }

    // Kept and read back; they change nothing headless.
    bool isFullscreen() const { return fullscreen_; }
    void setFullscreen(bool fullscreen) { fullscreen_ = fullscreen; }
    int controlStyle() const { return controlStyle_; }
    void setControlStyle(int style) { controlStyle_ = style; }
    int scalingMode() const { return scalingMode_; }
    void setScalingMode(int mode) { scalingMode_ = mode; }

    // A view that shows the file name and the time.
    std::shared_ptr<ui::View> view();

private:
    friend class MoviePlayerScript;
    MoviePlayer() = default;

    void post(const char* name, std::optional<FinishReason> reason = std::nullopt);
    void setState(PlaybackState state);
    void setLoadState(unsigned bits);
    void finish(FinishReason reason);
    void armEndTimer();
    void disarmEndTimer();
    void reachedEnd();
    void refreshView();
    double clockSeconds() const;

    std::optional<URL> url_;
    PlaybackState state_ = PlaybackState::stopped;
    unsigned loadState_ = LoadStateUnknown;
    double duration_ = 0;
    double initialTime_ = 0;
    // Time at the last start, seek or pause; while playing, plus the clock
    // since startedAt_.
    double position_ = 0;
    double startedAt_ = 0;
    bool fullscreen_ = false;
    int controlStyle_ = 1;
    int scalingMode_ = 1;
    // Bumped on every reset, so blocks posted for an older content do
    // nothing.
    uint64_t generation_ = 0;
    std::shared_ptr<Timer> endTimer_;
    std::shared_ptr<ui::View> view_;
    std::shared_ptr<ui::Label> label_;
};

// Outside events for a player, for tests and the driver: what a network
// stream, the system or the user would cause. Each posts from the main
// queue like the player's own events.
class MoviePlayerScript {
public:
    explicit MoviePlayerScript(std::shared_ptr<MoviePlayer> player) : player_(std::move(player)) {}
    void setLoadState(unsigned bits);
    void setDuration(double seconds);
    // Finishes with reason 1.
    void failPlayback();
    // Playback state 3.
    void interrupt();
    // Finishes with reason 2.
    void userExit();

private:
    std::shared_ptr<MoviePlayer> player_;
};

// ---------------------------------------------------------------------------
// Audio player

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& /*player*/, bool /*success*/) {}
};

// The duration of a RIFF WAVE stream: data size over the byte rate of its
// format chunk. None for anything else, for a chunk that claims more than
// the bytes hold, for a byte rate of 0 or for more than kMaxWaveChunks
// chunks before both were seen.
inline constexpr int kMaxWaveChunks = 64;
std::optional<double> probeWaveDuration(const Data& data);

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // A RIFF WAVE stream or an MP4/3GP (ftyp) stream; other bytes give no
    // player and an error (kMediaErrorDomain, -1).
    static std::shared_ptr<AudioPlayer> create(const Data& data, ErrorPtr* error);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Held weakly.
    void setDelegate(const std::shared_ptr<AudioPlayerDelegate>& delegate) { delegate_ = delegate; }
    bool play();
    // Stops without a delegate call; the next play starts over.
    void stop();
    bool isPlaying() const { return playing_; }
    double duration() const { return duration_; }
    double currentTime() const;

private:
    explicit AudioPlayer(double duration) : duration_(duration) {}
    void reachedEnd();

    double duration_;
    bool playing_ = false;
    double position_ = 0;
    double startedAt_ = 0;
    std::shared_ptr<Timer> endTimer_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
};

// ---------------------------------------------------------------------------
// Audio session and the system output volume

inline constexpr const char* AudioSessionCategoryPlayback = "playback";
inline constexpr const char* AudioSessionCategoryAmbient = "ambient";
// The system's volume notification, with the new volume (a float number)
// under its parameter key.
inline constexpr const char* SystemVolumeDidChangeNotification = "AVSystemController_SystemVolumeDidChangeNotification";
inline constexpr const char* SystemVolumeNotificationParameter = "AVSystemController_AudioVolumeNotificationParameter";

class AudioSession {
public:
    static AudioSession& shared();
    void resetForTesting();

    // Playback and ambient are known; another category is an error
    // (kMediaErrorDomain, -1) and leaves the category as it was.
    bool setCategory(const std::string& category, unsigned options, ErrorPtr* error);
    std::string category() const;
    // The setting ZAZ_OUTPUT_VOLUME (0.5 when absent or not a number), until
    // the volume is changed.
    float outputVolume() const;
    // Clamped to [0, 1]; posts the system volume notification with the new
    // value from the main queue.
    void setSystemVolumeForTesting(double volume);

private:
    AudioSession() = default;
    mutable std::mutex mutex_;
    std::string category_ = "soloAmbient";
    std::optional<float> volume_;
};

} // namespace fw::media
