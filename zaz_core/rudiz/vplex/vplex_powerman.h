// Power-management hooks of engine start and stop; nothing to do on Linux.
#pragma once

#include "vpl_types.h"

int VPLPowerMan_Start(void);
int VPLPowerMan_Stop(void);
int VPLPowerMan_ConfigureIdleTime(VPLTime__t idleTime);
