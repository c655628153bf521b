#include "SyncFeatureMgr.h"
#include "not_yet_built.h"

int SyncFeatureMgr_Start(void)
{
    return 0;
}

int SyncFeatureMgr_Stop(void)
{
    return 0;
}
