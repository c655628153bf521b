#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iot_notifier.h"
#include "faults.h"
#include "iot_test_recipient.h"

namespace {

using iot_test::AnsweringServer;
using iot_test::kEventBound;
using iot_test::Post;
using iot_test::PostLog;

// A TCP socket bound to a free loopback port.
int boundLoopbackSocket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A loopback server that takes a connection and its request and never
// answers; it notices when the client closes the connection.
class SilentServer {
public:
    SilentServer()
    {
        listenFd_ = boundLoopbackSocket(&port_);
        EXPECT_EQ(listen(listenFd_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        closing_ = true;
        shutdown(listenFd_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connFd_ >= 0) {
                shutdown(connFd_, SHUT_RDWR);
            }
        }
        thread_.join();
        close(listenFd_);
        if (connFd_ >= 0) {
            close(connFd_);
        }
    }
    IotNotifier::Recipient recipient() const { return {"127.0.0.1", port_}; }

    // The request's body has arrived in full.
    bool waitForRequest(const std::string& body)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kEventBound,
                              [&] { return received_.find("\r\n\r\n" + body) != std::string::npos; });
    }
    // The client closed the connection (the server never does).
    bool waitForClientClose()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kEventBound, [&] { return closedByClient_; });
    }

private:
    void serve()
    {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connFd_ = fd;
        }
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0) {
                closedByClient_ = !closing_;
                cond_.notify_all();
                return;
            }
            received_.append(buf, static_cast<size_t>(n));
            cond_.notify_all();
        }
    }

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::condition_variable cond_;
    int connFd_ = -1;
    std::string received_;
    bool closedByClient_ = false;
    std::thread thread_;
};

// A loopback port that refuses connections.
uint16_t refusedPort()
{
    uint16_t port = 0;
    close(boundLoopbackSocket(&port));
    return port;
}

const std::string kDevice5Online =
    R"({"notificationList":{"deviceStatusList":[{"deviceId":5,"deviceConnStatus":"ONLINE"}]}})";

TEST(IotNotifier, EveryRecipientGetsEachBodyInOrderPastFailingOnes)
{
    struct Notice {
        bool device;
        uint64_t id;
        uint32_t state;
        std::string body;
    };
    const Notice notices[] = {
        {true, 5, 2, kDevice5Online},
        {true, 18446744073709551615ull, 1,
         R"({"notificationList":{"deviceStatusList":[{"deviceId":18446744073709551615,"deviceConnStatus":"OFFLINE"}]}})"},
        {true, 9, 3, R"({"notificationList":{"deviceStatusList":[{"deviceId":9,"deviceConnStatus":"STANDBY"}]}})"},
        {true, 9, 7, R"({"notificationList":{"deviceStatusList":[{"deviceId":9,"deviceConnStatus":"UNKNOWN"}]}})"},
        {true, 9, 0, R"({"notificationList":{"deviceStatusList":[{"deviceId":9,"deviceConnStatus":"UNKNOWN"}]}})"},
        {false, 9007199254740993ull, 0,
         R"({"notificationList":{"datasetContentChanges":[{"datasetId":9007199254740993}]}})"},
    };
    PostLog log;
    AnsweringServer failing("failing", 500, log);
    AnsweringServer good("good", 200, log);
    IotNotifier notifier;
    ASSERT_EQ(notifier.SetRecipients({{"127.0.0.1", refusedPort()}, failing.recipient(), good.recipient()}), 0);
    ASSERT_EQ(notifier.Start(), 0);
    for (const Notice& n : notices) {
        int rc =
            n.device ? notifier.AddNotice_DeviceStatus(n.id, n.state) : notifier.AddNotice_DatasetContentChange(n.id);
        EXPECT_EQ(rc, 0);
    }
    std::vector<Post> posts = log.waitFor(2 * std::size(notices));
    ASSERT_EQ(posts.size(), 2 * std::size(notices));
    for (size_t i = 0; i < std::size(notices); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posts[2 * i].server, "failing");
        EXPECT_EQ(posts[2 * i + 1].server, "good");
        for (const Post& p : {posts[2 * i], posts[2 * i + 1]}) {
            EXPECT_EQ(p.path, "/notifications");
            EXPECT_EQ(p.body, notices[i].body);
        }
    }
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
}

// A recipient that takes the request and never answers, then one that does;
// the notifier's first POST is hanging once startWithIdleLimit returns.
class SilentFirstRecipient : public testing::Test {
protected:
    void startWithIdleLimit(VPLTime__t limit)
    {
        notifier.SetRequestTimeout(limit);
        notifier.SetRecipients({silent.recipient(), good.recipient()});
        ASSERT_EQ(notifier.Start(), 0);
        ASSERT_EQ(notifier.AddNotice_DeviceStatus(5, 2), 0);
        ASSERT_TRUE(silent.waitForRequest(kDevice5Online));
    }

    PostLog log;
    SilentServer silent;
    AnsweringServer good{"good", 200, log};
    IotNotifier notifier;
};

// The idle limit is a setting so that this test can make it short: the
// silent first recipient is given up after it and the second still served.
TEST_F(SilentFirstRecipient, IsGivenUpAfterTheIdleLimit)
{
    ASSERT_NO_FATAL_FAILURE(startWithIdleLimit(1000000));
    std::vector<Post> posts = log.waitFor(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, kDevice5Online);
    EXPECT_TRUE(silent.waitForClientClose());
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
}

// With a limit far beyond any test run, only the cancel by Stop can end the
// hanging POST; without it WaitStopped would not return.
TEST_F(SilentFirstRecipient, StopEndsTheHangingPostAndTheNotifierStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(startWithIdleLimit(3600ull * 1000000));
    // Queued behind the hanging one: dropped unsent by Stop.
    ASSERT_EQ(notifier.AddNotice_DatasetContentChange(1), 0);

    EXPECT_EQ(notifier.Stop(), 0);
    // Offered after the stop: refused.
    EXPECT_EQ(notifier.AddNotice_DatasetContentChange(3), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
    EXPECT_TRUE(silent.waitForClientClose());
    // The stopped notice was not sent on to the next recipient either.
    EXPECT_TRUE(log.now().empty());

    // Started again for the next user: delivery works as before, and neither
    // notice of the stopped run comes first.
    notifier.SetRecipients({good.recipient()});
    ASSERT_EQ(notifier.Start(), 0);
    ASSERT_EQ(notifier.AddNotice_DatasetContentChange(2), 0);
    std::vector<Post> posts = log.waitFor(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"notificationList":{"datasetContentChanges":[{"datasetId":2}]}})");
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
}

TEST(IotNotifier, LifecycleOrderAndDroppedNotices)
{
    PostLog log;
    AnsweringServer good("good", 200, log);
    IotNotifier notifier;

    testing::internal::CaptureStdout();
    // Not started: no thread to send.
    notifier.SetRecipients({good.recipient()});
    EXPECT_EQ(notifier.AddNotice_DeviceStatus(1, 2), 0);
    // No recipient.
    notifier.SetRecipients({});
    ASSERT_EQ(notifier.Start(), 0);
    EXPECT_EQ(notifier.Start(), 0);
    EXPECT_EQ(notifier.AddNotice_DeviceStatus(1, 2), 0);
    // Waiting without a stop is refused and leaves the thread running.
    EXPECT_EQ(notifier.WaitStopped(), -14128);
    notifier.SetRecipients({good.recipient()});
    EXPECT_EQ(notifier.AddNotice_DeviceStatus(3, 1), 0);
    std::vector<Post> posts = log.waitFor(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body,
              R"({"notificationList":{"deviceStatusList":[{"deviceId":3,"deviceConnStatus":"OFFLINE"}]}})");

    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dropping notice, no thread"), std::string::npos) << out;
    EXPECT_NE(out.find("Dropping notice, no recipient"), std::string::npos) << out;
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
    EXPECT_EQ(log.now().size(), 1u);

    // A spawn that fails leaves nothing to take notices: they are dropped
    // (never queued without bound), and a later start sends again.
    {
        zaz::faults::Faults faults;
        faults.FailNth("pthread_create", 1, EAGAIN);
        EXPECT_NE(notifier.Start(), 0);
    }
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(notifier.AddNotice_DeviceStatus(5, 2), 0);
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dropping notice, no thread"), std::string::npos) << out;
    EXPECT_EQ(out.find("Added"), std::string::npos) << out;
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);
    ASSERT_EQ(notifier.Start(), 0);
    EXPECT_EQ(notifier.AddNotice_DeviceStatus(6, 1), 0);
    EXPECT_EQ(log.waitFor(2).size(), 2u);
    EXPECT_EQ(notifier.Stop(), 0);
    EXPECT_EQ(notifier.WaitStopped(), 0);

    // A notifier destroyed while its thread runs stops and joins it first.
    auto running = std::make_unique<IotNotifier>();
    ASSERT_EQ(running->Start(), 0);
    running.reset();
}

} // namespace
