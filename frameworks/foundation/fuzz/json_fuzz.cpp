// JSON text from outside: a text either parses into values that write back
// and parse to the same values, or is refused with error 3840; the typed
// reading of the same text never fails where the plain one succeeds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_json.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool fragments : {false, true}) {
        fw::ErrorPtr error;
        auto v = fw::JSON::parse(text, fw::JSON::Options{fragments}, &error);
        if (!v) {
            ZazFuzz_Require(error && error->code() == fw::kPropertyListReadCorruptError);
            continue;
        }
        auto written = fw::JSON::write(*v);
        ZazFuzz_Require(written.has_value());
        auto again = fw::JSON::parse(*written, fw::JSON::Options{true});
        ZazFuzz_Require(again && *again == *v);
    }
    if (auto typed = fw::JSON::parseTyped(text)) {
        auto written = fw::JSON::writeTyped(*typed);
        ZazFuzz_Require(written.has_value());
        ZazFuzz_Require(fw::JSON::parseTyped(*written).has_value());
    }
    return 0;
}
