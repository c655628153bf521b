// The release at engine stop, apart from the set-up: the engine's stop links
// only this and the queue, never the request handling with the storage
// calls behind it.
#include <atomic>

#include "ado_docpondra.h"
#include "ado_docpondra_state.h"
#include "ccd_error.h"
#include "log.h"

namespace {

std::atomic<bool> s_initialised{false};

} // namespace

bool AdoDocPondra_IsInitialised(void)
{
    return s_initialised;
}

void AdoDocPondra_SetInitialised(bool initialised)
{
    s_initialised = initialised;
}

int ADO_Release_DocPondra(void)
{
    if (!AdoDocPondra_IsInitialised()) {
        // Nothing to release when no cloud document was asked for.
        LOG_INFO("Not initialized");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = CloudDocMgr_release();
    if (rv != 0) {
        LOG_ERROR("Failed to release Cloud Doc resources: %d", rv);
        return rv;
    }
    // Cleared, so that an engine started again in this process sets the
    // queue up again instead of finding it released.
    AdoDocPondra_SetInitialised(false);
    return 0;
}
