// The camera-roll monitor: finds new pictures in up to six source folders
// and queues each as an upload of the backup stream ("Vistrel"). Its state
// lives in empty marker files of the user's backup-stream directory, whose
// modification times say when backup was switched on and up to when each
// folder was scanned. The calls the rest of the engine makes are declared in
// photo_sync.h; these are the module's own.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// Starts the monitor for the user; pictures found when at most waitQTime
// microseconds old wait that long after their discovery. -14142 when it
// runs already.
int Vistrel_Init(uint64_t userId, const std::string& internalDir, uint64_t waitQTime);

// A name the monitor backs up (".jpg", ".jpeg", ".png", ".tif", ".tiff",
// ".bmp", ".mpo", in any case).
bool Vistrel_IsPictureFile(const std::string& name);

// The time a picture is uploaded with, in seconds of the local wall clock
// read as UTC: its EXIF time, else its change time, else now, each moved
// from UTC to the local wall clock.
int64_t Vistrel_PictureTime(const std::string& path);
// The fallback's arithmetic: base (a UTC time) moved by the standard-time
// offset (seconds west of UTC) and by one hour when daylight-saving time is
// in force now.
int64_t Vistrel_LocalWallTime(int64_t base, long standardOffsetWest, bool daylightNow);

// ---- for tests ---------------------------------------------------------------

// Called by the run thread at the end of each cycle, before it waits.
void Vistrel_SetCycleHook(std::function<void()> hook);
