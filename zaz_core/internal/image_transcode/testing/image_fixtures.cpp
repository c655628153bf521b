/*
 * Makes pictures in memory, encodes them with the image libraries and decodes results for
 * comparison. A Picture holds packed RGBA rows, and every encoder returns a finished file as a
 * string, so tests can patch or cut its bytes. EXIF tags reach a JPEG as a ready block from
 * ExifBlock, while EncodeTiff writes the same tags itself. TIFF is also the one format that goes
 * through a temporary file; the others are written straight to memory.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include <jpeglib.h>

// Defined in a C file, so without C linkage here the linker would look for a mangled name and not
// find it.
extern "C" int ZazFixtures_WriteBmp(const uint8_t* rgba, int width, int height, void (*write)(void*, void*, int),
                                    void* context);

namespace zaz::test {

Picture Quarters(uint32_t width, uint32_t height)
{
    Picture p;
    p.width = width;
    p.height = height;
    // The cast comes first so that the whole product is taken in size_t and not in 32 bits.
    p.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // With an odd side the extra column or row goes to the right or the bottom: of width
            // 5, columns 0 and 1 are left and 2 to 4 are right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            uint8_t* q = p.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            q[3] = 255;
            if (!right && !bottom) {
                q[0] = 255, q[1] = 0, q[2] = 0;
            } else if (right && !bottom) {
                q[0] = 0, q[1] = 255, q[2] = 0;
            } else if (!right && bottom) {
                q[0] = 0, q[1] = 0, q[2] = 255;
            } else {
                q[0] = 255, q[1] = 255, q[2] = 255;
            }
        }
    }
    return p;
}

// Copies data into memory from mem, the allocator the entry itself comes from and is freed with.
// size counts bytes and components counts values: an orientation is 2 bytes but 1 component.
static void AddEntry(ExifData* ed, ExifMem* mem, ExifIfd ifd, ExifTag tag, ExifFormat format, const void* data,
                     unsigned size, unsigned components)
{
    ExifEntry* e = exif_entry_new_mem(mem);
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, size));
    memcpy(e->data, data, size);
    e->size = size;
    e->components = components;
    e->format = format;
    e->tag = tag;
    exif_content_add_entry(ed->ifd[ifd], e);
    // The directory holds its own reference by now, so dropping ours leaves it the owner.
    exif_entry_unref(e);
}

static void AddText(ExifData* ed, ExifMem* mem, ExifIfd ifd, ExifTag tag, const std::string& text)
{
    if (!text.empty()) {
        // EXIF counts the closing NUL as part of a text: a date of 19 characters has 20
        // components.
        AddEntry(ed, mem, ifd, tag, EXIF_FORMAT_ASCII, text.c_str(), static_cast<unsigned>(text.size() + 1),
                 static_cast<unsigned>(text.size() + 1));
    }
}

std::string ExifBlock(const ExifTags& tags)
{
    ExifMem* mem = exif_mem_new_default();
    ExifData* ed = exif_data_new_mem(mem);
    // Left on, this option lets libexif add, correct or drop entries to suit the specification.
    // Off, the block holds what is added here.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Set before any entry is added, and to the same order exif_set_short uses below. If the two
    // differed, orientation 6 would be read back as 0x0600.
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    if (tags.orientation != 0) {
        unsigned char v[2];
        exif_set_short(v, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(tags.orientation));
        AddEntry(ed, mem, EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, v, 2, 1);
    }
    AddText(ed, mem, EXIF_IFD_0, EXIF_TAG_DATE_TIME, tags.dateTime);
    AddText(ed, mem, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, tags.dateTimeOriginal);
    AddText(ed, mem, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, tags.dateTimeDigitized);
    unsigned char* buf = nullptr;
    unsigned int len = 0;
    exif_data_save_data(ed, &buf, &len);
    std::string block(reinterpret_cast<char*>(buf), len);
    // The buffer came from mem, so it goes back through mem, and before the last reference to mem
    // is dropped. The block was copied by length because it contains zero bytes.
    exif_mem_free(mem, buf);
    exif_data_unref(ed);
    exif_mem_unref(mem);
    return block;
}

// The standard error manager ends the process on a library error, so there is no failure to
// return.
std::string EncodeJpeg(const Picture& p, int quality, const std::string& exifBlock, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = 4;
    // Takes the four-byte pixels as they are and ignores the fourth byte, as JPEG has no alpha. It
    // must be set before jpeg_set_defaults, which picks the file's own colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!exifBlock.empty()) {
        // The marker has to be written after jpeg_start_compress and before the first row, or
        // libjpeg reports an error.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exifBlock.data()),
                          static_cast<unsigned>(exifBlock.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.at(0, cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buf), size);
    // jpeg_mem_dest allocated this buffer, and destroying the compressor doesn't free it.
    free(buf);
    return out;
}

std::string EncodePng(const Picture& p)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer libpng just works out the size needed; the second call writes, and size is
    // then what was really used. A row stride of 0 means packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, p.rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, p.rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

static int GifWrite(GifFileType* gif, const GifByteType* data, int len)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    // giflib takes a count other than len as a failed write.
    return len;
}

std::string EncodeGif(const Picture& p)
{
    std::map<uint32_t, int> index;
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> pixels(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < pixels.size(); i++) {
        const uint8_t* q = p.rgba.data() + i * 4;
        const uint32_t key = (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2];
        auto it = index.find(key);
        // Indices follow first appearance, so Quarters gives red 0, green 1, blue 2 and white 3.
        // The table stops at 256 entries because a pixel's index is one byte.
        if (it == index.end() && colours.size() < 256) {
            it = index.emplace(key, static_cast<int>(colours.size())).first;
            colours.push_back(GifColorType{q[0], q[1], q[2]});
        }
        pixels[i] = static_cast<GifPixelType>(it != index.end() ? it->second : 255);
    }
    // A GIF colour table has a power of two entries, at least 2, and GifMakeMapObject returns null
    // for other counts. n & (n - 1) is 0 for a power of two: 4 colours stay 4, while 5 are filled
    // up to 8 with black.
    while (colours.size() < 2 || (colours.size() & (colours.size() - 1)) != 0) {
        colours.push_back(GifColorType{0, 0, 0});
    }
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    EGifPutScreenDesc(gif, static_cast<int>(p.width), static_cast<int>(p.height), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(p.width), static_cast<int>(p.height), false, nullptr);
    for (uint32_t y = 0; y < p.height; y++) {
        EGifPutLine(gif, pixels.data() + static_cast<size_t>(y) * p.width, static_cast<int>(p.width));
    }
    EGifCloseFile(gif, &error);
    // The screen descriptor took its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

std::string EncodeTiff(const Picture& p, const ExifTags& tags)
{
    char path[] = "/tmp/zaz_fixture_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("mkstemp");
    }
    // Only the unique name is wanted: TIFFOpen opens the file again by its path.
    close(fd);
    TIFF* tif = TIFFOpen(path, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, tags.orientation != 0 ? tags.orientation : 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    if (!tags.dateTime.empty()) {
        TIFFSetField(tif, TIFFTAG_DATETIME, tags.dateTime.c_str());
    }
    const bool exif = !tags.dateTimeOriginal.empty() || !tags.dateTimeDigitized.empty();
    if (exif) {
        // A place for the EXIF directory's offset, filled in below.
        TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0));
    }
    std::vector<uint8_t> row(static_cast<size_t>(p.width) * 3);
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            // Three samples a pixel: the alpha byte is left behind.
            memcpy(row.data() + x * 3, p.at(x, y), 3);
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    if (exif) {
        // The main directory has to be written out before another is begun, as
        // TIFFCreateEXIFDirectory replaces the one in memory. The EXIF directory's offset is known
        // only once it is written, so directory 0 is then loaded again, given the offset in place
        // of the 0 and written anew.
        TIFFWriteDirectory(tif);
        TIFFCreateEXIFDirectory(tif);
        if (!tags.dateTimeOriginal.empty()) {
            TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, tags.dateTimeOriginal.c_str());
        }
        if (!tags.dateTimeDigitized.empty()) {
            TIFFSetField(tif, EXIFTAG_DATETIMEDIGITIZED, tags.dateTimeDigitized.c_str());
        }
        uint64_t offset = 0;
        TIFFWriteCustomDirectory(tif, &offset);
        TIFFSetDirectory(tif, 0);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, offset);
        TIFFRewriteDirectory(tif);
    }
    // Closing writes out what libtiff still holds, such as the main directory when there was no
    // EXIF part, so the file is read back only after this.
    TIFFClose(tif);
    std::string out;
    FILE* f = fopen(path, "rb");
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    fclose(f);
    unlink(path);
    return out;
}

static void AppendBytes(void* context, void* data, int len)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(len));
}

std::string EncodeBmp(const Picture& p)
{
    std::string out;
    ZazFixtures_WriteBmp(p.rgba.data(), static_cast<int>(p.width), static_cast<int>(p.height), AppendBytes, &out);
    return out;
}

// Bytes that don't begin like a JPEG are offered to libpng; when it refuses them the answer is
// Other and out is left as it was.
Format Decode(const std::string& bytes, Picture* out)
{
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() > 3 && d[0] == 0xFF && d[1] == 0xD8) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, d, bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // Set after jpeg_read_header, which chooses a default of its own. The alpha byte comes out
        // as 255.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        out->width = cinfo.output_width;
        out->height = cinfo.output_height;
        out->rgba.assign(static_cast<size_t>(out->width) * out->height * 4, 0);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out->rgba.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return Format::Jpeg;
    }
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, d, bytes.size()) != 0) {
        // Chosen between the two calls, this makes libpng convert whatever the file stores to
        // 8-bit RGBA; PNG_IMAGE_SIZE depends on it too.
        image.format = PNG_FORMAT_RGBA;
        out->width = image.width;
        out->height = image.height;
        out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
        png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr);
        return Format::Png;
    }
    return Format::Other;
}

} // namespace zaz::test
