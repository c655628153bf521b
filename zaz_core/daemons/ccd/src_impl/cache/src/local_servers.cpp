#include "local_servers.h"

LocalServers* LocalServers_GetState(void)
{
    return LocalServers_Get();
}
