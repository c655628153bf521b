// Dispatch, run loops and timers, semaphores and groups, threads, conditions
// and operations.
#pragma once

#include "fw_condition.h"
#include "fw_operation.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_sync.h"
#include "fw_thread.h"
#include "fw_timer.h"
