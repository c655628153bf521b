// Application-update downloads: the operation's reports, status and cancel,
// the private package folder of each download, and the facade's completion,
// which opens only a checked install link.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_events_fixture.h"
#include "faults.h"
#include "fw_file.h"
#include "fw_ui_application.h"
#include "manual_clock.h"
#include "update_package.h"
#include "zip_writer.h"

namespace app_update_test {
namespace {

namespace fs = std::filesystem;
using client_testing::ZipEntry;
using engine_events_test::ForwardingDelegate;

// Records a download's reports.
class RecordingUpdateDelegate final : public YUBAppUpdateDelegate {
public:
    // Reports are kept as text, for example "start 131073 100", so a whole download can be
    // compared as one list, order included.
    void didStartWithRequestId(YUBClientManager&, const std::string& id, uint64_t total) override
    {
        add("start " + id + " " + std::to_string(total));
    }
    void didProgressWithRequestId(YUBClientManager&, const std::string& id, uint64_t transferred) override
    {
        add("progress " + id + " " + std::to_string(transferred));
    }
    void didFinishWithRequestId(YUBClientManager&, const std::string& id, YUBAppUpdateStatus result) override
    {
        // add() takes and releases the mutex itself, so it has to run before the lock below; a
        // std::mutex cannot be locked twice by one thread. Storing the text before raising the
        // count also means that a woken waiter finds the final report.
        add("finish " + id + " " + std::to_string(result));
        std::lock_guard lock(mutex_);
        ++finished_;
        changed_.notify_all();
    }
    // Waits (real time) for that many ends.
    bool waitForFinishes(size_t count)
    {
        // The predicate is checked before sleeping, so an end that came before the wait is not
        // missed. The count is cumulative over the object's life: a second download is awaited
        // with 2, not 1. After 60 seconds without enough ends the result is false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_ >= count; });
    }
    std::vector<std::string> take()
    {
        // Empties the list while returning it, so the next case sees only its own reports. The
        // count of ends is not reset.
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_ = 0;
    std::vector<std::string> calls_;
};

class AppUpdateTest : public engine_events_test::EngineEventsTest {
protected:
    void SetUp() override
    {
        EngineEventsTest::SetUp();
        // Launched with the application's identity; nobody signed in.
        fw::ErrorPtr error;
        // The identity given here comes back in later checks: "app-guid" in the update check, and
        // "app-secret" as the partner password of an installation started from the alert.
        ASSERT_TRUE(facade()->launchYubClientWithTitleId(engine_events_test::kTitleType1, "orvo",
                                                         std::string("app-guid"), std::string("app-secret"),
                                                         std::make_shared<ForwardingDelegate>(0), &error));
        executor_->runAll();
        ASSERT_TRUE(facade()->isStarted());
        // The allowed host also covers names below it: links on dl.updates.example are opened by
        // the tests that follow.
        ClientSettings::setForTesting(kUpdateInstallHosts.key, fw::Value(fw::Array{fw::Value("updates.example")}));
    }
    void TearDown() override
    {
        // Every download has ended: its folder was removed by now.
        EngineEventsTest::TearDown();
    }
    // The version in this answer is the one the download must then begin with. A nonzero code
    // makes the check itself fail.
    void scriptCheck(int32_t code = 0)
    {
        ccd::SWUpdateCheckOutput output;
        output.set_latest_app_version("9.1");
        ccdi_->script("CCDISWUpdateCheck", code, output);
    }
    // Queues one answer. A download uses the first for its "start" report and the following ones
    // as polls, so a test needs at least two for a download that finishes. The state is a plain
    // number, so tests can also queue one the client treats as a failure.
    void scriptProgress(uint64_t total, uint64_t transferred, int state, int32_t code = 0)
    {
        ccd::SWUpdateGetDownloadProgressOutput output;
        output.set_total_transfer_size(total);
        output.set_bytes_transferred(transferred);
        output.set_download_state(static_cast<ccd::SWUpdateDownloadState_t>(state));
        ccdi_->script("CCDISWUpdateGetDownloadProgress", code, output);
    }
    // The engine's end writes `bytes` as the package at the location it is given.
    void scriptPackage(const std::string& bytes)
    {
        // The hook runs during the engine's end call, so the package is on disk before the
        // download reports its end. The bytes are copied into it because it runs after this helper
        // has returned. Taking the last recorded location is right for one download at a time; the
        // test with five at once uses a hook of its own.
        ccdi_->during("CCDISWUpdateEndDownload", [this, bytes] {
            std::lock_guard lock(writeLock_);
            const auto ends = ccdi_->inputs<ccd::SWUpdateEndDownloadInput>("CCDISWUpdateEndDownload");
            ASSERT_TRUE(fw::writeFileAtomically(ends.back().file_location(), fw::Data(bytes)));
        });
    }
    // A package is a zip with one text entry, and the text is the link to open.
    std::string package(const std::string& url) { return zipBytes({{"package.txt", url}}); }
    std::string zipBytes(const std::vector<ZipEntry>& entries)
    {
        return client_testing::zipBytes(entries, root_.file("scratch.zip"));
    }
    static size_t logged(const std::string& text)
    {
        const std::string log = client_log::textForTesting();
        size_t n = 0;
        // Counts over the whole log, which keeps growing during a test, so callers compare with a
        // count taken beforehand.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    static std::vector<std::string> packageFolders()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(VQFilePathManager::getTemporaryDirectory())) {
            if (entry.path().filename().string().starts_with("SW_UPDATE.")) {
                found.push_back(entry.path().string());
            }
        }
        // A directory iterator has no defined order; sorting lets two listings be compared
        // directly.
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<std::string> opened() const { return fw::ui::Application::sharedApplication()->openedURLs(); }
    // A download through the facade's own completion, which has ended once
    // the folder is gone and the link was opened or "url is nil." logged.
    void downloadPackage(const std::string& bytes, bool opens)
    {
        // Both counts are taken before the download, because earlier ones in the same test have
        // already added links or log lines.
        const size_t nils = logged("url is nil.");
        const size_t opens0 = opened().size();
        // The call also creates the private folder around the returned path, and that folder is
        // what the wait below watches.
        const std::string destination = facade()->getZipPackageFile();
        ASSERT_FALSE(destination.empty());
        const std::string folder = fs::path(destination).parent_path().string();
        // Two equal answers: the first query already shows 10 of 10, and the poll after it
        // finishes the download.
        scriptProgress(10, 10, 4);
        scriptProgress(10, 10, 4);
        scriptPackage(bytes);
        // The facade is passed as the delegate, so its own completion unpacks the package, opens
        // the link and removes the folder.
        facade()->downloadAppUpdateToDestinationPath(destination, "orvo", "pw", YUBClientManager::kVersion, facade(),
                                                     nullptr);
        ASSERT_TRUE(mainLoop_.drainUntil([&] {
            return !fs::exists(folder) && (opens ? opened().size() == opens0 + 1 : logged("url is nil.") == nils + 1);
        }));
    }

    // Sleeps end at once; waits end when the clock passes their deadline.
    zaz::faults::ManualClock clock_;
    // Engine end calls of parallel downloads run their hooks on several threads; this lock keeps
    // the writes and the shared scratch zip apart.
    std::mutex writeLock_;
    std::shared_ptr<RecordingUpdateDelegate> updates_ = std::make_shared<RecordingUpdateDelegate>();
};

TEST_F(AppUpdateTest, ReportsFollowTheEnginesProgress)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<std::string> reports; // "%" stands for the request id
    };
    const std::string destination = root_.file("mine.zip");
    // In each case the first progress answer gives "start" and the later ones give progress or the
    // end. A failure before that first answer leaves "finish" with status 2 as the only report.
    const Case cases[] = {
        {"more transferred than the total",
         [&] {
             // 150 of 100 is reported as 100, so a transferred size never exceeds the total. It
             // appears twice because the running poll and the finishing poll each report it.
             scriptCheck();
             scriptProgress(100, 0, 1);
             scriptProgress(100, 150, 1);
             scriptProgress(100, 150, 4);
         },
         {"start % 100", "progress % 100", "progress % 100", "finish % 4"}},
        {"a failed poll",
         [&] {
             scriptProgress(100, 0, 1);
             scriptProgress(100, 40, 1);
             // The failed poll gives no progress report of its own; the last good value, 40, is
             // followed directly by the end.
             scriptProgress(0, 0, 1, -14120);
         },
         {"start % 100", "progress % 40", "finish % 2"}},
        {"an engine state of its own", [&] { scriptProgress(100, 0, 1); scriptProgress(100, 10, 3); },
         {"start % 100", "finish % 2"}},
        // Nobody here asked for the cancel: no package, so no "finished".
        {"cancelled by the engine", [&] { scriptProgress(100, 0, 1); scriptProgress(100, 10, 5); },
         {"start % 100", "finish % 2"}},
        {"a failed check", [&] { scriptCheck(-14325); }, {"finish % 2"}},
        {"a failed first query", [&] { scriptProgress(0, 0, 1, -14325); }, {"finish % 2"}},
    };
    // Request ids are expected to count up by one for each download, including those that fail.
    int64_t next = 131073;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        // Taken before the download, so the check below counts this case's end call alone.
        const size_t ends = ccdi_->count("CCDISWUpdateEndDownload");
        const std::string id =
            facade()->downloadAppUpdateToDestinationPath(destination, "orvo", "pw", "3.10.1.2000", updates_, nullptr);
        EXPECT_EQ(id, std::to_string(next));
        // The id also gives the number of downloads so far: 131073 - 131072 = 1 for the first
        // case, 2 for the second.
        ASSERT_TRUE(updates_->waitForFinishes(static_cast<size_t>(next - 131072)));
        std::vector<std::string> expected;
        for (std::string report : c.reports) {
            report.replace(report.find('%'), 1, id);
            expected.push_back(report);
        }
        EXPECT_EQ(updates_->take(), expected);
        // The engine is asked to end a download, and so to write its file, only where the last
        // report is status 4. The other cases must add no end call.
        EXPECT_EQ(ccdi_->count("CCDISWUpdateEndDownload"), ends + (c.reports.back().ends_with(" 4") ? 1 : 0));
        ++next;
    }
    // The first download asked for the latest version with the launch's
    // identity, then began it and ended it into the destination.
    const auto check = ccdi_->inputs<ccd::SWUpdateCheckInput>("CCDISWUpdateCheck");
    // The checks from here on read the first entry, which belongs to the first case: it scripted
    // version 9.1 and ended successfully.
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check.front().app_guid(), "app-guid");
    EXPECT_EQ(check.front().app_version(), "3.10.1");
    EXPECT_FALSE(check.front().update_cache());
    EXPECT_EQ(ccdi_->inputs<ccd::SWUpdateBeginDownloadInput>("CCDISWUpdateBeginDownload").front().app_version(), "9.1");
    EXPECT_EQ(ccdi_->inputs<ccd::SWUpdateEndDownloadInput>("CCDISWUpdateEndDownload").front().file_location(),
              destination);
    // A caller's own destination is never removed by the facade.
    EXPECT_TRUE(fs::exists(fs::path(destination).parent_path()));
}

TEST_F(AppUpdateTest, StatusAndCancelByRequestId)
{
    const std::string expectedId = "131073";
    YUBAppUpdateRequestStatus running;
    // The three answers are the first query, a poll still running at 20, and a poll where the
    // engine confirms the cancel.
    scriptProgress(100, 0, 1);
    scriptProgress(100, 20, 1);
    scriptProgress(100, 20, 5);
    // Hooks are used up one per call. This empty one covers the first query, so that the next one
    // runs inside the second, when the request is known and under way.
    ccdi_->during("CCDISWUpdateGetDownloadProgress", [] {});
    ccdi_->during("CCDISWUpdateGetDownloadProgress", [&] {
        running = facade()->checkAppUpdateRequestStatusByRequestId(expectedId, nullptr);
        // The error starts out set, so finding it empty afterwards shows that the call cleared it
        // and did not merely leave it alone.
        fw::ErrorPtr error = YUBErrorManager::errorWithErrorCode(-1);
        EXPECT_TRUE(facade()->cancelAppUpdateRequestByRequestId(expectedId, &error));
        EXPECT_FALSE(error);
    });
    const std::string id =
        facade()->downloadAppUpdateToDestinationPath(root_.file("mine.zip"), "orvo", "pw", "3.10.1.2000", updates_, nullptr);
    ASSERT_EQ(id, expectedId);
    // `running` is filled during the download, so it may be read only after the end has been
    // reported.
    ASSERT_TRUE(updates_->waitForFinishes(1));
    EXPECT_EQ(running.requestId, expectedId);
    EXPECT_EQ(running.status, 1);
    EXPECT_EQ(running.totalSize, 100u);
    // The hook asked while the second answer was still on its way, so the status holds the first
    // one: 0 transferred, not 20.
    EXPECT_EQ(running.transferredSize, 0u);
    // The poll in progress during the cancel still reports its 20. The end is status 5 because the
    // cancel was asked for here; the same engine state without a request gave 2 in the previous
    // test.
    EXPECT_EQ(updates_->take(), (std::vector<std::string>{"start 131073 100", "progress 131073 20", "finish 131073 5"}));
    EXPECT_EQ(ccdi_->count("CCDISWUpdateCancelDownload"), 1u);
    // A cancelled download must not be ended, since the end call is what delivers the package.
    EXPECT_EQ(ccdi_->count("CCDISWUpdateEndDownload"), 0u);

    // An id that is not queued: YES, nothing changes; an empty status.
    fw::ErrorPtr error = YUBErrorManager::errorWithErrorCode(-1);
    EXPECT_TRUE(facade()->cancelAppUpdateRequestByRequestId("999", &error));
    EXPECT_FALSE(error);
    // The ended download leaves the queue just after its report.
    ASSERT_TRUE(mainLoop_.drainUntil(
        [&] { return !facade()->checkAppUpdateRequestStatusByRequestId(expectedId, nullptr).requestId; }));
    error = YUBErrorManager::errorWithErrorCode(-1);
    // Asked again with an error already set: an unknown id clears it and returns zeros, the same
    // as for an id that was never used.
    const auto unknown = facade()->checkAppUpdateRequestStatusByRequestId(expectedId, &error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(unknown.requestId);
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.totalSize, 0u);
    EXPECT_EQ(unknown.transferredSize, 0u);
}

// Each package carries the name of its own folder in its link, so a completion that read another
// download's package would open a wrong or repeated link.
TEST_F(AppUpdateTest, FiveDownloadsAtOnceEachUseAndRemoveTheirOwnFolder)
{
    std::vector<std::string> folders;
    std::set<std::string> expectedUrls;
    for (int i = 0; i < 5; ++i) {
        const std::string destination = facade()->getZipPackageFile();
        const std::string folder = fs::path(destination).parent_path().string();
        EXPECT_EQ(fs::path(destination).filename(), "package.zip");
        EXPECT_TRUE(fs::path(folder).filename().string().starts_with("SW_UPDATE."));
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Only the owner may enter the folder, so other users of the device cannot put a package
        // there.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        folders.push_back(folder);
        expectedUrls.insert("https://dl.updates.example/" + fs::path(folder).filename().string());
    }
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), 5u);
    // Folders nobody downloads into yet, and a caller's own destination.
    const std::string idle = fs::path(facade()->getZipPackageFile()).parent_path().string();
    // The file name is the same as in the facade's folders. What sets this destination apart is
    // that the caller made the folder.
    const std::string own = VQFilePathManager::getTemporaryDirectory() + "/mine/package.zip";
    fs::create_directories(fs::path(own).parent_path());

    // Each end writes, at its location, a package naming that folder (once:
    // the ends run side by side and each sees the others' locations).
    auto written = std::make_shared<std::set<std::string>>();
    // Six rounds for six downloads: the five private folders and the caller's own destination. The
    // answers are all alike, so it does not matter which download takes which.
    for (int i = 0; i < 6; ++i) {
        scriptProgress(10, 10, 4);
        scriptProgress(10, 10, 4);
        // The set is shared by all six hooks and held by a shared pointer, so it lives as long as
        // any hook that may still run.
        ccdi_->during("CCDISWUpdateEndDownload", [this, written] {
            std::lock_guard lock(writeLock_);
            // A hook is not told which call it belongs to, so it writes a package for each
            // recorded location not yet served. Its own is then on disk when it returns, written
            // either by itself or by another hook under the same lock.
            for (const auto& end : ccdi_->inputs<ccd::SWUpdateEndDownloadInput>("CCDISWUpdateEndDownload")) {
                const fs::path location(end.file_location());
                if (written->insert(location.string()).second) {
                    const std::string url = "https://dl.updates.example/" + location.parent_path().filename().string();
                    ASSERT_TRUE(fw::writeFileAtomically(location.string(), fw::Data(package(url))));
                }
            }
        });
    }
    for (const std::string& folder : folders) {
        facade()->downloadAppUpdateToDestinationPath(folder + "/package.zip", "orvo", "pw", "3.10.1.2000", facade(),
                                                     nullptr);
    }
    // Its package holds a usable link ending in /mine, yet no sixth link may be opened: this
    // download accounts for the one "url is nil." line awaited below.
    facade()->downloadAppUpdateToDestinationPath(own, "orvo", "pw", "3.10.1.2000", facade(), nullptr);

    // Every completion read its own folder's package: each link once.
    ASSERT_TRUE(mainLoop_.drainUntil([&] { return opened().size() == 5 && logged("url is nil.") == 1; }));
    const auto links = opened();
    EXPECT_EQ(std::set<std::string>(links.begin(), links.end()), expectedUrls);
    // The set comparison would hide a link opened twice, so the list's length is checked as well.
    EXPECT_EQ(links.size(), 5u);
    for (const std::string& folder : folders) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(idle));
    EXPECT_TRUE(fs::exists(own));
    // The five used folders are gone, while the one that was handed out but has no download yet
    // must survive the others' clean-up.
    EXPECT_EQ(packageFolders(), std::vector<std::string>{idle});

    // A stop takes the folders nobody claimed, never a caller's own.
    facade()->stopYubClient();
    EXPECT_FALSE(fs::exists(idle));
    EXPECT_TRUE(packageFolders().empty());
    EXPECT_TRUE(fs::exists(own));
}

// Each row is one package run through the facade's own completion, which must open its link or
// refuse it, and must leave no folder behind.
TEST_F(AppUpdateTest, PackagesOpenOnlyAnHttpsLinkOnAnAllowedHost)
{
    const std::string url = "https://dl.updates.example/app/installer.pkg";
    // A "../x" entry unpacked from a folder directly under the temporary directory would land
    // here.
    const std::string outside = VQFilePathManager::getTemporaryDirectory() + "/x";
    const std::string absolute = "/tmp/c17_absolute_update_entry";
    const std::string valid = package(url);
    // Entries pointing outside the folder are not written, yet a good link beside them still
    // opens. The link is refused if package.txt is a symbolic link, if its text is over 5 KiB, if
    // it is not https, or if the host merely ends in the same letters: evilupdates.example has no
    // dot before the allowed name.
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"entries outside the folder, no link", zipBytes({{"../x", "out"}, {absolute, "out"}}), false},
        {"entries outside the folder beside a link", zipBytes({{"../x", "out"}, {absolute, "out"}, {"package.txt", url}}),
         true},
        {"link entry", zipBytes({{"package.txt", url, true}}), false},
        {"truncated", valid.substr(0, valid.size() / 2), false},
        {"not a zip", url, false},
        {"5 KiB text", package(url + std::string(5120, 'a')), false},
        {"http", package("http://dl.updates.example/app/installer.pkg"), false},
        {"other host", package("https://evilupdates.example/app/installer.pkg"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = opened().size();
        downloadPackage(c.bytes, c.opens);
        EXPECT_EQ(opened().size(), before + (c.opens ? 1 : 0));
        if (c.opens) {
            EXPECT_EQ(opened().back(), url);
        }
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(absolute));
        EXPECT_TRUE(packageFolders().empty());
    }
}

TEST_F(AppUpdateTest, InstallOpensTheLinkOnTheInfrastructureDomainFromTheMainQueueAndEndsTheCheckThread)
{
    ClientSettings::setForTesting(kUpdateInstallHosts.key, fw::Value(fw::Array{}));
    scriptInfraDomain("https://www.updates.example/");
    bool onMain = false;
    // The handler writes to a local variable, so it must be taken off the shared application
    // before the test returns, as the last line does. onMain becomes true only for a real open
    // made on the main thread.
    fw::ui::Application::sharedApplication()->setURLHandler([&](const fw::URL&, bool open) {
        onMain = open && fw::isMainThread();
        return true;
    });
    // Keeps the update-check thread alive, so that the installation has something to cancel.
    engine_events_test::HeldThread check;
    ASSERT_TRUE(check.start(*facade()));
    scriptProgress(10, 10, 4);
    scriptProgress(10, 10, 4);
    scriptPackage(package("https://dl.updates.example/app/installer.pkg"));
    // "Install" on an update alert.
    fw::ui::AlertView alert("t", "m", {}, std::string("STRING_SKIP"), {"STRING_INSTALL"});
    alert.setTag(YUBClientManager::kTagAutomaticCheck);
    // Index 0 is the cancel button, so 1 is "STRING_INSTALL". The tag above marks the alert as
    // coming from the automatic check.
    facade()->clickedButtonAtIndex(alert, 1);

    ASSERT_TRUE(mainLoop_.drainUntil([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"https://dl.updates.example/app/installer.pkg"});
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(packageFolders().empty());
    const auto begin = ccdi_->inputs<ccd::SWUpdateBeginDownloadInput>("CCDISWUpdateBeginDownload");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].partner_id(), "orvo");
    // No password is passed with the click, so the facade has to use the secret from the launch.
    EXPECT_EQ(begin[0].partner_password(), "app-secret");
    EXPECT_EQ(begin[0].sdk_version(), "3.10.1.2000");
    EXPECT_EQ(begin[0].app_guid(), "app-guid");
    // The check thread was cancelled and its slot cleared.
    ASSERT_TRUE(mainLoop_.drainUntil([&] { return check.thread()->isCancelled(); }));
    // Released only after the cancel has been seen; the thread could otherwise end by itself and
    // prove nothing.
    check.release();
    fw::ui::Application::sharedApplication()->setURLHandler(nullptr);
}

// The write points `op` passes, counted in a child as each cut runs: a child
// has only the thread that forked it, whereas in this process the fixture's
// own threads (its service, its loops) may pass write points meanwhile, and
// the count would then name cuts the package write never reaches.
int countPointsInChild(const std::function<void()>& op)
{
    // The child works on a copy of this process's memory, so a plain variable set there would not
    // be seen here. The count comes back through the pipe: ends[1] writes, ends[0] reads.
    int ends[2];
    if (pipe(ends) != 0) {
        return -1;
    }
    const int status = zaz::faults::RunInChild([&] {
        const int points = zaz::faults::CountPoints(op);
        // _exit leaves without running exit handlers or destructors, which belong to the test
        // process. Status 0 is given only if the whole number was written.
        _exit(write(ends[1], &points, sizeof(points)) == sizeof(points) ? 0 : 1);
    });
    // The parent's write end has to be closed before reading; while it is open, a read on an empty
    // pipe would wait for ever instead of returning 0.
    close(ends[1]);
    int points = -1;
    // A failed child is not read from at all, and a short read counts as failure too. The caller
    // sees -1 in either case.
    if (status != 0 || read(ends[0], &points, sizeof(points)) != sizeof(points)) {
        points = -1;
    }
    close(ends[0]);
    return points;
}

TEST_F(AppUpdateTest, APackageWriteCutAnywhereLeavesNothingTheNextDownloadReads)
{
    // Any link read from a leftover would say "stale", which tells it apart from the package of
    // the later download.
    const std::string stale = package("https://dl.updates.example/stale");
    // Every write point of one package write, cut before and after.
    const auto write = [&] {
        // Each run asks for a new folder, so a cut run leaves its remains in a place that no other
        // run uses.
        const std::string destination = facade()->getZipPackageFile();
        fw::writeFileAtomically(destination, fw::Data(stale));
    };
    const int points = countPointsInChild(write);
    // Zero would leave the loop below with nothing to cut, and -1 means that the count failed.
    ASSERT_GT(points, 0);
    // The counting child shares this file system and left a complete package behind. It is removed
    // so that only the remains of cut runs are listed later.
    for (const auto& folder : packageFolders()) {
        fs::remove_all(folder);
    }
    for (const auto& cut : zaz::faults::WritePointCuts(points)) {
        SCOPED_TRACE(cut.Name());
        const int status = zaz::faults::RunInChild([&] {
            // The faults are set up inside the child, so the crash ends that process and the test
            // itself goes on.
            zaz::faults::Faults faults;
            faults.CrashAt(cut);
            write();
        });
        // This status shows that the cut was really reached; a write that ran to its end would
        // leave the child with another one.
        EXPECT_EQ(status, zaz::faults::kCrashStatus);
    }
    const auto left = packageFolders();
    // At least one cut must have left a folder, or the download below would have nothing to be
    // confused by.
    ASSERT_FALSE(left.empty());

    // A new download gets a folder of its own and reads only its package.
    downloadPackage(package("https://dl.updates.example/fresh"), true);
    EXPECT_EQ(opened(), std::vector<std::string>{"https://dl.updates.example/fresh"});
    // The leftovers are neither read nor removed by the new download, which clears away its own
    // folder alone.
    EXPECT_EQ(packageFolders(), left);
}

} // namespace
} // namespace app_update_test
