// Feeds arbitrary text to the reader of a shared photo's metadata, and to the
// date rule alone. Whatever the text: a date is 0 or fourteen digits whose
// fields lie in their ranges, the month key is "unknown" exactly for 0, the
// media type is one of the five, and decoded texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fw_value.h"
#include "share_metadata.h"
#include "zaz_fuzz.h"

namespace {

void CheckDate(uint64_t dateTime)
{
    if (dateTime == 0) {
        return;
    }
    uint64_t second = dateTime % 100;
    uint64_t minute = dateTime / 100 % 100;
    uint64_t hour = dateTime / 10000 % 100;
    uint64_t day = dateTime / 1000000 % 100;
    uint64_t month = dateTime / 100000000 % 100;
    uint64_t year = dateTime / 10000000000ull;
    ZazFuzz_Require(year >= 1 && year <= 9999);
    ZazFuzz_Require(month >= 1 && month <= 12);
    ZazFuzz_Require(day <= 31 && hour <= 23 && minute <= 59 && second <= 59);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckDate(shareDateTimeFromText(text));

    auto metadata = parseShareMetadata(text);
    if (!metadata) {
        return 0;
    }
    CheckDate(metadata->dateTime);
    ZazFuzz_Require((metadata->dateTime == 0) == (metadata->dateFilter == "unknown"));
    ZazFuzz_Require(metadata->dateFilter == "unknown" || metadata->dateFilter.size() == 6);
    ZazFuzz_Require(metadata->mediaType >= 0 && metadata->mediaType <= 4);
    ZazFuzz_Require(metadata->mediaType != 0 || metadata->duration > 0);
    for (const auto* decoded : {&metadata->title, &metadata->albumName}) {
        ZazFuzz_Require(!*decoded || fw::isValidUtf8(**decoded));
    }
    return 0;
}
