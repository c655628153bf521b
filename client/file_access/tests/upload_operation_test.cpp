#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "client_views.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "yub_async_operation.h"
#include "transfer_events.h"
#include "yub_ccdlh_commander.h"

namespace upload_operation_test {
namespace {

familysvc::Reply progress(const std::string& body, int status = 200)
{
    return cannedReply(status, body, "application/json");
}


class UploadOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view_->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view_, service_.documentDirectory()));
        ClientViews::installForTesting(view_, nullptr);
    }
    void TearDown() override
    {
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }

    // Runs the operation on its own thread, moving the clock past each
    // half-second pause (after `beforeAdvance`), until it finished.
    void run(const std::shared_ptr<YUBAsyncUploadOperation>& operation,
             const std::function<void()>& beforeAdvance = [] {})
    {
        std::thread runner([operation] { operation->start(); });
        auto quiet = std::chrono::steady_clock::now();
        size_t seen = service_.requests().size();
        while (!operation->isFinished()) {
            const size_t now = service_.requests().size();
            const bool grew = now != seen;
            if (clock_.Waits() > 0 && (grew || std::chrono::steady_clock::now() - quiet > std::chrono::milliseconds(200))) {
                seen = now;
                quiet = std::chrono::steady_clock::now();
                beforeAdvance();
                clock_.Advance(500000);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        runner.join();
    }
    std::vector<std::string> targets(const char* method) const
    {
        std::vector<std::string> out;
        for (const familysvc::Request& r : service_.requests()) {
            if (r.method == method) {
                out.push_back(r.target);
            }
        }
        return out;
    }

    fw::testing::TempAppRoot root_;
    zaz::faults::ManualClock clock_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    localsvc::LocalServiceFake service_;
    std::shared_ptr<TransferEvents> events_ = std::make_shared<TransferEvents>();
};

TEST_F(UploadOperationTest, AnswersOfTheProgressCall)
{
    struct Case {
        const char* name;
        std::vector<familysvc::Reply> answers; // one per poll, the last repeated
        std::vector<std::string> events;
        int64_t errorCode;
    };
    const Case cases[] = {
        {"done at once", {progress(R"({"status":"done","totalSize":100,"xferedSize":100})")},
         {"7 start 100", "7 progress 100", "7 finish 3"}, 0},
        {"done short", {progress(R"({"status":"done","totalSize":100,"xferedSize":90})")},
         {"7 start 100", "7 finish 4"}, 456},
        {"active past the total",
         {progress(R"({"status":"active","totalSize":100,"xferedSize":120})"),
          progress(R"({"status":"done","totalSize":100,"xferedSize":120})")},
         {"7 start 100", "7 progress 100", "7 progress 100", "7 finish 3"}, 0},
        {"wait then error",
         {progress(R"({"status":"wait","totalSize":"100","xferedSize":0})"), progress(R"({"status":"error"})")},
         {"7 start 100", "7 finish 4"}, 123},
        {"unknown status", {progress(R"({"status":"paused","totalSize":10,"xferedSize":1})")},
         {"7 start 10", "7 finish 4"}, 123},
        {"no status", {progress(R"({"totalSize":10})")}, {"7 start 10", "7 finish 4"}, 123},
        {"refused", {progress("", 404)}, {"7 finish 4"}, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<TransferEvents>();
        auto operation = std::make_shared<YUBAsyncUploadOperation>("7", events, 12, "Photos/a.jpg", "/l/a.jpg");
        // Each poll gets the next answer; the last one is repeated.
        service_.Script("GET", "/rf/async/7", c.answers.front());
        run(operation, [&] { service_.Script("GET", "/rf/async/7", c.answers.back()); });
        EXPECT_EQ(events->all(), c.events);
        const fw::ErrorPtr error = operation->error();
        EXPECT_EQ(error ? error->code() : 0, c.errorCode);
        EXPECT_EQ(operation->getTransferStatus(), kYUBRequestWaiting);
    }
}

TEST_F(UploadOperationTest, LostPollFailsAndCancelIsSentEachCycle)
{
    // No service listening: the first poll is lost.
    view_->ccdlhCommander()->iotPort();
    view_->ccdlhCommander()->setIotPort(std::string("1"));
    auto lost = std::make_shared<YUBAsyncUploadOperation>("3", events_, 12, "a", "/a");
    run(lost);
    EXPECT_EQ(events_->all(), (std::vector<std::string>{"3 finish 4"}));
    EXPECT_EQ(lost->error()->code(), -9601);
    view_->ccdlhCommander()->setIotPort(std::nullopt);

    service_.Script("GET", "/rf/async/9", progress(R"({"status":"active","totalSize":10,"xferedSize":5})"));
    service_.Script("DELETE", "/rf/async/9", progress("0"));
    auto cancelled = std::make_shared<YUBAsyncUploadOperation>("9", events_, 12, "a", "/a");
    cancelled->cancel();
    EXPECT_EQ(cancelled->getTransferStatus(), kYUBRequestCancelled);
    // Cancelled before it starts: finished with 5 and nothing sent.
    const size_t before = service_.requests().size();
    cancelled->start();
    EXPECT_EQ(service_.requests().size(), before);
    EXPECT_EQ(events_->all().back(), "9 finish 5");
    EXPECT_TRUE(cancelled->isFinished());
}

TEST_F(UploadOperationTest, CancelledWhileActiveAsksToCancelAtEachCycle)
{
    service_.Script("GET", "/rf/async/9", progress(R"({"status":"active","totalSize":10,"xferedSize":5})"));
    service_.Script("DELETE", "/rf/async/9", progress("0"));
    auto operation = std::make_shared<YUBAsyncUploadOperation>("9", events_, 12, "a", "/a");
    int pauses = 0;
    run(operation, [&] {
        if (++pauses == 1) {
            operation->cancel();
        } else if (pauses == 3) {
            service_.Script("GET", "/rf/async/9", progress(R"({"status":"done","totalSize":10,"xferedSize":10})"));
        }
    });
    EXPECT_EQ(targets("GET").size(), 4u);
    EXPECT_EQ(targets("DELETE"), std::vector<std::string>(3, "/rf/async/9"));
    EXPECT_EQ(events_->all().back(), "9 finish 5");
    EXPECT_EQ(operation->getTransferStatus(), kYUBRequestCancelled);
}

} // namespace
} // namespace upload_operation_test
