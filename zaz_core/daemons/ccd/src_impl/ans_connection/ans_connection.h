// The engine's glue to the push-notification connection: device watch list,
// wake-up requests and network changes. (Only the entry points other modules
// call so far; the glue adds the rest.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Asks the notification service to report state changes of exactly these
// devices. True when the request went out (or waits for the end of a
// suspension), false when the connection is stopped.
bool ANSConn_UpdateListOfDevicesToWatch(const std::vector<uint64_t>& deviceIds);
// Asks the notification service to wake the device. 0; -14170 while the
// system is suspended or the connection stopped; -14161 when not queued.
int ANSConn_WakeDevice(uint64_t deviceId);
// A network became connected: reconnect now.
void ANSConn_ReportNetworkConnected(void);

// ---- started and stopped with the signed-in user's modules -------------

// Opens the connection for the user with the session's notification key and
// login blob. 0; -14164 when started already; or the open's code.
int ANSConn_Start(uint64_t userId, uint64_t deviceId, int64_t clusterId, const std::string& sessionKey,
                  const std::string& loginBlob);
// Closes the connection and drops the device list.
void ANSConn_Stop(void);
