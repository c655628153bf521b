// The camera-roll monitor: which pictures of the source folders become
// upload jobs, the wait queue, scans that fail, names two folders share, its
// calls, and the time a picture is uploaded with.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "backup_fixture.h"
#include "ccd_error.h"
#include "faults.h"
#include "image_fixtures.h"
#include "photo_sync.h"
#include "sync_up_engine.h"
#include "test_support.h"
#include "vistrel.h"
#include "vpl_fs.h"

namespace vistrel_test {
namespace {

using backup_test::kSecond;
using backup_test::kVistrelId;
using backup_test::WaitFor;
namespace fs = std::filesystem;

constexpr const char* kDevice = "9223372036854775927";
constexpr int64_t kNs = 1000000000;

void setTimeNs(const std::string& path, int64_t ns)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = (time_t)(ns / kNs);
    ts[0].tv_nsec = ts[1].tv_nsec = (long)(ns % kNs);
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW)) << path;
}

int64_t timeNs(const std::string& path)
{
    VPLFS_stat__t st;
    return VPLFS_Stat(path.c_str(), &st) == 0 ? (int64_t)st.mtime_ns : 0;
}

class VistrelTest : public backup_test::BackupTest {
protected:
    void SetUp() override
    {
        backup_test::BackupTest::SetUp();
        vistrelDir_ = root_.path() + "/vistrel";
        auto cycles = cycles_;
        Vistrel_SetCycleHook([cycles] { (*cycles)++; });
        ASSERT_EQ(0, Vistrel_Init(proxy_test::kUserId, vistrelDir_, 2 * kSecond));
        ASSERT_EQ(0, Vistrel_Enable(true));
        // Backup switched on a while ago, half-way through a second.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        enableNs_ = (std::chrono::duration_cast<std::chrono::seconds>(now).count() - 1000) * kNs + kNs / 2;
        setTimeNs(vistrelDir_ + "/pic_enable.touch", enableNs_);
    }

    // The queued pictures' paths below root_.
    std::set<std::string> Queued()
    {
        std::set<std::string> out;
        for (const std::string& row : QueuedJobs())
            out.insert(row.substr(root_.path().size(), row.find(" -> ") - root_.path().size()));
        return out;
    }

    std::string Marker(int n) { return vistrelDir_ + "/pic_src_" + std::to_string(n) + ".touch"; }

    // Folder 0 scanned with an old picture, queued at once, and a fresh one
    // (written half a second before the scan; the clock says one second
    // ago), which waits after the scan.
    void ScanWithAFreshPictureWaiting()
    {
        setTimeNs(Picture(root_.path() + "/a/old.jpg"), enableNs_ + 5 * kNs);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const int64_t freshNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - kNs / 2;
        setTimeNs(Picture(root_.path() + "/a/fresh.jpg"), freshNs);
        clock_->SetWall((VPLTime__t)(freshNs / 1000) + kSecond);
        ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/a", 0, true));
        ASSERT_TRUE(WaitFor([&] { return Queued().count("/a/old.jpg") == 1; }));
        ASSERT_TRUE(WaitFor([&] { return clock_->Waits() >= 3; }));
    }

    std::string vistrelDir_;
    int64_t enableNs_ = 0;
    std::shared_ptr<std::atomic<int>> cycles_ = std::make_shared<std::atomic<int>>(0);
};

// Pictures count from the enable time (its whole second) and, at the full
// precision of the file system, from the folder's previous scan start on;
// once a folder was scanned, also by the time they arrived in it (their
// change time); hidden names, links and other suffixes never; subfolders
// are walked.
TEST_F(VistrelTest, NewPicturesAreFoundByTheirTimesNamesAndPlaces)
{
    struct Row {
        const char* path; // below root_
        int64_t mtime;
        bool queued;
    };
    // Folder 1 was scanned before. Its marker lies a moment ahead, so that
    // every picture placed below arrived (has its change time) before it;
    // placed again should the machine have paused past it meanwhile.
    int64_t prevScanNs = 0;
    std::set<std::string> expected;
    for (bool placed = false; !placed;) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        prevScanNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() + kNs / 4;
        const Row rows[] = {
            // Folder 0, never scanned: only the enable time counts, by the
            // modification time alone (every change time here is now).
            {"/a/before_enable.jpg", enableNs_ - kNs, false},
            {"/a/enable_second.jpg", enableNs_ - kNs / 4, true},
            {"/a/after.JPG", enableNs_ + 5 * kNs, true},
            {"/a/3d.mpo", enableNs_ + 5 * kNs, true},
            {"/a/x.HEIC", enableNs_ + 5 * kNs, false},
            {"/a/x.jpg.txt", enableNs_ + 5 * kNs, false},
            {"/a/.hidden.jpg", enableNs_ + 5 * kNs, false},
            {"/a/sub/deeper/deep.png", enableNs_ + 5 * kNs, true},
            {"/a/.thumbs/t.jpg", enableNs_ + 5 * kNs, false},
            // Folder 1: only what changed after that scan began.
            {"/b/second_before.jpg", prevScanNs - kNs, false},
            {"/b/same_second_before.jpg", prevScanNs - 1, false},
            {"/b/scan_start.jpg", prevScanNs, true},
            {"/b/nanoseconds_after.jpg", prevScanNs + 1, true},
            {"/b/later.jpeg", prevScanNs + kNs / 1000, true},
        };
        expected.clear();
        placed = true;
        for (const Row& r : rows) {
            const std::string path = root_.path() + r.path;
            setTimeNs(Picture(path), r.mtime);
            VPLFS_stat__t st;
            ASSERT_EQ(0, VPLFS_Stat(path.c_str(), &st));
            placed = placed && (int64_t)st.ctime_ns < prevScanNs;
            if (r.queued)
                expected.insert(r.path);
        }
    }
    fs::create_symlink(root_.path() + "/a/after.JPG", root_.path() + "/a/link.jpg");
    for (const char* dir : {"/a/sub/deeper", "/a/sub", "/a/.thumbs", "/a"})
        setTimeNs(root_.path() + dir, enableNs_ + 5 * kNs);
    zaz::test::WriteFile(Marker(1), "");
    setTimeNs(Marker(1), prevScanNs);
    // The scans start once the file system's clock has passed every time
    // above.
    const std::string probe = root_.path() + "/probe";
    ASSERT_TRUE(WaitFor([&] {
        zaz::test::WriteFile(probe, "");
        return timeNs(probe) > prevScanNs + kNs / 1000;
    }));
    // Arrived in folder 1 after its scan, with modification times from
    // long before it: moved in, and copied with its times kept.
    const std::string outside = Picture(root_.path() + "/elsewhere/moved_in.jpg");
    setTimeNs(outside, enableNs_ + kNs);
    fs::rename(outside, root_.path() + "/b/moved_in.jpg");
    setTimeNs(Picture(root_.path() + "/b/copied_times_kept.jpg"), enableNs_ + kNs);
    expected.insert({"/b/moved_in.jpg", "/b/copied_times_kept.jpg"});

    ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/a", 0, true));
    ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/b", 1, false));
    // Both scans complete: their start moved into the markers. The two that
    // arrived moments ago wait their two seconds of the clock first.
    ASSERT_TRUE(WaitFor([&] {
        if (timeNs(Marker(0)) > prevScanNs && timeNs(Marker(1)) > prevScanNs)
            return true;
        clock_->Advance(kSecond / 2);
        return false;
    }));
    EXPECT_EQ(expected, Queued());

    // A rescan finds what came from the last scan's start on, once the file
    // system's clock has moved past it.
    const int64_t before = timeNs(Marker(1));
    setTimeNs(Picture(root_.path() + "/b/new.jpg"), before);
    fs::remove(root_.path() + "/b/later.jpeg");
    ASSERT_TRUE(WaitFor([&] {
        zaz::test::WriteFile(probe, "");
        return timeNs(probe) > before;
    }));
    ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 1));
    // Written moments ago, it waits its two seconds of the clock.
    ASSERT_TRUE(WaitFor([&] {
        if (Queued().count("/b/new.jpg") == 1 && timeNs(Marker(1)) > before)
            return true;
        clock_->Advance(kSecond / 2);
        return false;
    }));
    expected.insert("/b/new.jpg");
    EXPECT_EQ(expected, Queued());
}

// A picture written moments ago waits two seconds (of the clock) after its
// discovery before its job is made; an older one does not wait.
TEST_F(VistrelTest, FreshPicturesWaitTwoSeconds)
{
    ASSERT_NO_FATAL_FAILURE(ScanWithAFreshPictureWaiting());
    // Still waiting after the scan: the folder's marker waits with it.
    EXPECT_EQ(0u, Queued().count("/a/fresh.jpg"));
    EXPECT_FALSE(fs::exists(Marker(0)));
    clock_->Advance(2 * kSecond);
    ASSERT_TRUE(WaitFor([&] { return Queued().count("/a/fresh.jpg") == 1 && fs::exists(Marker(0)); }));
}

// A picture that waits after one scan and is old enough when the next scan
// (the application asked again) reaches it gets its job from that scan and
// leaves the wait queue: once uploaded, it is not queued a second time when
// its wait ends.
TEST_F(VistrelTest, APictureAScanQueuesLeavesTheWaitQueue)
{
    ASSERT_NO_FATAL_FAILURE(ScanWithAFreshPictureWaiting());
    const int64_t freshNs = timeNs(root_.path() + "/a/fresh.jpg");
    clock_->SetWall((VPLTime__t)(freshNs / 1000) + 10 * kSecond);
    ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0));
    ASSERT_TRUE(WaitFor([&] { return Queued().count("/a/fresh.jpg") == 1 && fs::exists(Marker(0)); }));
    // Both went up: their jobs leave the queue.
    ASSERT_EQ(0, SyncUp_RemoveJobsByDataset(kVistrelId));
    ASSERT_TRUE(Queued().empty());

    // Past the end of its wait, the monitor's next cycle (another request)
    // finds nothing to do.
    const int due = cycles_->load();
    clock_->Advance(3 * kSecond);
    ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0));
    ASSERT_TRUE(WaitFor([&] { return cycles_->load() > due; }));
    EXPECT_TRUE(Queued().empty()) << "queued again: " << *Queued().begin();
}

// A scan that fails while the pictures of the last complete scan still wait
// must not hand its own start to the folder's marker when they fall due:
// a picture written between the two scans, which the failed scan never
// reached, is found by the next one.
TEST_F(VistrelTest, AFailedScanDoesNotMoveTheMarkerAnEarlierScanLeftWaiting)
{
    ASSERT_NO_FATAL_FAILURE(ScanWithAFreshPictureWaiting());
    ASSERT_FALSE(fs::exists(Marker(0)));

    // Written after the complete scan, before the next one starts.
    const std::string between = Picture(root_.path() + "/a/between.jpg");
    const std::string probe = root_.path() + "/probe";
    ASSERT_TRUE(WaitFor([&] {
        zaz::test::WriteFile(probe, "");
        return timeNs(probe) > timeNs(between);
    }));
    {
        // Every scan fails at its first entry until the faults go.
        zaz::faults::Faults faults;
        faults.FailNth("fstatat", 1, EIO, 1 << 20);
        const int cycles = cycles_->load();
        ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0));
        ASSERT_TRUE(WaitFor([&] { return faults.Calls("fstatat") >= 1 && cycles_->load() > cycles; }));
        // The waiting picture falls due; its job is made.
        const int due = cycles_->load();
        clock_->Advance(2 * kSecond);
        ASSERT_TRUE(WaitFor([&] { return Queued().count("/a/fresh.jpg") == 1 && cycles_->load() > due; }));
    }
    EXPECT_TRUE(!fs::exists(Marker(0)) || timeNs(Marker(0)) <= timeNs(between))
        << "the folder's marker holds the failed scan's start";

    // A scan that completes finds the picture.
    clock_->SetWall((VPLTime__t)(timeNs(between) / 1000) + 10 * kSecond);
    const int64_t failedStart = timeNs(vistrelDir_ + "/pic_src_0.scan");
    ASSERT_TRUE(WaitFor([&] {
        zaz::test::WriteFile(probe, "");
        return timeNs(probe) > failedStart;
    }));
    ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0));
    ASSERT_TRUE(WaitFor([&] { return timeNs(Marker(0)) > failedStart; }));
    EXPECT_EQ((std::set<std::string>{"/a/old.jpg", "/a/fresh.jpg", "/a/between.jpg"}), Queued());
}

// A scan that could not queue its pictures leaves the folder's marker
// where it was: the next scan finds them all.
TEST_F(VistrelTest, AFailedScanIsRepeatedInFull)
{
    for (const char* name : {"/a/1.jpg", "/a/2.jpg", "/a/s/3.jpg"})
        setTimeNs(Picture(root_.path() + name), enableNs_ + 5 * kNs);
    ASSERT_EQ(0, SyncUp_Stop(false));
    SyncUp_WaitForDispatchers();
    const int cycles = cycles_->load();
    ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/a", 0, true));
    ASSERT_TRUE(WaitFor([&] { return cycles_->load() > cycles; }));
    EXPECT_FALSE(fs::exists(Marker(0)));

    ASSERT_EQ(0, SyncUp_Start(proxy_test::kUserId));
    ASSERT_EQ(0, Vistrel_PerformFullSyncDir(proxy_test::kUserId, 0));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Marker(0)); }));
    EXPECT_EQ((std::set<std::string>{"/a/1.jpg", "/a/2.jpg", "/a/s/3.jpg"}), Queued());
}

// The same file name in two folders makes two components, and both go up.
TEST_F(VistrelTest, OneNameInTwoFoldersMakesTwoComponents)
{
    setTimeNs(Picture(root_.path() + "/a/IMG_0001.JPG", 1000), enableNs_ + 5 * kNs);
    setTimeNs(Picture(root_.path() + "/b/IMG_0001.JPG", 2000), enableNs_ + 6 * kNs);
    ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/a", 0, true));
    ASSERT_EQ(0, Vistrel_AddMonitorDir(root_.path() + "/b", 1, true));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().size() == 2; }));
    std::vector<std::string> jobs = QueuedJobs();
    std::set<std::string> cpaths;
    for (const std::string& j : jobs)
        cpaths.insert(j.substr(j.find(" -> ") + 4));
    const std::string device = kDevice;
    EXPECT_EQ((std::set<std::string>{device + "/IMG_0001.JPG", device + "/IMG_0001_2.JPG"}), cpaths);

    backup_test::g_connected = true;
    ASSERT_EQ(0, SyncUp_NotifyConnectionChange(false));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    std::set<size_t> sizes;
    for (const std::string& cpath : cpaths)
        sizes.insert(proxy_->ContentOf(kVistrelId, cpath).size());
    EXPECT_EQ((std::set<size_t>{1000, 2000}), sizes);
}

TEST_F(VistrelTest, CallsCheckTheirIndexAndFile)
{
    const std::string dir = root_.path() + "/a";
    fs::create_directories(dir);
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
    } rows[] = {
        {"index 6", [&] { return Vistrel_AddMonitorDir(dir, 6, true); }, CCD_ERROR_PARAMETER},
        {"add 2", [&] { return Vistrel_AddMonitorDir(dir, 2, true); }, 0},
        {"add 2 again", [&] { return Vistrel_AddMonitorDir(dir, 2, true); }, CCD_ERROR_ALREADY_INIT},
        {"rescan a free index", [] { return Vistrel_PerformFullSyncDir(proxy_test::kUserId, 3); },
         CCD_ERROR_PARAMETER},
        {"remove a free index", [] { return Vistrel_RemoveMonitorDir(4); }, 0},
        {"remove 2", [] { return Vistrel_RemoveMonitorDir(2); }, 0},
        {"add 2 after its removal", [&] { return Vistrel_AddMonitorDir(dir, 2, true); }, 0},
        {"send a movie", [&] { return Vistrel_SendToCameraRoll(proxy_test::kUserId, dir + "/y.mov"); },
         CCD_ERROR_PARAMETER},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, r.call()) << r.name;

    const std::string sent = Picture(root_.path() + "/x/y.png");
    ASSERT_EQ(0, Vistrel_SendToCameraRoll(proxy_test::kUserId, sent));
    // A private copy is queued, under the device and the file name.
    EXPECT_EQ((std::vector<std::string>{sent + " -> " + kDevice + "/y.png"}), QueuedJobs());

    bool enabled = false;
    EXPECT_EQ(0, Vistrel_GetEnable(enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(0, Vistrel_Enable(false));
    EXPECT_EQ(0, Vistrel_GetEnable(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(0, Vistrel_Destroy());
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, Vistrel_Destroy());
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, Vistrel_GetEnable(enabled));
    EXPECT_EQ(CCD_ERROR_NOT_RUNNING, Vistrel_AddMonitorDir(dir, 1, true));
}

// A caller that lost track of a send asks whether the engine holds the
// picture: while it is queued and once it is in the backup stream, by the
// path it was sent from and its size; another path or size is not the one
// sent.
TEST_F(VistrelTest, ASentPictureIsHeldQueuedAndInTheStream)
{
    const std::string sent = Picture(root_.path() + "/up/IMG_0007.JPG", 1500);
    const uint64_t size = fs::file_size(sent);
    struct Ask {
        std::string path;
        uint64_t size;
    };
    const Ask others[] = {{sent, size + 1}, {sent, 0}, {root_.path() + "/up/IMG_0008.JPG", size}, {"", size}};
    auto holds = [](const std::string& path, uint64_t bytes) {
        bool held = true;
        EXPECT_EQ(0, Vistrel_HoldsSentFile(path, bytes, held)) << path;
        return held;
    };
    EXPECT_FALSE(holds(sent, size)) << "before the send";

    ASSERT_EQ(0, Vistrel_SendToCameraRoll(proxy_test::kUserId, sent));
    ASSERT_EQ(1u, QueuedJobs().size());
    EXPECT_TRUE(holds(sent, size)) << "queued";
    for (const Ask& a : others)
        EXPECT_FALSE(holds(a.path, a.size)) << "queued, asked for " << a.path << " " << a.size;

    backup_test::g_connected = true;
    ASSERT_EQ(0, SyncUp_NotifyConnectionChange(false));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    ASSERT_EQ(size, proxy_->ContentOf(kVistrelId, std::string(kDevice) + "/IMG_0007.JPG").size());
    EXPECT_TRUE(holds(sent, size)) << "in the stream";
    for (const Ask& a : others)
        EXPECT_FALSE(holds(a.path, a.size)) << "in the stream, asked for " << a.path << " " << a.size;
}

// A sender writes each picture to one file of its own folder, sends it and
// deletes it, so two pictures of one name come from the same path: the
// second, sent while the first still waits, takes the next name and both go
// up; the same picture sent again takes its own queued place back.
TEST_F(VistrelTest, TwoPicturesSentFromOnePathBothGoUp)
{
    const std::string sent = root_.path() + "/up/IMG_0001.JPG";
    std::string first = zaz::test::ReadFile(Picture(sent, 1500));
    // Same size, other bytes: two photos a wrapped camera counter named alike.
    std::string second = first;
    second[700] = (char)(second[700] == 'z' ? 'y' : 'z');
    auto send = [&](const std::string& content) {
        ASSERT_TRUE(zaz::test::WriteFile(sent, content));
        ASSERT_EQ(0, Vistrel_SendToCameraRoll(proxy_test::kUserId, sent));
        fs::remove(sent);
    };
    send(first);
    send(second);
    send(second);
    const std::string device = kDevice;
    EXPECT_EQ((std::vector<std::string>{sent + " -> " + device + "/IMG_0001.JPG",
                                        sent + " -> " + device + "/IMG_0001_2.JPG"}),
              QueuedJobs());

    backup_test::g_connected = true;
    ASSERT_EQ(0, SyncUp_NotifyConnectionChange(false));
    ASSERT_TRUE(WaitFor([&] { return QueuedJobs().empty(); }));
    EXPECT_TRUE(proxy_->ContentOf(kVistrelId, device + "/IMG_0001.JPG") == first);
    EXPECT_TRUE(proxy_->ContentOf(kVistrelId, device + "/IMG_0001_2.JPG") == second);
}

TEST(VistrelNames, PictureSuffixes)
{
    for (const char* name : {"a.jpg", "A.JPG", "b.jpeg", "c.Png", "d.tif", "e.TIFF", "f.bmp", "g.mpo", "h.MPO"})
        EXPECT_TRUE(Vistrel_IsPictureFile(name)) << name;
    for (const char* name : {"a.heic", "a.jpg.txt", "jpg", "a.mov", "a.jpgx", ""})
        EXPECT_FALSE(Vistrel_IsPictureFile(name)) << name;
}

// The time a picture is uploaded with: its EXIF time as written, else its
// change time or the time now read on the local wall clock.
TEST(VistrelPictureTime, ExifElseLocalWallClock)
{
    zaz::test::TempDir dir;
    zaz::test::ExifTags tags;
    tags.dateTimeOriginal = "2013:02:15 10:30:00";
    const std::string exif = dir.file("exif.jpg");
    zaz::test::WriteFile(exif, zaz::test::EncodeJpeg(zaz::test::Quarters(16, 16), 90, zaz::test::ExifBlock(tags)));
    const std::string plain = dir.file("plain.jpg");
    zaz::test::WriteFile(plain, "not a picture");
    VPLFS_stat__t st;
    ASSERT_EQ(0, VPLFS_Stat(plain.c_str(), &st));
    const int64_t ctime = (int64_t)st.ctime;
    zaz::faults::ManualClock clock;
    const int64_t now = (int64_t)(clock.Wall() / kSecond);

    const char* saved = getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    struct Row {
        const char* what;
        const char* tz;
        std::string path;
        int64_t expected;
    } rows[] = {
        {"exif", "XYZ-3", exif, 1360924200},
        {"change time in UTC", "UTC0", plain, ctime},
        {"change time east of UTC", "XYZ-3", plain, ctime + 3 * 3600},
        {"change time west of UTC", "XYZ5", plain, ctime - 5 * 3600},
        {"change time in summer time", "XST-2XDT,0/0,J365/25", plain, ctime + 2 * 3600 + 3600},
        {"send time", "XYZ-3", dir.file("gone.jpg"), now + 3 * 3600},
    };
    for (const Row& r : rows) {
        setenv("TZ", r.tz, 1);
        tzset();
        EXPECT_EQ(r.expected, Vistrel_PictureTime(r.path)) << r.what;
    }
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    EXPECT_EQ(1000 - 3600 + 3600, Vistrel_LocalWallTime(1000, 3600, true));
    EXPECT_EQ(1000 + 7200, Vistrel_LocalWallTime(1000, -7200, false));
}

} // namespace
} // namespace vistrel_test
