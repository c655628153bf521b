#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "ccd_error.h"
#include "config.h"
#include "log.h"
#include "query.h"

namespace {

std::atomic<uint64_t> s_iasUser{0};

// The same host for all three services, so that a user's calls never mix
// clusters.
int setAllHosts(const char* host)
{
    int rv = Query_SetIasHostname(host);
    int rv2 = Query_SetNusHostname(host);
    int rv3 = Query_SetVsdsHostname(host);
    return rv != 0 ? rv : (rv2 != 0 ? rv2 : rv3);
}

} // namespace

int Query_SetClusterHostnames(int64_t clusterId)
{
    char host[QUERY_HOSTNAME_SIZE];
    int n = snprintf(host, sizeof(host), "www-c%" PRId64 ".%s", clusterId, ccdConfig.infraDomain);
    if (n < 0 || (size_t)n >= sizeof(host)) {
        LOG_ERROR("Host name too long");
        return CCD_ERROR_PARAMETER;
    }
    LOG_INFO("Using cluster host %s", host);
    return setAllHosts(host);
}

int Query_RestoreDefaultHostnames(void)
{
    char host[QUERY_HOSTNAME_SIZE];
    int n = snprintf(host, sizeof(host), "www.%s", ccdConfig.infraDomain);
    if (n < 0 || (size_t)n >= sizeof(host)) {
        LOG_ERROR("Host name too long");
        return CCD_ERROR_PARAMETER;
    }
    return setAllHosts(host);
}

void Query_SetIasUser(uint64_t userId)
{
    s_iasUser = userId;
}

uint64_t Query_GetIasUser(void)
{
    return s_iasUser;
}
