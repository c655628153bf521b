// Arbitrary bytes as a multi-picture file: the walk lists only pictures that
// lie inside the file, never more than the segment can index, and the
// reader draws no more pictures than the walk listed; nothing stops the
// program.
#include <cstddef>
#include <cstdint>

#include "fuzz_setup.h"
#include "vql_jpeg_walks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    photoFormatsFuzzSetUp("app_mpo_walk_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    const jpeg_walks::MemorySource source(data, size);
    const jpeg_walks::Segments segments = jpeg_walks::walkSegments(source, true);
    ZazFuzz_Require(segments.pictures.size() <= size / 16);
    for (const jpeg_walks::Picture& picture : segments.pictures) {
        ZazFuzz_Require(picture.offset <= size && picture.size <= size - picture.offset);
    }
    std::shared_ptr<VQLMultiPictureObject> object = jpeg_walks::readMPO(source);
    ZazFuzz_Require(object != nullptr || !segments.isJpeg || !segments.hasIndex);
    if (object) {
        ZazFuzz_Require(object->images.size() <= segments.pictures.size());
        ZazFuzz_Require(object->orientation >= 0 && object->orientation <= 7);
    }
    (void)jpeg_walks::readFirstJPEG(source);
    return 0;
}
