// Platform base: one-time initialisation, the report channel through which
// platform functions describe their own problems, and the device's identity.
#pragma once

#include <stdarg.h>

#include "vpl_error.h"
#include "vpl_th.h"
#include "vpl_types.h"

#define VPL_REPORT_ERROR 1
#define VPL_REPORT_WARNING 3
#define VPL_REPORT_INFO 6

typedef struct {
    const char* msg;     // valid only during the callback
    VPLThread__t thread; // the reporting thread
    const char* file;
    int line;
    int level; // one of VPL_REPORT_*
} VPL_ReportEntry__t;

typedef void (*VPL_ReportCallback_t)(const VPL_ReportEntry__t* entry);

// 0, or VPL_ERR_IS_INIT when it already ran (the first random identity stays).
int VPL_Init(void);
// 1 after VPL_Init, else 0.
int VPL_IsInit(void);

// Device identity: "<12 hex digits of the MAC>.<host>.<domain>", or the
// process's random identity ("RAND" + 28 characters) when those cannot be read.
// The text is allocated; release it with VPL_ReleaseHwUuid.
int VPL_GetHwUuid(char** hwUuid_out);
void VPL_ReleaseHwUuid(char* hwUuid);

// The process's user id as unsigned decimal text (allocated).
int VPL_GetOSUserId(char** osUserId_out);
void VPL_ReleaseOSUserId(char* osUserId);

// Maker ("Linux") and model (the machine name the kernel reports), allocated.
int VPL_GetDeviceInfo(char** manufacturer_out, char** model_out);
void VPL_ReleaseDeviceInfo(char* manufacturer, char* model);

// "Linux <kernel release>", allocated.
int VPL_GetOSVersion(char** osVersion_out);
void VPL_ReleaseOSVersion(char* osVersion);

// The application's home directory: the one set by VPL_SetHomeDirectory, else
// $ZAZ_HOME, else $XDG_DATA_HOME/zaz, else $HOME/.local/share/zaz. The text
// belongs to the platform layer. VPL_ERR_FAULT for a null out pointer,
// VPL_ERR_NOENT when none can be formed. Needs no VPL_Init.
int VPL_GetHomeDirectory(const char** homeDir_out);
// Sets (or with null clears) the configured home directory.
int VPL_SetHomeDirectory(const char* homeDir);

// Installs the report callback, replacing any earlier one (null removes it).
void VPL_SetReportCallback(VPL_ReportCallback_t callback);
// Formats and hands one report to the callback; does nothing without one.
void VPL_Report(int level, const char* file, int line, const char* fmt, ...) VPL_PRINTF_LIKE(4, 5);
