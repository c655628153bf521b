// The application-data folder the engine uses when its caller names none.
#pragma once

#include <string>

// "<home>/tramel", the home directory being the platform's (VPL_GetHomeDirectory:
// $ZAZ_HOME, then $XDG_DATA_HOME/zaz, ...). 0, or the platform's code when no
// home directory can be formed (out is then left empty).
int CCD_GetDefaultAppDataPath(std::string& out);
