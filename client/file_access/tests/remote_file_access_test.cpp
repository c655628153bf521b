#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "test_support.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"
#include "yub_remote_file_access.h"

namespace remote_file_access_test {
namespace {

class Finishes final : public YUBRemoteFileAccessTransferDelegate {
public:
    void didStartWithRequestId(YUBRemoteFileAccess*, const std::string&, uint64_t) override {}
    void didProgressWithRequestId(YUBRemoteFileAccess*, const std::string&, uint64_t) override {}
    void didFinishWithRequestId(YUBRemoteFileAccess* sender, const std::string& id, int32_t result) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_[id] = result;
        senders_.push_back(sender);
    }
    std::map<std::string, int32_t> results() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    std::vector<YUBRemoteFileAccess*> senders() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return senders_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int32_t> results_;
    std::vector<YUBRemoteFileAccess*> senders_;
};

bool waitFor(const std::function<bool()>& condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RemoteFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view_->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view_, service_.documentDirectory()));
        view_->setRemoteURLBase(service_.baseUrl() + "/rf/file");
        auto pc = std::make_shared<VQDevice>();
        pc->setDeviceId(10);
        pc->setRfDatasetId(77);
        auto bare = std::make_shared<VQDevice>();
        bare->setDeviceId(11);
        view_->setRemoteDevices({pc, bare});
        facade_->setStarted(true);
        facade_->setLoggedIn(true);
        ClientViews::installForTesting(view_, facade_);
    }
    void TearDown() override
    {
        EXPECT_TRUE(waitFor([] { return YUBRemoteFileAccess::sharedInstance().asyncTransferQueue().operationCount() == 0; }));
        view_->setCcdlhCommander(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }
    YUBRemoteFileAccess& access() { return YUBRemoteFileAccess::sharedInstance(); }

    fw::testing::TempAppRoot root_;
    zaz::test::TempDir files_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    localsvc::LocalServiceFake service_;
    std::shared_ptr<Finishes> finishes_ = std::make_shared<Finishes>();
};

TEST_F(RemoteFileAccessTest, RefusedDownloadsSendAndQueueNothing)
{
    struct Case {
        const char* name;
        bool started;
        bool loggedIn;
        uint64_t drive;
        int64_t code;
    };
    const Case cases[] = {
        {"not started", false, true, 10, -50003},
        {"signed out", true, false, 10, -50005},
        {"no such drive", true, true, 99, -50009},
        {"device without remote files", true, true, 11, -50009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->setStarted(c.started);
        facade_->setLoggedIn(c.loggedIn);
        fw::ErrorPtr error;
        EXPECT_FALSE(access().downloadAsyncInDrive(c.drive, files_.file("a"), "/a", 0, finishes_, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(access().asyncTransferQueue().operationCount(), 0u);
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(RemoteFileAccessTest, FiveRunAtOnceTheRestWaitAndCanBeCancelled)
{
    const familysvc::Gate gate;
    familysvc::Reply reply;
    reply.body = std::string(2000, 'b');
    reply.contentType = "application/octet-stream";
    reply.pieceSize = 1000;
    reply.beforePiece = [gate](size_t index) {
        if (index > 0) {
            gate.wait();
        }
    };
    service_.Script("GET", "/rf/file/", reply);

    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i) {
        fw::ErrorPtr error = fw::Error::make("stale", 1);
        const auto id = access().downloadAsyncInDrive(10, files_.file("f" + std::to_string(i)), "/Docs/f", 0,
                                                      finishes_, &error);
        ASSERT_TRUE(id);
        EXPECT_FALSE(error);
        if (!ids.empty()) {
            EXPECT_EQ(std::stoll(*id), std::stoll(ids.back()) + 1);
        }
        ids.push_back(*id);
    }
    EXPECT_GT(std::stoll(ids.front()), YUBRemoteFileAccess::kFirstDownloadRequestId);
    ASSERT_TRUE(service_.waitForRequests(5));
    const auto statusOf = [&](const std::string& id) {
        return access().checkAsyncTransferRequestStatusByRequestId(id, nullptr)->status();
    };
    ASSERT_TRUE(waitFor([&] { return statusOf(ids[4]) == kYUBRequestActive; }));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(statusOf(ids[i]), i < 5 ? kYUBRequestActive : kYUBRequestWaiting) << i;
    }
    EXPECT_EQ(access().listAsyncTransferRequestInDrive(10, "download", nullptr).size(), 7u);
    EXPECT_TRUE(access().listAsyncTransferRequestInDrive(10, "upload", nullptr).empty());
    EXPECT_EQ(service_.requests().size(), 5u);

    EXPECT_TRUE(access().cancelAsyncTransferRequestByRequestId(ids[6], nullptr));
    EXPECT_EQ(statusOf(ids[6]), kYUBRequestCancelled);
    const auto unknown = access().checkAsyncTransferRequestStatusByRequestId("1", nullptr);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status(), 0);

    gate.open();
    ASSERT_TRUE(waitFor([&] { return finishes_->results().size() == 7; }));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(finishes_->results()[ids[i]], i < 6 ? kYUBRequestDone : kYUBRequestCancelled) << i;
    }
    for (YUBRemoteFileAccess* sender : finishes_->senders()) {
        EXPECT_EQ(sender, &access());
    }
    EXPECT_EQ(service_.requests().size(), 6u);
    EXPECT_EQ(service_.requests().front().target, "/rf/file/77/Docs%2Ff");
}

} // namespace
} // namespace remote_file_access_test
