// The handlers that route a request elsewhere (cmd and rexe through the
// tunnel, ds to the storage cluster), through a real engine's local service
// with the in-process tunnel: who may use them, what their URIs must be,
// relayed answers on a kept connection, and a stop while a relay waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cache.h"
#include "family_services.h"
#include "local_service_fixture.h"
#include "session_token.h"
#include "tunnel_fake.h"

namespace {

using http_test::Answer;
using http_test::Client;
using http_test::Request;
using End = tunnel_fake::Answer::End;

class RouteTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        tunnel_fake::Reset();
        LocalServiceTest::SetUp();
    }

    void TearDown() override
    {
        LocalServiceTest::TearDown();
        tunnel_fake::Reset();
    }

    static void Script(const std::string& bytes, End end = End::Timeout)
    {
        tunnel_fake::Answer a;
        a.bytes = bytes;
        a.end = end;
        tunnel_fake::ScriptAnswer(a);
    }

};

TEST_F(RouteTest, NothingIsRoutedWithoutTheLocalCredential)
{
    for (const char* uri : {"/cmd/0123456789abcdef/x", "/ds/datasetchanges/1", "/rexe/execute/123/app/key/1"}) {
        SCOPED_TRACE(uri);
        Client c(port_);
        ASSERT_TRUE(c.Send(Request("GET", uri)));
        EXPECT_EQ(401, c.Next().status);
        EXPECT_TRUE(c.ClosedByService());
    }
    EXPECT_TRUE(tunnel_fake::Tunnels().empty());
}

TEST_F(RouteTest, RelayedAnswersKeepTheConnectionUnlessTheyEndWithIt)
{
    Script("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    Script("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Script("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
    Script("HTTP/1.1 200 OK\r\n\r\nuntil the close", End::Close);
    const std::string uri = "/cmd/0123456789abcdef/x";
    Client c(port_);
    ASSERT_TRUE(c.Send(Request("GET", uri, Local())));
    Answer a = c.Next();
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("hello", a.body);
    ASSERT_TRUE(c.Send(Request("GET", uri, Local())));
    a = c.Next();
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("", a.body);
    // A HEAD answer is through with its header.
    ASSERT_TRUE(c.Send(Request("HEAD", uri, Local())));
    a = c.Next(true);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("7", a.headers["Content-Length"]);
    ASSERT_TRUE(c.Send(Request("GET", uri, Local())));
    std::string rest = c.UntilClose();
    EXPECT_EQ("until the close", rest.substr(rest.find("\r\n\r\n") + 4));
    EXPECT_EQ(4u, tunnel_fake::Tunnels().size());
}

TEST_F(RouteTest, RexeAndDsRunForTheSignedInUserOnWellFormedUris)
{
    Answer in = PostApps(AliceBody());
    ASSERT_EQ(200, in.status) << in.body;
    Script("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nran");
    struct Case {
        std::string uri;
        std::string ticketSuffix;
        int status;
        bool closes;
    };
    const Case cases[] = {
        {"/rexe/execute/123/app/key/1", "", 200, false},
        {"/rexe/execute/123/app/key", "", 400, false},
        {"/rexe/execute/abc/app/key/1", "", 400, false},
        {"/rexe/execute/0/app/key/1", "", 400, false},
        {"/rexe/run/123/app/key/1", "", 400, false},
        {"/rexe/execute/123/app/key/1", "x", 401, true},
        {"/ds/datasetchanges/", "", 400, false},
        {"/ds/other/1", "", 400, false},
        {"/ds/datasetchanges/12x", "", 400, false},
        {"/ds/datasetchanges/999", "", 400, false}, // not a dataset of alice
        {"/ds/datasetchanges/999", "x", 401, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri + c.ticketSuffix);
        Client client(port_);
        ASSERT_TRUE(client.Send(Request("GET", c.uri, Local() + Session(c.ticketSuffix))));
        Answer a = client.Next();
        EXPECT_EQ(c.status, a.status);
        if (c.status != 401) {
            continue; // (a 400 ends the connection in any case)
        }
        // A refused rexe request ends its connection; a refused ds request
        // leaves it open for the next.
        if (c.closes) {
            EXPECT_TRUE(client.ClosedByService());
        } else {
            ASSERT_TRUE(client.Send(Request("GET", "/ds/datasetchanges/999", Local() + Session())));
            EXPECT_EQ(400, client.Next().status);
        }
    }
    std::vector<tunnel_fake::Opened> tunnels = tunnel_fake::Tunnels();
    ASSERT_EQ(1u, tunnels.size());
    EXPECT_EQ(123u, tunnels[0].params.deviceId);
    EXPECT_EQ(kAlice, tunnels[0].params.userId);
    EXPECT_EQ("rexe", tunnels[0].params.serviceName);
}

TEST_F(RouteTest, AStopEndsARelayThatWaitsOnTheTunnel)
{
    // The other engine takes the request and never answers.
    Script("", End::Stall);
    auto answer = std::make_shared<std::string>();
    const std::string request = Request("GET", "/cmd/0123456789abcdef/x", Local());
    const uint16_t port = port_;
    std::thread app([answer, request, port] {
        Client c(port);
        (void)c.Send(request);
        *answer = c.UntilClose();
    });
    ASSERT_TRUE(tunnel_fake::WaitForStalledRead());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopEngine();
        stopped = true;
    });
    // (A guard: a stop that waited on the tunnel would never end.)
    for (int i = 0; i < 6000 && !stopped; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool stoppedByItself = stopped;
    if (!stoppedByItself) {
        tunnel_fake::Reset();
    }
    stopper.join();
    app.join();
    EXPECT_TRUE(stoppedByItself) << "the stop waited for the tunnel";
    ASSERT_EQ(1u, tunnel_fake::Tunnels().size());
    EXPECT_TRUE(tunnel_fake::Tunnels()[0].closed);
    // Nothing went out but the failure's answer, if the stop let it.
    EXPECT_EQ(std::string::npos, answer->find("200 OK"));
}

} // namespace
