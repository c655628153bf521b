#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccd_core.h"
#include "ccd_error.h"
#include "core_test_util.h"

namespace {

// Records what happened, in order, from several threads.
class Record {
public:
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_);
        items_.push_back(s);
    }
    std::vector<std::string> items()
    {
        std::lock_guard<std::mutex> lock(m_);
        return items_;
    }

private:
    std::mutex m_;
    std::vector<std::string> items_;
};

enum Op { LOGIN, LOGOUT, OTHER };

// Returns once n threads wait for a guard, or once done says there is no
// point waiting longer (the thread got through without waiting).
void AwaitGuardWaiters(int n, const std::atomic<bool>& done)
{
    while (CCDPrivGetGuardWaiters() < n && !done) {
        std::this_thread::yield();
    }
}

int Begin(Op op, bool failIfLogout = false)
{
    switch (op) {
    case LOGIN:
        return CCDPrivBeginLogin();
    case LOGOUT:
        return CCDPrivBeginLogout(failIfLogout);
    default:
        return CCDPrivBeginOther();
    }
}

void End(Op op)
{
    switch (op) {
    case LOGIN:
        CCDPrivEndLogin();
        break;
    case LOGOUT:
        CCDPrivEndLogout();
        break;
    default:
        CCDPrivEndOther();
        break;
    }
}

// The guards belong to a running engine: a start clears an earlier shutdown
// request.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, CCDStart("ccd", root_.appData().c_str(), "1000", nullptr, nullptr)); }
    void TearDown() override
    {
        CCDShutdown();
        CCDWaitForExit();
    }
    ccd_test::EngineRoot root_;
};

TEST_F(GuardTest, OperationsExcludeEachOtherAcrossThreads)
{
    struct Case {
        Op held;
        Op second;
        bool waits;
    };
    const Case cases[] = {
        {LOGIN, LOGIN, true},  {LOGIN, LOGOUT, true},  {LOGIN, OTHER, true},
        {LOGOUT, LOGIN, true}, {LOGOUT, LOGOUT, true}, {LOGOUT, OTHER, true},
        {OTHER, LOGIN, true},  {OTHER, LOGOUT, true},  {OTHER, OTHER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << ", second " << c.second);
        Record record;
        ASSERT_EQ(0, Begin(c.held));
        std::atomic<bool> secondBegun{false};
        std::latch secondMayEnd(1);
        std::thread second([&] {
            EXPECT_EQ(0, Begin(c.second));
            record.add("second began");
            secondBegun = true;
            secondMayEnd.wait();
            End(c.second);
        });
        // Either the second waits for the first, or (other operations run
        // side by side) it gets in while the first still holds its guard.
        AwaitGuardWaiters(1, secondBegun);
        record.add("first ended");
        End(c.held);
        secondMayEnd.count_down();
        second.join();
        if (c.waits) {
            EXPECT_EQ((std::vector<std::string>{"first ended", "second began"}), record.items());
        } else {
            EXPECT_EQ((std::vector<std::string>{"second began", "first ended"}), record.items());
        }
    }
}

TEST_F(GuardTest, LogoutInProgressAndTheOwnersNestedLogout)
{
    // Another thread's logout: refused at once when asked to fail.
    ASSERT_EQ(0, CCDPrivBeginLogout(false));
    int rv = 0;
    std::thread([&] { rv = CCDPrivBeginLogout(true); }).join();
    EXPECT_EQ(CCD_ERROR_ALREADY_PRESENT, rv);
    CCDPrivEndLogout();

    // The thread inside its own login or logout may begin a logout.
    ASSERT_EQ(0, CCDPrivBeginLogin());
    EXPECT_EQ(0, CCDPrivBeginLogout(true));
    EXPECT_EQ(0, CCDPrivBeginLogout(false));
    CCDPrivEndLogout();
    CCDPrivEndLogout();
    CCDPrivEndLogin();

    // Having owned a guard once gives nothing once it is released: an
    // operation of another thread still excludes the former owner.
    Record record;
    std::latch otherBegun(1);
    std::atomic<bool> logoutBegun{false};
    std::thread other([&] {
        ASSERT_EQ(0, CCDPrivBeginOther());
        otherBegun.count_down();
        AwaitGuardWaiters(1, logoutBegun);
        record.add("other ended");
        CCDPrivEndOther();
    });
    otherBegun.wait();
    ASSERT_EQ(0, CCDPrivBeginLogout(false));
    record.add("logout began");
    logoutBegun = true;
    CCDPrivEndLogout();
    other.join();
    EXPECT_EQ((std::vector<std::string>{"other ended", "logout began"}), record.items());
}

TEST_F(GuardTest, ShutdownWaitsForALoginAndRefusesNewOperations)
{
    ASSERT_EQ(0, CCDPrivBeginLogin());
    Record record;
    std::atomic<bool> stopped{false};
    CCDShutdown();
    std::thread waiter([&] {
        CCDWaitForExit();
        record.add("engine stopped");
        stopped = true;
    });
    // The engine's main thread waits for the login to end.
    AwaitGuardWaiters(1, stopped);
    for (Op op : {LOGIN, LOGOUT, OTHER}) {
        int rv = 0;
        std::thread([&] { rv = Begin(op); }).join();
        EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, rv) << op;
    }
    record.add("login ended");
    CCDPrivEndLogin();
    waiter.join();
    EXPECT_EQ((std::vector<std::string>{"login ended", "engine stopped"}), record.items());
    // Still refused after the stop, until the next start.
    EXPECT_EQ(CCD_ERROR_SHUTTING_DOWN, CCDPrivBeginOther());
}

} // namespace
