#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "signed_in_phone.h"

#include "client_log.h"
#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_remote_control.h"

namespace remote_control_test {
namespace {

constexpr uint64_t kPhone = 1;
constexpr uint64_t kDevice = 2;
constexpr uint64_t kForeign = 3;

fw::Data bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return fw::Data(text);
}

using device_services_testing::cell;
using device_services_testing::framesOf;

class Recorder final : public YUBRemoteControlDelegate {
public:
    void didSend(YUBRemoteControl&, int, const fw::ErrorPtr&) override {}
    void didReceive(YUBRemoteControl&, const fw::Data& response, int requestId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received.emplace_back(requestId, response.bytes());
    }
    void didCancel(YUBRemoteControl&, int) override {}
    void didReceiveError(YUBRemoteControl&, const fw::ErrorPtr& error, int requestId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors.emplace_back(requestId, error ? error->code() : 0);
    }
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> received;
    std::vector<std::pair<int, int64_t>> errors;
};

class RemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_services_testing::signInPhone(view_, facade_, service_, 7, kPhone);
        control_->setDelegate(recorder_);
    }
    void TearDown() override
    {
        control_->messagingApi()->setDelegate(nullptr);
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }
    size_t received() const
    {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        return recorder_->received.size();
    }
    size_t errors() const
    {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        return recorder_->errors.size();
    }
    size_t framesSent() const
    {
        size_t count = 0;
        for (const familysvc::Request& request : service_.requests()) {
            count += request.method == "POST" && request.path.starts_with("/peer/v1/messages/");
        }
        return count;
    }
    void answer(uint64_t from, const fw::Data& frame)
    {
        control_->didReceiveFromDeviceId(*control_->messagingApi(), from, 0, std::nullopt, frame);
    }

    zaz::faults::ManualClock clock_;
    localsvc::LocalServiceFake service_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    std::shared_ptr<YUBRemoteControl> control_ = std::make_shared<YUBRemoteControl>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST(RemoteControlFrames, CellsAndPhaseOneFramesHaveTheirLayout)
{
    struct Case {
        size_t length;
        size_t cells;
        size_t lastSize;
    };
    for (const Case& c : {Case{2816, 256, 11}, Case{11, 1, 11}, Case{12, 2, 1}, Case{0, 0, 0}}) {
        std::string message(c.length, 'm');
        const std::vector<fw::Data> cells = YUBRemoteControl::getPhase2Data(fw::Data(message), 0x00, 9);
        ASSERT_EQ(cells.size(), c.cells) << c.length;
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string& frame = cells[i].bytes();
            ASSERT_EQ(frame.size(), 16u);
            EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x80 | (i + 1 == cells.size() ? c.lastSize : 11));
            EXPECT_EQ(frame[1], 9);
            EXPECT_EQ(frame[2], 0);
            EXPECT_EQ(static_cast<uint8_t>(frame[3]), c.cells - 1);
            EXPECT_EQ(static_cast<uint8_t>(frame[4]), i);
        }
    }
    // Set the baud rate to 115200: code 04, then the rate little-endian.
    EXPECT_EQ(YUBRemoteControl::getPhase1Data(bytes({0x04, 0x00, 0xC2, 0x01, 0x00}), 0x60, 0x41),
              bytes({0x65, 0x41, 0x04, 0x00, 0xC2, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RemoteControlTest, MessagesAndCommandsOverTheirLimitAreRefusedUnsent)
{
    fw::ErrorPtr error;
    EXPECT_EQ(control_->sendReqAsyncResp(kDevice, fw::Data(std::string(2817, 'x')), &error), -1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50009);
    error = nullptr;
    EXPECT_FALSE(control_->sendReq(kDevice, fw::Data(std::string(15, 'x')), 1.0, &error, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50009);
    EXPECT_EQ(framesSent(), 0u);
}

TEST_F(RemoteControlTest, AResponseIsDeliveredOnceWhenCompleteAndOnlyFromTheDestination)
{
    const int id = control_->sendReqAsyncResp(kDevice, fw::Data(std::string("ask")), nullptr);
    ASSERT_EQ(id, 1);
    answer(kForeign, cell(id, 7, 2, 0, "aaaaaaaaaaa")); // a foreign device
    answer(kForeign, cell(id, 9, 0, 0, "evil"));
    answer(kDevice, cell(id, 7, 2, 2, "c"));           // out of order
    answer(kDevice, cell(id, 8, 1, 0, "zzzzzzzzzzz")); // another response interleaved
    answer(kDevice, cell(id, 7, 2, 2, "c"));           // duplicate
    answer(kDevice, cell(id, 7, 5, 1, "bbbbbbbbbbb")); // its highest index disagrees
    answer(kDevice, cell(id, 7, 2, 0, "aaaaaaaaaaa"));
    EXPECT_TRUE(recorder_->received.empty()) << "index 1 is still missing";
    answer(kForeign, cell(id, 7, 2, 1, "bbbbbbbbbbb"));
    EXPECT_TRUE(recorder_->received.empty());
    answer(kDevice, cell(id, 7, 2, 1, "bbbbbbbbbbb"));
    ASSERT_EQ(recorder_->received.size(), 1u);
    EXPECT_EQ(recorder_->received[0], std::make_pair(id, std::string("aaaaaaaaaaabbbbbbbbbbbc")));
    EXPECT_EQ(control_->outstandingTasks(), 0u);
    answer(kDevice, cell(id, 8, 1, 1, "y"));
    EXPECT_EQ(recorder_->received.size(), 1u) << "the task ended with its first response";
}

TEST_F(RemoteControlTest, TwoHundredFiftySixTasksInFlightRefuseOneMore)
{
    for (int i = 0; i < 256; ++i) {
        ASSERT_GE(control_->sendReqAsyncResp(kDevice, fw::Data(), nullptr), 0) << i;
    }
    fw::ErrorPtr error;
    EXPECT_EQ(control_->sendReqAsyncResp(kDevice, fw::Data(std::string("x")), &error), -1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -50013);
    EXPECT_EQ(framesSent(), 0u);
}

TEST_F(RemoteControlTest, SynchronousRequestsOnTwoThreadsEachGetTheirOwnResponse)
{
    std::optional<fw::Data> first;
    std::optional<fw::Data> second;
    std::thread one([&] { first = control_->sendReq(kDevice, bytes({0x01}), 600.0, nullptr, true); });
    std::thread two([&] { second = control_->sendReq(kDevice, bytes({0x02}), 600.0, nullptr, true); });
    while (control_->outstandingTasks() < 2 || framesSent() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Answer each request by the id in the frame it sent.
    for (const familysvc::Request& request : service_.requests()) {
        if (request.method != "POST") {
            continue;
        }
        const auto body = fw::JSON::parse(request.body);
        const auto frame = fw::Data::fromBase64(body->asDictionary()->at("data").stringValue());
        const int id = static_cast<uint8_t>(frame->bytes()[1]);
        const int code = frame->bytes()[2];
        answer(kDevice, bytes({0x52, id, 0x50 + code, code}));
    }
    one.join();
    two.join();
    // Each answer carries the command of the request it answers.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes().substr(2), bytes({0x51, 0x01}).bytes());
    EXPECT_EQ(second->bytes().substr(2), bytes({0x52, 0x02}).bytes());
}

TEST_F(RemoteControlTest, ACellSendFailureEndsTheSynchronousRequestAtOnce)
{
    familysvc::Reply refused;
    refused.status = 500;
    refused.contentType = "application/json";
    service_.Script("POST", "/peer/v1/messages/", refused);
    fw::ErrorPtr error;
    EXPECT_FALSE(control_->sendReq(kDevice, fw::Data(std::string(30, 'x')), 3600.0, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->code(), -10006);
    EXPECT_EQ(framesSent(), 1u);
    EXPECT_EQ(control_->outstandingTasks(), 0u);
}

TEST_F(RemoteControlTest, AnUnansweredAsynchronousRequestTimesOutOnItsOwnQueue)
{
    // Called from a thread that runs no loop.
    int id = -1;
    std::thread caller([&] { id = control_->sendReqAsyncResp(kDevice, fw::Data(std::string("x")), nullptr); });
    caller.join();
    ASSERT_GE(id, 0);
    clock_.Advance(60 * 1000000ull);
    for (int i = 0; i < 12000 && errors() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(recorder_->mutex_);
    ASSERT_EQ(recorder_->errors.size(), 1u);
    EXPECT_EQ(recorder_->errors[0], std::make_pair(id, int64_t(-10006)));
    EXPECT_EQ(control_->outstandingTasks(), 0u);
}

// A phase-1 response: type 5 with the size, the request id, the payload.
fw::Data phase1(int requestId, std::initializer_list<int> payload)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x50 | payload.size()));
    frame.push_back(static_cast<char>(requestId));
    for (int value : payload) {
        frame.push_back(static_cast<char>(value));
    }
    return fw::Data(frame);
}

class PredefinedCommandTest : public RemoteControlTest {
protected:
    // Runs the command on a thread of its own and answers its one frame
    // with `payload` (none: no answer, then its time-out passes).
    template <typename Command>
    void run(Command command, std::optional<std::initializer_list<int>> payload)
    {
        const size_t before = framesSent();
        std::atomic<bool> done{false};
        std::thread caller([&] {
            command();
            done = true;
        });
        while (framesSent() == before && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (framesSent() > before) {
            sentFrame = framesOf(service_).back();
            if (payload) {
                answer(kDevice, phase1(at(sentFrame, 1), *payload));
            } else {
                // Other waits share the clock, so seeing one in progress does
                // not mean the request's own has started: the clock moves on
                // until the request has given up.
                while (!done) {
                    clock_.Advance(10 * 1000000ull);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        }
        caller.join();
    }
    static int at(const fw::Data& frame, size_t i) { return static_cast<uint8_t>(frame.bytes()[i]); }
    fw::Data sentFrame;
};

TEST_F(PredefinedCommandTest, AnswersAreReadAtTheirOffsetsAndFailuresKeepTheRequestsError)
{
    int32_t baud = 0;
    fw::ErrorPtr error;
    run([&] { baud = control_->getBaudRateSetting(kDevice, 5.0, &error); }, {{0x00, 0x00, 0xC2, 0x01, 0x00}});
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(sentFrame, bytes({0x61, at(sentFrame, 1), 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::optional<YUBFirmwareUpdateStatus> status;
    run([&] { status = control_->checkIfNewUpdate(kDevice, 5.0, &error); },
        {{0x00, 0xE5, 0x10, '1', '.', '2', 0, 'x', 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->updateType, 3u);
    EXPECT_EQ(status->downloadStatus, 1u);
    EXPECT_EQ(status->waitSeconds, 1296);
    EXPECT_EQ(status->firmwareVersionNew, "1.2");

    uint32_t installed = 0;
    run([&] { installed = control_->installUpdate(kDevice, 5.0, &error); },
        {{0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(installed, 258u);

    std::optional<std::string> version;
    run([&] { version = control_->getFirmwareVersion(kDevice, 5.0, &error); },
        {{'v', '2', '.', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(version, std::optional<std::string>("v2.0"));
    run([&] { version = control_->getFirmwareVersion(kDevice, 5.0, &error); },
        {{0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_FALSE(version) << "not UTF-8";

    error = nullptr;
    run([&] { version = control_->getFirmwareVersion(kDevice, 5.0, &error); }, std::nullopt);
    EXPECT_FALSE(version);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -10006);

    fw::ErrorPtr setError;
    run([&] { setError = control_->setBaudRateSetting(kDevice, 115200, 5.0); }, {{0x00}});
    EXPECT_FALSE(setError);
    facade_->setLoggedIn(false);
    setError = control_->setBaudRateSetting(kDevice, 115200, 5.0);
    ASSERT_TRUE(setError);
    EXPECT_EQ(setError->code(), -50005) << "the request's own reason, not -10006";
}

TEST_F(RemoteControlTest, SessionTimeOutsCountWholeSecondsAndAtLeastOne)
{
    for (const auto& [given, counted] : {std::pair{0.4, 1}, std::pair{0.0, 1}, std::pair{2.9, 2}}) {
        EXPECT_EQ(YUBRemoteControl::sessionTimeOutSeconds(given), counted) << given;
    }
}

TEST_F(RemoteControlTest, ASessionPollsOnItsQueueAnswersReArmItsTimeOutAndASecondStopIsRefused)
{
    fw::ErrorPtr error;
    const VPLTime__t start = clock_.Monotonic();
    const int id = control_->startUartRxSession(kDevice, fw::Data(std::string("poll")), 5.0, 2.9, &error);
    ASSERT_GE(id, 0);
    while (framesSent() < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(framesOf(service_).front().bytes()[0], static_cast<char>(0x80 | 0x20 | 4));
    // The poll's pause after its cell is time passing on this clock: the
    // answer comes 1.5 s after the start once that pause is over.
    for (int i = 0; i < 12000 && clock_.Monotonic() < start + 500000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(clock_.Monotonic(), start + 500000);
    clock_.Advance(start + 1500000 - clock_.Monotonic());
    answer(kDevice, cell(id, 1, 0, 0, "rx"));
    // The session takes the answer while the clock stands at 1.5 s, however
    // long the machine takes to get there.
    for (int i = 0; i < 12000 && received() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    clock_.Advance(1000000); // 2.5 s from the start: over the first arming
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a first arming left would fire now
    {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        ASSERT_EQ(recorder_->received.size(), 1u);
        EXPECT_TRUE(recorder_->errors.empty())
            << "the answer re-armed the time-out; first error " << recorder_->errors.front().second << " for "
            << recorder_->errors.front().first << ", session " << id;
    }
    clock_.Advance(1000000); // 2 s after the answer
    for (int i = 0; i < 12000 && control_->outstandingTasks() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 12000 && errors() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> lock(recorder_->mutex_);
        ASSERT_EQ(recorder_->errors.size(), 1u);
        EXPECT_EQ(recorder_->errors[0], std::make_pair(id, int64_t(-10006)));
    }
    ASSERT_TRUE(control_->stopUartRxSession(id));
    EXPECT_EQ(control_->stopUartRxSession(id)->code(), -50000);

    const int second = control_->startUartRxSession(kDevice, fw::Data(std::string("p")), 5.0, 10.0, &error);
    EXPECT_FALSE(control_->stopUartRxSession(second));
    EXPECT_EQ(control_->stopUartRxSession(second)->code(), -50000);
}

} // namespace
} // namespace remote_control_test
