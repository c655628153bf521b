// The platform layer's seams as a test sees them: time that passes only when
// the test or a wait moves it, system calls replaced by name, random numbers
// from a replaceable source.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "faults.h"
#include "manual_clock.h"
#include "test_support.h"
#include "vpl_fs.h"
#include "vpl_random.h"
#include "vpl_socket.h"
#include "vpl_syscall.h"
#include "vpl_th.h"

using zaz::faults::Faults;
using zaz::faults::ManualClock;

namespace {

// Platform times count microseconds; one second is also the monotonic time at which a default
// ManualClock starts.
const VPLTime__t kSecond = 1000000;

// A timed wait of the platform layer that nothing but time ends.
struct TimedWait {
    const char* name;
    std::function<int(VPLTime__t timeout)> wait;
};

// Each entry makes its own primitive, waits on it and destroys it, so entries can run in any order
// and on any thread. All report a wait that ran out as VPL_ERR_TIMEOUT, which lets the tests below
// check one value for every kind.
std::vector<TimedWait> TimedWaits()
{
    return {
        {"condition",
         [](VPLTime__t timeout) {
             VPLMutex__t m;
             VPLCond__t c;
             VPLMutex_Init(&m);
             VPLCond_Init(&c);
             VPLMutex_Lock(&m);
             int rc = VPLCond_TimedWait(&c, &m, timeout);
             VPLMutex_Unlock(&m);
             VPLCond_Destroy(&c);
             VPLMutex_Destroy(&m);
             return rc;
         }},
        {"semaphore",
         [](VPLTime__t timeout) {
             VPLSem__t s;
             VPLSem_Init(&s, 1, 0);
             int rc = VPLSem_TimedWait(&s, timeout);
             VPLSem_Destroy(&s);
             return rc;
         }},
        {"socket poll",
         [](VPLTime__t timeout) {
             // Nothing is ever written to the other end, so the poll can't find the socket
             // readable. Its 0, no entry ready, is turned into the timeout code below.
             int fds[2];
             if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
                 return -1;
             VPLSocket_poll__t entry = {fds[0], VPLSOCKET_POLL_RDNORM, 0};
             int rc = VPLSocket_Poll(&entry, 1, timeout);
             VPLSocket_Close(fds[0]);
             VPLSocket_Close(fds[1]);
             return rc == 0 ? VPL_ERR_TIMEOUT : rc;
         }},
        {"sleep", [](VPLTime__t timeout) { return VPLThread_Sleep(timeout) == 0 ? VPL_ERR_TIMEOUT : -1; }},
    };
}

TEST(ManualClockTest, TimedWaitsEndWhenTheTestMovesTheClockPastTheirDeadline)
{
    // A fresh clock for each kind of wait, so that every round starts from the same time and no
    // earlier advance counts towards its deadline.
    for (const TimedWait& w : TimedWaits()) {
        SCOPED_TRACE(w.name);
        ManualClock clock;
        const VPLTime__t start = VPLTime_GetMonotonicTime();
        const VPLTime__t wallStart = VPLTime_GetWallClockTime();
        // 1 stands for "not finished yet"; the loop below uses it to notice a wait that ended
        // before Waits() was seen above zero.
        std::atomic<int> result{1};
        std::atomic<VPLTime__t> endedAt{0};
        std::thread waiter([&] {
            result = w.wait(3600 * kSecond);
            endedAt = VPLTime_GetMonotonicTime();
        });
        // Once the wait is under way (a sleep is over at once), an hour in
        // three steps.
        while (clock.Waits() == 0 && result == 1) {
            std::this_thread::yield();
        }
        clock.Advance(1200 * kSecond);
        // After two steps the clock is at 2400 of 3600 seconds, so a waiter woken by them has to
        // go back to waiting; only the third reaches the deadline.
        clock.Advance(1200 * kSecond);
        clock.Advance(1200 * kSecond);
        waiter.join();
        EXPECT_EQ(result, VPL_ERR_TIMEOUT);
        // At least, not exactly: a sleep moves the clock by its own 3600 seconds, and the three
        // steps may add up to another 3600 before endedAt is read.
        EXPECT_GE(endedAt - start, 3600 * kSecond);
        // Advancing moves both clocks by the same amount, so their differences from the start
        // agree.
        EXPECT_EQ(VPLTime_GetWallClockTime() - wallStart, VPLTime_GetMonotonicTime() - start);
    }
}

TEST(ManualClockTest, WithAutoAdvanceALoneWaitJumpsToItsOwnDeadline)
{
    for (const TimedWait& w : TimedWaits()) {
        SCOPED_TRACE(w.name);
        ManualClock clock;
        clock.AutoAdvance(1000);
        const VPLTime__t start = VPLTime_GetMonotonicTime();
        // The wait runs on the test's own thread and no other thread moves the clock, so it can
        // return only because the clock advances by itself.
        EXPECT_EQ(w.wait(600 * kSecond), VPL_ERR_TIMEOUT);
        // Exact this time: the clock lands on the deadline and doesn't run past it.
        EXPECT_EQ(VPLTime_GetMonotonicTime() - start, 600 * kSecond);
    }
}

TEST(ManualClockTest, AutoAdvanceHoldsTheClockWhileThePeerIsBusy)
{
    for (const TimedWait& w : TimedWaits()) {
        SCOPED_TRACE(w.name);
        ManualClock clock;
        std::atomic<int> asked{0};
        std::atomic<bool> settled{false};
        // The callback tells the clock whether it may move. It counts how often it is asked and
        // answers no until the peer has settled.
        clock.AutoAdvance(1000, [&] {
            asked++;
            return settled.load();
        });
        const VPLTime__t start = VPLTime_GetMonotonicTime();
        // A peer still at work when the clock asks, a few times over; it
        // reads the clock as it finishes.
        std::atomic<VPLTime__t> atSettle{0};
        std::thread peer([&] {
            // The peer holds out for three questions. Only the callback raises asked, so a kind of
            // wait that never consulted it would leave this loop, and the join below, hanging.
            while (asked < 3) {
                std::this_thread::yield();
            }
            // Read before settled is set: once the callback can answer yes, the clock may jump and
            // the reading would prove nothing.
            atSettle = clock.Monotonic();
            settled = true;
        });
        EXPECT_EQ(w.wait(600 * kSecond), VPL_ERR_TIMEOUT);
        peer.join();
        // Equal to start means that the refusals held the clock still; the full 600 seconds passed
        // only after the peer had settled.
        EXPECT_EQ(atSettle, start);
        EXPECT_EQ(VPLTime_GetMonotonicTime() - start, 600 * kSecond);
    }
}

TEST(ManualClockTest, WaitingNamesTheThreadOfAWaitWhoseDeadlineIsStillAhead)
{
    ManualClock clock;
    VPLSem__t s;
    ASSERT_EQ(VPLSem_Init(&s, 1, 0), 0);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = VPLSem_TimedWait(&s, 10 * kSecond); });
    // Kept in a variable because get_id() no longer names the thread once it has been joined, and
    // the last check comes after the join.
    const std::thread::id id = waiter.get_id();
    while (!clock.Waiting(id)) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(clock.Waiting(std::this_thread::get_id()));
    // With the clock starting at 1000000 and a deadline of 11000000, this stops at 10999999, one
    // microsecond short, and the wait still counts.
    clock.Advance(10 * kSecond - 1);
    EXPECT_TRUE(clock.Waiting(id));
    // At its deadline the wait is over, before its thread has run again to
    // leave it: that thread is about to read the clock.
    clock.Advance(1);
    EXPECT_FALSE(clock.Waiting(id));
    waiter.join();
    EXPECT_EQ(result, VPL_ERR_TIMEOUT);
    EXPECT_FALSE(clock.Waiting(id));
    VPLSem_Destroy(&s);
}

TEST(ManualClockTest, SignalEndsAWaitWithoutMovingTheClock)
{
    ManualClock clock;
    VPLSem__t s;
    ASSERT_EQ(VPLSem_Init(&s, 1, 0), 0);
    // The post may come before or during the wait. The semaphore keeps its count, so either order
    // ends the wait with 0.
    std::thread poster([&] { VPLSem_Post(&s); });
    EXPECT_EQ(VPLSem_TimedWait(&s, 3600 * kSecond), 0);
    poster.join();
    EXPECT_EQ(clock.Monotonic(), VPLTime_GetMonotonicTime());
    // Still the starting time, so it was the post and not a timeout that ended the wait.
    EXPECT_EQ(VPLTime_GetMonotonicTime(), 1000000u);
    VPLSem_Destroy(&s);
}

// A wait on a clock that stands still ends only by its signal, so no signal
// may be lost: not one that comes while the waiter holds the mutex between two
// of the clock's slices, nor one that meets a slice timing out. Each round
// signals at another moment of the slice; a lost signal would leave the
// waiter there for good, so the test gives it ten seconds of real time and
// then frees it by moving the clock.
TEST(ManualClockTest, NoSignalIsLostWhileTheClockStandsStill)
{
    struct Case {
        const char* what;
        std::function<void()> init;
        std::function<int()> wait;  // 0 once signalled
        std::function<void()> post; // from another thread
        std::function<void()> close;
    };
    // Shared by the cases through reference captures: a case sets up what it needs in init before
    // its waiter starts, and destroys it in close after the join.
    VPLMutex__t m;
    VPLCond__t c;
    // The condition's predicate, read and written under m by the waiter and the poster. A
    // condition keeps no memory of a signal, so this flag is what carries a post that comes before
    // the wait.
    bool posted = false;
    VPLSem__t s;
    auto condInit = [&] {
        VPLMutex_Init(&m);
        VPLCond_Init(&c);
        posted = false;
    };
    auto condWait = [&] {
        VPLMutex_Lock(&m);
        int rc = 0;
        // Goes round again after a wakeup without a post. A non-zero rc, such as the timeout when
        // the clock is moved to free the waiter, ends it too.
        while (!posted && rc == 0) {
            rc = VPLCond_TimedWait(&c, &m, 3600 * kSecond);
        }
        // Takes the post while the mutex is still held, so that the next round has to wait for a
        // new one.
        posted = false;
        VPLMutex_Unlock(&m);
        return rc;
    };
    auto condClose = [&] {
        VPLCond_Destroy(&c);
        VPLMutex_Destroy(&m);
    };
    const Case cases[] = {
        {"condition signalled after the mutex is released", condInit, condWait,
         [&] {
             VPLMutex_Lock(&m);
             posted = true;
             VPLMutex_Unlock(&m);
             VPLCond_Signal(&c);
         },
         condClose},
        {"condition signalled holding the mutex", condInit, condWait,
         [&] {
             // The waiter is signalled while the poster still holds the mutex, so it can't return
             // from its wait until the unlock that follows.
             VPLMutex_Lock(&m);
             posted = true;
             VPLCond_Broadcast(&c);
             VPLMutex_Unlock(&m);
         },
         condClose},
        {"semaphore", [&] { VPLSem_Init(&s, 1, 0); }, [&] { return VPLSem_TimedWait(&s, 3600 * kSecond); },
         [&] { VPLSem_Post(&s); }, [&] { VPLSem_Destroy(&s); }},
    };
    const int kRounds = 500;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ManualClock clock;
        k.init();
        // Rounds run in step: ended equals r while round r is open and r + 1 once its wait has
        // returned. Atomic, because both threads use it.
        std::atomic<int> ended{0};
        std::atomic<int> failures{0};
        std::atomic<bool> stop{false};
        std::thread waiter([&] {
            for (int r = 0; r < kRounds && !stop; r++) {
                if (k.wait() != 0) {
                    failures++;
                }
                ended++;
            }
        });
        for (int r = 0; r < kRounds; r++) {
            // Once the wait is under way, somewhere in the clock's slice.
            while (clock.Waits() == 0) {
                std::this_thread::yield();
            }
            // Moves the signal through the slice in steps of 7 microseconds: round 1 waits 7,
            // round 214 waits 1498, and round 215 wraps to 5, so later passes hit other moments
            // than the first.
            const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(r * 7 % 1500);
            // Spins on real time, which the manual clock doesn't affect; a sleep would be too
            // coarse for steps of a few microseconds.
            while (std::chrono::steady_clock::now() < at) {
            }
            k.post();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ended.load() == r && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            if (ended.load() == r) {
                ADD_FAILURE() << "round " << r << ": the signal was lost";
                // Set before the clock moves, so that the waiter, let go by its timeout, sees it
                // and leaves its loop instead of starting a wait that nobody would end.
                stop = true;
                clock.Advance(3600 * kSecond);
                break;
            }
        }
        waiter.join();
        if (stop) {
            continue;
        }
        EXPECT_EQ(failures, 0);
        // The clock never left its starting time, so no round was ended by a timeout.
        EXPECT_EQ(clock.Monotonic(), 1000000u);
        k.close();
    }
}

TEST(ManualClockTest, WallClockSetAloneLeavesMonotonicTime)
{
    // The arguments are the wall time and the monotonic time, in that order.
    ManualClock clock(ManualClock::kDefaultWall, 5 * kSecond);
    clock.SetWall(86400 * kSecond);
    EXPECT_EQ(VPLTime_GetWallClockTime(), 86400 * kSecond);
    EXPECT_EQ(VPLTime_GetMonotonicTime(), 5 * kSecond);
    // Nobody else advances the clock, so the sleep itself moves it by a second and wall time goes
    // from 86400 to 86401 seconds.
    VPLThread_Sleep(kSecond);
    EXPECT_EQ(VPLTime_GetWallClockTime(), 86401 * kSecond);
}

// ---- the system-call table ----------------------------------------------------

ssize_t refuseWrite(int, const void*, size_t)
{
    // Follows the contract of write(2), -1 with the reason in errno, because the platform layer
    // calls it in place of the system's function and translates errno itself.
    errno = ENOSPC;
    return -1;
}

TEST(SyscallTableTest, ACallIsReplacedAndPutBackByName)
{
    zaz::test::TempDir dir;
    VPLFile_handle_t h =
        VPLFile_Open(dir.file("f").c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
    ASSERT_GE(h, 0);
    ASSERT_EQ(VPLSyscall_Set("write", reinterpret_cast<VPLSyscall_fn_t>(&refuseWrite)), 0);
    EXPECT_EQ(VPLSyscall_Get("write"), reinterpret_cast<VPLSyscall_fn_t>(&refuseWrite));
    EXPECT_EQ(VPLFile_Write(h, "abc", 3), VPL_ERR_NOSPC);
    // Null stands for the system's own function, as the comparison with VPLSyscall_GetSystem
    // shows.
    ASSERT_EQ(VPLSyscall_Set("write", nullptr), 0);
    EXPECT_EQ(VPLSyscall_Get("write"), VPLSyscall_GetSystem("write"));
    EXPECT_EQ(VPLFile_Write(h, "abc", 3), 3);
    VPLFile_Close(h);
    // Only one "abc": the refused write left nothing behind.
    EXPECT_EQ(zaz::test::ReadFile(dir.file("f")), "abc");

    EXPECT_EQ(VPLSyscall_Set("no_such_call", nullptr), VPL_ERR_NOENT);
    EXPECT_EQ(VPLSyscall_Get("no_such_call"), nullptr);
    int names = 0;
    // Null starts the walk and null ends it; every name it gives must have a system function
    // behind it.
    for (const char* n = VPLSyscall_Next(nullptr); n != nullptr; n = VPLSyscall_Next(n)) {
        EXPECT_NE(VPLSyscall_GetSystem(n), nullptr) << n;
        names++;
    }
    EXPECT_GT(names, 0);
}

TEST(FaultsTest, NthCallFailsWithItsErrorAndLaterCallsPass)
{
    zaz::test::TempDir dir;
    Faults faults;
    // Calls are counted from 1, so "a" passes, "b" fails and "c" passes again.
    faults.FailNth("write", 2, EIO);
    VPLFile_handle_t h =
        VPLFile_Open(dir.file("f").c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
    ASSERT_GE(h, 0);
    EXPECT_EQ(VPLFile_Write(h, "a", 1), 1);
    EXPECT_EQ(VPLFile_Write(h, "b", 1), VPL_ERR_IO);
    EXPECT_EQ(VPLFile_Write(h, "c", 1), 1);
    // The failed call counts as well, which makes three.
    EXPECT_EQ(faults.Calls("write"), 3);
    EXPECT_EQ(faults.Calls("open"), 1);
    faults.ShortWrites(2);
    // Writes are now cut to two bytes: "defg" leaves "de", and the positioned "xyz" leaves "xy" at
    // offset 10.
    EXPECT_EQ(VPLFile_Write(h, "defg", 4), 2);
    EXPECT_EQ(VPLFile_WriteAt(h, "xyz", 3, 10), 2);
    VPLFile_Close(h);
    // Only the first four bytes are compared because the positioned write at 10 leaves a gap after
    // them.
    EXPECT_EQ(zaz::test::ReadFile(dir.file("f")).substr(0, 4), "acde");
}

TEST(FaultsTest, FileAndSocketCallsOfThePlatformFailByName)
{
    zaz::test::TempDir dir;
    const std::string file = dir.file("f");
    ASSERT_TRUE(zaz::test::WriteFile(file, "content"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    VPLNet_addr__t loopback = {VPL_PF_INET, htonl(0x7F000001), htons(9)};
    char buf[8];
    VPLFS_stat__t st;
    // Each case pairs the errno to inject into a named call with the result expected from the
    // platform function that makes it.
    struct {
        const char* call;
        int error;
        std::function<int()> run;
        int expected;
    } cases[] = {
        {"open", EMFILE, [&] { return VPLFile_Open(file.c_str(), VPLFILE_OPENFLAG_READONLY, 0); }, VPL_ERR_MAX},
        {"lstat", EIO, [&] { return VPLFS_Stat(file.c_str(), &st); }, VPL_ERR_IO},
        {"rename", EXDEV, [&] { return VPLFile_Rename(file.c_str(), dir.file("g").c_str()); }, VPL_ERR_XDEV},
        {"unlink", EROFS, [&] { return VPLFile_Delete(file.c_str()); }, VPL_ERR_ROFS},
        {"mkdir", ENOSPC, [&] { return VPLDir_Create(dir.file("d").c_str(), 0700); }, VPL_ERR_NOSPC},
        {"socket", ENFILE,
         [&] { return VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 0) == VPLSOCKET_INVALID ? -1 : 0; }, -1},
        {"connect", ENETUNREACH,
         [&] {
             // Creating the socket is a real call and succeeds; the fault hits the connect alone,
             // so nothing is sent to the loopback address.
             VPLSocket_t s = VPLSocket_Create(VPL_PF_INET, VPLSOCKET_STREAM, 1);
             int rc = VPLSocket_Connect(s, &loopback, sizeof(loopback));
             VPLSocket_Close(s);
             return rc;
         },
         VPL_ERR_NETUNREACH},
        {"send", EPIPE, [&] { return VPLSocket_Send(pair[0], "x", 1); }, VPL_ERR_PIPE},
        {"recv", ECONNRESET, [&] { return VPLSocket_Recv(pair[0], buf, sizeof(buf)); }, VPL_ERR_CONNRESET},
        {"poll", EINTR,
         [&] {
             VPLSocket_poll__t e = {pair[0], VPLSOCKET_POLL_RDNORM, 0};
             return VPLSocket_Poll(&e, 1, 1000);
         },
         VPL_ERR_INTR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Made anew for each case, so its count starts at zero and the rule of the case before is
        // gone.
        Faults faults;
        faults.FailNth(c.call, 1, c.error);
        EXPECT_EQ(c.run(), c.expected);
        // One call also means no retry: since only the first call fails, a second try, say after
        // EINTR, would go through and be counted as well.
        EXPECT_EQ(faults.Calls(c.call), 1);
    }
    // Nothing reached the system: the file is where it was, with its content.
    EXPECT_EQ(zaz::test::ReadFile(file), "content");
    VPLSocket_Close(pair[0]);
    VPLSocket_Close(pair[1]);
}

TEST(FaultsTest, CrashEndsTheChildBeforeOrAfterTheCall)
{
    // "one" is in the file in both cases. Crashing before the second write leaves just that,
    // crashing after it adds "two", and "three" is never reached.
    struct {
        bool afterCall;
        const char* left;
    } cases[] = {{false, "one"}, {true, "onetwo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterCall);
        zaz::test::TempDir dir;
        const std::string path = dir.file("f");
        int status = zaz::faults::RunInChild([&] {
            // Set up inside the child, so that the crash ends the child and the test goes on to
            // read the file.
            Faults faults;
            faults.CrashAt("write", 2, c.afterCall);
            VPLFile_handle_t h = VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
            VPLFile_Write(h, "one", 3);
            VPLFile_Write(h, "two", 3);
            VPLFile_Write(h, "three", 5);
        });
        EXPECT_EQ(status, zaz::faults::kCrashStatus);
        EXPECT_EQ(zaz::test::ReadFile(path), c.left);
    }
}

TEST(FaultsTest, WritesAreCountedByTheCallTheyGoThroughAndCutOnBothSidesOfEach)
{
    struct {
        const char* what;
        bool positioned; // writes at an offset, as a database's pages go
        const char* call;
    } cases[] = {{"plain writes", false, "write"}, {"positioned writes", true, "pwrite"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zaz::test::TempDir dir;
        const std::string path = dir.file("f");
        VPLFile_handle_t h = VPLFile_Open(path.c_str(), VPLFILE_OPENFLAG_CREATE | VPLFILE_OPENFLAG_WRITEONLY, 0600);
        // The file is opened outside the counted function, so that function does nothing but
        // write.
        ASSERT_GE(h, 0);
        // A plain write beside the positioned ones is not what gets counted.
        const zaz::faults::WriteCount writes = zaz::faults::CountWrites([&] {
            VPLFile_Write(h, "one", 3);
            if (c.positioned) {
                VPLFile_WriteAt(h, "two", 3, 3);
                VPLFile_WriteAt(h, "six", 3, 6);
            }
        });
        VPLFile_Close(h);
        EXPECT_EQ(writes.call, c.call);
        // The positioned case makes one plain write and two positioned ones, and only those two
        // count, under "pwrite".
        EXPECT_EQ(writes.count, c.positioned ? 2 : 1);

        std::vector<std::string> names;
        // Each counted call gives two points, before and then after, in call order: one write
        // gives two names, two give four.
        for (const zaz::faults::CrashPoint& point : zaz::faults::CrashPoints(writes.call, writes.count)) {
            names.push_back(point.Name());
        }
        const std::string call = c.call;
        std::vector<std::string> expected = {call + " #1 before", call + " #1 after"};
        if (c.positioned) {
            expected.push_back(call + " #2 before");
            expected.push_back(call + " #2 after");
        }
        EXPECT_EQ(names, expected);
    }
}

// ---- random numbers ------------------------------------------------------------

int g_draws = 0;
int countingDraw()
{
    // With g_draws at 0x1234 this returns 0x11234, of which 0x1234 is used.
    return 0x10000 + g_draws++; // bits above the low 16 are dropped
}

ssize_t failingGetrandom(void*, size_t, unsigned int)
{
    errno = ENOSYS;
    return -1;
}

// The next byte the dribbling source gives; each case that uses it starts it at 0.
unsigned char s_nextDribbled = 0;

// Gives one byte per call however many are asked for, as getrandom(2) may return fewer than
// requested. The caller has to go on until its buffer is full.
ssize_t dribblingGetrandom(void* buf, size_t len, unsigned int)
{
    if (len > 0)
        *static_cast<unsigned char*>(buf) = s_nextDribbled++;
    return len > 0 ? 1 : 0;
}

TEST(RandomTest, SecretBytesAndTheGeneratorComeFromReplaceableSources)
{
    // Filled with 0xff so that a byte the source never reached would show up in the comparison.
    unsigned char bytes[4] = {0xff, 0xff, 0xff, 0xff};
    s_nextDribbled = 0;
    VPLSyscall_Set("getrandom", reinterpret_cast<VPLSyscall_fn_t>(&dribblingGetrandom));
    // Four bytes take four calls, each giving the next value, hence 0, 1, 2, 3.
    EXPECT_EQ(VPLRandom_Bytes(bytes, sizeof(bytes)), 0);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0, 1, 2, 3}));
    VPLSyscall_Set("getrandom", reinterpret_cast<VPLSyscall_fn_t>(&failingGetrandom));
    EXPECT_EQ(VPLRandom_Bytes(bytes, sizeof(bytes)), VPL_ERR_NOSYS);
    // The replacement goes into a table that outlasts this test, so the system's function is put
    // back and then tried.
    VPLSyscall_Set("getrandom", nullptr);
    EXPECT_EQ(VPLRandom_Bytes(bytes, sizeof(bytes)), 0);

    g_draws = 0x1234;
    VPLRandom_SetDraw(countingDraw);
    // Two draws make one number, the first in the high half: 0x1234 and then 0x1235 give
    // 0x12341235.
    EXPECT_EQ(VPLRandom_Next32(), 0x12341235u);
    VPLRandom_SetDraw(nullptr);
}

} // namespace
