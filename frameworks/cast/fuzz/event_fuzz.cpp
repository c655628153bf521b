// Arbitrary bytes as a receiver's event answer: the reader ends, refuses
// what is over the caps, and every event it keeps is of a known type with a
// sequence number, within the per-answer count.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw_cast_wire.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace wire = fw::cast::wire;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<wire::ParsedEvents> parsed = wire::parseEvents(text);
    if (!parsed) {
        return 0;
    }
    ZazFuzz_Require(size <= wire::kMaxBodyBytes);
    ZazFuzz_Require(wire::jsonDepth(text, wire::kMaxDepth) <= wire::kMaxDepth);
    ZazFuzz_Require(parsed->events.size() + parsed->skipped <= wire::kMaxEventsPerAnswer);
    for (const wire::Event& e : parsed->events) {
        ZazFuzz_Require(wire::eventTypeFromName(wire::eventTypeName(e.type)) == e.type);
        ZazFuzz_Require(e.fields.count("seq") == 1 && e.fields.count("type") == 1);
    }
    return 0;
}
