// Posts to ten observers, from one thread and from four at once, beside a
// Boost.Signals2 signal with ten slots doing the same work.
#include <atomic>
#include <thread>
#include <vector>

#include <boost/signals2.hpp>

#include "fw_notification.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kObservers = 10;

// Shares n posts among the threads: 1000 posts on four threads are 250 each. It returns only after
// every thread has been joined, which keeps the captured reference to post valid, and post must
// allow calls from several threads at once.
template <class F>
void onThreads(int threads, int64_t n, F post)
{
    // A single thread posts from the caller, so that measurement holds no cost of starting or
    // joining a thread.
    if (threads == 1) {
        for (int64_t i = 0; i < n; i++) {
            post();
        }
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&post, n, threads] {
            for (int64_t i = 0; i < n / threads; i++) {
                post();
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
}

} // namespace

int main()
{
    fw::NotificationCenter center;
    boost::signals2::signal<void(const fw::Notification&)> signal;
    // Relaxed increments are enough for these counters: only the totals matter, and they are read
    // before any other thread is started.
    std::atomic<uint64_t> oursCalls{0};
    std::atomic<uint64_t> theirsCalls{0};
    for (int i = 0; i < kObservers; i++) {
        center.addObserverForName("tick", nullptr,
                                  [&oursCalls](const fw::Notification&) { oursCalls.fetch_add(1, std::memory_order_relaxed); });
        signal.connect([&theirsCalls](const fw::Notification&) { theirsCalls.fetch_add(1, std::memory_order_relaxed); });
    }
    // Observers of other names are skipped by the centre, as a real one has them.
    center.addObserverForName("other", nullptr, [](const fw::Notification&) {});

    const fw::Notification note{"tick", nullptr, {}};
    // One post to each side before timing shows that all ten observers are connected and that the
    // one named "other" adds nothing to the count.
    center.postNotification(note);
    signal(note);
    zaz_bench::Require(oursCalls == kObservers && theirsCalls == kObservers, "ten observers each");

    zaz_bench::Options o;
    o.unit = "post";
    // The same centre, signal and note serve both rounds, so only the number of posting threads
    // differs.
    for (int threads : {1, 4}) {
        const char* path = threads == 1 ? "fw/notification boost-signals2 one thread"
                                        : "fw/notification boost-signals2 four threads";
        zaz_bench::Compare(
            path, [&](int64_t n) { onThreads(threads, n, [&] { center.postNotification(note); }); },
            [&](int64_t n) { onThreads(threads, n, [&] { signal(note); }); }, o);
    }
    return 0;
}
