#include <stdlib.h>
#include <time.h>

#include <string>

#include "vpl_th.h"
#include "vpl_time.h"
#include "vplex_time.h"

// The C library converts to local time under one process-wide lock, and the
// logger converts the time of every line: threads that log together queued
// on it. Each thread keeps its last conversion and reuses it within the same
// second and time zone setting (compared the way the C library notices a
// change of TZ). Looking TZ up walks the whole environment, which cost a
// tenth of a log line: for the current time it is looked up once per second
// of the clock, so a change of the zone shows from the next second on. Any
// other instant is converted with the zone looked up every time.
static void localTime(time_t secs, struct tm* out, bool now)
{
    struct Kept {
        time_t secs = (time_t)-1;
        std::string tz;
        bool tzSet = false;
        // The second of the clock whose conversion checked the zone last;
        // -1 once another instant was converted.
        time_t nowChecked = (time_t)-1;
        struct tm tmv = {};
    };
    thread_local Kept kept;
    if (now && kept.nowChecked == secs) {
        *out = kept.tmv;
        return;
    }
    const char* tz = getenv("TZ");
    bool same = kept.secs == secs && kept.tzSet == (tz != nullptr) && (tz == nullptr || kept.tz == tz);
    if (!same) {
        localtime_r(&secs, &kept.tmv);
        kept.secs = secs;
        kept.tzSet = tz != nullptr;
        kept.tz = tz != nullptr ? tz : "";
    }
    kept.nowChecked = now ? secs : (time_t)-1;
    *out = kept.tmv;
}

static void toFields(VPLTime__t time, VPLTime_CalendarTime_t* fields, bool local, bool now = false)
{
    if (fields == nullptr) {
        return;
    }
    time_t secs = (time_t)(time / 1000000u);
    int usec = (int)(time % 1000000u);
    struct tm tmv = {};
    if (local) {
        localTime(secs, &tmv, now);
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
    toFields(now, fields, true, true);
}

int VPLThread_SleepMs(uint32_t milliseconds)
{
    return VPLThread_Sleep((VPLTime__t)milliseconds * 1000u);
}
