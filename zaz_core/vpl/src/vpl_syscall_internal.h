// How the platform layer's sources call the system: vplsys::write(...) reaches
// whatever the table holds for "write" now.
#pragma once

#include <atomic>

#include "vpl_syscall.h"

enum VPLSyscallId {
#define VPL_SYSCALL_ID(name, ret, params, args) VPLSYS_##name,
    VPL_SYSCALLS(VPL_SYSCALL_ID)
#undef VPL_SYSCALL_ID
        VPLSYS_COUNT
};

extern std::atomic<VPLSyscall_fn_t> g_vplSyscalls[VPLSYS_COUNT];

namespace vplsys {
#define VPL_SYSCALL_CALL(name, ret, params, args)                                                                      \
    inline ret name params                                                                                             \
    {                                                                                                                  \
        return reinterpret_cast<VPLSyscall_##name##_t>(g_vplSyscalls[VPLSYS_##name].load(std::memory_order_acquire))   \
            args;                                                                                                      \
    }
VPL_SYSCALLS(VPL_SYSCALL_CALL)
#undef VPL_SYSCALL_CALL
} // namespace vplsys
