#include <fcntl.h>
#include <string.h>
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

struct Entry {
    const char* name;
    VPLSyscall_fn_t system;
};

const Entry kEntries[VPLSYS_COUNT] = {
#define VPL_SYSCALL_ENTRY(name, ret, params, args) {#name, reinterpret_cast<VPLSyscall_fn_t>(&sys::name)},
    VPL_SYSCALLS(VPL_SYSCALL_ENTRY)
#undef VPL_SYSCALL_ENTRY
};

int indexOf(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < VPLSYS_COUNT; i++) {
        if (strcmp(kEntries[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

std::atomic<VPLSyscall_fn_t> g_vplSyscalls[VPLSYS_COUNT] = {
#define VPL_SYSCALL_SLOT(name, ret, params, args) {reinterpret_cast<VPLSyscall_fn_t>(&sys::name)},
    VPL_SYSCALLS(VPL_SYSCALL_SLOT)
#undef VPL_SYSCALL_SLOT
};

int VPLSyscall_Set(const char* name, VPLSyscall_fn_t fn)
{
    int i = indexOf(name);
    if (i < 0) {
        return VPL_ERR_NOENT;
    }
    g_vplSyscalls[i].store(fn != nullptr ? fn : kEntries[i].system, std::memory_order_release);
    return VPL_OK;
}

VPLSyscall_fn_t VPLSyscall_Get(const char* name)
{
    int i = indexOf(name);
    return i < 0 ? nullptr : g_vplSyscalls[i].load(std::memory_order_acquire);
}

VPLSyscall_fn_t VPLSyscall_GetSystem(const char* name)
{
    int i = indexOf(name);
    return i < 0 ? nullptr : kEntries[i].system;
}

const char* VPLSyscall_Next(const char* name)
{
    if (name == nullptr) {
        return kEntries[0].name;
    }
    int i = indexOf(name);
    return i < 0 || i + 1 >= VPLSYS_COUNT ? nullptr : kEntries[i + 1].name;
}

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
    for (int i = 0; i < VPLSYS_COUNT; i++) {
        g_vplSyscalls[i].store(kEntries[i].system, std::memory_order_release);
    }
}
