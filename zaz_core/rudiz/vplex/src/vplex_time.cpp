#include <time.h>

#include "vpl_th.h"
#include "vpl_time.h"
#include "vplex_time.h"

static void toFields(VPLTime__t time, VPLTime_CalendarTime_t* fields, bool local)
{
    if (fields == nullptr) {
        return;
    }
    time_t secs = (time_t)(time / 1000000u);
    int usec = (int)(time % 1000000u);
    struct tm tmv = {};
    if (local) {
        localtime_r(&secs, &tmv);
    } else {
        gmtime_r(&secs, &tmv);
    }
    fields->year = tmv.tm_year + 1900;
    fields->month = tmv.tm_mon + 1;
    fields->day = tmv.tm_mday;
    fields->hour = tmv.tm_hour;
    fields->min = tmv.tm_min;
    fields->sec = tmv.tm_sec;
    fields->msec = usec / 1000;
    fields->usec = usec;
}

void VPLTime_ToLocalFields(VPLTime__t time, VPLTime_CalendarTime_t* fields)
{
    toFields(time, fields, true);
}

void VPLTime_ToUtcFields(VPLTime__t time, VPLTime_CalendarTime_t* fields)
{
    toFields(time, fields, false);
}

void VPLTime_NowLocalFields(VPLTime_CalendarTime_t* fields)
{
    VPLTime__t now = VPLTime_GetWallClockTime();
    toFields(now, fields, true);
}

int VPLThread_SleepMs(uint32_t milliseconds)
{
    return VPLThread_Sleep((VPLTime__t)milliseconds * 1000u);
}
