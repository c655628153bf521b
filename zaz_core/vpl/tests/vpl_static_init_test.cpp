// File calls made from a static constructor, before the platform layer's own
// files are initialised (test objects are linked, and so initialised, before
// the library's): the system-call table must already lead to the system.
#include <gtest/gtest.h>

#include "vpl_fs.h"
#include "vpl_syscall.h"

namespace {

struct EarlyCalls {
    int access = 1;
    int stat = 1;
    bool tableHoldsTheSystem = false;
    EarlyCalls()
    {
        access = VPLFile_CheckAccess("/", VPLFILE_CHECKACCESS_EXISTS);
        VPLFS_stat__t st;
        stat = VPLFS_Stat("/", &st);
        tableHoldsTheSystem =
            VPLSyscall_Get("open") == VPLSyscall_GetSystem("open") && VPLSyscall_Get("open") != nullptr;
    }
};

EarlyCalls s_early;

TEST(VplStaticInit, FileCallsFromAStaticConstructorReachTheSystem)
{
    EXPECT_EQ(0, s_early.access);
    EXPECT_EQ(0, s_early.stat);
    EXPECT_TRUE(s_early.tableHoldsTheSystem);
}

} // namespace
