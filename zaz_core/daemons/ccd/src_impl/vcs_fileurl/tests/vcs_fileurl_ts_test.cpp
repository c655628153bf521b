// The tunnel transfers against the in-process tunnel stand-in, which
// records the request each stream sends and writes a canned raw answer, and
// the look-ups of the serving device over cached records.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "fake_tunnel.h"
#include "test_support.h"
#include "vcs_fileurl_ts.h"
#include "vpl_error.h"

namespace {

using vcs_fileurl_testing::FakeTunnel;

std::string answer(int status, const std::string& body)
{
    return vcs_fileurl_testing::RawAnswer(status, body);
}

// In field order: user 12, device 5, dataset 7, online, virtual sync. The ids differ so that a
// mix-up shows: 12 and 5 come back as the recorded userId and deviceId, and 5 and 7 in the archive
// path /vcs_archive/5/7/10/2.
const VcsTunnelTarget kTarget = {12, 5, 7, true, true};
// The top bit is set, so the id does not fit a signed 64-bit number; as the request header it must
// read 9223372036854775927, not a negative value.
const uint64_t kLocalDevice = 0x8000000000000077ULL;

// Gives each test its own folder with an existing destination file and an installed tunnel. Only
// one tunnel may be installed at a time, so a test uses tunnel_ and makes no second one.
class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tmp_.file("d");
        // The destination gets a folder of its own, and the tests put their source files outside
        // it. Listing dir_ therefore shows a temporary file that a transfer left behind.
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        ASSERT_TRUE(zaz::test::WriteFile(tmp_.file("d/dest.jpg"), "old"));
        dest_ = tmp_.file("d/dest.jpg");
    }

    // Makes a fresh operation on each call, because an operation serves a single transfer.
    std::unique_ptr<VCSFileUrlOperation> tsOperation(const std::string& url = "orvo-ts://a/b/c/d/e.jpg")
    {
        VcsAccessInfo ai;
        ai.accessUrl = url;
        // Starting from 1 means the check for 0 passes only if the call itself set the code.
        int err = 1;
        std::unique_ptr<VCSFileUrlOperation> op(
            VcsFileUrl_NewTsOperation(ai, false, kTarget, kLocalDevice, FakeTunnel::Forward, err));
        EXPECT_EQ(err, 0);
        return op;
    }
    // The archive counterpart of tsOperation(). It is given no local device id, and its expected
    // request accordingly has no X-vq-origDeviceId header.
    std::unique_ptr<VCSArchiveOperation> archiveOperation()
    {
        int err = 1;
        std::unique_ptr<VCSArchiveOperation> op(VcsFileUrl_NewArchiveOperation(kTarget, FakeTunnel::Forward, err));
        EXPECT_EQ(err, 0);
        return op;
    }

    zaz::test::TempDir tmp_;
    std::string dir_;
    std::string dest_;
    FakeTunnel tunnel_;
};

TEST(VcsFileUrlTs, TheRequestPathDropsTheSchemeAndThreeSegments)
{
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"orvo-ts://a/b/c/d/e.jpg", "/d/e.jpg"},
        {"orvo-ts://a/b/c/d", "/d"},
        {"orvo-ts://a/b/c", ""},

        {"orvo-ts://", ""},
        {"orvo-ts://a/b/c/d%20x/y", "/d%20x/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VcsFileUrl_TsRequestPath(c.url), c.path) << c.url;
}

// The access URL becomes the request line for another device: nothing that
// could change that line or add a header gets an operation.
TEST_F(TunnelTest, AnAccessUrlThatWouldChangeTheRequestLineIsRefused)
{
    // Space, tab, CR and LF each appear alone, and one entry carries a complete extra header, so
    // refusing just the line breaks would not be enough.
    const char* refused[] = {
        "orvo-ts://a/b/c/d e.jpg",  "orvo-ts://a/b/c/d.jpg HTTP/1.1\r\nX-vq-userId: 1\r\n",
        "orvo-ts://a/b/c/d\ne.jpg", "orvo-ts://a/b/c/d\re.jpg",
        "orvo-ts://a/b/c/d\te.jpg",
    };
    for (const char* url : refused) {
        VcsAccessInfo ai;
        ai.accessUrl = url;
        // Zero here, unlike in tsOperation(), so that the expected error must come from the call.
        int err = 0;
        std::unique_ptr<VCSFileUrlOperation> op(
            VcsFileUrl_NewTsOperation(ai, false, kTarget, kLocalDevice, FakeTunnel::Forward, err));
        EXPECT_TRUE(op == nullptr) << url;
        EXPECT_EQ(err, CCD_ERROR_PARAMETER) << url;
    }
    // An encoded space holds no raw blank, so the same name is accepted in this form.
    EXPECT_TRUE(tsOperation("orvo-ts://a/b/c/d%20e.jpg") != nullptr);
}

// Each transfer's whole request as the tunnel receives it, and whom it is for.
TEST_F(TunnelTest, RequestsCarryTheirLineAndHeadersInOrder)
{
    // Thirteen bytes with the newline, which is the Content-Length the upload case expects.
    const std::string content = "source bytes\n";
    const std::string src = tmp_.file("src.bin");
    ASSERT_TRUE(zaz::test::WriteFile(src, content));
    tunnel_.setAnswer(answer(200, ""));
    const std::string origin = "X-vq-origDeviceId: " + std::to_string(kLocalDevice) + "\r\n";
    // Each run makes its own operation. The archive fetch sends revision-like numbers 10 and 2 as
    // the last path segments and the file's path in a header, where even the slash is encoded: "my
    // dir/a+b.jpg" becomes "my%20dir%2Fa%2Bb.jpg".
    const struct {
        const char* what;
        std::function<int()> run;
        std::string request;
    } cases[] = {
        {"tunnel download", [&] { return tsOperation()->GetFile(dest_); },
         "GET /d/e.jpg HTTP/1.1\r\nX-vq-tolerateFileMod: 1\r\n" + origin + "\r\n"},
        {"tunnel upload", [&] { return tsOperation()->PutFile(src); },
         "PUT /d/e.jpg HTTP/1.1\r\nContent-Length: 13\r\n" + origin + "\r\n" + content},
        {"archive fetch, path encoded with its slashes",
         [&] { return archiveOperation()->GetFile(10, 2, "my dir/a+b.jpg", dest_); },
         "GET /vcs_archive/5/7/10/2 HTTP/1.1\r\nX-vq-datasetRelPath: my%20dir%2Fa%2Bb.jpg\r\n"
         "X-vq-tolerateFileMod: 1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tunnel keeps adding to its record, so without this the second case would see two
        // requests.
        tunnel_.clearSeen();
        EXPECT_EQ(c.run(), 0);
        const auto seen = tunnel_.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].request, c.request);
        EXPECT_EQ(seen[0].userId, 12u);
        EXPECT_EQ(seen[0].deviceId, 5u);
    }
}

// The destination changes only with a 2xx answer, and nothing else is left
// beside it.
TEST_F(TunnelTest, AnswersBecomeCodesAndOnlySuccessReplacesTheDestination)
{
    // A 404 has its own code and so does the 302, while 401, 503 and a failed forward share
    // -14179: a caller cannot tell those three apart.
    const struct {
        FakeTunnel::Mode mode;
        std::string raw;
        int rv;
    } cases[] = {
        {FakeTunnel::Answer, answer(200, "new bytes"), 0},
        {FakeTunnel::Answer, answer(404, "<html>not here</html>"), -14105},
        {FakeTunnel::Answer, answer(503, "busy"), -14179},
        {FakeTunnel::Answer, answer(401, ""), -14179},
        {FakeTunnel::Answer, answer(302, ""), -14143},
        {FakeTunnel::Fail, "", -14179},
    };
    for (bool archive : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.raw);
            SCOPED_TRACE(archive);
            // The successful case leaves "new bytes" behind, so the old content is put back before
            // each case; otherwise the failing ones would start from the wrong file.
            ASSERT_TRUE(zaz::test::WriteFile(dest_, "old"));
            tunnel_.setMode(c.mode);
            tunnel_.setAnswer(c.raw);
            // The operation is a temporary that is destroyed at the end of this statement, so the
            // folder listing below also covers what its destruction should have tidied up.
            int rv = archive ? archiveOperation()->GetFile(1, 2, "p", dest_) : tsOperation()->GetFile(dest_);
            EXPECT_EQ(rv, c.rv);
            // The error page of the 404 and the "busy" body must not reach the destination either.
            EXPECT_EQ(zaz::test::ReadFile(dest_), rv == 0 ? "new bytes" : "old");
            EXPECT_EQ(zaz::test::ListFolder(dir_), std::vector<std::string>{"dest.jpg"});
        }
    }
    // A download into a new file makes it private to the user.
    tunnel_.setMode(FakeTunnel::Answer);
    tunnel_.setAnswer(answer(200, "x"));
    // The test creates neither "new" nor "sub"; the download has to make the missing folders
    // itself.
    const std::string fresh = tmp_.file("new/sub/file.jpg");
    ASSERT_EQ(tsOperation()->GetFile(fresh), 0);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TunnelTest, CancelIsStickyAndAnOperationServesOneTransfer)
{
    // The tunnel is ready to answer with success, so the failures below can come only from the
    // cancel or from the reuse.
    tunnel_.setAnswer(answer(200, "new bytes"));
    // Cancelled before: nothing is sent and the destination stays.
    for (bool archive : {false, true}) {
        auto ts = tsOperation();
        auto ar = archiveOperation();
        // Cancel succeeds although no transfer is running, and it is remembered for the GetFile
        // that follows.
        EXPECT_EQ(archive ? ar->Cancel() : ts->Cancel(), 0);
        EXPECT_EQ(archive ? ar->GetFile(1, 1, "p", dest_) : ts->GetFile(dest_), -9087);
    }
    auto cancelledUpload = tsOperation();
    cancelledUpload->Cancel();
    std::string digest = "unset";
    EXPECT_EQ(cancelledUpload->PutFile(dest_, digest), -9087);
    // This must be checked before the transfers below, which do reach the tunnel and are recorded.
    EXPECT_TRUE(tunnel_.seen().empty());
    EXPECT_EQ(zaz::test::ReadFile(dest_), "old");

    // A second transfer on one operation.
    auto ts = tsOperation();
    ASSERT_EQ(ts->GetFile(dest_), 0);
    // -9097 is VCS_FILEURL_ERR_USED. The limit covers both directions: after one download, an
    // upload on the same operation is refused as well.
    EXPECT_EQ(ts->GetFile(dest_), -9097);
    EXPECT_EQ(ts->PutFile(dest_), -9097);
    auto ar = archiveOperation();
    ASSERT_EQ(ar->GetFile(1, 1, "p", dest_), 0);
    EXPECT_EQ(ar->GetFile(1, 1, "p", dest_), -9097);
    // Deleting through the tunnel operation gives -1 here, not the code for a used operation.
    EXPECT_EQ(ts->DeleteFile(), -1);
}

TEST_F(TunnelTest, CancelStopsARunningDownload)
{
    tunnel_.setMode(FakeTunnel::BlockUntilStopped);
    for (bool archive : {false, true}) {
        SCOPED_TRACE(archive);
        // The flag still stands from the previous pass. Left set, it would let the canceller run
        // before the second download has begun, and the result would be -9087 instead of the code
        // expected here.
        tunnel_.blocked = false;
        auto ts = tsOperation();
        auto ar = archiveOperation();
        // GetFile blocks the test's own thread, so the cancel has to come from another one. It
        // waits until the tunnel holds a partial answer, which proves the transfer is under way.
        std::thread canceller([&] {
            while (!tunnel_.blocked)
                std::this_thread::yield();
            EXPECT_EQ(archive ? ar->Cancel() : ts->Cancel(), 0);
        });
        int rv = archive ? ar->GetFile(1, 1, "p", dest_) : ts->GetFile(dest_);
        // The thread uses ts and ar by reference, so it must end before they go out of scope.
        canceller.join();
        // A cancel in mid-transfer surfaces as the code of a failed forward, -14179, whereas one
        // made before the start gives -9087.
        EXPECT_EQ(rv, -14179);
        // The part of the answer that had already arrived must not have touched the destination.
        EXPECT_EQ(zaz::test::ReadFile(dest_), "old");
        EXPECT_EQ(zaz::test::ListFolder(dir_), std::vector<std::string>{"dest.jpg"});
    }
}

TEST_F(TunnelTest, TheUploadDigestIsTheMd5OfTheBytesSent)
{
    std::string content(200000, '\0');
    // With i * 7 alone the bytes would repeat every 256, and a block sent twice or out of order
    // could go unnoticed. The second term shifts the pattern by one every 251 bytes: byte 251 is
    // 1757 + 1, which is 222 modulo 256.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)(i * 7 + i / 251);
    const std::string src = tmp_.file("big.bin");
    ASSERT_TRUE(zaz::test::WriteFile(src, content));
    // A 201 counts as success just as a 200 does.
    tunnel_.setAnswer(answer(201, ""));
    std::string digest;
    ASSERT_EQ(tsOperation()->PutFile(src, digest), 0);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(content.data(), content.size(), md, &n, EVP_md5(), nullptr);
    // Sixteen digest bytes give 32 lowercase digits and a terminator. Each snprintf writes two
    // digits and a NUL, which the next one overwrites.
    char hex[33];
    for (unsigned int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", md[i]);
    EXPECT_EQ(digest, hex);
    const auto seen = tunnel_.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The body comes last in the recorded request, so its final 200000 bytes must be the file.
    EXPECT_EQ(seen[0].request.substr(seen[0].request.size() - content.size()), content);

    // A refused upload gives no digest; a missing source is the open's code.
    tunnel_.setAnswer(answer(404, ""));
    // A marker value, so that the empty string expected below shows that the failed upload cleared
    // the digest.
    digest = "unset";
    EXPECT_EQ(tsOperation()->PutFile(src, digest), -14105);
    EXPECT_EQ(digest, "");
    EXPECT_LT(tsOperation()->PutFile(tmp_.file("missing"), digest), 0);
}

// ---------------------------------------------------------------------------
// Look-ups over cached records.

ccd::CachedUserDetails details(const std::function<void(ccd::CachedUserDetails&)>& fill)
{
    ccd::CachedUserDetails d;
    // Asking for the mutable session makes that sub-message present in the record even though none
    // of its fields is set.
    d.mutable_session();
    fill(d);
    return d;
}

// Datasets are appended in call order, which is what the "first one" cases depend on. The returned
// pointer belongs to d and is valid only as long as d is.
rudiz::vsDirectory::DatasetDetail* addDataset(ccd::CachedUserDetails& d, uint64_t id, const std::string& name, int type,
                                              std::vector<uint64_t> archives = {})
{
    auto* ds = d.add_datasets()->mutable_details();
    ds->set_datasetid(id);
    ds->set_datasetname(name);
    ds->set_datasettype((rudiz::vsDirectory::DatasetType)type);
    for (uint64_t a : archives)
        ds->add_archivestoragedeviceid(a);
    return ds;
}

// Adds a storage node and, if linked, a device with the same id; that shared id is what ties the
// two together. The protocol goes on the device, so it has no effect when linked is false.
void addMediaServer(ccd::CachedUserDetails& d, uint64_t id, bool isMediaServer, const char* protocol, bool linked)
{
    auto* s = d.add_user_storage();
    s->set_storageclusterid(id);
    s->set_ismediaserver(isMediaServer);
    if (linked) {
        auto* dev = d.add_linked_devices();
        dev->set_deviceid(id);
        dev->set_protocolversion(protocol);
    }
}

int stateOf(uint64_t deviceId)
{
    // Every other id, such as 300, gives 1, which the look-ups must report as not online.
    return deviceId == 100 || deviceId == 200 ? 2 : 1; // 100 and 200 are online
}

TEST(VcsFileUrlLookup, TheQuilletArchiveStorageDevice)
{
    const struct {
        const char* what;
        ccd::CachedUserDetails d;
        int rv;
        uint64_t device, dataset;
        bool online;
    } cases[] = {
        {"no dataset", details([](auto&) {}), -14180, 0, 0, false},
        {"a synced folder without an archive device", details([](auto& d) { addDataset(d, 3, "Q", 19); }), -14180, 0, 0,
         false},
        {"the first listed device of the first dataset that lists one", details([](auto& d) {
             // Dataset 2 lists a device but has another type, and dataset 3 lists none, so both
             // are passed over. Dataset 4 wins with 100, the first of its two devices, and dataset
             // 5 plays no part.
             addDataset(d, 2, "other", 14, {300});
             addDataset(d, 3, "Q", 19);
             addDataset(d, 4, "Q2", 19, {100, 200});
             addDataset(d, 5, "Q3", 19, {200});
         }),
         0, 100, 4, true},
        {"an offline device", details([](auto& d) { addDataset(d, 9, "Q", 19, {300}); }), 0, 300, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VcsTunnelTarget t;
        // A stale value: in the failing cases the look-up must reset it to 0 rather than leave it.
        t.deviceId = 77;
        EXPECT_EQ(VcsFileUrl_FindQuilletArchiveStorage(42, c.d, stateOf, t), c.rv);
        EXPECT_EQ(t.deviceId, c.device);
        EXPECT_EQ(t.datasetId, c.dataset);
        EXPECT_EQ(t.online, c.online);
    }
}

TEST(VcsFileUrlLookup, TheMediaServer)
{
    // Starts each record with dataset 8, which has both the name and the type the look-up wants,
    // so that these cases turn on the servers and devices that "more" adds.
    auto withDataset = [](const std::function<void(ccd::CachedUserDetails&)>& more) {
        return details([more](auto& d) {
            addDataset(d, 8, "Media MetaData VCS", 18);
            more(d);
        });
    };
    const struct {
        const char* what;
        ccd::CachedUserDetails d;
        int rv;
        uint64_t device;
        bool virtualSync, online;
    } cases[] = {
        {"no media metadata dataset", details([](auto& d) { addMediaServer(d, 100, true, "5", true); }), -14157, 0,
         false, false},
        {"the name alone is not enough", details([](auto& d) {
             // The right name with type 14 in place of 18, so the dataset must not be taken.
             addDataset(d, 8, "Media MetaData VCS", 14);
             addMediaServer(d, 100, true, "5", true);
         }),
         -14157, 0, false, false},
        {"no media server", withDataset([](auto& d) { addMediaServer(d, 100, false, "5", true); }), -14180, 0, false,
         false},
        {"a media server that is not a linked device",
         withDataset([](auto& d) { addMediaServer(d, 100, true, "5", false); }), -14180, 0, false, false},
        {"protocol 4 cannot serve", withDataset([](auto& d) { addMediaServer(d, 100, true, "4", true); }), 0, 100,
         false, false},
        {"an unreadable protocol cannot either", withDataset([](auto& d) { addMediaServer(d, 100, true, "v5", true); }),
         0, 100, false, false},
        {"protocol 5, online", withDataset([](auto& d) { addMediaServer(d, 100, true, "5", true); }), 0, 100, true,
         true},
        {"the first pair decides, offline", withDataset([](auto& d) {
             // Server 100 has no linked device and is skipped. 300 is the first complete pair and
             // is kept although it is offline and 200 is online. Its protocol "12" has to be
             // compared as a number, since as text it would sort before "5".
             addMediaServer(d, 100, true, "5", false);
             addMediaServer(d, 300, true, "12", true);
             addMediaServer(d, 200, true, "12", true);
         }),
         0, 300, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VcsTunnelTarget t;
        EXPECT_EQ(VcsFileUrl_FindMediaServerArchiveStorage(42, c.d, stateOf, t), c.rv);
        EXPECT_EQ(t.deviceId, c.device);
        // The id stays 0 even where dataset 8 was found but no server was, so a failure never
        // gives half a target.
        EXPECT_EQ(t.datasetId, c.rv == 0 ? 8u : 0u);
        EXPECT_EQ(t.supportsVirtualSync, c.virtualSync);
        // Device 100 is online by stateOf, yet false is expected with protocols "4" and "v5": the
        // state counts only once virtual sync is supported.
        EXPECT_EQ(t.online, c.online);
    }
}

// Without a cache to read the engine entry points fail with the lock's
// code, and with nobody signed in with -14118; either way every output is
// cleared and no operation is made.
TEST(VcsFileUrlEngine, NothingIsFoundWithoutASignedInUser)
{
    // All outputs start non-zero or true, so that clearing them is visible. The checks up to
    // Cache_Init depend on there being no cache yet.
    uint64_t user = 1, device = 2, dataset = 3;
    bool online = true, virtualSync = true;
    EXPECT_EQ(GetQuilletArchiveStorage(&user, &device, &dataset, &online), -14171);
    EXPECT_EQ(user + device + dataset, 0u);
    EXPECT_FALSE(online);
    user = device = dataset = 1;
    online = true;
    EXPECT_EQ(GetMediaServerArchiveStorage(&user, &device, &dataset, &virtualSync, &online), -14171);
    EXPECT_EQ(user + device + dataset, 0u);
    EXPECT_FALSE(online || virtualSync);

    // Built before the cache exists and used again after Cache_Init. The second call gives a
    // different code, so the cache is consulted for each operation and not once at construction.
    VCSFileUrlAccessBasicImpl access(CreateVCSFileUrlOperation_HttpImpl, CreateVCSFileUrlOperation_TsImpl);
    VcsAccessInfo ai;
    ai.accessUrl = "orvo-ts://a/b/c/d/e.jpg";
    int err = 0;
    EXPECT_EQ(access.createOperation(ai, false, err), nullptr);
    EXPECT_EQ(err, -14171);
    VCSArchiveAccessCcdMediaMetadataImpl archives;
    // Reset because it still holds the very code expected next.
    err = 0;
    EXPECT_EQ(archives.createOperation(err), nullptr);
    EXPECT_EQ(err, -14171);

    zaz::test::TempDir root;
    // The cache is started on an empty temporary folder, so nobody is signed in. The folder is
    // removed when root goes out of scope, after Cache_Quit.
    CCDStorage_Init(root.path().c_str());
    ASSERT_EQ(Cache_Init("orvo", false), 0);
    user = device = dataset = 1;
    online = true;
    EXPECT_EQ(GetQuilletArchiveStorage(&user, &device, &dataset, &online), -14118);
    EXPECT_EQ(user + device + dataset, 0u);
    EXPECT_EQ(GetMediaServerArchiveStorage(&user, &device, &dataset, &virtualSync, &online), -14118);
    EXPECT_EQ(access.createOperation(ai, false, err), nullptr);
    EXPECT_EQ(err, -14118);
    Cache_Quit();
}

} // namespace
