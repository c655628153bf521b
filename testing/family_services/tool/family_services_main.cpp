// The family's services on loopback as a process of its own, for working on
// the engine by hand: prints the URLs, writes the test CA for the client, and
// serves until interrupted. The infrastructure services answer over HTTPS;
// the notification service listens on its own TCP and UDP ports, the
// rendezvous service on its own TCP port.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account_seed.h"
#include "ans_test_server.h"
#include "cloud_rest_services.h"
#include "esc_testgen.h"
#include "event_report_services.h"
#include "family_services.h"
#include "file_share_services.h"
#include "identity_directory.h"
#include "log.h"
#include "ops_services.h"
#include "pxd_server.h"
#include "shared_storage_services.h"
#include "stat_events_services.h"
#include "storage_proxy_services.h"
#include "storage_services.h"
#include "update_services.h"
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace {

zaz::test::AnsTestServerConfig g_ansConfig;
pxd_stand_in::RendezvousServer::Options g_pxdOptions;
std::vector<familysvc::Account> g_accounts;
std::shared_ptr<familysvc::IdentityDirectory> g_identity;
std::shared_ptr<zaz::test::AnsTestServer> g_ans;
std::weak_ptr<pxd_stand_in::RendezvousServer> g_pxd;
std::shared_ptr<familysvc::StorageServices> g_storage;
// The storage proxy answers on a port of its own (the storage service owns
// "/vcs/" on the main one), with a certificate of the same CA.
familysvc::FamilyServices::Options g_proxyOptions;
std::unique_ptr<familysvc::FamilyServices> g_proxyServer;
std::shared_ptr<familysvc::StorageProxyServices> g_proxy;
// The host name the directory gives as every dataset's storage cluster.
const std::string kProxyHost = std::string("vcs-proxy.") + familysvc::InfraServices::kDefaultDomain;
std::string g_secondDeviceDir;
// --library demo: the application's demo library instead of the engine's
// sample.
familysvc::Library g_library = familysvc::Library::Sample;
// --hold-data: each data-path download stops after its first KiB for up to
// ten seconds, so that a test can end an engine in the middle of one.
bool g_holdData = false;
familysvc::Gate g_dataGate; // opened at the stop, so that no held download delays it
std::string g_secondDeviceKey;
// The second device's own notification service, which carries its wake-ups
// for relayed links (the user's engines keep theirs on the main one), and
// its logins to it and to the rendezvous service: fresh at each start, they
// reach the device only through its ids file.
std::shared_ptr<zaz::test::AnsTestServer> g_peerAns;
std::string g_peerRendezvousKey;
std::string g_peerNotificationKey;
std::string g_peerNotificationBlob;
// This program's own lines (what scripts/run shows): the original standard
// output. The logger copies every trace line to descriptor 1, which becomes
// standard error, so the lines stay apart from the trace.
FILE* g_lines = stdout;

std::string FreshBytes(size_t n)
{
    std::string bytes(n, '\0');
    RAND_bytes((unsigned char*)bytes.data(), (int)n);
    return bytes;
}

// --hold-login: the first Login answer waits until the process is asked to
// stop, as an identity service that never answers, so that a test can stop
// an engine in the middle of a sign-in.
struct LoginHold {
    std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;

    void Wait()
    {
        fprintf(g_lines, "holding Login\n");
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return stopping; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        released.notify_all();
    }
};
LoginHold g_loginHold;

// Every service the stand-in offers attaches itself here: the HTTP services to
// the one server, the notification service beside it on its own ports.
struct ServiceModule {
    const char* name;
    std::function<std::shared_ptr<void>(familysvc::FamilyServices&)> attach;
};

// The infrastructure services, with identity and directory services that
// keep accounts, sessions, devices and datasets, and the update service with
// its content path, which publishes the titles given with --title.
std::vector<std::pair<std::string, familysvc::UpdateTitle>> g_titles;

std::shared_ptr<void> AttachInfraServices(familysvc::FamilyServices& s)
{
    auto infra = std::make_shared<familysvc::InfraServices>(s);
    g_identity = std::make_shared<familysvc::IdentityDirectory>(*infra);
    for (const familysvc::Account& a : g_accounts) {
        g_identity->AddAccount(a);
    }
    auto update = std::make_shared<familysvc::UpdateServices>(s, *infra);
    std::map<std::string, std::vector<familysvc::UpdateTitle>> byPartner;
    for (const auto& [partner, title] : g_titles) {
        byPartner[partner].push_back(title);
    }
    for (const auto& [partner, titles] : byPartner) {
        update->SetTitles(partner, titles);
    }
    auto services = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(infra, g_identity);
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(services, update);
}

std::shared_ptr<void> AttachNotificationService(familysvc::FamilyServices&)
{
    auto server = std::make_shared<zaz::test::AnsTestServer>(g_ansConfig);
    g_ans = server;
    int rc = server->Start();
    if (rc != 0) {
        fprintf(stderr, "notification service cannot start: %s\n", strerror(-rc));
        return nullptr;
    }
    fprintf(g_lines, "notification service on %s tcp %u udp %u\n", server->Address().c_str(), server->TcpPort(),
            server->UdpPort());
    if (!g_secondDeviceDir.empty()) {
        zaz::test::AnsTestServerConfig peer = g_ansConfig;
        peer.tcpPort = 0;
        peer.udpPort = 0;
        peer.deviceId = familysvc::kSecondDeviceId;
        peer.stateListAtLogin.clear();
        g_peerNotificationKey = peer.sessionKey = FreshBytes(20);
        g_peerNotificationBlob = peer.loginBlob = FreshBytes(32);
        g_peerAns = std::make_shared<zaz::test::AnsTestServer>(peer);
        rc = g_peerAns->Start();
        if (rc != 0) {
            fprintf(stderr, "the second device's notification service cannot start: %s\n", strerror(-rc));
            return nullptr;
        }
        g_peerRendezvousKey = FreshBytes(32);
    }
    return server;
}

// The second device's ids-file lines for relayed links: its rendezvous
// login and its own notification service.
std::string SecondDeviceRelayLines(const familysvc::Account& account)
{
    auto pxd = g_pxd.lock();
    if (pxd == nullptr || g_peerAns == nullptr) {
        return "";
    }
    const std::string blob =
        pxd_stand_in::MintRendezvousLogin(account.userId, familysvc::kSecondDeviceId,
                                          std::to_string(familysvc::kSecondDeviceInstance), g_peerRendezvousKey);
    // Named as the service names itself in its wake-ups, which the device
    // follows to take up a relayed link.
    return "rendezvous " + g_pxdOptions.cluster + " " + g_pxdOptions.address + ":" + std::to_string(pxd->Port()) +
           "\nrendezvousKey " + familysvc::LowerHex(g_peerRendezvousKey) + "\nrendezvousBlob " +
           familysvc::LowerHex(blob) + "\nnotification " + g_peerAns->Address() + ":" +
           std::to_string(g_peerAns->TcpPort()) + "\nnotificationKey " + familysvc::LowerHex(g_peerNotificationKey) +
           "\nnotificationBlob " + familysvc::LowerHex(g_peerNotificationBlob) + "\n";
}

// Devices log in to it with the rendezvous login blobs the identity service
// hands out.
// The rendezvous service's switches, for tests only: POST /test/rendezvous
// with one or more of reject=0|1, refuseAttempts=0|1, stallRelay=0|1,
// cutRelayAfter=N, cutRelays=1, drop=1.
familysvc::Reply RendezvousSwitches(const std::weak_ptr<pxd_stand_in::RendezvousServer>& weak,
                                    const familysvc::Request& req)
{
    familysvc::Reply reply;
    reply.contentType = "text/plain";
    auto server = weak.lock();
    if (server == nullptr) {
        reply.status = 503;
        return reply;
    }
    for (const auto& [name, value] : req.params) {
        long n = strtol(value.c_str(), nullptr, 10);
        if (name == "reject") {
            server->reject = n != 0;
        } else if (name == "refuseAttempts") {
            server->refuseAttempts = n != 0;
        } else if (name == "stallRelay") {
            server->stallRelay = n != 0;
        } else if (name == "cutRelayAfter") {
            server->cutRelayAfter = n;
        } else if (name == "cutRelays") {
            server->CutRelays();
        } else if (name == "drop") {
            server->DropConnections();
        } else {
            reply.status = 400;
            reply.body = "unknown switch " + name + "\n";
            return reply;
        }
    }
    reply.body = "ok\n";
    return reply;
}

// The wake-up for a relayed connection reaches the device asked for as a
// "Client Connect Request" unicast of the notification service.
void SendWakeUp(uint64_t userId, uint64_t deviceId, const std::string& message)
{
    constexpr char kClientConnect = 4;
    const auto& ans = deviceId == familysvc::kSecondDeviceId && g_peerAns != nullptr ? g_peerAns : g_ans;
    if (ans != nullptr) {
        ans->SendUnicast(userId, deviceId, std::string(1, kClientConnect) + message);
    }
}

std::shared_ptr<void> AttachRendezvousService(familysvc::FamilyServices& services)
{
    g_pxdOptions.wakeUp = SendWakeUp;
    // Logged-in devices stay logged in while nothing happens.
    g_pxdOptions.keepAliveSeconds = 5;
    auto server = std::make_shared<pxd_stand_in::RendezvousServer>(g_pxdOptions);
    int rc = server->Start();
    if (rc != 0) {
        fprintf(stderr, "rendezvous service cannot start: %s\n", strerror(-rc));
        return nullptr;
    }
    g_pxd = server;
    std::weak_ptr<pxd_stand_in::RendezvousServer> weak = server;
    services.Handle("POST", "/test/rendezvous",
                    [weak](const familysvc::Request& req) { return RendezvousSwitches(weak, req); });
    fprintf(g_lines, "rendezvous service on 127.0.0.1 port %u\n", server->Port());
    return server;
}

// The cloud storage for the sessions the identity service hands out.
std::shared_ptr<void> AttachStorage(familysvc::FamilyServices& s)
{
    g_storage = std::make_shared<familysvc::StorageServices>(s);
    const familysvc::IdentityDirectory* identity = g_identity.get();
    g_storage->SetSessionCheck(
        [identity](const std::string& user, const std::string& handle, const std::string& ticket) {
            return identity->StorageSessionLive(user, handle, ticket);
        });
    if (g_holdData) {
        g_storage->SetDataMode(familysvc::StorageServices::DataMode::SlowBody,
                               std::make_shared<familysvc::Gate>(g_dataGate));
    }
    return g_storage;
}

std::shared_ptr<void> AttachStorageProxy(familysvc::FamilyServices& s)
{
    familysvc::CertificateOptions leaf;
    leaf.dnsNames.push_back(std::string("www.") + familysvc::InfraServices::kDefaultDomain);
    leaf.dnsNames.push_back(std::string("*.") + familysvc::InfraServices::kDefaultDomain);
    g_proxyOptions.tls = true;
    g_proxyServer = std::make_unique<familysvc::FamilyServices>(g_proxyOptions, s.authority().issue(leaf));
    g_proxy = std::make_shared<familysvc::StorageProxyServices>(*g_proxyServer);
    const familysvc::IdentityDirectory* identity = g_identity.get();
    g_proxy->SetCallerCheck([identity](const std::string& user, const std::string& handle, const std::string& ticket) {
        return identity->StorageSessionLive(user, handle, ticket);
    });
    if (!g_proxyServer->Start()) {
        fprintf(stderr, "storage proxy cannot listen on port %d\n", g_proxyOptions.port);
        return nullptr;
    }
    g_identity->SetStorageCluster(kProxyHost, 443);
    g_proxy->AnswerSharedReadsOn(s);
    fprintf(g_lines, "storage proxy on HTTPS port %d\n", g_proxyServer->port());
    return g_proxy;
}

// The test account's second device, which the tunnel's test peer plays:
// POST /test/second-device/ids writes the peer's files (its ids name the
// user's devices linked so far); POST /test/second-device/route?port=N
// routes the device to the peer's port and tells the user's engines that
// their storage changed; POST /test/second-device/online tells them (and
// every later login) that it is online. GET /test/datasets lists the first account's
// datasets ("dataset NAME: ID" lines); GET /test/backup the files of its
// backup stream ("SHA256 SIZE PATH" lines); GET /test/directory/calls?operation=
// NAME[&operation=NAME2] counts the identity and directory calls of those
// operations. GET /test/storage/requests?route=R
// counts the requests a storage route (a REST word, or "data") took.
void HandleTestRoutes(familysvc::FamilyServices& services)
{
    auto plain = [](int status, const std::string& body) {
        familysvc::Reply reply;
        reply.status = status;
        reply.contentType = "text/plain";
        reply.body = body;
        return reply;
    };
    services.Handle("POST", "/test/second-device/ids", [plain](const familysvc::Request&) {
        if (g_secondDeviceDir.empty() || g_accounts.empty()) {
            return plain(404, "no second device\n");
        }
        if (!familysvc::WriteSecondDeviceFiles(g_secondDeviceDir, *g_identity, g_accounts[0].userId, g_secondDeviceKey,
                                               SecondDeviceRelayLines(g_accounts[0]), g_library)) {
            return plain(500, "cannot write the second device's files\n");
        }
        return plain(200, "ok\n");
    });
    services.Handle("POST", "/test/second-device/route", [plain](const familysvc::Request& req) {
        auto port = req.params.find("port");
        const long n = port == req.params.end() ? 0 : strtol(port->second.c_str(), nullptr, 10);
        if (g_accounts.empty() || n <= 0 || n > 65535) {
            return plain(400, "port?\n");
        }
        const familysvc::Account& account = g_accounts[0];
        familysvc::RouteSecondDevice(*g_identity, account, (int)n, g_library);
        for (const familysvc::LinkedDevice& d : g_identity->devices(account.userId)) {
            if (d.deviceId != familysvc::kSecondDeviceId && g_ans != nullptr) {
                g_ans->SendUnicast(account.userId, d.deviceId, familysvc::StorageChangedNotification(account.userId));
            }
        }
        return plain(200, "ok\n");
    });
    // The device is online: the connected engine hears it, as the
    // notification service tells of a device that logged in, and so does
    // every later login (one after the engine lost its connection too,
    // which forgets the states it knew). Until then the device is offline,
    // as a PC that has not come up yet: an engine told otherwise would try
    // it before anything listens.
    services.Handle("POST", "/test/second-device/online", [plain](const familysvc::Request&) {
        constexpr uint64_t kOnline = 1;
        if (g_ans == nullptr) {
            return plain(503, "no notification service\n");
        }
        g_ans->SetStateListAtLogin({{familysvc::kSecondDeviceId, kOnline}});
        if (g_ans->SendDeviceUpdate(familysvc::kSecondDeviceId, kOnline) != 0) {
            return plain(200, "ok: no engine is connected, its next login hears it\n");
        }
        return plain(200, "ok\n");
    });
    // What the first account's backup stream holds: "SHA256 SIZE PATH" lines.
    services.Handle("GET", "/test/backup", [plain](const familysvc::Request&) {
        std::string lines;
        for (const familysvc::Dataset& d : g_identity->datasets(g_accounts.empty() ? 0 : g_accounts[0].userId)) {
            if (d.name != "Vistrel" || g_proxy == nullptr) {
                continue;
            }
            for (const std::string& path : g_proxy->PathsOf(d.datasetId)) {
                const std::string content = g_proxy->ContentOf(d.datasetId, path);
                unsigned char digest[SHA256_DIGEST_LENGTH];
                SHA256((const unsigned char*)content.data(), content.size(), digest);
                lines += familysvc::LowerHex(std::string((const char*)digest, sizeof(digest))) + " " +
                         std::to_string(content.size()) + " " + path + "\n";
            }
        }
        return plain(200, lines);
    });
    services.Handle("GET", "/test/datasets", [plain](const familysvc::Request&) {
        std::string lines;
        for (const familysvc::Dataset& d : g_identity->datasets(g_accounts.empty() ? 0 : g_accounts[0].userId)) {
            lines += "dataset " + d.name + ": " + std::to_string(d.datasetId) + "\n";
        }
        return plain(200, lines);
    });
    services.Handle("GET", "/test/directory/calls", [plain](const familysvc::Request& req) {
        size_t n = 0;
        for (auto [it, end] = req.params.equal_range("operation"); it != end; ++it) {
            n += g_identity->calls(it->second).size();
        }
        return plain(200, std::to_string(n) + "\n");
    });
    services.Handle("GET", "/test/storage/requests", [plain](const familysvc::Request& req) {
        auto route = req.params.find("route");
        if (route == req.params.end() || g_storage == nullptr) {
            return plain(400, "route?\n");
        }
        return plain(200, std::to_string(g_storage->RequestCount(route->second)) + "\n");
    });
}

const ServiceModule kModules[] = {
    {"infra", AttachInfraServices},
    {"notification", AttachNotificationService},
    {"rendezvous", AttachRendezvousService},
    {"storage", AttachStorage},
    {"storage proxy", AttachStorageProxy},
    {"operations", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::OpsServices>(s); }},
    {"file share", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::FileShareServices>(s); }},
    // The cloud REST service: account attributes and the usage-event records
    // the application posts as the user works.
    {"cloud rest", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::CloudRestServices>(s); }},
    // The first-app-start report, signed under the stand-in's constant.
    {"event reports",
     [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::EventReportServices>(s); }},
    // Shared files for the sessions the identity service hands out, kept in
    // the storage proxy's store as well, where the engine's share sync finds
    // what the user shares from the application.
    {"shared storage",
     [](familysvc::FamilyServices& s) {
         auto shared = std::make_shared<familysvc::SharedStorageServices>(
             s, familysvc::SharedStorageServices::Accept(*g_identity));
         shared->KeepSharedFilesIn(g_proxy.get());
         return shared;
     }},
    // The usage statistics intake (answers "{}" to every report), and the
    // data-access server's intake of the tunnel's daily device reports.
    {"statistics",
     [](familysvc::FamilyServices& s) {
         s.Handle("POST", "/das/cloud/v3/eventReports", [](const familysvc::Request&) {
             familysvc::Reply reply;
             reply.contentType = "application/json";
             reply.body = "{}";
             return reply;
         });
         return std::make_shared<familysvc::StatEventsServices>(s, *g_identity);
     }},
};

void usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--port N] [--ca-file PATH] [--http]\n"
            "          [--ans-address A] [--ans-tcp-port N] [--ans-udp-port N] [--pxd-port N] [--proxy-port N]\n"
            "          [--account NAME:PASSWORD:USERID:CLUSTER]... [--provision ENGINE_DATA_DIR]\n"
            "          [--account-file FILE] [--device-material DIR] [--state FILE] [--hold-login]\n"
            "          [--second-device DIR] [--hold-data] [--log-root DIR] [--library sample|demo]\n"
            "          [--title PARTNER:TITLE_ID:APP_GUID:APP_VERSION:APP_MIN_VERSION:CCD_MIN_VERSION]...\n",
            program);
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return out.good() && chmod(path.c_str(), 0600) == 0;
}

// Prepares an engine data folder for this process: the security core's
// master key and configuration record (made fresh by this process, so they
// match only the credentials it mints), the CA of its certificate, and the
// settings that send the service hosts of the test domain here.
bool provision(const std::string& dataDir, const familysvc::FamilyServices& server)
{
    std::string conf = dataDir + "/conf";
    std::error_code ec;
    std::filesystem::create_directories(conf, ec);
    if (ec) {
        return false;
    }
    std::string hex;
    char h[3];
    for (int i = 0; i < 16; i++) {
        snprintf(h, sizeof(h), "%02x", g_identity->masterKey()[i]);
        hex += h;
    }
    std::vector<uint8_t> record = g_identity->configRecord();
    const std::string domain = familysvc::InfraServices::kDefaultDomain;
    const std::string here = "=127.0.0.1:" + std::to_string(server.port());
    std::string connectTo = "www." + domain + ":443" + here;
    for (const familysvc::Account& a : g_accounts) {
        connectTo += ",www-c" + std::to_string(a.clusterId) + "." + domain + ":443" + here;
        if (auto pxd = g_pxd.lock()) {
            connectTo += ",pxd-c" + std::to_string(a.clusterId) + "." + domain +
                         ":16956=127.0.0.1:" + std::to_string(pxd->Port());
        }
        if (g_proxyServer) {
            connectTo += "," + kProxyHost + ":443=127.0.0.1:" + std::to_string(g_proxyServer->port());
        }
        if (g_ans) {
            connectTo += ",ans-c" + std::to_string(a.clusterId) + "." + domain + ":443=" + g_ans->Address() + ":" +
                         std::to_string(g_ans->TcpPort());
        }
    }
    std::string settings = "infraDomain = " + domain + "\n" + "esMasterKeyFile = " + conf + "/es_master.key\n" +
                           "esConfigRecordFile = " + conf + "/es_config.rec\n" + "caFile = " + conf +
                           "/family_ca.pem\n" + "connectTo = " + connectTo + "\n";
    return writeFile(conf + "/es_master.key", hex + "\n") &&
           writeFile(conf + "/es_config.rec", std::string(record.begin(), record.end())) &&
           server.authority().writeCaFile(conf + "/family_ca.pem") && writeFile(conf + "/common.conf", settings);
}

bool parseAccount(const char* text, familysvc::Account& account)
{
    std::vector<std::string> parts;
    std::string t = text;
    size_t pos = 0;
    while (parts.size() < 3) {
        size_t colon = t.find(':', pos);
        if (colon == std::string::npos) {
            return false;
        }
        parts.push_back(t.substr(pos, colon - pos));
        pos = colon + 1;
    }
    parts.push_back(t.substr(pos));
    account.userName = parts[0];
    account.password = parts[1];
    account.userId = strtoull(parts[2].c_str(), nullptr, 10);
    account.clusterId = strtoll(parts[3].c_str(), nullptr, 10);
    account.accountId = "acct-" + parts[2];
    return !account.userName.empty() && account.userId != 0;
}

// A title the update service publishes for a partner, current at its
// version: the application at APP_VERSION needs no update while it is at
// least APP_MIN_VERSION and its engine at least CCD_MIN_VERSION.
bool parseTitle(const char* text, std::string& partner, familysvc::UpdateTitle& title)
{
    std::vector<std::string> parts;
    std::string t = text;
    size_t pos = 0;
    for (;;) {
        size_t colon = t.find(':', pos);
        parts.push_back(t.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
        if (colon == std::string::npos) {
            break;
        }
        pos = colon + 1;
    }
    if (parts.size() != 6) {
        return false;
    }
    for (const std::string& part : parts) {
        if (part.empty()) {
            return false;
        }
    }
    partner = parts[0];
    title.titleId = parts[1];
    title.version = 1;
    title.appGuid = parts[2];
    title.appVersion = parts[3];
    title.appMinVersion = parts[4];
    title.ccdMinVersion = parts[5];
    title.appMessage = "Version " + parts[3] + ".";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int linesFd = dup(STDOUT_FILENO);
    if (linesFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (g_lines = fdopen(linesFd, "w")) == nullptr) {
        fprintf(stderr, "family_services: cannot set up standard output\n");
        return 1;
    }
    // A script or test reading these lines through a pipe sees each at once.
    setvbuf(g_lines, nullptr, _IOLBF, 0);
    familysvc::FamilyServices::Options options;
    std::string caFile;
    std::string provisionDir;
    std::string materialDir;
    std::string stateFile;
    std::string logRoot;
    bool holdLogin = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--port") && i + 1 < argc) {
            options.port = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--ca-file") && i + 1 < argc) {
            caFile = argv[++i];
        } else if (!strcmp(argv[i], "--http")) {
            options.tls = false;
        } else if (!strcmp(argv[i], "--ans-address") && i + 1 < argc) {
            g_ansConfig.address = argv[++i];
        } else if (!strcmp(argv[i], "--ans-tcp-port") && i + 1 < argc) {
            g_ansConfig.tcpPort = (uint16_t)atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--ans-udp-port") && i + 1 < argc) {
            g_ansConfig.udpPort = (uint16_t)atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--pxd-port") && i + 1 < argc) {
            g_pxdOptions.port = (uint16_t)atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--account") && i + 1 < argc) {
            familysvc::Account account;
            if (!parseAccount(argv[++i], account)) {
                usage(argv[0]);
                return 2;
            }
            g_accounts.push_back(account);
        } else if (!strcmp(argv[i], "--account-file") && i + 1 < argc) {
            // The same text as --account, one per line, kept off the command
            // line that every local user can read.
            std::ifstream in(argv[++i]);
            std::string line;
            bool any = false;
            while (std::getline(in, line)) {
                familysvc::Account account;
                if (line.empty()) {
                    continue;
                }
                if (!parseAccount(line.c_str(), account)) {
                    usage(argv[0]);
                    return 2;
                }
                g_accounts.push_back(account);
                any = true;
            }
            if (!any) {
                fprintf(stderr, "no account in %s\n", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--provision") && i + 1 < argc) {
            provisionDir = argv[++i];
        } else if (!strcmp(argv[i], "--device-material") && i + 1 < argc) {
            materialDir = argv[++i];
        } else if (!strcmp(argv[i], "--state") && i + 1 < argc) {
            stateFile = argv[++i];
        } else if (!strcmp(argv[i], "--proxy-port") && i + 1 < argc) {
            g_proxyOptions.port = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--second-device") && i + 1 < argc) {
            g_secondDeviceDir = argv[++i];
        } else if (!strcmp(argv[i], "--library") && i + 1 < argc) {
            const std::string library = argv[++i];
            if (library != "sample" && library != "demo") {
                usage(argv[0]);
                return 2;
            }
            g_library = library == "demo" ? familysvc::Library::Demo : familysvc::Library::Sample;
        } else if (!strcmp(argv[i], "--hold-data")) {
            g_holdData = true;
        } else if (!strcmp(argv[i], "--hold-login")) {
            holdLogin = true;
        } else if (!strcmp(argv[i], "--log-root") && i + 1 < argc) {
            logRoot = argv[++i];
        } else if (!strcmp(argv[i], "--title") && i + 1 < argc) {
            std::string partner;
            familysvc::UpdateTitle title;
            if (!parseTitle(argv[++i], partner, title)) {
                usage(argv[0]);
                return 2;
            }
            g_titles.emplace_back(partner, title);
        } else {
            usage(argv[0]);
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Before any service starts, since each one logs: the trace goes to
    // <log root>/logs/family_services/ (and its copy to standard error).
    LOGInit("family_services", logRoot.empty() ? nullptr : logRoot.c_str());

    // Device credentials are signed with the kept keys and sealed under the
    // kept master key, so an engine provisioned from that folder in an earlier
    // run still loads the credentials it got then.
    uint8_t masterKey[16];
    if (!materialDir.empty() && !esctest::UseMaterial(materialDir, masterKey)) {
        fprintf(stderr, "cannot read the device material in %s\n", materialDir.c_str());
        return 1;
    }

    familysvc::FamilyServices server(options);
    std::vector<std::shared_ptr<void>> attached;
    for (const ServiceModule& m : kModules) {
        std::shared_ptr<void> service = m.attach(server);
        if (!service) {
            return 1;
        }
        attached.push_back(service);
    }
    if (!materialDir.empty()) {
        g_identity->SetMasterKey(masterKey);
    }
    if (!stateFile.empty() && !g_identity->KeepStateIn(stateFile)) {
        fprintf(stderr, "cannot read the state in %s\n", stateFile.c_str());
        return 1;
    }
    if (holdLogin) {
        g_identity->BeforeNextAnswer("Login", [] { g_loginHold.Wait(); });
    }
    // Every account of the service has its datasets with their content and
    // the second device.
    g_secondDeviceKey = familysvc::SecondDeviceKey(g_secondDeviceDir);
    g_identity->OnDatasetAdded([](uint64_t, uint64_t datasetId) { g_storage->AddDataset(datasetId); });
    // A change of a dataset's content is told to its owner's devices.
    g_storage->OnContentChanged([](uint64_t datasetId) {
        for (const familysvc::Account& a : g_accounts) {
            for (const familysvc::Dataset& d : g_identity->datasets(a.userId)) {
                if (d.datasetId != datasetId || g_ans == nullptr) {
                    continue;
                }
                for (const familysvc::LinkedDevice& device : g_identity->devices(a.userId)) {
                    if (device.deviceId == familysvc::kSecondDeviceId) {
                        continue; // the test peer keeps no notification connection
                    }
                    g_ans->SendUnicast(a.userId, device.deviceId,
                                       familysvc::ContentChangedNotification(a.userId, datasetId));
                }
            }
        }
    });
    for (const familysvc::Account& a : g_accounts) {
        familysvc::SeedAccount(*g_identity, *g_storage, *g_proxy, a, g_secondDeviceKey, g_library);
    }
    HandleTestRoutes(server);
    if (!caFile.empty() && !server.authority().writeCaFile(caFile)) {
        fprintf(stderr, "cannot write %s\n", caFile.c_str());
        return 1;
    }
    if (!server.Start()) {
        fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    if (!provisionDir.empty() && !provision(provisionDir, server)) {
        fprintf(stderr, "cannot provision %s\n", provisionDir.c_str());
        return 1;
    }
    fprintf(g_lines, "family_services listening on %s\n", server.baseUrl().c_str());
    fprintf(g_lines, "%s port %d\n", options.tls ? "HTTPS" : "HTTP", server.port());
    if (!caFile.empty()) {
        fprintf(g_lines, "CA file %s\n", caFile.c_str());
    }
    for (const familysvc::Account& a : g_accounts) {
        fprintf(g_lines, "account %s, user id %llu, cluster %lld\n", a.userName.c_str(), (unsigned long long)a.userId,
                (long long)a.clusterId);
    }
    // What the first account holds, for whoever tries the engine by hand.
    if (!g_accounts.empty()) {
        for (const familysvc::Dataset& d : g_identity->datasets(g_accounts[0].userId)) {
            fprintf(g_lines, "dataset %s: %llu\n", d.name.c_str(), (unsigned long long)d.datasetId);
        }
        fprintf(g_lines, "second device %llu\n", (unsigned long long)familysvc::kSecondDeviceId);
        for (const familysvc::SeedPhoto& p : familysvc::SeedPhotos(g_library)) {
            fprintf(g_lines, "photo %s/%s (taken %s): thumbnail %s, photo %s\n", p.album.c_str(), p.title.c_str(),
                    p.takenAt.c_str(), familysvc::ThumbnailUrl(p).c_str(), familysvc::PhotoUrl(p).c_str());
        }
    }
    fflush(g_lines);
    int sig = 0;
    sigwait(&signals, &sig);
    g_loginHold.Release();
    g_dataGate.open();
    server.Stop();
    if (g_proxyServer) {
        g_proxyServer->Stop();
    }
    return 0;
}
