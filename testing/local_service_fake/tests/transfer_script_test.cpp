// The transfers of the local-service stand-in: a media upload's polls
// follow the steps scripted for its request id (before or after it
// starts), the last step answering again; other uploads and the remote
// files' transfers of the same id keep the default wait, active, done.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_test_client.h"
#include "local_service_fake.h"

namespace {

class TransferScriptTest : public ::testing::Test {
protected:
    // The body of one answer that must be 200.
    std::string call(const std::string& method, const std::string& target, const std::string& body = "")
    {
        http_test::Client client(static_cast<uint16_t>(service_.port()));
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.Send(http_test::Request(method, target, "X-zaz-local: " + service_.credential() + "\r\n", body)));
        const http_test::Answer answer = client.Next();
        EXPECT_EQ(answer.status, 200) << method << " " << target;
        return answer.body;
    }

    localsvc::LocalServiceFake service_;
};

std::string progress(const std::string& status, unsigned long long total, unsigned long long sent)
{
    return R"({"status":")" + status + R"(","totalSize":)" + std::to_string(total) + R"(,"xferedSize":)" +
           std::to_string(sent) + "}";
}

TEST_F(TransferScriptTest, MediaUploadPollsFollowTheirScript)
{
    const unsigned long long big = 5ull << 30; // past 32 bits
    service_.ScriptMediaTransfer(2, {{"active", big, 0}, {"active", big, big / 2}, {"done", big, big}});
    ASSERT_EQ(call("POST", "/media_rf/async", R"({"op":"upload"})"), "1");
    ASSERT_EQ(call("POST", "/media_rf/async", R"({"op":"upload"})"), "2");
    ASSERT_EQ(call("POST", "/rf/async", R"({"op":"upload"})"), "3");
    service_.ScriptMediaTransfer(3, {{"error", 0, 0}});
    // Scripted after the start, for the media area only.
    ASSERT_EQ(call("POST", "/media_rf/async", R"({"op":"upload"})"), "4");
    service_.ScriptMediaTransfer(4, {{"", 0, 0}});

    struct Case {
        const char* target;
        std::vector<std::string> polls;
    };
    const Case cases[] = {
        {"/media_rf/async/1", {progress("wait", 100, 0), progress("active", 100, 50), progress("done", 100, 100)}},
        {"/media_rf/async/2",
         {progress("active", big, 0), progress("active", big, big / 2), progress("done", big, big),
          progress("done", big, big)}},
        {"/rf/async/3", {progress("wait", 100, 0), progress("active", 100, 50), progress("done", 100, 100)}},
        {"/media_rf/async/4", {progress("", 0, 0), progress("", 0, 0)}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.polls.size(); i++) {
            EXPECT_EQ(call("GET", c.target), c.polls[i]) << c.target << " poll " << i;
        }
    }
    // An empty script gives the default steps back, from the poll reached.
    service_.ScriptMediaTransfer(4, {});
    EXPECT_EQ(call("GET", "/media_rf/async/4"), progress("done", 100, 100));
}

} // namespace
