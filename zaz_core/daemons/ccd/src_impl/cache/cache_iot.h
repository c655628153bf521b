// The signed-in user's IoT servers: command and I/O-stream servers that local
// programs register, and the notice recipients handed to the IoT notifier.
// They live in the user's cache record. Results are 0 or a negative engine
// code: -14118 when no user is signed in, -14174 when no entry has the id,
// -14101 for a port outside 1 to 65535, or the cache lock's code.
#pragma once

#include <cstdint>
#include <string>

#include "ccd_types.pb.h"

// Sets the entry with the id, or appends one; writes the user's record.
int Cache_RegisterIotCommandServer(uint32_t id, const std::string& ipAddr, uint32_t port,
                                   const std::string& serviceType);
int Cache_RegisterIotIostreamServer(uint32_t id, const std::string& ipAddr, uint32_t port);
// Registers an I/O-stream server under the first id from 1 to 100 that no
// server has, in one step under the write lock, so that registrations made at
// the same time get distinct ids; the id in idOut. -14175 when all are taken.
int Cache_RegisterIotIostreamChannel(const std::string& ipAddr, uint32_t port, uint32_t& idOut);
// Removes the entry with the id (the last entry takes its place); writes the
// user's record.
int Cache_UnregisterIotCommandServer(uint32_t id);
int Cache_UnregisterIotIostreamServer(uint32_t id);
int Cache_GetIotIostreamServer(uint32_t id, ccd::IotIostreamServer& out);
