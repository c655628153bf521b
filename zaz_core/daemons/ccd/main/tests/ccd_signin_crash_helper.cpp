// A sign-in through the engine's local service, in a process of its own that
// the crash-point runner ends at a chosen write point: the engine starts on
// the root it is given (not counted), the sign-in's request comes from curl
// as an application's would, then the engine stops.
//   ccd_signin_crash_helper ROOT BODY_FILE LOG_FILE
// The answer the application got goes to ROOT/../signin.answer (curl's
// file, left by a run ended at its point) or ROOT/../signin.kept.
// Exit status 0 when the sign-in answered 200 and the engine stopped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ccd_core.h"
#include "crash_runner.h"
#include "test_support.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    const std::string root = argv[1];
    const std::string body = argv[2];
    // The engine copies its log lines to standard output.
    int log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0 || dup2(log, STDOUT_FILENO) < 0) {
        return 2;
    }
    return zaz::faults::RunHelperScenario(
        [&] { return CCDStart("ccd", root.c_str(), nullptr, nullptr, nullptr) == 0 ? 0 : 3; },
        [&] {
            const uint16_t port = (uint16_t)atoi(zaz::test::ReadFile(root + "/cc/iotp").c_str());
            const std::string local = "X-zaz-local: " + zaz::test::ReadFile(root + "/cc/iotk");
            // curl's answer file stays when this process ends at its point;
            // an answer read to its end is kept beside it.
            zaz::test::CurlAnswer a = zaz::test::Curl("POST", port, "/self/v1/apps?singleSignOn=false", {local}, body,
                                                      root + "/../signin.answer");
            zaz::test::WriteFile(root + "/../signin.kept", a.body);
            CCDShutdown();
            CCDWaitForExit();
            return a.status == 200 ? 0 : 4;
        });
}
