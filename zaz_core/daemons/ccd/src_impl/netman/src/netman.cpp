/*
 * Answers from constants and keeps no state, so neither the order of calls nor earlier calls
 * change a result.
 */
#include "netman.h"

int NetMan_GetTovuOverallStatus(ccd::TovuOverallStatus* status)
{
    // Drops adapters and warnings left from an earlier use.
    status->Clear();
    status->set_status_summary(ccd::TOVU_STATUS_SUMMARY_9);
    return 0;
}

int NetMan_IsUserEnabledTOVU(uint64_t, bool*)
{
    return 0;
}

int NetMan_IsTOVUAlreadyInUse(bool* inUse)
{
    *inUse = false;
    return 0;
}

int NetMan_EnableTOVU(uint64_t)
{
    return 0;
}

void NetMan_OnNotificationLogin() {}

void NetMan_OnUserDeactivated() {}
