/*
 * Crashes a helper program at one write point after another and lets the caller check what each
 * crash leaves behind. In the helper, RunHelperScenario turns environment variables into a clock
 * shift and fault rules, then runs the scenario. In the test, SweepCrashPoints first lets a whole
 * run write its number of points to a file, then starts a new HelperProcess for each chosen point.
 * The exit status tells a crash at the point from a normal end, a failure or a hang.
 */
#include "crash_runner.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "faults.h"
#include "sqlite_faults.h"
#include "vpl_time.h"

extern char** environ;

namespace zaz::faults {

int RunHelperScenario(const std::function<int()>& scenario)
{
    return RunHelperScenario([] { return 0; }, scenario);
}

namespace {

// In microseconds. Written before the shifted clock is installed and not changed after, so it is
// read without a lock.
int64_t g_wallShift = 0;

// Adds in signed arithmetic, so a negative shift turns the wall clock back. The monotonic clock
// and the waits below pass through unshifted, which leaves time-outs at their real length.
VPLTime__t shiftedWall(void*)
{
    const VPLTime_Clock__t* system = VPLTime_SystemClock();
    return static_cast<VPLTime__t>(static_cast<int64_t>(system->wallClock(system->self)) + g_wallShift);
}

VPLTime__t systemMonotonic(void*)
{
    const VPLTime_Clock__t* system = VPLTime_SystemClock();
    return system->monotonic(system->self);
}

int systemWait(void*, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
{
    const VPLTime_Clock__t* system = VPLTime_SystemClock();
    return system->wait(system->self, timeout, fn, ctx);
}

// Installs the wall clock shift the runner asked for, before anything of
// the scenario reads the time.
void shiftWallClock()
{
    const char* shift = getenv(kWallShiftVariable);
    if (shift == nullptr || shift[0] == '\0') {
        return;
    }
    // The variable holds seconds: "-60" becomes -60000000. Text without a leading number gives a
    // shift of 0.
    g_wallShift = strtoll(shift, nullptr, 10) * 1000000;
    static const VPLTime_Clock__t shifted = {systemMonotonic, shiftedWall, systemWait, nullptr};
    VPLTime_SetClock(&shifted);
}

} // namespace

int RunHelperScenario(const std::function<int()>& prepare, const std::function<int()>& scenario)
{
    // Both come before prepare, so that it already sees the shifted time and the connections it
    // opens go through the fault VFS.
    shiftWallClock();
    InstallSqliteFaultVfs();
    const int prepared = prepare();
    if (prepared != 0) {
        return prepared;
    }
    // The rules stay armed until the process ends (the object is never
    // destroyed): the helper's threads may still be writing when the
    // scenario returns.
    static Faults* faults = nullptr;
    // Created only after prepare, because the constructor starts the counters at 0: the writes of
    // the preparation take no numbers.
    faults = new Faults();
    const char* point = getenv(kCrashPointVariable);
    if (point != nullptr && atoi(point) > 0) {
        // "7" crashes before the seventh write point, "7 after" once that call has returned; atoi
        // stops at the blank.
        faults->CrashAtPoint(atoi(point), strstr(point, "after") != nullptr);
    }
    const char* fail = getenv(kFailCallVariable);
    if (fail != nullptr) {
        char call[32] = {0};
        int nth = 0;
        int error = 0;
        // "fsync 3 28" makes the third fsync fail with errno 28. The width 31 leaves room for the
        // ending zero, and a text that lacks one of the three values sets no rule.
        if (sscanf(fail, "%31s %d %d", call, &nth, &error) == 3 && nth > 0 && error > 0) {
            faults->FailNth(call, nth, error);
        }
    }
    const int result = scenario();
    const char* countFile = getenv(kPointCountVariable);
    if (countFile != nullptr && countFile[0] != '\0') {
        // Written with the system's own calls, which count no points.
        const std::string text = std::to_string(faults->Points()) + "\n";
        FILE* f = fopen(countFile, "w");
        if (f != nullptr) {
            fputs(text.c_str(), f);
            fclose(f);
        }
    }
    return result;
}

namespace {

// The strings as the argument or environment array of a new process.
std::vector<char*> nullEnded(const std::vector<std::string>& strings)
{
    // The pointers borrow from the given strings, which must stay alive and unchanged until the
    // process is started.
    std::vector<char*> out;
    for (const std::string& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

HelperProcess::~HelperProcess()
{
    // A helper still running is killed and reaped, so it neither outlives its test nor stays
    // behind as a zombie.
    if (pid_ > 0) {
        Kill();
    }
}

int HelperProcess::Start(const std::vector<std::string>& argv, int point, const std::string& countFile)
{
    if (pid_ > 0 || argv.empty()) {
        return EINVAL;
    }
    // This process's environment without our two variables, then ours.
    std::vector<std::string> env;
    const std::string pointPrefix = std::string(kCrashPointVariable) + "=";
    const std::string countPrefix = std::string(kPointCountVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited values are dropped, as a name must not appear twice. The "=" in the prefix
        // spares variables whose names merely begin alike.
        if (strncmp(*e, pointPrefix.c_str(), pointPrefix.size()) != 0 &&
            strncmp(*e, countPrefix.c_str(), countPrefix.size()) != 0) {
            env.push_back(*e);
        }
    }
    if (point > 0) {
        env.push_back(pointPrefix + std::to_string(point));
    }
    if (!countFile.empty()) {
        env.push_back(countPrefix + countFile);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args = nullEnded(argv);
    std::vector<char*> envp = nullEnded(env);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno. args[0] is taken as a path,
    // without a search in PATH.
    int rc = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
    if (rc != 0) {
        return rc;
    }
    pid_ = pid;
    return 0;
}

// Reaps the helper and gives its exit status, or 128 plus the signal number: SIGKILL, 9, gives
// 137. pid_ is cleared on each way out, since the system may give a reaped pid to another process.
int HelperProcess::Wait()
{
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int HelperProcess::WaitWithin(int limitMs)
{
    // Polled in real time: the limit bounds a hang, and a test clock that
    // stands still must not hold it.
    for (int waited = 0; !Ended(); waited += 10) {
        // Counts only the pauses of 10 ms, so the limit is approximate: a limit of 25 is reached
        // at 30.
        if (waited >= limitMs) {
            fprintf(stderr, "helper %d still running after %d ms; its threads:\n", (int)pid_, limitMs);
            // The stacks need a live process, so they come before the kill. The status of the kill
            // is dropped for one that tells a hang from a crash.
            DumpThreadStacks(pid_);
            Kill();
            return kStuckStatus;
        }
        usleep(10 * 1000);
    }
    return Wait();
}

void DumpThreadStacks(pid_t pid)
{
    const std::string target = std::to_string(pid > 0 ? pid : getpid());
    const std::vector<std::string> argv = {"gdb", "-p", target, "-batch", "-nx", "-ex", "thread apply all bt"};
    std::vector<char*> args = nullEnded(argv);
    fflush(stdout);
    fflush(stderr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gdb's report goes where the test's own output goes.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t debugger = -1;
    const int rc = posix_spawnp(&debugger, "gdb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fprintf(stderr, "no stacks: gdb could not be started (%s)\n", strerror(rc));
        return;
    }
    int status = 0;
    // Waits for gdb to finish, because WaitWithin kills the examined process right afterwards.
    while (waitpid(debugger, &status, 0) < 0 && errno == EINTR) {
    }
}

bool HelperProcess::Ended() const
{
    if (pid_ <= 0) {
        return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves an ended helper unreaped, so that Wait can still fetch its status. With
    // WNOHANG the call also succeeds while the helper runs; only si_pid tells the two apart.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

int HelperProcess::Kill()
{
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGKILL);
    return Wait();
}

namespace {
const int kHelperLimitMs = 5 * 60 * 1000;
} // namespace

CrashSweepResult SweepCrashPoints(const CrashSweep& sweep)
{
    CrashSweepResult result;
    char countTemplate[] = "/tmp/zaz_points_XXXXXX";
    const int fd = mkstemp(countTemplate);
    if (fd < 0) {
        result.failures.push_back("no count file");
        return result;
    }
    close(fd);
    const std::string countFile = countTemplate;

    auto runOnce = [&](int point, const std::string& countTo) {
        // Every run starts from the same state, whatever the crash before it left.
        sweep.reset();
        HelperProcess helper;
        if (helper.Start(sweep.argv, point, countTo) != 0) {
            return -1;
        }
        return helper.WaitWithin(kHelperLimitMs);
    };

    auto describe = [](int status) {
        return status == HelperProcess::kStuckStatus ? std::string("still running at the limit (stacks above), killed")
                                                     : "ended with status " + std::to_string(status);
    };
    const int status = runOnce(0, countFile);
    std::ifstream(countFile) >> result.points;
    unlink(countFile.c_str());
    // Without a complete run the count means nothing, so no point is tried.
    if (status != 0) {
        result.failures.push_back("uninterrupted run " + describe(status));
        return result;
    }
    sweep.check("uninterrupted");

    const int maxPoints = CrashPointLimit(sweep.maxPoints);
    const bool sampled = result.points > maxPoints;
    std::vector<int> points = SamplePoints(result.points, maxPoints, sweep.seed);
    // Threads may pass more points in one run than in another: past the
    // counted ones, go on until a run ends before its point.
    for (size_t i = 0;; i++) {
        int point = 0;
        if (i < points.size()) {
            point = points[i];
        } else if (!sampled) {
            // With 5 points counted and none left out, the sixth round tries point 6, then 7,
            // until a run ends with 0. A sampled sweep stops after its chosen points.
            point = (int)i + 1;
        } else {
            break;
        }
        const std::string run = "crash at write point " + std::to_string(point);
        const int s = runOnce(point, std::string());
        if (s == kCrashStatus) {
            result.crashes++;
        } else if (s != 0) {
            result.failures.push_back(run + ": " + describe(s));
            continue;
        }
        sweep.check(run);
        // A run that ends before a counted point merely passed fewer points this time, so the
        // sweep goes on.
        if (s == 0 && i >= points.size()) {
            break;
        }
    }
    return result;
}

} // namespace zaz::faults
