// Posting and fetching engine events: the shared ring with 1 and 8 queues,
// beside the plain alternative of one std::deque per queue under a mutex and
// a condition, run in the same process. Each round posts a batch and lets
// every queue fetch it; both sides are first checked to deliver the same
// events.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "EventManagerPb.h"
#include "log.h"

namespace {

constexpr int kBatch = 64;

ccd::CcdiEvent* NewEvent(uint64_t id)
{
    auto* e = new ccd::CcdiEvent;
    e->mutable_device_connection_change()->set_device_id(id);
    return e;
}

class Ring {
public:
    explicit Ring(int queues)
    {
        EventManagerPb_Init();
        handles_.resize((size_t)queues);
        for (uint64_t& h : handles_) {
            EventManagerPb_CreateQueue(&h);
        }
    }
    ~Ring() { EventManagerPb_Quit(); }
    // Posts a batch and returns the sum of the ids every queue fetched.
    uint64_t Round(uint64_t first)
    {
        for (int i = 0; i < kBatch; ++i) {
            EventManagerPb_AddEvent(NewEvent(first + (uint64_t)i));
        }
        uint64_t sum = 0;
        for (uint64_t h : handles_) {
            out_.Clear();
            EventManagerPb_GetEvents(h, -1, 0, &out_);
            for (const auto& e : out_) {
                sum += e.device_connection_change().device_id();
            }
        }
        return sum;
    }

private:
    std::vector<uint64_t> handles_;
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> out_;
};

class DequeQueues {
public:
    explicit DequeQueues(int queues) : queues_((size_t)queues) {}
    uint64_t Round(uint64_t first)
    {
        for (int i = 0; i < kBatch; ++i) {
            ccd::CcdiEvent* e = NewEvent(first + (uint64_t)i);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& q : queues_) {
                    q.push_back(*e);
                }
            }
            delete e;
            cond_.notify_all();
        }
        uint64_t sum = 0;
        for (auto& q : queues_) {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!q.empty()) {
                sum += q.front().device_connection_change().device_id();
                q.pop_front();
            }
        }
        return sum;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::deque<ccd::CcdiEvent>> queues_;
};

void CheckSame(int queues)
{
    Ring ring(queues);
    DequeQueues deques(queues);
    if (ring.Round(1) != deques.Round(1)) {
        abort();
    }
}

void BM_Ring(benchmark::State& state)
{
    int queues = (int)state.range(0);
    CheckSame(queues);
    Ring ring(queues);
    uint64_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.Round(id));
        id += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Deque(benchmark::State& state)
{
    int queues = (int)state.range(0);
    DequeQueues deques(queues);
    uint64_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(deques.Round(id));
        id += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BM_Ring)->Arg(1)->Arg(8);
BENCHMARK(BM_Deque)->Arg(1)->Arg(8);

int main(int argc, char** argv)
{
    // The event manager's lines would measure the logger instead.
    LOGEnableLevel(LOG_LEVEL_DEBUG, false);
    LOGEnableLevel(LOG_LEVEL_INFO, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
