// The data path against the stand-in storage: uploads in each form, downloads
// into files and callbacks, error answers, a transfer cancelled midway, and
// the temporary names downloads land in.
#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "faults.h"
#include "family_services.h"
#include "file_utils_vcs_category.h"
#include "storage_services.h"
#include "test_support.h"
#include "vcs_data_path.h"
#include "vcs_file_url.h"
#include "vcs_ops.h"
#include "vpl_syscall.h"

namespace {

using familysvc::FamilyServices;
using familysvc::Gate;
using familysvc::StorageServices;
using DataMode = familysvc::StorageServices::DataMode;

std::string md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; i++) {
        snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string patterned(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245 + 12345;
        c = (char)(x >> 24);
    }
    return s;
}

struct Source {
    const std::string* bytes;
    size_t offset = 0;
};

int sendFrom(VPLHttp2*, void* ctx, char* buf, uint32_t capacity)
{
    Source* s = static_cast<Source*>(ctx);
    size_t n = std::min<size_t>(capacity, s->bytes->size() - s->offset);
    memcpy(buf, s->bytes->data() + s->offset, n);
    s->offset += n;
    return (int)n;
}

int receiveInto(VPLHttp2*, void* ctx, const char* buf, uint32_t count)
{
    static_cast<std::string*>(ctx)->append(buf, count);
    return (int)count;
}

class VcsDataPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.authority().writeCaFile(tmp_.file("ca.pem")));
        ASSERT_TRUE(server_.Start());
        VPLHttp2_SetCaFile(tmp_.file("ca.pem").c_str());
        VPLHttp2_SetAllowCredentialsOverHttp(false);
        session_.userId = storage_.session().userId;
        session_.sessionHandle = storage_.session().sessionHandle;
        session_.serviceTicket = storage_.session().serviceTicket;
        session_.urlPrefix = server_.baseUrl();
    }

    void TearDown() override { server_.Stop(); } // before the storage goes

    // A new storage object to upload to (and, with the same headers, read).
    VcsAccessInfo newObject()
    {
        VcsAccessInfo ai;
        VPLHttp2 http;
        EXPECT_EQ(vcs_access_info_for_file_put(session_, http, dataset_, 0, ai), 0);
        return ai;
    }

    VcsAccessInfo storedObject(const std::string& content)
    {
        VcsAccessInfo ai = newObject();
        std::string src = tmp_.file("stored.bin");
        EXPECT_TRUE(zaz::test::WriteFile(src, content));
        VPLHttp2 http;
        EXPECT_EQ(vcs_s3_putFileHelper(ai, http, nullptr, nullptr, src, false), 0);
        return ai;
    }

    std::string download(const VcsAccessInfo& ai, int& rv)
    {
        std::string got;
        VPLHttp2 http;
        rv = vcs_s3_getFileHelperToCb(ai, http, nullptr, nullptr, receiveInto, &got, false);
        return got;
    }

    zaz::test::TempDir tmp_;
    FamilyServices server_;
    StorageServices storage_{server_};
    VcsSession session_;
    VcsDataset dataset_{StorageServices::kDatasetId, VCS_CATEGORY_DD};
};

TEST_F(VcsDataPathTest, EachUploadFormStoresTheBytesAndTheDigestIsMd5)
{
    for (size_t size : {(size_t)0, (size_t)1, (size_t)1000003}) {
        SCOPED_TRACE(size);
        const std::string content = patterned(size);
        std::string src = tmp_.file("src.bin");
        ASSERT_TRUE(zaz::test::WriteFile(src, content));

        VcsAccessInfo plain = newObject();
        VPLHttp2 h1;
        ASSERT_EQ(vcs_s3_putFileHelper(plain, h1, nullptr, nullptr, src, false), 0);
        int rv;
        EXPECT_EQ(download(plain, rv), content);
        EXPECT_EQ(rv, 0);

        VcsAccessInfo digested = newObject();
        std::string digest = "unset";
        VPLHttp2 h2;
        ASSERT_EQ(vcs_s3_putFileHelper(digested, h2, nullptr, nullptr, src, false, digest), 0);
        EXPECT_EQ(digest, md5Hex(content));
        EXPECT_EQ(download(digested, rv), content);

        VcsAccessInfo fed = newObject();
        Source source{&content};
        VPLHttp2 h3;
        ASSERT_EQ(vcs_s3_putFileHelperFromCb(fed, h3, nullptr, nullptr, sendFrom, &source, content.size(), false), 0);
        EXPECT_EQ(download(fed, rv), content);

        std::string dest = tmp_.file("new/sub/dest.bin");
        VPLHttp2 h4;
        ASSERT_EQ(vcs_s3_getFileHelper(fed, h4, nullptr, nullptr, dest, false), 0);
        EXPECT_EQ(zaz::test::ReadFile(dest), content);
        EXPECT_EQ(zaz::test::ListFolder(tmp_.file("new/sub")), std::vector<std::string>{"dest.bin"});
    }
}

TEST_F(VcsDataPathTest, TheAccessInfoHeadersAreSentInOrderAndRequired)
{
    VcsAccessInfo ai = storedObject("0123456789");
    ai.header.push_back({"Range", "bytes=2-5"});
    int rv;
    EXPECT_EQ(download(ai, rv), "2345");
    EXPECT_EQ(rv, 0);
    std::vector<std::string> names;
    const familysvc::Request last = server_.requests().back();
    for (const auto& h : last.headers)
        if (h.first.rfind("x-vqr-", 0) == 0)
            names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"x-vqr-location", "x-vqr-token"}));

    VcsAccessInfo bare = ai;
    bare.header.clear();
    EXPECT_EQ(download(bare, rv), "<Error>AccessDenied</Error>");
    EXPECT_EQ(rv, -14105);
}

TEST_F(VcsDataPathTest, ErrorAnswersFailTheTransferAndKeepTheDestination)
{
    const std::string old = "the good old file";
    std::filesystem::create_directories(tmp_.file("keep"));
    std::string dest = tmp_.file("keep/photo.jpg");
    std::string src = tmp_.file("src.bin");
    ASSERT_TRUE(zaz::test::WriteFile(src, "new bytes"));
    VcsAccessInfo stored = storedObject("new bytes");
    VcsAccessInfo missing = newObject(); // nothing uploaded: 404

    const struct {
        DataMode mode;
        const VcsAccessInfo* object;
        int putRv; // 1: not tried
        int getRv; // 1: any failure
    } cases[] = {
        {DataMode::Normal, &missing, 1, -14105},
        {DataMode::Forbidden, &stored, -14105, -14105},
        {DataMode::Unavailable, &stored, -14179, -14179},
        {DataMode::ShortBody, &stored, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.mode);
        ASSERT_TRUE(zaz::test::WriteFile(dest, old));
        storage_.SetDataMode(c.mode);
        VPLHttp2 get;
        int rv = vcs_s3_getFileHelper(*c.object, get, nullptr, nullptr, dest, false);
        if (c.getRv == 1)
            EXPECT_LT(rv, 0);
        else
            EXPECT_EQ(rv, c.getRv);
        EXPECT_EQ(zaz::test::ReadFile(dest), old);
        EXPECT_EQ(zaz::test::ListFolder(tmp_.file("keep")), std::vector<std::string>{"photo.jpg"});
        if (c.putRv != 1) {
            std::string digest = "unset";
            VPLHttp2 put;
            EXPECT_EQ(vcs_s3_putFileHelper(*c.object, put, nullptr, nullptr, src, false, digest), c.putRv);
            EXPECT_EQ(digest, "unset");
        }
    }
}

// The download must be on disk before it replaces the old file: when the
// flush fails, the transfer fails and the old file stays as it was.
TEST_F(VcsDataPathTest, ADownloadWhoseFlushFailsKeepsTheDestination)
{
    const std::string old = "the good old file";
    std::filesystem::create_directories(tmp_.file("keep"));
    std::string dest = tmp_.file("keep/photo.jpg");
    ASSERT_TRUE(zaz::test::WriteFile(dest, old));
    VcsAccessInfo stored = storedObject("new bytes");
    zaz::faults::Faults faults;
    faults.FailNth("fsync", 1, EIO);
    VPLHttp2 get;
    EXPECT_LT(vcs_s3_getFileHelper(stored, get, nullptr, nullptr, dest, false), 0);
    EXPECT_GE(faults.Calls("fsync"), 1);
    EXPECT_EQ(zaz::test::ReadFile(dest), old);
}

TEST_F(VcsDataPathTest, CancelEndsASlowDownloadFromAnotherThread)
{
    VcsAccessInfo ai = storedObject(patterned(256 * 1024));
    auto gate = std::make_shared<Gate>();
    storage_.SetDataMode(DataMode::SlowBody, gate);
    std::filesystem::create_directories(tmp_.file("slow"));
    std::string dest = tmp_.file("slow/dest.bin");
    ASSERT_TRUE(zaz::test::WriteFile(dest, "before"));

    // Cancelled once the first piece has arrived: by then a download written
    // straight into the destination would have replaced it.
    VPLHttp2 http;
    Gate started;
    auto progress = [](VPLHttp2*, void* ctx, int64_t, uint64_t sofar) {
        if (sofar > 0)
            static_cast<Gate*>(ctx)->open();
    };
    std::thread canceller([&] {
        started.wait();
        http.Cancel();
    });
    testing::internal::CaptureStdout();
    int rv = vcs_s3_getFileHelper(ai, http, progress, &started, dest, false);
    canceller.join();
    const std::string log = testing::internal::GetCapturedStdout();
    gate->open();
    EXPECT_EQ(rv, VPL_ERR_CANCELED);
    // A cancel ends the download as asked: not an error (an engine's stop
    // cancels the downloads under way).
    EXPECT_NE(std::string::npos, log.find("HTTP Get(")) << log;
    EXPECT_EQ(std::string::npos, log.find("##ERR##")) << log;
    EXPECT_EQ(zaz::test::ReadFile(dest), "before");
    EXPECT_EQ(zaz::test::ListFolder(tmp_.file("slow")), std::vector<std::string>{"dest.bin"});
}

// A tunnel operation stands in for the engine's own, which lives above the
// storage client.
struct FakeTsOperation : VCSFileUrlOperation {
    int GetFile(const std::string&) override { return 0; }
    int PutFile(const std::string&) override { return 0; }
    int PutFile(const std::string&, std::string&) override { return 0; }
    int DeleteFile() override { return -1; }
    int Cancel() override { return 0; }
};

VCSFileUrlOperation* createFakeTs(const VcsAccessInfo&, bool, int&)
{
    return new FakeTsOperation;
}

ssize_t repeatingBytes(void* buf, size_t len, unsigned int)
{
    memset(buf, 0xa5, len);
    return (ssize_t)len;
}

ssize_t noBytes(void*, size_t, unsigned int)
{
    errno = ENOSYS;
    return -1;
}

TEST(VcsTemporaryName, TheRandomPartComesFromThePlatformAndNamesStayApartWithoutIt)
{
    const std::string dest = "/photos/album/p.jpg";
    struct Case {
        const char* what;
        VPLSyscall_getrandom_t source;
        const char* randomPart; // null: not the source's bytes
    } cases[] = {
        {"the platform's bytes", &repeatingBytes, "a5a5a5a5a5a5a5a5"},
        {"no bytes to be had", &noBytes, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(VPLSyscall_Set("getrandom", reinterpret_cast<VPLSyscall_fn_t>(c.source)), 0);
        const std::string first = vcs_temporary_beside(dest);
        const std::string second = vcs_temporary_beside(dest);
        VPLSyscall_Set("getrandom", nullptr);
        EXPECT_NE(first, second);
        for (const std::string& name : {first, second}) {
            // Beside the destination: ".", 16 random and 8 counter digits, ".part".
            ASSERT_EQ(name.size(), dest.size() + 1 + 16 + 8 + 5) << name;
            EXPECT_EQ(name.substr(0, dest.size() + 1), dest + ".");
            EXPECT_EQ(name.substr(name.size() - 5), ".part");
            if (c.randomPart != nullptr) {
                EXPECT_EQ(name.substr(dest.size() + 1, 16), c.randomPart);
            } else {
                EXPECT_NE(name.substr(dest.size() + 1, 16), "a5a5a5a5a5a5a5a5");
            }
        }
    }
}

// A download that left no temporary file must not put an empty file in
// place of a good one.
TEST(VcsReplaceWith, AMissingDownloadReplacesNothing)
{
    zaz::test::TempDir dir;
    const std::string dest = dir.path() + "/p.jpg";
    ASSERT_TRUE(zaz::test::WriteFile(dest, "good"));
    EXPECT_LT(vcs_replace_with(dest + ".gone.part", dest), 0);
    EXPECT_EQ(zaz::test::ReadFile(dest), "good");
    EXPECT_EQ(zaz::test::ListFolder(dir.path()), std::vector<std::string>{"p.jpg"});

    ASSERT_TRUE(zaz::test::WriteFile(dest + ".new.part", "new"));
    EXPECT_EQ(vcs_replace_with(dest + ".new.part", dest), 0);
    EXPECT_EQ(zaz::test::ReadFile(dest), "new");
    EXPECT_EQ(zaz::test::ListFolder(dir.path()), std::vector<std::string>{"p.jpg"});
}

TEST(VcsFileUrlAccess, TheUrlSchemePicksTheOperation)
{
    enum Kind { Http, Ts, None };
    const struct {
        const char* url;
        bool withHttp, withTs;
        Kind kind;
        int errCode;
    } cases[] = {
        {"https://h/o", true, true, Http, 0},           {"http://h/o", true, false, Http, 0},
        {"orvo-ts://a/b/c/d/e.jpg", true, true, Ts, 0}, {"ftp://h/o", true, true, None, -1},
        {"HTTPS://h/o", true, true, None, -1},          {"", true, true, None, -1},
        {"orvo-ts://a/b", true, false, None, -9000},    {"https://h/o", false, true, None, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        VCSFileUrlAccessBasicImpl access(c.withHttp ? CreateVCSFileUrlOperation_HttpImpl : nullptr,
                                         c.withTs ? createFakeTs : nullptr);
        VcsAccessInfo ai;
        ai.accessUrl = c.url;
        int err = 12345;
        VCSFileUrlOperation* op = access.createOperation(ai, false, err);
        EXPECT_EQ(err, c.errCode);
        EXPECT_EQ(op != nullptr, c.kind != None);
        EXPECT_EQ(dynamic_cast<FakeTsOperation*>(op) != nullptr, c.kind == Ts);
        if (op) {
            EXPECT_EQ(op->DeleteFile(), -1);
        }
        access.destroyOperation(op);
    }
}

TEST_F(VcsDataPathTest, TheHttpOperationPutsGetsAndFailsWithoutTouchingTheDestination)
{
    VCSFileUrlAccessBasicImpl access(CreateVCSFileUrlOperation_HttpImpl, nullptr);
    auto run = [&](const VcsAccessInfo& ai, const std::function<int(VCSFileUrlOperation&)>& transfer) {
        int err = 1;
        VCSFileUrlOperation* op = access.createOperation(ai, false, err);
        EXPECT_EQ(err, 0);
        if (!op)
            return -99999;
        int rv = transfer(*op);
        access.destroyOperation(op);
        return rv;
    };
    const std::string content = patterned(70000);
    const std::string src = tmp_.file("src.bin");
    ASSERT_TRUE(zaz::test::WriteFile(src, content));
    VcsAccessInfo ai = newObject();
    std::string digest;
    ASSERT_EQ(run(ai, [&](VCSFileUrlOperation& op) { return op.PutFile(src, digest); }), 0);
    EXPECT_EQ(digest, md5Hex(content));
    VcsAccessInfo plain = newObject();
    ASSERT_EQ(run(plain, [&](VCSFileUrlOperation& op) { return op.PutFile(src); }), 0);

    const std::string dest = tmp_.file("dest.bin");
    ASSERT_EQ(run(plain, [&](VCSFileUrlOperation& op) { return op.GetFile(dest); }), 0);
    EXPECT_EQ(zaz::test::ReadFile(dest), content);

    ASSERT_TRUE(zaz::test::WriteFile(dest, "kept"));
    storage_.SetDataMode(DataMode::Unavailable);
    EXPECT_EQ(run(ai, [&](VCSFileUrlOperation& op) { return op.GetFile(dest); }), -14179);
    EXPECT_EQ(zaz::test::ReadFile(dest), "kept");
}

TEST_F(VcsDataPathTest, CancelEndsTheHttpOperationsDownload)
{
    VcsAccessInfo ai = storedObject(patterned(256 * 1024));
    auto gate = std::make_shared<Gate>();
    storage_.SetDataMode(DataMode::SlowBody, gate);
    const std::string dest = tmp_.file("dest.bin");
    ASSERT_TRUE(zaz::test::WriteFile(dest, "before"));

    int err = 1;
    std::unique_ptr<VCSFileUrlOperation> op(CreateVCSFileUrlOperation_HttpImpl(ai, false, err));
    ASSERT_TRUE(op);
    size_t before = server_.requestCount();
    std::thread canceller([&] {
        // The body holds at the gate once the request is in.
        server_.waitForRequests(before + 1);
        op->Cancel();
    });
    int rv = op->GetFile(dest);
    canceller.join();
    gate->open();
    EXPECT_EQ(rv, VPL_ERR_CANCELED);
    EXPECT_EQ(zaz::test::ReadFile(dest), "before");
}

} // namespace
