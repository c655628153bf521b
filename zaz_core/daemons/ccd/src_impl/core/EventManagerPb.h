// Engine events to the application: every event is stored once in a shared
// ring of 1024 slots, and each event queue reads it at its own position. A
// queue that falls 1023 events behind is deleted rather than holding posters
// back. Any thread may post; any number of threads may wait on their queues.
#pragma once

#include <cstdint>

#include <google/protobuf/repeated_field.h>

#include "ccdi_rpc.pb.h"

// 0, or the code of the lock's set-up. A second call keeps queues and events.
int EventManagerPb_Init(void);
// Wakes every waiter, deletes every queue and event; Init starts it again.
void EventManagerPb_Quit(void);
// Takes ownership of the event in every case; dropped (and freed) when the
// module is stopped or no queue exists.
void EventManagerPb_AddEvent(ccd::CcdiEvent* event);
// A new queue sees only events posted after it. 0, or -14163 when stopped.
int EventManagerPb_CreateQueue(uint64_t* handleOut);
// 0; -14163 when stopped; -14162 when no queue has the handle.
int EventManagerPb_DestroyQueue(uint64_t handle);
// Appends copies of up to maxCount pending events (0: 1024; negative: all).
// With none pending waits up to timeoutMs (0: not at all; -1: without limit).
// 0; -14163 stopped, also while waiting; -14101 timeoutMs below -1; -14162 no
// such queue (also one deleted while waiting); -14131 the wait failed.
int EventManagerPb_GetEvents(uint64_t handle, int maxCount, int timeoutMs,
                             google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* out);
