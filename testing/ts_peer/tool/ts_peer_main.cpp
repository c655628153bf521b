// A test peer: the tunnel's server side for one device of the test user,
// with the standard services ("echo", "sink", "source", "http", and "rexe"
// with the PC's play-to programs) behind the tunnels it accepts. Its ids and its server key come from a file only the
// user may read; it prints its direct-link port and runs until SIGTERM or
// SIGINT.
//
//   ts_peer --ids FILE [--root DIR] [--replies DIR] [--upnp-description-url URL] [--refuse-direct]
//
// With --refuse-direct the port it prints for direct links is one that
// refuses every connection (bound on the loopback, never listened on), so a
// device routed there reaches it only through the relay or peer to peer.
//
// With a description URL, the port mapper finds its gateway there (a test's
// loopback gateway); without one it finds none. It never looks for a gateway
// on the network.
//
// Each file of the replies folder, in name order, is one raw reply of
// "http" (status line, headers and body as they go out); a file whose first
// line is "PATH P" holds the reply (after that line) to every request for
// the path P or below it.
//
// The requests "http" took go to files of the root, "http-request-1" and
// on. The root also keeps "seen-negotiations", the digests of the link
// negotiations taken, so that one said again is refused after a restart.
//
// FILE holds "name value" lines: userId, deviceId, instanceId, serverKey
// (hexadecimal) and one "device ID" line for each device of the user that may
// open tunnels to it. For relayed and peer-to-peer links it may also hold the
// rendezvous service ("rendezvous HOST ADDRESS:PORT": its host name and where
// it listens) with this device's login to it (rendezvousKey and
// rendezvousBlob, hexadecimal), and the notification service that brings its
// wake-ups ("notification ADDRESS:PORT", notificationKey and
// notificationBlob, hexadecimal). Without them only direct links are
// accepted.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "SeenNegotiations.h"
#include "TestLocalInfo.h"
#include "ans_device.h"
#include "ccd_error.h"
#include "upnp_test_gateway.h"
#include "log.h"
#include "pxd.h"
#include "ts_peer.h"
#include "vpl_connect_to.h"

namespace {

struct Ids {
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    uint32_t instanceId = 0;
    std::string serverKey;
    std::vector<uint64_t> devices;
    // The rendezvous service and this device's login to it.
    std::string rendezvousHost;
    std::string rendezvousAddress; // address:port
    std::string rendezvousKey;
    std::string rendezvousBlob;
    // The notification service that brings the wake-ups.
    std::string notificationAddress;
    int notificationPort = 0;
    std::string notificationKey;
    std::string notificationBlob;
};

bool fromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) {
            return false;
        }
        bytes.push_back((char)v);
    }
    return true;
}

// The ids file, refused when others may read or write it.
bool readIds(const std::string& path, Ids& ids, std::string& why)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = "cannot read " + path;
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = path + " is open to others (mode 0600 needed)";
        return false;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (!(words >> name >> value)) {
            continue;
        }
        if (name == "userId") {
            ids.userId = strtoull(value.c_str(), nullptr, 10);
        } else if (name == "deviceId") {
            ids.deviceId = strtoull(value.c_str(), nullptr, 10);
        } else if (name == "instanceId") {
            ids.instanceId = (uint32_t)strtoul(value.c_str(), nullptr, 10);
        } else if (name == "serverKey") {
            if (!fromHex(value, ids.serverKey)) {
                why = "serverKey is not hexadecimal";
                return false;
            }
        } else if (name == "device") {
            ids.devices.push_back(strtoull(value.c_str(), nullptr, 10));
        } else if (name == "rendezvous") {
            ids.rendezvousHost = value;
            words >> ids.rendezvousAddress;
        } else if (name == "notification") {
            const size_t colon = value.rfind(':');
            ids.notificationAddress = value.substr(0, colon);
            ids.notificationPort = colon == std::string::npos ? 0 : atoi(value.c_str() + colon + 1);
        } else if (name == "rendezvousKey" || name == "rendezvousBlob" || name == "notificationKey" ||
                   name == "notificationBlob") {
            std::string& bytes = name == "rendezvousKey"     ? ids.rendezvousKey
                                 : name == "rendezvousBlob"  ? ids.rendezvousBlob
                                 : name == "notificationKey" ? ids.notificationKey
                                                             : ids.notificationBlob;
            if (!fromHex(value, bytes)) {
                why = name + " is not hexadecimal";
                return false;
            }
        }
    }
    if (ids.userId == 0 || ids.deviceId == 0 || ids.serverKey.empty()) {
        why = path + " lacks userId, deviceId or serverKey";
        return false;
    }
    if (!ids.rendezvousHost.empty() && (ids.rendezvousAddress.find(':') == std::string::npos ||
                                        ids.rendezvousKey.empty() || ids.rendezvousBlob.empty())) {
        why = path + ": rendezvous needs HOST ADDRESS:PORT, rendezvousKey and rendezvousBlob";
        return false;
    }
    if (!ids.notificationAddress.empty() &&
        (ids.notificationPort <= 0 || ids.notificationKey.empty() || ids.notificationBlob.empty())) {
        why = path + ": notification needs ADDRESS:PORT, notificationKey and notificationBlob";
        return false;
    }
    return true;
}

// The notification client: a "Client Connect Request" unicast (type 4) is a
// wake-up of the rendezvous service for a relayed link, which the server
// side's relayed listener takes through the local information.
constexpr uint8_t kClientConnectRequest = 4;
Ts2::LocalInfo* g_wakeUpInfo = nullptr;

void onNotification(ans_client_t*, ans_message_t* message)
{
    if (message->messageLength < 1 || message->message == nullptr) {
        return;
    }
    if (message->message[0] != kClientConnectRequest) {
        LOG_INFO("ts_peer: notification of type %u ignored", (unsigned)message->message[0]);
        return;
    }
    LOG_INFO("ts_peer: wake-up of %u bytes for a relayed link", message->messageLength - 1);
    g_wakeUpInfo->AnsNotifyIncomingClient((const char*)message->message + 1, message->messageLength - 1);
}

void onLogin(ans_client_t*)
{
    printf("ts_peer: notification service logged in\n");
    fflush(stdout);
}

// The gateway would not forward the listen port to this device.
void onMappingConflict(int event, void*)
{
    printf("ts_peer: port mapping conflict: event %d\n", event);
    fflush(stdout);
}

const ans_callbacks_t kNotificationCallbacks = [] {
    ans_callbacks_t c{};
    c.notification = onNotification;
    c.login_completed = onLogin;
    return c;
}();

// The replies folder's files, in name order.
bool readReplies(const std::string& dir, TSS_HttpScript& script, std::string& why)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (ec) {
        why = "cannot list " + dir + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t line = reply.find('\n');
        if (reply.rfind("PATH ", 0) == 0 && line != std::string::npos) {
            script.byPath.emplace_back(reply.substr(5, line - 5), reply.substr(line + 1));
        } else {
            script.replies.push_back(std::move(reply));
        }
    }
    return true;
}

int usage()
{
    fprintf(stderr, "usage: ts_peer --ids FILE [--root DIR] [--replies DIR] [--upnp-description-url URL] "
                    "[--refuse-direct]\n");
    return 2;
}

// A loopback port bound and never listened on: a connection to it is
// refused at once. Its socket (kept open, so no one else takes the port) in
// fd; 0 when none could be had.
int RefusingPort(int& fd)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(fd, (sockaddr*)&addr, &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    std::string idsFile;
    std::string root = ".";
    std::string repliesDir;
    std::string upnpDescriptionUrl;
    bool refuseDirect = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--ids" || a == "--root" || a == "--replies") && i + 1 < argc) {
            (a == "--ids" ? idsFile : a == "--root" ? root : repliesDir) = argv[++i];
        } else if (a == "--upnp-description-url" && i + 1 < argc) {
            upnpDescriptionUrl = argv[++i];
        } else if (a == "--refuse-direct") {
            refuseDirect = true;
        } else {
            return usage();
        }
    }
    if (idsFile.empty()) {
        return usage();
    }
    Ids ids;
    std::string why;
    if (!readIds(idsFile, ids, why)) {
        fprintf(stderr, "ts_peer: %s\n", why.c_str());
        return 1;
    }
    TSS_HttpScript http;
    if (!repliesDir.empty() && !readReplies(repliesDir, http, why)) {
        fprintf(stderr, "ts_peer: %s\n", why.c_str());
        return 1;
    }
    // The stop signals are taken by sigwait below, in every thread.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    LOGInit("ts_peer", root.c_str());

    Ts2::TestLocalInfo info(ids.userId, ids.deviceId, ids.instanceId);
    info.SetCcdServerKey(ids.serverKey);
    if (ids.rendezvousHost.empty()) {
        info.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS); // direct links only
    } else {
        const std::string entry =
            ids.rendezvousHost + ":" + std::to_string(PXD_SERVER_PORT) + "=" + ids.rendezvousAddress;
        if (VPLNet_SetConnectTo(entry.c_str()) != 0) {
            fprintf(stderr, "ts_peer: rendezvous address %s unusable\n", ids.rendezvousAddress.c_str());
            LOGShutdown();
            return 1;
        }
        info.SetHostNames(ids.rendezvousHost, ids.notificationAddress);
        info.SetPxdCredential(ids.rendezvousKey, ids.rendezvousBlob);
    }
    for (uint64_t device : ids.devices) {
        info.AddDevice(device, 5);
    }
    // Discovery finds the gateway at the description URL, or none: a test
    // peer never asks the network it runs on for one.
    zaz::test::UpnpDiscoveryRedirect redirect(upnpDescriptionUrl);
    // The links' negotiations already taken, refused if said again, are
    // remembered across restarts as the session keys are.
    const std::string seen = root + "/seen-negotiations";
    if (Ts2::Link::SeenNegotiations::Process().KeepIn(seen) != 0) {
        fprintf(stderr, "ts_peer: cannot keep %s; negotiations are remembered until the stop only\n", seen.c_str());
    }
    TSS_ServiceCounters counters;
    // The requests "http" took are kept as files of the root
    // ("http-request-1", ...), for a driver to look at, each before its reply
    // leaves.
    http.kept = [&root](size_t number, const std::string& text) {
        const std::string path = root + "/http-request-" + std::to_string(number);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
            fprintf(stderr, "ts_peer: cannot keep %s\n", path.c_str());
        }
        if (fd >= 0) {
            close(fd);
        }
    };
    TSS_ServiceHandler standard = TSS_StandardServices(&counters, &http, TSS_PlayToPrograms());
    // Each service's end is told with the counts so far, so that a driver
    // sees what a transfer delivered without stopping the peer.
    TSS_ServiceHandler handler = [&](const std::string& name, Ts2::Transport::Vtunnel& tunnel) {
        standard(name, tunnel);
        printf("service %s ended: sink %llu bytes, source %llu bytes\n", name.c_str(),
               (unsigned long long)counters.sunk.load(), (unsigned long long)counters.sourced.load());
        fflush(stdout);
    };
    std::string message;
    int rv = TSS_Init(&info, handler, message, {onMappingConflict, nullptr});
    if (rv != 0) {
        fprintf(stderr, "ts_peer: start failed: %d %s\n", rv, message.c_str());
        LOGShutdown();
        return 1;
    }
    ans_client_t* notifications = nullptr;
    if (!ids.notificationAddress.empty()) {
        g_wakeUpInfo = &info;
        ans_params_t params{};
        params.clusterName = ids.notificationAddress.c_str();
        params.blob = ids.notificationBlob.data();
        params.blobLength = (int)ids.notificationBlob.size();
        params.key = ids.notificationKey.data();
        params.keyLength = (int)ids.notificationKey.size();
        params.deviceType = "default";
        params.application = "ts_peer";
        params.port = ids.notificationPort;
        params.callbacks = &kNotificationCallbacks;
        notifications = ans_open(&params);
        if (notifications == nullptr) {
            fprintf(stderr, "ts_peer: notification client cannot start\n");
        }
    }
    int refusing = -1;
    if (refuseDirect) {
        const int port = RefusingPort(refusing);
        if (port == 0) {
            fprintf(stderr, "ts_peer: no port to refuse direct links on\n");
            TSS_Shutdown();
            LOGShutdown();
            return 1;
        }
        printf("ts_peer: device %llu refusing direct links on port %d\n", (unsigned long long)ids.deviceId, port);
    } else {
        printf("ts_peer: device %llu listening on port %d\n", (unsigned long long)ids.deviceId, TSS_GetListenPort());
    }
    fflush(stdout);
    int sig = 0;
    sigwait(&stops, &sig);
    printf("%s received; stopping\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    if (notifications != nullptr) {
        ans_close(notifications, 1);
    }
    TSS_Shutdown();
    if (refusing >= 0) {
        close(refusing);
    }
    printf("stopped: sink %llu bytes, source %llu bytes\n", (unsigned long long)counters.sunk.load(),
           (unsigned long long)counters.sourced.load());
    fflush(stdout);
    LOGShutdown();
    return 0;
}
