#include <thread>

#include <gtest/gtest.h>

#include "file_share_fixture.h"
#include "manual_clock.h"
#include "test_support.h"
#include "vplhttp2.h"
#include "yub_sync_https_request.h"

namespace sync_request_test {
namespace {

familysvc::Reply closing(familysvc::Reply reply)
{
    reply.headers.emplace_back("Connection", "close");
    return reply;
}

class SyncRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_share_test::startTrusted(server_, dir_);
    }
    void TearDown() override
    {
        VPLHttp2_SetCaFile(nullptr);
        VPLHttp2_SetMaxResponseInMemory(0);
    }

    fw::URLRequest request(const std::string& path) const
    {
        return fw::URLRequest(*fw::URL::fromString(server_.baseUrl() + path));
    }

    zaz::test::TempDir dir_;
    familysvc::FamilyServices server_;
};

TEST_F(SyncRequestTest, AnswersAndTheirRecords)
{
    familysvc::Reply empty;
    empty.body = "";
    server_.Handle("GET", "/empty", [empty](const familysvc::Request&) { return closing(empty); });
    familysvc::Reply missing;
    missing.status = 404;
    missing.body = "not here";
    server_.Handle("GET", "/missing", [missing](const familysvc::Request&) { return closing(missing); });

    std::optional<fw::Data> data;
    fw::ErrorPtr status;
    EXPECT_TRUE(YUBSyncHTTPSRequst().sendURLRequest(request("/empty"), &data, &status));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->domain(), "YUBSyncHTTPSRequst");
    EXPECT_EQ(status->code(), 200);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 0u);

    EXPECT_TRUE(YUBSyncHTTPSRequst().sendURLRequest(request("/missing"), &data, &status));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 404);
    EXPECT_EQ(status->localizedDescription(), "HTTP Error: 404");
    EXPECT_FALSE(data);
}

// The body is held whole, so it stops at the in-memory cap whether its length
// is declared or found as it arrives, and nothing of it is handed back.
TEST_F(SyncRequestTest, BodyOverTheInMemoryCapFailsWithTheSizeError)
{
    constexpr size_t kCap = 4096;
    VPLHttp2_SetMaxResponseInMemory(kCap);
    const struct {
        const char* name;
        size_t size;
        bool chunked;
        bool fits;
    } cases[] = {
        {"at the cap", kCap, false, true},
        {"declared one byte over", kCap + 1, false, false},
        {"chunked at the cap", kCap, true, true},
        {"chunked one byte over", kCap + 1, true, false},
        {"chunked far over", 64 * kCap, true, false},
    };
    for (const auto& c : cases) {
        familysvc::Reply reply;
        reply.body = std::string(c.size, 'x');
        reply.chunked = c.chunked;
        reply.pieceSize = 1000;
        server_.Handle("GET", "/big", [reply](const familysvc::Request&) { return reply; });
        std::optional<fw::Data> data = fw::Data(std::string("before"));
        fw::ErrorPtr status;
        EXPECT_TRUE(YUBSyncHTTPSRequst().sendURLRequest(request("/big"), &data, &status));
        ASSERT_TRUE(status) << c.name;
        if (c.fits) {
            EXPECT_EQ(status->code(), 200) << c.name;
            ASSERT_TRUE(data) << c.name;
            EXPECT_EQ(data->length(), c.size) << c.name;
        } else {
            EXPECT_EQ(status->code(), fw::kURLErrorDataLengthExceedsMaximum) << c.name;
            EXPECT_FALSE(data) << c.name;
        }
    }
}

TEST_F(SyncRequestTest, UntrustedLeafFailsWithoutBody)
{
    familysvc::CertificateOptions options;
    options.selfSigned = true;
    familysvc::FamilyServices untrusted(familysvc::FamilyServices::Options(), server_.authority().issue(options));
    ASSERT_TRUE(untrusted.Start());
    untrusted.Handle("GET", "/x", [](const familysvc::Request&) {
        familysvc::Reply reply;
        reply.body = "secret";
        return closing(reply);
    });
    std::optional<fw::Data> data;
    fw::ErrorPtr status;
    YUBSyncHTTPSRequst().sendURLRequest(fw::URLRequest(*fw::URL::fromString(untrusted.baseUrl() + "/x")), &data,
                                        &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->domain(), fw::kURLErrorDomain);
    EXPECT_NE(status->code(), 200);
    EXPECT_FALSE(data);
}

TEST_F(SyncRequestTest, RedirectsKeepCredentialsAtHome)
{
    familysvc::FamilyServices other(familysvc::FamilyServices::Options(),
                                    server_.authority().issue(familysvc::CertificateOptions()));
    ASSERT_TRUE(other.Start());
    other.Handle("GET", "/landing", [](const familysvc::Request&) { return closing(familysvc::Reply()); });
    server_.Handle("GET", "/away", [&other](const familysvc::Request&) {
        return closing(familysvc::Redirect(302, other.baseUrl() + "/landing"));
    });
    server_.Handle("GET", "/plain", [](const familysvc::Request&) {
        return closing(familysvc::Redirect(302, "http://127.0.0.1:9/landing"));
    });
    fw::URLRequest away = request("/away");
    away.allHTTPHeaderFields = {{"X-vql-credential", "cred"}, {"X-vql-userid", "1"}};
    fw::ErrorPtr status;
    YUBSyncHTTPSRequst().sendURLRequest(away, nullptr, &status);
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.requests()[0].header("x-vql-credential"), "");
    EXPECT_EQ(other.requests()[0].header("x-vql-userid"), "");

    fw::URLRequest plain = request("/plain");
    plain.allHTTPHeaderFields = away.allHTTPHeaderFields;
    YUBSyncHTTPSRequst().sendURLRequest(plain, nullptr, &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), fw::kURLErrorInsecureRedirect);
}

TEST_F(SyncRequestTest, DeadlineCancelsAndLateAnswerChangesNothing)
{
    familysvc::Gate gate;
    server_.Handle("GET", "/held", [gate](const familysvc::Request&) {
        gate.wait(60000);
        familysvc::Reply reply;
        reply.body = "late";
        return closing(reply);
    });
    zaz::faults::ManualClock clock;
    auto data = std::make_shared<std::optional<fw::Data>>();
    auto status = std::make_shared<fw::ErrorPtr>();
    fw::URLRequest held = request("/held");
    held.timeoutInterval = 0; // only the caller's deadline counts here
    std::thread caller([held, data, status] { YUBSyncHTTPSRequst().sendURLRequest(held, data.get(), status.get()); });
    ASSERT_TRUE(server_.waitForRequests(1, 30000));
    for (int i = 0; i < 3000 && clock.Waits() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clock.Advance(61 * 1000000ull);
    caller.join();
    gate.open();
    ASSERT_TRUE(*status);
    EXPECT_EQ((*status)->domain(), "YUBSyncHTTPSRequst");
    EXPECT_EQ((*status)->code(), -10006);
    EXPECT_EQ((*status)->localizedDescription(), "Operation has timed out.");
    EXPECT_FALSE(*data);
}

} // namespace
} // namespace sync_request_test
