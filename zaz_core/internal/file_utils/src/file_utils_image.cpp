#include "file_utils_image.h"

#include <map>

namespace {

// Byte-wise order after lower-casing each byte in the C locale.
struct CaseInsensitiveLess {
    static unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
    bool operator()(const std::string& a, const std::string& b) const
    {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned char x = lower(static_cast<unsigned char>(a[i]));
            unsigned char y = lower(static_cast<unsigned char>(b[i]));
            if (x != y) {
                return x < y;
            }
        }
        return a.size() < b.size();
    }
};

using MimeTable = std::map<std::string, std::string, CaseInsensitiveLess>;

const MimeTable& table()
{
    static const MimeTable t = {
        {"bmp", "image/bmp"},
        {"cgm", "image/cgm"},
        {"gif", "image/gif"},
        {"pic", "image/pict"},
        {"pct", "image/pict"},
        {"pict", "image/pict"},
        {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"ief", "image/ief"},
        {"jp2", "image/jp2"},
        {"jfif", "image/pipeg"},
        {"png", "image/png"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"ppm", "image/x-portable-pixmap"},
        {"pnm", "image/x-portable-anymap"},
        {"pbm", "image/x-portable-bitmap"},
        {"pgm", "image/x-portable-graymap"},
        {"djv", "image/vnd.djvu"},
        {"djvu", "image/vnd.djvu"},
        {"mac", "image/x-macpaint"},
        {"pnt", "image/x-macpaint"},
        {"pntg", "image/x-macpaint"},
        {"qti", "image/x-quicktime"},
        {"qtif", "image/x-quicktime"},
        {"ras", "image/x-cmu-raster"},
        {"rgb", "image/x-rgb"},
        {"wbmp", "image/vnd.wap.wbmp"},
        {"xbm", "image/x-xbitmap"},
        {"xpm", "image/x-xpixmap"},
        {"xwd", "image/x-xwindowdump"},
    };
    return t;
}

// Built while the process starts, before any engine code can look up a type.
const MimeTable& g_builtAtStart = table();

} // namespace

const std::string& Util_GetImageMimeType(const std::string& extension)
{
    static const std::string empty;
    const MimeTable& t = table();
    auto it = t.find(extension);
    return it == t.end() ? empty : it->second;
}
