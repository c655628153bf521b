// Feeds arbitrary mDNS instance names to the reader of the engine's service
// names. A name is taken exactly when it has three parts joined by "_" whose
// first two are decimal numbers of at most 20 digits (no engine pads them)
// that fit 64 bits, and then the ids read are those numbers; a refused name
// leaves the outputs as they were.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LanDeviceInfoCache.h"
#include "zaz_fuzz.h"

namespace {

// The number of a part of at most 20 decimal digits; false when there is
// none or it does not fit.
bool Decimal(const std::string& part, uint64_t& out)
{
    if (part.empty() || part.size() > 20 || part.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    unsigned long long v = strtoull(part.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    const std::string name(reinterpret_cast<const char*>(data), size);
    uint64_t userId = 1;
    uint64_t deviceId = 2;
    bool taken = LanDiscovery_ParseServiceName(name, userId, deviceId);

    size_t first = name.find('_');
    size_t second = first == std::string::npos ? std::string::npos : name.find('_', first + 1);
    bool three = second != std::string::npos && name.find('_', second + 1) == std::string::npos;
    uint64_t user = 0;
    uint64_t device = 0;
    bool expected = three && Decimal(name.substr(0, first), user) &&
                    Decimal(name.substr(first + 1, second - first - 1), device);
    ZazFuzz_Require(taken == expected);
    if (taken) {
        ZazFuzz_Require(userId == user && deviceId == device);
    } else {
        ZazFuzz_Require(userId == 1 && deviceId == 2);
    }
    return 0;
}
