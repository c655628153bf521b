// Arbitrary bytes as a picture's file (read through the platform's files,
// as the camera-roll monitor reads it), as an EXIF block held in memory and
// as a TIFF file held in memory (as the image transcoder reads one).
// A time stamp is given only for fields in range, and it is the fields'
// time read as UTC.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "exif_parser.h"
#include "exif_reader.h"
#include "zaz_fuzz.h"

namespace {

std::string g_path;

void CheckFields(const ExifDateTimeFields& f)
{
    ZazFuzz_Require(f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 && f.hour <= 23 &&
                    f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59 && f.reserved == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZazFuzz_SilenceLog();
    g_path = ZazFuzz_ScratchDir("zaz_exif_fuzz") + "/photo";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    if (!ZazFuzz_WriteFile(g_path, data, size)) {
        return 0;
    }
    ExifDateTimeFields fields;
    int64_t timestamp = 0;
    if (EXIFGetImageTimestamp(g_path.c_str(), &fields, &timestamp) == 0) {
        CheckFields(fields);
        ZazFuzz_Require(timestamp == ExifReader_UtcSeconds(fields));
    }
    unlink(g_path.c_str());

    ExifDataPtr exif = ExifReader_FromMemory(data, size);
    if (exif) {
        const int orientation = ExifReader_Orientation(exif.get());
        ZazFuzz_Require(orientation >= 1 && orientation <= 8);
        std::string text;
        if (ExifReader_DateTimeText(exif.get(), &text) && ExifReader_ParseDateTime(text, &fields)) {
            CheckFields(fields);
        }
    }

    TiffByteSource source = ExifReader_MemorySource(data, size);
    if (TIFF* tif = ExifReader_OpenTiff("fuzz", &source)) {
        std::string text;
        if (ExifReader_TiffDateTimeText(tif, &text) && ExifReader_ParseDateTime(text, &fields)) {
            CheckFields(fields);
        }
        TIFFClose(tif);
    }
    return 0;
}
