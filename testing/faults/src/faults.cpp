/*
 * Puts counting wrappers in place of the platform's system calls and makes chosen calls fail,
 * write less or end the process. A wrapper asks before() for a verdict, passes the call on and
 * then reports to after(); EnterCall and LeaveCall give other code the same two steps. Rules and
 * counters belong to the process, not to a Faults object, so creating one starts them afresh for
 * every thread. The functions at the end build on this: they count an operation's write points,
 * pick some of them and crash a forked child at each.
 */
#include "faults.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <mutex>
#include <vector>

#include "vpl_syscall.h"

namespace zaz::faults {

namespace {

// Names, counters and wrappers are all indexed by these ids. They come from the same table, so
// their order agrees by itself.
enum CallId {
#define FAULT_ID(name, ret, params, args) FI_##name,
    VPL_SYSCALLS(FAULT_ID)
#undef FAULT_ID
        FI_COUNT
};

const char* const kNames[FI_COUNT] = {
#define FAULT_NAME(name, ret, params, args) #name,
    VPL_SYSCALLS(FAULT_NAME)
#undef FAULT_NAME
};

// The calls that change what is on disk: the write points.
bool isWritePoint(int id)
{
    // A call that changes the disk must be listed here, or no crash at a write point can fall on
    // it.
    switch (id) {
    case FI_write:
    case FI_pwrite:
    case FI_ftruncate:
    case FI_fsync:
    case FI_fdatasync:
    case FI_syncfs:
    case FI_rename:
    case FI_renameat2:
    case FI_unlink:
        return true;
    default:
        return false;
    }
}

// A rule on the nth call of `call`, or with call kAnyPoint on the nth write
// point.
constexpr int kAnyPoint = -1;

// Numbers start at 1 and both ends are included: first 3 and last 4 cover the third and fourth
// call.
struct Rule {
    int call;
    int first;
    int last;
    int error;  // 0 for a crash
    bool after; // crash once the call returned
};

std::mutex g_mutex;
std::vector<Rule> g_rules; // guarded by g_mutex
std::atomic<int> g_counts[FI_COUNT];
std::atomic<int> g_points{0};
// The most bytes one write may pass on; 0 sets no limit.
std::atomic<size_t> g_maxWrite{0};

int idOf(const char* call)
{
    for (int i = 0; i < FI_COUNT; i++) {
        if (strcmp(kNames[i], call) == 0) {
            return i;
        }
    }
    // A misspelt name would otherwise make a rule that never applies, and the test would pass
    // without its fault.
    fprintf(stderr, "no system call named %s in the table\n", call);
    abort();
}

// Ends the process as a crash would: nothing of it runs any more, not even a
// checker's end-of-process report (the thread checker's, reached through
// _exit, would take threads still busy for leaks and change the status).
[[noreturn]] void crashNow()
{
    for (;;) {
        syscall(SYS_exit_group, kCrashStatus);
    }
}

// Counts the call (and the write point it is); returns the errno it must
// fail with (0: go on). Ends the process at a crash point before the call.
int before(int id, CallTicket* ticket)
{
    ticket->id = id;
    // The ticket keeps this call's own numbers, so after() judges the same call even when other
    // threads have counted on meanwhile.
    ticket->nth = ++g_counts[id];
    ticket->point = isWritePoint(id) ? ++g_points : 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Rule& r : g_rules) {
        // 0 means the rule does not concern this call. For a third write that is the seventh write
        // point, a rule on write compares 3 and a rule on any point compares 7.
        const int n = r.call == kAnyPoint ? ticket->point : (r.call == id ? ticket->nth : 0);
        if (n != 0 && n >= r.first && n <= r.last) {
            // The first matching error in the order the rules were added decides, and later rules
            // are not looked at. A crash meant for after the call is passed over here and left to
            // after().
            if (r.error != 0) {
                return r.error;
            }
            if (!r.after) {
                crashNow();
            }
        }
    }
    return 0;
}

void after(const CallTicket& ticket)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Rule& r : g_rules) {
        const int n = r.call == kAnyPoint ? ticket.point : (r.call == ticket.id ? ticket.nth : 0);
        if (n != 0 && r.error == 0 && r.after && n >= r.first && n <= r.last) {
            crashNow();
        }
    }
}

template <typename R>
R failure()
{
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        return (R)-1;
    }
}

// With a limit of 4, a write of 10 bytes passes on 4, and the caller has to write the rest itself.
size_t shorten(size_t count)
{
    size_t max = g_maxWrite.load();
    return max != 0 && count > max ? max : count;
}

// For write and pwrite the plain functions below are chosen, as they win over a template that
// matches equally well.
template <typename F, typename... A>
auto passOn(F sys, A... a)
{
    return sys(a...);
}

ssize_t passOn(VPLSyscall_write_t sys, int fd, const void* buf, size_t count)
{
    return sys(fd, buf, shorten(count));
}

ssize_t passOn(VPLSyscall_pwrite_t sys, int fd, const void* buf, size_t count, off_t offset)
{
    return sys(fd, buf, shorten(count), offset);
}

// Every wrapper: count, maybe fail or crash, else pass the call on to the
// system's own (write and pwrite possibly shortened).
#define FAULT_WRAPPER(name, ret, params, args)                                                                         \
    ret wrap_##name params                                                                                             \
    {                                                                                                                  \
        CallTicket ticket;                                                                                             \
        int error = before(FI_##name, &ticket);                                                                        \
        auto sys = reinterpret_cast<VPLSyscall_##name##_t>(VPLSyscall_GetSystem(#name));                               \
        auto call = [sys](auto... a) { return passOn(sys, a...); };                                                    \
        if (error != 0) {                                                                                              \
            /* A failed close still releases the descriptor, as on Linux. */                                           \
            if (FI_##name == FI_close) {                                                                               \
                (void)(call args);                                                                                     \
            }                                                                                                          \
            errno = error;                                                                                             \
            return failure<ret>();                                                                                     \
        }                                                                                                              \
        ret result = call args;                                                                                        \
        int saved = errno;                                                                                             \
        after(ticket);                                                                                                 \
        errno = saved;                                                                                                 \
        return result;                                                                                                 \
    }
// An injected failure returns without after(), so a crash set for after that call does not happen.
// On the normal way errno is kept across after(), whose locking might change it.
VPL_SYSCALLS(FAULT_WRAPPER)
#undef FAULT_WRAPPER

const VPLSyscall_fn_t kWrappers[FI_COUNT] = {
#define FAULT_ENTRY(name, ret, params, args) reinterpret_cast<VPLSyscall_fn_t>(&wrap_##name),
    VPL_SYSCALLS(FAULT_ENTRY)
#undef FAULT_ENTRY
};

} // namespace

Faults::Faults()
{
    {
        // Old rules go before the wrappers are installed, so none of them can strike a call of the
        // new object.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_rules.clear();
    }
    g_maxWrite = 0;
    g_points = 0;
    for (int i = 0; i < FI_COUNT; i++) {
        g_counts[i] = 0;
        VPLSyscall_Set(kNames[i], kWrappers[i]);
    }
}

Faults::~Faults()
{
    // The system's calls come back first, then the rules go. The counters keep their values until
    // the next object is created.
    VPLSyscall_ResetAll();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.clear();
    g_maxWrite = 0;
}

void Faults::FailNth(const char* call, int nth, int error, int times)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // nth 3 with times 2 covers calls 3 and 4. The error must not be 0, which marks a crash rule.
    g_rules.push_back({idOf(call), nth, nth + times - 1, error, false});
}

void Faults::ShortWrites(size_t maxBytes)
{
    g_maxWrite = maxBytes;
}

void Faults::CrashAt(const char* call, int nth, bool afterCall)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.push_back({idOf(call), nth, nth, 0, afterCall});
}

int Faults::Calls(const char* call) const
{
    // Includes the calls that were made to fail, since counting comes before the verdict.
    return g_counts[idOf(call)].load();
}

void Faults::CrashAtPoint(int nth, bool afterCall)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rules.push_back({kAnyPoint, nth, nth, 0, afterCall});
}

int Faults::Points() const
{
    return g_points.load();
}

// Runs op for real, with no rules set. It must not be used while another Faults object is in use:
// it clears that object's rules and counters and takes the wrappers away at its end.
int CountPoints(const std::function<void()>& op)
{
    Faults faults;
    op();
    return faults.Points();
}

int CrashPointLimit(int asked)
{
    const char* limit = getenv("ZAZ_CRASH_POINTS");
    if (limit == nullptr || *limit == '\0') {
        return asked;
    }
    // "all" gives a limit of about a billion, "50" gives 50, and "0" or other text falls back to
    // the number asked for.
    if (strcmp(limit, "all") == 0) {
        return 1 << 30;
    }
    const int n = atoi(limit);
    return n > 0 ? n : asked;
}

std::vector<int> SamplePoints(int total, int maxPoints, uint32_t seed)
{
    std::vector<int> points;
    if (total <= maxPoints) {
        for (int n = 1; n <= total; n++) {
            points.push_back(n);
        }
        return points;
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(1, total);
    std::set<int> chosen;
    // The set drops repeated picks and keeps the points in rising order. The loop can end because
    // total is larger than maxPoints here. The same seed picks the same points again.
    while ((int)chosen.size() < maxPoints) {
        chosen.insert(pick(random));
    }
    return std::vector<int>(chosen.begin(), chosen.end());
}

std::vector<CrashPoint> WritePointCuts(int count, int maxCuts, uint32_t seed)
{
    std::vector<CrashPoint> cuts;
    const int limit = CrashPointLimit(maxCuts);
    // One cut is kept back for the crash after the last point: 100 points and a limit of 10 give
    // nine cuts before sampled points and one after point 100. A limit of 1 still gives one of
    // each kind.
    for (int nth : SamplePoints(count, limit > 1 ? limit - 1 : 1, seed)) {
        cuts.push_back({std::string(), nth, false});
    }
    if (count > 0) {
        cuts.push_back({std::string(), count, true});
    }
    return cuts;
}

// For calls made outside the wrappers: on 0 the caller makes its call and then hands the same
// ticket to LeaveCall; otherwise it fails with the errno returned.
int EnterCall(const char* call, CallTicket* ticket)
{
    return before(idOf(call), ticket);
}

void LeaveCall(const CallTicket& ticket)
{
    if (ticket.id >= 0) {
        after(ticket);
    }
}

// Reads like "pwrite #3 after", or "write point #7 before" when no call is named.
std::string CrashPoint::Name() const
{
    return (call.empty() ? std::string("write point") : call) + " #" + std::to_string(nth) +
           (afterCall ? " after" : " before");
}

WriteCount CountWrites(const std::function<void()>& op)
{
    Faults faults;
    op();
    WriteCount writes;
    // A single pwrite decides for pwrite, and plain writes are then left out: 5 pwrites and 2
    // writes give a count of 5.
    writes.call = faults.Calls("pwrite") > 0 ? "pwrite" : "write";
    writes.count = faults.Calls(writes.call.c_str());
    return writes;
}

std::vector<CrashPoint> CrashPoints(const std::string& call, int count)
{
    std::vector<CrashPoint> points;
    for (int nth = 1; nth <= count; nth++) {
        for (bool afterCall : {false, true}) {
            // A count of 2 gives #1 before, #1 after, #2 before, #2 after.
            points.push_back({call, nth, afterCall});
        }
    }
    return points;
}

int RunInChild(const std::function<void()>& body)
{
    // The child gets a copy of the output buffers; text still in them could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        body();
        // Skips the exit handlers inherited from the parent and does not flush the child's output
        // buffers.
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

CutSweepResult CrashAtEachCut(const std::function<void()>& prepare, const std::function<bool()>& scenario,
                              const std::function<void(const CrashPoint& cut)>& check, int maxCuts)
{
    CutSweepResult result;
    // The counting run changes the state for real in this process, so prepare runs before it and
    // again before each cut.
    prepare();
    result.points = CountPoints([&] { scenario(); });
    for (const auto& cut : WritePointCuts(result.points, maxCuts)) {
        prepare();
        int status = RunInChild([&] {
            // Created after the fork, so the child counts from 0 and the parent's calls stay
            // untouched.
            Faults faults;
            faults.CrashAt(cut);
            // A scenario that finishes before its cut ends with 0, which is neither a crash nor a
            // failure; one that answers false ends with 1 and is recorded.
            _exit(scenario() ? 0 : 1);
        });
        if (status == kCrashStatus) {
            ++result.crashes;
        } else if (status != 0) {
            result.failures.push_back(cut.Name() + ": ended with " + std::to_string(status));
        }
        // Runs for every cut, also when the child ended with an unexpected status.
        check(cut);
    }
    return result;
}

} // namespace zaz::faults
