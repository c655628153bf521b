#include "local_servers.h"

#include "log.h"

LocalServers* LocalServers_GetState(void)
{
    return LocalServers_Get();
}
