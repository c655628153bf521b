/*
 * Checks wave header probing, the audio and movie players and the audio session against media
 * bytes built in memory. The small builders at the top nest chunks and boxes into whole files,
 * which go to the players as data or through a temporary folder. Tests of playback advance a
 * manual clock through the main loop, then compare times, states and recorded notifications.
 * Notifications are queued, so the loop must be drained or advanced before they are expected. The
 * audio session is one shared object, so its test resets it at both ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fw_dispatch_testing.h"
#include "fw_file.h"
#include "fw_media.h"
#include "fw_testing.h"
#include "manual_clock.h"

namespace media_test {
namespace {

using namespace fw::media;

std::string le32(uint32_t v)
{
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
// The size field holds the unpadded length and the pad byte follows it: "abc" is written with size
// 3 but takes 8 + 4 = 12 bytes.
std::string chunk(const char* id, const std::string& payload)
{
    return std::string(id, 4) + le32(uint32_t(payload.size())) + payload + std::string(payload.size() % 2, '\0');
}
// The payload is 16 bytes, the shortest probeWaveDuration accepts, with the byte rate at offset 8,
// where the probe reads it.
std::string fmtChunk(uint32_t byteRate)
{
    return chunk("fmt ", le16(1) + le16(1) + le32(8000) + le32(byteRate) + le16(1) + le16(8));
}
// The RIFF size counts the "WAVE" tag as well as the body, hence the added 4.
std::string riff(const std::string& body) { return "RIFF" + le32(uint32_t(4 + body.size())) + "WAVE" + body; }

std::string be32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }
// Unlike a wave chunk, a box size is big-endian and includes its own 8 header bytes: a payload of
// "x" gives 9.
std::string box(const char* type, const std::string& payload) { return be32(uint32_t(8 + payload.size())) + type + payload; }
// A movie of `seconds` with the given brand: file type, then the movie box
// with its header (version 0, timescale 1000).
std::string movie(const char* brand, uint32_t seconds)
{
    // The duration is in timescale units, so 10 seconds are stored as 10000 at 1000 units per
    // second. The zero bytes at the end fill the rest of the header.
    const std::string mvhd =
        box("mvhd", std::string(4, '\0') + be32(1) + be32(2) + be32(1000) + be32(seconds * 1000) + std::string(80, '\0'));
    return box("ftyp", std::string(brand) + be32(0)) + box("moov", mvhd);
}

// 16000 data bytes at 8000 bytes per second give 2 seconds.
const std::string kTwoSeconds = riff(fmtChunk(8000) + chunk("data", std::string(16000, '\0')));

TEST(MediaTest, WaveHeaderWalk)
{
    // Valid format and data chunks follow these empty ones in the case below, so only the limit on
    // chunks can make the walk give up.
    std::string hundredEmpty;
    for (int i = 0; i < 100; i++) {
        hundredEmpty += chunk("LIST", "");
    }
    // The odd-chunk case gives 2000 / 4000 = 0.5 seconds, and only if the walk skips the pad byte
    // after "abc". The oversized data chunk claims 16000 bytes where 10 remain.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> seconds;
    } cases[] = {
        {"2 s at 8,000 B/s", kTwoSeconds, 2.0},
        {"odd chunk padded before the format", riff(chunk("junk", "abc") + fmtChunk(4000) + chunk("data", std::string(2000, 'x'))), 0.5},
        {"data chunk size past the end", riff(fmtChunk(8000)) + "data" + le32(16000) + std::string(10, '\0'), std::nullopt},
        {"100 empty chunks first", riff(hundredEmpty + fmtChunk(8000) + chunk("data", "xx")), std::nullopt},
        {"byte rate 0", riff(fmtChunk(0) + chunk("data", "xx")), std::nullopt},
        {"format chunk too short", riff(chunk("fmt ", "\x01\x00") + chunk("data", "xx")), std::nullopt},
        {"no data chunk", riff(fmtChunk(8000)), std::nullopt},
        {"not RIFF", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\0'), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<double> seconds = probeWaveDuration(fw::Data(c.bytes));
        // Exact comparison is fine here, as 2.0 and 0.5 have exact double values.
        EXPECT_EQ(seconds, c.seconds) << c.name;
        fw::ErrorPtr error;
        auto player = AudioPlayer::create(fw::Data(c.bytes), &error);
        // The player must accept and refuse the same bytes as the probe.
        EXPECT_EQ(player != nullptr, c.seconds.has_value()) << c.name;
        if (!player) {
            // An ASSERT leaves the test on failure, which keeps the next lines from dereferencing
            // a null error.
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->domain(), kMediaErrorDomain);
            EXPECT_EQ(error->code(), -1);
        }
    }
}

// Stores the result and the thread of each callback at the same index, so a test can check how
// often, with what and where it was called.
class Delegate : public AudioPlayerDelegate {
public:
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool success) override
    {
        calls.push_back(success);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<bool> calls;
    std::vector<std::thread::id> threads;
};

TEST(MediaTest, AudioPlayerRunsOnTheClock)
{
    // Declared before the loop that is given its address, so it is destroyed after it.
    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main(&clock);
    // A 3GP file with no movie header is still expected to play, with duration 0, and to finish as
    // soon as the clock moves.
    struct Case {
        const char* name;
        std::string bytes;
        double duration;
        bool stopEarly;
    } cases[] = {
        {"WAVE, 2 s", kTwoSeconds, 2.0, false},
        {"3GP, 3 s", movie("3gp4", 3), 3.0, false},
        {"3GP without a movie header", box("ftyp", "3gp4" + be32(0)) + box("mdat", "x"), 0.0, false},
        {"WAVE stopped before the end", kTwoSeconds, 2.0, true},
    };
    for (const Case& c : cases) {
        fw::ErrorPtr error;
        auto player = AudioPlayer::create(fw::Data(c.bytes), &error);
        ASSERT_NE(player, nullptr) << c.name;
        auto delegate = std::make_shared<Delegate>();
        player->setDelegate(delegate);
        EXPECT_DOUBLE_EQ(player->duration(), c.duration) << c.name;
        EXPECT_TRUE(player->play()) << c.name;
        EXPECT_TRUE(player->isPlaying()) << c.name;
        // With duration 0 there is no halfway point at which the player could still be running.
        if (c.duration > 0) {
            main.advance(c.duration / 2);
            EXPECT_DOUBLE_EQ(player->currentTime(), c.duration / 2) << c.name;
            EXPECT_TRUE(delegate->calls.empty()) << c.name;
        }
        if (c.stopEarly) {
            player->stop();
        }
        // The extra 0.01 carries the clock past the end: a 2 second sound is at 1 + 1.01 = 2.01.
        main.advance(c.duration / 2 + 0.01);
        if (c.stopEarly) {
            // Stopping early must not report a finish, not even once the original end time has
            // gone by.
            EXPECT_TRUE(delegate->calls.empty()) << c.name;
        } else {
            // Exactly one successful call is expected, made on the thread that runs the main loop.
            EXPECT_EQ(delegate->calls, std::vector<bool>{true}) << c.name;
            EXPECT_EQ(delegate->threads.at(0), std::this_thread::get_id()) << c.name;
        }
        EXPECT_FALSE(player->isPlaying()) << c.name;
    }
}

class MoviePlayerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so clock, declared ahead of main, already exists
    // when its address is passed.
    MoviePlayerTest() : main(&clock) {}

    std::string writeMovie(const std::string& name, const std::string& bytes)
    {
        const std::string path = root.file(name);
        EXPECT_TRUE(fw::writeFileAtomically(path, fw::Data(bytes)));
        return path;
    }
    // Turns each recorded notification into its name, followed by the finish reason when there is
    // one: 0 for the end, 1 for an error, 2 for a user exit. One comparison then covers both order
    // and content.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto& e : recorder.entries()) {
            std::string line = e.notification.name;
            auto reason = e.notification.userInfo.find(MoviePlayerPlaybackDidFinishReasonUserInfoKey);
            if (reason != e.notification.userInfo.end()) {
                line += " " + std::to_string(reason->second.intValue());
            }
            EXPECT_EQ(e.thread, std::this_thread::get_id()) << line;
            out.push_back(line);
        }
        return out;
    }

    zaz::faults::ManualClock clock;
    fw::testing::MainLoop main;
    fw::testing::TempAppRoot root;
    fw::testing::NotificationRecorder recorder{{MoviePlayerLoadStateDidChangeNotification,
                                                MoviePlayerPlaybackStateDidChangeNotification,
                                                MoviePlayerPlaybackDidFinishNotification}};
};

// Held as std::string so that a reason such as " 0" can be appended with +.
const std::string kLoad = MoviePlayerLoadStateDidChangeNotification;
const std::string kState = MoviePlayerPlaybackStateDidChangeNotification;
const std::string kFinish = MoviePlayerPlaybackDidFinishNotification;

TEST_F(MoviePlayerTest, PlaysATenSecondFileToTheEnd)
{
    auto player = MoviePlayer::create();
    player->setContentURL(fw::URL::fileURL(writeMovie("clip.mp4", movie("isom", 10))));
    player->prepareToPlay();
    EXPECT_TRUE(recorder.entries().empty()) << "posted from the main queue, not inside the call";
    main.drain();
    EXPECT_EQ(player->loadState(), unsigned(LoadStatePlayable | LoadStatePlaythroughOK));
    EXPECT_DOUBLE_EQ(player->duration(), 10.0);

    player->play();
    main.advance(4);
    EXPECT_EQ(player->playbackState(), PlaybackState::playing);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 4.0);
    EXPECT_NE(player->view()->subviews().size(), 0u);

    // The seek is capped at 10 and arms a timer that is due at once. The loop does not run before
    // the seek to 6, which replaces that timer, so playback goes on.
    player->setCurrentPlaybackTime(12);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 10.0);
    player->setCurrentPlaybackTime(6);
    // 6 + 3.9 = 9.9, just short of the end. The next step of 0.2 crosses it.
    main.advance(3.9);
    EXPECT_TRUE(recorder.entries(kFinish).empty());
    main.advance(0.2);
    EXPECT_EQ(player->playbackState(), PlaybackState::stopped);
    // Exactly 10 and not 10.1, because reachedEnd sets the position to the duration.
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 10.0);
    // One load change, then the states for play and for the end, then the finish. The two seeks
    // post nothing.
    EXPECT_EQ(events(), (std::vector<std::string>{kLoad, kState, kState, kFinish + " 0"}));
    for (const auto& e : recorder.entries()) {
        EXPECT_EQ(e.notification.object.get(), player.get());
    }
}

TEST_F(MoviePlayerTest, ErrorsExitsAndPauses)
{
    auto player = MoviePlayer::create();

    // A file that cannot be read, then one that is not a movie.
    for (const std::string& path : {root.file("missing.mp4"), writeMovie("photo.mp4", "\xFF\xD8\xFF\xE0 not a movie")}) {
        // The player is reused, so each round starts from an empty record.
        recorder.clear();
        player->setContentURL(fw::URL::fileURL(path));
        player->prepareToPlay();
        main.drain();
        // The player never left the stopped state, so the finish comes without a state change.
        EXPECT_EQ(events(), std::vector<std::string>{kFinish + " 1"}) << path;
    }

    // A stream: playable at once, duration unknown until the script says.
    recorder.clear();
    player->setContentURL(fw::URL::fromString("https://media.example.test/v.mp4"));
    player->prepareToPlay();
    player->play();
    // Time runs although the duration is unknown, and with no end timer the stream plays on until
    // the user exit.
    main.advance(2);
    EXPECT_EQ(player->loadState(), unsigned(LoadStatePlayable));
    EXPECT_DOUBLE_EQ(player->duration(), 0);
    MoviePlayerScript(player).userExit();
    main.drain();
    EXPECT_EQ(events(), (std::vector<std::string>{kLoad, kState, kState, kFinish + " 2"}));
    EXPECT_EQ(player->playbackState(), PlaybackState::stopped);

    // Pause then play: the time continues from where it stood.
    recorder.clear();
    // New content puts the player back to stopped, which is why the next play() starts at the
    // initial time of 1.
    player->setContentURL(fw::URL::fileURL(writeMovie("clip.3gp", movie("3gp4", 10))));
    player->setInitialPlaybackTime(1);
    player->prepareToPlay();
    player->play();
    main.advance(2);
    player->pause();
    EXPECT_EQ(player->playbackState(), PlaybackState::paused);
    // The 5 seconds spent paused do not count: the time stays at 1 + 2 = 3, and one more second of
    // playing makes 4.
    main.advance(5);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 3.0);
    player->play();
    main.advance(1);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 4.0);
    MoviePlayerScript(player).interrupt();
    EXPECT_EQ(player->playbackState(), PlaybackState::interrupted);
    player->stop();
    // Longer than the 6 seconds that were left, so a timer still armed after the interruption
    // would show up as a finish.
    main.advance(10);
    // The five state changes are play, pause, play, interrupt and stop.
    EXPECT_EQ(events(), (std::vector<std::string>{kLoad, kState, kState, kState, kState, kState}));
    // stop() goes back to 0 and not to the initial time, which applies at the next play().
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0);
}

TEST(MediaTest, AudioSessionCategoryAndVolume)
{
    fw::testing::MainLoop main;
    AudioSession& session = AudioSession::shared();
    // Clears what an earlier test may have left in the shared session. The 0.5 expected next also
    // needs ZAZ_OUTPUT_VOLUME to be unset.
    session.resetForTesting();
    EXPECT_FLOAT_EQ(session.outputVolume(), 0.5f);

    fw::ErrorPtr error;
    EXPECT_TRUE(session.setCategory(AudioSessionCategoryPlayback, 0, &error));
    EXPECT_EQ(session.category(), "playback");
    EXPECT_FALSE(session.setCategory("record", 0, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kMediaErrorDomain);
    EXPECT_EQ(session.category(), "playback");

    fw::testing::NotificationRecorder recorder({SystemVolumeDidChangeNotification});
    // The repeated 0.3 must be posted again, and 7.0 must arrive clamped to 1.
    for (double v : {0.3, 0.3, 7.0}) {
        session.setSystemVolumeForTesting(v);
    }
    // Nothing is delivered inside the calls; the three blocks wait for the drain.
    EXPECT_EQ(recorder.count(SystemVolumeDidChangeNotification), 0u);
    main.drain();
    std::vector<double> posted;
    for (const auto& e : recorder.entries()) {
        posted.push_back(e.notification.userInfo.at(SystemVolumeNotificationParameter).doubleValue());
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    ASSERT_EQ(posted.size(), 3u);
    // Compared as float because the volume was narrowed to float on its way, so the posted double
    // is not exactly 0.3. The value 1.0 survives unchanged.
    EXPECT_FLOAT_EQ(float(posted[0]), 0.3f);
    EXPECT_FLOAT_EQ(float(posted[1]), 0.3f);
    EXPECT_DOUBLE_EQ(posted[2], 1.0);
    EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
    // Leaves no volume override behind for tests that run later in the same process.
    session.resetForTesting();
}

} // namespace
} // namespace media_test
