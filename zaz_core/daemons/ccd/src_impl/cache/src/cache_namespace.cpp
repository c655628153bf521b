// The engine namespace recorded at first start.
#include "cache_internal.h"

int Cache_GetNamespace(std::string& nameSpace)
{
    // Written once by the first start and only read afterwards, so it is read
    // without the cache lock (callers may hold module locks).
    nameSpace = s_mainState.ccd_namespace();
    return 0;
}
