#include <filesystem>

#include "client_log.h"
#include "engine_fixture.h"
#include "event_loop_holder.h"
#include "fw_notification.h"
#include "yub_ccdi_notifications.h"

namespace event_queue_test {
namespace {

using EventQueueTest = EngineFixture;

// Lines of the client log that hold `text`.
size_t logLines(const std::string& text)
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(client_log::logDirectory(), error)) {
        const std::string all = zaz::test::ReadFile(entry.path().string());
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++count;
        }
    }
    return count;
}

// The engine deletes a queue whose reader falls a ring behind; the loop
// reports it once, and a new queue gets later events.
TEST_F(EventQueueTest, AQueueTheEngineDeletesIsReportedOnceAndReplaced)
{
    fw::testing::NotificationRecorder recorder;
    startEngine();
    ASSERT_EQ(commander_->startEventQueue(), 0);
    const uint64_t first = commander_->eventQueueHandle();

    engine_test::addEventsWhileLoopHeld(1100);
    ASSERT_TRUE(recorder.waitFor(VQNotificationEventQueueDestroyed, 1, 60000));

    // As the engine manager answers it.
    EXPECT_EQ(commander_->stopEventQueue(), -14162);
    ASSERT_EQ(commander_->startEventQueue(), 0);
    EXPECT_NE(commander_->eventQueueHandle(), first);
    engine_test::addEngineEvent([](ccd::CcdiEvent& e) { e.mutable_dataset_change()->add_dataset_id(4242); });
    ASSERT_TRUE(recorder.waitFor(VQNotificationDatasetChange, 1, 60000));
    const auto changes = recorder.entries(VQNotificationDatasetChange);
    const fw::Array* datasets = changes.at(0).notification.userInfo.at("datasets").asArray();
    ASSERT_NE(datasets, nullptr);
    EXPECT_EQ(*datasets, (fw::Array{uint64_t{4242}}));
    EXPECT_EQ(recorder.count(VQNotificationEventQueueDestroyed), 1u);
    EXPECT_EQ(recorder.count(VQNotificationLanDevicesChange), 0u); // lost with the deleted queue
    stopEngine();
    EXPECT_EQ(recorder.count(VQNotificationEventQueueDestroyed), 1u);
    // The loss is logged once; the loops ended by the restart and the stop
    // log no failure.
    EXPECT_EQ(logLines("]:Error! Invalid eventQueueHandle("), 1u);
    EXPECT_EQ(logLines("]:Error! Fail to dequeue"), 0u);
}

} // namespace
} // namespace event_queue_test
