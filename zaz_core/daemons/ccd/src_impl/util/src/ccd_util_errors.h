// The engine result codes these helpers return.
#pragma once

#define CCD_UTIL_ERR_INVALID_ARG (-14101)
#define CCD_UTIL_ERR_OPENDIR (-14109)
#define CCD_UTIL_ERR_NO_MEMORY (-14126)
#define CCD_UTIL_ERR_STATVFS (-14133)
