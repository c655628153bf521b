// The engine start that these tests link asks for the local HTTP service; the
// real one would bring the whole cache along, which the tests fake, so the
// service here never listens.
#include "http_service.h"
#include "local_servers.h"

LocalServers* LocalServers_Get(void)
{
    static LocalServers servers;
    return &servers;
}

void HttpService_Construct(HttpService** service, VPLNet_addr_t, uint16_t)
{
    if (service != nullptr) {
        *service = nullptr;
    }
}

int HttpService_Start(HttpService*)
{
    return 0;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 0;
}

void HttpService_Stop(HttpService** service)
{
    if (service != nullptr) {
        *service = nullptr;
    }
}

void HttpService_CancelCalls(HttpService*) {}

void HttpService_InitStatics(LocalServers*, uint64_t, uint64_t) {}
