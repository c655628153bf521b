// Calendar fields of engine times (local time or UTC) and a millisecond sleep.
#pragma once

#include <stdint.h>

#include "vpl_types.h"

typedef struct {
    int year;  // four digits
    int month; // 1-12
    int day;   // 1-31
    int hour;  // 0-23
    int min;
    int sec;
    int msec; // 0-999
    int usec; // 0-999999
} VPLTime_CalendarTime_t;

// The fields may be null.
void VPLTime_ToLocalFields(VPLTime__t time, VPLTime_CalendarTime_t* fields);
void VPLTime_ToUtcFields(VPLTime__t time, VPLTime_CalendarTime_t* fields);
void VPLTime_NowLocalFields(VPLTime_CalendarTime_t* fields);

int VPLThread_SleepMs(uint32_t milliseconds);
