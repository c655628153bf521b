// The upload queue on a real SQLite file: rows kept per user, activation in
// id order across a closed database, the JSON status list, and the
// completion events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventManagerPb.h"
#include "async_upload_queue.h"
#include "test_support.h"

namespace {

const uint64_t kAlice = 0x8000000000000011ULL; // above 2^63: stored as a negative integer
const uint64_t kBob = 22;

// The request text the local HTTP service writes for one upload.
std::string uploadRequest(uint64_t datasetId, const std::string& encodedPath, const std::string& headerName,
                          const std::string& srcPath)
{
    // The text ends after its one header, with no blank line, so a test can add a header simply by
    // appending another line to it.
    return "POST /svc/file/" + std::to_string(datasetId) + "/" + encodedPath + " HTTP/1.1\r\n" + headerName + ": " +
           srcPath + "\r\n";
}

// Two queues share one root directory, each started for its own user, so every test can check that
// work done through one leaves the other user's rows alone.
class AsyncUploadQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tmp_.file("cc/asyn_upload/");
        ASSERT_EQ(alice_.init(root_, kAlice), 0);
        ASSERT_EQ(alice_.start(kAlice), 0);
        ASSERT_EQ(bob_.init(root_, kBob), 0);
        ASSERT_EQ(bob_.start(kBob), 0);
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed enqueue
    // the test therefore goes on with whatever id was left, 0 if none was written.
    uint64_t add(async_upload_queue& q, uint64_t uid, const std::string& request)
    {
        uint64_t id = 0;
        EXPECT_EQ(q.enqueue(uid, 5, 0, 100, request, ASYNC_UPLOAD_QUEUED, id), 0);
        return id;
    }

    // Members are destroyed in reverse order, so both queues are gone before tmp_ is.
    zaz::test::TempDir tmp_;
    std::string root_;
    async_upload_queue alice_;
    async_upload_queue bob_;
};

TEST_F(AsyncUploadQueueTest, RowsArePerUserAndActivatedInIdOrderAcrossAClosedDatabase)
{
    const std::string req = uploadRequest(7, "a.jpg", "X-vq-srcfile", "/src/a.jpg");
    uint64_t a1 = add(alice_, kAlice, req);
    uint64_t b1 = add(bob_, kBob, req);
    uint64_t a2 = add(alice_, kAlice, req + "X-more: 1\r\n");
    // Ids rise across users, not per user: Bob's row falls between Alice's two. That makes b1 a
    // valid id that is foreign to Alice in the queries below.
    EXPECT_LT(a1, b1);
    EXPECT_LT(b1, a2);

    struct stat st;
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(alice_.refreshTransNum(), 0);
    EXPECT_EQ(alice_.pendingCount(), 2);
    ASSERT_EQ(bob_.refreshTransNum(), 0);
    EXPECT_EQ(bob_.pendingCount(), 1);

    // Each activation closes the database; the next call opens it again.
    std::vector<uint64_t> order;
    for (int i = 0; i < 2; i++) {
        VcsTransaction tr;
        ASSERT_EQ(alice_.activateNextTransaction(tr), 0);
        EXPECT_EQ(tr.uid, kAlice);
        EXPECT_EQ(tr.deviceid, 5u);
        EXPECT_EQ(tr.size, 100u);
        EXPECT_EQ(tr.status, ASYNC_UPLOAD_ACTIVATED);
        order.push_back(tr.id);
        // Done rows are no longer pending, so the next activation moves on.
        ASSERT_EQ(alice_.updateUploadStatus(tr.id, ASYNC_UPLOAD_DONE, kAlice), 0);
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{a1, a2}));
    VcsTransaction none;
    // An empty queue is not an error: the call still returns 0, and only the id of 0 tells the
    // caller that nothing was activated.
    EXPECT_EQ(alice_.activateNextTransaction(none), 0);
    EXPECT_EQ(none.id, 0u);
    ASSERT_EQ(alice_.refreshTransNum(), 0);
    EXPECT_EQ(alice_.pendingCount(), 0);

    VcsTransaction found;
    bool isFound = false;
    ASSERT_EQ(alice_.queryTransaction(found, a2, kAlice, isFound), 0);
    EXPECT_TRUE(isFound);
    EXPECT_EQ(found.requestContent, req + "X-more: 1\r\n");
    EXPECT_EQ(found.status, ASYNC_UPLOAD_DONE);
    // Bob's row exists, but asked for under Alice's id it is reported as not found, again with a
    // return of 0, so isFound has to be checked separately.
    ASSERT_EQ(alice_.queryTransaction(found, b1, kAlice, isFound), 0);
    EXPECT_FALSE(isFound);

    // This call takes no user id, so Alice's queue can change Bob's row.
    ASSERT_EQ(alice_.updateSentSoFar(b1, 60), 0);
    ASSERT_EQ(bob_.queryTransaction(found, b1, kBob, isFound), 0);
    EXPECT_EQ(found.sent, 60u);

    // Purging one user's queue leaves the other's rows.
    ASSERT_EQ(alice_.deleteAllTrans(), 0);
    // a1 was already done, so the purge covers finished rows as well as pending ones.
    ASSERT_EQ(alice_.queryTransaction(found, a1, kAlice, isFound), 0);
    EXPECT_FALSE(isFound);
    ASSERT_EQ(bob_.refreshTransNum(), 0);
    EXPECT_EQ(bob_.pendingCount(), 1);

    // A queue opened afresh on the same file finds what is left.
    async_upload_queue again;
    ASSERT_EQ(again.init(root_, kBob), 0);
    ASSERT_EQ(again.start(kBob), 0);
    VcsTransaction tr;
    ASSERT_EQ(again.activateNextTransaction(tr), 0);
    EXPECT_EQ(tr.id, b1);
    // The row held 60 sent bytes a moment ago; once activated here it reports 0, so the upload
    // starts from the beginning.
    EXPECT_EQ(tr.sent, 0u);
    ASSERT_EQ(again.dequeue(tr), 0);
    ASSERT_EQ(again.refreshTransNum(), 0);
    EXPECT_EQ(again.pendingCount(), 0);
}

TEST_F(AsyncUploadQueueTest, TheStatusListIsJsonWhateverThePathsHold)
{
    std::string list;
    ASSERT_EQ(alice_.getJsonTaskStatus(list), 0);
    // Compared as text, so the order of the two keys and the absence of spaces count too.
    EXPECT_EQ(list, "{\"requestList\":[],\"numOfRequests\":0}");

    // The first id is 2^53 + 1, which a double cannot hold: passing through one would give
    // 9007199254740992. Its path decodes %2F, %22 and %0A to a slash, a quote and a newline, which
    // must then be escaped in the JSON, as must the backslash in the source path. The other rows
    // cover a header name in lower case, a missing header ("NA") and a request that cannot be
    // parsed (dataset 0, both texts "NA").
    const struct {
        std::string request;
        uint64_t datasetId;
        std::string path;
        std::string filepath;
    } rows[] = {
        {uploadRequest(9007199254740993ULL, "dir%2F%22q%22%0Aline.jpg", "X-vq-srcfile", "/home/u/\"q\"\\b.jpg"),
         9007199254740993ULL, "dir/\"q\"\nline.jpg", "/home/u/\"q\"\\b.jpg"},
        {uploadRequest(3, "p.jpg", "x-vq-srcfile", "/lower"), 3, "p.jpg", "/lower"},
        {"POST /svc/file/4/p.jpg HTTP/1.1\r\nX-other: 1\r\n", 4, "p.jpg", "NA"},
        {"garbage", 0, "NA", "NA"},
    };
    std::vector<uint64_t> ids;
    for (const auto& r : rows)
        ids.push_back(add(alice_, kAlice, r.request));
    // Must not show up in Alice's list, which is why the count below stays at 4.
    add(bob_, kBob, rows[1].request);

    ASSERT_EQ(alice_.getJsonTaskStatus(list), 0);
    // With exceptions off, malformed text gives a discarded value, so the next check fails and
    // prints the list instead of throwing.
    nlohmann::json parsed = nlohmann::json::parse(list, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << list;
    EXPECT_EQ(parsed["numOfRequests"], 4);
    ASSERT_EQ(parsed["requestList"].size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].request);
        const nlohmann::json& item = parsed["requestList"][i];
        EXPECT_EQ(item["id"].get<uint64_t>(), ids[i]);
        EXPECT_EQ(item["datasetId"].get<uint64_t>(), rows[i].datasetId);
        EXPECT_EQ(item["op"], "upload");
        EXPECT_EQ(item["path"], rows[i].path);
        EXPECT_EQ(item["filepath"], rows[i].filepath);
    }
}

TEST_F(AsyncUploadQueueTest, OnlyDoneAndFailedPostACompletionEvent)
{
    ASSERT_EQ(EventManagerPb_Init(), 0);
    uint64_t handle = 0;
    ASSERT_EQ(EventManagerPb_CreateQueue(&handle), 0);
    uint64_t id = add(alice_, kAlice, uploadRequest(1, "a", "X-vq-srcfile", "/a"));
    // 2 and 3 come last, so an event posted for any of the other five values would upset both the
    // count and the order expected below. The user passed is Bob although Alice's queue added the
    // row; the event must carry the id given here.
    for (int status : {0, 1, 4, 5, 6, 2, 3})
        ASSERT_EQ(alice_.updateUploadStatus(id, status, kBob), 0);

    google::protobuf::RepeatedPtrField<ccd::CcdiEvent> events;
    ASSERT_EQ(EventManagerPb_GetEvents(handle, -1, 0, &events), 0);
    // Stops the test here on a wrong count, since the loop below indexes both events.
    ASSERT_EQ(events.size(), 2);
    const struct {
        int status;
        ccd::AsyncUploadState_t state;
        int error;
    } expected[] = {{2, ccd::ASYNC_UPLOAD_STATE_SUCCEEDED, 0}, {3, ccd::ASYNC_UPLOAD_STATE_FAILED, -1}};
    for (int i = 0; i < 2; i++) {
        const ccd::EventAsyncUploadCompletion& c = events[i].async_upload_completion();
        EXPECT_EQ(c.transaction_id(), id);
        EXPECT_EQ(c.handle(), id);
        EXPECT_EQ(c.user_id(), kBob);
        EXPECT_EQ((int)c.upload_status(), expected[i].status);
        EXPECT_EQ(c.upload_state(), expected[i].state);
        EXPECT_EQ(c.error_code(), expected[i].error);
    }
    EventManagerPb_DestroyQueue(handle);
    EventManagerPb_Quit();
}

TEST(AsyncUploadQueue, NothingRunsBeforeInit)
{
    // No fixture, because its SetUp would initialise the queues.
    async_upload_queue q;
    uint64_t id = 9;
    VcsTransaction tr;
    std::string list;
    EXPECT_EQ(q.enqueue(1, 1, 0, 1, "r", 0, id), -1);
    // The 9 set beforehand survives, so a refused enqueue leaves the caller's id untouched.
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(q.dequeue(tr), -1);
    // Uninitialised use has two codes: enqueue and dequeue give -1, the other calls here -14141.
    EXPECT_EQ(q.start(1), -14141);
    EXPECT_FALSE(q.isStarted());
    EXPECT_EQ(q.activateNextTransaction(tr), -14141);
    EXPECT_EQ(q.refreshTransNum(), -14141);
    EXPECT_EQ(q.getJsonTaskStatus(list), -14141);
    EXPECT_EQ(q.deleteAllTrans(), -14141);
}

} // namespace
