// The listeners: the direct one on its own, and the relayed one inside a
// listening front end, fed through the rendezvous stand-in on loopback and
// woken through its local information as the engine would.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "PrxP2PListener.h"
#include "TcpDinListener.h"
#include "ccd_error.h"
#include "network_test_util.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"

namespace listener_test {
namespace {

using namespace network_test;
using pxd_stand_in::RendezvousServer;
using Ts2::Network::FrontEnd;
using Ts2::Network::PrxP2PListener;
using Ts2::Network::TcpDinListener;

const std::string kCluster = "pxd-c1.example.test";

// Sockets handed to the front end by a listener under test: closed at once.
std::atomic<int> g_handed{0};
void CloseHanded(VPLSocket_t socket, int, uint64_t, uint64_t, uint32_t, std::string* key, void*)
{
    g_handed++;
    VPLSocket_Close(socket);
    delete key;
}

TEST(TcpDinListener, PortLifecycleAndSocketsClosedWhileStopping)
{
    Ts2::TestLocalInfo b(kUser, kDeviceB, kInstanceB);
    b.SetCcdServerKey(kServerKeyB);
    int client = -1;
    uint16_t port = 0;
    {
        TcpDinListener listener(htonl(INADDR_LOOPBACK), 0, &CloseHanded, nullptr, &b);
        EXPECT_EQ(0, listener.GetPort());
        ASSERT_EQ(0, listener.Start());
        port = listener.GetPort();
        ASSERT_NE(0, port);
        EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, listener.Start());
        // A peer that never logs in: its helper is still at work when the
        // listener stops.
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ASSERT_EQ(0, connect(client, (sockaddr*)&addr, sizeof(addr)));
        Quiet();
        EXPECT_EQ(0, listener.Stop());
        EXPECT_EQ(0, listener.GetPort());
        EXPECT_EQ(0, listener.Stop());
        EXPECT_EQ(0, listener.WaitStopped());
    }
    // The listening and the accepted socket (both on the listening port)
    // are closed; the peer sees the end after whatever the login had sent.
    EXPECT_TRUE(WaitFor([&] { return !SocketOpen(port); }));
    char buf[512];
    ssize_t n;
    while ((n = recv(client, buf, sizeof(buf), 0)) > 0) {
    }
    EXPECT_EQ(0, n);
    close(client);
    EXPECT_EQ(0, g_handed.load());
}

TEST(PrxP2PListener, StopsAndDropsQueuedRequests)
{
    Ts2::TestLocalInfo b(kUser, kDeviceB, kInstanceB);
    b.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
    {
        PrxP2PListener listener(&CloseHanded, nullptr, &b);
        ASSERT_EQ(0, listener.Start());
        EXPECT_TRUE(b.HasAnsCallback());
        EXPECT_TRUE(b.HasDeviceOnlineCallback());
        // Requests that are queued, or in work, when the listener stops
        // are freed with it.
        const char request[] = "not a wake-up";
        for (int i = 0; i < 3; i++) {
            b.AnsNotifyIncomingClient(request, sizeof(request));
        }
        EXPECT_EQ(0, listener.Stop());
        EXPECT_EQ(CCD_ERROR_TS_WRONG_STATE, listener.Stop());
        EXPECT_EQ(0, listener.WaitStopped());
        // After the thread ended a request is dropped.
        b.AnsNotifyIncomingClient(request, sizeof(request));
    }
    EXPECT_FALSE(b.HasAnsCallback());
    EXPECT_FALSE(b.HasDeviceOnlineCallback());
    EXPECT_EQ(0, g_handed.load());
}

std::string PxdBlob(uint64_t device, uint32_t instance, const std::string& key)
{
    return pxd_stand_in::MintRendezvousLogin(kUser, device, std::to_string(instance), key);
}

// Wake-ups the stand-in sends to device B; the test hands them over.
struct WakeUps {
    std::mutex mutex;
    std::vector<std::string> messages;
};
WakeUps& Wakes()
{
    static WakeUps w;
    return w;
}
size_t WakeCount()
{
    std::lock_guard<std::mutex> lock(Wakes().mutex);
    return Wakes().messages.size();
}

// Device B's listening front end and the rendezvous stand-in; clients are
// made per test.
class Relayed : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(Wakes().mutex);
            Wakes().messages.clear();
        }
        PrxP2PListener::ResetCredsRetried();
        RendezvousServer::Options options;
        options.cluster = kCluster;
        options.address = "127.0.0.2";
        options.wakeUp = [](uint64_t, uint64_t, const std::string& message) {
            std::lock_guard<std::mutex> lock(Wakes().mutex);
            Wakes().messages.push_back(message);
        };
        server_ = std::make_unique<RendezvousServer>(options);
        ASSERT_EQ(0, server_->Start());
        const std::string entry = kCluster + ":16956=127.0.0.2:" + std::to_string(server_->Port());
        ASSERT_EQ(0, VPLNet_SetConnectTo(entry.c_str()));
        b_.SetHostNames(kCluster, "");
        b_.SetPxdCredential("rendezvous key of B", PxdBlob(kDeviceB, kInstanceB, "rendezvous key of B"));
        b_.SetCcdServerKey(kServerKeyB);
    }
    void TearDown() override
    {
        if (front_) {
            front_->Stop();
            EXPECT_EQ(0, front_->WaitStopped());
            front_.reset();
        }
        server_.reset();
        VPLNet_SetConnectTo(nullptr);
    }
    void StartB()
    {
        front_ = std::make_unique<FrontEnd>(&Received::Handler, &atB_, htonl(INADDR_LOOPBACK), 0, &b_);
        ASSERT_EQ(0, front_->Start());
    }

    Ts2::TestLocalInfo b_{kUser, kDeviceB, kInstanceB};
    Received atB_;
    std::unique_ptr<RendezvousServer> server_;
    std::unique_ptr<FrontEnd> front_;
};

TEST_F(Relayed, OpensOnceAndServesQueuedWakeUps)
{
    StartB();
    // The first pass opens the rendezvous client without any notification.
    ASSERT_TRUE(WaitFor([&] { return server_->LoginsAccepted() == 1; }));
    // This device reported online while the client is open: no second open.
    b_.ReportDeviceOnline(kDeviceB);
    b_.ReportDeviceOnline(999);
    Quiet();
    EXPECT_EQ(1, server_->LoginsAccepted());
    EXPECT_EQ(1, server_->ConnectionsAccepted());

    // Two devices ask for relayed links; both wake-ups are handed over back
    // to back and each gets its link.
    struct Client {
        Ts2::TestLocalInfo info;
        Received received;
        std::unique_ptr<FrontEnd> front;
        Client(uint64_t device) : info(kUser, device, kInstanceA) {}
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (uint64_t device : {kDeviceA, kDeviceA + 1}) {
        auto c = std::make_unique<Client>(device);
        Ts2::TestLocalInfo::Settings settings;
        settings.pelnaMode = 1 | 4; // relayed only
        c->info.SetSettings(settings);
        c->info.SetHostNames(kCluster, "");
        const std::string key = "rendezvous key of " + std::to_string(device);
        c->info.SetPxdCredential(key, PxdBlob(device, kInstanceA, key));
        c->info.SetCcdToCcdCredential(kSessionKey, CcdBlob(device));
        c->info.AddDevice(kDeviceB, 5);
        b_.AddDevice(device, 5);
        c->front = std::make_unique<FrontEnd>(&Received::Handler, &c->received, &c->info);
        ASSERT_EQ(0, c->front->Start());
        clients.push_back(std::move(c));
    }
    for (size_t i = 0; i < clients.size(); i++) {
        ASSERT_EQ(0, clients[i]->front->Enqueue(MakePacket(1, 100 + i, kDeviceB, kInstanceB, clients[i]->info.GetDeviceId()),
                                                         600 * kSecond));
    }
    ASSERT_TRUE(WaitFor([] { return WakeCount() == 2; }));
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(Wakes().mutex);
        messages = Wakes().messages;
    }
    for (const std::string& m : messages) {
        b_.AnsNotifyIncomingClient(m.data(), (uint32_t)m.size());
    }
    EXPECT_TRUE(WaitFor([&] { return atB_.Count() == 2; }));
    for (auto& c : clients) {
        c->front->Stop();
        EXPECT_EQ(0, c->front->WaitStopped());
    }
}

TEST_F(Relayed, CredentialRejectionsReopenOncePerProcess)
{
    server_->reject = true;
    StartB();
    ASSERT_TRUE(WaitFor([&] { return server_->LoginsRejected() >= 2; }));
    Quiet();
    EXPECT_EQ(2, server_->LoginsRejected());
    EXPECT_EQ(2, b_.ResetCount(Ts2::TestLocalInfo::RESET_PXD));
    // A device-online report still reopens it.
    server_->reject = false;
    b_.ReportDeviceOnline(kDeviceB);
    EXPECT_TRUE(WaitFor([&] { return server_->LoginsAccepted() == 1; }));
}

} // namespace
} // namespace listener_test
