// The engine's call interface: one function per operation, called in the
// caller's process and thread, each taking a request message and filling a
// response message. Results are 0 or a negative engine code.
#pragma once

#include "ccdi_rpc.pb.h"

// Event queues: open one, close it, and take its events (waiting up to the
// request's time-out). The event manager's codes pass through unchanged:
// -14163 not running, -14162 no such queue (also one destroyed during the
// wait), -14101 a time-out below -1, -14131 the wait failed.
int CCDIEventsCreateQueue(const ccd::EventsCreateQueueInput& request, ccd::EventsCreateQueueOutput* response);
int CCDIEventsDestroyQueue(const ccd::EventsDestroyQueueInput& request);
int CCDIEventsDequeue(const ccd::EventsDequeueInput& request, ccd::EventsDequeueOutput* response);

// ---- system and personal-cloud state ----------------------------------------

// The sections the request asks for, in order; a failing section ends the
// call with its code and keeps the sections before it.
int CCDIGetSystemState(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response);
// The connection states of the named devices and, on request, of the storage
// nodes. -14113 when field 2 is present; -14118 for a user not signed in.
int CCDIGetPersonalCloudState(const ccd::GetPersonalCloudStateInput& request,
                              ccd::GetPersonalCloudStateOutput* response);

// ---- datasets, storage and linked devices ------------------------------------

// Creates a dataset of a kind (2 to 7); -14001 for another kind, -14020 when
// the user has no storage of the kind's type.
int CCDIAddDataset(const ccd::AddDatasetInput& request, ccd::AddDatasetOutput* response);
int CCDIDeleteDataset(const ccd::DeleteDatasetInput& request);
int CCDIListOwnedDatasets(const ccd::ListOwnedDatasetsInput& request, ccd::ListOwnedDatasetsOutput* response);
int CCDIListUserStorage(const ccd::ListUserStorageInput& request, ccd::ListUserStorageOutput* response);
// Links this device to the user's account.
int CCDILinkDevice(const ccd::LinkDeviceInput& request);
// The cached linked devices, and each merged with its connection state and
// whether LAN discovery sees it.
int CCDIListLinkedDevices(const ccd::ListLinkedDevicesInput& request, ccd::ListLinkedDevicesOutput* response);

// ---- sync once, application and system state ---------------------------------

// Sync now, for the application in the foreground (-14177 for another).
int CCDISyncOnce(const ccd::SyncOnceInput& request, ccd::SyncOnceOutput* response);
int CCDIUpdateAppState(const ccd::UpdateAppStateInput& request, ccd::UpdateAppStateOutput* response);
// Applies every setting of the request and answers each in its own field. A
// failure is always negative: the last failing step's code (or the power-mode
// update's), never a count.
int CCDIUpdateSystemState(const ccd::UpdateSystemStateInput& request, ccd::UpdateSystemStateOutput* response);
// The engine's version ("4.2.1") when asked; always 0.
int CCDIGetSystemInfo(const ccd::GetSystemInfoInput& request, ccd::GetSystemInfoOutput* response);
