#include "ccdi.h"
#include "not_yet_built.h"

int CCDIGetSystemState(const ccd::GetSystemStateInput&, ccd::GetSystemStateOutput*)
{
    CCD_NOT_YET_BUILT("CCDIGetSystemState");
    return CCD_ERROR_NOT_RUNNING;
}
