// Media files of another device through a real engine's local service, alice
// signed in: the request goes through the in-process tunnel to the device the
// URI names, as the client sent it but for this device's credentials.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "local_service_fixture.h"
#include "tunnel_fake.h"

namespace mediafile_test {
namespace {

using http_test::Answer;
using http_test::Request;

class MediafileTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        tunnel_fake::Reset();
        LocalServiceTest::SetUp();
        Answer in = PostApps(AliceBody());
        ASSERT_EQ(200, in.status) << in.body;
    }

    void TearDown() override
    {
        LocalServiceTest::TearDown();
        tunnel_fake::Reset();
    }

    // Waits (a guard of real time only) until every tunnel opened so far is closed.
    static void WaitForTunnelsClosed()
    {
        auto allClosed = [] {
            for (const tunnel_fake::Opened& t : tunnel_fake::Tunnels()) {
                if (!t.closed) {
                    return false;
                }
            }
            return true;
        };
        for (int waited = 0; waited < 60000 && !allClosed(); waited += 10) {
            usleep(10 * 1000);
        }
    }

    static void ScriptOk()
    {
        tunnel_fake::Answer answer;
        answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmedia";
        tunnel_fake::ScriptAnswer(answer);
    }
};

TEST_F(MediafileTest, RequestsWithoutTheCallersCredentialsReachNoDevice)
{
    ScriptOk();
    struct Case {
        const char* name;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no local credential", Session(), 401},
        {"altered service ticket", Local() + Session("x"), 401},
        {"another user id", Local() + "X-vq-userId: 43\r\n" + Session().substr(Session().find("\r\n") + 2), 401},
        {"no session headers", Local(), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, Exchange(Request("GET", "/mediafile/tag/12345/x", c.headers)).status);
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

TEST_F(MediafileTest, TheUriNamesTheDeviceAndPassesThroughUnchanged)
{
    struct Case {
        std::string uri;
        uint64_t device; // 0: refused with 400, nothing forwarded
    };
    const std::vector<Case> cases = {
        {"/mediafile/tag/12345/x", 12345}, {"/mediafile/tag/12345/a/b.jpg?w=160&h=120", 12345},
        {"/mediafile/tag/12abc/x", 12},    {"/mediafile/tag/12345", 0},
        {"/mediafile/tag/12345//y", 0},    {"/mediafile/tag/0/x", 0},
        {"/mediafile/tag/abc/x", 0},       {"/mediafile/tag/99999999999999999999/x", 0},
        {"/mediafile/other/12345/x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // The previous case's handler closes its tunnel after the answer went
        // out: a reset before that would let its close meet the next tunnel.
        WaitForTunnelsClosed();
        tunnel_fake::Reset();
        if (c.device != 0) {
            ScriptOk();
        }
        Answer a =
            Exchange(Request("GET", c.uri, Local() + Session() + "X-yub-credential: yub\r\nRange: bytes=0-4\r\n"));
        std::vector<tunnel_fake::Opened> opened = tunnel_fake::Tunnels();
        if (c.device == 0) {
            EXPECT_EQ(400, a.status);
            EXPECT_TRUE(opened.empty());
            continue;
        }
        EXPECT_EQ(200, a.status);
        EXPECT_EQ("media", a.body);
        ASSERT_EQ(1u, opened.size());
        EXPECT_EQ(c.device, opened[0].params.deviceId);
        EXPECT_EQ(kAlice, opened[0].params.userId);
        const std::string& sent = opened[0].written;
        EXPECT_EQ(0u, sent.find("GET " + c.uri + " HTTP/1.1\r\n")) << sent;
        EXPECT_NE(std::string::npos, sent.find("Range: bytes=0-4\r\n")) << sent;
        for (const char* h : {"X-zaz-local", "X-vq-sessionHandle", "X-vq-serviceTicket", "X-yub-credential"}) {
            EXPECT_EQ(std::string::npos, sent.find(h)) << sent;
        }
    }
}

TEST_F(MediafileTest, ATunnelThatCannotOpenAnswers500)
{
    tunnel_fake::Answer refused;
    refused.openResult = -14000;
    tunnel_fake::ScriptAnswer(refused);
    EXPECT_EQ(500, Exchange(Request("GET", "/mediafile/tag/12345/x", Local() + Session())).status);
}

} // namespace
} // namespace mediafile_test
