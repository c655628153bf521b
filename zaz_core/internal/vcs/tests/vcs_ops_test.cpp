// The storage operations against the stand-in storage service over HTTPS.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "family_services.h"
#include "file_utils_vcs_category.h"
#include "storage_services.h"
#include "test_support.h"
#include "vcs_common.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vplhttp2.h"

namespace {

using familysvc::FamilyServices;
using familysvc::Reply;
using familysvc::StorageServices;

class VcsOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = new zaz::test::TempDir();
        server_ = new FamilyServices();
        storage_ = new StorageServices(*server_);
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
    }
    static void TearDownTestSuite()
    {
        server_->Stop(); // no handler may run into the storage once it is gone
        delete storage_;
        delete server_;
        delete tmp_;
    }
    void SetUp() override
    {
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        VPLHttp2_SetAllowCredentialsOverHttp(false);
        session_.userId = storage_->session().userId;
        session_.sessionHandle = storage_->session().sessionHandle;
        session_.serviceTicket = storage_->session().serviceTicket;
        session_.urlPrefix = server_->baseUrl();
        session_.deviceId = 0;
    }

    static familysvc::Request lastRequest() { return server_->requests().back(); }
    std::string prefix() const { return "/vcs/dd/"; }
    static std::string ds() { return std::to_string(StorageServices::kDatasetId); }

    static zaz::test::TempDir* tmp_;
    static FamilyServices* server_;
    static StorageServices* storage_;
    VcsSession session_;
    VcsDataset dataset_{StorageServices::kDatasetId, VCS_CATEGORY_DD};
};

zaz::test::TempDir* VcsOpsTest::tmp_;
FamilyServices* VcsOpsTest::server_;
StorageServices* VcsOpsTest::storage_;

TEST_F(VcsOpsTest, UrlsAreBuiltFromTrimmedEncodedPathsAndQueriesInOrder)
{
    using Op = std::function<int(const VcsSession&, VPLHttp2&, const VcsDataset&)>;
    VcsFileMetadataResponse md;
    VcsGetDirResponse dir;
    VcsAccessInfo ai;
    std::string body;
    const struct {
        const char* what;
        Op op;
        std::string target;
    } cases[] = {
        {"slashes trimmed, blank as %20, inner slash kept",
         [&](auto& s, auto& h, auto& d) { return vcs_get_file_metadata(s, h, d, "//a b/c.jpg/", 5, 0, md); },
         "filemetadata/" + ds() + "/a%20b/c.jpg?compId=5"},
        {"empty path: the id is followed by a slash and the query",
         [&](auto& s, auto& h, auto& d) { return vcs_read_folder_paged(s, h, d, "", 1, 1, 500, 0, dir); },
         "dir/" + ds() + "/?compId=1&index=1&max=500"},
        {"a sort key is encoded with nothing kept",
         [&](auto& s, auto& h, auto& d) {
             return vcs_read_folder_helper(s, h, d, "/", 1, 2, 3, 1, "name a/z", 0, body);
         },
         "dir/" + ds() + "/?compId=1&index=2&max=3&sortBy=name%20a%2Fz"},
        {"both folder delete flags 1, in order",
         [&](auto& s, auto& h, auto& d) { return vcs_delete_dir(s, h, d, "x", 3, 1, 1, 8, 0); },
         "dir/" + ds() + "/x?compId=3&isRecursive=true&dirDatasetVersion=8"},
        {"flags other than 1 count as 0",
         [&](auto& s, auto& h, auto& d) { return vcs_delete_dir(s, h, d, "x", 3, 2, -1, 8, 0); },
         "dir/" + ds() + "/x?compId=3"},
        {"revision only with its flag 1",
         [&](auto& s, auto& h, auto& d) { return vcs_delete_file(s, h, d, "x", 3, 0, 9, 0); },
         "file/" + ds() + "/x?compId=3"},
        {"revision with its flag", [&](auto& s, auto& h, auto& d) { return vcs_delete_file(s, h, d, "x", 3, 1, 9, 0); },
         "file/" + ds() + "/x?compId=3&revision=9"},
        {"upload access info names no path",
         [&](auto& s, auto& h, auto& d) { return vcs_access_info_for_file_put(s, h, d, 0, ai); },
         "accessinfo/" + ds() + "?method=PUT"},
        {"download access info of revision 0 still sends it",
         [&](auto& s, auto& h, auto& d) { return vcs_access_info_for_file_get(s, h, d, "p", 4, 0, 0, ai); },
         "accessinfo/" + ds() + "/p?method=GET&compId=4&revision=0"},
        {"metadata post without a component id",
         [&](auto& s, auto& h, auto& d) {
             return vcs_post_file_metadata(s, h, d, "p", 2, false, 7, 3, 1000000, 1000000, 0, "", "", 0, false, "", 0,
                                           md);
         },
         "filemetadata/" + ds() + "/p?folderCompId=2&uploadRevision=3"},
        {"metadata post with one",
         [&](auto& s, auto& h, auto& d) {
             return vcs_post_file_metadata(s, h, d, "p", 2, true, 7, 3, 1000000, 1000000, 0, "", "", 0, false, "", 0,
                                           md);
         },
         "filemetadata/" + ds() + "/p?folderCompId=2&compId=7&uploadRevision=3"},
        {"component id",
         [&](auto& s, auto& h, auto& d) {
             uint64_t id;
             return vcs_get_comp_id(s, h, d, "/q/", 0, id);
         },
         "getcompid/" + ds() + "/q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = server_->requestCount();
        VPLHttp2 http;
        c.op(session_, http, dataset_);
        ASSERT_EQ(server_->requestCount(), before + 1);
        EXPECT_EQ(lastRequest().target, prefix() + c.target);
    }
}

TEST_F(VcsOpsTest, SessionHeadersFollowTheVersionDeviceAndHandle)
{
    server_->Handle("GET", "/headers", [](const familysvc::Request&) { return Reply(); });
    const struct {
        unsigned version;
        uint64_t deviceId;
        int64_t handle;
        const char* versionHeader;
        const char* deviceHeader;
        const char* handleHeader;
    } cases[] = {
        {3, 0, 5, "3", "", "5"},
        {1, 0x8000000000000001ULL, -9223372036854775807LL - 1, "", "-9223372036854775807", "-9223372036854775808"},
        {2, 77, -1, "2", "77", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        VcsSession s = session_;
        s.deviceId = c.deviceId;
        s.sessionHandle = c.handle;
        VPLHttp2 http;
        ASSERT_EQ(http.SetUri(server_->baseUrl() + "/headers"), 0);
        ASSERT_EQ(addSessionHeadersHelper(s, http, c.version), 0);
        std::string body;
        ASSERT_EQ(http.Get(body), 0);
        familysvc::Request r = lastRequest();
        EXPECT_EQ(r.header("X-vq-version"), c.versionHeader);
        EXPECT_EQ(r.headers.count("x-vq-version"), c.versionHeader[0] ? 1u : 0u);
        EXPECT_EQ(r.header("X-vq-deviceId"), c.deviceHeader);
        EXPECT_EQ(r.headers.count("x-vq-deviceid"), c.deviceHeader[0] ? 1u : 0u);
        EXPECT_EQ(r.header("X-vq-sessionHandle"), c.handleHeader);
        EXPECT_EQ(r.header("X-vq-userId"), std::to_string(s.userId));
        EXPECT_EQ(r.header("X-vq-serviceTicket"), "dGlja2V0AP8QIGJ5dGVz");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

// One pass through every operation, as the sync engine would make it: find
// the folder, list it, make a folder, upload a file and record it, read it
// back, download it, then delete what was made.
TEST_F(VcsOpsTest, EveryOperationAgainstTheService)
{
    auto http = [] { return std::make_unique<VPLHttp2>(); };
    uint64_t version = 0;
    ASSERT_EQ(vcs_get_dataset_info(session_, *http(), dataset_, 1, version), 0);
    EXPECT_GT(version, 1ULL << 53);

    uint64_t photos = 0;
    ASSERT_EQ(vcs_get_comp_id(session_, *http(), dataset_, "/Photos", 1, photos), 0);
    EXPECT_EQ(photos, storage_->CompIdOf("Photos"));
    EXPECT_GT(photos, 1ULL << 53);

    VcsGetDirResponse listing;
    ASSERT_EQ(vcs_read_folder_paged(session_, *http(), dataset_, "Photos", photos, 1, 500, 1, listing), 0);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].name, "a b.jpg");
    EXPECT_EQ(listing.files[0].compId, storage_->CompIdOf("Photos/a b.jpg"));
    EXPECT_EQ(listing.files[0].lastChangedNanoSecs, 1700000000123456ULL);
    EXPECT_EQ(listing.files[0].latestRevision.lastChanged, 1700000000ULL * 1000000);

    VcsMakeDirResponse made;
    ASSERT_EQ(vcs_make_dir(session_, *http(), dataset_, "Photos/new dir", photos, 1, 1, 55, 1, made), 0);
    EXPECT_EQ(made.name, "new dir");
    EXPECT_EQ(made.compId, storage_->CompIdOf("Photos/new dir"));
    EXPECT_EQ(made.originDevice, 55u);
    EXPECT_EQ(made.lastChanged, 1000000u);

    // Upload: access info, the bytes, then the metadata naming them.
    std::string src = tmp_->file("upload.bin");
    ASSERT_TRUE(zaz::test::WriteFile(src, "fresh content\n\x01\x02"));
    VcsAccessInfo put;
    ASSERT_EQ(vcs_access_info_for_file_put(session_, *http(), dataset_, 1, put), 0);
    ASSERT_EQ(put.header.size(), 2u);
    std::string digest;
    ASSERT_EQ(vcs_s3_putFileHelper(put, *http(), nullptr, nullptr, src, false, digest), 0);
    EXPECT_EQ(digest.size(), 32u);

    // A hash holding every kind of awkward byte must still make a valid body.
    const std::string hash = std::string("q\"b\\s/\x01\x1f\n\t\xc3\xa9", 12);
    VcsFileMetadataResponse md;
    ASSERT_EQ(vcs_post_file_metadata(session_, *http(), dataset_, "/Photos/new dir/up.bin/", made.compId, false, 0, 1,
                                     1700000000500000ULL, 1600000000000001ULL, 16, "", hash, 55, true, put.accessUrl, 1,
                                     md),
              0);
    EXPECT_EQ(lastRequest().body,
              "{\"lastChanged\":1700000000,\"createDate\":1600000000,\"lastChangedNanoSecs\":1700000000500000,"
              "\"createDateNanoSecs\":1600000000000001,\"size\":16,\"contentHash\":\"\",\"clientGeneratedHash\":"
              "\"q\\\"b\\\\s/\\u0001\\u001f\\n\\t\xc3\xa9\",\"updateDevice\":55,\"accessUrl\":\"" +
                  put.accessUrl + "\"}");
    EXPECT_EQ(md.name, "up.bin");
    EXPECT_EQ(md.compId, storage_->CompIdOf("Photos/new dir/up.bin"));
    EXPECT_EQ(md.createDateNanoSecs, 1600000000000001ULL);
    ASSERT_EQ(md.revisionList.size(), 1u);
    EXPECT_GT(md.revisionList[0].revision, 1ULL << 53);
    EXPECT_EQ(md.revisionList[0].size, 16u);

    VcsFileMetadataResponse read;
    ASSERT_EQ(vcs_get_file_metadata(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId, 1, read), 0);
    EXPECT_EQ(read.revisionList.size(), 1u);
    EXPECT_EQ(read.revisionList[0].revision, md.revisionList[0].revision);
    std::string raw;
    ASSERT_EQ(
        vcs_get_file_metadata_http_response(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId, 0, raw),
        0);
    EXPECT_NE(raw.find(std::to_string(md.revisionList[0].revision)), std::string::npos);

    VcsAccessInfo get;
    ASSERT_EQ(vcs_access_info_for_file_get(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId,
                                           md.revisionList[0].revision, 1, get),
              0);
    std::string dest = tmp_->file("down/deeper/up.bin");
    ASSERT_EQ(vcs_s3_getFileHelper(get, *http(), nullptr, nullptr, dest, false), 0);
    EXPECT_EQ(zaz::test::ReadFile(dest), "fresh content\n\x01\x02");

    // Deletes: a folder with content only recursively.
    EXPECT_EQ(vcs_delete_dir(session_, *http(), dataset_, "Photos/new dir", made.compId, 0, 0, 0, 1), -35354);
    ASSERT_EQ(vcs_delete_file(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId, 1,
                              md.revisionList[0].revision, 1),
              0);
    ASSERT_EQ(vcs_delete_dir(session_, *http(), dataset_, "Photos/new dir", made.compId, 1, 0, 0, 1), 0);
    uint64_t gone = 1;
    EXPECT_EQ(vcs_get_comp_id(session_, *http(), dataset_, "Photos/new dir", 1, gone), -35352);
    EXPECT_EQ(gone, 0u);
    uint64_t after = 0;
    ASSERT_EQ(vcs_get_dataset_info(session_, *http(), dataset_, 0, after), 0);
    EXPECT_GT(after, version);

    // Another dataset, under the largest id: its root is listed and empty.
    VcsDataset other{StorageServices::kEmptyDatasetId, VCS_CATEGORY_ASD};
    uint64_t root = 0;
    ASSERT_EQ(vcs_get_comp_id(session_, *http(), other, "/", 0, root), 0);
    ASSERT_EQ(vcs_read_folder_paged(session_, *http(), other, "", root, 1, 500, 0, listing), 0);
    EXPECT_EQ(lastRequest().target,
              "/vcs/asd/dir/18446744073709551615/?compId=" + std::to_string(root) + "&index=1&max=500");
    EXPECT_TRUE(listing.files.empty() && listing.dirs.empty());
    EXPECT_EQ(listing.numOfFiles, 0u);
}

// Answers the service may give, through an operation that reads its answer
// and one that ignores it.
TEST_F(VcsOpsTest, AnswersBecomeCodesAndLeaveRecordsEmpty)
{
    auto reply = [](int status, const std::string& body) {
        Reply r;
        r.status = status;
        r.body = body;
        r.contentType = "application/json";
        return r;
    };
    const struct {
        Reply answer;
        int readingRv;  // vcs_make_dir
        int ignoringRv; // vcs_delete_file
    } cases[] = {
        {reply(401, "{}"), -14179, -14179},
        {reply(503, "{}"), -14179, -14179},
        {reply(404, "ERRCODE(5352)"), -14105, -14105},
        {reply(302, ""), -14143, -14143},
        {reply(200, "ERRCODE(5352)"), -35352, -35352},
        {reply(201, "ERRCODE(0042) and words"), -30042, -30042},
        {reply(200, "ERRCODE(42)"), -1, 0},
        {reply(200, "<html>not json</html>"), -1, 0},
        {reply(200, "[{\"compId\":1}]"), -3, 0},
        {reply(200, "{}"), -2, 0},
        {reply(200, "{\"compId\":9007199254740993,\"name\":\"n\"}"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        SCOPED_TRACE(c.answer.body);
        storage_->ScriptNext(c.answer);
        VcsMakeDirResponse made;
        made.name = "stale";
        VPLHttp2 h1;
        EXPECT_EQ(vcs_make_dir(session_, h1, dataset_, "Photos/d", 1, 1, 1, 1, 0, made), c.readingRv);
        if (c.readingRv == 0) {
            EXPECT_EQ(made.compId, 9007199254740993ULL);
        } else {
            EXPECT_EQ(made.name, "");
            EXPECT_EQ(made.compId, 0u);
        }
        storage_->ScriptNext(c.answer);
        VPLHttp2 h2;
        EXPECT_EQ(vcs_delete_file(session_, h2, dataset_, "Photos/d", 1, 0, 0, 0), c.ignoringRv);
    }
}

TEST_F(VcsOpsTest, RequestsThatMustNotBeSent)
{
    size_t before = server_->requestCount();
    VcsFileMetadataResponse md;
    md.name = "stale";
    // A time under one second cannot be recorded.
    for (uint64_t t : {0ULL, 999999ULL}) {
        VPLHttp2 h1, h2;
        EXPECT_EQ(vcs_post_file_metadata(session_, h1, dataset_, "p", 1, false, 0, 1, t, 1000000, 0, "", "", 0, false,
                                         "", 0, md),
                  -14101);
        EXPECT_EQ(md.name, "");
        EXPECT_EQ(vcs_post_file_metadata(session_, h2, dataset_, "p", 1, false, 0, 1, 1000000, t, 0, "", "", 0, false,
                                         "", 0, md),
                  -14101);
    }
    // The session goes over https only.
    VcsSession plain = session_;
    plain.urlPrefix = "http://127.0.0.1:" + std::to_string(server_->port());
    uint64_t id = 5;
    VPLHttp2 h3;
    EXPECT_EQ(vcs_get_comp_id(plain, h3, dataset_, "Photos", 0, id), VPL_ERR_INVALID);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(server_->requestCount(), before);
}

TEST_F(VcsOpsTest, AWrongSessionIsTransient)
{
    VcsSession wrong = session_;
    wrong.serviceTicket = "other";
    uint64_t id = 5;
    VPLHttp2 http;
    EXPECT_EQ(vcs_get_comp_id(wrong, http, dataset_, "Photos", 0, id), -14179);
    EXPECT_EQ(id, 0u);
}

} // namespace
