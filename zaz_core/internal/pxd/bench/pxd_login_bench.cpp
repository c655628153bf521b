// Device logins per second over loopback TCP (both sides through pxd_login,
// blobs minted for the pair), beside a bare TCP connect followed by three
// round trips of the same sizes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pxd.h"
#include "pxd_mint.h"
#include "zaz_bench_compare.h"

namespace {

// Guards both counters: each pxd_login runs on its own thread, so the two Done calls of a pair can
// overlap.
std::mutex g_mutex;
std::condition_variable g_cv;
int g_done = 0;
int g_ok = 0;

// Counts failures in g_done as well, so a failed login ends the wait and is then caught by g_ok
// falling short of 2.
void Done(pxd_cb_data_t* data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_done++;
    g_ok += data->result == PXD_RESULT_SUCCESSFUL ? 1 : 0;
    g_cv.notify_all();
}

// Binds with port 0, so the system picks a free port, and getsockname reads back which one it was.
// The caller closes the returned socket.
int Listener(uint16_t* port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(l, (sockaddr*)&a, sizeof(a));
    listen(l, 64);
    getsockname(l, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return l;
}

// A connected pair over loopback TCP.
void Pair(int listener, uint16_t port, int* client, int* server)
{
    *client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(*client, (sockaddr*)&a, sizeof(a));
    *server = accept(listener, nullptr, nullptr);
    // Without TCP_NODELAY, small messages could be held back until earlier data is acknowledged,
    // and the delay would swamp what is measured.
    int one = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Sends the whole buffer before reading any of it, on one thread, so the message must fit in the
// socket buffers or send would block for good. The received bytes overwrite the same buffer.
void Exchange(int from, int to, std::string& buffer)
{
    size_t sent = 0;
    while (sent < buffer.size()) {
        sent += (size_t)send(from, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
    }
    size_t got = 0;
    while (got < buffer.size()) {
        got += (size_t)recv(to, buffer.data() + got, buffer.size() - got, 0);
    }
}

} // namespace

int main()
{
    const std::string blobKey = "accepting device blob key";
    const std::string sessionKey(20, 'k');
    pxd_stand_in::BlobContents contents;
    contents.clientUserId = 1;
    contents.clientDeviceId = 2;
    contents.serverUserId = 1;
    contents.serverDeviceId = 3;
    contents.sessionKey = sessionKey;
    contents.clientInstance = "20";
    contents.serverInstance = "30";
    const std::string blob = pxd_stand_in::MintBlob(contents, blobKey);
    // The accepting device, which must agree with the server side of the blob: user 1, device 3,
    // instance 30.
    const pxd_id_t id = {"", 1, 3, "30"};
    // No id is given for the connecting device; the blob already carries its user, device and
    // instance. The key must equal the session key minted into the blob.
    const pxd_cred_t cred = {nullptr, (const uint8_t*)blob.data(), (int)blob.size(),
                             (const uint8_t*)sessionKey.data(), (int)sessionKey.size()};
    uint16_t port = 0;
    int listener = Listener(&port);

    auto login = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            int c = -1;
            int s = -1;
            Pair(listener, port, &c, &s);
            pxd_login_t in{};
            in.socket = s;
            in.callback = Done;
            in.incoming = 1;
            in.id = &id;
            in.blob_key = (const uint8_t*)blobKey.data();
            in.blob_key_length = (int)blobKey.size();
            pxd_login_t out{};
            out.socket = c;
            out.callback = Done;
            out.credentials = &cred;
            {
                // Reset before either login starts, since Done may run before the second pxd_login
                // returns.
                std::lock_guard<std::mutex> lock(g_mutex);
                g_done = 0;
                g_ok = 0;
            }
            pxd_login(&in, nullptr);
            pxd_login(&out, nullptr);
            std::unique_lock<std::mutex> lock(g_mutex);
            g_cv.wait(lock, [] { return g_done == 2; });
            zaz_bench::Require(g_ok == 2, "login");
            // After a successful login both sockets are still the caller's, so they are closed
            // here.
            close(c);
            close(s);
        }
    };
    // Challenge, login (with the blob) and response sizes of the login above.
    const size_t sizes[3] = {97, 30 + 2 + 8 + 18 + 2 + blob.size() + 20, 61};
    auto bare = [&](int64_t count) {
        for (int64_t i = 0; i < count; i++) {
            int c = -1;
            int s = -1;
            Pair(listener, port, &c, &s);
            // The accepting side speaks first, as in the real login, so each message waits for the
            // one before it.
            std::string b0(sizes[0], 'x');
            std::string b1(sizes[1], 'y');
            std::string b2(sizes[2], 'z');
            Exchange(s, c, b0);
            Exchange(c, s, b1);
            Exchange(s, c, b2);
            close(c);
            close(s);
        }
    };
    zaz_bench::Options o;
    o.rounds = 5;
    o.roundSeconds = 0.5;
    o.unit = "login";
    zaz_bench::Compare("device login over loopback vs TCP connect + 3 round trips", login, bare, o);
    // The listener serves both loops, so it stays open until the comparison is over.
    close(listener);
    return 0;
}
