#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "file_share_fixture.h"
#include "test_support.h"
#include "vplhttp2.h"
#include "yub_file_share_operations.h"

namespace upload_operation_test {
namespace {

class Reports final : public YUBUploadFileShareTransferDelegate {
public:
    void requestUploadStatusEvent(const YUBRequestStatus& status) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.push_back(status.status());
    }
    std::vector<int32_t> statuses() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int32_t> statuses_;
};

TEST(UploadOperationTest, StoredAnswersEndAsDone)
{
    zaz::test::TempDir dir;
    familysvc::FamilyServices server;
    file_share_test::startTrusted(server, dir);
    for (int status : {201, 200}) {
        server.Handle("PUT", "/block", [status](const familysvc::Request&) {
            familysvc::Reply reply;
            reply.status = status;
            reply.headers.emplace_back("Connection", "close");
            return reply;
        });
        auto reports = std::make_shared<Reports>();
        auto operation = std::make_shared<YUBAsyncUploadFSOperation>(
            "r", reports, *fw::URL::fromString(server.baseUrl() + "/block"), "", fw::Data(std::string("abc")),
            fw::HTTPHeaderFields());
        operation->start(); // returns once the operation finished
        ASSERT_TRUE(operation->isFinished());
        const std::vector<int32_t> seen = reports->statuses();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 3) << status;
        if (status == 201) {
            // The answer itself reports no progress.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), std::count(seen.begin(), seen.end() - 1, 2));
        } else {
            EXPECT_GE(std::count(seen.begin(), seen.end(), 2), 1);
        }
    }
    VPLHttp2_SetCaFile(nullptr);
}

} // namespace
} // namespace upload_operation_test
