// The version-1 and share operations of the storage client against the
// stand-in's shared-files service over HTTPS.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ccd_error.h"
#include "family_services.h"
#include "shared_storage_services.h"
#include "test_support.h"
#include "vcs_data_path.h"
#include "vcs_share.h"
#include "vcs_v1.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;
using familysvc::Reply;
using familysvc::SharedFile;
using familysvc::SharedStorageServices;
using familysvc::StorageSession;

const uint64_t kSbm = 9007199254740997ULL;
const uint64_t kSwm = 18446744073709551614ULL;
const uint64_t kDevice = 9007199254740999ULL;

class VcsSharedFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        server_ = new FamilyServices();
        shared_ = new SharedStorageServices(*server_, SharedStorageServices::Accept(StorageSession()));
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
    }
    static void TearDownTestSuite()
    {
        server_->Stop();
        delete shared_;
        delete server_;
        delete tmp_;
    }
    void SetUp() override
    {
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        StorageSession s;
        session_.userId = s.userId;
        session_.deviceId = kDevice;
        session_.sessionHandle = s.sessionHandle;
        session_.serviceTicket = s.serviceTicket;
        session_.urlPrefix = server_->baseUrl();
    }

    static familysvc::Request lastRequest() { return server_->requests().back(); }

    // Stores a file through the three upload steps; its post answer.
    VcsV1PostFileMetadataResponse Store(const std::string& path, const std::string& content,
                                        const std::string& metadata)
    {
        VcsV1PostFileMetadataResponse posted;
        VcsAccessInfo access;
        {
            VPLHttp2 http;
            EXPECT_EQ(0, VcsV1_getAccessInfo(session_, http, kSbm, 1, access));
        }
        std::string local = tmp_->file("content");
        zaz::test::WriteFile(local, content);
        {
            VPLHttp2 http;
            EXPECT_EQ(0, vcs_s3_putFileHelper(access, http, nullptr, nullptr, local, true));
        }
        VPLHttp2 http;
        EXPECT_EQ(0, VcsV1_share_postFileMetadata(session_, http, kSbm, path, 1700000000999999ULL, 1690000000000001ULL,
                                                  content.size(), 1, metadata, 0, "ignored", kDevice, access.accessUrl,
                                                  1, posted));
        return posted;
    }

    static zaz::test::TempDir* tmp_;
    static FamilyServices* server_;
    static SharedStorageServices* shared_;
    VcsSession session_;
};

zaz::test::TempDir* VcsSharedFilesTest::tmp_;
FamilyServices* VcsSharedFilesTest::server_;
SharedStorageServices* VcsSharedFilesTest::shared_;

TEST_F(VcsSharedFilesTest, StoreReadAndPreviewAFile)
{
    const std::string metadata = "{\"caption\":\"a \\\"quoted\\\" \\\\ text\"}\n";
    VcsV1PostFileMetadataResponse posted = Store("/trip/a b.jpg/", "photo bytes", metadata);
    familysvc::Request post = lastRequest();
    // The device id is a path segment; the path is trimmed and encoded.
    EXPECT_EQ(post.target,
              "/vcs/filemetadata/" + std::to_string(kSbm) + "/" + std::to_string(kDevice) + "/trip/a%20b.jpg");
    EXPECT_EQ(post.headers.count("x-vq-version"), 0u);
    // Whole seconds, members in order, the metadata escaped, no hash.
    std::string accessUrl = shared_->files(kSbm).at("trip/a b.jpg").accessUrl;
    EXPECT_EQ(post.body, "{\"lastChanged\":1700000000,\"createDate\":1690000000,\"size\":11,\"opaqueMetadata\":"
                         "\"{\\\"caption\\\":\\\"a \\\\\\\"quoted\\\\\\\" \\\\\\\\ text\\\"}\\n\",\"updateDevice\":" +
                             std::to_string(kDevice) + ",\"accessUrl\":\"" + accessUrl + "\"}");
    ASSERT_EQ(posted.revisionList.size(), 1u);
    EXPECT_EQ(posted.name, "a b.jpg");
    EXPECT_EQ(posted.numOfRevisions, 1u);
    EXPECT_EQ(posted.originDevice, kDevice);
    EXPECT_EQ(posted.revisionList[0].lastChanged, 1700000000000000ULL);
    EXPECT_EQ(posted.revisionList[0].size, 11u);

    SharedFile stored = shared_->files(kSbm).at("trip/a b.jpg");
    EXPECT_EQ(stored.compId, posted.compId);
    EXPECT_EQ(stored.content, "photo bytes");
    EXPECT_EQ(stored.opaqueMetadata, metadata);
    EXPECT_FALSE(stored.hasContentHash);

    std::string preview = tmp_->file("preview.jpg");
    zaz::test::WriteFile(preview, "small picture");
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsV1_putPreview(session_, http, kSbm, "trip/a b.jpg", posted.compId,
                                      posted.revisionList.back().revision, preview, 1));
    }
    EXPECT_EQ(lastRequest().target, "/vcs/preview/" + std::to_string(kSbm) +
                                        "/trip/a%20b.jpg?compId=" + std::to_string(posted.compId) +
                                        "&revision=" + std::to_string(posted.revisionList.back().revision));
    EXPECT_EQ(shared_->files(kSbm).at("trip/a b.jpg").preview, "small picture");

    // A preview for a revision the file does not have is refused.
    {
        VPLHttp2 http;
        EXPECT_EQ(CCD_ERROR_HTTP_REQUEST, VcsV1_putPreview(session_, http, kSbm, "trip/a b.jpg", posted.compId,
                                                           posted.revisionList.back().revision + 1, preview, 0));
    }
    // A preview file that cannot be read fails before the service answers.
    {
        VPLHttp2 http;
        EXPECT_NE(0, VcsV1_putPreview(session_, http, kSbm, "trip/a b.jpg", posted.compId,
                                      posted.revisionList.back().revision, tmp_->file("missing.jpg"), 0));
    }

    VcsV1FileMetadataResponse read;
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsV1_getFileMetadata(session_, http, kSbm, "/trip/a b.jpg", posted.compId, 1, read));
    }
    EXPECT_EQ(read.opaqueMetadata, metadata);
    EXPECT_EQ(read.compId, posted.compId);
    EXPECT_EQ(read.createDateNanoSecs, 1690000000000000ULL);
    ASSERT_EQ(read.revisionList.size(), 1u);
    EXPECT_EQ(read.revisionList[0].downloadUrl, accessUrl);
}

TEST_F(VcsSharedFilesTest, TimesUnderOneSecondAreRefusedBeforeSending)
{
    const struct {
        uint64_t lastChanged;
        uint64_t createDate;
    } cases[] = {{999999, 2000000}, {2000000, 999999}, {0, 0}};
    for (const auto& c : cases) {
        size_t before = server_->requestCount();
        VcsV1PostFileMetadataResponse out;
        out.name = "stale";
        VPLHttp2 http;
        EXPECT_EQ(CCD_ERROR_PARAMETER,
                  VcsV1_share_postFileMetadata(session_, http, kSbm, "x", c.lastChanged, c.createDate, 1, 0, "", 0, "",
                                               kDevice, "u", 0, out));
        EXPECT_EQ(server_->requestCount(), before);
        EXPECT_TRUE(out.name.empty());
    }
}

TEST_F(VcsSharedFilesTest, ShareUnshareAndDelete)
{
    uint64_t compId = Store("shared/p.jpg", "p", "").compId;
    const std::vector<std::string> recipients = {"bob@example.com", "a\"b\\c@example.com"};
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsShare_share(session_, http, kSbm, "//shared/p.jpg", compId, recipients, 2, 1));
    }
    familysvc::Request r = lastRequest();
    EXPECT_EQ(r.target, "/vcs/sbm/share/" + std::to_string(kSbm) + "/shared/p.jpg?compId=" + std::to_string(compId) +
                            "&isSendPhotoSharingMail=true");
    EXPECT_EQ(r.body, "{\"recipients\":[\"bob@example.com\",\"a\\\"b\\\\c@example.com\"]}");
    EXPECT_EQ(shared_->files(kSbm).at("shared/p.jpg").recipients, recipients);
    EXPECT_TRUE(shared_->files(kSbm).at("shared/p.jpg").mailed);

    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsShare_unshare(session_, http, kSbm, "shared/p.jpg", compId, {"bob@example.com"}, 0));
    }
    EXPECT_EQ(lastRequest().target,
              "/vcs/sbm/unshare/" + std::to_string(kSbm) + "/shared/p.jpg?compId=" + std::to_string(compId));
    EXPECT_EQ(shared_->files(kSbm).at("shared/p.jpg").recipients, std::vector<std::string>{recipients[1]});
    EXPECT_EQ(VcsShare_recipientsBody({}), "{\"recipients\":[]}");

    // Sharing without the mail; a component id the service does not know
    // is its error in a 2xx body.
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsShare_share(session_, http, kSbm, "shared/p.jpg", compId, {}, 0, 0));
    }
    EXPECT_FALSE(shared_->files(kSbm).at("shared/p.jpg").mailed);
    {
        VPLHttp2 http;
        EXPECT_EQ(-35352, VcsShare_share(session_, http, kSbm, "shared/p.jpg", compId + 1, {"x"}, 1, 0));
    }

    uint64_t theirs = shared_->AddFile(kSwm, "from carol/q.jpg", "q");
    {
        VPLHttp2 http;
        ASSERT_EQ(0, VcsShare_deleteFileSharedWithMe(session_, http, kSwm, "/from carol/q.jpg", theirs, 1));
    }
    r = lastRequest();
    EXPECT_EQ(r.target,
              "/vcs/swm/unshare/" + std::to_string(kSwm) + "/from%20carol/q.jpg?compId=" + std::to_string(theirs));
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(shared_->files(kSwm).count("from carol/q.jpg"), 0u);
}

TEST_F(VcsSharedFilesTest, AnswersTheServiceRefuses)
{
    Reply errText;
    errText.status = 200;
    errText.body = "ERRCODE(5352)";
    Reply status = errText;
    status.status = 503;
    Reply notFound = errText;
    notFound.status = 404;
    using Op = std::function<int(VPLHttp2&)>;
    VcsAccessInfo access;
    VcsV1FileMetadataResponse read;
    std::string preview = tmp_->file("pv");
    zaz::test::WriteFile(preview, "pv");
    const struct {
        const char* what;
        Reply reply;
        Op op;
        int result;
    } cases[] = {
        // Version 1 does not look for the in-body error: reads fail as not
        // JSON, the preview upload succeeds.
        {"access info with error text", errText,
         [&](VPLHttp2& h) { return VcsV1_getAccessInfo(session_, h, kSbm, 0, access); }, -1},
        {"metadata read with error text", errText,
         [&](VPLHttp2& h) { return VcsV1_getFileMetadata(session_, h, kSbm, "x", 1, 0, read); }, -1},
        {"preview with error text", errText,
         [&](VPLHttp2& h) { return VcsV1_putPreview(session_, h, kSbm, "x", 1, 2, preview, 0); }, 0},
        {"transient status", status, [&](VPLHttp2& h) { return VcsV1_getAccessInfo(session_, h, kSbm, 0, access); },
         CCD_ERROR_TRANSIENT},
        {"other 4xx", notFound, [&](VPLHttp2& h) { return VcsShare_unshare(session_, h, kSbm, "x", 1, {}, 0); },
         CCD_ERROR_HTTP_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared_->ScriptNext(c.reply);
        VPLHttp2 http;
        EXPECT_EQ(c.result, c.op(http));
    }
    EXPECT_TRUE(access.accessUrl.empty());
}

TEST(VcsV1Parsers, MetadataAnswers)
{
    VcsV1FileMetadataResponse get;
    ASSERT_EQ(0, VcsV1Parse_GetFileMetadata(
                     "{\"name\":\"n\",\"compId\":18446744073709551615,\"revisionList\":[{\"revision\":1,\"noVQR\":true,"
                     "\"lastChanged\":3},7,{\"revision\":2}],\"recipientList\":[\"a\",5,\"b\"],"
                     "\"lastChangedNanoSecs\":\"12\",\"numOfRevisions\":\"9\"}",
                     get));
    EXPECT_EQ(get.compId, 18446744073709551615ULL);
    EXPECT_EQ(get.lastChangedNanoSecs, 12u);
    EXPECT_EQ(get.numOfRevisions, 0u); // a string where a number belongs is skipped
    EXPECT_EQ(get.recipientList, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(get.revisionList.size(), 2u); // the element that is no object is skipped
    EXPECT_TRUE(get.revisionList[0].noVQR);
    EXPECT_EQ(get.revisionList[0].lastChanged, 3000000u);
    EXPECT_FALSE(get.revisionList[1].noVQR);

    const struct {
        const char* text;
        int result;
    } cases[] = {{"[]", -1}, {"{}", 0}, {"ERRCODE(5352)", -1}, {"", -1}};
    for (const auto& c : cases) {
        VcsV1FileMetadataResponse g;
        g.name = "stale";
        EXPECT_EQ(c.result, VcsV1Parse_GetFileMetadata(c.text, g)) << c.text;
        EXPECT_TRUE(g.name.empty());
        VcsV1PostFileMetadataResponse p;
        p.name = "stale";
        EXPECT_EQ(c.result, VcsV1Parse_PostFileMetadata(c.text, p)) << c.text;
        EXPECT_TRUE(p.name.empty());
    }
}

} // namespace
