/*
 * Logs the request and returns; the completion is dropped without being run.
 */
#include "not_built_mediator.h"

#include "client_log.h"

void NotBuiltMediator::requestNavigationWithTag(int64_t, bool, const fw::Dictionary&, std::function<void()>)
{
    YUBLOG("not built yet");
}
