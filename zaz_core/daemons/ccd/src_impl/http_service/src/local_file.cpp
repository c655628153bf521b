// Replies with local files: the one check every path that reaches a file
// reply or an upload passes, the reply itself with one byte range, and the
// content type of an image by its extension.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccd_util.h"
#include "config.h"
#include "file_utils_image.h"
#include "file_utils_safe.h"
#include "http_svc.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"

namespace {

constexpr size_t kFileChunk = 64 * 1024;

// The path with symbolic links resolved; empty when it does not exist.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The pieces of text between separators (empty ones included).
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// No NUL or control byte, no ".." component, absolute.
bool PathTextOk(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return false;
    }
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    // A ".." component: between separators, or at the end.
    for (size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1)) {
        if (at + 3 == path.size() || path[at + 3] == '/') {
            return false;
        }
    }
    return true;
}

// Whether the path is written as the kernel writes one: absolute, no "." or
// ".." component, no doubled or final separator.
bool KernelForm(const std::string& path)
{
    return path.size() > 1 && path[0] == '/' && path.back() != '/' && path.find("//") == std::string::npos &&
           path.find("/./") == std::string::npos && path.find("/../") == std::string::npos &&
           path.compare(path.size() - 2, 2, "/.") != 0 &&
           (path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
}

// The folder as resolved now; empty when it does not exist. A folder written
// as the kernel would write it (absolute, no "." or ".." component, no
// doubled or final separator) that the kernel walks without meeting a link
// is its own resolution: one open finds that, where the C library's
// resolution makes a system call per component. A walk that ends at a
// missing name without a link before it is where the resolution would end
// too. Anything else is resolved in full.
std::string ResolvedFolder(const std::string& folder)
{
    if (KernelForm(folder)) {
        struct open_how how {};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int f = (int)syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof(how));
        if (f >= 0) {
            close(f);
            return folder;
        }
        if (errno == ENOENT) {
            return std::string();
        }
    }
    return RealPath(folder);
}

// The folders a client may name files in, as the setting writes them;
// "$HOME" is the home folder.
std::vector<std::string> ClientRoots()
{
    std::vector<std::string> roots;
    for (std::string root : Split(ccdConfig.localFileRoots, ':')) {
        if (root == "$HOME") {
            const char* home = getenv("HOME");
            root = home != nullptr ? home : "";
        }
        if (!root.empty()) {
            roots.push_back(std::move(root));
        }
    }
    return roots;
}

// The engine's own folders, which no client may read through the service:
// the storage root (credentials, caches) and the configuration beside it,
// resolved.
std::vector<std::string> EngineFolders()
{
    std::vector<std::string> folders;
    const std::string root = CCDStorage_GetRoot();
    std::string real = ResolvedFolder(root);
    if (!real.empty()) {
        folders.push_back(std::move(real));
    }
    size_t slash = root.find_last_of('/');
    if (slash != std::string::npos) {
        std::string conf = ResolvedFolder(root.substr(0, slash) + "/conf");
        if (!conf.empty()) {
            folders.push_back(std::move(conf));
        }
    }
    return folders;
}

// Whether the resolved path lies inside the folder as resolved now. The
// kernel's path of an open file holds no link, no "." or ".." and no doubled
// separator, so a folder whose own text it starts with is resolved already:
// the resolution is only paid for a folder written otherwise.
bool UnderResolvedFolder(const std::string& real, const std::string& folder)
{
    if (folder.empty()) {
        return false;
    }
    if (Util_IsPathUnderFolder(real, folder)) {
        return true;
    }
    const std::string resolved = ResolvedFolder(folder);
    return !resolved.empty() && Util_IsPathUnderFolder(real, resolved);
}

// Whether the resolved path lies inside an allowed root and outside every
// engine folder (for a client's path); an engine file lies inside one of its
// folders (resolved).
bool Allowed(const std::string& real, HttpSvc_FileOrigin origin, std::span<const std::string> engineFolders)
{
    if (real.empty()) {
        return false;
    }
    if (origin == HttpSvc_FileOrigin::Engine) {
        for (const std::string& folder : engineFolders) {
            if (UnderResolvedFolder(real, folder)) {
                return true;
            }
        }
        return false;
    }
    for (const std::string& engine : EngineFolders()) {
        if (Util_IsPathUnderFolder(real, engine)) {
            return false;
        }
    }
    for (const std::string& root : ClientRoots()) {
        if (UnderResolvedFolder(real, root)) {
            return true;
        }
    }
    return false;
}

// The path the descriptor reaches, as the kernel resolved it at the open.
std::string DescriptorPath(int fd)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// What the opens of a path as written leave to the located open.
constexpr int kLocateIt = 1;

// A path whose text already answers where it lies is opened at once: the
// kernel refuses any symbolic link on the way and ".." was refused before,
// so the path as written is the one it reaches. It opens without blocking
// (a FIFO) and takes no terminal; only a regular file stays open. A link on
// the way (a folder reached through one) or a kernel without this open is
// left to the located open (kLocateIt).
int OpenWrittenPath(const std::string& path, int& fd, uint64_t& size)
{
    struct open_how how {};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int f = (int)syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
    if (f < 0) {
        return errno == ENOENT || errno == ENOTDIR ? CCD_ERROR_NOT_FOUND : kLocateIt;
    }
    struct stat st {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("Local file refused: not a regular file: %s", path.c_str());
        close(f);
        return CCD_ERROR_PARAMETER;
    }
    fd = f;
    size = (uint64_t)st.st_size;
    return 0;
}

// An engine file named under one of its folders as the folder is written,
// with no "." component or doubled separator; any other path is left to the
// located open.
int OpenWrittenEngineFile(const std::string& path, std::span<const std::string> engineFolders, int& fd, uint64_t& size)
{
    bool under = false;
    for (const std::string& folder : engineFolders) {
        under = under || Util_IsPathUnderFolder(path, folder);
    }
    if (!under || path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
        (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0)) {
        return kLocateIt;
    }
    return OpenWrittenPath(path, fd, size);
}

// A client's path written in the kernel's form, inside a root as the setting
// writes it and outside every engine folder as resolved now: reached without
// a link, it is the kernel's path of the open file, which the located open
// would find allowed. Only what is a regular file a moment before is opened
// so, as the located open never opens a device or a FIFO of a client's
// folder (one put in its place meanwhile is closed unread). Any other path
// is left to the located open, which also words its refusal.
int OpenWrittenClientFile(const std::string& path, int& fd, uint64_t& size)
{
    if (!KernelForm(path)) {
        return kLocateIt;
    }
    bool inRoot = false;
    for (const std::string& root : ClientRoots()) {
        inRoot = inRoot || Util_IsPathUnderFolder(path, root);
    }
    if (!inRoot) {
        return kLocateIt;
    }
    for (const std::string& engine : EngineFolders()) {
        if (Util_IsPathUnderFolder(path, engine)) {
            return kLocateIt;
        }
    }
    struct stat st {};
    if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return kLocateIt;
    }
    return OpenWrittenPath(path, fd, size);
}

int OpenLocalFileIn(const std::string& path, HttpSvc_FileOrigin origin, std::span<const std::string> engineFolders,
                    int& fd, uint64_t& size)
{
    if (!PathTextOk(path)) {
        LOG_ERROR("Local file path refused");
        return CCD_ERROR_PARAMETER;
    }
    const int rv = origin == HttpSvc_FileOrigin::Engine ? OpenWrittenEngineFile(path, engineFolders, fd, size)
                                                        : OpenWrittenClientFile(path, fd, size);
    if (rv != kLocateIt) {
        return rv;
    }
    // The path is first only located (O_PATH reads nothing and acts on no
    // device), then the kernel's resolution of it is checked, and only a
    // regular file inside the allowed folders is opened, through that same
    // location: a link changed meanwhile cannot lead elsewhere.
    int located = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (located < 0) {
        return CCD_ERROR_NOT_FOUND;
    }
    struct stat st {};
    const std::string real = DescriptorPath(located);
    if (!Allowed(real, origin, engineFolders)) {
        LOG_ERROR("Local file outside the allowed folders: %s", path.c_str());
        close(located);
        return CCD_ERROR_PARAMETER;
    }
    if (fstat(located, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("Local file refused: not a regular file: %s", path.c_str());
        close(located);
        return CCD_ERROR_PARAMETER;
    }
    // The located regular file itself: its open cannot block.
    const std::string reopen = "/proc/self/fd/" + std::to_string(located);
    int f = open(reopen.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    close(located);
    if (f < 0) {
        return CCD_ERROR_NOT_FOUND;
    }
    fd = f;
    size = (uint64_t)st.st_size;
    return 0;
}

} // namespace

// One folder is looked at where it is: a list made for it would cost each
// thumbnail request two allocations per folder tried.
int HttpSvc_OpenLocalFile(const std::string& path, HttpSvc_FileOrigin origin, const std::string& engineFolder, int& fd,
                          uint64_t& size)
{
    return OpenLocalFileIn(path, origin, std::span<const std::string>(&engineFolder, 1), fd, size);
}

int HttpSvc_OpenLocalFile(const std::string& path, HttpSvc_FileOrigin origin,
                          const std::vector<std::string>& engineFolders, int& fd, uint64_t& size)
{
    return OpenLocalFileIn(path, origin, engineFolders, fd, size);
}

int HttpSvc_SendLocalFile(HttpStream* hs, int fd, uint64_t size, const std::string& name, bool setContentType,
                          const std::string& contentType)
{
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    LOG_DEBUG("Forwarding file(%s)", name.c_str());

    uint64_t first = 0;
    uint64_t last = size - 1;
    std::string range;
    // A Range in a unit other than bytes is ignored: the whole file is sent.
    if (hs->GetReqHeader(HTTPSVC_HDR_RANGE, range) == 0 && !VPLHttp_RangeUnitUnknown(range)) {
        LOG_INFO("Range request found: %s", range.c_str());
        // An empty file satisfies no range: its "last byte" would underflow.
        if (Util_ParseRange(&range, size, &first, &last) != 0 || size == 0) {
            if (!range.empty()) {
                LOG_ERROR("Range \"%s\" invalid for size(%llu) file(%s).", range.c_str(), (unsigned long long)size,
                          name.c_str());
            }
            hs->SetStatusCode(416);
            hs->SetRespHeader("Content-Range", "bytes */" + std::to_string(size));
            hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, "0");
            (void)hs->FlushRespHeader();
            return 0;
        }
    }
    const uint64_t length = size == 0 ? 0 : last - first + 1;
    if (size == 0 || (first == 0 && last == size - 1)) {
        hs->SetStatusCode(200);
    } else {
        hs->SetStatusCode(206);
        hs->SetRespHeader("Content-Range",
                          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    hs->SetRespHeader(HTTPSVC_HDR_CONTENT_LENGTH, std::to_string(length));
    if (setContentType) {
        hs->SetRespHeader("Content-Type", contentType);
    }
    if (hs->GetMethod() == "HEAD") {
        // The header says what a GET would bring; the bytes stay here.
        int rv = hs->FlushRespHeader();
        return rv < 0 ? rv : 0;
    }

    uint64_t remaining = length;
    uint64_t offset = first;
    // Where the connection can send from the file itself (a plain socket),
    // the bytes go so, with the header in the same segment; elsewhere they
    // are read and written in pieces.
    while (remaining > 0) {
        const size_t want = remaining < (uint64_t)SSIZE_MAX ? (size_t)remaining : (size_t)SSIZE_MAX;
        ssize_t n = hs->WriteFileRange(fd, offset, want);
        if (n == HTTPSTREAM_ERR_NO_FILE_SEND) {
            break;
        }
        if (n == 0) {
            LOG_ERROR("Failed to read from file(%s):%ld. Closing connection.", name.c_str(), (long)VPL_ERR_IO);
            return VPL_ERR_IO;
        }
        if (n < 0) {
            LOG_ERROR("Writing bytes from(%s):%ld. Closing connection.", name.c_str(), (long)n);
            return (int)n;
        }
        remaining -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    std::unique_ptr<char[]> buf(remaining > 0 ? new (std::nothrow) char[kFileChunk] : nullptr);
    if (remaining > 0 && !buf) {
        LOG_ERROR("Out of Memory (%s). Closing connection.", name.c_str());
        return -1;
    }
    while (remaining > 0) {
        size_t want = remaining < kFileChunk ? (size_t)remaining : kFileChunk;
        ssize_t n = VPLFile_ReadAt(fd, buf.get(), want, (VPLFile_offset_t)offset);
        if (n == VPL_ERR_INTR) {
            continue;
        }
        if (n <= 0) {
            // A file that failed or shrank meanwhile ends the reply short of
            // its length: only closing the connection tells the client.
            int rv = n < 0 ? (int)n : VPL_ERR_IO;
            LOG_ERROR("Failed to read from file(%s):%ld. Closing connection.", name.c_str(), (long)rv);
            return rv;
        }
        ssize_t w = hs->Write(buf.get(), (size_t)n);
        if (w < 0 || w != n) {
            LOG_ERROR("Writing bytes from(%s):%ld. Closing connection.", name.c_str(), (long)w);
            return w < 0 ? (int)w : kReplyPartlySent;
        }
        remaining -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    // An empty range sends its header only here.
    int rv = hs->FlushRespHeader();
    return rv < 0 ? rv : 0;
}

int utilForwardLocalFile(HttpStream* hs, const std::string& path, HttpSvc_FileOrigin origin,
                         const std::string& engineFolder, int setContentType, const std::string& contentType)
{
    int fd = -1;
    uint64_t size = 0;
    int rv = HttpSvc_OpenLocalFile(path, origin, engineFolder, fd, size);
    if (rv != 0) {
        LOG_ERROR("VPLFile_Open(%s):%d", path.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return HttpSvc_SendLocalFile(hs, fd, size, path, setContentType == 1, contentType);
}

std::string HttpSvc_Helper_GetMimeType(const std::string& extension)
{
    const std::string& type = Util_GetImageMimeType(extension);
    return type.empty() ? std::string("image/unknown") : type;
}
