#include "ado_docpondra.h"
#include "not_yet_built.h"

void ADO_Release_DocPondra(void) {}

int ADO_Init_DocPondra(void)
{
    return 0;
}

void ADO_Enable_DocPondra(void)
{
    CCD_NOT_YET_BUILT("ADO_Enable_DocPondra");
}

void ADO_Disable_DocPondra(void)
{
    CCD_NOT_YET_BUILT("ADO_Disable_DocPondra");
}

int CloudDocMgr_startProcessing(uint64_t)
{
    return 0;
}

int CloudDocMgr_stopProcessing(int)
{
    return 0;
}

int DocSyncDown_Start(uint64_t)
{
    return 0;
}

int DocSyncDown_Stop(int)
{
    return 0;
}
