// The per-launch credential of the local service. The loopback port is open
// to every local user; the file that carries the credential is readable by
// the engine's user only, so a request that knows it comes from that user.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccd_storage.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_random.h"

namespace {

constexpr size_t kCredentialBytes = 32;

std::string CredentialPath()
{
    return std::string(CCDStorage_GetRoot()) + "/iotk";
}

} // namespace

int HttpSvc_LocalCredential_Create(std::string& hexOut)
{
    unsigned char bytes[kCredentialBytes];
    int rv = VPLRandom_Bytes(bytes, sizeof(bytes));
    if (rv != 0) {
        LOG_ERROR("No secret random bytes for the local credential: %d", rv);
        return rv;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof(bytes));
    for (unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xf];
    }
    std::string root = CCDStorage_GetRoot();
    // The folders above the root may not exist yet on a first start.
    (void)Util_CreatePathEx(root.c_str(), 0, 0);
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_ERROR("Cannot create the storage root for the local credential: errno %d", errno);
        return CCD_ERROR_INTERNAL;
    }
    // The root holds the engine's secrets: nobody else may list or open it.
    if (chmod(root.c_str(), 0700) != 0) {
        LOG_ERROR("Cannot restrict the storage root: errno %d", errno);
        return CCD_ERROR_INTERNAL;
    }
    rv = Util_WriteFileAtomic(CredentialPath().c_str(), hex.data(), hex.size(), 0600);
    if (rv != 0) {
        LOG_ERROR("Cannot write the local credential: %d", rv);
        return rv < 0 ? rv : CCD_ERROR_INTERNAL;
    }
    hexOut = hex;
    CCDLocalCredential_Set(hex);
    return 0;
}

void HttpSvc_LocalCredential_Remove(void)
{
    CCDLocalCredential_Clear();
    std::string path = CredentialPath();
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        LOG_WARN("Cannot remove the local credential file: errno %d", errno);
    }
}
