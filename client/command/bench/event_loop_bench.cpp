// Events per second through the event loop (dequeue, one log line per event,
// one notification per event) on the engine's own event queue, beside a bare
// loop of dequeues on a second queue of the same engine taking the same
// events. Before timing, one batch goes through both at once and both must
// count the same events.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "EventManagerPb.h"
#include "engine_ccdi.h"
#include "fake_engine_manager_view.h"
#include "fw_file.h"
#include "fw_notification.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdi_notifications.h"

namespace {

constexpr int kBatch = 1000;

// Every batch: kBatch - 1 events nobody observes, then one that carries the
// running event count and tells the bench the loop has finished the batch.
void addBatch(uint64_t endCount)
{
    for (int i = 0; i < kBatch - 1; ++i) {
        auto* event = new ccd::CcdiEvent;
        event->mutable_lan_devices_change();
        EventManagerPb_AddEvent(event);
    }
    auto* last = new ccd::CcdiEvent;
    last->mutable_dataset_change()->add_dataset_id(endCount);
    EventManagerPb_AddEvent(last);
}

class Engine {
public:
    Engine()
    {
        root_ = std::filesystem::temp_directory_path() / ("event_loop_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(root_);
        fw::FileManager::setApplicationRootForTesting(root_.string());
        if (EventManagerPb_Init() != 0) {
            abort();
        }
        commander_ = std::make_shared<YUBCCDICommander>(port_, view_);
        fw::NotificationCenter::defaultCenter()->addObserverForName(
            VQNotificationDatasetChange, nullptr, [this](const fw::Notification& n) {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_ = n.userInfo.at("datasets").asArray()->at(0).unsignedLongLongValue();
                changed_.notify_all();
            });
    }
    ~Engine()
    {
        commander_->stopEventQueue();
        EventManagerPb_Quit();
        fw::NotificationCenter::resetForTesting();
        fw::FileManager::setApplicationRootForTesting("");
        std::filesystem::remove_all(root_);
    }

    void startLoop()
    {
        if (commander_->startEventQueue() != 0) {
            abort();
        }
    }
    void stopLoop() { commander_->stopEventQueue(); }
    // Waits until the loop has posted the batch that ends at `endCount`.
    void waitForLoop(uint64_t endCount)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return seen_ >= endCount; });
    }

    uint64_t createBareQueue()
    {
        ccd::EventsCreateQueueOutput out;
        if (port_->CCDIEventsCreateQueue({}, &out) != 0) {
            abort();
        }
        return out.queue_handle();
    }
    void destroyBareQueue(uint64_t handle)
    {
        ccd::EventsDestroyQueueInput in;
        in.set_queue_handle(handle);
        port_->CCDIEventsDestroyQueue(in, nullptr);
    }
    // Dequeues as the loop does, until `count` events were taken.
    int bareDequeue(uint64_t handle, int count)
    {
        int taken = 0;
        while (taken < count) {
            in_.Clear();
            out_.Clear();
            in_.set_queue_handle(handle);
            in_.set_timeout(180000);
            if (port_->CCDIEventsDequeue(in_, &out_) != 0) {
                abort();
            }
            for (int i = 0; i < out_.events_size(); ++i) {
                const ccd::CcdiEvent event = out_.events(i);
                benchmark::DoNotOptimize(event.has_dataset_change());
                ++taken;
            }
        }
        return taken;
    }

private:
    std::filesystem::path root_;
    FakeEngineManagerView view_;
    std::shared_ptr<EnginePort> port_ = std::make_shared<EngineCcdi>();
    std::shared_ptr<YUBCCDICommander> commander_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t seen_ = 0;
    ccd::EventsDequeueInput in_;
    ccd::EventsDequeueOutput out_;
};

void checkSameCounts()
{
    Engine engine;
    engine.startLoop();
    const uint64_t bare = engine.createBareQueue();
    addBatch(kBatch);
    engine.waitForLoop(kBatch);
    if (engine.bareDequeue(bare, kBatch) != kBatch) {
        abort();
    }
    engine.destroyBareQueue(bare);
}

void BM_EventLoop(benchmark::State& state)
{
    checkSameCounts();
    Engine engine;
    engine.startLoop();
    uint64_t count = 0;
    for (auto _ : state) {
        count += kBatch;
        addBatch(count);
        engine.waitForLoop(count);
    }
    engine.stopLoop();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventLoop)->Name("event_loop/loop")->UseRealTime();

void BM_BareDequeue(benchmark::State& state)
{
    Engine engine;
    const uint64_t bare = engine.createBareQueue();
    uint64_t count = 0;
    for (auto _ : state) {
        count += kBatch;
        addBatch(count);
        benchmark::DoNotOptimize(engine.bareDequeue(bare, kBatch));
    }
    engine.destroyBareQueue(bare);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareDequeue)->Name("event_loop/dequeue")->UseRealTime();

} // namespace
