#include <gtest/gtest.h>

#include <thread>

#include "client_log.h"
#include "family_services.h"
#include "fw_testing.h"
#include "test_support.h"
#include "trusted_services.h"
#include "vpl_socket.h"
#include "vq_utility.h"
#include "web_services_test_support.h"

namespace vq_utility_transfer_test {
namespace {

// One TCP connection on 127.0.0.2: the request's bytes kept as they came
// (up to the end of the head and the declared body), then the scripted
// answer written and the connection closed.
class RawRecorder {
public:
    explicit RawRecorder(std::string answer) : answer_(std::move(answer))
    {
        listener_ = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0);
        VPLNet_addr__t addr{};
        addr.family = VPL_PF_INET;
        addr.addr = htonl(0x7F000002);
        addr.port = 0;
        ok_ = listener_ != VPLSOCKET_INVALID && VPLSocket_Bind(listener_, &addr) == 0 &&
              VPLSocket_Listen(listener_, 4) == 0;
        port_ = ok_ ? ntohs(VPLSocket_GetPort(listener_)) : 0;
        if (ok_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~RawRecorder()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        VPLSocket_Close(listener_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // The bytes received; waits for the exchange to end.
    std::string received()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

private:
    void serve()
    {
        // A client that never connects ends the wait after a while.
        VPLSocket_poll__t entry{listener_, VPLSOCKET_POLL_RDNORM, 0};
        if (VPLSocket_Poll(&entry, 1, 5 * 1000 * 1000) != 1) {
            return;
        }
        VPLSocket_t conn = VPLSOCKET_INVALID;
        if (VPLSocket_Accept(listener_, nullptr, 0, &conn) != 0) {
            return;
        }
        char buffer[4096];
        for (;;) {
            const size_t head = received_.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t at = received_.find("content-length:");
                const size_t length = at == std::string::npos ? 0 : std::stoul(received_.substr(at + 15));
                if (received_.size() >= head + 4 + length) {
                    break;
                }
            }
            const int n = VPLSocket_Recv(conn, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            received_.append(buffer, static_cast<size_t>(n));
        }
        size_t sent = 0;
        while (sent < answer_.size()) {
            const int n = VPLSocket_Send(conn, answer_.data() + sent, static_cast<int>(answer_.size() - sent));
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        VPLSocket_Close(conn);
    }

    std::string answer_;
    VPLSocket_t listener_ = VPLSOCKET_INVALID;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::thread thread_;
    std::string received_;
};

TEST(VQUtilitySocket, SendsTheExactHeadAndAnswersOneReadOfAtMost1024Bytes)
{
    fw::testing::TempAppRoot root;
    client_log::resetForTesting();
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000 - 19, 'x');
    // A target longer than a small fixed head would hold goes out whole.
    const std::string longTarget = "/" + std::string(600, 'p');
    const struct {
        const char* method;
        std::string target;
        std::optional<std::string> body;
        std::string bodySent;
    } cases[] = {
        {"GET", "/x", std::nullopt, ""},
        {"GET", "/x", std::string(), ""},
        {"POST", longTarget, std::string("{\"a\":1}"), "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        RawRecorder recorder(answer);
        ASSERT_TRUE(recorder.ok());
        const std::optional<std::string> got =
            VQUtility::sendHttpRequestBySocketWithMethod(c.method, "127.0.0.2", recorder.port(), c.target, c.body);
        const std::string expected = std::string(c.method) + " " + c.target + " HTTP/1.1\r\ncontent-length:" +
                                     std::to_string(c.bodySent.size()) + "\r\nHost:127.0.0.2:" +
                                     std::to_string(recorder.port()) + "\r\n\r\n" + c.bodySent;
        EXPECT_EQ(recorder.received(), expected) << c.target.size();
        ASSERT_TRUE(got);
        ASSERT_LE(got->size(), VQUtility::kSocketReadSize);
        EXPECT_EQ(*got, answer.substr(0, got->size()));
    }
    client_log::resetForTesting();
}

TEST(VQUtilitySocket, RefusesWhatWouldBreakTheRequestAndFailsWithoutAPeer)
{
    fw::testing::TempAppRoot root;
    client_log::resetForTesting();
    // A port free a moment ago.
    uint16_t closed = 0;
    {
        RawRecorder gone("");
        ASSERT_TRUE(gone.ok());
        closed = gone.port();
        VQUtility::sendHttpRequestBySocketWithMethod("GET", "127.0.0.2", closed, "/", std::nullopt);
    }
    const struct {
        const char* method;
        const char* host;
        std::string target;
    } cases[] = {
        {"GET", "127.0.0.2", "/x HTTP/1.1\r\nX-Injected:1\r\n\r\n"},
        {"GET\r\nX:", "127.0.0.2", "/x"},
        {"GET", "127.0.0.2", "x"},
        {"GET", "127.0.0.2", "/" + std::string(VQUtility::kMaxSocketHead, 'p')},
        {"GET", "bad host/", "/x"},
        {"GET", "127.0.0.2", "/x"}, // nothing listens
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQUtility::sendHttpRequestBySocketWithMethod(c.method, c.host, closed, c.target, std::nullopt),
                  std::nullopt)
            << c.method << " " << c.target.substr(0, 20);
    }
    EXPECT_EQ(build_http_request("GET", "10.0.0.5", 80, "/x", ""),
              std::optional<std::string>("GET /x HTTP/1.1\r\ncontent-length:0\r\nHost:10.0.0.5:80\r\n\r\n"));
    client_log::resetForTesting();
}

familysvc::Reply textReply(int status, std::string body, size_t pieceSize = 0)
{
    familysvc::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "text/plain";
    reply.pieceSize = pieceSize;
    return reply;
}

TEST(VQUtilityCurl, AnswersTheWholeReplyAndZeroForEveryFailure)
{
    fw::testing::TempAppRoot root;
    client_log::resetForTesting();
    client_testing::TrustedServices services;
    std::string large;
    for (int i = 0; large.size() < 5 * 1024; ++i) {
        large += std::to_string(i) + ",";
    }
    const std::string tooLarge(VQUtility::kMaxCurlResponse + 100, 'z');
    std::string posted;
    services.server.Handle("GET", "/large", [large](const familysvc::Request&) { return textReply(200, large, 700); });
    services.server.Handle("GET", "/huge", [tooLarge](const familysvc::Request&) {
        return textReply(200, tooLarge, 64 * 1024);
    });
    services.server.Handle("PUT", "/echo", [](const familysvc::Request& r) { return textReply(201, r.body); });
    services.server.Handle("GET", "/missing", [](const familysvc::Request&) { return textReply(404, "none"); });
    services.start();
    const int port = services.server.port();

    // A server whose leaf signs itself: the chain check fails.
    familysvc::FamilyServices::Options options;
    familysvc::CertificateOptions leafOptions;
    leafOptions.selfSigned = true;
    familysvc::FamilyServices selfSigned(options, services.server.authority().issue(leafOptions));
    selfSigned.Handle("GET", "/large", [large](const familysvc::Request&) { return textReply(200, large); });
    ASSERT_TRUE(selfSigned.Start());
    const int closed = web_services_test::freedPort(options);

    const struct {
        const char* method;
        int port;
        const char* target;
        std::optional<std::string> body;
        long status;
        std::string text;
    } cases[] = {
        {"GET", port, "/large", std::nullopt, 200, large},
        {"GET", port, "/huge", std::nullopt, 200, tooLarge.substr(0, VQUtility::kMaxCurlResponse)},
        {"PUT", port, "/echo", std::string("a\xC3\xA4"), 201, "a\xC3\xA4"},
        {"GET", port, "/missing", std::nullopt, 404, "none"},
        {"GET", selfSigned.port(), "/large", std::nullopt, 0, ""},
        {"GET", closed, "/large", std::nullopt, 0, ""},
        {"GET", port, "/large#@other.test", std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        std::string response = "stale";
        EXPECT_EQ(VQUtility::sendHttpsRequestByCurlWithMethod(c.method, "127.0.0.1", static_cast<uint32_t>(c.port),
                                                              c.target, response, c.body),
                  c.status)
            << c.target << " " << c.port;
        EXPECT_EQ(response.size(), c.text.size()) << c.target;
        EXPECT_TRUE(response == c.text) << c.target;
    }
    EXPECT_NE(client_log::textForTesting().find("reply cut at 1048576 bytes"), std::string::npos);
    // The host is one host, never a place for user information or a path.
    std::string response;
    EXPECT_EQ(VQUtility::sendHttpsRequestByCurlWithMethod("GET", "127.0.0.1/large@x", static_cast<uint32_t>(port),
                                                          "/large", response, std::nullopt),
              0);
    selfSigned.Stop();
    client_log::resetForTesting();
}

} // namespace
} // namespace vq_utility_transfer_test
