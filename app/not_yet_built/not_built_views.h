// Stand-ins for the managers built later: each logs "not built yet" the
// first time a member is called and does nothing.
#pragma once

#include "later_views.h"

namespace app_log {
// Logs "<view>::<member>: not built yet" the first time this process asks
// that member of an uninstalled view.
void notBuiltYet(const char* view, const char* member);
// Forgets which members were logged.
void resetNotBuiltForTesting();
} // namespace app_log
