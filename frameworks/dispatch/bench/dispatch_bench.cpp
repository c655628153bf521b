// Blocks posted from four threads: to the main queue while the main thread
// runs its run loop, beside an io_context run by the main thread; and to a
// serial queue on the pool, beside a strand on a four-thread pool.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility> // before Asio, whose awaitable header leans on it
#include <vector>

#include <boost/asio.hpp>

#include "fw_dispatch.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kPosters = 4;
// One timed operation posts this many blocks, so starting the posting
// threads is not what is measured.
constexpr int64_t kBatch = 10000;

template <class Post>
void postFromThreads(int64_t batches, Post post)
{
    const int64_t n = batches * kBatch;
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; t++) {
        const int64_t count = n / kPosters + (t < n % kPosters ? 1 : 0);
        posters.emplace_back([&post, count] {
            for (int64_t i = 0; i < count; i++) {
                post();
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
}

// The main thread waits here until the last block ran.
class Done {
public:
    void reset(int64_t n)
    {
        left_.store(n);
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = false;
    }
    // True for the last block.
    bool ran()
    {
        if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
        return true;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::atomic<int64_t> left_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

} // namespace

int main()
{
    fw::MainThread::adopt();
    zaz_bench::Options o;
    o.unit = "block";
    o.unitsPerOp = kBatch;
    std::atomic<uint64_t> sum{0};
    Done done;
    // Both sides run every block before they are timed.
    auto check = [&](auto&& side, const char* what) {
        sum = 0;
        side(1);
        zaz_bench::Require(sum == kBatch, what);
    };

    auto mainLoop = fw::RunLoop::mainRunLoop();
    auto viaMainQueue = [&](int64_t n) {
        done.reset(n * kBatch);
        auto source = mainLoop->addSource();
        std::thread posting([&] {
            postFromThreads(n, [&] {
                fw::dispatch::async(fw::dispatch::mainQueue(), [&] {
                    sum.fetch_add(1, std::memory_order_relaxed);
                    if (done.ran()) {
                        mainLoop->stop();
                    }
                });
            });
        });
        mainLoop->run();
        posting.join();
    };
    boost::asio::io_context io;
    auto viaIoContext = [&](int64_t n) {
        done.reset(n * kBatch);
        io.restart();
        auto work = boost::asio::make_work_guard(io);
        std::thread posting([&] {
            postFromThreads(n, [&] {
                boost::asio::post(io, [&] {
                    sum.fetch_add(1, std::memory_order_relaxed);
                    if (done.ran()) {
                        io.stop();
                    }
                });
            });
        });
        io.run();
        posting.join();
    };
    check(viaMainQueue, "main queue ran every block");
    check(viaIoContext, "io_context ran every block");
    zaz_bench::Compare("fw/main-queue asio", viaMainQueue, viaIoContext, o);

    auto serial = fw::dispatch::createSerial("bench.serial");
    auto viaSerialQueue = [&](int64_t n) {
        done.reset(n * kBatch);
        postFromThreads(n, [&] {
            fw::dispatch::async(serial, [&] {
                sum.fetch_add(1, std::memory_order_relaxed);
                done.ran();
            });
        });
        done.wait();
    };
    boost::asio::thread_pool pool(kPosters);
    auto strand = boost::asio::make_strand(pool);
    auto viaStrand = [&](int64_t n) {
        done.reset(n * kBatch);
        postFromThreads(n, [&] {
            boost::asio::post(strand, [&] {
                sum.fetch_add(1, std::memory_order_relaxed);
                done.ran();
            });
        });
        done.wait();
    };
    check(viaSerialQueue, "serial queue ran every block");
    check(viaStrand, "strand ran every block");
    zaz_bench::Compare("fw/serial-queue asio", viaSerialQueue, viaStrand, o);
    pool.join();
    return 0;
}
