/*
 * Checks the conversion between errno values and VPL codes in both directions. One table of pairs
 * drives the forward mapping and the round trip, so a new mapping needs only a row there to be
 * tested both ways. A report collector shows whether a conversion logged anything. A second list
 * pins the numeric values of further codes, so that renumbering one fails a test.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include "vpl_error.h"
#include "vpl_test_util.h"

namespace {

struct ErrnoCase {
    int errnum;
    int code;
};

// The whole table of mapped error numbers, with the pairs that share a code.
const ErrnoCase kCases[] = {
    {0, 0},
    {ENOMEM, -9000},
    {EPERM, -9001},
    {EINTR, -9002},
    {EIO, -9003},
    {EBADF, -9004},
    {EAGAIN, -9005},
    {EBUSY, -9006},
    {EINPROGRESS, -9006},
    {EINVAL, -9007},
    {EDEADLK, -9008},
    {ENFILE, -9009},
    {EMFILE, -9009},
    {ECONNRESET, -9010},
    {EDESTADDRREQ, -9011},
    {EFAULT, -9012},
    {EISCONN, -9013},
    {EMSGSIZE, -9014},
    {ENOBUFS, -9015},
    {ENOTCONN, -9016},
    {ENOTSOCK, -9017},
    {EOPNOTSUPP, -9018},
    {EPIPE, -9019},
    {EADDRINUSE, -9020},
    {EADDRNOTAVAIL, -9021},
    {ELOOP, -9022},
    {ENAMETOOLONG, -9023},
    {ENOENT, -9024},
    {ENOTDIR, -9025},
    {EROFS, -9026},
    {ECONNABORTED, -9031},
    {ENETUNREACH, -9032},
    {EHOSTUNREACH, -9032},
    {ENETDOWN, -9033},
    {ENETRESET, -9034},
    {ECONNREFUSED, -9039},
    {ENOSPC, -9041},
    {ENOTEMPTY, -9042},
    {EEXIST, -9043},
    {ENOSYS, -9044},
    {ENODEV, -9045},
    {ETXTBSY, -9046},
    {EXDEV, -9057},
    {EACCES, -9091},
    {ETIMEDOUT, -9096},
};

TEST(VPLErrorTest, MapsEveryKnownErrorNumberWithoutReporting)
{
    // The collector has to exist before the first conversion, or a report caused by an early row
    // would be missed.
    vpltest::ReportCollector reports;
    for (const ErrnoCase& c : kCases) {
        EXPECT_EQ(VPLError_FromErrno(c.errnum), c.code) << "errno " << c.errnum;
    }
    EXPECT_TRUE(reports.Take().empty());
}

TEST(VPLErrorTest, CodesGoBackToAnErrorNumberOfTheirOwn)
{
    // The round trip starts from the code, because errno values can share one: EBUSY and
    // EINPROGRESS both give -9006. Whichever of the two comes back for -9006, converting it again
    // must give -9006.
    for (const ErrnoCase& c : kCases) {
        EXPECT_EQ(VPLError_FromErrno(VPLError_ToErrno(c.code)), c.code) << "code " << c.code;
    }
    EXPECT_EQ(VPLError_ToErrno(VPL_ERR_NOSPC), ENOSPC);
    EXPECT_EQ(VPLError_ToErrno(VPL_OK), 0);
    EXPECT_EQ(VPLError_ToErrno(VPL_ERR_HTTP_ENGINE), EIO);
}

TEST(VPLErrorTest, UnknownNumberIsFailWithOneWarning)
{
    vpltest::ReportCollector reports;
    EXPECT_EQ(VPLError_FromErrno(EHOSTDOWN), VPL_ERR_FAIL);
    auto got = reports.Take();
    // The assertion ends the test on a wrong count, so got[0] is not read from an empty result.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, VPL_REPORT_WARNING);
    EXPECT_EQ(got[0].msg, "Converting unknown error code " + std::to_string(EHOSTDOWN) + " to VPL_ERR_FAIL.");
}

TEST(VPLErrorTest, CodesWithoutErrorNumbersKeepTheirValues)
{
    const std::pair<int, int> fixed[] = {
        {VPL_ERR_NO_URI, -9028},           {VPL_ERR_SOCKET, -9029},  {VPL_ERR_CANCELED, -9087},
        {VPL_ERR_MDNS_NOT_RUNNING, -9088}, {VPL_ERR_IS_INIT, -9089}, {VPL_ERR_NOT_INIT, -9090},
        {VPL_ERR_NO_THREAD, -9097},        {VPL_ERR_FAIL, -9099},    {VPL_OK, 0},
    };
    for (auto [name, value] : fixed) {
        EXPECT_EQ(name, value);
    }
}

} // namespace
