/*
 * Checks RecordingCcdi on scripted answers, kept inputs, calls handed to another port, and event
 * queues whose dequeue blocks. The blocking cases run the dequeue on a second thread, wait until
 * the recorder counts it as running, then end it and join. Codes are compared as plain numbers, so
 * a changed code in the recorder fails here.
 */
#include "recording_ccdi.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "manual_clock.h"

namespace {

using zaz::faults::ManualClock;

// Waits (in real time, briefly yielding) until `done` holds.
template <class Pred>
void spinUntil(Pred done)
{
    // There is no limit: a condition that never comes true hangs the test instead of failing it.
    while (!done()) {
        std::this_thread::yield();
    }
}

ccd::CcdiEvent loginEvent(uint64_t userId)
{
    ccd::CcdiEvent event;
    event.mutable_user_login()->set_user_id(userId);
    return event;
}

TEST(RecordingCcdi, KeepsInputsWithPresenceAndAnswersInScriptOrder)
{
    RecordingCcdi ccdi;
    ccd::LoginOutput firstOutput;
    firstOutput.set_user_id(42);
    // Answers are queued per method and used up in this order: first -14117 with user id 42, then
    // 0 without an output.
    ccdi.script("CCDILogin", -14117, firstOutput);
    ccdi.script("CCDILogin", 0);

    ccd::LoginInput input;
    input.set_user_name("alice");
    ccd::LoginOutput out;
    EXPECT_EQ(ccdi.CCDILogin(input, &out), -14117);
    EXPECT_EQ(out.user_id(), 42u);

    ccd::LoginInput second;
    second.set_player_index(0);
    ccd::LoginOutput out2;
    EXPECT_EQ(ccdi.CCDILogin(second, &out2), 0);
    EXPECT_FALSE(out2.has_user_id());
    // Out of script: 0 and an empty output.
    ccd::LoginOutput out3;
    EXPECT_EQ(ccdi.CCDILogin(ccd::LoginInput(), &out3), 0);
    EXPECT_EQ(out3.ByteSizeLong(), 0u);

    const auto inputs = ccdi.inputs<ccd::LoginInput>("CCDILogin");
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_TRUE(inputs[0].has_user_name());
    EXPECT_FALSE(inputs[0].has_player_index());
    EXPECT_TRUE(inputs[1].has_player_index()); // a field set to its default stays present
    EXPECT_FALSE(inputs[2].has_player_index());

    EngineStartInput start{"ccd", std::nullopt, std::nullopt, "t", "p", 0};
    EXPECT_EQ(ccdi.ccdStartOrStop(start, nullptr), 0);
    EXPECT_EQ(ccdi.inputs<EngineStartInput>("ccdStartOrStop").at(0), start);
    // The list spans methods in call order and includes the third login, which had no script.
    EXPECT_EQ(ccdi.calls(), (std::vector<std::string>{"CCDILogin", "CCDILogin", "CCDILogin", "ccdStartOrStop"}));
}

TEST(RecordingCcdi, PassesNamedCallsToAnotherPort)
{
    auto engine = std::make_shared<RecordingCcdi>();
    engine->script("CCDGetTitleId", 0, std::string("title-7"));
    RecordingCcdi ccdi(engine);
    ccdi.passThrough("CCDGetTitleId");
    std::string title;
    EXPECT_EQ(ccdi.CCDGetTitleId({}, &title), 0);
    EXPECT_EQ(title, "title-7");
    EXPECT_EQ(engine->count("CCDGetTitleId"), 1u);
    EXPECT_EQ(ccdi.count("CCDGetTitleId"), 1u);
    EXPECT_EQ(ccdi.CCDShutdown({}, nullptr), 0);
    EXPECT_EQ(engine->count("CCDShutdown"), 0u);
}

// Gives 0, the protobuf default, when the output carries no handle.
uint64_t createQueue(RecordingCcdi& ccdi)
{
    ccd::EventsCreateQueueOutput out;
    EXPECT_EQ(ccdi.CCDIEventsCreateQueue({}, &out), 0);
    return out.queue_handle();
}

// A dequeue on its own thread; the state it writes belongs to the test's
// shared object, which outlives the thread.
struct BlockedDequeue {
    // 1 is none of the codes the tests expect, so it means "not returned yet". It is atomic
    // because a test reads it while the thread may write it; output has no such guard and is read
    // after the join.
    std::atomic<int32_t> code{1};
    ccd::EventsDequeueOutput output;
    std::thread thread;

    void start(RecordingCcdi& ccdi, uint64_t handle, int32_t timeoutMs)
    {
        // The thread refers to this object and to ccdi, so it must be joined before either goes
        // away.
        thread = std::thread([this, &ccdi, handle, timeoutMs] {
            ccd::EventsDequeueInput in;
            in.set_queue_handle(handle);
            in.set_timeout(timeoutMs);
            code = ccdi.CCDIEventsDequeue(in, &output);
        });
        // Returns once the recorder counts the call, so the caller's next step meets a running
        // dequeue. A count of exactly 1 fits only the first dequeue on a handle.
        spinUntil([&] { return ccdi.dequeuesRunning(handle) == 1; });
    }
};

TEST(RecordingCcdi, BlockedDequeueWakesForEachWayTheEngineEndsIt)
{
    struct Case {
        const char* what;
        int32_t expected;
        size_t events;
    };
    const Case cases[] = {
        {"events pushed", 0, 2},
        {"queue destroyed", -14162, 0},
        {"queue dropped by the engine", -14162, 0},
        {"event manager stopped", -14163, 0},
        {"time-out reached", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        RecordingCcdi ccdi;
        const uint64_t handle = createQueue(ccdi);
        ASSERT_NE(handle, 0u);
        BlockedDequeue dequeue;
        dequeue.start(ccdi, handle, 180000);
        const std::string what = c.what;
        if (what == "events pushed") {
            ccdi.pushEvents(handle, {loginEvent(1), loginEvent(2)});
        } else if (what == "queue destroyed") {
            ccd::EventsDestroyQueueInput in;
            in.set_queue_handle(handle);
            EXPECT_EQ(ccdi.CCDIEventsDestroyQueue(in, nullptr), 0);
        } else if (what == "queue dropped by the engine") {
            ccdi.dropQueue(handle);
        } else if (what == "event manager stopped") {
            ccdi.stopEventManager();
        } else {
            // The clock is moved in microseconds: 179999 * 1000 stops 1 ms short of the 180000 ms
            // time-out, and the 1000 below adds that last millisecond.
            clock.Advance(179999 * 1000);
            spinUntil([&] { return clock.Waits() == 1; });
            EXPECT_EQ(dequeue.code.load(), 1); // still waiting 1 ms before the time-out
            clock.Advance(1000);
        }
        dequeue.thread.join();
        EXPECT_EQ(dequeue.code.load(), c.expected);
        EXPECT_EQ(static_cast<size_t>(dequeue.output.events_size()), c.events);
        EXPECT_EQ(ccdi.mostDequeuesAtOnce(handle), 1);
    }
}

TEST(RecordingCcdi, QueuesHaveDistinctHandlesAndCountDequeuesAtOnce)
{
    ManualClock clock;
    RecordingCcdi ccdi;
    const uint64_t first = createQueue(ccdi);
    const uint64_t second = createQueue(ccdi);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    BlockedDequeue a;
    BlockedDequeue b;
    a.start(ccdi, first, -1);
    // Started by hand, because start() waits for a count of 1 and would hang once both dequeues
    // are running.
    b.thread = std::thread([&ccdi, &b, first] {
        ccd::EventsDequeueInput in;
        in.set_queue_handle(first);
        in.set_timeout(-1);
        b.code = ccdi.CCDIEventsDequeue(in, &b.output);
    });
    spinUntil([&] { return ccdi.dequeuesRunning(first) == 2; });
    ccdi.pushEvents(second, {loginEvent(3)}); // another queue: neither wakes for good
    // Neither call has a time-out, so without this the joins would not return.
    ccdi.dropQueue(first);
    a.thread.join();
    b.thread.join();
    EXPECT_EQ(ccdi.mostDequeuesAtOnce(first), 2);
    // Holds up to this point, as no dequeue has been made on the second queue yet.
    EXPECT_EQ(ccdi.mostDequeuesAtOnce(second), 0);

    // Without a time-out the dequeue answers at once; with a bad one, -14101.
    ccd::EventsDequeueInput now;
    now.set_queue_handle(second);
    ccd::EventsDequeueOutput out;
    // The event pushed while nobody was dequeuing has stayed in the queue.
    EXPECT_EQ(ccdi.CCDIEventsDequeue(now, &out), 0);
    EXPECT_EQ(out.events_size(), 1);
    now.set_timeout(-2);
    EXPECT_EQ(ccdi.CCDIEventsDequeue(now, &out), -14101);

    ccdi.stopEventManager();
    ccd::EventsCreateQueueOutput created;
    EXPECT_EQ(ccdi.CCDIEventsCreateQueue({}, &created), -14163);
    EXPECT_FALSE(created.has_queue_handle());
}

} // namespace
