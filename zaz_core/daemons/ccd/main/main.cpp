// ccd: the engine as a process of its own. It starts the engine on a root
// folder, prints where it keeps its files and where its local HTTP service
// listens and who is signed in, and runs until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cache.h"
#include "cache_player.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "ccd_core.h"
#include "ccd_root.h"
#include "console_progress.h"
#include "http_service.h"
#include "local_servers.h"

namespace {

void Usage(FILE* out, const char* program)
{
    fprintf(out,
            "usage: %s [--root DIR] [--title-id ID] [--partner-id ID] [--photo-app] [--help]\n"
            "  --root DIR        the engine's folder (default: below the platform's home directory)\n"
            "  --title-id ID     the application's title id (default 0)\n"
            "  --partner-id ID   the partner id (default orvo)\n"
            "  --photo-app       a photo application is in the foreground from the start (the\n"
            "                    engine syncs the photos' metadata and thumbnails only then)\n",
            program);
}

struct Options {
    std::string root;
    const char* titleId = nullptr;
    const char* partnerId = nullptr;
    bool photoApp = false;
    bool help = false;
};

// False on an unknown option or one without its value.
bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            o.help = true;
        } else if (strcmp(a, "--root") == 0 && hasValue) {
            o.root = argv[++i];
        } else if (strcmp(a, "--photo-app") == 0) {
            o.photoApp = true;
        } else if (strcmp(a, "--title-id") == 0 && hasValue) {
            o.titleId = argv[++i];
        } else if (strcmp(a, "--partner-id") == 0 && hasValue) {
            o.partnerId = argv[++i];
        } else {
            fprintf(stderr, "ccd: unknown option or missing value: %s\n", a);
            return false;
        }
    }
    return true;
}

// The user the start signed in again from the engine's cache, so that whoever
// runs the engine sees that no new sign-in is needed.
void PrintSignedInUser(FILE* lines)
{
    CacheAutoLock lock;
    if (lock.LockForRead() < 0) {
        return;
    }
    const CachePlayer* user = cache_getTheUser();
    if (user != nullptr && user->user_id() != 0) {
        fprintf(lines, "signed in: %s (user id %llu)\n", user->username().c_str(), (unsigned long long)user->user_id());
    } else {
        fprintf(lines, "nobody signed in\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr, argv[0]);
        return 2;
    }
    if (options.help) {
        Usage(stdout, argv[0]);
        return 0;
    }
    // Standard output carries this program's own lines and nothing else: the
    // engine's logger copies every log line to descriptor 1, so that
    // descriptor becomes standard error and the lines keep the original.
    FILE* lines = nullptr;
    int linesFd = dup(STDOUT_FILENO);
    if (linesFd >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        lines = fdopen(linesFd, "w");
    }
    if (lines == nullptr) {
        fprintf(stderr, "ccd: cannot set up standard output\n");
        return 1;
    }
    // Whoever reads these lines through a pipe sees each one at once.
    setvbuf(lines, nullptr, _IOLBF, 0);

    // Blocked before any engine thread exists, so every thread inherits the
    // mask and the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string root = options.root;
    if (root.empty()) {
        int rv = CCD_GetDefaultAppDataPath(root);
        if (rv != 0) {
            fprintf(stderr, "ccd: no home directory for the default root: %d\n", rv);
            return 1;
        }
    }
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    fprintf(lines, "root %s, logs in %s/logs\n", root.c_str(), root.c_str());

    int rv = CCDStart("ccd", root.c_str(), nullptr, options.titleId, options.partnerId);
    if (rv != 0) {
        fprintf(lines, "engine start failed: %d\n", rv);
        return 1;
    }
    fprintf(lines, "local HTTP service on 127.0.0.1:%u (%s/cc/iotp)\n",
            (unsigned)HttpService_GetPort(LocalServers_Get()), root.c_str());
    if (options.photoApp) {
        // What a photo application tells the engine when it comes to the
        // foreground.
        ccd::UpdateAppStateInput in;
        ccd::UpdateAppStateOutput out;
        in.set_app_id(options.titleId != nullptr ? options.titleId : "ccd");
        in.set_foreground_mode(true);
        in.set_app_type(ccd::CCD_APP_PHOTO);
        rv = CCDIUpdateAppState(in, &out);
        fprintf(lines, rv == 0 ? "photo application in the foreground\n" : "photo application refused: %d\n", rv);
    }
    PrintSignedInUser(lines);
    fprintf(lines, "running; stop with Ctrl-C or SIGTERM\n");
    // The reporter's lines come after the running line, so that whoever
    // waits for that line sees it first.
    ConsoleProgress_Start(lines);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    // The reporter ends first: no progress line after the stopping line.
    ConsoleProgress_Stop();
    fprintf(lines, "%s received; stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    CCDShutdown();
    CCDWaitForExit();
    fprintf(lines, "stopped\n");
    return 0;
}
