#include "file_utils.h"

#include "log.h"
#include "vpl_types.h"

void Util_CleanupPath(const char* in, std::string& out)
{
    out.clear();
    if (in == nullptr) {
        return;
    }
    bool inRun = false;
    for (const char* p = in; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            if (!inRun) {
                out.push_back('/');
                inRun = true;
            }
        } else {
            out.push_back(*p);
            inRun = false;
        }
    }
    while (!out.empty() && out.back() == '/') {
        out.pop_back();
    }
}

void Util_RemoveTrailingSlashes(const std::string& path, std::string& out)
{
    size_t end = path.find_last_not_of('/');
    out = (end == std::string::npos) ? std::string() : path.substr(0, end + 1);
}

std::string Util_RemoveTrailingSlashes(const std::string& path)
{
    std::string out;
    Util_RemoveTrailingSlashes(path, out);
    return out;
}

void Util_RemoveLeadingSlashes(std::string& path)
{
    size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) {
        path.clear();
    } else {
        path.erase(0, start);
    }
}

void Util_TrimSlashes(const std::string& path, std::string& out)
{
    Util_RemoveTrailingSlashes(path, out);
    Util_RemoveLeadingSlashes(out);
}

std::string Util_TrimSlashes(const std::string& path)
{
    std::string out;
    Util_TrimSlashes(path, out);
    return out;
}

void Util_AppendToPath(const std::string& base, const std::string& relative, std::string& out)
{
    // Work on copies: out may alias base or relative.
    std::string rel = Util_TrimSlashes(relative);
    std::string b = Util_RemoveTrailingSlashes(base);
    if (rel.empty()) {
        out = b;
    } else if (b.empty()) {
        out = rel;
    } else {
        out = b + "/" + rel;
    }
}

std::string Util_GetParentPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return Util_RemoveTrailingSlashes(path.substr(0, slash));
}

std::string Util_GetFileName(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    return path.substr(slash + 1);
}

std::string Util_getFileExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return std::string();
    }
    std::string ext = name.substr(dot + 1);
    if (ext.size() == 3 || ext.size() == 4) {
        return ext;
    }
    LOG_WARN("Invalid extension(%s)", name.c_str());
    return std::string();
}

uint64_t Util_ParseHexU64(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    uint64_t value = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int d = VPL_HexDigitValue(*p);
        if (d < 0) {
            return 0;
        }
        if (++digits > 16) {
            return 0;
        }
        value = (value << 4) | (unsigned)d;
    }
    return digits == 16 ? value : 0;
}
