// The facade over the real engine: launch, a launch during it, stop and
// launch again.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "fw_dispatch_testing.h"
#include "fw_sysconfig_testing.h"
#include "fw_uikit_testing.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"

namespace facade_engine_test {
namespace {

class Delegate final : public YUBClientDelegate {
public:
    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr& error) override
    {
        std::lock_guard lock(mutex_);
        launches_.push_back(error ? error->code() : 0);
    }
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>&) override {}
    void didFindSdkUpdate(YUBClientManager&, int32_t) override {}
    std::vector<int64_t> launches() const
    {
        std::lock_guard lock(mutex_);
        return launches_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int64_t> launches_;
};

// Waits (real time: the facade's queue and the engine run on their own
// threads) until `pred` holds.
bool waitFor(const std::function<bool()>& pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FacadeEngineTest : public ManagerEngineFixture {
protected:
    void TearDown() override
    {
        YUBClientManager::resetForTesting();
        ManagerEngineFixture::TearDown();
    }

    fw::testing::Screen screen_;
    fw::testing::MainLoop mainLoop_;
    // No network: the launch skips the update checks.
    fw::testing::FakeNetworkSource network_;
};

TEST_F(FacadeEngineTest, LaunchRefusesASecondLaunchStopsAndLaunchesAgain)
{
    const auto facade = YUBClientManager::sharedInstance();
    const auto delegate = std::make_shared<Delegate>();
    fw::ErrorPtr error;
    ASSERT_TRUE(facade->launchYubClientWithTitleId(std::string("0000000604000002"), std::string("orvo"), std::nullopt,
                                                   std::string("partner-password"), delegate, &error));
    EXPECT_FALSE(facade->launchYubClientWithTitleId(std::string("0000000604000002"), std::string("orvo"), std::nullopt,
                                                    std::nullopt, delegate, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50004);
    ASSERT_TRUE(waitFor([&] { return delegate->launches().size() == 1; }));
    EXPECT_EQ(delegate->launches(), std::vector<int64_t>{0});
    EXPECT_TRUE(facade->isStarted());
    EXPECT_EQ(facade->serviceType(), 7);
    const auto manager = VQCCDManager::sharedCCDManager();
    EXPECT_TRUE(manager->isCCDStarted());

    facade->stopYubClient();
    EXPECT_FALSE(facade->isStarted());
    EXPECT_TRUE(waitFor([&] { return manager->eventLoopsRunning() == 0; }));

    error = nullptr;
    ASSERT_TRUE(facade->launchYubClientWithTitleId(std::string("0000000604000002"), std::string("orvo"), std::nullopt,
                                                   std::string("partner-password"), delegate, &error));
    ASSERT_TRUE(waitFor([&] { return delegate->launches().size() == 2; }));
    EXPECT_EQ(delegate->launches().back(), 0);
    EXPECT_TRUE(manager->isCCDStarted());
    facade->stopYubClient();
    EXPECT_TRUE(waitFor([&] { return manager->eventLoopsRunning() == 0; }));
    EXPECT_EQ(client_log::textForTesting().find("partner-password"), std::string::npos);
}

// A case that ends before the facade's stop (a check that failed ends it
// there) leaves the next case a stopped engine: a start waits for an engine
// still running to exit, and nothing would ever ask that one to.
TEST_F(FacadeEngineTest, ACaseThatEndsWithTheFacadesEngineRunningLeavesTheNextCaseAStoppedEngine)
{
    const auto facade = YUBClientManager::sharedInstance();
    const auto delegate = std::make_shared<Delegate>();
    fw::ErrorPtr error;
    ASSERT_TRUE(facade->launchYubClientWithTitleId(std::string("0000000604000002"), std::string("orvo"), std::nullopt,
                                                   std::string("partner-password"), delegate, &error));
    ASSERT_TRUE(waitFor([&] { return delegate->launches().size() == 1; }));
    ASSERT_TRUE(VQCCDManager::sharedCCDManager()->isCCDStarted());

    // The case ends here; the next one begins and starts its engine.
    TearDown();
    SetUp();
    auto start = std::async(std::launch::async,
                            [this] { return commander_->startWithServiceType(1, view_.titleId(), view_.partnerId()); });
    const bool startEnded = start.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(startEnded) << "the start waits for the engine the facade left running";
    if (!startEnded) {
        port_->CCDShutdown({}, nullptr);
    }
    EXPECT_EQ(start.get(), 0);
    started_ = true;
}

} // namespace
} // namespace facade_engine_test
