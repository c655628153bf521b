// Arbitrary bytes as an APP1 payload: free-focus data never lists more
// indexes than its blocks or than the payload holds bytes for.
#include <cstddef>
#include <cstdint>

#include "fuzz_setup.h"
#include "vql_jpeg_walks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    photoFormatsFuzzSetUp("app_freefocus_note_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    const jpeg_walks::MemorySource source(data, size);
    std::shared_ptr<VQLMultiPictureObject> object = jpeg_walks::readFreefocus(source, 0, size);
    // A payload that starts with "Exif" must yield an object; others may yield none. The size test
    // comes first so that four bytes exist before they are read.
    ZazFuzz_Require(object != nullptr || size < 4 || data[0] != 'E' || data[1] != 'x' || data[2] != 'i' ||
                    data[3] != 'f');
    if (object) {
        const size_t indexes = object->freefocusBestShotIndex.size();
        const size_t blocks = size_t(object->freefocusHorizontalBlockSize) * size_t(object->freefocusVerticalBlockSize);
        ZazFuzz_Require(object->isFreefocus || indexes == 0);
        // Indexes come in pairs, at most one pair per payload byte. With 3 by 3 blocks the limit
        // is 9, so at most 8 indexes pass, and they need a payload of 4 bytes or more.
        ZazFuzz_Require(indexes <= blocks && indexes % 2 == 0 && indexes / 2 <= size);
        for (int32_t index : object->freefocusBestShotIndex) {
            ZazFuzz_Require(index >= 0 && index <= 15);
        }
    }
    return 0;
}
