// The JPEG decoder reports errors by longjmp, so its function keeps only
// plain data in its frame (nothing with a destructor lies between the
// setjmp and the library's calls) and calls out for everything else.
#include "image_decoders.h"

#include <gif_lib.h>
#include <png.h>
#include <string.h>

#include <bit>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "exif_reader.h"
#include "jpeg_errors.h"
// The warning codes; after jpeglib.h, which jpeg_errors.h brings.
#include <jerror.h>

// Runs once the header is read and before any picture memory is asked for. Stored 4000x3000 with
// orientation 6 is fitted as 3000x4000; if the fit comes back as 600x800, the target becomes
// 800x600, back in stored order. On failure the target sizes are left as they were.
DecodeStatus DecodePlan::Plan(uint32_t width, uint32_t height, int orientation)
{
    // Recorded ahead of the checks, so the report carries the header's size even when the plan is
    // refused.
    report_->width = width;
    report_->height = height;
    if (width == 0 || height == 0) {
        return DecodeStatus::EmptySize;
    }
    // A value outside 1 to 8, such as 0 or 9, counts as 1 (upright), so orientation() returns a
    // valid value after a successful plan.
    orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // Orientations 5 to 8 turn the picture a quarter: the box applies to the
    // upright size, the decoder works in the stored one.
    const bool turned = orientation_ >= 5;
    const ImageSize fitted = turned ? ImageCodec_FitToBox(height, width, boxWidth_, boxHeight_)
                                    : ImageCodec_FitToBox(width, height, boxWidth_, boxHeight_);
    if (fitted.width == 0 || fitted.height == 0) {
        return DecodeStatus::NoTarget;
    }
    targetWidth_ = turned ? fitted.height : fitted.width;
    targetHeight_ = turned ? fitted.width : fitted.height;
    return DecodeStatus::Ok;
}

// The size is recorded even when it is refused. A picture of exactly kImageMaxDecodedPixels still
// passes.
DecodeStatus DecodePlan::CheckDecodedSize(uint64_t width, uint64_t height)
{
    report_->decodedWidth = width;
    report_->decodedHeight = height;
    // Both are below 2^32, so the product cannot wrap.
    return width * height > kImageMaxDecodedPixels ? DecodeStatus::TooLarge : DecodeStatus::Ok;
}

// The size fields change only after the pixels are there, so a false return leaves the old width
// and height in place.
bool AllocateImage(RgbaImage* image, uint32_t width, uint32_t height) noexcept
{
    try {
        // The cast comes first so that the whole product is computed in size_t. The zero fill
        // matters: DecodeGif writes only the visible pixels and relies on the rest being
        // transparent black.
        image->pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    image->width = width;
    image->height = height;
    return true;
}

// Folds a refusal, a stride too short for the row and a bad_alloc into one null result. A width of
// 100 needs a stride of at least 400; a longer one is fine, since callers step by the stride.
// DecodeJpeg calls this with a live libjpeg object that no destructor would release, so memory
// failure has to come back as a value.
uint8_t* TargetRows(const DecodeTarget& target, uint32_t width, uint32_t height, size_t* stride) noexcept
{
    try {
        uint8_t* rows = (*target.sink)(width, height, stride);
        return rows != nullptr && *stride >= static_cast<size_t>(width) * 4 ? rows : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The byte position of each channel within a four-byte pixel. JpegSpaceOf and the format chosen in
// DecodePng must name the same orders, or the later passes would take a colour for alpha.
ChannelOffsets ChannelsOf(PixelLayout layout)
{
    if (layout == PixelLayout::Rgba) {
        return {0, 1, 2, 3};
    }
    // The other layout is a 32-bit word with alpha in its top byte, so its order in memory follows
    // the machine: B, G, R, A on little-endian and A, R, G, B on big-endian.
    if constexpr (std::endian::native == std::endian::little) {
        return {2, 1, 0, 3};
    } else {
        return {1, 2, 3, 0};
    }
}

// Works in place, and must run just once on a picture, as a second pass would darken translucent
// pixels again. Bytes between the end of a row's pixels and the stride are not touched.
void PremultiplyAlphaRows(uint8_t* rows, uint32_t width, uint32_t height, size_t stride, PixelLayout layout)
{
    const ChannelOffsets c = ChannelsOf(layout);
    // The colours sit apart from alpha whatever the order: each is scaled
    // by it alone.
    const int colour[3] = {c.red, c.green, c.blue};
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* p = rows + y * stride;
        for (uint32_t x = 0; x < width; x++, p += 4) {
            const unsigned a = p[c.alpha];
            // Opaque pixels would come out unchanged anyway; the test only saves the work.
            if (a != 255) {
                for (int k : colour) {
                    // Adding 127 rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) /
                    // 255 = 100. Alpha 0 gives 0 for each colour.
                    p[k] = static_cast<uint8_t>((p[k] * a + 127) / 255);
                }
            }
        }
    }
}

void PremultiplyAlpha(RgbaImage* image)
{
    PremultiplyAlphaRows(image->pixels.data(), image->width, image->height, static_cast<size_t>(image->width) * 4,
                         PixelLayout::Rgba);
}

// ---- JPEG ------------------------------------------------------------------

namespace {

// Handed to JpegUseErrors by DecodeJpeg. libjpeg passes a negative level for warnings and zero or
// more for trace messages, so only the two warnings named here become errors; they end at the
// setjmp in DecodeJpeg as NotImage.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    // A file that ends early, or whose coded data stops short of the
    // picture, would be drawn with its missing part grey: take it as
    // broken. Other warnings (stray bytes between segments, common in
    // camera files) are let pass.
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
        JpegErrorExit(cinfo);
    }
}

// Coefficient buffers of progressive files are allocated for the whole
// stored picture whatever the scale: bound them.
constexpr long kJpegMaxMemory = 1L << 30;

// Kept apart from DecodeJpeg because it owns an ExifDataPtr, whose destructor a longjmp would
// skip; no libjpeg call is made while it is alive.
int JpegOrientation(jpeg_saved_marker_ptr markers)
{
    for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
        // APP1 also carries other data, such as XMP, so the signature decides. The length is
        // tested first to keep memcmp inside the segment.
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && memcmp(m->data, "Exif\0\0", 6) == 0) {
            ExifDataPtr exif = ExifReader_FromMemory(m->data, m->data_length);
            // The first Exif segment settles the matter: if it cannot be read the picture counts
            // as upright, and later segments are not tried.
            return exif ? ExifReader_Orientation(exif.get()) : 1;
        }
    }
    return 1;
}

// CMYK as Adobe writes it (inverted) or plain, to RGB in place.
void CmykToRgb(uint8_t* rows, uint32_t width, uint32_t height, size_t stride, PixelLayout layout, bool inverted)
{
    // DecodeJpeg runs this after the library is finished, on rows that hold C, M, Y, K in that
    // order whatever the layout. They leave in the layout's own order, opaque.
    const ChannelOffsets o = ChannelsOf(layout);
    for (uint32_t row = 0; row < height; row++) {
        uint8_t* p = rows + row * stride;
        for (uint32_t x = 0; x < width; x++, p += 4) {
            // All four inks are copied out first, because the writes below land on the same four
            // bytes, possibly in another order.
            unsigned c = p[0];
            unsigned m = p[1];
            unsigned y = p[2];
            unsigned k = p[3];
            // Plain values are turned into the inverted form, where 255 means no ink, so one
            // formula serves both. Plain c = 55, k = 127 become 200 and 128, and red is (200 * 128
            // + 127) / 255 = 100.
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            p[o.red] = static_cast<uint8_t>((c * k + 127) / 255);
            p[o.green] = static_cast<uint8_t>((m * k + 127) / 255);
            p[o.blue] = static_cast<uint8_t>((y * k + 127) / 255);
            p[o.alpha] = 255;
        }
    }
}

// These are libjpeg-turbo's extended colour spaces. They fill the alpha byte with 255, so a JPEG
// needs no premultiplying afterwards.
J_COLOR_SPACE JpegSpaceOf(PixelLayout layout)
{
    if (layout == PixelLayout::Rgba) {
        return JCS_EXT_RGBA;
    }
    return std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
}

} // namespace

// The order is fixed: header, plan, scale, size check, the caller's rows, and only then
// decompression. Each early return has to destroy cinfo by hand, as nothing here cleans up by
// itself.
DecodeStatus DecodeJpeg(const uint8_t* data, size_t len, DecodePlan* plan, const DecodeTarget& target)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    // Both change after the setjmp, so their values would be indeterminate after a longjmp; the
    // error path therefore reads neither.
    uint8_t* rows = nullptr;
    size_t stride = 0;
    cinfo.err = JpegUseErrors(&errors, JpegEmitMessage);
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeStatus::NotImage;
    }
    jpeg_create_decompress(&cinfo);
    // Possible only after jpeg_create_decompress, which makes the memory manager behind cinfo.mem.
    cinfo.mem->max_memory_to_use = kJpegMaxMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(len));
    // Must precede jpeg_read_header: markers not asked for are skipped, and JpegOrientation would
    // find an empty list. 0xFFFF covers the longest segment a JPEG can hold.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    DecodeStatus status = plan->Plan(cinfo.image_width, cinfo.image_height, JpegOrientation(cinfo.marker_list));
    if (status != DecodeStatus::Ok) {
        jpeg_destroy_decompress(&cinfo);
        return status;
    }
    // The library turns YCCK into CMYK but not CMYK into RGB, so both are taken as CMYK and
    // converted at the end. That output is also four bytes a pixel and fits the same rows.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JpegSpaceOf(target.layout);
    // The smallest DCT scale whose output still covers the target.
    cinfo.scale_num = 1;
    // Tried from the smallest picture up. For a stored 4000x3000 and a target of 800x600, 1/8
    // gives 500x375, too small; 1/4 gives 1000x750 and ends the search. If nothing covers the
    // target, full size remains.
    static const unsigned kDenominators[] = {8, 4, 2, 1};
    for (unsigned denom : kDenominators) {
        cinfo.scale_denom = denom;
        // Works out the output size without starting the decode, so the size can be checked before
        // rows are requested.
        jpeg_calc_output_dimensions(&cinfo);
        if (cinfo.output_width >= plan->targetWidth() && cinfo.output_height >= plan->targetHeight()) {
            break;
        }
    }
    status = plan->CheckDecodedSize(cinfo.output_width, cinfo.output_height);
    if (status == DecodeStatus::Ok) {
        rows = TargetRows(target, cinfo.output_width, cinfo.output_height, &stride);
        if (rows == nullptr) {
            status = DecodeStatus::TooLarge;
        }
    }
    if (status != DecodeStatus::Ok) {
        jpeg_destroy_decompress(&cinfo);
        return status;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW batch[4];
        JDIMENSION count = 0;
        // Near the bottom fewer pointers are set: at row 8 of 10, only two. The library may also
        // deliver fewer rows than asked, so the outer loop goes by output_scanline and not by
        // count.
        while (count < 4 && cinfo.output_scanline + count < cinfo.output_height) {
            batch[count] = rows + (cinfo.output_scanline + count) * stride;
            count++;
        }
        jpeg_read_scanlines(&cinfo, batch, count);
    }
    // Taken out of cinfo while it is still alive; the conversion below runs after it is destroyed.
    const bool inverted = cinfo.saw_Adobe_marker;
    const uint32_t width = cinfo.output_width;
    const uint32_t height = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (cmyk) {
        CmykToRgb(rows, width, height, stride, target.layout, inverted);
    }
    return DecodeStatus::Ok;
}

// ---- PNG -------------------------------------------------------------------

// libpng's simplified reader keeps its errors inside the image record.
DecodeStatus DecodePng(const uint8_t* data, size_t len, DecodePlan* plan, const DecodeTarget& target)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    // Reads just the header, which is enough for the plan; pixels are decoded by
    // png_image_finish_read.
    if (png_image_begin_read_from_memory(&image, data, len) == 0) {
        return DecodeStatus::NotImage;
    }
    // No orientation is read for PNG, hence 1. There is no reduced scale either, so the decoded
    // size is the stored one.
    DecodeStatus status = plan->Plan(image.width, image.height, 1);
    if (status == DecodeStatus::Ok) {
        status = plan->CheckDecodedSize(image.width, image.height);
    }
    if (status != DecodeStatus::Ok) {
        png_image_free(&image);
        return status;
    }
    if (target.layout == PixelLayout::Rgba) {
        image.format = PNG_FORMAT_RGBA;
    } else {
        image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    }
    size_t stride = 0;
    uint8_t* rows = TargetRows(target, image.width, image.height, &stride);
    // The reader counts its row stride in (one-byte) components.
    if (rows == nullptr || stride > static_cast<size_t>(INT32_MAX)) {
        png_image_free(&image);
        return DecodeStatus::TooLarge;
    }
    // No background is given because the format keeps alpha, and no colour map because it is not a
    // palette format. The stride must stay positive: a negative one would mean rows stored bottom
    // up.
    if (png_image_finish_read(&image, nullptr, rows, static_cast<png_int_32>(stride), nullptr) == 0) {
        png_image_free(&image);
        return DecodeStatus::NotImage;
    }
    png_image_free(&image);
    // The simplified reader delivers colours not multiplied by alpha. The width and height are
    // still readable, as png_image_free releases only the library's internal state.
    PremultiplyAlphaRows(rows, image.width, image.height, stride, target.layout);
    return DecodeStatus::Ok;
}

// ---- GIF (first frame) -----------------------------------------------------

namespace {

// A read cursor over the caller's bytes, which it does not own. GifRead keeps pos at or below len,
// so the subtraction there cannot wrap.
struct GifBytes {
    const uint8_t* data;
    size_t len;
    size_t pos;
};

// The input callback for giflib. With 10 bytes left and 255 asked for, it copies 10 and returns
// 10, then 0; giflib takes a short count as a read error.
int GifRead(GifFileType* gif, GifByteType* buf, int size)
{
    GifBytes* src = static_cast<GifBytes*>(gif->UserData);
    if (size <= 0) {
        return 0;
    }
    const size_t left = src->len - src->pos;
    const size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
    memcpy(buf, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

// Lets unique_ptr close the file on every way out of DecodeGif; the error code of the close is
// dropped.
struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Reads the records up to the first image: its descriptor is then in
// gif->Image, and the transparent colour of its control block (or -1) in
// *transparent.
bool GifFindFirstImage(GifFileType* gif, int* transparent)
{
    *transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return DGifGetImageDesc(gif) != GIF_ERROR;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                return false;
            }
            // ext[0] is the length of the block and the data starts at ext + 1. If several control
            // blocks come before the image, the last readable one wins.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) != GIF_ERROR) {
                    *transparent = gcb.TransparentColor;
                }
            }
            // The remaining sub-blocks must be read through to the null that ends them, or the
            // next DGifGetRecordType would start in the middle of the extension.
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    return false;
                }
            }
        }
    }
}

} // namespace

DecodeStatus DecodeGif(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out)
{
    // Declared before gif so that it outlives it: giflib holds its address as UserData and reads
    // through it.
    GifBytes src{data, len, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, GifRead, &error));
    if (!gif) {
        return DecodeStatus::NotImage;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    if (!GifFindFirstImage(gif.get(), &transparent)) {
        return DecodeStatus::NotImage;
    }
    const GifImageDesc& frame = gif->Image;
    // The logical screen is the picture; some writers leave it empty.
    uint32_t width = static_cast<uint32_t>(gif->SWidth);
    uint32_t height = static_cast<uint32_t>(gif->SHeight);
    if (width == 0 || height == 0) {
        // With no screen size, the picture reaches to the frame's far edge: Left 10 and Width 100
        // make it 110 wide.
        width = static_cast<uint32_t>(frame.Left) + static_cast<uint32_t>(frame.Width);
        height = static_cast<uint32_t>(frame.Top) + static_cast<uint32_t>(frame.Height);
    }
    DecodeStatus status = plan->Plan(width, height, 1);
    if (status == DecodeStatus::Ok) {
        status = plan->CheckDecodedSize(width, height);
    }
    if (status != DecodeStatus::Ok) {
        return status;
    }
    // A frame's own colour map takes precedence over the one shared by the file.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || frame.Width <= 0 || frame.Height <= 0) {
        return DecodeStatus::NotImage;
    }
    // Pixels outside the first frame, and its transparent ones, stay clear.
    if (!AllocateImage(out, width, height)) {
        return DecodeStatus::TooLarge;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    static const int kPassStart[] = {0, 4, 2, 1};
    static const int kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // Interlaced rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then 2
    // and 6, then 1, 3, 5, 7 and 9.
    for (int pass = 0; pass < passes; pass++) {
        const int start = frame.Interlace ? kPassStart[pass] : 0;
        const int step = frame.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            // Each row is read even if it falls outside the picture, because the compressed data
            // is one continuous stream; the row test has to come after this call.
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                return DecodeStatus::NotImage;
            }
            const int64_t row = static_cast<int64_t>(frame.Top) + y;
            if (row < 0 || row >= static_cast<int64_t>(height)) {
                continue;
            }
            uint8_t* dst = out->pixels.data() + static_cast<size_t>(row) * width * 4;
            for (int x = 0; x < frame.Width; x++) {
                const int64_t col = static_cast<int64_t>(frame.Left) + x;
                const int index = line[static_cast<size_t>(x)];
                // An index beyond the colour map is left clear like a transparent one. With no
                // transparent colour the value is -1, which no index equals.
                if (col < 0 || col >= static_cast<int64_t>(width) || index == transparent ||
                    index >= colours->ColorCount) {
                    continue;
                }
                const GifColorType& c = colours->Colors[index];
                uint8_t* p = dst + static_cast<size_t>(col) * 4;
                // Pixels are either fully opaque or left all zero, so the result already counts as
                // multiplied by alpha.
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                p[3] = 255;
            }
        }
    }
    return DecodeStatus::Ok;
}

// ---- TIFF (first directory) ------------------------------------------------

namespace {

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct TiffImageEnd {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

} // namespace

DecodeStatus DecodeTiff(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out)
{
    // Declared before tif, so it is still there when the file is closed.
    TiffByteSource source = ExifReader_MemorySource(data, len);
    std::unique_ptr<TIFF, TiffClose> tif(ExifReader_OpenTiff("image", &source));
    if (!tif) {
        return DecodeStatus::NotImage;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // A missing tag leaves the zero set above, which Plan refuses as EmptySize. A missing
    // orientation reads as top-left.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    DecodeStatus status = plan->Plan(width, height, orientation);
    if (status == DecodeStatus::Ok) {
        status = plan->CheckDecodedSize(width, height);
    }
    if (status != DecodeStatus::Ok) {
        return status;
    }
    char message[1024];
    TIFFRGBAImage reader;
    // Begin runs only if the first check accepts the file. Its 0 tells libtiff not to stop at a
    // read error. Both calls need the message buffer, though its text is not used.
    if (TIFFRGBAImageOK(tif.get(), message) == 0 || TIFFRGBAImageBegin(&reader, tif.get(), 0, message) == 0) {
        return DecodeStatus::NotImage;
    }
    // Made only after Begin has succeeded, and declared after tif so that the reader is ended
    // before the file closes. It does not own the memory of reader, which is a local.
    std::unique_ptr<TIFFRGBAImage, TiffImageEnd> readerEnd(&reader);
    // Rows as stored, top first: the orientation is applied afterwards, as
    // for every other format (the library would only flip, never turn).
    reader.orientation = ORIENTATION_TOPLEFT;
    reader.req_orientation = ORIENTATION_TOPLEFT;
    if (!AllocateImage(out, width, height)) {
        return DecodeStatus::TooLarge;
    }
    // The library decodes straight into the output pixels, one 32-bit word for each four bytes, so
    // no second buffer is needed.
    uint32_t* raster = reinterpret_cast<uint32_t*>(out->pixels.data());
    if (TIFFRGBAImageGet(&reader, raster, width, height) == 0) {
        return DecodeStatus::NotImage;
    }
    // Packed words (alpha already multiplied in) to bytes.
    const size_t n = static_cast<size_t>(width) * height;
    uint8_t* p = out->pixels.data();
    for (size_t i = 0; i < n; i++) {
        // The word is copied before its own four bytes are overwritten. libtiff keeps red in the
        // lowest byte, so on a little-endian machine the bytes stay as they are, while on a
        // big-endian one they are reversed.
        const uint32_t v = raster[i];
        p[i * 4] = static_cast<uint8_t>(TIFFGetR(v));
        p[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(v));
        p[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(v));
        p[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(v));
    }
    return DecodeStatus::Ok;
}

// ---- BMP -------------------------------------------------------------------

namespace {

// Built byte by byte, so it depends on neither the machine's byte order nor alignment: 0, 1, 0, 0
// gives 256. Four bytes must be readable at p.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// stb_image reads the rows of a cut-off file as zeros; an uncompressed
// file must hold all the rows its header promises.
bool BmpHoldsItsRows(const uint8_t* d, size_t len)
{
    // The last field read below is the four bytes at offset 30, hence 34.
    if (len < 34 || Le32(d + 14) < 40) {
        return true; // older headers: left to the decoder
    }
    // Only run-length coding (1, 2) has no fixed size; stb_image takes any
    // other value as rows stored whole.
    const uint32_t compression = Le32(d + 30);
    if (compression == 1 || compression == 2) {
        return true;
    }
    const uint64_t width = Le32(d + 18);
    const int32_t height = static_cast<int32_t>(Le32(d + 22));
    const uint64_t bits = uint64_t(d[28]) | (uint64_t(d[29]) << 8);
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 +
    // 31) / 32 * 4 = 16 bytes.
    const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    // A negative height marks rows stored top first. It is widened before the sign change, since
    // the lowest 32-bit value has no positive counterpart.
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    // Offset 10 holds where the pixels start. With a start of 54 and 10 rows of 16 bytes, the file
    // needs at least 214 bytes.
    return Le32(d + 10) + rowBytes * rows <= len;
}

} // namespace

DecodeStatus DecodeBmp(const uint8_t* data, size_t len, DecodePlan* plan, RgbaImage* out)
{
    // The stb_image functions take the length as an int.
    if (len > static_cast<size_t>(INT_MAX)) {
        return DecodeStatus::NotImage;
    }
    const int size = static_cast<int>(len);
    int width = 0;
    int height = 0;
    // The size first: the decoder would allocate whatever the header says.
    if (ZazStbBmp_Info(data, size, &width, &height) == 0 || width < 0 || height < 0) {
        return DecodeStatus::NotImage;
    }
    DecodeStatus status = plan->Plan(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1);
    if (status == DecodeStatus::Ok) {
        status = plan->CheckDecodedSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
    if (status != DecodeStatus::Ok) {
        return status;
    }
    if (!BmpHoldsItsRows(data, len)) {
        return DecodeStatus::NotImage;
    }
    int w = 0;
    int h = 0;
    uint8_t* pixels = ZazStbBmp_LoadRgba(data, size, &w, &h);
    if (pixels == nullptr) {
        return DecodeStatus::NotImage;
    }
    // The limits were checked against the first reading of the size, so the loaded picture is used
    // only if it has that same size.
    const bool same = w == width && h == height;
    if (same && AllocateImage(out, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
        memcpy(out->pixels.data(), pixels, out->pixels.size());
    }
    // The loaded pixels are not owned by any object, so they are freed here before either return
    // below.
    ZazStbBmp_Free(pixels);
    // Plan has already refused empty sizes, so no pixels here means AllocateImage failed. This
    // relies on out arriving without pixels.
    if (!same || out->pixels.empty()) {
        return DecodeStatus::NotImage;
    }
    PremultiplyAlpha(out);
    return DecodeStatus::Ok;
}
