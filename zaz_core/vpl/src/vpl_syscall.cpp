/*
 * Keeps a table through which system calls can be replaced by name at run time. A name is turned
 * into a slot index, and the slot holds the replacement or null for the system's own call. The
 * wrappers in vplsys read the same table at each call, so a change takes effect from the next call
 * on.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include "vpl_error.h"
#include "vpl_syscall_internal.h"

namespace {

// The system's own calls, with the fixed shapes of the table (open, fcntl and
// ioctl take variable arguments in the C library).
namespace sys {
#define VPL_SYSCALL_DEFAULT(name, ret, params, args)                                                                   \
    ret name params                                                                                                    \
    {                                                                                                                  \
        return ::name args;                                                                                            \
    }
VPL_SYSCALLS(VPL_SYSCALL_DEFAULT)
#undef VPL_SYSCALL_DEFAULT
} // namespace sys

constexpr const char* kNames[VPLSYS_COUNT] = {
#define VPL_SYSCALL_NAME(name, ret, params, args) #name,
    VPL_SYSCALLS(VPL_SYSCALL_NAME)
#undef VPL_SYSCALL_NAME
};

// The system's own entry of slot i (computed at each call: a table of these
// would need an initialiser that runs at program start).
VPLSyscall_fn_t systemEntry(int i)
{
    // An index of -1, which indexOf gives for an unknown or null name, ends in the default case;
    // VPLSyscall_GetSystem relies on that.
    switch (i) {
#define VPL_SYSCALL_SYSTEM(name, ret, params, args)                                                                    \
    case VPLSYS_##name:                                                                                                \
        return reinterpret_cast<VPLSyscall_fn_t>(&sys::name);
        VPL_SYSCALLS(VPL_SYSCALL_SYSTEM)
#undef VPL_SYSCALL_SYSTEM
    default:
        return nullptr;
    }
}

int indexOf(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < VPLSYS_COUNT; i++) {
        if (strcmp(kNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

constinit std::atomic<VPLSyscall_fn_t> g_vplSyscalls[VPLSYS_COUNT] = {};

int VPLSyscall_Set(const char* name, VPLSyscall_fn_t fn)
{
    int i = indexOf(name);
    if (i < 0) {
        return VPL_ERR_NOENT;
    }
    // Pairs with the acquire loads, so a thread that sees fn also sees what was written before it
    // was installed. A null fn puts the system's call back.
    g_vplSyscalls[i].store(fn, std::memory_order_release);
    return VPL_OK;
}

VPLSyscall_fn_t VPLSyscall_Get(const char* name)
{
    int i = indexOf(name);
    if (i < 0) {
        return nullptr;
    }
    VPLSyscall_fn_t fn = g_vplSyscalls[i].load(std::memory_order_acquire);
    return fn != nullptr ? fn : systemEntry(i);
}

VPLSyscall_fn_t VPLSyscall_GetSystem(const char* name)
{
    return systemEntry(indexOf(name));
}

// Walks the names: null starts at the first, and the last or an unknown name ends the walk with
// null.
const char* VPLSyscall_Next(const char* name)
{
    if (name == nullptr) {
        return kNames[0];
    }
    int i = indexOf(name);
    return i < 0 || i + 1 >= VPLSYS_COUNT ? nullptr : kNames[i + 1];
}

// Unlike VPLSyscall_Get, whose result is fixed when it is read, the function returned here looks
// in the table whenever it is called.
VPLSyscall_fn_t VPLSyscall_GetDispatcher(const char* name)
{
    static const VPLSyscall_fn_t kDispatchers[VPLSYS_COUNT] = {
#define VPL_SYSCALL_DISPATCHER(name, ret, params, args) reinterpret_cast<VPLSyscall_fn_t>(&vplsys::name),
        VPL_SYSCALLS(VPL_SYSCALL_DISPATCHER)
#undef VPL_SYSCALL_DISPATCHER
    };
    int i = indexOf(name);
    return i < 0 ? nullptr : kDispatchers[i];
}

void VPLSyscall_ResetAll(void)
{
    // Slots are cleared one at a time, so a concurrent caller can still meet some replacements.
    for (int i = 0; i < VPLSYS_COUNT; i++) {
        g_vplSyscalls[i].store(nullptr, std::memory_order_release);
    }
}
