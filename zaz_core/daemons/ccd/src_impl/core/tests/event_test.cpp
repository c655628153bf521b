#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "EventManagerPb.h"
#include "ccd_error.h"
#include "vpl_th.h"

namespace {

using Events = google::protobuf::RepeatedPtrField<ccd::CcdiEvent>;

class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EventManagerPb_Init()); }
    void TearDown() override { EventManagerPb_Quit(); }

    // Posts events numbered first, first + 1, ... (the number is the device
    // id of a connection-change event).
    static void Post(uint64_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* e = new ccd::CcdiEvent;
            e->mutable_device_connection_change()->set_device_id(first + (uint64_t)i);
            EventManagerPb_AddEvent(e);
        }
    }
    static uint64_t Queue()
    {
        uint64_t h = 0;
        EXPECT_EQ(0, EventManagerPb_CreateQueue(&h));
        return h;
    }
    // The numbers of the events a fetch returned; the result code in *rv.
    static std::vector<uint64_t> Get(uint64_t q, int maxCount, int timeoutMs, int* rv = nullptr)
    {
        Events out;
        int r = EventManagerPb_GetEvents(q, maxCount, timeoutMs, &out);
        if (rv != nullptr) {
            *rv = r;
        }
        std::vector<uint64_t> ids;
        for (const auto& e : out) {
            ids.push_back(e.device_connection_change().device_id());
        }
        return ids;
    }
    static std::vector<uint64_t> Range(uint64_t first, int count)
    {
        std::vector<uint64_t> v;
        for (int i = 0; i < count; ++i) {
            v.push_back(first + (uint64_t)i);
        }
        return v;
    }
};

TEST_F(EventQueueTest, CountsAndTimeOuts)
{
    struct Case {
        int pending;
        int maxCount;
        int timeoutMs;
        int result;
        int returned;
    };
    const Case cases[] = {
        {10, 3, 0, 0, 3},
        {10, -1, 0, 0, 10},
        {1023, 0, 0, 0, 1023}, // 0 asks for up to 1024; the ring holds 1023
        {1023, -1, 0, 0, 1023},
        {0, 5, 0, 0, 0},  // nothing pending, no wait
        {0, 5, 1, 0, 0},  // the deadline passes with nothing
        {4, 5, -1, 0, 4}, // events pending: no wait at all
        {4, 5, -2, CCD_ERROR_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pending << " pending, max " << c.maxCount << ", " << c.timeoutMs << "ms");
        uint64_t q = Queue();
        Post(0, c.pending);
        int rv = 1;
        std::vector<uint64_t> got = Get(q, c.maxCount, c.timeoutMs, &rv);
        EXPECT_EQ(c.result, rv);
        EXPECT_EQ(Range(0, c.returned), got);
        if (c.maxCount > 0 && c.pending > c.maxCount && c.result == 0) {
            // The rest is still there for the next fetch.
            EXPECT_EQ(Range((uint64_t)c.maxCount, c.pending - c.maxCount), Get(q, -1, 0));
        }
        EXPECT_EQ(0, EventManagerPb_DestroyQueue(q));
        EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, EventManagerPb_DestroyQueue(q));
    }
}

TEST_F(EventQueueTest, EachQueueSeesWhatWasPostedAfterItAndTheSlowestKeepsEvents)
{
    Post(100, 2); // no queue yet: dropped
    uint64_t a = Queue();
    Post(1, 3);
    uint64_t b = Queue();
    Post(4, 1);
    EXPECT_EQ(Range(1, 4), Get(a, -1, 0));
    // a has read everything; b's event stays until b reads it.
    EXPECT_EQ(Range(4, 1), Get(b, -1, 0));
    EXPECT_TRUE(Get(a, -1, 0).empty());
    EXPECT_TRUE(Get(b, -1, 0).empty());
}

TEST_F(EventQueueTest, AQueueThatFallsFullyBehindIsDeleted)
{
    uint64_t slow = Queue();
    uint64_t reader = Queue();
    for (int i = 0; i < 1023; ++i) {
        Post((uint64_t)i, 1);
        ASSERT_EQ(Range((uint64_t)i, 1), Get(reader, -1, 0));
    }
    // slow holds 1023 unread events: one more would overwrite its oldest.
    Post(1023, 1);
    int rv = 0;
    Get(slow, -1, 0, &rv);
    EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, rv);
    EXPECT_EQ(Range(1023, 1), Get(reader, -1, 0));

    // Alone, a full queue takes every event with it and the new one is dropped.
    EXPECT_EQ(0, EventManagerPb_DestroyQueue(reader));
    uint64_t only = Queue();
    Post(0, 1023);
    Post(5000, 1);
    Get(only, -1, 0, &rv);
    EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, rv);
    uint64_t fresh = Queue();
    EXPECT_NE(only, fresh);
    EXPECT_TRUE(Get(fresh, -1, 0).empty());
    Post(7, 1);
    EXPECT_EQ(Range(7, 1), Get(fresh, -1, 0));
}

TEST_F(EventQueueTest, BlockedReadersWakeForAnEventADestroyOrAStop)
{
    struct Case {
        const char* what;
        std::function<void(uint64_t)> act;
        int result;
        size_t returned;
    };
    const Case cases[] = {
        {"event", [](uint64_t) { Post(9, 1); }, 0, 1},
        {"destroy", [](uint64_t q) { EventManagerPb_DestroyQueue(q); }, CCD_ERROR_NO_SUCH_QUEUE, 0},
        {"stop", [](uint64_t) { EventManagerPb_Quit(); }, CCD_ERROR_EVENTS_NOT_RUNNING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, EventManagerPb_Init());
        uint64_t q = Queue();
        std::latch reading(1);
        int rv = 1;
        std::vector<uint64_t> got;
        std::thread reader([&] {
            reading.count_down();
            got = Get(q, -1, -1, &rv);
        });
        reading.wait();
        c.act(q);
        reader.join();
        EXPECT_EQ(c.result, rv);
        EXPECT_EQ(c.returned, got.size());
        EventManagerPb_Quit();
    }
    // Stopped, everything answers that it does not run.
    uint64_t h = 0;
    EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, EventManagerPb_CreateQueue(&h));
    EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, EventManagerPb_DestroyQueue(1));
    int rv = 0;
    Get(1, -1, 0, &rv);
    EXPECT_EQ(CCD_ERROR_EVENTS_NOT_RUNNING, rv);
    Post(1, 1); // dropped and freed
}

// Readers already asleep in their wait when the event comes: each is woken,
// also one that a destroy of another queue woke before and that went back
// to sleep. Their waits have no deadline, so a lost wake-up leaves a reader
// asleep (until the queues go at the end).
TEST_F(EventQueueTest, ReadersAsleepInTheirWaitWakeForTheEvent)
{
    struct Case {
        const char* what;
        int readers;
        bool wokenByADestroyFirst;
    };
    const Case cases[] = {
        {"one reader", 1, false},
        {"two readers of two queues", 2, false},
        {"a reader woken once before", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t other = Queue();
        std::vector<uint64_t> queues;
        for (int i = 0; i < c.readers; ++i) {
            queues.push_back(Queue());
        }
        // Every thread of the platform that works now; the readers add to it
        // until they sleep in their wait.
        const int atWork = VPLThread_CountAtWork();
        auto asleep = [&] {
            while (VPLThread_CountAtWork() != atWork) {
                std::this_thread::yield();
            }
        };
        std::vector<std::vector<uint64_t>> got(queues.size());
        std::vector<std::future<void>> done;
        std::vector<std::thread> readers;
        std::latch counted((std::ptrdiff_t)queues.size());
        for (size_t i = 0; i < queues.size(); ++i) {
            std::promise<void> finished;
            done.push_back(finished.get_future());
            readers.emplace_back([&, i, finished = std::move(finished)]() mutable {
                VPLThread_CountSelfAtWork(1);
                counted.count_down();
                got[i] = Get(queues[i], -1, -1);
                VPLThread_CountSelfAtWork(0);
                finished.set_value();
            });
        }
        counted.wait();
        asleep();
        if (c.wokenByADestroyFirst) {
            EXPECT_EQ(0, EventManagerPb_DestroyQueue(other));
            asleep();
        }
        Post(7, 1);
        for (size_t i = 0; i < readers.size(); ++i) {
            // Bounds only a failing case.
            EXPECT_EQ(std::future_status::ready, done[i].wait_for(std::chrono::seconds(30))) << "reader " << i;
        }
        // Wakes a reader that slept through the event.
        for (uint64_t q : queues) {
            EventManagerPb_DestroyQueue(q);
        }
        EventManagerPb_DestroyQueue(other);
        for (size_t i = 0; i < readers.size(); ++i) {
            readers[i].join();
            EXPECT_EQ(Range(7, 1), got[i]) << "reader " << i;
        }
    }
}

} // namespace
