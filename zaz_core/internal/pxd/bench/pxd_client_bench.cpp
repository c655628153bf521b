// The rendezvous client against the in-process stand-in on loopback: a
// login (pxd_open to supplyExternal) and a relayed connection (pxd_connect to
// connectDone, with the callee woken through the stand-in's hook), each
// beside bare TCP connects to the same port that read its first 16 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "pxd.h"
#include "pxd_mint.h"
#include "pxd_server.h"
#include "vpl_connect_to.h"
#include "zaz_bench_compare.h"

namespace {

const std::string kCluster = "pxd-c1.bench.test";
const std::string kServerKey = "server-key-7";
const std::string kCcdKey = "bench device login key";

// Guards the counters and g_wakeUps below. Callbacks and the wake-up hook change them under this
// lock, on threads other than main's.
std::mutex g_mutex;
std::condition_variable g_cv;
int g_external = 0;
int g_done = 0;
int g_logins = 0;
std::vector<std::string> g_wakeUps;

void Ignore(pxd_cb_data_t*) {}
void External(pxd_cb_data_t*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_external++;
    g_cv.notify_all();
}
// Runs on the caller's client thread. The socket handed over belongs to the callback, so it is
// closed here or each connection would leak a descriptor. A success adds 1 and a failure 1000: a
// failure still ends the wait for g_done > 0, but then fails the check for exactly 1.
void ConnectDone(pxd_cb_data_t* d)
{
    if (d->socket > 0) {
        close(d->socket);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_done += d->result == PXD_RESULT_SUCCESSFUL ? 1 : 1000;
    g_cv.notify_all();
}
// The callee's end of a relayed connection. It owns its socket too, and counts the callback
// whatever the result, since success is judged from g_done on the caller's side.
void IncomingLogin(pxd_cb_data_t* d)
{
    if (d->socket > 0) {
        close(d->socket);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logins++;
    g_cv.notify_all();
}

// Filled by position, so the order must follow pxd_callbacks_t: External is supplyExternal,
// ConnectDone is connectDone and IncomingLogin is incomingLogin.
const pxd_callbacks_t kCallbacks = {Ignore, External, ConnectDone, Ignore, Ignore, IncomingLogin, Ignore, Ignore};

// The predicate runs with g_mutex held, so it may read the counters but must not lock the mutex
// itself. There is no timeout: an event that doesn't come blocks the run.
template <typename Pred>
void WaitUntil(Pred pred)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, pred);
}

// One device of user 7 with its rendezvous login. cred points at id, blob and key of the same
// object, and id at instance, so a copied Device would still point into the one it was copied
// from.
struct Device {
    std::string instance;
    std::string key;
    std::string blob;
    pxd_id_t id;
    pxd_cred_t cred;
    Device(uint64_t device, const std::string& inst) : instance(inst), key("rendezvous key " + inst)
    {
        pxd_stand_in::BlobContents c;
        c.clientUserId = 7;
        c.clientDeviceId = device;
        c.clientInstance = inst;
        c.sessionKey = key;
        blob = pxd_stand_in::MintBlob(c, pxd_stand_in::kRendezvousBlobKey);
        id = pxd_id_t{"", 7, device, instance.c_str()};
        cred = pxd_cred_t{&id, (const uint8_t*)blob.data(), (int)blob.size(), (const uint8_t*)key.data(),
                          (int)key.size()};
    }
};

// Connects to the port and reads the first 16 bytes the server sends.
void BareConnect(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    a.sin_port = htons(port);
    zaz_bench::Require(connect(s, (sockaddr*)&a, sizeof(a)) == 0, "connect");
    char b[16];
    // MSG_WAITALL makes recv wait for the full 16 bytes, so a short count means the connection
    // ended or failed.
    zaz_bench::Require(recv(s, b, sizeof(b), MSG_WAITALL) == (ssize_t)sizeof(b), "first bytes");
    close(s);
}

} // namespace

int main()
{
    pxd_stand_in::RendezvousServer::Options options;
    options.cluster = kCluster;
    options.address = "127.0.0.2";
    // The listening device stays logged in for the whole run: without the
    // server's traffic it would close as idle after 20 s.
    options.keepAliveSeconds = 5;
    // Stands in for push delivery: the message is only queued here, and the relayed loop takes it
    // out and passes it to pxd_receive.
    options.wakeUp = [](uint64_t, uint64_t, const std::string& message) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_wakeUps.push_back(message);
        g_cv.notify_all();
    };
    pxd_stand_in::RendezvousServer server(options);
    zaz_bench::Require(server.Start() == 0, "stand-in");
    std::string entry = kCluster + ":16956=127.0.0.2:" + std::to_string(server.Port());
    VPLNet_SetConnectTo(entry.c_str());
    Device a(200, "2000");
    Device b(300, "3000");

    auto open = [&](Device& d, int incoming) {
        pxd_open_t o{kCluster.c_str(), &d.cred, incoming, &kCallbacks, 1};
        pxd_client_t* c = pxd_open(&o, nullptr);
        zaz_bench::Require(c != nullptr, "open");
        return c;
    };
    auto login = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            {
                // Reset before the client exists: its thread may report as soon as pxd_open starts
                // it, and a later reset could wipe out that report and leave the wait hanging.
                std::lock_guard<std::mutex> lock(g_mutex);
                g_external = 0;
            }
            pxd_client_t* c = open(a, 0);
            WaitUntil([] { return g_external == 1; });
            // Waits for the client's thread to end, so a late callback can't be counted in the
            // next iteration. The time for closing is part of the measured login.
            pxd_close(&c, 1, nullptr);
        }
    };
    auto bare = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            BareConnect(server.Port());
        }
    };
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0.5;
    o.unit = "login";
    zaz_bench::Compare("rendezvous login (pxd_open to supplyExternal) vs TCP connect + 16 bytes", login, bare, o);

    pxd_stand_in::BlobContents contents;
    contents.clientUserId = 7;
    contents.clientDeviceId = 200;
    contents.clientInstance = "2000";
    contents.serverUserId = 7;
    contents.serverDeviceId = 300;
    contents.serverInstance = "3000";
    contents.sessionKey = kCcdKey;
    // Signed with kServerKey, the key the callee later gives to pxd_receive to open this blob. The
    // session key inside must equal the one in ccd below, or the two ends would not share a key.
    std::string ccdBlob = pxd_stand_in::MintBlob(contents, kServerKey);
    pxd_cred_t ccd{&a.id, (const uint8_t*)ccdBlob.data(), (int)ccdBlob.size(), (const uint8_t*)kCcdKey.data(),
                   (int)kCcdKey.size()};
    pxd_id_t target{"", 7, 300, "3000"};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_external = 0;
    }
    pxd_client_t* callee = open(b, 1);
    pxd_client_t* caller = open(a, 0);
    // Both clients add to the same counter, so 2 stands for one report from each. Later logins of
    // the caller raise it further, but nothing reads it after this point.
    WaitUntil([] { return g_external >= 2; });
    auto relayed = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            {
                // Cleared before pxd_connect, so that what the wait sees belongs to this attempt.
                std::lock_guard<std::mutex> lock(g_mutex);
                g_done = 0;
                g_logins = 0;
                g_wakeUps.clear();
            }
            // A finished attempt stops the caller; the next call starts it
            // again (a login first), as a real caller would.
            pxd_connect_t request{&target, &ccd, nullptr, 5, 0, 0, nullptr};
            pxd_error_t error{};
            pxd_connect(caller, &request, &error);
            zaz_bench::Require(error.error == 0, "pxd_connect");
            WaitUntil([] { return !g_wakeUps.empty(); });
            std::string message = g_wakeUps.front();
            pxd_receive_t receive{message.data(), (int)message.size(), (const uint8_t*)kServerKey.data(),
                                  (int)kServerKey.size(), callee, 9};
            pxd_receive(&receive, &error);
            zaz_bench::Require(error.error == 0, "pxd_receive");
            // Waits for both ends. Going on after the caller's callback alone would let the
            // callee's arrive after the next reset and be counted for the wrong connection.
            WaitUntil([] { return g_done > 0 && g_logins > 0; });
            zaz_bench::Require(g_done == 1, "connectDone 5");
        }
    };
    auto bareTwice = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            BareConnect(server.Port());
            BareConnect(server.Port());
        }
    };
    o.unit = "connection";
    zaz_bench::Compare("relayed connection (pxd_connect to connectDone) vs two TCP connects + 16 bytes", relayed,
                       bareTwice, o);
    // Both closes wait for the client threads, so no client is still using the server when it
    // stops.
    pxd_close(&caller, 1, nullptr);
    pxd_close(&callee, 1, nullptr);
    server.Stop();
    return 0;
}
