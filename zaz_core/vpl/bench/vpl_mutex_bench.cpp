// Uncontended lock and unlock of the engine's recursive mutex beside the
// standard library's recursive mutex, the reference a C++ developer would
// reach for. Run both in one invocation and compare the times per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "vpl_th.h"

template <typename F>
static double secondsFor(int64_t n, F&& f)
{
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; i++) {
        f();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Also reports the ratio to std::recursive_mutex, measured right after with
// the same iteration count (above 1: slower than the reference).
static void BM_VPLMutexLockUnlock(benchmark::State& state)
{
    VPLMutex__t m;
    VPLMutex_Init(&m);
    for (auto _ : state) {
        VPLMutex_Lock(&m);
        VPLMutex_Unlock(&m);
    }
    std::recursive_mutex ref;
    int64_t n = state.iterations();
    double ours = secondsFor(n, [&] {
        VPLMutex_Lock(&m);
        VPLMutex_Unlock(&m);
    });
    double theirs = secondsFor(n, [&] {
        ref.lock();
        ref.unlock();
    });
    state.counters["ratio_to_std_recursive_mutex"] = theirs > 0 ? ours / theirs : 0;
    VPLMutex_Destroy(&m);
}
BENCHMARK(BM_VPLMutexLockUnlock);

static void BM_MutexAutoLockScope(benchmark::State& state)
{
    VPLMutex__t m;
    VPLMutex_Init(&m);
    for (auto _ : state) {
        MutexAutoLock lock(&m);
        benchmark::DoNotOptimize(&lock);
    }
    VPLMutex_Destroy(&m);
}
BENCHMARK(BM_MutexAutoLockScope);

static void BM_StdRecursiveMutexLockUnlock(benchmark::State& state)
{
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock);

// Re-entry by the owner costs no platform call.
static void BM_VPLMutexReentrant(benchmark::State& state)
{
    VPLMutex__t m;
    VPLMutex_Init(&m);
    VPLMutex_Lock(&m);
    for (auto _ : state) {
        VPLMutex_Lock(&m);
        VPLMutex_Unlock(&m);
    }
    VPLMutex_Unlock(&m);
    VPLMutex_Destroy(&m);
}
BENCHMARK(BM_VPLMutexReentrant);

static void BM_StdRecursiveMutexReentrant(benchmark::State& state)
{
    std::recursive_mutex m;
    m.lock();
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
    m.unlock();
}
BENCHMARK(BM_StdRecursiveMutexReentrant);
