// Connection states of the signed-in user's linked devices, as the
// notification service reports them, and of this device itself. Every change
// of a peer's state becomes an engine event and an IoT notice; the call
// interface, LAN discovery and the storage code read the states here.
// One process-wide module, usable from any thread between Init and Shutdown.
#pragma once

#include <stdint.h>

#include <google/protobuf/repeated_field.h>

#include "ccdi_rpc.pb.h"
#include "rudiz_vs_directory_service_types.pb.h"

// Empty list, this device offline. 0 or a negative code.
int DeviceStateCache_Init(void);
// Stops the module at engine stop.
void DeviceStateCache_Shutdown(void);

// This device's id, known once its credentials are loaded.
void DeviceStateCache_SetLocalDeviceId(uint64_t deviceId);
// This device's state (1 offline, 2 online, 3 standby); posts an event.
void DeviceStateCache_UpdateLocalDeviceState(int state);
int DeviceStateCache_GetLocalDeviceState(void);

// This device's status for its own id, else the device's last report, else
// offline and marked not current.
void DeviceStateCache_GetDeviceConnectionStatus(ccd::DeviceConnectionStatus* status, uint64_t deviceId);
// A peer's new state from the notification service: recorded, and posted as
// an event and an IoT notice (neither for this device's own id).
void DeviceStateCache_UpdateDeviceStatus(uint64_t deviceId, const ccd::DeviceConnectionStatus& status);
// Rebuilds the list from the user's linked devices and storage nodes; when a
// device came or went, the notification service is asked to watch exactly
// the listed devices. The user id is not used.
void DeviceStateCache_UpdateList(uint64_t userId,
                                 const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::DeviceInfo>& devices,
                                 const google::protobuf::RepeatedPtrField<rudiz::vsDirectory::UserStorage>& nodes);
// Appends one record per storage node of the list.
void DeviceStateCache_GetStorageNodeInfos(google::protobuf::RepeatedPtrField<ccd::StorageNodeInfo>* out);
// The notification connection dropped: every state is kept but marked not current.
void DeviceStateCache_HandleAnsDisconnect(void);
// The user's modules stopped: empties the list, this device goes offline.
void DeviceStateCache_Clear(void);
