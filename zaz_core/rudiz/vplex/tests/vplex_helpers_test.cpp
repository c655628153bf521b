#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "vplex_powerman.h"
#include "vplex_random.h"
#include "vplex_scope_guard.h"
#include "vplex_serialization.h"
#include "vplex_strings.h"
#include "vplex_time.h"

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
    EXPECT_DEATH({ dup2(2, 1); VPLString_SafeStrncpy(buf, sizeof(buf), buf + 2); },
                 "\\(p1 < p2\\) == \\(p1\\+destBufferSize < p2\\)");
    EXPECT_DEATH({ dup2(2, 1); VPLString_SafeStrncpy(nullptr, 4, "x"); }, "<dest>");
    EXPECT_DEATH({ dup2(2, 1); VPLString_SafeStrncpy(buf, 4, nullptr); }, "<src>");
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

TEST(VPLTimeFieldsTest, UtcAndLocalFields)
{
    VPLTime_CalendarTime_t f;
    VPLTime_ToUtcFields(1000000, &f);
    EXPECT_EQ(f.year, 1970);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 0);
    EXPECT_EQ(f.min, 0);
    EXPECT_EQ(f.sec, 1);
    EXPECT_EQ(f.msec, 0);
    EXPECT_EQ(f.usec, 0);

    // 2026-12-17 08:09:10.654321 UTC: far beyond 32 bits of microseconds.
    VPLTime__t t = 1797494950ull * 1000000u + 654321u;
    VPLTime_ToUtcFields(t, &f);
    EXPECT_EQ(f.year, 2026);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 17);
    EXPECT_EQ(f.hour, 8);
    EXPECT_EQ(f.min, 9);
    EXPECT_EQ(f.sec, 10);
    EXPECT_EQ(f.msec, 654);
    EXPECT_EQ(f.usec, 654321);

    setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    tzset();
    VPLTime_ToLocalFields(t, &f);
    EXPECT_EQ(f.hour, 10);
    EXPECT_EQ(f.usec, 654321);
    setenv("TZ", "UTC", 1);
    tzset();

    VPLTime_ToUtcFields(t, nullptr);
    VPLTime_NowLocalFields(nullptr);
    VPLTime_NowLocalFields(&f);
    EXPECT_GE(f.year, 2024);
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
    VPLSerReader_ReadU64(&r, &v);  // one byte left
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

}  // namespace
