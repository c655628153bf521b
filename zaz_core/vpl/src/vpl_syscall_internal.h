// How the platform layer's sources call the system: vplsys::write(...) reaches
// whatever the table holds for "write" now.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "vpl_syscall.h"

enum VPLSyscallId {
#define VPL_SYSCALL_ID(name, ret, params, args) VPLSYS_##name,
    VPL_SYSCALLS(VPL_SYSCALL_ID)
#undef VPL_SYSCALL_ID
        VPLSYS_COUNT
};

// The replacements in force; null means the system's own. All null before
// any code runs (no initialiser runs for it), so a call made from another
// file's static constructor reaches the system, whatever the order in which
// the program's files are initialised.
extern std::atomic<VPLSyscall_fn_t> g_vplSyscalls[VPLSYS_COUNT];

namespace vplsys {
#define VPL_SYSCALL_CALL(name, ret, params, args)                                                                      \
    inline ret name params                                                                                             \
    {                                                                                                                  \
        VPLSyscall_fn_t entry = g_vplSyscalls[VPLSYS_##name].load(std::memory_order_acquire);                          \
        if (entry == nullptr) {                                                                                        \
            return ::name args;                                                                                        \
        }                                                                                                              \
        return reinterpret_cast<VPLSyscall_##name##_t>(entry) args;                                                    \
    }
VPL_SYSCALLS(VPL_SYSCALL_CALL)
#undef VPL_SYSCALL_CALL
} // namespace vplsys
