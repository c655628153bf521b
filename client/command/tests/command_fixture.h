// What the command tests share: a commander over the recording engine port
// and a stand-in engine manager, in a fresh application root with its own
// client log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client_log.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "recording_ccdi.h"
#include "test_support.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"

namespace command_test {

// Everything the client log holds now.
inline std::string clientLogText()
{
    return client_log::textForTesting();
}

// Whether the log holds a line whose text (after "]:") is exactly `text`.
inline bool loggedLine(const std::string& text)
{
    return clientLogText().find("]:" + text + "\n") != std::string::npos;
}

class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json",
                                         R"({"CFBundleShortVersionString": "3.10.1"})"));
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
        commander_ = std::make_shared<YUBCCDICommander>(ccdi_, view_);
    }
    void TearDown() override
    {
        VQFilePathManager::resetForTesting();
        client_log::resetForTesting();
    }

    // Makes the commander's account the user `userId`.
    void signIn(uint64_t userId)
    {
        auto account = std::make_shared<VQCCDAccount>();
        account->setUserId(userId);
        commander_->updateAccount(account);
    }

    fw::testing::TempAppRoot root_;
    FakeEngineManagerView view_;
    std::shared_ptr<RecordingCcdi> ccdi_ = std::make_shared<RecordingCcdi>();
    std::shared_ptr<YUBCCDICommander> commander_;
};

} // namespace command_test
