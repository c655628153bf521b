// Connection states of the user's linked devices, as the notification
// service and LAN discovery report them.
#pragma once

// Before this the module must not be used. 0 or a negative code.
int DeviceStateCache_Init(void);
// Stops the module at engine stop.
void DeviceStateCache_Shutdown(void);
