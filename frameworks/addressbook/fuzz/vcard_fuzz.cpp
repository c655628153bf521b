// Arbitrary bytes as a contacts file: the reader ends, reads nothing outside
// the bytes, and every person it returns came from a card that closed; the
// limits hold whatever the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fw_addressbook.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fw::addressbook::VCardLimits limits;
    limits.maxLineBytes = 256;
    limits.maxCards = 8;
    const fw::addressbook::VCardResult result = fw::addressbook::readVCards(text, limits);
    ZazFuzz_Require(result.people.size() + result.skippedCards <= limits.maxCards + 1);
    for (const fw::addressbook::Person& p : result.people) {
        ZazFuzz_Require(!p.firstName || (!p.firstName->empty() && p.firstName->size() <= limits.maxLineBytes));
        ZazFuzz_Require(!p.lastName || (!p.lastName->empty() && p.lastName->size() <= limits.maxLineBytes));
        for (const std::string& e : p.emails) {
            ZazFuzz_Require(!e.empty() && fw::isValidUtf8(e));
        }
    }
    return 0;
}
