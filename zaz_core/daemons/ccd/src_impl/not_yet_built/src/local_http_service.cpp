// The parts of the local HTTP service that later issues build: the per-user
// asynchronous upload agent and the pinned media. The service itself (listener, dispatcher, device REST interface) is
// the library ccd_http_service, which this object library brings along.
#include "http_service.h"
#include "not_yet_built.h"

int PinnedMediaManager_Destroy(void)
{
    return 0;
}

int PinnedMediaManager_RemoveAllPinnedMediaItems(void)
{
    return 0;
}
