// The tunnel's extension server: local clients of the engine's own user use
// tunnels to the user's devices over a loopback TCP connection.
#pragma once

#include <cstdint>
#include <string>

// Starts the server and its recovery thread: 0 (also when already started),
// or a negative code with a text in errorMessage.
int TSExtServer_Init(std::string& errorMessage);
// Stops the server, closing its clients' tunnels.
void TSExtServer_Stop(void);
// The listening port of the extension server: 0 and the port while it runs,
// else CCD_ERROR_TS_EXT_NOT_RUNNING and port 0.
int TSExtGetPort(uint16_t& port);
