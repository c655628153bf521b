/*
 * Runs cloud file uploads, downloads and change lists against a local service fake and checks the
 * requests sent, the events told and the files left on disk. The fixture installs fake views that
 * carry the service address, the credential and the dataset id, and the calls under test take
 * their settings from there. Transfers are asynchronous: a call returns a request id, and the test
 * waits for the finish event with that id before it looks at the results. Finish events end in 3
 * for done, 4 for failed and 5 for cancelled.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client_views.h"
#include "fake_client_facade_view.h"
#include "fake_engine_manager_view.h"
#include "fw_file.h"
#include "fw_testing.h"
#include "local_service_fake.h"
#include "test_support.h"
#include "transfer_events.h"
#include "yub_ccdlh_commander.h"
#include "yub_cloud_file_access.h"

namespace cloud_file_access_test {
namespace {

familysvc::Reply body(int status, std::string text)
{
    return cannedReply(status, std::move(text));
}

class CloudFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view_->setCcdlhCommander(std::make_shared<YUBCCDLHCommander>(*view_, service_.documentDirectory()));
        view_->setRemoteURLBase(service_.baseUrl());
        // This id is the number in the request targets checked below, as in /cloud/v2/files/5/.
        view_->setIotFilesDatasetId(5);
        view_->setYubCredential("yub-1");
        facade_->setStarted(true);
        facade_->setLoggedIn(true);
        facade_->setCloudFileAccess(access_);
        ClientViews::installForTesting(view_, facade_);
    }
    void TearDown() override
    {
        // The queue has to drain before the commander and the views are taken away, since a
        // transfer still running could need them.
        EXPECT_TRUE(waitFor([this] { return access_->asyncTransferQueue().operationCount() == 0; }));
        view_->setCcdlhCommander(nullptr);
        facade_->setCloudFileAccess(nullptr);
        ClientViews::installForTesting(nullptr, nullptr);
    }
    static bool waitFor(const std::function<bool()>& condition) { return waitForTransfers(condition); }
    // Downloads into `local` and waits for the finish event.
    std::string download(const std::string& cloudPath, const std::string& local)
    {
        fw::ErrorPtr error;
        const auto id = access_->downloadFileAsyncFromCloudPath(cloudPath, local, nullptr, events_, &error);
        EXPECT_TRUE(id);
        EXPECT_FALSE(error);
        EXPECT_TRUE(waitFor([&] { return events_->finished(id.value_or("")); }));
        return id.value_or("");
    }
    std::vector<std::string> folder() const { return zaz::test::ListFolder(files_.path()); }

    fw::testing::TempAppRoot root_;
    zaz::test::TempDir files_;
    std::shared_ptr<FakeEngineManagerView> view_ = std::make_shared<FakeEngineManagerView>();
    std::shared_ptr<FakeClientFacadeView> facade_ = std::make_shared<FakeClientFacadeView>();
    localsvc::LocalServiceFake service_;
    std::shared_ptr<YUBCloudFileAccess> access_ = std::make_shared<YUBCloudFileAccess>();
    std::shared_ptr<TransferEvents> events_ = std::make_shared<TransferEvents>();
};

TEST_F(CloudFileAccessTest, UploadPutsTheFileAndADownloadReplacesTheLocalFileWhole)
{
    const std::string local = files_.file("a.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(local, "hello"));
    fw::ErrorPtr error;
    const auto upload = access_->uploadFileAsyncFromLocalPath(local, "/photos/a.jpg", events_, &error);
    ASSERT_EQ(upload, std::optional<std::string>("262144"));
    EXPECT_FALSE(error);
    ASSERT_TRUE(waitFor([&] { return events_->finished("262144"); }));
    EXPECT_EQ(events_->all().back(), "262144 finish 3");
    // The start event carries the size of the content, here the five bytes of "hello".
    EXPECT_EQ(events_->all().front(), "262144 start 5");
    EXPECT_EQ(service_.cloudFile("photos/a.jpg"), std::optional<std::string>("hello"));
    const familysvc::Request put = service_.requests().back();
    EXPECT_EQ(put.method, "PUT");
    // The leading slash of the cloud path is dropped and the inner one is escaped, so the whole
    // path travels as one segment after the dataset id.
    EXPECT_EQ(put.target, "/cloud/v2/files/5/photos%2Fa.jpg");
    EXPECT_EQ(put.header("x-yub-credential"), "yub-1");
    EXPECT_EQ(put.header("x-zaz-local"), service_.credential());
    EXPECT_EQ(events_->cloudSender(), access_.get());

    const std::string copy = files_.file("copy.jpg");
    // The old content is 24 bytes against 5 new ones, so writing over it in place without
    // truncating would leave a visible tail.
    ASSERT_TRUE(zaz::test::WriteFile(copy, "an older and longer file"));
    EXPECT_EQ(download("/photos/a.jpg", copy), "131073");
    EXPECT_EQ(events_->all().back(), "131073 finish 3");
    EXPECT_EQ(zaz::test::ReadFile(copy), "hello");
    // An exact listing also proves that no temporary file stays beside the target.
    EXPECT_EQ(folder(), (std::vector<std::string>{"a.jpg", "copy.jpg"}));
}

TEST_F(CloudFileAccessTest, AFailedDownloadLeavesTheLocalFileAsItWasAndNothingElse)
{
    struct Case {
        const char* name;
        familysvc::Reply reply;
        // When set, the local file holds "old" before the download starts.
        bool existing;
        int32_t result;
        const char* after; // the local file afterwards (none: absent)
    };
    familysvc::Reply cut = body(200, std::string(1000, 'n'));
    // The answer declares 1000 bytes but the connection ends after 600, which must count as a
    // failure. A chunked answer declares no length at all, and its regular end is enough for
    // success.
    cut.cutAfter = 600;
    familysvc::Reply unsized = body(200, "chunked body");
    unsized.chunked = true;
    const Case cases[] = {
        {"404 over a file", body(404, ""), true, 4, "old"},
        {"404, no file", body(404, ""), false, 4, nullptr},
        {"cut after 600 of 1000", cut, true, 4, "old"},
        {"no declared length", unsized, true, 3, "chunked body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Script("GET", "/cloud/v2/files/", c.reply);
        const std::string local = files_.file("f.bin");
        // Removes what the previous case left; otherwise the case without a local file would find
        // the "old" of the case before it.
        std::remove(local.c_str());
        if (c.existing) {
            ASSERT_TRUE(zaz::test::WriteFile(local, "old"));
        }
        const std::string id = download("f.bin", local);
        EXPECT_EQ(events_->all().back(), id + " finish " + std::to_string(c.result));
        if (c.after != nullptr) {
            EXPECT_EQ(zaz::test::ReadFile(local), c.after);
            EXPECT_EQ(folder(), std::vector<std::string>{"f.bin"});
        } else {
            EXPECT_TRUE(folder().empty());
        }
    }
}

TEST_F(CloudFileAccessTest, AChangeListIsReadOnlyFromAChangeList)
{
    // The first path is percent-encoded in the answer and must come out decoded, as "a b.jpg". Its
    // compId of 0 is a valid value and does not drop the entry.
    service_.Script("GET", "/cloud/v2/filechanges/",
                    body(200, R"({"nextVersion":7,"changeList":[{"path":"a%20b.jpg","compId":0},)"
                              R"({"path":"c.jpg","compId":9}]})"));
    fw::ErrorPtr error;
    const auto changes = access_->getFileChangesWithChangeSince(3, 10, &error);
    ASSERT_TRUE(changes);
    EXPECT_FALSE(error);
    EXPECT_EQ(changes->nextVersion(), 7);
    ASSERT_EQ(changes->cloudFileList().size(), 2u);
    EXPECT_EQ(changes->cloudFileList()[0].path(), "a b.jpg");
    EXPECT_EQ(changes->cloudFileList()[0].compId(), 0u);
    EXPECT_EQ(changes->cloudFileList()[1].compId(), 9u);
    EXPECT_EQ(service_.requests().back().target, "/cloud/v2/filechanges/5?changeSince=3&max=10");

    struct Case {
        const char* name;
        familysvc::Reply reply;
        // The outer code is -50000 in each case, so only the underlying error tells the causes
        // apart: 3840 for a body that is no change list, the HTTP status for a refused request.
        int64_t underlying;
    };
    const Case refused[] = {
        {"200 without body", body(200, ""), 3840},
        {"a list", body(200, "[]"), 3840},
        {"changeList not a list", body(200, R"({"nextVersion":8,"changeList":5})"), 3840},
        {"status 404", body(404, ""), 404},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        service_.Script("GET", "/cloud/v2/filechanges/", c.reply);
        // Cleared so that the check below cannot pass on the error of the previous case.
        error.reset();
        EXPECT_FALSE(access_->getAllFilesWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -50000);
        ASSERT_TRUE(error->underlyingError());
        EXPECT_EQ(error->underlyingError()->code(), c.underlying);
    }

    const size_t sent = service_.requests().size();
    // A maximum of 0 gives no list, clears the stale error and sends no request. A caller
    // therefore cannot take a missing list alone as a failure; it has to look at the error too.
    error = fw::Error::make("stale", 1);
    EXPECT_FALSE(access_->getFileChangesWithChangeSince(3, 0, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(service_.requests().size(), sent);
}

TEST_F(CloudFileAccessTest, RefusedCallsQueueAndSendNothing)
{
    const std::string local = files_.file("a.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(local, "hello"));
    // Gives 0 for a missing error, so a call that wrongly reports none fails the comparison
    // instead of dereferencing null.
    const auto codeOf = [](const fw::ErrorPtr& error) { return error ? error->code() : 0; };
    fw::ErrorPtr error;

    EXPECT_FALSE(access_->uploadFileAsyncFromLocalPath(files_.file("missing"), "/a", events_, &error));
    EXPECT_EQ(codeOf(error), -50011);
    EXPECT_FALSE(access_->downloadFileAsyncFromCloudPath("", local, nullptr, events_, &error));
    EXPECT_EQ(codeOf(error), -50009);

    // With no dataset the calls first try to turn cloud files on. The fake refuses that with -14,
    // and the same code must reach the caller.
    view_->setIotFilesDatasetId(0);
    view_->setEnableCloudFiles(-14, 0);
    EXPECT_FALSE(access_->uploadFileAsyncFromLocalPath(local, "/a", events_, &error));
    EXPECT_EQ(codeOf(error), -14);
    EXPECT_FALSE(access_->getAllFilesWithError(&error));
    EXPECT_EQ(codeOf(error), -14);
    // Cancelling an id that is not queued succeeds, needs no dataset, and clears the error left by
    // the call before.
    EXPECT_TRUE(access_->cancelAsyncTransferRequestByRequestId("131073", &error));
    EXPECT_FALSE(error);

    // The dataset is still missing here, yet the code is -50005 and not -14: the login is checked
    // before the dataset.
    facade_->setLoggedIn(false);
    EXPECT_FALSE(access_->downloadFileAsyncFromCloudPath("/a", local, nullptr, events_, &error));
    EXPECT_EQ(codeOf(error), -50005);

    EXPECT_EQ(access_->asyncTransferQueue().operationCount(), 0u);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(zaz::test::ReadFile(local), "hello");

    // Turning cloud files on makes the dataset, and the calls go ahead.
    facade_->setLoggedIn(true);
    view_->setEnableCloudFiles(0, 6);
    // No answer was scripted for this request, so a list or an error will do. What counts is the
    // next check, that the request names the new dataset 6.
    EXPECT_TRUE(access_->getAllFilesWithError(&error) || error);
    EXPECT_EQ(service_.requests().back().path, "/cloud/v2/filechanges/6");
}

TEST_F(CloudFileAccessTest, ACancelledTransferEndsCancelledWithoutARequest)
{
    const std::string local = files_.file("keep.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(local, "kept"));
    auto operation = YUBAsyncCloudFileOperation::initDownloadOperationWithRequestId("9", events_, "a.jpg", local);
    // Cancelled before the start, the operation must end inside start() itself, which is why
    // isFinished() is checked without waiting. The finish event comes alone, with no start event
    // before it.
    operation->cancel();
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(events_->all(), std::vector<std::string>{"9 finish 5"});
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(zaz::test::ReadFile(local), "kept");
    EXPECT_EQ(folder(), std::vector<std::string>{"keep.jpg"});
}

TEST_F(CloudFileAccessTest, ADownloadAddressedElsewhereSendsNothing)
{
    // The port is the right one and only the host is spelled differently, so the refusal rests on
    // the host text. The call itself is still accepted and returns an id; the failure arrives
    // later as a finish event.
    view_->setRemoteURLBase("http://localhost:" + std::to_string(service_.port()));
    const std::string local = files_.file("a.jpg");
    const std::string id = download("a.jpg", local);
    EXPECT_EQ(events_->all().back(), id + " finish 4");
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(folder().empty());
}

} // namespace
} // namespace cloud_file_access_test
