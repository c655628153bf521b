// The facade over the real engine manager, which talks to the recording
// engine port, the recording web-service clients and the local-service
// stand-in; the facade's queue runs only when the test says so, and the
// network is what the test sets (none at first).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "fw_dispatch_testing.h"
#include "fw_notification.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "fw_sysconfig_testing.h"
#include "local_service_fake.h"
#include "recording_ccdi.h"
#include "recording_social_sign_in.h"
#include "recording_web_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_error_manager.h"
#include "yub_client_manager.h"

namespace facade_test {

// Keeps what the facade tells its delegate.
class RecordingDelegate final : public YUBClientDelegate {
public:
    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr& error) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(error ? "launch " + std::to_string(error->code()) : "launch nil");
    }
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>& session) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back("session " + std::to_string(session->status()) + "/" + std::to_string(session->reason()));
    }
    void didFindSdkUpdate(YUBClientManager&, int32_t result) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back("sdk " + std::to_string(result));
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/Info.json",
                                         R"({"CFBundleShortVersionString": "3.10.1"})"));
        VQFilePathManager::resetForTesting();
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        VQCCDManager::resetForTesting({ccdi_, ops_,
                                       std::make_shared<RecordingDocsCommander>(),
                                       vql_});
        const std::string dir = VQFilePathManager::getDocumentDirectory() + "/cc";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotp", std::to_string(service_.port())));
        ASSERT_TRUE(zaz::test::WriteFile(dir + "/iotk", service_.credential()));
        fw::NotificationCenter::defaultCenter()->addObserverForName(
            YUBDidFinishLaunchingWithError, nullptr, [this](const fw::Notification& note) {
                std::lock_guard lock(postedLock_);
                posted_.push_back(note.userInfo.count(YUBErrorKey) != 0 ? "error" : "nil");
            });
    }
    void TearDown() override
    {
        executor_.reset();
        YUBClientManager::resetForTesting();
        VQCCDManager::resetForTesting();
        ClientSettings::resetForTesting();
        VQFilePathManager::resetForTesting();
        fw::NotificationCenter::resetForTesting();
        client_log::resetForTesting();
    }

    std::shared_ptr<YUBClientManager> facade() { return YUBClientManager::sharedInstance(); }
    bool launch(const std::optional<std::string>& title, const std::optional<std::string>& partner,
                std::shared_ptr<YUBClientDelegate> delegate, fw::ErrorPtr* error)
    {
        return facade()->launchYubClientWithTitleId(title, partner, std::nullopt, std::nullopt, delegate, error);
    }
    std::vector<std::string> posted()
    {
        std::lock_guard lock(postedLock_);
        return posted_;
    }
    void scriptInfraDomain(const std::string& url)
    {
        ccd::GetInfraHttpInfoOutput output;
        output.set_url_prefix(url);
        output.set_service_ticket("t");
        output.set_session_handle("h");
        ccdi_->script("CCDIGetInfraHttpInfo", 0, output);
    }

    fw::testing::Screen screen_;
    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop mainLoop_;
    localsvc::LocalServiceFake service_;
    fw::testing::FakeNetworkSource network_;
    std::shared_ptr<RecordingCcdi> ccdi_ = std::make_shared<RecordingCcdi>();
    std::shared_ptr<RecordingOPSCommander> ops_ = std::make_shared<RecordingOPSCommander>();
    std::shared_ptr<RecordingVQLCommander> vql_ = std::make_shared<RecordingVQLCommander>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::optional<fw::testing::SerialExecutor> executor_{std::in_place,
                                                         std::vector<std::string>{YUBClientManager::kQueueLabel}};
    std::mutex postedLock_;
    std::vector<std::string> posted_;
};

} // namespace facade_test
