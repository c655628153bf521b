// The moment a photo was taken, as its camera recorded it: the EXIF date and
// time of an image file, read as a UTC time.
#pragma once

#include <stdint.h>

// The calendar fields of the date-time text, as written.
struct ExifDateTimeFields {
    int32_t year;
    int32_t month;    // 1 to 12
    int32_t day;      // 1 to 31
    int32_t hour;     // 0 to 23
    int32_t minute;   // 0 to 59
    int32_t second;   // 0 to 59
    int64_t reserved; // always 0
};

// Fills the fields and the seconds since 1970 of the first present of the
// EXIF DateTimeDigitized, DateTimeOriginal and the main image's DateTime,
// the camera's wall-clock reading taken as UTC. 0 on success; -9099 when the
// file carries no readable date and time (the outputs are then untouched);
// -9007 for a missing argument.
int EXIFGetImageTimestamp(const char* path, ExifDateTimeFields* fields, int64_t* timestamp);
