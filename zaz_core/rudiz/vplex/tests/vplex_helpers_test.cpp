#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string.h>

#include <string>
#include <vector>

#include "manual_clock.h"
#include "vplex_powerman.h"
#include "vplex_random.h"
#include "vplex_scope_guard.h"
#include "vplex_serialization.h"
#include "vplex_strings.h"
#include "vplex_time.h"
#include "vpl_time.h"

namespace {

TEST(VPLStringTest, SafeStrncpyTruncatesAndTerminates)
{
    char buf[4] = {'#', '#', '#', '#'};
    VPLString_SafeStrncpy(buf, sizeof(buf), "abcdef");
    EXPECT_STREQ(buf, "abc");
    char padded[6];
    memset(padded, '#', sizeof(padded));
    VPLString_SafeStrncpy(padded, sizeof(padded), "ab");
    EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0\0\0", 6));
    char untouched = '#';
    VPLString_SafeStrncpy(&untouched, 0, "x");
    EXPECT_EQ(untouched, '#');
}

TEST(VPLStringDeathTest, SafeStrncpyRefusesOverlapAndNulls)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buf[8] = "abcdefg";
    EXPECT_DEATH(
        {
            dup2(2, 1);
            VPLString_SafeStrncpy(buf, sizeof(buf), buf + 2);
        },
        "\\(p1 < p2\\) == \\(p1\\+destBufferSize < p2\\)");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            VPLString_SafeStrncpy(nullptr, 4, "x");
        },
        "<dest>");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            VPLString_SafeStrncpy(buf, 4, nullptr);
        },
        "<src>");
}

TEST(VPLStringTest, SearchSeparatorsFormatting)
{
    const char bytes[] = {'x', 'a', 'b', '\0', 'c', 'd'};
    EXPECT_EQ(VPLString_FindSubstring(bytes, 6, "cd"), bytes + 4);
    EXPECT_EQ(VPLString_FindSubstring(bytes, 6, "ab"), bytes + 1);
    EXPECT_EQ(VPLString_FindSubstring(bytes, 5, "cd"), nullptr);
    EXPECT_EQ(VPLString_FindSubstring(bytes, 1, "ab"), nullptr);

    const std::pair<const char*, int> seps[] = {{"a/b\\c", 3}, {"a/b", 1}, {"abc", -1}, {"", -1}};
    for (auto [path, idx] : seps) {
        EXPECT_EQ(VPLString_LastPathSeparator(path), idx) << path;
    }

    char* s = VPLString_FormatAlloc("%s-%d", "n", 300);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "n-300");
    free(s);
}

TEST(VPLStringTest, ParseNumbers)
{
    char* end = nullptr;
    EXPECT_EQ(VPLString_ParseU32("4294967295", &end, 10), 4294967295u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(VPLString_ParseU32("4294967296", &end, 10), 4294967295u);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(VPLString_ParseU32("ff tail", &end, 16), 255u);
    EXPECT_STREQ(end, " tail");
    errno = EINVAL;
    EXPECT_EQ(VPLString_ParseU64("18446744073709551615", &end, 10), 18446744073709551615ull);
    EXPECT_EQ(errno, 0);
}

std::vector<int> fieldsOf(const VPLTime_CalendarTime_t& f)
{
    return {f.year, f.month, f.day, f.hour, f.min, f.sec, f.msec, f.usec};
}

TEST(VPLTimeFieldsTest, UtcAndLocalFields)
{
    // 2026-12-17 08:09:10.654321 UTC: far beyond 32 bits of microseconds.
    const VPLTime__t present = 1797494950ull * 1000000u + 654321u;
    struct Case {
        const char* tz; // null: UTC conversion
        VPLTime__t time;
        std::vector<int> fields;
    };
    const Case cases[] = {
        {nullptr, 1000000, {1970, 1, 1, 0, 0, 1, 0, 0}},
        {nullptr, 999999, {1970, 1, 1, 0, 0, 0, 999, 999999}},
        {nullptr, present, {2026, 12, 17, 8, 9, 10, 654, 654321}},
        {"UTC-2", present, {2026, 12, 17, 10, 9, 10, 654, 654321}}, // two hours east
        {"UTC+9", 1000000, {1969, 12, 31, 15, 0, 1, 0, 0}},         // the day before, west
    };
    for (const Case& c : cases) {
        VPLTime_CalendarTime_t f;
        memset(&f, 0xff, sizeof(f));
        if (c.tz != nullptr) {
            setenv("TZ", c.tz, 1);
            tzset();
            VPLTime_ToLocalFields(c.time, &f);
        } else {
            VPLTime_ToUtcFields(c.time, &f);
        }
        EXPECT_EQ(fieldsOf(f), c.fields) << (c.tz ? c.tz : "UTC") << " " << c.time;
    }

    // The current local time comes from the wall clock.
    setenv("TZ", "UTC", 1);
    tzset();
    VPLTime__t before = VPLTime_GetWallClockTime();
    VPLTime_CalendarTime_t now;
    VPLTime_NowLocalFields(&now);
    VPLTime__t after = VPLTime_GetWallClockTime();
    struct tm tmv = {};
    tmv.tm_year = now.year - 1900;
    tmv.tm_mon = now.month - 1;
    tmv.tm_mday = now.day;
    tmv.tm_hour = now.hour;
    tmv.tm_min = now.min;
    tmv.tm_sec = now.sec;
    VPLTime__t read = (VPLTime__t)timegm(&tmv) * 1000000u + (VPLTime__t)now.usec;
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    EXPECT_EQ(now.msec, now.usec / 1000);

    VPLTime_ToUtcFields(present, nullptr);
    VPLTime_ToLocalFields(present, nullptr);
    VPLTime_NowLocalFields(nullptr);
}

// The current local time may keep its zone for the rest of the second it
// was read in, no longer; any other instant is converted in the zone set now.
TEST(VPLTimeFieldsTest, ChangeOfZoneShowsAtOnceForAnInstantAndFromTheNextSecondForNow)
{
    const VPLTime__t present = 1797494950ull * 1000000u + 654321u; // 08:09:10 UTC
    zaz::faults::ManualClock clock(present);
    setenv("TZ", "UTC", 1);
    tzset();
    VPLTime_CalendarTime_t f;
    VPLTime_NowLocalFields(&f);
    EXPECT_EQ(f.hour, 8);
    setenv("TZ", "UTC-2", 1);
    tzset();
    VPLTime_ToLocalFields(present, &f);
    EXPECT_EQ(f.hour, 10) << "an instant converted after the change";
    clock.Advance(1000000);
    VPLTime_NowLocalFields(&f);
    EXPECT_EQ(fieldsOf(f), std::vector<int>({2026, 12, 17, 10, 9, 11, 654, 654321})) << "the next second";
    setenv("TZ", "UTC+9", 1);
    tzset();
    clock.Advance(1000000);
    VPLTime_NowLocalFields(&f);
    EXPECT_EQ(fieldsOf(f), std::vector<int>({2026, 12, 16, 23, 9, 12, 654, 654321}));
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(VPLSerReaderTest, ReadsBigEndianAndFailureSticks)
{
    const uint8_t data[] = {0, 0, 0, 0, 0, 0, 1, 2, 0xff, 0, 0, 0, 0, 0, 0, 1, 9};
    VPLSerReader_t r;
    VPLSerReader_Init(&r, data, sizeof(data));
    uint64_t v = 0;
    VPLSerReader_ReadU64(&r, &v);
    EXPECT_EQ(v, 0x102u);
    VPLSerReader_ReadU64(&r, &v);
    EXPECT_EQ(v, 0xff00000000000001ull);
    EXPECT_FALSE(VPLSerReader_HasError(&r));
    VPLSerReader_ReadU64(&r, &v); // one byte left
    EXPECT_TRUE(VPLSerReader_HasError(&r));
    EXPECT_EQ(v, 0xff00000000000001ull);
    VPLSerReader_ReadU64(&r, &v);
    EXPECT_TRUE(VPLSerReader_HasError(&r));
}

void bump(void* arg)
{
    ++*static_cast<int*>(arg);
}

void throwing(void*)
{
    throw 1;
}

TEST(ScopeGuardTest, RunsUnlessDismissedAndSwallowsFailure)
{
    int n = 0;
    {
        ScopeGuard g(&bump, &n);
    }
    EXPECT_EQ(n, 1);
    {
        ScopeGuard g(&bump, &n);
        g.Dismiss();
    }
    EXPECT_EQ(n, 1);
    EXPECT_NO_THROW({ ScopeGuard g(&throwing, nullptr); });
}

TEST(VPLMiscTest, RandomAndPowerHooks)
{
    EXPECT_EQ(VPLRandom_Seed(), 0);
    uint32_t orBits = 0;
    for (int i = 0; i < 64; i++) {
        orBits |= VPLRandom_Next32();
    }
    EXPECT_NE(orBits & 0xffff0000u, 0u) << "both halves are filled";
    EXPECT_NE(orBits & 0x0000ffffu, 0u);
    EXPECT_EQ(VPLPowerMan_Start(), 0);
    EXPECT_EQ(VPLPowerMan_ConfigureIdleTime(1000), 0);
    EXPECT_EQ(VPLPowerMan_Stop(), 0);
    EXPECT_EQ(VPLThread_SleepMs(0), 0);
}

} // namespace
