// The demo's cast receiver: listens on 127.0.0.1 until SIGINT or SIGTERM.
//   zaz_cast_receiver [--port N] [--name "Friendly name"] [--fetch]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cast_receiver.h"

int main(int argc, char** argv)
{
    zaz::test::CastReceiver::Options options;
    options.friendlyName = "Demo receiver";
    options.deviceId = "demo-receiver";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "zaz_cast_receiver: --port takes a number 0-65535\n");
                return 2;
            }
            options.port = int(port);
        } else if (arg == "--name" && i + 1 < argc) {
            options.friendlyName = argv[++i];
        } else if (arg == "--fetch") {
            options.fetchMedia = true;
        } else {
            std::fprintf(stderr, "usage: zaz_cast_receiver [--port N] [--name NAME] [--fetch]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so only sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    zaz::test::CastReceiver receiver(options);
    if (!receiver.start()) {
        std::fprintf(stderr, "zaz_cast_receiver: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    std::printf("%s\n", receiver.address().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    receiver.stop();
    return 0;
}
