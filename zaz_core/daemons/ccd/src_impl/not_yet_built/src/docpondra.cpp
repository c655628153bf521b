#include "ado_docpondra.h"
#include "not_yet_built.h"

int DocSyncDown_Start(uint64_t)
{
    return 0;
}

int DocSyncDown_Stop(int)
{
    return 0;
}
