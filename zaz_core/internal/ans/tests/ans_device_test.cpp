// The client's two threads against the loopback notification server, on a
// manual clock: once the client's waits sit idle for a moment of real time,
// the clock jumps to the next of their deadlines, so reconnect delays and
// time-outs of seconds pass at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "ans_test_server.h"
#include "ans_test_util.h"
#include "manual_clock.h"
#include "vpl_connect_to.h"

using namespace ans_test;
using zaz::test::AnsDeviceState;
using zaz::test::AnsTestServer;
using zaz::test::AnsTestServerConfig;

namespace {

// Real time nothing happens before the clock moves on. The clock also waits
// for the loopback peer to settle; the grace is for the client's own threads
// between two waits, which a loaded machine may leave unrun for a while.
const VPLTime_t kIdleGrace = 200000;

struct Seen {
    std::string what;
    VPLTime_t at; // client clock
};

// What the callbacks saw, in order.
class Recorder {
public:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({what, ans_now()});
        changed_.notify_all();
    }
    bool WaitCount(const std::string& what, size_t count, int ms = 60000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return CountLocked(what) >= count; });
    }
    size_t Count(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(what);
    }
    std::vector<Seen> All()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<VPLTime_t> Times(const std::string& what)
    {
        std::vector<VPLTime_t> out;
        for (const Seen& s : All()) {
            if (s.what == what)
                out.push_back(s.at);
        }
        return out;
    }

private:
    size_t CountLocked(const std::string& what) const
    {
        size_t n = 0;
        for (const Seen& s : seen_)
            n += s.what == what ? 1 : 0;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

Recorder* g_recorder = nullptr;

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void OnActive(ans_client_t*, uint32_t)
{
    g_recorder->Add("active");
}
std::atomic<bool> g_release{false};

void OnNotification(ans_client_t*, ans_message_t* m)
{
    // "hold" keeps the device thread in this callback until released.
    if (std::string((const char*)m->message, m->messageLength) == "hold") {
        g_recorder->Add("holding");
        while (!g_release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    g_recorder->Add("notification " + std::to_string(m->type) + " " + std::to_string(m->userId) + " " +
                    std::string((const char*)m->message, m->messageLength));
}
std::string StateText(uint64_t id, int state, uint64_t time)
{
    char text[80];
    snprintf(text, sizeof(text), " %llu:%d@%llu", (unsigned long long)id, state, (unsigned long long)time);
    return text;
}

void OnDeviceState(ans_client_t*, ans_message_t* m)
{
    std::string text = "state " + std::to_string(m->type);
    if (m->type == ANS_DELIVERED_STATE_LIST) {
        for (uint32_t i = 0; i < m->deviceCount; i++) {
            text += StateText(m->deviceIds[i], m->deviceStates[i], m->stateTimes[i]);
        }
    } else {
        text += StateText(m->deviceId, m->deviceState, m->stateTime);
    }
    g_recorder->Add(text);
}
void OnDown(ans_client_t*)
{
    g_recorder->Add("down");
}
void OnClosed(ans_client_t*)
{
    g_recorder->Add("closed");
}
void OnPingPacket(ans_client_t*, const char* p, int n)
{
    g_recorder->Add("ping_packet " + std::string(p, (size_t)n));
}
void OnReject(ans_client_t*)
{
    g_recorder->Add("reject");
}
void OnLogin(ans_client_t*)
{
    g_recorder->Add("login");
}
void OnSubsFailed(ans_client_t*)
{
    g_recorder->Add("subscriptions_failed");
}
void OnResponse(ans_client_t*, ans_message_t* m)
{
    g_recorder->Add("response " + std::to_string(m->type) + " " + std::to_string(m->asyncId) + " " +
                    std::to_string(m->resultCode));
}

const ans_callbacks_t kCallbacks = {OnActive,     OnNotification, nullptr, OnDeviceState, OnDown,    OnClosed,
                                    OnPingPacket, OnReject,       OnLogin, OnSubsFailed,  OnResponse};

std::string Ids(const std::string& body, size_t offset, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; i++) {
        if (i > 0)
            out += ',';
        out += std::to_string(Get((const uint8_t*)body.data() + offset + 8 * i, 8));
    }
    return out;
}

class AnsDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ans_resetTunables();
        // A started read may take as long as a loaded machine needs; the
        // limit itself is checked where a server stays silent.
        ans_tune.partial_timeout = 600;
        clock = std::make_unique<zaz::faults::ManualClock>();
        clock->AutoAdvance(kIdleGrace, [this] { return PeerSettled(); });
        g_recorder = &recorder;
    }
    void TearDown() override
    {
        if (client != nullptr) {
            ans_close(client, 1);
        }
        SetPeer(nullptr);
        server.reset();
        clock.reset();
        ans_resetTunables();
        g_recorder = nullptr;
    }

    void StartServer(AnsTestServerConfig config = {})
    {
        SetPeer(nullptr);
        server = std::make_unique<AnsTestServer>(config);
        ASSERT_EQ(server->Start(), 0);
        AnsTestServer* started = server.get();
        SetPeer([started] { return started->Settled(); });
    }

public:
    // What the clock asks before it moves on by itself: whether the peer the
    // client talks to has answered all it was sent.
    void SetPeer(std::function<bool()> settled)
    {
        std::lock_guard<std::mutex> lock(peerMutex);
        peerSettled = std::move(settled);
    }
    bool PeerSettled()
    {
        std::lock_guard<std::mutex> lock(peerMutex);
        return !peerSettled || peerSettled();
    }

protected:
    void Open(uint16_t port, const std::string& blob = "login-blob", const char* clusterName = "127.0.0.2")
    {
        ans_params_t params{};
        params.clusterName = clusterName;
        params.blob = blob.data();
        params.blobLength = (int)blob.size();
        params.key = kKey.data();
        params.keyLength = (int)kKey.size();
        params.deviceType = "default";
        params.application = "ccd";
        params.port = port;
        params.verbose = 1;
        params.callbacks = &kCallbacks;
        client = ans_open(&params);
        ASSERT_NE(client, nullptr);
    }
    std::vector<zaz::test::AnsReceivedPacket> Packets(int type, bool udp = false)
    {
        std::vector<zaz::test::AnsReceivedPacket> out;
        for (const auto& p : server->Received()) {
            if (p.type == type && p.udp == udp)
                out.push_back(p);
        }
        return out;
    }

    std::mutex peerMutex;
    std::function<bool()> peerSettled; // guarded by peerMutex
    std::unique_ptr<zaz::faults::ManualClock> clock;
    Recorder recorder;
    LogRecorder log;
    std::unique_ptr<AnsTestServer> server;
    ans_client_t* client = nullptr;
};

TEST_F(AnsDeviceTest, LoginSubscriptionsWakeupAndUnicasts)
{
    AnsTestServerConfig config;
    config.stateListAtLogin = {{21, 1}, {22, 1000}};
    StartServer(config);
    Open(server->TcpPort());
    // Before the service announced its limit the list is kept for the login.
    const uint64_t ids[] = {21, 22};
    EXPECT_EQ(ans_setSubscriptions(client, 0, ids, 2), 1);
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    ASSERT_TRUE(server->WaitForPackets(ANS_SEND_SUBSCRIPTIONS, 1, 60000));
    auto subs = Packets(ANS_SEND_SUBSCRIPTIONS);
    EXPECT_EQ(Get((const uint8_t*)subs[0].body.data(), 2), 2u);
    EXPECT_EQ(Ids(subs[0].body, 2, 2), "21,22");
    ASSERT_TRUE(recorder.WaitCount("state 42 21:1@0 22:2@1000", 1));
    EXPECT_EQ(recorder.Count("ping_packet ping-packet"), 1u);

    // Past the announced limit of 16 the list is refused.
    std::vector<uint64_t> many(17, 5);
    EXPECT_EQ(ans_setSubscriptions(client, 0, many.data(), 17), 0);
    EXPECT_EQ(recorder.Count("subscriptions_failed"), 1u);
    EXPECT_TRUE(log.Has("The subscription count (17 of 16) is invalid."));

    EXPECT_EQ(ans_requestWakeup(client, 22), 1);
    ASSERT_TRUE(server->WaitForPackets(ANS_REQUEST_WAKEUP, 1, 60000));
    EXPECT_EQ(Ids(Packets(ANS_REQUEST_WAKEUP)[0].body, 0, 1), "22");
    ASSERT_TRUE(recorder.WaitCount("response 1 0 11", 1));

    ASSERT_EQ(server->SendUnicast(5, 7, "hello", 3), 0);
    ASSERT_TRUE(recorder.WaitCount("notification 6 5 hello", 1));
    ASSERT_EQ(server->SendMulticast(5, "everyone"), 0);
    ASSERT_TRUE(recorder.WaitCount("notification 7 5 everyone", 1));
    ASSERT_EQ(server->SendDeviceUpdate(21, 3), 0);
    ASSERT_TRUE(recorder.WaitCount("state 43 21:3@0", 1));

    const char message[] = "to the other device";
    EXPECT_EQ(ans_sendUnicast(client, 5, 22, message, (int)strlen(message), 6), 1);
    ASSERT_TRUE(server->WaitForPackets(ANS_SEND_UNICAST, 1, 60000));
    auto unicast = Packets(ANS_SEND_UNICAST)[0];
    EXPECT_EQ(unicast.asyncId, 7u);
    EXPECT_EQ(unicast.userId, 5u);
    EXPECT_EQ(unicast.body, U64(22) + Field(message));

    EXPECT_EQ(ans_setForeground(client, 1, 0), 0); // already in the foreground

    ans_close(client, 1);
    client = nullptr;
    EXPECT_TRUE(server->WaitForPackets(ANS_SEND_DEVICE_SHUTDOWN, 1, 60000));
    std::vector<Seen> all = recorder.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].what, "down");
    EXPECT_EQ(all.back().what, "closed");
    EXPECT_EQ(server->Connections(), 1);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

struct ChallengeCase {
    int form;
    bool tagged;
};

class AnsChallengeTest : public AnsDeviceTest, public ::testing::WithParamInterface<ChallengeCase> {};

TEST_P(AnsChallengeTest, LoginWithEitherChallengeForm)
{
    AnsTestServerConfig config;
    config.challengeForm = GetParam().form;
    config.taggedChallenge = GetParam().tagged;
    StartServer(config);
    Open(server->TcpPort());
    // Queued before the challenge can have arrived: it still goes out after
    // the login blob, with the connection's tag and the next sequence
    // number (the server checks both).
    EXPECT_EQ(ans_requestWakeup(client, 8), 1);
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    EXPECT_EQ(ans_requestWakeup(client, 9), 1);
    ASSERT_TRUE(recorder.WaitCount("response 1 0 11", 2));
    std::vector<zaz::test::AnsReceivedPacket> all = server->Received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].type, ANS_SEND_LOGIN_BLOB);
    auto login = Packets(ANS_SEND_LOGIN_BLOB);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].sequence, 0u);
    EXPECT_EQ(Ids(Packets(ANS_REQUEST_WAKEUP)[1].body, 0, 1), "9");
    EXPECT_NE(login[0].tag, 0u);
    EXPECT_EQ(Packets(ANS_REQUEST_WAKEUP)[0].tag, login[0].tag);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

// A listener on the service's address that is not the service: it answers
// each connection with bytes of its choice, unsigned, and closes it.
class Impostor {
public:
    explicit Impostor(std::string first) : first_(std::move(first))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        socklen_t len = sizeof(a);
        if (bind(fd_, (sockaddr*)&a, sizeof(a)) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, (sockaddr*)&a, &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                busy_ = true;
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    (void)!send(c, first_.data(), first_.size(), MSG_NOSIGNAL);
                    close(c);
                    connections_++;
                }
                busy_ = false;
            }
        });
    }
    // No connection waits to be answered.
    bool Settled() const
    {
        pollfd p{fd_, POLLIN, 0};
        return !busy_ && poll(&p, 1, 0) == 0;
    }
    ~Impostor()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    std::string first_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(AnsDeviceTest, BeforeLoginOnlyAChallengeIsTaken)
{
    // Device parameters that would leave a packet limit no login fits in,
    // and a notification, each sent first and unsigned by a listener that
    // is not the service.
    std::string params = U16(2) + U16(25);
    for (int slot = 0; slot < 25; slot++)
        params += U32(slot == zaz::test::kAnsMaxPacketSize ? 31 : 0xFFFFFFFFu);
    params += U16(3) + Field("P") + Field("") + Field("");
    struct Case {
        const char* what;
        std::string first;
    } cases[] = {
        {"device parameters", Build(ANS_SET_DEVICE_PARAMS, 0, 0, params, false)},
        {"signed-looking device parameters", Build(ANS_SET_DEVICE_PARAMS, 0, 0, params, true)},
        {"notification", Build(ANS_SEND_UNICAST, 0, 0, U64(1) + Field("impostor"), false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ans_resetTunables();
        ans_tune.partial_timeout = 600;
        log.Clear();
        Impostor impostor(c.first);
        ASSERT_NE(impostor.Port(), 0);
        SetPeer([&impostor] { return impostor.Settled(); });
        struct Forget {
            AnsDeviceTest* test;
            ~Forget() { test->SetPeer(nullptr); }
        } forget{this}; // before the impostor goes, however the case ends
        Open(impostor.Port());
        ASSERT_TRUE(WaitUntil([&] { return log.Has("The challenge packet was invalid"); }, 60000));
        ans_close(client, 1);
        client = nullptr;
        EXPECT_EQ(ans_tune.max_packet_size.load(), 8192);
        EXPECT_FALSE(log.Has("ans_max_packet_size"));
        EXPECT_EQ(recorder.Count("notification 6 0 impostor"), 0u);
    }
    // And the real service still takes a login.
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
}

int g_stranger = -1;

void ConnectStranger(VPLNet_port_t listenerPort)
{
    g_stranger = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = listenerPort;
    ASSERT_EQ(connect(g_stranger, (sockaddr*)&a, sizeof(a)), 0);
}

TEST(AnsWakeUpPair, OnlyItsOwnClientEndBecomesTheReadEnd)
{
    // Another local process connects to the pair's listener before the
    // pair's own client end does.
    ans_event event;
    VPLMutex_Init(&event.mutex);
    ans_setEventListenHook(ConnectStranger);
    make_event(&event);
    ans_setEventListenHook(nullptr);
    ASSERT_EQ(event.broken, 0);
    ASSERT_GE(g_stranger, 0);
    // The stranger was turned away: its connection ends.
    pollfd p{g_stranger, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char c = 0;
    EXPECT_LE(recv(g_stranger, &c, 1, 0), 0);
    close(g_stranger);
    g_stranger = -1;
    // A wake-up through the pair's own write end reaches its read end.
    ping_thread(&event, "test");
    VPLSocket_poll__t entry{event.readEnd, VPLSOCKET_POLL_RDNORM, 0};
    EXPECT_EQ(VPLSocket_Poll(&entry, 1, 60000000), 1);
    check_event(&event, entry.revents);
    EXPECT_EQ(event.broken, 0);
    close_event(&event);
    VPLMutex_Destroy(&event.mutex);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsChallengeTest,
                         ::testing::Values(ChallengeCase{2, true}, ChallengeCase{1, true}, ChallengeCase{2, false},
                                           ChallengeCase{1, false}),
                         [](const ::testing::TestParamInfo<ChallengeCase>& info) {
                             return "Form" + std::to_string(info.param.form) +
                                    (info.param.tagged ? "Tagged" : "Untagged");
                         });

TEST_F(AnsDeviceTest, RejectionThenNewLogin)
{
    AnsTestServerConfig config;
    config.rejectLogins = 1;
    StartServer(config);
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("reject", 1));
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    EXPECT_EQ(server->Rejections(), 1);
    EXPECT_EQ(server->Logins(), 1);
    EXPECT_EQ(server->Connections(), 2);
    std::vector<std::string> order;
    for (const Seen& s : recorder.All()) {
        if (s.what == "active" || s.what == "reject" || s.what == "down" || s.what == "login")
            order.push_back(s.what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"active", "reject", "down", "active", "login"}));
    // The first connection did not log in: the delay doubles from 4 s.
    VPLTime_t gap = recorder.Times("active")[1] - recorder.Times("down")[0];
    EXPECT_GE(gap, 8000000u - 200000u);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

TEST_F(AnsDeviceTest, RejectionWithAStaleTagIsObeyed)
{
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // Unsigned and tagged for no connection of ours: a rejection is obeyed
    // all the same, and the client logs in anew.
    ASSERT_EQ(server->RejectCredentials(true), 0);
    ASSERT_TRUE(recorder.WaitCount("reject", 1));
    ASSERT_TRUE(recorder.WaitCount("login", 2));
    EXPECT_FALSE(log.Has("got a tag mismatch"));
    EXPECT_TRUE(log.Has("received a credentials rejection"));
    EXPECT_EQ(server->Connections(), 2);
}

TEST_F(AnsDeviceTest, WrongBlobIsRejectedEveryTime)
{
    StartServer();
    Open(server->TcpPort(), "stale-blob");
    ASSERT_TRUE(recorder.WaitCount("reject", 2));
    EXPECT_EQ(recorder.Count("login"), 0u);
}

TEST_F(AnsDeviceTest, BrokenPacketsEndTheConnection)
{
    struct {
        const char* name;
        std::function<int(AnsTestServer&)> send;
        const char* logged;
    } cases[] = {
        {"bad check", [](AnsTestServer& s) { return s.SendBadCheck(); }, "The lengths didn't match"},
        {"out of order", [](AnsTestServer& s) { return s.SendOutOfOrder(); }, "I was expecting sequence number"},
        {"bad signature", [](AnsTestServer& s) { return s.SendBadSignature(); }, "The packet signature is invalid"},
        // 8193 bytes with the tagged header, one more than the default limit.
        {"too large", [](AnsTestServer& s) { return s.SendUnicast(1, 2, std::string(8123, 'x')); },
         "I failed on the packet size sanity check (8193)."},
    };
    StartServer();
    server->SetParam(zaz::test::kAnsMinDelay, 1);
    Open(server->TcpPort());
    size_t logins = 1;
    ASSERT_TRUE(recorder.WaitCount("login", logins));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Enough packets for a good connection, so the reconnect waits only
        // twice the 1 s minimum.
        for (uint64_t id = 1; id <= 3; id++) {
            ASSERT_EQ(server->SendDeviceUpdate(id, 1), 0);
        }
        ASSERT_TRUE(recorder.WaitCount("state 43 3:1@0", logins));
        log.Clear();
        ASSERT_EQ(c.send(*server), 0);
        ASSERT_TRUE(recorder.WaitCount("down", logins));
        EXPECT_TRUE(log.Has(c.logged));
        EXPECT_TRUE(log.Has("declare_down:  The device socket failed."));
        EXPECT_TRUE(WaitUntil([&] { return log.Has("I will try again in 2s."); }, 60000));
        logins++;
        ASSERT_TRUE(recorder.WaitCount("login", logins));
    }
    EXPECT_EQ(recorder.Count("notification 6 1 x"), 0u);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

TEST_F(AnsDeviceTest, AnsweredKeepAliveKeepsTheConnection)
{
    StartServer();
    server->SetParam(zaz::test::kAnsBaseInterval, 20);
    server->SetParam(zaz::test::kAnsRetryInterval, 20);
    server->SetParam(zaz::test::kAnsRetryCount, 2);
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // Three UDP pings are some 40 s of client time (2 s here); a late answer
    // only starts retries, which give it 20 s (1 s here) more.
    // With a ping factor of 1 each UDP ping has a TCP ping beside it.
    ASSERT_TRUE(server->WaitFor(
        [&] { return Packets(ANS_SEND_TIMED_PING, true).size() >= 3 && Packets(ANS_SEND_TIMED_PING).size() >= 3; },
        60000));
    EXPECT_TRUE(WaitUntil([&] { return client->keep.core.answersReceived() >= 2; }, 60000));
    EXPECT_EQ(recorder.Count("down"), 0u);
    EXPECT_FALSE(log.Has("timeout"));
    // Every ping of this connection carries its connection id and tag.
    for (const auto& p : Packets(ANS_SEND_TIMED_PING, true)) {
        EXPECT_EQ(Get((const uint8_t*)p.body.data() + 18, 8), 1001u);
        EXPECT_EQ(p.tag, Packets(ANS_SEND_LOGIN_BLOB)[0].tag);
    }
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

TEST_F(AnsDeviceTest, SilentServerKeepAliveReconnectsWithBackOff)
{
    StartServer();
    server->SetParam(zaz::test::kAnsBaseInterval, 2);
    server->SetParam(zaz::test::kAnsRetryInterval, 1);
    server->SetParam(zaz::test::kAnsRetryCount, 2);
    server->SetParam(zaz::test::kAnsPartialTimeout, 3);
    server->SetParam(zaz::test::kAnsMinDelay, 1);
    server->SetParam(zaz::test::kAnsMaxDelay, 60);
    server->SetParam(zaz::test::kAnsJitter, 0);
    // No timed pings over TCP: the device parameters stay the only packet
    // of the first connection however late the server falls silent.
    server->SetParam(zaz::test::kAnsPingFactor, 0);
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // The keep-alive pings over UDP once logged in, and the server answers.
    ASSERT_TRUE(server->WaitFor([&] { return !Packets(ANS_SEND_TIMED_PING, true).empty(); }, 60000));
    server->SetSilent(true);
    // Missing answers: the keep-alive declares a time-out, the connection goes
    // down; the next connections get no challenge and fail after 3 s.
    ASSERT_TRUE(recorder.WaitCount("active", 3, 60000));
    EXPECT_TRUE(log.Has("keep-alive declared a UDP timeout for device"));
    EXPECT_TRUE(log.Has("The packet timeout limit was reached."));
    std::vector<VPLTime_t> active = recorder.Times("active");
    std::vector<VPLTime_t> down = recorder.Times("down");
    ASSERT_GE(down.size(), 2u);
    // The first connection handled too few packets to count as good, so the
    // delay doubles from the 4 s it started with: 8 s, then 16 s. The waits
    // run on the client's clock, so they are never shorter.
    EXPECT_TRUE(log.Has("I will try again in 8s."));
    EXPECT_TRUE(log.Has("I will try again in 16s."));
    EXPECT_FALSE(log.Has("I will try again in 2s."));
    EXPECT_GE(active[1] - down[0], 8000000u);
    EXPECT_GE(active[2] - down[1], 16000000u);
}

TEST_F(AnsDeviceTest, NetworkChangeEndsTheReconnectWait)
{
    // The clock moves only when the client sleeps: the 120 s wait can end
    // only through the network change.
    clock->AutoAdvance(VPLTIME_INVALID);
    StartServer();
    server->SetParam(zaz::test::kAnsMinDelay, 60);
    server->SetParam(zaz::test::kAnsMaxDelay, 3600);
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // More than three packets while logged in: the delay falls back to the
    // minimum, and doubles when the connection then drops.
    for (uint64_t id = 1; id <= 3; id++) {
        ASSERT_EQ(server->SendDeviceUpdate(id, 1), 0);
    }
    ASSERT_TRUE(recorder.WaitCount("state 43 3:1@0", 1));
    server->DropConnection();
    ASSERT_TRUE(WaitUntil([&] { return log.Has("I will try again in 120s."); }, 60000));
    const VPLTime_t start = clock->Monotonic();
    EXPECT_EQ(ans_onNetworkConnected(client), 1);
    ASSERT_TRUE(recorder.WaitCount("login", 2, 60000));
    EXPECT_LT(clock->Monotonic() - start, 120 * 1000000ull);
}

TEST_F(AnsDeviceTest, UnbuildableRequestDoesNotBlockTheQueue)
{
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // Larger than any packet the service takes: it is queued, then dropped
    // when the device thread finds it cannot be built.
    std::string huge(9000, 'x');
    EXPECT_EQ(ans_sendUnicast(client, 5, 22, huge.data(), (int)huge.size(), 2), 1);
    EXPECT_EQ(ans_requestWakeup(client, 23), 1);
    ASSERT_TRUE(server->WaitForPackets(ANS_REQUEST_WAKEUP, 1, 60000));
    EXPECT_EQ(Ids(Packets(ANS_REQUEST_WAKEUP)[0].body, 0, 1), "23");
    EXPECT_TRUE(Packets(ANS_SEND_UNICAST).empty());
    EXPECT_TRUE(log.Has("That packet size (9070) is too large"));
    EXPECT_TRUE(log.Has("(Send_unicast, 6), id 3 (send_message): it cannot be built"));
    EXPECT_EQ(recorder.Count("down"), 0u);
    EXPECT_TRUE(server->Errors().empty()) << server->Errors()[0];
}

TEST_F(AnsDeviceTest, PortZeroMeansTheServicePort)
{
    ans_tune.min_delay = 60;
    Open(0);
    EXPECT_EQ(client->port, 443);
    EXPECT_TRUE(WaitUntil([&] { return log.Has("starting a connection attempt to 127.0.0.2:443"); }, 60000));
}

TEST_F(AnsDeviceTest, ConnectToSendsTheServiceHostToItsAddress)
{
    StartServer();
    ASSERT_EQ(0, VPLNet_SetConnectTo(("ans-c7.orvo.com:443=127.0.0.2:" + std::to_string(server->TcpPort())).c_str()));
    Open(443, "login-blob", "ans-c7.orvo.com");
    EXPECT_TRUE(recorder.WaitCount("login", 1));
    VPLNet_SetConnectTo(nullptr);
}

TEST_F(AnsDeviceTest, StopWhileConnecting)
{
    clock->AutoAdvance(VPLTIME_INVALID);
    uint16_t port;
    {
        AnsTestServer closed;
        ASSERT_EQ(closed.Start(), 0);
        port = closed.TcpPort();
    }
    ans_tune.min_delay = 60;
    Open(port);
    ASSERT_TRUE(WaitUntil([&] { return log.Has("The connect attempt to 127.0.0.2"); }, 60000));
    // The client now waits a minute or more before its next attempt, and
    // the clock does not move by itself: only closing can end that wait, and
    // no second attempt is made.
    ans_close(client, 1);
    client = nullptr;
    EXPECT_EQ(log.Count("I am attempting to connect to 127.0.0.2"), 1u);
    EXPECT_EQ(recorder.Count("active"), 0u);
    EXPECT_EQ(recorder.Count("down"), 1u);
    EXPECT_EQ(recorder.Count("closed"), 1u);
}

TEST_F(AnsDeviceTest, AsyncCloseStillReportsDownAndClosed)
{
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    ans_close(client, 0);
    client = nullptr;
    ASSERT_TRUE(recorder.WaitCount("closed", 1));
    std::vector<Seen> all = recorder.All();
    EXPECT_EQ(all[all.size() - 2].what, "down");
    EXPECT_TRUE(WaitUntil([&] { return log.Has("The device thread is exiting."); }, 60000));
}

TEST_F(AnsDeviceTest, SecondCloseIsRefused)
{
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    // The device thread is held in a callback, so the client cannot be freed
    // between the two calls.
    g_release = false;
    ASSERT_EQ(server->SendUnicast(1, 2, "hold"), 0);
    ASSERT_TRUE(recorder.WaitCount("holding", 1));
    ans_close(client, 0);
    ans_close(client, 0);
    EXPECT_TRUE(log.Has("ans_close was called on an invalid client"));
    client = nullptr;
    g_release = true;
    ASSERT_TRUE(recorder.WaitCount("closed", 1));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("The device thread is exiting."); }, 60000));
}

TEST_F(AnsDeviceTest, BackgroundCheckWithRecentTraffic)
{
    StartServer();
    Open(server->TcpPort());
    ASSERT_TRUE(recorder.WaitCount("login", 1));
    EXPECT_EQ(ans_background(client), 0); // a foreground client
    EXPECT_EQ(ans_setForeground(client, 0, 600 * 1000000ull), 1);
    EXPECT_EQ(ans_setForeground(client, 0, 600 * 1000000ull), 0);
    // Both background pings go out over TCP and are answered.
    ASSERT_TRUE(server->WaitForPackets(ANS_SEND_TIMED_PING, 2, 60000));
    EXPECT_EQ(ans_background(client), 1);
    EXPECT_FALSE(log.Has("background timeout"));
    EXPECT_EQ(recorder.Count("down"), 0u);
    EXPECT_EQ(ans_setForeground(client, 1, 0), 1);
}

} // namespace
