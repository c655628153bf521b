// The engine's one connection to the notification service for the signed-in
// user: it opens, suspends, resumes and closes the device client, and turns
// what the client reports into cache refreshes, device states and events.
//
// One process-wide module guarded by its own re-entrant mutex. The engine
// cache lock is always taken before that mutex, never while holding it, so
// none of these functions may be called with the mutex held by the caller
// (they are not re-entered from the cache). Any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Opens the connection for the user (or remembers it for the resume when the
// system is suspended). 0; -14164 when already started; -14131 when no
// client could be made or it refused the stored device list.
int ANSConn_Start(uint64_t userId, uint64_t deviceId, int64_t clusterId, const std::string& ansSessionKey,
                  const std::string& ansLoginBlob);
// Closes the connection and drops the device list; the suspension and the
// background interval stay for the next start. Always 0.
int ANSConn_Stop(void);

// Whether the current client has logged in and not lost its connection since.
bool ANSConn_IsActive(void);
// Number of the current completed login (counted over the process), 0 while
// not active.
uint64_t ANSConn_GetLocalConnId(void);

// Asks the notification service to report state changes of exactly these
// devices. True when the request went out (or waits for the end of a
// suspension), false when the connection is stopped or the client refused.
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>& deviceIds);
// Asks the notification service to wake the device. 0; -14170 while the
// system is suspended or the connection stopped; -14161 when not queued.
int ANSConn_WakeDevice(uint64_t deviceId);

// The system goes to sleep: the client is closed until the resume.
void ANSConn_GoingToSleepCb(void);
// The system woke up: a started connection opens its client again.
void ANSConn_ResumeFromSleepCb(void);
// A network became connected: reconnect now.
void ANSConn_ReportNetworkConnected(void);
// 0 or below: foreground; above 0: background with that keep-alive interval
// in seconds. Kept for the next client when none is open.
void ANSConn_SetForegroundMode(int backgroundModeIntervalSec);
// Lets the client do its background keep-alive work, then pauses 3 s.
void ANSConn_PerformBackgroundTasks(void);

// Sends 16 message bytes to another device of the user. 0; -14170 while
// suspended or stopped; -9000 out of memory; -14343 when not queued.
int ANSConn_SendAppMessage(uint64_t userId, uint64_t deviceId, const uint8_t message[16]);
