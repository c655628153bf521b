// The data path against the stand-in storage: uploads in each form, downloads
// into files and callbacks, error answers, and a transfer cancelled midway.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "family_services.h"
#include "file_utils_vcs_category.h"
#include "storage_services.h"
#include "test_support.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"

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

// Names in a folder, to show that no temporary file stays behind.
std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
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
        EXPECT_EQ(listFolder(tmp_.file("new/sub")), std::vector<std::string>{"dest.bin"});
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
        EXPECT_EQ(listFolder(tmp_.file("keep")), std::vector<std::string>{"photo.jpg"});
        if (c.putRv != 1) {
            std::string digest = "unset";
            VPLHttp2 put;
            EXPECT_EQ(vcs_s3_putFileHelper(*c.object, put, nullptr, nullptr, src, false, digest), c.putRv);
            EXPECT_EQ(digest, "unset");
        }
    }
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
    int rv = vcs_s3_getFileHelper(ai, http, progress, &started, dest, false);
    canceller.join();
    gate->open();
    EXPECT_EQ(rv, VPL_ERR_CANCELED);
    EXPECT_EQ(zaz::test::ReadFile(dest), "before");
    EXPECT_EQ(listFolder(tmp_.file("slow")), std::vector<std::string>{"dest.bin"});
}

} // namespace
