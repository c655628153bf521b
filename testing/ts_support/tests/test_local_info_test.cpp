/*
 * Checks the in-memory local info against what a test puts in: event queues with their batches,
 * time-outs and release on destroy, then device versions, credentials and default settings. The
 * waits run on a manual clock, so five seconds of time-out pass without a real delay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "manual_clock.h"

namespace {

ccd::CcdiEvent DeviceRemoved(uint64_t deviceId)
{
    ccd::CcdiEvent e;
    e.mutable_device_info_change()->set_device_id(deviceId);
    return e;
}

TEST(TestLocalInfo, EventQueueWaitsOnThePlatformClock)
{
    zaz::faults::ManualClock clock;
    Ts2::TestLocalInfo info(1, 2, 3);
    uint64_t q = 0;
    ASSERT_EQ(0, info.CreateEventQueue(q));
    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> got;

    // Posted events come in batches of at most maxCount.
    info.PostEvent(DeviceRemoved(7));
    info.PostEvent(DeviceRemoved(8));
    // Takes event 7 and leaves 8 queued for the next call.
    ASSERT_EQ(0, info.GetEvents(q, 1, 0, &got));
    ASSERT_EQ(1, got.size());
    EXPECT_EQ(7u, got[0].device_info_change().device_id());
    got.Clear();
    ASSERT_EQ(0, info.GetEvents(q, 10, 0, &got));
    EXPECT_EQ(1, got.size());

    // A time-out passes on the clock: nothing, and no error.
    got.Clear();
    auto waited = std::make_shared<int>(1);
    std::thread waiter([&info, q, waited] {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> none;
        *waited = info.GetEvents(q, 10, 5000, &none) == 0 && none.empty() ? 0 : -1;
    });
    // The clock may move only once the waiter sleeps. Advanced earlier, it would be read as the
    // start time, and the five seconds would never elapse.
    while (clock.Waits() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Exactly the 5000 ms limit in microseconds; reaching it is enough.
    clock.Advance(5000000);
    waiter.join();
    EXPECT_EQ(0, *waited);

    // Destroying the queue releases a reader that waits for ever.
    auto released = std::make_shared<int>(1);
    std::thread reader([&info, q, released] {
        google::protobuf::RepeatedPtrField<ccd::CcdiEvent> none;
        *released = info.GetEvents(q, 10, -1, &none);
    });
    // Gives the reader time to block. Should it be late, its first lookup finds no queue and the
    // result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0, info.DestroyEventQueue(q));
    reader.join();
    EXPECT_EQ(CCD_ERROR_NO_SUCH_QUEUE, *released);
    // The queue is gone by now, yet the bad time-out is reported: arguments are checked before the
    // handle.
    EXPECT_EQ(CCD_ERROR_PARAMETER, info.GetEvents(q, 10, -2, &got));
}

TEST(TestLocalInfo, DevicesAndCredentialsAsGiven)
{
    Ts2::TestLocalInfo info(1, 2, 3);
    info.AddDevice(9, 4);
    EXPECT_EQ(5, info.GetDeviceCcdProtocolVersion(2)) << "the local device";
    EXPECT_EQ(4, info.GetDeviceCcdProtocolVersion(9));
    EXPECT_TRUE(info.HasDeviceCcdProtocolVersion(9));
    // Device 10 was never added, so its version is -1.
    EXPECT_FALSE(info.HasDeviceCcdProtocolVersion(10));
    info.SetCcdToCcdCredential("key", "blob");
    std::string key;
    std::string blob;
    ASSERT_EQ(0, info.GetCcdToCcdCredential(1, 9, 1, key, blob));
    EXPECT_EQ("key", key);
    EXPECT_EQ("blob", blob);
    // A non-zero result makes the getter return it as the error.
    info.SetCcdToCcdCredential("", "", -14621);
    EXPECT_EQ(-14621, info.GetCcdToCcdCredential(1, 9, 1, key, blob));
    EXPECT_EQ(0, info.ResetCcdToCcdCredential(1, 9, 1));
    EXPECT_EQ(1, info.ResetCount(Ts2::TestLocalInfo::RESET_CCD_TO_CCD));
    // No settings were given, so these are the defaults. The events time-out is a negative number
    // carried in an unsigned type, which the casts reproduce.
    EXPECT_EQ(1000000u, info.GetRetransmitInterval());
    EXPECT_EQ((uint64_t)(int64_t)-1000000, info.GetEventsTimeout());
}

} // namespace
