#include "not_yet_built.h"
#include "ts_external.h"
#include "ts_ext_server.h"

int TSExtGetPort(uint16_t&)
{
    CCD_NOT_YET_BUILT("TSExtGetPort");
    return CCD_ERROR_NOT_RUNNING;
}

int TSExtServer_Init(std::string&)
{
    return 0;
}

void TSExtServer_Stop(void) {}
