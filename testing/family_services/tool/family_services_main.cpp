// The family's services on loopback as a process of its own, for working on
// the engine by hand: prints the URLs, writes the test CA for the client, and
// serves until interrupted. The infrastructure services answer over HTTPS;
// the notification service listens on its own TCP and UDP ports.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ans_test_server.h"
#include "family_services.h"
#include "storage_services.h"

namespace {

zaz::test::AnsTestServerConfig g_ansConfig;

// Every service the stand-in offers attaches itself here: the HTTP services to
// the one server, the notification service beside it on its own ports.
struct ServiceModule {
    const char* name;
    std::function<std::shared_ptr<void>(familysvc::FamilyServices&)> attach;
};

std::shared_ptr<void> AttachNotificationService(familysvc::FamilyServices&)
{
    auto server = std::make_shared<zaz::test::AnsTestServer>(g_ansConfig);
    int rc = server->Start();
    if (rc != 0) {
        fprintf(stderr, "notification service cannot start: %s\n", strerror(-rc));
        return nullptr;
    }
    printf("notification service on %s tcp %u udp %u\n", server->Address().c_str(), server->TcpPort(),
           server->UdpPort());
    return server;
}

const ServiceModule kModules[] = {
    {"infra", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::InfraServices>(s); }},
    {"notification", AttachNotificationService},
    {"storage", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::StorageServices>(s); }},
};

void usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--port N] [--ca-file PATH] [--http]\n"
            "          [--ans-address A] [--ans-tcp-port N] [--ans-udp-port N]\n",
            program);
}

} // namespace

int main(int argc, char** argv)
{
    familysvc::FamilyServices::Options options;
    std::string caFile;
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

    familysvc::FamilyServices server(options);
    std::vector<std::shared_ptr<void>> attached;
    for (const ServiceModule& m : kModules) {
        std::shared_ptr<void> service = m.attach(server);
        if (!service) {
            return 1;
        }
        attached.push_back(service);
    }
    if (!caFile.empty() && !server.authority().writeCaFile(caFile)) {
        fprintf(stderr, "cannot write %s\n", caFile.c_str());
        return 1;
    }
    if (!server.Start()) {
        fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    printf("family_services listening on %s\n", server.baseUrl().c_str());
    fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}
