// Dispatch, run loops, threads, conditions and operations.
#pragma once

#include "fw_condition.h"
#include "fw_operation.h"
#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_thread.h"
