#include <functional>
#include <string>

#include "cache_internal.h"
#include "cache_test_util.h"
#include "cache_user_hold.h"
#include "ccd_error.h"

namespace cache_test {
namespace {

using CacheUserHoldTest = CacheTest;

using HoldFn = std::function<int(CacheAutoLock&, CacheHold, CachePlayer**)>;

struct LookUp {
    const char* name;
    HoldFn hold;
};

HoldFn theUser()
{
    return [](CacheAutoLock& l, CacheHold h, CachePlayer** p) { return cache_holdTheUser(l, h, p); };
}
HoldFn byId(uint64_t userId)
{
    return [userId](CacheAutoLock& l, CacheHold h, CachePlayer** p) { return cache_holdUserById(l, h, userId, p); };
}
HoldFn byActivation(uint32_t id)
{
    return [id](CacheAutoLock& l, CacheHold h, CachePlayer** p) { return cache_holdUserByActivation(l, h, id, p); };
}

// Runs one look-up and checks the code, the user and the hold it leaves
// while lock lives.
void Check(const LookUp& look, CacheHold hold, int expected, CachePlayer* user)
{
    std::string what = std::string(look.name) + (hold == CacheHold::Write ? " write" : " read");
    {
        CacheAutoLock lock;
        CachePlayer* p = reinterpret_cast<CachePlayer*>(1);
        EXPECT_EQ(expected, look.hold(lock, hold, &p)) << what;
        EXPECT_EQ(expected == 0 ? user : nullptr, p) << what;
        bool locked = expected != CCD_ERROR_SHUTTING_DOWN;
        EXPECT_EQ(locked, Cache_ThreadHasLock()) << what;
        EXPECT_EQ(locked && hold == CacheHold::Write, Cache_ThreadHasWriteLock()) << what;
    }
    EXPECT_FALSE(Cache_ThreadHasLock()) << what;
}

TEST_F(CacheUserHoldTest, EachLookUpFindsOnlyItsUserUnderTheHoldAskedFor)
{
    for (CacheHold hold : {CacheHold::Read, CacheHold::Write}) {
        Check({"empty slot", theUser()}, hold, CCD_ERROR_NOT_SIGNED_IN, nullptr);
    }
    // Signed in as user 0x10 with activation 7.
    CachePlayer* ann = SignIn(0x10, "ann");
    const struct {
        LookUp look;
        int rv;
    } cases[] = {
        {{"the user", theUser()}, 0},
        {{"by id", byId(0x10)}, 0},
        {{"by another id", byId(0x11)}, CCD_ERROR_NOT_SIGNED_IN},
        {{"by activation", byActivation(7)}, 0},
        {{"by an ended activation", byActivation(6)}, CCD_ERROR_NOT_SIGNED_IN},
    };
    for (const auto& c : cases) {
        for (CacheHold hold : {CacheHold::Read, CacheHold::Write}) {
            Check(c.look, hold, c.rv, ann);
        }
    }

    // A cache shutting down refuses the hold; nobody is looked up then.
    ASSERT_EQ(0, Cache_Quit());
    for (const auto& c : cases) {
        Check(c.look, CacheHold::Read, CCD_ERROR_SHUTTING_DOWN, nullptr);
    }
    ASSERT_EQ(0, Cache_Init("orvo", false));
}

} // namespace
} // namespace cache_test
