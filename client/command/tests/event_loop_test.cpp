/*
 * Drives the commander's event loop against a recording engine and checks which notifications, log
 * lines and engine calls come out of it. Engine calls go from the commander through a forwarding
 * port to the recording engine, while a recorder collects the notifications posted on the
 * process-wide center. Many tests script one batch followed by a code that ends the loop, start
 * the queue, wait for the loop's task to end and then read the recorder. Others let the loop block
 * inside its dequeue first and then push events, drop the queue, stop it or advance a manual
 * clock. The loop runs on another thread than the test, so results are read after a wait on the
 * task or on the recorder.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "command_test_support.h"
#include "fw_notification.h"
#include "manual_clock.h"
#include "yub_ccdi_notifications.h"

namespace event_loop_test {
namespace {

using command_test::clientLogText;
using command_test::occurrences;

// Waits (real time, generous) until `done` holds.
bool eventually(const std::function<bool()>& done)
{
    // The steady clock keeps a change of the machine's time from shortening or stretching the
    // limit. The full sixty seconds are spent on a failing condition alone; success returns at the
    // first poll that sees it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is asked before the limit is looked at, so one that already holds answers true
    // without any sleep, and one that came true during a sleep still counts even if the limit has
    // passed meanwhile.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Passes every call to the recorder; counts dequeues in progress over all
// queues, and runs the test's hooks at the engine's shutdown and exit wait.
class SpyPort final : public EnginePort {
public:
    explicit SpyPort(std::shared_ptr<RecordingCcdi> inner) : inner_(std::move(inner)) {}

// Each expansion overrides one engine call and passes its name as text to watch(), for example
// "CCDIEventsDequeue". The comparisons in watch() depend on that spelling, so renaming a call
// means changing the text there too.
#define SPY_FORWARD(name, In, Out)                                                                                    \
    int32_t name(const In& input, Out* output) override                                                              \
    {                                                                                                                 \
        return watch(#name, [&] { return inner_->name(input, output); });                                             \
    }
    YUB_ENGINE_CALLS(SPY_FORWARD)
#undef SPY_FORWARD

    int mostDequeuesAtOnce() const { return most_.load(); }
    // Set by the test while no engine call runs.
    std::function<void()> onShutdown;
    // Both hooks run on the thread that made the engine call, after the engine has answered and
    // before the commander gets the code back. An empty hook is skipped, so a test sets just those
    // it needs.
    std::function<void()> onWaitForExit;

private:
    template <class Call>
    int32_t watch(std::string_view name, Call call)
    {
        // Two loops alive at the same time would show up as two dequeues inside the engine at
        // once, which is why this call is counted and the others are not.
        if (name == "CCDIEventsDequeue") {
            // The increment hands each thread its own count: the first dequeue gets 1, and a
            // second that overlaps it gets 2.
            const int now = ++running_;
            int most = most_.load();
            // Raises the maximum without a lock. A failed exchange reloads `most` with the stored
            // value, so the loop ends as soon as another thread has stored at least as much: with
            // now = 2 and a stored 1 it writes 2, but if a 3 got in first it leaves the 3 alone.
            while (now > most && !most_.compare_exchange_weak(most, now)) {
            }
            // The dequeue may block here for as long as the loop waits for events, and the count
            // stays raised for that whole time.
            const int32_t code = call();
            --running_;
            return code;
        }
        const int32_t code = call();
        // The hook comes after the call, so what it does, such as dropping a queue, happens when
        // the engine has already answered the shutdown.
        if (name == "CCDShutdown" && onShutdown) {
            onShutdown();
        }
        if (name == "CCDWaitForExit" && onWaitForExit) {
            onWaitForExit();
        }
        return code;
    }

    std::shared_ptr<RecordingCcdi> inner_;
    // Atomic because loops on different threads change the counts while the test thread may read
    // them.
    std::atomic<int> running_{0};
    std::atomic<int> most_{0};
};

// Puts the spy between the commander and the recording engine and listens to the notification
// center for the length of a test. Tests either use dispatch() for a loop that ends by itself, or
// startAndWait() for one that stays blocked until the test acts on its queue.
class EventLoopTest : public command_test::CommanderTest {
protected:
    void SetUp() override
    {
        // The center is shared by the whole process, so what an earlier test registered is cleared
        // before this test's recorder is made. The recorder comes before the base set-up so that
        // nothing posted from there on is missed.
        fw::NotificationCenter::resetForTesting();
        recorder_ = std::make_unique<fw::testing::NotificationRecorder>();
        CommanderTest::SetUp();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. Observers added by the tests hold their own shared pointer to
        // the commander, so the center is reset before the base fixture tears its part down.
        recorder_.reset();
        fw::NotificationCenter::resetForTesting();
        CommanderTest::TearDown();
    }
    // The spy is a member of this class and does not exist while the base constructor runs, so the
    // port can be asked for from SetUp on, not earlier.
    std::shared_ptr<EnginePort> port() override { return spy_; }

    // Runs one loop over `events` as one batch (the engine then stops) and
    // answers the names posted, in order.
    std::vector<std::string> dispatch(const std::vector<ccd::CcdiEvent>& events)
    {
        // A test may dispatch several times. Clearing first makes the returned names, and the
        // positions given to userInfo(), start at 0 for each batch.
        recorder_->clear();
        ccd::EventsDequeueOutput batch;
        for (const ccd::CcdiEvent& event : events) {
            *batch.add_events() = event;
        }
        // The two answers are used up in order: the first dequeue gets the batch and the second
        // gets the code that ends the loop. Without the second answer the loop would go back to
        // waiting and the wait below would have no end to see.
        ccdi_->script("CCDIEventsDequeue", 0, batch);
        ccdi_->script("CCDIEventsDequeue", RecordingCcdi::kEventsNotRunning);
        // Read before the loop starts, because a short loop may be over by the next statement.
        // With 4 tasks ended so far the wait is for 5; read after the start, the count might
        // already be 5 and the wait would be for a sixth that does not come.
        const int before = tasks_->ended();
        EXPECT_EQ(commander_->startEventQueue(), 0);
        tasks_->waitForTotal(before + 1);
        return names();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : recorder_->entries()) {
            found.push_back(entry.notification.name);
        }
        return found;
    }
    // Answers a reference into entries_, so it outlives the recorder's own answer but is good only
    // until the next userInfo() call refills that member. A position past the last entry throws
    // from at().
    const fw::Dictionary& userInfo(size_t at)
    {
        entries_ = recorder_->entries();
        return entries_.at(at).notification.userInfo;
    }
    // Starts a loop and waits until it waits in the engine.
    uint64_t startAndWait()
    {
        EXPECT_EQ(commander_->startEventQueue(), 0);
        const uint64_t handle = commander_->eventQueueHandle();
        // Once the engine reports a dequeue on this handle, the loop is known to be blocked there.
        // A push, drop or stop that follows therefore meets a waiting loop and not one that is
        // still starting up.
        EXPECT_TRUE(eventually([&] { return ccdi_->dequeuesRunning(handle) == 1; }));
        return handle;
    }

    // Built from the base fixture's recording engine, which exists by then because base members
    // are constructed before those of the derived class.
    std::shared_ptr<SpyPort> spy_ = std::make_shared<SpyPort>(ccdi_);
    std::unique_ptr<fw::testing::NotificationRecorder> recorder_;
    // Owns what the references answered by userInfo() point to.
    std::vector<fw::testing::NotificationRecorder::Entry> entries_;
};

// Starts from an event without any member. Calling a mutable_ accessor in `fill` is enough to make
// that member present, even when none of its fields is set, and several tests depend on that.
ccd::CcdiEvent event(const std::function<void(ccd::CcdiEvent&)>& fill)
{
    ccd::CcdiEvent made;
    fill(made);
    return made;
}

ccd::CcdiEvent contentChange(uint64_t datasetId)
{
    return event([&](ccd::CcdiEvent& e) { e.mutable_dataset_content_change()->set_dataset_id(datasetId); });
}

// Field numbers 11, 32 and 36: members that carry nothing.
ccd::CcdiEvent tovu()
{
    return event([](ccd::CcdiEvent& e) { e.mutable_tovu_status_change(); });
}

// A loop asked to serve a queue the commander does not hold logs its begin line and returns. It
// neither calls the engine nor posts that a queue was lost.
TEST_F(EventLoopTest, ALoopWithoutItsQueueEndsBeforeAnyDequeue)
{
    // Both calls run on the test's own thread with no task involved, so they must return by
    // themselves and the log can be read right after them.
    commander_->runEventLoop(0);
    commander_->runEventLoop(77); // not the held queue (none is held)
    const std::string log = clientLogText();
    EXPECT_EQ(occurrences(log, "-[YUBCCDICommander runEventLoop] [Line "), 2u);
    EXPECT_EQ(occurrences(log, "]:Begin runEventLoop\n"), 2u);
    EXPECT_EQ(ccdi_->count("CCDIEventsDequeue"), 0u);
    EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(EventLoopTest, ATimedOutDequeueIsFollowedByTheNextAtOnce)
{
    // With the manual clock the dequeue's long timeout can pass without real waiting.
    zaz::faults::ManualClock clock;
    const uint64_t handle = startAndWait();
    // The clock is moved only after the dequeue waits on it; time advanced earlier would not count
    // towards that wait.
    ASSERT_TRUE(eventually([&] { return clock.Waits() == 1; }));
    // Advances 180,000,000 clock units, a thousand for each unit of the 180000 sent as timeout, so
    // exactly the timeout passes.
    clock.Advance(180000ull * 1000);
    // A count of 2 shows that the loop went back to the engine by itself after the empty answer.
    ASSERT_TRUE(eventually([&] { return ccdi_->count("CCDIEventsDequeue") == 2; }));
    for (const ccd::EventsDequeueInput& input : ccdi_->inputs<ccd::EventsDequeueInput>("CCDIEventsDequeue")) {
        EXPECT_EQ(input.queue_handle(), handle);
        EXPECT_EQ(input.timeout(), 180000);
        EXPECT_FALSE(input.has_max_count());
    }
    // The stop ends the second dequeue. Just the first one, which timed out, is logged as an empty
    // batch, hence one "Get 0 events" line for two calls.
    EXPECT_EQ(commander_->stopEventQueue(), 0);
    tasks_->waitForTotal(1);
    EXPECT_EQ(occurrences(clientLogText(), "]:Get 0 events\n"), 1u);
    EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(EventLoopTest, ABatchIsFinishedInOrderWhenItsQueueIsStoppedMeanwhile)
{
    // A local copy of the shared pointer, captured by value, lets the observer keep the commander
    // itself and not reach it through the fixture.
    auto commander = commander_;
    // The observer stops the queue while the first of three events is being handled, so the queue
    // is already gone when the second and third come up.
    fw::NotificationCenter::defaultCenter()->addObserverForName(
        VQNotificationTOVUStatusChange, nullptr, [commander](const fw::Notification&) { commander->stopEventQueue(); });
    const uint64_t handle = startAndWait();
    // All three events go in with one push so that a single dequeue returns them together; the
    // count of one dequeue at the end confirms it.
    ccdi_->pushEvents(handle, {tovu(), event([](ccd::CcdiEvent& e) { e.mutable_lan_devices_change(); }),
                               event([](ccd::CcdiEvent& e) { e.mutable_su_message(); })});
    tasks_->waitForTotal(1);
    EXPECT_EQ(names(), (std::vector<std::string>{VQNotificationTOVUStatusChange, VQNotificationLanDevicesChange,
                                                 VQNotificationSuMessage}));
    for (const auto& entry : recorder_->entries()) {
        EXPECT_NE(entry.thread, std::this_thread::get_id());
    }
    const std::string log = clientLogText();
    // find() answers npos, the largest size_t, for a missing line. First below second, second
    // below third, and third not npos together prove that all three lines are there and in order.
    const size_t first = log.find("]:Event[0] has_tovu_status_change\n");
    const size_t second = log.find("]:Event[1] has_lan_devices_change\n");
    const size_t third = log.find("]:Event[2] has_su_message()\n");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
    // After the batch the loop sees that its queue is no longer held and ends without asking the
    // engine again. Such an ending is not an error, so no error line is expected either.
    EXPECT_EQ(ccdi_->count("CCDIEventsDequeue"), 1u);
    EXPECT_EQ(occurrences(log, "Error!"), 0u);
}

// Runs four ways of losing a queue. A report is expected in one of them: the engine deletes a
// queue that the commander still holds while no stop is under way.
TEST_F(EventLoopTest, OnlyALostQueueThatIsStillHeldIsReported)
{
    enum class Loss { kStopEventQueue, kEngineDropsIt, kStop, kEngineDropsItDuringStop };
    struct Case {
        const char* what;
        Loss loss;
        // How many reports the case expects. It serves for the notification, for the log line and
        // for the total of notifications, so any other notification fails the case as well.
        size_t destroyed;
    };
    const Case cases[] = {
        {"stopEventQueue", Loss::kStopEventQueue, 0},
        {"the engine deletes the queue", Loss::kEngineDropsIt, 1},
        {"stop", Loss::kStop, 0},
        {"the engine deletes the held queue while stop runs", Loss::kEngineDropsItDuringStop, 0},
    };
    // Running total of loop tasks ended in this test. Each case ends one loop, so the waits are
    // for 1, 2, 3 and 4.
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_->clear();
        // Log lines are counted per case, so what an earlier case wrote has to go first.
        client_log::resetForTesting();
        std::filesystem::remove_all(client_log::logDirectory());
        const uint64_t handle = startAndWait();
        switch (c.loss) {
        case Loss::kStopEventQueue:
            EXPECT_EQ(commander_->stopEventQueue(), 0);
            break;
        case Loss::kEngineDropsIt:
            // The handle stays with the commander while the engine's queue is gone, which is the
            // loss that must be reported.
            ccdi_->dropQueue(handle);
            break;
        case Loss::kStop:
            // A stopped commander can start a queue again, and the next case depends on that.
            commander_->stop();
            break;
        case Loss::kEngineDropsItDuringStop:
            // The queue stays held (the engine refused its destruction) and
            // is lost while the engine shuts down.
            ccdi_->script("CCDIEventsDestroyQueue", RecordingCcdi::kEventsNotRunning);
            // Runs inside stop(), after the engine's shutdown call has returned, so the queue
            // vanishes while the stop is in progress and its handle is still held.
            spy_->onShutdown = [this, handle] { ccdi_->dropQueue(handle); };
            // Keeps stop() at its exit wait until the loop has ended, so the loop is sure to meet
            // the lost queue during the stop. `ended` is captured by value: it is 3 here, and the
            // hook waits for the fourth task.
            spy_->onWaitForExit = [this, ended] { tasks_->waitForTotal(ended + 1); };
            commander_->stop();
            // The hooks are taken off once stop() is back, so a later shutdown does not drop the
            // queue or wait a second time.
            spy_->onShutdown = nullptr;
            spy_->onWaitForExit = nullptr;
            // Confirms the set-up of this case: the handle was still held, so the missing report
            // is due to the running stop and not to a released queue.
            EXPECT_EQ(commander_->eventQueueHandle(), handle);
            break;
        }
        tasks_->waitForTotal(++ended);
        EXPECT_EQ(recorder_->count(VQNotificationEventQueueDestroyed), c.destroyed);
        // The handle is part of the expected text, so a line about another queue would not be
        // counted.
        const std::string line = "]:Error! Invalid eventQueueHandle(" + std::to_string(handle) +
                                 "). Stop runEventLoop. Need to be restarted . Error Code: -14162\n";
        EXPECT_EQ(occurrences(clientLogText(), line), c.destroyed);
        EXPECT_EQ(recorder_->entries().size(), c.destroyed);
        for (const auto& entry : recorder_->entries()) {
            EXPECT_NE(entry.thread, std::this_thread::get_id());
        }
    }
}

// The engine manager answers a lost queue by stopping and starting the
// queue from the loop's own thread.
TEST_F(EventLoopTest, RestartsFromTheObserverKeepOneLoopAndLoseNoEvent)
{
    constexpr uint64_t kRounds = 100;
    auto commander = commander_;
    fw::NotificationCenter::defaultCenter()->addObserverForName(VQNotificationEventQueueDestroyed, nullptr,
                                                                [commander](const fw::Notification&) {
                                                                    // Runs while the old loop is still posting its last
                                                                    // notification, so the new loop is started before
                                                                    // the old one has returned. The old loop must then
                                                                    // end and not start to serve the new queue.
                                                                    commander->stopEventQueue();
                                                                    EXPECT_EQ(commander->startEventQueue(), 0);
                                                                });
    ASSERT_EQ(commander_->startEventQueue(), 0);
    for (uint64_t round = 0; round < kRounds; ++round) {
        // Read anew in each round, since every restart brings another handle.
        const uint64_t handle = commander_->eventQueueHandle();
        ASSERT_NE(handle, 0u);
        // The round number travels as the dataset id, which makes a lost, repeated or misplaced
        // event visible in the final comparison.
        ccdi_->pushEvents(handle, {event([&](ccd::CcdiEvent& e) { e.mutable_dataset_change()->add_dataset_id(round); })});
        // The queue is dropped only after its event has been posted; otherwise the event could go
        // away together with the queue.
        ASSERT_TRUE(recorder_->waitFor(VQNotificationDatasetChange, round + 1, 60000));
        ccdi_->dropQueue(handle);
        ASSERT_TRUE(recorder_->waitFor(VQNotificationEventQueueDestroyed, round + 1, 60000));
        // The notification can be recorded before the observer has finished its restart. Between
        // its stop and start the handle may be 0, so the round waits for one that is both new and
        // not 0.
        ASSERT_TRUE(eventually([&] {
            const uint64_t now = commander_->eventQueueHandle();
            return now != handle && now != 0;
        }));
    }
    EXPECT_EQ(commander_->stopEventQueue(), 0);
    // One loop from the first start plus one for each of the 100 restarts makes 101 tasks.
    tasks_->waitForTotal(static_cast<int>(kRounds) + 1);
    std::vector<uint64_t> seen;
    for (const auto& entry : recorder_->entries(VQNotificationDatasetChange)) {
        const fw::Array* datasets = entry.notification.userInfo.at("datasets").asArray();
        ASSERT_NE(datasets, nullptr);
        ASSERT_EQ(datasets->size(), 1u);
        seen.push_back(*datasets->at(0).asUInt64());
    }
    std::vector<uint64_t> expected(kRounds);
    for (uint64_t round = 0; round < kRounds; ++round) {
        expected[round] = round;
    }
    // The ids must read 0, 1, 2 up to 99, so a gap, a repeat or a swap fails here.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(recorder_->count(VQNotificationEventQueueDestroyed), kRounds);
    // Old and new loops overlap at each restart, yet no two of them were ever inside a dequeue
    // together.
    EXPECT_EQ(spy_->mostDequeuesAtOnce(), 1);
    EXPECT_TRUE(ccdi_->liveQueues().empty());
}

TEST_F(EventLoopTest, TheFirstMemberInOrderDecides)
{
    // With service type 0 and 11 as the documents id, a content change of dataset 11 is one that
    // gets posted. The first row would otherwise post nothing and could not show which member was
    // chosen.
    commander_->setServiceType(0);
    commander_->setDocsDatasetId(11);
    struct Case {
        const char* what;
        ccd::CcdiEvent event;
        std::vector<std::string> posted;
        const char* line;
    };
    const Case cases[] = {
        {"device connection and dataset content",
         event([](ccd::CcdiEvent& e) {
             // The device member is filled first and still loses to the dataset member: the order
             // in which the loop tests members decides, not the order in which they were set.
             e.mutable_device_connection_change()->set_device_id(5);
             e.mutable_dataset_content_change()->set_dataset_id(11);
         }),
         {VQNotificationDatasetContentChange}, "]:Event[0] has dataset_content_change\n"},
        {"application message only", event([](ccd::CcdiEvent& e) { e.mutable_app_message(); }),
         {VQNotificationUnknownEvent}, "]:Event[0] Unkonwn event.\n"},
        {"no member", ccd::CcdiEvent(), {VQNotificationUnknownEvent}, "]:Event[0] Unkonwn event.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client_log::resetForTesting();
        std::filesystem::remove_all(client_log::logDirectory());
        EXPECT_EQ(dispatch({c.event}), c.posted);
        EXPECT_EQ(occurrences(clientLogText(), c.line), 1u);
        // Just the first row carries this member. There the check shows that a member passed over
        // is not logged either.
        EXPECT_EQ(occurrences(clientLogText(), "has_device_connection_change"), 0u);
    }
}

TEST_F(EventLoopTest, DatasetContentFollowsTheProductInUse)
{
    // The ids differ from one another, so the dataset id of an event tells which product it
    // belongs to.
    commander_->setPelnaDatasetId(10);
    commander_->setDocsDatasetId(11);
    commander_->setVistrelDatasetId(12);
    commander_->setIotFilesDatasetId(14);
    struct Case {
        const char* what;
        int32_t serviceType;
        bool deleting;
        // Set again for each row, because the second row gives the IoT files the same id as the
        // documents.
        uint64_t iotId;
        uint64_t datasetId;
        std::vector<std::string> posted;
        // Expected in the notification's dictionary; it plays no part in rows that post nothing.
        int64_t datasetType;
    };
    // In the backup stream row, service type 1 and dataset 12 give two notifications, both with
    // dataset type 2. In the deleting row dataset 11 matches the documents and the IoT files
    // alike, and still nothing is posted.
    const Case cases[] = {
        {"documents", 0, false, 14, 11, {VQNotificationDatasetContentChange}, 1},
        {"documents while deleting, also the IoT id", 0, true, 11, 11, {}, 0},
        {"backup stream", 1, false, 14, 12, {VQNotificationDatasetContentChange, VQNotificationPelnaRefreshStart}, 2},
        {"IoT files", 6, false, 14, 14, {VQNotificationDatasetContentChange, VQNotificationCloudFilesContentChange},
         4},
        {"another dataset", 6, false, 14, 99, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commander_->setServiceType(c.serviceType);
        commander_->setIotFilesDatasetId(c.iotId);
        if (c.deleting) {
            commander_->setIsFileDeleting(true);
        }
        EXPECT_EQ(dispatch({contentChange(c.datasetId)}), c.posted);
        const fw::Dictionary expected{{"datasetId", c.datasetId}, {"datasetType", c.datasetType}};
        // Where an event leads to two notifications, both must carry the same dictionary.
        for (size_t i = 0; i < c.posted.size(); ++i) {
            EXPECT_EQ(userInfo(i), expected) << i;
        }
        if (c.deleting) {
            EXPECT_EQ(occurrences(clientLogText(), "]:should post notification. isFileDeleting: 1\n"), 1u);
            // All rows share one commander, so the flag is cleared before the next row, which
            // expects its events to be posted.
            commander_->setIsFileDeleting(false);
        }
    }
}

TEST_F(EventLoopTest, DeviceEventsCarryEveryKeyUnderTheNameOfTheirUse)
{
    commander_->setServiceType(1);
    auto server = std::make_shared<VQDevice>();
    server->setDeviceId(5);
    // Makes device 5 the one in use; events about device 6 are then expected under the "not used"
    // name.
    view_.setMediaServer(server);
    const auto connection = [](uint64_t device, bool updating) {
        return event([=](ccd::CcdiEvent& e) {
            auto* change = e.mutable_device_connection_change();
            change->set_device_id(device);
            change->mutable_status()->set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
            change->mutable_status()->set_standby_since(1234);
            // The field is set only when true. The second event leaves it out and its dictionary
            // must still hold "updating", with the value 0.
            if (updating) {
                change->mutable_status()->set_updating(true);
            }
        });
    };
    const ccd::CcdiEvent info = event([](ccd::CcdiEvent& e) {
        auto* change = e.mutable_device_info_change();
        change->set_device_id(5);
        change->set_change_type(static_cast<ccd::DeviceInfoChangeType_t>(2));
        // A lone \xe9 byte is not valid UTF-8, so the name is expected to be left out: the
        // dictionary checked at the end has the device id, change type and protocol version but no
        // name.
        change->set_device_name("caf\xe9");
        change->set_protocol_version("1.2");
    });
    EXPECT_EQ(dispatch({connection(6, true), connection(6, false), connection(5, false), info}),
              (std::vector<std::string>{VQNotificationNotUsedDeviceConnectionChange,
                                        VQNotificationNotUsedDeviceConnectionChange,
                                        VQNotificationDeviceConnectionChange, VQNotificationDeviceInfoChange}));
    const auto connectionInfo = [](uint64_t device, int64_t updating) {
        return fw::Dictionary{{"deviceId", device},
                              {"state", int64_t{3}},
                              {"standbySince", uint64_t{1234}},
                              {"updating", updating}};
    };
    EXPECT_EQ(userInfo(0), connectionInfo(6, 1));
    EXPECT_EQ(userInfo(1), connectionInfo(6, 0));
    EXPECT_EQ(userInfo(2), connectionInfo(5, 0));
    EXPECT_EQ(userInfo(3),
              (fw::Dictionary{{"deviceId", uint64_t{5}}, {"changeType", int64_t{2}}, {"protocolVersion", "1.2"}}));
}

TEST_F(EventLoopTest, AManualLoginSwallowsOnlyItsOwnUsersEvent)
{
    const auto login = [](uint64_t user) {
        return event([=](ccd::CcdiEvent& e) { e.mutable_user_login()->set_user_id(user); });
    };
    view_.setIsManualLogin(true, 42);
    // Both events of the batch are for user 42. The first is swallowed and uses up the flag, the
    // second is posted, so one name comes back for two events.
    EXPECT_EQ(dispatch({login(42), login(42)}), std::vector<std::string>{VQNotificationUserLogin});
    EXPECT_EQ(userInfo(0), (fw::Dictionary{{"userId", uint64_t{42}}}));
    EXPECT_EQ(occurrences(clientLogText(), "]:isManualLogin. Do not post UserLogin notification.\n"), 1u);
    EXPECT_EQ(occurrences(clientLogText(), "]:Event[1] has_user_login - user_id: 42\n"), 1u);
    EXPECT_FALSE(view_.isManualLogin());

    // Another user's login while the flag waits for 42: posted, flag kept.
    view_.setIsManualLogin(true, 42);
    EXPECT_EQ(dispatch({login(7)}), std::vector<std::string>{VQNotificationUserLogin});
    EXPECT_EQ(userInfo(0), (fw::Dictionary{{"userId", uint64_t{7}}}));
    EXPECT_TRUE(view_.isManualLogin());
}

TEST_F(EventLoopTest, LogoutEvents)
{
    const ccd::CcdiEvent logout = event([](ccd::CcdiEvent& e) {
        e.mutable_user_logout()->set_user_id(42);
        e.mutable_user_logout()->set_reason(static_cast<ccd::LogoutReason_t>(3));
    });
    view_.setIsManualLogout(true);
    // A logout the user asked for is logged but not posted, and it clears the flag, so the same
    // event is posted when it is dispatched again below.
    EXPECT_TRUE(dispatch({logout}).empty());
    EXPECT_FALSE(view_.isManualLogout());
    EXPECT_EQ(occurrences(clientLogText(), "]:Event[0] has_user_logout - user_id: 42, reason: 3, isManualLogout: 1\n"),
              1u);

    // This account has an id but no name yet, so the next notification must come without a
    // userName key and not with an empty one.
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(42);
    commander_->updateAccount(account);
    EXPECT_EQ(dispatch({logout}), std::vector<std::string>{VQNotificationUserLogout});
    EXPECT_EQ(userInfo(0), (fw::Dictionary{{"userId", uint64_t{42}}, {"reason", int64_t{3}}}));
    // The commander works with this same account object, so the name set here shows in the next
    // event without another updateAccount().
    account->setUserName(std::string("alice"));
    EXPECT_EQ(dispatch({logout}), std::vector<std::string>{VQNotificationUserLogout});
    EXPECT_EQ(userInfo(0),
              (fw::Dictionary{{"userId", uint64_t{42}}, {"reason", int64_t{3}}, {"userName", "alice"}}));
}

TEST_F(EventLoopTest, MembersWithFieldsMissingGiveFewerKeys)
{
    struct Case {
        const char* what;
        ccd::CcdiEvent event;
        const char* name;
        // Compared as a whole, so a key too many fails the row just as a missing one does.
        fw::Dictionary userInfo;
    };
    // The row with a zero byte gives the length 8 to the string constructor, since a plain literal
    // would end at the zero. The posted text stops there, at "tok3n". Bytes that are not text
    // leave the key out altogether.
    const Case cases[] = {
        {"upload completion with transaction and status",
         event([](ccd::CcdiEvent& e) {
             e.mutable_async_upload_completion()->set_transaction_id(9);
             // 4000000000 is above 2147483647, so a status that passed through a signed 32-bit
             // number would come out wrong.
             e.mutable_async_upload_completion()->set_upload_status(4000000000u);
         }),
         VQNotificationAsyncUploadCompletion,
         {{"transactionId", uint64_t{9}}, {"uploadStatus", uint64_t{4000000000u}}}},
        {"sync status without its record",
         event([](ccd::CcdiEvent& e) {
             // Without a status record there are two keys. The row after this one has the record
             // with nothing but an error in it and gets all four record keys, the unset ones as 0.
             e.mutable_sync_feature_status_change()->set_device_id(5);
             e.mutable_sync_feature_status_change()->set_feature(static_cast<ccd::SyncFeature_t>(40));
         }),
         VQNotificationSyncFeatureStatusChange,
         {{"deviceId", uint64_t{5}}, {"syncFeature", int64_t{40}}}},
        {"sync status with an empty record",
         event([](ccd::CcdiEvent& e) { e.mutable_sync_feature_status_change()->mutable_status()->set_error(-7); }),
         VQNotificationSyncFeatureStatusChange,
         {{"VQFieldFeatureSyncStatus", int64_t{0}},
          {"VQFieldError", int64_t{-7}},
          {"pendinf_files", int64_t{0}},
          {"failed_files", int64_t{0}}}},
        {"dataset change without ids", event([](ccd::CcdiEvent& e) { e.mutable_dataset_change(); }),
         VQNotificationDatasetChange,
         {{"datasets", fw::Array{}}}},
        {"power mode without its field", event([](ccd::CcdiEvent& e) { e.mutable_power_mode_change(); }),
         VQNotificationPowerModeChange,
         {}},
        {"endpoint data with a zero byte",
         event([](ccd::CcdiEvent& e) { e.mutable_endpoint_message()->set_data(std::string("tok3n\0cd", 8)); }),
         VQNotificationEndpointMessage,
         {{"data", "tok3n"}}},
        {"endpoint data that is not text",
         event([](ccd::CcdiEvent& e) { e.mutable_endpoint_message()->set_data("\xff\xfe"); }),
         VQNotificationEndpointMessage,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dispatch({c.event}), std::vector<std::string>{c.name});
        EXPECT_EQ(userInfo(0), c.userInfo);
    }
    // The peer's bytes never reach the log.
    const std::string log = clientLogText();
    // The log is not reset between rows and holds the lines of all of them. Just the row with the
    // eight-byte message matches, and it is logged by size and not by content.
    EXPECT_EQ(occurrences(log, "]:Event[0] EventEndPointMessage data: 8 bytes\n"), 1u);
    EXPECT_EQ(occurrences(log, "tok3n"), 0u);
}

} // namespace
} // namespace event_loop_test
