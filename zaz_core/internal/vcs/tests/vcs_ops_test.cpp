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

// Drives the storage operations over HTTPS against a service the test starts itself, and checks
// both ends: the request the service recorded, and the code and record the caller got back. SetUp
// builds the service, points the client at its certificate authority and copies its session into
// session_. A case then hands session_, a VPLHttp2 and dataset_ to an operation and looks at
// lastRequest() or asks storage_ what is stored. Where a case needs a particular answer, it
// scripts one with ScriptNext before the call.
class VcsOpsTest : public ::testing::Test {
protected:
    // A service of its own for each case: what one case stored (the batch
    // case's files in Photos) is no part of the next one's folder.
    void SetUp() override
    {
        tmp_ = new zaz::test::TempDir();
        server_ = new FamilyServices();
        // Built on the server, so it is made after it and deleted before it in TearDown.
        storage_ = new StorageServices(*server_);
        // The client is pointed at this file two steps further on, so it has to be written by
        // then; without it the https calls would have no authority to check the server against.
        ASSERT_TRUE(server_->authority().writeCaFile(tmp_->file("ca.pem")));
        ASSERT_TRUE(server_->Start());
        VPLHttp2_SetCaFile(tmp_->file("ca.pem").c_str());
        // The call takes no client object, so the setting holds for the clients the cases make
        // later. RequestsThatMustNotBeSent relies on it being off.
        VPLHttp2_SetAllowCredentialsOverHttp(false);
        // The service accepts only the identity it handed out; AWrongSessionIsTransient changes
        // the ticket copied here and is turned away.
        session_.userId = storage_->session().userId;
        session_.sessionHandle = storage_->session().sessionHandle;
        session_.serviceTicket = storage_->session().serviceTicket;
        session_.urlPrefix = server_->baseUrl();
        // With device id 0 no X-vq-deviceId header is sent, as the first row of the header case
        // shows.
        session_.deviceId = 0;
    }
    void TearDown() override
    {
        server_->Stop(); // no handler may run into the storage once it is gone
        delete storage_;
        delete server_;
        delete tmp_;
        // The pointers are static and outlive the fixture object, so they are cleared rather than
        // left pointing at deleted objects.
        storage_ = nullptr;
        server_ = nullptr;
        tmp_ = nullptr;
    }

    // Needs at least one recorded request, since back() on an empty list is undefined. It returns
    // a copy, which stays valid when further requests arrive.
    static familysvc::Request lastRequest() { return server_->requests().back(); }
    // The middle part stands for the category of dataset_: the VCS_CATEGORY_ASD dataset used
    // further down is reached under /vcs/asd/ instead.
    std::string prefix() const { return "/vcs/dd/"; }
    static std::string ds() { return std::to_string(StorageServices::kDatasetId); }

    // Static so that the static lastRequest() can reach the server; the objects behind the
    // pointers are still made anew for each case.
    static zaz::test::TempDir* tmp_;
    static FamilyServices* server_;
    static StorageServices* storage_;
    VcsSession session_;
    // The id ends up in the URL after the resource name, and the category picks the path prefix.
    VcsDataset dataset_{StorageServices::kDatasetId, VCS_CATEGORY_DD};
};

zaz::test::TempDir* VcsOpsTest::tmp_;
FamilyServices* VcsOpsTest::server_;
StorageServices* VcsOpsTest::storage_;

// Only the target of each request is judged here. The return codes are ignored, because the paths
// and ids are made up and the service may well refuse them; the request has been recorded by then
// either way.
TEST_F(VcsOpsTest, UrlsAreBuiltFromTrimmedEncodedPathsAndQueriesInOrder)
{
    using Op = std::function<int(const VcsSession&, VPLHttp2&, const VcsDataset&)>;
    // Shared by the lambdas, which capture them by reference; what the calls leave in them is not
    // looked at in this case.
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
             // The arguments 1, 2 and 3 become compId, index and max. The slash in the sort key
             // turns into %2F, while slashes inside a path stay as they are. The path "/" trims to
             // nothing, so the slash after the id stands right before the query.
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
             // The false before the 7 says that there is no component id, so the 7 is passed but
             // not sent. Both times are 1000000, the smallest value the one-second check lets
             // through; with less, no request would go out and the row would have nothing to
             // compare.
             return vcs_post_file_metadata(s, h, d, "p", 2, false, 7, 3, 1000000, 1000000, 0, "", "", 0, false, "", 0,
                                           md);
         },
         "filemetadata/" + ds() + "/p?folderCompId=2&uploadRevision=3"},
        {"metadata post with one",
         [&](auto& s, auto& h, auto& d) {
             // The same call with true, which puts compId=7 between folderCompId and
             // uploadRevision. Targets are compared as whole strings, so the order of the query
             // members counts.
             return vcs_post_file_metadata(s, h, d, "p", 2, true, 7, 3, 1000000, 1000000, 0, "", "", 0, false, "", 0,
                                           md);
         },
         "filemetadata/" + ds() + "/p?folderCompId=2&compId=7&uploadRevision=3"},
        {"component id",
         [&](auto& s, auto& h, auto& d) {
             // Both slashes of "/q/" are trimmed and this operation adds no query, so the target
             // ends with the path.
             uint64_t id;
             return vcs_get_comp_id(s, h, d, "/q/", 0, id);
         },
         "getcompid/" + ds() + "/q"},
        {"batch post: no path, a closing slash",
         [&](auto& s, auto& h, auto& d) {
             // An empty entry list is not skipped: it still costs one request, whose body is an
             // empty folder list.
             VcsBatchPostFileMetadataResponse b;
             return vcs_batch_post_file_metadata(s, h, d, 0, {}, b);
         },
         "batchfilemetadata/" + ds() + "/"},
        {"archive URL of a revision",
         [&](auto& s, auto& h, auto& d) { return vcs_post_archive_url(s, h, d, "/Photos/a.jpg", 12, 3, 1); },
         "url/" + ds() + "/Photos/a.jpg?compId=12&revision=3"},
        {"access URL of a revision",
         [&](auto& s, auto& h, auto& d) { return vcs_post_vqr_access_url_virtual(s, h, d, "b c/", 1, 2, "u", 0); },
         "url/" + ds() + "/b%20c?compId=1&revision=2"},
        {"changes without deleted ones",
         [&](auto& s, auto& h, auto& d) {
             // A false flag leaves includeDeleted out altogether instead of sending it as false.
             VcsGetDatasetChangesResponse c;
             return vcs_get_dataset_changes(s, h, d, 0, 100, false, 0, c);
         },
         "datasetchanges/" + ds() + "?changeSince=0&max=100"},
        {"changes with deleted ones",
         [&](auto& s, auto& h, auto& d) {
             // 2^64 - 1 as the starting version shows that the number is printed as unsigned 64
             // bits; a signed conversion would send -1.
             VcsGetDatasetChangesResponse c;
             return vcs_get_dataset_changes(s, h, d, 18446744073709551615ULL, 1, true, 0, c);
         },
         "datasetchanges/" + ds() + "?changeSince=18446744073709551615&max=1&includeDeleted=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = server_->requestCount();
        // A fresh client for each row, so that nothing set on it for one request carries over to
        // the next.
        VPLHttp2 http;
        c.op(session_, http, dataset_);
        // Exactly one request per operation: a retry or a call stopped early gives another count.
        // The check is fatal because lastRequest() would otherwise return the request of an
        // earlier row and the comparison would mislead.
        ASSERT_EQ(server_->requestCount(), before + 1);
        EXPECT_EQ(lastRequest().target, prefix() + c.target);
    }
}

// Calls the header helper directly, sends the result to a handler that accepts anything, and reads
// back what the server received. Version 1 sends no version header, while 2 and 3 do.
TEST_F(VcsOpsTest, SessionHeadersFollowTheVersionDeviceAndHandle)
{
    server_->Handle("GET", "/headers", [](const familysvc::Request&) { return Reply(); });
    // In the second row the device id 0x8000000000000001 goes out as a signed number: -2^63 + 1 =
    // -9223372036854775807. The handle there is the smallest signed 64-bit value, written as a
    // subtraction because 9223372036854775808 does not fit the signed type.
    const struct {
        unsigned version;
        uint64_t deviceId;
        int64_t handle;
        // An empty expected value in these columns means that the header must be absent. A header
        // sent with an empty value would compare equal to it, which is why the cases also count
        // the headers by name.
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
        // Has to come before Get, which sends the request with the headers put on the client so
        // far.
        ASSERT_EQ(addSessionHeadersHelper(s, http, c.version), 0);
        std::string body;
        ASSERT_EQ(http.Get(body), 0);
        familysvc::Request r = lastRequest();
        EXPECT_EQ(r.header("X-vq-version"), c.versionHeader);
        // The received headers are keyed in lower case, so count() needs the lower-case name,
        // while header() is asked with the name as it is usually written.
        EXPECT_EQ(r.headers.count("x-vq-version"), c.versionHeader[0] ? 1u : 0u);
        EXPECT_EQ(r.header("X-vq-deviceId"), c.deviceHeader);
        EXPECT_EQ(r.headers.count("x-vq-deviceid"), c.deviceHeader[0] ? 1u : 0u);
        EXPECT_EQ(r.header("X-vq-sessionHandle"), c.handleHeader);
        // User id, ticket and content type are the same in each row, as they depend on neither
        // version, device nor handle.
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
    // Gives each call a client of its own. The temporary behind *http() lives until the end of the
    // full expression, which covers the whole operation.
    auto http = [] { return std::make_unique<VPLHttp2>(); };
    uint64_t version = 0;
    ASSERT_EQ(vcs_get_dataset_info(session_, *http(), dataset_, 1, version), 0);
    // Above 2^53 a double no longer holds every integer, so an id or version that passed through
    // one on the way could come out changed. The later checks against 1ULL << 53 are there for the
    // same reason.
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
    // Despite its name the value counts microseconds: 1700000000123456 is 1700000000 seconds and
    // 123456 microseconds. The revision's lastChanged travels in whole seconds and is multiplied
    // by 1000000 when read, so it has no such remainder.
    EXPECT_EQ(listing.files[0].lastChangedNanoSecs, 1700000000123456ULL);
    EXPECT_EQ(listing.files[0].latestRevision.lastChanged, 1700000000ULL * 1000000);

    VcsMakeDirResponse made;
    ASSERT_EQ(vcs_make_dir(session_, *http(), dataset_, "Photos/new dir", photos, 1, 1, 55, 1, made), 0);
    EXPECT_EQ(made.name, "new dir");
    EXPECT_EQ(made.compId, storage_->CompIdOf("Photos/new dir"));
    EXPECT_EQ(made.originDevice, 55u);
    // The service answers in seconds, and the reader turns its 1 into 1000000 microseconds.
    EXPECT_EQ(made.lastChanged, 1000000u);

    // Upload: access info, the bytes, then the metadata naming them.
    std::string src = tmp_->file("upload.bin");
    // These are 16 bytes, the size posted with the metadata further down. The two control bytes at
    // the end show that content is carried as bytes and not as text.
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
    // The flag false with id 0 announces a new file, and made.compId is the folder it goes into.
    // The slashes around the path must be trimmed, or the service would not store it under the
    // name checked below.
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
    // The revision is used as a key by the download and the delete below, so a rounded value would
    // make those calls miss the file.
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
    // This variant hands back the text of the answer instead of a record, and the revision must
    // stand in it digit for digit.
    EXPECT_NE(raw.find(std::to_string(md.revisionList[0].revision)), std::string::npos);

    VcsAccessInfo get;
    ASSERT_EQ(vcs_access_info_for_file_get(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId,
                                           md.revisionList[0].revision, 1, get),
              0);
    // Nothing in the test makes the folders down and deeper, so the download has to make them
    // itself.
    std::string dest = tmp_->file("down/deeper/up.bin");
    ASSERT_EQ(vcs_s3_getFileHelper(get, *http(), nullptr, nullptr, dest, false), 0);
    EXPECT_EQ(zaz::test::ReadFile(dest), "fresh content\n\x01\x02");

    // Deletes: a folder with content only recursively.
    EXPECT_EQ(vcs_delete_dir(session_, *http(), dataset_, "Photos/new dir", made.compId, 0, 0, 0, 1), -35354);
    // The refused folder delete above must have left the file in place, or this call would find
    // nothing to remove.
    ASSERT_EQ(vcs_delete_file(session_, *http(), dataset_, "Photos/new dir/up.bin", md.compId, 1,
                              md.revisionList[0].revision, 1),
              0);
    ASSERT_EQ(vcs_delete_dir(session_, *http(), dataset_, "Photos/new dir", made.compId, 1, 0, 0, 1), 0);
    // Starts nonzero, so that the 0 expected below proves that the failing call cleared it.
    uint64_t gone = 1;
    // A service error code n becomes -30000 - n: 5352 for a path that does not exist gives -35352,
    // and 5354 gave -35354 for the folder that still had content.
    EXPECT_EQ(vcs_get_comp_id(session_, *http(), dataset_, "Photos/new dir", 1, gone), -35352);
    EXPECT_EQ(gone, 0u);
    uint64_t after = 0;
    ASSERT_EQ(vcs_get_dataset_info(session_, *http(), dataset_, 0, after), 0);
    // The folder and the file are gone again, yet the version has grown: it counts changes and
    // does not describe the content.
    EXPECT_GT(after, version);

    // Another dataset, under the largest id: its root is listed and empty.
    VcsDataset other{StorageServices::kEmptyDatasetId, VCS_CATEGORY_ASD};
    uint64_t root = 0;
    // The path "/" trims to nothing and still resolves, to the id of the root folder, which the
    // listing then needs.
    ASSERT_EQ(vcs_get_comp_id(session_, *http(), other, "/", 0, root), 0);
    // listing still holds the file found in Photos, so the empty lists checked below also show
    // that a new answer replaces the old record.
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
    // The rows show the order of the checks. The HTTP status comes first, so ERRCODE(5352) under
    // 404 gives -14105 and not -35352. Under a 2xx status the error text is next, and it counts
    // only with four digits: 0042 gives -30000 - 42 = -30042, while ERRCODE(42) is merely text
    // that is not JSON. Only then does the reading operation parse the body; the other one accepts
    // it unread.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        SCOPED_TRACE(c.answer.body);
        // Scripts the answer to the one request that follows, so it is repeated before the second
        // operation.
        storage_->ScriptNext(c.answer);
        VcsMakeDirResponse made;
        made.name = "stale";
        VPLHttp2 h1;
        // From the reader, -1 stands for text that is not JSON, -3 for JSON that is not an object
        // and -2 for an empty object.
        EXPECT_EQ(vcs_make_dir(session_, h1, dataset_, "Photos/d", 1, 1, 1, 1, 0, made), c.readingRv);
        if (c.readingRv == 0) {
            // This is 2^53 + 1, the smallest positive integer a double cannot hold; read through
            // one it would come out as 9007199254740992.
            EXPECT_EQ(made.compId, 9007199254740993ULL);
        } else {
            // Cleared on every failing row, whether the status, the error text or the parser
            // refused the answer, so a caller never sees the old name next to an error code.
            EXPECT_EQ(made.name, "");
            EXPECT_EQ(made.compId, 0u);
        }
        storage_->ScriptNext(c.answer);
        VPLHttp2 h2;
        EXPECT_EQ(vcs_delete_file(session_, h2, dataset_, "Photos/d", 1, 0, 0, 0), c.ignoringRv);
    }
}

// Each call here must fail before anything goes out, so the request count taken first is compared
// again at the very end.
TEST_F(VcsOpsTest, RequestsThatMustNotBeSent)
{
    size_t before = server_->requestCount();
    VcsFileMetadataResponse md;
    md.name = "stale";
    // A time under one second cannot be recorded.
    for (uint64_t t : {0ULL, 999999ULL}) {
        // 0 and 999999 microseconds both come to 0 whole seconds; 1000000 is the first value that
        // gives 1.
        VPLHttp2 h1, h2;
        EXPECT_EQ(vcs_post_file_metadata(session_, h1, dataset_, "p", 1, false, 0, 1, t, 1000000, 0, "", "", 0, false,
                                         "", 0, md),
                  -14101);
        EXPECT_EQ(md.name, "");
        // The bad time moves to the creation date while the other one is valid, so that each of
        // the two is shown to be checked by itself.
        EXPECT_EQ(vcs_post_file_metadata(session_, h2, dataset_, "p", 1, false, 0, 1, 1000000, t, 0, "", "", 0, false,
                                         "", 0, md),
                  -14101);
    }
    // A batch entry without a folder, with a time under one second, or with
    // a name or folder that is not UTF-8 (the cloud would get U+FFFD).
    auto valid = [] {
        // The least a valid entry needs: a folder id and two times of one second each.
        VcsBatchEntry e;
        e.folderCompId = 7;
        e.lastChanged = e.createDate = 1000000;
        return e;
    };
    // Five copies of the valid entry, each spoiled in a single member below, so that a refusal can
    // only come from that member.
    std::vector<VcsBatchEntry> bad(5, valid());
    bad[0].folderCompId = 0;
    bad[1].lastChanged = 999999;
    bad[2].createDate = 0;
    // 0xE9 opens a three-byte UTF-8 sequence, but the dot after it is no continuation byte. The
    // 0xFF in the next entry occurs nowhere in UTF-8.
    bad[3].name = "caf\xE9.jpg";
    bad[4].folderPath = "Photos/\xFF";
    for (size_t i = 0; i < bad.size(); i++) {
        // The spoiled entry stands second, so the whole list has to be checked before sending. One
        // bad entry refuses the batch, including the valid entry before it.
        std::vector<VcsBatchEntry> entries = {valid(), bad[i]};
        VcsBatchPostFileMetadataResponse result;
        result.entriesReceived = 5;
        VPLHttp2 h;
        EXPECT_EQ(vcs_batch_post_file_metadata(session_, h, dataset_, 0, entries, result), -14101);
        EXPECT_EQ(result.entriesReceived, 0u);
    }
    // The session goes over https only.
    VcsSession plain = session_;
    // The same port under plain http. The refusal must come from the client, which is why the
    // final count is still expected to match.
    plain.urlPrefix = "http://127.0.0.1:" + std::to_string(server_->port());
    uint64_t id = 5;
    VPLHttp2 h3;
    EXPECT_EQ(vcs_get_comp_id(plain, h3, dataset_, "Photos", 0, id), VPL_ERR_INVALID);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(server_->requestCount(), before);
}

// Derives the folder path from the id with a slash on both sides for the operation to trim: folder
// 7 gives "/f7/" and is sent as "f7". The times are 2 seconds and 1 second in microseconds. The
// expected texts in the next test are built on these values, so they change together.
VcsBatchEntry batchEntry(uint64_t folder, const std::string& name)
{
    VcsBatchEntry e;
    e.folderCompId = folder;
    e.folderPath = "/f" + std::to_string(folder) + "/";
    e.name = name;
    e.lastChanged = 2000000;
    e.createDate = 1000000;
    return e;
}

// The body groups runs of adjacent entries of one folder; optional members
// appear only with their flag.
TEST_F(VcsOpsTest, BatchBodiesGroupRunsOfOneFolder)
{
    // Expected text of a file made by batchEntry. Its flags are off, so accessUrl, contentHash,
    // baseRevision and compId are missing, while uploadRevision has no flag and is written even
    // when it is 0.
    auto file = [](const std::string& name) {
        return "{\"name\":\"" + name +
               "\",\"size\":0,\"updateDevice\":0,\"lastChanged\":2,\"createDate\":1,\"lastChangedNanoSecs\":2000000,"
               "\"createDateNanoSecs\":1000000,\"uploadRevision\":0}";
    };
    auto folder = [](uint64_t id, const std::string& files) {
        return "{\"folderCompId\":" + std::to_string(id) + ",\"folderPath\":\"f" + std::to_string(id) +
               "\",\"files\":[" + files + "]}";
    };
    // An entry with all four optional members switched on, to show the place of each in the text.
    // What is not set here, such as the creation date, keeps the value from batchEntry.
    VcsBatchEntry full = batchEntry(7, "q\"\n.jpg");
    // Both leading slashes and the closing one are trimmed; the slash between photos and 2015
    // stays.
    full.folderPath = "//photos/2015/";
    full.size = 9007199254740993ULL;
    full.updateDevice = 5;
    full.hasAccessUrl = true;
    full.accessUrl = "https://h/o?a=\"b\"";
    // Cut and not rounded: one microsecond short of the next second still gives 1700000000 in
    // lastChanged.
    full.lastChanged = 1700000000999999ULL;
    full.hasContentHash = true;
    full.contentHash = "h";
    full.uploadRevision = 3;
    full.hasBaseRevision = true;
    full.baseRevision = 2;
    full.hasCompId = true;
    full.compId = 18446744073709551615ULL;
    // In the third row the folders 7, 9, 7 make three groups and not two, because only neighbours
    // are joined. A caller that wants each folder once has to put its entries next to each other.
    const struct {
        std::vector<VcsBatchEntry> entries;
        std::string body;
    } cases[] = {
        {{}, "{\"folders\":[]}"},
        {{batchEntry(7, "a"), batchEntry(7, "b"), batchEntry(9, "c")},
         "{\"folders\":[" + folder(7, file("a") + "," + file("b")) + "," + folder(9, file("c")) + "]}"},
        {{batchEntry(7, "a"), batchEntry(9, "b"), batchEntry(7, "c")},
         "{\"folders\":[" + folder(7, file("a")) + "," + folder(9, file("b")) + "," + folder(7, file("c")) + "]}"},
        {{full},
         "{\"folders\":[{\"folderCompId\":7,\"folderPath\":\"photos/2015\",\"files\":[{\"name\":\"q\\\"\\n.jpg\","
         "\"size\":9007199254740993,\"updateDevice\":5,\"accessUrl\":\"https://h/o?a=\\\"b\\\"\",\"lastChanged\":"
         "1700000000,\"createDate\":1,\"lastChangedNanoSecs\":1700000000999999,\"createDateNanoSecs\":1000000,"
         "\"contentHash\":\"h\",\"uploadRevision\":3,\"baseRevision\":2,\"compId\":18446744073709551615}]}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Reply answer;
        // The scripted answer carries just the count, since the request body is what is judged
        // here; the empty batch is answered with 0.
        answer.body = "{\"entriesReceived\":" + std::to_string(c.entries.size()) + "}";
        storage_->ScriptNext(answer);
        VcsBatchPostFileMetadataResponse result;
        VPLHttp2 http;
        EXPECT_EQ(vcs_batch_post_file_metadata(session_, http, dataset_, 1, c.entries, result), 0);
        EXPECT_EQ(lastRequest().body, c.body);
        EXPECT_EQ(result.entriesReceived, c.entries.size());
    }
}

// The upload path of the one-way sync: record a batch, put the content's
// URL on the new revision, then see the changes page by page.
TEST_F(VcsOpsTest, BatchRevisionUrlsAndChangesAgainstTheService)
{
    auto http = [] { return std::make_unique<VPLHttp2>(); };
    // The version before the batch. The change pages below start from it, so files that were
    // already stored do not appear in them.
    uint64_t since = 0;
    ASSERT_EQ(vcs_get_dataset_info(session_, *http(), dataset_, 0, since), 0);
    const uint64_t photos = storage_->CompIdOf("Photos");

    // The middle name is already taken in Photos. It stands between two new ones to show that a
    // refused entry does not stop those after it.
    std::vector<VcsBatchEntry> entries = {batchEntry(photos, "b1.jpg"), batchEntry(photos, "a b.jpg"),
                                          batchEntry(photos, "b2.jpg")};
    for (auto& e : entries)
        e.folderPath = "/Photos/";
    VcsBatchPostFileMetadataResponse batch;
    // The call gives 0 although one entry fails: its code only says that the batch was answered.
    // Whether a file was stored has to be read from its own success and errCode.
    ASSERT_EQ(vcs_batch_post_file_metadata(session_, *http(), dataset_, 1, entries, batch), 0);
    // Received counts the refused entry too, so 3 received and 1 failed means 2 stored.
    EXPECT_EQ(batch.entriesReceived, 3u);
    EXPECT_EQ(batch.entriesFailed, 1u);
    // All three entries name the same folder and so share one group. The size checks are fatal
    // because the elements are indexed right after them.
    ASSERT_EQ(batch.folders.size(), 1u);
    ASSERT_EQ(batch.folders[0].files.size(), 3u);
    // A reference into batch, so batch must not be filled again as long as stored is in use.
    const VcsBatchFileResult& stored = batch.folders[0].files[0];
    EXPECT_TRUE(stored.success);
    EXPECT_EQ(stored.compId, storage_->CompIdOf("Photos/b1.jpg"));
    EXPECT_EQ(stored.lastChangedNanoSecs, 2000000u);
    ASSERT_EQ(stored.revisionList.size(), 1u);
    EXPECT_GT(stored.revisionList[0].revision, 1ULL << 53);
    // An existing file named without its component id is a revision conflict.
    EXPECT_FALSE(batch.folders[0].files[1].success);
    // -30000 - 5302, by the same rule as the errors of a whole request, but found here inside an
    // answer that was otherwise a success.
    EXPECT_EQ(batch.folders[0].files[1].errCode, -35302);
    EXPECT_TRUE(batch.folders[0].files[2].success);

    const uint64_t rev = stored.revisionList[0].revision;
    // The quote and the backslash need escaping in the request body; AccessUrlOf then shows that
    // they arrive unchanged.
    const std::string url = "https://h/o?sig=\"x\"\\";
    ASSERT_EQ(
        vcs_post_vqr_access_url_virtual(session_, *http(), dataset_, "/Photos/b1.jpg", stored.compId, rev, url, 1), 0);
    EXPECT_EQ(storage_->AccessUrlOf("Photos/b1.jpg"), url);
    // Setting an access URL and archiving both go to the url resource. The mark is checked before
    // and after the archive call, to show that this call sets it and the one before did not.
    EXPECT_FALSE(storage_->ArchivedOf("Photos/b1.jpg"));
    ASSERT_EQ(vcs_post_archive_url(session_, *http(), dataset_, "Photos/b1.jpg", stored.compId, rev, 1), 0);
    EXPECT_EQ(lastRequest().body, "{}");
    EXPECT_TRUE(storage_->ArchivedOf("Photos/b1.jpg"));
    // The revision is 1000 past the stored one and does not exist; the service's 5367 comes back
    // as -30000 - 5367.
    EXPECT_EQ(vcs_post_vqr_access_url_virtual(session_, *http(), dataset_, "Photos/b1.jpg", stored.compId, rev + 1000,
                                              url, 0),
              -35367);

    // Two new files and nothing else since: two pages of one, then the end.
    std::vector<std::string> names;
    // The fixed bound ends the loop even if the service kept announcing another page.
    for (int page = 0; page < 3; page++) {
        VcsGetDatasetChangesResponse changes;
        ASSERT_EQ(vcs_get_dataset_changes(session_, *http(), dataset_, since, 1, false, 1, changes), 0);
        EXPECT_GT(changes.currentVersion, since);
        for (const auto& c : changes.changeList)
            names.push_back(c.name + ":" + c.type + ":" + std::to_string(c.isDeleted));
        // nextVersion means something only together with this flag. On the last page since stays
        // as it is, and the call after the loop starts from there once more.
        if (!changes.hasNextVersion)
            break;
        since = changes.nextVersion;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Photos/b1.jpg:file:0", "Photos/b2.jpg:file:0"}));

    // A deleted file is listed only on request.
    VcsGetDatasetChangesResponse changes;
    ASSERT_EQ(vcs_get_dataset_changes(session_, *http(), dataset_, since, 10, false, 0, changes), 0);
    // Taken before the delete, so that the removal of b2.jpg is the only change after it.
    uint64_t before = changes.currentVersion;
    ASSERT_EQ(
        vcs_delete_file(session_, *http(), dataset_, "Photos/b2.jpg", storage_->CompIdOf("Photos/b2.jpg"), 0, 0, 0), 0);
    // The pass with deleted files comes last on purpose: changes keeps that answer, and the checks
    // after the loop read its entry.
    for (bool withDeleted : {false, true}) {
        ASSERT_EQ(vcs_get_dataset_changes(session_, *http(), dataset_, before, 10, withDeleted, 0, changes), 0);
        // Fatal, because the first element is read after the loop.
        ASSERT_EQ(changes.changeList.size(), withDeleted ? 1u : 0u);
        EXPECT_FALSE(changes.hasNextVersion);
    }
    EXPECT_TRUE(changes.changeList[0].isDeleted);
    EXPECT_EQ(changes.changeList[0].name, "Photos/b2.jpg");
}

// The storage takes names as text: a folder or file name that is not UTF-8
// is refused, and the dataset's change list stays readable after it.
TEST_F(VcsOpsTest, ANameThatIsNotUtf8IsRefusedAndTheChangesStayReadable)
{
    auto http = [] { return std::make_unique<VPLHttp2>(); };
    uint64_t photos = 0;
    ASSERT_EQ(vcs_get_comp_id(session_, *http(), dataset_, "/Photos", 1, photos), 0);
    // 0xFF and 0xFE occur nowhere in UTF-8. 0xC0 0xAE is an overlong form of the dot, so a lax
    // decoder would read the second name as "..".
    for (const std::string& name : {std::string("Photos/\xff\xfe"), std::string("Photos/\xc0\xae\xc0\xae")}) {
        VcsMakeDirResponse made;
        // Any nonzero code will do; whether the client or the service refuses the name is left
        // open.
        EXPECT_NE(vcs_make_dir(session_, *http(), dataset_, name, photos, 1, 1, 55, 0, made), 0);
        EXPECT_EQ(made.compId, 0u);
    }
    VcsGetDatasetChangesResponse changes;
    // Starts at version 0 with room for 100 entries, so that a bad name that had been stored after
    // all would be in this answer.
    EXPECT_EQ(vcs_get_dataset_changes(session_, *http(), dataset_, 0, 100, false, 0, changes), 0);
}

// The code is the one that a 401 and the 5xx statuses share, so a caller cannot tell a refused
// session from a failing service by the code alone.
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

namespace {

// The batch request as the storage reads it: every key in its place, ids at
// their largest, names with quotes, backslashes and control bytes escaped so
// that they come back unchanged.
TEST_F(VcsOpsTest, BatchRequestKeepsKeyOrderFoldersAndOddNames)
{
    // The length is given because the name ends in a NUL byte, where a string built from the
    // literal alone would stop. With it the name has 14 bytes.
    const std::string odd = std::string("q\"uo\\te\x01\x1f\nend\0", 14);
    auto entry = [](uint64_t folder, const std::string& name) {
        VcsBatchEntry e;
        e.folderCompId = folder;
        e.folderPath = "/p/" + std::to_string(folder) + "/";
        e.name = name;
        e.lastChanged = 2999999;
        e.createDate = 1000000;
        return e;
    };
    // The largest id appears on both sides of folder 9, which again makes three groups. It also
    // shows that ids are printed as unsigned.
    std::vector<VcsBatchEntry> entries = {entry(UINT64_MAX, odd), entry(9, "b"), entry(UINT64_MAX, "c")};
    // Points into entries, so the vector must not grow while it is in use.
    VcsBatchEntry& full = entries[0];
    full.size = UINT64_MAX;
    full.updateDevice = UINT64_MAX;
    full.hasAccessUrl = true;
    full.accessUrl = "https://h/o?a=\"1\"";
    full.hasContentHash = true;
    full.contentHash = "ab";
    full.uploadRevision = UINT64_MAX;
    full.hasBaseRevision = true;
    // One less than the values around it, so that a mix-up with uploadRevision or compId would
    // show in the text.
    full.baseRevision = UINT64_MAX - 1;
    full.hasCompId = true;
    full.compId = UINT64_MAX;

    VcsBatchPostFileMetadataResponse result;
    VPLHttp2 http;
    // No answer is scripted here: the storage reads the request itself, and the odd name has to
    // survive both the request and the answer.
    ASSERT_EQ(vcs_batch_post_file_metadata(session_, http, dataset_, 0, entries, result), 0);
    const std::string max = "18446744073709551615";
    auto minimal = [](const char* name) {
        return std::string("{\"name\":\"") + name +
               "\",\"size\":0,\"updateDevice\":0,\"lastChanged\":2,\"createDate\":1,\"lastChangedNanoSecs\":2999999,"
               "\"createDateNanoSecs\":1000000,\"uploadRevision\":0}";
    };
    EXPECT_EQ(lastRequest().body,
              "{\"folders\":[{\"folderCompId\":" + max + ",\"folderPath\":\"p/" + max +
                  "\",\"files\":[{\"name\":\"q\\\"uo\\\\te\\u0001\\u001f\\nend\\u0000\",\"size\":" + max +
                  ",\"updateDevice\":" + max +
                  ",\"accessUrl\":\"https://h/o?a=\\\"1\\\"\",\"lastChanged\":2,\"createDate\":1,"
                  "\"lastChangedNanoSecs\":2999999,\"createDateNanoSecs\":1000000,\"contentHash\":\"ab\","
                  "\"uploadRevision\":" +
                  max + ",\"baseRevision\":18446744073709551614,\"compId\":" + max +
                  "}]},{\"folderCompId\":9,\"folderPath\":\"p/9\",\"files\":[" + minimal("b") +
                  "]},{\"folderCompId\":" + max + ",\"folderPath\":\"p/" + max + "\",\"files\":[" + minimal("c") +
                  "]}]}");
    // The storage knows none of these folders: each file comes back refused,
    // under the name that was sent.
    ASSERT_EQ(result.folders.size(), 3u);
    ASSERT_EQ(result.folders[0].files.size(), 1u);
    // The largest id returns exact; read through a double it could not.
    EXPECT_EQ(result.folders[0].folderCompId, UINT64_MAX);
    EXPECT_EQ(result.folders[0].files[0].name, odd);
    // The same code as for a path that does not exist, given here for each file while the call as
    // a whole returns 0.
    EXPECT_EQ(result.folders[0].files[0].errCode, -35352);
    EXPECT_EQ(result.entriesReceived, 3u);
}

} // namespace
