// The download engine's test fixture: the storage stand-in over HTTPS on
// loopback, the user seated in the real engine cache, a manual clock, and
// the dispatcher's cycles watched through the engine's cycle hook.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "cache_internal.h"
#include "ccd_storage.h"
#include "config.h"
#include "log.h"
#include "manual_clock.h"
#include "photo_sync.h"
#include "photo_sync_down_engine.h"
#include "sqlite_faults.h"
#include "sync_down_pages.h"
#include "test_support.h"
#include "vcs_proxy_test_util.h"

namespace engine_test {

// What ANSConn_IsActive answers.
extern std::atomic<bool> s_connected;


using familysvc::Reply;
using proxy_test::kUserId;
namespace fs = std::filesystem;

constexpr uint64_t kVistrelId = 500;
constexpr uint64_t kSbmId = 520;
constexpr uint64_t kSecond = 1000000;
constexpr auto kLimit = std::chrono::seconds(60);

inline std::string pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)('a' + (i * 13 + i / 97 + (size_t)seed) % 26);
    return s;
}

inline Reply dataReply(int status, const std::string& body = std::string())
{
    Reply r;
    r.status = status;
    r.contentType = "application/octet-stream";
    r.body = body;
    return r;
}

inline bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

inline std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    return out;
}

// Replies held before one of their pieces until `expected` of them are
// inside it, then released together; shared with the stand-in's threads.
class Meeting {
public:
    explicit Meeting(int expected) : state_(std::make_shared<State>()) { state_->expected = expected; }
    Reply Hold(Reply r, size_t pieceSize)
    {
        r.pieceSize = pieceSize;
        r.beforePiece = [state = state_](size_t index) {
            if (index != 1)
                return;
            std::unique_lock<std::mutex> lock(state->mutex);
            state->arrived++;
            state->cond.notify_all();
            state->cond.wait_for(lock, kLimit, [&] { return state->arrived >= state->expected || state->open; });
        };
        return r;
    }
    bool WaitArrived(int n)
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cond.wait_for(lock, kLimit, [&] { return state_->arrived >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->cond.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        int expected = 0;
        int arrived = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

class SyncDownEngineTest : public proxy_test::ProxyTest {
protected:
    void SetUp() override
    {
        proxy_test::ProxyTest::SetUp();
        // The logger writes each line through, so no writer thread of its
        // waits on the manual clock; a benchmark keeps the product's
        // batched logger.
        if (!batchedLog_)
            LOGShutdown();
        clock_ = std::make_unique<zaz::faults::ManualClock>();
        ccdConfig.syncDownRetryInterval = 900;
        s_connected = false;
        AddDataset(kVistrelId, "Vistrel", 1);
        AddDataset(kSbmId, "Shared by me", 20);
        fullDir_ = root_.path() + "/pictures/full";
        ASSERT_EQ(0, Cache_LockWrite());
        auto* details = ActivePlayerList[0].cachedData.mutable_details();
        details->add_camera_download_full_res_dirs()->set_dir(fullDir_);
        details->add_camera_download_thumb_dirs()->set_dir(root_.path() + "/pictures/thumb");
        Cache_Unlock();
        char dir[1024];
        CCDStorage_GetUserSyncDownDir(kUserId, sizeof(dir), dir);
        sdDir_ = dir;
        SyncDown_SetCycleHook([this](uint64_t datasetId) {
            std::function<void(uint64_t)> extra;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                cycles_.push_back(datasetId);
                extra = cycleExtra_;
            }
            if (extra)
                extra(datasetId);
            cond_.notify_all();
        });
        ASSERT_EQ(0, SyncDown_Start(kUserId));
    }

    void TearDown() override
    {
        SyncDown_Stop(true);
        SyncDown_WaitForDispatchers();
        // A case that installed the fault VFS keeps it to itself.
        zaz::faults::RestoreSqliteDefaultVfs();
        SyncDown_SetCycleHook(nullptr);
        clock_.reset();
        proxy_test::ProxyTest::TearDown();
    }

    std::shared_ptr<SyncDown> Engine() { return SyncDown_Instance(); }

    // Waits until cycle n (counted from the test's start) has ended; the
    // dataset it examined.
    uint64_t WaitCycle(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, kLimit, [&] { return cycles_.size() >= n; })) {
            ADD_FAILURE() << "cycle " << n << " never came";
            return ~0ull;
        }
        return cycles_[n - 1];
    }

    size_t Cycles()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cycles_.size();
    }

    // The datasets the cycles so far examined.
    std::vector<uint64_t> Examined()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint64_t> out;
        for (uint64_t id : cycles_)
            if (id != 0)
                out.push_back(id);
        return out;
    }

    // Waits until the dispatcher waits on the clock.
    void WaitDispatcherWaiting()
    {
        for (auto end = std::chrono::steady_clock::now() + kLimit; clock_->Waits() == 0;) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the dispatcher never waited";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Datasets 601, 605 and 609, and the first change list the dispatcher
    // reads held inside its body. Returns once the dispatcher, notified of
    // 601 with the flag, is inside that list: what the test notifies next
    // comes before the dispatcher looks at its queue again. Open() on the
    // meeting lets it go on.
    Meeting EnterFirstChangeList(int flag)
    {
        for (uint64_t id : {601, 605, 609})
            AddDataset(id, "Other " + std::to_string(id), 1);
        Meeting meeting(2);
        Reply page = familysvc::ChangePage(101, 0, {});
        page.body += std::string(64, ' ');
        proxy_->ScriptRoute("GET", "datasetchanges", meeting.Hold(page, 16));
        EXPECT_EQ(0, SyncDown_NotifyDatasetContentChange(601, flag));
        EXPECT_TRUE(meeting.WaitArrived(1)) << "the dispatcher never read the change list";
        return meeting;
    }

    // A file of the backup stream, stored on the stand-in, with its row and
    // a queued job of the feature; returns the job as the engine reads it.
    SyncDownJob QueueJob(const std::string& cpath, const std::string& content, uint64_t feature, uint64_t rev,
                         const std::string& lpath, const std::string& previewUrl = std::string())
    {
        SyncDownJob job;
        uint64_t cid = proxy_->AddFile(kVistrelId, cpath, content);
        VistrelItemRow row;
        row.compId = cid;
        row.name = cpath;
        row.rev = rev;
        row.title = fs::path(cpath).filename().string();
        row.fileType = feature == 70 ? 2 : 0;
        row.previewurl = previewUrl;
        uint64_t rowId = 0;
        bool bySyncUp = false;
        EXPECT_EQ(0, Engine()->Jobs()->AddVistrelItem(row, rowId, bySyncUp));
        uint64_t jobId = 0;
        EXPECT_EQ(0, Engine()->Jobs()->AddJob(kVistrelId, cpath, cid, lpath, feature, rev, jobId));
        EXPECT_EQ(0, Engine()->getJobDownloadReady(VPLTime_GetWallClockTime() + 1, job));
        EXPECT_EQ(jobId, job.id);
        return job;
    }

    // The job as stored, or false when it is gone.
    bool StoredJob(const SyncDownJob& job, SyncDownJob& out)
    {
        return Engine()->Jobs()->getJobByCompIdAndDatasetId(job.cid, job.did, out) == 0;
    }

    std::unique_ptr<zaz::faults::ManualClock> clock_;
    bool batchedLog_ = false;
    std::string fullDir_;
    std::string sdDir_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<uint64_t> cycles_;
    std::function<void(uint64_t)> cycleExtra_;
};

} // namespace engine_test
