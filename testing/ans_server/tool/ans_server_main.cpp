// Runs the loopback notification server until interrupted.
//   ans_server [--address A] [--tcp-port N] [--udp-port N] [--key K] [--blob B]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ans_test_server.h"

// Set by the handler and read by the loop in main. A volatile sig_atomic_t is a type that a signal
// handler may write.
static volatile sig_atomic_t g_stop = 0;

static void on_signal(int) {
    g_stop = 1;
}

int main(int argc, char** argv) {
    zaz::test::AnsTestServerConfig config;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--address") {
            config.address = value;
        } else if (name == "--tcp-port") {
            config.tcpPort = (uint16_t)atoi(value);
        } else if (name == "--udp-port") {
            config.udpPort = (uint16_t)atoi(value);
        } else if (name == "--key") {
            config.sessionKey = value;
        } else if (name == "--blob") {
            config.loginBlob = value;
        } else {
            fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    zaz::test::AnsTestServer server(config);
    int rc = server.Start();
    if (rc != 0) {
        // A failed Start() gives a negated error number, so the sign is turned back for strerror.
        fprintf(stderr, "cannot start: %s\n", strerror(-rc));
        return 1;
    }
    printf("notification server on %s tcp %u udp %u\n", server.Address().c_str(), server.TcpPort(), server.UdpPort());
    // Output to a pipe is buffered, so without the flush a parent process would not see the ports
    // while this one sleeps.
    fflush(stdout);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // pause() returns after a handler has run, and the flag then ends the loop.
    while (!g_stop) {
        pause();
    }
    server.Stop();
    return 0;
}
