#include "zaz_fuzz.h"

#include "log.h"

void ZazFuzz_SilenceLog(void)
{
    for (int level = 0; level < LOG_NUM_LEVELS; level++) {
        LOGEnableLevel(level, false);
    }
}
