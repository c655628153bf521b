// Small engine-wide helpers that keep no state of their own: service tickets
// from a session secret, request ids, SHA-1 text digests, logging with secrets
// masked, HTTP Range values, lookups in the cached lists of a signed-in user,
// the comparison of storage-node records, a directory clean-up and the free
// space of a file system. All are reentrant; the list lookups read records the
// caller holds under the cache lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <google/protobuf/repeated_field.h>

#include "ccd_types.pb.h"
#include "ccdi_rpc.pb.h"
#include "rudiz_vs_directory_service_types.pb.h"

// Bytes on the heap (malloc) with their length; a service ticket lives in one.
// Util_GetServiceTicket frees what the buffer held before; the owner frees
// the last contents with Util_FreeBuffer.
struct Util_Buffer {
    uint32_t len;
    uint8_t* data;
};
void Util_FreeBuffer(Util_Buffer* buffer);

#define UTIL_SERVICE_TICKET_SIZE 20

// The ticket of one service for a session: SHA-1 over the secret bytes
// followed by the service id (without its terminating zero). 0, or -14101
// when any pointer is null (the buffer then untouched), or the crypto code.
int Util_GetServiceTicket(Util_Buffer* ticket, const char* serviceId, const void* secret, size_t secretLen);

// "ccd-" and the wall-clock milliseconds since 1970; two calls in the same
// millisecond give the same id.
std::string Util_GenerateMessageId();

// SHA-1 of the bytes as 40 lower-case hexadecimal digits. 0, or the failing
// crypto step's code with hashOut left as it was.
int Util_CalcHash(const void* bytes, size_t length, std::string& hashOut);
int Util_CalcHash(const char* text, std::string& hashOut);

// Logs prefix + body + suffix at INFO level under the caller's place, with the
// values of passwords, tickets and credential headers in body each replaced
// by a single "*".
void Util_LogSensitiveString(const char* prefix, const char* body, const char* suffix, const char* file, int line,
                             const char* function);

// The one byte range an HTTP Range value asks of a file of fileSize bytes,
// first and last inclusive. A null range is the whole file (of an empty file:
// last all bits set, so that last - first + 1 is 0). Only the first
// range of a list counts. -1 when the value is malformed or no byte of the
// file can satisfy it (outputs then untouched).
int Util_ParseRange(const std::string* range, uint64_t fileSize, uint64_t* first, uint64_t* last);

typedef google::protobuf::RepeatedPtrField<ccd::CachedDataset> Util_CachedDatasets;
typedef google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo> Util_LinkedDevices;
typedef google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage> Util_StorageNodes;

// The first cached dataset of that name and type, or null.
const rudiz::vsDirectory::DatasetDetail* Util_FindDatasetByNameAndType(const Util_CachedDatasets& datasets,
                                                                       const std::string& name,
                                                                       rudiz::vsDirectory::DatasetType type);
// The first synced-folder dataset that has an archive storage device, or null.
const rudiz::vsDirectory::DatasetDetail* Util_FindQuilletDataset(const Util_CachedDatasets& datasets);
// Whether this device is one of the dataset's archive storage devices.
bool Util_IsLocalDeviceArchiveStorage(const rudiz::vsDirectory::DatasetDetail& detail);

// The first record of that device id (storage nodes: storage cluster id), or null.
const rudiz::vsDirectory::DeviceInfo* Util_FindLinkedDevice(uint64_t deviceId, const Util_LinkedDevices& devices);
const rudiz::vsDirectory::UserStorage* Util_FindStorageNode(uint64_t deviceId, const Util_StorageNodes& nodes);

// Whether a cached storage node is unchanged: every field that matters to the
// engine compared; the device-specific ticket and the derived flags are not.
bool Util_StorageNodeEquals(const rudiz::vsDirectory::UserStorage& a, const rudiz::vsDirectory::UserStorage& b);

// Removes the empty subdirectories of dir; files and non-empty folders stay
// (each such refusal is logged and skipped). 0, -14109 when dir cannot be
// opened, or a listing error.
int Util_RemoveAllFilesInDir(const std::string& dir);

// Size, free bytes and free inodes (both as a non-root user sees them) of the
// file system holding path. 0, or -14133.
int Query_GetFreeDiskSpace(const std::string& path, ccd::DiskInfo* info);
