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

// Software update: check for a newer published version of an application
// (and of the engine), register the engine's own version, and begin, watch,
// end or cancel the download of a published version. The software-update
// module's codes pass through unchanged (-14321 to -14334, the update
// service's codes).
int CCDISWUpdateCheck(const ccd::SWUpdateCheckInput& request, ccd::SWUpdateCheckOutput* response);
int CCDISWUpdateBeginDownload(const ccd::SWUpdateBeginDownloadInput& request,
                              ccd::SWUpdateBeginDownloadOutput* response);
int CCDISWUpdateGetDownloadProgress(const ccd::SWUpdateGetDownloadProgressInput& request,
                                    ccd::SWUpdateGetDownloadProgressOutput* response);
int CCDISWUpdateEndDownload(const ccd::SWUpdateEndDownloadInput& request);
int CCDISWUpdateCancelDownload(const ccd::SWUpdateCancelDownloadInput& request);
int CCDISWUpdateSetCcdVersion(const ccd::SWUpdateSetCcdVersionInput& request);

// ---- called here, built with the system-state calls -------------------------
// The engine's state, section by section as the request asks.
int CCDIGetSystemState(const ccd::GetSystemStateInput& request, ccd::GetSystemStateOutput* response);
