// Crash points for scenarios that run threads (engine threads, a stand-in
// server), where RunInChild's fork is not safe: the scenario runs in a
// helper program of its own, started fresh for each point with "crash at
// write point N", and the test checks the state each run left.
//
// The helper's main:
//     int main() { return zaz::faults::RunHelperScenario([] { ...; return 0; }); }
// The test:
//     zaz::faults::CrashSweep sweep;
//     sweep.argv = {HELPER_PATH, ...};
//     sweep.reset = [&] { ... fresh state ... };
//     sweep.check = [&](const std::string& run) { SCOPED_TRACE(run); ... reopen, finish, assert ... };
//     CrashSweepResult r = zaz::faults::SweepCrashPoints(sweep);
//     EXPECT_TRUE(r.failures.empty());
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zaz::faults {

// What a runner tells its helper: the write point to end at ("N", or "N
// after" to end just after that call), and the file to report the number
// of write points in when the scenario returns.
constexpr const char* kCrashPointVariable = "ZAZ_CRASH_POINT";
constexpr const char* kPointCountVariable = "ZAZ_CRASH_POINT_COUNT_FILE";
// A call of the table that fails once in the helper: "CALL NTH ERRNO" (the
// nth call of CALL, counted from the scenario's start, fails with ERRNO).
constexpr const char* kFailCallVariable = "ZAZ_FAIL_CALL";
// The helper's wall clock set this many seconds (signed) off the system's,
// as a clock that jumped between two of its starts; its monotonic clock and
// its waits stay the system's.
constexpr const char* kWallShiftVariable = "ZAZ_WALL_CLOCK_SHIFT";

// In a helper program: installs the fault VFS (SQLite's syncs are points
// too), arms the crash point its runner named for the whole process, runs
// the scenario and returns its result (the helper's exit status), after
// writing the count of write points passed when the runner asked for it.
int RunHelperScenario(const std::function<int()>& scenario);
// The same, with a preparation that runs first, before the crash point is
// armed and with its write points not counted (an engine's start before the
// scenario under test); a preparation that fails (non-zero) ends the helper
// with its result.
int RunHelperScenario(const std::function<int()>& prepare, const std::function<int()>& scenario);

// One helper program run, started with posix_spawn in this process's
// environment plus the crash point (and the entries of `environment`).
class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess(); // kills and reaps a helper still running
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // argv[0] is the program's path. point 0: no crash point. countFile:
    // where the helper reports its write points (empty: nowhere). 0 or an
    // errno.
    int Start(const std::vector<std::string>& argv, int point, const std::string& countFile = std::string());
    // Waits for the end: the exit status, 128 + the signal that ended it, or
    // -1 when there is no helper.
    int Wait();
    // Waits for the end for at most limitMs of real time: the status as
    // Wait gives it, or, with the helper still running then, its threads'
    // stacks written to stderr, the helper killed, and kStuckStatus.
    int WaitWithin(int limitMs);
    static constexpr int kStuckStatus = -2;
    // Whether the helper has ended (it is then reaped by Wait), without
    // waiting.
    bool Ended() const;
    // NAME=VALUE entries added to the environment of the next Start.
    std::vector<std::string> environment;
    // Ends the helper at once (SIGKILL), wherever it is, and waits for it.
    int Kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Writes every thread's stack of process `pid` (this process's own when 0)
// to stderr, through gdb where it is installed: what a stuck test waits on.
void DumpThreadStacks(pid_t pid = 0);

struct CrashSweep {
    std::vector<std::string> argv;
    // Puts the state back to where every run starts.
    std::function<void()> reset;
    // After a run (named in the argument: "uninterrupted" or "crash at write
    // point N"): reopens the state, runs the scenario to its end where the
    // test wants it, and asserts the invariants.
    std::function<void(const std::string& run)> check;
    // Above this many write points, a sample of this many drawn with seed
    // (ZAZ_CRASH_POINTS overrides it: see CrashPointLimit).
    int maxPoints = 500;
    uint32_t seed = 1;
};

struct CrashSweepResult {
    int points = 0;  // write points of the uninterrupted run
    int crashes = 0; // runs that ended at their point
    // Runs that ended otherwise than at their point or by finishing, with
    // their status.
    std::vector<std::string> failures;
};

// A helper run that has not ended after five minutes of real time is
// reported (with its stacks) as a failure and killed, so a helper that hangs
// fails the sweep rather than holding the test until the runner's limit.
// Runs the helper once uninterrupted to count its write points, then once
// per point N = 1, 2, ... until a run ends without reaching its point (or,
// above maxPoints, at each of a seeded sample of the points), calling reset
// before and check after every run.
CrashSweepResult SweepCrashPoints(const CrashSweep& sweep);

} // namespace zaz::faults
