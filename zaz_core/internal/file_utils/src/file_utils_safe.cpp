#include "file_utils_safe.h"
#include "file_utils.h"

#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Absolute form of path with symbolic links of its existing part resolved and
// "." / ".." folded; empty when it cannot be formed.
std::string canonicalForm(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) {
        return std::string();
    }
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

} // namespace

bool Util_IsSafePathComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool Util_IsPathUnderFolder(const std::string& path, const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') {
        f.pop_back();
    }
    if (f.empty()) {
        return false;
    }
    if (path == f) {
        return true;
    }
    if (f == "/") {
        return path.size() > 1 && path[0] == '/';
    }
    return path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/';
}

bool Util_IsContainedPath(const std::string& root, const std::string& path)
{
    if (root.empty() || path.empty()) {
        return false;
    }
    const std::string r = canonicalForm(root);
    const std::string p = canonicalForm(path);
    if (r.empty() || p.empty()) {
        return false;
    }
    return Util_IsPathUnderFolder(p, r);
}

int Util_JoinPathSafe(const std::string& root, const std::string& relative, std::string& out)
{
    if (root.empty()) {
        return VPL_ERR_INVALID;
    }
    const std::string rel = Util_TrimSlashes(relative);
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        size_t end = (slash == std::string::npos) ? rel.size() : slash;
        if (!Util_IsSafePathComponent(rel.substr(start, end - start))) {
            return VPL_ERR_INVALID;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string joined;
    Util_AppendToPath(root, rel, joined);
    // The components are clean, but a symbolic link inside root may still
    // point outside it.
    if (!Util_IsContainedPath(root, joined)) {
        return VPL_ERR_INVALID;
    }
    out = joined;
    return 0;
}

bool Util_IsTemporaryBesideName(const std::string& name)
{
    // "." + the target's name + ".tmp-" + digits + "-" + digits.
    auto digitsFrom = [&](size_t from, size_t to) {
        if (from >= to) {
            return false;
        }
        for (size_t i = from; i < to; i++) {
            if (name[i] < '0' || name[i] > '9') {
                return false;
            }
        }
        return true;
    };
    const size_t tmp = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp < 2) {
        return false;
    }
    const size_t dash = name.find('-', tmp + 5);
    return dash != std::string::npos && digitsFrom(tmp + 5, dash) && digitsFrom(dash + 1, name.size());
}

namespace {

// A new temporary file beside a target, renamed over it once whole.
class TemporaryBeside {
public:
    // The target must name a file; ok() tells whether the temporary file
    // was created.
    TemporaryBeside(const std::string& target, int mode) : target_(target)
    {
        const std::string name = Util_GetFileName(target);
        if (name.empty()) {
            return;
        }
        const size_t slash = target.rfind('/');
        dir_ =
            (slash == std::string::npos) ? std::string(".") : (slash == 0 ? std::string("/") : target.substr(0, slash));
        // A hidden name in the same folder, so that the rename stays on one
        // file system; kept short enough for the file-name limit.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            char suffix[48];
            snprintf(suffix, sizeof(suffix), ".tmp-%d-%u", static_cast<int>(getpid()), counter.fetch_add(1));
            tmp_ = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + name.substr(0, 200) + suffix;
            fd_ = VPLFile_Open(tmp_.c_str(), VPLFILE_OPENFLAG_WRITEONLY | VPLFILE_OPENFLAG_CREATE | O_EXCL, mode);
            if (fd_ < 0 && fd_ != VPL_ERR_EXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            LOG_ERROR("Cannot create temporary file for %s: %d", target.c_str(), fd_);
        }
    }
    ~TemporaryBeside()
    {
        if (fd_ >= 0) {
            VPLFile_Close(fd_);
            VPLFile_Delete(tmp_.c_str());
        }
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Writes all of data: 0 or UTIL_ERR_FWRITE.
    int write(const char* data, size_t len)
    {
        size_t done = 0;
        while (done < len) {
            ssize_t n = VPLFile_Write(fd_, data + done, len - done);
            if (n == VPL_ERR_INTR) {
                continue;
            }
            if (n <= 0) {
                LOG_ERROR("Write to %s failed after %zu of %zu bytes: %d", tmp_.c_str(), done, len,
                          static_cast<int>(n));
                return UTIL_ERR_FWRITE;
            }
            done += static_cast<size_t>(n);
        }
        return 0;
    }

    // Syncs, closes and renames the file over the target, then syncs the
    // folder; without durable, only closes and renames (the caller syncs).
    // On a failure before the rename the temporary file is removed and the
    // target keeps its old content.
    int commit(bool durable = true, bool replace = true)
    {
        int rv = 0;
        int rc = durable ? VPLFile_Sync(fd_) : VPL_OK;
        if (rc != VPL_OK) {
            LOG_ERROR("VPLFile_Sync(%s) returned %d", tmp_.c_str(), rc);
            rv = UTIL_ERR_FWRITE;
        }
        rc = VPLFile_Close(fd_);
        fd_ = -1;
        if (rv == 0 && rc != VPL_OK) {
            LOG_ERROR("VPLFile_Close(%s) returned %d", tmp_.c_str(), rc);
            rv = UTIL_ERR_FWRITE;
        }
        if (rv == 0) {
            rc = replace ? VPLFile_Rename(tmp_.c_str(), target_.c_str())
                         : VPLFile_RenameNoReplace(tmp_.c_str(), target_.c_str());
            if (rc != VPL_OK) {
                LOG_ERROR("VPLFile_Rename(%s, %s) returned %d", tmp_.c_str(), target_.c_str(), rc);
                rv = rc;
            }
        }
        if (rv != 0) {
            VPLFile_Delete(tmp_.c_str());
            return rv;
        }
        // Until the folder is synced the rename itself may not survive a
        // power cut, so a failure here is the caller's to know about (the
        // new content is in place, but not yet for certain).
        return durable ? Util_SyncFolder(dir_.c_str()) : 0;
    }

private:
    const std::string target_;
    std::string dir_;
    std::string tmp_;
    int fd_ = -1;
};

constexpr size_t kCopyBlockSize = 64 * 1024;

} // namespace

namespace {

int writeWhole(const char* path, const void* data, size_t len, int mode, bool replace, bool durable = true)
{
    if (path == nullptr || path[0] == '\0' || (data == nullptr && len != 0) || Util_GetFileName(path).empty()) {
        return UTIL_ERR_INVALID;
    }
    TemporaryBeside out(path, mode);
    if (!out.ok()) {
        return UTIL_ERR_FOPEN;
    }
    int rv = out.write(static_cast<const char*>(data), len);
    return rv != 0 ? rv : out.commit(durable, replace);
}

} // namespace

int Util_WriteFileWhole(const char* path, const void* data, size_t len, int mode)
{
    return writeWhole(path, data, len, mode, true, false);
}

int Util_WriteFileAtomic(const char* path, const void* data, size_t len, int mode)
{
    return writeWhole(path, data, len, mode, true);
}

int Util_WriteNewFileAtomic(const char* path, const void* data, size_t len, int mode)
{
    return writeWhole(path, data, len, mode, false);
}


namespace {

int copyWhole(const std::string& source, const std::string& destination, int mode)
{
    if (source.empty() || Util_GetFileName(destination).empty()) {
        return UTIL_ERR_INVALID;
    }
    int in = VPLFile_Open(source.c_str(), VPLFILE_OPENFLAG_READONLY, 0);
    if (in < 0) {
        LOG_ERROR("Failed to open %s for read: %d", source.c_str(), in);
        return in;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlockSize]);
    int rv = buffer ? 0 : UTIL_ERR_NO_MEM;
    {
        TemporaryBeside out(destination, mode);
        if (rv == 0 && !out.ok()) {
            rv = UTIL_ERR_FOPEN;
        }
        while (rv == 0) {
            ssize_t got = VPLFile_Read(in, buffer.get(), kCopyBlockSize);
            if (got == VPL_ERR_INTR) {
                continue;
            }
            if (got < 0) {
                LOG_ERROR("Failed to read from %s: %d", source.c_str(), static_cast<int>(got));
                rv = UTIL_ERR_FREAD;
                break;
            }
            if (got == 0) {
                rv = out.commit();
                break;
            }
            rv = out.write(buffer.get(), static_cast<size_t>(got));
        }
    }
    VPLFile_Close(in);
    return rv;
}

} // namespace

int Util_CopyFileAtomic(const std::string& source, const std::string& destination, int mode)
{
    return copyWhole(source, destination, mode);
}

int Util_SyncFileSystemOf(const char* dir)
{
    int dfd = VPLFile_Open(dir, VPLFILE_OPENFLAG_READONLY, 0);
    if (dfd < 0) {
        LOG_ERROR("Cannot open folder %s to sync its file system: %d", dir, dfd);
        return UTIL_ERR_FWRITE;
    }
    int rc = VPLFile_SyncFileSystem(dfd);
    VPLFile_Close(dfd);
    if (rc != VPL_OK) {
        LOG_ERROR("VPLFile_SyncFileSystem(%s) returned %d", dir, rc);
        return UTIL_ERR_FWRITE;
    }
    return 0;
}

int Util_SyncFolder(const char* dir)
{
    int dfd = VPLFile_Open(dir, VPLFILE_OPENFLAG_READONLY, 0);
    if (dfd < 0) {
        LOG_ERROR("Cannot open folder %s to sync it: %d", dir, dfd);
        return UTIL_ERR_FWRITE;
    }
    int rc = VPLFile_Sync(dfd);
    VPLFile_Close(dfd);
    // A file system that cannot sync folders says so with EINVAL; nothing
    // more can be done there.
    if (rc != VPL_OK && rc != VPL_ERR_INVALID) {
        LOG_ERROR("VPLFile_Sync(%s) returned %d", dir, rc);
        return UTIL_ERR_FWRITE;
    }
    return 0;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8SequenceAt(const std::string& text, size_t i)
{
    const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        return 1;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + len > text.size() || byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < len; k++) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

} // namespace

bool Util_IsValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8SequenceAt(text, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string Util_ReplaceInvalidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8SequenceAt(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i++;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}
