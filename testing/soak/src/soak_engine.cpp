#include "soak_engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "crash_runner.h"
#include "faults.h"

namespace zaz::soak {
namespace {

// One start: the exit status, or -2 when it did not end within the limit.
int runOnce(const std::vector<std::string>& argv, const Fault& fault, bool withFault,
            const std::vector<std::string>& environment)
{
    zaz::faults::HelperProcess helper;
    helper.environment = environment;
    if (withFault && !fault.failCall.empty()) {
        helper.environment.push_back(std::string(zaz::faults::kFailCallVariable) + "=" + fault.failCall);
    }
    const int point = withFault ? fault.crashPoint : 0;
    if (helper.Start(argv, point) != 0) {
        return -3;
    }
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    while (!helper.Ended()) {
        if (withFault && fault.killAfterMs >= 0 && elapsedMs() >= fault.killAfterMs) {
            return helper.Kill();
        }
        if (elapsedMs() > kSettleLimitMs) {
            helper.Kill();
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return helper.Wait();
}

} // namespace

std::string RunUntilSettled(const std::vector<std::string>& argv, const Fault& fault,
                            const std::vector<int>& failCallStatuses, const std::vector<std::string>& environment)
{
    int status = runOnce(argv, fault, true, environment);
    for (int restart = 0; restart < 3; restart++) {
        if (status == 0) {
            return std::string();
        }
        if (status == -2) {
            return "the engine did not settle within " + std::to_string(kSettleLimitMs / 1000) + " s";
        }
        // A helper ends with one of its own statuses when it could not go
        // on (the sync helper's 3: the configuration could not be made): a
        // system call failing under it explains that, and the engine makes
        // it again at its next start.
        const bool failed = std::find(failCallStatuses.begin(), failCallStatuses.end(), status) !=
                            failCallStatuses.end();
        const bool explained = (restart == 0 && fault.crashPoint > 0 && status == zaz::faults::kCrashStatus) ||
                               (restart == 0 && fault.killAfterMs >= 0 && status == kKilledStatus) ||
                               (restart == 0 && !fault.failCall.empty() && failed);
        if (!explained) {
            return "the engine ended with status " + std::to_string(status) +
                   (restart == 0 ? " under its fault" : " after a restart");
        }
        status = runOnce(argv, fault, false, environment);
    }
    return status == 0 ? std::string() : "the engine never settled after its restarts";
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

} // namespace zaz::soak
