#include <atomic>
#include <filesystem>
#include <thread>

#include "engine_fixture.h"

namespace {

using EngineStartTest = EngineFixture;

TEST_F(EngineStartTest, TheCommanderStartsTheEngineOnTheDocumentDirectory)
{
    startEngine();
    EXPECT_TRUE(std::filesystem::is_regular_file(documents() + "/cc/iotp"));
    EXPECT_TRUE(std::filesystem::is_regular_file(documents() + "/cc/iotk"));
    ASSERT_EQ(commander_->startEventQueue(), 0);
    EXPECT_NE(commander_->eventQueueHandle(), 0u);
    uint64_t user = 0;
    EXPECT_EQ(signInAlice(&user), 0);
    EXPECT_EQ(user, kAliceUserId);
}

// A dequeue blocked in the engine when the engine stops returns, and the
// same root starts again.
TEST_F(EngineStartTest, StopEndsABlockedDequeueAndTheEngineStartsAgain)
{
    startEngine();
    ASSERT_EQ(commander_->startEventQueue(), 0);
    const uint64_t handle = commander_->eventQueueHandle();
    auto code = std::make_shared<std::atomic<int32_t>>(1);
    std::thread dequeue([port = port_, handle, code] {
        ccd::EventsDequeueInput in;
        in.set_queue_handle(handle);
        in.set_timeout(-1);
        ccd::EventsDequeueOutput out;
        code->store(port->CCDIEventsDequeue(in, &out));
    });
    stopEngine();
    dequeue.join();
    EXPECT_TRUE(code->load() == -14162 || code->load() == -14163) << code->load();
    EXPECT_EQ(commander_->eventQueueHandle(), 0u);

    startEngine();
    ASSERT_EQ(commander_->startEventQueue(), 0);
    EXPECT_NE(commander_->eventQueueHandle(), 0u);
    EXPECT_NE(commander_->eventQueueHandle(), handle);
}

} // namespace
