// Object uploads against the storage stand-in: the access info, the PUT to
// the data path and the record of the new revision, with the cloud
// document's preview; failures of each step decide between dropping the
// job and trying it again later.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "docpondra_ticket.h"
#include "vcs_proxy.h"
#include "vcs_proxy_test_util.h"
#include "vcs_s3.h"
#include "vpl_error.h"
#include "vplhttp2.h"

using namespace proxy_test;
using familysvc::Reply;

namespace {

Reply status(int code)
{
    Reply r;
    r.status = code;
    r.contentType = "application/json";
    r.body = "{}";
    return r;
}

class S3UploadTest : public ProxyTest {};

TEST_F(S3UploadTest, SyncUpDropsWhatCanNeverSucceedAndRetriesTheRest)
{
    std::string local = root_.file("photo.jpg");
    zaz::test::WriteFile(local, "jpeg bytes");
    struct Case {
        const char* what;
        const char* method; // the route that answers with status; null: none
        const char* operation;
        int status;
        bool missingFile;
        int rv; // 1: dropped
        bool stored;
    };
    const Case cases[] = {
        {"stored and recorded", nullptr, nullptr, 0, false, 0, true},
        {"access refused", "GET", "accessinfo", 403, false, 1, false},
        {"access info busy", "GET", "accessinfo", 503, false, -14179, false},
        {"local file gone", nullptr, nullptr, 0, true, 1, false},
        {"data path busy", "PUT", "data", 503, false, -14179, false},
        {"data path refuses", "PUT", "data", 403, false, -14105, false},
        {"record refused", "POST", "filemetadata", 404, false, 1, false},
        {"record busy", "POST", "filemetadata", 500, false, -14179, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.method)
            proxy_->ScriptRoute(c.method, c.operation, status(c.status));
        std::string path = "Photos/p" + std::to_string(n++) + ".jpg";
        std::string answer;
        int rv = S3_putFileSyncUp("vcs", path, 0, kUserId, kPhotosId, 0, 0, 0, "",
                                  c.missingFile ? root_.file("missing.jpg") : local, nullptr, answer);
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(c.stored, proxy_->Exists(kPhotosId, path));
        if (c.stored) {
            EXPECT_EQ("jpeg bytes", proxy_->ContentOf(kPhotosId, path));
            EXPECT_NE(std::string::npos, answer.find("revisionList"));
        }
    }
}

TEST_F(S3UploadTest, CloudDocumentUploadStoresContentAndPreviewAndReadsTheNewRevision)
{
    DocPondraTicket ticket;
    ticket.uid = kUserId;
    ticket.did = kCloudDocId;
    ticket.docname = "12/Notes/a b?#&.txt"; // a name as the user gave it
    ticket.conttype = "text/plain";
    ticket.fpath = root_.file("1_file");
    ticket.tpath = root_.file("1_thumb");
    zaz::test::WriteFile(ticket.fpath, "document");
    zaz::test::WriteFile(ticket.tpath, "preview picture");

    ASSERT_EQ(0, S3_putFile(&ticket));
    EXPECT_EQ("document", proxy_->ContentOf(kCloudDocId, ticket.docname));
    EXPECT_EQ("preview picture", proxy_->PreviewOf(kCloudDocId, ticket.docname));
    EXPECT_EQ(proxy_->RevisionOf(kCloudDocId, ticket.docname), ticket.baserev);
    EXPECT_NE(0u, ticket.compid);
    EXPECT_EQ(8u, ticket.xferTotal1.load());
    EXPECT_TRUE(ticket.connection == nullptr);
}

TEST(S3ReadRevisionsTest, HighestRevisionAndItsOwnTimeInMicroseconds)
{
    struct Case {
        const char* answer;
        bool caseBlind;
        int rv;
        uint64_t compid, baserev, mtime; // starting from 1, 2, 3
    };
    const Case cases[] = {
        {R"({"compId":9,"revisionList":[{"revision":4,"lastChanged":100},{"revision":6}]})", false, 0, 9, 6, 0},
        {R"({"compId":9,"revisionList":[{"revision":3,"lastChanged":1},{"revision":7,"lastChanged":2},)"
         R"({"revision":5,"lastChanged":3}]})",
         false, 0, 9, 7, 2000000},
        {R"({"COMPID":18446744073709551615,"revisionlist":[]})", true, 0, 18446744073709551615ULL, 2, 0},
        {R"({"COMPID":5})", false, 0, 1, 2, 3},
        {"not json", false, -1, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        uint64_t compid = 1, baserev = 2, mtime = 3;
        EXPECT_EQ(c.rv, VcsCloudDoc_ReadRevisions(c.answer, c.caseBlind, compid, baserev, mtime));
        EXPECT_EQ(c.compid, compid);
        EXPECT_EQ(c.baserev, baserev);
        EXPECT_EQ(c.mtime, mtime);
    }
}

TEST_F(S3UploadTest, CancelDuringThePutEndsTheUploadCancelled)
{
    familysvc::Gate arrived, release;
    Reply held = status(200);
    held.body = "held";
    held.beforePiece = [arrived, release](size_t) {
        arrived.open();
        release.wait();
    };
    proxy_->ScriptRoute("PUT", "data", held);

    DocPondraTicket ticket;
    ticket.uid = kUserId;
    ticket.did = kCloudDocId;
    ticket.docname = "12/big.bin";
    ticket.fpath = root_.file("2_file");
    zaz::test::WriteFile(ticket.fpath, std::string(100000, 'b'));
    std::atomic<int> rv{1};
    std::thread upload([&] { rv = S3_putFile(&ticket); });
    ASSERT_TRUE(arrived.wait());
    {
        std::lock_guard<std::mutex> lock(ticket.mutex);
        ASSERT_TRUE(ticket.connection != nullptr);
        EXPECT_EQ(0, ticket.connection->Cancel());
    }
    upload.join();
    release.open();
    EXPECT_EQ(VPL_ERR_CANCELED, rv.load());
    EXPECT_FALSE(proxy_->Exists(kCloudDocId, "12/big.bin"));
}

} // namespace
