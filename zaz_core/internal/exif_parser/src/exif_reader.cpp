/*
 * Gets date-time text and orientation out of picture bytes, and turns that text into checked
 * calendar fields and UTC seconds. JPEG and EXIF bytes end up in LoadBlock, whose ExifData is then
 * searched entry by entry; TIFF files are read by libtiff through the callbacks below, which share
 * one TiffByteSource and its position. Both routes give plain text for ExifReader_ParseDateTime,
 * and its range checks come before ExifReader_UtcSeconds, which checks nothing itself.
 */
#include "exif_reader.h"

#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>
#include <string.h>
#include <time.h>

#include <climits>

static_assert(sizeof(time_t) == 8, "time stamps after 2038 need a 64-bit time_t");

// The loader is null when it could not be allocated; Write then wants no bytes and Take gives
// null.
ExifBlockReader::ExifBlockReader() : loader_(exif_loader_new()) {}

ExifBlockReader::~ExifBlockReader()
{
    if (loader_ != nullptr) {
        exif_loader_unref(loader_);
    }
}

// False does not mean failure: the loader also refuses bytes once the block is complete. Take
// shows which of the two it was.
bool ExifBlockReader::Write(const uint8_t* data, size_t len)
{
    if (loader_ == nullptr) {
        return false;
    }
    while (len > 0) {
        // The loader counts in unsigned int, so a longer buffer is handed over in several pieces.
        const unsigned int chunk = len > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(len);
        // The loader only reads the bytes; its interface lacks the const.
        if (exif_loader_write(loader_, const_cast<uint8_t*>(data), chunk) == 0) {
            return false;
        }
        data += chunk;
        len -= chunk;
    }
    return true;
}

// Following the standard would make the library add the tags it finds
// missing, a date and time among them: blocks are read as written.
static ExifDataPtr LoadBlock(const unsigned char* block, size_t len)
{
    // An empty buffer is how a loader that found no block shows up here. A length above UINT_MAX
    // would be cut short by the cast below.
    if (block == nullptr || len == 0 || len > UINT_MAX) {
        return nullptr;
    }
    ExifDataPtr data(exif_data_new());
    if (!data) {
        return nullptr;
    }
    // Must come before the load, because the library makes its corrections as part of loading.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block, static_cast<unsigned int>(len));
    // Not null even when the block could not be parsed: the data then simply has no entries to
    // find.
    return data;
}

ExifDataPtr ExifBlockReader::Take()
{
    if (loader_ == nullptr) {
        return nullptr;
    }
    const unsigned char* buf = nullptr;
    unsigned int size = 0;
    // The buffer stays the loader's. The library copies the entries out of it, so the result may
    // outlive this reader.
    exif_loader_get_buf(loader_, &buf, &size);
    return LoadBlock(buf, size);
}

ExifDataPtr ExifReader_FromMemory(const uint8_t* data, size_t len)
{
    // A segment's own bytes already are the block.
    if (len >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
        return LoadBlock(data, len);
    }
    ExifBlockReader reader;
    // The answer is not needed: if no block was found, the loader's buffer is empty and Take
    // returns null.
    reader.Write(data, len);
    return reader.Take();
}

// The entry found still belongs to data and must not be used after data is released.
static ExifEntry* FindEntry(ExifData* data, ExifIfd ifd, ExifTag tag)
{
    if (data == nullptr || data->ifd[ifd] == nullptr) {
        return nullptr;
    }
    return exif_content_get_entry(data->ifd[ifd], tag);
}

int ExifReader_Orientation(ExifData* data)
{
    ExifEntry* e = FindEntry(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
    // exif_get_short reads two bytes whatever the entry holds, so format and size are checked
    // first.
    if (e == nullptr || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->data == nullptr || e->size < 2) {
        return 1;
    }
    const int value = exif_get_short(e->data, exif_data_get_byte_order(data));
    return value >= 1 && value <= 8 ? value : 1;
}

static bool TextOf(ExifEntry* e, std::string* text)
{
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) {
        return false;
    }
    const char* s = reinterpret_cast<const char*>(e->data);
    // The text ends at its first NUL or at the entry's size, whichever comes first, since a file
    // may store it without a NUL.
    text->assign(s, strnlen(s, e->size));
    return true;
}

bool ExifReader_DateTimeText(ExifData* data, std::string* text)
{
    // The first entry present wins even if its text is blank; the later ones are then not looked
    // at.
    return TextOf(FindEntry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED), text) ||
           TextOf(FindEntry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), text) ||
           TextOf(FindEntry(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME), text);
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool ExifReader_ParseDateTime(const std::string& text, ExifDateTimeFields* fields)
{
    // What follows each number: the date's and the time's colons, and the
    // blanks (possibly none) between date and time.
    static const char kAfter[6] = {':', ':', ' ', ':', ':', '\0'};
    uint32_t v[6];
    size_t i = 0;
    // Each pass skips blanks, reads one number and asks for a colon where kAfter has one. After
    // the day nothing is demanded, so in "2013:02:1510:30:00" the day reads as 1510 and the hour
    // then meets ':' and fails. Text after the seconds is ignored.
    for (int n = 0; n < 6; n++) {
        while (i < text.size() && IsBlank(text[i])) {
            i++;
        }
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return false;
        }
        uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            if (value >= 1000000000u) {
                return false;
            }
            i++;
        }
        v[n] = value;
        if (kAfter[n] == ':') {
            if (i >= text.size() || text[i] != ':') {
                return false;
            }
            i++;
        }
    }
    // The fields are written only after this check, so a refused text leaves the caller's struct
    // as it was.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59) {
        return false;
    }
    fields->year = static_cast<int32_t>(v[0]);
    fields->month = static_cast<int32_t>(v[1]);
    fields->day = static_cast<int32_t>(v[2]);
    fields->hour = static_cast<int32_t>(v[3]);
    fields->minute = static_cast<int32_t>(v[4]);
    fields->second = static_cast<int32_t>(v[5]);
    fields->reserved = 0;
    return true;
}

// timegm ignores the process's time zone, which mktime would apply. It also carries a day the
// month lacks into the next month: 31 April counts as 1 May.
int64_t ExifReader_UtcSeconds(const ExifDateTimeFields& f)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: February 2013 is 113 and 1.
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    return static_cast<int64_t>(timegm(&t));
}

bool ExifReader_IsTiff(const uint8_t* d, size_t len)
{
    // BigTIFF files, which have 43 in place of 42, do not match.
    return len >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                        (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

// ---- TIFF over a byte source ---------------------------------------------

static TiffByteSource* SourceOf(thandle_t h)
{
    return static_cast<TiffByteSource*>(h);
}

static tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size)
{
    TiffByteSource* s = SourceOf(h);
    if (size <= 0) {
        return 0;
    }
    // A seek may have gone past the end; without this check the unsigned subtraction below would
    // wrap to a huge count.
    if (s->position >= s->size) {
        return 0;
    }
    const uint64_t left = s->size - s->position;
    const size_t want = static_cast<uint64_t>(size) < left ? static_cast<size_t>(size) : static_cast<size_t>(left);
    size_t got = 0;
    // readAt may give fewer bytes than asked. With 10 bytes left, a request for 20 becomes 10 and
    // is repeated until they are in or the source ends. A failure returns before position moves.
    while (got < want) {
        const int64_t n = s->readAt(s->context, static_cast<uint8_t*>(buf) + got, want - got, s->position + got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    s->position += got;
    return static_cast<tmsize_t>(got);
}

static tmsize_t TiffWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

// SEEK_SET leaves the base at 0. A position past the end is accepted here, and TiffRead then
// returns 0 bytes.
static toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
    TiffByteSource* s = SourceOf(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = s->position;
    } else if (whence == SEEK_END) {
        base = s->size;
    }
    // toff_t is unsigned: a step back arrives wrapped around, which the
    // sum undoes.
    s->position = base + offset;
    return s->position;
}

// The source belongs to the caller, so TIFFClose releases nothing of it.
static int TiffClose(thandle_t)
{
    return 0;
}

static toff_t TiffSize(thandle_t h)
{
    return SourceOf(h)->size;
}

// 0 says that no mapping is available, which leaves TiffRead as the way to the bytes.
static int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

static void TiffUnmap(thandle_t, void*, toff_t) {}

// A nonzero result also keeps libtiff from going on to its process-wide handlers.
static int TiffQuietHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // handled: nothing printed
}

TIFF* ExifReader_OpenTiff(const char* name, TiffByteSource* source)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuietHandler, nullptr);
    // One strip or tile of a picture within the transcoder's size limit
    // stays below this; a file that asks for more is broken or hostile.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    source->position = 0;
    // "m": read through the source, never through a memory map.
    TIFF* tif = TIFFClientOpenExt(name, "rm", source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                  TiffUnmap, opts);
    // The library has taken over the settings by now, whether or not the open succeeded.
    TIFFOpenOptionsFree(opts);
    return tif;
}

static int64_t MemoryReadAt(void* context, void* buffer, size_t len, uint64_t offset)
{
    // The source's size bounds every read: the caller never asks past it.
    memcpy(buffer, static_cast<const uint8_t*>(context) + offset, len);
    return static_cast<int64_t>(len);
}

// Holds the pointer, not a copy: the bytes must stay in place as long as the source is used.
// MemoryReadAt only reads them, so dropping the const is harmless.
TiffByteSource ExifReader_MemorySource(const uint8_t* data, size_t len)
{
    return TiffByteSource{MemoryReadAt, const_cast<uint8_t*>(data), len, 0};
}

static bool TiffText(TIFF* tif, ttag_t tag, std::string* text)
{
    char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) != 1 || value == nullptr) {
        return false;
    }
    // The value points into storage owned by tif, so it is copied before another directory
    // replaces it.
    text->assign(value);
    return true;
}

// Once the EXIF directory has been read, tif stays on it; a caller that needs the first
// directory's tags afterwards must select that directory again.
bool ExifReader_TiffDateTimeText(TIFF* tif, std::string* text)
{
    // The first directory's text goes when another directory is read.
    std::string main;
    const bool haveMain = TiffText(tif, TIFFTAG_DATETIME, &main);
    toff_t exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) == 1 && exifOffset != 0 &&
        TIFFReadEXIFDirectory(tif, exifOffset) == 1) {
        if (TiffText(tif, EXIFTAG_DATETIMEDIGITIZED, text) || TiffText(tif, EXIFTAG_DATETIMEORIGINAL, text)) {
            return true;
        }
    }
    if (haveMain) {
        *text = std::move(main);
    }
    return haveMain;
}
