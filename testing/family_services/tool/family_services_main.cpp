// The family's services on loopback as a process of its own, for working on
// the engine by hand: prints the URL, writes the test CA for the client, and
// serves until interrupted.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family_services.h"

namespace {

// Every service the stand-in offers attaches itself to the one server here.
struct ServiceModule {
    const char* name;
    std::function<std::shared_ptr<void>(familysvc::FamilyServices&)> attach;
};

const ServiceModule kModules[] = {
    {"infra", [](familysvc::FamilyServices& s) { return std::make_shared<familysvc::InfraServices>(s); }},
};

void usage(const char* program)
{
    fprintf(stderr, "usage: %s [--port N] [--ca-file PATH] [--http]\n", program);
}

}  // namespace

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
    for (const ServiceModule& m : kModules) attached.push_back(m.attach(server));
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
