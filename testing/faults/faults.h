// Faults injected into the platform layer's system-call table by name: the
// Nth call of a kind fails with a chosen errno, writes move fewer bytes than
// asked, or the process ends at the Nth write, fsync or rename as if the
// machine had stopped there ("crash here", run in a child process).
//
// Write points number every call that changes what is on disk (write,
// pwrite, ftruncate, fsync, fdatasync, syncfs, rename, unlink, and SQLite's syncs
// under the fault VFS of sqlite_faults.h) in one sequence, so "crash at
// point N" walks a scenario through all of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace zaz::faults {

// The exit status of a process ended by CrashAt.
constexpr int kCrashStatus = 86;

// One point at which a process can be killed: the nth call of `call` (or,
// with an empty call, the nth write point), before it reaches the system or
// just after it.
struct CrashPoint {
    std::string call;
    int nth = 0;
    bool afterCall = false;
    // "pwrite #3 after", for a failure's trace.
    std::string Name() const;
};

// While an object lives, every call of the table passes through it (counted
// from its construction); its destruction puts the system's calls back. One
// at a time per process.
class Faults {
public:
    Faults();
    ~Faults();
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;

    // Calls nth .. nth + times - 1 of `call` (1 is the first) fail with
    // `error` without reaching the system.
    void FailNth(const char* call, int nth, int error, int times = 1);
    // write and pwrite move at most `maxBytes` each (0: as many as asked).
    void ShortWrites(size_t maxBytes);
    // The nth call of `call` ends the process with kCrashStatus: before the
    // call reaches the system, or just after it when `afterCall`.
    void CrashAt(const char* call, int nth, bool afterCall = false);
    void CrashAt(const CrashPoint& point)
    {
        if (point.call.empty()) {
            CrashAtPoint(point.nth, point.afterCall);
        } else {
            CrashAt(point.call.c_str(), point.nth, point.afterCall);
        }
    }
    // How many calls of `call` were made so far.
    int Calls(const char* call) const;

    // The nth write point ends the process with kCrashStatus, before the
    // call reaches the system or just after it when `afterCall`.
    void CrashAtPoint(int nth, bool afterCall = false);
    // How many write points were passed so far.
    int Points() const;
};

// How many write points one run of `op` passes.
int CountPoints(const std::function<void()>& op);
// How many crash points a sweep visits at most: `asked`, unless
// ZAZ_CRASH_POINTS in the environment says otherwise (a number, or "all" for
// every point). Sweeps over many points take a seeded sample so the suite
// stays quick; a thorough run sets ZAZ_CRASH_POINTS=all.
int CrashPointLimit(int asked);
// The points 1..total to visit: all of them when total <= maxPoints, else a
// sorted sample of maxPoints drawn with `seed` (the same every run).
std::vector<int> SamplePoints(int total, int maxPoints, uint32_t seed);
// The cuts of a run that passes `count` write points, as the disk sees it:
// before each point, and after the last; above CrashPointLimit(maxCuts) cuts,
// a seeded sample of the points before which to cut, and always the cut
// after the last.
std::vector<CrashPoint> WritePointCuts(int count, int maxCuts = 1 << 30, uint32_t seed = 1);

// For code that reaches the system outside the table (the fault VFS's
// syncs): counts one call of `call` under the same rules as the table's
// calls. Enter returns the errno the call must fail with (0: make it) and
// may end the process; Leave follows a call that was made.
struct CallTicket {
    int id = -1;
    int nth = 0;
    int point = 0;
};
int EnterCall(const char* call, CallTicket* ticket);
void LeaveCall(const CallTicket& ticket);

// The writes one run of `op` makes: pwrite when it makes any (SQLite writes
// its pages through it), else write, and how many.
struct WriteCount {
    std::string call;
    int count = 0;
};
WriteCount CountWrites(const std::function<void()>& op);
// Every point at which `count` calls of `call` can be cut: before and just
// after each, in order.
std::vector<CrashPoint> CrashPoints(const std::string& call, int count);

// Runs `body` in a forked child and returns its exit status (128 plus the
// signal when one ended it). The child ends with status 0 when `body`
// returns.
int RunInChild(const std::function<void()>& body);

// A crash at every cut of a scenario, each in a child process: `prepare`
// puts the state back, the scenario runs once to count its write points,
// then for each cut of WritePointCuts(points, maxCuts) `prepare` runs again,
// the scenario runs in a child that ends at the cut, and `check` looks at
// what the child left. A child must end at its cut or with the scenario's
// success; any other end is a failure, named with its cut.
struct CutSweepResult {
    int points = 0;
    int crashes = 0;
    std::vector<std::string> failures;
};
CutSweepResult CrashAtEachCut(const std::function<void()>& prepare, const std::function<bool()>& scenario,
                              const std::function<void(const CrashPoint& cut)>& check, int maxCuts = 1 << 30);

} // namespace zaz::faults
