// What the command layer's tests share: a commander on a recording engine
// and a fresh application root, the client log's text, and the loop tasks
// that have ended.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "client_log.h"
#include "command_fixture.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "recording_ccdi.h"
#include "test_support.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace command_test {

// Loop tasks ended, per handle; owned jointly by the test and the tasks.
struct LoopTasks {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, int> perHandle;
    int total = 0;

    void waitForTotal(int expected)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return total >= expected; });
    }
    int ended()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return total;
    }
};

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class CommanderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json",
                                         R"({"CFBundleShortVersionString": "3.10.1"})"));
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
        view_.setTitleId("LAUNCHTITLE");
        commander_ = std::make_shared<YUBCCDICommander>(port(), view_);
        commander_->setLoopTaskObserver([tasks = tasks_](uint64_t handle) {
            std::lock_guard<std::mutex> guard(tasks->mutex);
            ++tasks->perHandle[handle];
            ++tasks->total;
            tasks->changed.notify_all();
        });
    }
    void TearDown() override
    {
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
    }
    // The port the commander calls; the recorder unless a test wraps it.
    virtual std::shared_ptr<EnginePort> port() { return ccdi_; }

    fw::testing::TempAppRoot root_;
    FakeEngineManagerView view_;
    std::shared_ptr<RecordingCcdi> ccdi_ = std::make_shared<RecordingCcdi>();
    std::shared_ptr<LoopTasks> tasks_ = std::make_shared<LoopTasks>();
    std::shared_ptr<YUBCCDICommander> commander_;
};

} // namespace command_test
