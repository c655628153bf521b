/*
 * Checks the device identity, the system facts, the home directory, reporting and the clocks.
 * Hooks replace the reader of the hardware address and the allocator used for reports, so that
 * failures and fixed addresses can be produced on any machine. A hook outlasts the call that sets
 * it, so the fixture or the test itself puts it back with nullptr. Tests that depend on the
 * library's very first use run in a fresh process, because initialization and the first clock
 * reading happen once per process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_test_util.h"
#include "vpl_time.h"

namespace {

// Reports success, so only the address bytes themselves can make the caller turn to the random
// identity.
int fixedAppleStyleMac(unsigned char mac[6])
{
    const unsigned char m[6] = {0x02, 0, 0, 0, 0, 0};
    memcpy(mac, m, 6);
    return 0;
}

// The bytes are chosen for their printed form: 0x00 and 0x09 need a leading zero and 0xff needs
// capitals to give "001B2CA0FF09".
int realLookingMac(unsigned char mac[6])
{
    const unsigned char m[6] = {0x00, 0x1b, 0x2c, 0xa0, 0xff, 0x09};
    memcpy(mac, m, 6);
    return 0;
}

// Leaves the buffer unwritten; its -1 reappears in the text of the expected warning.
int noInterface(unsigned char*)
{
    return -1;
}

void* failingAlloc(size_t)
{
    return nullptr;
}

// Copies the identity before releasing the library's string. A failed call is recorded as a test
// failure and gives an empty string if no identity was set.
std::string hwUuid()
{
    char* id = nullptr;
    EXPECT_EQ(VPL_GetHwUuid(&id), 0);
    std::string out = id ? id : "";
    VPL_ReleaseHwUuid(id);
    return out;
}

// Accepts "RAND" followed by 28 characters, 32 in all, each between '2' and 'q' in character code.
// That range also takes in capitals and some punctuation, such as ':' and '_'.
bool isRandomIdentity(const std::string& id)
{
    if (id.size() != 32 || id.compare(0, 4, "RAND") != 0) {
        return false;
    }
    for (size_t i = 4; i < id.size(); i++) {
        if (id[i] < '2' || id[i] > 'q') {
            return false;
        }
    }
    return true;
}

class VPLPlatTest : public ::testing::Test {
protected:
    // The result is left unchecked because a repeated call in one process gives VPL_ERR_IS_INIT,
    // which is fine here.
    void SetUp() override { VPL_Init(); }
    void TearDown() override { VPLPlat_SetMacReaderForTest(nullptr); }
};

TEST(VPLPlatFreshTest, IdentityNeedsInitAndSecondInitKeepsFirstIdentity)
{
    // Needs a process in which VPL_Init has not run, which the other tests cannot guarantee. The
    // outputs start at the non-null value 0x1, so reading nullptr proves that the refused calls
    // cleared them.
    VPLTEST_IN_FRESH_PROCESS({
        char* id = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(VPL_IsInit(), 0);
        EXPECT_EQ(VPL_GetHwUuid(&id), VPL_ERR_NOT_INIT);
        EXPECT_EQ(id, nullptr);
        char* version = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(VPL_GetOSVersion(&version), VPL_ERR_NOT_INIT);
        EXPECT_EQ(version, nullptr);

        EXPECT_EQ(VPL_Init(), 0);
        EXPECT_EQ(VPL_IsInit(), 1);
        VPLPlat_SetMacReaderForTest(&noInterface);
        std::string first = hwUuid();
        EXPECT_EQ(VPL_Init(), VPL_ERR_IS_INIT);
        EXPECT_EQ(hwUuid(), first);
    });
}

TEST(VPLPlatFreshTest, FirstMonotonicReadingIsZeroAndLaterOnesNeverDecrease)
{
    // Only the first reading in a process is zero, so an earlier test that read this clock would
    // spoil the check.
    VPLTEST_IN_FRESH_PROCESS({
        EXPECT_EQ(VPLTime_GetMonotonicTime(), 0u);
        VPLTime__t prev = 0;
        for (int i = 0; i < 1000; i++) {
            VPLTime__t now = VPLTime_GetMonotonicTime();
            // Equal readings are allowed, since two calls in quick succession can fall on the same
            // tick.
            EXPECT_GE(now, prev);
            prev = now;
        }
    });
}

TEST_F(VPLPlatTest, PlaceholderMacGivesTheStableRandomIdentity)
{
    // Set up before the identity is asked for, so that the report made on the way is caught.
    vpltest::ReportCollector reports;
    VPLPlat_SetMacReaderForTest(&fixedAppleStyleMac);
    std::string a = hwUuid();
    std::string b = hwUuid();
    EXPECT_TRUE(isRandomIdentity(a)) << a;
    // The random part must be kept between calls and not drawn anew, or the device would change
    // its identity.
    EXPECT_EQ(a, b);
    auto got = reports.Take();
    // The identity was asked for twice, so the number of reports is left open and only the first
    // is examined.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].level, VPL_REPORT_INFO);
    EXPECT_EQ(got[0].msg, "getMacAddress returns invalid MAC address: 020000000000");
}

TEST_F(VPLPlatTest, UnreadableInterfaceGivesRandomIdentityWithWarning)
{
    vpltest::ReportCollector reports;
    VPLPlat_SetMacReaderForTest(&noInterface);
    EXPECT_TRUE(isRandomIdentity(hwUuid()));
    auto got = reports.Take();
    ASSERT_FALSE(got.empty());
    // An address that cannot be read is a warning, whereas a placeholder address is only reported
    // as information.
    EXPECT_EQ(got[0].level, VPL_REPORT_WARNING);
    EXPECT_EQ(got[0].msg, "getMacAddress failed: -1");
}

TEST_F(VPLPlatTest, HardwareAddressHostAndDomainFormTheIdentity)
{
    VPLPlat_SetMacReaderForTest(&realLookingMac);
    char host[256] = {};
    char domain[256] = {};
    // Host and domain are taken from the system at run time, so the expected
    // "001B2CA0FF09.host.domain" fits whatever machine runs the test.
    ASSERT_EQ(gethostname(host, sizeof(host)), 0);
    ASSERT_EQ(getdomainname(domain, sizeof(domain)), 0);
    EXPECT_EQ(hwUuid(), std::string("001B2CA0FF09.") + host + "." + domain);
}

TEST_F(VPLPlatTest, NullOutputsAreRefused)
{
    EXPECT_EQ(VPL_GetHwUuid(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPL_GetOSUserId(nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(VPL_GetOSVersion(nullptr), VPL_ERR_INVALID);
    // One valid output beside a null one: the call is refused as a whole, yet the valid output
    // must still be cleared.
    char* maker = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(VPL_GetDeviceInfo(&maker, nullptr), VPL_ERR_INVALID);
    EXPECT_EQ(maker, nullptr);
    EXPECT_EQ(VPL_GetHomeDirectory(nullptr), VPL_ERR_FAULT);
}

TEST_F(VPLPlatTest, DeviceDescriptionUsesTheKernelsFacts)
{
    struct utsname uts;
    ASSERT_EQ(uname(&uts), 0);

    char* version = nullptr;
    ASSERT_EQ(VPL_GetOSVersion(&version), 0);
    EXPECT_EQ(std::string(version), std::string("Linux ") + uts.release);
    VPL_ReleaseOSVersion(version);

    char* maker = nullptr;
    char* model = nullptr;
    ASSERT_EQ(VPL_GetDeviceInfo(&maker, &model), 0);
    // The maker differs from machine to machine, so only its length is checked: 1 to 255
    // characters.
    EXPECT_GT(strlen(maker), 0u);
    EXPECT_LE(strlen(maker), 255u);
    EXPECT_STREQ(model, uts.machine);
    VPL_ReleaseDeviceInfo(maker, model);

    char* uid = nullptr;
    ASSERT_EQ(VPL_GetOSUserId(&uid), 0);
    EXPECT_EQ(std::string(uid), std::to_string(getuid()));
    VPL_ReleaseOSUserId(uid);

    // Releasing null must do nothing, so callers can release without checking first.
    VPL_ReleaseHwUuid(nullptr);
    VPL_ReleaseOSVersion(nullptr);
    VPL_ReleaseDeviceInfo(nullptr, nullptr);
}

TEST(VPLHomeDirectoryTest, ConfigurationThenEnvironmentInOrder)
{
    struct Case {
        const char* configured;
        const char* zazHome;
        const char* xdg;
        const char* home;
        int rv;
        const char* expected;
    };
    // Going down the rows, the source with the highest priority is taken away each time. The
    // configured path and ZAZ_HOME are used as they stand, "/xdg" becomes "/xdg/zaz", and HOME
    // gets "/.local/share/zaz". A relative XDG_DATA_HOME is passed over in favour of HOME, and
    // with no source left the result is VPL_ERR_NOENT.
    const Case cases[] = {
        {"/cfg/app", "/env/zaz", "/xdg", "/home/u", 0, "/cfg/app"},
        {nullptr, "/env/zaz", "/xdg", "/home/u", 0, "/env/zaz"},
        {nullptr, nullptr, "/xdg", "/home/u", 0, "/xdg/zaz"},
        {nullptr, nullptr, nullptr, "/home/u", 0, "/home/u/.local/share/zaz"},
        {nullptr, nullptr, "relative", "/home/u", 0, "/home/u/.local/share/zaz"},
        {nullptr, nullptr, nullptr, nullptr, VPL_ERR_NOENT, nullptr},
    };
    // A null value removes the variable, which is not the same as setting it to an empty string.
    auto setOrUnset = [](const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    // Copied into a string, because the pointer from getenv may not survive the changes to HOME
    // below.
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    for (const Case& c : cases) {
        VPL_SetHomeDirectory(c.configured);
        setOrUnset("ZAZ_HOME", c.zazHome);
        setOrUnset("XDG_DATA_HOME", c.xdg);
        setOrUnset("HOME", c.home);
        const char* dir = nullptr;
        EXPECT_EQ(VPL_GetHomeDirectory(&dir), c.rv);
        if (c.expected) {
            ASSERT_NE(dir, nullptr);
            EXPECT_STREQ(dir, c.expected);
        }
    }
    VPL_SetHomeDirectory(nullptr);
    unsetenv("ZAZ_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}

int g_allocCalls = 0;
void* countingAlloc(size_t size)
{
    g_allocCalls++;
    return malloc(size);
}

TEST(VPLReportTest, WithoutCallbackNothingIsFormatted)
{
    // Reporting must be without a callback for the first half; the collector created later
    // supplies one. The second half shows that the counting hook works, so the zero before it
    // means something.
    VPL_SetReportCallback(nullptr);
    g_allocCalls = 0;
    VPLPlat_SetReportAllocForTest(&countingAlloc);
    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "%s", "nothing");
    EXPECT_EQ(g_allocCalls, 0);
    vpltest::ReportCollector reports;
    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "%s", "something");
    VPLPlat_SetReportAllocForTest(nullptr);
    EXPECT_EQ(g_allocCalls, 1);
}

TEST(VPLReportTest, CallbackReceivesFormattedEntry)
{
    vpltest::ReportCollector reports;
    // File and line are passed by hand, so the entry must carry exactly these values, with the
    // path not cut down to the file name.
    int line = __LINE__ + 1;
    VPL_Report(VPL_REPORT_WARNING, "some/dir/file.cpp", line, "value %d of %s", 42, "x");
    auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, "value 42 of x");
    EXPECT_EQ(got[0].file, "some/dir/file.cpp");
    EXPECT_EQ(got[0].line, line);
    EXPECT_EQ(got[0].level, VPL_REPORT_WARNING);
}

TEST(VPLReportTest, FailedAllocationStillReports)
{
    vpltest::ReportCollector reports;
    // With no memory for the text, a fixed message takes the place of "lost 1", but the entry
    // still arrives with its own level.
    VPLPlat_SetReportAllocForTest(&failingAlloc);
    VPL_Report(VPL_REPORT_ERROR, __FILE__, __LINE__, "lost %d", 1);
    VPLPlat_SetReportAllocForTest(nullptr);
    auto got = reports.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, "Alloc failed while reporting!");
    EXPECT_EQ(got[0].level, VPL_REPORT_ERROR);
}

TEST(VPLTimeTest, WallClockIsMicrosecondsSince1970)
{
    auto micros = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The cast comes before the multiplication so that it is done in VPLTime__t. Nanoseconds
        // are cut, not rounded: 2 s and 1999 ns give 2000001.
        return (VPLTime__t)ts.tv_sec * 1000000u + (VPLTime__t)ts.tv_nsec / 1000u;
    };
    VPLTime__t before = micros();
    // Read between two readings of the system clock, which must enclose it. Setting the clock back
    // in between could fail the test.
    VPLTime__t now = VPLTime_GetWallClockTime();
    VPLTime__t after = micros();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

} // namespace
