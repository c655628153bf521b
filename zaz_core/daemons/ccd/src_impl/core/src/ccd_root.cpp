#include "ccd_root.h"

#include "vpl_plat.h"

int CCD_GetDefaultAppDataPath(std::string& out)
{
    out.clear();
    const char* home = nullptr;
    int rv = VPL_GetHomeDirectory(&home);
    if (rv != 0) {
        return rv;
    }
    out = std::string(home) + "/tramel";
    return 0;
}
