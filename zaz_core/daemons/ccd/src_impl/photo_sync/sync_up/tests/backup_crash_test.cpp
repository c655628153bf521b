// A camera-roll backup ended anywhere (killed during an upload, during the
// folder scan, or at a write point of either) and started again on the same
// engine folder: every picture reaches the backup stream once and whole,
// and the upload queue ends empty. The backup runs in a helper program; the
// storage stand-in lives here and outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "backup_test_util.h"
#include "crash_runner.h"
#include "test_support.h"
#include "vcs_proxy_test_util.h"

namespace backup_crash_test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kVistrelId = 500;
constexpr const char* kDevice = "9223372036854775927";

// Sets a file's times to the given seconds before now.
void age(const std::string& path, int seconds)
{
    const auto now = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = std::chrono::system_clock::to_time_t(now);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, 0)) << path;
}

class BackupCrashTest : public proxy_test::ProxyTest {
protected:
    void SetUp() override
    {
        proxy_test::ProxyTest::SetUp();
        engine_ = root_.path() + "/engine";
        camera_ = root_.path() + "/camera";
        Reset();
    }

    // A fresh engine folder, backup switched on a while ago, an empty
    // camera folder.
    void Reset()
    {
        fs::remove_all(engine_);
        fs::remove_all(camera_);
        fs::create_directories(VistrelDir());
        fs::create_directories(camera_);
        zaz::test::WriteFile(VistrelDir() + "/pic_enable.touch", "");
        age(VistrelDir() + "/pic_enable.touch", 1000);
    }

    // The user's backup-stream folder below the engine folder.
    std::string VistrelDir() const
    {
        char user[32];
        snprintf(user, sizeof(user), "%016llx", (unsigned long long)proxy_test::kUserId);
        return engine_ + "/cc/cache/users/" + user + "/vistrel";
    }

    // The first start watches the camera folder as a new one; later starts
    // find it in the user's record as watched before.
    std::vector<std::string> Argv(bool online, bool known)
    {
        return {BACKUP_CRASH_HELPER, engine_, root_.file("ca.pem"), std::to_string(server_->port()), camera_,
                online ? "online" : "offline", known ? "known" : "new"};
    }

    // n pictures taken before now and after the backup was switched on,
    // each of its own content: their names.
    std::vector<std::string> Pictures(const std::string& prefix, int n, size_t size)
    {
        std::vector<std::string> names;
        for (int i = 0; i < n; i++) {
            char name[64];
            snprintf(name, sizeof(name), "%sIMG_%04d.JPG", prefix.c_str(), i);
            names.push_back(name);
            zaz::test::WriteFile(camera_ + "/" + name, Content(name, size));
            age(camera_ + "/" + name, 500);
        }
        return names;
    }

    static std::string Content(const std::string& name, size_t size)
    {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; i++)
            content[i] = (char)('a' + (i * 7 + name.size() * 3 + (unsigned char)name[name.size() - 5]) % 26);
        return content;
    }

    // Runs the helper to its end (no crash point): its exit status.
    int RunToEnd()
    {
        zaz::faults::HelperProcess helper;
        if (helper.Start(Argv(true, true), 0) != 0)
            return -1;
        return helper.Wait();
    }

    int QueuedJobs() const { return backup_test::QueuedJobCount(engine_ + "/cc/su/db"); }

    int PutsSoFar() const
    {
        int puts = 0;
        for (const std::string& path : proxy_->PathsOf(kVistrelId))
            puts += proxy_->PutsOf(kVistrelId, path);
        return puts;
    }

    // Every picture in the backup stream, whole, put once; an upload that
    // was in flight when the backup was ended may have been put twice.
    void ExpectEachBackedUpOnce(const std::vector<std::string>& names, int inFlight)
    {
        int again = 0;
        for (const std::string& name : names) {
            const std::string cpath = std::string(kDevice) + "/" + name;
            EXPECT_EQ(Content(name, fs::file_size(camera_ + "/" + name)), proxy_->ContentOf(kVistrelId, cpath))
                << cpath;
            const int puts = proxy_->PutsOf(kVistrelId, cpath);
            EXPECT_TRUE(puts == 1 || (puts == 2 && again++ < inFlight)) << cpath << " put " << puts << " times";
        }
        EXPECT_EQ(0, QueuedJobs());
    }

    std::string engine_;
    std::string camera_;
};

// Killed while its 20th upload is under way, the backup goes on from there
// when started again: nothing skipped, nothing put twice but that one.
TEST_F(BackupCrashTest, KilledDuringAnUploadResumesWhereItStopped)
{
    const std::vector<std::string> names = Pictures("", 50, 3000);
    {
        zaz::faults::HelperProcess helper;
        ASSERT_EQ(0, helper.Start(Argv(true, false), 0));
        ASSERT_TRUE(backup_test::WaitFor([&] { return PutsSoFar() >= 20; }));
        helper.Kill();
    }
    ASSERT_LT(PutsSoFar(), 50);
    EXPECT_EQ(0, RunToEnd());
    ExpectEachBackedUpOnce(names, 1);
}

// Killed in the middle of the folder scan (nothing uploads meanwhile), the
// next start scans the folder again in full: every picture queued and
// uploaded once.
TEST_F(BackupCrashTest, KilledDuringTheScanQueuesEveryPictureOnTheNextStart)
{
    const std::vector<std::string> names = Pictures("", 300, 100);
    {
        zaz::faults::HelperProcess helper;
        ASSERT_EQ(0, helper.Start(Argv(false, false), 0));
        ASSERT_TRUE(backup_test::WaitFor([&] { return QueuedJobs() >= 10; }));
        helper.Kill();
    }
    // The scan was cut short: its start never became the folder's marker.
    ASSERT_LT(QueuedJobs(), 300);
    ASSERT_FALSE(fs::exists(VistrelDir() + "/pic_src_0.touch"));
    EXPECT_EQ(0, RunToEnd());
    ExpectEachBackedUpOnce(names, 0);
}

// Ended at sampled write points of a scan and its uploads (the queue's
// database, the markers), a backup started again completes it.
TEST_F(BackupCrashTest, EndedAtAnyWritePointABackupCompletesOnRestart)
{
    int run = 0;
    std::vector<std::string> names;
    zaz::faults::CrashSweep sweep;
    sweep.argv = Argv(true, false);
    sweep.reset = [&] {
        Reset();
        // Names of their own for each run: the stand-in keeps every run's.
        names = Pictures("r" + std::to_string(run++) + "_", 12, 2000);
    };
    sweep.check = [&](const std::string& r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(0, RunToEnd());
        ExpectEachBackedUpOnce(names, 1);
    };
    sweep.maxPoints = 6;
    const zaz::faults::CrashSweepResult result = zaz::faults::SweepCrashPoints(sweep);
    EXPECT_TRUE(result.failures.empty()) << (result.failures.empty() ? "" : result.failures.front());
    EXPECT_GT(result.crashes, 0);
}

} // namespace
} // namespace backup_crash_test
