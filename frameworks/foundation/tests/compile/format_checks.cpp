// Compiled by the build's tests, once as it is (it must compile) and once
// for each FW_FORMAT_CASE (each must not).
#include <cstdint>
#include <string>

#include "fw_format.h"

std::string formatted()
{
    const std::string name = "x";
#if !defined(FW_FORMAT_CASE)
    return fw::format("%@ %s [Line %d]:%llu %5.1f%% %c %-3u|%zu", name, __func__, __LINE__, uint64_t(1), 0.5, 'c', 7u,
                      size_t(3));
#elif FW_FORMAT_CASE == 1 // %d given text
    return fw::format("%d", name);
#elif FW_FORMAT_CASE == 2 // a 64-bit value for %d
    return fw::format("%d", int64_t(1));
#elif FW_FORMAT_CASE == 3 // a missing argument
    return fw::format("%@ %@", name);
#elif FW_FORMAT_CASE == 4 // an extra argument
    return fw::format("%@", name, name);
#elif FW_FORMAT_CASE == 5 // an unknown specifier
    return fw::format("%n", name);
#endif
}
