// The rendezvous client against the in-process rendezvous stand-in on
// loopback, reached by the server's host name through the connect-to list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "pxd.h"
#include "pxd_internal.h"
#include "pxd_ptr.h"
#include "pxd_mint.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"
#include "vpl_syscall.h"

namespace {

using pxd_stand_in::BlobContents;
using pxd_stand_in::MintBlob;
using pxd_stand_in::RendezvousServer;

constexpr uint64_t kUser = 7;
const std::string kCluster = "pxd-c1.example.test";
const std::string kServerKeyB = "server-key-7"; // device B's key for device login blobs
const std::string kCcdKey = "device login session key";

struct Event {
    std::string what;
    int clientOpaque = 0;
    int opOpaque = 0;
    uint64_t result = 0;
    int socket = 0;
    int addresses = 0;
    bool socketOpen = false;
    std::string blobKey;
};

// Static storage: client threads may still report after a test looked.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<std::string> wakeUps;
    int notSent = 0;
    // While set, connectDone returns only once the test clears it: the
    // client thread is held between reporting an attempt and its own end.
    bool holdConnectDone = false;
} g_rec;

void Add(const char* what, pxd_cb_data_t* d)
{
    Event e;
    e.what = what;
    e.clientOpaque = d->client_opaque;
    e.opOpaque = d->op_opaque;
    e.result = d->result;
    e.socket = d->socket;
    e.addresses = d->address_count;
    e.socketOpen = d->socket > 0 && fcntl(d->socket, F_GETFD) != -1;
    if (d->blob != nullptr) {
        e.blobKey.assign((const char*)d->blob->key, (size_t)d->blob->key_length);
    }
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.events.push_back(e);
    g_rec.changed.notify_all();
}

#define RECORDER(name)                                                                                                 \
    void name(pxd_cb_data_t* d) { Add(#name, d); }
RECORDER(supplyLocal)
RECORDER(supplyExternal)
void connectDone(pxd_cb_data_t* d)
{
    Add("connectDone", d);
    std::unique_lock<std::mutex> lock(g_rec.mutex);
    g_rec.changed.wait(lock, [] { return !g_rec.holdConnectDone; });
}
RECORDER(lookupDone)
RECORDER(incomingRequest)
RECORDER(incomingLogin)
RECORDER(rejectCcdCreds)
RECORDER(rejectPxdCreds)

const pxd_callbacks_t kCallbacks = {supplyLocal,     supplyExternal, connectDone,    lookupDone,
                                    incomingRequest, incomingLogin,  rejectCcdCreds, rejectPxdCreds};

int Count(const std::string& what, int opaque = -1)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    int n = 0;
    for (const Event& e : g_rec.events) {
        n += e.what == what && (opaque < 0 || e.clientOpaque == opaque) ? 1 : 0;
    }
    return n;
}

// Waits (a guard against a hang, not a measurement) until pred holds. The
// predicate takes the lock itself, so it is looked at again on every report
// and at least every 50 ms.
// Waits up to a minute of wall time (every recorded event wakes the wait, so
// the limit is a deadline, not a number of wake-ups).
bool WaitFor(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::unique_lock<std::mutex> lock(g_rec.mutex);
        g_rec.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return pred();
}

bool WaitForEvent(const std::string& what, int opaque = -1)
{
    return WaitFor([&] { return Count(what, opaque) > 0; });
}

Event First(const std::string& what)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    for (const Event& e : g_rec.events) {
        if (e.what == what) {
            return e;
        }
    }
    return Event{};
}

// Polls a condition that no callback announces.
bool Eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 3000; i++) {
        if (pred()) {
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

// For Eventually: true once done, else moves the clock a step on.
bool StepUntil(zaz::faults::ManualClock& clock, bool done, VPLTime_t step = 500 * 1000)
{
    if (!done) {
        clock.Advance(step);
    }
    return done;
}

struct Device {
    uint64_t deviceId;
    std::string instance;
    std::string pxdKey;
    std::string pxdBlob;
    pxd_id_t id;
    pxd_cred_t cred;

    Device(uint64_t device, const std::string& inst)
        : deviceId(device), instance(inst), pxdKey("rendezvous key of " + inst)
    {
        BlobContents contents;
        contents.clientUserId = kUser;
        contents.clientDeviceId = device;
        contents.sessionKey = pxdKey;
        contents.clientInstance = inst;
        contents.serverInstance = "0";
        pxdBlob = MintBlob(contents, pxd_stand_in::kRendezvousBlobKey);
        id = pxd_id_t{"", kUser, deviceId, instance.c_str()};
        cred = pxd_cred_t{&id, (const uint8_t*)pxdBlob.data(), (int)pxdBlob.size(), (const uint8_t*)pxdKey.data(),
                          (int)pxdKey.size()};
    }
};

std::string CcdBlob(uint64_t serverDevice, const std::string& serverInstance)
{
    BlobContents contents;
    contents.clientUserId = kUser;
    contents.clientDeviceId = 200;
    contents.clientInstance = "2000";
    contents.serverUserId = kUser;
    contents.serverDeviceId = serverDevice;
    contents.serverInstance = serverInstance;
    contents.sessionKey = kCcdKey;
    return MintBlob(contents, kServerKeyB);
}

class PxdClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        pxd_reset_params();
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.events.clear();
            g_rec.wakeUps.clear();
            g_rec.notSent = 0;
            g_rec.holdConnectDone = false;
        }
        RendezvousServer::Options options;
        options.cluster = kCluster;
        options.address = "127.0.0.2";
        options.wakeUp = [](uint64_t, uint64_t, const std::string& message) {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.wakeUps.push_back(message);
            g_rec.changed.notify_all();
        };
        server_ = std::make_unique<RendezvousServer>(options);
        ASSERT_EQ(0, server_->Start());
        MapTo(server_->Port());
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.holdConnectDone = false;
            g_rec.changed.notify_all();
        }
        for (pxd_client_t*& c : clients_) {
            pxd_close(&c, 1, nullptr);
        }
        // Proxy-mode clients end on their own; none may outlive the test.
        EXPECT_TRUE(Eventually([] { return pxd_test_live_threads() == 0; }));
        server_.reset();
        clock_.reset(); // no client thread waits on it any more
        VPLNet_SetConnectTo(nullptr);
        VPLSyscall_ResetAll();
        pxd_reset_params();
    }

    static void MapTo(uint16_t port)
    {
        std::string entry = kCluster + ":16956=127.0.0.2:" + std::to_string(port);
        ASSERT_EQ(0, VPLNet_SetConnectTo(entry.c_str()));
    }

    pxd_client_t* Open(Device& d, int incoming, int opaque)
    {
        pxd_open_t open{kCluster.c_str(), &d.cred, incoming, &kCallbacks, opaque};
        pxd_error_t error{};
        pxd_client_t* c = pxd_open(&open, &error);
        EXPECT_NE(c, nullptr) << error.message;
        clients_.push_back(c);
        return c;
    }

    // Asks the caller for a relayed connection to device B (opaque 21) with a
    // device login blob naming blobServerDevice; the error code.
    int ConnectToB(pxd_client_t* caller, uint64_t blobServerDevice = 300, const pxd_address_t* own = nullptr)
    {
        std::string blob = CcdBlob(blobServerDevice, "3000");
        pxd_cred_t ccd{&a_.id, (const uint8_t*)blob.data(), (int)blob.size(), (const uint8_t*)kCcdKey.data(),
                       (int)kCcdKey.size()};
        pxd_id_t target{"", kUser, 300, "3000"};
        pxd_connect_t request{&target, &ccd, nullptr, 21, 0, own != nullptr ? 1 : 0, own};
        pxd_error_t error{};
        pxd_connect(caller, &request, &error);
        requestId_ = request.request_id;
        return error.error;
    }

    // Hands the stand-in's first wake-up to the listening client (opaque 31).
    int DeliverWakeUp(pxd_client_t* callee)
    {
        if (!WaitFor([] {
                std::lock_guard<std::mutex> lock(g_rec.mutex);
                return !g_rec.wakeUps.empty();
            })) {
            return -1;
        }
        std::string message;
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            message = g_rec.wakeUps.front();
        }
        pxd_receive_t receive{message.data(), (int)message.size(), (const uint8_t*)kServerKeyB.data(),
                              (int)kServerKeyB.size(), callee, 31};
        pxd_error_t error{};
        pxd_receive(&receive, &error);
        return error.error;
    }

    uint64_t requestId_ = 0;

    // Outlives every client of the test: TearDown closes them first.
    zaz::faults::ManualClock& UseManualClock()
    {
        clock_.emplace();
        return *clock_;
    }

    std::optional<zaz::faults::ManualClock> clock_;
    std::unique_ptr<RendezvousServer> server_;
    std::vector<pxd_client_t*> clients_;
    Device a_{200, "2000"};
    Device b_{300, "3000"};
};


void ExpectCarries(int from, int to)
{
    const char text[] = "relayed bytes";
    ASSERT_EQ((ssize_t)sizeof(text), send(from, text, sizeof(text), MSG_NOSIGNAL));
    char got[sizeof(text)] = {};
    size_t have = 0;
    while (have < sizeof(text)) {
        pollfd p = {to, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000));
        ssize_t n = recv(to, got + have, sizeof(got) - have, 0);
        ASSERT_GT(n, 0);
        have += (size_t)n;
    }
    EXPECT_STREQ(text, got);
}

// A connecting client, a listening one woken through the hook, and what the
// relayed device login gives each side.
TEST_F(PxdClient, RelayedConnections)
{
    struct Case {
        const char* name;
        uint64_t blobServerDevice;
        bool accepted;
    } cases[] = {
        {"blob for the target", 300, true},
        {"blob for another device", 400, false},
    };
    // The refusing side ends after the reject limit.
    pxd_update_param(1, PXD_PARAM_REJECT_LIMIT, "reject limit");
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.events.clear();
            g_rec.wakeUps.clear();
        }
        pxd_client_t* caller = Open(a_, 0, 11);
        pxd_client_t* callee = Open(b_, 1, 12);
        ASSERT_TRUE(WaitFor([] { return Count("supplyExternal", 11) == 1 && Count("supplyExternal", 12) == 1; }));
        EXPECT_EQ(5u, First("supplyExternal").result);

        uint8_t ip[4] = {10, 0, 0, 9};
        pxd_address_t own{ip, 4, 4444, 0};
        ASSERT_EQ(0, ConnectToB(caller, t.blobServerDevice, &own));
        EXPECT_NE(0u, requestId_);

        ASSERT_EQ(0, DeliverWakeUp(callee));
        Event request1 = First("incomingRequest");
        EXPECT_EQ(31, request1.opOpaque);
        EXPECT_EQ(1, request1.addresses);

        if (t.accepted) {
            ASSERT_TRUE(WaitFor([] { return Count("connectDone") == 1 && Count("incomingLogin") == 1; }));
            Event done = First("connectDone");
            Event login = First("incomingLogin");
            EXPECT_EQ(5u, done.result);
            EXPECT_EQ(21, done.opOpaque);
            EXPECT_EQ(11, done.clientOpaque);
            EXPECT_EQ(1, done.addresses);
            EXPECT_EQ(5u, login.result);
            EXPECT_EQ(31, login.opOpaque);
            EXPECT_EQ(kCcdKey, login.blobKey);
            ASSERT_TRUE(done.socketOpen);
            ASSERT_TRUE(login.socketOpen);
            ExpectCarries(done.socket, login.socket);
            ExpectCarries(login.socket, done.socket);
            // A relay cut after the login: both ends read the end.
            server_->CutRelays();
            for (int fd : {done.socket, login.socket}) {
                pollfd p = {fd, POLLIN, 0};
                ASSERT_EQ(1, poll(&p, 1, 30000));
                char c;
                EXPECT_EQ(0, recv(fd, &c, 1, 0));
            }
            close(done.socket);
            close(login.socket);
        } else {
            ASSERT_TRUE(WaitForEvent("rejectCcdCreds"));
            Event reject = First("rejectCcdCreds");
            EXPECT_EQ(6u, reject.result);
            EXPECT_EQ(21, reject.opOpaque);
            EXPECT_EQ(0, Count("incomingLogin"));
            EXPECT_EQ(0, Count("connectDone"));
        }
        for (pxd_client_t*& c : clients_) {
            pxd_close(&c, 1, nullptr);
        }
        clients_.clear();
        // The next case's logins must not meet these in the server.
        ASSERT_TRUE(Eventually([&] { return server_->Connections() == 0; }));
    }
}

// A pxd_connect made as soon as the last attempt was reported finds the old
// thread still on its way out; it starts the client again once that thread
// has ended, and no timer comes into it: on the manual clock, which nothing
// moves here, a wait for a timer would never end, and sleeps end at once.
TEST_F(PxdClient, ConnectRightAfterAnAttemptWaitsForTheOldThreadToEnd)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    pxd_client_t* caller = Open(a_, 0, 11);
    pxd_client_t* callee = Open(b_, 1, 12);
    ASSERT_TRUE(WaitFor([] { return Count("supplyExternal", 11) == 1 && Count("supplyExternal", 12) == 1; }));
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        g_rec.holdConnectDone = true;
    }
    ASSERT_EQ(0, ConnectToB(caller));
    ASSERT_EQ(0, DeliverWakeUp(callee));
    ASSERT_TRUE(WaitFor([] { return Count("connectDone") == 1 && Count("incomingLogin") == 1; }));
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        g_rec.wakeUps.clear();
    }

    std::atomic<bool> returned{false};
    int rc = 1;
    std::thread again([&] {
        rc = ConnectToB(caller);
        returned = true;
    });
    // The thread that reported the attempt is held; the new call waits for
    // its end (or gives up on it).
    EXPECT_TRUE(Eventually([&] { return returned || clock.Waiting(again.get_id()); }));
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        g_rec.holdConnectDone = false;
        g_rec.changed.notify_all();
    }
    again.join();
    ASSERT_EQ(0, rc);
    // The restarted client makes the new attempt.
    ASSERT_EQ(0, DeliverWakeUp(callee));
    ASSERT_TRUE(WaitFor([] { return Count("connectDone") == 2 && Count("incomingLogin") == 2; }));
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    for (const Event& e : g_rec.events) {
        if (e.what == "connectDone") {
            EXPECT_EQ(5u, e.result);
        }
        if ((e.what == "connectDone" || e.what == "incomingLogin") && e.socketOpen) {
            close(e.socket);
        }
    }
}

// A relay that ends before the relayed login finished: the caller hears of it
// and the callee never gets a socket.
TEST_F(PxdClient, RelayCutDuringTheLogin)
{
    server_->cutRelayAfter = 0;
    pxd_client_t* caller = Open(a_, 0, 11);
    pxd_client_t* callee = Open(b_, 1, 12);
    ASSERT_TRUE(WaitFor([] { return Count("supplyExternal") == 2; }));
    ASSERT_EQ(0, ConnectToB(caller));
    ASSERT_EQ(0, DeliverWakeUp(callee));
    ASSERT_TRUE(WaitForEvent("connectDone"));
    Event done = First("connectDone");
    EXPECT_TRUE(done.result == 6 || done.result == 14) << done.result;
    EXPECT_EQ(0, done.socket);
    EXPECT_EQ(0, Count("incomingLogin"));
}

TEST_F(PxdClient, ConnectRequestsThatAreRefused)
{
    pxd_client_t* listener = Open(b_, 1, 12);
    EXPECT_EQ(-9007, ConnectToB(listener));

    // The target is logged in but never joins: the attempt stays pending.
    pxd_client_t* caller = Open(a_, 0, 11);
    ASSERT_TRUE(WaitFor([] { return Count("supplyExternal") == 2; }));
    ASSERT_EQ(0, ConnectToB(caller));
    EXPECT_EQ(-9006, ConnectToB(caller));
}

TEST_F(PxdClient, AttemptForAnAbsentDeviceEndsWithTheServersAnswer)
{
    pxd_client_t* caller = Open(a_, 0, 11);
    ASSERT_TRUE(WaitForEvent("supplyExternal"));
    ASSERT_EQ(0, ConnectToB(caller));
    ASSERT_TRUE(WaitForEvent("connectDone"));
    EXPECT_EQ(8u, First("connectDone").result);
    // The stopped client starts again for the next attempt.
    ASSERT_EQ(0, ConnectToB(caller));
    ASSERT_TRUE(WaitFor([] { return Count("connectDone") == 2; }));
}

TEST_F(PxdClient, ConfigurationIsClamped)
{
    Open(a_, 0, 11);
    ASSERT_TRUE(Eventually([&] { return server_->Connections() == 1; }));
    uint32_t values[11] = {};
    values[PXD_PARAM_PACKET_SIZE] = 0x7FFFFFFF;
    values[PXD_PARAM_REJECT_LIMIT] = 7;
    ASSERT_EQ(1, server_->SendConfiguration(values));
    EXPECT_TRUE(Eventually([] { return pxd_get_param(PXD_PARAM_REJECT_LIMIT) == 7; }));
    EXPECT_EQ(65535, pxd_get_param(PXD_PARAM_PACKET_SIZE));
    EXPECT_EQ(20, pxd_get_param(PXD_PARAM_IDLE_LIMIT)); // 0 leaves it alone
}

// What the server answers to the login, and what the client makes of it.
TEST_F(PxdClient, LoginAnswers)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    struct Case {
        const char* name;
        std::function<void(RendezvousServer&)> setUp;
        int local;
        int external;
        uint64_t externalResult;
        int rejects;
    } cases[] = {
        {"accepted", [](RendezvousServer&) {}, 1, 1, 5, 0},
        {"response 6", [](RendezvousServer& s) { s.loginResult = 6; }, 1, 1, 6, 0},
        {"rejected", [](RendezvousServer& s) { s.reject = true; }, 0, 0, 0, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        {
            std::lock_guard<std::mutex> lock(g_rec.mutex);
            g_rec.events.clear();
        }
        server_->reject = false;
        server_->loginResult = 5;
        t.setUp(*server_);
        int before = server_->ConnectionsAccepted();
        pxd_client_t* c = Open(a_, 0, 11);
        ASSERT_TRUE(WaitFor([&] { return Count("supplyExternal") + Count("rejectPxdCreds") > 0; }));
        EXPECT_EQ(t.local, Count("supplyLocal"));
        EXPECT_EQ(t.external, Count("supplyExternal"));
        EXPECT_EQ(t.rejects, Count("rejectPxdCreds"));
        if (t.external > 0) {
            Event external = First("supplyExternal");
            EXPECT_EQ(t.externalResult, external.result);
            EXPECT_EQ(0u, First("supplyLocal").result);
        } else {
            EXPECT_EQ(6u, First("rejectPxdCreds").result);
            // The client comes back after its delay.
            ASSERT_TRUE(Eventually([&] { return StepUntil(clock, server_->ConnectionsAccepted() >= before + 2); }));
        }
        pxd_close(&c, 1, nullptr);
        clients_.clear();
    }
}

TEST_F(PxdClient, InvalidChallengeMakesTheClientReconnect)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    for (auto* flag : {&server_->staleTag, &server_->staleSequence}) {
        *flag = true;
        int before = server_->ConnectionsAccepted();
        pxd_client_t* c = Open(a_, 0, 11);
        ASSERT_TRUE(Eventually([&] { return StepUntil(clock, server_->ConnectionsAccepted() >= before + 2); }));
        EXPECT_EQ(0, server_->LoginsAccepted());
        pxd_close(&c, 1, nullptr);
        clients_.clear();
        *flag = false;
    }
}

// A packet of the server's that its key did not sign is not acted on: the
// client drops the connection and comes back.
TEST_F(PxdClient, ABadlySignedServerPacketIsRefusedAndTheClientReconnects)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    const int limit = pxd_get_param(PXD_PARAM_REJECT_LIMIT);
    pxd_client_t* c = Open(a_, 0, 11);
    ASSERT_TRUE(Eventually([&] { return server_->Connections() == 1 && server_->LoginsAccepted() == 1; }));
    const int before = server_->ConnectionsAccepted();
    server_->misSigned = 1;
    uint32_t values[11] = {};
    values[PXD_PARAM_REJECT_LIMIT] = (uint32_t)limit + 3;
    ASSERT_EQ(1, server_->SendConfiguration(values));
    ASSERT_TRUE(Eventually([&] { return StepUntil(clock, server_->ConnectionsAccepted() >= before + 1); }));
    ASSERT_TRUE(Eventually([&] { return StepUntil(clock, server_->LoginsAccepted() >= 2); }));
    EXPECT_EQ(limit, pxd_get_param(PXD_PARAM_REJECT_LIMIT));
    pxd_close(&c, 1, nullptr);
    clients_.clear();
}

TEST_F(PxdClient, IdleConnectionStopsTheClient)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    Open(a_, 0, 11);
    ASSERT_TRUE(WaitForEvent("supplyExternal"));
    ASSERT_TRUE(Eventually([&] { return server_->Connections() == 1; }));
    // The clock moves a second at a time, so every wait of the client sees it.
    VPLTime_t start = clock.Monotonic();
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1000000);
        return server_->Connections() == 0;
    }));
    EXPECT_GE(clock.Monotonic() - start, 20 * 1000000ull);
    for (int i = 0; i < 30; i++) {
        clock.Advance(1000000);
        usleep(2000);
    }
    EXPECT_EQ(1, server_->ConnectionsAccepted()); // stopped, not reconnecting
}

// Times of the connection attempts, on the manual clock.
struct Attempts {
    std::mutex mutex;
    std::vector<VPLTime_t> at;
    zaz::faults::ManualClock* clock = nullptr;
} g_attempts;

int RecordConnect(int fd, const struct sockaddr* addr, socklen_t length)
{
    const sockaddr_in* in = (const sockaddr_in*)addr;
    if (in->sin_family == AF_INET && in->sin_addr.s_addr == htonl(0x7F000002)) {
        std::lock_guard<std::mutex> lock(g_attempts.mutex);
        g_attempts.at.push_back(g_attempts.clock->Monotonic());
    }
    return connect(fd, addr, length);
}

std::vector<VPLTime_t> Gaps()
{
    std::lock_guard<std::mutex> lock(g_attempts.mutex);
    std::vector<VPLTime_t> gaps;
    for (size_t i = 1; i < g_attempts.at.size(); i++) {
        gaps.push_back((g_attempts.at[i] - g_attempts.at[i - 1]) / 1000000);
    }
    return gaps;
}

// Times between connection attempts on the manual clock: a server that
// closes before its challenge (the first lost connection waits twice the
// first delay), then an unreachable one (2, 4, 8 or 9 s, ... up to 600 s with
// less than a quarter of jitter).
TEST_F(PxdClient, ConnectionAttemptTimes)
{
    struct Case {
        const char* name;
        bool unreachable;
        size_t gaps;
    } cases[] = {
        {"closed before the challenge", false, 1},
        {"unreachable", true, 11},
    };
    ASSERT_EQ(0, VPLSyscall_Set("connect", (VPLSyscall_fn_t)&RecordConnect));
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zaz::faults::ManualClock& clock = UseManualClock();
        {
            std::lock_guard<std::mutex> lock(g_attempts.mutex);
            g_attempts.at.clear();
            g_attempts.clock = &clock;
        }
        if (t.unreachable) {
            uint16_t port = server_->Port();
            server_.reset(); // nothing listens there any more
            MapTo(port);
        } else {
            server_->closeAfterBytes = 0;
        }
        pxd_client_t* c = Open(a_, 0, 11);
        if (t.unreachable) {
            // Nothing outside the client takes part: the clock may jump.
            clock.AutoAdvance(20 * 1000);
            ASSERT_TRUE(Eventually([&] { return Gaps().size() >= t.gaps; }));
        } else {
            // The server's close takes real time: small steps, so the client
            // sees it within a step or two.
            ASSERT_TRUE(Eventually([&] { return StepUntil(clock, Gaps().size() >= t.gaps, 100 * 1000); }));
        }
        pxd_close(&c, 1, nullptr);
        clients_.clear();
        std::vector<VPLTime_t> gaps = Gaps();
        if (!t.unreachable) {
            EXPECT_EQ(4u, gaps[0]);
            continue;
        }
        EXPECT_EQ(2u, gaps[0]);
        EXPECT_EQ(4u, gaps[1]);
        EXPECT_TRUE(gaps[2] == 8 || gaps[2] == 9) << gaps[2];
        VPLTime_t d = 16;
        for (size_t i = 3; i < t.gaps; i++) {
            VPLTime_t base = d < 600 ? d : 600;
            EXPECT_GE(gaps[i], base) << i;
            EXPECT_LT(gaps[i], base + base / 4) << i;
            d *= 2;
        }
    }
}

// Cuts the first Start_connection_attempt after 10 bytes and holds back the
// rest of it until the next rendezvous login goes out.
struct Cut {
    std::atomic<bool> cut{false};
    std::atomic<bool> resumed{false};
} g_cut;

bool IsPacketOfType(const uint8_t* b, size_t len, int type)
{
    return len >= 30 && (uint16_t)~((b[0] << 8) | b[1]) == ((b[2] << 8) | b[3]) && b[4] == 0 && b[5] == type;
}

ssize_t CutSend(int fd, const void* buf, size_t len, int flags)
{
    const uint8_t* b = (const uint8_t*)buf;
    if (!g_cut.cut && IsPacketOfType(b, len, Start_connection_attempt)) {
        g_cut.cut = true;
        return send(fd, buf, 10, flags);
    }
    if (g_cut.cut && !g_cut.resumed && len > 1) { // (one byte: a wake-up of the client's own event)
        if (!IsPacketOfType(b, len, Send_pxd_login)) {
            errno = EAGAIN;
            return -1;
        }
        g_cut.resumed = true;
    }
    return send(fd, buf, len, flags);
}

TEST_F(PxdClient, PacketCutByADropGoesOutWholeAfterTheNextLogin)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    g_cut.cut = false;
    g_cut.resumed = false;
    pxd_client_t* caller = Open(a_, 0, 11);
    ASSERT_TRUE(WaitForEvent("supplyExternal"));
    ASSERT_EQ(0, VPLSyscall_Set("send", (VPLSyscall_fn_t)&CutSend));
    ASSERT_EQ(0, ConnectToB(caller));
    ASSERT_TRUE(Eventually([] { return g_cut.cut.load(); }));
    server_->DropConnections();
    // Through the back-off to the next login; the clock then stands still.
    ASSERT_TRUE(Eventually([&] {
        if (server_->LoginsAccepted() >= 2) {
            return true;
        }
        clock.Advance(500 * 1000);
        return false;
    }));
    // The server reads the request whole on the next connection (signed
    // and numbered for it) and answers that the device is not there.
    ASSERT_TRUE(WaitForEvent("connectDone"));
    EXPECT_EQ(8u, First("connectDone").result);
    EXPECT_EQ(2, server_->LoginsAccepted());
}

void NotSent(pxd_packet_t*, int sent)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.notSent += sent == 0 ? 1 : 100;
}

// Commands wait in the table while the server is out of reach.
TEST_F(PxdClient, CommandTableAndQueueWhileDisconnected)
{
    zaz::faults::ManualClock& clock = UseManualClock();
    server_->silent = true; // connected, never challenged: nothing is sent
    pxd_client_t* c = Open(a_, 0, 11);
    ASSERT_TRUE(Eventually([&] { return server_->ConnectionsAccepted() == 1; }));
    pxd_error_t error{};
    for (int i = 1; i <= 20; i++) {
        ASSERT_EQ(0, pxd_test_queue_query(c, i, i == 1 ? NotSent : nullptr, &error)) << i;
        clock.Advance(100 * 1000);
    }
    EXPECT_EQ(-9006, pxd_test_queue_query(c, 21, nullptr, &error));
    EXPECT_STREQ("The command slot table is full", error.message);
    clock.Advance(4500 * 1000ull); // the oldest is more than 6 s old now
    ASSERT_EQ(0, pxd_test_queue_query(c, 22, nullptr, &error));
    ASSERT_TRUE(WaitForEvent("lookupDone"));
    Event lapsed = First("lookupDone");
    EXPECT_EQ(9u, lapsed.result);
    EXPECT_EQ(1, lapsed.opOpaque);
    // Closing frees the queue: each queued packet hears "not sent" once.
    pxd_close(&c, 1, nullptr);
    clients_.clear();
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    EXPECT_EQ(1, g_rec.notSent);
}

// A device speaking the rendezvous protocol by hand, to send what the client
// never would.
class RawDevice {
public:
    explicit RawDevice(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000002);
        addr.sin_port = htons(port);
        connected_ = connect(fd_, (sockaddr*)&addr, sizeof(addr)) == 0;
    }
    ~RawDevice() { close(fd_); }
    bool connected() const { return connected_; }

    pxd::RecordPtr Read(uint64_t tag)
    {
        uint8_t head[4];
        if (!readAll(head, 4)) {
            return nullptr;
        }
        int length = (head[2] << 8) | head[3];
        std::string bytes((const char*)head, 4);
        bytes.resize((size_t)length);
        if (length < 30 || !readAll((uint8_t*)bytes.data() + 4, length - 4)) {
            return nullptr;
        }
        pxd_packet_t* raw = pxd_packet_from_bytes(bytes.data(), length);
        pxd::RecordPtr record(pxd_unpack(raw, nullptr, tag));
        if (record == nullptr) {
            pxd_free_packet(raw);
            return nullptr;
        }
        record->raw = raw;
        return record;
    }
    bool Send(pxd_unpacked_t* record, uint64_t tag, const pxd_key_t* key)
    {
        record->tag = tag;
        record->sequence = sequence_++;
        pxd::PacketPtr packet(pxd_pack(record, 0, nullptr));
        if (packet == nullptr) {
            return false;
        }
        pxd_sign_packet(key, packet.get());
        return send(fd_, packet->buffer, (size_t)packet->length, MSG_NOSIGNAL) == packet->length;
    }
    void RestartSequence() { sequence_ = 0; }

private:
    bool readAll(uint8_t* at, int n)
    {
        while (n > 0) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1) {
                return false;
            }
            ssize_t got = recv(fd_, at, (size_t)n, 0);
            if (got <= 0) {
                return false;
            }
            at += got;
            n -= (int)got;
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    uint64_t sequence_ = 0;
};

// A relayed login that echoes other challenge bytes than the callee sent is
// refused, and the callee hands nothing over.
TEST_F(PxdClient, RelayedLoginWithAWrongEchoIsRefused)
{
    pxd_update_param(1, PXD_PARAM_REJECT_LIMIT, "reject limit"); // the refusing side ends sooner
    Open(b_, 1, 12);
    ASSERT_TRUE(Eventually([&] { return server_->Connections() == 1; }));
    RawDevice caller(server_->Port());
    ASSERT_TRUE(caller.connected());
    // The caller's rendezvous login.
    pxd::RecordPtr challenge = caller.Read(0);
    ASSERT_NE(challenge, nullptr);
    uint64_t tag = challenge->server_time;
    pxd::KeyPtr pxdKey(pxd_create_key(a_.pxdKey.data(), (int)a_.pxdKey.size()));
    pxd_unpacked_t login{};
    login.type = Send_pxd_login;
    login.version = 1;
    login.op_id = 1;
    login.connection_id = challenge->connection_id;
    login.challenge = challenge->challenge;
    login.challenge_length = challenge->challenge_length;
    login.blob = (const uint8_t*)a_.pxdBlob.data();
    login.blob_length = (int)a_.pxdBlob.size();
    login.cluster = (char*)kCluster.c_str();
    ASSERT_TRUE(caller.Send(&login, tag, pxdKey.get()));
    ASSERT_NE(caller.Read(tag), nullptr);
    // The connection request.
    pxd_unpacked_t start{};
    start.type = Start_connection_attempt;
    start.version = 1;
    start.op_id = 2;
    start.region = (char*)"";
    start.user_id = kUser;
    start.device_id = 300;
    start.instance = (char*)"3000";
    start.cluster = (char*)kCluster.c_str();
    start.request_id = 77;
    ASSERT_TRUE(caller.Send(&start, tag, pxdKey.get()));
    pxd::RecordPtr accepted = caller.Read(tag);
    ASSERT_NE(accepted, nullptr);
    ASSERT_EQ(5u, accepted->result);
    ASSERT_EQ(0, DeliverWakeUp(clients_[0]));
    // The callee's challenge arrives through the relay; the answer echoes
    // other bytes, correctly signed with a valid blob.
    pxd::RecordPtr ccdChallenge = caller.Read(0);
    ASSERT_NE(ccdChallenge, nullptr);
    ASSERT_EQ((uint32_t)Send_ccd_challenge, ccdChallenge->type);
    uint8_t wrong[16];
    memcpy(wrong, ccdChallenge->challenge, 16);
    wrong[0] ^= 1;
    std::string blob = CcdBlob(300, "3000");
    pxd::KeyPtr ccdKey(pxd_create_key(kCcdKey.data(), (int)kCcdKey.size()));
    pxd_unpacked_t ccdLogin{};
    ccdLogin.type = Send_ccd_login;
    ccdLogin.version = 1;
    ccdLogin.connection_id = ccdChallenge->connection_id;
    ccdLogin.challenge = wrong;
    ccdLogin.challenge_length = 16;
    ccdLogin.blob = (const uint8_t*)blob.data();
    ccdLogin.blob_length = (int)blob.size();
    caller.RestartSequence();
    ASSERT_TRUE(caller.Send(&ccdLogin, ccdChallenge->server_time, ccdKey.get()));
    pxd::RecordPtr answer = caller.Read(ccdChallenge->server_time);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ((uint32_t)Reject_ccd_credentials, answer->type);
    EXPECT_EQ(0, Count("incomingLogin"));
}

TEST_F(PxdClient, ReceiveChecksItsClientAndTheMessage)
{
    pxd_client_t* outgoing = Open(a_, 0, 11);
    pxd_client_t* listener = Open(b_, 1, 12);
    std::string other = std::string("\x00\x01", 2) + std::string(16, '\0') + std::string("\x00\x01" "9", 3) +
                        std::string(8, '\0') + std::string("\x00\x01x", 3) + std::string("\x00\x04" "4000", 6) +
                        std::string("\x00\x00", 2);
    struct Case {
        const char* name;
        pxd_client_t* client;
        std::string message;
        int error;
    } cases[] = {
        {"null client", nullptr, other, -9007},
        {"not incoming", outgoing, other, -9007},
        {"corrupt", listener, "\x00\x01\x02", -9007},
        {"another instance", listener, other, 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        pxd_receive_t receive{t.message.data(), (int)t.message.size(), (const uint8_t*)kServerKeyB.data(),
                              (int)kServerKeyB.size(), t.client, 31};
        pxd_error_t error{};
        pxd_receive(&receive, &error);
        EXPECT_EQ(t.error, error.error);
    }
    EXPECT_EQ(0, Count("incomingRequest"));
}

} // namespace
