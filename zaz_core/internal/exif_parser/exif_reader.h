// EXIF blocks and TIFF directories read for this module and the image
// transcoder: the loader over a JPEG or a raw "Exif" block, the orientation
// and date-time texts in it, the date-time text form, and TIFF files opened
// over any byte source with their own error handler.
#pragma once

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <stddef.h>
#include <stdint.h>
#include <tiffio.h>

#include <memory>
#include <string>

#include "exif_parser.h"

struct ExifDataRelease {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataRelease>;

// Collects the EXIF block of a JPEG (or of bytes that start with the block's
// "Exif" header) from bytes written in chunks; stops wanting bytes once it
// has the block or knows there is none.
class ExifBlockReader {
public:
    ExifBlockReader();
    ~ExifBlockReader();
    ExifBlockReader(const ExifBlockReader&) = delete;
    ExifBlockReader& operator=(const ExifBlockReader&) = delete;

    // False once no more bytes are wanted.
    bool Write(const uint8_t* data, size_t len);
    // The block's tags, or null when there is none. The tags are kept as
    // written: nothing is added or corrected.
    ExifDataPtr Take();

private:
    ExifLoader* loader_;
};

// The EXIF data of a JPEG or of an EXIF block held in memory, or null.
ExifDataPtr ExifReader_FromMemory(const uint8_t* data, size_t len);

// The main image's orientation (1 to 8); 1 when absent or out of range.
int ExifReader_Orientation(ExifData* data);

// The first present of DateTimeDigitized, DateTimeOriginal and the main
// image's DateTime, as text; false when none is there.
bool ExifReader_DateTimeText(ExifData* data, std::string* text);

// Reads "Y:M:D h:m:s" from the start of the text: six unsigned decimal
// numbers, blanks allowed before each and between the date and the time.
// True only when all six were read with month 1-12, day 1-31, hour 0-23,
// minute and second 0-59 (and a year below one thousand million).
bool ExifReader_ParseDateTime(const std::string& text, ExifDateTimeFields* fields);

// Seconds since 1970 of the fields read as a UTC time.
int64_t ExifReader_UtcSeconds(const ExifDateTimeFields& fields);

// True for the first bytes of a TIFF file ("II*\0" or "MM\0*").
bool ExifReader_IsTiff(const uint8_t* data, size_t len);

// Bytes a TIFF file is read from: up to len bytes at offset, the count read
// (0 at the end), or a negative code.
struct TiffByteSource {
    int64_t (*readAt)(void* context, void* buffer, size_t len, uint64_t offset);
    void* context;
    uint64_t size;
    uint64_t position; // kept by the reader
};

// Opens the TIFF file for reading. Errors and warnings of the library go to
// this file's own handler (nothing is printed, nothing exits), so any
// number of files can be open on any threads. The source must outlive the
// returned file; close it with TIFFClose. Null when it is not a TIFF file.
TIFF* ExifReader_OpenTiff(const char* name, TiffByteSource* source);

// A TiffByteSource over bytes in memory.
TiffByteSource ExifReader_MemorySource(const uint8_t* data, size_t len);

// The first present of the EXIF directory's DateTimeDigitized and
// DateTimeOriginal and the first directory's DateTime; false when none.
bool ExifReader_TiffDateTimeText(TIFF* tif, std::string* text);
