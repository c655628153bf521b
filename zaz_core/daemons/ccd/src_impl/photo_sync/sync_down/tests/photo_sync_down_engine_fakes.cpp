// The parts of other modules the download engine asks for that are not part
// of its test and benchmark programs: the notification connection (its state
// set by the program) and the local HTTP service.
#include <atomic>

#include "http_service.h"
#include "local_servers.h"
#include "photo_sync_down_engine_fixture.h"

namespace engine_test {

std::atomic<bool> s_connected{false};

} // namespace engine_test

bool ANSConn_IsActive(void)
{
    return engine_test::s_connected;
}

// No service runs; the port the store's URLs carry.
LocalServers* LocalServers_Get(void)
{
    return nullptr;
}

uint16_t HttpService_GetPort(LocalServers*)
{
    return 8080;
}
