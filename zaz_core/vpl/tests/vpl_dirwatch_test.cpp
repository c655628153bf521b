/*
 * The directory watch is tested on real temporary folders. Its callback collects the reported
 * paths in a mutex-guarded list, and the test thread waits there until a given path turns up.
 * Since the events of one watch keep their order, a marker file written after each change
 * separates what that change caused from what follows, and can even show that nothing was
 * reported. Further tests check which paths are refused at the start and how failing system calls
 * come back as error codes.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "faults.h"
#include "test_support.h"
#include "vpl_fs.h"

namespace {

using zaz::test::TempDir;
using zaz::test::WriteFile;

// The paths a watch reported, in order; the test waits for one to arrive.
class Reported {
public:
    // The context is the Reported object itself, so it must outlive the watch. The prefix keeps an
    // overflow from being taken for an awaited path.
    static void callback(void* context, int kind, const char* path)
    {
        auto* self = static_cast<Reported*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->paths_.push_back((kind == VPLFS_DIRWATCH_OVERFLOW ? "overflow:" : "") + std::string(path));
        self->changed_.notify_all();
    }

    // True once `path` is reported; everything reported up to it is in
    // `before` (events of one watch arrive in the order they happened).
    bool waitFor(const std::string& path, std::vector<std::string>* before = nullptr)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The system delivers these at once; the bound only keeps a broken
        // watch from hanging the test.
        bool seen = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            // The search starts at next_, so a path that an earlier wait already consumed cannot
            // satisfy this one.
            for (size_t i = next_; i < paths_.size(); i++) {
                if (paths_[i] == path) {
                    return true;
                }
            }
            return false;
        });
        if (!seen) {
            return false;
        }
        // The lock has been held since the predicate found the path, so this loop finds it again
        // and stays within the list.
        size_t i = next_;
        while (paths_[i] != path) {
            i++;
        }
        if (before) {
            // Writing a marker is several events: the earlier markers' late
            // ones are not what a step changed.
            before->clear();
            for (size_t k = next_; k < i; k++) {
                if (paths_[k].find("/marker") == std::string::npos) {
                    before->push_back(paths_[k]);
                }
            }
        }
        // Consumes everything up to the match. With next_ at 3 and the path at 5, entries 3 and 4
        // are candidates for `before` and the next wait starts at 6.
        next_ = i + 1;
        return true;
    }

    // Counts all paths ever reported, including those a wait has consumed.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> paths_;
    // Index of the first path no wait has consumed; guarded by mutex_ like the list.
    size_t next_ = 0;
};

// Matches a part of the path, because the expectations leave out the temporary folder's own
// prefix.
bool contains(const std::vector<std::string>& paths, const std::string& part)
{
    for (const std::string& p : paths) {
        if (p.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(VPLFSDirWatchTest, FolderAndItsImmediateSubfoldersAsTheyComeAndGo)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string root = dir.file("lib");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // These exist before the watch starts: it has to find Trip by itself, yet follow neither the
    // folder below it nor the link.
    ASSERT_EQ(mkdir((root + "/Trip").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/Trip/deeper").c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (root + "/link").c_str()), 0);

    Reported reported;
    VPLFS_DirWatch_t watch = nullptr;
    ASSERT_EQ(VPLFS_StartDirWatch(root.c_str(), &Reported::callback, &reported, &watch), VPL_OK);
    ASSERT_NE(watch, nullptr);

    // Each step changes something, then writes a marker in the folder: what
    // was reported before the marker tells what the step was seen as.
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* reported; // part of a path; null: nothing before the marker
    };
    // The order matters, as steps build on each other: Moved must come in before it can leave, and
    // a.jpg is created, renamed to h.jpg and then removed.
    const Step steps[] = {
        {"file in the folder", [&] { WriteFile(root + "/a.jpg", "x"); }, "/lib/a.jpg"},
        {"file in a subfolder", [&] { WriteFile(root + "/Trip/b.jpg", "x"); }, "/lib/Trip/b.jpg"},
        {"two levels down", [&] { WriteFile(root + "/Trip/deeper/c.jpg", "x"); }, nullptr},
        {"through a link", [&] { WriteFile(elsewhere.file("d.jpg"), "x"); }, nullptr},
        {"new subfolder", [&] { mkdir((root + "/New").c_str(), 0700); }, "/lib/New"},
        {"file in the new subfolder", [&] { WriteFile(root + "/New/e.jpg", "x"); }, "/lib/New/e.jpg"},
        {"subfolder moved in", [&] {
             mkdir(elsewhere.file("Moved").c_str(), 0700);
             rename(elsewhere.file("Moved").c_str(), (root + "/Moved").c_str());
         }, "/lib/Moved"},
        {"file in the moved-in subfolder", [&] { WriteFile(root + "/Moved/f.jpg", "x"); }, "/lib/Moved/f.jpg"},
        {"subfolder moved out", [&] { rename((root + "/Moved").c_str(), elsewhere.file("Out").c_str()); }, "/lib/Moved"},
        {"file in the moved-out subfolder", [&] { WriteFile(elsewhere.file("Out/g.jpg"), "x"); }, nullptr},
        {"rename in the folder", [&] { rename((root + "/a.jpg").c_str(), (root + "/h.jpg").c_str()); }, "/lib/h.jpg"},
        {"removal", [&] { unlink((root + "/h.jpg").c_str()); }, "/lib/h.jpg"},
    };
    int marker = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Each step gets a new marker name, since a late event of the previous marker would
        // otherwise end the wait too early.
        const std::string markerPath = root + "/marker" + std::to_string(marker++);
        ASSERT_TRUE(WriteFile(markerPath, "m"));
        std::vector<std::string> before;
        ASSERT_TRUE(reported.waitFor(markerPath, &before));
        if (s.reported) {
            EXPECT_TRUE(contains(before, s.reported));
        } else {
            // The whole list must be empty here, so an unexpected path shows up in the failure
            // message.
            EXPECT_EQ(before, std::vector<std::string>());
        }
    }
    EXPECT_EQ(VPLFS_StopDirWatch(watch), VPL_OK);
    // Nothing is reported once the watch stopped.
    const size_t atStop = reported.count();
    ASSERT_TRUE(WriteFile(root + "/after.jpg", "x"));
    EXPECT_EQ(reported.count(), atStop);
}

TEST(VPLFSDirWatchTest, OnlyARealFolderIsWatched)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(dir.file("file"), "x"));
    ASSERT_EQ(symlink(dir.file("folder").c_str(), dir.file("link").c_str()), 0);
    struct Case {
        std::string path;
        int rc;
    };
    // A link is refused even though it leads to a real folder, and an empty path is told apart
    // from a missing one.
    const Case cases[] = {
        {dir.file("link"), VPL_ERR_NOTDIR},
        {dir.file("file"), VPL_ERR_NOTDIR},
        {dir.file("missing"), VPL_ERR_NOENT},
        {"", VPL_ERR_INVALID},
    };
    Reported reported;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts out non-null, so the check below shows that a failed start sets the handle to
        // null.
        VPLFS_DirWatch_t watch = reinterpret_cast<VPLFS_DirWatch_t>(1);
        EXPECT_EQ(VPLFS_StartDirWatch(c.path.c_str(), &Reported::callback, &reported, &watch), c.rc);
        EXPECT_EQ(watch, nullptr);
    }
    EXPECT_EQ(VPLFS_StopDirWatch(nullptr), VPL_ERR_INVALID);
}

TEST(VPLFSDirWatchTest, FailedSystemCallsEndTheStartWithTheirCode)
{
    TempDir dir;
    struct Case {
        const char* call;
        int error;
        int rc;
    };
    // Each row names a system call, the errno it is made to fail with and the code the start must
    // return for it.
    const Case cases[] = {
        {"inotify_init1", EMFILE, VPLError_FromErrno(EMFILE)},
        {"inotify_add_watch", ENOSPC, VPL_ERR_NOSPC},
        {"pipe2", ENFILE, VPLError_FromErrno(ENFILE)},
        {"pthread_create", EAGAIN, VPL_ERR_AGAIN},
    };
    Reported reported;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Lives for one round only, so each case has its own fault and its own call count.
        zaz::faults::Faults faults;
        faults.FailNth(c.call, 1, c.error);
        VPLFS_DirWatch_t watch = nullptr;
        EXPECT_EQ(VPLFS_StartDirWatch(dir.path().c_str(), &Reported::callback, &reported, &watch), c.rc);
        EXPECT_EQ(watch, nullptr);
        // Exactly one call: the start gives up at the failure instead of trying again.
        EXPECT_EQ(faults.Calls(c.call), 1);
    }
    // A watch started through the table's calls reports through them too.
    zaz::faults::Faults faults;
    // No failure is requested this time, so the start has to succeed and a real event has to
    // arrive.
    VPLFS_DirWatch_t watch = nullptr;
    ASSERT_EQ(VPLFS_StartDirWatch(dir.path().c_str(), &Reported::callback, &reported, &watch), VPL_OK);
    ASSERT_TRUE(WriteFile(dir.file("x"), "x"));
    ASSERT_TRUE(reported.waitFor(dir.file("x")));
    EXPECT_EQ(VPLFS_StopDirWatch(watch), VPL_OK);
    // A lower bound is enough to show that the watch was set up through the counted call.
    EXPECT_GE(faults.Calls("inotify_add_watch"), 1);
}

} // namespace
