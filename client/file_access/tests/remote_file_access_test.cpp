#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "manual_clock.h"
#include "test_support.h"
#include "transfer_events.h"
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

familysvc::Reply answer(int status, std::string body)
{
    return cannedReply(status, std::move(body), "application/json");
}

bool waitFor(const std::function<bool()>& condition)
{
    return waitForTransfers(condition);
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
        pc->setDeviceName("Den PC");
        pc->setDeviceClass("Windows PC");
        pc->setOsVersion("10");
        pc->setConnectionState(2);
        pc->setLanConnectionState(7);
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

TEST_F(RemoteFileAccessTest, DownloadIdsTakenFromManyThreadsAreDistinct)
{
    service_.Script("GET", "/rf/file/", answer(404, ""));
    std::mutex mutex;
    std::set<long long> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const auto id = access().downloadAsyncInDrive(10, files_.file(std::to_string(t * 5 + i)), "/f", 0,
                                                              finishes_, nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(id ? std::stoll(*id) : 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ids.size(), 40u);
    EXPECT_GT(*ids.begin(), YUBRemoteFileAccess::kFirstDownloadRequestId);
    EXPECT_EQ(*ids.rbegin() - *ids.begin(), 39);
    ASSERT_TRUE(waitFor([&] { return finishes_->results().size() == 40; }));
}

TEST_F(RemoteFileAccessTest, ListingReadsEntriesAndPagesOnlyWhenBothBoundsAreGiven)
{
    fw::ErrorPtr error = fw::Error::make("stale", 1);
    const auto entries = access().readDirectoryInDrive(10, "/Users", 2, 50, std::nullopt, &error);
    ASSERT_TRUE(entries);
    EXPECT_FALSE(error);
    ASSERT_EQ(entries->size(), 4u);
    const YUBFileInfo& report = (*entries)[1];
    EXPECT_EQ(report.name(), "report.pdf");
    EXPECT_EQ(report.lastChanged(), 1700000000); // milliseconds in the answer
    EXPECT_EQ(report.size(), 5368709120u);
    EXPECT_TRUE(report.isReadOnly());
    EXPECT_TRUE(report.isArchive());
    EXPECT_EQ((*entries)[2].targetPath(), "C:\\Users\\Public\\Music");
    EXPECT_EQ((*entries)[2].targetType(), "dir");
    EXPECT_EQ((*entries)[3].driveType(), "fixed");
    EXPECT_TRUE((*entries)[3].isHidden());
    const familysvc::Request paged = service_.requests().back();
    EXPECT_EQ(paged.path, "/rf/dir/77/Users");
    EXPECT_EQ(paged.params.find("index")->second, "2");
    EXPECT_EQ(paged.params.find("max")->second, "50");

    ASSERT_TRUE(access().readDirectoryInDrive(10, "/", 0, 50, std::nullopt, nullptr));
    EXPECT_EQ(service_.requests().back().params.count("index"), 0u);
    EXPECT_EQ(service_.requests().back().params.count("max"), 0u);
}

TEST_F(RemoteFileAccessTest, AnswersNotUnderstoodAreFailuresNotEmptyResults)
{
    struct Case {
        const char* name;
        const char* method;
        const char* route;
        familysvc::Reply reply;
        std::function<bool(fw::ErrorPtr*)> call;
        int64_t underlying;
    };
    const Case cases[] = {
        {"listing 200 empty", "GET", "/rf/dir/", answer(200, ""),
         [&](fw::ErrorPtr* e) { return access().readDirectoryInDrive(10, "/a", 0, 0, std::nullopt, e).has_value(); },
         403},
        {"metadata 200 not JSON", "GET", "/rf/filemetadata/", answer(200, "<html>"),
         [&](fw::ErrorPtr* e) { return access().readFileMetadataInDrive(10, "/a.txt", e).has_value(); }, 3840},
        {"directory metadata 200 not JSON", "GET", "/rf/dirmetadata/", answer(200, "nope"),
         [&](fw::ErrorPtr* e) { return access().readDirectoryMetadataInDrive(10, "/a", e).has_value(); }, 3840},
        {"delete answered 201", "DELETE", "/rf/file/", answer(201, ""),
         [&](fw::ErrorPtr* e) { return access().deleteFileInDrive(10, "/a.txt", e); }, 201},
        {"search cancel answered 200 with 5", "POST", "/rf/search/", answer(200, "5"),
         [&](fw::ErrorPtr* e) { return access().cancelSearchInDrive(10, "9", e); }, 5},
        {"metadata without a path", "GET", "/rf/filemetadata/", answer(200, R"({"name":"x"})"),
         [&](fw::ErrorPtr* e) { return access().readFileMetadataInDrive(10, "", e).has_value(); }, -14001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Script(c.method, c.route, c.reply);
        fw::ErrorPtr error;
        EXPECT_FALSE(c.call(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -50000);
        ASSERT_TRUE(error->underlyingError());
        EXPECT_EQ(error->underlyingError()->code(), c.underlying);
    }
}

TEST_F(RemoteFileAccessTest, ChecksComeBeforeAnyRequest)
{
    struct Case {
        const char* name;
        bool started;
        uint64_t drive;
        const char* path;
        int64_t code;
    };
    const Case cases[] = {
        {"not started, drive 0", false, 0, "/a", -50003},
        {"drive 0", true, 0, "/a", -50009},
        {"no path", true, 10, "", -50009},
        {"drive of no device", true, 99, "/a", -50009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade_->setStarted(c.started);
        fw::ErrorPtr error;
        EXPECT_FALSE(access().setFilePermissionInDrive(c.drive, c.path, true, false, false, false, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        error.reset();
        if (c.drive == 99) {
            EXPECT_FALSE(access().readDirectoryInDrive(99, "/", 0, 0, std::nullopt, &error));
            EXPECT_EQ(error->code(), -50009);
            EXPECT_FALSE(access().uploadAsyncInDrive(99, "/b.txt", files_.file("b"), finishes_, &error));
            EXPECT_EQ(error->code(), -50009);
        }
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(RemoteFileAccessTest, CopyNamesTheNewPathAndTheSourceAndTheSyncedFolderKeepsItsPrefix)
{
    ASSERT_TRUE(access().copyFileInDrive(10, "/new/b.txt", "/old/a.txt", nullptr));
    const familysvc::Request copy = service_.requests().back();
    EXPECT_EQ(copy.method, "POST");
    EXPECT_EQ(copy.target, "/rf/file/77/new%2Fb.txt?copyFrom=old%2Fa.txt");

    auto server = std::make_shared<VQDevice>();
    server->setDeviceId(12);
    server->setRfDatasetId(88);
    view_->setQuilletServer(server);
    view_->setQuilletDatasetId(42);
    ASSERT_TRUE(access().makeDirectoryInDrive(42, "/docs", nullptr));
    EXPECT_EQ(service_.requests().back().path, "/rf/dir/88/[quillet:42]/docs");
}

TEST_F(RemoteFileAccessTest, FileMetadataTakesTheLastRevision)
{
    service_.Script("GET", "/rf/filemetadata/",
                    answer(200, R"({"name":"a.txt","isReadOnly":true,"revisionList":[)"
                                R"({"lastChanged":1600000000,"size":10},{"lastChanged":1700000000999,"size":20}]})"));
    fw::ErrorPtr error;
    const auto metadata = access().readFileMetadataInDrive(10, "/a.txt", &error);
    ASSERT_TRUE(metadata);
    EXPECT_FALSE(error);
    EXPECT_EQ(metadata->name(), "a.txt");
    EXPECT_EQ(metadata->lastChanged(), 1700000000);
    EXPECT_EQ(metadata->size(), 20u);
    EXPECT_FALSE(metadata->isReadOnly());
}

TEST_F(RemoteFileAccessTest, DriveListRefreshesFromTheCacheWhenTheEngineIsUnreachable)
{
    view_->setDeviceRefreshCodes({static_cast<int32_t>(kHttpEngineUnreachableCode)});
    fw::ErrorPtr error = fw::Error::make("stale", 1);
    const std::vector<YUBDriveInfo> drives = access().getDrivesError(&error);
    EXPECT_FALSE(error);
    EXPECT_EQ(view_->calls(), (std::vector<std::string>{"datasets", "devices", "devices cache"}));
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].deviceId(), 10u);
    EXPECT_EQ(drives[0].name(), "Den PC");
    EXPECT_EQ(drives[0].className(), "Windows PC");
    EXPECT_EQ(drives[0].osVersion(), "10");
    EXPECT_EQ(drives[0].status(), 2);
    EXPECT_EQ(drives[0].lanStatus(), 0);
}

TEST_F(RemoteFileAccessTest, SearchPagesCarryTheHits)
{
    const auto id = access().startSearchInDrive(10, "/", "report", false, true, nullptr);
    ASSERT_TRUE(id);
    fw::ErrorPtr error;
    const auto page = access().getSearchResultInDrive(10, *id, 0, 10, &error);
    ASSERT_TRUE(page);
    EXPECT_FALSE(error);
    EXPECT_EQ(page->numberReturned(), 2);
    EXPECT_FALSE(page->isSearchInProgress());
    ASSERT_EQ(page->results().size(), 2u);
    EXPECT_EQ(page->results()[0]->lastChanged(), 1700000000);
    EXPECT_TRUE(access().cancelSearchInDrive(10, *id, nullptr));
}

TEST_F(RemoteFileAccessTest, UploadIsRegisteredWithThePcAndFollowedToItsEnd)
{
    zaz::faults::ManualClock clock;
    const std::string local = files_.file("b.txt");
    zaz::test::WriteFile(local, "hello");
    fw::ErrorPtr error;
    const auto id = access().uploadAsyncInDrive(10, "/docs/b.txt", local, finishes_, &error);
    ASSERT_TRUE(id);
    EXPECT_FALSE(error);
    const familysvc::Request start = service_.requests().front();
    EXPECT_EQ(start.path, "/rf/async");
    EXPECT_NE(start.body.find("b.txt"), std::string::npos);
    const auto listed = access().listAsyncTransferRequestInDrive(10, "upload", nullptr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].requestId(), *id);
    EXPECT_EQ(listed[0].path(), "docs/b.txt");
    ASSERT_TRUE(waitFor([&] {
        if (clock.Waits() > 0) {
            clock.Advance(500000);
        }
        return !finishes_->results().empty();
    }));
    EXPECT_EQ(finishes_->results()[*id], kYUBRequestDone);
}

} // namespace
} // namespace remote_file_access_test
