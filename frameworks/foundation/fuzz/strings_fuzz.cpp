// Strings tables as a bundle may ship them (or a damaged disk leave them):
// parsed or refused, never a crash; every text read is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw_bundle.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto table = fw::parseStringsTable(std::string_view(reinterpret_cast<const char*>(data), size));
    if (table) {
        for (const auto& [key, value] : *table) {
            ZazFuzz_Require(fw::isValidUtf8(key) && fw::isValidUtf8(value));
        }
    }
    return 0;
}
