/*
 * Translates system error numbers to engine codes and back, and gives a text for a code. All three
 * functions scan the one table from the top, so row order decides the answer where several numbers
 * share a code.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "vpl_error.h"
#include "vpl_error_text.h"
#include "vpl_plat.h"

namespace {

struct ErrnoCode {
    int errnum;
    int code;
};

// Several error numbers share a code where the engine does not need to tell
// them apart (unreachable network or host, busy or in progress, file tables).
constexpr ErrnoCode kErrnoTable[] = {
    {ENOMEM, VPL_ERR_NOMEM},
    {EPERM, VPL_ERR_PERM},
    {EINTR, VPL_ERR_INTR},
    {EIO, VPL_ERR_IO},
    {EBADF, VPL_ERR_BADF},
    {EAGAIN, VPL_ERR_AGAIN},
    {EBUSY, VPL_ERR_BUSY},
    {EINPROGRESS, VPL_ERR_BUSY},
    {EINVAL, VPL_ERR_INVALID},
    {EDEADLK, VPL_ERR_DEADLK},
    {ENFILE, VPL_ERR_MAX},
    {EMFILE, VPL_ERR_MAX},
    {ECONNRESET, VPL_ERR_CONNRESET},
    {EDESTADDRREQ, VPL_ERR_DESTADDRREQ},
    {EFAULT, VPL_ERR_FAULT},
    {EISCONN, VPL_ERR_ISCONN},
    {EMSGSIZE, VPL_ERR_MSGSIZE},
    {ENOBUFS, VPL_ERR_NOBUFS},
    {ENOTCONN, VPL_ERR_NOTCONN},
    {ENOTSOCK, VPL_ERR_NOTSOCK},
    {EOPNOTSUPP, VPL_ERR_OPNOTSUPP},
    {EPIPE, VPL_ERR_PIPE},
    {EADDRINUSE, VPL_ERR_ADDRINUSE},
    {EADDRNOTAVAIL, VPL_ERR_ADDRNOTAVAIL},
    {ELOOP, VPL_ERR_LOOP},
    {ENAMETOOLONG, VPL_ERR_NAMETOOLONG},
    {ENOENT, VPL_ERR_NOENT},
    {ENOTDIR, VPL_ERR_NOTDIR},
    {EROFS, VPL_ERR_ROFS},
    {ECONNABORTED, VPL_ERR_CONNABORTED},
    {ENETUNREACH, VPL_ERR_NETUNREACH},
    {EHOSTUNREACH, VPL_ERR_NETUNREACH},
    {ENETDOWN, VPL_ERR_NETDOWN},
    {ENETRESET, VPL_ERR_NETRESET},
    {ECONNREFUSED, VPL_ERR_CONNREFUSED},
    {ENOSPC, VPL_ERR_NOSPC},
    {ENOTEMPTY, VPL_ERR_NOTEMPTY},
    {EEXIST, VPL_ERR_EXIST},
    {ENOSYS, VPL_ERR_NOSYS},
    {ENODEV, VPL_ERR_NODEV},
    {ETXTBSY, VPL_ERR_TXTBSY},
    {EXDEV, VPL_ERR_XDEV},
    {EACCES, VPL_ERR_ACCESS},
    {ETIMEDOUT, VPL_ERR_TIMEOUT},
};

// Returns the first row with the code, so VPL_ERR_BUSY leads to EBUSY and not EINPROGRESS, and
// VPL_ERR_MAX to ENFILE. Swapping such rows changes the results of both VPLError_ToErrno and
// VPLError_Text.
const ErrnoCode* FindCode(int code)
{
    for (const ErrnoCode& e : kErrnoTable) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

// Expects a positive errno value. A number without a row is reported as a warning and becomes
// VPL_ERR_FAIL, so the original number survives only in the log.
int VPLError_FromErrno(int errnum)
{
    if (errnum == 0) {
        return VPL_OK;
    }
    for (const ErrnoCode& e : kErrnoTable) {
        if (e.errnum == errnum) {
            return e.code;
        }
    }
    VPL_Report(VPL_REPORT_WARNING, __FILE__, __LINE__, "Converting unknown error code %d to VPL_ERR_FAIL.", errnum);
    return VPL_ERR_FAIL;
}

// Not an exact inverse of VPLError_FromErrno: EINPROGRESS becomes VPL_ERR_BUSY and comes back as
// EBUSY. A code without a row becomes EIO.
int VPLError_ToErrno(int code)
{
    if (code == VPL_OK) {
        return 0;
    }
    const ErrnoCode* e = FindCode(code);
    return e != nullptr ? e->errnum : EIO;
}

const char* VPLError_Text(int code)
{
    if (const ErrnoCode* e = FindCode(code)) {
        return strerror(e->errnum);
    }
    // One buffer per thread: the returned text lasts until the same thread asks for another
    // unknown code, so copy it to keep it. The longest result, for -2147483648, takes 14 + 11 + 1
    // = 26 bytes.
    static thread_local char unknown[32];
    snprintf(unknown, sizeof(unknown), "Unknown error %d", code);
    return unknown;
}
