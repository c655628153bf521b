// Software update: whether a newer version of an application (and of the
// engine in it) is published on the update service, and its download and
// installation. Results are 0 or a negative engine code.
#pragma once

#include <cstdint>
#include <string>

// Bits of the update mask that SWUpdateCheck reports.
#define SW_UPDATE_BIT_APP_NEEDED 0x1ull
#define SW_UPDATE_BIT_APP_CRITICAL 0x2ull
#define SW_UPDATE_BIT_CCD_NEEDED 0x4ull
#define SW_UPDATE_BIT_CCD_CRITICAL 0x8ull

// Sets the module up (update folder under the storage root); a second call
// only logs. -14321 when the update folder cannot be made.
int SWUpdate_Init(void);
// Stops the module at engine stop; waits for running downloads.
void SWUpdate_Quit(void);

// Registers the engine's own GUID and version, which checks without a
// partner password judge the engine by.
int SWUpdateSetCcdVersion(const std::string& engineGuid, const std::string& engineVersion);

// Compares the installed appVersion with what the update service publishes
// for appGuid; the service is asked at most once an hour per partner unless
// forceQuery. An empty partnerId means the engine namespace. A partner
// password and an SDK version go together (-14334); without them an engine
// version must have been registered (-14333).
int SWUpdateCheck(const std::string& appGuid, const std::string& appVersion, bool forceQuery, uint64_t& mask,
                  uint64_t& appSize, std::string& latestAppVersion, std::string& changeLog,
                  std::string& latestEngineVersion, bool& autoUpdateDisabled, bool& isQA, bool& infraDownload,
                  const char* group, std::string partnerId, const std::string& partnerPassword,
                  const std::string& sdkVersion);

// Starts (or reports on) the download of the published version appVersion
// of appGuid; the handle names it in the calls below.
int SWUpdateBeginDownload(const std::string& appGuid, const std::string& appVersion, uint64_t& handle,
                          std::string partnerId, const std::string& partnerPassword, const std::string& sdkVersion);
// Size to fetch, bytes fetched in whole chunks, and the state (values of
// ccd::SWUpdateDownloadState_t: 1 in progress, 2 failed, 3 idle, 4 done,
// 5 cancelled). -14325 for an unknown handle.
int SWUpdateGetDownloadProgress(uint64_t handle, uint64_t& downloadSize, uint64_t& bytesSoFar, int& state);
// Installs a finished download at location (or discards a cancelled one) and
// forgets it. -14326 while it runs, -14327 never ended, -14328 failed.
int SWUpdateEndDownload(uint64_t handle, const std::string& location);
// Asks the download to stop; one that does not run is cancelled at once.
int SWUpdateCancelDownload(uint64_t handle);
